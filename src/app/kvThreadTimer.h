// The base timer over a wait thread: the thread sleeps for the interval and posts one tick at a
// time to an event list, whose dispatch on the owner thread calls the timer.
#pragma once

#include "app/kvTimer2.h"
#include "foundation/kvMonitors.h"

namespace qel {

// The wait thread. Active, Interval and Callback are read and written inside the monitor.
class TTimeMonitor : public TActiveMonitor {
  QEL_CLASS(TTimeMonitor, TActiveMonitor)
  TTimeMonitor() : WakeEvent(MakeRef<TEvent>()) {}
  // The worker thread's loop.
  void WaitLoop();

  Ref<TEvent> WakeEvent;
  TNotifyMethod Callback;
  bool Active = false;
  uint32_t Interval = 0;
};

class TThreadTimer : public TCustomTimer {
  QEL_CLASS(TThreadTimer, TCustomTimer)
  // tickId -1 takes a new id of the list; the dispatch of stopId (-1: none) stops the timer for
  // good. The list must outlive the timer's stop.
  TThreadTimer(TPostEventList* eventList, int32_t stopId, int32_t tickId);

  // Stops the wait thread and leaves the list; no tick is posted afterwards.
  void StopThread();
  uint32_t TickId() const { return uint32_t(tickId_); }

  // Ticks not dispatched within this long count as lost and are posted again.
  static constexpr uint32_t kLostTickMs = 1000;

 protected:
  void Dispose() override;
  void UpdateTimer() override;

 private:
  // Worker thread, inside the monitor.
  void PostTick(TRefObject* sender);
  void OnTick(TRefObject* sender, uint32_t id, TRefObject* data);

  Ref<TTimeMonitor> monitor_;
  TPostEventList* eventList_;
  int32_t tickId_;
  int32_t stopId_;
  // Inside the monitor.
  bool tickPending_ = false;
  uint32_t lastPostTick_ = 0;
};

// The factory the application installs: a thread timer on the application's list, stopped when
// the message loop ends.
Ref<TCustomTimer> NewApplicationTimer();

}  // namespace qel
