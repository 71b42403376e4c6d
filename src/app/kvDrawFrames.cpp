/*
 * Keeps a tree of frames with handlers on a device, and takes the tree through updating, painting
 * and mouse routing. Changes to a frame only set flags and mark the path up to the root.
 * UpdateTree later walks the marked frames, settles origins, clips and paint bounds, and reports
 * damaged areas to the device; PaintTree then draws in index order. DispatchMouse searches the
 * same tree from the top down and holds a capture while a button is pressed. Parents keep plain
 * pointers to their children, so a frame takes itself out of its parent when it ends.
 */
#include "app/kvDrawFrames.h"

#include <new>

#include "foundation/zuExceptions.h"
#include "imaging/kvBitmap.h"

namespace qel {

static constexpr const char* kUnitName = "kvDrawFrames";

// ---- rectangle routines ---------------------------------------------------------------------

bool IsRectEmpty(const TRect& r) { return RectIsEmpty(r); }

// Without overlap, a becomes kInvertedEmptyRect, so no leftover coordinates of the failed
// intersection reach the caller.
bool IntersectRectInPlace(TRect& a, const TRect& b) {
  a = IntersectRect(a, b);
  if (!IsRectEmpty(a)) return true;
  a = kInvertedEmptyRect;
  return false;
}

// Buttons 1, 4 and 5 have their state in bits 16, 32 and 64. Any other code counts as down, so it
// can't end a capture in DispatchMouse.
bool IsButtonDown(int32_t button, uint8_t state) {
  switch (button) {
    case 1: return state & 16;
    case 4: return state & 32;
    case 5: return state & 64;
    default: return true;
  }
}

// Two empty rectangles count as equal whatever their coordinates; a null ref matches nothing, not
// even an empty rectangle.
bool ClipRefHasRect(const TClipRef* ref, const TRect& rect) {
  if (!ref) return false;
  return ref->Rect == rect || (IsRectEmpty(ref->Rect) && IsRectEmpty(rect));
}

namespace {

// Puts a surface's origin and clip back however the painting ends.
class TSurfaceStateSaver {
 public:
  explicit TSurfaceStateSaver(TDrawSurfaceEx* s) : s_(s), origin_(s->Origin), clip_(s->Clip) {}
  ~TSurfaceStateSaver() {
    s_->Origin = origin_;
    s_->Clip = clip_;
  }
  TSurfaceStateSaver(const TSurfaceStateSaver&) = delete;
  TSurfaceStateSaver& operator=(const TSurfaceStateSaver&) = delete;
  TPoint Origin() const { return origin_; }
  TRect Clip() const { return clip_; }

 private:
  TDrawSurfaceEx* s_;
  TPoint origin_;
  TRect clip_;
};

void HoldClip(TClipRef* ref) {
  if (ref) ++ref->Count;
}

// The last holder to let go deletes the record, so a new one must be held before anything can drop
// it.
void DropClip(TClipRef* ref) {
  if (!ref) return;
  if (--ref->Count == 0) delete ref;
  else QEL_ASSERT(ref->Count > 0, "");
}

}  // namespace

// ---- handlers -------------------------------------------------------------------------------

Ref<TDrawFrame> TFrameHandler::SetFrame(Ref<TDrawFrame> frame) {
  if (frame && frame->Handler) AssertFailed("", kUnitName, 651);
  Ref<TDrawFrame> old = std::move(frame_);
  TFrameDevice* oldDevice = old ? old->Device : nullptr;
  bool wasPending = false;
  if (old) {
    if (old->Handler != this) AssertFailed("", kUnitName, 654);
    // Needs the paint bounds and the showing flag that ClearShowing wipes next. The handler link
    // goes last, because ClearShowing still tells the handler that it no longer shows.
    old->InvalidateShown();
    old->ClearShowing();
    old->Handler = nullptr;
  }
  TFrameDevice* newDevice = frame ? frame->Device : nullptr;
  // A scheduled update belongs to one device's list. With a change of device it is taken out here
  // and entered again below; with no new device it lapses.
  if (oldDevice && oldDevice != newDevice) wasPending = oldDevice->Unschedule(this);
  frame_ = std::move(frame);
  if (frame_) {
    frame_->Handler = this;
    frame_->Invalidate();
  }
  if (wasPending && newDevice) newDevice->Schedule(this);
  return old;
}

bool TFrameHandler::ScheduleUpdate() {
  if (!frame_ || !frame_->Device) return false;
  return frame_->Device->Schedule(this);
}

void TFrameHandler::Invalidate() {
  if (frame_) frame_->Invalidate();
}

void TFrameHandler::Dispose() {
  DetachFrame();
  inherited::Dispose();
}

void TFrameHandler::DetachFrame() {
  if (TFrameDevice* device = frame_ ? frame_->Device : nullptr) {
    device->Unschedule(this);
    // The frame loses its device below, and with it the means to clear the device's link.
    if (device->MouseTarget == frame_.get()) device->MouseTarget = nullptr;
  }
  // The device is cleared only after SetFrame, which still needs it to damage the shown area and
  // to unschedule. DispatchMouse relies on the cleared device to recognise a frame whose handler
  // has gone.
  if (Ref<TDrawFrame> old = SetFrame(nullptr)) old->Device = nullptr;
}

// ---- frames ---------------------------------------------------------------------------------

Ref<TDrawFrame> TDrawFrame::InsertChildAt(int32_t index) {
  if (index < 0 || index > ChildCount()) return nullptr;
  Ref<TDrawFrame> child = MakeRef<TDrawFrame>();
  // The child's reference goes to the caller; Children holds a plain pointer that Dispose takes
  // out again.
  child->Device = Device;
  child->Parent = this;
  if (Children.capacity() == Children.size()) Children.reserve(Children.empty() ? 4 : Children.size() * 2);
  Children.insert(Children.begin() + index, child.get());
  // fIndex must equal the position in Children, as Dispose removes the frame by it. Inserting at 1
  // among three children renumbers positions 1 to 3.
  for (int32_t i = index; i < ChildCount(); ++i) Children[size_t(i)]->fIndex = i;
  return child;
}

Ref<TDrawFrame> TDrawFrame::InsertChildAfter(TDrawFrame* f) {
  // Painting goes in index order, so the new frame lies directly above f. When f is null or
  // another parent's child, it goes on top of all.
  return InsertChildAt(f && f->Parent == this ? f->fIndex + 1 : ChildCount());
}

Ref<TDrawFrame> TDrawFrame::InsertChildBefore(TDrawFrame* f) {
  // The new frame lies directly below f, or at the very bottom when f is null or another parent's
  // child.
  return InsertChildAt(f && f->Parent == this ? f->fIndex : 0);
}

TDrawFrame* TDrawFrame::RemoveChildAt(int32_t index) {
  if (index < 0 || index >= ChildCount()) return nullptr;
  // The child's own Parent and fIndex stay as they were; the caller has to clear them.
  TDrawFrame* child = Children[size_t(index)];
  Children.erase(Children.begin() + index);
  for (int32_t i = index; i < ChildCount(); ++i) Children[size_t(i)]->fIndex = i;
  return child;
}

void TDrawFrame::SetPosition(int32_t x, int32_t y) {
  if (X == x && Y == y) return;
  // Called while X and Y still hold the old position; Moved follows once the new one is in place.
  if (Handler) Handler->BeforeMove();
  X = x;
  Y = y;
  Flags |= kMoved;
  // A frame without a clip record is not in the shown tree. It needs no marking, since it is
  // updated in full when it comes into view.
  if (ClipRef) MarkDirty();
  if (Handler) Handler->Moved();
}

void TDrawFrame::SetVisible(bool v) {
  if (IsVisible() == v) return;
  if (v) Flags |= kVisible;
  else Flags &= uint8_t(~kVisible);
  // Under a parent that is itself not shown, nothing changes on screen. A root has no parent to
  // ask and is marked regardless.
  if (!Parent || Parent->ClipRef) MarkDirty();
}

void TDrawFrame::SetClip(const TRect& rect, bool on) {
  const bool same = ClipRect == rect || (IsRectEmpty(ClipRect) && IsRectEmpty(rect));
  if (on) {
    if (same && IsClipping()) return;
    if (!same) ClipRect = rect;
    Flags |= kClipping;
  } else {
    // While clipping is off the rectangle is just stored for later; only turning clipping off
    // needs an update.
    ClipRect = rect;
    if (!IsClipping()) return;
    Flags &= uint8_t(~kClipping);
  }
  if (ClipRef) MarkDirty();
}

void TDrawFrame::SetClipping(bool on) {
  if (IsClipping() != on) SetClip(ClipRect, on);
}

void TDrawFrame::SetClipRect(const TRect& rect) { SetClip(rect, IsClipping()); }

void TDrawFrame::Invalidate() {
  // An invalid frame is already marked for the next pass, which will ask its handler for paint
  // bounds again.
  if (Flags & kInvalid) return;
  Flags |= kInvalid;
  MarkDirty();
}

void TDrawFrame::MarkDirty() {
  TDrawFrame* f = this;
  TDrawFrame* last = nullptr;
  for (; f; f = f->Parent) {
    // A marked frame's ancestors are marked too, so the climb can stop. Many changes under one
    // branch thus cost one walk to the root and one call to the device.
    if (f->Flags & kDirtyPath) return;
    f->Flags |= kDirtyPath;
    last = f;
  }
  // The empty rectangle names no damaged area; the real ones come from InvalidateShown and
  // UpdateShowing during the pass.
  if (last && last->Device) last->Device->InvalidateRect(kZeroRect);
}

TPoint TDrawFrame::ScreenOrigin() const {
  TPoint base{0, 0};
  if (Parent) base = Parent->ScreenOrigin();
  else if (Device) base = Device->GetScreenOrigin();
  // A child at 5,5 in a root at 10,20 on a device at 100,100 gives 115,125.
  return {base.X + X, base.Y + Y};
}

TPoint TDrawFrame::PointToScreen(TPoint p) const {
  const TPoint o = ScreenOrigin();
  return {o.X + p.X, o.Y + p.Y};
}

int32_t TDrawFrame::UpdateMouse() {
  TDrawFrame* root = this;
  while (root->Parent) root = root->Parent;
  return root->Device ? root->Device->UpdateMouse(root) : 0;
}

Ref<TImageTextElement> TDrawFrame::CreateTextElement(const UString& text, int32_t start, int32_t count,
                                                     const TFontParams& font, uint8_t flags) {
  return Device ? Device->CreateTextElement(text, start, count, font, flags) : nullptr;
}

void TDrawFrame::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  if (Device) Device->GetFontMetrics(metrics, font);
  else metrics = TFontMetrics{};
}

void TDrawFrame::SetClipRef(TClipRef* ref) {
  if (ref == ClipRef) return;
  // The new record is held before the old one is dropped, and the member is replaced before a
  // possible delete.
  HoldClip(ref);
  DropClip(std::exchange(ClipRef, ref));
}

void TDrawFrame::InvalidateShown() {
  if (!Device || !ClipRef || !(Flags & kShowing)) return;
  // LastOrigin is where the last pass placed the frame, not where X and Y now put it, so the
  // damage covers the old picture. Call this before the origin, clip or paint bounds change.
  TRect r = OffsetRect(PaintBounds, LastOrigin);
  if (Flags & kClipped) {
    if (!IntersectRectInPlace(r, ClipRef->Rect)) return;
  }
  Device->InvalidateRect(r);
}

void TDrawFrame::UpdateShowing() {
  const uint8_t old = Flags;
  uint8_t flags = uint8_t(old & ~(kShowing | kClipped));
  // Bounds 0,0,100,20 at origin 10,10 become 10,10,110,30. A clip ending at 60 leaves 10,10,60,30:
  // showing and clipped. Entirely outside the clip the frame is clipped but not showing, and
  // nothing is damaged.
  if (ClipRef && !IsRectEmpty(PaintBounds)) {
    const TRect moved = OffsetRect(PaintBounds, LastOrigin);
    TRect v = moved;
    if (!IntersectRectInPlace(v, ClipRef->Rect)) {
      flags |= kClipped;
    } else {
      flags |= kShowing;
      if (!(v == moved)) flags |= kClipped;
      if (Device) Device->InvalidateRect(v);
    }
  }
  Flags = flags;
  // The new flags are stored first, and the handler hears only of a real change of showing.
  if (((old ^ flags) & kShowing) && Handler) Handler->ShowingChanged(flags & kShowing);
}

void TDrawFrame::Hide() {
  // A frame already hidden and unmarked ends the descent here.
  if (!ClipRef && !(Flags & kDirtyPath)) return;
  if (ClipRef) {
    // The old area can be worked out only while the clip record is still there.
    InvalidateShown();
    SetClipRef(nullptr);
  }
  const bool wasShowing = Flags & kShowing;
  // kInvalid and kMoved stay set, so work left undone is caught up when the frame shows again.
  Flags &= uint8_t(~(kDirtyPath | kShowing | kClipped));
  if (wasShowing && Handler) Handler->ShowingChanged(false);
  for (int32_t i = 0; i < ChildCount(); ++i) Children[size_t(i)]->Hide();
}

void TDrawFrame::ClearShowing() {
  PaintBounds = kZeroRect;
  const bool wasShowing = Flags & kShowing;
  Flags &= uint8_t(~(kShowing | kClipped));
  if (wasShowing && Handler) Handler->ShowingChanged(false);
}

int32_t TDrawFrame::HitTestTree(TMouseData& mouse, TDrawFrame*& target) {
  if (!IsVisible()) return 0;
  const TPoint saved = mouse.Pos;
  // On a hit the position stays in the hit frame's coordinates for the event that follows; on a
  // miss the caller's position is put back.
  mouse.Pos = {saved.X - X, saved.Y - Y};
  const TPoint p = mouse.Pos;
  // Right and bottom edges are outside: with X 10 and a clip from 0 to 50, a parent position of 60
  // maps to 50 and misses.
  const bool outside = IsClipping() && (p.X < ClipRect.Left || p.Y < ClipRect.Top || p.X >= ClipRect.Right ||
                                        p.Y >= ClipRect.Bottom);
  if (!outside) {
    // Reverse of the painting order, so the topmost child is asked first, and the children before
    // the frame they cover.
    for (int32_t i = ChildCount() - 1; i >= 0; --i)
      if (int32_t hit = Children[size_t(i)]->HitTestTree(mouse, target)) return hit;
    if (Handler)
      if (int32_t hit = Handler->MouseHitTest(mouse)) {
        target = this;
        return hit;
      }
  }
  mouse.Pos = saved;
  return 0;
}

void TDrawFrame::PaintFrame(TDrawSurfaceEx* surface) {
  if (!IsVisible() || (!Handler && Children.empty())) return;
  TSurfaceStateSaver saved(surface);
  surface->Origin = {saved.Origin().X + X, saved.Origin().Y + Y};
  if (IsClipping()) {
    TRect r = OffsetRect(ClipRect, surface->Origin);
    // Nothing below can show either, so the whole branch is skipped; the saver restores the
    // origin.
    if (!IntersectRectInPlace(r, saved.Clip())) return;
    surface->Clip = r;
  }
  PaintContent(surface);
}

void TDrawFrame::PaintContent(TDrawSurfaceEx* surface) {
  if (Handler) {
    TRect bounds = PaintBounds;
    // The stored bounds of an invalid frame are out of date, so fresh ones are asked for and used
    // just for this test. Storing them is left to the update pass.
    if (Flags & kInvalid) {
      bounds = kZeroRect;
      Handler->GetPaintBounds(bounds);
    }
    if (surface->IsRectVisible(bounds)) Handler->Paint(surface);
  }
  // Index order: a child painted later lies on top. The array may change under a handler's paint.
  for (int32_t i = 0; i < ChildCount(); ++i) Children[size_t(i)]->PaintFrame(surface);
}

void TDrawFrame::Detach() {
  Device = nullptr;
  // With the parent gone, the frame's own end no longer looks for itself in a child list. Its
  // handler stays attached.
  Parent = nullptr;
  fIndex = -1;
  SetClipRef(nullptr);
  Flags &= uint8_t(~(kDirtyPath | kShowing | kClipped));
  ClearChildren();
}

void TDrawFrame::ClearChildren() {
  std::vector<TDrawFrame*> list;
  // The list is emptied before any child is detached, so no half-detached child can be reached
  // through it.
  list.swap(Children);
  for (TDrawFrame* child : list) child->Detach();
}

void TDrawFrame::Dispose() {
  if (Device && Device->MouseTarget == this) Device->MouseTarget = nullptr;
  if (Parent) {
    // Checks that fIndex still named this frame; a wrong index would have removed a sibling.
    if (Parent->RemoveChildAt(fIndex) != this) AssertFailed(u"TDrawFrame.fIndex mismatch", kUnitName, 677);
    Parent = nullptr;
  }
  if (Handler) {
    if (Device) Device->Unschedule(Handler);
    // Must come before the device, flags and clip record are cleared below, or the picture would
    // stay on screen.
    InvalidateShown();
    Handler->frame_.Detach();
    Handler = nullptr;
    PaintBounds = kZeroRect;
  }
  Device = nullptr;
  Flags = 0;
  SetClipRef(nullptr);
  ClearChildren();
  inherited::Dispose();
}

// ---- the device -----------------------------------------------------------------------------

TFrameDevice::TFrameDevice(float dpiX, float dpiY) : DpiX(dpiX), DpiY(dpiY), mouse_(MakeRef<TMouseEx>()) {}

void TFrameDevice::Dispose() {
  for (auto* list : {&Pending, &Spare})
    for (TFrameHandler* h : *list)
      if (h) h->PendingIndex = 0;
  Pending.clear();
  Spare.clear();
  MouseTarget = nullptr;
  mouse_.reset();
  inherited::Dispose();
}

Ref<TDrawFrame> TFrameDevice::CreateRootFrame() {
  Ref<TDrawFrame> root = MakeRef<TDrawFrame>();
  root->Device = this;
  root->Flags = 0;
  // Going through SetVisible with empty flags marks the root and notifies the device, which
  // therefore has to be set first.
  root->SetVisible(true);
  return root;
}

bool TFrameDevice::Schedule(TFrameHandler* handler) {
  // PendingIndex is the position plus one, 0 meaning not scheduled: the third handler gets 3 and
  // sits in Pending[2]. A handler already listed is not added twice.
  const int32_t i = handler->PendingIndex;
  if (!(i > 0 && i <= PendingCount() && Pending[size_t(i - 1)] == handler)) {
    if (Pending.capacity() == Pending.size()) Pending.reserve(Pending.empty() ? 64 : Pending.size() * 2);
    Pending.push_back(handler);
    handler->PendingIndex = PendingCount();
  }
  if (!UpdatePending) {
    UpdatePending = true;
    RequestUpdatePass(true);
  }
  return true;
}

bool TFrameDevice::Unschedule(TFrameHandler* handler) {
  const int32_t i = handler->PendingIndex;
  if (i == 0) return false;
  if (i < 0 || i > PendingCount() || Pending[size_t(i - 1)] != handler) AssertFailed("", kUnitName, 539);
  // The slot is emptied, not erased, so the positions of the handlers behind it stay valid.
  Pending[size_t(i - 1)] = nullptr;
  handler->PendingIndex = 0;
  return true;
}

void TFrameDevice::ProcessPendingUpdates() {
  if (!UpdatePending) return;
  std::vector<TFrameHandler*> taken;
  // Scheduling during the pass goes into a separate list and waits for the next one. The two
  // buffers swap roles so their storage is reused.
  taken.swap(Pending);
  Pending.swap(Spare);
  Pending.clear();
  // Each handler is held for the pass, so that one released by an earlier handler's update is
  // still whole when its own turn comes.
  std::vector<Ref<TFrameHandler>> run;
  run.reserve(taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    TFrameHandler* h = taken[i];
    if (!h) continue;
    if (h->PendingIndex != int32_t(i) + 1) AssertFailed("", kUnitName, 560);
    // Cleared before the update runs, so that the handler can schedule itself again from within
    // it.
    h->PendingIndex = 0;
    run.push_back(Ref<TFrameHandler>::Share(h));
  }
  taken.clear();
  Spare.swap(taken);
  for (auto& h : run) h->UpdatePass();
  // The request is withdrawn only if no handler scheduled itself meanwhile; otherwise the flag and
  // the request stay in force.
  if (UpdatePending && Pending.empty()) {
    UpdatePending = false;
    RequestUpdatePass(false);
  }
}

int32_t TFrameDevice::DispatchMouse(TDrawFrame* root, TPoint pos, TPoint screen, uint8_t state, uint8_t kind,
                                    int32_t button, bool hitTesting) {
  // A handler may release frames and handlers, itself included, and the device's owner may let go
  // of the device: everything called is held until this routing is over.
  Ref<TFrameDevice> self = Ref<TFrameDevice>::Share(this);
  Ref<TDrawFrame> rootHeld = Ref<TDrawFrame>::Share(root);
  TMouseData& m = *mouse_;
  LastMousePos = pos;
  m.Pos = pos;
  m.ScreenPos = screen;
  m.Kind = kind;
  m.State = state;
  // Kind 0 is a move, 1 a press, 2 a release and 4 the wheel; moves and wheel records carry no
  // button.
  m.Button = kind == 0 || kind == 4 ? 0 : button;
  if (kind != 4) m.Wheel = TWheelDelta{};
  bool captureEnded = false;
  // During a capture the pressed frame gets the records wherever the mouse is. If that frame has
  // gone, the capture lasts until the button is up and the records reach nobody.
  if (m.Captured) {
    Ref<TDrawFrame> target = Ref<TDrawFrame>::Share(MouseTarget);
    for (TDrawFrame* f = target.get(); f && f != root; f = f->Parent) m.Pos = {m.Pos.X - f->X, m.Pos.Y - f->Y};
    Ref<TFrameHandler> handler = Ref<TFrameHandler>::Share(target ? target->Handler : nullptr);
    m.Hit = handler ? handler->MouseHitTest(m) : 0;
    bool realUp = false, lostUp = false;
    if (!IsButtonDown(m.CaptureButton, state)) {
      if (kind == 2 && button == m.CaptureButton) {
        realUp = true;
      } else {
        // The release of the capture button never arrived: its owner hears of it first.
        lostUp = true;
        m.Kind = 2;
        m.Button = m.CaptureButton;
      }
    }
    m.Result = DefaultResult;
    // The hit test just made may have taken the frame off the device; then the event is dropped.
    if (handler && MouseTarget == target.get()) handler->MouseEvent(m);
    if (realUp || lostUp) {
      m.Captured = false;
      m.CaptureHit = 0;
      // Say button 1 holds the capture and a press of 4 arrives with bit 16 clear. The owner first
      // gets a release of 1, then the record becomes a press of 4 again and is routed below,
      // starting a new capture.
      m.Kind = realUp ? 0 : kind;
      m.Button = realUp || kind == 0 || kind == 4 ? 0 : button;
      // After a synthesized release the record itself still has to be routed in full (a press
      // that revealed the lost release must not be swallowed); a real release goes on as a move.
      captureEnded = realUp;
    }
    m.Pos = pos;
  }
  if (!m.Captured) {
    m.CaptureButton = 0;
    HitTesting = hitTesting;
    TDrawFrame* found = nullptr;
    m.Hit = hitTesting && root ? root->HitTestTree(m, found) : 0;
    Ref<TDrawFrame> target = Ref<TDrawFrame>::Share(found);
    // After a real release over the same frame nothing more is sent, as it just had the release.
    // Over another frame, the old one gets its leave and the new one a move.
    if (found != MouseTarget || !captureEnded) {
      Ref<TDrawFrame> old = Ref<TDrawFrame>::Share(MouseTarget);
      if (found != old.get() && old)
        if (Ref<TFrameHandler> leaving = Ref<TFrameHandler>::Share(old->Handler)) leaving->MouseLeave();
      // The leave may have released the new target's handler, which takes the frame off the
      // device: such a frame gets nothing.
      MouseTarget = target && target->Device == this ? target.get() : nullptr;
      m.Result = DefaultResult;
      if (MouseTarget)
        if (Ref<TFrameHandler> handler = Ref<TFrameHandler>::Share(MouseTarget->Handler)) handler->MouseEvent(m);
    }
    // The capture starts after the press was delivered, and also when it hit no frame, so that a
    // drag begun on empty ground does not wake frames it crosses.
    if (!captureEnded && m.Kind == 1 && (m.Button == 1 || m.Button == 4 || m.Button == 5)) {
      m.Captured = true;
      m.CaptureButton = m.Button;
      m.CaptureHit = m.Hit;
    }
    m.Pos = pos;
  }
  if (!(m.Pos == LastMousePos)) AssertFailed("", kUnitName, 486);
  return m.Result;
}

int32_t TFrameDevice::UpdateMouse(TDrawFrame* root) {
  TMouseData& m = *mouse_;
  // Replays the last position as a move, so the target follows when frames change under a resting
  // mouse.
  return DispatchMouse(root, LastMousePos, m.ScreenPos, m.State, 0, 0, HitTesting);
}

void TFrameDevice::MouseGone(TDrawFrame* root, TPoint pos, TPoint screen) {
  // Without hit testing no frame is found, so the current target gets its leave, unless a capture
  // still holds it. UpdateMouse then also finds nothing until a later record turns hit testing on
  // again.
  DispatchMouse(root, pos, screen, mouse_->State, 0, 0, false);
}

bool TFrameDevice::DispatchWheel(TDrawFrame* root, uint8_t modifiers, TWheelDelta& delta) {
  TMouseData& m = *mouse_;
  m.Wheel = delta;
  // The low four bits are modifiers, the rest buttons: state 17 with modifiers 2 gives 18, button
  // 1 still down.
  const uint8_t state = uint8_t((m.State & ~15) | (modifiers & 15));
  DispatchMouse(root, LastMousePos, m.ScreenPos, state, 4, 0, HitTesting);
  ClaimWheelDelta(delta, m.Wheel.Claimer);
  return true;
}

bool TFrameDevice::SetModifierBit(uint8_t bit, bool on) {
  TMouseData& m = *mouse_;
  const uint8_t mask = uint8_t(1u << bit);
  const uint8_t next = on ? uint8_t(m.State | mask) : uint8_t(m.State & ~mask);
  if (next == m.State) return false;
  m.State = next;
  return true;
}

// ---- the update pass and painting ---------------------------------------------------------------

namespace {

// What a frame passes to its children. UpdateFrame changes it on the way down and restores it
// before returning, so siblings start from the same values.
struct TUpdateContext {
  TClipRef* Clip = nullptr;
  TPoint Origin{0, 0};
  bool AncestorMoved = true;
};

void UpdateFrame(TDrawFrame* f, TUpdateContext& ctx) {
  // Its handler, told of paint bounds and showing, may let go of it.
  const Ref<TDrawFrame> held = Ref<TDrawFrame>::Share(f);
  if (!f->IsVisible()) {
    f->Hide();
    return;
  }
  const TPoint savedOrigin = ctx.Origin;
  TClipRef* const savedClip = ctx.Clip;
  const bool savedMoved = ctx.AncestorMoved;
  ctx.Origin = {ctx.Origin.X + f->X, ctx.Origin.Y + f->Y};
  // The clip in force is held while it is, so that a new one nobody keeps goes again.
  bool ownClip = false;
  if (f->IsClipping()) {
    TRect r = OffsetRect(f->ClipRect, ctx.Origin);
    if (!IntersectRectInPlace(r, ctx.Clip->Rect)) {
      f->Hide();
      ctx.Origin = savedOrigin;
      return;
    }
    if (!ClipRefHasRect(ctx.Clip, r)) {
      // A frame whose clip is unchanged keeps its old record, and one whose clip narrows nothing
      // shares its ancestor's. Children then see the same record and need no update.
      ctx.Clip = ClipRefHasRect(f->ClipRef, r) ? f->ClipRef : new TClipRef(r);
      HoldClip(ctx.Clip);
      ownClip = true;
    }
  }
  try {
    // Moves can cancel out: a parent going from 10 to 15 and its child from 20 to 15 leave the
    // child's origin at 30, so it counts as unmoved.
    const bool moved = (ctx.AncestorMoved || (f->Flags & TDrawFrame::kMoved)) && !(f->LastOrigin == ctx.Origin);
    const bool changed = moved || (f->ClipRef != ctx.Clip && !ClipRefHasRect(f->ClipRef, ctx.Clip->Rect));
    if (f->Flags & TDrawFrame::kInvalid) {
      // Order matters: damage the old place with the old origin and clip, store the new ones, then
      // let UpdateShowing damage the new place.
      f->InvalidateShown();
      f->LastOrigin = ctx.Origin;
      f->SetClipRef(ctx.Clip);
      if (f->Handler) {
        f->PaintBounds = kZeroRect;
        f->Handler->GetPaintBounds(f->PaintBounds);
        f->UpdateShowing();
      }
    } else if (changed) {
      // Only place or clip changed, so the paint bounds are kept and the handler is not asked for
      // them.
      f->InvalidateShown();
      f->LastOrigin = ctx.Origin;
      f->SetClipRef(ctx.Clip);
      f->UpdateShowing();
    }
    ctx.AncestorMoved = moved;
    for (int32_t i = 0; i < f->ChildCount(); ++i) {
      TDrawFrame* c = f->Child(i);
      // A changed frame takes all its children along; otherwise only marked branches are entered.
      if (changed || (c->Flags & TDrawFrame::kDirtyPath)) UpdateFrame(c, ctx);
    }
    f->Flags &= uint8_t(~(TDrawFrame::kDirtyPath | TDrawFrame::kInvalid | TDrawFrame::kMoved | 128));
  } catch (...) {
    // The context is restored for the callers, while this frame's flags stay set because its
    // update is incomplete.
    if (ownClip) DropClip(ctx.Clip);
    ctx.Clip = savedClip;
    ctx.Origin = savedOrigin;
    ctx.AncestorMoved = savedMoved;
    throw;
  }
  if (ownClip) DropClip(ctx.Clip);
  ctx.Clip = savedClip;
  ctx.Origin = savedOrigin;
  ctx.AncestorMoved = savedMoved;
}

}  // namespace

void TFrameDevice::UpdateTree(TDrawFrame* root, TPoint origin, const TRect& clip) {
  if (!root) return;
  TClipRef* start = nullptr;
  // Reusing the root's record when the clip is the same lets unchanged frames compare equal by
  // pointer. An empty clip gives no record and hides the whole tree.
  if (ClipRefHasRect(root->ClipRef, clip) && !IsRectEmpty(clip)) start = root->ClipRef;
  else if (!IsRectEmpty(clip)) start = new TClipRef(clip);
  if (!start) {
    root->Hide();
    return;
  }
  // Held for the walk, so a new record that no frame took over is deleted by the drop at the end.
  HoldClip(start);
  TUpdateContext ctx;
  ctx.Clip = start;
  ctx.Origin = origin;
  ctx.AncestorMoved = true;
  try {
    UpdateFrame(root, ctx);
  } catch (...) {
    DropClip(start);
    throw;
  }
  DropClip(start);
}

void TFrameDevice::PaintTree(TDrawSurfaceEx* surface, TDrawFrame* root, TPoint origin, const TRect& clip) {
  if (!surface || !root) return;
  // Both values are replaced outright, not combined with the surface's own, and come back when the
  // painting ends.
  TSurfaceStateSaver saved(surface);
  surface->Origin = origin;
  surface->Clip = clip;
  root->PaintFrame(surface);
}

}  // namespace qel
