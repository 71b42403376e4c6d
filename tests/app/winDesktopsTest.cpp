#include <gtest/gtest.h>

#include <SDL.h>
#include <dbus/dbus.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/winDesktops.h"
#include "common/BoundedJoin.h"

using namespace qel;

namespace {

// A message bus of the test's own in place of the system bus, on which anybody may own any name.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char line[512];
    if (fgets(line, sizeof line, out)) address_ = Trim(line);
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& Address() const { return address_; }

 private:
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string address_;
  int pid_ = -1;
};

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, saved_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

// A connection to the bus that sends the session signals, as the login manager when it owns its
// name, as an impostor when not.
class Sender {
 public:
  Sender(const std::string& address, bool loginManager) {
    connection_ = dbus_connection_open_private(address.c_str(), nullptr);
    if (!connection_) return;
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    dbus_bus_register(connection_, nullptr);
    if (loginManager)
      owner_ = dbus_bus_request_name(connection_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
  }
  ~Sender() {
    if (!connection_) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
  bool Owner() const { return owner_; }
  // To every connection of the bus (a broadcast), or to one by its unique name.
  void Emit(const char* path, const char* member, const char* destination = nullptr) {
    DBusMessage* m = dbus_message_new_signal(path, "org.freedesktop.login1.Session", member);
    if (destination) dbus_message_set_destination(m, destination);
    dbus_connection_send(connection_, m, nullptr);
    dbus_message_unref(m);
    dbus_connection_flush(connection_);
  }
  // The unique names on the bus but this connection's own and those given.
  std::vector<std::string> Others(const std::vector<std::string>& besides) {
    std::vector<std::string> names;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ListNames");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, 5000, nullptr);
    dbus_message_unref(call);
    if (!reply) return names;
    char** list = nullptr;
    int count = 0;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, &count, DBUS_TYPE_INVALID)) {
      for (int i = 0; i < count; ++i) {
        const std::string name = list[i];
        if (name[0] == ':' && name != UniqueName() && std::find(besides.begin(), besides.end(), name) == besides.end())
          names.push_back(name);
      }
      dbus_free_string_array(list);
    }
    dbus_message_unref(reply);
    return names;
  }
  std::string UniqueName() const { return connection_ ? dbus_bus_get_unique_name(connection_) : ""; }

 private:
  DBusConnection* connection_ = nullptr;
  bool owner_ = false;
};

struct Listeners {
  std::vector<TRefObject*> Told;
  void OnChange(TRefObject* sender) { Told.push_back(sender); }
};

// Dispatches the loop until `count` listener calls were seen, or for `ms` when count is 0.
void PumpUntil(TWinApplication& app, const Listeners& l, size_t count, int ms) {
  for (int i = 0; i < ms / 10 && (count == 0 || l.Told.size() < count); ++i) {
    app.ProcessMessages(0, 0);
    SDL_Delay(10);
  }
}

constexpr const char* kOurSession = "/org/freedesktop/login1/session/c7";

}  // namespace

TEST(DesktopSwitchesThreaded, LockAndUnlockOfOurSessionReachTheListenersNewestFirst) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon is not available";
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
  ScopedEnv session("XDG_SESSION_ID", "c7");
  apptest::AppHolder app;
  // Whatever an earlier hook found (no bus), the watch starts afresh.
  DesktopsDone();
  DesktopsInit();
  Listeners l;
  auto older = MakeRef<TDesktopChangeHook>(TNotifyMethod::Method<&Listeners::OnChange>(&l));
  auto newer = MakeRef<TDesktopChangeHook>(TNotifyMethod::Method<&Listeners::OnChange>(&l));
  auto silent = MakeRef<TDesktopChangeHook>();
  // The watcher connects on its own thread.
  for (int i = 0; i < 1000 && !DesktopSwitchesWatched(); ++i) SDL_Delay(10);
  ASSERT_TRUE(DesktopSwitchesWatched());
  Sender impostor(bus.Address(), false);
  Sender login(bus.Address(), true);
  ASSERT_TRUE(login.Owner());

  // Not from the login manager, or not of our session: nobody is told. The impostor's signal goes
  // to the watcher by its name, past the bus's filter on the sender.
  const std::vector<std::string> watchers = impostor.Others({login.UniqueName()});
  ASSERT_EQ(watchers.size(), 1u);
  impostor.Emit(kOurSession, "Lock", watchers[0].c_str());
  login.Emit("/org/freedesktop/login1/session/c8", "Lock");
  login.Emit(kOurSession, "Lock");
  PumpUntil(*app, l, 2, 3000);
  EXPECT_EQ(l.Told, (std::vector<TRefObject*>{newer.get(), older.get()}));
  login.Emit(kOurSession, "Unlock");
  PumpUntil(*app, l, 4, 3000);
  PumpUntil(*app, l, 0, 300);
  EXPECT_EQ(l.Told, (std::vector<TRefObject*>{newer.get(), older.get(), newer.get(), older.get()}));

  // The switch comes to the loop as a thread message and reaches the listeners only through
  // the application's queue.
  l.Told.clear();
  ASSERT_TRUE(plat::PostMessage(0, DesktopSwitchMessage(), 0, 0));
  EXPECT_EQ(app->ProcessMessages(DesktopSwitchMessage(), DesktopSwitchMessage()), 1);
  EXPECT_TRUE(l.Told.empty());
  app->ProcessMessages(0, 0);
  EXPECT_EQ(l.Told.size(), 2u);

  newer.reset();
  older.reset();
  silent.reset();
  DesktopsDone();
  DesktopsInit();
}

TEST(DesktopSwitches, WithoutABusNothingIsWatched) {
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  apptest::AppHolder app;
  DesktopsDone();
  DesktopsInit();
  auto hook = MakeRef<TDesktopChangeHook>();
  EXPECT_FALSE(DesktopSwitchesWatched());
  hook.reset();
  DesktopsDone();
  DesktopsInit();
}

// A bus that takes the connection and never answers holds up neither the start nor the stop.
TEST(DesktopSwitchesThreaded, ABusThatNeverAnswersHoldsUpNothing) {
  const std::string socketPath = testing::TempDir() + "silent-bus-" + std::to_string(getpid());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof where.sun_path);
  std::strcpy(where.sun_path, socketPath.c_str());
  unlink(socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // Connections wait in the backlog, accepted by nobody, as on a stopped bus daemon.
  ASSERT_EQ(listen(listener, 8), 0);
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socketPath);
  ScopedEnv session("XDG_SESSION_ID", "c7");
  apptest::AppHolder app;
  DesktopsDone();
  DesktopsInit();
  // The UI thread's part runs on a thread of the test's, so that a hang shows as a failure.
  std::atomic<bool> started{false}, stopped{false};
  TestThreads threads;
  Ref<TDesktopChangeHook> hook;
  threads.Start([&] {
    hook = MakeRef<TDesktopChangeHook>();
    started.store(true);
    EXPECT_FALSE(DesktopSwitchesWatched());
    hook.reset();
    DesktopsDone();
    stopped.store(true);
  });
  EXPECT_TRUE(threads.WaitAll(20000)) << "started " << started.load() << ", stopped " << stopped.load();
  threads.JoinAll();
  DesktopsInit();
  close(listener);
  unlink(socketPath.c_str());
}
