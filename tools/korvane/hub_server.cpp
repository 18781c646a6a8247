#include "tools/korvane/hub_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tavelo/platform/unique_fd.h>
#include "lib/messaging/channel_table.h"
#include "lib/messaging/u_msg.h"
#include "platform/automation_internal.h"
#include "platform/cp1252.h"
#include "platform/named_mapping_internal.h"
#include "platform/sd_bus_ptr.h"
#include "platform/session_bus.h"
#include "platform/thread_messages_internal.h"

namespace tavelo::korvane {
namespace {

using messaging::ChannelTable;
using messaging::HubError;
using messaging::invokeHub;
using messaging::kErrorInvalidArgs;
using platform::AutomationValue;

// Starting may meet a busy bus daemon: allow it longer than a client's call.
constexpr std::chrono::milliseconds kStartTimeout{2000};

// A bus text in Windows-1252, or a refusal when it holds a character that
// Windows-1252 cannot.
std::string busTextToCp1252(const char* utf8) {
  std::string text = platform::utf8ToCp1252(utf8);
  if (platform::cp1252ToUtf8(text) != utf8) {
    throw HubError(kErrorInvalidArgs, "the name holds a character outside Windows-1252");
  }
  return text;
}

// Where the handles of one bus go on from one server instance to the next:
// "korvane-<bus id>" in the user's private queue directory, holding the next
// handle as text. A restarted server thus never hands out again, within a
// turn of 65535, a handle that live programs may still announce from the
// instance before. Without the file (a new bus, no private directory) the turn
// starts at a random handle.
class HandleCounter {
 public:
  // The first handle of this instance on `bus`.
  std::int32_t open(sd_bus* bus) {
    sd_id128_t id{};
    const std::string directory = platform::ownQueueDirectory();
    ::mkdir(directory.c_str(), 0700);
    struct stat status {};
    if (sd_bus_get_bus_id(bus, &id) >= 0 && ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 077) == 0) {
      char name[SD_ID128_STRING_MAX];
      const std::string path = directory + "/korvane-" + sd_id128_to_string(id, name);
      m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (m_fd) {
      char text[16] = {};
      const ssize_t got = ::pread(m_fd.get(), text, sizeof text - 1, 0);
      long kept = 0;
      if (got > 0 && std::sscanf(text, "%ld", &kept) == 1 && kept >= 1 && kept <= ChannelTable::kMaxHandle) {
        return static_cast<std::int32_t>(kept);
      }
    }
    std::uint16_t drawn = 0;
    if (::getrandom(&drawn, sizeof drawn, GRND_NONBLOCK) != sizeof drawn)
      drawn = static_cast<std::uint16_t>(::getpid());
    const std::int32_t first = drawn == 0 ? 1 : drawn;
    keep(first);
    return first;
  }
  // Records where the turn goes on; a failed write only costs the next
  // instance its start.
  void keep(std::int32_t next) {
    if (!m_fd) return;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(next));
    if (::pwrite(m_fd.get(), text, static_cast<std::size_t>(length), 0) == length) {
      (void)::ftruncate(m_fd.get(), length);
    }
  }

 private:
  platform::sys::UniqueFd m_fd;
};

// Whether a mapping's shared-memory object is still there, so that a program
// may still map it.
bool mappingObjectExists(const std::string& mappingName) {
  const platform::Result<std::string> object = platform::shmObjectName(mappingName);
  if (!object) return false;
  struct stat status {};
  return ::stat(("/dev/shm" + *object).c_str(), &status) == 0;
}

struct Server {
  ChannelTable table;
  HandleCounter counter;
};

std::vector<AutomationValue> readArguments(sd_bus_message* call) {
  std::vector<AutomationValue> args;
  char type = 0;
  while (sd_bus_message_peek_type(call, &type, nullptr) > 0) {
    if (type == 'i') {
      std::int32_t number = 0;
      if (sd_bus_message_read_basic(call, 'i', &number) <= 0) break;
      args.emplace_back(number);
    } else if (type == 's') {
      const char* text = nullptr;
      if (sd_bus_message_read_basic(call, 's', &text) <= 0) break;
      args.emplace_back(busTextToCp1252(text));
    } else {
      break;  // the vtable's signatures admit nothing else
    }
  }
  return args;
}

// The process of the peer that sent `call`, from the bus daemon's record of
// the connection (its credentials when it connected); 0 when the daemon does
// not say.
std::int32_t senderPid(sd_bus_message* call) {
  platform::SdBusPtr<sd_bus_creds> creds;
  if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_PID, creds.out()) < 0) return 0;
  pid_t pid = 0;
  if (sd_bus_creds_get_pid(creds.get(), &pid) < 0) pid = 0;
  return static_cast<std::int32_t>(pid);
}

// ListChannels: every registration as (handle, name, size, registrant's pid),
// in handle order. Names are UTF-8 on the bus as in the other methods.
int onListChannels(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  const auto& table = static_cast<const Server*>(userdata)->table;
  try {
    // Owned, so that a conversion that throws (no memory) leaks no reply.
    platform::SdBusPtr<sd_bus_message> reply;
    int r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply.get(), 'a', "(isiu)");
    for (const auto& [handle, channel] : table.channels()) {
      if (r < 0) break;
      const std::string utf8 = platform::cp1252ToUtf8(channel.name);
      r = sd_bus_message_append(reply.get(), "(isiu)", handle, utf8.c_str(), channel.size,
                                static_cast<std::uint32_t>(channel.registrantPid));
    }
    if (r >= 0) r = sd_bus_message_close_container(reply.get());
    if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
    return r;
  } catch (const std::exception& e) {
    return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
  }
}

int onMethod(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto& server = *static_cast<Server*>(userdata);
  // Nothing may unwind through sd-bus: every refusal becomes an error reply.
  try {
    const char* member = sd_bus_message_get_member(call);
    const char* sender = sd_bus_message_get_sender(call);
    const std::vector<AutomationValue> args = readArguments(call);
    const std::string_view method = member != nullptr ? member : "";
    // The registrant's process is asked of the bus daemon only for a
    // registration: the other calls do not need it.
    const std::int32_t pid = method == "OpenChannel" ? senderPid(call) : 0;
    const std::int32_t nextBefore = server.table.nextHandle();
    const AutomationValue result =
        invokeHub(server.table, method, args, sender != nullptr ? sender : "", ChannelTable::Clock::now(), pid);
    if (server.table.nextHandle() != nextBefore) server.counter.keep(server.table.nextHandle());
    if (const auto* number = std::get_if<std::int32_t>(&result)) {
      return sd_bus_reply_method_return(call, "i", *number);
    }
    const std::string utf8 = platform::cp1252ToUtf8(std::get<std::string>(result));
    return sd_bus_reply_method_return(call, "s", utf8.c_str());
  } catch (const HubError& refusal) {
    return sd_bus_error_set(error, refusal.name().c_str(), refusal.text().c_str());
  } catch (const std::exception& e) {
    return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
  }
}

// A peer that leaves the bus (its unique name loses its owner) takes its
// registrations with it.
int onNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  auto& table = static_cast<Server*>(userdata)->table;
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (name[0] != ':' || newOwner[0] != '\0') return 0;
  try {
    table.forgetPeer(name);
  } catch (...) {
    // No memory for the bookkeeping: the names stay, as they did before.
  }
  return 0;
}

const sd_bus_vtable kHubVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("OpenChannel", SD_BUS_ARGS("s", name, "i", size), SD_BUS_RESULT("i", handle), onMethod,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("ChannelName", SD_BUS_ARGS("i", handle), SD_BUS_RESULT("s", name), onMethod,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("ChannelSize", SD_BUS_ARGS("i", handle), SD_BUS_RESULT("i", size), onMethod,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("ChannelProcess", SD_BUS_ARGS("i", handle), SD_BUS_RESULT("i", pid), onMethod,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    // For tavelo-inspect; the library calls only the four above.
    SD_BUS_METHOD_WITH_ARGS("ListChannels", SD_BUS_NO_ARGS, SD_BUS_RESULT("a(isiu)", channels), onListChannels,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Milliseconds until sd-bus's next deadline (CLOCK_MONOTONIC, microseconds), or -1.
int pollTimeout(sd_bus* bus) {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUs =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  if (until <= nowUs) return 0;
  return static_cast<int>((until - nowUs + 999) / 1000);
}

}  // namespace

int runHubServer(std::ostream& log) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    log << "KORVANE.EXE: cannot block signals: " << std::strerror(errno) << "\n";
    return 1;
  }
  const platform::sys::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signalFd) {
    log << "KORVANE.EXE: cannot watch signals: " << std::strerror(errno) << "\n";
    return 1;
  }

  platform::Result<platform::SessionBus> opened = platform::openSessionBus(kStartTimeout);
  if (!opened) {
    log << "KORVANE.EXE: " << opened.error().text << "\n";
    return 1;
  }
  const platform::SessionBus bus = std::move(opened).value();
  const auto address = platform::automationAddress(messaging::kChannelHubProgId);
  Server server;
  server.table = ChannelTable(server.counter.open(bus.get()), mappingObjectExists);
  // Watching peers leave starts before the name is taken, so no registration
  // can come from a peer whose leaving would be missed.
  int r = sd_bus_match_signal(bus.get(), nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameOwnerChanged", onNameOwnerChanged, &server);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus.get(), nullptr, address->objectPath.c_str(), address->interfaceName.c_str(),
                                 kHubVtable, &server);
  }
  if (r >= 0) r = sd_bus_request_name(bus.get(), address->busName.c_str(), 0);
  if (r < 0) {
    if (r == -EEXIST) {
      log << "KORVANE.EXE: " << address->busName << " is owned already; another mapping server runs\n";
    } else {
      log << "KORVANE.EXE: cannot own " << address->busName << ": " << std::strerror(-r) << "\n";
    }
    return 1;
  }

  int status = 0;
  for (;;) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0 || sd_bus_is_open(bus.get()) <= 0) {
      log << "KORVANE.EXE: the session bus went away\n";
      break;
    }
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(bus.get()), static_cast<short>(sd_bus_get_events(bus.get())), 0},
                     {signalFd.get(), POLLIN, 0}};
    if (::poll(fds, 2, pollTimeout(bus.get())) < 0 && errno != EINTR) {
      log << "KORVANE.EXE: poll: " << std::strerror(errno) << "\n";
      status = 1;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) break;  // SIGINT or SIGTERM
  }
  return status;
}

}  // namespace tavelo::korvane
