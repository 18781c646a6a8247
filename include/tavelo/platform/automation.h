#pragma once
// Late-bound automation: objects created by ProgID and called by method name,
// with 32-bit integers and strings by value, over the D-Bus session bus.
//
// A ProgID is one or more name elements joined by '.', each made of ASCII
// letters, digits and '_' and not starting with a digit ("KorvaneHub",
// "Tavelo.Errors"). It maps to (automationAddress):
//   bus name   "net.tavelo.Automation.<ProgID>"        net.tavelo.Automation.KorvaneHub
//   path       "/net/tavelo/Automation/<ProgID with '.' as '/'>"
//                                                      /net/tavelo/Automation/KorvaneHub
//   interface  "net.tavelo.Automation"
// A ProgID that breaks the rule, or whose bus name would pass 255 bytes, is
// refused. Names are compared exactly (letter case counts).
//
// Values: std::int32_t travels as D-Bus "i", std::string as "s". Strings are
// Windows-1252 inside the program and UTF-8 on the bus; a string holding a NUL
// byte cannot travel and is refused. A method answers exactly one value.
//
// Nothing here throws: createObject and invoke answer a Result (result.h),
// whose failure holds an errno value and the text a person reads: no session
// bus, a bus that does not answer within the bound, no owner for the name, an
// error reply, a reply of another shape. Two a caller may act on: a call
// that found no answer within the bound fails with ETIMEDOUT, and invoke's
// answer also carries the D-Bus name of the server's error reply
// (errorName(), for example "net.tavelo.Automation.Error.UnknownHandle").
//
// Why sd-bus (libsystemd): it is a plain C library with no event loop or
// toolkit of its own, so this layer stays Qt-free and its tests run under
// AddressSanitizer without Qt; and it lets each step carry its own timeout
// (connecting and authenticating are driven by hand in session_bus.cpp), so a
// bus that does not answer costs at most the bound, never a hang.
//
//   Result<std::unique_ptr<AutomationObject>> hub = automation().createObject("KorvaneHub");
//   if (!hub) return hub.error().text;   // "no automation server for "KorvaneHub" (... has no owner)"
//   const AutomationValue args[] = {std::string("U_ERRORmsg"), std::int32_t{4096}};
//   AutomationResult answer = (*hub)->invoke("OpenChannel", args);
//   if (!answer && answer.errorName() == "net.tavelo.Automation.Error.TableFull") ...
//   std::int32_t handle = std::get<std::int32_t>(*answer);
//
// The real implementation is for one thread at a time (the program's GUI thread).

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <tavelo/platform/result.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

using AutomationValue = std::variant<std::int32_t, std::string>;

// What a method call answers: its one value, or the failure. A failure that is
// the server's error reply also carries that reply's D-Bus name, since callers
// act on it (a full table, a server the bus could not start) and a name read
// back out of a text would be a guess; the text holds it too.
class AutomationResult : public Result<AutomationValue> {
 public:
  using Result<AutomationValue>::Result;
  AutomationResult(SysError error, std::string errorName)
      : Result<AutomationValue>(std::move(error)), m_errorName(std::move(errorName)) {}
  // The D-Bus name of the server's error reply; empty for any other answer.
  [[nodiscard]] const std::string& errorName() const noexcept { return m_errorName; }

 private:
  std::string m_errorName;
};

class AutomationObject {
 public:
  virtual ~AutomationObject() = default;
  // Calls `method` with `args` and answers its one result.
  virtual AutomationResult invoke(std::string_view method, std::span<const AutomationValue> args) = 0;
};

class Automation {
 public:
  virtual ~Automation() = default;
  // The object of `progId`: only when its bus name has an owner or can be
  // activated (else EHOSTUNREACH; EINVAL for a ProgID that is refused).
  virtual Result<std::unique_ptr<AutomationObject>> createObject(std::string_view progId) = 0;
  // The automation support's start-up and shutdown steps. After stop(), calls
  // on objects created before fail with ESHUTDOWN; createObject starts over.
  virtual void start() {}
  virtual void stop() {}
};

struct AutomationAddress {
  std::string busName;
  std::string objectPath;
  std::string interfaceName;
};

// The bus address of a ProgID by the rule above, or nullopt when it is refused.
std::optional<AutomationAddress> automationAddress(std::string_view progId);

// Every bus step (connecting, each call) answers or fails within this bound;
// createObject takes up to three steps (connect, NameHasOwner,
// ListActivatableNames), invoke one.
constexpr std::chrono::milliseconds kAutomationTimeout{500};

}  // namespace tavelo::platform
TAVELO_API_END
