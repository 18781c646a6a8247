#pragma once
// The bus automation and the seam that swaps it, for the library's own code
// and its tests (not exported).

#include <tavelo/platform/automation.h>

namespace tavelo::platform {

struct BusConnection;

// The session bus. The connection opens at the first createObject (a program
// that never creates an object never touches the bus) and closes at stop().
class BusAutomation final : public Automation {
 public:
  explicit BusAutomation(std::chrono::milliseconds timeout = kAutomationTimeout);
  ~BusAutomation() override;
  BusAutomation(const BusAutomation&) = delete;
  BusAutomation& operator=(const BusAutomation&) = delete;

  Result<std::unique_ptr<AutomationObject>> createObject(std::string_view progId) override;
  void stop() override;

 private:
  Result<std::unique_ptr<AutomationObject>> findObject(std::string_view progId);
  std::chrono::milliseconds m_timeout;
  std::shared_ptr<BusConnection> m_connection;
};

// The automation in force (the bus one until something else is installed).
Automation& automation();
// Installs an automation; nullptr puts the bus one back. The caller keeps
// ownership. Returns the one installed before (nullptr: the bus one), for
// whoever puts it back.
Automation* setAutomation(Automation* automation);

}  // namespace tavelo::platform
