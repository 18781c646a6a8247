#pragma once
// The one place where the program's Windows-1252 texts meet Qt's QString.
//
//   toQt("\x80 5")           == u"€ 5"
//   fromQt(u"été")           == "\xE9t\xE9"
//   fromQt(u"日")            == "?"          (not in Windows-1252)
//   cp1252Char(QChar(u'€'))  == '\x80'
//   cp1252Char(QChar(u'日')) == std::nullopt

#include <optional>
#include <string>
#include <string_view>

#include <QChar>
#include <QString>

namespace tavelo::window {

QString toQt(std::string_view cp1252);
// As toQt, for a text a box shows: each NUL byte becomes U+2400 (a mark, where
// the box would otherwise end or hide the text).
//   toShownQt(std::string_view("'1\0" "5'", 5)) == u"'1\u2400" "5'"
QString toShownQt(std::string_view cp1252);
std::string fromQt(const QString& text);

// The Windows-1252 byte of one UTF-16 unit, or nullopt when it has none
// (surrogate halves included).
std::optional<char> cp1252Char(QChar character);

}  // namespace tavelo::window
