#include "lib/messaging/u_msg.h"

#include "lib/errors/error_record.h"
#include "platform/executable_name.h"

namespace tavelo::messaging {

TCTaskList* VGMsgTask = nullptr;
std::unique_ptr<platform::AutomationObject> VGChannelHub;
std::string VGChannelHubFailure;

void PCreateChannelHub(std::string_view exeFileName) noexcept {
  if (exeFileName == kChannelHubExeName) return;  // the server itself asks for no server
  try {
    VGChannelHubFailure.clear();
    VGChannelHub = platform::automation().createObject(kChannelHubProgId);
  } catch (const std::exception& e) {
    // No server, or no bus: the programs simply do not link. The reason is
    // kept for a program that must say why.
    try {
      VGChannelHubFailure = e.what();
    } catch (...) {
      // No memory for the reason: it stays unsaid.
    }
  } catch (...) {
    // Nothing more to keep.
  }
}

void MsgUnitInitialization() {
  static int initCount = 0;  // the unit's guard
  if (initCount++ != 0) return;
  try {
    VGMsgTask = new TCTaskList();
  } catch (...) {
    VGMsgTask = nullptr;  // a receiver then announces to nobody
  }
  if (VGMsgTask != nullptr) VGMsgTask->FInit(1, 0, errors::RouteFile);
  try {
    PCreateChannelHub(platform::runningExecutableName());
  } catch (...) {
    // The executable's name could not even be taken: no server object.
  }
}

void MsgUnitFinalization() {
  static int doneCount = 0;  // the unit's guard
  if (doneCount++ != 0) return;
  VGChannelHub.reset();
}

void AutomationInitialization() {
  static int initCount = 0;  // the support's guard
  if (initCount++ != 0) return;
  try {
    platform::automation().start();
  } catch (...) {
    // The support is started lazily by its first object anyway.
  }
}

void AutomationFinalization() {
  static int doneCount = 0;  // the support's guard
  if (doneCount++ != 0) return;
  try {
    platform::automation().stop();
  } catch (...) {
    // Nothing to report to at shutdown.
  }
}

}  // namespace tavelo::messaging
