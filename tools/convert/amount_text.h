#pragma once
// The amount rule of tavelo-convert: a text is an amount only when it means one
// number. It is read from UTF-8 (an argument or a line of a file), where the
// group separators U+00A0 and U+202F are still characters of their own.
//
// The decimal mark is the last "." or ","; the other mark, a space, U+00A0,
// U+202F or "'" groups thousands before it (a first group of 1 to 3 digits,
// then groups of exactly 3, one kind of separator). A single mark followed by
// exactly three digits could be either, and is refused, unless it is the mark
// `decimalMark` names (the locale's, or --decimal-mark) or the text holds a
// group separator of another kind. With `forced`, only `decimalMark` is ever a
// decimal mark.
//
//   readAmount("1,000.50", '.')         -> "1000.50"
//   readAmount("1 000,50", '.')         -> "1000.50"  (also with U+00A0, U+202F)
//   readAmount("12,5", '.')             -> "12.5"     (not three digits: only a decimal mark)
//   readAmount("1,000", ',')            -> "1.000"    (the locale's mark)
//   readAmount("1,000", '.')            -> refused: "ambiguous: 1,000 could be 1000 or 1.000; ..."
//   readAmount("1.000", '.', forced ',') -> "1000"
//   readAmount(".", '.')                -> refused: "it has no digit"
//   readAmount("-1E3", '.')             -> "-1E3"
//
// The result is the amount in the form ParseReal reads with "." (sign, digits,
// ".", digits, exponent), or the reason it is not one.

#include <string>
#include <string_view>
#include <variant>

namespace tavelo::convert {

struct AmountRefusal {
  std::string reason;  // UTF-8, about the text as given
};

std::variant<std::string, AmountRefusal> readAmount(std::string_view utf8, char decimalMark, bool forced = false);

}  // namespace tavelo::convert
