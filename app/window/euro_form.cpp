/*
 * Runs the converter window. The constructor lays out the controls and routes each field event and
 * signal through atHandlerEdge into one handler method. The handlers share state through the
 * globals Settings, DeviseTable, Modified and ComboTyped. Number fields are read into a
 * TEuroFields record, a conversion procedure changes that record, and only the texts that changed
 * are written back. FormActivate fills the texts and lists on the first show. closeEvent asks
 * FormCloseQuery before the window closes, and m_asking keeps a second close from cutting into
 * that question.
 */
#include "app/window/euro_form.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "app/core/currency_table.h"
#include "app/core/key_filter.h"
#include "app/core/main_state.h"
#include "app/core/settings_file.h"
#include "app/number/exact_amount.h"
#include "app/number/number_text.h"
#include "app/number/real48.h"
#include "app/window/field_events.h"
#include "app/window/handler_edge.h"
#include "app/window/qt_text.h"
#include "platform/message_boxes.h"

namespace tavelo {

TEuro* Euro = nullptr;

namespace {

using window::atHandlerEdge;
using window::fromQt;
using window::toQt;

constexpr std::size_t kLabelCapacity = 255;  // labels are short strings

// Cuts a label to at most 255 bytes before the settings keep it; for example, a 300-byte label
// keeps its first 255.
std::string shortString(std::string text) {
  if (text.size() > kLabelCapacity) text.resize(kLabelCapacity);
  return text;
}

// The whole rate, as Apply reads it back to the same six bytes.
QString rateText(const Real48& rate) { return toQt(RateText(rate)); }

// Compares first, so a field whose text a conversion left unchanged keeps its cursor. This matters
// for the field being typed in.
void setTextIfChanged(QLineEdit& field, const std::string& text) {
  const QString wanted = toQt(text);
  if (field.text() != wanted) field.setText(wanted);  // setText moves the cursor
}

// The list position of the item a list's text names: the current item when it
// still shows its own text, else the item of the same text; -1 when none.
int chosenPosition(const QComboBox& list) {
  const QString text = list.currentText();
  const int current = list.currentIndex();
  // An item counts as current only while its text still matches. For example, with item 2 current
  // but its text typed over, the search looks for an item named by the new text and gives -1 when
  // there is none.
  if (current >= 0 && list.itemText(current) == text) return current;
  return list.findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// The window's default font, the same 13-pixel bold system face the controls use.
QFont systemFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

}  // namespace

TEuro::TEuro(window::DesktopServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_services(services),
      m_events(nullptr) {
  setObjectName(QStringLiteral("Euro"));
  setWindowTitle(toQt("Programme de conversion rapide pour l'EURO Windows 3.x"));
  // Fixed size and place in screen pixels, matching the absolute layout of the controls.
  setFixedSize(430, 307);
  move(196, 103);
  setFont(systemFont());
  QPalette blue = palette();
  blue.setColor(QPalette::Window, QColor(0, 0, 255));
  setPalette(blue);
  setAutoFillBackground(true);

  m_c = window::createEuroControls(*this);
  m_events = new window::FieldEvents(this);

  // Turns a handler method into a callable that runs it inside atHandlerEdge. The key is passed by
  // reference, so the handler can change it before the field sees it.
  const auto guardedKey = [this](void (TEuro::*handler)(char&)) {
    return [this, handler](char& key) { atHandlerEdge([&] { (this->*handler)(key); }); };
  };
  const auto guarded = [this](void (TEuro::*handler)()) {
    return [this, handler] { atHandlerEdge([&] { (this->*handler)(); }); };
  };

  m_events->watchNumberField(*m_c.EdFrancs, {guardedKey(&TEuro::EdFrancsKeyPress), guarded(&TEuro::EdFrancsKeyUp),
                                             guarded(&TEuro::EdFrancsClick)});
  m_events->watchNumberField(*m_c.EdEuros, {guardedKey(&TEuro::EdEurosKeyPress), guarded(&TEuro::EdEurosKeyUp),
                                            guarded(&TEuro::EdEurosClick)});
  // An empty slot means no handler: EdTaux reacts only to key presses, and the picture only to
  // clicks.
  m_events->watchNumberField(*m_c.EdTaux, {guardedKey(&TEuro::EdTauxKeyPress), {}, {}});
  m_events->watchField(*m_c.ComboDevise, {guardedKey(&TEuro::ComboDeviseKeyPress), {}, {}});
  m_events->watchField(*m_c.ImgSigle, {{}, {}, guarded(&TEuro::ImgSigleClick)});

  // The list's change: its text edited by the user, or an item chosen.
  connect(m_c.ComboDevise->lineEdit(), &QLineEdit::textEdited, this, guarded(&TEuro::ComboDeviseChange));
  connect(m_c.ComboDevise, &QComboBox::activated, this, guarded(&TEuro::ComboDeviseChange));
  connect(m_c.ComboDevDest, &QComboBox::activated, this, guarded(&TEuro::ComboDevDestChange));
  connect(m_c.BtnApply, &QPushButton::clicked, this, guarded(&TEuro::BtnApplyClick));
  connect(m_c.BbtnHelp, &QPushButton::clicked, this, guarded(&TEuro::BbtnHelpClick));
}

TEuro::~TEuro() = default;

void TEuro::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first activation: when the window is first shown, whether or not the
  // window manager hands it the focus at once.
  if (!m_activated && !event->spontaneous()) {
    // Only a show the program asks for counts, and m_activated makes sure FormActivate runs once.
    m_activated = true;
    atHandlerEdge([this] { FormActivate(); });
  }
}

void TEuro::closeEvent(QCloseEvent* event) {
  bool mayClose = m_closeWithoutAsking;
  if (!mayClose) {
    m_asking = true;
    // If the query throws, atHandlerEdge stops the error and mayClose stays false, so the window
    // stays open.
    atHandlerEdge([&] { mayClose = FormCloseQuery(); });
    m_asking = false;
    mayClose = mayClose || m_closeWithoutAsking;  // told to end while asking
  }
  if (!mayClose) {
    event->ignore();
    return;
  }
  event->accept();
  if (m_onClosed) m_onClosed();
}

void TEuro::requestClose() {
  // A second close of the window while the first is asking would take the
  // window off the screen behind the question's back.
  if (!m_asking) close();
}

void TEuro::closeWithoutAsking() {
  m_closeWithoutAsking = true;
  // While the query is asking, only the flag is set; closeEvent reads it once the query returns
  // and then closes whatever the answer was.
  if (!m_asking) close();
}

void TEuro::FormActivate() {
  m_c.EdTaux->setText(rateText(Settings.FFTaux));
  m_c.ComboDevise->setEditText(toQt(Settings.LabelDevise));
  window::setCaption(*m_c.LbDevise, toQt(Settings.LabelDevise));
  window::setCaption(*m_c.LbDevdest, toQt(Settings.LabelDevDest));
  SetEnglishCaptions();
  Modified = 0;
  // The table is filled before the item texts are taken from it, so list position i names table
  // entry i.
  FillDeviseTable(DeviseTable);
  for (std::size_t i = 0; i < kDeviseCount; ++i) {
    const QString label = toQt(DeviseTable[i].Label);
    m_c.ComboDevise->setItemText(static_cast<int>(i), label);
    m_c.ComboDevDest->setItemText(static_cast<int>(i), label);
  }
  // Replacing the items must not replace the text the list shows.
  m_c.ComboDevise->setEditText(toQt(Settings.LabelDevise));
  m_c.EdFrancs->setFocus(Qt::OtherFocusReason);
}

bool TEuro::FormCloseQuery() {
  // When nothing has changed since activation or the last Apply, the window closes without a
  // question.
  if (Modified != 1) return true;
  switch (platform::messageBoxes().askConfirm("Enregistrer les modifications ?")) {
    case platform::BoxAnswer::Yes:
      SaveSettings();
      return true;
    case platform::BoxAnswer::No:
      platform::messageBoxes().showPlain("Bye Bye");
      return true;
    case platform::BoxAnswer::Ok:
    case platform::BoxAnswer::Cancel:
      break;
  }
  return false;
}

void TEuro::EdFrancsKeyUp() { convert(&tavelo::EdFrancsKeyUp); }
void TEuro::EdEurosKeyUp() { convert(&tavelo::EdEurosKeyUp); }

void TEuro::EdFrancsKeyPress(char& key) { filterKey(key); }
void TEuro::EdEurosKeyPress(char& key) { filterKey(key); }
void TEuro::EdTauxKeyPress(char& key) { filterKey(key); }

void TEuro::EdFrancsClick() {
  // A click in an amount field clears the amounts: ClearAmounts works on the fields as they read
  // now, and only the texts it changes are written back.
  TEuroFields fields = readFields();
  ClearAmounts(fields);
  writeFields(fields);
}

void TEuro::EdEurosClick() { EdFrancsClick(); }

void TEuro::BtnApplyClick() {
  const std::string rate = fromQt(m_c.EdTaux->text());
  // A rate that fails to parse shows the error box and returns before the label, the caption and
  // Modified are touched.
  try {
    (void)ParseReal(rate);  // the check
    ExtendedToReal48(ParseReal(rate), Settings.FFTaux);
  } catch (const std::exception&) {
    platform::messageBoxes().showPlain("ERROR in Rate !");
    return;
  }
  const std::string label = fromQt(m_c.ComboDevise->currentText());
  // The settings keep at most 255 bytes of the label, while the caption shows the label whole.
  Settings.LabelDevise = shortString(label);
  window::setCaption(*m_c.LbDevise, toQt(label));
  Modified = 1;
  platform::messageBoxes().showPlain("Correct Rate format!");
}

void TEuro::ComboDeviseChange() {
  // A key press in the list's edit part sets ComboTyped. The change that key's textEdited brings
  // then clears the flag and leaves the rate alone.
  if (ComboTyped == 1) {
    ComboTyped = 0;  // the change came from typing in the list's edit part
    return;
  }
  // For example, choosing the third item puts the rate of DeviseTable[2] in EdTaux.
  const int position = chosenPosition(*m_c.ComboDevise);
  if (position < 0 || position >= static_cast<int>(kDeviseCount)) return;  // no item: the rate stays
  m_c.EdTaux->setText(rateText(DeviseTable[static_cast<std::size_t>(position)].Taux));
}

void TEuro::ComboDeviseKeyPress(char& /*key*/) { ComboTyped = 1; }

void TEuro::ComboDevDestChange() {
  const int position = m_c.ComboDevDest->currentIndex();
  if (position < 0 || position >= static_cast<int>(kDeviseCount)) return;
  // The destination's rate, label and caption change together, and Modified marks them for the
  // close question.
  Settings.DevDestTaux = DeviseTable[static_cast<std::size_t>(position)].Taux;
  const std::string label = fromQt(m_c.ComboDevDest->currentText());
  window::setCaption(*m_c.LbDevdest, toQt(label));
  Settings.LabelDevDest = shortString(label);
  Modified = 1;
  // Precision 3 matches the money-to-money rounding the notice states; the amounts are cleared
  // afterwards.
  m_c.SpinEdArrondi->setValue(3);
  EdFrancsClick();  // ClearAmounts
}

void TEuro::BbtnHelpClick() { ShowHelp(); }

void TEuro::ImgSigleClick() { (void)m_services.opener.openUrl(window::kMakersSite); }

void TEuro::SetEnglishCaptions() {
  setWindowTitle(QStringLiteral("Program for quick calculation in EURO for Win 95 V2.0"));
  window::setCaption(*m_c.LbArrondi, QStringLiteral("Calculation rounding"));
  window::setCaption(*m_c.LbDevDev, QStringLiteral("Calculation rounding for Money to Money = 3 numbers after comma."));
  window::setCaption(*m_c.LbSiteConnection, QStringLiteral("Click on EURO label to connect our Web Site !"));
  m_c.ImgSigle->setToolTip(QStringLiteral("Click on EURO label to connect our Web Site !"));
  window::setCaption(*m_c.CHXDev, QStringLiteral("Change Main money"));
  window::setCaption(*m_c.LbDEVTX, QStringLiteral("Change the Rate"));
  window::setCaption(*m_c.lbCHXDevdest, QStringLiteral("Destination Money"));
  m_c.BtnApply->setText(QStringLiteral("Apply the changes"));
}

void TEuro::ShowHelp() { (void)m_services.help.showContents("Tavelo.hlp"); }

void TEuro::filterKey(char& key) {
  // FilterNumberKey may replace the key, and the field then receives the replacement; when the key
  // is swallowed, the not-a-number box is shown.
  const KeyFilterResult result = FilterNumberKey(key);
  key = result.key;
  if (result.swallowed) platform::messageBoxes().showPlain(kNotANumberMessage);
}

void TEuro::convert(void (*procedure)(TEuroFields&, const TSettings&)) {
  TEuroFields fields = readFields();
  try {
    procedure(fields, Settings);
  } catch (...) {
    writeFields(fields);  // fields written before the error keep their new text
    throw;
  }
  writeFields(fields);
}

TEuroFields TEuro::readFields() const {
  return {fromQt(m_c.EdFrancs->text()), fromQt(m_c.EdEuros->text()), fromQt(m_c.EdDevDest->text()),
          fromQt(m_c.EdTaux->text()), fromQt(m_c.SpinEdArrondi->text())};
}

// Only the four text fields are written back; the precision spin box keeps its value.
void TEuro::writeFields(const TEuroFields& fields) {
  setTextIfChanged(*m_c.EdFrancs, fields.EdFrancs);
  setTextIfChanged(*m_c.EdEuros, fields.EdEuros);
  setTextIfChanged(*m_c.EdDevDest, fields.EdDevDest);
  setTextIfChanged(*m_c.EdTaux, fields.EdTaux);
}

}  // namespace tavelo
