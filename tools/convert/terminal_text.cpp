/*
 * Moves text between the program's Windows-1252, UTF-8 and the locale's character set as
 * nl_langinfo(CODESET) names it. toTerminal turns Windows-1252 into UTF-8 and, outside a UTF-8
 * locale, converts that with iconv, escaping what the target cannot hold. utf8FromTerminal
 * converts arguments the other way and keeps the raw bytes when conversion fails. shownText turns
 * UTF-8 back into Windows-1252 for messages. decodeUtf8 serves both convert's escapes and
 * shownText.
 */
#include "tools/convert/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/cp1252.h"

namespace tavelo::convert {
namespace {

std::string_view terminalCharset() { return nl_langinfo(CODESET); }

// Only these two spellings count as UTF-8; any other name goes through iconv.
bool isUtf8(std::string_view charset) { return charset == "UTF-8" || charset == "utf8"; }

// The UTF-8 character at the start of `rest`: its code point and length; a
// length of 0 when the bytes there are not UTF-8.
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

Decoded decodeUtf8(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only values past
  // U+10FFFF, so both are refused here.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {};
  }
  if (rest.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(rest[i]);
    if ((next & 0xC0) != 0x80) return {};
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
  constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // For example E0 80 80 decodes to 0, which is below kLeast[3] = 0x800, so it is refused.
  if (value < kLeast[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {};
  return {value, length};
}

void appendCodePointEscape(std::string& out, char32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(codePoint));
  out += text;
}

void appendByteEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Converts with iconv. A UTF-8 character the target cannot hold fails the whole
// text (`escape` false) or is written as \u{XXXX}. nullopt when the text or the
// character sets fail.
std::optional<std::string> convert(std::string_view text, const char* to, const char* from, bool escape) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // iconv takes a non-const input pointer, so the text is copied into a string it can advance
  // through.
  std::string input(text);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    // E2BIG only means the 256-byte buffer filled; its output was appended above, and the loop
    // calls iconv again for the rest.
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if ((errno == EILSEQ || errno == EINVAL) && escape) {
      const Decoded decoded = decodeUtf8(std::string_view(in, inLeft));
      // A byte that starts no valid character, such as a lone 0xFF, is escaped alone as \xFF. A
      // sequence cut short at the end (EINVAL) also decodes to length 0, so its bytes are escaped
      // one by one.
      if (decoded.length == 0) {
        appendByteEscape(out, static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
      } else {
        appendCodePointEscape(out, decoded.codePoint);
        in += decoded.length;
        inLeft -= decoded.length;
      }
      continue;
    }
    iconv_close(cd);
    return std::nullopt;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string toTerminal(std::string_view cp1252) {
  std::string utf8 = platform::cp1252ToShownUtf8(cp1252);
  const std::string_view charset = terminalCharset();
  if (isUtf8(charset)) return utf8;
  const std::string target(charset);
  // When iconv does not know the locale's character set, the UTF-8 text is written unchanged.
  if (auto converted = convert(utf8, target.c_str(), "UTF-8", true)) return std::move(*converted);
  return utf8;
}

std::string utf8FromTerminal(std::string_view text) {
  const std::string_view charset = terminalCharset();
  if (isUtf8(charset)) return std::string(text);
  // ASCII is UTF-8 already; the conversion would only refuse other bytes.
  if (charset == "ANSI_X3.4-1968") return std::string(text);
  const std::string source(charset);
  if (auto utf8 = convert(text, "UTF-8", source.c_str(), false)) return std::move(*utf8);
  return std::string(text);  // not text in that character set: the bytes as they are
}

std::string shownText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Decoded decoded = decodeUtf8(utf8.substr(pos));
    if (decoded.length == 0) {
      appendByteEscape(out, static_cast<unsigned char>(utf8[pos]));
      ++pos;
      continue;
    }
    pos += decoded.length;
    const char32_t c = decoded.codePoint;
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      if (c < 0x100) {
        appendByteEscape(out, static_cast<unsigned char>(c));
      } else {
        appendCodePointEscape(out, c);
      }
    } else if (const std::optional<unsigned char> byte = platform::codePointToCp1252(c)) {
      out += static_cast<char>(*byte);
    } else {
      appendCodePointEscape(out, c);
    }
  }
  return out;
}

}  // namespace tavelo::convert
