// The record's byte layout and its two initializers.

#include <tavelo/errors/error_record.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/errors/log_file.h"

#include "tests/lib/errors/log_test_support.h"

namespace tavelo::errors {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::filledRecord;
using testing::putText;
using testing::sampleText;

// The name of this test program, as the running process reports it.
constexpr std::string_view kThisExecutable = "errors_tests";

// Each field gets a distinct value, so a shifted field shows up. Texts take 101 bytes each, a
// length byte and 100 characters, so they start at 12, 113, 214 and so on up to 618. Bytes 6 and 7
// stay zero between SubCode and SubCodeRef, and Reserved719 is the last of the 720 bytes.
TEST(ErrorRecordLayout, EveryFieldLandsAtItsLiteralOffsetLittleEndian) {
  TError rec{};
  rec.Active = 0x11;
  rec.Trace = 0x22;
  rec.Route = 0x33;
  rec.Code = 0x44;
  rec.SubCode = 0x6655;
  rec.SubCodeRef = 0x0A0B0C0D;
  rec.UnitNote.assign("un");
  rec.ExeName.assign("ex");
  rec.UnitName.assign("ut");
  rec.Path.assign("\\p");
  rec.ClassName.assign("cl");
  rec.ObjectNote.assign("on");
  rec.Msg.assign("ms");
  rec.Reserved719 = 0x77;

  Bytes expected(720, 0);
  expected[0] = 0x11;
  expected[1] = 0x22;
  expected[2] = 0x33;
  expected[3] = 0x44;
  expected[4] = 0x55;
  expected[5] = 0x66;
  expected[8] = 0x0D;
  expected[9] = 0x0C;
  expected[10] = 0x0B;
  expected[11] = 0x0A;
  putText(expected, 12, "un");
  putText(expected, 113, "ex");
  putText(expected, 214, "ut");
  putText(expected, 315, "\\p");
  putText(expected, 416, "cl");
  putText(expected, 517, "on");
  putText(expected, 618, "ms");
  expected[719] = 0x77;
  EXPECT_EQ(bytesOf(rec), expected);
}

// view clamps the length byte, so 200 gives only the 100 stored characters and never reads past
// the field.
TEST(ErrorRecordText, ALengthByteAbove100IsReadAs100) {
  TError rec = filledRecord('x');
  rec.Msg.length = 200;
  EXPECT_EQ(rec.Msg.view(), std::string(100, 'x'));
}

TEST(PErrInit, WritesItsFieldsAndClearsEveryOtherByteButSubCode) {
  // Starting from 0xAA in every byte shows which bytes PErrInit writes: every byte but SubCode
  // ends up either set or zero.
  TError rec = filledRecord(0xAA);

  PErrInit(&rec, "note", "U_BUFFER");

  Bytes expected(720, 0);            // no earlier byte stays, but SubCode's
  expected[0] = 1;                   // Active
  expected[1] = 0;                   // Trace
  expected[2] = 1;                   // Route = RouteFile
  expected[3] = 1;                   // Code: no outcome yet
  expected[4] = expected[5] = 0xAA;  // SubCode keeps its value
  expected[8] = 4;                   // SubCodeRef: offset of SubCode, no address
  putText(expected, 12, "note");
  // ExeName comes from the running process, not from an argument.
  putText(expected, 113, kThisExecutable);
  putText(expected, 214, "U_BUFFER");
  EXPECT_EQ(bytesOf(rec), expected);
}

TEST(PErrInitObj, CopiesTheUnitTextsKeepsActiveTraceSubCodeAndClearsTheRest) {
  TError unit{};
  PErrInit(&unit, "un", "U_TaskL");
  TError obj = filledRecord(0xAA);
  obj.Active = 0;
  obj.Trace = 1;

  // The unit's three texts are copied, ClassName and ObjectNote come from the arguments and Route
  // from the last one. Code resets to 1, and Path and Msg, full of 0xAA before, end up empty.
  PErrInitObj(&unit, &obj, "TCTaskList", "on", 0);

  Bytes expected(720, 0);
  expected[0] = 0;  // Active and Trace as the object set them
  expected[1] = 1;
  expected[2] = 0;  // the route given
  expected[3] = 1;
  expected[4] = expected[5] = 0xAA;  // SubCode keeps its value
  expected[8] = 4;
  putText(expected, 12, "un");
  putText(expected, 113, kThisExecutable);
  putText(expected, 214, "U_TaskL");
  putText(expected, 416, "TCTaskList");
  putText(expected, 517, "on");
  EXPECT_EQ(bytesOf(obj), expected);
}

TEST(PErrInitObj, FromANeverInitializedUnitRecordGivesEmptyOwnerTexts) {
  TError unit{};
  TError obj = testing::calcRecord();
  // obj starts with calcRecord's texts, so the empty owner texts here come from copying the zeroed
  // unit record, not from leftovers.
  PErrInitObj(&unit, &obj, "TOBuffer", "", RouteFile);
  EXPECT_EQ(obj.UnitNote.view(), "");
  EXPECT_EQ(obj.ExeName.view(), "");
  EXPECT_EQ(obj.UnitName.view(), "");
  EXPECT_EQ(obj.ClassName.view(), "TOBuffer");
}

TEST(PErrInitObj, DerivingARecordFromItselfKeepsItsUnitTexts) {
  TError rec{};
  PErrInit(&rec, "un", "U_BUFFER");
  // Unit and object are the same record here, so the copy must not lose the very texts it reads
  // from.
  PErrInitObj(&rec, &rec, "TOBuffer", "", 0);
  EXPECT_EQ(rec.UnitNote.view(), "un");
  EXPECT_EQ(rec.UnitName.view(), "U_BUFFER");
  EXPECT_EQ(rec.ExeName.view(), kThisExecutable);
}

TEST(PErrInitObj, AUnitTextWithACorruptLengthByteIsCopiedAsItsFirst100Characters) {
  TError unit = filledRecord('u');
  // A length byte of 250 in the source is capped at 100 on copy, so the copy never reads beyond
  // the 100 character bytes.
  unit.UnitName.length = 250;
  TError obj{};
  PErrInitObj(&unit, &obj, "", "", 0);
  EXPECT_EQ(obj.UnitName.length, 100);
  EXPECT_EQ(obj.UnitName.view(), std::string(100, 'u'));
}

TEST(ErrorRecordInit, ReinitializingEmptiesPathAndMsgButKeepsSubCode) {
  TError rec{};
  PErrInit(&rec, "", "U_TaskL");
  rec.Path.assign("\\FInit\\_FInitFail");
  rec.Msg.assign("old");
  rec.SubCode = 0x1234;
  rec.Code = 8;

  PErrInit(&rec, "", "U_TaskL");
  EXPECT_EQ(rec.Path.length, 0);
  EXPECT_EQ(rec.Msg.length, 0);
  EXPECT_EQ(rec.Code, 1);
  EXPECT_EQ(rec.SubCode, 0x1234);

  rec.Path.assign("\\FInit");
  rec.Active = 0;
  // Deriving from itself after Path was set again clears Path once more, while Active 0 and
  // SubCode 0x1234 carry over.
  PErrInitObj(&rec, &rec, "TCTaskList", "", 1);
  EXPECT_EQ(rec.Path.length, 0);
  EXPECT_EQ(rec.SubCode, 0x1234);
  EXPECT_EQ(rec.Active, 0);
}

// A null target record is skipped without effect, and a null unit record acts like one with empty
// texts.
TEST(ErrorRecordInit, NullRecordsAreIgnored) {
  TError unit{};
  PErrInit(nullptr, "", "U_BUFFER");
  PErrInitObj(&unit, nullptr, "TOBuffer", "", 0);
  TError obj = filledRecord(0xAA);
  PErrInitObj(nullptr, &obj, "TOBuffer", "", 0);  // no unit: empty unit texts
  EXPECT_EQ(obj.UnitName.length, 0);
  EXPECT_EQ(obj.ClassName.view(), "TOBuffer");
}

// Stack bytes never reach the log: a record declared without initializer on a
// stack full of a marker, initialized and reported, leaves no marker byte in
// the log file.
constexpr unsigned char kStackMarker = 0xA7;

// noinline keeps this frame separate so that it lies where reportFreshRecord's frame will be, and
// volatile keeps the marker stores from being dropped as dead writes.
[[gnu::noinline]] void fillStackWithMarker() {
  volatile unsigned char stack[16384];
  for (auto& byte : stack) byte = kStackMarker;
}

[[gnu::noinline]] bool reportFreshRecord() {
  TError rec;  // NOLINT: deliberately without initializer, as callers write it
  PErrInit(&rec, "", "U_STACK");
  rec.Path.assign("\\Stack");
  // FErrToFile writes the whole 720-byte record to the log named after the executable.
  return FErrToFile(&rec);
}

TEST(ErrorRecordInit, NoStackByteReachesTheLog) {
  testing::ScopedTempDir dir;
  fillStackWithMarker();
  ASSERT_TRUE(reportFreshRecord());
  const auto log = testing::readFileBytes(std::string(kThisExecutable) + ".LOG");
  ASSERT_TRUE(log.has_value());
  // Exactly one record was written, and none of its texts contains 0xA7, so a marker byte could
  // only come from leftover stack in padding or unused text bytes.
  ASSERT_EQ(log->size(), 720u);
  EXPECT_EQ(std::count(log->begin(), log->end(), kStackMarker), 0);
}

// Every text given to an initializer is stored as its first 100 characters.
class InitializerCuts : public ::testing::TestWithParam<std::size_t> {};

// The same text goes to every text argument of both initializers, so one length checks six stored
// fields.
TEST_P(InitializerCuts, StoreTheFirst100Characters) {
  const std::size_t length = GetParam();
  const std::string text = sampleText(length);
  const std::string kept = text.substr(0, 100);
  TError unit = filledRecord(0xAA);
  PErrInit(&unit, text, text);
  TError obj = filledRecord(0xAA);
  PErrInitObj(&unit, &obj, text, text, 0);

  for (const TErrText* field :
       {&unit.UnitNote, &unit.UnitName, &obj.UnitNote, &obj.UnitName, &obj.ClassName, &obj.ObjectNote}) {
    EXPECT_EQ(field->length, kept.size());
    EXPECT_EQ(field->view(), kept);
  }
}

// The lengths straddle the 100-character limit on both sides, from empty to 300.
INSTANTIATE_TEST_SUITE_P(Lengths, InitializerCuts, ::testing::Values(0, 1, 99, 100, 101, 150, 255, 300),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                           return "Length" + std::to_string(row.param);
                         });

}  // namespace
}  // namespace tavelo::errors
