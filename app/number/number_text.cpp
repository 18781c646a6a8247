// FixedText and GeneralText: the layouts over the decimal digit string.
// (Parsing is in number_parse.cpp.)
#include "app/number/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/number/decimal_digits.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

using detail::DigitString;

constexpr int kGeneralPrecision = 15;

// Longest text: sign, 18 integer digits, separator, 18 decimals; the exponent
// layout is shorter (sign, 18 digits, separator, "E-4951").
constexpr int kMaxTextLength = 40;

class TextBuffer {
 public:
  void put(char c) { m_text[m_length++] = c; }
  void put(const char* chars, int count) {
    std::memcpy(m_text + m_length, chars, static_cast<std::size_t>(count));
    m_length += count;
  }
  void zeros(int count) {
    if (count <= 0) return;
    std::memset(m_text + m_length, '0', static_cast<std::size_t>(count));
    m_length += count;
  }
  [[nodiscard]] std::string str() const { return std::string(m_text, static_cast<std::size_t>(m_length)); }

 private:
  char m_text[kMaxTextLength];
  int m_length = 0;
};

// Infinities and NaN never come from the program's arithmetic (it raises an
// error first); should one arrive, it gets a plain word rather than digits.
std::string nonFiniteText(Extended value) {
  if (std::isnan(value)) return "NAN";
  return std::signbit(value) ? "-INF" : "INF";
}

// d.dddE±x: the first digit, the others after the separator, and D - 1.
std::string exponentText(const DigitString& s, char separator) {
  TextBuffer text;
  if (s.negative) text.put('-');
  text.put(s.digits[0]);
  if (s.count > 1) {
    text.put(separator);
    text.put(s.digits + 1, s.count - 1);
  }
  text.put('E');
  int exponent = s.exponent - 1;
  if (exponent < 0) {
    text.put('-');
    exponent = -exponent;
  }
  char reversed[8];
  int length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + exponent % 10);
    exponent /= 10;
  } while (exponent != 0);
  while (length > 0) text.put(reversed[--length]);
  return text.str();
}

// The first D digits of the string, with zeros when it is shorter.
void putIntegerDigits(TextBuffer& text, const DigitString& s) {
  const int fromString = std::min(s.exponent, s.count);
  text.put(s.digits, fromString);
  text.zeros(s.exponent - fromString);
}

}  // namespace

std::string FixedText(Extended value, int precision, int decimals) {
  return FixedText(value, precision, decimals, platform::decimalSeparator());
}

std::string FixedText(Extended value, int precision, int decimals, char separator) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  precision = std::clamp(precision, 2, detail::kMaxDigits);
  decimals = std::clamp(decimals, 0, detail::kMaxDigits);
  const DigitString s = detail::makeDigitString(value, precision, decimals);
  if (s.exponent > precision) return exponentText(s, separator);

  TextBuffer text;
  if (s.negative) text.put('-');
  if (s.exponent <= 0) {
    text.put('0');
  } else {
    putIntegerDigits(text, s);
  }
  if (decimals > 0) {
    text.put(separator);
    int written = 0;
    if (s.exponent < 0) {
      written = std::min(-s.exponent, decimals);
      text.zeros(written);
    }
    const int first = std::max(s.exponent, 0);
    // The string holds at most D + decimals digits; the bound is only a guard.
    const int rest = std::clamp(s.count - first, 0, decimals - written);
    text.put(s.digits + first, rest);
    text.zeros(decimals - written - rest);
  }
  return text.str();
}

std::string GeneralText(Extended value) { return GeneralText(value, platform::decimalSeparator()); }

std::string GeneralText(Extended value, char separator) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  const DigitString s = detail::makeDigitString(value, kGeneralPrecision, detail::kNoDecimalLimit);
  if (s.count == 0) return "0";
  if (s.exponent > kGeneralPrecision || s.exponent < -3) return exponentText(s, separator);

  TextBuffer text;
  if (s.negative) text.put('-');
  if (s.exponent <= 0) {
    text.put('0');
    text.put(separator);
    text.zeros(-s.exponent);
    text.put(s.digits, s.count);
  } else {
    putIntegerDigits(text, s);
    if (s.count > s.exponent) {
      text.put(separator);
      text.put(s.digits + s.exponent, s.count - s.exponent);
    }
  }
  return text.str();
}

}  // namespace tavelo
