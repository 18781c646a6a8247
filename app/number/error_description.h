#pragma once
// Texts for an error that reached the edge of a handler or of start-up.
//
//   try { throw EConvertError::invalidFloat("abc"); } catch (...) {
//     describeCurrentException() == {"EConvertError", "'abc' is not a valid floating point value"}
//   }
//   fatalReportText({"EOverflow", "Floating point overflow"}, "tavelo")
//     == "Exception EOverflow in module tavelo.\nFloating point overflow."

#include <string>
#include <string_view>

namespace tavelo {

struct ErrorDescription {
  std::string kind;     // the error kind, e.g. "EConvertError"
  std::string message;  // Windows-1252, without the report's full stop
  friend bool operator==(const ErrorDescription&, const ErrorDescription&) = default;
};

// Describes the exception being handled; call only inside a catch block.
ErrorDescription describeCurrentException();

// The text of the error report: the message with its full stop.
std::string errorReportText(const ErrorDescription& error);

// The text of the fatal start-up report: kind, program file, message.
std::string fatalReportText(const ErrorDescription& error, std::string_view programFile);

}  // namespace tavelo
