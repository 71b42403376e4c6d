/*
 * Turns a form's events and a poll timer into enter, leave, idle and activation calls, and
 * restores a form's rectangle after maximizing. In the monitor, mouse events and timer ticks both
 * lead to Update, which compares the cursor's place with Inside, tells the handler of a change,
 * starts or stops polling and looks for idleness. Mouse events then go on to CheckMovement, which
 * can end the idle state. Both classes clear Form when the form is destroyed, so later calls must
 * expect nil.
 */
#include "app/kvMouseMonitor.h"

#include <cstdlib>

#include "app/zuScreen.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvMouseMonitor";

namespace {

constexpr uint8_t kMaximized = 2;

}  // namespace

// ---- TMouseMonitor ----------------------------------------------------------------------------

TMouseMonitor::TMouseMonitor(TKvForm* form) : Form(form) {
  QEL_ASSERT(form, "");
  PollTimer.Interval = kPollInterval;
  PollTimer.OnTimer = TNotifyMethod::Method<&TMouseMonitor::OnPoll>(this);
  static constexpr int32_t kIds[] = {kFormEvDestroy, kFormEvCapture, kFormEvMouse, kFormEvVisible, kFormEvActivate,
                                     kFormEvDeactivate};
  form->Events()->SubscribeMany(kIds, this);
}

TMouseMonitor* TMouseMonitor::CreateFreedWithForm(TKvForm* form) {
  Ref<TMouseMonitor> monitor = MakeRef<TMouseMonitor>(form);
  TMouseMonitor* borrowed = monitor.get();
  // The monitor now refers to itself, so it outlives this function; Detach breaks the circle.
  borrowed->freeWithForm_ = std::move(monitor);
  return borrowed;
}

void TMouseMonitor::Dispose() {
  Detach();
  inherited::Dispose();
}

void TMouseMonitor::Detach() {
  if (Form) Form->Events()->UnsubscribeHandler(this);
  // Cleared before Update, so that the cursor counts as outside: polling stops, and OnLeave is
  // told if the cursor was inside.
  Form = nullptr;
  Update();
  // Last, for it may free the monitor.
  freeWithForm_.reset();
}

void TMouseMonitor::HandleEvent(TRefObject*, int32_t param, TRefObject* data) {
  switch (param) {
    case kFormEvDestroy:
      Detach();
      break;
    case kFormEvActivate:
    case kFormEvDeactivate:
      if (OnActiveChanged) OnActiveChanged(this, param == kFormEvActivate, data);
      break;
    case kFormEvCapture:
      if (Form && !Form->HasCapture() && OnCaptureLost) OnCaptureLost(this);
      break;
    case kFormEvVisible:
      Update();
      break;
    case kFormEvMouse:
      if (IgnoreMouseEvents) break;
      Update();
      CheckMovement();
      break;
    default:
      // An id added to the subscription needs a case here, or its first event ends in this
      // assertion.
      AssertFailed("", kUnitName, __LINE__);
  }
}

void TMouseMonitor::SetOnEnter(TMouseMonitorMethod method) { OnEnter = method; }

void TMouseMonitor::SetOnLeave(TMouseMonitorMethod method) {
  OnLeave = method;
  if (method && IsMouseInside()) {
    // Set by hand so that Update sees no change and does not call OnEnter for a cursor that was
    // already there.
    Inside = true;
    Update();
  }
}

void TMouseMonitor::SetIdleInterval(int32_t ms) {
  ms = std::max(ms, 0);
  if (ms == IdleInterval) return;
  IdleInterval = ms;
  // Keeps the state but restarts the idle time from now.
  SetIdleState(Idle);
}

bool TMouseMonitor::IsMouseInside() {
  if (!Form || !Form->Visible) return false;
  const TPoint p = Form->ScreenToClient(GetScreen()->GetCursorPos());
  TRect client{};
  Form->GetClientRect(client);
  // The right and bottom edges lie outside: a client 200 wide takes X from 0 to 199.
  return client.Left <= p.X && p.X < client.Right && client.Top <= p.Y && p.Y < client.Bottom;
}

void TMouseMonitor::SetIdleState(bool idle) {
  LastActivityTick = TimerTick();
  LastCursorPos = GetScreen()->GetCursorPos();
  if (idle == Idle) return;
  Idle = idle;
  if (OnIdleChanged) OnIdleChanged(this);
}

void TMouseMonitor::Update() {
  if (OnUpdate) OnUpdate(this);
  const bool inside = (OnEnter || OnLeave) && IsMouseInside();
  if (inside != Inside) {
    // Stored before the call, so an Update made from within the handler does not report the same
    // change again.
    Inside = inside;
    const TMouseMonitorMethod& told = inside ? OnEnter : OnLeave;
    if (told) told(this);
  }
  // Nobody tells a form that the cursor has left it, so it is looked for while inside.
  if (inside)
    PollTimer.SetEnabled(true);
  else
    PollTimer.Stop();
  if (IdleInterval > 0 && TimerTick() - LastActivityTick > uint32_t(IdleInterval)) SetIdleState(true);
}

void TMouseMonitor::CheckMovement() {
  if (IdleInterval == 0) return;
  const TPoint p = GetScreen()->GetCursorPos();
  // Widened to 64 bits, for the starting position near the lowest int32_t would overflow the
  // subtraction. From X 100, 104 is still rest and 105 is activity.
  if (std::abs(int64_t(p.X) - LastCursorPos.X) > kMoveTolerance || std::abs(int64_t(p.Y) - LastCursorPos.Y) > kMoveTolerance)
    SetIdleState(false);
}

void TMouseMonitor::OnPoll(TRefObject*) { Update(); }

// ---- TFormPosHelper ---------------------------------------------------------------------------

TFormPosHelper::TFormPosHelper(TKvForm* form) : Form(form) {
  QEL_ASSERT(form, "");
  // Without a starting rectangle, maximizing before the first move would restore to nothing.
  SavedBounds = form->Bounds;
  LastWindowState = form->WindowState;
  static constexpr int32_t kIds[] = {kFormEvDestroy, kFormEvPosition, kFormEvSize, kFormEvWindowState};
  form->Events()->SubscribeMany(kIds, this);
}

void TFormPosHelper::HandleEvent(TRefObject*, int32_t param, TRefObject*) {
  if (param == kFormEvDestroy) Form = nullptr;
  if (!Form) return;
  // Must come before the rectangle is saved below, or the maximized one would replace the normal
  // one.
  if ((LastWindowState & kMaximized) && !(Form->WindowState & kMaximized)) Form->SetBounds(SavedBounds);
  if (param == kFormEvWindowState) LastWindowState = Form->WindowState;
  if (Form->WindowState & kMaximized) return;
  SavedBounds = Form->Bounds;
}

}  // namespace qel
