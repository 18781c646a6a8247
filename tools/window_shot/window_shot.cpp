// Renders the converter window offscreen to a PNG for the README: GERMAN Mark
// chosen as destination and 100 typed in the main field.
//
//   window_shot docs/screenshot.png

#include <cstdio>
#include <string_view>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "app/core/globale.h"
#include "app/window/desktop_services.h"
#include "app/window/euro_form.h"
#include "app/window/pictures.h"
#include "app/window/program.h"
#include "platform/decimal_separator.h"
#include "platform/message_boxes.h"

namespace {

void type(QWidget& field, char character) {
  const QString text(QLatin1Char{character});
  const int key = Qt::Key_0 + (character - '0');
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&field, &press);
  QApplication::sendEvent(&field, &release);
}

// The window with a plain title bar above it, as a desktop would frame it.
QImage framed(QWidget& window) {
  constexpr int kTitle = 24;
  const QPixmap client = window.grab();
  QImage image(client.width() + 2, client.height() + kTitle + 1, QImage::Format_RGB32);
  image.fill(QColor(64, 64, 64));
  QPainter painter(&image);
  painter.fillRect(1, 1, client.width(), kTitle - 1, QColor(40, 60, 110));
  painter.drawPixmap(4, 4, window.windowIcon().pixmap(16, 16));
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(13);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(24, 1, client.width() - 48, kTitle - 1), Qt::AlignVCenter, window.windowTitle());
  painter.drawText(QRect(client.width() - 20, 1, 16, kTitle - 1), Qt::AlignCenter, QStringLiteral("\u00D7"));
  painter.drawPixmap(1, kTitle, client);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = argc > 1 ? argv[1] : "docs/screenshot.png";
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tavelo::platform::setDecimalSeparator('.');
  tavelo::platform::setApplicationTitle(tavelo::window::kApplicationTitle);
  tavelo::Settings = tavelo::DefaultSettings();  // never the user's settings file

  tavelo::window::NoHelpService help;
  tavelo::window::NoUrlOpener browser;
  QApplication::setWindowIcon(tavelo::window::coinsIcon());  // as the program does once shown
  tavelo::TEuro window({help, browser});
  window.show();
  QApplication::processEvents();

  auto& controls = window.controls();
  controls.ComboDevDest->setCurrentIndex(2);  // GERMAN Mark
  window.ComboDevDestChange();
  for (const char digit : std::string_view("100")) type(*controls.EdFrancs, digit);
  QApplication::processEvents();

  if (!framed(window).save(QString::fromLocal8Bit(output))) {
    std::fprintf(stderr, "window_shot: cannot write %s\n", output);
    return 1;
  }
  return 0;
}
