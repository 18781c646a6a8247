// The launch benchmark's reference: a minimal Qt 6 Widgets window with the same
// 21 controls of the same kinds at the same places as the converter window, and
// nothing behind them. It ends when its window is closed.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Each widget is created as a child of the form, so it is drawn inside the form and deleted with
// it; its position is set in absolute pixels with no layout, so the form's fixed size must cover
// every rectangle.
template <typename Widget>
Widget* place(QWidget& form, int left, int top, int width, int height) {
  auto* widget = new Widget(&form);
  widget->setGeometry(left, top, width, height);
  return widget;
}

void label(QWidget& form, int left, int top, int width, int height, const char* text) {
  place<QLabel>(form, left, top, width, height)->setText(QString::fromLatin1(text));
}

// Fills the combo with eleven entries, "Money 0" through "Money 10", so both combos have the same
// list to build.
void list(QComboBox& combo) {
  for (int i = 0; i < 11; ++i) combo.addItem(QStringLiteral("Money %1").arg(i));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget form;
  form.setWindowTitle(QStringLiteral("Minimal window"));
  // The size matches the widest and lowest rectangles, e.g. the bottom label at top 289 with
  // height 18 ends at 307, and the 430-wide label spans the full width.
  form.setFixedSize(430, 307);
  place<QFrame>(form, 8, 8, 417, 145)->setFrameStyle(QFrame::Box | QFrame::Sunken);
  label(form, 16, 19, 222, 20, "FRENCH Francs");
  label(form, 16, 52, 196, 20, "EUROS  ...... :");
  label(form, 8, 176, 73, 73, "EUR");
  label(form, 104, 114, 131, 17, "Calculation rounding");
  label(form, 88, 200, 96, 16, "Change the Rate");
  label(form, 88, 168, 104, 16, "Change Main money");
  label(form, 5, 154, 251, 10, "Click on EURO label to connect our Web Site !");
  label(form, 104, 135, 255, 11, "Calculation rounding for Money to Money = 3 numbers after comma.");
  label(form, 16, 84, 248, 20, "Destination Money");
  label(form, 88, 232, 144, 16, "Destination Money");
  place<QSpinBox>(form, 368, 110, 49, 26)->setRange(0, 12);
  // This combo is editable and the one at 224 is not, so the two create different internal
  // widgets.
  auto* main = place<QComboBox>(form, 264, 160, 153, 24);
  main->setEditable(true);
  list(*main);
  place<QPushButton>(form, 88, 256, 265, 25)->setText(QStringLiteral("Apply the changes"));
  label(form, 0, 289, 430, 18, "Notice");
  place<QPushButton>(form, 40, 112, 33, 25)->setText(QStringLiteral("?"));
  place<QLineEdit>(form, 264, 192, 153, 24)->setText(QStringLiteral("6.55957"));
  place<QLineEdit>(form, 264, 16, 153, 24);
  place<QLineEdit>(form, 264, 48, 153, 24);
  place<QLineEdit>(form, 264, 80, 153, 24)->setReadOnly(true);
  list(*place<QComboBox>(form, 264, 224, 153, 22));
  form.show();
  // The event loop ends once the last window is closed, which is Qt's default for QApplication.
  return QApplication::exec();
}
