#include "controls/kvFrameCaption.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "text/kvTextElement.h"

using namespace qel;
using qeltest::ControlFixture;
using qeltest::kCharWidth;
using qeltest::TEventCounter;

namespace {

struct CaptionTest : ControlFixture {
  TFrameCaption* caption = CreateCaption(root->AddChildFrame(), u"c");

  // A child with a size and, optionally, a baseline.
  TFrameControl* AddChild(int32_t w, int32_t h, int32_t baseline = -1) {
    auto* c = NewControl<TFrameControl>(caption->AddChildFrame());
    c->SetSize(w, h);
    c->Baseline = baseline;
    return c;
  }
};

struct DirectionCase {
  const char16_t* Text;
  bool RightToLeft;
};

}  // namespace

TEST_F(CaptionTest, EllipsisBoundaries) {
  caption->SetText(u"abcdefghij");  // 80 pixels
  struct Case {
    int32_t Width;
    int32_t Mode, Truncated, TextWidth;
  };
  // The ellipsis is one 8-pixel character too.
  for (const Case& c : {Case{80, 1, -1, 80}, {79, 2, 8, 72}, {72, 2, 8, 72}, {71, 2, 7, 64}, {17, 2, 1, 16},
                        {16, 2, 1, 16}, {9, 2, 0, 8}, {8, 2, 0, 8}, {5, 2, 0, 5}, {0, 0, -1, 0}}) {
    caption->SetSize(c.Width, 16);
    EXPECT_EQ(caption->TextMode, c.Mode) << c.Width;
    const int32_t truncated = caption->TruncatedElement ? caption->TruncatedElement->Count : c.Mode == 2 ? 0 : -1;
    EXPECT_EQ(truncated, c.Truncated) << c.Width;
    if (c.Mode == 2) {
      TRect r{};
      caption->GetPaintBounds(r);
      EXPECT_EQ(r, (TRect{0, 0, c.Width, 16})) << c.Width;
    }
  }
  // Without the ellipsis the whole text is drawn and the control clips it.
  caption->EllipsisEnabled = false;
  caption->SetSize(30, 16);
  caption->UpdateLayout();
  EXPECT_EQ(caption->TextMode, 1);
  // A resize does not build the whole text again.
  const int made = device->ElementsMade;
  caption->EllipsisEnabled = true;
  caption->SetSize(40, 16);
  caption->SetSize(41, 16);
  EXPECT_EQ(device->ElementsMade, made);
}

TEST_F(CaptionTest, EmptyTextStillHasABaselineAndChildWidth) {
  AddChild(20, 10);
  caption->SetSize(100, 30);
  EXPECT_EQ(caption->TextMode, 0);
  EXPECT_EQ(caption->GetWidth(), 20);
  EXPECT_EQ(caption->Baseline, (30 - 16) / 2 + 12);
  EXPECT_EQ(caption->GetHeightFor(5), 16);
  TRect r{1, 1, 2, 2};
  caption->GetPaintBounds(r);
  EXPECT_EQ(r, kZeroRect);
}

TEST(TextDirection, FirstStrongCharacterDecides) {
  const DirectionCase cases[] = {
      {u"\u05E9\u05DC\u05D5\u05DD world", true},  // Hebrew first
      {u"123 \u05E9\u05DC\u05D5\u05DD", true},    // digits are weak
      {u"hello \u05E9\u05DC\u05D5\u05DD", false},
      {u"!?,. ", false},
      {u"\u202Babc", false},  // explicit marks are not strong
      {u"\u0645\u0631\u062D\u0628\u0627", true},
      {u"\u0416\u0436", false},
      {u"\u00F7\u05D0", true},  // U+00F7 is neutral
      {u"\u00D7\u05D0", false},  // U+00D7 is L in this table
      {u"", false},
  };
  for (const DirectionCase& c : cases) EXPECT_EQ(FirstStrongIsRightToLeft(c.Text, 1, int32_t(std::char_traits<char16_t>::length(c.Text))) == 1, c.RightToLeft);
  EXPECT_EQ(FirstStrongIsRightToLeft(u"a\u05D0", 2, 1), 1);
  EXPECT_EQ(FirstStrongIsRightToLeft(u"a\u05D0", 1, 1), 0);
}

TEST_F(CaptionTest, AlignmentAndChildPlacementFollowTheDirection) {
  TFrameControl* child = AddChild(10, 10);
  caption->ChildGap = 4;
  caption->SetSize(100, 20);
  caption->SetText(u"ab");  // 16 pixels
  // Left to right, automatic: children lead on the left.
  EXPECT_EQ(child->GetPos().X, 0);
  EXPECT_EQ(caption->TextX, 14);
  caption->SetText(u"\u05D0\u05D1");
  EXPECT_TRUE(caption->RightToLeft);
  // Right to left, automatic: aligned right, the text first and the children after it.
  EXPECT_EQ(caption->TextX, 100 - 30);
  EXPECT_EQ(child->GetPos().X, 100 - 10);
  struct Case {
    uint8_t Alignment, Placement;
    int32_t TextX, ChildX;
  };
  caption->SetText(u"ab");
  for (const Case& c : {Case{1, 0, 49, 35}, {3, 0, 84, 70}, {2, 1, 14, 0}, {3, 2, 70, 90}, {1, 5, 35, 55}}) {
    caption->ChildPlacement = c.Placement;
    caption->SetAlignment(c.Alignment);
    caption->UpdateLayout();
    EXPECT_EQ(caption->TextX, c.TextX) << int(c.Alignment) << "/" << int(c.Placement);
    EXPECT_EQ(child->GetPos().X, c.ChildX) << int(c.Alignment) << "/" << int(c.Placement);
  }
  caption->Alignment = 9;
  EXPECT_THROW(caption->UpdateLayout(), EAssertionFailed);
  caption->Alignment = 0;
}

TEST_F(CaptionTest, ChildrenWithBaselinesSitOnTheTextBaseline) {
  TFrameControl* boxed = AddChild(10, 20, 15);  // ascent 15, descent 5: a line of 20
  TFrameControl* plain = AddChild(10, 6);
  caption->SetText(u"ab");
  caption->SetSize(100, 20);
  EXPECT_EQ(caption->Baseline, 2 + 12);  // the text centred on its own height 16
  EXPECT_EQ(boxed->GetPos().Y, -1);
  EXPECT_EQ(boxed->GetPos().Y + boxed->Baseline, caption->Baseline);
  EXPECT_EQ(plain->GetPos().Y, (20 - 6) / 2);
  caption->SetSize(100, 40);  // 20 spare pixels: the child moves down by 10, still on the baseline
  EXPECT_EQ(boxed->GetPos().Y, 9);
  EXPECT_EQ(caption->Baseline, 12 + 12);
  EXPECT_EQ(boxed->GetPos().Y + boxed->Baseline, caption->Baseline);
  EXPECT_EQ(caption->GetHeightFor(1), 20);
}

TEST_F(CaptionTest, TextAndFontChangesNotifyAndRebuild) {
  auto changed = MakeRef<TEventCounter>(caption, kCtrlEvChanged);
  caption->SetText(u"abc");
  EXPECT_EQ(changed->Count, 1);
  caption->SetText(u"abc");
  EXPECT_EQ(changed->Count, 1);
  TFontParams font = caption->Font;
  font.Colors.TextColor = MakeFColor(1, 2, 3);
  const int made = device->ElementsMade;
  caption->SetFont(font, 0);
  EXPECT_EQ(device->ElementsMade, made + 1);
  EXPECT_EQ(caption->TextElement->Font.Colors.TextColor.R, 1);
  // With no parts following the parent, a parent font change does not reach it or its children.
  bool descend = true;
  caption->ParentFontChanged(descend);
  EXPECT_FALSE(descend);
  caption->ParentFontParts = kFontParamColors;
  caption->ParentFontChanged(descend);
  EXPECT_TRUE(descend);
  EXPECT_EQ(caption->Font.Colors.TextColor.R, 0x10);  // the scheme's text colour again
}

TEST_F(CaptionTest, MouseOnlyOnDrawnTextWhenNotTransparent) {
  caption->SetText(u"abcd");
  caption->SetSize(100, 16);
  auto clicks = MakeRef<TEventCounter>(caption, kCtrlEvClick);
  EXPECT_FALSE(caption->HitTest(3, 3));
  caption->MouseTransparent = false;
  EXPECT_TRUE(caption->HitTest(0, 0));
  EXPECT_TRUE(caption->HitTest(31, 15));
  EXPECT_FALSE(caption->HitTest(32, 5));
  Mouse(caption, 1, 3, 3);
  Mouse(caption, 1, 3, 3, true);
  EXPECT_EQ(clicks->Count, 1);
}
