#include "player/kvQelWindowPlacement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "PlayerTestSupport.h"
#include "foundation/IniTestSupport.h"
#include "player/QelThirdSlide3.h"

using namespace qel;

namespace {

std::vector<plat::DisplayInfo> g_displays;
std::vector<plat::DisplayInfo> TestDisplays() { return g_displays; }

plat::DisplayInfo Display(int32_t left, int32_t top, int32_t width, int32_t height, bool primary) {
  plat::DisplayInfo d;
  d.Left = d.WorkLeft = left;
  d.Top = d.WorkTop = top;
  d.Right = d.WorkRight = left + width;
  d.Bottom = d.WorkBottom = top + height;
  d.RefreshRate = 60;
  d.BitsPerPixel = 32;
  d.Primary = primary;
  return d;
}

}  // namespace

TEST(WindowOptions, EachKeyHasOneDefault) {
  TShowWindowOptions none = ReadShowWindowOptions(nullptr);
  EXPECT_EQ(none.HideCursor, 0);
  EXPECT_EQ(none.FullScreenKey, 1);
  EXPECT_TRUE(none.WithoutBorder);
  EXPECT_EQ(none.Width, 1920);
  EXPECT_EQ(none.Height, 1080);
  EXPECT_FALSE(none.FullScreenControl);
  const TWindowRequest full = none.Request(1280, 720);
  EXPECT_EQ(full.Mode, TWindowMode::FullScreen);
  EXPECT_EQ(full.Width, 1280);

  struct Case {
    const char* Main;
    TWindowMode Mode;
  } cases[] = {
      {"opt_scr_full=0\n", TWindowMode::Borderless},
      {"opt_scr_full=0\nopt_withoutborder=0\n", TWindowMode::Bordered},
      {"opt_scr_full=2\nopt_withoutborder=0\n", TWindowMode::Borderless},
      {"opt_scr_full=1\nopt_withoutborder=0\n", TWindowMode::FullScreen},
  };
  for (const Case& c : cases) {
    Ref<TIniFile> show = qeltest::ParseIni(std::string("[Main]\nopt_scr_width=800\nopt_scr_height=600\n") + c.Main);
    const TWindowRequest r = ReadShowWindowOptions(show.get()).Request(1280, 720);
    EXPECT_EQ(r.Mode, c.Mode) << c.Main;
    if (r.Mode != TWindowMode::FullScreen) EXPECT_EQ(r.Width * 10000 + r.Height, 800 * 10000 + 600) << c.Main;
  }
  Ref<TIniFile> show = qeltest::ParseIni("[Main]\nopt_hidecursor=2\nopt_hc2_hideinterval=3\nopt_fcp=1\n");
  TShowWindowOptions o = ReadShowWindowOptions(show.get());
  EXPECT_EQ(o.HideCursor, 2);
  EXPECT_EQ(o.HideIntervalMs, 3000);
  EXPECT_TRUE(o.FullScreenControl);
}

// The design size comes to the window, the slides, the effects and the panel from one reader with
// one range: a pair with a side that cannot be a size is refused whole for 1920 x 1080, never
// leaving a reader with a zero side to divide by.
TEST(DesignSize, EveryReaderTakesTheSameSizeInOneRange) {
  const struct {
    const char* Main;
    TPoint Size;
  } cases[] = {
      {"", {1920, 1080}},
      {"opt_scr_width=640\nopt_scr_height=360\n", {640, 360}},
      {"opt_scr_width=1\nopt_scr_height=16384\n", {1, 16384}},
      {"opt_scr_width=640\n", {640, 1080}},
      {"opt_scr_width=640\nopt_scr_height=0\n", {1920, 1080}},
      {"opt_scr_width=0\nopt_scr_height=360\n", {1920, 1080}},
      {"opt_scr_width=-640\nopt_scr_height=360\n", {1920, 1080}},
      {"opt_scr_width=640\nopt_scr_height=16385\n", {1920, 1080}},
      {"opt_scr_width=2147483647\nopt_scr_height=-2147483648\n", {1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Main);
    playertest::TestShow show(std::string("[Main]\n") + c.Main + "[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n");
    EXPECT_EQ(show.source->DesignSize, c.Size);
    // What the source leaves in the description reads the same again.
    EXPECT_EQ(ReadDesignSize(show.source->MainSection), c.Size);
    EXPECT_EQ(show.source->EffectManager->GetScreenWidth(), c.Size.X);
    EXPECT_EQ(show.source->EffectManager->GetScreenHeight(), c.Size.Y);
    Ref<TSlideProducer> producer = MakeRef<TSlideProducer>(show.source.get(), nullptr, nullptr);
    EXPECT_EQ(producer->ScreenSize, c.Size);
    // A 16:9 view: the slide keeps the design's aspect inside it.
    producer->SetViewSize({1600, 900}, 100, 100, false);
    EXPECT_TRUE(std::isfinite(producer->Aspect));
    EXPECT_NEAR(producer->Aspect, double(c.Size.X) / c.Size.Y, 1e-9);
    // The window and the panel read the description as the show wrote it.
    Ref<TIniFile> written = qeltest::ParseIni(std::string("[Main]\n") + c.Main);
    const TShowWindowOptions window = ReadShowWindowOptions(written.get());
    EXPECT_EQ(window.Width, c.Size.X);
    EXPECT_EQ(window.Height, c.Size.Y);
    Ref<TThirdSlide> overlay = CreateThirdSlide(show.accessor.get(), written.get(), 3000, 1, {800, 450}, {}, nullptr);
    EXPECT_EQ(overlay->DesignRect, (TRect{0, 0, c.Size.X, c.Size.Y}));
  }
}

TEST(WindowPlacement, FramePeriodFollowsTheRefreshRate) {
  const int32_t cases[][2] = {{0, 15}, {30, 15}, {60, 15}, {61, 15}, {75, 12}, {120, 7}, {144, 5}, {1000, 1}, {5000, 1}};
  for (const auto& c : cases) EXPECT_EQ(FramePeriodMs(c[0]), c[1]) << c[0];
}

TEST(WindowPlacement, WindowsAreCentredAndShrunkToFit) {
  const TRect monitor{0, 0, 1280, 720};
  struct Case {
    TWindowRequest Request;
    int32_t BorderW, BorderH;
    TRect Expected;
  } cases[] = {
      {{640, 480, TWindowMode::Bordered}, 16, 39, {312, 100, 968, 619}},
      {{640, 480, TWindowMode::Borderless}, 0, 0, {320, 120, 960, 600}},
      {{1920, 1080, TWindowMode::Borderless}, 0, 0, {0, 0, 1280, 720}},
      {{1920, 1080, TWindowMode::Bordered}, 16, 39, {26, 0, 1253, 720}},  // 1211 x 681 inside
      {{100, 100, TWindowMode::FullScreen}, 16, 39, {0, 0, 1280, 720}},
      {{0, 0, TWindowMode::Borderless}, 0, 0, {0, 0, 1280, 720}},
  };
  for (const Case& c : cases) {
    const TRect r = PlaceWindow(monitor, c.Request, c.BorderW, c.BorderH);
    EXPECT_EQ(r, c.Expected) << c.Request.Width << "x" << c.Request.Height;
  }
  // On a second monitor the window is centred in that one.
  EXPECT_EQ(PlaceWindow({1280, 0, 3200, 1080}, {800, 600, TWindowMode::Borderless}, 0, 0), (TRect{1840, 240, 2640, 840}));
}

TEST(WindowPlacement, TheAreaIsTheNamedThePrimaryOrEveryMonitor) {
  g_displays = {Display(0, 0, 1920, 1080, false), Display(1920, 0, 1280, 1024, true), Display(-800, 0, 800, 600, false)};
  TMonitorSource old = SetMonitorSource(TestDisplays);
  Ref<TScreen> screen = MakeRef<TScreen>();
  screen->RefreshMonitors();
  ASSERT_EQ(screen->MonitorCount(), 3);
  EXPECT_EQ(WindowArea(*screen, 0, false), (TRect{1920, 0, 3200, 1024}));  // the primary
  EXPECT_EQ(WindowArea(*screen, 1, false), (TRect{0, 0, 1920, 1080}));
  EXPECT_EQ(WindowArea(*screen, 3, false), (TRect{-800, 0, 0, 600}));
  EXPECT_EQ(WindowArea(*screen, 4, false), (TRect{1920, 0, 3200, 1024}));
  EXPECT_EQ(WindowArea(*screen, 2, true), (TRect{-800, 0, 3200, 1080}));
  // No monitor says it is primary: the first.
  g_displays[1].Primary = false;
  screen->RefreshMonitors();
  EXPECT_EQ(WindowArea(*screen, 0, false), (TRect{0, 0, 1920, 1080}));
  SetMonitorSource(old);
}

// Full screen goes to the monitor the window is on: a window elsewhere first moves, at its size,
// into the middle of the target; one that meets the target (by a pixel or more) stays.
TEST(WindowPlacement, AWindowOnAnotherMonitorMovesBeforeGoingFullScreen) {
  const TRect right{1920, 0, 3840, 1080};
  const struct {
    TRect bounds;
    bool moves;
    TRect moved;
  } cases[] = {
      {{100, 100, 740, 460}, true, {2560, 360, 3200, 720}},
      {{-2000, 50, -1000, 650}, true, {2380, 240, 3380, 840}},
      {{1919, 0, 2559, 360}, false, {}},
      {{1280, 0, 1920, 360}, true, {2560, 360, 3200, 720}},
      {{0, 0, 3840, 1080}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bounds.Left) + "," + std::to_string(c.bounds.Top));
    TRect moved{};
    EXPECT_EQ(MoveBeforeFullScreen(c.bounds, right, moved), c.moves);
    if (c.moves) EXPECT_EQ(moved, c.moved);
  }
}
