#include "foundation/kvMonitors.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/gpu/gpu.h"

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvMonitors";

static std::atomic<int32_t> g_activeMonitorCount{0};

namespace {
// Workers from their start until their monitor's reference is let go. A monitor is listed only
// while its worker holds it, so it is alive whenever the list is read.
struct TRunningWorkers {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<const TActiveMonitor*> Monitors;
  int32_t Releasing = 0;  // taken off the list, their last release under way
};

TRunningWorkers& RunningWorkers() {
  // Never freed: a worker may still end after the statics are gone.
  static TRunningWorkers* workers = new TRunningWorkers;
  return *workers;
}

void ForgetWorker(const TActiveMonitor* monitor, bool releasing) {
  TRunningWorkers& running = RunningWorkers();
  std::lock_guard lock(running.Lock);
  std::erase(running.Monitors, monitor);
  if (releasing) ++running.Releasing;
  running.Changed.notify_all();
}
}  // namespace

namespace {
// Inside the monitor for the life of the scope, left on every way out.
class Entered {
 public:
  explicit Entered(TMonitor& monitor) : monitor_(monitor) { monitor_.Enter(); }
  ~Entered() { monitor_.Leave(); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  TMonitor& monitor_;
};
}  // namespace

// ---- TMonitor ---------------------------------------------------------------------------------

TMonitor::TMonitor() : event_(RtlEventCreate()) {}

TMonitor::~TMonitor() {
  if (event_) RtlEventFree(event_);
}

void TMonitor::Dispose() {
  RtlEventFree(event_);
  inherited::Dispose();
}

void TMonitor::Enter() {
  CsEnter(lock_);
  ++depth_;
  // The platform lock is held once whatever the depth, so that one leave gives it up.
  if (depth_ > 1) CsLeave(lock_);
  try {
    RtlEventSet(event_);
  } catch (...) {
    if (--depth_ == 0) CsLeave(lock_);
    throw;
  }
}

void TMonitor::Leave() {
  if (--depth_ == 0) CsLeave(lock_);
}

int32_t TMonitor::GiveUp() {
  int32_t depth = depth_;
  depth_ = 0;
  CsLeave(lock_);
  return depth;
}

void TMonitor::TakeBack(int32_t depth) {
  CsEnter(lock_);
  depth_ = depth;
  // The event is auto-reset: whoever woke us consumed the signal, so pass it on to the next.
  RtlEventSet(event_);
}

void TMonitor::Wait() { WaitUpTo(INFINITE); }

void TMonitor::WaitUpTo(uint32_t ms) {
  // Lock order: the gate is taken while holding the lock, and the lock is taken again only
  // after the gate has been left.
  CsEnter(waiterGate_);
  RtlEventReset(event_);
  int32_t depth = GiveUp();
  plat::SleepMs(0);
  RtlEventWait(event_, ms);
  CsLeave(waiterGate_);
  TakeBack(depth);
}

void TMonitor::Sleep(uint32_t ms) {
  int32_t depth = GiveUp();
  plat::SleepMs(ms);
  TakeBack(depth);
}

// ---- TActiveMonitor ---------------------------------------------------------------------------

void TActiveMonitor::Enter() {
  TMonitor::Enter();
  while (state_.load() == kWorkerStarting) Wait();
}

bool TActiveMonitor::Run(TThreadMethod method, bool runLocked) {
  if (!method) AssertFailed(UStringView(), kUnitName, 378);
  if (thread_) return false;
  state_.store(runLocked ? kWorkerStarting : kWorkerRunning);
  auto* thread = new TActiveThread(u"ActiveThread:" + AsciiToU(ClassName()), std::move(method));
  {
    TRunningWorkers& running = RunningWorkers();
    std::lock_guard lock(running.Lock);
    running.Monitors.push_back(this);
  }
  if (TActiveThread::Attach(thread, this)) {
    g_activeMonitorCount.fetch_add(1);
    return true;
  }
  ForgetWorker(this, false);
  TRefObject::Release(thread);
  // No worker will ever move the state on, and Enter would wait for it for ever.
  state_.store(kNoWorker);
  return false;
}

void TActiveMonitor::WaitFor() {
  Entered inside(*this);
  while (state_.load() == kWorkerRunning) Wait();
}

bool TActiveMonitor::WaitForTimeout(uint32_t ms) {
  if (ms == INFINITE) {
    WaitFor();
    return true;
  }
  Entered inside(*this);
  uint32_t start = ElapsedMs();
  for (;;) {
    uint32_t elapsed = ElapsedMs() - start;
    if (elapsed >= ms || state_.load() != kWorkerRunning) break;
    // The worker enters the monitor to record its end, which wakes this wait.
    WaitUpTo(ms - elapsed);
  }
  return state_.load() != kWorkerRunning;
}

void TActiveMonitor::Terminate() {
  {
    Entered inside(*this);
    stopRequested_.store(true);
  }
  // Under the list's lock, so that a wait that just read the flag as unset cannot miss this.
  TRunningWorkers& running = RunningWorkers();
  std::lock_guard lock(running.Lock);
  running.Changed.notify_all();
}

void TActiveMonitor::Dispose() {
  inherited::Dispose();
  if (thread_) {
    if (thread_->Monitor()) AssertFailed(UStringView(), kUnitName, 315);
    TRefObject::Release(thread_);
    thread_ = nullptr;
    g_activeMonitorCount.fetch_sub(1);
  }
}

// ---- TActiveThread ----------------------------------------------------------------------------

TActiveThread::TActiveThread(UString name, TThreadMethod method)
    : TThread(std::move(name)), method_(std::move(method)) {}

bool TActiveThread::Attach(TActiveThread* thread, TActiveMonitor* monitor) {
  if (!thread) AssertFailed(UStringView(), kUnitName, 253);
  if (!monitor) AssertFailed(UStringView(), kUnitName, 254);
  if (monitor->RefCount() < 1) AssertFailed(UStringView(), kUnitName, 255);
  if (!thread->method_) return false;
  thread->monitor_ = monitor;
  TRefObject::AddRef(monitor);
  monitor->thread_ = thread;
  if (thread->Start()) return true;
  monitor->thread_ = nullptr;
  thread->monitor_ = nullptr;
  TRefObject::Release(monitor);
  return false;
}

void TActiveThread::Execute() {
  TActiveMonitor* monitor = monitor_;
  if (!monitor) return;
  bool held = false;
  if (monitor->state_.load() == TActiveMonitor::kWorkerStarting) {
    monitor->TMonitor::Enter();
    held = true;
    monitor->state_.store(TActiveMonitor::kWorkerRunning);
  }
  try {
    method_();
  } catch (...) {
  }
  // Before the end is recorded: whoever waits for the workers to end may end the process next.
  plat::gpu::ReleaseThreadContexts();
  if (!held) monitor->TMonitor::Enter();
  monitor->state_.store(TActiveMonitor::kWorkerFinished);
  monitor_ = nullptr;
  monitor->Leave();
  ForgetWorker(monitor, true);
  // May be the last reference: the monitor, and this object with it, can be gone afterwards.
  TRefObject::Release(monitor);
  TRunningWorkers& running = RunningWorkers();
  std::lock_guard lock(running.Lock);
  --running.Releasing;
  running.Changed.notify_all();
}

// ---- TPostBox ---------------------------------------------------------------------------------

bool TPostBox::Post(uint32_t id, Ref<TRefObject> message) {
  Entered inside(*this);
  return !closed_.load() && DoPost(id, message);
}

void TPostBox::Close() {
  Entered inside(*this);
  if (closed_.load()) return;
  closed_.store(true);
  DoClose();
}

// ---- unit ---------------------------------------------------------------------------------

int32_t ActiveMonitorCount() { return g_activeMonitorCount.load(); }

int32_t WaitForActiveWorkers(uint32_t ms) {
  uint32_t start = ElapsedMs();
  while (g_activeMonitorCount.load() > 0 && ElapsedMs() - start < ms) SysSleep(10);
  return g_activeMonitorCount.load();
}

int32_t WaitForStoppedWorkers(uint32_t ms) {
  TRunningWorkers& running = RunningWorkers();
  std::unique_lock lock(running.Lock);
  auto left = [&running] {
    return running.Releasing +
           int32_t(std::count_if(running.Monitors.begin(), running.Monitors.end(),
                                 [](const TActiveMonitor* m) { return m->StopRequested(); }));
  };
  running.Changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return left() == 0; });
  return left();
}

void kvMonitorsDone() { WaitForActiveWorkers(10000); }

}  // namespace qel
