// The mapping server's bus side in this process, on a private session bus:
// a reply whose building fails half-way (no memory for a name's UTF-8 form)
// becomes an error reply, leaks nothing, and the server goes on serving.
//
// The allocation is made to fail by replacing operator new (failing_new.h).

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/automation_internal.h"
#include "platform/cp1252.h"
#include "platform/sd_bus_ptr.h"
#include "platform/session_bus.h"
#include "tests/support/private_queue_directory.h"
#include "tests/support/private_session_bus.h"
#include "tests/tools/korvane/failing_new.h"
#include "tools/korvane/hub_server.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TAVELO_LEAK_CHECK 1
#endif

namespace tavelo::korvane {
namespace {

using namespace std::chrono_literals;
using platform::SdBusError;
using platform::SdBusPtr;

// 255 bytes of 'é': the longest name, whose UTF-8 form the server reserves
// as 255 + 127 bytes (and one for the terminating zero).
const std::string kName(255, '\xE9');
constexpr std::size_t kConversionRequest = 255 + 127 + 1;

class InProcessHub : public ::testing::Test {
 protected:
  void SetUp() override {
    std::promise<pid_t> started;
    std::future<pid_t> tid = started.get_future();
    m_thread = std::thread([this, &started] {
      // Blocked before anyone can send it, as the server blocks it itself.
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
      started.set_value(::gettid());
      m_status = runHubServer(m_log);
    });
    m_serverTid = tid.get();
    Result<platform::SessionBus> bus = platform::openSessionBus(5s);
    ASSERT_TRUE(bus) << bus.error().text;
    m_client = std::move(bus).value();
    m_address = *platform::automationAddress("KorvaneHub");
  }
  void TearDown() override {
    testing::failAllocations(0, 0);
    if (m_thread.joinable()) stopServer();
  }

  // The server reads SIGTERM from its own thread's signals.
  void stopServer() {
    ::syscall(SYS_tgkill, ::getpid(), m_serverTid, SIGTERM);
    m_thread.join();
  }

  template <typename... Args>
  int call(const char* method, SdBusPtr<sd_bus_message>& reply, SdBusError& error, const char* types, Args... args) {
    return sd_bus_call_method(m_client.get(), m_address.busName.c_str(), m_address.objectPath.c_str(),
                              m_address.interfaceName.c_str(), method, error.get(), reply.out(), types, args...);
  }

  // Registers the test's channel once the server owns its name.
  void registerChannel() {
    const std::string utf8 = platform::cp1252ToUtf8(kName);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      SdBusPtr<sd_bus_message> reply;
      SdBusError error;
      if (call("OpenChannel", reply, error, "si", utf8.c_str(), 4096) >= 0) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << error->message;
      std::this_thread::sleep_for(20ms);
    }
  }

  // The names ListChannels answers; the error name when it refuses.
  std::string listChannels() {
    SdBusPtr<sd_bus_message> reply;
    SdBusError error;
    if (call("ListChannels", reply, error, "") < 0) return std::string("error ") + (error->name ? error->name : "");
    std::string names;
    const char* name = nullptr;
    std::int32_t handle = 0;
    std::int32_t size = 0;
    std::uint32_t pid = 0;
    if (sd_bus_message_enter_container(reply.get(), 'a', "(isiu)") <= 0) return "bad shape";
    while (sd_bus_message_read(reply.get(), "(isiu)", &handle, &name, &size, &pid) > 0) names += name;
    return names;
  }

  template <typename T>
  using Result = platform::Result<T>;

  testing::PrivateQueueDirectory m_queues;
  testing::PrivateSessionBus m_bus;
  std::ostringstream m_log;
  std::thread m_thread;
  pid_t m_serverTid = 0;
  int m_status = -1;
  platform::SessionBus m_client;
  platform::AutomationAddress m_address;
};

TEST_F(InProcessHub, AReplyThatCannotBeBuiltIsAnErrorAndLeaksNothing) {
  ASSERT_NO_FATAL_FAILURE(registerChannel());

  testing::failAllocations(kConversionRequest, m_serverTid);
  EXPECT_EQ(listChannels(), "error " SD_BUS_ERROR_FAILED);
  testing::failAllocations(0, 0);
  EXPECT_GE(testing::failedAllocations(), 1) << "the conversion did not ask for the expected size";

  EXPECT_EQ(listChannels(), platform::cp1252ToUtf8(kName)) << "the server goes on serving";

  stopServer();
  EXPECT_EQ(m_status, 0) << m_log.str();
  m_client.reset();
#ifdef TAVELO_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the failed reply leaked (see the report above)";
#endif
}

}  // namespace
}  // namespace tavelo::korvane
