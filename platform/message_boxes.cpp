/*
 * A process-wide pointer picks the MessageBoxes in force, falling back to one static console
 * instance, whose boxes each write one "caption: text" line to standard error through writeBox.
 */
#include "platform/message_boxes.h"

#include <cstdio>

#include "platform/cp1252.h"

namespace tavelo::platform {
namespace {

ConsoleMessageBoxes g_console;
MessageBoxes* g_boxes = nullptr;
std::string g_title;

void writeBox(std::string_view caption, std::string_view text) {
  // A NUL inside a message is shown as a mark, not written to the terminal.
  const std::string line = cp1252ToShownUtf8(caption) + ": " + cp1252ToShownUtf8(text) + "\n";
  // Flushed so the line is out before the caller goes on.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// The title is empty until setApplicationTitle is called, so the line then starts with ": ".
void ConsoleMessageBoxes::showPlain(std::string_view text) { writeBox(applicationTitle(), text); }

BoxAnswer ConsoleMessageBoxes::askConfirm(std::string_view text) {
  writeBox("Confirm", text);
  return BoxAnswer::Cancel;
}

void ConsoleMessageBoxes::showErrorReport(std::string_view text) { writeBox(applicationTitle(), text); }

void ConsoleMessageBoxes::showFatal(std::string_view text) { writeBox("Application Error", text); }

// The pointer does not own the boxes, so they must outlive their installation.
MessageBoxes& messageBoxes() { return g_boxes != nullptr ? *g_boxes : g_console; }

void setMessageBoxes(MessageBoxes* boxes) { g_boxes = boxes; }

const std::string& applicationTitle() { return g_title; }

void setApplicationTitle(std::string title) { g_title = std::move(title); }

}  // namespace tavelo::platform
