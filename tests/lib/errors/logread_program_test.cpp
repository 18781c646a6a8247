// The tavelo-logread program itself, run as a child process.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <tavelo/errors/trace.h>
#include "tests/lib/errors/log_test_support.h"

namespace tavelo::errors {
namespace {

struct ReaderRun {
  int status;
  std::string out;
};

// The reader's exit status and what reached the pipe (standard output, unless
// `redirections` send something else there).
ReaderRun runReader(const std::string& arguments, const std::string& redirections = "2>/dev/null") {
  const std::string command = std::string(TAVELO_LOGREAD) + " " + arguments + " " + redirections;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(LogreadProgram, PrintsALogWrittenByFErrLeaveAndRefusesOthers) {
  testing::ScopedTempDir dir;
  TError rec = testing::calcRecord();
  const std::uint8_t saved = FErrEnter(&rec, "FInit");
  FErrLeave(saved, &rec, 8, 2, "_TaskNameList := TStringList.Create");
  FErrLeave(0, &rec, 10, 8, "");

  const ReaderRun good = runReader("CALC.LOG");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out,
            "#1 exe=\"CALC.EXE\" unit=\"U_TaskL\" class=\"\" path=\"\\\\FInit\" code=8 sub=2 "
            "msg=\"_TaskNameList := TStringList.Create\" "
            "(a required object or memory block is missing)\n"
            "#2 exe=\"CALC.EXE\" unit=\"U_TaskL\" class=\"\" path=\"\" code=10 sub=8 msg=\"\" "
            "(slot number (Id) out of range)\n");

  testing::writeFileBytes("torn.LOG", testing::Bytes(1000, 0));
  const ReaderRun torn = runReader("torn.LOG");
  EXPECT_EQ(torn.status, 1);
  EXPECT_EQ(torn.out, "");

  EXPECT_EQ(runReader("").status, 2);
}

// Standard output that takes nothing: the reader must not claim success.
struct BrokenOutput {
  const char* name;
  const char* redirection;  // applied after standard error went to the test's pipe
};

constexpr BrokenOutput kBrokenOutputs[] = {
    {"FullDevice", ">/dev/full"},
    {"Closed", ">&-"},
};

class LogreadBrokenOutput : public ::testing::TestWithParam<BrokenOutput> {};

TEST_P(LogreadBrokenOutput, ExitsNonZeroWithAMessageOnStandardError) {
  testing::ScopedTempDir dir;
  TError rec = testing::calcRecord();
  FErrLeave(FErrEnter(&rec, "FInit"), &rec, 8, 2, "");

  // Standard error goes to the pipe read here, standard output elsewhere.
  const ReaderRun run = runReader("CALC.LOG", std::string("2>&1 ") + GetParam().redirection);

  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out.rfind("tavelo-logread: cannot write the listing: ", 0), 0u) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Outputs, LogreadBrokenOutput, ::testing::ValuesIn(kBrokenOutputs),
                         [](const ::testing::TestParamInfo<BrokenOutput>& row) { return row.param.name; });

}  // namespace
}  // namespace tavelo::errors
