/*
 * Checks that each console message box writes its text to stderr as one UTF-8 line, headed by the
 * application title or, for the fatal box, by "Application Error". Each row holds a call to one
 * box, the text given and the exact line expected; the test sets a title, captures stderr around
 * that call and compares.
 */
#include "platform/message_boxes.h"

#include <string>

#include <gtest/gtest.h>

namespace tavelo::platform {
namespace {

using namespace std::string_literals;

// The console boxes write one UTF-8 line each, with a NUL inside the text shown
// as a mark: the line reaches the terminal whole.
struct ConsoleCase {
  const char* name;
  // A captureless lambda, so a table row can hold it as a plain function pointer.
  void (*show)(MessageBoxes&, std::string_view);
  std::string text;
  std::string line;
};

// The s suffix keeps the NUL inside the std::string, where a plain literal would end there. The
// Latin-1 title "Title \xE9" comes out in UTF-8 as "Title \xC3\xA9", and each NUL comes out as
// \xE2\x90\x80.
const ConsoleCase kConsoleCases[] = {
    {"ErrorReportWithNul", [](MessageBoxes& b, std::string_view t) { b.showErrorReport(t); },
     "'1\0"
     "5' is not a valid floating point value."s,
     "Title \xC3\xA9: '1\xE2\x90\x80"
     "5' is not a valid floating point value.\n"},
    {"FatalReport", [](MessageBoxes& b, std::string_view t) { b.showFatal(t); },
     "Exception EConvertError in module tavelo.\n'\0' is not a valid floating point value."s,
     "Application Error: Exception EConvertError in module tavelo.\n'\xE2\x90\x80' is not a valid floating "
     "point value.\n"},
    {"Plain", [](MessageBoxes& b, std::string_view t) { b.showPlain(t); }, "Bye Bye", "Title \xC3\xA9: Bye Bye\n"},
};

class ConsoleBoxes : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleBoxes, WriteOneLineWithNulMarked) {
  setApplicationTitle("Title \xE9");
  ConsoleMessageBoxes sut;
  ::testing::internal::CaptureStderr();
  GetParam().show(sut, GetParam().text);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().line);
  // Cleared so the title does not reach the tests that run after this one.
  setApplicationTitle("");
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleBoxes, ::testing::ValuesIn(kConsoleCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo::platform
