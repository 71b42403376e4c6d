// The overlay and its navigation panel headless: placement, the logo, dialogs and their fades,
// the panel's auto-hide, and the panel's buttons and pointer, with a recording bar.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OverlayTestSupport.h"
#include "PlayerTestSupport.h"
#include "player/QelThirdSlide3.h"

namespace {

using namespace qel;
using overlaytest::FakeBars;
using overlaytest::FakeClock;
using overlaytest::TFakeNavBar;

struct Overlay {
  explicit Overlay(const std::string& main, TPoint viewport = {1000, 500})
      : show("[Main]\nopt_scr_width=1920\nopt_scr_height=1080\n" + main +
             "[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[Slide1]\nbstyle=1\n") {
    overlay = CreateThirdSlide(show.accessor.get(), show.description.get(), 60000, 0.5, viewport, {}, nullptr);
  }
  playertest::TestShow show;
  Ref<TThirdSlide> overlay;
};

TEST(NavPanelPlacement, NinePositionNamesAnchorTheItemInItsContainer) {
  const TRect container{0, 0, 1000, 500};
  struct {
    const char16_t* name;
    TRect at;  // a 100 x 50 item, offset 10
  } cases[] = {
      {u"left-top", {50, 25, 150, 75}},        {u"Top", {450, 25, 550, 75}},
      {u"RIGHT-TOP", {850, 25, 950, 75}},      {u"Right", {850, 225, 950, 275}},
      {u"Right-Bottom", {850, 425, 950, 475}}, {u"Bottom", {450, 425, 550, 475}},
      {u"Left-Bottom", {50, 425, 150, 475}},   {u"Left", {50, 225, 150, 275}},
      {u"Center", {450, 225, 550, 275}},       {u"Middle", {450, 225, 550, 275}},
  };
  for (const auto& c : cases) {
    const TRect r = PlaceItem(AnchorFromPosition(PositionIndex(c.name), 10), container, 100, 50);
    EXPECT_EQ(r, c.at) << UToUtf8(c.name);
  }
  EXPECT_EQ(PositionIndex(u"left-top"), 0);
  // Without an offset the corner item's corner is the container's.
  EXPECT_EQ(PlaceItem(AnchorFromPosition(PositionIndex(u"Right-Bottom"), 0), {20, 10, 1020, 510}, 100, 50),
            (TRect{920, 460, 1020, 510}));
}

TEST(OverlayLogo, PositionCodesPlaceTheLogoOnTheDesign) {
  const std::string logo = overlaytest::WriteBmp("overlay_logo.bmp", 160, 90, 0xFFFF8000);
  // A 160 x 90 logo at 10 % of a 1080-pixel design is drawn 192 x 108.
  struct {
    int code;
    float left, top;
  } cases[] = {{0, 0, 486},    {1, 864, 0},      {2, 1728, 486}, {3, 864, 972},  {4, 864, 486}, {5, 0, 0},
               {6, 1728, 0},   {7, 1728, 972},   {8, 0, 972},    {-1, 864, 486}, {9, 864, 486}};
  for (const auto& c : cases) {
    Overlay o("opt_logo=1\nopt_logo_fn=" + logo + "\nopt_logo_opacity=40\nopt_logo_pos=" + std::to_string(c.code) +
              "\n");
    ASSERT_GE(o.overlay->LogoIndex, 0);
    const TBmpData& r = o.overlay->Images[size_t(o.overlay->LogoIndex)];
    ASSERT_TRUE(r.Image) << c.code;
    EXPECT_EQ(r.Position.X, c.left) << c.code;
    EXPECT_EQ(r.Position.Y, c.top) << c.code;
    EXPECT_FLOAT_EQ(r.XAxis.X * 160, 192);
    EXPECT_FLOAT_EQ(r.YAxis.Y * 90, 108);
    EXPECT_FLOAT_EQ(r.Params.Opacity, 40);
  }
}

TEST(OverlayLogo, ALargeLogoIsHalvedThenResampledAndSizesThatAreNoSizeGiveNone) {
  const std::string logo = overlaytest::WriteBmp("overlay_big_logo.bmp", 4000, 3000, 0xFF00A0FF);
  Overlay o("opt_logo=1\nopt_logo_fn=" + logo + "\nopt_logo_pos=5\n");
  ASSERT_TRUE(o.overlay->Logo);
  EXPECT_EQ(o.overlay->Logo->Params.Size, (TPoint{250, 188}));
  const TBmpData& r = o.overlay->Images[size_t(o.overlay->LogoIndex)];
  EXPECT_FLOAT_EQ(r.XAxis.X * 250, 144);
  EXPECT_FLOAT_EQ(r.YAxis.Y * 188, 108);
  TFColorA middle[1];
  o.overlay->Logo->GetBitmap()->GetPixels32(middle, 0, 125, 94, 1);
  EXPECT_EQ(middle[0], (TFColorA{0xFF, 0xA0, 0x00, 0xFF}));

  for (const char* size : {"0", "-5"}) {
    Overlay none("opt_logo=1\nopt_logo_fn=" + logo + "\nopt_logo_size=" + size + "\n");
    EXPECT_FALSE(none.overlay->Logo) << size;
  }
  Overlay off("opt_logo=0\nopt_logo_fn=" + logo + "\n");
  EXPECT_EQ(off.overlay->LogoIndex, -1);
}

// ---- dialogs ------------------------------------------------------------------------------------

class OverlayDialogs : public ::testing::Test {
 protected:
  OverlayDialogs() { producer->SetViewSize({640, 360}, 100, 100, false); }

  Ref<TQelDialog> Make(const char16_t* name) { return producer->CreateDialog(name); }
  // A frame: the overlay's step, then the draw that starts a new dialog's fade.
  void Frame(uint32_t at) {
    FakeClock::Now = at;
    overlay->Update(0);
    for (auto& d : overlay->Dialogs) d->DrawnOnce = true;
  }
  float Opacity(size_t i) const { return overlay->Dialogs[i]->Opacity; }

  FakeClock clock{1000};
  playertest::TestShow show{
      "[Main]\nopt_scr_width=640\nopt_scr_height=360\nopt_customdialogscount=3\ncustom_dialog2=about\n"
      "custom_dialog3=note\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[Slide1]\nbstyle=1\n"
      "[dialog_1_]\nhelp=1\n[dialog_2_]\nbstyle=1\n[dialog_3_]\nDialogPause=0\n"};
  Ref<TSlideProducer> producer = MakeRef<TSlideProducer>(show.source, nullptr, nullptr);
  Ref<TThirdSlide> overlay = MakeRef<TThirdSlide>();
};

TEST_F(OverlayDialogs, HelpOpenedTwiceFadesInThenOutOver200Ms) {
  overlay->OpenDialog(Make(u"help"));
  ASSERT_EQ(overlay->Dialogs.size(), 1u);
  EXPECT_TRUE(overlay->HasPauseDialog());
  Frame(1000);  // drawn: the fade starts with the next step
  Frame(1000);
  EXPECT_EQ(Opacity(0), 0);
  for (auto [at, opacity] : {std::pair{1100u, 50.0f}, {1150u, 75.0f}, {1200u, 100.0f}, {1400u, 100.0f}}) {
    Frame(at);
    EXPECT_FLOAT_EQ(Opacity(0), opacity) << at;
  }
  overlay->OpenDialog(Make(u"help"));
  ASSERT_EQ(overlay->Dialogs.size(), 1u);
  EXPECT_TRUE(overlay->Closing);
  for (auto [at, opacity] : {std::pair{1500u, 100.0f}, {1550u, 75.0f}, {1700u, 0.0f}}) {
    Frame(at);
    EXPECT_FLOAT_EQ(Opacity(0), opacity) << at;
  }
  Frame(1710);
  EXPECT_TRUE(overlay->Dialogs.empty());
  EXPECT_FALSE(overlay->HasPauseDialog());
  EXPECT_FALSE(overlay->Closing);
}

TEST_F(OverlayDialogs, ADialogOpenedWhileAnotherFadesOutIsReleasedUnopened) {
  overlay->OpenDialog(Make(u"help"));
  Frame(1000);
  Frame(1000);
  Frame(1300);
  overlay->StartClosingDialog(-1);
  Frame(1400);
  overlay->OpenDialog(Make(u"about"));
  ASSERT_EQ(overlay->Dialogs.size(), 1u);
  EXPECT_EQ(overlay->Dialogs[0]->DialogName, u"help");
  overlay->OpenDialog(nullptr);
  EXPECT_EQ(overlay->Dialogs.size(), 1u);
}

TEST_F(OverlayDialogs, MovingBetweenSlidesClosesThePausingDialogsAndKeepsTheOthers) {
  overlay->OpenDialog(Make(u"help"));
  overlay->OpenDialog(Make(u"note"));  // does not pause the show
  overlay->OpenDialog(Make(u"about"));
  ASSERT_EQ(overlay->Dialogs.size(), 3u);
  EXPECT_EQ(overlay->LastDialog()->DialogName, u"about");
  overlay->CloseNavigationDialogs();
  // The topmost pausing dialog fades out; the one below it goes at once.
  ASSERT_EQ(overlay->Dialogs.size(), 2u);
  EXPECT_EQ(overlay->Dialogs[0]->DialogName, u"note");
  EXPECT_TRUE(overlay->Closing);
  EXPECT_EQ(overlay->CurrentDialog, 1);
  int32_t index = -1;
  EXPECT_TRUE(overlay->FindDialog(u"about", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(overlay->FindDialog(u"About", index));
}

// ---- the panel ----------------------------------------------------------------------------------

std::string PanelOptions(const std::string& more) {
  const std::string skin = overlaytest::WriteText("overlay_skin.ini", "[Common]\nVideoStyle=0\n");
  return "opt_fcp=1\nopt_nav_inifile=" + skin + "\nopt_cp=Bottom\nopt_newnavbuttons_count=4\n" +
         "opt_newnavbutton1=forward\nopt_newnavbutton2=rewind\nopt_newnavbutton3=home\nopt_newnavbutton4=exit\n" + more;
}

TEST(OverlayPanel, ButtonsOfTheShowBecomeActionsAndTheBarSitsInTheWindow) {
  FakeBars bars;
  Overlay o(PanelOptions(""));
  TFakeNavBar* bar = TFakeNavBar::Last;
  ASSERT_TRUE(bar);
  EXPECT_EQ(TFakeNavBar::Kinds, std::vector<UString>{u""});
  // "rewind" is not a button of the skin: it leaves no gap.
  EXPECT_EQ(bar->ButtonIds, (std::vector<int32_t>{2, 0, 6}));
  EXPECT_EQ(bar->Folder, Utf8ToU(testing::TempDir()));
  EXPECT_EQ(bar->Width, 1000);
  EXPECT_DOUBLE_EQ(bar->Position, 0);
  EXPECT_DOUBLE_EQ(bar->Volume, 0.5);
  // 10 % of the 500-pixel window high, bottom centre: 150 x 40 shown 188 x 50.
  TNavPanel& panel = *o.overlay->Panel;
  EXPECT_EQ(panel.FirstRect, (TRect{406, 450, 594, 500}));
  ASSERT_EQ(o.overlay->FirstPanelImage, 0);
  EXPECT_TRUE(o.overlay->Images[0].Image);

  struct {
    int32_t x;  // in the window; buttons 47 pixels wide there
    TQelActionInfo action;
  } clicks[] = {{420, {kActNextSlide, 0, {}}}, {480, {kActGoToSlide, 0, {}}}, {560, {kActExit, 0, {}}}};
  for (const auto& c : clicks) {
    TQelActionInfo action;
    TQelObject* hit = nullptr;
    bool handled = false;
    o.overlay->MouseEvent(0, c.x, 470, 1, 1, action, hit, handled);
    EXPECT_EQ(action.Code, kActNavBarNoCommand);
    EXPECT_TRUE(handled);
    o.overlay->MouseEvent(0, c.x, 470, 1, 2, action, hit, handled);
    EXPECT_EQ(action, c.action) << c.x;
    EXPECT_EQ(o.overlay->NavBarState(), 2);
  }
  // The point reaches the bar in its own pixels.
  EXPECT_EQ(bar->Events.back(), (TFakeNavBar::Event{1, 123, 16, nmk_Up}));

  // A right press on the bar is not the bar's, but still the panel's.
  bar->Events.clear();
  TQelActionInfo action;
  TQelObject* hit = nullptr;
  bool handled = false;
  o.overlay->MouseEvent(0, 500, 470, 4, 1, action, hit, handled);
  EXPECT_TRUE(bar->Events.empty());
  EXPECT_EQ(action.Code, kActNavBarNoCommand);
  // Away from the bar nothing is the panel's.
  o.overlay->MouseEvent(0, 100, 100, 1, 0, action, hit, handled);
  EXPECT_EQ(action.Code, kActNone);
  EXPECT_FALSE(handled);
  EXPECT_EQ(o.overlay->NavBarState(), 0);
}

TEST(OverlayPanel, NoPanelWhenTheShowHidesThePointerOrHasNoSkin) {
  FakeBars bars;
  Overlay hidden(PanelOptions("opt_hidecursor=1\n"));
  EXPECT_FALSE(hidden.overlay->Panel);
  EXPECT_FALSE(TFakeNavBar::Last);

  Overlay missing("opt_fcp=1\nopt_nav_inifile=/no/such/skin.ini\n");
  ASSERT_TRUE(missing.overlay->Panel);
  EXPECT_FALSE(missing.overlay->Panel->Bar);
  TQelActionInfo action;
  TQelObject* hit = nullptr;
  bool handled = true;
  missing.overlay->MouseEvent(0, 500, 490, 1, 1, action, hit, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(action.Code, kActNone);
  EXPECT_TRUE(missing.overlay->Images.empty());
}

TEST(OverlayPanel, AutoHideShowsTheBarOnMovementFadesItOutAfterTheIntervalAndReversesMidFade) {
  FakeBars bars;
  FakeClock clock(5000);
  Overlay o(PanelOptions("opt_hidenavbar=1\nopt_nav_hideinterval=2\nopt_nav_fadein=500\nopt_nav_hidefadeout=1000\n"));
  TThirdSlide& t = *o.overlay;
  auto step = [&](uint32_t at) {
    FakeClock::Now = at;
    t.Update(0);
    return t.Images[size_t(t.FirstPanelImage)].Params.Opacity;
  };
  auto move = [&](int32_t x, int32_t y) {
    TQelActionInfo action;
    TQelObject* hit = nullptr;
    bool handled;
    t.MouseEvent(0, x, y, 0, 0, action, hit, handled);
  };
  EXPECT_FLOAT_EQ(step(5000), 0);
  EXPECT_EQ(t.NavBarState(), 0);
  move(100, 100);  // the first position is only recorded
  EXPECT_FLOAT_EQ(step(5100), 0);
  move(103, 102);  // 5 pixels: no movement
  EXPECT_FLOAT_EQ(step(5150), 0);
  FakeClock::Now = 5200;
  move(110, 100);
  step(5200);  // shown from here, fading in over 500 ms
  EXPECT_EQ(t.NavBarState(), 1);
  EXPECT_TRUE(t.NeedsFrames());
  EXPECT_FLOAT_EQ(step(5450), 50);
  EXPECT_FLOAT_EQ(step(5700), 100);
  EXPECT_FLOAT_EQ(step(7200), 100);  // the interval has just not passed
  step(7201);                        // hidden: fading out over 1000 ms
  EXPECT_FLOAT_EQ(step(7701), 50);
  move(200, 100);  // back half-way: fading in from the opacity reached
  EXPECT_FLOAT_EQ(step(7701), 50);
  EXPECT_FLOAT_EQ(step(7826), 75);
  EXPECT_FLOAT_EQ(step(7951), 100);
  // The pointer resting on the bar keeps it shown past the interval.
  move(500, 470);
  EXPECT_EQ(t.NavBarState(), 2);
  EXPECT_FLOAT_EQ(step(20000), 100);
}

TEST(OverlayPanel, WithoutAnIntervalTheBarShowsOnlyWhileThePointerMoves) {
  FakeBars bars;
  FakeClock clock(100);
  Overlay o(PanelOptions("opt_hidenavbar=1\nopt_nav_fadein=0\nopt_nav_hidefadeout=0\n"));
  TThirdSlide& t = *o.overlay;
  TQelActionInfo action;
  TQelObject* hit = nullptr;
  bool handled;
  t.MouseEvent(0, 10, 10, 0, 0, action, hit, handled);
  t.MouseEvent(0, 30, 10, 0, 0, action, hit, handled);
  t.Update(0);
  EXPECT_EQ(t.NavBarState(), 1);
  FakeClock::Now = 101;
  t.Update(0);
  EXPECT_EQ(t.NavBarState(), 0);
}

// The video bar in a full-screen show: the bar at its natural size along the bottom, its exit
// picture in the window's top right corner; a press there exits at once, a press on the play
// button pauses.
TEST(OverlayPanel, TheVideoBarsExitPictureSitsTopRightAndTakesPressesInTheUpperHalf) {
  Overlay o("opt_fcp=1\nopt_nav_inifile=" + std::string(QEL_TEST_DATA) + "/navskin/skin/video.ini\n");
  TNavPanel& panel = *o.overlay->Panel;
  ASSERT_TRUE(panel.Bar);
  EXPECT_TRUE(panel.VideoStyle);
  const TRect bar = panel.FirstRect, exit = panel.SecondRect;
  EXPECT_EQ(bar.Left, 0);
  EXPECT_EQ(bar.Right, 1000);
  EXPECT_EQ(bar.Bottom, 500);
  EXPECT_EQ(exit.Right, 1000);
  EXPECT_EQ(exit.Top, 0);
  EXPECT_EQ(exit.Right - exit.Left, exit.Bottom - exit.Top);
  EXPECT_EQ(exit.Bottom - exit.Top, bar.Bottom - bar.Top);
  ASSERT_NE(o.overlay->SecondPanelImage, 999);
  EXPECT_TRUE(o.overlay->Images[size_t(o.overlay->SecondPanelImage)].Image);

  TQelActionInfo action;
  TQelObject* hit = nullptr;
  bool handled = false;
  o.overlay->MouseEvent(0, (exit.Left + exit.Right) / 2, (exit.Top + exit.Bottom) / 2, 1, 1, action, hit, handled);
  EXPECT_EQ(action.Code, kActExit);
  EXPECT_TRUE(handled);
  o.overlay->MouseEvent(0, (exit.Left + exit.Right) / 2, (exit.Top + exit.Bottom) / 2, 1, 2, action, hit, handled);
  const int32_t playX = bar.Left + 8 + 12, midY = (bar.Top + bar.Bottom) / 2;
  o.overlay->MouseEvent(0, playX, midY, 1, 1, action, hit, handled);
  EXPECT_EQ(action.Code, kActPause);
}

// The video bar's exit picture stands in for the frame's close box: it is there only where the
// window has no frame, as the show's window keys (one reader, one set of defaults) say.
TEST(OverlayPanel, TheVideoBarHasItsExitPictureOnlyWhereTheWindowHasNoFrame) {
  const struct {
    const char* window;
    bool exit;
  } cases[] = {
      {"", true},
      {"opt_scr_full=0\n", true},
      {"opt_scr_full=0\nopt_withoutborder=1\n", true},
      {"opt_scr_full=2\nopt_withoutborder=0\n", true},
      {"opt_scr_full=0\nopt_withoutborder=0\n", false},
      {"opt_scr_full=1\nopt_withoutborder=0\nopt_nav_videoexit=0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    Overlay o(std::string(c.window) + "opt_fcp=1\nopt_nav_inifile=" + QEL_TEST_DATA + "/navskin/skin/video.ini\n");
    ASSERT_TRUE(o.overlay->Panel && o.overlay->Panel->Bar);
    EXPECT_EQ(o.overlay->SecondPanelImage != 999, c.exit);
  }
}

}  // namespace
