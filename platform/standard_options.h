#pragma once
// --help and --version, answered the same way by every program of the project:
// the text on standard output and exit status 0, before anything else is done
// (no display is opened, no bus reached).
//
//   tavelo --help        -> the usage on stdout, 0
//   tavelo --version     -> "tavelo 3.0" on stdout, 0
//   answerUnknownOption("tavelo", usage, "--x") -> "tavelo: unknown option '--x'" and the usage on stderr, 2

#include <cstdio>
#include <optional>
#include <string_view>

namespace tavelo::platform {

// The exit status when argv holds "--help" or "--version" (after printing the
// answer); nullopt otherwise. Arguments after "--" are not options.
inline std::optional<int> answerStandardOptions(int argc, char** argv, std::string_view program,
                                                std::string_view version, std::string_view usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg == "--version") {
      std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(), static_cast<int>(version.size()),
                  version.data());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return std::nullopt;
}

// An argument the program does not take: a line naming it, then the usage, on
// standard error; exit status 2.
inline int answerUnknownOption(std::string_view program, std::string_view usage, std::string_view arg) {
  std::fprintf(stderr, "%.*s: unknown option '", static_cast<int>(program.size()), program.data());
  for (const char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      std::fprintf(stderr, "\\x%02X", byte);  // shown, never acted on by the terminal
    } else {
      std::fputc(c, stderr);
    }
  }
  std::fputs("'\n", stderr);
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return 2;
}

}  // namespace tavelo::platform
