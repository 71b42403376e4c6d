// The playback engine: plays one show at a time. It owns the slide loader that prepares slides in
// the background, the set of prepared slides that frames are drawn from, the music player whose
// clock is the show's clock, the draw controller with the frame's root item, the frame
// interpolator and the kill thread. MainLoop is its work for one frame.
//
// Thread rules: every operation runs on the UI thread. MainLoop runs under Mutex (FrameStep takes
// it); the other operations are called between frames. Worker threads never take Mutex: the slide
// loader reaches the engine through its post box, the show clock it reads and a TSlidePreparer
// that the engine cuts before it lets the loader go; the music player through its own lock and
// event list.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/kvLog.h"
#include "media/kvQelMusicPlayer2.h"
#include "media/kvQelThreads.h"
#include "player/QelThirdSlide3.h"
#include "player/kvFrameInterpolator.h"
#include "player/kvQelDrawController.h"
#include "player/kvQelSlideLoader2.h"
#include "slides/kvQelInputMapping.h"
#include "slides/kvQelSource.h"

namespace qel {

// The engine's diagnostic lines; dropped unless a sink is attached (OutputProc).
TLog* EngineLog();

// A seek request.
class TOpenParams : public TRefObject {
  QEL_CLASS(TOpenParams, TRefObject)

 public:
  bool Pause = false;
  uint32_t RequestId = 0;
  int64_t TimeMs = 0;
};

// The next slide end that stops the clock: a pause barrier (LoopLength 0) or a loop barrier.
struct TEngineBarrier {
  bool Found = false;
  int32_t Index = 0;
  double Time = 0;
  double LoopLength = 0;
};

struct TEngineTimedAction {
  int32_t Index = 0;
  double Time = 0;
  UString Text;
};

// What a slide asks of the clock at its end and after its start, read once at the open: the slide
// loader's worker adds to the show description while it builds slides, so the frames must not
// read it.
struct TSlideClockActions {
  bool Barrier = false;
  double LoopLength = 0;  // a loop barrier's; 0 for a pause
  bool Loops = false;
  UString RunApp;  // the timed action's text; empty for none
};

// The pointer in viewer pixels. Kind: 0 move, 1 button down, 2 button up, 3 double click;
// button: 1 left, 4 right, 5 middle.
struct TEnginePointer {
  uint32_t Shift = 0;
  int32_t X = 0, Y = 0, Button = 0;
  uint8_t Kind = 0;
};

// Action code of a slide's program run 1 ms after its start.
inline constexpr int32_t kActionRunApp = 10;
// LastPositionMs before the first position event.
inline constexpr int32_t kNoPosition = -2147483647;
// The latest show position a seek goes to: 2^53 ms, the last whole millisecond a double holds
// exactly, far past any show that runs.
inline constexpr double kLatestPositionMs = 9007199254740992.0;

class TQelEngine;

// The slide loader's worker's one way into its engine: the slide it built is prepared for drawing
// through here. A loader may outlive its engine (the kill thread leaves a slow worker running), so
// the engine cuts the link before it lets the loader go; the call and the cut share a lock, so no
// call reaches an engine that is gone and the cut waits out a call under way.
class TSlidePreparer : public TRefObject {
  QEL_CLASS(TSlidePreparer, TRefObject)

 public:
  explicit TSlidePreparer(TQelEngine& engine) : Engine(&engine) {}
  // Worker thread.
  void Prepare(TDrawContainer* item);
  // UI thread; afterwards Prepare does nothing.
  void Cut();

 private:
  std::mutex Lock;
  TQelEngine* Engine;  // nil once cut
};

class TQelEngine : public TCustomQelEngine {
  QEL_CLASS(TQelEngine, TCustomQelEngine)
  friend class TSlidePreparer;

 public:
  // drawTarget: the viewer's screen (nil: nothing is drawn, headless).
  TQelEngine(TApplication* application, T3DScreen* drawTarget, bool paused, uint8_t overlayFlag);

  // Stops the engine's events, then closes the loader and the music player.
  void StopAndWait() override;

  void EngineOpen(Ref<TQelSource> source, double startMs);
  void CloseLoader(bool withMusicPlayer);
  void SetPause(bool paused);
  // Ignored when negative.
  void SetPositionAsync(int64_t timeMs);
  void SetActive(bool active);
  double GetShowTime();

  // The frame: a redraw is asked first unless keepRedraw; then MainLoop under Mutex.
  void FrameStep(bool keepRedraw);
  void MainLoop(bool skipDraw);

  // The show time that the loader reads, written by the UI thread; 0 without a loader.
  double LoaderTime() const;

  // ---- overlay callbacks ----
  void OnPauseToggle() { SetPause(!Paused); }
  void OnVolumeChange(float volume);
  void OnSeek(double timeMs);
  bool IsPlaying() const { return !Paused; }

  // ---- the overlay, for the viewer ----
  bool IsDialogShown();
  // The overlay changes without the show's clock (a fade, the panel shown).
  bool OverlayNeedsFrames();
  // The clock stands for a reason only a person or a request ends (a pause, a pause barrier, the
  // show's end, a dialog that pauses) and the slides at its time are prepared in full: until input
  // or a request comes, frames would show the same picture.
  bool IsAtRest();
  // The overlay's step at the show time; whether it needs a redraw.
  bool UpdateOverlay();
  // The viewer's size, the "cover" switch and the full-screen state.
  void ResizeOverlay(TPoint size, bool fit, bool fullScreen);
  // The dialog of that name ("help" or a custom dialog) opened on the overlay; nothing when the
  // show has no such dialog.
  void OpenDialog(const UString& name);
  // The current frame rendered off screen at the show's design size, without the overlay's
  // panel; nil without a drawer or before a slide has begun.
  Ref<TImage> CaptureImage();

  // For a scripted clock (the review tool, tests): the music player's thread is not started and
  // the caller steps the player (StepMusic) before each frame. Set before the open.
  bool ManualMusicSteps = false;
  void StepMusic();

  // UI thread, set by the viewer.
  TNotifyMethod OnNeedRedraw;
  bool BarriersEnabled = true;
  // The "cover" switch of the command line, handed to each loader.
  bool CoverSwitch = false;

  Ref<TQelSource> Source;
  bool Paused;
  Ref<TFrameInterpolator> Interpolator;
  uint32_t CurrentRequestId = 0;
  Ref<TOpenParams> PendingRequest;
  Ref<TQelDrawController> DrawController;
  Ref<TRootItem> RootItem;
  bool Active = false;
  double TimeBase = 0;
  Ref<TQelMusicPlayer> MusicPlayer;
  uint8_t OverlayFlag;
  Ref<TQelSlideLoader> SlideLoader;
  // The current loader's way into this engine; cut when the loader is let go.
  Ref<TSlidePreparer> Preparer;
  Ref<TThirdSlide> Overlay;
  // Dialogs are built on the UI thread from a copy of the show description taken at the open:
  // the loader's worker adds to the original while it builds slides.
  Ref<TSlideProducer> DialogProducer;
  Ref<TKillThread> KillThread;
  Ref<TSlidesCache> Slides;
  bool FirstFrameSent = false;
  // The loader's next slides wait for the first frame (SetFirstFrameOwed) until the frame after
  // it begins: by then the first one has been presented, which on a software GPU is where most
  // of its work is done.
  bool OwesFirstFrame = false;
  int32_t LastPositionMs = kNoPosition;
  TEngineBarrier Barrier;
  TEngineTimedAction TimedAction;
  bool HeldAtBarrier = false;
  bool EndReported = false;
  float Volume = 1.0f;
  Ref<TSafeCriticalSection> Mutex;
  double LastDrawTime = 0;
  double LastSeekTarget = -1;

  // ---- the frame's steps (MainLoop) ----
  bool SlidesReady();
  bool AllSlidesReady(bool full);
  bool SlidesCoverTime();
  bool IsMusicReady();
  bool CheckShowEnd();
  void FindNextBarrier(double t);
  void FindNextTimedAction(double t);
  bool DrawFrame(bool force);
  // Runs an object's, the overlay's or the timed action: help and dialogs on the overlay, any
  // other code posted to the UI as event 12.
  void ExecuteAction(int32_t code, int32_t param, const UString& text,
                     TActionTrigger trigger = TActionTrigger::Person);

  // ---- the pointer ----
  // The viewer's pointer over the overlay and the visible slides: true when something under it gave
  // an action (which then runs). Otherwise the action the input mapping gave for the event runs,
  // so that a mapped click opens help and closes dialogs as the same key would.
  bool PointerEvent(const TEnginePointer& record, const TQelActionInfo& mapped = {});
  bool RoutePointer(const TEnginePointer& record);
  // The visible slides from the newest down, until one gives an action; under Mutex.
  void RouteToSlides(const TEnginePointer& record, TQelActionInfo& action);
  TEnginePointer LastMouse;
  // LastMouse holds a pointer the viewer reported; until then no frame routes it again.
  bool PointerKnown = false;
  bool PointerOverClickable = false;
  UString HitClassName;

 protected:
  void Dispose() override;
  // Events 13, 15 and 16, inside the frame step.
  void HandleEvent(uint32_t id, TRefObject* arg) override;
  // Asks the music player (without waiting for its thread) to stand at the time with that stop
  // time, unless that was the last thing asked of this player.
  void AskMusicTime(double position, double stopTime);

 private:
  void ProcessPendingRequest();
  // The show time, the loader's clock, the next barrier and timed action after an open or a seek.
  void MoveTo(double t);
  // The overlay and the dialogs' producer of a newly opened show; before its loader starts.
  void MakeOverlay(TPoint size);
  void SetLoaderTime(double t);
  void NewMusicPlayer();
  // The loader's next slides go on (OwesFirstFrame).
  void StopOwingFirstFrame();
  void OnSlidePrepared(TDrawContainer* item);
  void OnSlidesChanged(TSlidesCache* set);
  static void WindowModeOf(TQelSource& source, TPoint& size, int32_t& mode);

  void ReadSlideClockActions();
  std::vector<TSlideClockActions> SlideActions;

  // The last time request to the current music player and its number; Serial 0: none.
  struct {
    uint32_t Serial = 0;
    double Position = -1;
    double StopTime = -1;
  } MusicAsked;
};

}  // namespace qel
