#include "tools/convert/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/cp1252.h"

namespace tavelo::convert {
namespace {

std::string_view terminalCharset() { return nl_langinfo(CODESET); }

bool isUtf8(std::string_view charset) { return charset == "UTF-8" || charset == "utf8"; }

// The length of the UTF-8 character at the start of `rest` (one byte when it
// is not one).
std::size_t utf8Step(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length <= rest.size() ? length : 1;
}

enum class Unconvertible { Fail, QuestionMark };

// Converts with iconv. A UTF-8 character the target cannot hold fails the whole
// text or becomes "?". nullopt when the text or the character sets fail.
std::optional<std::string> convert(std::string_view text, const char* to, const char* from,
                                   Unconvertible unconvertible) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string input(text);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if ((errno == EILSEQ || errno == EINVAL) && unconvertible == Unconvertible::QuestionMark) {
      const std::size_t skip = utf8Step(std::string_view(in, inLeft));
      out.push_back('?');
      in += skip;
      inLeft -= skip;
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
  if (auto converted = convert(utf8, target.c_str(), "UTF-8", Unconvertible::QuestionMark)) {
    return std::move(*converted);
  }
  return utf8;
}

std::string fromTerminal(std::string_view text) {
  const std::string_view charset = terminalCharset();
  if (isUtf8(charset)) return platform::utf8ToCp1252(text);
  const std::string source(charset);
  if (auto utf8 = convert(text, "UTF-8", source.c_str(), Unconvertible::Fail)) return platform::utf8ToCp1252(*utf8);
  return std::string(text);  // not text in that character set: the bytes as they are
}

}  // namespace tavelo::convert

namespace tavelo::convert {

std::string escapeControls(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (const char ch : cp1252) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace tavelo::convert
