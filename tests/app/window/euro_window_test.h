#pragma once
// A base for the Qt tests of the converter window: the window brought up as
// the program does it, with recording message boxes, "." as the decimal
// separator and desktop services that only record what they are asked.
//
//   class MyTest : public testing::EuroWindowTest {
//     Q_OBJECT
//    private slots:
//     void init() { startWindow(); QVERIFY(QTest::qWaitForWindowExposed(m_sut.get())); }
//     void cleanup() { stopWindow(); }
//   };

#include <memory>

#include <QObject>

#include "app/core/globale.h"
#include "app/core/main_state.h"
#include "app/core/settings_file.h"
#include "app/window/euro_form.h"
#include "platform/decimal_separator.h"
#include "tests/app/window/fake_desktop_services.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::testing {

class EuroWindowTest : public QObject {
 protected:
  // The settings as LoadSettings leaves them (from the test's configuration
  // directory), the program's state reset, and the window made and shown.
  void startWindow() {
    m_boxes = std::make_unique<RecordingMessageBoxes>();
    m_separator = std::make_unique<platform::ScopedDecimalSeparator>('.');
    Settings = DefaultSettings();
    LoadSettings();
    Modified = 0;
    ComboTyped = 0;
    DeviseTable = {};
    m_sut = std::make_unique<TEuro>(window::DesktopServices{m_help, m_opener});
    m_sut->show();
  }

  void stopWindow() {
    m_sut.reset();
    m_separator.reset();
    m_boxes.reset();
  }

  std::unique_ptr<RecordingMessageBoxes> m_boxes;
  std::unique_ptr<platform::ScopedDecimalSeparator> m_separator;
  FakeHelpService m_help;
  FakeUrlOpener m_opener;
  std::unique_ptr<TEuro> m_sut;
};

}  // namespace tavelo::testing
