#pragma once
// The filter every character typed into EdFrancs, EdEuros and EdTaux passes.
//
// With the regional separator ".":
//   FilterNumberKey('7')  == {'7', false}
//   FilterNumberKey(',')  == {'.', false}   (both marks type the regional one)
//   FilterNumberKey('\b') == {'\b', false}  (backspace, silently)
//   FilterNumberKey('a')  == {'\0', true}   (show kNotANumberMessage, type nothing)

#include <string_view>

namespace tavelo {

inline constexpr std::string_view kNotANumberMessage = "This caracter is not a NUMBER !!!";

struct KeyFilterResult {
  char key;        // the character to insert; '\0' when swallowed
  bool swallowed;  // true: show kNotANumberMessage in a plain box
  friend bool operator==(const KeyFilterResult&, const KeyFilterResult&) = default;
};

KeyFilterResult FilterNumberKey(char key);

}  // namespace tavelo
