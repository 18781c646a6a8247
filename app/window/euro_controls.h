#pragma once
// The converter window's 21 controls, created in their fixed order with their
// object names, places, sizes, fonts, colours and design-time texts.
//
//   EuroControls controls = createEuroControls(form);
//   controls.EdFrancs->objectName() == "EdFrancs"; geometry 264, 16, 153 x 24
//   controls.EdTaux->text() == "EdTaux"   (until the first activation)

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace tavelo::window {

struct EuroControls {
  QFrame* Bevel1;
  QLabel* LbDevise;
  QLabel* Euros;
  QLabel* ImgSigle;
  QLabel* LbArrondi;
  QLabel* LbDEVTX;
  QLabel* CHXDev;
  QLabel* LbSiteConnection;
  QLabel* LbDevDev;
  QLabel* LbDevdest;
  QLabel* lbCHXDevdest;
  QSpinBox* SpinEdArrondi;
  QComboBox* ComboDevise;
  QPushButton* BtnApply;
  QLabel* PanelInfo;
  QPushButton* BbtnHelp;
  QLineEdit* EdTaux;
  QLineEdit* EdFrancs;
  QLineEdit* EdEuros;
  QLineEdit* EdDevDest;
  QComboBox* ComboDevDest;
};

// Creates the controls as children of `form` (the form owns them).
EuroControls createEuroControls(QWidget& form);

// Sets a label's caption; the label's width follows its text (auto-size), its
// place and height stay; while the window is not yet on screen (its first
// activation) the width follows in the next pass of the event loop, before
// the first paint. The control the label names (its buddy) takes the
// caption as its accessible name at once, so a screen reader announces the
// label the window shows now.
void setCaption(QLabel& label, const QString& caption);

// The accessible name a caption gives the control beside it: the caption without
// the blanks, dots and colons that lead the eye to the field.
//   spokenName("EUROS  ...... :")    == "EUROS"
//   spokenName("Francs FRANCAIS: ") == "Francs FRANCAIS"
QString spokenName(const QString& caption);

// The notice in PanelInfo and the address the euro picture opens.
inline constexpr const char* kMakersNotice = "Tavelo 2.0 - quick euro converter";
inline constexpr const char* kMakersSite = "https://www.example.org/tavelo/";

}  // namespace tavelo::window
