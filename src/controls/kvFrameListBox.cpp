/*
 * Wraps a list that cannot scroll in a scroll box and keeps content size, offset and focus in
 * step. The constructor subscribes the box to the list's events; HandleEvent then turns a list
 * change into a new layout, a focus change into scrolling, and wheel and key events into Wheel and
 * PageKey. The scroll position is the content panel's own position: its Y is zero at the top and
 * negative once scrolled down, so an item's place in the viewport is its top plus that Y.
 */
#include "controls/kvFrameListBox.h"

#include <algorithm>

#include "app/kvForms.h"
#include "app/kvKeyInput.h"

namespace qel {

namespace {

constexpr uint16_t kVkPrior = 33, kVkNext = 34, kVkA = 65;

}  // namespace

TFrameListBox::TFrameListBox(Ref<TDrawFrame> frame) : TFrameScrollBox(std::move(frame)) {
  if (TControlStyles* styles = GetStyles()) Viewport->SetColor(styles->TextFone);
  List = CreateList(AddChildFrame());
  SetName(List, u"list");
  ListFillsContent = false;
  List->SetColor(0);
  static constexpr int32_t kEvents[] = {kCtrlEvChanged, kCtrlEvMouse, kCtrlEvKeyDown, kCtrlEvFocusedChildChanged};
  GetEvents(List)->SubscribeMany(kEvents, this);
}

TFrameList* TFrameListBox::CreateList(Ref<TDrawFrame> frame) { return NewControl<TFrameList>(std::move(frame)); }

void TFrameListBox::Resized() {
  TFrameScrollBox::Resized();
  UpdateListLayout();
}

int32_t TFrameListBox::GetWidth() { return (List ? List->GetWidth() : 0) + (Width - Viewport->Width); }

bool TFrameListBox::HitTest(int32_t x, int32_t y) { return AcceptMouse && x >= 0 && x < Width && y >= 0 && y < Height; }

void TFrameListBox::MouseEvent(TMouseData& mouse) {
  TFrameScrollBox::MouseEvent(mouse);
  if (AcceptMouse && mouse.Kind == 1 && !mouse.Captured && List && List->IsTabStop()) SetFocus(List);
}

void TFrameListBox::UpdateListLayout() {
  if (!List) return;
  int32_t w = List->GetWidth();
  int32_t h = List->GetHeightFor(w);
  Content->SetSize(w, h);
  if (Content->Width < Viewport->Width) {
    Content->SetSize(Viewport->Width, h);
    Content->SetPos(0, Content->GetPos().Y);
  } else if (ShrinkToViewport && Content->Width > Viewport->Width) {
    Content->SetSize(Viewport->Width, h);
    Content->SetPos(0, Content->GetPos().Y);
    w = Content->Width;
    h = Content->Height;
  }
  // Content that fits goes back to the top; an offset kept from a longer list would leave the
  // first rows out of view.
  if (Content->Height <= Viewport->Height) Content->SetPos(Content->GetPos().X, 0);
  if (ListFillsContent) List->SetSize(Content->Width, Content->Height);
  else List->SetSize(w, h);
  // The list keeps its width here and overhangs the content: a list of 300 in a viewport of 200
  // gets content of 200. After the ShrinkToViewport branch w is already 200, so nothing changes.
  if (ClipToViewport && Viewport->Width < w) Content->SetSize(Viewport->Width, h);
  if ((ListBoxFlags & kListBoxAverageSteps) && List->GetCount() > 0)
    SetVerticalSteps(Content->Height / List->GetCount(), Viewport->Height);
}

// With a viewport 100 high and an offset of 0, a rectangle from 120 to 140 gives 100 - 140 = -40,
// which puts its bottom on the lower edge. The top edge is tested first.
void TFrameListBox::ScrollIntoView(const TRect& rect) {
  const TPoint p = Content->GetPos();
  if (rect.Top + p.Y < 0) Content->SetPos(p.X, -rect.Top);
  else if (rect.Bottom + p.Y >= Viewport->Height) Content->SetPos(p.X, Viewport->Height - rect.Bottom);
}

void TFrameListBox::ScrollIntoView(TFrameListItem* item) {
  if (item) ScrollIntoView(item->GetBoundsRect());
}

TFrameListItem* TFrameListBox::PageDownTarget(int32_t top, int32_t height) {
  TFrameListItem* result = nullptr;
  for (TFrameListItem* item = List->GetFocusedItem(); item; item = List->FindNextItem(item, true)) {
    const int32_t bottom = item->GetBoundsRect().Bottom;
    if (bottom < top || bottom > top + height) break;
    result = item;
  }
  return result;
}

TFrameListItem* TFrameListBox::PageUpTarget(int32_t top, int32_t height) {
  TFrameListItem* result = nullptr;
  for (TFrameListItem* item = List->GetFocusedItem(); item; item = List->FindPrevItem(item, true)) {
    const int32_t t = item->GetBoundsRect().Top;
    if (t < top || t > top + height) break;
    result = item;
  }
  return result;
}

void TFrameListBox::Wheel(TMouseData& mouse) {
  if (Content->Height <= Viewport->Height) return;
  if (!ClaimWheelDelta(mouse.Wheel, this)) return;
  int32_t dy;
  if (ListBoxFlags & kListBoxWheelLines) {
    dy = mouse.Wheel.Lines * VertSteps.Line;
  } else {
    dy = mouse.Wheel.Lines * (List->Theme ? List->Theme->GetItemHeight(Frame()) : 16);
  }
  const TPoint p = Content->GetPos();
  // The scroll box's layout clamps the offset.
  Content->SetPos(p.X, p.Y + dy);
}

// The first press goes to the last item that fits the current view; when the focus is there
// already, the page is measured from the item itself. With rows of 20, a viewport of 100 and no
// scrolling yet, Page Down on the fifth row (80 to 100) finds that row again, then searches from
// 80 to 180 and lands on the ninth.
void TFrameListBox::PageKey(TKeyboardData& key, bool down) {
  TFrameListItem* focused = List->GetFocusedItem();
  TFrameListItem* target;
  if (focused) {
    // The wheel moves the content without the focus, so the focused item may be out of view, where
    // the searches would return nil.
    ScrollIntoView(focused);
    const int32_t top = -Content->GetPos().Y, h = Viewport->Height;
    target = down ? PageDownTarget(top, h) : PageUpTarget(top, h);
    if (target == focused) {
      const TRect r = focused->GetBoundsRect();
      target = down ? PageDownTarget(r.Top, h) : PageUpTarget(r.Bottom - h, h);
    }
  } else {
    target = List->FindNextItem(nullptr, true);
  }
  List->SetFocusedChild(target);
  key.Handled = true;
}

void TFrameListBox::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameScrollBox::HandleEvent(sender, param, data);
  if (!List || sender != List) return;
  switch (param) {
    case kCtrlEvChanged: UpdateListLayout(); break;
    case kCtrlEvMouse:
      if (auto* m = As<TMouseData>(data); m && m->Kind == 4) Wheel(*m);
      break;
    case kCtrlEvKeyDown:
      if (auto* key = As<TKeyboardData>(data); key && key->Kind == 1) {
        const bool ctrl = key->State & kShiftCtrl;
        if ((key->Code == kVkPrior || key->Code == kVkNext) && !ctrl) {
          PageKey(*key, key->Code == kVkNext);
        } else if (key->Code == kVkA && (key->State & (kShiftCmd | kShiftShift | kShiftAlt | kShiftCtrl)) == kShiftCtrl &&
                   List->MultiSelect) {
          List->SelectAll();
          key->Handled = true;
        }
      }
      break;
    case kCtrlEvFocusedChildChanged: ScrollIntoView(List->GetFocusedItem()); break;
  }
}

}  // namespace qel
