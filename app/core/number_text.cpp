// Placeholder: replaced by the number text implementation.
#include "app/core/number_text.h"
#include <stdexcept>
namespace tavelo {
// Every overload here throws std::logic_error with the function's name as its message, whatever
// the arguments; nothing is formatted or parsed.
std::string FixedText(Extended, int, int) { throw std::logic_error("FixedText"); }
std::string FixedText(Extended, int, int, char) { throw std::logic_error("FixedText"); }
std::string GeneralText(Extended) { throw std::logic_error("GeneralText"); }
std::string GeneralText(Extended, char) { throw std::logic_error("GeneralText"); }
Extended ParseReal(std::string_view) { throw std::logic_error("ParseReal"); }
Extended ParseReal(std::string_view, char) { throw std::logic_error("ParseReal"); }
// The Try forms throw too instead of returning false, and they never write their output argument.
bool TryParseReal(std::string_view, char, Extended&) { throw std::logic_error("TryParseReal"); }
std::int32_t ParseInteger(std::string_view) { throw std::logic_error("ParseInteger"); }
bool TryParseInteger(std::string_view, std::int32_t&) { throw std::logic_error("TryParseInteger"); }
}  // namespace tavelo
