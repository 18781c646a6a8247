/*
 * Implements automation over the D-Bus session bus with sd-bus. automationAddress maps a ProgID to
 * a bus name, object path and interface. BusAutomation::createObject opens the shared connection
 * when it is missing or closed, asks the bus daemon whether the name has an owner or can be
 * activated, and hands out a BusObject that holds the connection. BusObject::invoke sends one
 * method call, with CP1252 strings converted to UTF-8, waits within the timeout, and reads back a
 * single integer or string. stop() empties the shared connection, so objects made before it fail
 * with ESHUTDOWN.
 */
#include "platform/automation_internal.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/cp1252.h"
#include "platform/sd_bus_ptr.h"
#include "platform/session_bus.h"

namespace tavelo::platform {

// The open connection, shared by the objects created through it; closed by
// stop() even while objects still hold it.
struct BusConnection {
  // Emptied by stop(). BusObject::call checks it before each call and fails with ESHUTDOWN when it
  // is empty.
  SessionBus bus;
};

namespace {

constexpr std::string_view kBusNamePrefix = "net.tavelo.Automation.";
constexpr std::string_view kPathPrefix = "/net/tavelo/Automation/";
constexpr std::string_view kInterface = "net.tavelo.Automation";
// Bus names are limited to 255 characters by the D-Bus specification, and the generated name
// includes the prefix.
constexpr std::size_t kMaxBusName = 255;

// Element rules for a ProgID: an element starts with a letter or underscore, and later characters
// may also be digits.
bool isElementStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isElementChar(char c) { return isElementStart(c) || (c >= '0' && c <= '9'); }

using MessagePtr = SdBusPtr<sd_bus_message>;

// A failure with the text given; the text is built by the caller, whose
// exception (no memory) the public call turns into ENOMEM.
SysError failure(int code, std::string text) { return SysError{code, std::move(text)}; }

// The catch-all handlers use this, so it must not throw itself; if strerror's text cannot be
// stored, the code is returned with an empty text.
SysError noMemory() noexcept {
  SysError error{ENOMEM, {}};
  try {
    error.text = std::strerror(ENOMEM);
  } catch (...) {
    // The code alone.
  }
  return error;
}

// Chooses the failure text. A timeout gets its own wording, an error reply gives its name and
// message, and anything else gives strerror of the negated sd-bus return. For example, what "Ping"
// with r = -ETIMEDOUT gives "Ping: no answer in time".
std::string callFailure(std::string_view what, int r, const sd_bus_error& error) {
  std::string text(what);
  if (r == -ETIMEDOUT) {
    text += ": no answer in time";
  } else if (sd_bus_error_is_set(&error)) {
    text += ": ";
    text += error.name;
    if (error.message != nullptr) {
      text += ": ";
      text += error.message;
    }
  } else {
    text += ": ";
    text += std::strerror(-r);
  }
  return text;
}

// An integer is sent as D-Bus type 'i'. A string is sent as 's' after conversion to UTF-8. A NUL
// byte is refused first because sd-bus takes the text as a C string, which would end at the NUL.
Result<void> appendArgument(sd_bus_message* call, const AutomationValue& value) {
  int r = 0;
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    r = sd_bus_message_append_basic(call, 'i', number);
  } else {
    const std::string& text = std::get<std::string>(value);
    if (text.find('\0') != std::string::npos) return failure(EINVAL, "a string argument holds a NUL byte");
    const std::string utf8 = cp1252ToUtf8(text);
    r = sd_bus_message_append_basic(call, 's', utf8.c_str());
  }
  if (r < 0) return failure(-r, std::string("cannot pass an argument: ") + std::strerror(-r));
  return {};
}

// A reply whose shape is not one integer or string: EBADMSG.
AutomationResult readResult(sd_bus_message* reply) {
  char type = 0;
  const char* contents = nullptr;
  // The type is peeked before anything is read so that it can be checked first; r <= 0 means the
  // reply carries no value.
  int r = sd_bus_message_peek_type(reply, &type, &contents);
  if (r <= 0) return failure(EBADMSG, "the method answered no value");
  AutomationValue result;
  if (type == 'i') {
    std::int32_t number = 0;
    r = sd_bus_message_read_basic(reply, 'i', &number);
    result = number;
  } else if (type == 's') {
    const char* text = nullptr;
    r = sd_bus_message_read_basic(reply, 's', &text);
    // utf8ToCp1252 returns malformed UTF-8 unchanged, so a string answer is never refused for its
    // encoding.
    if (r > 0) result = utf8ToCp1252(text);
  } else {
    return failure(EBADMSG, std::string("the method answered a value of type '") + type + "'");
  }
  if (r <= 0) return failure(EBADMSG, "the answer cannot be read");
  // Exactly one value is accepted; a second value fails even when the first was read correctly.
  if (sd_bus_message_at_end(reply, 0) <= 0) return failure(EBADMSG, "the method answered more than one value");
  return result;
}

// One bus method call with a bound; the reply is left in `reply`. A failure
// keeps sd-bus's errno (ETIMEDOUT when no answer came within the bound, the
// errno sd-bus gives an error reply's name otherwise) and an error reply's
// name.
AutomationResult callWithin(sd_bus* bus, sd_bus_message* call, std::chrono::milliseconds timeout, std::string_view what,
                            MessagePtr& reply) {
  SdBusError error;
  const int r = sd_bus_call(bus, call, toBusMicroseconds(timeout), error.get(), reply.out());
  drainSessionBus(bus);
  // Success answers an empty value; the caller reads the reply left in `reply`.
  if (r >= 0) return AutomationValue{};
  const bool timedOut = r == -ETIMEDOUT;
  // The error-reply name is kept only for a real error reply, not for a timeout, so the caller can
  // tell the two apart.
  std::string name = !timedOut && sd_bus_error_is_set(error.get()) ? error->name : "";
  return {failure(-r, callFailure(what, r, *error)), std::move(name)};
}

// Calls a method of the bus daemon itself, within the bound.
AutomationResult askDaemon(sd_bus* bus, const char* method, const char* argument, std::chrono::milliseconds timeout,
                           MessagePtr& reply) {
  MessagePtr call;
  int r = sd_bus_message_new_method_call(bus, call.out(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", method);
  // A nullptr `argument` is for daemon methods that take no argument.
  if (r >= 0 && argument != nullptr) r = sd_bus_message_append_basic(call.get(), 's', argument);
  if (r < 0) return failure(-r, std::string("cannot ask the bus: ") + std::strerror(-r));
  return callWithin(bus, call.get(), timeout, std::string("the bus did not answer ") + method, reply);
}

Result<bool> nameHasOwner(sd_bus* bus, const std::string& busName, std::chrono::milliseconds timeout) {
  MessagePtr reply;
  if (AutomationResult asked = askDaemon(bus, "NameHasOwner", busName.c_str(), timeout, reply); !asked) {
    return asked.error();
  }
  int owned = 0;
  // sd-bus reads a D-Bus boolean ('b') into an int.
  if (sd_bus_message_read_basic(reply.get(), 'b', &owned) <= 0) {
    return failure(EBADMSG, "unexpected answer to NameHasOwner");
  }
  return owned != 0;
}

Result<bool> isActivatable(sd_bus* bus, const std::string& busName, std::chrono::milliseconds timeout) {
  MessagePtr reply;
  if (AutomationResult asked = askDaemon(bus, "ListActivatableNames", nullptr, timeout, reply); !asked) {
    return asked.error();
  }
  // The answer is an array of strings. Each string is compared with the wanted name, and the loop
  // stops at the first match. The last read returns 0 at the end of the array and a negative value
  // on a bad entry.
  if (sd_bus_message_enter_container(reply.get(), 'a', "s") <= 0) {
    return failure(EBADMSG, "unexpected answer to ListActivatableNames");
  }
  const char* name = nullptr;
  int r = 0;
  while ((r = sd_bus_message_read_basic(reply.get(), 's', &name)) > 0) {
    if (busName == name) return true;
  }
  if (r < 0) return failure(EBADMSG, "unexpected answer to ListActivatableNames");
  return false;
}

// An object handed out by createObject. It shares the connection with every other object made from
// that connection, so stop() or a reconnect makes them all fail with ESHUTDOWN.
class BusObject final : public AutomationObject {
 public:
  BusObject(std::shared_ptr<BusConnection> connection, AutomationAddress address, std::chrono::milliseconds timeout)
      : m_connection(std::move(connection)), m_address(std::move(address)), m_timeout(timeout) {}

  // Keeps invoke from throwing: any exception from call() is reported as ENOMEM.
  AutomationResult invoke(std::string_view method, std::span<const AutomationValue> args) override {
    try {
      return call(method, args);
    } catch (...) {
      return noMemory();  // no memory for an argument, the answer or a text
    }
  }

 private:
  AutomationResult call(std::string_view method, std::span<const AutomationValue> args) {
    sd_bus* bus = m_connection->bus.get();
    // ESHUTDOWN marks a stopped support, and ENOTCONN, just below, marks a connection that sd-bus
    // reports closed; this lets callers tell the two apart.
    if (bus == nullptr) return failure(ESHUTDOWN, "the automation support has stopped");
    if (sd_bus_is_open(bus) <= 0) return failure(ENOTCONN, "the session bus connection is lost");
    const std::string member(method);
    MessagePtr call;
    const int r =
        sd_bus_message_new_method_call(bus, call.out(), m_address.busName.c_str(), m_address.objectPath.c_str(),
                                       m_address.interfaceName.c_str(), member.c_str());
    if (r < 0) return failure(-r, "cannot call \"" + member + "\": " + std::strerror(-r));
    // Arguments are appended in order; the first bad one ends the call before anything is sent.
    for (const AutomationValue& arg : args) {
      if (Result<void> appended = appendArgument(call.get(), arg); !appended) return appended.error();
    }
    MessagePtr reply;
    if (AutomationResult called = callWithin(bus, call.get(), m_timeout, member, reply); !called) return called;
    return readResult(reply.get());
  }

  std::shared_ptr<BusConnection> m_connection;
  AutomationAddress m_address;
  std::chrono::milliseconds m_timeout;
};

}  // namespace

// Checks that the ProgID is dot-separated elements, then derives the address. For example, "Ab.Cd"
// gives bus name "net.tavelo.Automation.Ab.Cd" and path "/net/tavelo/Automation/Ab/Cd". The inputs
// "", ".a", "a..b", "a." and "1a" each give nullopt.
std::optional<AutomationAddress> automationAddress(std::string_view progId) {
  bool atStart = true;
  for (const char c : progId) {
    if (c == '.') {
      if (atStart) return std::nullopt;
      atStart = true;
    } else if (atStart ? isElementStart(c) : isElementChar(c)) {
      atStart = false;
    } else {
      return std::nullopt;
    }
  }
  if (atStart) return std::nullopt;  // empty, or ends with '.'
  AutomationAddress address;
  address.busName = std::string(kBusNamePrefix) + std::string(progId);
  // The 22-character prefix counts toward the limit, so a ProgID longer than 233 characters fails.
  if (address.busName.size() > kMaxBusName) return std::nullopt;
  address.objectPath = std::string(kPathPrefix) + std::string(progId);
  // Starts after the prefix so that only the ProgID's dots become slashes.
  for (std::size_t i = kPathPrefix.size(); i < address.objectPath.size(); ++i) {
    if (address.objectPath[i] == '.') address.objectPath[i] = '/';
  }
  address.interfaceName = kInterface;
  return address;
}

BusAutomation::BusAutomation(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

// Closes the connection when the automation is destroyed, including the function-local singleton
// at exit.
BusAutomation::~BusAutomation() { stop(); }

// Turns any exception from building texts or objects into an ENOMEM failure, so callers only see a
// Result.
Result<std::unique_ptr<AutomationObject>> BusAutomation::createObject(std::string_view progId) {
  try {
    return findObject(progId);
  } catch (...) {
    return noMemory();
  }
}

Result<std::unique_ptr<AutomationObject>> BusAutomation::findObject(std::string_view progId) {
  std::optional<AutomationAddress> address = automationAddress(progId);
  if (!address) return failure(EINVAL, "\"" + std::string(progId) + "\" is not a valid ProgID");
  // Reconnects when there is no connection, it was stopped, or sd-bus reports it closed. stop()
  // runs first so that objects still holding the old connection fail with ESHUTDOWN rather than
  // use a dead bus.
  if (!m_connection || !m_connection->bus || sd_bus_is_open(m_connection->bus.get()) <= 0) {
    stop();
    Result<SessionBus> bus = openSessionBus(m_timeout);
    if (!bus) return bus.error();
    m_connection = std::make_shared<BusConnection>(BusConnection{std::move(bus).value()});
  }
  sd_bus* bus = m_connection->bus.get();
  // An owned name is accepted at once. An unowned name is still accepted when the daemon lists it
  // as activatable; only when both checks fail is the server reported missing with EHOSTUNREACH.
  const Result<bool> owned = nameHasOwner(bus, address->busName, m_timeout);
  if (!owned) return owned.error();
  if (!*owned) {
    const Result<bool> activatable = isActivatable(bus, address->busName, m_timeout);
    if (!activatable) return activatable.error();
    if (!*activatable) {
      return failure(EHOSTUNREACH, "no automation server for \"" + std::string(progId) + "\" (" + address->busName +
                                       " has no owner)");
    }
  }
  // The object shares m_connection, so a later stop() here also empties it for that object.
  return std::unique_ptr<AutomationObject>(std::make_unique<BusObject>(m_connection, std::move(*address), m_timeout));
}

void BusAutomation::stop() {
  // The bus is emptied inside the shared struct, not just the pointer dropped, because that is
  // what outstanding objects see.
  if (m_connection) m_connection->bus.reset();
  m_connection.reset();
}

namespace {

// nullptr means the bus automation is in force.
Automation* g_automation = nullptr;

BusAutomation& busAutomation() {
  // Created at the first automation() call made while no other automation is installed.
  static BusAutomation instance;
  return instance;
}

}  // namespace

Automation& automation() { return g_automation != nullptr ? *g_automation : busAutomation(); }

// Returns the previous value so that the installer can restore it, as FakeAutomation's destructor
// does.
Automation* setAutomation(Automation* automation) { return std::exchange(g_automation, automation); }

}  // namespace tavelo::platform
