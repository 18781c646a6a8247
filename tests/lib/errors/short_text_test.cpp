// ForceExt and PutText on short texts, in storage exactly as large as the
// capacity so that the sanitizer build catches any write past it.

#include "lib/errors/short_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tavelo::errors {
namespace {

// Builds a short text as ForceExt and PutText read it: byte 0 holds the character count, the
// characters follow, and every remaining byte of the `storage` bytes is '#', so a stray write
// shows in the vector. It needs storage of at least text.size() + 1 and a text of at most 255
// characters; "CALC" in 8 bytes gives 4, C, A, L, C, #, #, #.
std::vector<std::uint8_t> shortText(std::string_view text, std::size_t storage) {
  std::vector<std::uint8_t> bytes(storage, '#');
  bytes[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(bytes.data() + 1, text.data(), text.size());
  return bytes;
}

// Reads back the characters that byte 0 claims, starting after it; this relies on that count
// fitting inside the vector, which each row here keeps.
std::string visible(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()) + 1, bytes[0]};
}

// One ForceExt case: `storage` may be smaller than `capacity`, so a row can check that the span's
// own size, and not only the capacity, bounds the writes.
struct ForceExtRow {
  const char* name;
  std::string text;
  std::uint16_t capacity;
  std::size_t storage;  // bytes actually there
  std::string ext;
  bool result;
  std::string after;
};

std::vector<ForceExtRow> forceExtRows() {
  const std::string x251(251, 'x');
  const std::string x252(252, 'x');
  // Capacity counts the length byte, so 256 leaves 255 characters: 251 + ".LOG" is exactly 255 and
  // fits, while 252 + 4 = 256 does not. Only a dot fourth from the end marks an extension ("A.B.C"
  // loses ".B.C", "CALC.EX" keeps ".EX"). Capacity 9 holds "CALC.LOG" exactly and 8 refuses it; in
  // 16 bytes, 13 + 4 characters would need 18; a capacity of 1000 refuses 252 characters as 256
  // does.
  return {
      {"WithExtension", "CALC.EXE", 256, 256, "LOG", true, "CALC.LOG"},
      {"WithoutExtension", "CALC", 256, 256, "LOG", true, "CALC.LOG"},
      {"TwoLetterExtensionIsNotOne", "CALC.EX", 256, 256, "LOG", true, "CALC.EX.LOG"},
      {"OnlyTheLastThreeCount", "A.B.C", 256, 256, "LOG", true, "A.LOG"},
      {"ShortNameNeverHasOne", "ABC", 256, 256, "LOG", true, "ABC.LOG"},
      {"EmptyName", "", 256, 256, "LOG", true, ".LOG"},
      {"DotAndThreeOnly", ".EXE", 256, 256, "LOG", true, ".LOG"},
      {"Name251FillsTheCapacity", x251, 256, 256, "LOG", true, x251 + ".LOG"},
      {"Name252IsRefused", x252, 256, 256, "LOG", false, x252},
      {"Name254IsRefused", std::string(254, 'x'), 256, 256, "LOG", false, std::string(254, 'x')},
      {"Name255IsRefused", std::string(255, 'x'), 256, 256, "LOG", false, std::string(255, 'x')},
      {"ExtensionReplacedAtCapacity", std::string(251, 'x') + ".EXE", 256, 256, "LOG", true,
       std::string(251, 'x') + ".LOG"},
      {"LongExtensionCutToThree", "PROG.EXE", 256, 256, "TEXT", true, "PROG.TEX"},
      {"EmptyExtensionLeavesTheDot", "PROG.EXE", 256, 256, "", true, "PROG."},
      {"ShortExtension", "PROG", 256, 256, "C", true, "PROG.C"},
      {"FitsASmallCapacityExactly", "CALC", 9, 9, "LOG", true, "CALC.LOG"},
      {"OneByteShortIsRefused", "CALC", 8, 8, "LOG", false, "CALC"},
      {"StorageBoundsALargerCapacity", "ABCDEFGHIJKLM", 256, 16, "LOG", false, "ABCDEFGHIJKLM"},
      {"CapacityAbove256ActsAs256", x252, 1000, 1000, "LOG", false, x252},
  };
}

class ForceExtCases : public ::testing::TestWithParam<ForceExtRow> {};

// A refused call must leave the visible text as it was: in each refusing row `after` equals
// `text`.
TEST_P(ForceExtCases, ForceTheExtensionOrRefuse) {
  const ForceExtRow& row = GetParam();
  std::vector<std::uint8_t> name = shortText(row.text, row.storage);
  EXPECT_EQ(ForceExt(name, row.capacity, row.ext), row.result);
  EXPECT_EQ(visible(name), row.after);
}

INSTANTIATE_TEST_SUITE_P(Names, ForceExtCases, ::testing::ValuesIn(forceExtRows()),
                         [](const ::testing::TestParamInfo<ForceExtRow>& row) { return row.param.name; });

// The length byte 250 points far past the 8 bytes of storage, so ForceExt must refuse rather than
// read that many characters; an empty span, with no length byte at all, is refused even with
// capacity 256.
TEST(ForceExt, ACorruptLengthByteIsReadWithinTheCapacity) {
  std::vector<std::uint8_t> name = shortText("CALC", 8);
  name[0] = 250;  // claims more characters than the storage holds
  EXPECT_FALSE(ForceExt(name, 8, "LOG"));
  EXPECT_FALSE(ForceExt(std::span<std::uint8_t>{}, 256, "LOG"));
}

// One PutText case: `position` is 1-based, so 4 after "ABC" appends, and `capacity`, as for
// ForceExt, includes the length byte.
struct PutTextRow {
  const char* name;
  std::string target;
  std::uint16_t capacity;
  std::string text;
  std::uint16_t position;
  bool result;
  std::string after;
};

std::vector<PutTextRow> putTextRows() {
  // The result is cut to position - 1 + the text's length: "XY" at 3 in "ABC" gives "AB" + "XY",
  // an empty text at 2 leaves "A". Capacity 6 holds 5 characters, so 3 + 2 fits and 3 + 3 is
  // refused. A text of 300 is cut to 255, and position 65535 must be refused rather than wrap in
  // 16-bit arithmetic.
  return {
      {"PositionZeroRefuses", "ABC", 256, "XY", 0, false, "ABC"},
      {"PositionZeroEmptyTextRefuses", "ABC", 256, "", 0, false, "ABC"},
      {"AppendsAfterTheLast", "ABC", 256, "XY", 4, true, "ABCXY"},
      {"OverwritesAndExtends", "ABC", 256, "XY", 3, true, "ABXY"},
      {"CutsTheTarget", "ABC", 256, "XY", 1, true, "XY"},
      {"EmptyTextCutsBeforeThePosition", "ABC", 256, "", 2, true, "A"},
      {"EndsExactlyAtTheCapacity", "ABC", 6, "XY", 4, true, "ABCXY"},
      {"OnePastTheCapacityRefuses", "ABC", 6, "XYZ", 4, false, "ABC"},
      {"FillsAFullShortText", "", 256, std::string(255, 't'), 1, true, std::string(255, 't')},
      {"TextCutTo255", "", 256, std::string(300, 't'), 1, true, std::string(255, 't')},
      {"HugePositionDoesNotWrap", "ABC", 256, "X", 65535, false, "ABC"},
      {"ZeroCapacityRefuses", "", 0, "X", 1, false, ""},
  };
}

class PutTextCases : public ::testing::TestWithParam<PutTextRow> {};

TEST_P(PutTextCases, PutOrRefuseLeavingTheTargetUntouched) {
  const PutTextRow& row = GetParam();
  // Capacity 0 would give an empty vector with no length byte for shortText to write, hence the
  // minimum of one byte.
  std::vector<std::uint8_t> target = shortText(row.target, std::max<std::size_t>(row.capacity, 1));
  const std::vector<std::uint8_t> before = target;
  EXPECT_EQ(PutText(row.text, target, row.capacity, row.position), row.result);
  EXPECT_EQ(visible(target), row.after);
  // A refusal is checked on every byte, the '#' filler included, not only on the visible
  // characters.
  if (!row.result) {
    EXPECT_EQ(target, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, PutTextCases, ::testing::ValuesIn(putTextRows()),
                         [](const ::testing::TestParamInfo<PutTextRow>& row) { return row.param.name; });

}  // namespace
}  // namespace tavelo::errors
