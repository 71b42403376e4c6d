// The engine's two links to the drawing manager: the draw controller, which owns the drawer on
// the viewer's screen, keeps the viewer's rectangle and watches the device, and the root item,
// which picks the one or two slides visible at the show time and draws them, through the
// entering slide's transition while they overlap, with the overlay and the bars around them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvLog.h"
#include "foundation/zuThreads2.h"
#include "imaging/kvColorUtils.h"
#include "player/kvTransitionState.h"
#include "render3d/DrawManager3D3.h"
#include "slides/kvSlideProducer.h"

namespace qel {

class TRootItem;

// What drawing one frame asks of the drawing manager. The drawer's own painter draws on the GPU;
// headless tests and benchmarks put a painter of their own in the draw controller's place.
class TFramePainter {
 public:
  virtual ~TFramePainter() = default;
  // The screen has a device that is present and not lost.
  virtual bool CanRender() = 0;
  // The drawer renders off screen in full (its engine kind is 2): the unsharp pass needs it.
  virtual bool FullOffScreen() = 0;
  virtual void BeginUnsharp() = 0;
  virtual void EndUnsharp(float amount) = 0;
  // The view for drawing inside the unsharp pass's target.
  virtual void SubView(TViewSettings& v, const TViewSettings& s) = 0;
  virtual bool DrawWithView(TDrawItem* item, const TViewSettings& view) = 0;
  // outgoing with the view, incoming at its design size, through the record's filter.
  virtual void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TTransitionState* record,
                              const TViewSettings& view, const TFloatPoint& size) = 0;
  // The bars between the view's draw rectangle and its viewport, opaque.
  virtual void FillBars(const TViewSettings& view, TFColor colour) = 0;
};

// The painter of the GPU path over a drawer.
class T3DFramePainter : public TFramePainter {
 public:
  explicit T3DFramePainter(T3DDrawer& drawer) : drawer_(drawer) {}
  bool CanRender() override;
  bool FullOffScreen() override;
  void BeginUnsharp() override;
  void EndUnsharp(float amount) override;
  void SubView(TViewSettings& v, const TViewSettings& s) override;
  bool DrawWithView(TDrawItem* item, const TViewSettings& view) override;
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TTransitionState* record, const TViewSettings& view,
                      const TFloatPoint& size) override;
  void FillBars(const TViewSettings& view, TFColor colour) override;

 private:
  T3DDrawer& drawer_;
};

// State bits of TQelDrawController::GetState.
enum : uint32_t {
  kDrawDeviceReady = 1,
  kDrawDeviceWasLost = 2,
  kDrawRedrawRequested = 4,
  kDrawScreenCanRender = 8,
};

class TQelDrawController;

// Ties the draw controller to the screen's life: when it goes, the controller forgets the screen.
class TDeviceKilledMessenger2 : public TRefObject {
  QEL_CLASS(TDeviceKilledMessenger2, TRefObject)

 public:
  explicit TDeviceKilledMessenger2(TQelDrawController* controller) : Controller(controller) {}
  TQelDrawController* Controller;  // not referenced

 protected:
  void Dispose() override;
};

// Lives as long as the engine. Everything but the view rectangle belongs to the UI thread.
class TQelDrawController : public TRefObject {
  QEL_CLASS(TQelDrawController, TRefObject)

 public:
  // A nil screen makes a controller that never gets a drawer (headless, with a Painter).
  explicit TQelDrawController(T3DScreen* screen);

  // Makes the drawer on first need; its shaders are loaded every time.
  void EnsureDrawer();
  // Screen listener: kind 1, the device was lost.
  void OnScreenEvent(T3DScreen* screen, uint32_t kind, uint64_t argument);
  void RequestRedraw() { RedrawRequested = true; }
  // Any thread: the UI thread writes, the slide loader's worker reads to size the slides.
  TRect GetViewRect();
  void SetViewRect(const TRect& rect);
  // The kDraw* bits; clears the redraw request, and the device loss once the device is back. A
  // redraw is reported only when asked for: a frame whose items report no change is not drawn.
  uint32_t GetState();
  // False without a drawer (nothing drawn); else the drawer's answer.
  bool Draw(TRootItem* root, const TViewSettings& view);

  Ref<T3DScreen> Screen;
  Ref<T3DDrawer> Drawer;
  Ref<TDeviceKilledMessenger2> Messenger;
  bool RedrawRequested = false;
  bool DeviceLost = false;
  Ref<TCriticalSection> Lock;
  Ref<TScreenEvent> Listener;
  // Where the controller's diagnostic lines go; nil drops them.
  Ref<TLog> Log;
  // Stands in for the drawer when set (not owned): tests and benchmarks draw without a GPU.
  TFramePainter* Painter = nullptr;
  // Called before a frame is drawn: the viewer opens the screen's drawing pass only for a frame
  // that draws, so that a still picture costs no clear and no present.
  std::function<void()> BeforeDraw;
  // Frames drawn so far.
  int64_t Draws = 0;

 protected:
  void Dispose() override;

 private:
  void WriteLog(UStringView line);
  bool ScreenCanRender();
  bool HasDrawer() const { return Drawer || Painter; }

  TRect ViewRect{0, 0, 0, 0};  // guarded by Lock
};

// The root of one frame's draw tree; UI thread only. Owns none of its items.
class TRootItem : public TDrawItem {
  QEL_CLASS(TRootItem, TDrawItem)

 public:
  explicit TRootItem(bool fillBars);

  // The items of this frame become the previous ones and the frame starts empty.
  void Reset();
  void SetItem(int32_t index, TDrawItem* item);
  void SetTransition(TQelFilter* transition);
  // Picks, from the prepared slides in slide order, the newest one that has begun and the one it
  // is leaving while they overlap, sets their times, and lists them with the overlay (which may
  // be nil). False when nothing is to be drawn.
  bool Prepare(const Ref<TDrawContainer>* slides, int32_t count, TDrawItem* overlay);

  bool NeedsRedraw() override;
  void DrawDone() override;
  void Draw(T3DDrawer* drawer) override;
  // The frame's drawing through any painter.
  void Paint(TFramePainter& painter);
  // The bars around the slide in the hider colour, when the root fills them; the overlay calls
  // it, which draws its panel above them.
  void DrawFinalLayer(T3DDrawer* drawer);
  // A copy of View; a slide gets its design size, centred in the view's draw rectangle.
  TViewSettings ItemView(TDrawItem* item) const;

  bool ListChanged = false;
  bool TransitionChanged = false;
  std::vector<TDrawItem*> Items;
  std::vector<TDrawItem*> PreviousItems;
  bool FillBars;
  TQelFilter* Transition = nullptr;
  double TransitionTime = 0;
  double CurrentTime = 0;
  bool InTransition = false;
  // Written by the engine before each Prepare: the slide rectangle in DrawRect, the window in
  // Viewport.
  TViewSettings View{};
  TFColor HiderColor{0, 0, 0};
  float UnsharpAmount = 0;
  // Added to every slide's time: the engine freezes the picture with it.
  double TimeOffset = 0;
  // The drawing manager's record of the transition under way, with the filter it built; made
  // again when another transition starts.
  Ref<TTransitionState> TransitionRecord;

 private:
  TTransitionState* RecordFor(TQelFilter& transition);

  // Held so that a new transition at a freed one's address is not taken for the old one.
  Ref<TQelFilter> RecordSource;
};

}  // namespace qel
