#include "foundation/kvMonitors.h"

#include "platform/gpu/gpu.h"

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvMonitors";

static std::atomic<int32_t> g_activeMonitorCount{0};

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
  if (TActiveThread::Attach(thread, this)) {
    g_activeMonitorCount.fetch_add(1);
    return true;
  }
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
  Entered inside(*this);
  stopRequested_.store(true);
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
  // May be the last reference: the monitor, and this object with it, can be gone afterwards.
  TRefObject::Release(monitor);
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

void kvMonitorsDone() { WaitForActiveWorkers(10000); }

}  // namespace qel
