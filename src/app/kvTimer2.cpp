/*
 * Serves many timer handles from one base timer made by the installed factory. A handle adds an
 * event to the shared multi-timer, whose base tick walks the list, calls what is due and sets the
 * next wait. Events are counted by use, so one can be removed while its own callback runs. The
 * factory must be set before the multi-timer is first made, and the handles stopped before
 * Timer2Done.
 */
#include "app/kvTimer2.h"

#include <algorithm>
#include <atomic>

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvTimer2";

static std::atomic<TTimerFactory> g_timerFactory{nullptr};
static TMultiTimer* g_multiTimer = nullptr;

uint32_t TimerTick() { return ElapsedMs(); }

// Answers the former factory, so a caller can put it back. A multi-timer that already exists keeps
// its base timer.
TTimerFactory SetTimerFactory(TTimerFactory factory) { return g_timerFactory.exchange(factory); }
TTimerFactory GetTimerFactory() { return g_timerFactory.load(); }

// ---- TCustomTimer -----------------------------------------------------------------------------

void TCustomTimer::SetEnabled(bool on) {
  if (Enabled == on) return;
  Enabled = on;
  UpdateTimer();
}

void TCustomTimer::SetInterval(uint32_t ms) {
  if (Interval == ms) return;
  Interval = ms;
  UpdateTimer();
}

void TCustomTimer::SetOnTimer(TNotifyMethod method) {
  // Replacing nil by nil is the one case that leaves the timer alone.
  const bool changed = OnTimer.Code || method.Code;
  OnTimer = method;
  if (changed) UpdateTimer();
}

void TCustomTimer::DoTimer() {
  if (Enabled && OnTimer) OnTimer(this);
}

void TCustomTimer::Dispose() {
  if (Enabled) SetEnabled(false);
  inherited::Dispose();
}

// ---- TMultiTimer --------------------------------------------------------------------------------

TMultiTimer::TMultiTimer() {
  TTimerFactory factory = g_timerFactory.load();
  QEL_ASSERT(factory, "");
  baseTimer_ = factory();
  baseTimer_->SetOnTimer(TNotifyMethod::Method<&TMultiTimer::OnBaseTimer>(this));
}

void TMultiTimer::Dispose() {
  QEL_ASSERT(events_.empty(), "");
  baseTimer_.reset();
  inherited::Dispose();
}

TMultiTimerEvent* TMultiTimer::AddEvent(TNotifyMethod callback, int32_t interval, int32_t option) {
  // Nil tells the caller that nothing was scheduled; a zero interval would also never let the
  // catch-up loop in OnBaseTimer end.
  if (interval <= 0 || !callback) return nullptr;
  auto* event = new TMultiTimerEvent;
  event->Interval = interval;
  event->Option = option;
  event->Callback = callback;
  event->StartTick = TimerTick();
  event->NextDue = event->StartTick + uint32_t(interval);
  event->UseCount = 1;
  events_.push_back(event);
  if (!baseTimer_->Enabled || int32_t(scheduledDue_ - event->NextDue) > 0) {
    baseTimer_->SetInterval(uint32_t(interval));
    scheduledDue_ = event->NextDue;
  }
  baseTimer_->SetEnabled(true);
  return event;
}

void TMultiTimer::RemoveEvent(TMultiTimerEvent*& event) {
  if (event) Drop(event);
  event = nullptr;
}

void TMultiTimer::Hold(TMultiTimerEvent* event) {
  QEL_ASSERT(event, "");
  ++event->UseCount;
}

bool TMultiTimer::Drop(TMultiTimerEvent*& event) {
  QEL_ASSERT(event, "");
  if (--event->UseCount > 0) return false;
  events_.erase(std::find(events_.begin(), events_.end(), event));
  if (events_.empty()) baseTimer_->SetEnabled(false);
  // The caller's pointer is cleared before the release, so it never refers to a freed event.
  TRefObject::Release(std::exchange(event, nullptr));
  return true;
}

void TMultiTimer::OnBaseTimer(TRefObject*) {
  int32_t minWait = INT32_MAX;
  const uint32_t now = TimerTick();
  for (size_t i = 0; i < events_.size();) {
    TMultiTimerEvent* event = events_[i];
    // A callback may stop its own handle: the count goes from 2 to 1, and the event stays valid
    // until the Drop after the call.
    Hold(event);
    bool gone;
    try {
      // The signed difference keeps the order across the wrap of the tick count: due at 5 with now
      // 10 ms before that gives 10, even if the wrap lies between.
      int32_t diff = int32_t(event->NextDue - now);
      if (diff <= 0) {
        int32_t n = 0;
        do {
          ++n;
          // Steps by whole intervals, so late passes do not shift the rhythm. Due at 1000 every
          // 100 ms and reached at 1250, the event moves to 1300 with n 3: one call, Missed 2, and
          // a wait of 50.
          event->NextDue += uint32_t(event->Interval);
        } while (int32_t(event->NextDue - now) <= 0);
        event->Missed = n - 1;
        event->TickCount += n;
        diff = int32_t(event->NextDue - now);
        minWait = std::min(minWait, diff);
        event->Callback(event);
      } else {
        minWait = std::min(minWait, diff);
      }
    } catch (...) {
      Drop(event);
      throw;
    }
    gone = Drop(event);
    // A dropped event has left the list and the next one has moved into its place, so the index
    // stays.
    if (!gone) ++i;
  }
  // The base timer waits for the nearest due time, growing again after a short wait: a pass that
  // came a millisecond late leaves a 1 ms wait, and kept, it would wake the UI thread a thousand
  // times a second for a 20 ms poll.
  if (minWait != INT32_MAX) {
    const uint32_t wait = uint32_t(std::max(minWait, 1));
    if (baseTimer_->Interval != wait) baseTimer_->SetInterval(wait);
  }
}

TMultiTimer* GetMultiTimer(bool create) {
  if (!g_multiTimer && create) g_multiTimer = new TMultiTimer;
  return g_multiTimer;
}

// Disposal asserts that no events are left.
void Timer2Done() { TRefObject::Free(std::exchange(g_multiTimer, nullptr)); }

// ---- TTimerHandle -------------------------------------------------------------------------------

void TTimerHandle::Stop() {
  if (!Event) return;
  TMultiTimer* timer = GetMultiTimer(false);
  QEL_ASSERT(timer, "");
  timer->RemoveEvent(Event);
}

void TTimerHandle::SetEnabled(bool on) {
  if (on == IsEnabled()) return;
  if (on) {
    // Without a callback or an interval the handle stays stopped, and setting them later does not
    // start it; it must be enabled again.
    if (OnTimer && Interval != 0) Event = GetMultiTimer(true)->AddEvent(OnTimer, Interval, Option);
  } else {
    Stop();
  }
}

void TTimerHandle::Restart() {
  if (!IsEnabled()) return;
  Stop();
  SetEnabled(true);
}

void TTimerHandle::SetCallback(TNotifyMethod method) {
  OnTimer = method;
  // The running event holds its own copy of the callback, so it is replaced by a new one, which
  // waits a full interval from now.
  Restart();
}

void TTimerHandle::SetInterval(int32_t ms) {
  if (ms == Interval) return;
  Interval = ms;
  Restart();
}

}  // namespace qel
