#include "platform/profile_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cp1252.h"

namespace tavelo::platform {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// Lower case of every Windows-1252 letter that has one.
constexpr std::array<unsigned char, 256> makeFoldTable() {
  std::array<unsigned char, 256> fold{};
  for (unsigned c = 0; c < 256; ++c) fold[c] = static_cast<unsigned char>(c);
  for (unsigned c = 'A'; c <= 'Z'; ++c) fold[c] = static_cast<unsigned char>(c + 0x20);
  for (unsigned c = 0xC0; c <= 0xDE; ++c) {
    if (c != 0xD7) fold[c] = static_cast<unsigned char>(c + 0x20);  // 0xD7 is the sign ×
  }
  fold[0x8A] = 0x9A;  // Š
  fold[0x8C] = 0x9C;  // Œ
  fold[0x8E] = 0x9E;  // Ž
  fold[0x9F] = 0xFF;  // Ÿ
  return fold;
}
constexpr std::array<unsigned char, 256> kFold = makeFoldTable();

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return kFold[static_cast<unsigned char>(x)] == kFold[static_cast<unsigned char>(y)];
         });
}

struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;   // end of the text, before the line break
  std::size_t next = 0;  // start of the next line; == end when the line has no break
};

// Splits a file into lines at LF, CRLF or a lone CR. The next LF and the next CR
// are each found with memchr and remembered, so every byte is looked at about
// twice, whichever breaks the file uses.
class LineScanner {
 public:
  explicit LineScanner(std::string_view text) : m_text(text) {
    if (m_text.substr(0, kByteOrderMark.size()) == kByteOrderMark) m_pos = kByteOrderMark.size();
    m_lf = find('\n');
    m_cr = find('\r');
  }

  bool next(Line& line) {
    if (m_pos >= m_text.size()) return false;
    if (m_lf < m_pos) m_lf = find('\n');
    if (m_cr < m_pos) m_cr = find('\r');
    const std::size_t end = std::min(m_lf, m_cr);
    line.begin = m_pos;
    line.end = end;
    if (end == m_text.size()) {
      line.next = end;
    } else if (m_text[end] == '\r' && end + 1 < m_text.size() && m_text[end + 1] == '\n') {
      line.next = end + 2;
    } else {
      line.next = end + 1;
    }
    m_pos = line.next;
    return true;
  }

 private:
  std::size_t find(char c) const {
    if (m_pos >= m_text.size()) return m_text.size();
    const void* hit = std::memchr(m_text.data() + m_pos, c, m_text.size() - m_pos);
    return hit == nullptr ? m_text.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - m_text.data());
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::size_t m_lf = 0;
  std::size_t m_cr = 0;
};

enum class LineKind { Blank, Section, Comment, Text };

// Decided by the first character that is not a blank. A NUL there (or anywhere
// before it) makes no difference: such a line is neither a section nor a key.
LineKind classify(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && isBlank(raw[i])) ++i;
  if (i == raw.size()) return LineKind::Blank;
  if (raw[i] == '[') return LineKind::Section;
  if (raw[i] == ';' || raw[i] == '#') return LineKind::Comment;
  return LineKind::Text;
}

// The line's text as Windows-1252, up to its first NUL byte.
std::string_view decodeLine(std::string_view raw, std::string& scratch) {
  raw = raw.substr(0, raw.find('\0'));
  if (isAscii(raw)) return raw;
  scratch = utf8ToCp1252(raw);
  return scratch;
}

std::string_view sectionName(std::string_view text) {
  text = text.substr(text.find('[') + 1);
  return trimBlanks(text.substr(0, text.find(']')));
}

// The key of a "key=value" line; nullopt when the line has no "=".
std::optional<std::string_view> keyName(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trimBlanks(text.substr(0, eq));
}

std::string valueOf(std::string_view text) {
  std::string_view value = trimBlanks(text.substr(text.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kProfileValueMax));
}

// A value as written to the file, in UTF-8: quoted where a read would otherwise
// change it.
std::string encodedValue(std::string_view value) {
  std::string text(value);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';  // a value is one line
  }
  const bool quote =
      !text.empty() &&
      (isBlank(text.front()) || isBlank(text.back()) ||
       (text.size() >= 2 && text.front() == text.back() && (text.front() == '"' || text.front() == '\'')));
  if (quote) text = '"' + text + '"';
  return cp1252ToUtf8(text);
}

std::string keyLine(std::string_view key, std::string_view value) {
  return cp1252ToUtf8(key) + '=' + encodedValue(value);
}

}  // namespace

std::optional<std::string> findProfileValue(std::string_view fileBytes, std::string_view section,
                                            std::string_view key) {
  LineScanner lines(fileBytes);
  Line line;
  std::string scratch;
  bool inSection = false;
  while (lines.next(line)) {
    const std::string_view raw = fileBytes.substr(line.begin, line.end - line.begin);
    const LineKind kind = classify(raw);
    if (kind == LineKind::Section) {
      if (inSection) break;  // the first section of the name is the one
      inSection = sameName(sectionName(decodeLine(raw, scratch)), section);
    } else if (inSection && kind == LineKind::Text) {
      const std::string_view text = decodeLine(raw, scratch);
      const auto name = keyName(text);
      if (name && sameName(*name, key)) return valueOf(text);
    }
  }
  return std::nullopt;
}

std::string withProfileValue(std::string_view fileBytes, std::string_view section, std::string_view key,
                             std::string_view value) {
  LineScanner lines(fileBytes);
  Line line;
  std::string scratch;
  std::string_view lineBreak;  // the file's first
  bool inSection = false;
  bool sectionFound = false;
  Line insertAfter;  // the section's header or its last key
  bool anyLine = false;
  Line last;
  bool lastBlank = true;
  while (lines.next(line)) {
    if (lineBreak.empty() && line.next > line.end) {
      lineBreak = fileBytes.substr(line.end, line.next - line.end);
    }
    anyLine = true;
    last = line;
    const std::string_view raw = fileBytes.substr(line.begin, line.end - line.begin);
    const LineKind kind = classify(raw);
    lastBlank = kind == LineKind::Blank;
    if (kind == LineKind::Section) {
      if (inSection) break;
      inSection = sameName(sectionName(decodeLine(raw, scratch)), section);
      if (inSection) {
        sectionFound = true;
        insertAfter = line;
      }
    } else if (inSection && kind == LineKind::Text) {
      const std::string_view text = decodeLine(raw, scratch);
      const auto name = keyName(text);
      if (!name) continue;
      if (!sameName(*name, key)) {
        insertAfter = line;
        continue;
      }
      // Replace the value in place; the key as written and the blanks around
      // "=" stay.
      std::size_t valueStart = fileBytes.find('=', line.begin) + 1;
      while (valueStart < line.end && isBlank(fileBytes[valueStart])) ++valueStart;
      const std::string_view prefix = fileBytes.substr(line.begin, valueStart - line.begin);
      const std::string encoded = encodedValue(value);
      std::string out;
      out.reserve(fileBytes.size() + encoded.size());
      out.append(fileBytes.substr(0, line.begin));
      // A line carried over in Windows-1252 becomes UTF-8 as a whole.
      out.append(utf8ToCp1252Strict(prefix) ? std::string(prefix) : cp1252ToUtf8(prefix));
      out.append(encoded);
      out.append(fileBytes.substr(line.end));
      return out;
    }
  }
  if (lineBreak.empty()) lineBreak = "\n";

  std::string insert;
  std::size_t at = fileBytes.size();
  if (sectionFound) {
    at = insertAfter.next;
    if (insertAfter.next == insertAfter.end) insert.append(lineBreak);  // last line, unended
  } else {
    if (anyLine && last.next == last.end) insert.append(lineBreak);
    if (anyLine && !lastBlank) insert.append(lineBreak);  // a blank line between sections
    insert.append("[").append(cp1252ToUtf8(section)).append("]").append(lineBreak);
  }
  insert.append(keyLine(key, value)).append(lineBreak);

  std::string out;
  out.reserve(fileBytes.size() + insert.size());
  out.append(fileBytes.substr(0, at)).append(insert).append(fileBytes.substr(at));
  return out;
}

}  // namespace tavelo::platform
