#pragma once
// TEuro, the converter window: its controls wired to the conversions, the
// settings and the message boxes.
//
//   TEuro form({help, opener});
//   form.show();              // first show: FormActivate fills texts and lists
//   typing "100" in EdFrancs  -> EdEuros "15.24" (two decimals, French francs)
//   form.close();             // FormCloseQuery: asks to save when Modified is 1
//
// No error leaves a handler: an error that escapes a conversion or the settings
// write is shown in the error report and the rest of the handler is skipped.

#include <functional>

#include <QWidget>

#include "app/core/conversions.h"
#include "app/window/desktop_services.h"
#include "app/window/euro_controls.h"

namespace tavelo::window {
class FieldEvents;
}

namespace tavelo {

class TEuro final : public QWidget {
 public:
  explicit TEuro(window::DesktopServices services, QWidget* parent = nullptr);
  ~TEuro() override;
  TEuro(const TEuro&) = delete;
  TEuro& operator=(const TEuro&) = delete;

  // Runs once the close has been allowed (the program ends its event loop there).
  void setOnClosed(std::function<void()> onClosed) { m_onClosed = std::move(onClosed); }

  // A close asked from outside the window (a signal), as the close box asks
  // it; while a close query is already asking, the window stays as it is and
  // the answer decides.
  void requestClose();
  // Closes without the question and saves nothing, as after No without its box.
  // Call with every box closed; a close query that was asking then ends this way.
  void closeWithoutAsking();

  [[nodiscard]] const window::EuroControls& controls() const { return m_c; }

  // The event handlers.
  void FormActivate();
  bool FormCloseQuery();  // true: the window may close
  void EdFrancsKeyUp();
  void EdEurosKeyUp();
  void EdFrancsKeyPress(char& key);
  void EdEurosKeyPress(char& key);
  void EdTauxKeyPress(char& key);
  void EdFrancsClick();
  void EdEurosClick();
  void BtnApplyClick();
  void ComboDeviseChange();
  void ComboDeviseKeyPress(char& key);
  void ComboDevDestChange();
  void BbtnHelpClick();
  void ImgSigleClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetEnglishCaptions();
  void ShowHelp();
  void filterKey(char& key);
  // Runs a conversion procedure over the fields; texts are written back even
  // when it throws.
  void convert(void (*procedure)(TEuroFields&, const TSettings&));
  [[nodiscard]] TEuroFields readFields() const;
  void writeFields(const TEuroFields& fields);

  window::DesktopServices m_services;
  window::EuroControls m_c;
  window::FieldEvents* m_events;
  std::function<void()> m_onClosed;
  bool m_activated = false;
  bool m_asking = false;  // FormCloseQuery runs: its boxes may be open
  bool m_closeWithoutAsking = false;
};

// The process-wide reference to the converter window while it exists.
extern TEuro* Euro;

}  // namespace tavelo
