#pragma once
// The edge of every window handler: no exception crosses Qt's event loop.
//
//   atHandlerEdge([&] { EdFrancsKeyUp(fields, Settings); });
//   // EZeroDivide escapes -> error report "Floating point division by zero."
//
// An escaping error is shown in the error report (its message with the full
// stop rule) and the rest of the step is skipped.

#include <utility>

namespace tavelo::window {

// Shows the exception being handled in the error report; call inside a catch.
void reportCurrentException() noexcept;

template <typename Step>
void atHandlerEdge(Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
  } catch (...) {
    reportCurrentException();
  }
}

}  // namespace tavelo::window
