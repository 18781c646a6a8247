// The error log file: its name, where each record lands, and every failure
// showing its box, answering false and leaving no partial record.

#include "lib/errors/log_file.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys_io_faults.h"
#include "platform/sys_io_internal.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::errors {
namespace {

namespace sys = platform::sys;
using testing::Bytes;
using testing::bytesOf;
using testing::calcRecord;
using testing::readFileBytes;
using testing::runningAsRoot;
using testing::writeFileBytes;

const std::string kCreateBox =
    " Cr\xE9"
    "ation du fichier d'erreur IMPOSSIBLE !";
const std::string kWriteBox = " Ecriture dans le fichier d'erreur IMPOSSIBLE !";

struct NameRow {
  const char* name;
  std::string exe;
  std::string log;
};

std::vector<NameRow> nameRows() {
  return {
      {"ThreeLetterExtensionReplaced", "CALC.EXE", "CALC.LOG"},
      {"NoExtension", "CALC", "CALC.LOG"},
      {"TwoLetterExtensionKept", "CALC.EX", "CALC.EX.LOG"},
      {"LastThreeAfterADot", "A.B.C", "A.LOG"},
      {"ShortName", "ABC", "ABC.LOG"},
      {"EmptyName", "", "Unknow.LOG"},
      {"HundredCharacters", std::string(100, 'n'), std::string(100, 'n') + ".LOG"},
      {"SlashCannotLeaveTheDirectory", "dir/tool", "dir_tool.LOG"},
  };
}

class LogNameCases : public ::testing::TestWithParam<NameRow> {};

TEST_P(LogNameCases, NameTheLogAfterTheExecutable) {
  TError rec{};
  rec.ExeName.assign(GetParam().exe);
  EXPECT_EQ(logFileName(rec).view(), GetParam().log);
  EXPECT_EQ(std::string(logFileName(rec).c_str()), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Names, LogNameCases, ::testing::ValuesIn(nameRows()),
                         [](const ::testing::TestParamInfo<NameRow>& row) { return row.param.name; });

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override { sys::clearFaults(); }
  testing::ScopedTempDir m_dir;
  tavelo::testing::RecordingMessageBoxes m_boxes;
};

struct AppendRow {
  const char* name;
  long existing;  // bytes already in the file; -1: no file
  std::size_t at;
  std::size_t sizeAfter;
};

constexpr AppendRow kAppendRows[] = {
    {"NoFileIsCreated", -1, 0, 720},          {"EmptyFile", 0, 0, 720},
    {"AfterTwoRecords", 1440, 1440, 2160},    {"OverAPartialTail", 1000, 720, 1440},
    {"OverAPartialFirstRecord", 719, 0, 720},
};

class AppendCases : public ::testing::TestWithParam<AppendRow> {
 protected:
  testing::ScopedTempDir m_dir;
  tavelo::testing::RecordingMessageBoxes m_boxes;
};

TEST_P(AppendCases, WriteTheRecordAfterTheLastWholeRecord) {
  const AppendRow& row = GetParam();
  Bytes old;
  if (row.existing >= 0) {
    old.assign(static_cast<std::size_t>(row.existing), 0x5C);
    writeFileBytes("CALC.LOG", old);
  }
  TError rec = calcRecord();
  rec.Msg.assign("appended");

  EXPECT_TRUE(FErrToFile(&rec));

  const auto file = readFileBytes("CALC.LOG");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), row.sizeAfter);
  EXPECT_EQ(Bytes(file->begin(), file->begin() + static_cast<long>(row.at)),
            Bytes(old.begin(), old.begin() + static_cast<long>(row.at)));
  EXPECT_EQ(Bytes(file->begin() + static_cast<long>(row.at), file->end()), bytesOf(rec));
  EXPECT_TRUE(m_boxes.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppendCases, ::testing::ValuesIn(kAppendRows),
                         [](const ::testing::TestParamInfo<AppendRow>& row) { return row.param.name; });

TEST_F(LogFileTest, RecordsAreAppendedInOrderOnePerCall) {
  TError rec = calcRecord();
  Bytes expected;
  for (std::uint16_t i = 0; i < 3; ++i) {
    rec.SubCode = i;
    ASSERT_TRUE(FErrToFile(&rec));
    const Bytes one = bytesOf(rec);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(readFileBytes("CALC.LOG"), expected);
}

TEST_F(LogFileTest, AnEmptyExecutableNameLogsToUnknowLog) {
  TError rec = calcRecord();
  rec.ExeName.length = 0;
  EXPECT_TRUE(FErrToFile(&rec));
  EXPECT_EQ(readFileBytes("Unknow.LOG"), bytesOf(rec));
}

TEST_F(LogFileTest, ANullRecordWritesNothingAndShowsNothing) {
  EXPECT_FALSE(FErrToFile(nullptr));
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
  EXPECT_TRUE(m_boxes.shown().empty());
}

// Each failure: one plain box with its exact text, false, and the file as it
// was (or as the row says). Under root permission bits do not stop the
// creation of a file in a read-only directory, so that row then also injects
// the errno the system would give.
struct FailureRow {
  const char* name;
  std::function<void()> arrange;
  std::string box;
  // What CALC.LOG holds afterwards: nullopt = no file.
  std::optional<Bytes> fileAfter;
};

const Bytes kOneRecord(720, 0x11);

void injectAsRoot(sys::Op op, int error) {
  if (runningAsRoot()) sys::injectFault(op, error);
}

std::vector<FailureRow> failureRows() {
  return {
      {"UnwritableDirectory",
       [] {
         ::chmod(".", 0555);
         injectAsRoot(sys::Op::Open, EACCES);
       },
       kCreateBox, std::nullopt},
      {"ReadOnlyFile",  // refused by its mode bits, even for root
       [] {
         writeFileBytes("CALC.LOG", kOneRecord);
         ::chmod("CALC.LOG", 0444);
       },
       kCreateBox, kOneRecord},
      {"LockFails",
       [] {
         writeFileBytes("CALC.LOG", kOneRecord);
         sys::injectFault(sys::Op::Lock, ENOLCK);
       },
       kCreateBox, kOneRecord},
      {"PositioningFails",
       [] {
         writeFileBytes("CALC.LOG", Bytes(1000, 0x11));
         sys::injectFault(sys::Op::Stat, EIO);  // the size that places the record
       },
       kCreateBox, Bytes(1000, 0x11)},
      {"WriteFails",
       [] {
         writeFileBytes("CALC.LOG", kOneRecord);
         sys::injectFault(sys::Op::Write, ENOSPC);
       },
       kWriteBox, kOneRecord},
  };
}

class FailureCases : public ::testing::TestWithParam<FailureRow> {
 protected:
  void TearDown() override { sys::clearFaults(); }
  testing::ScopedTempDir m_dir;
  tavelo::testing::RecordingMessageBoxes m_boxes;
};

TEST_P(FailureCases, ShowTheirBoxAnswerFalseAndWriteNothing) {
  const FailureRow& row = GetParam();
  row.arrange();
  TError rec = calcRecord();

  EXPECT_FALSE(FErrToFile(&rec));

  ASSERT_EQ(m_boxes.shown().size(), 1u);
  EXPECT_EQ(m_boxes.shown()[0].kind, tavelo::testing::ShownBox::Kind::Plain);
  EXPECT_EQ(m_boxes.shown()[0].text, row.box);
  EXPECT_EQ(readFileBytes(m_dir.path() / "CALC.LOG"), row.fileAfter);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureCases, ::testing::ValuesIn(failureRows()),
                         [](const ::testing::TestParamInfo<FailureRow>& row) { return row.param.name; });

TEST_F(LogFileTest, ADirectoryNamedLikeTheLogCannotBeOpenedEvenByRoot) {
  std::filesystem::create_directory("CALC.LOG");
  TError rec = calcRecord();
  EXPECT_FALSE(FErrToFile(&rec));
  EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{kCreateBox});
  EXPECT_TRUE(std::filesystem::is_empty("CALC.LOG"));
}

// Something named like the log that is not a plain log file of its own: the
// writer refuses it with the create box and leaves it, and whatever it points
// to, as they were.
struct NotALogRow {
  const char* name;
  void (*arrange)();
};

const Bytes kVictim{'k', 'e', 'e', 'p', '\n'};

constexpr NotALogRow kNotALogRows[] = {
    {"LinkToAFile",
     [] {
       writeFileBytes("victim", kVictim);
       std::filesystem::create_symlink("victim", "CALC.LOG");
     }},
    {"LinkToAFullDevice", [] { std::filesystem::create_symlink("/dev/full", "CALC.LOG"); }},
    {"DanglingLink", [] { std::filesystem::create_symlink("victim", "CALC.LOG"); }},
    {"NamedPipe", [] { ASSERT_EQ(::mkfifo("CALC.LOG", 0600), 0); }},
};

class NotALogCases : public ::testing::TestWithParam<NotALogRow> {
 protected:
  testing::ScopedTempDir m_dir;
  tavelo::testing::RecordingMessageBoxes m_boxes;
};

TEST_P(NotALogCases, AreRefusedAndLeftAsTheyWere) {
  GetParam().arrange();
  const auto kindBefore = std::filesystem::symlink_status("CALC.LOG").type();
  const auto victimBefore = readFileBytes("victim");
  TError rec = calcRecord();

  EXPECT_FALSE(FErrToFile(&rec));

  EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{kCreateBox});
  EXPECT_EQ(std::filesystem::symlink_status("CALC.LOG").type(), kindBefore);
  EXPECT_EQ(readFileBytes("victim"), victimBefore);
}

INSTANTIATE_TEST_SUITE_P(Files, NotALogCases, ::testing::ValuesIn(kNotALogRows),
                         [](const ::testing::TestParamInfo<NotALogRow>& row) { return row.param.name; });

TEST_F(LogFileTest, ARecordPastTheFileSizeLimitIsNotWrittenAtAll) {
  writeFileBytes("CALC.LOG", kOneRecord);
  // A file size limit of 1000 bytes: the record (bytes 720 to 1440) does not
  // fit, so none of it is written, not even the 280 bytes below the limit.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = previous;
  limited.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  TError rec = calcRecord();

  const bool written = FErrToFile(&rec);

  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{kWriteBox});
  EXPECT_EQ(readFileBytes("CALC.LOG"), kOneRecord);
}

// A write the disk cuts short (a full file system of 64 KiB in a mount
// namespace of the child's own, with room for 16 bytes of the record): the
// file is cut back to its whole records.
TEST_F(LogFileTest, AShortWriteIsCutBackSoTheFileKeepsWholeRecords) {
  constexpr std::size_t kRecordsThatFit = 91;  // 91 x 720 = 65520 of 65536 bytes
  tavelo::testing::ForkedChild child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", ".", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
      return 77;
    }
    // The mount covers the directory; only a change by its path enters it.
    if (::chdir(std::filesystem::current_path().c_str()) != 0) return 77;
    const Bytes full(kRecordsThatFit * kErrorRecordSize, 0x11);
    writeFileBytes("CALC.LOG", full);
    if (readFileBytes("CALC.LOG") != full) return 77;  // not 64 KiB after all
    TError rec = calcRecord();
    errno = 0;
    if (appendRecord("CALC.LOG", rec) != AppendOutcome::CannotWrite) return 1;
    if (errno != ENOSPC) return 2;
    if (readFileBytes("CALC.LOG") != full) return 3;
    return 0;
  });
  const auto end = child.waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << "ended by " << end->text();
  if (end->exitCode == 77) GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
  EXPECT_EQ(end->exitCode, 0) << "1: not a failed write, 2: not ENOSPC, 3: a partial record left";
}

// With SIGXFSZ at its default action (ending the process), as a service with
// a file-size limit runs: the writer lives on, the record is a failed write
// that leaves the file's whole records, and the disposition stays the default.
// In a child, since a regression ends the process.
TEST_F(LogFileTest, AFileSizeLimitIsAFailedWriteNotADeath) {
  writeFileBytes("CALC.LOG", kOneRecord);
  tavelo::testing::ForkedChild child([&] {
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limited {};
    ::getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = 1000;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return 10;
    TError rec = calcRecord();
    const bool written = FErrToFile(&rec);
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    if (written) return 1;
    if (m_boxes.texts() != std::vector<std::string>{kWriteBox}) return 2;
    if (now.sa_handler != SIG_DFL) return 3;
    return 0;
  });
  const auto end = child.waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << "ended by " << end->text();
  EXPECT_EQ(end->exitCode, 0) << "1: answered true, 2: not the write box, 3: disposition not restored";
  EXPECT_EQ(readFileBytes("CALC.LOG"), kOneRecord);
}

// The file-size limit is the process's, and so is SIGXFSZ: the writer neither
// changes the disposition nor raises the signal. In a child, with a handler
// that counts: a thread of the program writing past the limit in its own file
// gets every one of its signals while two threads append to two logs past
// the limit at the same time; those appends fail with EFBIG, write nothing,
// and leave the handler in place.
std::atomic<int> g_sigxfszSeen{0};
void countSigxfsz(int) { g_sigxfszSeen.fetch_add(1, std::memory_order_relaxed); }

TEST_F(LogFileTest, TheProgramsSigxfszHandlerSeesAllItsOwnSignalsAndStays) {
  writeFileBytes("CALC.LOG", kOneRecord);
  writeFileBytes("OTHER.LOG", kOneRecord);
  tavelo::testing::ForkedChild child([&] {
    struct sigaction counting {};
    counting.sa_handler = &countSigxfsz;
    sigemptyset(&counting.sa_mask);
    if (::sigaction(SIGXFSZ, &counting, nullptr) != 0) return 10;
    struct rlimit limited {};
    ::getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = 1000;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return 10;
    const int own = ::open("own.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (own < 0) return 10;

    std::atomic<bool> stop{false};
    std::atomic<int> refused[2] = {0, 0};
    std::atomic<int> otherwise{0};
    const auto appendUntilStopped = [&](const char* path, std::atomic<int>& count) {
      const TError rec = calcRecord();
      while (!stop.load()) {
        errno = 0;
        const AppendOutcome outcome = appendRecord(path, rec);
        (outcome == AppendOutcome::CannotWrite && errno == EFBIG ? count : otherwise).fetch_add(1);
      }
    };
    std::thread first(appendUntilStopped, "CALC.LOG", std::ref(refused[0]));
    std::thread second(appendUntilStopped, "OTHER.LOG", std::ref(refused[1]));
    // The program's own writes, past the limit, for as long as both logs'
    // writers are busy (1000 appends each) and at least 2000 times.
    int ownWrites = 0;
    int ownRefused = 0;
    while (ownWrites < 2000 || refused[0].load() < 1000 || refused[1].load() < 1000) {
      ++ownWrites;
      if (::pwrite(own, "x", 1, 1000) == -1 && errno == EFBIG) ++ownRefused;
    }
    stop = true;
    first.join();
    second.join();
    ::close(own);
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    if (g_sigxfszSeen.load() != ownWrites) return 1;
    if (ownRefused != ownWrites) return 2;
    if (otherwise.load() != 0) return 3;
    if (now.sa_handler != &countSigxfsz) return 4;
    return 0;
  });
  const auto end = child.waitForExit(std::chrono::seconds(60));
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << "ended by " << end->text();
  EXPECT_EQ(end->exitCode, 0) << "1: signals of the program's own writes were lost, 2: its writes were not refused, "
                                 "3: an append was not an EFBIG failure, 4: the handler was replaced";
  EXPECT_EQ(readFileBytes("CALC.LOG"), kOneRecord);
  EXPECT_EQ(readFileBytes("OTHER.LOG"), kOneRecord);
}

// With SIGXFSZ at its default action, as a service with a file-size limit
// runs: the writer's own over-limit record is a clean EFBIG failure, while
// the program's own write past the limit, made as another thread appends,
// ends it with SIGXFSZ as it would without the library. Ten programs, since
// each makes its write once, at whatever moment of the other thread's append.
TEST_F(LogFileTest, TheDefaultSigxfszActionStillEndsAProgramThatPassesTheLimitItself) {
  writeFileBytes("CALC.LOG", kOneRecord);
  for (int run = 0; run < 10; ++run) {
    tavelo::testing::ForkedChild child([&] {
      ::signal(SIGXFSZ, SIG_DFL);
      const struct rlimit noCore {};
      ::setrlimit(RLIMIT_CORE, &noCore);
      struct rlimit limited {};
      ::getrlimit(RLIMIT_FSIZE, &limited);
      limited.rlim_cur = 1000;
      if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return 10;
      const TError rec = calcRecord();
      errno = 0;
      if (appendRecord("CALC.LOG", rec) != AppendOutcome::CannotWrite || errno != EFBIG) return 1;
      const int own = ::open("own.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (own < 0) return 10;
      std::atomic<bool> stop{false};
      std::atomic<int> appends{0};
      std::thread logging([&] {
        while (!stop.load()) {
          appendRecord("CALC.LOG", rec);
          appends.fetch_add(1);
        }
      });
      while (appends.load() < 100) std::this_thread::yield();
      const ssize_t wrote = ::pwrite(own, "x", 1, 1000);  // the default action ends the process here
      stop = true;
      logging.join();
      return wrote == -1 && errno == EFBIG ? 2 : 3;
    });
    const auto end = child.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(end) << "the child did not end";
    ASSERT_FALSE(end->exited) << "run " << run
                              << ": 1: the library's append was not an EFBIG failure; 2: the program survived its own "
                                 "write past the limit (exit "
                              << end->exitCode << ")";
    ASSERT_EQ(end->signal, SIGXFSZ) << "run " << run << ": " << end->text();
  }
  EXPECT_EQ(readFileBytes("CALC.LOG"), kOneRecord);
}

TEST_F(LogFileTest, ANewLogIsTheUsersAloneWhateverTheUmask) {
  const mode_t before = ::umask(0);
  TError rec = calcRecord();
  const bool written = FErrToFile(&rec);
  ::umask(before);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat("CALC.LOG", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
}

// A log made by another user first (writable by all, to read what is
// written), even while that user holds its lock: refused at once, nothing
// written. Only root can make a file another user's.
TEST_F(LogFileTest, ALogOfAnotherUserIsRefused) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root to give a file to another user";
  writeFileBytes("CALC.LOG", kOneRecord);
  ASSERT_EQ(::chown("CALC.LOG", 65534, 65534), 0);
  ASSERT_EQ(::chmod("CALC.LOG", 0666), 0);
  TError rec = calcRecord();

  EXPECT_EQ(appendRecord("CALC.LOG", rec), AppendOutcome::NotOwned);
  const int holder = ::open("CALC.LOG", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  EXPECT_EQ(appendRecord("CALC.LOG", rec), AppendOutcome::NotOwned) << "while its lock is held";
  ::close(holder);
  EXPECT_FALSE(FErrToFile(&rec));

  EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{kCreateBox});
  EXPECT_EQ(readFileBytes("CALC.LOG"), kOneRecord);
}

TEST_F(LogFileTest, AFailedCloseIsReportedAsAFailedWrite) {
  sys::injectFault(sys::Op::Close, EIO);
  TError rec = calcRecord();
  EXPECT_FALSE(FErrToFile(&rec));
  EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{kWriteBox});
}

TEST_F(LogFileTest, TheLockIsReleasedBeforeTheBoxIsShown) {
  // A box that waits for the user must not keep other programs from logging.
  class CheckingBoxes final : public platform::MessageBoxes {
   public:
    bool m_lockFree = false;
    void showPlain(std::string_view) override {
      const int fd = ::open("CALC.LOG", O_RDWR);
      m_lockFree = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
    }
    platform::BoxAnswer askConfirm(std::string_view) override { return platform::BoxAnswer::Cancel; }
    void showErrorReport(std::string_view) override {}
    void showFatal(std::string_view) override {}
  } boxes;
  platform::setMessageBoxes(&boxes);
  sys::injectFault(sys::Op::Write, ENOSPC);
  TError rec = calcRecord();

  EXPECT_FALSE(FErrToFile(&rec));

  platform::setMessageBoxes(&m_boxes);
  EXPECT_TRUE(boxes.m_lockFree);
}

TEST_F(LogFileTest, ABoxThatThrowsDoesNotLetTheExceptionOut) {
  class ThrowingBoxes final : public platform::MessageBoxes {
   public:
    void showPlain(std::string_view) override { throw std::runtime_error("no display"); }
    platform::BoxAnswer askConfirm(std::string_view) override { return platform::BoxAnswer::Cancel; }
    void showErrorReport(std::string_view) override {}
    void showFatal(std::string_view) override {}
  } boxes;
  platform::setMessageBoxes(&boxes);
  std::filesystem::create_directory("CALC.LOG");
  TError rec = calcRecord();

  bool written = true;
  EXPECT_NO_THROW(written = FErrToFile(&rec));

  platform::setMessageBoxes(&m_boxes);
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace tavelo::errors
