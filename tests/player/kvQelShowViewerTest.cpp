// The show viewer headless, as the main form opens a show through it: without a window it has no
// screen, and the engine, the slide loader and the music recorder run as in the player.
#include "player/kvQelShowViewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "app/AppTestSupport.h"
#include "common/ScopedHook.h"
#include "qelmix/ShowMusicRecorder.h"

namespace {

using namespace qel;

// Two slides of 3 s: the show is 6 s long.
const char* const kSixSeconds =
    "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=2\n"
    "opt_synchpos1=3000\nopt_synchpos2=6000\n[Slide1]\nbstyle=1\nbcolor=255\n[Slide2]\nbstyle=1\nbcolor=65280\n";

// The start a show is opened at ("time" switch, another show's command) is held within the show:
// the engine's clock, the loader's time and the viewer's position all start there.
TEST(ShowViewerThreaded, AStartBeyondTheShowOpensAtItsEnd) {
  apptest::AppHolder app;
  qeltest::ScopedHook<TPlayerFactoryFunc> factory{DefaultPlayerFactory, &qelmix::MakeCurrentRecorder};
  auto recorder = MakeRef<qelmix::TRecordingPlayer>();
  qelmix::CurrentRecorder() = recorder.get();
  auto viewer = MakeRef<TQelShowViewer>(app.get());
  std::vector<std::unique_ptr<playertest::TestShow>> shows;
  const struct {
    double Asked, Opened;
  } cases[] = {{2500, 2500}, {999998, 6000}, {6000, 6000}, {-40, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    // A show of its own each time, as the player opens one: the loader of the show opened before
    // may still be adding its slides' root containers to that show's description.
    shows.push_back(std::make_unique<playertest::TestShow>(kSixSeconds));
    viewer->Open(*shows.back()->source, c.Asked);
    ASSERT_TRUE(viewer->Engine);
    EXPECT_EQ(viewer->PositionMs, c.Opened);
    EXPECT_EQ(viewer->Engine->LoaderTime(), c.Opened);
    EXPECT_EQ(viewer->Engine->GetShowTime(), c.Opened);
  }
  viewer->Close();
  viewer.reset();
  app->ProcessAllMessages();
  qelmix::CurrentRecorder() = nullptr;
}

// A repeating show's clock passes 2^31 ms after some 25 days: a seek there lands there, in
// whole milliseconds, and the engine's clock follows the viewer's; a seek to no number or before
// the start is ignored, one beyond all reason lands at the last position a seek goes to.
TEST(ShowViewerThreaded, SeeksPastTwoToThe31MillisecondsLandThere) {
  apptest::AppHolder app;
  qeltest::ScopedHook<TPlayerFactoryFunc> factory{DefaultPlayerFactory, &qelmix::MakeCurrentRecorder};
  auto recorder = MakeRef<qelmix::TRecordingPlayer>();
  qelmix::CurrentRecorder() = recorder.get();
  auto viewer = MakeRef<TQelShowViewer>(app.get());
  std::string repeating = kSixSeconds;
  repeating.replace(repeating.find("opt_repeat=stop"), 15, "opt_repeat=repeat");
  playertest::TestShow show(repeating);
  viewer->Open(*show.source, 0);
  ASSERT_TRUE(viewer->Engine);
  const double past31 = 2147483648.0 + 2500, past32 = 4294967296.0 + 2500.75;
  const struct {
    double Asked, Held;
  } cases[] = {{past31, past31},
               {past32, 4294967296.0 + 2500},
               {std::nan(""), 4294967296.0 + 2500},
               {-1, 4294967296.0 + 2500},
               {1e300, kLatestPositionMs},
               {INFINITY, kLatestPositionMs},
               {past31 + 1, past31 + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    viewer->SetPosition(c.Asked);
    EXPECT_EQ(viewer->PositionMs, c.Held);
    EXPECT_EQ(viewer->Engine->LoaderTime(), c.Held);
  }
  viewer->Close();
  viewer.reset();
  app->ProcessAllMessages();
  qelmix::CurrentRecorder() = nullptr;
}

}  // namespace
