// The converter window on a private X server, where a middle click pastes the
// primary selection and text can be dragged onto a field: the number fields
// take nothing past their key filter.
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/globale.h"
#include "app/core/main_state.h"
#include "app/window/euro_form.h"
#include "platform/decimal_separator.h"
#include "tests/app/window/euro_window_test.h"
#include "tests/support/recording_message_boxes.h"
#include "tests/support/x_display.h"

namespace tavelo {

class SelectionPasteTest : public testing::EuroWindowTest {
  Q_OBJECT

 private:
  // Delivers a drag of `text` onto the middle of `target` and drops it there, as
  // the drag manager would; true when the target accepted the drop.
  static bool dropText(QWidget& target, const QString& text) {
    QMimeData data;
    data.setText(text);
    const QPointF at = target.rect().center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return drop.isAccepted();
  }

 private slots:
  void init() {
    startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_sut.get()));
  }

  void cleanup() { stopWindow(); }

  void middleClickPastesNothing_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("EdFrancs") << "EdFrancs";
    QTest::newRow("EdEuros") << "EdEuros";
    QTest::newRow("EdTaux") << "EdTaux";
  }

  void middleClickPastesNothing() {
    QFETCH(QString, field);
    QVERIFY(QGuiApplication::clipboard()->supportsSelection());
    QGuiApplication::clipboard()->setText(QStringLiteral("12abc"), QClipboard::Selection);
    auto* edit = m_sut->findChild<QLineEdit*>(field);
    QVERIFY(edit != nullptr);
    const QString before = edit->text();

    QTest::mouseClick(edit, Qt::MiddleButton, {}, edit->rect().center());

    QCOMPARE(edit->text(), before);
    QVERIFY(m_boxes->shown().empty());
  }

  // Text dropped on a number field would be inserted by the line edit itself.
  void droppedTextIsRefused_data() { middleClickPastesNothing_data(); }

  void droppedTextIsRefused() {
    QFETCH(QString, field);
    auto* edit = m_sut->findChild<QLineEdit*>(field);
    QVERIFY(edit != nullptr);
    const QString before = edit->text();

    QCOMPARE(dropText(*edit, QStringLiteral("12abc")), false);

    QCOMPARE(edit->text(), before);
  }

  void droppedTextReachesAPlainField() {
    QLineEdit plain;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QCOMPARE(dropText(plain, QStringLiteral("12abc")), true);
    QCOMPARE(plain.text(), QStringLiteral("12abc"));
  }

  // The same paste into a plain line edit works: the check above is not vacuous.
  void middleClickPastesIntoAPlainField() {
    QGuiApplication::clipboard()->setText(QStringLiteral("12abc"), QClipboard::Selection);
    QLineEdit plain;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QTest::mouseClick(&plain, Qt::MiddleButton, {}, plain.rect().center());
    QCOMPARE(plain.text(), QStringLiteral("12abc"));
  }
};

}  // namespace tavelo

// Qt starts on a private X server of the test's own.
int main(int argc, char** argv) {
  const tavelo::testing::PrivateXServer server;
  qputenv("DISPLAY", server.display().c_str());
  qputenv("XAUTHORITY", server.authority().c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("LC_ALL", "C");
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
  int status = 2;
  {
    QApplication application(argc, argv);
    tavelo::SelectionPasteTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  return status;
}

#include "selection_paste_test.moc"
