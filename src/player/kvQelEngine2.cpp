#include "player/kvQelEngine2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/zuScreen.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "imaging/zuLoadCallBack.h"
#include "player/kvQelWindowPlacement.h"
#include "render3d/Dev3DRTPool.h"
#include "render3d/DrawManager3D3.h"
#include "slides/kvQelInputMapping.h"
#include "slides/kvQelObjects4.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelEngine2";
constexpr double kNoEnd = 3.4e38;
constexpr int32_t kNoIndex = 2147483646;
// Position events go out when the show time moved more than this.
constexpr double kPositionStepMs = 20;
// How far ahead of the show time the next slide must begin for the clock to start without it:
// the loader builds it while the slides already prepared play.
constexpr double kNextSlideLeadMs = 1500;

UString Num(double v) { return FloatToTextTrim(v, 3); }

void Log(UStringView text) { EngineLog()->WriteLine(text); }

int32_t Truncated(double v) {
  if (!(v > -2147483648.0)) return -2147483647 - 1;
  if (!(v < 2147483647.0)) return 2147483647;
  return int32_t(std::trunc(v));
}
}  // namespace

void TSlidePreparer::Prepare(TDrawContainer* item) {
  std::lock_guard hold(Lock);
  if (Engine) Engine->OnSlidePrepared(item);
}

void TSlidePreparer::Cut() {
  std::lock_guard hold(Lock);
  Engine = nullptr;
}

TLog* EngineLog() {
  static TLog* log = MakeRef<TLog>().Detach();
  return log;
}

TQelEngine::TQelEngine(TApplication* application, T3DScreen* drawTarget, bool paused, uint8_t overlayFlag)
    : TCustomQelEngine(application), Paused(paused), OverlayFlag(overlayFlag) {
  Slides = MakeRef<TSlidesCache>();
  Mutex = MakeRef<TSafeCriticalSection>();
  Interpolator = MakeRef<TFrameInterpolator>();
  DrawController = MakeRef<TQelDrawController>(drawTarget);
  RootItem = MakeRef<TRootItem>(true);
  KillThread = MakeRef<TKillThread>(1000);
}

void TQelEngine::Dispose() {
  try {
    StopAndWait();
  } catch (...) {
    LogCurrentException(u"TQelEngine.Dispose");
  }
  if (Slides) Slides->ReleaseAll();
  if (KillThread) KillThread->StopAndWait();
  KillThread.reset();
  inherited::Dispose();
  RootItem.reset();
  DrawController.reset();
  Interpolator.reset();
  Slides.reset();
  Source.reset();
  PendingRequest.reset();
}

void TQelEngine::StopAndWait() {
  inherited::StopAndWait();
  CloseLoader(true);
}

// ---- opening -----------------------------------------------------------------------------------

void TQelEngine::WindowModeOf(TQelSource& source, TPoint& size, int32_t& mode) {
  // Without a screen a full-screen show keeps the size it was given (the view's).
  int32_t screenWidth = size.X, screenHeight = size.Y;
  if (TScreen* screen = GetScreen()) screen->GetScreenSize(screenWidth, screenHeight);
  const TWindowRequest request = ReadShowWindowOptions(source.Description.get()).Request(screenWidth, screenHeight);
  size = {request.Width, request.Height};
  mode = int32_t(request.Mode);
}

void TQelEngine::EngineOpen(Ref<TQelSource> source, double x) {
  const int64_t t0 = GetTickCount64Ms();
  EndReported = false;
  Log(u"Open from pos " + Num(x));
  if (Paused) SetActive(false);
  CloseLoader(Paused);
  Log(u"Open time: " + IntToText(int32_t(GetTickCount64Ms() - t0)));
  Source = std::move(source);
  if (!Source) return;

  const TRect view = DrawController->GetViewRect();
  const TPoint viewSize{view.Right - view.Left, view.Bottom - view.Top};
  TPoint size = viewSize;
  int32_t mode = 0;
  WindowModeOf(*Source, size, mode);
  PostEngineEvent(kEngineWindow, {size.X, size.Y, mode});
  DrawController->EnsureDrawer();

  // Everything that reads the show description comes before the loader's worker starts to add to
  // it: the music player's schedule and the slides' end actions.
  ReadSlideClockActions();
  if (Paused) NewMusicPlayer();
  MakeOverlay(viewSize);
  Preparer = MakeRef<TSlidePreparer>(*this);
  SlideLoader = MakeRef<TQelSlideLoader>(
      Source, DrawController.get(), nullptr,
      [preparer = Preparer](TSlideCache*, TDrawContainer* item) { preparer->Prepare(item); },
      [this](TSlidesCache* set) { OnSlidesChanged(set); }, x, 3);
  SlideLoader->SetCoverMode(CoverSwitch);
  if (Paused) MoveTo(x);
}

void TQelEngine::MoveTo(double t) {
  TimeBase = t;
  SetLoaderTime(t);
  LastPositionMs = kNoPosition;
  // Half a millisecond back, so that an action at exactly the new time still fires.
  TimedAction.Time = -1.0;
  FindNextTimedAction(t - 0.5);
  FindNextBarrier(t);
  HeldAtBarrier = false;
}

void TQelEngine::ReadSlideClockActions() {
  SlideActions.assign(size_t(std::max(Source->SlideCount, 0)), {});
  for (int32_t i = 0; i < Source->SlideCount; ++i) {
    TSlideClockActions& a = SlideActions[size_t(i)];
    TEndAction action = TEndAction::Timer;
    a.Barrier = GetEndAction(*Source, i, a.LoopLength, action);
    a.Loops = action == TEndAction::Loop;
    if (!GetRunAppFile(*Source, i, a.RunApp)) a.RunApp.clear();
  }
}

void TQelEngine::MakeOverlay(TPoint size) {
  auto copy = MakeRef<TIniFile>();
  copy->Assign(Source->Description.get());
  try {
    DialogProducer = MakeRef<TSlideProducer>(MakeRef<TQelSource>(Source->Accessor.get(), copy.get()), nullptr, nullptr);
  } catch (...) {
    LogCurrentException(u"TQelEngine: no dialogs");
  }
  TEngineCallbacks callbacks;
  callbacks.IsPlaying = [this] { return IsPlaying(); };
  callbacks.Seek = [this](double t) { OnSeek(t); };
  callbacks.SetVolume = [this](double v) { OnVolumeChange(float(v)); };
  callbacks.TogglePause = [this] { OnPauseToggle(); };
  try {
    Overlay = CreateThirdSlide(Source->Accessor.get(), copy.get(), std::nearbyint(Source->TotalLength),
                               MusicPlayer ? Volume : 0.0, size, callbacks, nullptr);
    Overlay->Root = RootItem.get();
  } catch (...) {
    // A show whose logo or bar cannot be made still plays, without them.
    LogCurrentException(u"TQelEngine: no overlay");
    Overlay.reset();
  }
}

void TQelEngine::NewMusicPlayer() {
  MusicPlayer = MakeRef<TQelMusicPlayer>(Source);
  MusicAsked = {};
  if (ManualMusicSteps) {
    // Stepped once per frame by the caller: the players' pauses would only slow the frames.
    MusicPlayer->StepSleepMs = 0;
    MusicPlayer->Loader->StepSleepMs = 0;
  } else {
    MusicPlayer->StartThread();
  }
  MusicPlayer->SetPlaying(false);
}

void TQelEngine::StepMusic() {
  if (!MusicPlayer || MusicPlayer->IsStarted()) return;
  MusicPlayer->Loader->Step();
  MusicPlayer->Step();
}

void TQelEngine::CloseLoader(bool withMusicPlayer) {
  Overlay.reset();
  DialogProducer.reset();
  if (!SlideLoader) return;
  if (Slides) Slides->ReleaseAll();
  // A loader waiting for the first frame would hold the stop up until its wait ran out.
  StopOwingFirstFrame();
  SlideLoader->Stop();
  // From here the worker, which may run on long after this engine is gone, prepares nothing more.
  if (Preparer) Preparer->Cut();
  Preparer.reset();
  if (withMusicPlayer && MusicPlayer) {
    MusicPlayer->SetPlaying(false);
    // A player whose thread never ran is stopped here: the kill thread only frees it.
    if (!MusicPlayer->IsStarted()) MusicPlayer->StopAndWait();
    KillThread->AddAndFree(std::move(MusicPlayer));
    MusicAsked = {};
  }
  KillThread->AddAndWait(std::move(SlideLoader));
}

// ---- pause, seek and the clock -------------------------------------------------------------------

void TQelEngine::SetPause(bool paused) {
  Log(u"TQelEngine: Before Pause Status: " + UString(Paused ? u"True" : u"False"));
  Paused = paused;
  Log(u"TQelEngine: SetPauseEvent Direct: " + UString(paused ? u"True" : u"False"));
}

void TQelEngine::SetPositionAsync(int64_t timeMs) {
  if (timeMs < 0) return;
  auto request = MakeRef<TOpenParams>();
  request->RequestId = NextRequestId();
  request->TimeMs = timeMs;
  request->Pause = Paused;
  PendingRequest = request;
  Log(u"TQelEngine: SetPosition Async");
  Log(u"TQelEngine: Current Pause Status: " + UString(Paused ? u"True" : u"False"));
  Log(u"TQelEngine: Async Pause Status: " + UString(request->Pause ? u"True" : u"False"));
  ProcessPendingRequest();
  if (Paused && OnNeedRedraw) OnNeedRedraw(this);
}

void TQelEngine::ProcessPendingRequest() {
  Ref<TOpenParams> request = std::move(PendingRequest);
  if (!request) return;
  Log(u"TQelEngine: Begin ProcessAsyncOpen");
  Log(u"TQelEngine: Process AsyncEvent SetPosition");
  SetActive(false);
  MoveTo(double(request->TimeMs));
  EndReported = false;
  CurrentRequestId = request->RequestId;
  Log(u"TQelEngine: Process AsyncEvent Curren Pause Status: " + UString(Paused ? u"True" : u"False"));
  Paused = request->Pause;
  Log(u"TQelEngine: Process AsyncEvent New Pause Status: " + UString(Paused ? u"True" : u"False"));
}

double TQelEngine::LoaderTime() const { return SlideLoader ? SlideLoader->GetShowTime() : 0.0; }

void TQelEngine::SetLoaderTime(double t) {
  if (SlideLoader) SlideLoader->SetShowTime(t);
}

void TQelEngine::AskMusicTime(double position, double stopTime) {
  if (!MusicPlayer) return;
  if (MusicAsked.Serial && MusicAsked.Position == position && MusicAsked.StopTime == stopTime) return;
  MusicAsked.Serial = MusicPlayer->RequestTime(position, stopTime);
  MusicAsked.Position = position;
  MusicAsked.StopTime = stopTime;
}

void TQelEngine::SetActive(bool active) {
  if (Active == active) return;
  if (!active) {
    Interpolator->SetHold(true);
    Active = false;
    if (MusicPlayer) MusicPlayer->SetPlaying(false);
    if (SlideLoader) TimeBase = LoaderTime();
    SetLoadYieldMode(0);
    StopOwingFirstFrame();
    if (MusicPlayer && Source && MusicPlayer->Source != Source.get()) {
      Ref<TQelMusicPlayer> old = std::move(MusicPlayer);
      if (!old->IsStarted()) old->StopAndWait();
      KillThread->AddAndFree(std::move(old));
      NewMusicPlayer();
    }
    return;
  }
  if (T3DDrawer* drawer = DrawController->Drawer.get())
    for (int32_t i = 0; i < Slides->Count; ++i) {
      TDrawContainer* item = Slides->Items[i].get();
      if (!item || !item->Slide) continue;
      item->Slide->PreloadTextures(drawer);
      EngineLog()->LogFloat(u"PreloadEx Time: ", TimeBase - item->Start, u"");
      item->Slide->DrawAfterTransition();
    }
  // The stop time goes ahead of the start in the player's queue, so the clock never runs past it.
  if (MusicPlayer) {
    if (MusicAsked.StopTime != Barrier.Time) AskMusicTime(-1, Barrier.Time);
    MusicPlayer->SetPlaying(true);
  }
  Active = true;
  TimeBase = GetShowTime();
  SetLoadYieldMode(2);
  // Ready to draw its first frame: the loader's next slides wait for it.
  if (!FirstFrameSent) {
    OwesFirstFrame = true;
    SetFirstFrameOwed(true);
  }
  Interpolator->SetHold(false);
}

double TQelEngine::GetShowTime() {
  if (!Active || !MusicPlayer) return TimeBase;
  const double music = MusicPlayer->GetTime();
  const double t = Interpolator->Smooth(music - TimeBase);
  // The music clock holds at the stop it was asked for (the next barrier or the show's end). The
  // offset taken at the start is what the music ran before the first reading, a few ms on a busy
  // machine: held there, the show time is the stop, or it waits just short of it for ever.
  if (MusicAsked.Serial && music >= MusicAsked.StopTime && t < MusicAsked.StopTime) return MusicAsked.StopTime;
  return t;
}

// ---- loader and overlay callbacks ----------------------------------------------------------------

// On the loader's worker: the drawer was made before the loader and stays while it runs.
void TQelEngine::OnSlidePrepared(TDrawContainer* item) {
  T3DDrawer* drawer = DrawController->Drawer.get();
  if (!drawer) {
    DebugOut(u"?");
    return;
  }
  if (!item || !item->Slide) return;
  item->Slide->PreloadTextures(drawer);
  item->Slide->DrawAfterTransition();
}

void TQelEngine::OnSlidesChanged(TSlidesCache* set) {
  QEL_ASSERT(set && set->Owner == SlideLoader.get(), "TQelEngine.OnSlidesChanged: a set of another loader");
  const bool covers = TSlidesCache::CoversTime(set, LoaderTime());
  if (Paused && !covers) return;
  Log(u"-----------------");
  Slides->TakeFrom(*set);
  UString line = u"Slides ";
  for (int32_t i = 0; i < Slides->Count; ++i) line += IntToText(Slides->Items[i]->Index) + u" ";
  Log(line);
  // Here on the drawing thread, ahead of their time: a slide that comes in while the show plays is
  // drawn first in the frame of its start, which this work would otherwise make late.
  if (T3DDrawer* drawer = DrawController->Drawer.get(); drawer && drawer->IsDeviceReady())
    for (int32_t i = 0; i < Slides->Count; ++i) {
      TDrawContainer* item = Slides->Items[i].get();
      if (!item || !item->Slide) continue;
      // A slide that fails to prepare is drawn as it can when its time comes.
      try {
        item->Slide->PrepareDrawing(drawer);
      } catch (const std::exception&) {
      }
    }
  // A viewer that rests between frames draws the new set at once.
  if (OnNeedRedraw) OnNeedRedraw(this);
}

void TQelEngine::OnVolumeChange(float volume) {
  if (MusicPlayer) MusicPlayer->SetVolume(volume);
  Volume = volume;
}

void TQelEngine::OnSeek(double timeMs) {
  if (timeMs == LastSeekTarget) return;
  LastSeekTarget = timeMs;
  if (timeMs >= 0) SetPositionAsync(int64_t(std::nearbyint(std::min(timeMs, kLatestPositionMs))));
}

void TQelEngine::ExecuteAction(int32_t code, int32_t param, const UString& text, TActionTrigger trigger) {
  // The panel's "nothing chosen" only tells the pointer's router that the panel took the event;
  // the main form would drop it, and a pointer resting on the panel is routed every frame.
  if (code == kActNone || code == kActNavBarNoCommand) return;
  if (Overlay && (code == kActPrevSlide || code == kActNextSlide || code == kActGoToSlide || code == kActRunShow))
    Overlay->CloseNavigationDialogs();
  switch (code) {
    case kActHelp: OpenDialog(u"help"); return;
    case kActOpenDialog: OpenDialog(text); return;
    case kActCloseDialog:
      if (Overlay && Overlay->LastDialog()) {
        Overlay->StartClosingDialog(-1);
        return;
      }
      break;
    default: break;
  }
  PostEngineEvent(kEngineAction, {code, param, int32_t(trigger)}, text.empty() ? nullptr : MakeRef<TStrValue>(text));
}

void TQelEngine::OpenDialog(const UString& name) {
  if (!Overlay || !DialogProducer) return;
  const TRect view = DrawController->GetViewRect();
  DialogProducer->SetViewSize({std::max(view.Right - view.Left, 10), std::max(view.Bottom - view.Top, 10)}, 100, 100,
                              CoverSwitch);
  Ref<TQelDialog> dialog;
  try {
    dialog = DialogProducer->CreateDialog(name);
  } catch (...) {
    LogCurrentException(u"TQelEngine.OpenDialog");
    return;
  }
  if (!dialog) {
    Log(u"TQelEngine: no dialog " + name);
    return;
  }
  if (T3DDrawer* drawer = DrawController->Drawer.get()) dialog->PreloadTextures(drawer);
  Overlay->OpenDialog(std::move(dialog));
  if (OnNeedRedraw) OnNeedRedraw(this);
}

bool TQelEngine::IsDialogShown() { return Overlay && Overlay->LastDialog(); }

bool TQelEngine::OverlayNeedsFrames() { return Overlay && Overlay->NeedsFrames(); }

bool TQelEngine::IsAtRest() {
  if (Active || !SlideLoader || !Source) return false;
  const bool atEnd = Source->RepeatMode != 0 && LoaderTime() >= Source->TotalLength;
  const bool held = Paused || HeldAtBarrier || atEnd || (Overlay && Overlay->HasPauseDialog());
  return held && !PendingRequest && !OverlayNeedsFrames() && SlidesCoverTime() && AllSlidesReady(true);
}

bool TQelEngine::UpdateOverlay() {
  if (!Overlay) return false;
  Overlay->Update(GetShowTime());
  return Overlay->NeedsRedraw();
}

void TQelEngine::ResizeOverlay(TPoint size, bool fit, bool fullScreen) {
  if (Overlay) Overlay->Resize(size, fit, fullScreen);
}

bool TQelEngine::PointerEvent(const TEnginePointer& record, const TQelActionInfo& mapped) {
  LastMouse = record;
  PointerKnown = true;
  if (record.Kind == 1) LastSeekTarget = -1.0;
  const bool handled = RoutePointer(record);
  if (!handled && mapped.Code != kActNone) ExecuteAction(mapped.Code, mapped.Param, mapped.Text);
  LastMouse.Button = 0;
  LastMouse.Kind = 0;
  // A press changes what is pressed under the pointer: the hover states follow at once.
  if (record.Kind == 1) RoutePointer(LastMouse);
  return handled;
}

void TQelEngine::RouteToSlides(const TEnginePointer& record, TQelActionInfo& action) {
  double t = LoaderTime();
  if (t == 0) t = 0.1;
  const TRect view = DrawController->GetViewRect();
  const TSize viewSize{view.Right - view.Left, view.Bottom - view.Top};
  // The entering slide of a transition is asked first; what its objects leave reaches the one below.
  for (int32_t i = TSlidesCache::GetCount(Slides.get()) - 1; i >= 0 && action.Code == 0; --i) {
    TDrawContainer* item = TSlidesCache::GetItem(Slides.get(), i);
    if (!item || !item->Slide || !(item->Start < t && t <= item->Finish + item->EffectOut)) continue;
    const TSize slideSize{int32_t(std::lround(item->SlideSize.X)), int32_t(std::lround(item->SlideSize.Y))};
    if (slideSize.Width <= 0 || slideSize.Height <= 0 || viewSize.Width <= 0 || viewSize.Height <= 0) continue;
    const TSize fitted = FitAspect(slideSize, viewSize);
    if (fitted.Width <= 0 || fitted.Height <= 0) continue;
    const double x = std::nearbyint((record.X - (viewSize.Width - fitted.Width) * 0.5) / fitted.Width * slideSize.Width);
    const double y =
        std::nearbyint((record.Y - (viewSize.Height - fitted.Height) * 0.5) / fitted.Height * slideSize.Height);
    TQelObject* hit = SlideMouseEvent(item->Slide.get(), record.Shift, float(x), float(y), record.Button, record.Kind,
                                      action, true);
    if (hit && !hit->Action.empty()) {
      PointerOverClickable = true;
      HitClassName = Utf8ToU(hit->ClassName());
    }
  }
}

bool TQelEngine::RoutePointer(const TEnginePointer& record) {
  PointerOverClickable = false;
  HitClassName.clear();
  TQelActionInfo action;
  // The frame step moves the same slides' objects.
  Mutex->Enter();
  try {
    bool handled = false;
    if (Overlay) {
      TQelObject* hit = nullptr;
      Overlay->MouseEvent(record.Shift, record.X, record.Y, record.Button, record.Kind, action, hit, handled);
      if (handled && hit && !hit->Action.empty()) {
        PointerOverClickable = true;
        HitClassName = Utf8ToU(hit->ClassName());
      } else if (Overlay->NavBarState() == 2) {
        HitClassName = u"NavPanel";
      }
    }
    if (!handled) RouteToSlides(record, action);
  } catch (...) {
    Mutex->Leave();
    throw;
  }
  Mutex->Leave();
  if (action.Code == 0) return false;
  ExecuteAction(action.Code, action.Param, action.Text);
  return true;
}

void TQelEngine::HandleEvent(uint32_t id, TRefObject*) {
  switch (id) {
    case kEngineCapture: {
      Ref<TImage> image = CaptureImage();
      if (!image) {
        Log(u"********************* Image not Assigned");
        return;
      }
      Log(u"********************* Image " + IntToText(image->Params.Size.X) + u"x" + IntToText(image->Params.Size.Y));
      PostEngineEvent(kEngineImage, {}, std::move(image));
      return;
    }
    case kEngineCloseDialog:
      if (Overlay) Overlay->StartClosingDialog(-1);
      return;
    case kEngineHelp:
      OpenDialog(u"help");
      return;
    default:
      AssertFailed(u"TQelEngine.HandleEvent: unknown event", kUnitName, __LINE__);
  }
}

// ---- capture -------------------------------------------------------------------------------------

Ref<TImage> TQelEngine::CaptureImage() {
  T3DDrawer* drawer = DrawController->Drawer.get();
  if (!drawer || !drawer->IsDeviceReady() || !Source || !SlideLoader || !SlideLoader->Producer || !ImageFromBitmap)
    return nullptr;
  const int32_t w = Source->DesignSize.X, h = Source->DesignSize.Y;
  T3DScreen* screen = drawer->Screen;
  const TViewSettings keptView = RootItem->View;
  TViewSettings view{};
  view.Viewport = {0, 0, w, h};
  view.DrawRect = RectToFloatRect(SlideLoader->Producer->GetSlideRect({w, h}));
  RootItem->View = view;
  // The panel is the viewer's, not the slide's: it stays out of the picture.
  const bool keptHidden = Overlay && Overlay->HidePanelImages;
  if (Overlay) Overlay->HidePanelImages = true;
  Ref<TImage> image;
  auto target = MakeRef<TRenderTargetTexture>(screen, TSize{w, h}, false, false, false);
  target->GetTexture();
  const uint8_t keptOffScreen = drawer->OffScreen, keptStill = drawer->StillCapture;
  auto restore = [&] {
    drawer->OffScreen = keptOffScreen;
    drawer->StillCapture = keptStill;
    if (Overlay) Overlay->HidePanelImages = keptHidden;
    RootItem->View = keptView;
  };
  drawer->OffScreen = 1;
  drawer->StillCapture = 1;
  try {
    if (RootItem->Prepare(Slides->Items, Slides->Count, Overlay.get())) {
      RootItem->HiderColor = Source->HiderColor;
      RootItem->UnsharpAmount = Source->UnsharpAmount;
      drawer->BeginFrame();
      ++drawer->Nesting;
      screen->SetRenderTarget(target.get(), 0, 0, false);
      try {
        screen->ClearRect(0xFF000000, {0, 0, w, h});
        drawer->DrawWithView(RootItem.get(), view);
      } catch (...) {
        screen->SetRenderTarget(nullptr, 0, 0, false);
        --drawer->Nesting;
        screen->EndDraw(false);
        throw;
      }
      screen->SetRenderTarget(nullptr, 0, 0, false);
      --drawer->Nesting;
      drawer->EndFrame();
      T3DTexture* texture = target->GetTexture();
      T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
      auto bitmap = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
      if (surface && surface->ReadPixels(bitmap.get())) image = ImageFromBitmap(Ref<TBitmap>(std::move(bitmap)), {});
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // The next frame lists its items again.
  DrawController->RequestRedraw();
  return image;
}

// ---- the frame -----------------------------------------------------------------------------------

void TQelEngine::FrameStep(bool keepRedraw) {
  if (!keepRedraw) DrawController->RequestRedraw();
  Mutex->Enter();
  try {
    MainLoop(false);
  } catch (...) {
    Mutex->Leave();
    throw;
  }
  Mutex->Leave();
}

void TQelEngine::MainLoop(bool skipDraw) {
  if (MusicPlayer && MusicPlayer->GetVolume() != Volume) MusicPlayer->SetVolume(Volume);
  if (Events->ThreadEventIsClosed()) return;
  Events->ThreadEventProcessAll();
  ProcessPendingRequest();
  uint32_t state = DrawController->GetState();

  bool newActive = !Paused && !HeldAtBarrier && !(Overlay && Overlay->HasPauseDialog()) && SlidesReady() &&
                   IsMusicReady();
  // The end is tested whether or not the clock runs: an ended show that restarted its clock for a
  // frame would be stopped by the next one, and play and pause the music every other frame.
  if (!Source || (Source->PauseWhenInactive && !(state & 8)) || CheckShowEnd()) newActive = false;
  if (!newActive) {
    if (Active) {
      Log(u"TQelEngine.MainLoop: SetActive(False) - Stop by not NewActive");
      state |= 4;
    }
    SetActive(false);
  }
  if ((state & 3) == 3) {
    FirstFrameSent = false;
    newActive = false;
    if (Active) Log(u"TQelEngine.MainLoop: SetActive(False) - Stop by Reinited");
    SetActive(false);
    Log(u"DrawDevice Reinited (Slides:" + IntToText(Slides->Count) + u")");
  }
  if (newActive && !Active) {
    Log(u"TQelEngine.MainLoop: SetActive(True) - Start by NewActive");
    SetActive(true);
  }
  if (Terminated()) return;

  double t = GetShowTime();
  if (Overlay) Overlay->Update(t);
  if (Active && Barrier.Found && t >= Barrier.Time) {
    Log(u"TQelEngine.MainLoop: SetActive(False) - Stop by Barrier");
    SetActive(false);
    double stopTime;
    if (Barrier.LoopLength <= 0) {
      // A loop of no length cannot go back: it holds like a pause.
      HeldAtBarrier = true;
      SetLoaderTime(Barrier.Time);
      FindNextBarrier(Barrier.Time);
      stopTime = Barrier.Time;
    } else {
      // Back by whole loop lengths until before the barrier.
      const double over = t - Barrier.Time;
      const double L = Barrier.LoopLength;
      t = Barrier.Time - L + std::fmod(over, L);
      SetLoaderTime(t);
      stopTime = Barrier.Time;
    }
    TimeBase = LoaderTime();
    AskMusicTime(LoaderTime(), stopTime);
  } else if (SlideLoader) {
    SetLoaderTime(t);
  }

  CheckShowEnd();

  if (Active && LoaderTime() >= TimedAction.Time) {
    const UString text = TimedAction.Text;
    FindNextTimedAction(TimedAction.Time);
    if (!text.empty()) ExecuteAction(kActionRunApp, 0, text, TActionTrigger::Timer);
  }

  if (Slides->Count > 0) {
    const bool force = state & 6;
    if (SlidesCoverTime()) {
      if (!skipDraw) DrawFrame(force);
      LastDrawTime = LoaderTime();
    } else {
      // The picture freezes at the last covered time instead of showing a gap.
      RootItem->TimeOffset = LastDrawTime - LoaderTime();
      if (!skipDraw) DrawFrame(force);
      RootItem->TimeOffset = 0;
    }
  }

  if (SlideLoader && std::abs(LoaderTime() - LastPositionMs) > kPositionStepMs) {
    LastPositionMs = Truncated(LoaderTime());
    PostEngineEvent(kEnginePosition,
                    {int32_t(CurrentRequestId), LastPositionMs, Source ? Truncated(Source->TotalLength) : 0, 0});
  }
}

bool TQelEngine::SlidesReady() {
  if (Active) return true;
  if (!SlideLoader) return false;
  const int32_t n = Slides->Count;
  if (n == 0) return false;
  TDrawContainer* first = Slides->Items[0].get();
  TDrawContainer* last = Slides->Items[n - 1].get();
  const double t = LoaderTime();
  if (t < first->Start + first->EffectIn || t > last->Finish + last->EffectOut) return false;
  // Fewer slides than the cache keeps: near the end of a show that does not repeat it keeps none
  // past its last slide; otherwise the first picture comes as soon as the slides shown now are
  // ready, not after the slides around them, which are needed only once the next one begins.
  if (n < SlideLoader->KeepCount && !(Source && last->Index >= LastPlayedIndex(*Source))) {
    if (!Source || last->Index >= kNoIndex) return false;
    TSlideTime next;
    GetSlideTime(*Source, last->Index + 1, next);
    if (!(next.Start > t + kNextSlideLeadMs)) return false;
  }
  return AllSlidesReady(true);
}

bool TQelEngine::AllSlidesReady(bool full) {
  if (!SlideLoader) return false;
  T3DDrawer* drawer = DrawController->Drawer.get();
  const double t = LoaderTime();
  for (int32_t i = 0; i < Slides->Count; ++i) {
    TDrawContainer* item = Slides->Items[i].get();
    if (!item->Slide) continue;
    const int32_t readiness = item->Slide->GetReadiness(drawer, t - item->Start);
    if (full ? readiness != 2 : readiness <= 0) return false;
  }
  return true;
}

bool TQelEngine::SlidesCoverTime() { return SlideLoader && (Active || TSlidesCache::CoversTime(Slides.get(), LoaderTime())); }

bool TQelEngine::IsMusicReady() {
  if (!MusicPlayer) return false;
  if (!Active) AskMusicTime(LoaderTime(), Barrier.Time);
  // Readiness counts only once the player has taken the last request: before that its flag
  // still speaks of the place it stood at.
  const bool ready = MusicAsked.Serial != 0 && MusicPlayer->TimeRequestDone(MusicAsked.Serial) &&
                     MusicPlayer->MusicReady.load();
  if (Active && !ready) Log(u"TQelEngine.IsMusicReady: False");
  return ready;
}

bool TQelEngine::CheckShowEnd() {
  if (!SlideLoader || !Source || Source->RepeatMode == 0) return false;
  // Reaching the end is enough: the music clock stops at the show's length, so a time beyond it
  // comes only from the smoothing's overshoot, which a short show never gets.
  if (!(LoaderTime() >= Source->TotalLength)) return false;
  SetLoaderTime(Source->TotalLength);
  if (!EndReported) {
    EndReported = true;
    const int32_t d = Truncated(Source->TotalLength);
    PostEngineEvent(kEnginePosition, {int32_t(CurrentRequestId), d, d, 1});
    // The same frame's position would follow it and tell the UI that the show goes on.
    LastPositionMs = d;
  }
  return true;
}

void TQelEngine::FindNextBarrier(double t) {
  int32_t last = kNoIndex;
  double endTime = kNoEnd;
  if (Source && Source->RepeatMode != 0) {
    last = Source->SlideCount - 1;
    endTime = Source->TotalLength;
  }
  if (BarriersEnabled && Source && Source->SlideCount > 0 && SlideActions.size() == size_t(Source->SlideCount)) {
    const int32_t count = Source->SlideCount;
    int32_t i = t == Barrier.Time ? Barrier.Index : std::max(SlideAtTime(*Source, t), 0);
    for (int32_t remaining = count; remaining > 0 && i <= last; ++i) {
      TSlideTime record;
      GetSlideTime(*Source, i, record);
      if (!(t < record.Finish)) continue;
      const TSlideClockActions& a = SlideActions[size_t(i % count)];
      if (a.Barrier) {
        Barrier = {true, i, record.Finish, a.Loops ? a.LoopLength : 0};
        if (a.Loops && a.LoopLength <= 0)
          Log(u"TQelEngine: a loop of no length holds like a pause at " + Num(record.Finish));
        return;
      }
      --remaining;
    }
  }
  Barrier = {false, last, endTime, 0};
}

void TQelEngine::FindNextTimedAction(double t) {
  if (BarriersEnabled && Source && Source->SlideCount > 0 && SlideActions.size() == size_t(Source->SlideCount)) {
    const int32_t count = Source->SlideCount;
    // Slide numbers end at 2^31 - 1, where a repeating show's clock may already be.
    int64_t i = t == TimedAction.Time ? int64_t(TimedAction.Index) + 1 : std::max(SlideAtTime(*Source, t), 0);
    for (int32_t n = 0; n < count && i <= INT32_MAX; ++n, ++i) {
      const UString& text = SlideActions[size_t(i % count)].RunApp;
      if (text.empty()) continue;
      TSlideTime record;
      GetSlideTime(*Source, int32_t(i), record);
      if (t < record.Start + 1) {
        TimedAction = {int32_t(i), record.Start + 1, text};
        return;
      }
    }
  }
  TimedAction = {kNoIndex, kNoEnd, {}};
}

void TQelEngine::StopOwingFirstFrame() {
  OwesFirstFrame = false;
  SetFirstFrameOwed(false);
}

bool TQelEngine::DrawFrame(bool force) {
  if (OwesFirstFrame && FirstFrameSent) StopOwingFirstFrame();
  const TRect window = DrawController->GetViewRect();
  TRect slideRect = window;
  if (SlideLoader && SlideLoader->Producer)
    slideRect = SlideLoader->Producer->GetSlideRect({window.Right - window.Left, window.Bottom - window.Top});
  TViewSettings view{};
  view.Viewport = window;
  view.DrawRect = RectToFloatRect(slideRect);
  RootItem->View = view;
  const bool ready = RootItem->Prepare(Slides->Items, Slides->Count, Overlay.get());
  if (!ready || !(force || RootItem->NeedsRedraw())) return ready;
  // Objects that move under a pointer at rest take and leave their hover looks as they pass.
  if (PointerKnown) RoutePointer(LastMouse);
  if (Source) {
    RootItem->HiderColor = Source->HiderColor;
    RootItem->UnsharpAmount = Source->UnsharpAmount;
  }
  DrawController->Draw(RootItem.get(), RootItem->View);
  if (!FirstFrameSent) {
    PostEngineEvent(kEngineOpened);
    FirstFrameSent = true;
  }
  return ready;
}

}  // namespace qel
