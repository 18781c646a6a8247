#pragma once
// Character translation tables, built once at start-up.
//
// PlainMap turns a fixed set of punctuation and symbols into a blank and leaves
// every other character as it is; EscapeMap gives each character code its text
// in Rich Text Format (a hex escape, a backslash escape, or the character).
//
//   PlainMap[233] == 233    EscapeMap[233] == "\\'e9"
//   PlainMap[92]  == 32     EscapeMap[92]  == "\\\\"
//   PlainMap[124] == 32     EscapeMap[124] == "|"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::text {

inline constexpr std::size_t kSpecialCount = 57;
inline constexpr std::size_t kEscapeCapacity = 4;

// An escape text: at most four characters.
struct EscapeText {
  std::uint8_t length = 0;
  std::array<char, kEscapeCapacity> chars{};

  [[nodiscard]] std::string_view view() const { return {chars.data(), length}; }
};

extern std::array<std::uint8_t, kSpecialCount> SpecialChars;
extern std::array<std::uint8_t, kSpecialCount> PlainChars;
extern std::array<EscapeText, kSpecialCount> EscapeTexts;
extern std::array<std::uint8_t, 256> PlainMap;
extern std::array<EscapeText, 256> EscapeMap;

// Fills the five tables above.
void BuildCharTables();

// The character tables unit's start-up step: BuildCharTables, once per process.
void CharTablesInitialization();

}  // namespace tavelo::text
TAVELO_API_END
