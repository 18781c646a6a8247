#include "app/window/program.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include "app/entry/unit_sequence.h"
#include "app/number/error_description.h"
#include "app/window/display_watchdog.h"
#include "app/window/euro_form.h"
#include "app/window/pictures.h"
#include "app/window/qt_desktop_services.h"
#include "app/window/qt_message_boxes.h"
#include "app/window/thread_message_pump.h"
#include "platform/decimal_separator.h"
#include "platform/executable_name.h"
#include "platform/message_boxes.h"

namespace tavelo::window {
namespace {

// --- Close requests by signal. The handler only counts them and writes to a
// pipe; the event loop reads the pipe and acts (onCloseSignals). From the
// second signal on the signals take their default action again, and an alarm
// ends the process should the event loop not end it in time.
int g_closePipe[2] = {-1, -1};
volatile std::sig_atomic_t g_closeSignals = 0;
constexpr unsigned kForcedEndSeconds = 5;
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onCloseSignal(int) {
  const int saved = errno;
  if (g_closeSignals < 2) g_closeSignals = g_closeSignals + 1;
  if (g_closeSignals >= 2) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (const int signal : kCloseSignals) ::sigaction(signal, &byDefault, nullptr);
    ::alarm(kForcedEndSeconds);
  }
  const char byte = 1;
  (void)!::write(g_closePipe[1], &byte, 1);
  errno = saved;
}

void catchCloseSignals() {
  if (::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default
  struct sigaction action {};
  action.sa_handler = &onCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kCloseSignals) ::sigaction(signal, &action, nullptr);
}

bool closeSignalled() { return g_closeSignals > 0; }

// Closes the modal boxes that are open, innermost first: each one's exec()
// returns as when the box is closed by hand (Cancel for the question).
void closeOpenBoxes() {
  for (int open = 0; open < 16; ++open) {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    box->reject();
  }
}

// Before the window exists a signal fails the start: the start-up error box
// is closed and start-up ends with status 1. Then the first signal asks the
// window to close as its close box does, and the second ends the program
// without asking, as after No.
void onCloseSignals() {
  char bytes[16];
  while (::read(g_closePipe[0], bytes, sizeof bytes) > 0) {
  }
  if (Euro == nullptr) {
    closeOpenBoxes();
  } else if (g_closeSignals >= 2) {
    closeOpenBoxes();
    Euro->closeWithoutAsking();
  } else {
    Euro->requestClose();
  }
}

// --- The display.
// How long a display's first answer is waited for.
constexpr std::chrono::milliseconds kDisplayAnswerLimit{5000};

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string noDisplayLine(const std::string& detail) { return "tavelo: no display available: " + detail + "\n"; }

void sayNoDisplay(const std::string& detail) {
  const std::string line = noDisplayLine(detail);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Qt ends the process with abort() when its display plugin cannot start; while
// the application object is made, its messages are held back, and such an end
// becomes one line and status 1.
struct HeldMessage {
  QtMsgType type;
  QString text;
};
QtMessageHandler g_previousHandler = nullptr;
std::vector<HeldMessage> g_heldMessages;

void startupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    g_heldMessages.push_back({type, message});
    return;
  }
  QString reason = message;
  for (const HeldMessage& held : g_heldMessages) {
    if (held.type == QtWarningMsg || held.type == QtCriticalMsg) {
      reason = held.text;
      break;
    }
  }
  sayNoDisplay(reason.section(QLatin1Char('\n'), 0, 0).toStdString());
  std::_Exit(1);
}

void releaseHeldMessages() {
  qInstallMessageHandler(g_previousHandler);
  const QMessageLogContext context;
  for (const HeldMessage& held : g_heldMessages) {
    if (g_previousHandler != nullptr) g_previousHandler(held.type, context, held.text);
  }
  g_heldMessages.clear();
}

// Qt's display plugin for X unless another platform is asked for.
bool usesXDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray first = platform.split(';').front().split(':').front();
  return envSet("DISPLAY") && (first.isEmpty() || first == "xcb");
}

// Platforms that draw nowhere a person can see: the fatal report goes to standard error.
bool displayIsSeen() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int startAndRun(QApplication& application) {
  // The user's locale: its decimal symbol is the program's regional separator.
  std::setlocale(LC_ALL, "");
  platform::refreshDecimalSeparator();

  entry::UnitSequence units(entry::ProgramUnits());
  try {
    units.initialize();
  } catch (...) {
    const ErrorDescription error = describeCurrentException();
    platform::messageBoxes().showFatal(fatalReportText(error, platform::runningExecutableName()));
    return 1;
  }
  if (closeSignalled()) {  // during start-up: the start fails
    units.finalize();
    return 1;
  }

  platform::setApplicationTitle(kApplicationTitle);
  {
    QtHelpService help;
    QtUrlOpener opener;
    TEuro window({help, opener});
    Euro = &window;
    window.setOnClosed([] { QCoreApplication::quit(); });
    window.show();
    // The coins are painted once the window is on screen, so they do not hold
    // it back; the window and the message boxes take the application's icon.
    QTimer::singleShot(0, &window, [] { QApplication::setWindowIcon(coinsIcon()); });
    application.exec();
    Euro = nullptr;
  }
  units.finalize();
  return 0;
}

}  // namespace

int runProgram(int argc, char** argv) {
  catchCloseSignals();
  if (!envSet("QT_QPA_PLATFORM") && !envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) {
    sayNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return 1;
  }
  // The program takes no command-line options: Qt sees the program name only.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("tavelo"), nullptr};

  g_previousHandler = qInstallMessageHandler(&startupMessageHandler);
  const std::string silentDisplay = usesXDisplay()
                                        ? std::string("the X display ") + std::getenv("DISPLAY") + " does not answer"
                                        : std::string("the display does not answer");
  DisplayWatchdog watchdog(kDisplayAnswerLimit, g_closePipe[0], noDisplayLine(silentDisplay));
  QApplication application(qtArgc, qtArgv);
  watchdog.disarm();
  if (QGuiApplication::primaryScreen() == nullptr) {
    // A platform without a screen (a frame buffer that cannot be opened)
    // cannot make a window: one line instead of Qt's abort.
    sayNoDisplay("no screen on the " + QGuiApplication::platformName().toStdString() + " display platform");
    return 1;
  }
  releaseHeldMessages();
  if (closeSignalled()) return 1;

  QApplication::setApplicationName(QStringLiteral("tavelo"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tavelo"));
  QApplication::setQuitOnLastWindowClosed(false);  // the converter window's close ends the loop

  std::unique_ptr<QSocketNotifier> closeRequests;
  if (g_closePipe[0] >= 0) {
    closeRequests = std::make_unique<QSocketNotifier>(g_closePipe[0], QSocketNotifier::Read);
    QObject::connect(closeRequests.get(), &QSocketNotifier::activated, &onCloseSignals);
  }
  // Other programs of the library post their messages to this thread.
  const ThreadMessagePump messagePump;

  QtMessageBoxes qtBoxes;
  if (displayIsSeen()) platform::setMessageBoxes(&qtBoxes);
  int status = 1;
  try {
    status = startAndRun(application);
  } catch (...) {
    // Only running out of memory while building the window can come here.
    platform::messageBoxes().showFatal(fatalReportText(describeCurrentException(), platform::runningExecutableName()));
  }
  platform::setMessageBoxes(nullptr);
  return status;
}

}  // namespace tavelo::window
