#include "controls/kvThemedTabControl.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "app/kvKeyInput.h"
#include "common/ScopedHook.h"

using namespace qel;
using qeltest::RouteMouse;

namespace {

uint32_t g_now = 1000;
uint32_t FakeTick() { return g_now; }

// On the fixed-metric device a tab is 20 pixels high and 8 pixels per character plus 14 wide.
constexpr int32_t kTabH = 20;
int32_t TabW(int32_t chars) { return chars * qeltest::kCharWidth + 14; }

struct TabControl : qeltest::ControlFixture {
  TabControl() : tick(TabControlTick, &FakeTick) { g_now = 1000; }

  // Pages named "Page A", "Page B", ... (62 pixels each).
  TThemedTabControl* Make(int32_t width, int32_t pages) {
    tabs = static_cast<TThemedTabControl*>(CreateTabControlHook(root->AddChildFrame(), u"tabs"));
    tabs->SetSize(width, 200);
    for (int32_t i = 0; i < pages; ++i) AddPage(u"Page " + UString(1, char16_t(u'A' + i)));
    return tabs;
  }
  TThemedPage* AddPage(UStringView caption) {
    auto* page = static_cast<TThemedPage*>(tabs->AddPage());
    page->GetCaption()->SetText(caption);
    return page;
  }
  TThemedPage* Page(int32_t i) { return tabs->Pages[size_t(i)]; }
  TThemedTabButton* Tab(int32_t i) { return Page(i)->Button; }
  int32_t TabX(int32_t i) { return Tab(i)->GetPos().X; }
  void Click(TPushControl* c) {
    RouteMouse(c, 0, 3, 3, false);
    RouteMouse(c, 1, 3, 3, false);
    RouteMouse(c, 2, 3, 3, true);
  }

  qeltest::ScopedHook<TTabControlTickFunc> tick;
  TThemedTabControl* tabs = nullptr;
};

}  // namespace

TEST_F(TabControl, TabsThatFitStartAtTheLeftOrAreCentredWithoutArrows) {
  Make(400, 3);
  EXPECT_FALSE(tabs->ArrowsShown());
  EXPECT_EQ(tabs->ScrollOffset, 0);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Tab(i)->Width, TabW(6));
    EXPECT_EQ(Tab(i)->Height, kTabH);
    EXPECT_EQ(TabX(i), i * TabW(6));
    EXPECT_EQ(Tab(i)->GetPos().Y, 2) << "on the bottom of the 22-pixel row";
  }
  EXPECT_EQ(Tab(0)->EdgeKind, kTabEdgeFirstAtRowStart);
  EXPECT_EQ(Tab(1)->EdgeKind, kTabEdgeMiddle);
  EXPECT_EQ(Tab(2)->EdgeKind, kTabEdgeLast);
  tabs->SetTabAlign(1);
  tabs->Layout();
  EXPECT_EQ(TabX(0), (400 - 3 * TabW(6)) / 2);
  EXPECT_EQ(Tab(0)->EdgeKind, kTabEdgeFirst);
  // The stretch layout with tabs that fit is the scroll layout.
  tabs->SetTabAlign(0);
  tabs->SetLayoutMode(1);
  EXPECT_TRUE(tabs->ScrollLayoutActive);
  EXPECT_EQ(TabX(2), 2 * TabW(6));
  EXPECT_EQ(Tab(2)->Width, TabW(6));
  // The pages fill the page area; only the active one shows.
  EXPECT_EQ(Page(0)->GetBoundsRect(), (TRect{6, 26, 394, 194}));
  EXPECT_EQ(tabs->ActivePage, nullptr);
  tabs->SetActivePage(Page(1));
  EXPECT_TRUE(Page(1)->IsVisible());
  EXPECT_FALSE(Page(0)->IsVisible());
  EXPECT_TRUE(Page(1)->IsEnabled());
  EXPECT_FALSE(Page(0)->IsEnabled());
}

TEST_F(TabControl, OneTabMoreThanFitsBringsTheArrowsAndNarrowsTheRow) {
  // Four tabs fit exactly in 248 pixels; the fifth does not.
  Make(4 * TabW(6), 4);
  EXPECT_FALSE(tabs->ArrowsShown());
  AddPage(u"Page E");
  ASSERT_TRUE(tabs->ArrowsShown());
  const TRect row = tabs->StripRect(true);
  EXPECT_EQ(row.Right, 4 * TabW(6) - 2 * kTabH);
  EXPECT_EQ(tabs->Arrows[0]->GetBoundsRect(), (TRect{248 - kTabH, 2, 248, 2 + kTabH}));
  EXPECT_EQ(tabs->Arrows[1]->GetBoundsRect(), (TRect{248 - 2 * kTabH, 2, 248 - kTabH, 2 + kTabH}));
  // 208 pixels of row: tabs 0..2 whole, tab 3 cut on the right, tab 4 out of view.
  EXPECT_EQ(Tab(3)->PartFlags, kTabCutRight);
  EXPECT_TRUE(Page(4)->ScrolledOut);
  EXPECT_FALSE(Tab(4)->HitTest(1, 1));
  // Removing the fifth tab from the row takes the arrows away again.
  Page(4)->SetVisibleTab(false);
  EXPECT_FALSE(tabs->ArrowsShown());
}

TEST_F(TabControl, SelectingACutTabScrollsItIntoViewWithAGlimpseOfTheNext) {
  Make(4 * TabW(6), 6);
  const int32_t avail = 4 * TabW(6) - 2 * kTabH;
  tabs->SetActivePage(Page(3));
  EXPECT_EQ(tabs->ScrollOffset, 4 * TabW(6) - avail + 12);
  EXPECT_EQ(TabX(3) + TabW(6), avail - 12) << "its right edge, then 12 pixels of the next tab";
  EXPECT_EQ(Tab(3)->PartFlags, 0);
  // The last page needs no glimpse.
  tabs->SetActivePage(Page(5));
  EXPECT_EQ(TabX(5) + TabW(6), avail);
  // Back to the first: the row returns to its start.
  tabs->SetActivePage(Page(0));
  EXPECT_EQ(tabs->ScrollOffset, 0);
  EXPECT_EQ(TabX(0), 0);
}

TEST_F(TabControl, TheArrowsScrollOneTabAndRepeatWhileHeld) {
  Make(4 * TabW(6), 6);
  tabs->SetActivePage(Page(5));
  const int32_t offset = tabs->ScrollOffset;
  ASSERT_GT(offset, 0);
  ASSERT_TRUE(Tab(0)->PartFlags & kTabCutLeft || Page(0)->ScrolledOut);
  // A click on the left arrow brings the last tab hidden on the left fully into view.
  TThemedTabArrow* left = tabs->Arrows[1];
  Click(left);
  EXPECT_LT(tabs->ScrollOffset, offset);
  // Held: nothing more before 120 ms, then one step per 120 ms.
  TThemedTabArrow* right = tabs->Arrows[0];
  tabs->SetActivePage(Page(0));
  ASSERT_EQ(tabs->ScrollOffset, 0);
  RouteMouse(right, 0, 3, 3, false);
  RouteMouse(right, 1, 3, 3, false);
  EXPECT_TRUE(right->Held);
  g_now += 119;
  right->Update();
  EXPECT_EQ(tabs->ScrollOffset, 0);
  std::vector<int32_t> offsets;
  for (int i = 0; i < 4; ++i) {
    g_now += 120;
    right->Update();
    offsets.push_back(tabs->ScrollOffset);
  }
  EXPECT_GT(offsets[0], 0);
  EXPECT_GT(offsets[1], offsets[0]);
  EXPECT_GT(offsets[2], offsets[1]);
  EXPECT_EQ(offsets[3], offsets[2]) << "the end of the row stops the repeat";
  EXPECT_EQ(TabX(5) + TabW(6), 4 * TabW(6) - 2 * kTabH) << "the last tab ends at the arrows";
  RouteMouse(right, 2, 3, 3, true);
  EXPECT_FALSE(right->Held);
}

TEST_F(TabControl, CtrlTabWrapsAndSkipsPagesWithoutATab) {
  Make(400, 4);
  Page(2)->SetVisibleTab(false);
  root->SetFocusedChild(tabs);
  tabs->SetActivePage(Page(0));
  struct Case {
    uint8_t state;
    int32_t expect;
  } cases[] = {
      {kShiftCtrl, 1}, {kShiftCtrl, 3}, {kShiftCtrl, 0},
      {kShiftCtrl | kShiftShift, 3}, {kShiftCtrl | kShiftShift, 1},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Key(1, 9, c.state));
    EXPECT_EQ(tabs->ActivePage, Page(c.expect));
  }
  EXPECT_EQ(tabs->FindNextPage(true, Page(2)), Page(3)) << "from a page without a tab";
  // Plain Tab is left to focus navigation, Ctrl+Alt+Tab to nobody.
  Key(1, 9, 0);
  Key(1, 9, kShiftCtrl | kShiftAlt);
  EXPECT_EQ(tabs->ActivePage, Page(1));
}

TEST_F(TabControl, AStretchedRowSharesItsWidthAndTheLastTabEndsAtTheRight) {
  Make(250, 5);
  tabs->SetLayoutMode(1);
  EXPECT_FALSE(tabs->ScrollLayoutActive);
  EXPECT_FALSE(tabs->ArrowsShown());
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(Page(i)->ScrolledOut);
    EXPECT_EQ(TabX(i), i * 50);
    EXPECT_EQ(Tab(i)->Width, 50);
  }
  tabs->SetSize(253, 200);
  EXPECT_EQ(TabX(4) + Tab(4)->Width, 253);
  for (int32_t i = 1; i < 5; ++i) EXPECT_EQ(TabX(i), TabX(i - 1) + Tab(i - 1)->Width);
}

TEST_F(TabControl, AutoSizeFollowsTheContentButNeverBelowFiftyPixels) {
  Make(400, 2);
  auto* child = NewControl<TFrameControl>(Page(1)->AddChildFrame());
  child->SetBoundsRect({0, 0, 100, 60});
  tabs->SetAutoSize(3);
  // The page area is the content's size plus the frame: 6 on each side, 26 above.
  EXPECT_EQ(tabs->Width, 100 + 12);
  EXPECT_EQ(tabs->Height, 60 + 32);
  child->SetBoundsRect({0, 0, 10, 5});
  EXPECT_EQ(tabs->Width, 50);
  EXPECT_EQ(tabs->Height, 50);
  auto* shared = NewControl<TFrameControl>(tabs->CommonPage->AddChildFrame());
  shared->SetBoundsRect({0, 0, 150, 20});
  EXPECT_EQ(tabs->Width, 150 + 12);
}

TEST_F(TabControl, TabsAtTheBottomMirrorTheLayout) {
  Make(400, 2);
  tabs->SetTabPosition(1);
  EXPECT_EQ(Tab(0)->GetPos().Y, 200 - kTabH - 2);
  EXPECT_EQ(Page(0)->GetBoundsRect(), (TRect{6, 4, 394, 172}));
  tabs->SetActivePage(Page(1));
  EXPECT_TRUE(Tab(1)->GetImage());
  EXPECT_EQ(Tab(1)->ImageOffset, (TPoint{-2, 0})) << "a selected tab grows downwards";
}
