/*
 * Connects the engine to the drawing manager and chooses what one frame shows. Each frame the
 * engine polls GetState, fills the root item's View, calls Prepare to choose slides and set their
 * times, and passes the root to Draw if something changed or a redraw is forced. Prepare leaves
 * its choice in Items, with the overlay in the last slot, and Paint relies on that order when it
 * sends the items to a TFramePainter. Device loss arrives as a screen event that sets a flag,
 * which a later GetState reports and clears.
 */
#include "player/kvQelDrawController.h"

#include <algorithm>

namespace qel {

// ---- the drawer's painter -----------------------------------------------------------------------

bool T3DFramePainter::CanRender() { return drawer_.IsDeviceReady(); }

bool T3DFramePainter::FullOffScreen() { return drawer_.GetEngineKind() == 2; }

void T3DFramePainter::BeginUnsharp() { drawer_.BeginSharpen(); }

void T3DFramePainter::EndUnsharp(float amount) { drawer_.EndSharpen(amount); }

void T3DFramePainter::SubView(TViewSettings& v, const TViewSettings& s) { drawer_.SubViewParams(v, s); }

bool T3DFramePainter::DrawWithView(TDrawItem* item, const TViewSettings& view) {
  return drawer_.DrawWithView(item, view);
}

void T3DFramePainter::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TTransitionState* record,
                                     const TViewSettings& view, const TFloatPoint& size) {
  drawer_.DrawTransition(outgoing, incoming, record, view, size);
}

// DrawFrameBorders is given just a colour, so the rectangles reach it through the screen's current
// view settings; the previous ones are put back for whatever is drawn next.
void T3DFramePainter::FillBars(const TViewSettings& view, TFColor colour) {
  T3DScreen* screen = drawer_.Screen;
  if (!screen) return;
  TViewSettings saved;
  screen->GetViewSettings(saved);
  screen->SetViewSettings(view);
  drawer_.DrawFrameBorders(colour);
  screen->SetViewSettings(saved);
}

// ---- the draw controller ------------------------------------------------------------------------

void TDeviceKilledMessenger2::Dispose() {
  // The pointer is cleared before the screen is released, so a nested call during that release
  // finds no controller to act on.
  if (TQelDrawController* c = std::exchange(Controller, nullptr)) c->Screen.reset();
  inherited::Dispose();
}

TQelDrawController::TQelDrawController(T3DScreen* screen)
    : Screen(Ref<T3DScreen>::Share(screen)), Lock(MakeRef<TCriticalSection>()) {
  Messenger = MakeRef<TDeviceKilledMessenger2>(this);
}

void TQelDrawController::Dispose() {
  // The listener's callback holds a plain pointer to this controller, so it goes before the
  // members it could touch.
  Listener.reset();
  // The drawer borrows the screen: it goes first.
  Drawer.reset();
  Messenger.reset();
  Screen.reset();
  Lock.reset();
  Log.reset();
  inherited::Dispose();
}

void TQelDrawController::WriteLog(UStringView line) {
  if (Log) Log->WriteLine(line);
}

// Without a screen Drawer stays nil, and Draw then depends on Painter. The listener is made
// together with the drawer, so repeated calls do not add further listeners.
void TQelDrawController::EnsureDrawer() {
  if (!Screen) return;
  if (!Drawer) {
    Drawer = MakeRef<T3DDrawer>(Screen.get());
    Listener.reset();
    Listener = MakeRef<TScreenEvent>(Drawer->Screen,
                                     TScreenCallback::Method<&TQelDrawController::OnScreenEvent>(this));
  }
  Drawer->LoadShaders();
}

void TQelDrawController::OnScreenEvent(T3DScreen*, uint32_t kind, uint64_t) {
  if (kind != kScreenRendererReleased) return;
  DeviceLost = true;
  WriteLog(u"TQelDrawController.RndLost");
}

TRect TQelDrawController::GetViewRect() {
  // The lock keeps a reader from seeing some sides of the old rectangle and some of the new.
  TLockGuard guard(*Lock);
  return ViewRect;
}

void TQelDrawController::SetViewRect(const TRect& rect) {
  TLockGuard guard(*Lock);
  ViewRect = rect;
}

bool TQelDrawController::ScreenCanRender() {
  if (Painter) return Painter->CanRender();
  return Screen && Screen->CanRender();
}

// Reading consumes the redraw request, so a second call in the same frame would miss it. The two
// device bits can differ: with a usable screen but no drawer yet, kDrawScreenCanRender is set and
// kDrawDeviceReady is not.
uint32_t TQelDrawController::GetState() {
  uint32_t state = 0;
  if (ScreenCanRender()) state |= kDrawScreenCanRender;
  if (RedrawRequested) state |= kDrawRedrawRequested;
  if (DeviceLost) state |= kDrawDeviceWasLost;
  const bool ready = Painter ? Painter->CanRender() : Drawer && Drawer->Screen && Drawer->Screen->CanRender();
  if (ready) state |= kDrawDeviceReady;
  RedrawRequested = false;
  // The loss bit is already in state when the flag is cleared. A recovered device is therefore
  // reported once as ready and lost together (1 + 2 = 3), the combination on which the engine's
  // main loop restarts its first frame.
  if (ready && DeviceLost) {
    WriteLog(u"TQelDrawController.GetState: Inited, not Reinited");
    DeviceLost = false;
  }
  return state;
}

bool TQelDrawController::Draw(TRootItem* root, const TViewSettings& view) {
  if (!Painter && !Drawer) return false;
  if (BeforeDraw) BeforeDraw();
  // Counts attempts: a draw that answers false is included.
  ++Draws;
  if (Painter) return Painter->DrawWithView(root, view);
  return Drawer->DrawWithView(root, view);
}

// ---- the root item ------------------------------------------------------------------------------

namespace {
double ItemTime(const TDrawContainer& c) { return c.Timing ? c.Timing->GetValue() : 0.0; }
// A slide stays visible after Finish for the length of its out effect: Finish 5000 with EffectOut
// 1000 gives 6000.
double FullyLeft(const TDrawContainer& c) { return c.Finish + c.EffectOut; }
}  // namespace

TRootItem::TRootItem(bool fillBars) : FillBars(fillBars) {}

// TransitionTime is kept on purpose, because SetTransition compares the next elapsed time with it.
void TRootItem::Reset() {
  PreviousItems = Items;
  Items.clear();
  Transition = nullptr;
  InTransition = false;
  ListChanged = false;
  TransitionChanged = false;
}

// Compares slot by slot with the last frame. When a transition ends, {A, B, overlay} becomes {B,
// overlay}, and slot 0 already differs.
void TRootItem::SetItem(int32_t index, TDrawItem* item) {
  const size_t i = size_t(index);
  if (i >= PreviousItems.size() || PreviousItems[i] != item) ListChanged = true;
  if (i >= Items.size()) Items.resize(i + 1, nullptr);
  Items[i] = item;
}

void TRootItem::SetTransition(TQelFilter* transition) {
  const double time = transition ? transition->Elapsed : 0.0;
  if (transition && time != TransitionTime) TransitionChanged = true;
  TransitionTime = time;
  Transition = transition;
}

bool TRootItem::Prepare(const Ref<TDrawContainer>* slides, int32_t count, TDrawItem* overlay) {
  Reset();
  if (count <= 0) {
    SetTransition(nullptr);
    return false;
  }
  // Searches from the newest slide back, each against its own clock plus TimeOffset; if none has
  // begun, nothing is drawn.
  int32_t i = count - 1;
  while (i >= 0 && !(slides[i]->Start <= ItemTime(*slides[i]) + TimeOffset)) i--;
  if (i < 0) return false;
  int32_t j = i;
  // The leaving slide joins only if the entering one has a transition and the leaving one's time
  // lies between its Start and FullyLeft, both included. If it has fully left at 6000, it is
  // listed at 6000 but not at 6001.
  if (i > 0 && slides[i]->Transition) {
    const TDrawContainer& leaving = *slides[i - 1];
    const double t = ItemTime(leaving) + TimeOffset;
    if (!(t < leaving.Start || t > FullyLeft(leaving))) j = i - 1;
  }
  for (int32_t k = j; k <= i; k++) {
    TDrawContainer& c = *slides[k];
    double t = ItemTime(c) + TimeOffset;
    // Past its end the newest slide holds its last moment instead of running on. It is also last
    // in the loop, so CurrentTime ends as its time.
    if (k == i) t = std::min(t, FullyLeft(c));
    c.SetTime(t);
    CurrentTime = t;
  }
  TDrawContainer& entering = *slides[i];
  TQelFilter* transition = entering.Transition;
  if (j < i && transition && transition->Effect) {
    SetItem(0, slides[j]->Slide.get());
    SetItem(1, entering.Slide.get());
    // The overlay's slot is filled even when nil: Paint takes the last item for the overlay, and
    // without this slot would treat the incoming slide as one.
    SetItem(2, overlay);
    SetTransition(transition);
    InTransition = true;
  } else {
    // A transition without a filter is a cut at its start: holding the leaving slide still until
    // it has fully left would show a frozen picture for the transition's length. One of no length
    // leaves the leaving slide its last instant (a show that stops holds its clock there).
    SetItem(0, j < i && entering.EffectIn <= 0 ? slides[j]->Slide.get() : entering.Slide.get());
    SetItem(1, overlay);
    SetTransition(nullptr);
  }
  return true;
}

bool TRootItem::NeedsRedraw() {
  if (ListChanged || TransitionChanged) return true;
  return std::any_of(Items.begin(), Items.end(), [](TDrawItem* item) { return item && item->NeedsRedraw(); });
}

void TRootItem::DrawDone() {
  for (TDrawItem* item : Items)
    if (item) item->DrawDone();
  // The record may still belong to an earlier transition, so its filter is told only when
  // RecordSource matches. RecordFor sets both together, hence no separate test of the record.
  if (Transition && RecordSource.get() == Transition && TransitionRecord->Filter) TransitionRecord->Filter->DrawDone();
}

TViewSettings TRootItem::ItemView(TDrawItem* item) const {
  TViewSettings v = View;
  if (auto* slide = As<TQelSlide>(item)) {
    v.DrawSize = slide->Size;
    // Centres by design size, so Origin can lie outside the rectangle: with DrawRect from 100 to
    // 900, a slide 600 wide starts at 200 and one 1200 wide at -100.
    v.Origin = {(FloatRectWidth(View.DrawRect) - slide->Size.X) * 0.5f + View.DrawRect.Left,
                (FloatRectHeight(View.DrawRect) - slide->Size.Y) * 0.5f + View.DrawRect.Top};
  }
  return v;
}

// Effect, duration, border and filter are copied once per transition, so later changes to them are
// not picked up; the time is refreshed on each call. Milliseconds become seconds: Elapsed 250
// gives 0.25.
TTransitionState* TRootItem::RecordFor(TQelFilter& transition) {
  if (RecordSource.get() != &transition || !TransitionRecord) {
    RecordSource = Ref<TQelFilter>::Share(&transition);
    TransitionRecord = MakeRef<TTransitionState>();
    TransitionRecord->Effect = transition.Effect;
    TransitionRecord->Duration = transition.Duration / 1000.0;
    TransitionRecord->BorderFraction = transition.Border;
    // A slide used as the transition was built and prepared with the incoming slide.
    TransitionRecord->Filter = transition.Filter;
  }
  TransitionRecord->Time = transition.Elapsed / 1000.0;
  return TransitionRecord.get();
}

void TRootItem::Draw(T3DDrawer* drawer) {
  T3DFramePainter painter(*drawer);
  Paint(painter);
}

void TRootItem::DrawFinalLayer(T3DDrawer* drawer) {
  if (!FillBars || !drawer) return;
  T3DFramePainter painter(*drawer);
  painter.FillBars(View, HiderColor);
}

// Slides are drawn between BeginUnsharp and EndUnsharp, using views mapped to that pass's target.
// The last item comes afterwards with its plain view, so the overlay is not sharpened.
void TRootItem::Paint(TFramePainter& painter) {
  const bool unsharp = UnsharpAmount > 0 && painter.FullOffScreen();
  auto viewOf = [&](TDrawItem* item) {
    TViewSettings v = ItemView(item);
    if (!unsharp) return v;
    TViewSettings sub;
    painter.SubView(sub, v);
    return sub;
  };
  if (unsharp) painter.BeginUnsharp();
  size_t next = 0;
  if (Transition && Items.size() > 1) {
    TDrawItem* outgoing = Items[0];
    TDrawItem* incoming = Items[1];
    if (outgoing && incoming) {
      const auto* slide = As<TQelSlide>(incoming);
      const TFloatPoint size = slide ? slide->Size : View.DrawSize;
      painter.DrawTransition(outgoing, incoming, RecordFor(*Transition), viewOf(outgoing), size);
    } else if (TDrawItem* only = outgoing ? outgoing : incoming) {
      // A slide without its section has nothing to show: the other one is drawn whole.
      painter.DrawWithView(only, viewOf(only));
    }
    next = 2;
  }
  // Stops short of the last item, which is drawn below. Writing next + 1 avoids the unsigned wrap
  // that size() - 1 would give on an empty list.
  for (; next + 1 < Items.size(); next++)
    if (TDrawItem* item = Items[next]) painter.DrawWithView(item, viewOf(item));
  if (unsharp) painter.EndUnsharp(UnsharpAmount);
  TDrawItem* last = Items.empty() ? nullptr : Items.back();
  if (last)
    painter.DrawWithView(last, ItemView(last));
  else if (FillBars)
    painter.FillBars(View, HiderColor);
}

}  // namespace qel
