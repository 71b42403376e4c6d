/*
 * Implements a tab control with scroll arrows, tab buttons, pages and one common page behind them,
 * taking looks and measures from a shared theme. Layout decides which tabs are in view, cut or
 * scrolled out, and the buttons clip and draw themselves by those flags. Mouse presses, keys and
 * calls end in SelectPage, which scrolls the tab into view if needed and swaps the pages. Images
 * are built when first needed and dropped when the state they show changes. LayoutBusy keeps
 * button resizes made by a layout from starting another one.
 */
#include "controls/kvThemedTabControl.h"

#include <algorithm>
#include <cmath>

#include "app/kvDrawers.h"
#include "app/kvKeyInput.h"
#include "foundation/kvTime.h"

namespace qel {

TCreateTabControlProc CreateTabControlHook = nullptr;

namespace {

// Cutting the milliseconds to 32 bits makes the count wrap after about 49.7 days, so ticks must be
// compared by their difference, not by their order.
uint32_t DefaultTick() { return uint32_t(GetTickCount64Ms()); }

// A selected tab's right edge leaves this much of the next tab in view.
constexpr int32_t kNextTabGlimpse = 12;
// Lower limit for both width and height whenever AutoSizeToContent sets a size.
constexpr int32_t kMinAutoSize = 50;
constexpr uint16_t kVkTab = 9;

TRect Union(const TRect& a, const TRect& b) {
  // An empty rectangle gives way to the other one. That lets callers start from {0, 0, 0, 0}
  // without pulling the result to the origin.
  if (a.Right <= a.Left || a.Bottom <= a.Top) return b;
  if (b.Right <= b.Left || b.Bottom <= b.Top) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

TRect ChildrenUnion(TFrameControl* c) {
  TRect u{0, 0, 0, 0};
  for (int32_t i = 0; i < c->ChildCount; ++i) u = Union(u, c->Child(i)->GetBoundsRect());
  return u;
}

// Pages follow their children's rectangles for the control's automatic size.
void WatchChildGeometry(TFrameControl* page, TFrameControl* child) {
  TFrameControl::GetEvents(child)->Subscribe(kCtrlEvResized, page);
  TFrameControl::GetEvents(child)->Subscribe(kCtrlEvMoved, page);
}

// True when the event was a child's move or resize: the bounds are taken anew and the control
// sizes itself to them.
bool ChildGeometryChanged(TFrameControl* page, TThemedTabControl* control, TRefObject* sender, int32_t param,
                          TRect& bounds) {
  auto* child = As<TFrameControl>(sender);
  // A child that has since moved to another parent may still send events here; they must not
  // change this page's bounds.
  if (!child || child->Parent != page || (param != kCtrlEvResized && param != kCtrlEvMoved)) return false;
  // bounds is the page's own ChildrenBounds, which AutoSizeToContent reads, so it has to be stored
  // before that call.
  bounds = ChildrenUnion(page);
  control->AutoSizeToContent();
  return true;
}

// A page has the size of the control's page area.
void PageAreaSize(TThemedTabControl* control, int32_t& w, int32_t& h) {
  const TRect r = control->Theme->GetPageRect(control->Size(), control->IsBottom());
  // A control smaller than its frame and strip can yield an inverted rectangle; the page size then
  // becomes 0 instead of negative.
  w = std::max(0, r.Right - r.Left);
  h = std::max(0, r.Bottom - r.Top);
}

TFrameTabControl* CreateThemedTabControl(Ref<TDrawFrame> frame, UStringView name) {
  auto* control = NewControl<TThemedTabControl>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(control, name);
  return control;
}

}  // namespace

// The clock for the arrows' auto-repeat, held in a variable so that it can be replaced.
TTabControlTickFunc TabControlTick = DefaultTick;

// ---- push controls ------------------------------------------------------------------------------

TImage* TPushControl::GetImage() {
  // BuildImage sets the image and its offset together. If it leaves the image null, the next call
  // tries again.
  if (!Image) BuildImage(Image, ImageOffset);
  return Image.get();
}

void TPushControl::DropImage() {
  // Without a built image there is nothing to throw away, and no repaint is requested either.
  if (!Image) return;
  Image.reset();
  Invalidate();
}

TRect TPushControl::GetImageRect() {
  // Fetched before ImageOffset is read, because building the image is what sets the offset. The
  // result is in the control's own coordinates.
  TImage* image = GetImage();
  if (!image) return {0, 0, 0, 0};
  return {ImageOffset.X, ImageOffset.Y, ImageOffset.X + image->Params.Size.X, ImageOffset.Y + image->Params.Size.Y};
}

void TPushControl::SetPressed(bool pressed) {
  Pressed = pressed;
  DropImage();
}

void TPushControl::MouseEvent(TMouseData& mouse) {
  if (mouse.Kind == 0) {
    const bool hover = mouse.Hit != 0;
    if (hover != Hover) {
      Hover = hover;
      DropImage();
    }
  } else if (mouse.Kind == 1 && mouse.Button == 1) {
    SetPressed(true);
  } else if (mouse.Kind == 2 && Pressed) {
    // The pressed state ends before Click runs. A release after the pointer has left the control
    // only clears that state, because Hover is false by then.
    SetPressed(false);
    if (Hover) Click();
  }
  TFrameControl::MouseEvent(mouse);
}

void TPushControl::MouseLeave() {
  if (Hover) {
    Hover = false;
    DropImage();
  }
  TFrameControl::MouseLeave();
}

void TPushControl::Paint(TDrawSurfaceEx* surface) {
  if (!Shown) return;
  if (TImage* image = GetImage()) {
    const TRect r = GetImageRect();
    surface->DrawImageAt(image, r, r.Left, r.Top);
  }
}

void TPushControl::GetPaintBounds(TRect& rect) {
  TFrameControl::GetPaintBounds(rect);
  // Tests Image itself, not GetImage, so that asking for the bounds never builds an image. The
  // image's offset and size may take it beyond the control's rectangle.
  if (Image) rect = Union(rect, GetImageRect());
}

void TPushControl::Dispose() {
  Image.reset();
  inherited::Dispose();
}

// ---- arrows -------------------------------------------------------------------------------------

TThemedTabArrow::TThemedTabArrow(Ref<TDrawFrame> frame, TThemedTabControl* control, int32_t direction)
    : TPushControl(std::move(frame)), Control(control), Direction(direction) {
  // Arrows stay hidden until PlaceArrows finds that the tabs do not fit.
  Shown = false;
}

void TThemedTabArrow::BuildImage(Ref<TImage>& image, TPoint& offset) {
  const int32_t state = Pressed ? kTabStateSelected : Hover ? kTabStateHot : 0;
  image = Control->Theme->DrawArrow(Control->Theme->GetStateName(state, Control->IsBottom()), Direction,
                                    {Width, Height});
  offset = {0, 0};
}

void TThemedTabArrow::MouseEvent(TMouseData& mouse) {
  if (mouse.Kind == 1 && mouse.Button == 1) {
    // Starts the auto-repeat that Update carries on. The base class clicks on release, so a press
    // shorter than the repeat interval scrolls once, when the button comes up.
    Held = true;
    LastRepeat = TabControlTick();
    ScheduleUpdate();
  } else if (mouse.Kind == 2) {
    Held = false;
  }
  TPushControl::MouseEvent(mouse);
}

void TThemedTabArrow::MouseLeave() {
  // Ends the repeat although Pressed stays set until the release arrives.
  Held = false;
  TPushControl::MouseLeave();
}

void TThemedTabArrow::Update() {
  if (Held) {
    // Each update asks for the next one while the arrow is held; without this the repeat would
    // stop after the first.
    ScheduleUpdate();
    const uint32_t now = TabControlTick();
    if (Pressed && now - LastRepeat >= Control->Theme->RepeatInterval()) {
      Click();
      LastRepeat = now;
    }
  }
  TPushControl::Update();
}

void TThemedTabArrow::Click() {
  if (Direction == 1)
    Control->ScrollLeft();
  else
    Control->ScrollRight();
  TPushControl::Click();
}

// ---- tab buttons --------------------------------------------------------------------------------

TThemedTabButton::TThemedTabButton(Ref<TDrawFrame> frame, TThemedTabControl* control, TThemedPage* page)
    : TPushControl(std::move(frame)), Control(control), Page(page) {
  Caption = CreateCaption(AddChildFrame(), u"");
  // A caption that does not fit is cut by the clip from LayoutCaption instead of being shortened
  // with dots.
  Caption->EllipsisEnabled = false;
}

int32_t TThemedTabButton::PreferredWidth() {
  // A fixed width of 0 or less means that each tab is as wide as its caption needs.
  return Control->FixedTabWidth > 0 ? Control->FixedTabWidth : GetWidth();
}

int32_t TThemedTabButton::GetWidth() { return Control->Theme->GetTabWidthFor(Caption->GetWidth()); }

void TThemedTabButton::ConstrainSize(int32_t& w, int32_t& h) {
  // The requested size is ignored. A layout must therefore set ScrollLayoutActive, and
  // StretchWidth when stretching, before it sizes a button.
  h = Control->Theme->GetTabHeight(Frame());
  w = Control->ScrollLayoutActive ? PreferredWidth() : StretchWidth;
}

void TThemedTabButton::LayoutCaption() {
  const int32_t state = Page->Selected ? kTabStateSelected : 0;
  const TRect content = Control->Theme->GetContentRect({Width, Height});
  const TPoint shift = Control->Theme->GetCaptionOffset(state);
  const int32_t w = std::max(0, content.Right - content.Left);
  Caption->SetPos(content.Left + shift.X, content.Top + shift.Y);
  Caption->SetSize(w, Caption->GetHeightFor(w));
  const TPoint at = Caption->GetPos();
  // The clip is in the caption's coordinates and covers the button's area: a caption at (5, 3) in
  // a button of 100 by 20 gets (-5, -3, 95, 17).
  if (Caption->Frame()) Caption->Frame()->SetClip({-at.X, -at.Y, Width - at.X, Height - at.Y}, true);
}

void TThemedTabButton::SetEdgeKind(uint8_t kind) {
  // Layouts set this on every pass; returning early keeps the built image when nothing changed.
  if (kind == EdgeKind) return;
  EdgeKind = kind;
  DropImage();
}

void TThemedTabButton::SetPartFlags(uint8_t flags) {
  if (flags == PartFlags) return;
  PartFlags = flags;
  DropImage();
}

void TThemedTabButton::UpdateClip() {
  TDrawFrame* f = Frame();
  if (!f) return;
  // Hidden and scrolled-out tabs get an empty clip and cut ones the area of their image.
  // GetImageRect may build that image, so part flags and size must be set before this call.
  if (!Page->VisibleTab || Page->ScrolledOut)
    f->SetClip({0, 0, 0, 0}, true);
  else if (PartFlags)
    f->SetClip(GetImageRect(), true);
  else
    f->SetClip({0, 0, Width, Height}, true);
}

void TThemedTabButton::BuildImage(Ref<TImage>& image, TPoint& offset) {
  // Selection wins over hover. Pressed has no look of its own here, since pressing a tab already
  // selects its page.
  const int32_t state = Page->Selected ? kTabStateSelected : Hover ? kTabStateHot : 0;
  TFrameTabControlTheme* theme = Control->Theme;
  image = theme->DrawTab(theme->GetStateName(state, Control->IsBottom()), EdgeKind, PartFlags, {Width, Height}, offset);
}

void TThemedTabButton::SetPressed(bool pressed) {
  TPushControl::SetPressed(pressed);
  // The page changes on the press, not on the click that follows the release.
  if (pressed && !Page->ScrolledOut && !Page->Selected) Control->SelectPage(Page);
}

void TThemedTabButton::Resized() {
  TPushControl::Resized();
  LayoutCaption();
  // While the control lays out its tabs it resizes the buttons itself; calling Layout from here
  // would then re-enter it.
  if (!Control->LayoutBusy) {
    DropImage();
    Control->Layout();
  }
}

bool TThemedTabButton::HitTest(int32_t x, int32_t y) {
  // Tabs out of view keep a position and a size, so they have to refuse the mouse explicitly.
  return !Page->ScrolledOut && Page->VisibleTab && TPushControl::HitTest(x, y);
}

// ---- pages --------------------------------------------------------------------------------------

TThemedPage::TThemedPage(Ref<TDrawFrame> frame, TThemedTabControl* control)
    : TFramePage(std::move(frame)), Control(control) {}

TFrameControl* TThemedPage::GetButton() { return Button; }
// The page is created before its button, so Button can still be null here.
TFrameCaption* TThemedPage::GetCaption() { return Button ? Button->Caption : nullptr; }

void TThemedPage::SetSelected(bool selected) {
  // Set first, because the caption's shift and the tab's image are both worked out from
  // Page->Selected. The page's frame is shown or hidden by SelectPage, not here.
  Selected = selected;
  if (Button) {
    Button->LayoutCaption();
    Button->DropImage();
  }
  SetEnabled(selected);
}

void TThemedPage::SetVisibleTab(bool visible) {
  if (visible == VisibleTab) return;
  VisibleTab = visible;
  // The other tabs close or open the gap. Hiding the active page's tab leaves that page selected.
  Control->Layout();
  Control->Invalidate();
}

void TThemedPage::ConstrainSize(int32_t& w, int32_t& h) { PageAreaSize(Control, w, h); }

void TThemedPage::Resized() {
  TFramePage::Resized();
  if (Frame()) Frame()->SetVisible(Selected);
  if (Button) Button->DropImage();
}

void TThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  WatchChildGeometry(this, child);
}

void TThemedPage::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  // AddPage subscribes the page to its caption; a new text can change the tab's width and so move
  // every tab after it.
  if (Button && sender == Button->Caption && param == kCtrlEvChanged) {
    if (!ScrolledOut) Control->Layout();
    return;
  }
  if (ChildGeometryChanged(this, Control, sender, param, ChildrenBounds)) return;
  TFramePage::HandleEvent(sender, param, data);
}

TCommonThemedPage::TCommonThemedPage(Ref<TDrawFrame> frame, TThemedTabControl* control)
    : TFramePage(std::move(frame)), Control(control) {}

void TCommonThemedPage::ConstrainSize(int32_t& w, int32_t& h) {
  PageAreaSize(Control, w, h);
  if (Frame()) Frame()->SetClip({0, 0, w, h}, true);
}

void TCommonThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  WatchChildGeometry(this, child);
}

void TCommonThemedPage::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  if (ChildGeometryChanged(this, Control, sender, param, ChildrenBounds)) return;
  TFramePage::HandleEvent(sender, param, data);
}

// ---- the control --------------------------------------------------------------------------------

TThemedTabControl::TThemedTabControl(Ref<TDrawFrame> frame) : TFrameTabControl(std::move(frame)) {
  // The theme comes first, since creating and laying out the parts reads it. It is shared with
  // other controls that use the same styles.
  Theme = GetControlTheme<TSimpleTabControlTheme>(GetStyles(), TByteString(std::string_view("tabctrl")));
  TabAlign = Theme->InitialTabAlign();
  // AddPage places new frames relative to the common page and the first arrow, so both must exist
  // before any page is added.
  CommonPage = NewControl<TCommonThemedPage>(Frame()->InsertChildAt(0), this);
  for (int32_t i = 0; i < 2; ++i) Arrows[i] = NewControl<TThemedTabArrow>(AddChildFrame(), this, i);
  LayoutMode = 0;
  Layout();
}

TFramePage* TThemedTabControl::GetPage(int32_t index) {
  return index >= 0 && index < GetPageCount() ? Pages[size_t(index)] : nullptr;
}

TFramePage* TThemedTabControl::AddPage() {
  // Pages go in just before the arrows and tab buttons just after the common page, so the child
  // frames run: common page, tabs, pages, arrows.
  auto* page = NewControl<TThemedPage>(Frame()->InsertChildBefore(Arrows[0]->Frame()), this);
  page->Button = NewControl<TThemedTabButton>(Frame()->InsertChildAfter(CommonPage->Frame()), this, page);
  GetEvents(page->Button->Caption)->Subscribe(kCtrlEvChanged, page);
  page->SetBoundsRect(Theme->GetPageRect(Size(), IsBottom()));
  // A new page starts hidden and disabled; adding it does not select it, even when it is the
  // first.
  page->Frame()->SetVisible(false);
  page->SetEnabled(false);
  // The layouts use p->Button without a null check, so a page may join the list only once its
  // button exists.
  Pages.push_back(page);
  page->Button->SetPos(0, 0);
  page->Button->SetSize(30, Theme->GetTabHeight(Frame()));
  Layout();
  return page;
}

void TThemedTabControl::SetActivePage(TFramePage* page) {
  // Pages of another class or of another tab control are ignored.
  if (auto* p = As<TThemedPage>(page); p && p->Control == this) SelectPage(p);
}

void TThemedTabControl::SetTabPosition(int32_t position) {
  if (position == TabPosition) return;
  TabPosition = position;
  // The background and the tabs are drawn for top or bottom, so the old images no longer fit.
  DropImages();
  const TRect r = Theme->GetPageRect(Size(), IsBottom());
  CommonPage->SetBoundsRect(r);
  for (TThemedPage* p : Pages) p->SetPos(r.Left, r.Top);
  Layout();
}

void TThemedTabControl::SetLayoutMode(int32_t mode) {
  if (mode == LayoutMode) return;
  LayoutMode = mode;
  Layout();
}

void TThemedTabControl::SetTabWidth(int32_t width) {
  if (width == FixedTabWidth) return;
  FixedTabWidth = width;
  Layout();
}

void TThemedTabControl::SetAutoSize(int32_t flags) {
  // Bit 1 fits the width and bit 2 the height; 0 turns automatic sizing off.
  if (flags == AutoSizeFlags) return;
  AutoSizeFlags = flags;
  AutoSizeToContent();
}

bool TThemedTabControl::IsTabNavigationKey(const TKeyboardData& key, bool& next) {
  if (key.Code != kVkTab) return false;
  // The state must match exactly: Ctrl goes forward, Ctrl+Shift back, and any further modifier
  // makes it an ordinary key. next is written only when the result is true.
  if (key.State == kShiftCtrl) {
    next = true;
    return true;
  }
  if (key.State == (kShiftCtrl | kShiftShift)) {
    next = false;
    return true;
  }
  return false;
}

void TThemedTabControl::KeyDown(TKeyboardData& key) {
  TFrameTabControl::KeyDown(key);
  bool next = true;
  // The desktop delivers Ctrl+Tab as a key press without a character: both records count, and
  // the one that arrives first is handled.
  if (key.Handled || (key.Kind != 2 && key.Kind != 1) || !IsTabNavigationKey(key, next)) return;
  // The key counts as handled even when no other page can be selected, so it does not travel
  // further.
  if (TThemedPage* page = FindNextPage(next)) SelectPage(page);
  key.Handled = true;
}

TRect TThemedTabControl::StripRect(bool arrows) {
  TRect r = Theme->GetStripRect(Frame(), Size(), arrows, IsBottom());
  // Keeps the strip's width from going negative in a very narrow control.
  if (r.Right < r.Left) r.Right = r.Left;
  return r;
}

void TThemedTabControl::Layout() {
  // LayoutStretch may hand over to LayoutScroll directly, so the flag covers that path too.
  LayoutBusy = true;
  if (LayoutMode == 1)
    LayoutStretch();
  else
    LayoutScroll();
  LayoutBusy = false;
}

void TThemedTabControl::PlaceArrows(bool shown) {
  for (int32_t i = 0; i < 2; ++i) {
    TThemedTabArrow* a = Arrows[i];
    if (!a) continue;
    if (shown) a->SetBoundsRect(Theme->GetArrowRect(Frame(), Size(), i, IsBottom()));
    if (a->Shown != shown) {
      a->Shown = shown;
      // A hidden arrow must not go on repeating.
      if (!shown) a->Held = false;
      a->Invalidate();
    }
  }
}

// Works in row coordinates: x counts from the first tab's left edge, and the view shows
// ScrollOffset up to end. With three tabs of 100, a view of 200, an offset of 50 and no inset, end
// is 250: the first tab is cut on the left, the second is whole and the third is cut on the right.
void TThemedTabControl::LayoutScroll() {
  ScrollLayoutActive = true;
  TRect row = StripRect(false);
  int32_t avail = row.Right - row.Left;
  const int32_t h = Theme->GetTabHeight(Frame());
  const int32_t y = IsBottom() ? row.Top : row.Bottom - h;
  int32_t total = 0;
  for (TThemedPage* p : Pages)
    if (p->VisibleTab) total += p->Button->PreferredWidth();
  int32_t align = TabAlign;
  if (avail < total) {
    // A row that overflows cannot be centred, so only this pass uses another alignment; TabAlign
    // keeps its value. The arrows then take their share of the strip.
    if (align == 1) align = 3;
    row = StripRect(true);
    avail = row.Right - row.Left;
  } else if (align != 1) {
    ScrollOffset = 0;
  }
  const bool arrows = avail < total;
  int32_t x0 = row.Left;
  if (align == 1) {
    // A row of 200 in a strip of 300 starts 50 in.
    x0 = row.Left + (avail - total) / 2;
    ScrollOffset = 0;
  }
  int32_t end = ScrollOffset + avail;
  const int32_t inset = Theme->GetRowInsets().X;
  // Closes the gap at the row's end after tabs have gone or the control has grown. With a total of
  // 300, a view of 200 and an offset of 150, end is 350, so the offset falls back to 100.
  if (ScrollOffset > 0 && total < end) {
    ScrollOffset = std::max(0, ScrollOffset - (end - total));
    end = ScrollOffset + avail;
  }
  int32_t x = 0;
  for (TThemedPage* p : Pages) {
    TThemedTabButton* b = p->Button;
    if (!p->VisibleTab) {
      b->UpdateClip();
      continue;
    }
    const int32_t w = b->PreferredWidth();
    // Settled before the flags and the clip, since UpdateClip, HitTest and SetEdgeKinds go by it.
    p->ScrolledOut = x >= end || x + w + inset < ScrollOffset;
    if (!p->ScrolledOut) b->SetPartFlags(uint8_t((x < ScrollOffset ? kTabCutLeft : 0) | (x + w > end ? kTabCutRight : 0)));
    b->SetPos(x + x0 + inset - ScrollOffset, y);
    b->SetSize(w, h);
    b->UpdateClip();
    x += w;
  }
  // Needs the final positions and ScrolledOut states of all tabs, hence after the loop.
  SetEdgeKinds();
  PlaceArrows(arrows);
  Invalidate();
}

// Squeezes all visible tabs into the row with equal shares. If their natural widths fit, or no tab
// is visible, the scrolling layout is used instead.
void TThemedTabControl::LayoutStretch() {
  if (Pages.empty()) return;
  int32_t n = 0, total = 0;
  for (TThemedPage* p : Pages)
    if (p->VisibleTab) ++n, total += p->Button->GetWidth();
  TRect row = Theme->GetStripRect(Frame(), Size(), false, IsBottom());
  const TPoint insets = Theme->GetRowInsets();
  row.Left += insets.X;
  row.Right -= insets.Y;
  if (row.Right - row.Left >= total || n == 0) {
    LayoutScroll();
    return;
  }
  const int32_t h = Theme->GetTabHeight(Frame());
  const int32_t y = IsBottom() ? row.Top : row.Bottom - h;
  for (TThemedPage* p : Pages) p->Button->SetPartFlags(0);
  PlaceArrows(false);
  // From here on ConstrainSize gives the buttons their StretchWidth; with the flag still set,
  // SetSize below would bring back the preferred widths.
  ScrollLayoutActive = false;
  const float share = float(row.Right - row.Left) / float(n);
  TThemedTabButton* previous = nullptr;
  int32_t d = 0;
  for (TThemedPage* p : Pages) {
    if (!p->VisibleTab) {
      p->Button->UpdateClip();
      continue;
    }
    TThemedTabButton* b = p->Button;
    p->ScrolledOut = false;
    // Left edges and widths are rounded separately, so they can disagree by a pixel. A row of 100
    // from 0 with three tabs has a share of 33.33: the third tab would start at 67, but the second
    // ends at 66, so it moves to 66 and grows from 33 to 34.
    b->StretchWidth = int32_t(std::nearbyint(float(d + 1) * share - float(d) * share));
    int32_t x = int32_t(std::nearbyint(float(row.Left) + float(d) * share));
    if (previous) {
      const int32_t prevRight = previous->GetPos().X + previous->Width;
      if (x != prevRight) {
        b->StretchWidth += x - prevRight;
        x = prevRight;
      }
    }
    b->SetPos(x, y);
    if (b->Width != b->StretchWidth) {
      b->SetSize(b->StretchWidth, b->Height);
      // Dropped here because the button's Resized leaves its image alone while LayoutBusy is set.
      b->DropImage();
    }
    b->UpdateClip();
    previous = b;
    ++d;
  }
  if (previous) {
    // The last tab ends exactly at the row's end, whatever the rounding left over.
    previous->StretchWidth = row.Right - previous->GetPos().X;
    previous->SetSize(previous->StretchWidth, previous->Height);
    previous->UpdateClip();
  }
  SetEdgeKinds();
  Invalidate();
}

void TThemedTabControl::SetEdgeKinds() {
  // Only tabs in view count, so the first and last edges move along as the row scrolls.
  std::vector<TThemedTabButton*> shown;
  for (TThemedPage* p : Pages)
    if (p->VisibleTab && !p->ScrolledOut) shown.push_back(p->Button);
  if (shown.empty()) return;
  if (shown.size() == 1) {
    shown[0]->SetEdgeKind(Theme->SingleEdgeKind(TabAlign));
    return;
  }
  const TRect row = StripRect(ScrollLayoutActive && ArrowsShown());
  for (size_t i = 1; i + 1 < shown.size(); ++i) shown[i]->SetEdgeKind(kTabEdgeMiddle);
  shown.front()->SetEdgeKind(Theme->SameEdge(shown.front()->GetBoundsRect(), row) ? kTabEdgeFirstAtRowStart
                                                                                 : kTabEdgeFirst);
  shown.back()->SetEdgeKind(Theme->SameEdge(shown.back()->GetBoundsRect(), row) ? kTabEdgeLastAtRowEnd
                                                                               : kTabEdgeLast);
}

void TThemedTabControl::UpdatePageVisibility(TThemedPage* page) {
  if (page && page->Frame()) page->Frame()->SetVisible(page->Selected);
}

void TThemedTabControl::SelectPage(TThemedPage* page) {
  if (!page || page == ActivePage) return;
  TThemedPage* old = ActivePage;
  // Read before the old page is disabled and hidden below.
  const bool hadFocus = old && FocusedChild == old;
  if (old) old->SetSelected(false);
  // A cut or scrolled-out tab is brought into view first. ActivePage is set before Layout and
  // Changed, so both already see the new page.
  if (page->Button->PartFlags || page->ScrolledOut) {
    ScrollIntoView(page);
    page->SetSelected(true);
    ActivePage = page;
    Layout();
  } else {
    page->SetSelected(true);
    ActivePage = page;
  }
  Changed(nullptr);
  UpdatePageVisibility(old);
  UpdatePageVisibility(page);
  Invalidate();
  const TRect r = Theme->GetPageRect(Size(), IsBottom());
  // Resized passes new bounds only to the active page, so this one may still have those of an
  // earlier size.
  page->SetBoundsRect(r);
  if (hadFocus || FocusPageOnSelect) SetFocusedChild(page);
}

// Changes only ScrollOffset; the caller has to run Layout afterwards. With a view of 200, an
// offset of 0 and four tabs of 100, the third begins at 200 and ends at 300, so the offset becomes
// 300 - 200 + 12 = 112 and 12 pixels of the fourth show. The first and last page get no glimpse,
// having no neighbour on that side.
void TThemedTabControl::ScrollIntoView(TThemedPage* page) {
  const TRect row = StripRect(ArrowsShown());
  const int32_t avail = row.Right - row.Left;
  int32_t sum = 0;
  for (TThemedPage* p : Pages) {
    if (p == page) break;
    if (p->VisibleTab) sum += p->Button->PreferredWidth();
  }
  const int32_t w = page->Button->PreferredWidth();
  const bool first = !Pages.empty() && Pages.front() == page, last = !Pages.empty() && Pages.back() == page;
  if (sum >= ScrollOffset) {
    if (sum + w > ScrollOffset + avail) ScrollOffset = sum + w - avail + (last ? 0 : kNextTabGlimpse);
  } else {
    ScrollOffset = std::max(0, sum - (first ? 0 : kNextTabGlimpse));
  }
}

void TThemedTabControl::ScrollLeft() { ScrollOneTab(true); }
void TThemedTabControl::ScrollRight() { ScrollOneTab(false); }

void TThemedTabControl::ScrollOneTab(bool left) {
  // From the row's start (end): the last tab hidden before the first one in view, or that one
  // when it is cut on this side.
  const uint8_t cut = left ? kTabCutLeft : kTabCutRight;
  const int32_t n = int32_t(Pages.size());
  TThemedPage* target = nullptr;
  for (int32_t k = 0; k < n; ++k) {
    TThemedPage* p = Pages[size_t(left ? k : n - 1 - k)];
    if (!p->VisibleTab) continue;
    if (p->ScrolledOut) {
      // Each hidden tab replaces the one before it, so the walk ends with the one nearest the
      // view.
      target = p;
      continue;
    }
    if (p->Button->PartFlags & cut) target = p;
    break;
  }
  // Nothing is hidden or cut on this side, so the row is already at its end.
  if (!target) return;
  ScrollIntoView(target);
  Layout();
  Invalidate();
}

TThemedPage* TThemedTabControl::FindNextPage(bool next, TThemedPage* from) {
  if (Pages.empty()) return nullptr;
  if (!from) from = ActivePage;
  auto it = std::find(Pages.begin(), Pages.end(), from);
  // Without a page to start from, the first visible one is taken in either direction.
  if (!from || it == Pages.end()) {
    for (TThemedPage* p : Pages)
      if (p->VisibleTab) return p;
    return nullptr;
  }
  const int32_t n = int32_t(Pages.size()), start = int32_t(it - Pages.begin());
  // Adding n - 1 modulo n steps back by one: from 0 of 4 it gives 3. The walk passes every page
  // and stops back at the start, which is returned only if its own tab is visible.
  for (int32_t i = (start + (next ? 1 : n - 1)) % n;; i = (i + (next ? 1 : n - 1)) % n) {
    if (i == start) return Pages[size_t(i)]->VisibleTab ? Pages[size_t(i)] : nullptr;
    if (Pages[size_t(i)]->VisibleTab) return Pages[size_t(i)];
  }
}

void TThemedTabControl::AutoSizeToContent() {
  if (AutoSizeFlags == 0) return;
  TRect u{0, 0, 0, 0};
  for (TThemedPage* p : Pages) u = Union(u, p->ChildrenBounds);
  if (CommonPage) u = Union(u, CommonPage->ChildrenBounds);
  const TRect page = Theme->GetPageRect(Size(), IsBottom());
  int32_t dw = 0, dh = 0;
  // The surplus of the page area over the children's right edge; negative when they need more
  // room. An area of 300 with children up to 220 gives 80, so the control narrows by 80 and its
  // border keeps its width.
  if (AutoSizeFlags & 1) dw = (page.Right - page.Left) - std::max(0, u.Right);
  if (AutoSizeFlags & 2) dh = (page.Bottom - page.Top) - std::max(0, u.Bottom);
  // Ends the chain of resizes once the content fits exactly.
  if (dw == 0 && dh == 0) return;
  SetSize(std::max(Width - dw, kMinAutoSize), std::max(Height - dh, kMinAutoSize));
}

void TThemedTabControl::DropImages() {
  Background.reset();
  for (TThemedPage* p : Pages) p->Button->DropImage();
  Invalidate();
}

void TThemedTabControl::Resized() {
  Layout();
  DropImages();
  const TRect r = Theme->GetPageRect(Size(), IsBottom());
  // The other pages get their bounds when they are selected.
  if (CommonPage) CommonPage->SetBoundsRect(r);
  if (ActivePage) ActivePage->SetBoundsRect(r);
  TFrameTabControl::Resized();
  if (Frame()) Frame()->SetClip({0, 0, Width, Height}, true);
}

void TThemedTabControl::Paint(TDrawSurfaceEx* surface) {
  // An empty control has nothing to build a background for; the image is made on the first paint
  // with a real size.
  if (!Background && Width > 0 && Height > 0) {
    const TRect strip = StripRect(false);
    Background = Theme->DrawPageFrame(Theme->GetStateName(0, IsBottom()), strip.Bottom - strip.Top, Size());
    BackgroundOffset = {0, 0};
  }
  if (Background) {
    const TPoint s = Background->Params.Size;
    surface->DrawImageAt(Background.get(), {BackgroundOffset.X, BackgroundOffset.Y, BackgroundOffset.X + s.X,
                                            BackgroundOffset.Y + s.Y},
                         BackgroundOffset.X, BackgroundOffset.Y);
  }
  // With the arrows shown the strip is narrower, so cut tabs are not painted beneath them.
  const TRect strip = StripRect(ScrollLayoutActive && ArrowsShown());
  auto drawTab = [&](TThemedPage* p) {
    TImage* image = p->Button->GetImage();
    if (!image) return;
    const TPoint at = p->Button->GetPos();
    const TRect r = OffsetRect(p->Button->GetImageRect(), at);
    const TRect clip{std::max(r.Left, strip.Left), std::max(r.Top, strip.Top), std::min(r.Right, strip.Right),
                     std::min(r.Bottom, strip.Bottom)};
    if (clip.Left < clip.Right && clip.Top < clip.Bottom) surface->DrawImageAt(image, clip, r.Left, r.Top);
  };
  for (TThemedPage* p : Pages)
    if (p->VisibleTab && !p->ScrolledOut && p != ActivePage) drawTab(p);
  // Painted last, so that the active tab lies over its neighbours where their images overlap.
  if (ActivePage && ActivePage->VisibleTab && !ActivePage->ScrolledOut) drawTab(ActivePage);
}

void TThemedTabControl::GetPaintBounds(TRect& rect) {
  TFrameTabControl::GetPaintBounds(rect);
  rect = Union(rect, StripRect(false));
}

void ThemedTabControlInit() { CreateTabControlHook = &CreateThemedTabControl; }
void ThemedTabControlDone() { CreateTabControlHook = nullptr; }

}  // namespace qel
