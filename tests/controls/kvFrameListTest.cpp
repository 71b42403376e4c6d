/*
 * Drives the item list, the scroll box and the list box that joins them with routed keys, mouse
 * events and wheel steps, then checks focus, selection, positions and logged drawing. Keys reach
 * the control that has the focus, so a test focuses its list before sending them. Within a test
 * the steps build on each other: focused item, anchor and scroll offset carry over from one key or
 * click to the next. Expected positions rest on 8-pixel characters and 22-pixel items.
 */
#include "controls/kvFrameList.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "app/kvKeyInput.h"
#include "controls/kvFrameListBox.h"
#include "controls/kvFrameScrollBox.h"

using namespace qel;
using qeltest::RouteMouse;

namespace {

constexpr uint16_t kUp = 38, kDown = 40, kHome = 36, kEnd = 35, kPgUp = 33, kPgDn = 34;

struct FrameList : qeltest::ControlFixture {
  // The items are named with a single digit, which holds for up to ten of them. The size is set
  // after they are added because the height depends on them, and the list is focused so that Key
  // reaches it.
  TFrameList* MakeList(int n) {
    auto* list = NewControl<TFrameList>(root->AddChildFrame());
    for (int i = 0; i < n; ++i) list->AddItem(u"Item " + UString(1, char16_t(u'0' + i)));
    list->SetSize(100, list->GetHeightFor(100));
    TFrameControl::SetFocus(list);
    return list;
  }
  // One character per item in list order, # for selected, so "##." means that the first two of
  // three are selected.
  std::string Selection(TFrameList* list) {
    std::string s;
    for (TFrameListItem* item : list->Items) s += item->Selected ? '#' : '.';
    return s;
  }
  int32_t Focused(TFrameList* list) {
    TFrameListItem* f = list->GetFocusedItem();
    return f ? f->ItemIndex : -1;
  }
};

using FrameScrollBox = qeltest::ControlFixture;
using FrameListBox = FrameList;

}  // namespace

TEST_F(FrameList, InsertBoundsLayoutAndSizes) {
  TFrameList* list = MakeList(0);
  // An index may run from 0 to the count. In an empty list that leaves 0, and both -1 and 1 are
  // refused with null.
  EXPECT_EQ(list->InsertItem(-1, u"x"), nullptr);
  EXPECT_EQ(list->InsertItem(1, u"x"), nullptr);
  EXPECT_NE(list->InsertItem(0, u"b"), nullptr);
  // Inserting at the front moves b to index 1, and the indexes are renumbered.
  TFrameListItem* a = list->InsertItem(0, u"a");
  list->AddItem(u"longer");
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(a->ItemIndex, 0);
  EXPECT_EQ(list->GetItem(1)->GetCaption(false)->Text, u"b");
  // Padding 6 + 3 at 96 dpi around 8-pixel characters of 16-pixel lines.
  EXPECT_EQ(list->GetWidth(), 6 + 6 * 8 + 6);
  // An item is 3 + 16 + 3 = 22 high, so the second one spans 22 to 44.
  EXPECT_EQ(list->GetItem(1)->GetBoundsRect(), (TRect{0, 22, 100, 44}));
  list->GetItem(1)->SetVisible(false);
  EXPECT_EQ(list->GetItem(2)->GetPos().Y, 22) << "a hidden item takes no height";
  EXPECT_EQ(list->GetWidth(), 60) << "but counts for the width";
  TFrameListItem* div = list->AddDivider(3, -1);
  // Padding of 3 above and below plus the two one-pixel lines.
  EXPECT_EQ(div->GetHeightFor(100), 3 + 3 + 2);
  EXPECT_FALSE(div->IsSelectable());
}

TEST_F(FrameList, KeysMoveTheFocusAndSelectWithShiftAndCtrl) {
  TFrameList* list = MakeList(5);
  // With no item focused, Down goes to the first one.
  Key(1, kDown);
  EXPECT_EQ(Focused(list), 0);
  Key(1, kDown, kShiftShift);
  EXPECT_EQ(Selection(list), ".#...") << "without MultiSelect Shift+Down is Down";
  list->MultiSelect = true;
  // Home selects item 0 alone and makes it the anchor from which the two Shift steps extend the
  // range.
  Key(1, kHome);
  Key(1, kDown, kShiftShift);
  Key(1, kDown, kShiftShift);
  EXPECT_EQ(Selection(list), "###..");
  EXPECT_EQ(list->Anchor, list->GetItem(0));
  Key(1, kDown, kShiftCtrl);  // moves the focus, keeps the selection
  EXPECT_EQ(Focused(list), 3);
  EXPECT_EQ(Selection(list), "###..");
  // Ctrl+Space toggles the focused item and makes it the anchor, and the anchor's state then
  // decides what a Ctrl+Shift range does.
  Key(1, kVkSpace, kShiftCtrl);
  EXPECT_EQ(Selection(list), "####.");
  EXPECT_EQ(list->Anchor, list->GetItem(3));
  Key(1, kVkSpace, kShiftCtrl);
  EXPECT_EQ(Selection(list), "###..");
  // The range from the anchor to the focus is items 3 and 4. Item 3 was just cleared, so both are
  // cleared, and items 0 to 2 stay selected because Ctrl is held.
  Key(1, kDown, kShiftShift | kShiftCtrl);  // extends with the anchor's (now cleared) state
  EXPECT_EQ(Selection(list), "###..");
  Key(1, kHome);
  EXPECT_EQ(Selection(list), "#....");
  Key(1, kEnd);
  EXPECT_EQ(Focused(list), 4);
  EXPECT_EQ(Selection(list), "....#");
  Key(1, kDown);
  EXPECT_EQ(Focused(list), 4);
  // The focus stays on the last item without WrapKeys; with it Down goes on to item 0.
  list->WrapKeys = true;
  Key(1, kDown);
  EXPECT_EQ(Focused(list), 0);
  list->AutoSelect = false;
  Key(1, kDown);
  EXPECT_EQ(Selection(list), "#....") << "without AutoSelect the selection stays";
  EXPECT_EQ(list->Anchor, list->GetItem(1)) << "but the anchor follows";
}

TEST_F(FrameList, OnlyDividersLeaveTheFocusWhereItIs) {
  auto* list = NewControl<TFrameList>(root->AddChildFrame());
  list->AddDivider(0, -1);
  list->AddDivider(1, 4);
  list->SetSize(100, 50);
  TFrameControl::SetFocus(list);
  // Dividers can't be selected, so none of the four keys finds a target and the focus stays null.
  for (uint16_t k : {kHome, kEnd, kUp, kDown}) Key(1, k);
  EXPECT_EQ(list->GetFocusedItem(), nullptr);
}

TEST_F(FrameList, RemovingTheFocusedItemFocusesTheNextOrAtTheEndThePrevious) {
  TFrameList* list = MakeList(3);
  list->SetFocusedChild(list->GetItem(1));
  // The pointer is fetched before the removal because the item moves from index 2 to 1 afterwards.
  TFrameListItem* next = list->GetItem(2);
  // Releasing the list's reference destroys an item.
  TRefObject::Release(list->GetItem(1));
  EXPECT_EQ(list->GetFocusedItem(), next);
  EXPECT_EQ(next->ItemIndex, 1);
  // This was the last item, so there is no next one and the focus falls back to item 0.
  TRefObject::Release(next);
  EXPECT_EQ(Focused(list), 0);
}

TEST_F(FrameList, MouseSelectionWithModifiersAndHotTracking) {
  TFrameList* list = MakeList(4);
  list->MultiSelect = true;
  // A click takes a press and a release on the same item, both with the same modifier state.
  auto click = [&](int i, uint8_t state) {
    TFrameListItem* item = list->GetItem(i);
    RouteMouse(item, 1, 5, 5, false, 0, state);
    RouteMouse(item, 2, 5, 5, true, 1, state);
  };
  auto clicks = MakeRef<qeltest::TEventCounter>(list->GetItem(2), kCtrlEvClick);
  click(0, 0);
  // Item 0 is the anchor from the plain click, so the Shift click selects 0 to 2. The Ctrl clicks
  // after it toggle one item each: 3 goes in, 1 comes out.
  click(2, kShiftShift);
  EXPECT_EQ(Selection(list), "###.");
  EXPECT_EQ(clicks->Count, 1);
  click(3, kShiftCtrl);
  EXPECT_EQ(Selection(list), "####");
  click(1, kShiftCtrl);
  EXPECT_EQ(Selection(list), "#.##");
  click(2, 0);
  EXPECT_EQ(Selection(list), "..#.") << "a plain click collapses the selection";
  list->MultiSelect = false;
  list->HotTrack = true;
  bool hovering = false;
  auto focus = MakeRef<qeltest::TEventCounter>(list, kCtrlEvFocusedChildChanged);
  // HoverSelecting is set just while the hover changes the focus and is false again when
  // RouteMouse returns, so it has to be sampled inside the event.
  focus->OnEvent = [&] { hovering = list->HoverSelecting; };
  RouteMouse(list->GetItem(3), 0, 5, 5, false);
  EXPECT_EQ(Focused(list), 3);
  EXPECT_TRUE(hovering);
  EXPECT_FALSE(list->HoverSelecting);
  // With HotTrack the focus follows the mouse, so leaving the item clears it.
  list->GetItem(3)->MouseLeave();
  EXPECT_EQ(list->GetFocusedItem(), nullptr);
}

TEST_F(FrameList, ConsecutiveSelectedItemsShareOneOutline) {
  TFrameList* list = MakeList(3);
  list->MultiSelect = true;
  list->SelectAll();
  auto surface = MakeRef<qeltest::TLogSurface>();
  list->GetItem(0)->Paint(surface.get());
  const size_t first = surface->Log.size();
  list->GetItem(1)->Paint(surface.get());
  EXPECT_EQ(first, 5u) << "fill and four edges";
  // A fill and three edges: the line between the two items is the bottom edge already drawn by the
  // upper one.
  EXPECT_EQ(surface->Log.size() - first, 4u) << "no top edge below a selected item";
}

TEST_F(FrameScrollBox, BarsComeWithTheContentAndOffsetsStayInRange) {
  auto* box = NewControl<TFrameScrollBox>(root->AddChildFrame());
  box->SetSize(100, 100);
  box->Content->SetSize(80, 80);
  EXPECT_EQ(box->ScrollBars, 0);
  EXPECT_EQ(box->Viewport->Width, 100);
  // Wider only, but the horizontal bar takes height enough to need the vertical one too.
  box->Content->SetSize(150, 90);
  // 150 is wider than 100, which brings the horizontal bar. It takes 16 of the height, and the 90
  // high content no longer fits into the remaining 84.
  EXPECT_EQ(box->ScrollBars, kScrollBarHorz | kScrollBarVert);
  EXPECT_EQ(box->Viewport->Width, 84);
  EXPECT_EQ(box->Viewport->Height, 84);
  box->VertScrollBar->SetPosition(1, box->VertScrollBar->PageSize, true);
  // The furthest offset is viewport minus content, 84 - 90 = -6. A content height of 86 makes it
  // 84 - 86 = -2, so the old offset has to move back.
  EXPECT_EQ(box->Content->GetPos().Y, -6);
  box->Content->SetSize(150, 86);
  EXPECT_EQ(box->Content->GetPos().Y, -2) << "a shrunk content comes back into range";
  box->Content->SetPos(20, 20);
  // A positive offset would leave a gap before the content, so it is limited to 0.
  EXPECT_EQ(box->Content->GetPos(), (TPoint{0, 0}));
  box->SetScrollBars(0);
  EXPECT_EQ(box->ScrollBars, kScrollBarHorz | kScrollBarVert) << "ignored while automatic";
  box->SetAutoScrollBars(false);
  // The content now fits the viewport exactly. With automatic bars off the vertical bar stays and
  // is disabled rather than removed.
  box->Content->SetSize(84, 84);
  EXPECT_FALSE(box->VertScrollBar->IsEnabled()) << "nothing to scroll";
  box->SetScrollBars(kScrollBarVert);
  box->SetSize(100, 30);
  // The bar doesn't shrink with the box beyond its minimum length.
  EXPECT_EQ(box->VertScrollBar->Height, kMinScrollBarLength);
  EXPECT_EQ(box->HorzScrollBar, nullptr);
}

TEST_F(FrameListBox, PagingWheelCtrlAAndScrollingTheFocusIntoView) {
  auto* box = NewControl<TFrameListBox>(root->AddChildFrame());
  box->SetSize(120, 110);  // five 22-pixel items
  for (int i = 0; i < 20; ++i) box->List->AddItem(u"Item");
  EXPECT_TRUE(box->VertScrollBar);
  EXPECT_EQ(box->Content->Height, 440);
  TFrameControl::SetFocus(box->List);
  Key(1, kPgDn);
  EXPECT_EQ(Focused(box->List), 0) << "no focused item: the first";
  Key(1, kPgDn);
  // Items 0 to 4 fill the 110 pixels, and item 4 ends exactly at the bottom edge.
  EXPECT_EQ(Focused(box->List), 4) << "the last item ending inside the page";
  Key(1, kPgDn);
  EXPECT_EQ(Focused(box->List), 8) << "one page further";
  // Item 8 ends at 9 * 22 = 198, so the content moves to 110 - 198 = -88.
  EXPECT_EQ(box->Content->GetPos().Y, 110 - 9 * 22) << "scrolled up to the bottom edge";
  Key(1, kPgUp);
  EXPECT_EQ(Focused(box->List), 4);
  // Item 4 starts at 88, so at -88 it already stands at the top edge of the viewport.
  EXPECT_EQ(box->Content->GetPos().Y, -4 * 22) << "scrolled down to the top edge";
  EXPECT_FALSE(Key(1, 'A', kShiftCtrl)) << "no MultiSelect: unhandled";
  box->List->MultiSelect = true;
  EXPECT_TRUE(Key(1, 'A', kShiftCtrl));
  EXPECT_EQ(Selection(box->List), std::string(20, '#'));
  auto wheel = MakeRef<TMouseData>();
  wheel->Kind = 4;
  wheel->Wheel.Lines = -2;
  // The event is given to an item, and the content moves all the same: the wheel travels from the
  // item up to the scroll box. It ends at -88 - 44 = -132.
  box->List->GetItem(5)->MouseEvent(*wheel);
  EXPECT_EQ(box->Content->GetPos().Y, -4 * 22 - 2 * 22) << "two item heights per two steps";
}

TEST_F(FrameListBox, AnEmptyOrShortListFitsTheViewport) {
  auto* box = NewControl<TFrameListBox>(root->AddChildFrame());
  box->SetSize(120, 110);
  EXPECT_EQ(box->Content->Width, box->Viewport->Width);
  EXPECT_EQ(box->Content->Height, 0);
  EXPECT_EQ(box->ScrollBars, 0);
  box->List->AddItem(u"ab");
  EXPECT_EQ(box->List->Width, 6 + 16 + 6) << "keeps its preferred width";
  box->ListFillsContent = true;
  // ListFillsContent is a plain field, so the width changes when the layout is asked for.
  box->UpdateListLayout();
  EXPECT_EQ(box->List->Width, 120);
  auto wheel = MakeRef<TMouseData>();
  wheel->Kind = 4;
  wheel->Wheel.Lines = -3;
  box->List->GetItem(0)->MouseEvent(*wheel);
  // One 22-pixel item is less than the 110-pixel viewport, so there is nothing to scroll and the
  // wheel leaves the offset at 0.
  EXPECT_EQ(box->Content->GetPos().Y, 0);
}

TEST_F(FrameList, ADisabledListPaintsItsItemsInTheTextBackgroundWithTheLightText) {
  TFrameList* list = MakeList(2);
  list->SetEnabled(false);
  TFrameListItem* item = list->GetItem(0);
  TFontParams f{};
  item->GetFontParams(f);
  const TControlStyles* styles = root->Styles.get();
  EXPECT_EQ(FColorToColor32(f.Colors.TextColor, 255), styles->Light3D | 0xFF000000u);
  auto surface = MakeRef<qeltest::TLogSurface>();
  item->Paint(surface.get());
  ASSERT_FALSE(surface->Log.empty());
  // The log starts with a fill over the whole item, 100 wide and 22 high.
  EXPECT_EQ(surface->Log[0], "fill 0,0,100,22");
  // A divider of the light scheme: two one-pixel lines inside the padding.
  TFrameListItem* div = list->AddDivider(2, -1);
  div->SetWidth(100);
  auto lines = MakeRef<qeltest::TLogSurface>();
  div->Paint(lines.get());
  // The lines run from 6 to 100 - 6 = 94 and start below the upper padding of 3.
  EXPECT_EQ(lines->Log, (std::vector<std::string>{"fill 6,3,94,4", "fill 6,4,94,5"}));
}
