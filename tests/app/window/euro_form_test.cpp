// The converter window driven with real key and mouse events (offscreen).
#include <functional>
#include <map>
#include <memory>

#include <QAbstractItemView>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "app/core/currency_table.h"
#include "app/core/globale.h"
#include "app/core/key_filter.h"
#include "app/core/main_state.h"
#include "app/core/settings_file.h"
#include "app/number/number_text.h"
#include "app/number/real48.h"
#include "app/window/euro_form.h"
#include "app/window/qt_text.h"
#include "platform/decimal_separator.h"
#include "tests/app/window/euro_window_test.h"
#include "tests/app/window/gui_test_main.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo {
namespace {

using platform::BoxAnswer;
using testing::ShownBox;
using window::toQt;

// The settings file lives under XDG_CONFIG_HOME. init deletes that directory, so the file exists
// only if the test made the window write it.
QString configFile() { return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Tavelo.ini")); }

QString readConfigFile() {
  QFile file(configFile());
  // A missing or unreadable file gives an empty string, so the contains checks fail and print
  // nothing saved.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Chooses an item the way a user does: opens the list and clicks the row.
void chooseFromList(QComboBox& list, int row) {
  list.showPopup();
  QAbstractItemView* view = list.view();
  // The row's rectangle is only meaningful once the popup is shown and laid out, so wait for it
  // before computing the click point.
  QVERIFY(QTest::qWaitFor([view] { return view->isVisible(); }));
  const QRect rect = view->visualRect(view->model()->index(row, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  // Waiting for the popup to close lets the list handle the click before the caller checks the
  // window's state.
  QVERIFY(QTest::qWaitFor([view] { return !view->isVisible(); }));
}

// Empties a number field with End and Backspace, as a user would.
void emptyField(QLineEdit& field) {
  // End first puts the cursor after the last character, so each Backspace removes one; the loop
  // stops when the field is empty.
  QTest::keyClick(&field, Qt::Key_End);
  while (!field.text().isEmpty()) QTest::keyClick(&field, Qt::Key_Backspace);
}

}  // namespace

// Drives the converter window with real key and mouse events, offscreen. Each test starts from a
// fresh window and no settings file. m_boxes records every message box shown, and m_help and
// m_opener record requests for help and web pages. The checks read the fields, the shared
// Settings, Modified and ComboTyped values, and the settings file on disk.
class EuroFormTest : public testing::EuroWindowTest {
  Q_OBJECT

 private:
  const window::EuroControls& c() const { return m_sut->controls(); }

  // Texts of the recorded boxes of one kind, in the order they were shown.
  std::vector<std::string> boxTexts(ShownBox::Kind kind) const {
    std::vector<std::string> texts;
    for (const ShownBox& box : m_boxes->shown()) {
      if (box.kind == kind) texts.push_back(box.text);
    }
    return texts;
  }

  // Focus moves to the field first, as when a user types. Each character is then sent as its own
  // press and release, so each release can trigger a conversion.
  void typeIn(QWidget& field, const char* text) {
    field.setFocus();
    QTest::keyClicks(&field, QString::fromLatin1(text));
  }

 private slots:
  void init() {
    // Removing the configuration directory makes every test start without Tavelo.ini and lets
    // later checks tell whether a close wrote one.
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
    // Message boxes use this title, as refusedKeysTypeNothing and
    // errorInAConversionIsReportedAndTheWindowGoesOn check.
    platform::setApplicationTitle("Tavelo for Windows 3.x or Win 95");
    m_help.asked.clear();
    m_opener.opened.clear();
    // Start-up as the program does it, without a settings file.
    startWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_sut.get()));
  }

  void cleanup() { stopWindow(); }

  void controlsAreCreatedInOrderAtTheirPlaces() {
    struct Row {
      const char* name;
      QRect rect;
    };
    // Rows follow creation order, because children() lists a window's children in the order they
    // were created.
    const Row rows[] = {
        {"Bevel1", {8, 8, 417, 145}},          {"LbDevise", {16, 19, 222, 20}},
        {"Euros", {16, 52, 196, 20}},          {"ImgSigle", {8, 176, 73, 73}},
        {"LbArrondi", {104, 114, 131, 17}},    {"LbDEVTX", {88, 200, 96, 16}},
        {"CHXDev", {88, 168, 104, 16}},        {"LbSiteConnection", {5, 154, 251, 10}},
        {"LbDevDev", {104, 135, 255, 11}},     {"LbDevdest", {16, 84, 248, 20}},
        {"lbCHXDevdest", {88, 232, 144, 16}},  {"SpinEdArrondi", {368, 110, 49, 26}},
        {"ComboDevise", {264, 160, 153, 24}},  {"BtnApply", {88, 256, 265, 25}},
        {"PanelInfo", {0, 289, 430, 18}},      {"BbtnHelp", {40, 112, 33, 25}},
        {"EdTaux", {264, 192, 153, 24}},       {"EdFrancs", {264, 16, 153, 24}},
        {"EdEuros", {264, 48, 153, 24}},       {"EdDevDest", {264, 80, 153, 24}},
        {"ComboDevDest", {264, 224, 153, 22}},
    };
    // A window not shown yet: its controls as created, before the first activation.
    TEuro fresh({m_help, m_opener});
    QList<QWidget*> children;
    for (QObject* child : fresh.children()) {
      if (auto* widget = qobject_cast<QWidget*>(child)) children.append(widget);
    }
    // The counts must match before the loop, which indexes rows by the children's positions.
    QCOMPARE(children.size(), qsizetype{std::size(rows)});
    for (qsizetype i = 0; i < children.size(); ++i) {
      const Row& row = rows[i];
      QCOMPARE(children[i]->objectName(), QLatin1String(row.name));
      QCOMPARE(children[i]->geometry(), row.rect);
    }
    QCOMPARE(fresh.objectName(), QStringLiteral("Euro"));
    QCOMPARE(fresh.size(), QSize(430, 307));
    QCOMPARE(fresh.windowTitle(), QStringLiteral("Programme de conversion rapide pour l'EURO Windows 3.x"));
    QCOMPARE(fresh.controls().EdTaux->text(), QStringLiteral("EdTaux"));
    QCOMPARE(fresh.controls().ComboDevise->itemText(0), QStringLiteral("Francs FRANCAIS"));
    QVERIFY(!fresh.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!fresh.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  }

  void startWithoutSettingsFile() {
    QCOMPARE(m_sut->windowTitle(), QStringLiteral("Program for quick calculation in EURO for Win 95 V2.0"));
    QCOMPARE(c().LbDevise->text(), QStringLiteral("FRENCH Francs"));
    QCOMPARE(c().ComboDevise->currentText(), QStringLiteral("FRENCH Francs"));
    QCOMPARE(c().EdTaux->text(), QStringLiteral("6.55957"));
    QCOMPARE(c().LbDevdest->text(), QStringLiteral("Destination Money"));
    // The leading blanks are part of the expected text.
    QCOMPARE(c().EdDevDest->text(), QStringLiteral("      NO SELECTION"));
    QCOMPARE(c().SpinEdArrondi->value(), 2);
    // -1 means no destination money is chosen yet.
    QCOMPARE(c().ComboDevDest->currentIndex(), -1);
    QCOMPARE(c().ComboDevDest->itemText(10), QStringLiteral("FINLAND Mark"));
    QCOMPARE(c().ComboDevise->itemText(4), QStringLiteral("IRISH Pound"));
    QCOMPARE(c().BtnApply->text(), QStringLiteral("Apply the changes"));
    QCOMPARE(QApplication::focusWidget(), c().EdFrancs);
    QCOMPARE(Modified, std::uint8_t{0});
    QVERIFY(m_boxes->shown().empty());
  }

  // The captions of the first activation fit their texts when the window is
  // first painted, though their widths are set after it is shown.
  void captionsFitTheirTextsByTheFirstPaint() {
    // The running window is stopped so that the filter is installed before the next start paints
    // anything.
    stopWindow();
    class FirstPaints final : public QObject {
     public:
      std::map<QString, int> widths;  // a label's width at its first paint
      // try_emplace keeps only a label's first paint width. Returning false lets every paint go on
      // as usual.
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto* label = qobject_cast<QLabel*>(watched); label != nullptr && event->type() == QEvent::Paint) {
          widths.try_emplace(label->objectName(), label->width());
        }
        return false;
      }
    } firstPaints;
    qApp->installEventFilter(&firstPaints);
    startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_sut.get()));
    const QLabel* const captions[] = {c().LbDevise,         c().LbDevdest, c().LbArrondi, c().LbDevDev,
                                      c().LbSiteConnection, c().CHXDev,    c().LbDEVTX,   c().lbCHXDevdest};
    // Other labels may paint too, so wait until at least the captions' count has been recorded.
    QTRY_VERIFY(firstPaints.widths.size() >= std::size(captions));
    qApp->removeEventFilter(&firstPaints);
    for (const QLabel* label : captions) {
      QVERIFY2(firstPaints.widths.contains(label->objectName()), qPrintable(label->objectName()));
      // The width at the first paint must already equal the width the label's text needs now.
      QCOMPARE(firstPaints.widths.at(label->objectName()), label->sizeHint().width());
    }
  }

  void keyReleaseConverts_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("francs");
    QTest::addColumn<QString>("euros");
    // Worked rows: 100 / 6.55957 = 15.2449…, shown as 15.24. 65596 / 6.55957 = 10000.046…, which
    // rounds to 10000.05 and not 10000.00. With 3 decimals, ten million gives 1524490.172.
    QTest::newRow("100 francs") << "EdFrancs" << 2 << "100"
                                << "100"
                                << "15.24";
    QTest::newRow("ten million francs") << "EdFrancs" << 2 << "10000000"
                                        << "10000000"
                                        << "1524490.17";
    QTest::newRow("65596 francs, not 10000.00") << "EdFrancs" << 2 << "65596"
                                                << "65596"
                                                << "10000.05";
    QTest::newRow("ten million francs, 3 decimals") << "EdFrancs" << 3 << "10000000"
                                                    << "10000000"
                                                    << "1524490.172";
    QTest::newRow("comma typed as the separator") << "EdFrancs" << 2 << "6,55957"
                                                  << "6.55957"
                                                  << "1.00";
    // Typing in the euro field converts the other way: 1 × 6.55957 rounds to 6.56 with 2 decimals.
    QTest::newRow("1 euro") << "EdEuros" << 2 << "1"
                            << "6.56"
                            << "1";
    QTest::newRow("100 euros") << "EdEuros" << 2 << "100"
                               << "655.96"
                               << "100";
  }

  void keyReleaseConverts() {
    QFETCH(QString, field);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    // The number of decimals is set before typing, because each key release converts with the
    // current value.
    c().SpinEdArrondi->setValue(decimals);
    QLineEdit* edit = m_sut->findChild<QLineEdit*>(field);
    QVERIFY(edit != nullptr);
    typeIn(*edit, typed.toLatin1().constData());
    QTEST(c().EdFrancs->text(), "francs");
    QTEST(c().EdEuros->text(), "euros");
    QCOMPARE(c().EdDevDest->text(), QStringLiteral("      NO SELECTION"));  // no destination chosen
    QVERIFY(m_boxes->shown().empty());
  }

  void emptyingTheMainFieldEmptiesAllAmounts() {
    typeIn(*c().EdFrancs, "12");
    // 12 / 6.55957 = 1.829…, shown as 1.83.
    QCOMPARE(c().EdEuros->text(), QStringLiteral("1.83"));
    QTest::keyClick(c().EdFrancs, Qt::Key_Backspace);
    QTest::keyClick(c().EdFrancs, Qt::Key_Backspace);
    QCOMPARE(c().EdEuros->text(), QString());
    // Emptying the main field also clears the destination field, which held NO SELECTION until
    // then.
    QCOMPARE(c().EdDevDest->text(), QString());
  }

  void refusedKeysTypeNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("letter a") << int(Qt::Key_A) << none << "a";
    QTest::newRow("letter b") << int(Qt::Key_B) << none << "b";
    QTest::newRow("blank") << int(Qt::Key_Space) << none << " ";
    QTest::newRow("minus") << int(Qt::Key_Minus) << none << "-";
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << "\r";
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "\x1b";
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << "c";
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << "v";
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << ctrl << "x";
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << "a";
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << "z";
    QTest::newRow("euro sign") << int(Qt::Key_unknown) << none << QString(QChar(0x20AC));
    QTest::newRow("outside Windows-1252") << int(Qt::Key_unknown) << none << QString(QChar(0x65E5));
  }

  // Each refused key shows the message once and changes neither the field nor
  // the clipboard.
  void refusedKeysTypeNothing() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    // A known clipboard text shows whether a refused copy, cut or paste shortcut reached the
    // clipboard or the field.
    QGuiApplication::clipboard()->setText(QStringLiteral("999"));
    QLineEdit& rate = *c().EdTaux;
    rate.setFocus();
    // With the whole text selected, any character or Ctrl+X that got through would replace or
    // remove the rate.
    rate.selectAll();
    QTest::sendKeyEvent(QTest::Click, &rate, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(rate.text(), QStringLiteral("6.55957"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("999"));
    // Exactly one message per refused key, and it is a plain box.
    QCOMPARE(m_boxes->texts(), std::vector<std::string>{std::string(kNotANumberMessage)});
    QCOMPARE(m_boxes->shown().front().kind, ShownBox::Kind::Plain);
    QCOMPARE(m_boxes->shown().front().title, std::string("Tavelo for Windows 3.x or Win 95"));
  }

  // Alt or Meta with a key types no character: nothing reaches the field
  // around its filter, and no message is shown.
  void altKeysTypeNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::newRow("Alt+a") << int(Qt::Key_A) << int(Qt::AltModifier) << "a";
    QTest::newRow("Alt+5") << int(Qt::Key_5) << int(Qt::AltModifier) << "5";
    QTest::newRow("Meta+x") << int(Qt::Key_X) << int(Qt::MetaModifier) << "x";
    QTest::newRow("Ctrl+Alt+b") << int(Qt::Key_B) << int(Qt::ControlModifier | Qt::AltModifier) << "b";
  }

  void altKeysTypeNothing() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QLineEdit& rate = *c().EdTaux;
    rate.setFocus();
    // End puts the cursor after the rate, so a character that got through would be appended and
    // change the text.
    QTest::keyClick(&rate, Qt::Key_End);
    QTest::sendKeyEvent(QTest::Click, &rate, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(rate.text(), QStringLiteral("6.55957"));
    QVERIFY(m_boxes->shown().empty());
  }

  void lettersAreRefusedKeyByKey() {
    typeIn(*c().EdTaux, "abc");
    QCOMPARE(c().EdTaux->text(), QStringLiteral("6.55957"));
    // Each of the three refused letters shows its own message.
    QCOMPARE(m_boxes->texts(), std::vector<std::string>(3, std::string(kNotANumberMessage)));
  }

  void editingKeysStillWork() {
    QLineEdit& amount = *c().EdFrancs;
    QGuiApplication::clipboard()->setText(QStringLiteral("999"));
    typeIn(amount, "12,5");
    QCOMPARE(amount.text(), QStringLiteral("12.5"));  // the comma types the regional "."
    QTest::keyClick(&amount, Qt::Key_Left);
    // Left puts the cursor before the 5, so Backspace removes the ".": 12.5 becomes 125.
    QTest::keyClick(&amount, Qt::Key_Backspace);
    QCOMPARE(amount.text(), QStringLiteral("125"));
    QTest::keyClick(&amount, Qt::Key_Home);
    // Home then Delete removes the leading 1, leaving 25.
    QTest::keyClick(&amount, Qt::Key_Delete);
    QCOMPARE(amount.text(), QStringLiteral("25"));
    QTest::keyClick(&amount, Qt::Key_Insert, Qt::ShiftModifier);  // a paste shortcut without a character
    QCOMPARE(amount.text(), QStringLiteral("25"));
    // 25 / 6.55957 = 3.811…, shown as 3.81.
    QCOMPARE(c().EdEuros->text(), QStringLiteral("3.81"));  // every release converted
    QVERIFY(m_boxes->shown().empty());
  }

  void emptiedRateAnswersErrorInRate() {
    emptyField(*c().EdTaux);
    const Real48 before = Settings.FFTaux;
    QTest::mouseClick(c().BtnApply, Qt::LeftButton);
    // With an empty rate, Apply refuses the change: the stored rate stays as it was and Modified
    // stays 0.
    QCOMPARE(m_boxes->texts(), std::vector<std::string>{"ERROR in Rate !"});
    QCOMPARE(Settings.FFTaux, before);
    QCOMPARE(Modified, std::uint8_t{0});
  }

  void italianLireAppliedThenCloseAsksToSave() {
    chooseFromList(*c().ComboDevise, 5);
    // Choosing a table money fills the rate with five decimals. The caption still shows the old
    // label until Apply.
    QCOMPARE(c().EdTaux->text(), QStringLiteral("1936.27000"));
    QCOMPARE(c().LbDevise->text(), QStringLiteral("FRENCH Francs"));
    QTest::mouseClick(c().BtnApply, Qt::LeftButton);
    // A successful Apply confirms the rate, renames the caption, stores the label and sets
    // Modified to 1.
    QCOMPARE(m_boxes->texts(), std::vector<std::string>{"Correct Rate format!"});
    QCOMPARE(c().LbDevise->text(), QStringLiteral("ITALIAN Lire"));
    QCOMPARE(Settings.LabelDevise, std::string("ITALIAN Lire"));
    QCOMPARE(Modified, std::uint8_t{1});

    m_boxes->clear();
    m_sut->close();  // the recorder answers Cancel
    QCOMPARE(m_boxes->texts(), std::vector<std::string>{"Enregistrer les modifications ?"});
    QCOMPARE(m_boxes->shown().front().title, std::string("Confirm"));
    QVERIFY(m_sut->isVisible());
  }

  // The field shows the whole rate, so Apply stores the table's six bytes and
  // a million Irish pounds give the exact euro amount.
  void irishPoundAppliesTheWholeRate() {
    chooseFromList(*c().ComboDevise, 4);
    QCOMPARE(c().EdTaux->text(), QStringLiteral("0.787564"));
    QTest::mouseClick(c().BtnApply, Qt::LeftButton);
    // Apply stores the table's own Real48 bytes rather than a value parsed back from the text
    // shown.
    QCOMPARE(Settings.FFTaux, kDeviseDefinitions[4].taux);
    typeIn(*c().EdFrancs, "1000000");
    // 1000000 / 0.787564 = 1269738.08…, shown with 2 decimals.
    QCOMPARE(c().EdEuros->text(), QStringLiteral("1269738.08"));
  }

  void germanMarkAsDestination() {
    typeIn(*c().EdFrancs, "50");
    chooseFromList(*c().ComboDevDest, 2);
    QCOMPARE(c().LbDevdest->text(), QStringLiteral("GERMAN Mark"));
    // Choosing a destination sets 3 decimals, clears the three amounts and sets Modified.
    QCOMPARE(c().SpinEdArrondi->value(), 3);
    QCOMPARE(c().EdFrancs->text(), QString());
    QCOMPARE(c().EdEuros->text(), QString());
    QCOMPARE(c().EdDevDest->text(), QString());
    QCOMPARE(Modified, std::uint8_t{1});
    QCOMPARE(Settings.DevDestTaux, kDeviseDefinitions[2].taux);

    typeIn(*c().EdFrancs, "100");
    QCOMPARE(c().EdEuros->text(), QStringLiteral("15.245"));
    // 100 / 6.55957 = 15.2449… rounds to 15.245, and 15.2449… × 1.95583 = 29.816… gives the
    // destination amount.
    QCOMPARE(c().EdDevDest->text(), QStringLiteral("29.816"));
  }

  void clickInAnAmountFieldEmptiesAllThree_data() {
    QTest::addColumn<QString>("clicked");
    QTest::newRow("EdEuros") << "EdEuros";
    QTest::newRow("EdFrancs") << "EdFrancs";
  }

  void clickInAnAmountFieldEmptiesAllThree() {
    QFETCH(QString, clicked);
    // A destination is chosen first, so the destination field holds text for the click to clear.
    chooseFromList(*c().ComboDevDest, 2);
    typeIn(*c().EdFrancs, "100");
    QVERIFY(!c().EdDevDest->text().isEmpty());
    QTest::mouseClick(m_sut->findChild<QLineEdit*>(clicked), Qt::LeftButton);
    QCOMPARE(c().EdFrancs->text(), QString());
    QCOMPARE(c().EdEuros->text(), QString());
    QCOMPARE(c().EdDevDest->text(), QString());
  }

  void errorInAConversionIsReportedAndTheWindowGoesOn() {
    // A zero rate makes the next conversion divide by zero.
    Settings.FFTaux = Real48{};  // a rate of 0 stored in the settings
    typeIn(*c().EdFrancs, "5");
    QCOMPARE(m_boxes->shown().size(), std::size_t{1});
    QCOMPARE(m_boxes->shown().front().kind, ShownBox::Kind::ErrorReport);
    QCOMPARE(m_boxes->shown().front().text, std::string("Floating point division by zero."));
    QCOMPARE(m_boxes->shown().front().title, std::string("Tavelo for Windows 3.x or Win 95"));
    // The typed text stays, the euro field stays empty, and the error is reported once in an
    // error-report box.
    QCOMPARE(c().EdFrancs->text(), QStringLiteral("5"));
    QCOMPARE(c().EdEuros->text(), QString());
    QVERIFY(m_sut->isVisible());
  }

  void unparsableAmountIsReported() {
    // setText bypasses the key filter, and the End key's release then converts the unparsable
    // text.
    c().EdEuros->setText(QStringLiteral("1.2.3"));  // as a paste through the context menu leaves it
    c().EdEuros->setFocus();
    QTest::keyClick(c().EdEuros, Qt::Key_End);
    QCOMPARE(boxTexts(ShownBox::Kind::ErrorReport),
             std::vector<std::string>{"'1.2.3' is not a valid floating point value."});
    QCOMPARE(c().EdFrancs->text(), QString());
  }

  // The main amount is written before the destination amount overflows: it
  // keeps its new text, and the error is reported.
  void fieldsWrittenBeforeAnErrorKeepTheirText() {
    chooseFromList(*c().ComboDevDest, 9);            // Escudo PORTUGAL, 200.482 per euro
    c().EdEuros->setText(QStringLiteral("1E4930"));  // pasted: the filter never sees the E
    c().EdEuros->setFocus();
    // 1E4930 × 6.55957 still fits in Extended, so the main field is written. The destination,
    // 1E4930 × 200.482 ≈ 2.0E4932, is past the largest Extended and overflows.
    QTest::keyClick(c().EdEuros, Qt::Key_End);
    QCOMPARE(boxTexts(ShownBox::Kind::ErrorReport), std::vector<std::string>{"Floating point overflow."});
    QCOMPARE(c().EdFrancs->text(), QStringLiteral("6.55957E4930"));
    QCOMPARE(c().EdDevDest->text(), QString());
  }

  void closeWithModifiedSettings_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("afterQuestion");
    QTest::newRow("Cancel keeps the window") << int(BoxAnswer::Cancel) << false << false << QString();
    // Only No shows a second box after the question; Yes writes the file and Cancel keeps the
    // window.
    QTest::newRow("No says Bye Bye") << int(BoxAnswer::No) << true << false << "Bye Bye";
    QTest::newRow("Yes saves") << int(BoxAnswer::Yes) << true << true << QString();
  }

  void closeWithModifiedSettings() {
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(bool, written);
    QFETCH(QString, afterQuestion);
    chooseFromList(*c().ComboDevDest, 2);
    // The answer is given to the recorder for the question asked by the close. clear drops the
    // boxes recorded so far, so only the close's boxes are compared.
    m_boxes->answerNext(BoxAnswer(answer));
    m_boxes->clear();
    int closedCalls = 0;
    m_sut->setOnClosed([&closedCalls] { ++closedCalls; });

    m_sut->close();

    std::vector<std::string> expected{"Enregistrer les modifications ?"};
    if (!afterQuestion.isEmpty()) expected.push_back(afterQuestion.toStdString());
    QCOMPARE(m_boxes->texts(), expected);
    QCOMPARE(m_sut->isVisible(), !closed);
    QCOMPARE(closedCalls, closed ? 1 : 0);
    // Only a Yes answer leaves a settings file, because init removed the directory.
    QCOMPARE(QFile::exists(configFile()), written);
    if (written) {
      const QString saved = readConfigFile();
      QVERIFY2(saved.contains(QStringLiteral("LabelDevDest=GERMAN Mark")), qPrintable(saved));
      // Rates are saved as their widened Real48 values to 15 significant digits, not as the
      // nominal rates. The FFTaux text matches the value WideningIsExact checks.
      QVERIFY2(saved.contains(QStringLiteral("DevDestTaux=1.95583000000079")), qPrintable(saved));
      QVERIFY2(saved.contains(QStringLiteral("FFTaux=6.55956999999762")), qPrintable(saved));
    }
  }

  // A close asked while the question is open (a signal handled in the box's
  // loop): a request leaves the answer to decide; an end without asking closes
  // the window whatever the box answered once it was closed, saving nothing.
  void closeRequestsWhileTheQuestionIsOpen_data() {
    QTest::addColumn<bool>("end");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("written");
    QTest::newRow("request, then Cancel") << false << int(BoxAnswer::Cancel) << false << false;
    QTest::newRow("request, then Yes") << false << int(BoxAnswer::Yes) << true << true;
    QTest::newRow("end, box closed") << true << int(BoxAnswer::Cancel) << true << false;
  }

  void closeRequestsWhileTheQuestionIsOpen() {
    QFETCH(bool, end);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(bool, written);
    chooseFromList(*c().ComboDevDest, 2);
    // Stands in for the message boxes. It runs whileAsking inside the question, the way a close
    // arriving during the box's own event loop would be handled, then returns the chosen answer.
    class AskingBoxes final : public platform::MessageBoxes {
     public:
      std::function<void()> whileAsking;
      BoxAnswer answer = BoxAnswer::Cancel;
      int questions = 0;
      void showPlain(std::string_view) override {}
      BoxAnswer askConfirm(std::string_view) override {
        ++questions;
        whileAsking();
        return answer;
      }
      void showErrorReport(std::string_view) override {}
      void showFatal(std::string_view) override {}
    } boxes;
    boxes.answer = BoxAnswer(answer);
    // end stands for an end without asking, which closes at once; otherwise the close is only
    // requested, and the pending answer decides.
    boxes.whileAsking = [this, end] { end ? m_sut->closeWithoutAsking() : m_sut->requestClose(); };
    platform::setMessageBoxes(&boxes);
    int closedCalls = 0;
    m_sut->setOnClosed([&closedCalls] { ++closedCalls; });

    // The close box, as the window system reports it to the window.
    QCloseEvent closeBox;
    // The close event goes to the native window, as when the window system reports its close box.
    QCoreApplication::sendEvent(m_sut->windowHandle(), &closeBox);

    // The recorder is put back before the checks, because a failing QCOMPARE returns early and
    // would leave boxes, a local, installed.
    platform::setMessageBoxes(m_boxes.get());
    // The second close request inside the question asks no second question.
    QCOMPARE(boxes.questions, 1);
    QCOMPARE(closedCalls, closed ? 1 : 0);
    QCOMPARE(m_sut->isVisible(), !closed);
    // A closed window has also given up its native window.
    QCOMPARE(m_sut->windowHandle() != nullptr && m_sut->windowHandle()->handle() != nullptr, !closed);
    QCOMPARE(QFile::exists(configFile()), written);
  }

  void endWithoutAskingSavesNothing() {
    chooseFromList(*c().ComboDevDest, 2);
    int closedCalls = 0;
    m_sut->setOnClosed([&closedCalls] { ++closedCalls; });
    // A modified window still closes at once: no question, no file, and onClosed runs once.
    m_sut->closeWithoutAsking();
    QVERIFY(!m_sut->isVisible());
    QCOMPARE(closedCalls, 1);
    QVERIFY(m_boxes->shown().empty());
    QVERIFY(!QFile::exists(configFile()));
  }

  void closeWithoutChangesAsksNothing() {
    int closedCalls = 0;
    m_sut->setOnClosed([&closedCalls] { ++closedCalls; });
    // With nothing modified, closing asks no question and writes nothing.
    m_sut->close();
    QVERIFY(!m_sut->isVisible());
    QCOMPARE(closedCalls, 1);
    QVERIFY(m_boxes->shown().empty());
    QVERIFY(!QFile::exists(configFile()));
  }

  void refusedSettingsWriteKeepsTheWindowOpen() {
    chooseFromList(*c().ComboDevDest, 2);
    // A directory where the settings file should be: every write is refused.
    QVERIFY(QDir().mkpath(configFile()));
    m_boxes->answerNext(BoxAnswer::Yes);
    m_boxes->clear();
    m_sut->close();
    QCOMPARE(m_boxes->texts(),
             (std::vector<std::string>{"Enregistrer les modifications ?", "Unable to write to Tavelo.ini."}));
    QCOMPARE(m_boxes->shown().back().kind, ShownBox::Kind::ErrorReport);
    // The failed write is reported as an error, the window stays open, and Modified stays 1, so
    // the next close asks again.
    QVERIFY(m_sut->isVisible());
    QCOMPARE(Modified, std::uint8_t{1});
  }

  void typingInTheMainListIgnoresItsNextChangeOnce() {
    QComboBox& list = *c().ComboDevise;
    list.setFocus();
    // A typed character changes only the list's edit text: the rate keeps its value and the flag
    // is still 0.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);  // typed: the edit changes, the rate does not
    QCOMPARE(list.currentText(), QStringLiteral("FRENCH Francsx"));
    QCOMPARE(c().EdTaux->text(), QStringLiteral("6.55957"));
    QCOMPARE(ComboTyped, std::uint8_t{0});

    // Return in the list's edit sets ComboTyped to 1 without changing anything else.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // typed, changes nothing: the flag stays
    QCOMPARE(ComboTyped, std::uint8_t{1});
    // The first choice after typing is skipped, which clears the flag; the next choice, row 2,
    // updates the rate.
    chooseFromList(list, 1);  // ignored once
    QCOMPARE(c().EdTaux->text(), QStringLiteral("6.55957"));
    chooseFromList(list, 2);
    QCOMPARE(c().EdTaux->text(), QStringLiteral("1.95583"));
  }

  void arrowsKeepTheDecimalsWithinRange() {
    QSpinBox& decimals = *c().SpinEdArrondi;
    decimals.setFocus();
    // Fifteen arrow presses each way show that the spin box stops at 12 and at 0.
    for (int i = 0; i < 15; ++i) QTest::keyClick(&decimals, Qt::Key_Up);
    QCOMPARE(decimals.value(), 12);
    for (int i = 0; i < 15; ++i) QTest::keyClick(&decimals, Qt::Key_Down);
    QCOMPARE(decimals.value(), 0);
    typeIn(*c().EdFrancs, "100");
    // With 0 decimals, 100 / 6.55957 = 15.24… is shown as 15.
    QCOMPARE(c().EdEuros->text(), QStringLiteral("15"));
  }

  // While its text is empty the conversions read 0 decimals; leaving the field
  // brings a value in range back.
  void emptiedDecimalsReadAsZeroAndComeBackOnLeaving() {
    QSpinBox& decimals = *c().SpinEdArrondi;
    decimals.setFocus();
    QTest::keyClick(&decimals, Qt::Key_End);
    QTest::keyClick(&decimals, Qt::Key_Backspace);
    QCOMPARE(decimals.text(), QString());
    c().EdFrancs->setText(QStringLiteral("100"));
    QTest::keyClick(c().EdFrancs, Qt::Key_End);  // a release without focus moving: the spin keeps its text
    // The empty spin box counts as 0 decimals, so 100 francs give 15.
    QCOMPARE(c().EdEuros->text(), QStringLiteral("15"));
    c().EdFrancs->setFocus();
    // Moving focus away from the spin box gives it back a text and a value from 0 to 12.
    QVERIFY(!decimals.text().isEmpty());
    QVERIFY(decimals.value() >= 0 && decimals.value() <= 12);
  }

  void helpButtonAndEuroPictureAskTheDesktop() {
    QTest::mouseClick(c().BbtnHelp, Qt::LeftButton);
    QTest::mouseClick(c().BbtnHelp, Qt::LeftButton);
    QTest::mouseClick(c().ImgSigle, Qt::LeftButton);
    // Every help click asks for the help file, and the picture's click opens the site once;
    // neither shows a box.
    QCOMPARE(m_help.asked, (std::vector<std::string>{"Tavelo.hlp", "Tavelo.hlp"}));
    QCOMPARE(m_opener.opened, std::vector<std::string>{window::kMakersSite});
    QVERIFY(m_boxes->shown().empty());
  }
};

}  // namespace tavelo

TAVELO_GUI_TEST_MAIN(tavelo::EuroFormTest)
#include "euro_form_test.moc"
