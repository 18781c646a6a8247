/*
 * Renders one TError as a single printable line: a running number, each text field as label="..."
 * in a fixed order, the code pair with its description, then any length warnings gathered along
 * the way. quoted escapes and converts one text, and addText appends one field and collects its
 * warning.
 */
#include "lib/errors/record_line.h"

#include <cstdio>
#include <string_view>

#include <tavelo/errors/outcome_codes.h>
#include "platform/cp1252.h"

namespace tavelo::errors {
namespace {

// The five bytes Windows-1252 leaves undefined decode to C1 controls, which a
// terminal may act on: they are escaped like the C0 controls.
bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

std::string quoted(std::string_view cp1252) {
  std::string out = "\"";
  std::string plain;  // Windows-1252 run, converted as a whole
  auto flush = [&] {
    out += platform::cp1252ToUtf8(plain);
    plain.clear();
  };
  for (const char ch : cp1252) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      plain += '\\';
      plain += ch;
    } else if (isControl(c)) {
      char hex[5];
      // Four characters and the terminator fill the five bytes exactly: byte 0x1B becomes \x1B.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      plain += hex;
    } else {
      plain += ch;
    }
  }
  // The escapes and the plain bytes sit in one run, so the whole text is converted in one call at
  // the end.
  flush();
  return out + "\"";
}

void addText(std::string& line, std::string& warnings, std::string_view label, const TErrText& text) {
  line += ' ';
  line += label;
  line += '=';
  line += quoted(text.view());
  // The stored length byte decides this, not the text that view() returned: a byte of 150 adds a
  // warning naming this label.
  if (text.length > kTextCapacity) {
    warnings += " [length byte " + std::to_string(text.length) + " of " + std::string(label) + " is above 100]";
  }
}

}  // namespace

std::string formatRecord(const TError& rec, std::size_t number) {
  std::string line = "#" + std::to_string(number);
  std::string warnings;
  addText(line, warnings, "exe", rec.ExeName);
  addText(line, warnings, "unit", rec.UnitName);
  // An empty note is left out altogether, while an empty main field still prints as label="".
  if (rec.UnitNote.length != 0) addText(line, warnings, "unit_note", rec.UnitNote);
  addText(line, warnings, "class", rec.ClassName);
  if (rec.ObjectNote.length != 0) addText(line, warnings, "object_note", rec.ObjectNote);
  addText(line, warnings, "path", rec.Path);
  // Code and sub are bare numbers, not quoted, placed between path and msg.
  line += " code=" + std::to_string(rec.Code) + " sub=" + std::to_string(rec.SubCode);
  addText(line, warnings, "msg", rec.Msg);
  const std::string_view meaning = describeOutcome(rec.Code, rec.SubCode);
  if (!meaning.empty()) line += " (" + std::string(meaning) + ")";
  // Warnings come after the meaning, so every field comes first and all warnings sit at the end of
  // the line.
  return line + warnings;
}

}  // namespace tavelo::errors
