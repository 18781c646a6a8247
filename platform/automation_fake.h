#pragma once
// Automation objects given by the test, for tests (the testing target
// tavelo::testing; not part of the shipped library). A method answers its
// value or its failure (an error reply: the failure with its D-Bus name); one
// that throws fails with EIO and "<method>: <what()>", as an error reply of
// the bus would.
//
//   FakeAutomation fake;                                  // installs itself
//   fake.registerObject("KorvaneHub", [](std::string_view method, auto args) {
//     return AutomationValue{std::int32_t{7}};
//   });
//   automation().createObject("Nobody");                  // fails with EHOSTUNREACH
//   // when `fake` goes, the automation installed before it is in force again

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/automation_internal.h"

namespace tavelo::platform {

class FakeAutomation final : public Automation {
 public:
  using Methods = std::function<AutomationResult(std::string_view method, std::span<const AutomationValue> args)>;

  FakeAutomation();            // installs itself as the automation in force
  ~FakeAutomation() override;  // puts back the one installed before
  FakeAutomation(const FakeAutomation&) = delete;
  FakeAutomation& operator=(const FakeAutomation&) = delete;

  Result<std::unique_ptr<AutomationObject>> createObject(std::string_view progId) override;
  void start() override { ++m_starts; }
  void stop() override;

  void registerObject(std::string progId, Methods methods);
  void unregisterObject(std::string_view progId);
  [[nodiscard]] int starts() const { return m_starts; }
  [[nodiscard]] int stops() const { return m_stops; }

 private:
  Automation* m_previous = nullptr;
  std::map<std::string, std::shared_ptr<Methods>, std::less<>> m_objects;
  std::shared_ptr<bool> m_running = std::make_shared<bool>(true);
  int m_starts = 0;
  int m_stops = 0;
};

}  // namespace tavelo::platform
