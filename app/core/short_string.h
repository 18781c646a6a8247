#pragma once
// Short strings: the program's texts of limited length (Windows-1252 bytes).

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelo {

// Capacity of a label in the settings record and the currency table.
inline constexpr std::size_t kShortStringCapacity = 255;

// The first `count` characters of `text` (all of it when shorter).
//   FirstChars("abcdef", 3) == "abc"
inline std::string FirstChars(std::string_view text, std::size_t count = kShortStringCapacity) {
  return std::string(text.substr(0, count));
}

}  // namespace tavelo
