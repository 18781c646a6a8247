#include "app/window/handler_edge.h"

#include "app/number/error_description.h"
#include "platform/message_boxes.h"

namespace tavelo::window {

void reportCurrentException() noexcept {
  try {
    platform::messageBoxes().showErrorReport(errorReportText(describeCurrentException()));
  } catch (...) {
    // Nothing is left to report with (out of memory while showing the report).
  }
}

}  // namespace tavelo::window
