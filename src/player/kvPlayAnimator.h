// What drives the viewer's frames: a frame loop posted to the UI thread that draws a frame, lets
// the application handle what is waiting, and waits out the rest of the frame period when
// presenting did not, or, while what is shown stands still, waits for the next message. The loop
// runs while the animator is not stopped. UI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/kvEvents.h"
#include "app/kvForms.h"
#include "app/kvFrameControls.h"

namespace qel {

class TPlayAnimator : public TEventHandler {
  QEL_CLASS(TPlayAnimator, TEventHandler)

 public:
  using TClock = std::function<double()>;
  // control or form: watched so that the loop ends when it goes. clock: ms; by default the
  // multimedia time.
  explicit TPlayAnimator(TFrameControl* control, TClock clock = {});
  explicit TPlayAnimator(TKvForm& form, TClock clock = {});

  // Starting posts the frame loop when none is posted.
  void SetStopped(bool stopped);
  bool Stopped() const { return stopped_; }
  bool Scheduled() const { return scheduled_; }

  // The posted call: runs frames until stopped, the form goes or the application ends.
  void FrameLoop();

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  // From the refresh rate at construction.
  int32_t PeriodMs = 15;
  // The current frame's time, continuous across stalls and pauses.
  double FrameTime = 0;
  // Called for every frame with (frame time, stopped).
  std::function<void(double, bool)> OnFrame;
  std::function<void()> OnStateChanged;
  // True while a modal child form or a popup menu blocks the form: the posted loop stops instead
  // of running inside the modal run's own loop.
  std::function<bool()> FormBlocked;
  // Waits up to ms unless a message arrives first; by default the application's wait.
  std::function<void(uint32_t)> Wait;
  // Asked after each frame and the messages it let through: more than 0 when nothing would change
  // before input or a request comes. The loop then waits that long for a message instead of
  // drawing the next frame in a period.
  std::function<uint32_t()> RestMs;

 protected:
  void Dispose() override;

 private:
  void PostedFrameLoop(void*, int32_t, TRefObject*) { FrameLoop(); }
  void WaitFor(uint32_t ms);
  // Waits up to ms while RestMs still allows it.
  void Rest(uint32_t ms);

  void Watch(TEvents* events, int32_t goneEvent);

  // What goes with the form: the control or the form itself, and the event its table fires then.
  TRefObject* watched_ = nullptr;
  int32_t goneEvent_ = 0;
  TClock clock_;
  bool formGone_ = false;
  bool stopped_ = true;
  bool scheduled_ = false;
  bool resync_ = false;
  // The text of the last frame's failure, so that one failing every frame is logged once.
  UString lastFailure_;
};

}  // namespace qel
