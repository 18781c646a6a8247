/*
 * Reads the C locale's decimal point once, turns it into one Windows-1252 byte and caches it in
 * g_separator, which refresh rereads, set overrides and ScopedDecimalSeparator saves and restores.
 */
#include "platform/decimal_separator.h"

#include <clocale>
#include <string_view>

#include "platform/cp1252.h"

namespace tavelo::platform {
namespace {

char separatorFromLocale() {
  const std::lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr) return '.';
  const std::string_view point = conv->decimal_point;
  if (point.empty()) return '.';
  const auto decoded = utf8ToCp1252Strict(point);
  // Strict decoding gives '?' for a character Windows-1252 cannot hold; that, or a point of
  // several characters, falls back to '.'.
  if (decoded && decoded->size() == 1 && (*decoded)[0] != '?') return (*decoded)[0];
  return '.';
}

// 0 = not read yet. Only the window thread uses it.
char g_separator = 0;

}  // namespace

char decimalSeparator() {
  if (g_separator == 0) g_separator = separatorFromLocale();
  return g_separator;
}

void refreshDecimalSeparator() { g_separator = separatorFromLocale(); }

void setDecimalSeparator(char separator) { g_separator = separator; }

// Read through decimalSeparator, so a locale not yet read is loaded first and the destructor
// restores a real symbol, not 0.
ScopedDecimalSeparator::ScopedDecimalSeparator(char separator) : m_previous(decimalSeparator()) {
  setDecimalSeparator(separator);
}

ScopedDecimalSeparator::~ScopedDecimalSeparator() { setDecimalSeparator(m_previous); }

}  // namespace tavelo::platform
