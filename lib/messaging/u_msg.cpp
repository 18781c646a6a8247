#include "lib/messaging/u_msg.h"

#include <tavelo/errors/error_record.h>
#include "platform/automation_internal.h"
#include "platform/executable_name.h"

namespace tavelo::messaging {

TCTaskList* VGMsgTask = nullptr;
std::unique_ptr<platform::AutomationObject> VGChannelHub;
std::string VGChannelHubFailure;

namespace {

// The steps' guards: each step runs once per start and stop of the library,
// so that a library started again after its shutdown has its server again.
bool g_msgUnitStarted = false;
bool g_automationStarted = false;
// The unit has started and the server's object has not been asked for since:
// the first call that needs it asks (FChannelHub).
bool g_hubWanted = false;

}  // namespace

void PCreateChannelHub(std::string_view exeFileName) noexcept {
  if (exeFileName == kChannelHubExeName) return;  // the server itself asks for no server
  VGChannelHubFailure.clear();
  platform::Result<std::unique_ptr<platform::AutomationObject>> hub =
      platform::automation().createObject(kChannelHubProgId);
  if (hub) {
    VGChannelHub = std::move(hub).value();
    return;
  }
  // No server, or no bus: the programs simply do not link. The reason is
  // kept for a program that must say why.
  try {
    VGChannelHubFailure = hub.error().text;
  } catch (...) {
    // No memory for the reason: it stays unsaid.
  }
}

void MsgUnitInitialization() {
  if (g_msgUnitStarted) return;
  g_msgUnitStarted = true;
  if (VGMsgTask == nullptr) {  // never freed: a second start keeps the first one
    try {
      VGMsgTask = new TCTaskList();
    } catch (...) {
      VGMsgTask = nullptr;  // a receiver then announces to nobody
    }
    if (VGMsgTask != nullptr) VGMsgTask->FInit(1, 0, errors::RouteFile);
  }
  // The server's object is asked for at its first use, so a program that
  // never links never touches the session bus.
  g_hubWanted = true;
}

platform::AutomationObject* FChannelHub() noexcept {
  if (!VGChannelHub && g_hubWanted) {
    g_hubWanted = false;  // asked once per start, whatever the answer
    try {
      PCreateChannelHub(platform::runningExecutableName());
    } catch (...) {
      // The executable's name could not even be taken: no server object.
    }
  }
  return VGChannelHub.get();
}

void MsgUnitFinalization() {
  if (!g_msgUnitStarted) return;
  g_msgUnitStarted = false;
  g_hubWanted = false;
  VGChannelHub.reset();
}

void AutomationInitialization() {
  if (g_automationStarted) return;
  g_automationStarted = true;
  try {
    platform::automation().start();
  } catch (...) {
    // The support is started lazily by its first object anyway.
  }
}

void AutomationFinalization() {
  if (!g_automationStarted) return;
  g_automationStarted = false;
  try {
    platform::automation().stop();
  } catch (...) {
    // Nothing to report to at shutdown.
  }
}

}  // namespace tavelo::messaging
