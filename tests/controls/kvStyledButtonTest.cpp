/*
 * Checks how styled push buttons and speed buttons turn mouse, key, focus and enabled changes into
 * a named state, and what that state draws. Events go in through the fixture's Mouse and Key
 * helpers; the results are read from StateName, from pixels of the rendered view and from counted
 * click events. Many checks depend on the state left by the step before them, so their order
 * matters. Sizes follow from the fixture's fixed text metric of 8 by 16 pixels per character.
 */
#include "controls/kvStyledButton.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "controls/kvStyledSpeedButton.h"

using namespace qel;
using qeltest::ControlFixture;
using qeltest::PixelAt;
using qeltest::TEventCounter;

namespace {

struct LightButtons : ControlFixture {
  // The cast relies on the hook creating the styled class, as it does under this fixture.
  TStyledButton* Button(const char16_t* text) {
    auto* b = static_cast<TStyledButton*>(CreateButtonHook(root->AddChildFrame(), text));
    b->GetCaption()->SetText(text);
    return b;
  }
  // Fill and frame colour of the button's current look.
  std::pair<TColor32, TColor32> Look(TStyledButton* b) {
    // The view is rendered at the button's own size. Its centre gives the fill, although the
    // caption lies there, because the caption is a separate control; the middle of the top row
    // gives the frame.
    Ref<TStageView> v = b->State->GetView(b->Width, b->Height);
    return {PixelAt(v->GetImage(), b->Width / 2, b->Height / 2), PixelAt(v->GetImage(), b->Width / 2, 0)};
  }
};

}  // namespace

TEST_F(LightButtons, SizeStatesAndLooksAt96Dpi) {
  TStyledButton* b = Button(u"OK");
  // "OK" would need just 2 x 8 + 20 = 36 pixels, so 85 is the default width. The height is one
  // text line with 6 pixels above and below.
  EXPECT_EQ(b->Width, 85);
  EXPECT_EQ(b->Height, 16 + 12);
  EXPECT_EQ(b->Caption->GetBoundsRect(), (TRect{10, 6, 75, 22}));
  EXPECT_EQ(b->Baseline, 6 + 12);
  struct Step {
    const char* What;
    std::function<void()> Do;
    const char16_t* State;
    TColor32 Fill, Frame;
  };
  auto clicks = MakeRef<TEventCounter>(b, kCtrlEvClick);
  const Step steps[] = {
      {"new", [] {}, u"def", 0xFFE1E1E1u, 0xFFADADADu},
      {"hover", [&] { Mouse(b, 0, 40, 10); }, u"hot", 0xFFE5F1FBu, 0xFF0078D7u},
      {"press", [&] { Mouse(b, 1, 40, 10); }, u"down", 0xFFCCE4F7u, 0xFF005499u},
      // Dragged off while pressed: the look goes back to hot as the press stays.
      {"drag off", [&] { Mouse(b, 0, 200, 10, true); }, u"hot", 0xFFE5F1FBu, 0xFF0078D7u},
      {"release outside", [&] { Mouse(b, 2, 200, 10, true); }, u"focused", 0xFFE1E1E1u, 0xFF0078D7u},
  };
  // Each step goes on from the state the one before it left, so the rows cannot be reordered.
  for (const Step& s : steps) {
    s.Do();
    EXPECT_EQ(b->StateName(), s.State) << s.What;
    auto [fill, frame] = Look(b);
    EXPECT_EQ(fill, s.Fill) << s.What;
    EXPECT_EQ(frame, s.Frame) << s.What;
  }
  // The press was released outside the button, so it leaves the focus behind but no click.
  EXPECT_EQ(clicks->Count, 0);
  // The focused look has a two-pixel frame.
  Ref<TStageView> v = b->State->GetView(b->Width, b->Height);
  EXPECT_EQ(PixelAt(v->GetImage(), 40, 1), 0xFF0078D7u);
  EXPECT_EQ(PixelAt(v->GetImage(), 40, 2), 0xFFE1E1E1u);
  // A press and a release on the button click it once.
  Mouse(b, 1, 40, 10);
  Mouse(b, 2, 40, 10, true);
  EXPECT_EQ(clicks->Count, 1);
  // The mouse is tested on the sheet's "hittest" look, which is [default] "def" with its rounded
  // corners even for the square light buttons.
  EXPECT_FALSE(b->HitTest(0, 0));
  EXPECT_TRUE(b->HitTest(1, 14));
  // With a width of 85 the last column is 84, so x 85 is already outside.
  EXPECT_FALSE(b->HitTest(85, 14));
}

TEST_F(LightButtons, DisabledLookWinsAndItsCaptionTakesTheShadowColour) {
  TStyledButton* b = Button(u"OK");
  Mouse(b, 0, 40, 10);
  // The mouse is still over the button, so this shows that disabled wins over hot; the next move
  // must not bring hot back.
  b->SetEnabled(false);
  EXPECT_EQ(b->StateName(), u"disabled");
  Mouse(b, 0, 41, 10);
  EXPECT_EQ(b->StateName(), u"disabled");
  EXPECT_EQ(FColorToColor32(b->Caption->Font.Colors.TextColor, 255), 0xFF969696u);
  b->SetEnabled(true);
  EXPECT_EQ(FColorToColor32(b->Caption->Font.Colors.TextColor, 255), 0xFF101010u);
}

TEST_F(LightButtons, SpaceClicksOnceAndLosingTheFocusCancels) {
  TStyledButton* a = Button(u"A");
  TStyledButton* other = Button(u"B");
  auto clicks = MakeRef<TEventCounter>(a, kCtrlEvClick);
  TFrameControl::SetFocus(root.get());
  TFrameControl::SetFocus(a);
  EXPECT_TRUE(Key(1, kVkSpace));
  EXPECT_EQ(a->StateName(), u"down");
  EXPECT_TRUE(Key(0, kVkSpace));
  EXPECT_EQ(clicks->Count, 1);
  // This press is never released on the focused button. Moving the focus away clears KeyDown, so
  // the release after coming back is not used and the count stays at 1.
  Key(1, kVkSpace);
  TFrameControl::SetFocus(other);
  EXPECT_FALSE(a->KeyDown);
  TFrameControl::SetFocus(a);
  EXPECT_FALSE(Key(0, kVkSpace));
  EXPECT_EQ(clicks->Count, 1);
}

TEST_F(LightButtons, WidthModesFollowTheCaption) {
  TStyledButton* b = Button(u"A very long caption text");  // 24 x 8 = 192 pixels
  b->SetWidthMode(kSizeFollowsCaption);
  EXPECT_EQ(b->Width, 192 + 20);
  b->GetCaption()->SetText(u"Hi");
  EXPECT_EQ(b->Width, 16 + 20);
  // "Hi" needs 36 pixels, less than the default, so the width goes back up to 85.
  b->SetWidthMode(kSizeFollowsCaption | kSizeAtLeastDefault);
  EXPECT_EQ(b->Width, 85);
  EXPECT_EQ(b->GetWidth(), 85);
  b->SetHeightMode(kSizeFollowsCaption);
  EXPECT_EQ(b->Height, 16 + 12);
  EXPECT_EQ(b->GetHeightFor(100), 16 + 12);
}

TEST_F(LightButtons, FlatSpeedButtonShowsABoxOnlyUnderTheMouse) {
  auto* b = static_cast<TStyledSpeedButton*>(CreateSpeedButtonHook(root->AddChildFrame(), u"sb"));
  EXPECT_EQ(b->Width, 29);
  EXPECT_EQ(b->Height, 27);
  EXPECT_EQ(b->State, nullptr);
  Mouse(b, 0, 10, 10);
  EXPECT_EQ(b->StateName(), u"hot");
  b->DropDown = true;
  // A size of 0 by 0 makes the button take its default size again, now with 16 pixels more for the
  // drop-down part.
  b->SetSize(0, 0);
  EXPECT_EQ(b->Width, 29 + 16);
  std::vector<int32_t> parts;
  auto clicks = MakeRef<TEventCounter>(b, kCtrlEvClick);
  // ClickPart is read while the event runs, so each click is recorded with its own part: 2 for the
  // drop-down from x 29 on, 1 for the rest, which clicks on release.
  clicks->OnEvent = [&] { parts.push_back(b->ClickPart); };
  Mouse(b, 1, 40, 10);  // the drop-down part clicks at once
  EXPECT_EQ(parts, (std::vector<int32_t>{2}));
  EXPECT_FALSE(b->MouseDown);
  Mouse(b, 1, 5, 10);
  EXPECT_EQ(parts.size(), 1u);
  Mouse(b, 2, 5, 10, true);
  EXPECT_EQ(parts, (std::vector<int32_t>{2, 1}));
  Mouse(b, 0, 100, 100);
  EXPECT_EQ(b->State, nullptr);
}

// Passing true selects the dark style, whose buttons have rounded corners.
struct DarkButtonsFixture : ControlFixture {
  DarkButtonsFixture() : ControlFixture(true) {}
};

TEST_F(DarkButtonsFixture, RoundedCornersDoNotTakeTheMouse) {
  auto* b = static_cast<TStyledButton*>(CreateButtonHook(root->AddChildFrame(), u"b"));
  EXPECT_FALSE(b->HitTest(0, 0));
  EXPECT_FALSE(b->HitTest(b->Width - 1, b->Height - 1));
  EXPECT_TRUE(b->HitTest(b->Width / 2, b->Height / 2));
  // The corner pixel lies inside the bounds but outside the rounded shape, so the button does not
  // turn hot there; at (3, 3) it does.
  Mouse(b, 0, 0, 0);
  EXPECT_FALSE(b->Hot);
  Mouse(b, 0, 3, 3);
  EXPECT_TRUE(b->Hot);
  EXPECT_EQ(b->State->Generator->Radius, 3.0f);
}
