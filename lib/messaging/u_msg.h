#pragma once
// Unit U_msg: the task list that receivers announce themselves with, the
// mapping server's automation object, and the unit's start-up and shutdown;
// also the automation support's own start-up and shutdown steps.
//
//   AutomationInitialization();  // automation().start(), once
//   MsgUnitInitialization();     // VGMsgTask created, FInit(1, 0, RouteFile), no snapshot;
//                                // nothing asked of the bus yet
//   FChannelHub();               // first need: VGChannelHub := createObject("KorvaneHub")
//                                // unless this executable is named exactly "KORVANE.EXE"
//   MsgUnitFinalization();       // VGChannelHub emptied
//   AutomationFinalization();    // automation().stop()
//
//   PCreateChannelHub("KORVANE.EXE")  -> VGChannelHub empty, nothing asked
//   PCreateChannelHub("korvane.exe")  -> VGChannelHub = the "KorvaneHub" object
//   PCreateChannelHub("tavelo")       -> no server: VGChannelHub empty, nothing shown
//
// Nothing here throws or shows a window.

#include <memory>
#include <string>
#include <string_view>

#include <tavelo/messaging/task_list.h>
#include <tavelo/tavelo_export.h>
#include "platform/automation_internal.h"

TAVELO_API_BEGIN
namespace tavelo::messaging {

inline constexpr std::string_view kChannelHubProgId = "KorvaneHub";
inline constexpr std::string_view kChannelHubExeName = "KORVANE.EXE";

// The task list of the announcements: nullptr until the unit's start-up
// creates it; never freed.
extern TCTaskList* VGMsgTask;
// The mapping server; empty when it was not created, and after shutdown.
extern std::unique_ptr<platform::AutomationObject> VGChannelHub;
// Why VGChannelHub could not be created, as the automation support said it
// (say "no automation server for \"KorvaneHub\" (... has no owner)"); empty
// when it was created or not asked for.
extern std::string VGChannelHubFailure;

// Creates the mapping server's object into VGChannelHub unless `exeFileName`
// is exactly "KORVANE.EXE" (letter case counts). Any failure leaves it empty,
// silently, with its reason in VGChannelHubFailure.
void PCreateChannelHub(std::string_view exeFileName) noexcept;

// The mapping server's object for a call on it: VGChannelHub, created at the
// first call after the unit's start-up (PCreateChannelHub with this
// executable's name, asked once per start); nullptr when there is none.
// Before the start-up, or after the shutdown, only what VGChannelHub holds.
platform::AutomationObject* FChannelHub() noexcept;

// The unit's steps, behind the unit's guard: the initialization runs once
// until the finalization, which runs only after it (a start after a shutdown
// creates the server's object again; the task list stays the first one).
void MsgUnitInitialization();
void MsgUnitFinalization();

// The automation support's steps, guarded the same way.
void AutomationInitialization();
void AutomationFinalization();

}  // namespace tavelo::messaging
TAVELO_API_END
