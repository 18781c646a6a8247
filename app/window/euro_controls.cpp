/*
 * Builds the converter window's fixed layout. Each control is created as a child of the form at an
 * absolute pixel place and given its font, palette colours and first text. The controls are then
 * chained into one tab order and named for screen readers. The helpers place, label, edit and font
 * hold the setup each kind of control shares. showCaption and setCaption keep a label's shown
 * text, its width and its buddy's accessible name in step. They depend on the buddies that
 * describeForScreenReaders sets, so the naming must run after every control exists.
 */
#include "app/window/euro_controls.h"

#include <string_view>

#include <QAbstractItemView>
#include <QStyledItemDelegate>
#include <QTimer>

#include "app/core/currency_table.h"
#include "app/window/pictures.h"
#include "app/window/qt_text.h"

namespace tavelo::window {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kLime(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kButtonFace(192, 192, 192);

// The faces the window was drawn with, and the fonts Debian installs nearest to them.
enum class Face { Courier, CourierNew, TimesNewRoman, SmallFonts, System };

// Builds the font for one face. The families are tried in list order, and the style hint picks a
// generic font when neither is installed. The size is in pixels, not points, so text keeps the
// fixed layout's measures at any screen resolution; text is bold unless asked otherwise.
QFont font(Face face, int pixelHeight, bool bold = true) {
  QFont result;
  switch (face) {
    case Face::Courier:
    case Face::CourierNew:
      result.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
      result.setStyleHint(QFont::TypeWriter);
      break;
    case Face::TimesNewRoman:
      result.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
      result.setStyleHint(QFont::Serif);
      break;
    case Face::SmallFonts:
      result.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
      result.setStyleHint(QFont::SansSerif);
      break;
    case Face::System:
      result.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
      result.setStyleHint(QFont::SansSerif);
      break;
  }
  result.setPixelSize(pixelHeight);
  result.setBold(bold);
  return result;
}

// Changes one colour role on a copy of the widget's palette and sets the copy back, so every other
// role stays as the widget had it.
void setColour(QWidget& widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(role, colour);
  widget.setPalette(palette);
}

// The form owns the new widget and deletes it with itself; the object name lets the widget be
// found by name, and the geometry is in form pixels.
template <typename Widget>
Widget* place(QWidget& form, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(&form);
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Plain text format shows a caption's angle brackets and entities as typed instead of reading them
// as rich text.
QLabel* label(QWidget& form, const char* name, QRect rect, std::string_view text, const QFont& labelFont,
              const QColor& colour) {
  auto* result = place<QLabel>(form, name, rect.x(), rect.y(), rect.width(), rect.height());
  result->setTextFormat(Qt::PlainText);
  result->setText(toQt(text));
  result->setFont(labelFont);
  setColour(*result, QPalette::WindowText, colour);
  return result;
}

QFont underlined(QFont base) {
  base.setUnderline(true);
  return base;
}

// List rows of a fixed height.
class RowHeightDelegate final : public QStyledItemDelegate {
 public:
  RowHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), m_height(height) {}
  // Keeps the width the standard delegate asks for and replaces only the height, so every popup
  // row is m_height pixels tall, 16 for the money lists.
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
  }

 private:
  int m_height;
};

// Lists the moneys in table order, so an item's position is its index in the table; the window's
// handlers index DeviseTable by that position. As many rows can show at once as there are moneys,
// and the list owns the delegate.
void fillCurrencyList(QComboBox& list) {
  for (const DeviseDefinition& devise : kDeviseDefinitions) list.addItem(toQt(devise.designItem));
  list.setMaxVisibleItems(static_cast<int>(kDeviseCount));
  list.setFont(font(Face::System, 13));
  list.setItemDelegate(new RowHeightDelegate(16, &list));
}

// Every amount and rate field shares one column, left 264 and 153 by 24 pixels; only its top and
// its first text differ.
QLineEdit* edit(QWidget& form, const char* name, int top, std::string_view text) {
  auto* result = place<QLineEdit>(form, name, 264, top, 153, 24);
  result->setText(toQt(text));
  result->setFont(font(Face::System, 13));
  return result;
}

// A label's text as shown. A label with a buddy reads "&" as the mark of a
// shortcut key; the captions here have none, so an "&" in a caption (a label the
// user typed) is doubled to be shown as it is.
void showCaption(QLabel& label, const QString& caption) {
  // Without a buddy, no '&' is read as a shortcut mark, so the caption is shown unchanged and no
  // control takes its name.
  if (label.buddy() == nullptr) {
    label.setText(caption);
    return;
  }
  QString shown = caption;
  // For example, a caption Rates & labels is set as Rates && labels, which shows a single '&'.
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  label.setText(shown);
  label.buddy()->setAccessibleName(spokenName(caption));
}

// For screen readers: `control` is named by `label` (the labelled-by relation
// and the accessible name) and described by `description`.
void nameAfterLabel(QLabel& label, QWidget& control, const char* description) {
  const QString caption = label.text();
  label.setBuddy(&control);
  // The text set at creation is shown again now that the buddy exists, so any '&' in it is doubled
  // and the control takes its spoken name.
  showCaption(label, caption);
  control.setAccessibleDescription(QLatin1String(description));
}

void nameControl(QWidget& control, const char* name, const char* description) {
  // For controls with no label beside them, the name and description are given directly.
  control.setAccessibleName(QLatin1String(name));
  control.setAccessibleDescription(QLatin1String(description));
}

// What each control is for, as a screen reader describes it.
void describeForScreenReaders(const EuroControls& c) {
  // Each label and control pair gets its buddy here, so later setCaption calls on these labels
  // also rename their controls.
  nameAfterLabel(*c.LbDevise, *c.EdFrancs,
                 "Amount in the main money; typing converts it to euros and to the destination money");
  nameAfterLabel(*c.Euros, *c.EdEuros,
                 "Amount in euros; typing converts it to the main money and to the destination money");
  nameAfterLabel(*c.LbDevdest, *c.EdDevDest, "Amount in the destination money, read only");
  nameAfterLabel(*c.LbArrondi, *c.SpinEdArrondi, "Number of decimals of the converted amounts, from 0 to 12");
  nameAfterLabel(*c.CHXDev, *c.ComboDevise,
                 "Label of the main money; choosing a money shows its rate, Apply the changes keeps both");
  nameAfterLabel(*c.LbDEVTX, *c.EdTaux, "Units of the main money for one euro");
  nameAfterLabel(*c.lbCHXDevdest, *c.ComboDevDest,
                 "Destination money; choosing one converts to it with three decimals");
  nameControl(*c.BbtnHelp, "Help", "Opens the help at its contents page");
  nameControl(*c.ImgSigle, "Euro sign", "Opens the Tavelo web site in the browser");
  c.BtnApply->setAccessibleDescription(QStringLiteral("Keeps the label and the rate of the main money"));
}

}  // namespace

QString spokenName(const QString& caption) {
  // Walks back over trailing blanks, dots and colons, then trims both ends. For example, DEVISE
  // Destination: gives DEVISE Destination, and a caption made only of dots and colons gives an
  // empty name.
  qsizetype end = caption.size();
  while (end > 0 &&
         (caption[end - 1].isSpace() || caption[end - 1] == QLatin1Char('.') || caption[end - 1] == QLatin1Char(':'))) {
    --end;
  }
  return caption.left(end).trimmed();
}

void setCaption(QLabel& label, const QString& caption) {
  showCaption(label, caption);
  // Keeps the label's place and height and takes the width its new text asks for.
  const auto fitCaption = [&label] { label.resize(label.sizeHint().width(), label.height()); };
  // A mapped window is already on screen, so the width is fitted at once. Otherwise the deferred
  // call is tied to the label, and Qt drops it if the label is deleted first, so the captured
  // reference is never used after the label is gone.
  if (label.window()->testAttribute(Qt::WA_Mapped)) {
    fitCaption();
    return;
  }
  // Measuring a caption loads its font (four of the five faces are loaded
  // here first, about a fifth of the start-up's work): before the window is
  // on screen the width is set in the next pass of the event loop, which
  // comes before the window's first paint, so that the window is mapped
  // without waiting for the fonts.
  QTimer::singleShot(0, &label, fitCaption);
}

EuroControls createEuroControls(QWidget& form) {
  const QFont courier = font(Face::Courier, 20);
  const QFont courierNew = underlined(font(Face::CourierNew, 13));
  // Value-initialised, so each pointer stays null until its control is made.
  EuroControls c{};

  // Creation order matters because siblings made later are drawn above earlier ones; the bevel is
  // made first, so it lies under the captions placed on it.
  c.Bevel1 = place<QFrame>(form, "Bevel1", 8, 8, 417, 145);
  c.Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

  c.LbDevise = label(form, "LbDevise", {16, 19, 222, 20}, "Francs FRANCAIS: ", courier, kWhite);
  c.Euros = label(form, "Euros", {16, 52, 196, 20}, "EUROS  ...... :", courier, kWhite);

  // The euro picture is a label scaled to 73 by 73. The form watches its clicks, and the pointing
  // cursor marks it as a link.
  c.ImgSigle = place<QLabel>(form, "ImgSigle", 8, 176, 73, 73);
  c.ImgSigle->setPixmap(euroSignPicture());
  c.ImgSigle->setScaledContents(true);
  c.ImgSigle->setToolTip(toQt("Clickez ICI pour vous connecter \xE0 notre SITE Internet"));
  c.ImgSigle->setCursor(Qt::PointingHandCursor);

  c.LbArrondi = label(form, "LbArrondi", {104, 114, 131, 17},
                      "Pr\xE9"
                      "cision du calcul :",
                      font(Face::TimesNewRoman, 15), kWhite);
  c.LbDEVTX = label(form, "LbDEVTX", {88, 200, 96, 16}, "Changer TAUX", courierNew, kRed);
  c.CHXDev = label(form, "CHXDev", {88, 168, 104, 16}, "Changer LABEL", courierNew, kRed);
  c.LbSiteConnection = label(form, "LbSiteConnection", {5, 154, 251, 10},
                             "Cliquez sur le sigle EURO pour vous connecter \xE0 notre site INTERNET",
                             font(Face::SmallFonts, 8, false), kYellow);
  c.LbDevDev = label(form, "LbDevDev", {104, 135, 255, 11},
                     "Arrondi conversion devise / devise = 3 chiffres apr\xE8s la virgule.",
                     font(Face::SmallFonts, 9, false), kLime);
  // Auto-fill paints the label's own Window colour, the blue set next, behind the lime text.
  c.LbDevDev->setAutoFillBackground(true);
  setColour(*c.LbDevDev, QPalette::Window, kBlue);
  c.LbDevdest = label(form, "LbDevdest", {16, 84, 248, 20}, "DEVISE Destination:", courier, kWhite);
  c.lbCHXDevdest = label(form, "lbCHXDevdest", {88, 232, 144, 16}, "Devise Destination", courierNew, kRed);

  c.SpinEdArrondi = place<QSpinBox>(form, "SpinEdArrondi", 368, 110, 49, 26);
  c.SpinEdArrondi->setRange(0, 12);
  c.SpinEdArrondi->setSingleStep(1);
  c.SpinEdArrondi->setValue(2);
  // A typed value outside 0 to 12 is moved to the nearest bound when editing ends; for example, 15
  // becomes 12.
  c.SpinEdArrondi->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  c.SpinEdArrondi->setFont(font(Face::System, 13));

  c.ComboDevise = place<QComboBox>(form, "ComboDevise", 264, 160, 153, 24);
  c.ComboDevise->setEditable(true);
  c.ComboDevise->setInsertPolicy(QComboBox::NoInsert);  // Enter must not add the typed text to the list
  // With no completer, typing is never completed from the list's items.
  c.ComboDevise->setCompleter(nullptr);
  fillCurrencyList(*c.ComboDevise);
  // setEditText must come after this line, because changing the current index rewrites the edit
  // text.
  c.ComboDevise->setCurrentIndex(-1);  // no item chosen: only the text shows
  c.ComboDevise->setEditText(toQt(kDeviseDefinitions[0].designItem));

  c.BtnApply = place<QPushButton>(form, "BtnApply", 88, 256, 265, 25);
  c.BtnApply->setText(QStringLiteral("Appliquer les modifications"));
  c.BtnApply->setFont(font(Face::System, 13));

  c.PanelInfo = label(form, "PanelInfo", {0, 289, 430, 18}, kMakersNotice, font(Face::System, 13), kYellow);
  c.PanelInfo->setAlignment(Qt::AlignCenter);
  c.PanelInfo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  c.PanelInfo->setAutoFillBackground(true);
  setColour(*c.PanelInfo, QPalette::Window, kBlue);

  c.BbtnHelp = place<QPushButton>(form, "BbtnHelp", 40, 112, 33, 25);
  c.BbtnHelp->setIcon(helpGlyph());
  c.BbtnHelp->setIconSize(QSize(18, 18));
  c.BbtnHelp->setToolTip(QStringLiteral("Help"));

  c.EdTaux = edit(form, "EdTaux", 192, "EdTaux");
  c.EdFrancs = edit(form, "EdFrancs", 16, "");
  c.EdEuros = edit(form, "EdEuros", 48, "");
  // The destination field shows NO SELECTION until a destination is chosen. It is read-only with a
  // grey base, so only the program writes to it.
  c.EdDevDest = edit(form, "EdDevDest", 80, "      NO SELECTION");
  c.EdDevDest->setReadOnly(true);
  setColour(*c.EdDevDest, QPalette::Base, kButtonFace);

  c.ComboDevDest = place<QComboBox>(form, "ComboDevDest", 264, 224, 153, 22);
  fillCurrencyList(*c.ComboDevDest);
  c.ComboDevDest->setCurrentIndex(-1);  // no selection
  setColour(*c.ComboDevDest, QPalette::Button, kButtonFace);
  setColour(*c.ComboDevDest, QPalette::Base, kButtonFace);

  // Tab order: the spin edit first, then the lists, buttons and fields.
  QWidget::setTabOrder(c.SpinEdArrondi, c.ComboDevise);
  // Each call puts its second control right after its first, and together the calls form one chain
  // from the spin edit to ComboDevDest.
  QWidget::setTabOrder(c.ComboDevise, c.BbtnHelp);
  QWidget::setTabOrder(c.BbtnHelp, c.BtnApply);
  QWidget::setTabOrder(c.BtnApply, c.EdTaux);
  QWidget::setTabOrder(c.EdTaux, c.EdFrancs);
  QWidget::setTabOrder(c.EdFrancs, c.EdEuros);
  QWidget::setTabOrder(c.EdEuros, c.EdDevDest);
  QWidget::setTabOrder(c.EdDevDest, c.ComboDevDest);
  // Named last, once every label and control it pairs exists.
  describeForScreenReaders(c);
  return c;
}

}  // namespace tavelo::window
