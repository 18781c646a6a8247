#include "tools/convert/amount_text.h"

#include <cstddef>
#include <optional>

namespace tavelo::convert {
namespace {

// What may stand between two runs of digits before the exponent.
enum class Mark : unsigned char { None, Dot, Comma, Space, NoBreakSpace, NarrowNoBreakSpace, Apostrophe };

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";            // U+00A0
constexpr std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";  // U+202F

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Loops of our own: find_first_of and its kin search their set with memchr
// for every character, which a million short amounts feel.
bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

std::size_t exponentAt(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 'E' || text[i] == 'e') return i;
  }
  return std::string_view::npos;
}

// The mark at the start of `rest` and its length in bytes; Mark::None when
// none is there.
Mark markAt(std::string_view rest, std::size_t& length) {
  length = 1;
  switch (rest[0]) {
    case '.':
      return Mark::Dot;
    case ',':
      return Mark::Comma;
    case ' ':
      return Mark::Space;
    case '\'':
      return Mark::Apostrophe;
    default:
      break;
  }
  if (rest.starts_with(kNoBreakSpace)) {
    length = kNoBreakSpace.size();
    return Mark::NoBreakSpace;
  }
  if (rest.starts_with(kNarrowNoBreakSpace)) {
    length = kNarrowNoBreakSpace.size();
    return Mark::NarrowNoBreakSpace;
  }
  return Mark::None;
}

Mark markOf(char decimalMark) { return decimalMark == ',' ? Mark::Comma : Mark::Dot; }

// The UTF-8 character at the start of `rest` (one byte when it is not one).
std::string_view characterAt(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > rest.size()) length = 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return rest.substr(0, 1);
  }
  return rest.substr(0, length);
}

AmountRefusal refuse(std::string reason) { return AmountRefusal{std::move(reason)}; }

// Digits of `part` without its marks.
void appendDigits(std::string& out, std::string_view part) {
  for (const char c : part) {
    if (isDigit(c)) out += c;
  }
}

// The integer part holds group separators: a first group of 1 to 3 digits,
// then groups of exactly 3, all separated by one kind of mark.
std::variant<std::monostate, AmountRefusal> checkGroups(std::string_view integer) {
  Mark kind = Mark::None;
  std::size_t run = 0;
  bool first = true;
  for (std::size_t pos = 0; pos < integer.size();) {
    if (isDigit(integer[pos])) {
      ++run;
      ++pos;
      continue;
    }
    std::size_t length = 0;
    const Mark mark = markAt(integer.substr(pos), length);
    if (run == 0) return refuse("a group separator stands where a digit should be");
    if (kind != Mark::None && mark != kind) return refuse("it mixes group separators");
    if (first ? run > 3 : run != 3) return refuse("groups of thousands have three digits");
    kind = mark;
    first = false;
    run = 0;
    pos += length;
  }
  if (run != 3) return refuse("groups of thousands have three digits");
  return std::monostate{};
}

}  // namespace

// The common case in a few comparisons: digits with at most a sign and one
// mark that can only be a decimal mark; nullopt sends the text through the
// whole rule.
std::optional<std::string> plainAmount(std::string_view text, char decimalMark, bool forced) {
  std::size_t pos = !text.empty() && text[0] == '-' ? 1 : 0;
  std::size_t mark = std::string_view::npos;
  bool digits = false;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (isDigit(c)) {
      digits = true;
    } else if ((c == '.' || c == ',') && mark == std::string_view::npos) {
      mark = i;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  std::string amount(text);
  if (mark == std::string_view::npos) return amount;
  const bool locale = text[mark] == decimalMark;
  if (!locale && (forced || text.size() - mark - 1 == 3)) return std::nullopt;
  amount[mark] = '.';
  return amount;
}

std::variant<std::string, AmountRefusal> readAmount(std::string_view text, char decimalMark, bool forced) {
  if (auto plain = plainAmount(text, decimalMark, forced)) return std::move(*plain);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string_view sign;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    sign = text.substr(0, 1);
    text.remove_prefix(1);
  }

  // The mantissa ends at the exponent, which is digits only.
  std::string_view exponent;
  if (const std::size_t e = exponentAt(text); e != std::string_view::npos) {
    exponent = text.substr(e);
    text = text.substr(0, e);
    std::string_view digits = exponent.substr(1);
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.empty()) return refuse("its exponent has no digit");
    for (std::size_t pos = 0; pos < digits.size(); pos += characterAt(digits.substr(pos)).size()) {
      if (!isDigit(digits[pos])) {
        return refuse("'" + std::string(characterAt(digits.substr(pos))) + "' is not part of a number");
      }
    }
  }

  // One pass over the mantissa: its digits and its marks.
  std::size_t digits = 0;
  std::size_t dots = 0;
  std::size_t commas = 0;
  std::size_t lastMark = std::string_view::npos;  // of "." or ","
  bool otherGroups = false;                       // a space, U+00A0, U+202F or "'"
  for (std::size_t pos = 0; pos < text.size();) {
    if (isDigit(text[pos])) {
      ++digits;
      ++pos;
      continue;
    }
    std::size_t length = 0;
    const Mark mark = markAt(text.substr(pos), length);
    if (mark == Mark::None)
      return refuse("'" + std::string(characterAt(text.substr(pos))) + "' is not part of a number");
    if (mark == Mark::Dot || mark == Mark::Comma) {
      (mark == Mark::Dot ? dots : commas) += 1;
      lastMark = pos;
    } else {
      otherGroups = true;
    }
    pos += length;
  }
  if (digits == 0) return refuse("it has no digit");

  // Which mark, if any, is the decimal one.
  Mark decimal = Mark::None;
  if (forced) {
    if ((decimalMark == '.' ? dots : commas) > 0) decimal = markOf(decimalMark);
  } else if (dots > 0 && commas > 0) {
    decimal = text[lastMark] == '.' ? Mark::Dot : Mark::Comma;
  } else if (dots + commas == 1) {
    const std::string_view before = text.substr(0, lastMark);
    const std::string_view after = text.substr(lastMark + 1);
    const bool threeAfter = after.size() == 3 && isDigit(after[0]) && isDigit(after[1]) && isDigit(after[2]);
    // A first group of thousands has 1 to 3 digits and no leading zero.
    const bool canLeadGroups = !before.empty() && before.size() <= 3 && before[0] != '0' && allDigits(before);
    const Mark mark = text[lastMark] == '.' ? Mark::Dot : Mark::Comma;
    if (mark == markOf(decimalMark) || otherGroups || !threeAfter || !canLeadGroups) {
      decimal = mark;
    } else {
      std::string whole(sign);
      whole += before;
      whole += after;
      whole += exponent;
      std::string fraction(sign);
      fraction += before;
      fraction += decimalMark;
      fraction += after;
      fraction += exponent;
      return refuse("ambiguous, it could be " + whole + " or " + fraction +
                    "; write one of them, or use --decimal-mark");
    }
  }

  std::string_view integer = text;
  std::string_view fraction;
  bool hasFraction = false;
  if (decimal != Mark::None) {
    const char c = decimal == Mark::Dot ? '.' : ',';
    const std::size_t at = text.rfind(c);
    if (text.find(c) != at) return refuse(std::string("it has more than one decimal mark '") + c + "'");
    integer = text.substr(0, at);
    fraction = text.substr(at + 1);
    hasFraction = true;
    if (!allDigits(fraction)) {
      return refuse("a group separator follows the decimal mark");
    }
  }
  if (!allDigits(integer)) {
    if (auto groups = checkGroups(integer); std::holds_alternative<AmountRefusal>(groups)) {
      return std::get<AmountRefusal>(std::move(groups));
    }
  }

  std::string amount(sign);
  amount.reserve(sign.size() + text.size() + exponent.size());
  appendDigits(amount, integer);
  if (hasFraction) {
    amount += '.';
    amount += fraction;
  }
  amount += exponent;
  return amount;
}

}  // namespace tavelo::convert
