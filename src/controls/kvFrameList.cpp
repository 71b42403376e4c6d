/*
 * Keeps a vertical list of child controls, stacks the visible ones from top to bottom and handles
 * their focus and selection. Items enter through their constructor and leave when disposed, while
 * the list keeps their List and ItemIndex in step with its Items vector. Navigation by key or
 * mouse sets SelectMode and moves the focused child; FocusedChildChanged then turns mode, anchor
 * and focus into a selection. Item changes climb to the list's Changed, which lays out and
 * notifies, or only marks the work as pending while an update is open.
 */
#include "controls/kvFrameList.h"

#include <algorithm>
#include <cmath>

#include "app/kvKeyInput.h"
#include "controls/kvStdFrameControls.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvFrameList";

constexpr uint16_t kVkEnd = 35, kVkHome = 36, kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;

// Brackets a burst of item changes into one layout and one notification.
class TListUpdate {
 public:
  explicit TListUpdate(TFrameList* list) : list_(list) { list_->BeginUpdate(); }
  // EndUpdate may throw, and on a normal exit that exception passes on. During unwinding a second
  // one would end the program, so it is swallowed. The count is compared with the one at
  // construction, not with 0, so a guard used inside a destructor during unwinding still counts as
  // a normal exit.
  ~TListUpdate() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      list_->EndUpdate();
      return;
    }
    try {
      list_->EndUpdate();
    } catch (...) {
    }
  }
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;

 private:
  TFrameList* list_;
  int exceptions_ = std::uncaught_exceptions();
};

// Right and bottom edges are outside: a rectangle from 0 to 10 holds 9 but not 10, so adjoining
// items never both claim a point.
bool Contains(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }

}  // namespace

// ---- the list ---------------------------------------------------------------------------------

TFrameList::TFrameList(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {
  Theme = Ref<TListTheme>::Share(GetListTheme(GetStyles()));
  if (TControlStyles* styles = GetStyles()) Color = styles->TextFone;
  SetTabStop(true);
}

void TFrameList::Dispose() {
  // Focus goes first, while Items and its indices are intact, because the focus handlers walk
  // them.
  SetFocusedChild(nullptr);
  // The items go with the children below; they find no list to leave.
  for (TFrameListItem* item : Items) {
    item->List = nullptr;
    item->ItemIndex = -1;
  }
  Items.clear();
  Anchor = nullptr;
  Theme.reset();
  inherited::Dispose();
}

// Only the outermost call does the pending work. A pending change covers a pending layout, since
// Changed lays out itself; after a mere resize the listeners are told only if the total height
// came out different.
void TFrameList::EndUpdate() {
  if (UpdateCount < 1) AssertFailed("", kUnitName, __LINE__);
  if (--UpdateCount > 0) return;
  if (PendingChange) {
    // Cleared before the call, so updates begun by a listener can set the flags anew.
    PendingChange = PendingLayout = false;
    Changed(nullptr);
  } else if (PendingLayout) {
    PendingLayout = false;
    const int32_t before = ItemsHeight;
    LayoutItems();
    if (ItemsHeight != before) Changed(nullptr);
  }
}

void TFrameList::Clear() {
  TListUpdate update(this);
  // Works from the end, so the items that remain need no new indices.
  while (ChildCount > 0)
    if (TFrameControl* c = RemoveChildAt(ChildCount - 1)) TRefObject::Release(c);
}

TFrameListItem* TFrameList::AddItem(UStringView text) { return InsertItem(GetCount(), text); }

TFrameListItem* TFrameList::InsertItem(int32_t index, UStringView text) {
  if (index < 0 || index > GetCount()) return nullptr;
  // The item's constructor already enters it in the list; the open update holds back layout and
  // notification until the text is set.
  TListUpdate update(this);
  auto* item = NewControl<TFrameListItem>(this, index);
  item->GetCaption(true)->SetText(text);
  return item;
}

TFrameListItem* TFrameList::AddDivider(int32_t index, int32_t height) {
  if (index < 0 || index > GetCount()) return nullptr;
  // Also needed for the type: the base constructor enters the item in the list, and a layout at
  // that point would not yet reach TDivItem's own height. A height of 0 or more makes a blank gap;
  // a negative one makes a drawn line.
  TListUpdate update(this);
  return NewControl<TDivItem>(this, index, height);
}

TFrameListItem* TFrameList::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? Items[size_t(index)] : nullptr;
}

TFrameListItem* TFrameList::GetFocusedItem() const { return As<TFrameListItem>(FocusedChild); }

// A null start searches from the first item, and the start itself is not a candidate. FindPrevItem
// mirrors this from the last item.
TFrameListItem* TFrameList::FindNextItem(TFrameListItem* from, bool selectableOnly) const {
  for (int32_t i = from ? from->ItemIndex + 1 : 0; i < GetCount(); ++i) {
    TFrameListItem* item = Items[size_t(i)];
    if (item->IsEnabled() && (!selectableOnly || item->IsSelectable())) return item;
  }
  return nullptr;
}

TFrameListItem* TFrameList::FindPrevItem(TFrameListItem* from, bool selectableOnly) const {
  for (int32_t i = from ? from->ItemIndex - 1 : GetCount() - 1; i >= 0; --i) {
    TFrameListItem* item = Items[size_t(i)];
    if (item->IsEnabled() && (!selectableOnly || item->IsSelectable())) return item;
  }
  return nullptr;
}

void TFrameList::SelectAll() {
  TListUpdate update(this);
  for (TFrameListItem* item : Items)
    if (item->IsSelectable()) item->SetSelected(true);
}

void TFrameList::ClearSelection() {
  TListUpdate update(this);
  for (TFrameListItem* item : Items)
    if (item->IsSelectable()) item->SetSelected(false);
}

void TFrameList::SetColor(TColor32 c) {
  // Two colours with alpha 0 look alike, so going from 0x00FFFFFF to 0 stores the value without a
  // repaint.
  const bool same = c == Color || ((c >> 24) == 0 && (Color >> 24) == 0);
  Color = c;
  if (!same) Invalidate();
}

void TFrameList::SetTabStop(bool on) {
  if (on == ListTabStop) return;
  ListTabStop = on;
  if (TFrameListItem* f = GetFocusedItem()) f->TabStop = on;
  UpdateTabStop();
}

void TFrameList::UpdateTabStop() {
  // Tab lands on the focused item when there is one, on the list otherwise.
  TabStop = ListTabStop && !GetFocusedItem();
}

uint8_t TFrameList::ItemState(const TFrameListItem* item) const {
  // Null counts as no state, so the first and last items can ask for neighbours that do not exist.
  if (!item) return 0;
  return uint8_t((item->Selected ? kItemSelected : 0) | (FocusedChild == item ? kItemFocused : 0));
}

// Hidden items take no room and keep their old position. Heights of 20, hidden, and 30 put the
// visible items at 0 and 20 and make ItemsHeight 50.
void TFrameList::LayoutItems() {
  int32_t y = 0;
  for (TFrameListItem* item : Items) {
    if (!item->IsVisible()) continue;
    item->SetPos(0, y);
    // Set before the height is read, so a height that follows from the width is current when it is
    // added.
    item->SetWidth(Width);
    y += item->Height;
  }
  ItemsHeight = y;
}

// Enters a new item, or moves one that is already listed. A new item with an index out of range is
// refused with false, while a move is clamped. The index is the final position: moving A to 2 in A
// B C D gives B C A D.
bool TFrameList::InsertItemAt(TFrameListItem* item, int32_t index) {
  if (item->Parent != this) AssertFailed("", kUnitName, __LINE__);
  if (item->List != this) {
    if (index < 0 || index > GetCount()) return false;
    Items.insert(Items.begin() + index, item);
    item->List = this;
    for (int32_t i = index; i < GetCount(); ++i) Items[size_t(i)]->ItemIndex = i;
  } else {
    const int32_t old = item->ItemIndex;
    if (old < 0 || old >= GetCount() || Items[size_t(old)] != item) AssertFailed("", kUnitName, __LINE__);
    if (old == index) return true;
    index = std::clamp(index, 0, GetCount() - 1);
    Items.erase(Items.begin() + old);
    Items.insert(Items.begin() + index, item);
    // Only the stretch between the old and new places shifts; a move from 1 to 3 leaves 0 and 4
    // alone.
    for (int32_t i = std::min(old, index); i <= std::max(old, index); ++i) Items[size_t(i)]->ItemIndex = i;
  }
  Changed(nullptr);
  return true;
}

void TFrameList::RemoveItem(TFrameListItem* item) {
  if (item->List != this) AssertFailed("", kUnitName, __LINE__);
  const int32_t i = item->ItemIndex;
  if (i < 0 || i >= GetCount() || Items[size_t(i)] != item) AssertFailed("", kUnitName, __LINE__);
  // Cut first, so changes the item raises from here on no longer reach the list. It stays in Items
  // until the focus has moved, because the searches start from its index.
  item->List = nullptr;
  if (Anchor == item) Anchor = nullptr;
  if (FocusedChild == item) {
    // Focus prefers the next selectable item below, then the nearest above.
    TFrameListItem* next = FindNextItem(item, true);
    if (!next) next = FindPrevItem(item, true);
    if (next) SetFocusedChild(next);
  }
  Items.erase(Items.begin() + i);
  for (int32_t k = i; k < GetCount(); ++k) Items[size_t(k)]->ItemIndex = k;
  item->ItemIndex = -1;
  Changed(nullptr);
}

int32_t TFrameList::GetWidth() {
  int32_t w = 0;
  for (TFrameListItem* item : Items) w = std::max(w, item->GetWidth());
  return w;
}

int32_t TFrameList::GetHeightFor(int32_t width) {
  int32_t h = 0;
  for (TFrameListItem* item : Items)
    if (item->IsVisible()) h += item->GetHeightFor(width);
  return h;
}

// A fully transparent list paints nothing and so adds nothing to the bounds.
void TFrameList::GetPaintBounds(TRect& rect) {
  if ((Color >> 24) != 0) rect = UnionRect(rect, {0, 0, Width, Height});
}

void TFrameList::Paint(TDrawSurfaceEx* surface) {
  if ((Color >> 24) != 0) surface->FillRect({0, 0, Width, Height}, Color);
}

void TFrameList::Resized() {
  // A resize alone is not a content change, so only the layout is marked as pending.
  if (UpdateCount > 0) PendingLayout = true;
  else LayoutItems();
  TFrameControl::Resized();
}

void TFrameList::Changed(TRefObject* data) {
  if (UpdateCount > 0) {
    PendingChange = true;
    return;
  }
  // Runs before the notification, so listeners read the new ItemsHeight.
  LayoutItems();
  TFrameControl::Changed(data);
}

void TFrameList::ActiveChanged() {
  Invalidate();
  TFrameControl::ActiveChanged();
}

void TFrameList::FocusedChildChanging() {
  TFrameControl::FocusedChildChanging();
  // Stays open until FocusedChildChanged closes it; the two must run as a pair. The old item gives
  // up its tab stop here, while it is still the focused child.
  BeginUpdate();
  if (TFrameListItem* f = GetFocusedItem()) f->TabStop = false;
}

void TFrameList::FocusedChildChanged() {
  try {
    UpdateTabStop();
    TFrameListItem* focused = GetFocusedItem();
    if (focused) focused->TabStop = ListTabStop;
    // Without MultiSelect each focus move counts as single. Of the modes, kSelectKeep matches no
    // branch below and leaves both selection and anchor as they are.
    const int32_t mode = MultiSelect ? SelectMode : kSelectSingle;
    if (mode < kSelectSingle || mode > kSelectExtend) AssertFailed("", kUnitName, __LINE__);
    if (mode == kSelectSingle) {
      if (AutoSelect)
        for (TFrameListItem* item : Items) item->SetSelected(item == focused);
      // Only single mode moves the anchor here, so repeated range moves all measure from the same
      // item.
      Anchor = focused;
    } else if (mode == kSelectRange) {
      if (AutoSelect) {
        // An empty range: with no anchor or no focus, everything is deselected. Anchor 2 and focus
        // 5 select 2 to 5 and deselect the rest.
        int32_t lo = 1, hi = 0;
        if (Anchor && focused) {
          lo = std::min(Anchor->ItemIndex, focused->ItemIndex);
          hi = std::max(Anchor->ItemIndex, focused->ItemIndex);
        }
        for (TFrameListItem* item : Items) item->SetSelected(item->ItemIndex >= lo && item->ItemIndex <= hi);
      }
    } else if (mode == kSelectExtend) {
      if (AutoSelect && Anchor && focused) {
        const int32_t lo = std::min(Anchor->ItemIndex, focused->ItemIndex);
        const int32_t hi = std::max(Anchor->ItemIndex, focused->ItemIndex);
        // The anchor's own state spreads over the range and items outside keep theirs. With an
        // unselected anchor at 4 and focus at 2, items 2 to 4 become unselected.
        for (int32_t i = lo; i <= hi; ++i) Items[size_t(i)]->SetSelected(Anchor->Selected);
      }
    }
    // Items paint their focus look from the list's focused child.
    Invalidate();
    for (TFrameListItem* item : Items) item->Invalidate();
  } catch (...) {
    // Without this the count would never return to 0 and later changes would stay pending.
    EndUpdate();
    throw;
  }
  EndUpdate();
  TFrameControl::FocusedChildChanged();
}

void TFrameList::KeyPress(TKeyboardData& key) {
  TListUpdate update(this);
  TFrameControl::KeyPress(key);
  if (key.Kind == 1) {
    // The mode holds for one key press and is reset on every way out, so a later focus move from
    // elsewhere selects singly.
    SelectMode = kSelectSingle;
    const uint8_t mods = key.State & (kShiftShift | kShiftCtrl | kShiftAlt | kShiftCmd);
    if (MultiSelect) {
      if (mods & kShiftShift) SelectMode = (mods & kShiftCtrl) ? kSelectExtend : kSelectRange;
      else if (mods & kShiftCtrl) SelectMode = kSelectKeep;
    }
    try {
      TFrameListItem* focused = GetFocusedItem();
      switch (key.Code) {
        case kVkSpace:
          // Ctrl with the arrows moves the focus without selecting; this toggles the item reached
          // and makes it the anchor of the next range.
          if (mods == kShiftCtrl && focused) {
            if (focused->IsSelectable()) focused->SetSelected(!focused->Selected);
            Anchor = focused;
          }
          break;
        case kVkEnd:
        case kVkHome:
          if (!Items.empty()) {
            // End searches backwards from the last item, Home forwards from the first; if nothing
            // is selectable, the focus is cleared.
            SetFocusedChild(key.Code == kVkEnd ? FindPrevItem(nullptr, true) : FindNextItem(nullptr, true));
            key.Handled = true;
          }
          break;
        case kVkUp:
        case kVkDown: {
          const bool up = key.Code == kVkUp;
          TFrameListItem* target = up ? FindPrevItem(focused, true) : FindNextItem(focused, true);
          // Past the end the search starts over from the other side: Down on the last item finds
          // the first selectable one.
          if (!target && WrapKeys) target = up ? FindPrevItem(nullptr, true) : FindNextItem(nullptr, true);
          if (target) SetFocusedChild(target);
          // Taken even when there is nowhere to go.
          key.Handled = true;
          break;
        }
        case kVkLeft:
        case kVkRight:
          key.Handled = true;
          break;
      }
    } catch (...) {
      SelectMode = kSelectSingle;
      throw;
    }
    SelectMode = kSelectSingle;
  } else if (key.Kind == 2 && key.Code == kVkReturn) {
    if (TFrameListItem* focused = GetFocusedItem()) {
      focused->Click();
      key.Handled = true;
    }
  }
}

// ---- items ------------------------------------------------------------------------------------

namespace {

// Keeps the order of child frames equal to the order of items: the new frame goes before that of
// the item now at index. With no item there, as for the count or a negative index, it is appended.
// This runs before the base constructor, so the list is checked here.
Ref<TDrawFrame> ItemFrame(TFrameList* list, int32_t index) {
  if (!list) AssertFailed("", kUnitName, __LINE__);
  if (TFrameListItem* before = list->GetItem(index); before && before->Frame() && list->Frame())
    return list->Frame()->InsertChildBefore(before->Frame());
  return list->TFrameControl::AddChildFrame();
}

}  // namespace

TFrameListItem::TFrameListItem(TFrameList* list, int32_t index) : TFrameControl(ItemFrame(list, index)) {
  if (index >= 0) list->InsertItemAt(this, index);
  else ItemIndex = -1;
  SetSelectable(true);
}

void TFrameListItem::Dispose() {
  // List is null when the list itself is being disposed, and the item then skips the removal.
  if (List) List->RemoveItem(this);
  inherited::Dispose();
}

void TFrameListItem::SetSelected(bool on) {
  if (on == Selected) return;
  Selected = on;
  // The theme picks the font from the selected state, so the children have to fetch it again.
  PropagateParentFont();
  Invalidate();
  Changed(nullptr);
}

void TFrameListItem::GetPadding(TRect& rect) {
  rect = {0, 0, 0, 0};
  if (!List || !List->Theme) return;
  TControlStyles* styles = GetStyles();
  const double s = styles ? styles->ScaleX : 1.0;
  const TRect& p = List->Theme->Padding;
  // Halves round to even in the default rounding mode: at scale 1.5, 3 becomes 4 and 5 becomes 8.
  auto r = [s](int32_t v) { return int32_t(std::nearbyint(v * s)); };
  rect = {r(p.Left), r(p.Top), r(p.Right), r(p.Bottom)};
}

TFrameCaption* TFrameListItem::GetCaption(bool create) {
  for (int32_t i = 0; i < ChildCount; ++i)
    if (auto* c = As<TFrameCaption>(Child(i))) return c;
  // A caption is made on demand only for an item that has a parent; otherwise the caller gets
  // null.
  if (!create || !Parent) return nullptr;
  auto* caption = NewControl<TFrameCaption>(AddChildFrame());
  InvalidateSize();
  Invalidate();
  return caption;
}

void TFrameListItem::GetChildrenBounds(TRect& rect) {
  // Starts inverted, so the first union yields that child's own bounds. Captions are left out
  // because Resized derives their bounds from the item's size.
  rect = kInvertedEmptyRect;
  for (int32_t i = 0; i < ChildCount; ++i)
    if (TFrameControl* c = Child(i); !As<TFrameCaption>(c)) rect = UnionRect(rect, c->GetBoundsRect());
}

void TFrameListItem::InvalidateSize() {
  SizeValid = false;
  HeightCount = 0;
}

int32_t TFrameListItem::GetWidth() {
  if (!List) return Width;
  if (SizeValid) return CachedWidth;
  TRect pad{};
  GetPadding(pad);
  TFrameCaption* caption = GetCaption(false);
  CachedWidth = pad.Left + (caption && caption->IsVisible() ? caption->GetWidth() : 0) + pad.Right;
  SizeValid = true;
  return CachedWidth;
}

// While SizeValid holds, the last two widths are remembered, newest first: asking for 100, 120 and
// 100 again measures twice. Without a visible caption the current height is the answer.
int32_t TFrameListItem::GetHeightFor(int32_t width) {
  if (!List) return Height;
  if (!SizeValid) {
    HeightCount = 0;
  } else {
    for (int32_t i = 0; i < HeightCount; ++i)
      if (Heights[i].X == width) return Heights[i].Y;
  }
  TRect pad{};
  GetPadding(pad);
  TFrameCaption* caption = GetCaption(false);
  const int32_t h = caption && caption->IsVisible()
                        ? caption->GetHeightFor(std::max(0, width - pad.Left - pad.Right)) + pad.Top + pad.Bottom
                        : Height;
  Heights[1] = Heights[0];
  Heights[0] = {width, h};
  HeightCount = std::min(HeightCount + 1, 2);
  return h;
}

void TFrameListItem::ChildAdded(TFrameControl* child) {
  // Brings the child's later changes to HandleEvent, which drops the cached sizes.
  GetEvents(child)->Subscribe(kCtrlEvChanged, this);
  InvalidateSize();
  TFrameControl::ChildAdded(child);
}

void TFrameListItem::ChildRemoved(TFrameControl* child) {
  InvalidateSize();
  TFrameControl::ChildRemoved(child);
}

void TFrameListItem::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameControl::HandleEvent(sender, param, data);
  if (param == kCtrlEvChanged)
    if (auto* c = As<TFrameControl>(sender); c && c->Parent == this) {
      // Has to come before Changed, whose layout in the list may ask for the size at once.
      InvalidateSize();
      Changed(nullptr);
    }
}

void TFrameListItem::Changed(TRefObject* data) {
  TFrameControl::Changed(data);
  if (List) List->Changed(nullptr);
}

void TFrameListItem::VisibleChanged() {
  if (List) List->Changed(nullptr);
  TFrameControl::VisibleChanged();
}

void TFrameListItem::KeyPress(TKeyboardData& key) {
  TFrameControl::KeyPress(key);
  // A focused item receives the keys, but navigation belongs to the list.
  if (List) List->KeyPress(key);
}

void TFrameListItem::Resized() {
  if (TFrameCaption* caption = GetCaption(false)) {
    TRect pad{};
    GetPadding(pad);
    caption->SetBoundsRect({pad.Left, pad.Top, Width - pad.Right, Height - pad.Bottom});
  }
  TFrameControl::Resized();
}

void TFrameListItem::EnabledChanged() {
  TFrameControl::EnabledChanged();
  PropagateParentFont();
  Invalidate();
}

void TFrameListItem::ActiveChanged() {
  TFrameControl::ActiveChanged();
  // Plain items draw no background and ignore the list's active state in their font, so nothing
  // needs refreshing.
  if (List && !List->PlainItems) {
    PropagateParentFont();
    Invalidate();
  }
}

void TFrameListItem::GetFontParams(TFontParams& font) {
  if (!List || !List->Theme) {
    TFrameControl::GetFontParams(font);
    return;
  }
  List->Theme->GetItemFont(List->Active && !List->PlainItems, IsEnabled(), List->ItemState(this), font);
}

void TFrameListItem::Paint(TDrawSurfaceEx* surface) {
  if (!List || List->PlainItems || !List->Theme) return;
  List->Theme->DrawItem(List->Active || List->ShowSelectionInactive, IsEnabled(), List->ItemState(this),
                        List->ItemState(List->GetItem(ItemIndex - 1)), List->ItemState(List->GetItem(ItemIndex + 1)),
                        surface, {0, 0, Width, Height});
}

// The pointer may be over another item than the one that receives the event, as on a release after
// a drag. The item's own area is tested in local coordinates, the others in screen coordinates;
// null means no visible item is there.
TFrameListItem* TFrameListItem::ItemAtMouse(TMouseData& mouse) {
  if (Contains({0, 0, Width, Height}, mouse.Pos)) return this;
  if (!List) return nullptr;
  for (TFrameListItem* item : List->Items) {
    if (!item->IsVisible()) continue;
    const TPoint o = item->ClientToScreen(0, 0);
    if (Contains({o.X, o.Y, o.X + item->Width, o.Y + item->Height}, mouse.ScreenPos)) return item;
  }
  return nullptr;
}

void TFrameListItem::SelectByMouse(TMouseData& mouse) {
  if (!List) return;
  TFrameList* list = List;
  // The mode is borrowed for this one focus move and put back afterwards, also on failure.
  // Modifier combinations not named below keep the current mode.
  const int32_t saved = list->SelectMode;
  const uint8_t mods = mouse.State & (kShiftCmd | kShiftShift | kShiftAlt | kShiftCtrl);
  bool toggling = false;
  if (mods == 0) {
    list->SelectMode = kSelectSingle;
  } else if (mods == kShiftShift) {
    list->SelectMode = kSelectRange;
  } else if (mods == kShiftCtrl) {
    list->SelectMode = kSelectKeep;
    // Ctrl first moves the focus with the selection kept, then flips the clicked item alone.
    toggling = true;
  }
  list->HoverSelecting = list->HotTrack && mouse.Kind == 0;
  try {
    TFrameListItem* target = ItemAtMouse(mouse);
    if (!target || target != list->GetFocusedItem()) {
      list->SetFocusedChild(target);
    } else {
      int32_t selected = 0;
      for (TFrameListItem* item : list->Items) selected += item->Selected ? 1 : 0;
      // A plain click inside a multi-selection collapses it to the clicked item.
      if (selected > 1) {
        // The item is focused already, so the focus passes through null to make the focus handlers
        // run again and reduce the selection.
        list->SetFocusedChild(nullptr);
        list->SetFocusedChild(target);
      }
    }
    list->HoverSelecting = false;
    if (toggling && list->MultiSelect && target) target->SetSelected(!target->Selected);
  } catch (...) {
    list->HoverSelecting = false;
    list->SelectMode = saved;
    throw;
  }
  list->SelectMode = saved;
}

void TFrameListItem::MouseEvent(TMouseData& mouse) {
  // Goes to the list even from a disabled or unselectable item, and the item itself does nothing
  // with it.
  if (mouse.Kind == 4) {
    if (List) List->MouseEvent(mouse);
    return;
  }
  if (!IsSelectable() || !IsEnabled()) return;
  // Handlers called below may release the item, and its members are still used afterwards.
  Ref<TFrameListItem> hold = Ref<TFrameListItem>::Share(this);
  bool press = false;
  if (List) {
    press = !mouse.Captured && mouse.Kind == 1 && mouse.Button == 1;
    if (press) SetFocus(List);
    // Drops a deferral left over from a press whose release never came here.
    if (mouse.Kind == 1) DeferredSelect = false;
    // A press on an item of a multi-selection waits for the release, so a drag keeps it.
    if (press) DeferredSelect = Selected && !Active;
  }
  if ((press || (List && List->HotTrack && mouse.Kind == 0)) && Parent && !DeferredSelect) {
    SelectByMouse(mouse);
  } else if (DeferredSelect && mouse.Kind == 2 && mouse.Button == 1 && Parent) {
    SelectByMouse(mouse);
    DeferredSelect = false;
  }
  TFrameControl::MouseEvent(mouse);
  if (List) {
    if (mouse.Kind == 2 && mouse.Button == 1 && mouse.CaptureButton == 1) Click();
    else if (mouse.Kind == 3 && mouse.Button == 1 && (!mouse.Captured || mouse.CaptureButton == 1)) List->Click();
  }
}

void TFrameListItem::MouseLeave() {
  // With hot tracking the focus follows the pointer, so it leaves too, unless another item has
  // already taken it.
  if (List && List->HotTrack && List->GetFocusedItem() == this) List->SetFocusedChild(nullptr);
  TFrameControl::MouseLeave();
}

// ---- dividers ---------------------------------------------------------------------------------

TDivItem::TDivItem(TFrameList* list, int32_t index, int32_t height) : TFrameListItem(list, index), DivHeight(height) {
  // Undoes what the base constructor set, which keeps dividers out of the arrow keys, SelectAll
  // and mouse selection.
  Selectable = false;
}

// A negative DivHeight means the two line rows plus the theme's padding: 3 above and 3 below give
// 8.
int32_t TDivItem::GetHeightFor(int32_t) {
  if (DivHeight >= 0) return DivHeight;
  if (!List) return 2;
  TRect pad{};
  GetPadding(pad);
  return pad.Top + pad.Bottom + 2;
}

void TDivItem::Paint(TDrawSurfaceEx* surface) {
  if (DivHeight >= 0 || !List) return;
  TControlStyles* styles = GetStyles();
  if (!styles) return;
  TRect pad{};
  GetPadding(pad);
  const bool dark = styles->IsDark();
  const TColor32 c1 = styles->Store->BlendColor(dark ? -0.2f : 0.4f);
  const TColor32 c2 = styles->Store->BlendColor(dark ? 0.5f : -0.1f);
  // Two touching one-pixel rows form the line, and a dark style reverses the sign of both blends.
  surface->FillRect({pad.Left, pad.Top, Width - pad.Right, pad.Top + 1}, c1);
  surface->FillRect({pad.Left, pad.Top + 1, Width - pad.Right, pad.Top + 2}, c2);
}

}  // namespace qel
