#include "platform/os/sessionwatch.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace plat {

namespace {

constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 1000;
constexpr const char* kStandardSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// The login manager's object path label of an id: letters stay, digits too unless first, every
// other byte becomes "_" and two lower-case hex digits.
std::string PathLabel(const std::string& id) {
  if (id.empty()) return "_";
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (alpha || (digit && i > 0)) {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02x", c);
      out += hex;
    }
  }
  return out;
}

// Calls a method that answers one string or object path; empty on any failure.
std::string CallForString(DBusConnection* c, const char* destination, const char* path, const char* interface,
                          const char* method, int firstArgType, const void* firstArg) {
  DBusMessage* call = dbus_message_new_method_call(destination, path, interface, method);
  if (!call) return {};
  if (firstArgType != DBUS_TYPE_INVALID) dbus_message_append_args(call, firstArgType, firstArg, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, kCallTimeoutMs, &error);
  dbus_message_unref(call);
  std::string out;
  if (reply) {
    const char* text = nullptr;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &text, DBUS_TYPE_INVALID) ||
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
      out = text ? text : "";
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  return out;
}

std::string SessionPath(DBusConnection* c) {
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id)
    return std::string("/org/freedesktop/login1/session/") + PathLabel(id);
  const dbus_uint32_t pid = dbus_uint32_t(getpid());
  return CallForString(c, kLoginName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
                       DBUS_TYPE_UINT32, &pid);
}

class Watcher {
 public:
  Watcher(DBusConnection* c, std::string path, SessionSwitchCallback callback, int wake)
      : connection_(c), path_(std::move(path)), callback_(callback), wake_(wake), thread_([this] { Run(); }) {}

  ~Watcher() {
    stop_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
    thread_.join();
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    close(wake_);
  }

 private:
  // Signals sent to our connection by name reach it past the match rule, so the sender is
  // checked here: it must be the one owning the login manager's name now.
  bool FromLoginManager(DBusMessage* m) {
    const char* sender = dbus_message_get_sender(m);
    if (!sender) return false;
    const char* name = kLoginName;
    const std::string owner = CallForString(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner", DBUS_TYPE_STRING, &name);
    return !owner.empty() && owner == sender;
  }

  void Run() {
    int fd = -1;
    dbus_connection_get_unix_fd(connection_, &fd);
    while (!stop_.load()) {
      // What libdbus has read already waits in its queue, where poll cannot see it.
      dbus_connection_read_write(connection_, 0);
      while (DBusMessage* m = dbus_connection_pop_message(connection_)) {
        const bool switched = (dbus_message_is_signal(m, kSessionInterface, "Lock") ||
                               dbus_message_is_signal(m, kSessionInterface, "Unlock")) &&
                              dbus_message_has_path(m, path_.c_str()) && FromLoginManager(m);
        dbus_message_unref(m);
        if (switched) callback_();
      }
      if (!dbus_connection_get_is_connected(connection_)) break;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, -1);
    }
  }

  DBusConnection* connection_;
  std::string path_;
  SessionSwitchCallback callback_;
  int wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// UI thread only.
std::unique_ptr<Watcher> g_watcher;

}  // namespace

bool StartSessionSwitchWatch(SessionSwitchCallback callback) {
  if (g_watcher) return true;
  if (!callback) return false;
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  // The address is read at each start: libdbus's own look-up keeps the first one it saw.
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  DBusConnection* c = dbus_connection_open_private(address && *address ? address : kStandardSystemBus, &error);
  dbus_error_free(&error);
  if (!c) return false;
  if (!dbus_bus_register(c, &error)) {
    dbus_error_free(&error);
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return false;
  }
  // A bus that goes away ends the watch, not the process.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  const std::string path = SessionPath(c);
  bool ok = !path.empty() && dbus_validate_path(path.c_str(), nullptr);
  if (ok) {
    const std::string rule = std::string("type='signal',sender='") + kLoginName + "',interface='" + kSessionInterface +
                             "',path='" + path + "'";
    dbus_bus_add_match(c, rule.c_str(), &error);
    ok = !dbus_error_is_set(&error);
    dbus_error_free(&error);
  }
  const int wake = ok ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (wake < 0) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return false;
  }
  g_watcher = std::make_unique<Watcher>(c, path, callback, wake);
  return true;
}

void StopSessionSwitchWatch() { g_watcher.reset(); }

}  // namespace plat
