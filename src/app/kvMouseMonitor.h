// Two handlers of a form's events. TMouseMonitor watches the mouse over a form: entering and
// leaving the client area (polled while inside, since a form hears nothing when the cursor
// leaves it), activation, a lost capture, and the mouse standing still for a set time; the
// player hides the cursor with it during the show. TFormPosHelper remembers a form's last normal
// rectangle and puts the form back there when it leaves the maximized state. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/kvEventUtils.h"
#include "app/kvForms.h"
#include "app/kvTimer2.h"

namespace qel {

class TMouseMonitor;
using TMouseMonitorMethod = TEventMethod<void(TMouseMonitor* monitor)>;
using TMouseActiveMethod = TEventMethod<void(TMouseMonitor* monitor, bool activated, TRefObject* data)>;

class TMouseMonitor : public TEventHandler {
  QEL_CLASS(TMouseMonitor, TEventHandler)
  // The caller owns the monitor. A nil form is an internal error.
  explicit TMouseMonitor(TKvForm* form);
  // A monitor that lives until the form is destroyed and then frees itself; the caller only
  // borrows it.
  static TMouseMonitor* CreateFreedWithForm(TKvForm* form);
  // The monitor holds itself until its form is destroyed.
  bool FreeWithForm() const { return freeWithForm_ != nullptr; }

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  void SetOnEnter(TMouseMonitorMethod method);
  // Set while the cursor is inside, polling starts at once.
  void SetOnLeave(TMouseMonitorMethod method);
  // Milliseconds; 0 (or less) switches idle detection off.
  void SetIdleInterval(int32_t ms);
  // The form is visible and the cursor lies in its client area.
  bool IsMouseInside();
  // Counts as activity now; tells OnIdleChanged when the state changes.
  void SetIdleState(bool idle);
  void Update();

  // Slow enough that a pointer resting over a still show costs next to nothing, quick enough that
  // leaving is seen before a person notices.
  static constexpr int32_t kPollInterval = 50;
  // Moves of up to this many pixels on each axis are no activity.
  static constexpr int32_t kMoveTolerance = 4;

  TKvForm* Form;
  TTimerHandle PollTimer;
  bool Inside = false;
  TMouseMonitorMethod OnEnter, OnLeave;
  TMouseMonitorMethod OnCaptureLost;
  int32_t IdleInterval = 0;
  bool Idle = false;
  TPoint LastCursorPos{-2147483647, -2147483647};
  uint32_t LastActivityTick = 0;
  // Mouse events of the form are not looked at (the player's switch against mouse control).
  bool IgnoreMouseEvents = false;
  TMouseMonitorMethod OnIdleChanged;
  // Called at the start of every update.
  TMouseMonitorMethod OnUpdate;
  TMouseActiveMethod OnActiveChanged;

 protected:
  void Dispose() override;

 private:
  void Detach();
  void CheckMovement();
  void OnPoll(TRefObject* sender);

  // The monitor's own reference while it is freed with its form; the form's end lets it go.
  Ref<TMouseMonitor> freeWithForm_;
};

class TFormPosHelper : public TEventHandler {
  QEL_CLASS(TFormPosHelper, TEventHandler)
  // A nil form is an internal error. Starts from the form's present rectangle and state.
  explicit TFormPosHelper(TKvForm* form);

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TKvForm* Form;
  TRect SavedBounds{};
  uint8_t LastWindowState = 0;
};

}  // namespace qel
