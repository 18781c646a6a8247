/*
 * Builds the platform error messages for unparsable float or integer text and for refused settings
 * writes, and the report form of any message.
 */
#include "app/number/exceptions.h"

namespace tavelo {

// The string_view is copied by its size, so a NUL inside the text stays in the message.
EConvertError EConvertError::invalidFloat(std::string_view text) {
  return EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

EConvertError EConvertError::invalidInteger(std::string_view text) {
  return EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

EIniFileException EIniFileException::unableToWrite(std::string_view fileName) {
  return EIniFileException("Unable to write to " + std::string(fileName));
}

std::string reportText(std::string_view message) {
  std::string text(message);
  // Compared as unsigned bytes: accented letters (>= 128) also get the stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text.push_back('.');
  }
  return text;
}

}  // namespace tavelo
