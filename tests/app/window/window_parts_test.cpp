// The window's parts on their own: key meanings, the text boundary, the help
// file look-up and document, and the Qt message boxes answered by clicks.
#include <functional>
#include <string_view>
#include <vector>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "app/number/exceptions.h"
#include "app/window/handler_edge.h"
#include "app/window/help_window.h"
#include "app/window/key_input.h"
#include "app/window/qt_desktop_services.h"
#include "app/window/qt_message_boxes.h"
#include "app/window/qt_text.h"
#include "app/window/thread_message_pump.h"
#include "platform/thread_messages_internal.h"
#include "tests/app/window/gui_test_main.h"

namespace tavelo::window {
namespace {

using Kind = KeyMeaning::Kind;

// Runs `act` on the modal box as soon as it is shown.
void whenBoxShows(std::function<void(QMessageBox&)> act) {
  // A zero timer fires at the next turn of the event loop, which happens inside the box's own
  // modal loop, so the box is the active modal widget by then; this must be called before the call
  // that shows the box, and a QVERIFY failure here only returns from the lambda.
  QTimer::singleShot(0, [act = std::move(act)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    act(*box);
  });
}

// Compares the exact button text, mnemonic ampersand included; gives null when no button has that
// text or the button is not a QPushButton.
QPushButton* buttonWithText(QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == text) return qobject_cast<QPushButton*>(button);
  }
  return nullptr;
}

}  // namespace

class WindowPartsTest : public QObject {
  Q_OBJECT

 private slots:
  // Messages posted to the window thread by another program reach the
  // application's handler from the event loop, in the order posted.
  void threadMessagesReachTheHandlerFromTheEventLoop() {
    // The pump must exist and be active for posted thread messages to reach the handler through
    // the Qt event loop.
    const ThreadMessagePump pump;
    QVERIFY(pump.active());
    std::vector<platform::ThreadMessage> seen;
    // The handler keeps a copy of each message and marks it handled.
    platform::setApplicationMessageHandler([&seen](platform::ThreadMessage& message, bool& handled) {
      seen.push_back(message);
      handled = true;
    });
    // The application thread is the thread running this test, so posting to it goes through this
    // test's own event loop.
    const platform::ThreadId window = platform::applicationThreadId();
    QCOMPARE(window, platform::currentThreadId());

    // Two messages with different numbers and parameters, so the order in which they arrive can be
    // checked.
    QVERIFY(platform::postThreadMessage(window, 1124, 0x00070002, 4242));
    QVERIFY(platform::postThreadMessage(window, 1134, 5, 2));

    // QTRY keeps the event loop running for up to 5000 ms until both messages have come, which is
    // when the pump delivers them.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{2}, 5000);
    QCOMPARE(seen[0], (platform::ThreadMessage{1124, 0x00070002, 4242}));
    QCOMPARE(seen[1], (platform::ThreadMessage{1134, 5, 2}));
    // The handler is cleared before `seen` goes out of scope, since the lambda holds a reference
    // to it.
    platform::setApplicationMessageHandler(nullptr);
  }

  void keyMeanings_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("characters");  // for Characters; '?' marks one outside Windows-1252
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const int chars = int(Kind::Characters);
    QTest::newRow("digit") << int(Qt::Key_7) << none << "7" << chars << QByteArray("7");
    QTest::newRow("keypad digit") << int(Qt::Key_7) << int(Qt::KeypadModifier) << "7" << chars << QByteArray("7");
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << chars << QByteArray("a");
    // With Ctrl a letter means its control character whatever text the event carries: a test sends
    // "c" and X11 sends "\x16", and Shift does not change Ctrl+Z.
    QTest::newRow("Ctrl+C from a test") << int(Qt::Key_C) << ctrl << "c" << chars << QByteArray("\x03");
    QTest::newRow("Ctrl+V from X11") << int(Qt::Key_V) << ctrl << "\x16" << chars << QByteArray("\x16");
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << (ctrl | shift) << "Z" << chars << QByteArray("\x1A");
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << "\r" << chars << QByteArray("\r");
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << none << "\r" << chars << QByteArray("\r");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "\x1b" << chars << QByteArray("\x1b");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << "\b" << chars << QByteArray("\b");
    // Ctrl+Backspace carries no text yet still yields the DEL character.
    QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << ctrl << "" << chars << QByteArray("\x7f");
    QTest::newRow("e acute") << int(Qt::Key_Eacute) << none << QString(QChar(0xE9)) << chars << QByteArray("\xE9");
    // The euro sign has no Qt key of its own and is known only by its text; it becomes byte 0x80
    // of Windows-1252.
    QTest::newRow("euro sign") << int(Qt::Key_unknown) << none << QString(QChar(0x20AC)) << chars << QByteArray("\x80");
    // A character that Windows-1252 lacks becomes an empty optional, which keyMeanings prints as
    // '?'.
    QTest::newRow("outside Windows-1252")
        << int(Qt::Key_unknown) << none << QString(QChar(0x65E5)) << chars << QByteArray("?");
    // Passes rows: cursor keys, Tab, unshifted Delete, Ctrl with a digit and modifier keys alone
    // reach the field with no characters.
    QTest::newRow("Left") << int(Qt::Key_Left) << none << "" << int(Kind::Passes) << QByteArray();
    QTest::newRow("Shift+End") << int(Qt::Key_End) << shift << "" << int(Kind::Passes) << QByteArray();
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << "\x7f" << int(Kind::Passes) << QByteArray();
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << "\t" << int(Kind::Passes) << QByteArray();
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << shift << "" << int(Kind::Passes) << QByteArray();
    QTest::newRow("Ctrl+1") << int(Qt::Key_1) << ctrl << "1" << int(Kind::Passes) << QByteArray();
    // Blocked rows: the Insert and Shift+Delete clipboard shortcuts, and Alt with a key, are
    // stopped even when the event carries text.
    QTest::newRow("Shift+Insert pastes") << int(Qt::Key_Insert) << shift << "" << int(Kind::Blocked) << QByteArray();
    QTest::newRow("Ctrl+Insert copies") << int(Qt::Key_Insert) << ctrl << "" << int(Kind::Blocked) << QByteArray();
    QTest::newRow("Shift+Delete cuts") << int(Qt::Key_Delete) << shift << "" << int(Kind::Blocked) << QByteArray();
    QTest::newRow("Alt+5 types nothing") << int(Qt::Key_5) << int(Qt::AltModifier) << "5" << int(Kind::Blocked)
                                         << QByteArray();
    // Alt pressed alone passes, unlike Alt with a digit.
    QTest::newRow("Alt alone") << int(Qt::Key_Alt) << int(Qt::AltModifier) << "" << int(Kind::Passes) << QByteArray();
  }

  void keyMeanings() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QByteArray, characters);
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    const KeyMeaning meaning = meaningOfKeyPress(event);
    QCOMPARE(int(meaning.kind), kind);
    QByteArray got;
    // Every character, or '?' for an empty one, is appended so the whole result can be compared as
    // one byte string.
    for (const std::optional<char>& character : meaning.characters) got.append(character.value_or('?'));
    QCOMPARE(got, characters);
  }

  void textsCrossTheBoundaryAsWindows1252() {
    // toQt reads bytes as Windows-1252 and fromQt writes them back; a character with no byte
    // becomes one '?', including the emoji that QString holds as two code units.
    QCOMPARE(toQt("\x80 5 \xE9t\xE9"), QString::fromUtf8("€ 5 été"));
    QCOMPARE(fromQt(QString::fromUtf8("€ 5 été")), std::string("\x80 5 \xE9t\xE9"));
    QCOMPARE(fromQt(QString::fromUtf8("日 \U0001F600")), std::string("? ?"));
    // Every byte value from 0 to 255 must survive the round trip unchanged.
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      QCOMPARE(fromQt(toQt(one)), one);
    }
  }

  void helpFileIsLookedForInOrder() {
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    const QStringList directories{first.path(), second.path()};
    // With the file in no directory the search gives nullopt.
    QCOMPARE(findHelpFile(QStringLiteral("Tavelo.hlp"), directories), std::nullopt);
    QFile inSecond(second.filePath(QStringLiteral("Tavelo.hlp")));
    QVERIFY(inSecond.open(QIODevice::WriteOnly));
    inSecond.close();
    QCOMPARE(findHelpFile(QStringLiteral("Tavelo.hlp"), directories), second.filePath(QStringLiteral("Tavelo.hlp")));
    // A directory named like the help file in the first directory is passed over, so the file in
    // the second directory is still the one found.
    QVERIFY(QDir(first.path()).mkdir(QStringLiteral("Tavelo.hlp")));  // a directory is no help file
    QCOMPARE(findHelpFile(QStringLiteral("Tavelo.hlp"), directories), second.filePath(QStringLiteral("Tavelo.hlp")));
  }

  void missingHelpFileShowsNothing() {
    QTemporaryDir empty;
    // The service searches only the empty directory, so the file cannot be found; showContents
    // must then give false without opening a window.
    QtHelpService sut(QStringList{empty.path()});
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    QVERIFY(!sut.showContents("Tavelo.hlp"));
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
  }

  // The shipped help document opens at a contents page whose links reach its pages.
  void shippedHelpDocumentHasItsContentsPage() {
    // The program's own directory in the build tree, where it looks first.
    const std::optional<QString> path =
        findHelpFile(QStringLiteral("Tavelo.hlp"), QStringList{QStringLiteral(TAVELO_PROGRAM_DIR)});
    QVERIFY2(path.has_value(), "Tavelo.hlp is copied beside the program in the build tree");
    HelpWindow help;  // never shown
    // Loads the found file and goes to the anchor named "contents".
    help.showPage(QUrl::fromLocalFile(*path), QStringLiteral("contents"));
    QTextDocument& document = *help.browser().document();
    QVERIFY(document.toPlainText().contains(QStringLiteral("Tavelo Help: Contents")));
    // Each page must be present as a named anchor in the document's HTML, so links from the
    // contents page have somewhere to land.
    for (const char* page : {"converting", "decimals", "main-money", "destination", "keys", "saving", "rates"}) {
      QVERIFY2(document.toHtml().contains(QStringLiteral("name=\"%1\"").arg(QLatin1String(page))), page);
    }
  }

  void plainBoxHasTheTitleNoIconAndOk() {
    // The application title set here becomes the window title of the plain box.
    platform::setApplicationTitle("Tavelo for Windows 3.x or Win 95");
    QString title;
    QString text;
    QMessageBox::Icon icon{};
    whenBoxShows([&](QMessageBox& box) {
      title = box.windowTitle();
      text = box.text();
      icon = box.icon();
      QCOMPARE(box.buttons().size(), qsizetype{1});
      box.button(QMessageBox::Ok)->click();
    });
    QtMessageBoxes sut;
    // showPlain blocks in the box's modal loop until the click, so the captured values are set by
    // the time it returns.
    sut.showPlain("Bye Bye");
    QCOMPARE(title, QStringLiteral("Tavelo for Windows 3.x or Win 95"));
    QCOMPARE(text, QStringLiteral("Bye Bye"));
    QCOMPARE(icon, QMessageBox::NoIcon);
  }

  void errorReportAndFatalReportShowTheStopIcon() {
    platform::setApplicationTitle("Tavelo for Windows 3.x or Win 95");
    QStringList titles;
    // One recorder serves both boxes; whenBoxShows is called before each box because each zero
    // timer fires only once.
    const auto record = [&titles](QMessageBox& box) {
      titles.append(box.windowTitle());
      QCOMPARE(box.icon(), QMessageBox::Critical);
      box.button(QMessageBox::Ok)->click();
    };
    QtMessageBoxes sut;
    whenBoxShows(record);
    sut.showErrorReport("Floating point overflow.");
    whenBoxShows(record);
    sut.showFatal("Exception EOverflow in module tavelo.\nFloating point overflow.");
    // The error report carries the application title, while the fatal report is titled
    // "Application Error".
    QCOMPARE(titles,
             (QStringList{QStringLiteral("Tavelo for Windows 3.x or Win 95"), QStringLiteral("Application Error")}));
  }

  // An error quoting a NUL byte reaches the report whole; the box marks the NUL.
  void errorReportMarksANulInTheMessage() {
    QString text;
    whenBoxShows([&text](QMessageBox& box) {
      text = box.text();
      box.button(QMessageBox::Ok)->click();
    });
    QtMessageBoxes boxes;
    // The installed boxes are the ones the reported error reaches; they are taken away again
    // afterwards because `boxes` is local to this test.
    platform::setMessageBoxes(&boxes);
    atHandlerEdge([] {
      // The explicit length of 3 keeps the NUL inside the view, and the literal is split so the
      // '5' is not read as part of the escape.
      throw EConvertError::invalidFloat(
          std::string_view("1\0"
                           "5",
                           3));
    });
    platform::setMessageBoxes(nullptr);
    // The three escaped bytes are the UTF-8 marker the box shows in place of the NUL; the literal
    // is split so the '5' is not taken as one more hex digit.
    QCOMPARE(text, QString::fromUtf8("'1\xE2\x90\x80"
                                     "5' is not a valid floating point value."));
  }

  // Closing the box and pressing Escape are both expected to count as Cancel.
  void questionBoxAnswers_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::newRow("&Yes") << "&Yes" << int(platform::BoxAnswer::Yes);
    QTest::newRow("&No") << "&No" << int(platform::BoxAnswer::No);
    QTest::newRow("Cancel") << "Cancel" << int(platform::BoxAnswer::Cancel);
    QTest::newRow("closing the box") << "close" << int(platform::BoxAnswer::Cancel);
    QTest::newRow("Escape") << "Escape" << int(platform::BoxAnswer::Cancel);
  }

  void questionBoxAnswers() {
    QFETCH(QString, action);
    QFETCH(int, answer);
    QStringList buttons;
    QString title;
    whenBoxShows([&](QMessageBox& box) {
      title = box.windowTitle();
      QCOMPARE(box.icon(), QMessageBox::Question);
      for (QAbstractButton* button : box.buttons()) buttons.append(button->text());
      if (action == QLatin1String("close")) {
        box.close();
      } else if (action == QLatin1String("Escape")) {
        QTest::keyClick(&box, Qt::Key_Escape);
      } else {
        QPushButton* button = buttonWithText(box, action);
        QVERIFY(button != nullptr);
        button->click();
      }
    });
    QtMessageBoxes sut;
    // askConfirm blocks until the action in whenBoxShows answers, then returns the answer,
    // compared here as an int.
    QCOMPARE(int(sut.askConfirm("Enregistrer les modifications ?")), answer);
    QCOMPARE(title, QStringLiteral("Confirm"));
    // Sorted so that the check does not depend on the order of buttons in the box.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes"), QStringLiteral("Cancel")}));
  }
};

}  // namespace tavelo::window

TAVELO_GUI_TEST_MAIN(tavelo::window::WindowPartsTest)
#include "window_parts_test.moc"
