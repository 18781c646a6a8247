/*
 * Builds the character translation tables from one constant list of special codes. BuildCharTables
 * copies each row into the three per-row arrays: the plain form becomes either the code or a blank
 * (32), and the escape form becomes text. It then fills the two 256-entry maps with identity
 * values and overwrites each special code's entry with its row's values. CharTablesInitialization
 * runs the build only on its first call. Until that call, every entry of every table is zero, and
 * every escape text has length 0.
 */
#include "lib/text/char_tables.h"

namespace tavelo::text {
namespace {

// Selects a row's plain form: Same keeps the code, and Blank gives 32.
enum class Plain : std::uint8_t { Same, Blank };
// Selects which of makeEscape's three text shapes a row gets.
enum class Escape : std::uint8_t { Hex, Backslash, Same };

struct SpecialRow {
  std::uint8_t code;
  Plain plain;
  Escape escape;
};

// The 57 special characters, in table order.
constexpr std::array<SpecialRow, kSpecialCount> kSpecialRows = {{
    {233, Plain::Same, Escape::Hex},        {232, Plain::Same, Escape::Hex},
    {231, Plain::Same, Escape::Hex},        {224, Plain::Same, Escape::Hex},
    {249, Plain::Same, Escape::Hex},        {226, Plain::Same, Escape::Hex},
    {234, Plain::Same, Escape::Hex},        {238, Plain::Same, Escape::Hex},
    {244, Plain::Same, Escape::Hex},        {251, Plain::Same, Escape::Hex},
    {194, Plain::Same, Escape::Hex},        {202, Plain::Same, Escape::Hex},
    {206, Plain::Same, Escape::Hex},        {212, Plain::Same, Escape::Hex},
    {219, Plain::Same, Escape::Hex},        {228, Plain::Same, Escape::Hex},
    {235, Plain::Same, Escape::Hex},        {239, Plain::Same, Escape::Hex},
    {246, Plain::Same, Escape::Hex},        {252, Plain::Same, Escape::Hex},
    {196, Plain::Same, Escape::Hex},        {203, Plain::Same, Escape::Hex},
    {207, Plain::Same, Escape::Hex},        {214, Plain::Same, Escape::Hex},
    {220, Plain::Same, Escape::Hex},        {242, Plain::Same, Escape::Hex},
    {210, Plain::Same, Escape::Hex},        {176, Plain::Blank, Escape::Hex},
    {92, Plain::Blank, Escape::Backslash},  {123, Plain::Blank, Escape::Backslash},
    {125, Plain::Blank, Escape::Backslash}, {168, Plain::Blank, Escape::Hex},
    {163, Plain::Blank, Escape::Hex},       {181, Plain::Blank, Escape::Hex},
    {167, Plain::Blank, Escape::Hex},       {164, Plain::Blank, Escape::Hex},
    {47, Plain::Blank, Escape::Same},       {58, Plain::Blank, Escape::Same},
    {42, Plain::Blank, Escape::Same},       {63, Plain::Blank, Escape::Same},
    {34, Plain::Blank, Escape::Same},       {60, Plain::Blank, Escape::Same},
    {62, Plain::Blank, Escape::Same},       {124, Plain::Blank, Escape::Same},
    {43, Plain::Blank, Escape::Same},       {61, Plain::Blank, Escape::Same},
    {40, Plain::Blank, Escape::Same},       {41, Plain::Blank, Escape::Same},
    {91, Plain::Blank, Escape::Same},       {93, Plain::Blank, Escape::Same},
    {44, Plain::Blank, Escape::Same},       {64, Plain::Blank, Escape::Same},
    {35, Plain::Blank, Escape::Same},       {45, Plain::Blank, Escape::Same},
    {95, Plain::Same, Escape::Same},        {33, Plain::Blank, Escape::Same},
    {59, Plain::Blank, Escape::Same},
}};

// Builds an escape text of length 4, 2 or 1. Hex uses the code's two lowercase hex digits. For
// example, code 233 gives 233 >> 4 = 14 ('e') and 233 & 15 = 9 ('9'), so the text is backslash,
// quote, 'e', '9'.
EscapeText makeEscape(std::uint8_t code, Escape form) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  EscapeText text;
  switch (form) {
    case Escape::Hex:
      text.chars = {'\\', '\'', kHexDigits[code >> 4], kHexDigits[code & 0x0F]};
      text.length = 4;
      break;
    case Escape::Backslash:
      // Unused slots stay 0, and view() reads only `length` characters, so they never show.
      text.chars = {'\\', static_cast<char>(code), 0, 0};
      text.length = 2;
      break;
    case Escape::Same:
      text.chars = {static_cast<char>(code), 0, 0, 0};
      text.length = 1;
      break;
  }
  return text;
}

}  // namespace

std::array<std::uint8_t, kSpecialCount> SpecialChars{};
std::array<std::uint8_t, kSpecialCount> PlainChars{};
std::array<EscapeText, kSpecialCount> EscapeTexts{};
std::array<std::uint8_t, 256> PlainMap{};
std::array<EscapeText, 256> EscapeMap{};

void BuildCharTables() {
  for (std::size_t i = 0; i < kSpecialCount; ++i) {
    const SpecialRow& row = kSpecialRows[i];
    SpecialChars[i] = row.code;
    // Writes a blank for Blank rows so that PlainMap later turns those codes into 32.
    PlainChars[i] = row.plain == Plain::Blank ? std::uint8_t{32} : row.code;
    EscapeTexts[i] = makeEscape(row.code, row.escape);
  }
  // Identity first: a code that is not in the special list maps to itself and escapes to itself
  // with length 1.
  for (std::size_t c = 0; c < 256; ++c) {
    PlainMap[c] = static_cast<std::uint8_t>(c);
    EscapeMap[c] = makeEscape(static_cast<std::uint8_t>(c), Escape::Same);
  }
  // Overwrites the identity entries from the per-row arrays, so this loop must run after the first
  // one.
  for (std::size_t c = 0; c < 256; ++c) {
    for (std::size_t i = 0; i < kSpecialCount; ++i) {
      if (SpecialChars[i] == c) {
        PlainMap[c] = PlainChars[i];
        EscapeMap[c] = EscapeTexts[i];
        break;  // the codes are distinct: at most one row matches
      }
    }
  }
}

void CharTablesInitialization() {
  static int initCount = 0;  // the unit's guard
  // The counter grows on every call and is never reset, so the tables are built once per process,
  // even after repeated start-ups.
  if (initCount++ != 0) return;
  BuildCharTables();
}

}  // namespace tavelo::text
