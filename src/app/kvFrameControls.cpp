/*
 * Maintains a tree of windowless controls over a tree of drawing frames and routes events, size,
 * enabling, keys and focus through it. A new control finds its parent by climbing the frames, and
 * each child's Index must match its place in the parent's list. Every control remembers one
 * focused child; the chain of these links from the root leads to the control that gets keys first,
 * and Active marks the part of the chain in use. Many steps run handlers that can alter the tree,
 * so the order of unlinking and notifying matters.
 */
#include "app/kvFrameControls.h"

#include <cmath>
#include <cstring>

#include "app/kvKeyInput.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvFrameControls";

// Read by each new control: above 0 it answers wheel hit tests, otherwise MouseHitTest refuses
// them for it.
int32_t TopLevelCreationCount = 1;

// ---- events with tags ---------------------------------------------------------------------------

TList* TEventsWithTags::GetTags() {
  if (!Tags) Tags = MakeRef<TList>();
  return Tags.get();
}

void TEventsWithTags::Dispose() {
  if (Tags) {
    Tags->ClearDetached();
    Tags.reset();
  }
  inherited::Dispose();
}

// ---- construction and disposal ----------------------------------------------------------------

TFrameControl::TFrameControl(Ref<TDrawFrame> frame) {
  // The frame must exist and be free, since a frame has one handler.
  if (!frame || frame->Handler) AssertFailed("", kUnitName, 417);
  WheelHitTest = TopLevelCreationCount > 0;
  // Frames without a control are skipped, so the parent is the nearest control above, not
  // necessarily the handler of the direct parent frame.
  TDrawFrame* f = frame->Parent;
  for (; f; f = f->Parent)
    if (auto* c = As<TFrameControl>(f->Handler)) {
      Parent = c;
      break;
    }
  if (frame->Parent && !Parent) AssertFailed(u"No root control", kUnitName, 427);
  if (Parent) {
    bool inserted = false;
    if (frame->Parent == Parent->Frame()) {
      // Keep the children in the order of their frames among the sibling frames.
      TDrawFrame* pf = frame->Parent;
      // The first later frame that belongs to a sibling control marks the place. With sibling
      // controls at 0, 1 and 2 and the new frame just before the last, the new control takes Index
      // 2 and pushes the old one to 3.
      for (int32_t i = frame->fIndex + 1; i < pf->ChildCount() && !inserted; ++i) {
        auto* sibling = As<TFrameControl>(pf->Child(i)->Handler);
        if (sibling && sibling->Parent == Parent) {
          if (!Parent->InsertChild(sibling->Index, this)) AssertFailed(u"Can`t insert ctrl", kUnitName, 436);
          inserted = true;
        }
      }
    }
    if (!inserted && !Parent->InsertChild(Parent->ChildCount, this)) AssertFailed("", kUnitName, 742);
  }
  // Gives the frame away, so it comes after all uses of it. ChildAdded follows, when the child has
  // both its place and its frame.
  SetFrame(std::move(frame));
  if (Parent) Parent->ChildAdded(this);
}

void TFrameControl::Dispose() {
  // Fires first, while children, parent and frame are still in place for the handlers.
  Notify(kCtrlEvDispose);
  ClearChildren();
  if (!RemovedByParent && Parent) {
    // Kept in a local because RemoveChildAt clears Parent, and ChildRemoved still has to be called
    // on it.
    TFrameControl* parent = Parent;
    if (parent->FocusedChild == this) parent->SetFocusedChild(nullptr);
    if (parent->RemoveChildAt(Index) != this) AssertFailed(u"Ctrl`s Index mismatch", kUnitName, 464);
    parent->ChildRemoved(this);
  }
  Parent = nullptr;
  DetachFrame();
  if (events_) {
    Ref<TEventsWithTags> events = std::move(events_);
    if (events->Tags) {
      Ref<TList> tags = std::move(events->Tags);
      tags->ClearDetached();
    }
  }
  inherited::Dispose();
}

void TFrameControl::ClearChildren() {
  FocusedChild = nullptr;
  std::vector<TFrameControl*> list;
  // The list is emptied before any callback runs, so code called from ChildRemoved sees a parent
  // without children.
  list.swap(Children);
  ChildCount = 0;
  for (TFrameControl* child : list) {
    if (!child) continue;
    child->Index = -1;
    ChildRemoved(child);
    // Tells the child's Dispose that it's already out of the list, so it doesn't try to remove
    // itself again.
    child->RemovedByParent = true;
    // The link goes before the reference: a child without other owners is gone after it.
    child->Parent = nullptr;
    TRefObject::Release(child);
  }
}

// ---- events and tags ----------------------------------------------------------------------------

void TFrameControl::Notify(int32_t code, TRefObject* data) {
  if (events_) events_->Fire(code, data);
}

TEventsWithTags* TFrameControl::GetEvents(TFrameControl* c) {
  if (!c) return nullptr;
  if (!c->events_) c->events_ = MakeRef<TEventsWithTags>(c, 16);
  return c->events_.get();
}

TList* TFrameControl::GetTags() { return GetEvents(this)->GetTags(); }

// Unlike GetTags this creates nothing: a control without events or tags simply gives nil.
TRefObject* TFrameControl::FindTag(TFrameControl* c, const ClassInfo& cls) {
  if (!c || !c->events_ || !c->events_->Tags) return nullptr;
  int32_t i = 0;
  return c->events_->Tags->FindByClass(cls, i) ? c->events_->Tags->Get(i) : nullptr;
}

// ---- the tree -----------------------------------------------------------------------------------

TFrameControl* TFrameControl::NextSibling() const {
  if (!Parent) return nullptr;
  if (Parent->Child(Index) != this) AssertFailed("", kUnitName, 802);
  return Parent->Child(Index + 1);
}

TFrameControl* TFrameControl::GetRoot() {
  TFrameControl* c = this;
  while (c->Parent) c = c->Parent;
  return c;
}

TFrameControl* GetRootControl(TFrameControl* c) { return c ? c->GetRoot() : nullptr; }

// An index equal to ChildCount appends. The child's Parent is not set here; that is up to the
// caller.
bool TFrameControl::InsertChild(int32_t index, TFrameControl* child) {
  if (!child || index < 0 || index > ChildCount) return false;
  if (Children.capacity() == Children.size()) Children.reserve(Children.empty() ? 4 : Children.size() * 2);
  Children.insert(Children.begin() + index, child);
  ChildCount = int32_t(Children.size());
  // Everything from the insertion point on has shifted, and NextSibling and RemoveChildAt rely on
  // Index being exact.
  for (int32_t i = index; i < ChildCount; ++i) Children[size_t(i)]->Index = i;
  return true;
}

TFrameControl* TFrameControl::RemoveChildAt(int32_t index) {
  if (index < 0 || index >= ChildCount) return nullptr;
  TFrameControl* child = Children[size_t(index)];
  if (child == FocusedChild) SetFocusedChild(nullptr);
  // The focus change may have run handlers that moved the children.
  if (Child(child->Index) != child) return nullptr;
  // Taken again because the focus handlers may have shifted the child. It is handed back without
  // releasing a reference.
  index = child->Index;
  child->Parent = nullptr;
  child->Index = -1;
  Children.erase(Children.begin() + index);
  ChildCount = int32_t(Children.size());
  for (int32_t i = index; i < ChildCount; ++i) Children[size_t(i)]->Index = i;
  return child;
}

// ---- mouse, keys, enabling ----------------------------------------------------------------------

int32_t TFrameControl::MouseHitTest(TMouseData& mouse) {
  if (mouse.Kind == 4 && !WheelHitTest) return 0;
  return HitTest(mouse.Pos.X, mouse.Pos.Y) ? 1 : 0;
}

void TFrameControl::EnabledChanged() {
  Notify(kCtrlEvEnabled);
  // Only children with state 0 inherit, so only they are affected. The count and the child are
  // checked on each pass since handlers may change the list.
  for (int32_t i = 0; i < ChildCount; ++i)
    if (TFrameControl* c = Child(i); c && c->EnabledState == 0) c->EnabledChanged();
}

void TFrameControl::KeyDown(TKeyboardData& key) {
  Notify(kCtrlEvKeyDown, &key);
  // Keys rise from the focused control to the root, so navigation starts only when nobody on the
  // way has handled the key.
  if (!key.Handled && !Parent) NavigateFocus(key);
}

// The nearest state that isn't 0 decides: 1 is enabled, 2 disabled. A child set to 1 is therefore
// enabled even under a disabled parent, and a path of zeros counts as enabled.
bool TFrameControl::IsEnabled() const {
  for (const TFrameControl* c = this; c; c = c->Parent) {
    if (c->EnabledState == 1) return true;
    if (c->EnabledState == 2) return false;
  }
  return true;
}

void TFrameControl::SetEnabledState(uint8_t s) {
  if (EnabledState == s) return;
  // Compares the effective result, not the stored state. Going from 0 to 1 under an enabled parent
  // notifies nobody.
  const bool was = IsEnabled();
  EnabledState = s;
  if (IsEnabled() != was) EnabledChanged();
}

void TFrameControl::GetFontParams(TFontParams& font) {
  if (Parent) {
    Parent->GetFontParams(font);
  } else if (TControlStyles* styles = GetStyles()) {
    font = styles->Font;
  }
}

TControlStyles* TFrameControl::GetStyles() { return Parent ? Parent->GetStyles() : nullptr; }

Ref<TDrawFrame> TFrameControl::AddChildFrame() { return Frame() ? Frame()->AddChild() : nullptr; }

void TFrameControl::PropagateParentFont() {
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* c = Child(i);
    // A child that sets this to false keeps the font change from its own subtree.
    bool descend = true;
    c->ParentFontChanged(descend);
    if (descend) c->PropagateParentFont();
  }
}

// ---- size and position --------------------------------------------------------------------------

void TFrameControl::ConstrainSize(int32_t& w, int32_t& h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
}

void TFrameControl::Resized() {
  Invalidate();
  Notify(kCtrlEvResized);
}

void TFrameControl::SetSize(int32_t w, int32_t h) {
  // Constrained before the comparison, so asking for -5 on a control of width 0 is no change.
  // Resizing still sees the old size, Resized the new one.
  ConstrainSize(w, h);
  if (w == Width && h == Height) return;
  Resizing();
  Width = w;
  Height = h;
  Resized();
}

int32_t TFrameControl::SetWidth(int32_t w) {
  const int32_t h = GetHeightFor(w);
  SetSize(w, h);
  return h;
}

TPoint TFrameControl::GetPos() const { return Frame() ? TPoint{Frame()->X, Frame()->Y} : TPoint{0, 0}; }

void TFrameControl::SetPos(int32_t x, int32_t y) {
  if (Frame()) Frame()->SetPosition(x, y);
}

TRect TFrameControl::GetBoundsRect() const {
  const TPoint p = GetPos();
  return {p.X, p.Y, p.X + Width, p.Y + Height};
}

void TFrameControl::SetBoundsRect(const TRect& r) {
  SetPos(r.Left, r.Top);
  SetSize(r.Right - r.Left, r.Bottom - r.Top);
}

TPoint TFrameControl::ClientToScreen(int32_t x, int32_t y) const {
  if (!Frame()) return {0, 0};
  return Frame()->PointToScreen({x, y});
}

TPoint TFrameControl::ScreenToClient(int32_t x, int32_t y) const {
  const TPoint o = ClientToScreen(0, 0);
  // Subtracts the control's screen origin: with the origin at (100,50), the point (130,70) becomes
  // (30,20). Without a frame the origin is (0,0) and the point comes back unchanged.
  return {x - o.X, y - o.Y};
}

int32_t TFrameControl::ScaleX(double v) {
  TControlStyles* s = GetStyles();
  // In the default rounding mode halves go to the even number: at scale 1.5, 3 gives 4 and 5 gives
  // 8.
  return int32_t(std::nearbyint(v * (s ? s->ScaleX : 1.0)));
}

int32_t TFrameControl::ScaleY(double v) {
  TControlStyles* s = GetStyles();
  return int32_t(std::nearbyint(v * (s ? s->ScaleY : 1.0)));
}

void TFrameControl::SetVisible(bool v) {
  if (!Frame() || Frame()->IsVisible() == v) return;
  Frame()->SetVisible(v);
  VisibleChanged();
}

// ---- focus --------------------------------------------------------------------------------------

void TFrameControl::SetFocusedChild(TFrameControl* child) {
  if (child == FocusedChild || (child && child->Parent != this)) return;
  FocusedChildChanging();
  try {
    if (TFrameControl* old = FocusedChild) {
      // Cleared before the old child is told, so its handlers no longer find it focused. The
      // changed call is made even when a handler throws, to pair with the changing call.
      FocusedChild = nullptr;
      SetFocusedFlag(old, false);
    }
    if (child) {
      FocusedChild = child;
      SetFocusedFlag(child, true);
    }
  } catch (...) {
    FocusedChildChanged();
    throw;
  }
  FocusedChildChanged();
}

void TFrameControl::SetFocusedFlag(TFrameControl* c, bool focused) {
  c->FocusChanged(focused);
  // Focus inside an inactive parent is only remembered; the child becomes active when the parent
  // does.
  if (focused && c->Parent && c->Parent->Active && !c->Active) SetActive(c, true);
  else if (!focused && c->Active) SetActive(c, false);
}

void TFrameControl::SetActive(TFrameControl* c, bool value) {
  if (c->Active == value) return;
  c->Active = value;
  c->ActiveChanged();
  // Read after ActiveChanged, which may have moved the focus. The new value then runs down the
  // chain of focused children.
  TFrameControl* f = c->FocusedChild;
  if (value && f && !f->Active) SetActive(f, true);
  else if (!value && f && f->Active) SetActive(f, false);
}

void TFrameControl::SetFocus(TFrameControl* c) {
  if (!c || c->Active) return;
  if (TFrameControl* p = c->Parent) {
    // Links are set from the control upwards. In an inactive tree the root is activated last and
    // SetActive runs back down to c; under an active parent c is activated right here and the
    // climb ends.
    if (p->FocusedChild != c) p->SetFocusedChild(c);
    SetFocus(p);
  } else {
    SetActive(c, true);
  }
}

TFrameControl* TFrameControl::DeepestFocused() {
  TFrameControl* c = this;
  while (c->FocusedChild) c = c->FocusedChild;
  return c;
}

void TFrameControl::DispatchKey(TKeyboardData& key) {
  // A handler may release this control or the focused child: both are held until the end.
  Ref<TFrameControl> self = Ref<TFrameControl>::Share(this);
  // With root, panel and edit in focus order, the edit gets KeyPress and KeyDown, then panel and
  // root get KeyDown only. The first to set Handled ends the trip.
  if (Ref<TFrameControl> child = Ref<TFrameControl>::Share(FocusedChild)) {
    child->DispatchKey(key);
    if (key.Handled) return;
  } else {
    KeyPress(key);
    if (key.Handled) return;
  }
  KeyDown(key);
}

bool TFrameControl::NavigateFocus(TKeyboardData& key) {
  uint8_t kind;
  bool backward;
  // Tab moves forward and Shift+Tab backward; any other modifier leaves the key alone. Codes 37
  // and 38, left and up, go backward, 39 and 40 forward.
  if (key.Kind == 2 && key.Code == 9 && (key.State & ~kShiftShift) == 0) {
    kind = 0;
    backward = key.State == kShiftShift;
  } else if (key.Kind == 1 && key.Code >= 37 && key.Code <= 40) {
    kind = 1;
    backward = key.Code == 37 || key.Code == 38;
  } else {
    return false;
  }
  MoveFocus(GetRoot(), kind, backward);
  key.Handled = true;
  return true;
}

bool TFrameControl::IsFocusCandidate(uint8_t kind) {
  // Bit 0 of the navigation keys accepts Tab, bit 1 the arrows.
  return GetTabStop() && IsVisible() && IsEnabled() && (GetNavigationKeys() & (1u << kind));
}

bool TFrameControl::WalkFocusable(const std::function<bool(TFrameControl*)>& visit) {
  // True means carry on, so a hidden or disabled control is skipped with its whole subtree.
  // Parents are visited before their children.
  if (!IsVisible() || !IsEnabled()) return true;
  if (!visit(this)) return false;
  for (int32_t i = 0; i < ChildCount; ++i)
    if (!Child(i)->WalkFocusable(visit)) return false;
  return true;
}

void TFrameControl::MoveFocus(TFrameControl* root, uint8_t kind, bool backward) {
  TFrameControl* current = root->DeepestFocused();
  TFrameControl* found = nullptr;
  if (!backward) {
    bool passed = false;
    root->WalkFocusable([&](TFrameControl* c) {
      if (passed && c->IsFocusCandidate(kind)) {
        found = c;
        return false;
      }
      if (c == current) passed = true;
      return true;
    });
    // Nothing follows the current control, or it wasn't reached: wrap to the first candidate.
    if (!found)
      root->WalkFocusable([&](TFrameControl* c) {
        if (!c->IsFocusCandidate(kind)) return true;
        found = c;
        return false;
      });
  } else {
    root->WalkFocusable([&](TFrameControl* c) {
      // Stops with the last candidate before the current control. If there is none yet, the walk
      // runs on and ends with the last in the tree: from A among A, B and C, it picks C.
      if (c == current && found) return false;
      if (c->IsFocusCandidate(kind)) found = c;
      return true;
    });
  }
  if (!found) return;
  // Drops any focus remembered below the control, so that it becomes the end of the chain and
  // receives the keys itself.
  found->SetFocusedChild(nullptr);
  SetFocus(found);
}

// ---- names --------------------------------------------------------------------------------------

UString TFrameControl::GetName(const TFrameControl* c) { return c ? c->Name.ToUnicode() : UString(); }

void TFrameControl::SetName(TFrameControl* c, UStringView name) {
  if (c) c->Name = TByteString::FromUnicode(name);
}

// Counts bytes up to the terminating zero, not characters; nil counts as 0.
int32_t AnsiStrLength(const char* text) { return text ? int32_t(std::strlen(text)) : 0; }

}  // namespace qel
