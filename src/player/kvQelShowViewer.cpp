#include "player/kvQelShowViewer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvStringUtils.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "platform/gpu/gpu.h"
#include "platform/win/win.h"

namespace qel {

namespace {

// Paused frames drawn once the slides are ready: one for each buffer of the swap chain.
constexpr int32_t kPausedFrames = 2;

}  // namespace

TQelShowViewer::TQelShowViewer(TApplication* application, TKvForm* form) : application_(application) {
  FaultFrame = std::max(0, StrToIntDef(GetEnvVar(u"QEL_FAULT_FRAME"), 0));
  LogFrames = StrToIntDef(GetEnvVar(u"QEL_LOG_FRAMES"), 0) == 1;
  Animator = form ? MakeRef<TPlayAnimator>(*form) : MakeRef<TPlayAnimator>(nullptr);
  Animator->OnFrame = [this](double t, bool stopped) { OnFrame(t, stopped); };
  Animator->RestMs = [this] { return RestMs(); };
}

void TQelShowViewer::Dispose() {
  Close();
  Animator.reset();
  inherited::Dispose();
}

bool TQelShowViewer::AttachWindow(uint64_t formWindow, int32_t width, int32_t height) {
  const T3DWindowHandle gpuWindow = plat::gpu::HandleOfSdlWindow(plat::SdlWindowOf(plat::WindowId(formWindow)));
  if (!gpuWindow) return false;
  Device = MakeRef<TDrawDevice>(gpuWindow);
  Screen = MakeRef<T3DScreen>();
  Resize(width, height);
  Screen->SetDrawDevice(Device.get());
  return Screen->CanRender();
}

void TQelShowViewer::Resize(int32_t width, int32_t height, bool fullScreen) {
  if (width <= 0 || height <= 0) return;
  width_ = width, height_ = height;
  fullScreen_ = fullScreen;
  if (Device) Device->SetBounds({0, 0, width, height}, {0, 0}, 0);
  if (Engine) {
    Engine->DrawController->SetViewRect({0, 0, width, height});
    Engine->ResizeOverlay({width, height}, CoverSwitch, fullScreen);
  }
  Redraw();
}

void TQelShowViewer::Redraw() {
  redrawOwed_ = true;
  Wake();
}

void TQelShowViewer::Wake() {
  frameOwed_ = true;
  if (Paused) UpdateAnimator();
}

bool TQelShowViewer::CanRender() const { return Screen && Screen->CanRender(); }

void TQelShowViewer::Open(TQelSource& source, double startMs) {
  if (!Engine) {
    Engine = MakeRef<TQelEngine>(application_, Screen.get(), true, 0);
    Engine->OnOpened = TEngineOpenedProc::Method<&TQelShowViewer::EngineOpened>(this);
    Engine->OnPosition = TEnginePositionProc::Method<&TQelShowViewer::EnginePosition>(this);
    Engine->OnEvent = TEngineEventProc::Method<&TQelShowViewer::EngineEvent>(this);
    Engine->OnNeedRedraw = TNotifyMethod::Method<&TQelShowViewer::EngineNeedsRedraw>(this);
    Engine->DrawController->BeforeDraw = [this] { OpenPass(); };
    Engine->BarriersEnabled = BarriersEnabled;
    Engine->CoverSwitch = CoverSwitch;
    Engine->DrawController->SetViewRect({0, 0, width_, height_});
  }
  // A start asked beyond the show's end (a "time" switch, a command) is its end.
  startMs = std::clamp(startMs, 0.0, std::max(source.TotalLength, 0.0));
  Engine->EngineOpen(Ref<TQelSource>::Share(&source), startMs);
  Engine->ResizeOverlay({width_, height_}, CoverSwitch, fullScreen_);
  PositionMs = startMs;
  DurationMs = source.TotalLength;
  redrawOwed_ = true;
  UpdateAnimator();
}

void TQelShowViewer::SetPaused(bool paused) {
  if (paused == Paused || !Engine) return;
  Paused = paused;
  Engine->SetPause(paused);
  UpdateAnimator();
}

void TQelShowViewer::SetPosition(double ms) {
  if (!(ms >= 0) || !Engine) return;
  // A repeating show's clock runs on past 2^31 ms (some 25 days), so positions are whole
  // milliseconds in 64 bits, held below where a double stops counting them one by one.
  ms = std::trunc(std::min(ms, kLatestPositionMs));
  Engine->SetPositionAsync(int64_t(ms));
  PositionMs = ms;
  UpdateAnimator();
}

bool TQelShowViewer::IsHeldAtBarrier() const { return Engine && Engine->HeldAtBarrier; }

void TQelShowViewer::ReleaseBarrierHold() {
  // The engine has already found the barrier after the one it holds at: the clock simply runs on.
  if (Engine) Engine->HeldAtBarrier = false;
  Wake();
}

// The requests are carried out by the next frame, which a paused viewer must then draw.
void TQelShowViewer::RequestPrint() {
  if (!Engine) return;
  // The capture draws inside the frame's pass.
  redrawOwed_ = true;
  Engine->EventList()->ThreadEventPost(kEngineCapture, nullptr);
  UpdateAnimator();
}

void TQelShowViewer::RequestHelp() {
  if (!Engine) return;
  Engine->EventList()->ThreadEventPost(kEngineHelp, nullptr);
  UpdateAnimator();
}

void TQelShowViewer::RequestCloseDialog() {
  if (!Engine) return;
  Engine->EventList()->ThreadEventPost(kEngineCloseDialog, nullptr);
  UpdateAnimator();
}

bool TQelShowViewer::MouseWithAction(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind,
                                     const TQelActionInfo& action) {
  if (!Engine) return false;
  const bool handled = Engine->PointerEvent({shift, x, y, button, kind}, action);
  // Hover looks and the panel follow the pointer at once; a paused show still fades its panel and
  // dialogs in and out.
  frameOwed_ = true;
  if (Paused && Engine && Engine->OverlayNeedsFrames()) UpdateAnimator();
  return handled;
}

void TQelShowViewer::Close() {
  OnOpened = nullptr;
  OnPositionChanged = nullptr;
  OnAction = nullptr;
  OnImage = nullptr;
  OnWindowRequest = nullptr;
  if (Animator) Animator->SetStopped(true);
  if (Engine) {
    Engine->OnOpened = {};
    Engine->OnPosition = {};
    Engine->OnEvent = {};
    Engine->StopAndWait();
    Engine.reset();
  }
}

bool TQelShowViewer::RenderFrame() {
  if (!Engine || !CanRender()) return false;
  // The pass is ended however the frame ends: a screen left inside a draw never begins a scene
  // again. Only a frame that completed is presented.
  struct TPassEnd {
    TQelShowViewer& Viewer;
    bool Present = false;
    ~TPassEnd() {
      if (!std::exchange(Viewer.passOpen_, false)) return;
      try {
        Viewer.Screen->EndDraw(Present);
      } catch (...) {
        LogCurrentException(u"TQelShowViewer.RenderFrame");
      }
    }
  };
  TPassEnd end{*this};
  // Until the show's first frame the window shows black, as it will between slides.
  const bool force = redrawOwed_ || !Engine->FirstFrameSent;
  if (force) OpenPass();
  if (FaultFrame > 0 && ++framesStepped_ == FaultFrame) throw std::runtime_error("a frame made to fail");
  Engine->FrameStep(!force);
  // Owed until a frame has drawn it: a failed frame leaves it to the next.
  redrawOwed_ = false;
  end.Present = passOpen_;
  if (!passOpen_) return false;
  ++framesPresented_;
  if (LogFrames) GetLog()->WriteLine(u"TQelShowViewer: frame " + IntToText(framesPresented_) + u" presented");
  return true;
}

void TQelShowViewer::OpenPass() {
  if (passOpen_ || !Screen) return;
  Screen->BeginDraw();
  passOpen_ = true;
  Screen->Clear(0xFF000000, false);
}

void TQelShowViewer::UpdateAnimator() {
  if (!Animator) return;
  frameOwed_ = true;
  if (Paused) pausedFrames_ = kPausedFrames;
  Animator->SetStopped(!Engine);
}

void TQelShowViewer::OnFrame(double, bool) {
  frameOwed_ = false;
  // A frame that fails presented nothing.
  lastPresented_ = false;
  lastPresented_ = RenderFrame();
  if (!Paused || !Engine) return;
  // A paused viewer draws until what it shows is the slides at its position, then rests.
  if (Engine->OverlayNeedsFrames()) {
    pausedFrames_ = kPausedFrames;
    return;
  }
  if (Engine->SlidesCoverTime() && Engine->AllSlidesReady(false) && --pausedFrames_ <= 0) Animator->SetStopped(true);
}

uint32_t TQelShowViewer::RestMs() {
  // A frame that drew may have started something: the next one looks again.
  if (frameOwed_ || redrawOwed_ || lastPresented_ || !Engine || !CanRender()) return 0;
  return Engine->IsAtRest() ? kRestMs : 0;
}

void TQelShowViewer::EngineOpened(TCustomQelEngine*) {
  if (OnOpened) OnOpened();
}

void TQelShowViewer::EnginePosition(TCustomQelEngine*, int32_t position, int32_t duration, bool ended) {
  PositionMs = position;
  DurationMs = duration;
  if (OnPositionChanged) OnPositionChanged(position, duration, ended);
}

void TQelShowViewer::EngineEvent(TCustomQelEngine*, TQelEventData* data) {
  if (data->Kind == kEngineImage) {
    if (auto* image = As<TImage>(data->Obj.get()); image && OnImage) OnImage(image);
    return;
  }
  if (data->Kind == kEngineWindow) {
    if (OnWindowRequest)
      OnWindowRequest({data->Param(0), data->Param(1), TWindowMode(std::clamp(data->Param(2), 0, 2))});
    return;
  }
  if (data->Kind != kEngineAction || !OnAction) return;
  TQelActionInfo action;
  action.Code = data->Param(0);
  action.Param = data->Param(1);
  if (auto* text = As<TStrValue>(data->Obj.get())) action.Text = text->Value;
  if (data->Param(2) == int32_t(TActionTrigger::Timer)) action.Trigger = TActionTrigger::Timer;
  OnAction(action);
}

}  // namespace qel
