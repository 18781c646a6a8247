// The tavelo-logread program itself, run as a child process.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/errors/trace.h"
#include "tests/lib/errors/log_test_support.h"

namespace tavelo::errors {
namespace {

struct ReaderRun {
  int status;
  std::string out;
};

ReaderRun runReader(const std::string& arguments) {
  const std::string command = std::string(TAVELO_LOGREAD) + " " + arguments + " 2>/dev/null";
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

}  // namespace
}  // namespace tavelo::errors
