#include "app/window/key_input.h"

#include <array>

#include <QKeySequence>

#include "app/window/qt_text.h"

namespace tavelo::window {
namespace {

using Kind = KeyMeaning::Kind;

KeyMeaning typed(char character) { return {Kind::Characters, {character}}; }

bool isNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    default:
      return false;
  }
}

// Shortcuts a line edit would act on by itself, changing its text or the clipboard.
bool isEditingShortcut(const QKeyEvent& event) {
  static constexpr std::array kEditing = {
      QKeySequence::Paste,
      QKeySequence::Cut,
      QKeySequence::Copy,
      QKeySequence::Undo,
      QKeySequence::Redo,
      QKeySequence::SelectAll,
      QKeySequence::Delete,
      QKeySequence::DeleteEndOfWord,
      QKeySequence::DeleteStartOfWord,
      QKeySequence::DeleteEndOfLine,
      QKeySequence::DeleteCompleteLine,
      QKeySequence::Backspace,
  };
  for (const QKeySequence::StandardKey key : kEditing) {
    if (event.matches(key)) return true;
  }
  return false;
}

}  // namespace

KeyMeaning meaningOfKeyPress(const QKeyEvent& event) {
  const int key = event.key();
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  const bool control = modifiers.testFlag(Qt::ControlModifier);
  const bool altOrMeta = modifiers.testFlag(Qt::AltModifier) || modifiers.testFlag(Qt::MetaModifier);

  // The characters these keys type on the system the program comes from.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return typed(control ? '\n' : '\r');
  if (key == Qt::Key_Escape) return typed('\x1B');
  if (key == Qt::Key_Backspace) return typed(control ? '\x7F' : '\b');
  if (isNavigationKey(key)) return {};
  if (key == Qt::Key_Delete && modifiers == Qt::NoModifier) return {};
  if (control && !altOrMeta && key >= Qt::Key_A && key <= Qt::Key_Z) {
    return typed(static_cast<char>(key - Qt::Key_A + 1));
  }

  const QString text = event.text();
  if (control || altOrMeta || text.isEmpty()) {
    // Alt or Meta with a key types no character there (a system key); the line
    // edit would insert its text all the same, past the filter.
    const bool typesNothing = altOrMeta && !text.isEmpty();
    return {isEditingShortcut(event) || typesNothing ? Kind::Blocked : Kind::Passes, {}};
  }
  KeyMeaning meaning{Kind::Characters, {}};
  for (const char32_t codePoint : text.toUcs4()) {
    meaning.characters.push_back(codePoint <= 0xFFFF ? cp1252Char(QChar(static_cast<char16_t>(codePoint)))
                                                     : std::nullopt);
  }
  return meaning;
}

}  // namespace tavelo::window
