/*
 * Passes window input to a device's frame tree and turns the resulting changes into update passes
 * and painting. Input methods open a bracket and dispatch to the device; frames that change call
 * InvalidateRect, which only marks flags and dirty area. EndUpdate of the last bracket then runs
 * the pending handlers and asks the surface to paint, and Paint updates the tree before drawing
 * it. UpdateCount decides when that work happens, while EventDepth makes key, mouse, wheel and
 * poll events return early during a mouse dispatch or an owned modal form. Handlers can release
 * the device, so several methods hold their own reference to it.
 */
#include "app/kvFrameForm.h"

#include <algorithm>

#include "app/kvKeyInput.h"
#include "app/zuScreen.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvFrameForm";

namespace {

// Never slower than 60 and never faster than 1000 ticks a second.
uint32_t FramePeriod() {
  const int32_t rate = std::clamp(GetScreen()->RefreshRate(), 60, 1000);
  // The fraction is cut off: 60 gives 16, 144 gives 6, and the upper clamp of 1000 keeps the
  // result from reaching 0.
  return uint32_t(1000.0 / rate);
}

// Open an update bracket with input handling marked as running.
class TEventScope {
 public:
  explicit TEventScope(TDrawFrameForm* form) : bracket_(form), form_(form) { ++form_->EventDepth; }
  // The body runs before bracket_ is destroyed, so the updates at the bracket's end run with
  // EventDepth already lowered.
  ~TEventScope() { --form_->EventDepth; }

 private:
  TFormUpdateBracket bracket_;
  TDrawFrameForm* form_;
};

}  // namespace

// ---- the device ---------------------------------------------------------------------------------

void TFormDevice::RequestUpdatePass(bool on) {
  if (Form && Form->FrameTimer()) Form->FrameTimer()->SetEnabled(on);
}

int32_t TFormDevice::UpdateMouse(TDrawFrame* root) {
  // Cleared before routing, so a modifier change that this call already covers does not make
  // FollowModifiers route the mouse again.
  ModifiersChanged = false;
  const int32_t result = TFrameDevice::UpdateMouse(root);
  if (Form) Form->SetCursor(result);
  return result;
}

TPoint TFormDevice::GetScreenOrigin() { return Form ? Form->ClientToScreen({0, 0}) : TPoint{0, 0}; }

void TFormDevice::InvalidateRect(const TRect& rect) {
  TDevDrawSurface* surface = Form ? Form->Surface() : nullptr;
  // Invalidation while the tree is being painted is dropped; Paint clears both request flags when
  // it ends anyway.
  if (!surface || PaintDepth > 0) return;
  // An empty rectangle asks for an update pass without marking anything dirty.
  if (IsRectEmpty(rect)) {
    UpdateRequested = true;
    return;
  }
  surface->Origin = {0, 0};
  surface->AddDirty(rect);
  RepaintRequested = true;
}

Ref<TImageTextElement> TFormDevice::CreateTextElement(const UString& text, int32_t start, int32_t count,
                                                      const TFontParams& font, uint8_t flags) {
  return CreateImageTextElement(text, start, count, font, flags);
}

void TFormDevice::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) { qel::GetFontMetrics(metrics, font); }

// ---- the form -----------------------------------------------------------------------------------

TDrawFrameForm::TDrawFrameForm(bool accelerated) : TDrawForm(accelerated), keyRecord_(MakeRef<TKeyboardData>()) {
  // Without a factory there is no frame timer, and pending work waits for the end of whichever
  // bracket comes next.
  if (TTimerFactory factory = GetTimerFactory()) {
    frameTimer_ = factory();
    frameTimer_->SetInterval(FramePeriod());
    frameTimer_->SetOnTimer(TNotifyMethod::Method<&TDrawFrameForm::OnFrameTimer>(this));
  }
  mousePoll_.SetInterval(50);
  mousePoll_.SetCallback(TNotifyMethod::Method<&TDrawFrameForm::OnMousePoll>(this));
  int32_t dpiX = 96, dpiY = 96;
  GetScreen()->PixelsPerInch(dpiX, dpiY);
  device_ = MakeRef<TFormDevice>(this, float(dpiX), float(dpiY));
  rootFrame_ = device_->CreateRootFrame();
  if (TAppPostman* postman = GetPostman()) {
    notifier_ = MakeRef<TPostmanEventNotifier>(postman);
    notifier_->Callback = TNotifyCallback::Method<&TDrawFrameForm::OnPostman>(this);
  }
}

void TDrawFrameForm::Dispose() {
  if (notifier_) {
    // The callback is detached before the reference goes, so a notifier still held elsewhere
    // cannot call into a disposed form.
    notifier_->Callback = {};
    notifier_.reset();
  }
  if (frameTimer_) {
    frameTimer_->SetEnabled(false);
    frameTimer_->SetOnTimer({});
    frameTimer_.reset();
  }
  mousePoll_.Stop();
  rootFrame_.reset();
  // A running EndUpdate, Key or Paint may keep the device alive past this point; its methods test
  // Form for null.
  if (device_) device_->Form = nullptr;
  device_.reset();
  inherited::Dispose();
  keyRecord_.reset();
}

void TDrawFrameForm::BeginUpdate(int32_t n) { UpdateCount += n; }

void TDrawFrameForm::EndUpdate() {
  if (UpdateCount < 1) AssertFailed("", kUnitName, 449);
  // The count closes even when the updates fail.
  struct TClose {
    TDrawFrameForm* f;
    ~TClose() { --f->UpdateCount; }
  } close{this};
  // An update may release the form's device and frames.
  Ref<TFormDevice> d = device_;
  // Handlers scheduled during this bracket run at its end, not a frame later.
  if (UpdateCount == 1 && d && (d->UpdateRequested || d->RepaintRequested || FrameDue || d->UpdatePending)) {
    d->ProcessPendingUpdates();
    LastUpdateTick = TimerTick();
    FrameDue = false;
    // Tested after the pending handlers have run, because they may be what set these flags.
    if ((d->UpdateRequested || d->RepaintRequested) && Surface() && Visible) Surface()->Paint({0, 0, 0, 0});
  }
}

int32_t TDrawFrameForm::FlushUpdates() {
  const int32_t n = UpdateCount;
  if (n > 0) {
    // Every bracket but one is closed without work; the last one's end does it.
    UpdateCount = 1;
    EndUpdate();
  }
  // The closed brackets' owners will still call EndUpdate, so the caller must reopen this many
  // with BeginUpdate(n).
  return n;
}

void TDrawFrameForm::OnPostman(int32_t kind, int32_t, TRefObject*) {
  if (kind == kNotifyBegin) BeginUpdate();
  else if (kind == kNotifyEnd) EndUpdate();
  else AssertFailed(u"Unknown Notifier event", kUnitName, 309);
}

void TDrawFrameForm::OnFrameTimer(TRefObject*) {
  TFormUpdateBracket bracket(this);
  // Wide enough that a long idle spell cannot wrap the doubled distance.
  if (frameTimer_ && frameTimer_->Interval < 2 * uint64_t(TimerTick() - LastUpdateTick)) FrameDue = true;
}

bool TDrawFrameForm::IsPointInside(TPoint pos, TPoint screen) {
  if (pos.X < 0 || pos.Y < 0) return false;
  TRect client;
  GetClientRect(client);
  // The right and bottom edges are exclusive: a client 200 wide accepts X from 0 to 199.
  if (pos.X >= client.Right - client.Left || pos.Y >= client.Bottom - client.Top) return false;
  return IsPointOverWindow(screen.X, screen.Y);
}

void TDrawFrameForm::Key(uint8_t shift, uint16_t& key, uint8_t kind) {
  if (EventDepth >= 1 || !OnKey || !device_) return;
  TFormUpdateBracket bracket(this);
  Ref<TFormDevice> d = device_;
  d->ModifiersChanged = false;
  if (kind <= 1) {
    int bit = -1;
    // These are the virtual key codes of Shift, Ctrl, Alt and the two Windows keys, mapped to the
    // device's modifier bits; kind 1 sets the bit and kind 0 clears it.
    switch (key) {
      case 16: bit = 1; break;
      case 17: bit = 3; break;
      case 18: bit = 2; break;
      case 91: case 92: bit = 0; break;
    }
    if (bit >= 0) d->ModifiersChanged = d->SetModifierBit(uint8_t(bit), kind == 1);
  }
  // One record is reused for every key, so a handler that needs the values later must copy them.
  TKeyboardData& k = *keyRecord_;
  k.Code = key;
  k.State = shift;
  k.Kind = kind;
  k.Handled = false;
  // Hover and cursor follow the new modifiers also when the callback fails. Re-routing may run
  // control code that fails in turn, so it cannot sit in a destructor.
  try {
    OnKey(k);
  } catch (...) {
    FollowModifiers();
    throw;
  }
  // Zero tells the caller that the key was consumed.
  if (k.Handled) key = 0;
  FollowModifiers();
}

void TDrawFrameForm::FollowModifiers() {
  if (device_ && device_->ModifiersChanged) device_->UpdateMouse(rootFrame_.get());
}

void TDrawFrameForm::Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (InputDisabled || EventDepth > 0 || !device_) return;
  TEventScope scope(this);
  const TPoint pos{x, y};
  const TPoint origin = device_->GetScreenOrigin();
  const TPoint screen{origin.X + x, origin.Y + y};
  // Remembers capture from before this event. When a drag ends outside the window, the next line
  // drops the capture and inside is false, yet the release must still reach the frames.
  const bool was = MouseCaptured;
  if (MouseCaptured && !(shift & (kShiftLeft | kShiftRight | kShiftMiddle))) MouseCaptured = false;
  if (!MouseCaptured && kind == 1 && (button == 1 || button == 4 || button == 5)) {
    MouseCaptured = IsPointInside(pos, screen);
    CaptureButton = button;
  }
  const bool inside = IsPointInside(pos, screen);
  if (MouseCaptured || inside || was) {
    device_->DefaultResult = DefaultCursor;
    const int32_t result = device_->DispatchMouse(rootFrame_.get(), pos, screen, shift, kind, button, inside);
    SetCursor(result);
    // The poll notices the pointer leaving the window, which may bring no further mouse event
    // here.
    if ((MouseCaptured || inside) && !mousePoll_.IsEnabled()) mousePoll_.SetEnabled(true);
  }
  TKvForm::Mouse(shift, x, y, button, kind);
}

void TDrawFrameForm::RouteLostCapture(TPoint pos, TPoint screen, bool inside) {
  // Dropped before dispatch, so handlers see the capture as ended and OnMousePoll can go on to
  // report the mouse as gone.
  MouseCaptured = false;
  TEventScope scope(this);
  const int32_t result = device_->DispatchMouse(rootFrame_.get(), pos, screen, 0, 2, CaptureButton, inside);
  SetCursor(result);
}

void TDrawFrameForm::OnMousePoll(TRefObject*) {
  if (InputDisabled || EventDepth > 0 || !device_) return;
  const TPoint screen = GetScreen()->GetCursorPos();
  const TPoint origin = device_->GetScreenOrigin();
  const TPoint pos{screen.X - origin.X, screen.Y - origin.Y};
  const bool inside = IsPointInside(pos, screen);
  if (MouseCaptured && !HasCapture()) RouteLostCapture(pos, screen, inside);
  if (!inside && !MouseCaptured) {
    mousePoll_.SetEnabled(false);
    TEventScope scope(this);
    device_->MouseGone(rootFrame_.get(), pos, screen);
  }
}

void TDrawFrameForm::Wheel(uint8_t shift, int32_t x, int32_t y, TWheelDelta& wheel) {
  if (InputDisabled || EventDepth > 0 || !device_) return;
  TFormUpdateBracket bracket(this);
  device_->DispatchWheel(rootFrame_.get(), shift, wheel);
  TKvForm::Wheel(shift, x, y, wheel);
}

void TDrawFrameForm::ShowModal(TKvForm* owner) {
  auto* frameOwner = As<TDrawFrameForm>(owner);
  if (!frameOwner) {
    TKvForm::ShowModal(owner);
    return;
  }
  // Brackets left open would hold the owner's count above zero during the modal loop, and no inner
  // bracket would be the outermost: with 2 open, a timer tick goes to 3 and back to 2 without
  // updating.
  const int32_t n = frameOwner->FlushUpdates();
  ++frameOwner->EventDepth;
  try {
    TKvForm::ShowModal(owner);
  } catch (...) {
    --frameOwner->EventDepth;
    if (n > 0) frameOwner->BeginUpdate(n);
    throw;
  }
  --frameOwner->EventDepth;
  // The enclosing scopes still close their brackets, so the flushed count is restored here as on
  // the failure path.
  if (n > 0) frameOwner->BeginUpdate(n);
}

void TDrawFrameForm::Moved() {
  if (!OnMoved) return;
  TFormUpdateBracket bracket(this);
  OnMoved();
}

void TDrawFrameForm::ClientResized(bool) {
  TFormUpdateBracket bracket(this);
  TDrawForm::ClientResized(false);
  TRect client;
  GetClientRect(client);
  const int32_t w = client.Right - client.Left, h = client.Bottom - client.Top;
  if (device_) {
    device_->InvalidateRect({0, 0, w, h});
    // InvalidateRect requests only a repaint for a non-empty area, but a new size needs an update
    // pass too. OnResize runs inside the same bracket, so its changes join that pass.
    device_->UpdateRequested = true;
  }
  if (OnResize) OnResize(w, h);
}

void TDrawFrameForm::Paint(TDevDrawSurface* surface) {
  // Handlers painting or updating may release the form's device.
  Ref<TFormDevice> d = device_;
  if (!d || !surface->Drawer) return;
  TRect dirty;
  if (surface->VisibleArea(dirty)) d->RepaintRequested = true;
  const TRect clip{0, 0, surface->Drawer->Size.X, surface->Drawer->Size.Y};
  struct TReset {
    TFormDevice* d;
    // Clears the requests on every exit, including a failure, so a handler that throws does not
    // leave the form repainting at each bracket's end.
    ~TReset() { d->UpdateRequested = d->RepaintRequested = false; }
  } reset{d.get()};
  const Ref<TDrawFrame> root = rootFrame_;
  if (d->UpdateRequested) d->UpdateTree(root.get(), {0, 0}, clip);
  // The dirty area is read again because the update pass may have enlarged it.
  if (d->RepaintRequested && surface->VisibleArea(dirty)) {
    surface->FillRect({0, 0, GetWidth(), GetHeight()}, Color);
    ++d->PaintDepth;
    struct TDepth {
      TFormDevice* d;
      ~TDepth() { --d->PaintDepth; }
    } depth{d.get()};
    d->PaintTree(surface, root.get(), {0, 0}, dirty);
  }
}

}  // namespace qel
