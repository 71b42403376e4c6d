#include "app/kvThreadTimer.h"

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvThreadTimer";

void TTimeMonitor::WaitLoop() {
  bool was = false;
  uint32_t wait = INFINITE;
  do {
    WakeEvent->WaitFor(wait);
    TLockGuard inside(*this);
    WakeEvent->ResetEvent();
    // A pass woken by a change of the settings does not tick; the new interval counts from here.
    if (was && Active && wait == Interval && Callback) Callback(this);
    was = Active;
    wait = Active ? Interval : INFINITE;
  } while (!StopRequested());
}

TThreadTimer::TThreadTimer(TPostEventList* eventList, int32_t stopId, int32_t tickId)
    : TCustomTimer(1000), eventList_(eventList), tickId_(tickId), stopId_(stopId) {
  QEL_ASSERT(eventList, "");
  if (tickId_ == -1) tickId_ = int32_t(eventList->NewId());
  auto handler = TEventProc::Method<&TThreadTimer::OnTick>(this);
  eventList->Register(uint32_t(tickId_), handler);
  if (stopId_ != -1) eventList->Register(uint32_t(stopId_), handler);
}

void TThreadTimer::Dispose() {
  StopThread();
  inherited::Dispose();
}

void TThreadTimer::UpdateTimer() {
  if (!eventList_) return;
  const bool run = Enabled && Interval > 0;
  if (!run && !monitor_) return;
  Ref<TTimeMonitor> created;
  TTimeMonitor* monitor = monitor_.get();
  if (!monitor) {
    created = MakeRef<TTimeMonitor>();
    created->Callback = TNotifyMethod::Method<&TThreadTimer::PostTick>(this);
    monitor = created.get();
  }
  {
    TLockGuard inside(*monitor);
    if (run != monitor->Active || (run && Interval != monitor->Interval)) monitor->WakeEvent->SetEvent();
    monitor->Active = run;
    monitor->Interval = Interval;
  }
  if (created) {
    monitor_ = created;
    monitor->Run([monitor] { monitor->WaitLoop(); }, false);
  }
}

void TThreadTimer::PostTick(TRefObject*) {
  const uint32_t now = TimerTick();
  // Unsigned 32-bit difference: right across the wrap of the tick count.
  if (now - lastPostTick_ > kLostTickMs) tickPending_ = false;
  if (tickPending_ || !eventList_) return;
  // The owner's last release may be under way, waiting for this monitor to stop the thread: a
  // tick must not bring the timer back.
  if (!TRefObject::AddRefIfAlive(this)) return;
  tickPending_ = true;
  lastPostTick_ = now;
  eventList_->Post(uint32_t(tickId_), this);
}

void TThreadTimer::OnTick(TRefObject* sender, uint32_t id, TRefObject* data) {
  if (sender != eventList_) return;
  if (id == uint32_t(tickId_) && data == this) {
    // Only the tick's own reference left: the owner has let the timer go.
    if (RefCount() <= 1) return;
    DoTimer();
    if (monitor_) {
      TLockGuard inside(*monitor_);
      tickPending_ = false;
    }
  } else if (stopId_ != -1 && id == uint32_t(stopId_)) {
    StopThread();
  }
}

void TThreadTimer::StopThread() {
  if (Ref<TTimeMonitor> monitor = std::move(monitor_)) {
    {
      TLockGuard inside(*monitor);
      monitor->Terminate();
      monitor->Callback = {};
      monitor->Active = false;
      monitor->WakeEvent->SetEvent();
    }
    monitor->WaitFor();
  }
  if (TPostEventList* list = std::exchange(eventList_, nullptr)) {
    auto handler = TEventProc::Method<&TThreadTimer::OnTick>(this);
    if (stopId_ != -1) list->Unregister(uint32_t(stopId_), handler);
    list->Unregister(uint32_t(tickId_), handler);
    list->ReleaseId(uint32_t(tickId_));
  }
}

Ref<TCustomTimer> NewApplicationTimer() {
  TApplication* app = GetApplication();
  QEL_ASSERT(app, "");
  return MakeRef<TThreadTimer>(app, 0, -1);
}

}  // namespace qel
