#include "app/window/handler_edge.h"

#include "app/entry/error_description.h"
#include "platform/message_boxes.h"

namespace tavelo::window {

void reportCurrentException() noexcept {
  try {
    platform::messageBoxes().showErrorReport(entry::errorReportText(entry::describeCurrentException()));
  } catch (...) {
    // Nothing is left to report with (out of memory while showing the report).
  }
}

}  // namespace tavelo::window
