#pragma once
// tavelo-convert as a child process with a given standard input and locale,
// in a private home, nothing inherited from the machine.
//
//   const testing::ChildRun run = runConverter({"--csv", "2", "FRF"}, "a,100\n", "fr_FR.UTF-8");
//   run.exitCode == 0 && run.out == "a,100,\"15,24\"\n"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::testing {

inline ChildRun runConverter(std::vector<std::string> args, const std::string& input,
                             const std::string& locale = "C.UTF-8") {
  const TemporaryDirectory home("tavelo-convert");
  const std::string file = (home.path() / "input").string();
  std::ofstream(file, std::ios::binary) << input;
  args.insert(args.begin(), TAVELO_CONVERT);
  return runChild(args, {"PATH=/usr/bin:/bin", "LC_ALL=" + locale, "HOME=" + home.path().string()},
                  home.path().string(), std::chrono::seconds(60), file);
}

// The lines of a text, each without its "\n".
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace tavelo::testing
