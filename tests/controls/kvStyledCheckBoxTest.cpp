/*
 * Checks the layout, hit areas, clicks and disabled looks of styled check boxes and radio buttons.
 * The check box handles the mouse over its box, gap and caption by itself, while a radio button
 * leaves its round box to a child, the Thumb, which gets its own events. Expected sizes come from
 * a 13-pixel box, a 6-pixel gap and 8 pixels per caption character.
 */
#include "controls/kvStyledCheckBox.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "controls/kvStyledRadioButton.h"

using namespace qel;
using qeltest::RouteMouse;

namespace {

struct StyledMarks : qeltest::ControlFixture {
  TStyledCheckBox* Box(const char16_t* text) {
    auto* box = static_cast<TStyledCheckBox*>(CreateCheckBoxHook(root->AddChildFrame(), u"box"));
    box->GetCaption()->SetText(text);
    return box;
  }
  TStyledRadioButton* Radio(TFrameControl* parent, const char16_t* text) {
    auto* r = static_cast<TStyledRadioButton*>(CreateRadioButtonHook(parent->AddChildFrame(), u""));
    r->GetCaption()->SetText(text);
    return r;
  }
  // Sends a whole click as move, press and release. The flag is true just for the release, which
  // belongs to a press already under way.
  void Click(TFrameControl* c, int32_t x, int32_t y) {
    RouteMouse(c, 0, x, y, false);
    RouteMouse(c, 1, x, y, false);
    RouteMouse(c, 2, x, y, true, c->MouseHitTest(*MakeRef<TMouseData>()));
  }
};

}  // namespace

TEST_F(StyledMarks, AnAutoSizedCheckBoxIsOneBoxHighAndTheCaptionFollowsTheGap) {
  TStyledCheckBox* box = Box(u"Remember");  // 8 characters of 8 pixels
  EXPECT_EQ(box->Width, 64 + 19);
  EXPECT_EQ(box->Height, 13);
  EXPECT_EQ(box->Caption->GetBoundsRect(), (TRect{19, 0, 83, 13}));
  box->RightToLeft = true;
  // RightToLeft is set as a plain field, so the layout has to be asked for. The box then takes the
  // last 13 of the 83 pixels, from 70 on.
  box->LayoutCaption();
  EXPECT_EQ(box->Style->BoxRectFor({box->Width, box->Height}, true), (TRect{70, 0, 83, 13}));
  EXPECT_EQ(box->Caption->GetBoundsRect().Right, 70 - 6) << "the caption ends 6 pixels left of the box";
  box->AutoSize = false;
  // The width is now taken as given, but the height stays at that of the box.
  box->SetSize(200, 40);
  EXPECT_EQ(box->Width, 200);
  EXPECT_EQ(box->Height, 13);
}

TEST_F(StyledMarks, ClicksOnTheBoxTheGapAndTheCaptionToggleButNotBeyond) {
  TStyledCheckBox* box = Box(u"Remember");
  // Without automatic sizing the control can be wider than its content, which ends at 83, so x 120
  // is inside the control but on no part of it.
  box->AutoSize = false;
  box->SetSize(150, 13);
  struct Case {
    int32_t X, Part;
    bool Toggles;
  } cases[] = {{5, 2, true}, {15, 1, true}, {40, 3, true}, {120, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.X);
    EXPECT_EQ(box->PartAt(c.X, 6), c.Part);
    // The check mark carries over from case to case, so a toggle is told by comparing with the
    // state just before.
    const bool before = box->IsChecked();
    Click(box, c.X, 6);
    EXPECT_EQ(box->IsChecked() != before, c.Toggles);
  }
  EXPECT_EQ(root->DeepestFocused(), box) << "a press focuses a tab stop";
}

TEST_F(StyledMarks, ADisabledCheckBoxDrawsTheOutlineAndTickAtHalfBlendWithAShadowCaption) {
  TStyledCheckBox* box = Box(u"Off");
  box->SetChecked(true);
  box->SetEnabled(false);
  auto surface = MakeRef<qeltest::TLogSurface>();
  box->Paint(surface.get());
  ASSERT_EQ(surface->Images.size(), 2u);
  // The order matters: the empty box is drawn first and the tick goes over it.
  EXPECT_EQ(surface->Images[0], box->Style->GetCheckImage(kCheckUnchecked, false));
  EXPECT_EQ(surface->Images[1], box->Style->GetCheckImage(kCheckChecked, false));
  EXPECT_NE(box->Style->GetCheckImage(kCheckChecked, false), box->Style->GetCheckImage(kCheckChecked, true));
  const TColor32 shadow = root->Styles->Shadow3D;
  // Both sides have their alpha at 0, so the colours alone are compared.
  EXPECT_EQ(FColorToColor32(box->Caption->Font.Colors.TextColor, 0), shadow & 0xFFFFFFu);
}

TEST_F(StyledMarks, ClickingARadioCaptionChecksItPutsTheDotOnAndUnchecksItsSiblings) {
  TStyledRadioButton* a = Radio(root.get(), u"Alpha");
  TStyledRadioButton* b = Radio(root.get(), u"Beta");
  // Moves the second button below the first, so that they do not overlap.
  b->SetPos(0, 30);
  a->SetChecked(true);
  EXPECT_EQ(a->Width, 40 + 19);
  EXPECT_EQ(a->Height, 13);
  EXPECT_EQ(a->Thumb->GetBoundsRect(), (TRect{0, 0, 13, 13}));
  EXPECT_TRUE(a->Thumb->Icon);
  EXPECT_FALSE(b->HitTest(5, 5)) << "the box is the thumb's";
  EXPECT_TRUE(b->HitTest(25, 5));
  // A press alone, without a release, already checks the button.
  RouteMouse(b, 1, 25, 5, false);
  EXPECT_TRUE(b->Checked);
  EXPECT_FALSE(a->Checked);
  EXPECT_FALSE(a->Thumb->Icon);
  ASSERT_TRUE(b->Thumb->Icon);
  EXPECT_EQ(b->Thumb->Icon.get(), b->Style->GetCheckImage(kCheckChecked, true));
  // A press on the round box clicks at once.
  RouteMouse(a->Thumb, 0, 6, 6, false);
  RouteMouse(a->Thumb, 1, 6, 6, false);
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
}

TEST_F(StyledMarks, ADisabledRadioShowsTheDefaultDisabledBox) {
  TStyledRadioButton* r = Radio(root.get(), u"Off");
  r->SetEnabled(false);
  // Compares the state objects themselves, so an equal-looking copy would not pass.
  EXPECT_EQ(r->Thumb->State, r->Style->GetState(u"disabled"));
  EXPECT_EQ(r->Thumb->State->Node, store->FindStateNode(store->FindItemSection(TByteString("default")), u"disabled"))
      << "the radio item has no disabled state of its own";
}
