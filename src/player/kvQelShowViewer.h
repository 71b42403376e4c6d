// The show viewer: the engine drawing into the main form's window through the window's GPU
// screen, driven by the frame loop of a play animator. It creates the engine on the first open,
// forwards pause, seek, print, help and dialog requests to it and turns the engine's events into
// callbacks for the main form. UI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/kvApplication.h"
#include "player/kvPlayAnimator.h"
#include "player/kvQelEngine2.h"
#include "player/kvQelWindowPlacement.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DCore.h"
#include "slides/kvQelInputMapping.h"

namespace qel {

class TQelShowViewer : public TRefObject {
  QEL_CLASS(TQelShowViewer, TRefObject)

 public:
  // form: the window the viewer draws in; its frames end when it goes.
  explicit TQelShowViewer(TApplication* application, TKvForm* form = nullptr);

  // The GPU screen over the form's window (its handle from the form controller); false when the
  // window cannot carry a swap chain.
  bool AttachWindow(uint64_t formWindow, int32_t width, int32_t height);
  // The client area changed size; the overlay's panel is laid out again for it.
  void Resize(int32_t width, int32_t height, bool fullScreen = false);
  // The window lost its picture (exposed): the next frame draws in full.
  void Redraw();
  bool CanRender() const;

  // Creates the engine on the first call; may raise for a show that cannot be played. The start
  // is held within the show: from 0 to its length.
  void Open(TQelSource& source, double startMs);
  void SetPaused(bool paused);
  bool IsPaused() const { return Paused; }
  // Ignored when negative; the paused state stays.
  void SetPosition(double ms);
  bool IsHeldAtBarrier() const;
  void ReleaseBarrierHold();
  void RequestPrint();
  void RequestHelp();
  void RequestCloseDialog();
  bool IsDialogShown() const { return Engine && Engine->IsDialogShown(); }
  // True when the overlay or an object of the show took the pointer; otherwise the engine runs
  // the mapped action.
  bool MouseWithAction(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind,
                       const TQelActionInfo& action);
  // The form is no longer blocked by a modal run: frames come again as the viewer's state asks.
  void FormUnblocked() { UpdateAnimator(); }
  // Stops the frames and the engine; the viewer draws nothing after this.
  void Close();

  // One frame: the engine's step, and a drawing pass that presents when something asked to be
  // drawn (the slides, the overlay, the window, a request). True when it presented.
  bool RenderFrame();

  Ref<TQelEngine> Engine;
  Ref<TDrawDevice> Device;
  Ref<T3DScreen> Screen;
  Ref<TPlayAnimator> Animator;
  bool Paused = true;
  double PositionMs = 0;
  double DurationMs = 0;
  bool BarriersEnabled = true;
  bool CoverSwitch = false;
  // The frame, counted from 1, that fails on purpose before the engine's step: the player's window
  // tests set it (environment variable QEL_FAULT_FRAME) to see the frames go on after a failure.
  // 0 for none.
  int32_t FaultFrame = 0;
  // Every presented frame writes a numbered line to the log (environment variable QEL_LOG_FRAMES
  // set to 1): the player's window tests see from it when the player draws and when it rests.
  bool LogFrames = false;
  // The longest rest between two frames while nothing would change: a safety net for changes
  // that come without a message.
  static constexpr uint32_t kRestMs = 250;

  std::function<void()> OnOpened;
  std::function<void(double position, double duration, bool ended)> OnPositionChanged;
  std::function<void(const TQelActionInfo&)> OnAction;
  // The frame captured for printing (event 14).
  std::function<void(TImage* image)> OnImage;
  // The window the show just opened asks for (event 17): its size and mode.
  std::function<void(const TWindowRequest&)> OnWindowRequest;

 protected:
  void Dispose() override;

 private:
  void OnFrame(double frameTime, bool stopped);
  // The animator's question after a frame: how long it may wait for a message (0: not at all).
  uint32_t RestMs();
  // A request or input came: the next frame comes at once, with the animator started as the
  // paused state asks.
  void Wake();
  // The screen's drawing pass for this frame, opened when the frame first draws.
  void OpenPass();
  void EngineOpened(TCustomQelEngine* engine);
  void EngineNeedsRedraw(TRefObject* engine) { (void)engine, Wake(); }
  void EnginePosition(TCustomQelEngine* engine, int32_t position, int32_t duration, bool ended);
  void EngineEvent(TCustomQelEngine* engine, TQelEventData* data);
  // Frames keep coming while playing, and while paused until the slides at the position are
  // drawn into both buffers of the swap chain.
  void UpdateAnimator();

  TApplication* application_;
  int32_t width_ = 0, height_ = 0;
  bool fullScreen_ = false;
  int32_t pausedFrames_ = 0;
  int32_t framesStepped_ = 0;
  int32_t framesPresented_ = 0;
  // A frame is due at once (a request or input came since the last one).
  bool frameOwed_ = true;
  // The next frame draws in full whether or not its items changed (window, open, print).
  bool redrawOwed_ = true;
  bool passOpen_ = false;
  bool lastPresented_ = false;
};

}  // namespace qel
