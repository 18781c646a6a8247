/*
 * Checks that describeCurrentException, called inside a catch-all handler, turns each kind of
 * thrown value into an ErrorDescription of a kind and a message, and that the report functions
 * build the user's text from such a description. Each table row throws through its own function.
 * The parameterized test catches that throw, compares the description, then compares
 * errorReportText's output, and a separate test checks the layout of fatalReportText.
 */
#include "app/number/error_description.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/number/exceptions.h"

namespace tavelo {
namespace {

using namespace std::string_literals;

// One thrown value with its expected description and report. name also becomes the test's suffix,
// so each name must be unique and made only of letters, digits and underscores, as gtest requires
// of parameter names.
struct Row {
  const char* name;
  // Must throw: if it returned, described would stay default-constructed and both comparisons
  // would fail.
  std::function<void()> raise;
  ErrorDescription described;
  std::string report;  // the error report's text
};

// Across the rows, the program's own exceptions keep their class's kind name and std::bad_alloc
// becomes EOutOfMemory. Other standard exceptions and a thrown int both become Exception, the int
// with the message Unknown error. The report adds a final full stop except where the message
// already ends in an exclamation mark, and the two UTF-8 bytes of the runtime_error's text come
// out as one byte.
const Row kRows[] = {
    {"ConvertError",
     [] { throw EConvertError::invalidFloat("1.2.3"); },
     {"EConvertError", "'1.2.3' is not a valid floating point value"},
     "'1.2.3' is not a valid floating point value."},
    {"ConvertErrorQuotingANul",
     [] {
       // The s suffix makes the concatenated literal a three-character std::string with an
       // embedded NUL; without it the text would end at the NUL. The description and the report
       // must keep both the NUL and the character after it.
       throw EConvertError::invalidFloat(
           "1\0"
           "5"s);
     },
     {"EConvertError",
      "'1\0"
      "5' is not a valid floating point value"s},
     "'1\0"
     "5' is not a valid floating point value."s},
    {"ZeroDivide",
     [] { throw EZeroDivide(); },
     {"EZeroDivide", "Floating point division by zero"},
     "Floating point division by zero."},
    {"IniWrite",
     [] { throw EIniFileException::unableToWrite("Tavelo.ini"); },
     {"EIniFileException", "Unable to write to Tavelo.ini"},
     "Unable to write to Tavelo.ini."},
    {"OutOfMemory", [] { throw std::bad_alloc(); }, {"EOutOfMemory", "Out of memory"}, "Out of memory."},
    {"StandardError",
     [] { throw std::runtime_error("r\xC3\xA9seau perdu!"); },  // UTF-8 from a library
     {"Exception", "r\xE9seau perdu!"},
     "r\xE9seau perdu!"},
    {"Unknown", [] { throw 42; }, {"Exception", "Unknown error"}, "Unknown error."},
};

class ErrorDescriptionTest : public ::testing::TestWithParam<Row> {};

TEST_P(ErrorDescriptionTest, DescribesTheErrorAndItsReport) {
  ErrorDescription described;
  try {
    // The throw has to happen inside the try, so that describeCurrentException, called from the
    // handler, has a current exception to inspect.
    GetParam().raise();
  } catch (...) {
    described = describeCurrentException();
  }
  EXPECT_EQ(described, GetParam().described);
  EXPECT_EQ(errorReportText(described), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorDescriptionTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

// The first line names the kind and the module and the second holds the message with its full
// stop; an empty quoted value inside the message is kept as it stands.
TEST(FatalReportTextTest, NamesKindProgramFileAndMessageWithItsStop) {
  EXPECT_EQ(fatalReportText({"EOverflow", "Floating point overflow"}, "tavelo"),
            "Exception EOverflow in module tavelo.\nFloating point overflow.");
  EXPECT_EQ(fatalReportText({"EConvertError", "'' is not a valid floating point value"}, "tavelo"),
            "Exception EConvertError in module tavelo.\n'' is not a valid floating point value.");
}

}  // namespace
}  // namespace tavelo
