// The error messenger and the error server as real processes under a private
// session bus with the real mapping server: a program built on the library
// (errmsg_emitter) turns the hook on, tavelo-errserver announces itself, and
// the program's traced failures with Route 0 reach the server byte for byte,
// or its own log file when the server is gone or full; none is lost.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tavelo/errors/error_record.h>
#include "platform/automation_internal.h"
#include "platform/named_mapping_internal.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/mapping_server.h"
#include "tests/support/private_queue_directory.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temporary_directory.h"
#include "tools/logread/log_reader.h"

namespace tavelo::errserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Record = std::array<std::uint8_t, errors::kErrorRecordSize>;
using tavelo::testing::ChildProcess;

std::vector<Record> readRecords(const fs::path& path) {
  const std::optional<errors::testing::Bytes> bytes = errors::testing::readFileBytes(path);
  std::vector<Record> records;
  if (!bytes) return records;
  for (std::size_t at = 0; at + errors::kErrorRecordSize <= bytes->size(); at += errors::kErrorRecordSize) {
    Record& rec = records.emplace_back();
    std::memcpy(rec.data(), bytes->data() + at, rec.size());
  }
  return records;
}

std::vector<Record> slice(const std::vector<Record>& records, std::size_t from, std::size_t to) {
  return {records.begin() + static_cast<std::ptrdiff_t>(from), records.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A program built on the library (errmsg_emitter) working in a directory of
// its own, driven through its FIFO; in this session, or in one of its own.
class Emitter {
 public:
  Emitter(const fs::path& dir, bool ownSession) : m_dir(dir) {
    fs::create_directory(dir);
    if (::mkfifo((dir / "commands").c_str(), 0600) != 0) return;
    std::vector<std::string> argv = {TAVELO_ERRMSG_EMITTER_PATH, dir};
    // Not a group leader (a child of this test), so setsid(1) starts the
    // session in place, without a fork.
    if (ownSession) argv.insert(argv.begin(), "setsid");
    m_process = std::make_unique<ChildProcess>(argv);
  }
  ~Emitter() {
    if (m_process && m_process->running()) {
      command("quit");
      m_process->waitForExit(5s);
    }
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  ChildProcess& process() { return *m_process; }
  fs::path log() const { return m_dir / "errmsg_emitter.LOG"; }
  std::vector<Record> expected() const { return readRecords(m_dir / "expected.bin"); }

  // Never blocks: without a reader the open fails at once.
  void command(const std::string& line) {
    const int fifo = ::open((m_dir / "commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0) << "the emitter has ended";
    const std::string text = line + '\n';
    EXPECT_EQ(::write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fifo);
  }

  // The next answer line; `server`'s output is drained meanwhile, so that it
  // never waits for the pipe.
  std::optional<std::string> nextAnswer(std::chrono::milliseconds limit, ChildProcess* server) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!m_process) return std::nullopt;
      const std::string& out = m_process->standardOutput();
      if (const auto end = out.find('\n', m_consumed); end != std::string::npos) {
        std::string line = out.substr(m_consumed, end - m_consumed);
        m_consumed = end + 1;
        return line;
      }
      if (server != nullptr) server->standardOutput();
      if (!m_process->running() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  fs::path m_dir;
  std::unique_ptr<ChildProcess> m_process;
  std::size_t m_consumed = 0;
};

// Each test brings its own queue directory and its own bus, on which the first
// call starts the build tree's mapping server.
class ErrorServerLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_bus.running()) << m_bus.failure();
    m_emitter = startEmitter("emitter");
    ASSERT_EQ(nextAnswer(10s), "ready") << m_emitter->process().standardError();
  }

  void TearDown() override {
    m_emitter.reset();
    m_others.clear();
    // A server still running is stopped as a person would stop it, so that it
    // removes its shared-memory object; one that cannot has it removed here.
    if (m_server) {
      if (m_server->running()) {
        m_server->send(SIGTERM);
        m_server->waitForExit(10s);
      }
      for (const std::string& object : serverObjects(m_server->pid())) ::unlink(object.c_str());
    }
    if (m_secondServer) {
      if (m_secondServer->running()) {
        m_secondServer->send(SIGTERM);
        m_secondServer->waitForExit(10s);
      }
      for (const std::string& object : serverObjects(m_secondServer->pid())) ::unlink(object.c_str());
    }
  }

  std::unique_ptr<Emitter> startEmitter(const std::string& name, bool ownSession = false) {
    return std::make_unique<Emitter>(m_dir.path() / name, ownSession);
  }
  fs::path emitterLog() const { return m_emitter->log(); }
  fs::path serverLog() const { return m_dir.path() / "received.LOG"; }
  std::vector<Record> expected() const { return m_emitter->expected(); }
  fs::path secondServerLog() const { return m_dir.path() / "received2.LOG"; }

  // Every record the emitter reported is in exactly one place, exactly once,
  // and nothing else is anywhere.
  void expectEachOnce(const std::vector<fs::path>& logs, std::size_t reported = 20000) const {
    const std::vector<Record> all = expected();
    ASSERT_EQ(all.size(), reported);
    std::map<Record, int> seen;
    std::size_t total = 0;
    for (const fs::path& log : logs) {
      for (const Record& rec : readRecords(log)) {
        ++seen[rec];
        ++total;
      }
    }
    std::size_t missing = 0;
    std::size_t twice = 0;
    for (const Record& rec : all) {
      const auto it = seen.find(rec);
      if (it == seen.end()) {
        ++missing;
        continue;
      }
      twice += it->second > 1 ? 1 : 0;
      seen.erase(it);
    }
    EXPECT_EQ(missing, 0U) << "records lost";
    EXPECT_EQ(twice, 0U) << "records written more than once";
    EXPECT_TRUE(seen.empty()) << seen.size() << " records that were never reported (torn?)";
    EXPECT_EQ(total, all.size());
  }

  std::unique_ptr<ChildProcess> startServer(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {TAVELO_ERRSERVER_PATH, "--log", serverLog()};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<ChildProcess>(argv);
  }

  void command(const std::string& line) { m_emitter->command(line); }
  std::optional<std::string> nextAnswer(std::chrono::milliseconds limit) {
    return m_emitter->nextAnswer(limit, m_server.get());
  }
  std::optional<std::string> ask(const std::string& line, std::chrono::milliseconds limit = 30s) {
    command(line);
    return nextAnswer(limit);
  }
  std::optional<std::string> ask(Emitter& emitter, const std::string& line, std::chrono::milliseconds limit = 30s) {
    emitter.command(line);
    return emitter.nextAnswer(limit, m_server.get());
  }

  // Waits until the server has printed `lines` lines.
  bool serverPrinted(std::size_t lines, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (countLines(m_server->standardOutput()) < lines) {
      if (!m_server->running() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The shared-memory objects of the server with process id `pid`: named
  // after it, with a random part.
  static std::vector<std::string> serverObjects(pid_t pid) {
    const std::string prefix = platform::shmObjectName("U_ERRORErrServer" + std::to_string(pid) + "-")->substr(1);
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm")) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
  }

  errors::testing::ScopedTempDir m_dir;
  tavelo::testing::PrivateQueueDirectory m_queues;
  tavelo::testing::PrivateSessionBus m_bus{{TAVELO_BUILD_SERVICE_DIR}};
  std::unique_ptr<Emitter> m_emitter;
  std::vector<std::unique_ptr<Emitter>> m_others;
  std::unique_ptr<ChildProcess> m_server;
  std::unique_ptr<ChildProcess> m_secondServer;
};

TEST_F(ErrorServerLink, RecordsReachTheServerWholeThenTheLogFileOnceItIsGone) {
  // Not linked yet: to the log file, and no "not linked" box on the way.
  ASSERT_EQ(ask("report 0 2"), "reported 2 boxes 0 full 0");
  m_server = startServer();
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();

  ASSERT_EQ(ask("report 0 200"), "reported 200 boxes 0 full 0");
  // Under load a notice can find the server's queue full past the post's
  // bound: that record is taken back into the emitter's log, not lost. Every
  // one of the 200 is in exactly one of the two logs, in order in each.
  ASSERT_GE(readRecords(emitterLog()).size(), 2U);
  const std::size_t takenBack = readRecords(emitterLog()).size() - 2;
  EXPECT_LE(takenBack, 20U) << "most records reach the server";
  ASSERT_TRUE(serverPrinted(200 - takenBack)) << countLines(m_server->standardOutput()) << " printed, " << takenBack
                                              << " taken back; " << m_server->standardError();
  ASSERT_EQ(ask("report 1 3"), "reported 3 boxes 0 full 0");  // Route 1: the log file even when linked
  m_server->send(SIGTERM);
  const auto serverEnd = m_server->waitForExit(10s);
  ASSERT_TRUE(serverEnd && serverEnd->exited) << m_server->standardError();
  EXPECT_EQ(serverEnd->exitCode, 0);
  ASSERT_EQ(ask("report 0 20"), "reported 20 boxes 0 full 0");  // the server is gone

  const std::vector<Record> all = expected();
  ASSERT_EQ(all.size(), 225U);
  const std::vector<Record> atServer = readRecords(serverLog());
  const std::vector<Record> inFile = readRecords(emitterLog());
  ASSERT_EQ(atServer.size() + inFile.size(), 225U) << atServer.size() << " records at the server";
  ASSERT_EQ(atServer.size(), 200 - takenBack);
  EXPECT_TRUE(slice(inFile, 0, 2) == slice(all, 0, 2)) << "before the link";
  EXPECT_TRUE(slice(inFile, 2 + takenBack, inFile.size()) == slice(all, 202, 225)) << "Route 1, then unlinked";
  std::size_t server = 0;
  std::size_t back = 2;
  for (std::size_t k = 2; k < 202; ++k) {
    if (server < atServer.size() && atServer[server] == all[k]) {
      ++server;
    } else if (back < 2 + takenBack && inFile[back] == all[k]) {
      ++back;
    } else {
      ADD_FAILURE() << "record " << k << " is in neither log in its place";
      break;
    }
  }

  // Each record on one line in the log reader's format, numbered from 1.
  const std::string& printed = m_server->standardOutput();
  ASSERT_EQ(countLines(printed), atServer.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < atServer.size(); ++k) {
    errors::TError rec;
    std::memcpy(&rec, atServer[k].data(), sizeof rec);
    const std::size_t end = printed.find('\n', at);
    ASSERT_EQ(printed.substr(at, end - at), logread::formatRecord(rec, k + 1)) << "line " << k + 1;
    at = end + 1;
  }
  EXPECT_NE(printed.find("path=\"\\\\Outer\\\\Inner2\""), std::string::npos) << "the full call path";
  EXPECT_NE(m_server->standardError().find(std::to_string(atServer.size()) + " records received"), std::string::npos)
      << m_server->standardError();
  EXPECT_TRUE(serverObjects(m_server->pid()).empty()) << "the shared memory is released";
}

TEST_F(ErrorServerLink, AFullBufferSendsTheRestToTheLogFileAndLosesNone) {
  m_server = startServer({"--items", "4"});
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  m_server->send(SIGSTOP);  // takes nothing: its four items stay sent
  ASSERT_EQ(ask("report 0 10"), "reported 10 boxes 6 full 6");
  m_server->send(SIGCONT);
  ASSERT_TRUE(serverPrinted(4)) << m_server->standardError();

  const std::vector<Record> all = expected();
  ASSERT_EQ(all.size(), 10U);
  EXPECT_TRUE(readRecords(serverLog()) == slice(all, 0, 4));
  EXPECT_TRUE(readRecords(emitterLog()) == slice(all, 4, 10));
  ASSERT_EQ(ask("report 0 4"), "reported 4 boxes 0 full 0") << "room again once the server took its items";
  ASSERT_TRUE(serverPrinted(8)) << m_server->standardError();
}

TEST_F(ErrorServerLink, AServerStoppedMidStreamLosesNoRecordAndTearsNone) {
  m_server = startServer();
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  command("report 0 20000");
  ASSERT_TRUE(serverPrinted(100)) << m_server->standardError();
  m_server->send(SIGTERM);
  ASSERT_TRUE(nextAnswer(60s).has_value());
  ASSERT_TRUE(m_server->waitForExit(10s));

  expectEachOnce({serverLog(), emitterLog()});
  EXPECT_LT(readRecords(serverLog()).size(), 20000U) << "the server stopped before the end";
}

// The records the server received are exactly those the emitters reported.
bool sameRecords(std::vector<Record> received, std::vector<Record> reported) {
  std::sort(received.begin(), received.end());
  std::sort(reported.begin(), reported.end());
  return received == reported;
}

TEST_F(ErrorServerLink, AProgramInACrowdedSessionAndOneInAnotherSessionOfTheUserBothLink) {
  // Forty more programs in this session, all older than the two emitters.
  std::vector<std::unique_ptr<ChildProcess>> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "60"}));
  Emitter& late = *m_others.emplace_back(startEmitter("late"));
  Emitter& elsewhere = *m_others.emplace_back(startEmitter("elsewhere", true));
  ASSERT_EQ(late.nextAnswer(10s, nullptr), "ready") << late.process().standardError();
  ASSERT_EQ(elsewhere.nextAnswer(10s, nullptr), "ready") << elsewhere.process().standardError();
  ASSERT_NE(::getsid(elsewhere.process().pid()), ::getsid(0)) << "not in a session of its own";

  // One announcement only: it has to reach them the first time.
  m_server = startServer({"--announce-every", "0"});
  ASSERT_EQ(ask(late, "link 10"), "linked") << m_server->standardError();
  ASSERT_EQ(ask(elsewhere, "link 10"), "linked") << m_server->standardError();
  ASSERT_EQ(ask(late, "report 0 50"), "reported 50 boxes 0 full 0");
  ASSERT_EQ(ask(elsewhere, "report 0 50"), "reported 50 boxes 0 full 0");
  // A notice that finds the server's queue full past the post's bound (a
  // loaded machine) takes its record back into that program's own log.
  std::vector<Record> received = readRecords(late.log());
  const std::vector<Record> backElsewhere = readRecords(elsewhere.log());
  received.insert(received.end(), backElsewhere.begin(), backElsewhere.end());
  const std::size_t takenBack = received.size();
  EXPECT_LE(takenBack, 20U) << "most records reach the server";
  ASSERT_TRUE(serverPrinted(100 - takenBack)) << countLines(m_server->standardOutput()) << " printed, " << takenBack
                                              << " taken back; " << m_server->standardError();

  std::vector<Record> reported = late.expected();
  const std::vector<Record> fromElsewhere = elsewhere.expected();
  reported.insert(reported.end(), fromElsewhere.begin(), fromElsewhere.end());
  ASSERT_EQ(reported.size(), 100U);
  const std::vector<Record> atServer = readRecords(serverLog());
  EXPECT_EQ(atServer.size(), 100 - takenBack);
  received.insert(received.end(), atServer.begin(), atServer.end());
  EXPECT_TRUE(sameRecords(received, reported)) << "byte for byte, from both, each in one log once";
}

// Waits until the server has announced itself (its first line on standard error).
bool announced(ChildProcess& server, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (server.standardError().find("announced to") == std::string::npos) {
    if (!server.running() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(ErrorServerLink, AProgramStartedAfterTheServerLinksAtItsNextAnnouncement) {
  // Announcing once, the server never reaches a program started after it.
  m_server = startServer({"--announce-every", "0"});
  ASSERT_TRUE(announced(*m_server)) << m_server->standardError();
  Emitter& late = *m_others.emplace_back(startEmitter("late"));
  ASSERT_EQ(late.nextAnswer(10s, nullptr), "ready") << late.process().standardError();
  ASSERT_EQ(ask(late, "link 3"), "not linked");
  m_server->send(SIGTERM);
  ASSERT_TRUE(m_server->waitForExit(10s));

  // Announcing every second, a server started now reaches it; the program
  // linked before (to the server gone) cannot link again and keeps its log file.
  m_server = startServer({"--announce-every", "1"});
  ASSERT_EQ(ask(late, "link 10"), "linked") << m_server->standardError();
  ASSERT_EQ(ask(late, "report 0 20"), "reported 20 boxes 0 full 0");
  // Taken back past a full queue's bound (a loaded machine): in its own log.
  const std::vector<Record> takenBack = readRecords(late.log());
  EXPECT_LE(takenBack.size(), 5U) << "most records reach the server";
  ASSERT_TRUE(serverPrinted(20 - takenBack.size())) << m_server->standardError();
  std::vector<Record> received = readRecords(serverLog());
  EXPECT_EQ(received.size(), 20 - takenBack.size());
  received.insert(received.end(), takenBack.begin(), takenBack.end());
  EXPECT_TRUE(sameRecords(received, late.expected())) << "each in one log once";
  EXPECT_NE(m_server->standardError().find("again every 1 s"), std::string::npos) << m_server->standardError();
}

// Lets a stopped process go on at the end, whatever happens.
struct ContinueAtEnd {
  pid_t pid;
  ~ContinueAtEnd() { ::kill(pid, SIGCONT); }
};

TEST_F(ErrorServerLink, AStoppedMappingServerCostsAnUnlinkedProgramOneBoundPerQuietPeriod) {
  m_server = startServer({"--announce-every", "1"});
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  const pid_t korvane = tavelo::testing::mappingServerPid();
  ASSERT_GT(korvane, 0);
  ASSERT_EQ(::kill(korvane, SIGSTOP), 0);
  const ContinueAtEnd resume{korvane};

  Emitter& late = *m_others.emplace_back(startEmitter("late"));
  ASSERT_EQ(late.nextAnswer(10s, nullptr), "ready") << late.process().standardError();
  ASSERT_EQ(ask(late, "link 6"), "not linked");
  const std::optional<std::string> hook = ask(late, "hook");
  ASSERT_TRUE(hook);
  long spentMs = -1;
  long announcements = -1;
  ASSERT_EQ(std::sscanf(hook->c_str(), "hook %ld announcements %ld", &spentMs, &announcements), 2) << *hook;
  EXPECT_GE(announcements, 4) << "the server announced every second";
  EXPECT_GE(spentMs, 400) << "the first announcement waited for the server";
  EXPECT_LT(spentMs, 1000) << "more than one bound (500 ms) in 6 s";

  // Once the server goes on and the quiet period has passed, it links.
  ::kill(korvane, SIGCONT);
  ASSERT_EQ(ask(late, "link 15"), "linked") << m_server->standardError();
  ASSERT_EQ(ask(late, "report 0 5"), "reported 5 boxes 0 full 0");
  ASSERT_TRUE(serverPrinted(5)) << m_server->standardError();
}

TEST(ErrorServerProgram, AFullMappingServerTableIsSaidSoAndEmptiesWhenItsHoldersLeave) {
  const errors::testing::ScopedTempDir dir;
  const tavelo::testing::PrivateQueueDirectory queues;
  const tavelo::testing::PrivateSessionBus bus({TAVELO_BUILD_SERVICE_DIR});
  ASSERT_TRUE(bus.running()) << bus.failure();
  {
    platform::BusAutomation filler;
    const auto hub = filler.createObject("KorvaneHub");
    ASSERT_TRUE(hub) << hub.error().text;
    for (int i = 0; i < 4096; ++i) {
      const platform::AutomationValue args[] = {"filler" + std::to_string(i), std::int32_t{64}};
      const platform::AutomationResult opened = (*hub)->invoke("OpenChannel", args);
      ASSERT_TRUE(opened) << i << ": " << opened.error().text;
    }
    ChildProcess server({TAVELO_ERRSERVER_PATH});
    const auto end = server.waitForExit(10s);
    ASSERT_TRUE(end && end->exited);
    EXPECT_EQ(end->exitCode, 1);
    EXPECT_EQ(server.standardError(),
              "tavelo-errserver: the mapping server's table is full; no program can reach it\n");
  }  // the filler leaves the bus: its names go with it

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    ChildProcess server({TAVELO_ERRSERVER_PATH});
    if (announced(server)) break;
    server.waitForExit(10s);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server.standardError();
    std::this_thread::sleep_for(20ms);
  }
}

// A server killed outright in the middle of 20,000 records leaves its buffer
// with items marked sent; the next server takes them, and removes the object.
TEST_F(ErrorServerLink, AServerKilledMidStreamLosesNothingOnceAnotherStarts) {
  m_server = startServer();
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  command("report 0 20000");
  ASSERT_TRUE(serverPrinted(100)) << m_server->standardError();
  m_server->send(SIGKILL);
  ASSERT_TRUE(m_server->waitForExit(10s));
  ASSERT_TRUE(nextAnswer(120s).has_value());
  ASSERT_FALSE(serverObjects(m_server->pid()).empty()) << "a killed server removes nothing";

  m_secondServer =
      std::make_unique<ChildProcess>(std::vector<std::string>{TAVELO_ERRSERVER_PATH, "--log", secondServerLog()});
  ASSERT_TRUE(announced(*m_secondServer, 30s)) << m_secondServer->standardError();
  m_secondServer->send(SIGTERM);
  const auto end = m_secondServer->waitForExit(10s);
  ASSERT_TRUE(end && end->exited) << m_secondServer->standardError();
  EXPECT_EQ(end->exitCode, 0) << m_secondServer->standardError();

  expectEachOnce({serverLog(), secondServerLog(), emitterLog()});
  EXPECT_TRUE(serverObjects(m_server->pid()).empty()) << "the killed server's object is left";
}

// A second server leaves the buffer of one that runs alone.
TEST_F(ErrorServerLink, AStartingServerLeavesARunningServersBufferAlone) {
  m_server = startServer();
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  const std::vector<std::string> before = serverObjects(m_server->pid());
  m_secondServer =
      std::make_unique<ChildProcess>(std::vector<std::string>{TAVELO_ERRSERVER_PATH, "--log", secondServerLog()});
  ASSERT_TRUE(announced(*m_secondServer, 30s)) << m_secondServer->standardError();
  EXPECT_EQ(m_secondServer->standardError().find("left by an ended server"), std::string::npos)
      << m_secondServer->standardError();
  EXPECT_EQ(serverObjects(m_server->pid()), before);
  ASSERT_EQ(ask("report 0 3"), "reported 3 boxes 0 full 0");
  EXPECT_TRUE(serverPrinted(3)) << m_server->standardError();
}

// An emitter killed between FGetItem and FPostItem: with one item only, the
// slot would be lost for ever; it is free again within 2 s, and the reports
// of another program reach the server.
TEST_F(ErrorServerLink, ASlotHeldByAKilledEmitterComesBackAndLaterReportsArrive) {
  Emitter& victim = *m_others.emplace_back(startEmitter("victim"));
  ASSERT_EQ(victim.nextAnswer(10s, nullptr), "ready") << victim.process().standardError();
  m_server = startServer({"--items", "1"});
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  ASSERT_EQ(ask(victim, "link 10"), "linked");
  ASSERT_EQ(ask(victim, "hold"), "held");
  victim.process().send(SIGKILL);
  ASSERT_TRUE(victim.process().waitForExit(5s));

  // The server's buffer, read as another program would: slot 0's Used byte.
  std::string object;
  for (const std::string& found : serverObjects(m_server->pid())) {
    if (!found.ends_with(".holders") && !found.ends_with(".taking")) object = found;
  }
  ASSERT_FALSE(object.empty());
  const auto slotUsed = [&] {
    const std::optional<errors::testing::Bytes> bytes = errors::testing::readFileBytes(object);
    return bytes && bytes->size() > 20 ? (*bytes)[20] : 0xFF;
  };
  ASSERT_EQ(slotUsed(), 1);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (slotUsed() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slotUsed(), 0) << "the killed emitter's slot is still held after 2 s";

  // One item: one report at a time, each taken before the next.
  for (std::size_t k = 1; k <= 5; ++k) {
    ASSERT_EQ(ask("report 0 1"), "reported 1 boxes 0 full 0") << "report " << k;
    ASSERT_TRUE(serverPrinted(k)) << m_server->standardError();
  }
}

// Another program of the user cuts the server's object down to one page
// while a program is linked: neither dies of SIGBUS; the program's records go
// to its own log file, and the server still ends normally.
TEST_F(ErrorServerLink, AnObjectShrunkByAPeerCrashesNeitherSide) {
  m_server = startServer();
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  ASSERT_EQ(ask("report 0 2"), "reported 2 boxes 0 full 0");
  ASSERT_TRUE(serverPrinted(2)) << m_server->standardError();
  std::string object;
  for (const std::string& found : serverObjects(m_server->pid())) {
    if (!found.ends_with(".holders") && !found.ends_with(".taking")) object = found;
  }
  ASSERT_FALSE(object.empty());
  ASSERT_EQ(::truncate(object.c_str(), 4096), 0);

  // The lost link is said once (one box), not once per record.
  ASSERT_EQ(ask("report 0 3"), "reported 3 boxes 1 full 0") << m_emitter->process().standardError();
  m_server->send(SIGTERM);
  const auto end = m_server->waitForExit(10s);
  ASSERT_TRUE(end && end->exited) << "the server died of signal " << (end ? end->signal : 0);
  EXPECT_EQ(end->exitCode, 0);

  const std::vector<Record> all = expected();
  ASSERT_EQ(all.size(), 5U);
  EXPECT_TRUE(readRecords(serverLog()) == slice(all, 0, 2));
  EXPECT_TRUE(readRecords(emitterLog()) == slice(all, 2, 5)) << readRecords(emitterLog()).size();
  EXPECT_EQ(ask("report 0 1"), "reported 1 boxes 0 full 0") << "the program lives on";
}

// Another program of the user cuts the server's object to nothing, or to 16
// bytes (the slot words read 0), while eight records are sent and not yet
// taken (the server stopped, their notices queued). The program keeps a copy
// of what it sent until it knows it taken; once the link drops, the server
// says which it took: every record is in one log exactly once, and the drop
// is said with one box.
class CutBuffer : public ErrorServerLink, public ::testing::WithParamInterface<off_t> {};

TEST_P(CutBuffer, EveryRecordIsInOneLogExactlyOnceAndTheDropIsSaidOnce) {
  m_server = startServer();
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  ASSERT_EQ(ask("report 0 4492", 120s), "reported 4492 boxes 0 full 0");
  // Taken back past a full queue's bound (a loaded machine): in its own log.
  const std::size_t takenBack = readRecords(emitterLog()).size();
  EXPECT_LE(takenBack, 100U) << "most records reach the server";
  ASSERT_TRUE(serverPrinted(4492 - takenBack, 60s)) << m_server->standardError();
  std::string object;
  for (const std::string& found : serverObjects(m_server->pid())) {
    if (!found.ends_with(".holders") && !found.ends_with(".taking")) object = found;
  }
  ASSERT_FALSE(object.empty());

  m_server->send(SIGSTOP);
  ASSERT_EQ(ask("report 0 8"), "reported 8 boxes 0 full 0");
  ASSERT_EQ(::truncate(object.c_str(), GetParam()), 0);
  m_server->send(SIGCONT);
  ASSERT_EQ(ask("report 0 4500", 120s), "reported 4500 boxes 1 full 0") << m_emitter->process().standardError();
  ASSERT_EQ(ask("settle 30"), "settled 0");
  m_server->send(SIGTERM);
  const auto end = m_server->waitForExit(10s);
  ASSERT_TRUE(end && end->exited) << "the server died of signal " << (end ? end->signal : 0);
  EXPECT_EQ(end->exitCode, 0);

  expectEachOnce({serverLog(), emitterLog()}, 9000);
  EXPECT_EQ(readRecords(serverLog()).size(), 4492 - takenBack) << "nothing is taken from a cut object";
}

// The program ends (stopLibrary) while its questions about the records it
// kept wait for a server that cannot answer yet (stopped): the records go to
// its own log file at the end instead of being lost with it. The server took
// none of them, so each is in one log exactly once.
TEST_P(CutBuffer, RecordsStillAskedAboutWhenTheProgramEndsGoToItsOwnLog) {
  m_server = startServer();
  ASSERT_EQ(ask("link 10"), "linked") << m_server->standardError();
  std::string object;
  for (const std::string& found : serverObjects(m_server->pid())) {
    if (!found.ends_with(".holders") && !found.ends_with(".taking")) object = found;
  }
  ASSERT_FALSE(object.empty());

  m_server->send(SIGSTOP);
  ASSERT_EQ(ask("report 0 8"), "reported 8 boxes 0 full 0");
  ASSERT_EQ(::truncate(object.c_str(), GetParam()), 0);
  ASSERT_EQ(ask("report 0 3"), "reported 3 boxes 1 full 0") << m_emitter->process().standardError();
  ASSERT_EQ(ask("quit"), "bye");
  const auto emitterEnd = m_emitter->process().waitForExit(10s);
  ASSERT_TRUE(emitterEnd && emitterEnd->exited && emitterEnd->exitCode == 0) << m_emitter->process().standardError();
  m_server->send(SIGCONT);
  m_server->send(SIGTERM);
  const auto end = m_server->waitForExit(10s);
  ASSERT_TRUE(end && end->exited) << "the server died of signal " << (end ? end->signal : 0);

  expectEachOnce({serverLog(), emitterLog()}, 11);
  EXPECT_TRUE(readRecords(serverLog()).empty()) << "nothing is taken from a cut object";
}

INSTANTIATE_TEST_SUITE_P(Sizes, CutBuffer, ::testing::Values(off_t{0}, off_t{16}),
                         [](const ::testing::TestParamInfo<off_t>& row) {
                           return "To" + std::to_string(row.param) + "Bytes";
                         });

// Without a mapping server, or without a bus, no program could reach it.
TEST(ErrorServerProgram, WithoutTheMappingServerItSaysSoAndEnds) {
  const errors::testing::ScopedTempDir dir;
  const tavelo::testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.running()) << bus.failure();
  ChildProcess server({TAVELO_ERRSERVER_PATH});
  const auto end = server.waitForExit(10s);
  ASSERT_TRUE(end && end->exited);
  EXPECT_EQ(end->exitCode, 1);
  EXPECT_EQ(server.standardError(),
            "tavelo-errserver: the mapping server (KORVANE.EXE) is not running and the session bus has no "
            "activation file for it; no program can reach it\n");
  EXPECT_EQ(server.standardOutput(), "");
}

TEST(ErrorServerProgram, UnderAFileSizeLimitBelowItsBufferItSaysSoAndEnds) {
  const errors::testing::ScopedTempDir dir;
  const tavelo::testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.running()) << bus.failure();
  // 60 blocks of 1024 bytes: below the 96312 bytes of its buffer object.
  ChildProcess server({"/bin/bash", "-c", std::string("ulimit -f 60 && exec ") + TAVELO_ERRSERVER_PATH});
  const auto end = server.waitForExit(10s);
  ASSERT_TRUE(end && end->exited) << (end ? end->text() : "still running");
  EXPECT_EQ(end->exitCode, 1);
  EXPECT_EQ(server.standardError(),
            "tavelo-errserver: its shared buffer of 96312 bytes would pass the file-size limit of 61440 bytes "
            "(ulimit -f); no program can reach it\n");
  EXPECT_EQ(server.standardOutput(), "");
}

// A mapping server the bus starts but that never serves: the error server
// names what happened to it.
struct BrokenServerCase {
  const char* name;
  const char* exec;  // the activation file's Exec line
  const char* said;  // what the error server's line starts with, after "tavelo-errserver: "
};

const BrokenServerCase kBrokenServers[] = {
    {"ExitsAtOnce", "/bin/sh -c \"exit 3\"",
     "the mapping server (KORVANE.EXE) exited with status 3 before taking its name on the session bus; "},
    {"CannotBeStarted", "/nonexistent/KORVANE.EXE",
     "the session bus could not start the mapping server (KORVANE.EXE): activation failed ("},
    // Ends by itself soon after the test.
    {"NeverTakesItsName", "/bin/sleep 3",
     "the mapping server (KORVANE.EXE) did not answer within 500 ms (it never took its name on the session bus, "
     "or it hangs); "},
};

class BrokenServerTest : public ::testing::TestWithParam<BrokenServerCase> {};

TEST_P(BrokenServerTest, TheErrorServerNamesTheCause) {
  const BrokenServerCase& row = GetParam();
  const errors::testing::ScopedTempDir dir;
  const tavelo::testing::PrivateQueueDirectory queues;
  // The activation file is there before the bus starts, so it reads it at once.
  const tavelo::testing::TemporaryDirectory services("tavelo-services");
  std::ofstream(services.string() + "/net.tavelo.Automation.KorvaneHub.service")
      << "[D-BUS Service]\nName=net.tavelo.Automation.KorvaneHub\nExec=" << row.exec << "\n";
  const tavelo::testing::PrivateSessionBus bus({services.string()});
  ASSERT_TRUE(bus.running()) << bus.failure();
  ChildProcess server({TAVELO_ERRSERVER_PATH});
  const auto end = server.waitForExit(10s);
  ASSERT_TRUE(end && end->exited);
  EXPECT_EQ(end->exitCode, 1);
  const std::string& said = server.standardError();
  EXPECT_TRUE(said.starts_with(std::string("tavelo-errserver: ") + row.said)) << said;
  EXPECT_TRUE(said.ends_with("no program can reach it\n")) << said;
}

INSTANTIATE_TEST_SUITE_P(Activation, BrokenServerTest, ::testing::ValuesIn(kBrokenServers),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ErrorServerProgram, WithoutASessionBusItSaysSoAndEnds) {
  const errors::testing::ScopedTempDir dir;
  ChildProcess server({TAVELO_ERRSERVER_PATH}, {"DBUS_SESSION_BUS_ADDRESS"});
  const auto end = server.waitForExit(10s);
  ASSERT_TRUE(end && end->exited);
  EXPECT_EQ(end->exitCode, 1);
  EXPECT_EQ(server.standardError(),
            "tavelo-errserver: no session bus (DBUS_SESSION_BUS_ADDRESS is not set); no program can reach it\n");
  EXPECT_EQ(server.standardOutput(), "");
}

// A bus address that leads nowhere (the bus died): the bus is blamed, not the
// mapping server.
TEST(ErrorServerProgram, WithABusThatDoesNotAnswerItBlamesTheBus) {
  const errors::testing::ScopedTempDir dir;
  ChildProcess server({TAVELO_ERRSERVER_PATH},
                      {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path() / "no-bus").string()});
  const auto end = server.waitForExit(10s);
  ASSERT_TRUE(end && end->exited);
  EXPECT_EQ(end->exitCode, 1);
  const std::string& said = server.standardError();
  EXPECT_TRUE(said.starts_with("tavelo-errserver: the session bus does not answer (")) << said;
  EXPECT_TRUE(said.ends_with("; no program can reach it\n")) << said;
}

}  // namespace
}  // namespace tavelo::errserver
