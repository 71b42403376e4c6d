#include "player/kvPlayAnimator.h"

#include <algorithm>
#include <cmath>

#include "app/kvApplication.h"
#include "app/zuScreen.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "player/kvQelWindowPlacement.h"

namespace qel {

namespace {

constexpr char kUnitName[] = "kvPlayAnimator";
// A frame that took this long (or three periods) re-bases the clock instead of jumping ahead.
constexpr double kStallMs = 50;

}  // namespace

TPlayAnimator::TPlayAnimator(TFrameControl* control, TClock clock) : watched_(control), clock_(std::move(clock)) {
  Watch(control ? TFrameControl::GetEvents(control) : nullptr, kCtrlEvDispose);
}

TPlayAnimator::TPlayAnimator(TKvForm& form, TClock clock) : watched_(&form), clock_(std::move(clock)) {
  Watch(form.Events(), kFormEvDestroy);
}

void TPlayAnimator::Watch(TEvents* events, int32_t goneEvent) {
  if (!clock_) clock_ = [] { return double(TimeGetTime64()); };
  goneEvent_ = goneEvent;
  if (events) events->Subscribe(goneEvent, this);
  PeriodMs = FramePeriodMs(GetScreen()->RefreshRate());
}

void TPlayAnimator::SetStopped(bool stopped) {
  if (stopped == stopped_) return;
  stopped_ = stopped;
  if (!stopped_ && !scheduled_) {
    TApplication* app = GetApplication();
    if (app && PostCall(*app, TCallMethod::Method<&TPlayAnimator::PostedFrameLoop>(this), nullptr, 0, Ref<TRefObject>::Share(this)))
      scheduled_ = true;
  }
  if (OnStateChanged) OnStateChanged();
}

void TPlayAnimator::FrameLoop() {
  // The posted call holds a reference, so the animator lives through the loop.
  if (FormBlocked && FormBlocked()) {
    SetStopped(true);
    scheduled_ = false;
    return;
  }
  TApplication* app = GetApplication();
  resync_ = true;
  double offset = 0;
  while (!stopped_ && !formGone_ && !(app && (app->TerminateRequested() || app->Terminated()))) {
    const double a = clock_();
    if (resync_) {
      // This frame keeps the last frame's time; the clock goes on from there.
      offset = FrameTime - a;
      resync_ = false;
    } else {
      FrameTime = a + offset;
    }
    if (OnFrame) {
      // A frame that fails costs that frame only: were the loop to end here, its posted call would
      // stay marked and no frame would ever be drawn again.
      try {
        OnFrame(FrameTime, stopped_);
        lastFailure_.clear();
      } catch (...) {
        // A failure that repeats every frame is logged once, not sixty times a second.
        const UString text = CurrentExceptionText();
        if (text != lastFailure_) GetLog()->WriteLine(u"TPlayAnimator: a frame failed: " + text);
        lastFailure_ = text;
      }
    }
    if (app) app->ProcessAllMessages();
    if (formGone_ || stopped_) break;
    if (const uint32_t rest = RestMs ? RestMs() : 0; rest > 0) {
      Rest(rest);
      // A rest is no part of the show's time: the next frame goes on from this one.
      resync_ = true;
      continue;
    }
    const double d = std::nearbyint(clock_() - a);
    if (d >= std::max(3.0 * PeriodMs, kStallMs)) {
      resync_ = true;
    } else if (d < PeriodMs) {
      // Presenting did not wait for the display: wait out the period rather than spin a core,
      // waking at once for input.
      WaitFor(uint32_t(PeriodMs - std::max(d, 0.0)));
    }
  }
  scheduled_ = false;
}

void TPlayAnimator::Rest(uint32_t ms) {
  // Messages that change nothing shown (a poll timer's tick, a key the show ignores) are handled
  // without a frame; the rest ends at its time, or with the first message that asks for a frame.
  TApplication* app = GetApplication();
  const double until = clock_() + ms;
  for (;;) {
    const double left = std::ceil(until - clock_());
    if (left <= 0) return;
    WaitFor(uint32_t(left));
    if (app) app->ProcessAllMessages();
    if (formGone_ || stopped_ || (app && (app->TerminateRequested() || app->Terminated()))) return;
    if (RestMs() == 0) return;
  }
}

void TPlayAnimator::WaitFor(uint32_t ms) {
  if (Wait)
    Wait(ms);
  else if (TApplication* app = GetApplication())
    app->WaitForMessage(ms);
}

void TPlayAnimator::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  if (watched_ && sender == watched_ && param == goneEvent_) {
    watched_ = nullptr;
    formGone_ = true;
  }
  inherited::HandleEvent(sender, param, data);
}

void TPlayAnimator::Dispose() {
  QEL_ASSERT(!scheduled_, "TPlayAnimator: disposed with a frame loop posted");
  QEL_ASSERT(stopped_, "TPlayAnimator: disposed while running");
  inherited::Dispose();
}

}  // namespace qel
