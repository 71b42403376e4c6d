#include <gtest/gtest.h>

#include <SDL.h>
#include <dbus/dbus.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/winDesktops.h"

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
  void Emit(const char* path, const char* member) {
    DBusMessage* m = dbus_message_new_signal(path, "org.freedesktop.login1.Session", member);
    dbus_connection_send(connection_, m, nullptr);
    dbus_message_unref(m);
    dbus_connection_flush(connection_);
  }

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
  ASSERT_TRUE(DesktopSwitchesWatched());
  Sender impostor(bus.Address(), false);
  Sender login(bus.Address(), true);
  ASSERT_TRUE(login.Owner());

  // Not from the login manager, or not of our session: nobody is told.
  impostor.Emit(kOurSession, "Lock");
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
