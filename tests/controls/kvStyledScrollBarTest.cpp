/*
 * Drives the styled scroll bar through painting, dragging, paging and line steps without a real
 * clock. The fixture puts a fake tick function in place of the bar's time source, so repeats
 * depend on how far a test advances g_now before calling Update. Mouse input goes through
 * RouteMouse, whose second argument is 0 for a move, 1 for a press and 2 for a release. Expected
 * thumb places follow from the track, which is the bar's length less two 16-pixel arrows.
 */
#include "controls/kvStyledScrollBar.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "common/ScopedHook.h"

using namespace qel;
using qeltest::RouteMouse;

namespace {

uint32_t g_now = 1000;
uint32_t FakeTick() { return g_now; }

struct StyledScrollBar : qeltest::ControlFixture {
  // g_now outlives a single test, so it goes back to 1000 here and no test inherits time advanced
  // by another.
  StyledScrollBar() : tick(ScrollBarTick, &FakeTick) { g_now = 1000; }
  TStyledScrollBar* Bar(int32_t kind, int32_t w, int32_t h) {
    auto* bar = static_cast<TStyledScrollBar*>(CreateScrollBarHook(root->AddChildFrame(), kind, u"bar"));
    bar->SetSize(w, h);
    // The counter belongs to the bar made last; a second call replaces the one held for the
    // earlier bar.
    changes = qel::MakeRef<qeltest::TEventCounter>(bar, kCtrlEvChanged);
    return bar;
  }
  qeltest::ScopedHook<TScrollTickFunc> tick;
  Ref<qeltest::TEventCounter> changes;
};

}  // namespace

TEST_F(StyledScrollBar, SizesArrowIconsAndWhereTheArrowsAreDrawn) {
  TStyledScrollBar* bar = Bar(2, 50, 100);
  EXPECT_EQ(bar->Width, 16) << "a vertical bar is one thickness wide";
  EXPECT_EQ(bar->Style->Thickness, 16);
  EXPECT_EQ(bar->PartRect(kScrollArrow2), (TRect{0, 84, 16, 100}));
  ASSERT_TRUE(bar->Style->GetArrowImage(1, 0));
  EXPECT_EQ(bar->Style->GetArrowImage(1, 0)->Params.Size, (TPoint{8, 4}));
  EXPECT_EQ(bar->Style->GetArrowImage(0, 0)->Params.Size, (TPoint{4, 8}));
  auto surface = MakeRef<qeltest::TLogSurface>();
  bar->Paint(surface.get());
  // Each arrow button: its background box, then the arrow.
  std::vector<std::string> images;
  for (const auto& line : surface->Log)
    if (line.rfind("image", 0) == 0) images.push_back(line);
  EXPECT_EQ(images, (std::vector<std::string>{"image 0,0", "image 4,5", "image 0,84", "image 4,91"}));
  ASSERT_EQ(surface->Images.size(), 4u);
  EXPECT_EQ(surface->Images[1], bar->Style->GetArrowImage(1, 2)) << "not hot: the half-blend arrow";
  TStyledScrollBar* horz = Bar(3, 100, 50);
  EXPECT_EQ(horz->Height, 16);
  EXPECT_EQ(horz->Width, 100);
}

TEST_F(StyledScrollBar, ThumbLengthHasAFloorAndAFullPageCannotBeDragged) {
  TStyledScrollBar* bar = Bar(2, 16, 132);  // a 100-pixel track
  bar->SetPosition(0, 0.01f, false);
  // One per cent of the 100-pixel track would be a single pixel, so the floor of 16 applies.
  EXPECT_EQ(bar->Thumb->Height, 16);
  bar->SetPosition(0.5f, 0.25f, false);
  EXPECT_EQ(bar->Thumb->Height, 25);
  // The thumb can travel 100 - 25 = 75 pixels; half of that is 37.5, rounded to 38, and the upper
  // arrow adds 16.
  EXPECT_EQ(bar->Thumb->GetPos().Y, 16 + 38);
  bar->SetPosition(0, 1, false);
  EXPECT_EQ(bar->Thumb->Height, 100);
  int32_t x = 3, y = 40;
  // Both coordinates are passed by reference and corrected: x to the bar's edge, y to the start of
  // the track, because a thumb that fills the track has no travel.
  bar->DragThumb(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(bar->Position, 0.0f);
}

TEST_F(StyledScrollBar, DraggingTheThumbNotifiesOnceAndTheOwnersAnswerDoesNotMoveItAgain) {
  TStyledScrollBar* bar = Bar(2, 16, 132);
  bar->SetPosition(0, 0.2f, false);
  TStyledThumb* thumb = bar->Thumb;
  ASSERT_EQ(thumb->Height, 20);
  int moves = 0;
  changes->OnEvent = [&] {
    // The owner answers with the same position; the guard keeps the thumb where the drag put it.
    bar->SetPosition(bar->Position, bar->PageSize, false);
    ++moves;
  };
  RouteMouse(thumb, 0, 5, 5, false);
  RouteMouse(thumb, 1, 5, 5, false);
  EXPECT_TRUE(thumb->ThumbFlags & kThumbPressed);
  // Travel is 100 - 20 = 80 pixels, so a drag of 40 gives position 0.5 and a thumb top of 16 + 40
  // = 56.
  RouteMouse(thumb, 0, 5, 45, true);  // 40 pixels down
  EXPECT_EQ(thumb->GetPos().Y, 56);
  EXPECT_FLOAT_EQ(bar->Position, 0.5f);
  EXPECT_EQ(moves, 1);
  RouteMouse(thumb, 0, 5, 5 + 200, true);  // far below: held at the end
  EXPECT_EQ(thumb->GetPos().Y, 132 - 16 - 20);
  EXPECT_FLOAT_EQ(bar->Position, 1.0f);
  RouteMouse(thumb, 2, 5, 5, true);
  EXPECT_FALSE(thumb->ThumbFlags & kThumbPressed);
}

TEST_F(StyledScrollBar, PagingRepeatsAfterTheFirstDelayAndStopsAtThePointer) {
  TStyledScrollBar* bar = Bar(2, 16, 232);  // a 200-pixel track
  bar->SetPosition(0, 0.1f, false);
  bar->SetPageStep(0.1f);
  changes->OnEvent = nullptr;
  const int32_t y = 150;
  RouteMouse(bar, 0, 8, y, false);
  // The track runs from 16 to 216 and the thumb from 16 to 36, so y 150 lies in the part below the
  // thumb.
  ASSERT_EQ(bar->PartAt(8, y), kScrollTrack2);
  RouteMouse(bar, 1, 8, y, false);
  EXPECT_FLOAT_EQ(bar->Position, 0.1f) << "one page at once";
  EXPECT_EQ(bar->PressedPart, kScrollTrack2);
  g_now += 440;
  bar->Update();
  EXPECT_FLOAT_EQ(bar->Position, 0.1f) << "not before 450 ms";
  // 440 + 11 makes 451 ms since the press, just past the first delay.
  g_now += 11;
  bar->Update();
  EXPECT_FLOAT_EQ(bar->Position, 0.2f);
  g_now += 50;
  bar->Update();
  EXPECT_FLOAT_EQ(bar->Position, 0.2f) << "the period is more than 50 ms";
  // The count of 20 bounds the loop, so a repeat that never ends fails the check below instead of
  // hanging the test.
  for (int i = 0; i < 20 && bar->PressedPart != kScrollNone; ++i) {
    g_now += 51;
    bar->Update();
  }
  EXPECT_EQ(bar->PressedPart, kScrollNone) << "the repeat stopped by itself";
  EXPECT_EQ(bar->RepeatRequests, 0);
  const TRect thumb = bar->Thumb->GetBoundsRect();
  EXPECT_LE(thumb.Top - 8, y) << "the thumb's top half reached the press point";
  // A page moves the thumb 18 pixels here. At position 0.7 it covers 142 to 162, which already
  // includes y 150, so paging has to end well before the end of the track.
  EXPECT_LT(bar->Position, 1.0f);
  RouteMouse(bar, 2, 8, y, true, kScrollTrack2);
}

TEST_F(StyledScrollBar, LeavingAPressedArrowStopsTheRepeatAndComingBackResumesIt) {
  TStyledScrollBar* bar = Bar(2, 16, 232);
  bar->SetPosition(0, 0.1f, false);
  bar->SetLineStep(0.01f);
  RouteMouse(bar, 1, 8, 225, false);
  EXPECT_EQ(bar->PressedPart, kScrollArrow2);
  EXPECT_FLOAT_EQ(bar->Position, 0.01f);
  // The lower arrow covers 216 to 232, so y 150 is off it while the button is still down.
  RouteMouse(bar, 0, 8, 150, true, kScrollArrow2);
  EXPECT_EQ(bar->PressedPart, kScrollNone);
  EXPECT_EQ(bar->RepeatRequests, 0);
  // A whole second is more than the first delay, so a repeat left running would step here.
  g_now += 1000;
  bar->Update();
  EXPECT_FLOAT_EQ(bar->Position, 0.01f);
  RouteMouse(bar, 0, 8, 225, true, kScrollArrow2);
  EXPECT_EQ(bar->PressedPart, kScrollArrow2);
  EXPECT_FLOAT_EQ(bar->Position, 0.02f) << "back on the arrow: a step at once";
  RouteMouse(bar, 2, 8, 225, true, kScrollArrow2);
  EXPECT_EQ(bar->PressedPart, kScrollNone);
  EXPECT_EQ(bar->RepeatRequests, 0);
}

TEST_F(StyledScrollBar, ADisabledBarDrawsHalfBlendArrowsAndAnInvisibleThumb) {
  TStyledScrollBar* bar = Bar(2, 16, 132);
  bar->SetPosition(0, 0.5f, false);
  bar->SetEnabled(false);
  EXPECT_EQ(bar->Thumb->State, bar->Style->GetState(u"disabled"));
  // Filled in the scheme's minimum colour with no frame: it melts into the track.
  EXPECT_EQ(bar->Thumb->State->Fone, bar->Style->Store->BlendColor(0));
  auto surface = MakeRef<qeltest::TLogSurface>();
  bar->Paint(surface.get());
  ASSERT_EQ(surface->Images.size(), 4u);
  // Each button logs its box and then its arrow, so index 3 is the second arrow; the 2 picks the
  // same half-blend variant as for a bar that is not hot.
  EXPECT_EQ(surface->Images[3], bar->Style->GetArrowImage(3, 2));
}
