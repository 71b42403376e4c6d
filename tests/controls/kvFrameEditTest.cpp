// The edit box on a fixed-metric device with a fake tick: its part layout, its sizes, the border
// fade while hovered or focused, and the disabled look; and the hyperlink look of a caption.
#include "controls/kvFrameEdit.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "common/ScopedHook.h"
#include "controls/kvFrameCaptionUtils.h"
#include "app/kvFrameControlStyles.h"

using namespace qel;
using qeltest::RouteMouse;

namespace {

// The clock the edit box reads through the hooked EditTick. It stands still until a test advances
// it, so fades can be checked at exact moments.
uint32_t g_now = 1000;
uint32_t FakeTick() { return g_now; }

struct EditBox : qeltest::ControlFixture {
  // The clock is a global, so each test sets it back; otherwise the time advanced by one test
  // would carry over into the next.
  EditBox() : tick(EditTick, &FakeTick) { g_now = 1000; }
  TFrameEdit* Box(int32_t w, int32_t h) {
    TFrameEdit* box = CreateFrameEdit(root->AddChildFrame());
    // Automatic height has to go off before the size is set, or the height would follow the text
    // instead of h.
    box->AutoHeight = false;
    box->SetSize(w, h);
    return box;
  }
  // The colour of the box's top border pixel, from its part image.
  TColor32 Border(TFrameEdit* box) {
    // The images are brought up to the current fake time first, so a test advances g_now and then
    // calls this to see the fade at that moment.
    box->UpdatePartImages(false);
    TFColor px[1];
    box->PartImages[0]->GetBitmap()->GetPixels24(px, 0, box->Width / 2, 0, 1);
    return FColorToColor32(px[0], 255);
  }
  // Both ends are made opaque, as the pixel read back by Border is. A t of 128 stands for half
  // way.
  TColor32 Lerp(TColor32 from, TColor32 to, int32_t t) { return LerpColor32(from | 0xFF000000u, to | 0xFF000000u, t); }
  TControlStyles& Styles() { return *root->Styles; }
  TColor32 SelFone() { return Styles().Store->ReadSchemeColor(u"selfone", 0); }

  qeltest::ScopedHook<TEditTickFunc> tick;
};

using HyperlinkCaption = EditBox;

}  // namespace

TEST_F(EditBox, PartsAndTheEditorFollowTheStyleLayout) {
  TFrameEdit* box = Box(100, 24);
  EXPECT_EQ(box->Editor->GetBoundsRect(), (TRect{5, 4, 95, 20}));
  EXPECT_EQ(box->Baseline, 4 + qeltest::kFixedMetrics.Ascent);
  ASSERT_TRUE(box->PartImages[0]);
  EXPECT_EQ(box->PartImages[0]->Params.Name, u"DefEditTh:100,24,0FT");

  // Text keeps 5 pixels at the sides and 4 above and below. With a button the part takes x 80 to
  // 98 and the text ends 3 pixels before it, at 77. Kind 2 splits that part at y 12, the lower
  // half being part 1 and the upper half part 2.
  struct Case {
    int32_t Kind;
    int32_t Parts;
    TRect Text, Part1, Part2;
  } cases[] = {
      {0, 1, {5, 4, 95, 20}, {}, {}},
      {1, 2, {5, 4, 77, 20}, {80, 2, 98, 22}, {}},
      {2, 3, {5, 4, 77, 20}, {80, 12, 98, 22}, {80, 2, 98, 12}},
      {7, 1, {5, 4, 95, 20}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    TEditLayout l;
    box->Style->Layout(l, 100, 24, c.Kind);
    EXPECT_EQ(l.PartCount, c.Parts);
    EXPECT_EQ(l.TextRect, c.Text);
    if (c.Parts > 1) EXPECT_EQ(l.Parts[1].Rect, c.Part1);
    if (c.Parts > 2) EXPECT_EQ(l.Parts[2].Rect, c.Part2);
    // SizeForText inverts the layout.
    const TPoint size = box->Style->SizeForText(50, 16, c.Kind);
    box->Style->Layout(l, size.X, size.Y, c.Kind);
    EXPECT_EQ(l.TextRect.Right - l.TextRect.Left, 50);
    EXPECT_EQ(size.Y, 24);
  }
  box->Editor->SetText(UString(6, u'x'));  // 48 pixels
  // GetWidth is the width the text asks for, 48 + 5 + 5; the box itself was set to 100.
  EXPECT_EQ(box->GetWidth(), 58);
  box->ButtonKind = 1;
  // ButtonKind is a plain field, so the parts and their images change when LayoutParts is called
  // after it.
  box->LayoutParts();
  ASSERT_TRUE(box->PartImages[1]);
  box->ButtonKind = 0;
  box->LayoutParts();
  EXPECT_FALSE(box->PartImages[1]) << "images of parts that went are freed";

  TFrameEdit* empty = Box(0, 24);
  EXPECT_FALSE(empty->PartImages[0]) << "no image for a box without width";
  TFrameEdit* automatic = CreateFrameEdit(root->AddChildFrame());
  // The height of 3 is overruled by the font height plus the 4 pixels above and below.
  automatic->SetSize(80, 3);
  EXPECT_EQ(automatic->Height, qeltest::kFixedMetrics.Height + 8) << "the height follows the text";
}

TEST_F(EditBox, HoveringFadesTheBorderToTheSelectionColourAndLeavingFadesItBack) {
  TFrameEdit* box = Box(100, 24);
  const TColor32 frame = Styles().TextFrameColor | 0xFF000000u;
  EXPECT_EQ(Border(box), frame);
  // The point 2, 2 lies in the margin outside the editor, which starts at 5, 4, so the box itself
  // gets the mouse.
  RouteMouse(box, 0, 2, 2, false);
  EXPECT_TRUE(box->Hot);
  EXPECT_EQ(Border(box), frame) << "the fade starts at the old look";
  g_now += 25;
  // Half of the 50 ms has passed, hence 128 of 256.
  EXPECT_EQ(Border(box), Lerp(frame, SelFone(), 128));
  g_now += 25;
  EXPECT_EQ(Border(box), SelFone() | 0xFF000000u) << "hovering takes 50 ms";
  box->MouseLeave();
  // The border isn't read between the leave and this step, so the fade back has to count from the
  // leave itself.
  g_now += 15;
  EXPECT_EQ(Border(box), Lerp(frame, SelFone(), 128));
  g_now += 15;
  EXPECT_EQ(Border(box), frame) << "leaving takes 30 ms";

  // The editor inside reports the mouse too; a focused box stays highlighted after the leave.
  RouteMouse(box->Editor, 0, 5, 5, false);
  EXPECT_TRUE(box->EditorHot);
  TFrameControl::SetFocus(box->Editor);
  EXPECT_TRUE(box->Active);
  box->Editor->MouseLeave();
  // Longer than either fade, so a border that was going to fade back would have done so by now.
  g_now += 100;
  EXPECT_EQ(Border(box), SelFone() | 0xFF000000u);
}

TEST_F(EditBox, ADisabledBoxHasAGreyBorderAReadOnlyEditorAndShadowText) {
  TFrameEdit* box = Box(100, 24);
  box->SetText(u"abc");
  box->SetEnabled(false);
  // The clock hasn't moved since the box was disabled: the grey comes at once, without a fade.
  EXPECT_EQ(Border(box), Styles().Shadow3D | 0xFF000000u);
  EXPECT_TRUE(box->Editor->ReadOnly);
  TFontParams font{};
  box->Editor->GetFontParams(font);
  EXPECT_EQ(FColorToColor32(font.Colors.TextColor, 255), Styles().Shadow3D | 0xFF000000u);
  RouteMouse(box, 0, 2, 2, false);
  g_now += 100;
  EXPECT_EQ(Border(box), Styles().Shadow3D | 0xFF000000u) << "no hover look while disabled";
  box->SetEnabled(true);
  EXPECT_FALSE(box->Editor->ReadOnly);
}

TEST_F(HyperlinkCaption, HotOnlyOverItsTextAndTheBaseFontComesBack) {
  TFrameCaption* caption = CreateCaption(root->AddChildFrame(), u"link");
  caption->SetText(u"web");  // 24 pixels wide at the left
  caption->SetSize(200, 16);
  const TFontParams base = caption->Font;
  THyperlinkHelper* link = GetHyperlinkHelper(caption);
  // Asking again returns the helper already attached to the caption instead of stacking a second
  // one.
  EXPECT_EQ(GetHyperlinkHelper(caption), link);
  EXPECT_FALSE(caption->MouseTransparent);

  // The caption is 200 wide but its text ends at 24, so x 100 is inside the control and outside
  // the link.
  RouteMouse(caption, 0, 100, 8, false);
  EXPECT_FALSE(link->Hot) << "beside the text";
  RouteMouse(caption, 0, 10, 8, false);
  EXPECT_TRUE(link->Hot);
  EXPECT_EQ(caption->Font.Style, kFontUnderline);
  EXPECT_EQ(caption->Font.Colors.TextColor, Styles().LinkFont.Colors.TextColor);
  caption->MouseLeave();
  EXPECT_FALSE(link->Hot);
  EXPECT_TRUE(SameFont(caption->Font, base) && SameFontParamsColors(caption->Font, base));

  RouteMouse(caption, 0, 10, 8, false);
  // The link is hot at this point and no mouse event follows, so both looks below come from the
  // enabled state alone.
  caption->SetEnabled(false);
  EXPECT_EQ(caption->Font.Style, base.Style) << "disabled: no underline";
  EXPECT_EQ(FColorToColor32(caption->Font.Colors.TextColor, 255), Styles().Shadow3D | 0xFF000000u);
  caption->SetEnabled(true);
  EXPECT_EQ(caption->Font.Style, kFontUnderline) << "still hot: the hot look returns at once";

  link->SetTransparentWhenInactive(true);
  link->SetInactive(true);
  EXPECT_TRUE(caption->MouseTransparent);
  // The mouse leaves while the helper is inactive, so the underline put on earlier isn't taken
  // off.
  caption->MouseLeave();
  EXPECT_EQ(caption->Font.Style, kFontUnderline) << "inactive: the look stays as it was";
  link->SetInactive(false);
  EXPECT_FALSE(caption->MouseTransparent);
}
