/*
 * Converts between the program's Windows-1252 byte strings and Qt's UTF-16 QString, one byte or
 * unit at a time through the platform's cp1252 mappings.
 */
#include "app/window/qt_text.h"

#include <QList>

#include "platform/cp1252.h"

namespace tavelo::window {

QString toQt(std::string_view cp1252) {
  QString text;
  text.reserve(static_cast<qsizetype>(cp1252.size()));
  for (const char byte : cp1252) {
    // Every Windows-1252 byte maps to a code point of the Basic Multilingual Plane.
    text.append(QChar(static_cast<char16_t>(platform::cp1252ToCodePoint(static_cast<unsigned char>(byte)))));
  }
  return text;
}

QString toShownQt(std::string_view cp1252) {
  QString text = toQt(cp1252);
  text.replace(QChar(u'\0'), QChar(static_cast<char16_t>(platform::kShownNul)));
  return text;
}

std::string fromQt(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  // toUcs4 joins surrogate pairs, so a character outside the BMP becomes a single '?' rather than
  // two.
  for (const char32_t codePoint : text.toUcs4()) {
    const auto byte = platform::codePointToCp1252(codePoint);
    out.push_back(byte ? static_cast<char>(*byte) : '?');
  }
  return out;
}

std::optional<char> cp1252Char(QChar character) {
  // A lone surrogate half is no character at all, so it is refused before any lookup.
  if (character.isSurrogate()) return std::nullopt;
  const auto byte = platform::codePointToCp1252(character.unicode());
  if (!byte) return std::nullopt;
  return static_cast<char>(*byte);
}

}  // namespace tavelo::window
