// Traced operations: the call path stack, the leave's bookkeeping, the report
// decision and its routing.

#include <tavelo/errors/trace.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <tavelo/errors/outcome_codes.h>
#include "lib/errors/error_messenger_seam_internal.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::errors {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::calcRecord;
using testing::readFileBytes;
using testing::sampleText;

// Fixture for the traced operations: m_dir holds the log files the records write, read back by
// relative name such as "CALC.LOG", and m_boxes records message boxes so a test can check that
// none was shown.
class TraceTest : public ::testing::Test {
 protected:
  testing::ScopedTempDir m_dir;
  tavelo::testing::RecordingMessageBoxes m_boxes;
};

TEST_F(TraceTest, NestedEntersStackTheirNamesAndEachLeaveCutsBackToItsOwnEnter) {
  TError rec = calcRecord();
  // FErrEnter appends "\" and the name to Path and returns the length Path had before, which
  // FErrLeave later cuts back to: 0 for the outer enter, 6 for "\FInit", and 6 + 11 = 17 in all.
  const std::uint8_t outer = FErrEnter(&rec, "FInit");
  const std::uint8_t inner = FErrEnter(&rec, "_FInitFail");
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(inner, 6);
  EXPECT_EQ(rec.Path.view(), "\\FInit\\_FInitFail");
  EXPECT_EQ(rec.Path.length, 17);

  // FErrLeave returns the record it was given and cuts Path to the saved length, so leaves in
  // reverse order unwind the stack.
  EXPECT_EQ(FErrLeave(inner, &rec, kCodeSuccess, kSubSuccess, ""), &rec);
  EXPECT_EQ(rec.Path.view(), "\\FInit");
  FErrLeave(outer, &rec, kCodeSuccess, kSubSuccess, "");
  EXPECT_EQ(rec.Path.view(), "");
}

// One FErrEnter case: `result` is what FErrEnter returns and so the length a matching leave
// restores.
struct EnterRow {
  const char* name;
  std::string path;       // Path before the enter
  std::string procedure;  // the name entered
  std::uint8_t result;
  std::string pathAfter;
};

std::vector<EnterRow> enterRows() {
  const std::string p98(98, 'p');
  const std::string p100(100, 'p');
  // Path holds at most 100 characters, so 98 + "\abc" keeps only "\a". When the path and the name
  // together reach 255 characters, Path restarts as "..." with result 3, and "...\" plus 96 name
  // characters fill the 100; at 100 + 154 = 254 a full path stays unchanged. A 300-character name
  // is cut to 255 first, which already reaches 255 on an empty path.
  return {
      {"EmptyPath", "", "FInit", 0, "\\FInit"},
      {"Path98Name3", p98, "abc", 98, p98 + "\\a"},
      {"Path60Name200ResetsToDots", std::string(60, 'p'), sampleText(200), 3, "...\\" + sampleText(96)},
      {"FullPathStaysUnchanged", p100, "X", 100, p100},
      {"Total254DoesNotReset", p100, sampleText(154), 100, p100},
      {"Total255Resets", p100, sampleText(155), 3, "...\\" + sampleText(96)},
      {"NameCutTo255BeforeTheTest", "", sampleText(300), 3, "...\\" + sampleText(96)},
      {"Name254OnEmptyPath", "", sampleText(254), 0, "\\" + sampleText(99)},
      {"EmptyName", "\\A", "", 2, "\\A\\"},
  };
}

class EnterCases : public ::testing::TestWithParam<EnterRow> {
 protected:
  testing::ScopedTempDir m_dir;
};

TEST_P(EnterCases, AppendOrResetAndTheLeaveRestoresTheResult) {
  const EnterRow& row = GetParam();
  TError rec = calcRecord();
  rec.Path.assign(row.path);

  // For a reset row the saved value is 3, so the leave below restores "..." and not the path that
  // was there before the enter.
  const std::uint8_t saved = FErrEnter(&rec, row.procedure);
  EXPECT_EQ(saved, row.result);
  EXPECT_EQ(rec.Path.view(), row.pathAfter);

  FErrLeave(saved, &rec, kCodeSuccess, kSubSuccess, "");  // Trace 0: not reported
  EXPECT_EQ(rec.Path.view(), row.pathAfter.substr(0, row.result));
  // A success with Trace 0 writes no report, so no log file appears.
  EXPECT_FALSE(readFileBytes("CALC.LOG"));
}

INSTANTIATE_TEST_SUITE_P(Paths, EnterCases, ::testing::ValuesIn(enterRows()),
                         [](const ::testing::TestParamInfo<EnterRow>& row) { return row.param.name; });

// PErrRestore only sets the length: the 97 characters past "ppp" are still stored, so restoring
// 200, clamped to 100, shows them again.
TEST_F(TraceTest, RestoringALengthAbove100ClampsTo100AndKeepsTheCharacters) {
  TError rec = calcRecord();
  rec.Path.assign(std::string(100, 'p'));
  PErrRestore(&rec, 3);
  EXPECT_EQ(rec.Path.view(), "ppp");
  PErrRestore(&rec, 200);
  EXPECT_EQ(rec.Path.length, 100);
  EXPECT_EQ(rec.Path.view(), std::string(100, 'p'));
}

// Active 0 keeps even a failure from being reported, yet the leave still stores kCodeResource and
// kSubMissing as 8 and 2 and cuts the 120-character message to its first 100.
TEST_F(TraceTest, ALeaveStoresCodeSubCodeAndTheFirst100CharactersOfTheMessage) {
  TError rec = calcRecord();
  rec.Active = 0;
  const std::string msg = sampleText(120);
  FErrLeave(0, &rec, kCodeResource, kSubMissing, msg);
  EXPECT_EQ(rec.Code, 8);
  EXPECT_EQ(rec.SubCode, 2);
  EXPECT_EQ(rec.Msg.view(), msg.substr(0, 100));
  EXPECT_FALSE(readFileBytes("CALC.LOG")) << "an inactive record is never reported";
}

// A null record is skipped by every call: the enter returns 0, the leave returns nullptr, and no
// box reports anything.
TEST_F(TraceTest, NullRecordsAreIgnored) {
  EXPECT_EQ(FErrEnter(nullptr, "FInit"), 0);
  PErrRestore(nullptr, 3);
  EXPECT_EQ(FErrLeave(0, nullptr, kCodeResource, kSubMissing, ""), nullptr);
  EXPECT_TRUE(m_boxes.shown().empty());
}

TEST_F(TraceTest, TheReportedRecordReadsBackByteForByteWithTheFullPath) {
  // Zero-initialized, so every byte of the expected 720-byte image not set below is 0.
  TError rec{};
  PErrInit(&rec, "", "U_TaskL");
  rec.ExeName.assign("CALC.EXE");
  rec.SubCode = 0xBEEF;  // replaced by the leave
  const std::uint8_t saved = FErrEnter(&rec, "FInit");

  FErrLeave(saved, &rec, kCodeResource, kSubMissing, kMsgTaskNameListCreate);

  // The record's 720 bytes as the log file must hold them: the code at offset 3, SubCode from
  // offset 4 in little-endian order, and short texts at offsets 113, 214, 315 and 618, each a
  // length byte followed by its characters.
  Bytes expected(720, 0);
  expected[0] = 1;
  expected[2] = 1;
  expected[3] = 8;
  expected[4] = 2;  // SubCode 2, little-endian
  expected[8] = 4;
  testing::putText(expected, 113, "errors_tests");  // from PErrInit; its tail stays
  testing::putText(expected, 113, "CALC.EXE");
  testing::putText(expected, 214, "U_TaskL");
  testing::putText(expected, 315, "\\FInit");
  testing::putText(expected, 618, "_TaskNameList := TStringList.Create");
  EXPECT_EQ(readFileBytes("CALC.LOG"), expected);
  EXPECT_EQ(rec.Path.length, 0) << "restored after the report";
}

// Active x Trace x Code x Route with no messenger: reported when Active and
// either a failure or Trace; every report goes to the log file.
TEST_F(TraceTest, ReportingMatrixWithoutAMessenger) {
  ASSERT_EQ(errorMessenger(), nullptr);
  // Each of the 16 combinations starts from a fresh record with no log file present, so the file's
  // presence after the leave shows whether that one leave reported.
  for (const std::uint8_t active : {std::uint8_t{0}, std::uint8_t{1}}) {
    for (const std::uint8_t trace : {std::uint8_t{0}, std::uint8_t{1}}) {
      for (const std::uint8_t code : {kCodeSuccess, kCodeResource}) {
        for (const std::uint8_t route : {std::uint8_t{0}, RouteFile}) {
          SCOPED_TRACE(::testing::Message() << "Active " << int{active} << " Trace " << int{trace} << " Code "
                                            << int{code} << " Route " << int{route});
          std::filesystem::remove("CALC.LOG");
          TError rec = calcRecord();
          rec.Active = active;
          rec.Trace = trace;
          rec.Route = route;
          const std::uint8_t saved = FErrEnter(&rec, "FInit");

          FErrLeave(saved, &rec, code, 7, "m");

          const bool reported = active == 1 && (code != 0 || trace == 1);
          const auto file = readFileBytes("CALC.LOG");
          ASSERT_EQ(file.has_value(), reported);
          if (reported) {
            // bytesOf gives a record's image; this copy matches the record at report time in
            // everything but Path's length.
            TError atReport = rec;
            atReport.Path.length = 6;  // "\FInit": reported before the restore
            EXPECT_EQ(*file, bytesOf(atReport));
          }
          // Code, SubCode and message are stored whether or not the leave reported.
          EXPECT_EQ(rec.Code, code);
          EXPECT_EQ(rec.SubCode, 7);
          EXPECT_EQ(rec.Msg.view(), "m");
          EXPECT_EQ(rec.Path.length, 0);
        }
      }
    }
  }
  EXPECT_TRUE(m_boxes.shown().empty());
}

// A messenger that answers as it is told and keeps what it was given.
class FakeMessenger final : public ErrorMessenger {
 public:
  // m_itemSize sets how many bytes getErrItem hands out: 0 gives an empty span and 719 one byte
  // less than a record, and the leave must use neither.
  bool m_linked = true;
  std::size_t m_itemSize = kErrorRecordSize;
  bool m_postResult = true;
  bool m_throws = false;
  int m_itemRequests = 0;
  int m_posts = 0;
  Bytes m_item;
  Bytes m_itemAtPost;

  [[nodiscard]] bool linked() const override { return m_linked; }
  std::span<std::byte> getErrItem() override {
    // Counted before the throw, so a throwing messenger still shows one request.
    ++m_itemRequests;
    if (m_throws) throw std::runtime_error("messenger broke");
    // The 0xEE filler makes any byte the leave did not write recognizable after the post.
    m_item.assign(m_itemSize, 0xEE);
    return std::as_writable_bytes(std::span(m_item));
  }
  bool postItem() override {
    ++m_posts;
    // A snapshot of the item as it stood at the post.
    m_itemAtPost = m_item;
    return m_postResult;
  }
};

// One routing case: `toFile` says whether the log file must appear, `posts` how many times
// postItem must be called.
struct RouteRow {
  const char* name;
  std::uint8_t route;
  bool installed;
  bool linked;
  std::size_t itemSize;
  bool postResult;
  bool throws;
  bool toFile;
  int posts;
};

// A failed post falls back to the log file after its one post; a throwing getErrItem leads to the
// file with no post; route 2, neither 0 nor RouteFile, still uses the messenger, here with an item
// larger than a record.
constexpr RouteRow kRouteRows[] = {
    {"RouteFileSkipsALinkedMessenger", RouteFile, true, true, 720, true, false, true, 0},
    {"NoMessenger", 0, false, false, 720, true, false, true, 0},
    {"MessengerNotLinked", 0, true, false, 720, true, false, true, 0},
    {"NoFreeItem", 0, true, true, 0, true, false, true, 0},
    {"ItemTooSmallForARecord", 0, true, true, 719, true, false, true, 0},
    {"PostFails", 0, true, true, 720, false, false, true, 1},
    {"PostSucceeds", 0, true, true, 720, true, false, false, 1},
    {"AnyRouteButFileUsesTheMessenger", 2, true, true, 1024, true, false, false, 1},
    {"MessengerThrows", 0, true, true, 720, true, true, true, 0},
};

class RouteCases : public ::testing::TestWithParam<RouteRow> {
 protected:
  // The messenger is process-wide; uninstalling it lets later tests find none, as
  // ReportingMatrixWithoutAMessenger asserts.
  void TearDown() override { setErrorMessenger(nullptr); }
  testing::ScopedTempDir m_dir;
  tavelo::testing::RecordingMessageBoxes m_boxes;
  FakeMessenger m_messenger;
};

TEST_P(RouteCases, TheRecordReachesTheMessengerOrElseTheLogFile) {
  const RouteRow& row = GetParam();
  m_messenger.m_linked = row.linked;
  m_messenger.m_itemSize = row.itemSize;
  m_messenger.m_postResult = row.postResult;
  m_messenger.m_throws = row.throws;
  if (row.installed) setErrorMessenger(&m_messenger);
  TError rec = calcRecord();
  rec.Route = row.route;
  const std::uint8_t saved = FErrEnter(&rec, "FInit");

  // kCodeBadCall is a failure, so the leave reports under every row.
  EXPECT_EQ(FErrLeave(saved, &rec, kCodeBadCall, kSubIdOutOfRange, "m"), &rec);

  TError atReport = rec;
  atReport.Path.length = 6;
  const Bytes expected = bytesOf(atReport);
  const auto file = readFileBytes("CALC.LOG");
  EXPECT_EQ(file.has_value(), row.toFile);
  if (file) {
    EXPECT_EQ(*file, expected);
  }
  EXPECT_EQ(m_messenger.m_posts, row.posts);
  if (row.posts > 0) {
    // The whole record was in the item before the post; nothing past it was touched.
    ASSERT_EQ(m_messenger.m_itemAtPost.size(), row.itemSize);
    // The record image sits at the item's start, byte for byte what the log file would hold.
    EXPECT_EQ(Bytes(m_messenger.m_itemAtPost.begin(), m_messenger.m_itemAtPost.begin() + 720), expected);
    EXPECT_TRUE(std::all_of(m_messenger.m_itemAtPost.begin() + 720, m_messenger.m_itemAtPost.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
  }
  // With RouteFile or an unlinked messenger, no item is even requested.
  if (row.route == RouteFile || !row.linked) {
    EXPECT_EQ(m_messenger.m_itemRequests, 0);
  }
  EXPECT_EQ(rec.Path.length, 0);
  EXPECT_TRUE(m_boxes.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Routing, RouteCases, ::testing::ValuesIn(kRouteRows),
                         [](const ::testing::TestParamInfo<RouteRow>& row) { return row.param.name; });

TEST_F(TraceTest, AFailedLogWriteShowsItsBoxAndTheLeaveStillCompletes) {
  // A directory with that name cannot be opened as the log file.
  std::filesystem::create_directory("CALC.LOG");  // the log file cannot be opened
  TError rec = calcRecord();
  const std::uint8_t saved = FErrEnter(&rec, "FInit");

  EXPECT_EQ(FErrLeave(saved, &rec, kCodeResource, kSubMissing, ""), &rec);

  EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{" Cr\xE9"
                                                      "ation du fichier d'erreur IMPOSSIBLE !"});
  EXPECT_EQ(rec.Path.length, 0);
  // The failed write does not stop the leave: Path is restored and the code stored.
  EXPECT_EQ(rec.Code, 8);
}

// The unit record stays zero-initialized; an object record tied to it and routed to the file
// reports into "Unknow.LOG", which must hold the object record's whole image.
TEST_F(TraceTest, AnObjectRecordFromANeverInitializedUnitLogsToUnknowLog) {
  TError unit{};
  TError obj{};
  obj.Active = 1;
  PErrInitObj(&unit, &obj, "TOBuffer", "", RouteFile);

  FErrLeave(0, &obj, kCodeNilAddress, kSubNilAddress, "");

  EXPECT_EQ(readFileBytes("Unknow.LOG"), bytesOf(obj));
}

// Checked at compile time; describeOutcome answers an empty text for a pair that no outcome
// describes.
static_assert(describeOutcome(10, 8) == "slot number (Id) out of range");
static_assert(describeOutcome(1, 0x1234) == "no outcome recorded yet", "initializers keep SubCode");
static_assert(describeOutcome(4, 0).empty(), "code 4 is never recorded");

// The pairs of kOutcomeCases are compared two by two, so a duplicate is reported with both row
// indexes, and each row's meaning must be what describeOutcome gives for its pair.
TEST(OutcomeCodes, EveryRecordedPairHasExactlyOneMeaning) {
  for (std::size_t i = 0; i < kOutcomeCases.size(); ++i) {
    for (std::size_t j = i + 1; j < kOutcomeCases.size(); ++j) {
      EXPECT_FALSE(kOutcomeCases[i].code == kOutcomeCases[j].code &&
                   kOutcomeCases[i].subCode == kOutcomeCases[j].subCode)
          << "rows " << i << " and " << j;
    }
    EXPECT_EQ(describeOutcome(kOutcomeCases[i].code, kOutcomeCases[i].subCode), kOutcomeCases[i].meaning);
  }
}

}  // namespace
}  // namespace tavelo::errors
