// Streaming: each answer comes while the input is still open, memory stays
// the same whatever the input's size, and a failed write ends the run with a
// message and status 1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/convert/convert_runner.h"

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The converter with pipes on its standard input, output and error, and an
// optional limit on its address space; killed and reaped when it goes.
class PipedConverter {
 public:
  // A pipe that cannot be made ends construction early with m_pid still -1, so started() is false
  // and the destructor has no child to kill.
  PipedConverter(std::vector<std::string> args, std::optional<rlim_t> addressSpace = std::nullopt) {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    // The converter's path becomes argv[0], and execve below also takes it as the program to run.
    args.insert(args.begin(), TAVELO_CONVERT);
    std::vector<char*> argv;
    // argv points into the strings of `args`, which stay alive until the constructor returns; the
    // fork and exec happen before that.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char locale[] = "LC_ALL=C.UTF-8";
    char* envp[] = {path, locale, nullptr};
    m_pid = ::fork();
    // Copies made by dup2 do not carry O_CLOEXEC, so standard input, output and error survive the
    // exec while all six original pipe ends close at it.
    if (m_pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      // The limit is set only in the child after the fork, so the test process keeps its own
      // address space; exit status 126 tells a refused limit apart from 127, a failed exec.
      if (addressSpace) {
        const rlimit limit{*addressSpace, *addressSpace};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      }
      ::execve(argv[0], argv.data(), envp);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed the child's ends above, so its reads see end of file once the converter
    // and its copies are gone.
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
  }
  PipedConverter(const PipedConverter&) = delete;
  PipedConverter& operator=(const PipedConverter&) = delete;
  // Closing the input first lets a converter still running see end of file; a child that finish()
  // already reaped is not killed or waited for again.
  ~PipedConverter() {
    closeInput();
    for (const int fd : {m_out, m_err}) {
      if (fd >= 0) ::close(fd);
    }
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  [[nodiscard]] bool started() const { return m_pid > 0; }

  // A short write sends the rest on the next pass; EINTR retries; any other failure returns false,
  // for example EPIPE when the converter has exited (the fixture ignores SIGPIPE) or EBADF after
  // closeInput.
  bool write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t done = ::write(m_in, text.data(), text.size());
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
  }

  // Closing the write end is what gives the converter end of input; setting -1 makes later calls,
  // the destructor's included, do nothing.
  void closeInput() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
  }

  // One line of standard output, waiting at most `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // Lines already buffered are handed out before any poll, so one read that brought two lines
      // serves two calls.
      if (const std::size_t end = m_pending.find('\n'); end != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{m_out, POLLIN, 0};
      // Either the deadline has passed, poll timed out, or poll failed; in each case any partial
      // line stays in m_pending.
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(m_out, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      m_pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  struct End {
    bool finished = false;
    int status = 0;  // as waitpid gives it
    long maxResidentKiB = 0;
    std::size_t outBytes = 0;
    std::string outTail;  // the last bytes of standard output
    std::string err;
  };

  // Reads both outputs to their end (the output counted, its tail kept) and
  // reaps the child, within `limit`.
  End finish(std::chrono::milliseconds limit) {
    End end;
    const auto deadline = Clock::now() + limit;
    // Output that readLine read but did not hand out counts as output too; after three lines were
    // each taken by readLine, outBytes is 0.
    end.outBytes = m_pending.size();
    end.outTail = m_pending;
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return end;
      // An entry whose descriptor is -1 is skipped by poll, so a stream at end of file stops being
      // watched while the other is still drained.
      pollfd entries[2] = {{outOpen ? m_out : -1, POLLIN, 0}, {errOpen ? m_err : -1, POLLIN, 0}};
      if (::poll(entries, 2, static_cast<int>(left)) < 0 && errno != EINTR) return end;
      char buffer[1 << 16];
      for (int k = 0; k < 2; ++k) {
        // POLLHUP also sets revents; the read then returns 0 and marks that stream closed.
        if (entries[k].revents == 0) continue;
        const ssize_t got = ::read(entries[k].fd, buffer, sizeof buffer);
        if (got <= 0) {
          (k == 0 ? outOpen : errOpen) = false;
          continue;
        }
        const std::string_view piece(buffer, static_cast<std::size_t>(got));
        if (k == 1) {
          end.err += piece;
          continue;
        }
        end.outBytes += piece.size();
        end.outTail += piece;
        // Only the last 256 bytes are kept, so the test's memory stays bounded however much the
        // converter writes, while outBytes keeps the full count.
        if (end.outTail.size() > 256) end.outTail.erase(0, end.outTail.size() - 256);
      }
    }
    // Both pipes at end of file does not mean the child has exited, so WNOHANG is retried every 10
    // ms until the deadline; wait4 also returns the child's peak resident size.
    while (Clock::now() < deadline) {
      int status = 0;
      rusage usage{};
      const pid_t ended = ::wait4(m_pid, &status, WNOHANG, &usage);
      if (ended == m_pid) {
        m_reaped = true;
        end.finished = true;
        end.status = status;
        end.maxResidentKiB = usage.ru_maxrss;
        return end;
      }
      std::this_thread::sleep_for(10ms);
    }
    return end;
  }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_in = -1;
  int m_out = -1;
  int m_err = -1;
  std::string m_pending;
};

class Streaming : public ::testing::Test {
 protected:
  // A converter that dies makes the feeding thread's next write fail, not
  // end this test program.
  void SetUp() override { m_previous = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { ::signal(SIGPIPE, m_previous); }

 private:
  // TearDown puts back the handler found in SetUp, so later tests in this program see the
  // disposition they had.
  sighandler_t m_previous = SIG_DFL;
};

TEST_F(Streaming, AnswersEachLineBeforeTheNextIsWritten) {
  PipedConverter sut({"FRF"});
  ASSERT_TRUE(sut.started());
  ASSERT_TRUE(sut.write("100\n"));
  // Each readLine runs while the input is still open, so an answer held back until end of input
  // would make it time out after 10 s.
  EXPECT_EQ(sut.readLine(10s), "15.24") << "no answer while the input stays open";
  ASSERT_TRUE(sut.write("\n"));
  EXPECT_EQ(sut.readLine(10s), "") << "a blank line answers at once too";
  ASSERT_TRUE(sut.write("200\n"));
  EXPECT_EQ(sut.readLine(10s), "30.49");
  sut.closeInput();
  const PipedConverter::End end = sut.finish(10s);
  ASSERT_TRUE(end.finished);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.err;
  EXPECT_EQ(end.outBytes, 0U);
  EXPECT_EQ(end.err, "");
}

// AddressSanitizer reserves terabytes of address space and keeps freed memory
// aside: there the limits cannot hold, and only the answers are checked.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// 32 MiB of blank lines, a line of 1 MiB and an amount, under a 64 MiB limit
// on the address space: every line answered, the long one refused, a few
// megabytes resident.
TEST_F(Streaming, ALargeInputRunsInBoundedMemory) {
  // 32 << 20 is 33,554,432 blank lines, fed as 512 writes of 65,536 newlines each.
  constexpr std::size_t kBlankLines = 32U << 20;
  constexpr std::size_t kLongLine = 1U << 20;
  // 64 << 20 bytes is a 64 MiB address-space limit.
  PipedConverter sut({"FRF"}, kAddressSanitizer ? std::nullopt : std::optional<rlim_t>(rlim_t{64} << 20));
  ASSERT_TRUE(sut.started());
  // The feeding runs on its own thread while finish() drains both outputs; feeding from this
  // thread would stall once the converter blocked on a full output pipe.
  std::thread feeder([&sut] {
    const std::string blanks(1U << 16, '\n');
    for (std::size_t done = 0; done < kBlankLines; done += blanks.size()) {
      if (!sut.write(blanks)) return;
    }
    if (!sut.write(std::string(kLongLine, '7') + "\n100\n")) return;
    sut.closeInput();
  });
  const PipedConverter::End end = sut.finish(120s);
  feeder.join();
  ASSERT_TRUE(end.finished) << "the converter did not end";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status) << ": " << end.err;
  EXPECT_EQ(WEXITSTATUS(end.status), 1) << end.err;
  // The long line follows every blank line, so its number is 33,554,433.
  EXPECT_EQ(end.err,
            "tavelo-convert: line " + std::to_string(kBlankLines + 1) + ": longer than 65536 bytes, skipped\n");
  // One newline per blank line, one for the skipped long line, then the six bytes of "15.24\n".
  EXPECT_EQ(end.outBytes, kBlankLines + 1 + std::string("15.24\n").size());
  EXPECT_TRUE(end.outTail.ends_with("\n\n\n15.24\n")) << end.outTail;
  if (!kAddressSanitizer) {
    // 8 * 1024 KiB is 8 MiB.
    EXPECT_LE(end.maxResidentKiB, 8 * 1024) << "peak resident memory in KiB";
  }
}

struct WriteFailure {
  const char* name;
  // The script runs under bash -c, with the converter's path and the input file passed as $0 and
  // $1.
  const char* script;  // $0: the converter, $1: the input file
  const char* message;
};

const WriteFailure kWriteFailures[] = {
    {"FullDisk", "exec \"$0\" FRF < \"$1\" > /dev/full", "No space left on device"},
    {"ClosedPipe", "\"$0\" FRF < \"$1\" | head -n 1 > /dev/null; exit \"${PIPESTATUS[0]}\"", "Broken pipe"},
};

class WriteErrors : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(WriteErrors, EndTheRunWithAMessage) {
  const WriteFailure& failure = GetParam();
  const testing::TemporaryDirectory dir("tavelo-convert-write");
  const std::string input = (dir.path() / "amounts").string();
  {
    std::ofstream file(input, std::ios::binary);
    // 200,000 lines make the output larger than a default Linux pipe buffer, so the converter is
    // still writing when head has already gone.
    for (int i = 0; i < 200000; ++i) file << "100\n";
  }
  const testing::ChildRun run = testing::runChild({"/bin/bash", "-c", failure.script, TAVELO_CONVERT, input},
                                                  {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"}, dir.path().string(), 60s);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, std::string("tavelo-convert: cannot write the results: ") + failure.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteErrors, ::testing::ValuesIn(kWriteFailures),
                         [](const ::testing::TestParamInfo<WriteFailure>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo
