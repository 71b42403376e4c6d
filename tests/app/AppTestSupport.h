// Shared pieces of the application framework's tests: a scripted millisecond clock and an
// application running over the headless window driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "app/kvTimer2.h"
#include "app/winApplication.h"
#include "app/zuScreen.h"
#include "foundation/SysLock.h"
#include "foundation/Units.h"
#include "foundation/kvTime.h"
#include "platform/os/os.h"
#include "platform/win/win.h"

namespace apptest {

inline std::atomic<uint32_t> g_fakeTick{0};
inline uint32_t FakeTick() { return g_fakeTick.load(); }

// Drives the framework's 32-bit tick (ElapsedMs) by hand and restores the real clock afterwards.
class FakeAppClock {
 public:
  explicit FakeAppClock(uint32_t startTick) {
    // The process's start tick, from readings taken within one millisecond: a millisecond passing
    // between the two reads would put every faked tick one off.
    uint32_t before;
    do {
      before = plat::TimeGetTime();
      base_ = before - qel::ElapsedMs();
    } while (plat::TimeGetTime() != before);
    Set(startTick);
    plat::SetTickSource(&FakeTick);
  }
  ~FakeAppClock() {
    plat::SetTickSource(nullptr);
    qel::TimeBaseInit();
  }
  void Set(uint32_t tick) { g_fakeTick.store(base_ + tick); }
  void Advance(uint32_t ms) { g_fakeTick.fetch_add(ms); }

 private:
  uint32_t base_;
};

// A base timer that only records what the multiplexing timer asks of it; the test calls the
// multiplexing timer's OnBaseTimer itself.
class TManualTimer : public qel::TCustomTimer {
  QEL_CLASS(TManualTimer, qel::TCustomTimer)
  TManualTimer() : TCustomTimer(0) {}
};

inline qel::Ref<qel::TCustomTimer> NewManualTimer() { return qel::MakeRef<TManualTimer>(); }

class ManualTimerFactory {
 public:
  ManualTimerFactory() : previous_(qel::SetTimerFactory(&NewManualTimer)) {}
  ~ManualTimerFactory() { qel::SetTimerFactory(previous_); }

 private:
  qel::TTimerFactory previous_;
};

struct ProcessEnded : std::runtime_error {
  ProcessEnded() : std::runtime_error("process ended") {}
};

// Turns the end of the process into an exception for the test's scope.
class EndProcessCatcher {
 public:
  EndProcessCatcher() { qel::SetEndProcessHook([] { throw ProcessEnded(); }); }
  ~EndProcessCatcher() { qel::SetEndProcessHook(nullptr); }
};

// A fresh application for each test, finalised and freed at the end whatever the test did.
class AppHolder {
 public:
  AppHolder() {
    // What an earlier test left queued belongs to no one now.
    plat::Msg stale;
    while (plat::PeekMessage(stale, 0, 0, true)) {
    }
    app_ = qel::MakeRef<qel::TWinApplication>();
    app_->Initialize();
  }
  ~AppHolder() {
    if (!app_->Finalized()) app_->Finalize();
  }
  qel::TWinApplication& operator*() const { return *app_; }
  qel::TWinApplication* operator->() const { return app_.get(); }
  qel::TWinApplication* get() const { return app_.get(); }

 private:
  qel::Ref<qel::TWinApplication> app_;
};

inline int32_t g_injectedRefreshRate = 0;

// Two 1920 x 1080 monitors side by side; the primary one's work area ends at 1040.
inline std::vector<plat::DisplayInfo> TwoMonitors() {
  plat::DisplayInfo a, b;
  a.Right = 1920, a.Bottom = 1080, a.WorkRight = 1920, a.WorkBottom = 1040, a.Primary = true;
  a.RefreshRate = b.RefreshRate = g_injectedRefreshRate;
  b.Left = 1920, b.Right = 3840, b.Bottom = 1080, b.WorkLeft = 1920, b.WorkRight = 3840, b.WorkBottom = 1080;
  return {a, b};
}

// The screen sees TwoMonitors, refreshing refreshRate times a second (0: unknown), for the scope.
class InjectedMonitors {
 public:
  explicit InjectedMonitors(int32_t refreshRate = 0) : previous_(qel::SetMonitorSource(&TwoMonitors)) {
    g_injectedRefreshRate = refreshRate;
    qel::GetScreen()->RefreshMonitors();
  }
  ~InjectedMonitors() {
    g_injectedRefreshRate = 0;
    qel::SetMonitorSource(previous_);
    qel::GetScreen()->RefreshMonitors();
  }

 private:
  qel::TMonitorSource previous_;
};

}  // namespace apptest
