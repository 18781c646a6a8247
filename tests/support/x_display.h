/*
 * Starts an Xvfb server on a display it picks for itself, guarded by a random cookie in a private
 * authority file, and gives a test an XCB connection that finds viewable top-level windows by
 * title and sends them synthetic key presses and window-manager close requests. PrivateXServer
 * must exist first: XClient takes its display and cookie and authenticates with the cookie
 * directly rather than through XAUTHORITY. Each wait polls against a steady-clock deadline, and
 * the server's destructor terminates and reaps Xvfb, killing it after five seconds.
 */
#pragma once
// A private X server for tests (Xvfb, reachable only with its own cookie) and
// a small X client that finds top-level windows by title, types keys into them
// and asks them to close as a window manager would.
//
//   PrivateXServer server;                 // Xvfb on a free display, e.g. ":3"
//   setenv("DISPLAY", server.display().c_str(), 1);
//   setenv("XAUTHORITY", server.authority().c_str(), 1);
//   XClient x(server);
//   xcb_window_t w = x.waitForWindow("Confirm", 10s);
//   x.pressKey(w, kKeyEscape);
//
// Everything that waits has a deadline; the server is stopped and reaped by the
// destructor, and its cookie file removed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace tavelo::testing {

// Keysyms that pressKey looks up in the server's keyboard mapping through keycodeOf; pressKey
// throws when no keycode carries one.
inline constexpr std::uint32_t kKeyTab = 0xFF09;
inline constexpr std::uint32_t kKeyReturn = 0xFF0D;
inline constexpr std::uint32_t kKeyEscape = 0xFF1B;
inline constexpr std::uint32_t kKeyDown = 0xFF54;

class PrivateXServer {
 public:
  // The cookie and authority file are written before the fork because the child passes the file's
  // path to Xvfb with -auth. If construction throws, the already built temporary directory is
  // still removed as the members unwind.
  PrivateXServer() {
    m_authority = m_tree.string() + "/Xauthority";
    std::random_device random;
    for (std::uint8_t& byte : m_cookie) byte = static_cast<std::uint8_t>(random());
    writeAuthority();

    // With -displayfd, Xvfb picks a free display and writes its number and a newline to descriptor
    // 3. O_CLOEXEC keeps both pipe ends from surviving an exec, so only the duplicate placed at 3
    // reaches Xvfb.
    int number[2];
    if (::pipe2(number, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    m_pid = ::fork();
    // In the child: when the write end already is 3, dup2 onto itself would leave close-on-exec
    // set, so the flag is cleared with fcntl instead.
    if (m_pid == 0) {
      // The one descriptor Xvfb inherits: 3, without close-on-exec.
      if (number[1] == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(number[1], 3);
      }
      // Xvfb's standard streams go to /dev/null so its output stays out of the test's. If exec
      // fails, the child exits with 127 and the parent sees the pipe close.
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-auth", m_authority.c_str(), "-nolisten", "tcp", "-screen", "0",
               "1024x768x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(number[1]);
    // Reads until a newline arrives, polling 100 ms at a time so the 20-second deadline is
    // checked. End of file or a read error means Xvfb exited before naming its display. For
    // example, "3\n" gives the display ":3".
    std::string digits;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (digits.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{number[0], POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t got = ::read(number[0], buffer, sizeof buffer);
      if (got <= 0) break;  // Xvfb ended
      digits.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(number[0]);
    // Without a whole line, the half-started child is stopped and reaped here, because the
    // destructor does not run for an object whose constructor threw.
    if (digits.find('\n') == std::string::npos) {
      stop();
      throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    m_display = ":" + digits.substr(0, digits.find('\n'));
  }

  ~PrivateXServer() { stop(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  [[nodiscard]] const std::string& display() const { return m_display; }
  [[nodiscard]] const std::string& authority() const { return m_authority; }
  [[nodiscard]] const std::array<std::uint8_t, 16>& cookie() const { return m_cookie; }

 private:
  // One MIT-MAGIC-COOKIE-1 entry for any address and display number.
  void writeAuthority() const {
    // Builds the authority record as 16-bit big-endian lengths, each followed by its bytes. The
    // two zero lengths leave the address and display number empty, the name gives 18 then its 18
    // characters, and the cookie gives 16 then 16 bytes. The file is then set to mode 0600 inside
    // the 0700 directory.
    std::string entry;
    const auto put16 = [&entry](std::size_t value) {
      entry += static_cast<char>((value >> 8) & 0xFF);
      entry += static_cast<char>(value & 0xFF);
    };
    const std::string_view name = "MIT-MAGIC-COOKIE-1";
    put16(0xFFFF);  // any family
    put16(0);       // address
    put16(0);       // display number
    put16(name.size());
    entry += name;
    put16(m_cookie.size());
    entry.append(reinterpret_cast<const char*>(m_cookie.data()), m_cookie.size());
    std::ofstream(m_authority, std::ios::binary) << entry;
    ::chmod(m_authority.c_str(), 0600);
  }

  // Sends SIGTERM, then polls waitpid every 10 ms; after five seconds, SIGKILL and a blocking
  // waitpid reap the child. Resetting m_pid to -1 makes a second call do nothing, and a failed
  // fork's -1 never gets signalled.
  void stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(m_pid, SIGKILL);
          ::waitpid(m_pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      m_pid = -1;
    }
  }

  // Declared first, so it exists before m_authority is built from its path, and it is removed only
  // after the destructor's stop() has ended Xvfb.
  TemporaryDirectory m_tree{"tavelo-x"};
  std::string m_authority;
  std::string m_display;
  // Filled from std::random_device, one call per byte, keeping the low eight bits of each result.
  std::array<std::uint8_t, 16> m_cookie{};
  pid_t m_pid = -1;
};

class XClient {
 public:
  // The cookie goes to xcb directly, so the process's DISPLAY and XAUTHORITY play no part. The
  // name and cookie are copied locally because xcb_auth_info_t holds non-const pointers. A failed
  // connection must still be released with xcb_disconnect before the throw.
  explicit XClient(const PrivateXServer& server) {
    std::string name = "MIT-MAGIC-COOKIE-1";
    std::array<std::uint8_t, 16> cookie = server.cookie();
    xcb_auth_info_t auth{static_cast<int>(name.size()), name.data(), static_cast<int>(cookie.size()),
                         reinterpret_cast<char*>(cookie.data())};
    int screen = 0;
    m_connection = xcb_connect_to_display_with_auth_info(server.display().c_str(), &auth, &screen);
    if (xcb_connection_has_error(m_connection) != 0) {
      xcb_disconnect(m_connection);
      throw std::runtime_error("cannot connect to the private X server");
    }
    // Steps the roots iterator to the screen number that xcb reported for the display string, then
    // interns _NET_WM_NAME once for titleOf.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_netWmName = atom("_NET_WM_NAME");
  }
  ~XClient() { xcb_disconnect(m_connection); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // A viewable top-level window with exactly this title; 0 when there is none.
  xcb_window_t findWindow(std::string_view title) {
    // Lists the root's direct children, which X returns bottom to top in stacking order, so the
    // lowest matching window wins. Each child costs two more round trips, and the reply allocated
    // by xcb is released with std::free.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (tree == nullptr) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    xcb_window_t found = 0;
    for (int i = 0; i < count && found == 0; ++i) {
      if (viewable(children[i]) && titleOf(children[i]) == title) found = children[i];
    }
    std::free(tree);
    return found;
  }

  // Waits until such a window is viewable; 0 when none is within `limit`.
  xcb_window_t waitForWindow(std::string_view title, std::chrono::milliseconds limit) {
    // The window is searched for before the deadline is checked, so even a zero limit makes one
    // search; after that, the search repeats every 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const xcb_window_t window = findWindow(title)) return window;
      if (std::chrono::steady_clock::now() > deadline) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits until no window of that title is viewable; false when one still is.
  bool waitForNoWindow(std::string_view title, std::chrono::milliseconds limit) {
    // Absence is checked before the deadline, so a window already gone gives true at once, even
    // with a zero limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (findWindow(title) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // A key press and release sent to the program that made the window; the
  // program gives it to its focused window.
  void pressKey(xcb_window_t window, std::uint32_t keysym) {
    // Both events leave state at 0, so no modifier is held: the window's program gets plain Tab,
    // not Shift+Tab. sync() makes the press and release reach the server before pressKey returns.
    const xcb_keycode_t code = keycodeOf(keysym);
    if (code == 0) throw std::runtime_error("no key for keysym " + std::to_string(keysym));
    for (const std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
      xcb_key_press_event_t event{};
      event.response_type = type;
      event.detail = code;
      event.time = XCB_CURRENT_TIME;
      event.root = m_root;
      event.event = window;
      event.same_screen = 1;
      xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    sync();
  }

  // The close request a window manager sends for the close box.
  void askToClose(xcb_window_t window) {
    // A WM_PROTOCOLS client message of format 32 carrying WM_DELETE_WINDOW. Whether the window
    // then closes is up to its program, which waitForNoWindow can check.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    sync();
  }

 private:
  // Interns the name with only_if_exists 0, so the server creates a missing atom; a failed reply
  // gives XCB_ATOM_NONE.
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  // Only XCB_MAP_STATE_VIEWABLE counts. An unmapped window, a mapped one under an unmapped parent,
  // or one that vanished after the tree query (a null reply) is skipped.
  bool viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool result = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return result;
  }

  // Tries _NET_WM_NAME, then WM_NAME, and takes the first non-empty one. It reads at most 256
  // 32-bit units (1024 bytes), so a longer title arrives cut and never equals a full one; the
  // bytes are compared as they are, whatever the property's type.
  std::string titleOf(xcb_window_t window) {
    for (const xcb_atom_t property : {m_netWmName, xcb_atom_t{XCB_ATOM_WM_NAME}}) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr);
      std::string title;
      if (reply != nullptr) {
        title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      }
      std::free(reply);
      if (!title.empty()) return title;
    }
    return {};
  }

  // Scans the whole mapping, keysyms_per_keycode entries per keycode, and returns the lowest
  // keycode that holds keysym in any column; 0 means none does. For example, with min_keycode 8
  // and 2 keysyms per code, entry 10 belongs to keycode 8 + 10/2 = 13.
  xcb_keycode_t keycodeOf(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const std::uint8_t first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    xcb_get_keyboard_mapping_reply_t* mapping =
        xcb_get_keyboard_mapping_reply(m_connection, xcb_get_keyboard_mapping(m_connection, first, count), nullptr);
    if (mapping == nullptr) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int code = 0; code < count && found == 0; ++code) {
      for (int i = 0; i < perCode; ++i) {
        if (syms[code * perCode + i] == keysym) {
          found = static_cast<xcb_keycode_t>(first + code);
          break;
        }
      }
    }
    std::free(mapping);
    return found;
  }

  // A round trip: everything sent before has reached the server.
  void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = 0;
  // Interned once in the constructor; titleOf reads it before WM_NAME.
  xcb_atom_t m_netWmName = XCB_ATOM_NONE;
};

}  // namespace tavelo::testing
