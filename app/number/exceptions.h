#pragma once
// The platform error kinds the converter lets escape from its handlers.
//
// Each carries its exact message (Windows-1252) and its kind name, which the
// fatal start-up report quotes:
//   EConvertError("'1.2.3' is not a valid floating point value")
//   EZeroDivide   "Floating point division by zero"
//
// The message is a whole byte string: a quoted text keeps every byte, a NUL
// included, and message() gives all of them. Only what(), a C string, ends at
// the first NUL. A display that cannot show a NUL marks or cuts it there.
//   EConvertError::invalidFloat(std::string_view("1\0" "5", 3)).message().size() == 41

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavelo {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : m_message(std::make_shared<const std::string>(std::move(message))) {}
  // The whole message, Windows-1252.
  [[nodiscard]] const std::string& message() const noexcept { return *m_message; }
  // The message up to its first NUL.
  [[nodiscard]] const char* what() const noexcept override { return m_message->c_str(); }
  // The kind name, as the fatal report shows it.
  [[nodiscard]] virtual const char* kindName() const { return "Exception"; }

 private:
  // Shared, so that copying an error in flight cannot throw.
  std::shared_ptr<const std::string> m_message;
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
