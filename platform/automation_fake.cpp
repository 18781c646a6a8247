/*
 * Provides the test automation. Registered ProgIDs map to shared method callbacks, and each
 * FakeObject holds one callback plus a shared running flag. The constructor installs the fake
 * through setAutomation; the destructor restores the previous automation and clears the flag.
 * stop() clears the current flag and gives later objects a fresh one, so only objects made before
 * the stop fail with ESHUTDOWN.
 */
#include "platform/automation_fake.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "platform/automation_internal.h"

namespace tavelo::platform {
namespace {

// "<what>: <why>"; when even that text cannot be had, the code alone.
SysError failure(int code, std::string_view what, std::string_view why = {}) noexcept {
  SysError error{code, {}};
  try {
    error.text = what;
    if (!why.empty()) {
      error.text += ": ";
      error.text += why;
    }
  } catch (...) {
    // No memory for the text.
  }
  return error;
}

class FakeObject final : public AutomationObject {
 public:
  FakeObject(std::shared_ptr<FakeAutomation::Methods> methods, std::shared_ptr<bool> running)
      : m_methods(std::move(methods)), m_running(std::move(running)) {}

  AutomationResult invoke(std::string_view method, std::span<const AutomationValue> args) override {
    // Checked first, as in the bus object, so a stopped support fails before the arguments are
    // examined.
    if (!*m_running) return failure(ESHUTDOWN, "the automation support has stopped");
    for (const AutomationValue& arg : args) {
      const auto* text = std::get_if<std::string>(&arg);
      // Mirrors the bus object's refusal of NUL bytes, so that tests see the same EINVAL.
      if (text != nullptr && text->find('\0') != std::string::npos) {
        return failure(EINVAL, "a string argument holds a NUL byte");
      }
    }
    try {
      // Objects hold their own shared callback, so re-registering or unregistering the ProgID does
      // not change objects already made.
      return (*m_methods)(method, args);
    } catch (const std::exception& e) {
      return failure(EIO, method, e.what());
    } catch (...) {
      return failure(EIO, method, "failed");
    }
  }

 private:
  std::shared_ptr<FakeAutomation::Methods> m_methods;
  std::shared_ptr<bool> m_running;
};

}  // namespace

FakeAutomation::FakeAutomation() : m_previous(setAutomation(this)) {}

FakeAutomation::~FakeAutomation() {
  setAutomation(m_previous);
  *m_running = false;
}

Result<std::unique_ptr<AutomationObject>> FakeAutomation::createObject(std::string_view progId) {
  try {
    // Applies the same ProgID rules as the bus automation before looking up the registered
    // callbacks.
    if (!automationAddress(progId)) return failure(EINVAL, "\"" + std::string(progId) + "\" is not a valid ProgID");
    const auto it = m_objects.find(progId);
    if (it == m_objects.end()) {
      return failure(EHOSTUNREACH, "no automation server for \"" + std::string(progId) + "\"");
    }
    return std::unique_ptr<AutomationObject>(std::make_unique<FakeObject>(it->second, m_running));
  } catch (...) {
    return failure(ENOMEM, std::strerror(ENOMEM));
  }
}

void FakeAutomation::stop() {
  ++m_stops;
  *m_running = false;
  // A fresh flag lets objects created after a stop work again.
  m_running = std::make_shared<bool>(true);
}

void FakeAutomation::registerObject(std::string progId, Methods methods) {
  m_objects.insert_or_assign(std::move(progId), std::make_shared<Methods>(std::move(methods)));
}

void FakeAutomation::unregisterObject(std::string_view progId) {
  // An unknown ProgID is ignored.
  const auto it = m_objects.find(progId);
  if (it != m_objects.end()) m_objects.erase(it);
}

}  // namespace tavelo::platform
