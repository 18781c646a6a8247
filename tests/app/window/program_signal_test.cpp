// SIGTERM, SIGINT and SIGHUP while the program shows a box, on a private X
// server: the save question (a signal changes nothing a person cannot see; the
// answer decides, and a second signal ends the program) and the start-up error
// box (the start fails with status 1).
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/window/program_child.h"
#include "tests/support/x_display.h"

namespace {

using namespace std::chrono_literals;
using tavelo::testing::baseEnvironment;
using tavelo::testing::Outcome;
using tavelo::testing::PrivateXServer;
using tavelo::testing::Program;
using tavelo::testing::readFile;
using tavelo::testing::TempHome;
using tavelo::testing::writeFile;
using tavelo::testing::XClient;

// Title of the converter's main window; every wait for the main window and the later check that it
// is still there match this exact text.
constexpr const char* kMainTitle = "Program for quick calculation in EURO for Win 95 V2.0";
// Upper bound for every wait in a case, whether for a window, for a window to go, or for the
// program to exit, so that a stuck program fails the case instead of hanging the suite.
constexpr auto kLimit = 20s;

// The box on screen when the signal arrives; StartUpError rows carry Answer::None because no key
// is pressed there and the signal alone must end the start.
enum class Box { SaveQuestion, StartUpError };
enum class Answer { None, Cancel, Yes };

// One case: its name, used as the test name, the signal sent, the box it is sent under, and the
// key given to the save question afterwards.
struct SignalRow {
  const char* name;
  int signal;
  Box box;
  Answer answer;
};

// Each of the three signals meets the save question once answered Cancel and once answered Yes,
// and meets the start-up error box once, so there are nine cases.
constexpr SignalRow kSignalRows[] = {
    {"TermDuringQuestionThenCancel", SIGTERM, Box::SaveQuestion, Answer::Cancel},
    {"TermDuringQuestionThenYes", SIGTERM, Box::SaveQuestion, Answer::Yes},
    {"IntDuringQuestionThenCancel", SIGINT, Box::SaveQuestion, Answer::Cancel},
    {"IntDuringQuestionThenYes", SIGINT, Box::SaveQuestion, Answer::Yes},
    {"HupDuringQuestionThenCancel", SIGHUP, Box::SaveQuestion, Answer::Cancel},
    {"HupDuringQuestionThenYes", SIGHUP, Box::SaveQuestion, Answer::Yes},
    {"TermDuringStartUpError", SIGTERM, Box::StartUpError, Answer::None},
    {"IntDuringStartUpError", SIGINT, Box::StartUpError, Answer::None},
    {"HupDuringStartUpError", SIGHUP, Box::StartUpError, Answer::None},
};

// All cases share one private X server, made in SetUpTestSuite and deleted in TearDownTestSuite,
// so s_server is only usable between the two.
class SignalsAtBoxes : public ::testing::TestWithParam<SignalRow> {
 protected:
  static void SetUpTestSuite() { s_server = new PrivateXServer(); }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  // The child gets the base environment for its home, plus the shared server's display and
  // authority, and is forced onto Qt's xcb platform so that its windows appear on the server the
  // XClient watches.
  static std::vector<std::string> xEnvironment(const TempHome& home) {
    std::vector<std::string> environment = baseEnvironment(home);
    environment.push_back("DISPLAY=" + s_server->display());
    environment.push_back("XAUTHORITY=" + s_server->authority());
    environment.emplace_back("QT_QPA_PLATFORM=xcb");
    return environment;
  }

  static PrivateXServer* s_server;
};

PrivateXServer* SignalsAtBoxes::s_server = nullptr;

TEST_P(SignalsAtBoxes, LeaveAVisibleWindowOrAnEndedProgram) {
  const SignalRow& row = GetParam();
  const TempHome home;
  // A settings file whose FFTaux is not a number is what brings up the "Application Error" box;
  // the save question cases start with no settings file, which is why the Cancel path can check at
  // the end that none was written.
  if (row.box == Box::StartUpError) writeFile(home.settingsFile(), "[Param]\nFFTaux=abc\n");
  XClient x(*s_server);
  Program sut(home, xEnvironment(home));

  if (row.box == Box::StartUpError) {
    ASSERT_NE(x.waitForWindow("Application Error", kLimit), 0u) << "no start-up error box";
    sut.send(row.signal);
    // The program must exit normally with status 1, not die from the signal; when it did die, the
    // signal number is printed with the failure.
    const std::optional<Outcome> outcome = sut.waitForExit(kLimit);
    ASSERT_TRUE(outcome.has_value()) << "the start went on after the signal";
    EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
    EXPECT_EQ(outcome->exitCode, 1);
    return;
  }

  // Choose the first destination currency (three Tabs from the main amount to
  // the destination list, then Down), then close as with the close box.
  const xcb_window_t main = x.waitForWindow(kMainTitle, kLimit);
  ASSERT_NE(main, 0u) << "no window";
  for (const std::uint32_t key :
       {tavelo::testing::kKeyTab, tavelo::testing::kKeyTab, tavelo::testing::kKeyTab, tavelo::testing::kKeyDown}) {
    x.pressKey(main, key);
  }
  // Asks to close the main window as the close box would, which brings up the Confirm question
  // only because the key presses changed the form.
  x.askToClose(main);
  const xcb_window_t question = x.waitForWindow("Confirm", kLimit);
  ASSERT_NE(question, 0u) << "no save question";

  sut.send(row.signal);
  // A fixed pause rather than a wait, because the signal must change nothing on screen that could
  // be waited for.
  std::this_thread::sleep_for(500ms);  // the program has taken the signal
  EXPECT_NE(x.findWindow(kMainTitle), 0u) << "the window went away under the question";
  ASSERT_TRUE(sut.running());
  // Return answers Yes and Escape answers Cancel; the case relies on the question taking these
  // keys.
  x.pressKey(question, row.answer == Answer::Yes ? tavelo::testing::kKeyReturn : tavelo::testing::kKeyEscape);

  if (row.answer == Answer::Yes) {
    // Yes saves and ends the program with status 0 even though a signal came in while the question
    // was up; the program's standard error is printed if the status differs.
    const std::optional<Outcome> outcome = sut.waitForExit(kLimit);
    ASSERT_TRUE(outcome.has_value()) << "Yes did not end the program";
    EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
    EXPECT_EQ(outcome->exitCode, 0) << outcome->standardError;
    // The saved settings hold the destination picked by the Tab and Down presses, which shows the
    // save happened after the signal.
    EXPECT_NE(readFile(home.settingsFile()).find("LabelDevDest=FRENCH Francs\n"), std::string::npos)
        << readFile(home.settingsFile());
    return;
  }

  // After Cancel the question must go away, the main window must stay, and the program must keep
  // running, so the first signal was only held back.
  EXPECT_TRUE(x.waitForNoWindow("Confirm", kLimit)) << "the question stayed";
  EXPECT_NE(x.waitForWindow(kMainTitle, kLimit), 0u) << "no window after Cancel";
  ASSERT_TRUE(sut.running()) << "Cancel ended the program";

  // The second signal ends the program without a question, saving nothing.
  sut.send(row.signal);
  const std::optional<Outcome> outcome = sut.waitForExit(kLimit);
  ASSERT_TRUE(outcome.has_value()) << "the second signal did not end the program";
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 0) << outcome->standardError;
  // The settings file never existed in this home, so its absence shows that ending on the second
  // signal wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(home.settingsFile()));
}

// Each case is named after its row, giving names such as
// Signals/SignalsAtBoxes.TermDuringQuestionThenCancel.
INSTANTIATE_TEST_SUITE_P(Signals, SignalsAtBoxes, ::testing::ValuesIn(kSignalRows),
                         [](const ::testing::TestParamInfo<SignalRow>& row) { return row.param.name; });

}  // namespace
