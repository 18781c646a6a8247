#pragma once
// Turns Qt's input events on the window's controls into the handlers' events:
// key press (one typed character), key release, click.
//
//   FieldEvents events;
//   events.watchNumberField(*edit, {.keyPress = [](char& key) { key = FilterNumberKey(key).key; },
//                                   .keyUp = convert, .click = clear});
//   typing "a" runs keyPress('a'); the handler nulls it, so nothing is inserted.
//
// A number field receives nothing typed without its keyPress handler: the
// character it leaves is inserted (backspace deletes), '\0' inserts nothing;
// a middle click, which would paste the X11 selection, and text dragged onto
// the field do nothing there.
// A plain field (watchField) sees its keyPress handler run first, then takes the
// key itself. Key release: every released key, auto-repeat excluded. Click: a
// left-button click inside the control. Handlers must not throw.

#include <functional>
#include <vector>

#include <QObject>

class QLineEdit;
class QWidget;

namespace tavelo::window {

struct FieldHandlers {
  std::function<void(char& key)> keyPress;
  std::function<void()> keyUp;
  std::function<void()> click;
};

class FieldEvents final : public QObject {
 public:
  explicit FieldEvents(QObject* parent = nullptr);

  // A field whose typed characters all go through keyPress first.
  void watchNumberField(QLineEdit& field, FieldHandlers handlers);
  // Any control: keyPress sees typed characters without changing them.
  void watchField(QWidget& control, FieldHandlers handlers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Watched {
    QObject* control;
    QLineEdit* numberField;  // null for a plain field
    FieldHandlers handlers;
  };
  std::vector<Watched> m_watched;
};

}  // namespace tavelo::window
