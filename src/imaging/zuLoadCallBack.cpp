#include "imaging/zuLoadCallBack.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/SysLock.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"
#include "platform/os/os.h"

namespace qel {

static constexpr const char* kUnitName = "zuLoadCallBack";

namespace {

constexpr uint32_t kYieldIntervalMs = 6;

// Plain shared state by design: a yield missed or doubled by a race does no harm, so the
// workers never wait for each other here. Atomic only to keep each read whole.
std::atomic<uint8_t> g_policy{0};
std::atomic<uint32_t> g_lastYield{0};
std::atomic<TLoadSleepProc> g_sleep{nullptr};

// The depth of TLoadUrgent scopes on this thread.
thread_local int t_urgent = 0;

// Through the sleep a test put in, else the system's.
void LoadSleep(uint32_t ms) {
  if (TLoadSleepProc sleep = g_sleep.load(std::memory_order_relaxed))
    sleep(ms);
  else
    SleepMs(ms);
}

void YieldIfDue(uint32_t sleepMs) {
  if (t_urgent > 0) return;
  uint32_t now = ElapsedMs();
  if (now - g_lastYield.load(std::memory_order_relaxed) < kYieldIntervalMs) return;
  LoadSleep(sleepMs);
  g_lastYield.store(now, std::memory_order_relaxed);
}

}  // namespace

bool TDefCallBack::GoOn() { return true; }

bool TDefCallBack::YieldSlice() {
  YieldIfDue(0);
  return true;
}

bool TDefCallBack::YieldSleep() {
  YieldIfDue(1);
  return true;
}

bool TDefCallBack::Stop() { return false; }

// Constant-initialised, so policy 0 holds before any code runs; no start step is needed.
constinit TLoadCallBack LoadCallBack{&TDefCallBack::GoOn};

void SetLoadYieldMode(uint8_t policy) {
  static constexpr TLoadCallBack::Method kMethods[] = {&TDefCallBack::GoOn, &TDefCallBack::YieldSlice,
                                                       &TDefCallBack::YieldSleep, &TDefCallBack::Stop};
  uint8_t old = g_policy.load(std::memory_order_relaxed);
  if (policy == old) return;
  // Checked before anything changes, so a bad value leaves the policy and callback in step.
  QEL_ASSERT(policy <= 3, "");
  g_policy.store(policy, std::memory_order_relaxed);
  g_lastYield.store(ElapsedMs(), std::memory_order_relaxed);
  LoadCallBack.method_.store(kMethods[policy], std::memory_order_relaxed);
  if ((old == 2) != (policy == 2))
    plat::SetProcessPriorityClass(policy == 2 ? plat::PriorityClass::High : plat::PriorityClass::Normal);
}

namespace {

struct FirstFrameGate {
  std::mutex Lock;
  std::condition_variable Drawn;
  bool Owed = false;
  std::chrono::steady_clock::time_point Until;
};

FirstFrameGate& TheFirstFrameGate() {
  static FirstFrameGate gate;
  return gate;
}

}  // namespace

void SetFirstFrameOwed(bool owed) {
  FirstFrameGate& gate = TheFirstFrameGate();
  {
    std::lock_guard<std::mutex> hold(gate.Lock);
    if (owed == gate.Owed) return;
    gate.Owed = owed;
    if (owed) gate.Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstFrameWaitMs);
  }
  if (!owed) gate.Drawn.notify_all();
}

bool FirstFrameOwed() {
  FirstFrameGate& gate = TheFirstFrameGate();
  std::lock_guard<std::mutex> hold(gate.Lock);
  return gate.Owed;
}

void WaitForFirstFrame() {
  if (t_urgent > 0) return;
  FirstFrameGate& gate = TheFirstFrameGate();
  std::unique_lock<std::mutex> hold(gate.Lock);
  if (gate.Owed) gate.Drawn.wait_until(hold, gate.Until, [&gate] { return !gate.Owed; });
}

TLoadUrgent::TLoadUrgent() { ++t_urgent; }
TLoadUrgent::~TLoadUrgent() { --t_urgent; }

bool LoadIsUrgent() { return t_urgent > 0; }

void LoadPause(uint32_t ms) {
  const uint8_t policy = g_policy.load(std::memory_order_relaxed);
  if ((policy != 1 && policy != 2) || t_urgent > 0) return;
  LoadSleep(ms);
}

void SetLoadSleepProc(TLoadSleepProc proc) { g_sleep.store(proc, std::memory_order_relaxed); }

}  // namespace qel
