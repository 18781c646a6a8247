#pragma once
// The platform error kinds the converter lets escape from its handlers.
//
// Each carries its exact message (Windows-1252) and its kind name, which the
// fatal start-up report quotes:
//   EConvertError("'1.2.3' is not a valid floating point value")
//   EZeroDivide   "Floating point division by zero"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavelo {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // The message, Windows-1252.
  [[nodiscard]] std::string message() const { return what(); }
  // The kind name, as the fatal report shows it.
  [[nodiscard]] virtual const char* kindName() const { return "Exception"; }
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
  [[nodiscard]] const char* kindName() const override { return "EConvertError"; }
  // "'%s' is not a valid floating point value"
  static EConvertError invalidFloat(std::string_view text);
  // "'%s' is not a valid integer value"
  static EConvertError invalidInteger(std::string_view text);
};

class EMathError : public Exception {
 public:
  using Exception::Exception;
  [[nodiscard]] const char* kindName() const override { return "EMathError"; }
};

class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
  [[nodiscard]] const char* kindName() const override { return "EInvalidOp"; }
};

class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
  [[nodiscard]] const char* kindName() const override { return "EZeroDivide"; }
};

class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
  [[nodiscard]] const char* kindName() const override { return "EOverflow"; }
};

// A settings write the platform refused: "Unable to write to %s".
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
  [[nodiscard]] const char* kindName() const override { return "EIniFileException"; }
  static EIniFileException unableToWrite(std::string_view fileName);
};

// The text the error report shows: the message, with a full stop added when its
// last character comes after "." in character order.
//   "Floating point overflow" -> "Floating point overflow."
//   "Unable to write to x!"   -> unchanged ('!' comes before '.')
std::string reportText(std::string_view message);

}  // namespace tavelo
