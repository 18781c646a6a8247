/*
 * Converts between CP1252 byte strings and UTF-8. Bytes 0x80 to 0x9F go through a 32-entry table,
 * and every other byte is its own code point. The reverse direction decodes UTF-8 strictly and
 * maps each code point back to a byte, or to '?' when no byte matches. utf8ToCp1252 returns the
 * input unchanged when the UTF-8 is malformed.
 */
#include "platform/cp1252.h"

#include <array>

namespace tavelo::platform {
namespace {

// Code points of bytes 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes only the one- to three-byte forms, which cover every byte and every table value passed
// here.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads one UTF-8 sequence at text[i]; advances i. Rejects overlong forms,
// surrogates and code points above U+10FFFF.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // At least `extra` bytes must follow the lead byte; a truncated sequence fails instead of
  // reading past the end.
  if (text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cont & 0x3F);
  }
  // For example, 0xC0 0x80 decodes to 0, which is below the minimum of 0x80, so the overlong form
  // is rejected.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

char32_t cp1252ToCodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

std::optional<unsigned char> codePointToCp1252(char32_t codePoint) {
  // C1 code points that are not in the table fall through to the search below, which gives nullopt
  // for them.
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    return static_cast<unsigned char>(codePoint);
  }
  for (std::size_t k = 0; k < kHighControls.size(); ++k) {
    if (kHighControls[k] == codePoint) return static_cast<unsigned char>(0x80 + k);
  }
  return std::nullopt;
}

std::string cp1252ToUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 2);
  for (const char c : cp1252) appendUtf8(out, cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

// Works like cp1252ToUtf8, except that each NUL byte is written as kShownNul.
std::string cp1252ToShownUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 2);
  for (const char c : cp1252) {
    appendUtf8(out, c == '\0' ? kShownNul : cp1252ToCodePoint(static_cast<unsigned char>(c)));
  }
  return out;
}

std::optional<std::string> utf8ToCp1252Strict(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto cp = nextCodePoint(utf8, i);
    if (!cp) return std::nullopt;
    const auto byte = codePointToCp1252(*cp);
    // A valid code point with no matching byte becomes '?'; only malformed UTF-8 makes the whole
    // result nullopt.
    out.push_back(byte ? static_cast<char>(*byte) : '?');
  }
  return out;
}

std::string utf8ToCp1252(std::string_view utf8) {
  // Malformed input comes back byte for byte, so this conversion never fails.
  if (auto decoded = utf8ToCp1252Strict(utf8)) return std::move(*decoded);
  return std::string(utf8);
}

}  // namespace tavelo::platform
