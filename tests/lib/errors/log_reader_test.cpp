// The log reader: one line per record, refusal of a file that is not a whole
// number of records, and no trust in a length byte.

#include "tools/logread/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include <tavelo/errors/outcome_codes.h>
#include "tests/lib/errors/log_test_support.h"

namespace tavelo::logread {
namespace {

using errors::TError;
using errors::testing::Bytes;
using errors::testing::bytesOf;
using errors::testing::writeFileBytes;

// Builds a record carrying the not-initialized code and subcode. The expected line below shows
// this pair as code=3 sub=1 with its meaning in parentheses.
TError taskListRecord() {
  TError rec{};
  rec.Active = 1;
  rec.Code = errors::kCodeNotInitialized;
  rec.SubCode = errors::kSubNotInitialized;
  rec.ExeName.assign("tavelo");
  rec.UnitName.assign("U_TaskL");
  rec.ClassName.assign("TCTaskList");
  rec.Path.assign("\\FInit\\_FInitFail");
  return rec;
}

// The second argument of formatRecord is printed after '#'. Empty notes are left out entirely,
// while an empty message still appears as msg="".
TEST(LogReaderFormat, OneLineWithOwnerPathCodeSubCodeMessageAndMeaning) {
  EXPECT_EQ(formatRecord(taskListRecord(), 1),
            R"(#1 exe="tavelo" unit="U_TaskL" class="TCTaskList" path="\\FInit\\_FInitFail" )"
            R"(code=3 sub=1 msg="" (the object is not initialized))");
}

// unit_note follows unit and object_note follows class only when they are given. The pair code 4
// and sub 300 has no known meaning, so the line ends at msg with no parenthesized text.
TEST(LogReaderFormat, NotesAreShownWhenGivenAndUnknownPairsHaveNoMeaning) {
  TError rec = taskListRecord();
  rec.UnitNote.assign("u");
  rec.ObjectNote.assign("o");
  rec.Code = 4;
  rec.SubCode = 300;
  rec.Msg.assign("boom");
  EXPECT_EQ(formatRecord(rec, 12),
            R"(#12 exe="tavelo" unit="U_TaskL" unit_note="u" class="TCTaskList" object_note="o" )"
            R"(path="\\FInit\\_FInitFail" code=4 sub=300 msg="boom")");
}

// Per the expected text, the quote gets a backslash, while the newline, ESC and 0x9D bytes become
// \xHH. The two high bytes come out as the characters shown.
TEST(LogReaderFormat, ControlBytesQuotesAndAccentsAreEscapedOrConverted) {
  TError rec = taskListRecord();
  rec.Msg.assign("a\"b\nc\x1B\x9D \xE9\x80");
  const std::string line = formatRecord(rec, 1);
  EXPECT_NE(line.find(R"(msg="a\"b\x0Ac\x1B\x9D é€")"), std::string::npos) << line;
  // No raw newline may survive, or one record would print on two lines and break the
  // one-line-per-record listing.
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The fields hold at most 100 characters. A length byte of 255 is read as 100, so reading stops at
// the field's end, and each oversized length byte is named in a bracketed flag at the end of the
// line.
TEST(LogReaderFormat, ALengthByteAboveTheCapacityIsReadAs100AndFlagged) {
  TError rec = taskListRecord();
  std::memset(rec.Path.chars, 'p', sizeof rec.Path.chars);
  rec.Path.length = 255;
  rec.Msg.length = 101;
  const std::string line = formatRecord(rec, 1);
  EXPECT_NE(line.find("path=\"" + std::string(100, 'p') + "\" "), std::string::npos) << line;
  EXPECT_NE(line.find("[length byte 255 of path is above 100] [length byte 101 of msg is above 100]"),
            std::string::npos)
      << line;
}

class LogReaderFile : public ::testing::Test {
 protected:
  // Both streams are emptied first, so each call's output and error are checked alone. m_status
  // keeps printLogFile's return, which is -1 before any run.
  std::string run(const char* path) {
    m_out.str("");
    m_err.str("");
    m_status = printLogFile(path, m_out, m_err);
    return m_out.str();
  }
  errors::testing::ScopedTempDir m_dir;
  std::ostringstream m_out;
  std::ostringstream m_err;
  int m_status = -1;
};

// Records are numbered from 1 in file order, and each line ends with a newline.
TEST_F(LogReaderFile, PrintsEveryRecordInOrder) {
  TError first = taskListRecord();
  TError second = taskListRecord();
  second.Code = errors::kCodeSuccess;
  second.SubCode = 0;
  Bytes file = bytesOf(first);
  const Bytes more = bytesOf(second);
  file.insert(file.end(), more.begin(), more.end());
  writeFileBytes("tavelo.LOG", file);

  EXPECT_EQ(run("tavelo.LOG"), formatRecord(first, 1) + "\n" + formatRecord(second, 2) + "\n");
  EXPECT_EQ(m_status, 0);
  EXPECT_EQ(m_err.str(), "");
}

TEST_F(LogReaderFile, AnEmptyFileHasNoRecords) {
  writeFileBytes("tavelo.LOG", {});
  EXPECT_EQ(run("tavelo.LOG"), "");
  EXPECT_EQ(m_status, 0);
}

// 1000 bytes is 1 × 720 plus 280, which gives "1 whole, 280 bytes left over". Nothing is printed
// and the status is 1.
TEST_F(LogReaderFile, RefusesAFileThatIsNotAWholeNumberOfRecords) {
  writeFileBytes("tavelo.LOG", Bytes(1000, 0));
  EXPECT_EQ(run("tavelo.LOG"), "");
  EXPECT_EQ(m_status, 1);
  EXPECT_EQ(m_err.str(),
            "tavelo.LOG: not an error log: 1000 bytes is not a whole number of 720-byte records "
            "(1 whole, 280 bytes left over)\n");
}

TEST_F(LogReaderFile, RefusesWhatItCannotRead) {
  std::filesystem::create_directory("dir.LOG");
  EXPECT_EQ(run("dir.LOG"), "");
  EXPECT_EQ(m_status, 1);
  EXPECT_EQ(m_err.str(), "dir.LOG: cannot read: not a regular file\n");
  // This check relies on run() having cleared m_err after the directory case.
  EXPECT_EQ(run("missing.LOG"), "");
  EXPECT_EQ(m_status, 1);
  EXPECT_EQ(m_err.str(), "missing.LOG: cannot read: No such file or directory\n");
}

TEST_F(LogReaderFile, RefusesAPipeWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo("pipe.LOG", 0600), 0);
  std::ostringstream out;
  std::ostringstream err;
  // Opening a FIFO for reading blocks until a writer opens it. Running the reader asynchronously
  // lets the test time out after 5 seconds instead of hanging.
  auto status = std::async(std::launch::async, [&] { return printLogFile("pipe.LOG", out, err); });
  const bool finished = status.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!finished) {
    // Lets a reader stuck in open() go on, so that the test ends.
    const int writer = ::open("pipe.LOG", O_WRONLY | O_NONBLOCK);
    status.wait();
    if (writer >= 0) ::close(writer);
  }
  // The assertion comes only after any stuck reader has been released, so a failure is reported
  // without blocking the test.
  ASSERT_TRUE(finished) << "the reader waited for a writer on the pipe";
  EXPECT_EQ(status.get(), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "pipe.LOG: cannot read: not a regular file\n");
}

}  // namespace
}  // namespace tavelo::logread
