/*
 * Decides what a typed character becomes by asking the number parser. Both decimal marks map to
 * whichever one parses under the regional separator, digits and backspace pass, and anything else
 * is swallowed.
 */
#include "app/core/key_filter.h"

#include <cstdint>
#include <string>

#include "app/number/number_text.h"
#include "platform/decimal_separator.h"

namespace tavelo {

KeyFilterResult FilterNumberKey(char key) {
  if (key == '.' || key == ',') {
    // "1<key>1" parses only when the key is the regional separator.
    const std::string probe{'1', key, '1'};
    Extended ignored = 0;
    if (TryParseReal(probe, platform::decimalSeparator(), ignored)) return {key, false};
    // With the separator ',', the probe "1.1" fails, so a typed '.' becomes ','.
    return {key == '.' ? ',' : '.', false};
  }
  std::int32_t digit = 0;
  if (TryParseInteger(std::string_view(&key, 1), digit)) return {key, false};
  if (key == '\b') return {key, false};
  return {'\0', true};
}

}  // namespace tavelo
