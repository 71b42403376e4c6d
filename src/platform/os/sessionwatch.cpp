#include "platform/os/sessionwatch.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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

// A call that answers nothing of interest; false when it failed or took longer than the limit.
bool Call(DBusConnection* c, const char* method, const char* arg, std::string* answer) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method);
  if (!call) return false;
  if (arg) dbus_message_append_args(call, DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, kCallTimeoutMs, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  if (!reply) return false;
  bool ok = true;
  if (answer) {
    const char* text = nullptr;
    ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text;
    if (ok) *answer = text;
  }
  dbus_message_unref(reply);
  return ok;
}

// What the UI thread and the watcher's thread share. A watcher that does not stop in time (a bus
// that stopped answering in the middle of a call) is abandoned with it and ends on its own.
struct WatchState {
  std::string Address, SessionId;
  SessionSwitchCallback Callback = nullptr;
  int Wake = -1;
  std::atomic<bool> Watching{false};
  // Guards Stopped and Ended: a switch is reported only while not stopped.
  std::mutex Lock;
  std::condition_variable EndedChanged;
  bool Stopped = false, Ended = false;
  ~WatchState() {
    if (Wake >= 0) close(Wake);
  }
  bool StopAsked() {
    std::lock_guard guard(Lock);
    return Stopped;
  }
};

// Signals sent to our connection by name reach it past the match rule, so the sender is checked
// here: it must be the one owning the login manager's name now.
bool FromLoginManager(DBusConnection* c, DBusMessage* m) {
  const char* sender = dbus_message_get_sender(m);
  if (!sender) return false;
  std::string owner;
  return Call(c, "GetNameOwner", kLoginName, &owner) && owner == sender;
}

// Connects, registers and adds the match, each step within the call limit; nullptr when any
// failed or a stop came first.
DBusConnection* Connect(WatchState& s, std::string& path) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(s.Address.c_str(), &error);
  dbus_error_free(&error);
  if (!c) return nullptr;
  // A bus that goes away ends the watch, not the process.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  std::string name;
  bool ok = !s.StopAsked() && Call(c, "Hello", nullptr, &name) && dbus_bus_set_unique_name(c, name.c_str());
  if (ok && !s.SessionId.empty()) {
    path = "/org/freedesktop/login1/session/" + PathLabel(s.SessionId);
  } else if (ok) {
    const dbus_uint32_t pid = dbus_uint32_t(getpid());
    path = CallForString(c, kLoginName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetSessionByPID", DBUS_TYPE_UINT32, &pid);
  }
  ok = ok && !s.StopAsked() && !path.empty() && dbus_validate_path(path.c_str(), nullptr);
  if (ok) {
    const std::string rule = std::string("type='signal',sender='") + kLoginName + "',interface='" + kSessionInterface +
                             "',path='" + path + "'";
    ok = Call(c, "AddMatch", rule.c_str(), nullptr);
  }
  if (ok) return c;
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return nullptr;
}

void Watch(WatchState& s) {
  std::string path;
  DBusConnection* c = Connect(s, path);
  if (!c) return;
  s.Watching.store(true);
  int fd = -1;
  dbus_connection_get_unix_fd(c, &fd);
  while (!s.StopAsked()) {
    // What libdbus has read already waits in its queue, where poll cannot see it.
    dbus_connection_read_write(c, 0);
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      const bool switched = (dbus_message_is_signal(m, kSessionInterface, "Lock") ||
                             dbus_message_is_signal(m, kSessionInterface, "Unlock")) &&
                            dbus_message_has_path(m, path.c_str()) && FromLoginManager(c, m);
      dbus_message_unref(m);
      if (switched) {
        std::lock_guard guard(s.Lock);
        if (!s.Stopped) s.Callback();
      }
    }
    if (!dbus_connection_get_is_connected(c)) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {s.Wake, POLLIN, 0}};
    poll(fds, 2, -1);
  }
  s.Watching.store(false);
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

// How long a stop waits for the watcher: longer than any one call it may be in.
constexpr auto kStopWait = std::chrono::milliseconds(3 * kCallTimeoutMs);

// UI thread only.
std::shared_ptr<WatchState> g_state;
std::thread g_thread;

}  // namespace

bool StartSessionSwitchWatch(SessionSwitchCallback callback) {
  if (g_state) return true;
  if (!callback) return false;
  dbus_threads_init_default();
  auto state = std::make_shared<WatchState>();
  // The environment is read here, at each start: libdbus's own look-up keeps the first address it
  // saw, and the watcher's thread must not read what this thread may change.
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  state->Address = address && *address ? address : kStandardSystemBus;
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) state->SessionId = id;
  state->Callback = callback;
  state->Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->Wake < 0) return false;
  g_state = state;
  g_thread = std::thread([state] {
    Watch(*state);
    std::lock_guard guard(state->Lock);
    state->Ended = true;
    state->EndedChanged.notify_all();
  });
  return true;
}

bool SessionSwitchWatchRunning() { return g_state && g_state->Watching.load(); }

void StopSessionSwitchWatch() {
  if (!g_state) return;
  std::shared_ptr<WatchState> state = std::move(g_state);
  bool ended;
  {
    std::unique_lock guard(state->Lock);
    state->Stopped = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(state->Wake, &one, sizeof one);
    ended = state->EndedChanged.wait_for(guard, kStopWait, [&] { return state->Ended; });
  }
  if (ended) {
    g_thread.join();
  } else {
    std::fprintf(stderr, "session watch: the watcher is still waiting for the system bus; left to end on its own\n");
    g_thread.detach();
  }
}

}  // namespace plat
