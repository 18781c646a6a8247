// Every program answers --help and --version the same way: the text on standard
// output, exit status 0, nothing else done (run here without a display or a
// session bus, which the window and the servers would otherwise need); an
// option it does not know is named, with the usage, on standard error, and
// the status is 2.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tavelo {
namespace {

using namespace std::chrono_literals;

struct Program {
  const char* name;  // as --version names it
  const char* path;
  const char* usage;  // how its usage begins
};

const Program kPrograms[] = {
#ifdef TAVELO_APP
    {"tavelo", TAVELO_APP, "Usage: tavelo "},
#endif
    {"tavelo-convert", TAVELO_CONVERT, "Usage: tavelo-convert "},
    {"tavelo-logread", TAVELO_LOGREAD, "usage: tavelo-logread "},
    {"tavelo-errserver", TAVELO_ERRSERVER, "usage: tavelo-errserver "},
    {"KORVANE.EXE", TAVELO_KORVANE, "usage: KORVANE.EXE"},
};

// No DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM, no session bus.
testing::ChildRun run(const Program& program, const std::string& arg) {
  return testing::runChild({program.path, arg}, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=/nonexistent"}, "/",
                           20s);
}

class ProgramOptions : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramOptions, HelpAndVersionOnStandardOutput) {
  const Program& program = GetParam();
  const testing::ChildRun help = run(program, "--help");
  ASSERT_TRUE(help.finished);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind(program.usage, 0), 0U) << help.out;
  EXPECT_EQ(help.err, "");

  const testing::ChildRun version = run(program, "--version");
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, std::string(program.name) + " " TAVELO_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST_P(ProgramOptions, AnUnknownOptionGivesTheUsageOnStandardErrorAndStatusTwo) {
  const Program& program = GetParam();
  const testing::ChildRun unknown = run(program, "--frobnicate");
  ASSERT_TRUE(unknown.finished);
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find(program.usage), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.err.rfind(std::string(program.name) + ": unknown option '--frobnicate'\n", 0), 0U)
      << "the message names the option:\n"
      << unknown.err;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramOptions, ::testing::ValuesIn(kPrograms), [](const auto& row) {
  std::string name;
  for (const char c : std::string(row.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
});

}  // namespace
}  // namespace tavelo
