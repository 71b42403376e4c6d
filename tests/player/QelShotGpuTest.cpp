// The engine on the GPU through the review tool: small shows under tests/data/shows played on the
// scripted clock, their frames read back at exact show times (and left as PNG files in the
// review folder "qelshot" to look at), and shows the tool must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OverlayTestSupport.h"
#include "app/AppTestSupport.h"
#include "common/ReviewFolder.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/zuLoadCallBack.h"
#include "qelpack/ShowPackWriter.h"
#include "qelshot/QelShotTool.h"

namespace {

using namespace qel;

const std::string kShows = std::string(QEL_TEST_DATA) + "/shows/";

struct Rgb {
  int R, G, B;
};

Rgb At(TDirectBitmap& b, int x, int y) {
  const TFColorA c = b.ColorARows[size_t(y)][size_t(x)];
  return {c.R, c.G, c.B};
}

::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance) {
  if (std::abs(got.R - want.R) <= tolerance && std::abs(got.G - want.G) <= tolerance &&
      std::abs(got.B - want.B) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.R << "," << got.G << "," << got.B << " want " << want.R << ","
                                       << want.G << "," << want.B;
}

class QelShotThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    if (plat::VideoDriver().empty() && !plat::VideoInit() && !plat::VideoInit("offscreen")) GTEST_FAIL() << "no video";
    T3DEngine* gpu = Is3DEngineAvailableHook() ? Get3DEngine() : nullptr;
    if (!gpu) GTEST_FAIL() << "no GPU device";
    device = gpu->CreateOffscreenDevice(kWidth, kHeight);
    screen = MakeRef<T3DScreen>();
    if (device) screen->SetDrawDevice(device.get());
    ASSERT_TRUE(device && screen->CanRender());
  }
  void TearDown() override {
    screen.reset();
    device.reset();
  }

  // The frames of the show at the times; each also written as <name>-<ms>.png for review.
  std::vector<Ref<TDirectBitmap>> Shoot(const std::string& show, const std::string& name,
                                        const std::vector<int64_t>& times) {
    qelshot::TOpenedShow opened = qelshot::OpenShowForShots(show);
    EXPECT_EQ(opened.Error, "");
    if (!opened.Source) return {};
    std::string error;
    std::vector<Ref<TDirectBitmap>> frames;
    {
      qelshot::TShotSession session(*opened.Source, kWidth, kHeight, screen.get());
      frames = qelshot::ShootFrames(session, times, error);
    }
    EXPECT_EQ(error, "");
    const std::string dir = qeltest::ReviewFolder("qelshot");
    for (size_t i = 0; i < frames.size(); ++i)
      qelshot::WriteFramePng(dir + name + "-" + std::to_string(times[i]) + ".png", *frames[i]);
    EXPECT_EQ(frames.size(), times.size());
    return frames;
  }

  static constexpr int kWidth = 480, kHeight = 270;
  // The sessions take the running application.
  apptest::AppHolder app;
  Ref<TRendererDevice> device;
  Ref<T3DScreen> screen;
};

// Cuts between solid slides, and the frame after the end of a show that stops: its last slide.
TEST_F(QelShotThreaded, SolidSlidesAtTheirTimesAndTheLastOneAfterTheEnd) {
  auto frames = Shoot(kShows + "shot-solids", "solids", {1500, 4500, 7500, 9500});
  ASSERT_EQ(frames.size(), 4u);
  const Rgb want[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 255}};
  for (size_t i = 0; i < 4; ++i)
    for (auto [x, y] : {std::pair{1, 1}, {240, 135}, {478, 268}}) EXPECT_TRUE(Near(At(*frames[i], x, y), want[i], 0)) << i;
}

// A slide count far beyond the show's one slide is cut to it: the show opens at once and plays.
TEST_F(QelShotThreaded, ASlideCountOfTwentyMillionOverOneSlidePlaysThatSlide) {
  auto frames = Shoot(kShows + "huge-slide-count", "huge-slide-count", {1500});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Near(At(*frames[0], 240, 135), {255, 0, 0}, 0));
}

// The overlay on the GPU: a white logo at half opacity in the upper left corner, 20 % of the
// design high, over the red slide.
TEST_F(QelShotThreaded, TheLogoIsDrawnOverTheSlideWithItsOpacity) {
  const std::string dir = qeltest::ReviewFolder("qelshot-logo-show");
  const std::string logo = overlaytest::WriteBmp("qelshot_logo.bmp", 160, 90, 0xFFFFFFFF);
  std::ofstream(dir + "Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\nopt_logo=1\nopt_logo_fn=" << logo
      << "\nopt_logo_pos=5\nopt_logo_size=20\nopt_logo_opacity=50\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n";
  auto frames = Shoot(dir, "logo", {1000});
  ASSERT_EQ(frames.size(), 1u);
  // 128 x 72 of the design, 96 x 54 of the frame.
  EXPECT_TRUE(Near(At(*frames[0], 20, 20), {255, 128, 128}, 3));
  EXPECT_TRUE(Near(At(*frames[0], 90, 50), {255, 128, 128}, 3));
  EXPECT_TRUE(Near(At(*frames[0], 100, 20), {255, 0, 0}, 0));
  EXPECT_TRUE(Near(At(*frames[0], 20, 60), {255, 0, 0}, 0));
}

// The same show packed, of an accepted format version, plays the same.
TEST_F(QelShotThreaded, APackedShowPlaysToo) {
  std::ifstream in(kShows + "shot-solids/Project.qel");
  std::string text(std::istreambuf_iterator<char>(in), {});
  text.insert(text.find("[Main]\n") + 7, "minorversion=33\n");
  const std::string packed = qeltest::ReviewFolder("qelshot-packed") + "solids.qlshow";
  const qelpack::Bytes bytes = qelpack::BuildPackage({{"Project.qel", {text.begin(), text.end()}, qelpack::kDeflated}});
  std::ofstream(packed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto frames = Shoot(packed, "packed", {4500});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Near(At(*frames[0], 240, 135), {0, 255, 0}, 0));
}

// A 4:3 show in a 16:9 frame: grey bars beside it, the cross-fade's midpoint the even mix of red
// and blue, and a show that repeats back on its first slide after its end.
TEST_F(QelShotThreaded, ACrossFadeAtItsMidpointIsTheEvenMix) {
  auto frames = Shoot(kShows + "shot-fade", "fade", {2500, 3500, 4500, 7500});
  ASSERT_EQ(frames.size(), 4u);
  const Rgb want[] = {{255, 0, 0}, {128, 0, 128}, {0, 0, 255}, {255, 0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Near(At(*frames[i], 240, 135), want[i], 2)) << i;
    // 640 x 480 fitted into 480 x 270: 360 wide, 60 pixels of bar each side.
    EXPECT_TRUE(Near(At(*frames[i], 58, 135), {64, 64, 64}, 0)) << i;
    EXPECT_TRUE(Near(At(*frames[i], 421, 135), {64, 64, 64}, 0)) << i;
    EXPECT_TRUE(Near(At(*frames[i], 62, 135), want[i], 2)) << i;
  }
}

// A transition that has no filter (the show's default pool holds no effect the player knows:
// its one entry has no standard index) is a cut at its start, not the old slide held still for
// its length.
TEST_F(QelShotThreaded, ATransitionWithoutAFilterCutsAtItsStart) {
  const std::string dir = qeltest::ReviewFolder("qelshot-filterless-show");
  std::ofstream(dir + "Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n"
         "object TheEffect: AnEffect\n  time=1000\n  object fade: dissolve\n    checked=1\n  end\nend\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=6000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n[Slide2]\nbstyle=1\nbcolor=65280\n";
  auto frames = Shoot(dir, "filterless", {2900, 3050, 3900});
  ASSERT_EQ(frames.size(), 3u);
  const Rgb want[] = {{255, 0, 0}, {0, 255, 0}, {0, 255, 0}};
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(Near(At(*frames[i], 240, 135), want[i], 0)) << i;
}

// The box is half the slide's size in its middle; its opacity goes from 0 at 0 ms to 100 at
// 2000 ms.
TEST_F(QelShotThreaded, ABoxFadesInByItsKeyFrames) {
  auto frames = Shoot(kShows + "shot-box", "box", {0, 1000, 3000});
  ASSERT_EQ(frames.size(), 3u);
  const int grey[] = {0, 128, 255};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(Near(At(*frames[i], 240, 135), {grey[i], grey[i], grey[i]}, 2)) << i;
    EXPECT_TRUE(Near(At(*frames[i], 125, 72), {grey[i], grey[i], grey[i]}, 2)) << i;  // inside, near its corner
    EXPECT_TRUE(Near(At(*frames[i], 115, 62), {0, 0, 0}, 0)) << i;                   // outside
  }
}

// A background picture the slide's width: its quarters land in the frame's quarters.
TEST_F(QelShotThreaded, APictureLandsWhereTheLayoutSays) {
  const std::string dir = qeltest::ReviewFolder("qelshot-picture-show");
  std::ofstream(dir + "Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=1\n"
         "opt_synchpos1=3000\n[Slide1]\nbstyle=2\nbsize=100\nbfn="
      << kShows << "shot-picture/quadrants.png\n";
  auto frames = Shoot(dir, "picture", {1000});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Near(At(*frames[0], 100, 60), {255, 0, 0}, 2));
  EXPECT_TRUE(Near(At(*frames[0], 380, 60), {0, 255, 0}, 2));
  EXPECT_TRUE(Near(At(*frames[0], 100, 210), {0, 0, 255}, 2));
  EXPECT_TRUE(Near(At(*frames[0], 380, 210), {255, 255, 255}, 2));
}

// A title whose letters fade in one after another and leave the same way, over a caption made
// by macros. The letters are found in the frame where all of them show; each quarter of that
// span holds one letter, judged by its brightest red.
TEST_F(QelShotThreaded, ATitleFadesInLetterByLetter) {
  auto frames = Shoot(kShows + "shot-text", "text", {0, 450, 1500, 3400});
  ASSERT_EQ(frames.size(), 4u);
  int left = kWidth, right = -1;
  for (int y = 60; y < 160; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (At(*frames[2], x, y).R > 200) left = std::min(left, x), right = std::max(right, x);
  ASSERT_GT(right - left, 80);
  auto brightest = [&](TDirectBitmap& b, int quarter) {
    int most = 0;
    const int x0 = left + (right - left + 1) * quarter / 4, x1 = left + (right - left + 1) * (quarter + 1) / 4;
    for (int y = 60; y < 160; ++y)
      for (int x = x0; x < x1; ++x) most = std::max(most, At(b, x, y).R);
    return most;
  };
  // Per frame, the brightest red of each letter: white is 255, the background 0.
  const int want[4][4] = {{0, 0, 0, 0}, {255, 128, 0, 0}, {255, 255, 255, 255}, {0, 0, 255, 255}};
  for (size_t f = 0; f < 4; ++f)
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(brightest(*frames[f], q), want[f][q], 24) << "frame " << f << " letter " << q;
  // The caption, "Slide 1 of 1" in yellow, stands still below.
  for (auto& frame : frames) {
    int yellow = 0;
    for (int y = 200; y < 260; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb c = At(*frame, x, y);
        yellow += c.R > 128 && c.G > 128 && c.B < 110;
      }
    EXPECT_GT(yellow, 60);
  }
}

// A clip whose frame n is a flat grey of 4.656 n shows the frame of the show time, and stands on
// its last frame after its end; an animated GIF beside it steps at its delays (red 100 ms, green
// 50 ms, blue 200 ms, looping).
TEST_F(QelShotThreaded, AVideoShowsTheFrameOfTheShowTimeAndAGifStepsAtItsDelays) {
  const std::vector<int64_t> times = {40, 120, 1000, 1160, 1440, 1960, 3000};
  // An unpacked project reaches files by their paths: the clips are named where they lie.
  std::ifstream in(kShows + "shot-video/Project.qel");
  std::string text(std::istreambuf_iterator<char>(in), {});
  for (const std::string name : {"clip.mp4", "anim.gif"})
    text.replace(text.find("FileName=" + name), 9 + name.size(), "FileName=" + kShows + "shot-video/" + name);
  const std::string dir = qeltest::ReviewFolder("qelshot-video-show");
  std::ofstream(dir + "Project.qel") << text;
  auto frames = Shoot(dir, "video", times);
  ASSERT_EQ(frames.size(), times.size());
  const int frame[] = {1, 3, 25, 29, 36, 49, 49};
  const Rgb gif[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 0, 255}, {0, 0, 255}};
  for (size_t i = 0; i < times.size(); ++i) {
    const int grey = int(std::lround(4.656 * frame[i]));
    // The show's left half holds the clip, its right half the GIF, each half the slide's size.
    EXPECT_TRUE(Near(At(*frames[i], 120, 135), {grey, grey, grey}, 2)) << times[i];
    EXPECT_TRUE(Near(At(*frames[i], 70, 80), {grey, grey, grey}, 2)) << times[i];
    EXPECT_TRUE(Near(At(*frames[i], 360, 135), gif[i], 2)) << times[i];
    EXPECT_TRUE(Near(At(*frames[i], 240, 30), {0, 0, 0}, 0)) << times[i];
  }
}

// From the moment the engine can draw its first frame until the frame after it begins (the first
// presented by then), the loader's next slides wait; an engine that stops owes nothing.
TEST_F(QelShotThreaded, TheFirstFrameIsOwedFromTheStartUntilItIsDrawn) {
  const std::string dir = qeltest::ReviewFolder("qelshot-first-frame");
  std::ofstream(dir + "Project.qel") << "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\n"
                                        "opt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=6000\n[Slide1]\nbstyle=1\n"
                                        "bcolor=255\n[Slide2]\nbstyle=1\nbcolor=65280\n";
  qelshot::TOpenedShow opened = qelshot::OpenShowForShots(dir);
  ASSERT_EQ(opened.Error, "");
  {
    qelshot::TShotSession session(*opened.Source, kWidth, kHeight, screen.get());
    ASSERT_TRUE(session.WaitUntilRunning());
    EXPECT_TRUE(FirstFrameOwed());
    ASSERT_NE(session.Shoot(), nullptr);
    EXPECT_TRUE(FirstFrameOwed());
    ASSERT_NE(session.Shoot(), nullptr);
    EXPECT_FALSE(FirstFrameOwed());
  }
  {
    qelshot::TShotSession stopped(*opened.Source, kWidth, kHeight, screen.get());
    ASSERT_TRUE(stopped.WaitUntilRunning());
    EXPECT_TRUE(FirstFrameOwed());
  }
  EXPECT_FALSE(FirstFrameOwed());
}

// A clip on the second slide has its draw prepared by the engine as its slide joins the shown
// slides, while the first slide still plays: a software GPU builds that draw's code there, not in
// the frame where the clip first shows.
TEST_F(QelShotThreaded, AClipsDrawIsPreparedWhileTheSlideBeforeItPlays) {
  const std::string dir = qeltest::ReviewFolder("qelshot-clip-second");
  std::ofstream(dir + "Project.qel") << "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\n"
                                        "opt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=6000\n[Slide1]\nbstyle=1\n"
                                        "bcolor=255\n[Slide2]\nbstyle=1\nbcolor=0\nobject Container: Root\n"
                                        "  object v: Video\n    FileName=" << kShows << "shot-video/clip.mp4\n"
                                        "    Duration=2000\n  end\nend\n";
  qelshot::TOpenedShow opened = qelshot::OpenShowForShots(dir);
  ASSERT_EQ(opened.Error, "");
  qelshot::TShotSession session(*opened.Source, kWidth, kHeight, screen.get());
  TQelEngine& engine = session.Engine();
  ASSERT_TRUE(session.WaitUntilRunning());
  T3DDrawer* drawer = engine.DrawController->Drawer.get();
  ASSERT_NE(drawer, nullptr);
  auto clipSlideIn = [&] {
    for (int32_t i = 0; i < engine.Slides->Count; ++i)
      if (engine.Slides->Items[i]->Index == 1 && engine.Slides->Items[i]->Slide) return true;
    return false;
  };
  // Frames drawn through the first slide until the clip's slide has come in, the clock held a
  // second into it once there: the loader builds the next slide in its own time (seconds on a
  // loaded machine under a sanitizer), and a clock run out of the first slide would make the clip
  // one of the slide shown, whose draw is prepared at its readiness check.
  int64_t now = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qelshot::kReadyWaitMs);
  while (!clipSlideIn() && std::chrono::steady_clock::now() < until) {
    const int64_t step = now < 1000 ? 20 : 0;
    session.Advance(double(step), false);
    now += step;
    ASSERT_NE(session.Shoot(), nullptr);
  }
  ASSERT_TRUE(clipSlideIn()) << "the clip's slide had not come in at " << now << " ms";
  EXPECT_LT(engine.LoaderTime(), 3000);
  EXPECT_EQ(drawer->VideoDrawsPrepared.load(), 1);
}

// A clip in the middle of a grey slide casts a black shadow of its rectangle some 18 pixels
// down and to the right. A print made in the middle of the clip, after frames that drew none of
// it, shows the frame of its time and the shadow as the screen would.
TEST_F(QelShotThreaded, AVideoCastsADropShadowAndAPrintShowsTheFrameOfItsTime) {
  std::ifstream in(kShows + "shot-video-shadow/Project.qel");
  std::string text(std::istreambuf_iterator<char>(in), {});
  text.replace(text.find("FileName=clip.mp4"), 17, "FileName=" + kShows + "shot-video/clip.mp4");
  const std::string dir = qeltest::ReviewFolder("qelshot-video-shadow-show");
  std::ofstream(dir + "Project.qel") << text;
  auto frames = Shoot(dir, "video-shadow", {1000});
  ASSERT_EQ(frames.size(), 1u);
  TDirectBitmap& f = *frames[0];
  const Rgb ground{128, 128, 128};
  const int grey = int(std::lround(4.656 * 25));
  // The clip spans 120..360 x 67..202; its shadow 133..373 x 80..215.
  EXPECT_TRUE(Near(At(f, 240, 135), {grey, grey, grey}, 2));
  EXPECT_LT(At(f, 366, 150).G, 30);
  EXPECT_LT(At(f, 250, 209).G, 30);
  EXPECT_TRUE(Near(At(f, 126, 209), ground, 2));
  EXPECT_TRUE(Near(At(f, 366, 72), ground, 2));
  EXPECT_TRUE(Near(At(f, 115, 62), ground, 2));

  qelshot::TOpenedShow opened = qelshot::OpenShowForShots(dir);
  ASSERT_TRUE(opened.Source);
  qelshot::TShotSession session(*opened.Source, kWidth, kHeight, screen.get());
  std::string error;
  ASSERT_EQ(qelshot::ShootFrames(session, {40}, error).size(), 1u) << error;
  for (int t = 40; t < 1960; t += 20) session.Advance(20, false);
  Ref<TImage> print = session.Engine().CaptureImage();
  ASSERT_TRUE(print);
  TBitmap* page = print->GetBitmap();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Width, 640);
  auto printed = MakeRef<TDirectBitmap>(640, 360, pfA8R8G8B8);
  printed->CopyRect({0, 0, 640, 360}, page, {0, 0});
  const int last = int(std::lround(4.656 * 49));
  EXPECT_TRUE(Near(At(*printed, 320, 180), {last, last, last}, 2));
  EXPECT_LT(At(*printed, 488, 200).G, 30);
  qelshot::WriteFramePng(qeltest::ReviewFolder("qelshot") + "video-shadow-print.png", *printed);
}

// A clip hanging off the screen's left and top edges and moving in is uploaded and drawn only
// where it is seen: every frame shows its own grey at the screen's edges and across the part in
// view, none a texel of an earlier frame or of nothing.
TEST_F(QelShotThreaded, AVideoPartlyOffTheScreenShowsEachFrameToTheScreensEdges) {
  std::ifstream in(kShows + "shot-video-edges/Project.qel");
  std::string text(std::istreambuf_iterator<char>(in), {});
  text.replace(text.find("FileName=clip.mp4"), 17, "FileName=" + kShows + "shot-video/clip.mp4");
  const std::string dir = qeltest::ReviewFolder("qelshot-video-edges-show");
  std::ofstream(dir + "Project.qel") << text;
  const std::vector<int64_t> times = {40, 120, 1000, 1160, 1440, 1960};
  auto frames = Shoot(dir, "video-edges", times);
  ASSERT_EQ(frames.size(), times.size());
  const int frame[] = {1, 3, 25, 29, 36, 49};
  for (size_t i = 0; i < times.size(); ++i) {
    const int grey = int(std::lround(4.656 * frame[i]));
    // The clip covers 0..335 x 0..215 of the screen at its start and more as it moves in.
    for (int x : {0, 1, 100, 320})
      for (int y : {0, 1, 100, 200}) EXPECT_TRUE(Near(At(*frames[i], x, y), {grey, grey, grey}, 2)) << times[i] << " " << x << "," << y;
    EXPECT_TRUE(Near(At(*frames[i], 470, 262), {0, 0, 0}, 0)) << times[i];
  }
}

// The same project as it lies, its clips named relative to its folder, played from a working
// folder elsewhere: both clips are found beside the project.
TEST_F(QelShotThreaded, AnUnpackedProjectFindsItsClipsBesideItFromAnotherWorkingFolder) {
  struct InFolder {
    std::filesystem::path was = std::filesystem::current_path();
    explicit InFolder(const std::string& folder) { std::filesystem::current_path(folder); }
    ~InFolder() { std::filesystem::current_path(was); }
  };
  std::vector<Ref<TDirectBitmap>> frames;
  {
    InFolder elsewhere(qeltest::ReviewFolder("qelshot-video-elsewhere"));
    ASSERT_FALSE(std::filesystem::exists("clip.mp4"));
    frames = Shoot(kShows + "shot-video", "video-elsewhere", {1000});
  }
  ASSERT_EQ(frames.size(), 1u);
  const int grey = int(std::lround(4.656 * 25));
  EXPECT_TRUE(Near(At(*frames[0], 120, 135), {grey, grey, grey}, 2));
  EXPECT_TRUE(Near(At(*frames[0], 360, 135), {0, 0, 255}, 2));
}

// A transition that is a slide of the show: the outgoing slide (red) fills it, the incoming one
// (blue) grows from the middle over the effect slide's 2 s while the transition takes 1 s, so at
// a quarter it is a quarter of the frame's size, at half way half of it.
TEST_F(QelShotThreaded, ASlideUsedAsATransitionShowsBothSlidesThroughItsPictures) {
  auto frames = Shoot(kShows + "shot-slide-effect", "slide-effect", {2500, 3250, 3500, 4500});
  ASSERT_EQ(frames.size(), 4u);
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  EXPECT_TRUE(Near(At(*frames[0], 240, 135), red, 2));
  // 3250 ms: blue over 180..300 x 101..169.
  EXPECT_TRUE(Near(At(*frames[1], 240, 135), blue, 2));
  EXPECT_TRUE(Near(At(*frames[1], 185, 135), blue, 2));
  EXPECT_TRUE(Near(At(*frames[1], 175, 135), red, 2));
  EXPECT_TRUE(Near(At(*frames[1], 240, 95), red, 2));
  // 3500 ms: blue over 120..360 x 67..202, never the purple of a cross-fade.
  EXPECT_TRUE(Near(At(*frames[2], 125, 135), blue, 2));
  EXPECT_TRUE(Near(At(*frames[2], 115, 135), red, 2));
  EXPECT_TRUE(Near(At(*frames[2], 240, 72), blue, 2));
  EXPECT_TRUE(Near(At(*frames[2], 240, 62), red, 2));
  EXPECT_TRUE(Near(At(*frames[3], 10, 10), blue, 2));
}

// A slide of the show as the transition, drawing both slides' backgrounds itself: the blue comes
// in over the red by the transition's progress, and the incoming slide's white box before its
// splitter comes in with the blue, never whole before it; the yellow box after the splitter shows
// whole all along. Before, the red slide shows a stand-in picture made from its name.
TEST_F(QelShotThreaded, ABackgroundsObjectsComeInWithIt) {
  auto frames = Shoot(kShows + "shot-background-b", "background-b", {2500, 3500, 4000, 5500});
  ASSERT_EQ(frames.size(), 4u);
  const struct {
    Rgb ground, box;
  } want[] = {
      {{255, 0, 0}, {255, 0, 0}},
      // A quarter in: blue and the box at 64 of 255.
      {{191, 0, 64}, {255, 64, 64}},
      {{127, 0, 128}, {255, 128, 128}},
      {{0, 0, 255}, {255, 255, 255}},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Near(At(*frames[i], 240, 135), want[i].ground, 2)) << i;
    EXPECT_TRUE(Near(At(*frames[i], 120, 67), want[i].box, 2)) << i;
    EXPECT_TRUE(Near(At(*frames[i], 30, 25), want[i].box, 2)) << i;
    if (i > 0) EXPECT_TRUE(Near(At(*frames[i], 360, 200), {255, 255, 0}, 2)) << i;
  }
  // The red slide's picture made from its name: a dark grey panel of 160 x 60 pixels around
  // (144, 216), its text in light grey in the panel's middle.
  TDirectBitmap& red = *frames[0];
  EXPECT_TRUE(Near(At(red, 70, 192), {100, 100, 100}, 2));
  EXPECT_TRUE(Near(At(red, 218, 240), {100, 100, 100}, 2));
  EXPECT_TRUE(Near(At(red, 60, 216), {255, 0, 0}, 2));
  int ink = 0, left = kWidth, right = -1;
  for (int y = 190; y < 243; ++y)
    for (int x = 68; x < 221; ++x)
      if (const Rgb c = At(red, x, y); c.R > 125 && std::abs(c.R - c.G) < 4 && std::abs(c.G - c.B) < 4)
        ++ink, left = std::min(left, x), right = std::max(right, x);
  EXPECT_GT(ink, 30) << ink;
  // 90 % of the panel's width at most, centred.
  EXPECT_LE(right - left, 144);
  EXPECT_NEAR(left + right, 2 * 144, 6);
}

// A slide used as the transition draws the leaving slide's background objects itself. When the
// leaving slide was made at another size (before the view changed; here it is made half the size
// half-way through the transition), its white box still stands in the middle of the picture, not
// where the middle of the smaller slide would be when laid from this one's corner.
TEST_F(QelShotThreaded, BackgroundObjectsOfALeavingSlideOfAnotherSizeStandCentred) {
  qelshot::TOpenedShow opened = qelshot::OpenShowForShots(kShows + "shot-background-a-sizes");
  ASSERT_EQ(opened.Error, "");
  qelshot::TShotSession session(*opened.Source, kWidth, kHeight, screen.get());
  ASSERT_TRUE(session.WaitUntilRunning());
  session.Frame(false);
  for (int64_t now = 0; now < 3500; now += 20) session.Advance(20, false);
  ASSERT_TRUE(session.WaitForSlides());
  const std::string dir = qeltest::ReviewFolder("qelshot");
  Ref<TDirectBitmap> same = session.Shoot();
  ASSERT_NE(same, nullptr);
  qelshot::WriteFramePng(dir + "background-a-sizes-same.png", *same);
  TRootItem& root = *session.Engine().RootItem;
  ASSERT_GE(root.Items.size(), 2u);
  auto* leaving = As<TQelSlide>(root.Items[0]);
  ASSERT_NE(leaving, nullptr);
  ASSERT_EQ(leaving->Size.X, float(kWidth));
  leaving->SetSize(kWidth / 2, kHeight / 2);
  Ref<TDirectBitmap> half = session.Shoot();
  ASSERT_NE(half, nullptr);
  qelshot::WriteFramePng(dir + "background-a-sizes-half.png", *half);
  // The 60 x 60 box around (240, 135) in both; red around it, and red where the smaller slide's
  // middle would put it (120, 67).
  for (TDirectBitmap* frame : {same.get(), half.get()}) {
    for (auto [x, y] : {std::pair{240, 135}, {215, 110}, {265, 160}})
      EXPECT_TRUE(Near(At(*frame, x, y), {255, 255, 255}, 2)) << x << "," << y;
    for (auto [x, y] : {std::pair{120, 67}, {205, 135}, {240, 100}, {470, 260}})
      EXPECT_TRUE(Near(At(*frame, x, y), {255, 0, 0}, 2)) << x << "," << y;
  }
}

// The disc of a picture with a transparent ground casts the shadow of the disc, not of its
// square: dark below and right of the disc, the grey untouched above and left of it and at the
// square's lower right corner. A text casts the shadow of its letters the same way.
TEST_F(QelShotThreaded, APictureCastsTheShadowOfItsOutline) {
  // An unpacked project names its files relative to the folder it is played in.
  struct InFolder {
    std::filesystem::path was = std::filesystem::current_path();
    explicit InFolder(const std::string& folder) { std::filesystem::current_path(folder); }
    ~InFolder() { std::filesystem::current_path(was); }
  };
  std::vector<Ref<TDirectBitmap>> frames;
  {
    InFolder show(kShows + "shot-shadow");
    frames = Shoot(".", "shadow", {1000});
  }
  ASSERT_EQ(frames.size(), 1u);
  TDirectBitmap& f = *frames[0];
  const Rgb grey{128, 128, 128};
  // The disc: radius 65 around (240, 135), its square's corner at (318, 213); the shadow about 22
  // pixels right and down, its rim soft over some 40 pixels.
  EXPECT_TRUE(Near(At(f, 240, 135), {255, 255, 255}, 2));
  EXPECT_LT(At(f, 293, 188).G, 40);
  EXPECT_TRUE(Near(At(f, 187, 82), grey, 2));
  EXPECT_TRUE(Near(At(f, 330, 225), grey, 4));
  // The white "L" in the lower left casts the shadow of its letter: dark beyond its foot, the
  // grey kept in the empty corner of its box above the foot.
  int left = kWidth, right = -1, top = kHeight, bottom = -1;
  for (int y = 150; y < kHeight; ++y)
    for (int x = 0; x < 150; ++x)
      if (Near(At(f, x, y), {255, 255, 255}, 8))
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  ASSERT_GT(right - left, 20);
  ASSERT_GT(bottom - top, 40);
  EXPECT_TRUE(Near(At(f, right - 2, top + (bottom - top) / 4), grey, 4));
  int darkest = 255;
  for (int y = bottom - 4; y <= bottom; ++y) darkest = std::min(darkest, At(f, right + 6, y).G);
  EXPECT_LT(darkest, 40);
}

// A view port's content seen through an ellipse mask with a soft rim, and stripes displaced by a
// lens normal map only inside the lens.
TEST_F(QelShotThreaded, AViewPortShowsItsContentThroughItsMask) {
  auto frames = Shoot(kShows + "shot-viewport", "viewport", {1000, 4000});
  ASSERT_EQ(frames.size(), 2u);
  TDirectBitmap& mask = *frames[0];
  EXPECT_TRUE(Near(At(mask, 150, 80), {255, 0, 0}, 2));
  EXPECT_TRUE(Near(At(mask, 330, 80), {0, 255, 0}, 2));
  EXPECT_TRUE(Near(At(mask, 150, 190), {0, 0, 255}, 2));
  EXPECT_TRUE(Near(At(mask, 330, 190), {255, 255, 255}, 2));
  for (auto [x, y] : {std::pair{3, 3}, {476, 3}, {3, 266}, {476, 266}}) EXPECT_TRUE(Near(At(mask, x, y), {128, 128, 128}, 2));
  // The rim fades: between the quarter's red and the grey, neither of them.
  const Rgb rim = At(mask, 95, 40);
  EXPECT_GT(rim.R, 140);
  EXPECT_LT(rim.R, 245);
  // Stripes 30 pixels wide, white from x = 0; straight near the frame's sides, moved in the lens.
  TDirectBitmap& lens = *frames[1];
  for (int y : {20, 135, 250}) {
    EXPECT_TRUE(Near(At(lens, 15, y), {255, 255, 255}, 2)) << y;
    EXPECT_TRUE(Near(At(lens, 45, y), {0, 0, 0}, 2)) << y;
  }
  int moved = 0;
  for (int x = 150; x < 330; x++) moved += At(lens, x, 135).G != ((x / 30) % 2 == 0 ? 255 : 0);
  EXPECT_GT(moved, 8);
}

// Pictures only FFmpeg decodes, made by ImageMagick here: the tool, started as the player starts,
// shows a TIFF and a WebP in their colours, and a WebP that does not decode as the load error's
// grey placeholder. The frames are read back from the PNG files the tool wrote.
TEST_F(QelShotThreaded, TiffAndWebPPicturesShowTheirColoursAndABrokenOneItsPlaceholder) {
  const std::string dir = qeltest::ReviewFolder("qelshot-ffmpeg-stills");
  const struct {
    const char* File;
    const char* Colour;  // ImageMagick's; empty: the file is not a picture
    Rgb Shown;
  } cases[] = {{"red.webp", "#FF0000", {255, 0, 0}},
               {"green.tif", "#00FF00", {0, 255, 0}},
               {"blue.tiff", "#0000FF", {0, 0, 255}},
               {"broken.webp", "", {100, 100, 100}}};
  std::ostringstream project;
  project << "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount="
          << std::size(cases) << "\n";
  for (size_t i = 0; i < std::size(cases); ++i) project << "opt_synchpos" << i + 1 << "=" << (i + 1) * 1000 << "\n";
  std::string times;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string file = dir + cases[i].File;
    std::filesystem::remove(file);
    if (*cases[i].Colour) {
      ASSERT_EQ(std::system(("convert -size 64x36 'xc:" + std::string(cases[i].Colour) + "' " + file).c_str()), 0)
          << "ImageMagick is needed (tools/setup.sh installs it)";
    } else {
      std::ofstream(file) << "RIFF\x10\0\0\0WEBPVP8 not a picture";
    }
    project << "[Slide" << i + 1 << "]\nbstyle=2\nbsize=100\nbfn=" << file << "\n";
    times += (i ? "," : "") + std::to_string(i * 1000 + 500);
  }
  std::ofstream(dir + "Project.qel") << project.str();
  const std::string out = dir + "frames";
  std::filesystem::remove_all(out);
  std::ostringstream o, e;
  ASSERT_EQ(qelshot::QelShotMain({"--size", "480x270", "--at", times, dir, out}, o, e), 0) << e.str();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].File);
    Ref<TImage> frame = LoadImageFromFile(Utf8ToU(out + "/frame-" + std::to_string(i * 1000 + 500) + ".png"));
    ASSERT_TRUE(frame);
    TBitmap* bitmap = frame->Store->GetBitmap(0, pfA8R8G8B8, nullptr);
    ASSERT_TRUE(bitmap && bitmap->Width == 480 && bitmap->Height == 270);
    // Inside the picture's edges: a corner of the placeholder is its background.
    for (auto [x, y] : {std::pair{4, 4}, {475, 265}}) {
      std::vector<TFColorA> pixel(1);
      bitmap->GetPixels32(pixel, 0, x, y, 1);
      EXPECT_TRUE(Near({pixel[0].R, pixel[0].G, pixel[0].B}, cases[i].Shown, 3)) << x << "," << y;
    }
  }
}

// Each refused show: one line on stderr, a non-zero exit, no frame written.
TEST_F(QelShotThreaded, ShowsThatCannotBeOpenedExitNonZeroWithoutFrames) {
  const std::string scratch = qeltest::ReviewFolder("qelshot-refused");
  const std::string packed = scratch + "old.qlshow";
  {
    const std::string text = "[Main]\r\nminorversion=32\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=3000\r\n";
    const qelpack::Bytes bytes = qelpack::BuildPackage({{"Project.qel", {text.begin(), text.end()}, qelpack::kDeflated}});
    std::ofstream(packed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::filesystem::create_directories(scratch + "empty");
  std::filesystem::create_directories(scratch + "garbage");
  std::ofstream(scratch + "garbage/Project.qel", std::ios::binary) << std::string("\xff\xfe\0\xd8\0\xdc", 6);
  for (const std::string& show : {kShows + "no-slides", kShows + "no-length", kShows + "time-goes-back", packed,
                                  scratch + "empty", scratch + "garbage/Project.qel", scratch + "missing"}) {
    SCOPED_TRACE(show);
    const std::string out = scratch + "frames";
    std::filesystem::remove_all(out);
    std::ostringstream o, e;
    EXPECT_NE(qelshot::QelShotMain({"--at", "1000", show, out}, o, e), 0);
    const std::string err = e.str();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(out + "/frame-1000.png"));
  }
}

}  // namespace
