/*
 * Implements the platform message-box interface with Qt. Three methods show a one-button OK box
 * through showOk and differ only in icon and title, while askConfirm builds its own three-button
 * box and maps the clicked button to a BoxAnswer. Every box is application-modal, shows plain
 * text, and passes its text through toShownQt so that NUL bytes appear as marks.
 */
#include "app/window/qt_message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/window/qt_text.h"

namespace tavelo::window {
namespace {

// No parent: the box is centred on the screen and blocks the whole application.
void showOk(QMessageBox::Icon icon, const QString& title, std::string_view text) {
  QMessageBox box(icon, title, toShownQt(text), QMessageBox::Ok);
  // Plain text keeps Qt from rendering a message that merely looks like HTML as markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

void QtMessageBoxes::showPlain(std::string_view text) {
  showOk(QMessageBox::NoIcon, toQt(platform::applicationTitle()), text);
}

platform::BoxAnswer QtMessageBoxes::askConfirm(std::string_view text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), toShownQt(text));
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(cancel);  // Escape and the close box answer Cancel
  box.exec();
  if (box.clickedButton() == yes) return platform::BoxAnswer::Yes;
  if (box.clickedButton() == no) return platform::BoxAnswer::No;
  // Cancel is also the answer when the box is dismissed by Escape or closed.
  return platform::BoxAnswer::Cancel;
}

void QtMessageBoxes::showErrorReport(std::string_view text) {
  showOk(QMessageBox::Critical, toQt(platform::applicationTitle()), text);
}

void QtMessageBoxes::showFatal(std::string_view text) {
  showOk(QMessageBox::Critical, QStringLiteral("Application Error"), text);
}

}  // namespace tavelo::window
