#include "app/window/field_events.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>

#include "app/window/key_input.h"
#include "app/window/qt_text.h"

namespace tavelo::window {
namespace {

// A character outside Windows-1252 reaches the filter as '?', which no field takes.
constexpr char kUnrepresentable = '?';

// Runs the number field's keyPress on each typed character and does the typing.
bool numberFieldKeyPress(QLineEdit& field, const FieldHandlers& handlers, const QKeyEvent& event) {
  const KeyMeaning meaning = meaningOfKeyPress(event);
  if (meaning.kind == KeyMeaning::Kind::Passes) return false;
  for (const std::optional<char>& typedChar : meaning.characters) {
    char key = typedChar.value_or(kUnrepresentable);
    if (handlers.keyPress) handlers.keyPress(key);
    if (key == '\0' || field.isReadOnly()) continue;
    if (key == '\b') {
      field.backspace();
    } else {
      field.insert(toQt(std::string_view(&key, 1)));
    }
  }
  return true;  // the field never handles a typing key itself
}

// A middle click pastes the primary selection into a line edit (X11), and text
// dragged onto it is inserted: both would put text in a number field past its
// key filter.
bool pastesPastTheFilter(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return static_cast<const QMouseEvent&>(event).button() == Qt::MiddleButton;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

void plainFieldKeyPress(const FieldHandlers& handlers, const QKeyEvent& event) {
  if (!handlers.keyPress) return;
  const KeyMeaning meaning = meaningOfKeyPress(event);
  if (meaning.kind != KeyMeaning::Kind::Characters) return;
  for (const std::optional<char>& typedChar : meaning.characters) {
    char key = typedChar.value_or(kUnrepresentable);
    handlers.keyPress(key);
  }
}

}  // namespace

FieldEvents::FieldEvents(QObject* parent) : QObject(parent) {}

void FieldEvents::watchNumberField(QLineEdit& field, FieldHandlers handlers) {
  // Composed input would reach the field without a key event.
  field.setAttribute(Qt::WA_InputMethodEnabled, false);
  field.setAcceptDrops(false);
  field.installEventFilter(this);
  m_watched.push_back({&field, &field, std::move(handlers)});
}

void FieldEvents::watchField(QWidget& control, FieldHandlers handlers) {
  control.installEventFilter(this);
  m_watched.push_back({&control, nullptr, std::move(handlers)});
}

bool FieldEvents::eventFilter(QObject* watched, QEvent* event) {
  const auto found = std::find_if(m_watched.begin(), m_watched.end(),
                                  [watched](const Watched& entry) { return entry.control == watched; });
  if (found == m_watched.end()) return false;
  const FieldHandlers& handlers = found->handlers;
  if (found->numberField != nullptr && pastesPastTheFilter(*event)) return true;

  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto& key = static_cast<const QKeyEvent&>(*event);
      if (found->numberField != nullptr) return numberFieldKeyPress(*found->numberField, handlers, key);
      plainFieldKeyPress(handlers, key);
      return false;
    }
    case QEvent::KeyRelease: {
      const auto& key = static_cast<const QKeyEvent&>(*event);
      if (!key.isAutoRepeat() && handlers.keyUp) handlers.keyUp();
      return false;
    }
    case QEvent::MouseButtonRelease: {
      const auto& mouse = static_cast<const QMouseEvent&>(*event);
      const auto* widget = static_cast<const QWidget*>(watched);
      if (mouse.button() == Qt::LeftButton && widget->rect().contains(mouse.position().toPoint()) && handlers.click) {
        handlers.click();
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace tavelo::window
