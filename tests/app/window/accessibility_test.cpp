// The converter window as a screen reader sees it, through Qt's accessibility
// interfaces: names, descriptions, the labelled-by relations, and names kept
// current when a label changes at run time.
#include <memory>

#include <QAccessible>
#include <QTest>

#include "app/core/globale.h"
#include "app/core/main_state.h"
#include "app/core/settings_file.h"
#include "app/window/euro_form.h"
#include "platform/decimal_separator.h"
#include "tests/app/window/euro_window_test.h"
#include "tests/app/window/gui_test_main.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo {
namespace {

QAccessibleInterface* accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

QString nameOf(QObject* object) {
  QAccessibleInterface* face = accessible(object);
  return face == nullptr ? QString() : face->text(QAccessible::Name);
}

QString descriptionOf(QObject* object) {
  QAccessibleInterface* face = accessible(object);
  return face == nullptr ? QString() : face->text(QAccessible::Description);
}

// The objects of the interfaces that label `object` (its labelled-by relation).
QList<QObject*> labelsOf(QObject* object) {
  QList<QObject*> labels;
  for (const auto& relation : accessible(object)->relations(QAccessible::Label))
    labels.append(relation.first->object());
  return labels;
}

// The name a screen reader announces. Qt names a list on Linux by its current
// text and lets the labelled-by relation say what the list is for; the name set
// on the list is what the relation's label says.
QString announcedName(QWidget* widget) {
  return qobject_cast<QComboBox*>(widget) != nullptr ? widget->accessibleName() : nameOf(widget);
}

}  // namespace

class AccessibilityTest : public testing::EuroWindowTest {
  Q_OBJECT

 private:
  const window::EuroControls& c() const { return m_sut->controls(); }

  QWidget* control(const QString& name) const { return m_sut->findChild<QWidget*>(name); }

 private slots:

  void init() {
    startWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_sut.get()));
  }

  void cleanup() { stopWindow(); }

  // Each control a person reaches or reads, as announced after start-up.
  void controlsAreNamedAndDescribed_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");  // the control's labelled-by relation; empty: none
    QTest::addColumn<QString>("describedAs");
    QTest::newRow("main amount") << "EdFrancs"
                                 << "FRENCH Francs"
                                 << "LbDevise"
                                 << "Amount in the main money";
    QTest::newRow("euro amount") << "EdEuros"
                                 << "EUROS"
                                 << "Euros"
                                 << "Amount in euros";
    QTest::newRow("destination amount") << "EdDevDest"
                                        << "Destination Money"
                                        << "LbDevdest"
                                        << "Amount in the destination money, read only";
    QTest::newRow("decimals") << "SpinEdArrondi"
                              << "Calculation rounding"
                              << "LbArrondi"
                              << "Number of decimals";
    QTest::newRow("main list") << "ComboDevise"
                               << "Change Main money"
                               << "CHXDev"
                               << "Label of the main money";
    QTest::newRow("rate") << "EdTaux"
                          << "Change the Rate"
                          << "LbDEVTX"
                          << "Units of the main money for one euro";
    QTest::newRow("destination list") << "ComboDevDest"
                                      << "Destination Money"
                                      << "lbCHXDevdest"
                                      << "Destination money";
    QTest::newRow("help button") << "BbtnHelp"
                                 << "Help"
                                 << ""
                                 << "Opens the help";
    QTest::newRow("euro picture") << "ImgSigle"
                                  << "Euro sign"
                                  << ""
                                  << "Opens the Tavelo web site";
    QTest::newRow("apply button") << "BtnApply"
                                  << "Apply the changes"
                                  << ""
                                  << "Keeps the label and the rate";
  }

  void controlsAreNamedAndDescribed() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, describedAs);
    QWidget* widget = control.isEmpty() ? nullptr : this->control(control);
    QVERIFY(widget != nullptr);
    QCOMPARE(announcedName(widget), name);
    QVERIFY2(descriptionOf(widget).startsWith(describedAs), qPrintable(descriptionOf(widget)));
    if (!label.isEmpty()) QCOMPARE(labelsOf(widget), QList<QObject*>{this->control(label)});
  }

  // Whatever Tab reaches has a name to announce.
  void everyControlTabReachesHasAName() {
    int reached = 0;
    for (QWidget* widget = m_sut->nextInFocusChain(); widget != m_sut.get(); widget = widget->nextInFocusChain()) {
      if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(m_sut.get())) continue;
      QWidget* named = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
      if (named->parentWidget() != m_sut.get()) named = named->parentWidget();  // a list's or spin edit's own field
      QVERIFY2(!nameOf(named).isEmpty(), qPrintable(widget->objectName() + " has no accessible name"));
      ++reached;
    }
    QVERIFY(reached >= 8);
  }

  // The destination's label changes when a destination is chosen; the field's
  // name follows.
  void destinationFieldIsRenamedWithItsLabel() {
    c().ComboDevDest->setCurrentIndex(2);
    m_sut->ComboDevDestChange();
    QCOMPARE(c().LbDevdest->text(), QStringLiteral("GERMAN Mark"));
    QCOMPARE(nameOf(c().EdDevDest), QStringLiteral("GERMAN Mark"));
  }

  // The main money's label changes when a label is applied, "&" included: the
  // window shows it as typed and the field is named by it.
  void mainFieldIsRenamedWithTheAppliedLabel_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("a table label") << "ITALIAN Lire";
    QTest::newRow("with an ampersand") << "R&D Francs";
    QTest::newRow("with a doubled ampersand") << "A&&B";
  }

  void mainFieldIsRenamedWithTheAppliedLabel() {
    QFETCH(QString, typed);
    c().ComboDevise->setEditText(typed);
    m_sut->BtnApplyClick();
    QCOMPARE(nameOf(c().EdFrancs), typed);
    QCOMPARE(nameOf(c().LbDevise), typed);
    // The label draws the text as typed: as wide as a plain label of the same text.
    QLabel plain;
    plain.setFont(c().LbDevise->font());
    plain.setText(typed);
    QCOMPARE(c().LbDevise->sizeHint().width(), plain.sizeHint().width());
  }
};

}  // namespace tavelo

TAVELO_GUI_TEST_MAIN(tavelo::AccessibilityTest)
#include "accessibility_test.moc"
