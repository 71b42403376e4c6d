// Timers of the user-interface layer: the timer base, the one multiplexing timer that drives any
// number of periodic events from a single base timer, and the handle that controls embed. All of
// it runs on the UI thread; the base timer comes from the timer factory.
#pragma once

#include <cstdint>
#include <vector>

#include "app/kvApplication.h"

namespace qel {

// The low 32 bits of the millisecond clock; differences of two readings are taken as signed or
// unsigned 32-bit values, so they stay right across the wrap.
uint32_t TimerTick();

class TCustomTimer : public TRefObject {
  QEL_CLASS(TCustomTimer, TRefObject)
  explicit TCustomTimer(uint32_t interval) : Interval(interval) {}

  virtual void SetEnabled(bool on);
  virtual void SetInterval(uint32_t ms);
  virtual void SetOnTimer(TNotifyMethod method);
  // OnTimer(the timer) when enabled and assigned.
  void DoTimer();

  uint32_t Interval;
  bool Enabled = false;
  TNotifyMethod OnTimer;

 protected:
  void Dispose() override;
  // Starts, retimes or stops the subclass's clock.
  virtual void UpdateTimer() {}
};

class TTimerEvent : public TRefObject {
  QEL_CLASS(TTimerEvent, TRefObject)
  int32_t Interval = 0;
  int32_t Option = 0;
  TNotifyMethod Callback;
  // Due times passed so far, and those skipped before the latest call.
  int32_t TickCount = 0;
  int32_t Missed = 0;
};

class TMultiTimerEvent : public TTimerEvent {
  QEL_CLASS(TMultiTimerEvent, TTimerEvent)
  int32_t UseCount = 0;
  uint32_t StartTick = 0;
  // Always StartTick plus a whole number of intervals.
  uint32_t NextDue = 0;
};

class TMultiTimer : public TRefObject {
  QEL_CLASS(TMultiTimer, TRefObject)
  // Needs the timer factory.
  TMultiTimer();

  // Nil for an interval of 0 or less or a missing callback.
  TMultiTimerEvent* AddEvent(TNotifyMethod callback, int32_t interval, int32_t option);
  void RemoveEvent(TMultiTimerEvent*& event);
  void Hold(TMultiTimerEvent* event);
  // Answers whether the event went (its last hold dropped); the variable is then cleared.
  bool Drop(TMultiTimerEvent*& event);

  TCustomTimer* BaseTimer() const { return baseTimer_.get(); }
  size_t EventCount() const { return events_.size(); }
  // Each due event is called once, however many periods it missed, and stays on its own grid.
  void OnBaseTimer(TRefObject* sender);

 protected:
  void Dispose() override;

 private:
  Ref<TCustomTimer> baseTimer_;
  std::vector<TMultiTimerEvent*> events_;
  uint32_t scheduledDue_ = 0xFFFFFFFFu;
};

// The process's multiplexing timer, made on first use; nil before.
TMultiTimer* GetMultiTimer(bool create);

// A periodic callback embedded in a control. UI thread only.
struct TTimerHandle {
  TMultiTimerEvent* Event = nullptr;
  TNotifyMethod OnTimer;
  int32_t Interval = 0;
  int32_t Option = 0;

  void Stop();
  bool IsEnabled() const { return Event != nullptr; }
  void SetEnabled(bool on);
  void Restart();
  void SetCallback(TNotifyMethod method);
  void SetInterval(int32_t ms);
};

using TTimerFactory = Ref<TCustomTimer> (*)();
// Answers the factory it replaces; nullptr removes it.
TTimerFactory SetTimerFactory(TTimerFactory factory);
TTimerFactory GetTimerFactory();

void Timer2Done();

}  // namespace qel
