#include "player/kvPlayAnimator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "app/AppTestSupport.h"

using namespace qel;

namespace {

// Frames on a scripted clock: each frame costs what the list says, and waiting moves the clock on.
struct ScriptedFrames {
  double Now = 1000;
  std::vector<double> Costs;
  std::vector<double> FrameTimes;
  std::vector<uint32_t> Waits;
};

Ref<TPlayAnimator> MakeAnimator(ScriptedFrames& s) {
  Ref<TPlayAnimator> animator = MakeRef<TPlayAnimator>(nullptr, [&s] { return s.Now; });
  animator->PeriodMs = 15;
  TPlayAnimator* a = animator.get();
  animator->OnFrame = [&s, a](double time, bool) {
    s.FrameTimes.push_back(time);
    s.Now += s.Costs[s.FrameTimes.size() - 1];
    if (s.FrameTimes.size() == s.Costs.size()) a->SetStopped(true);
  };
  animator->Wait = [&s](uint32_t ms) {
    s.Waits.push_back(ms);
    s.Now += ms;
  };
  return animator;
}

}  // namespace

TEST(PlayAnimator, WaitsOutThePeriodAndCarriesOnAfterAStall) {
  apptest::AppHolder app;
  ScriptedFrames s;
  s.Costs = {3, 3, 200, 3, 3};
  Ref<TPlayAnimator> animator = MakeAnimator(s);
  animator->SetStopped(false);
  EXPECT_TRUE(animator->Scheduled());
  app->ProcessAllMessages();
  EXPECT_FALSE(animator->Scheduled());
  EXPECT_TRUE(animator->Stopped());
  // The first frame keeps the last frame time; a 200 ms frame does not move the time on by 200.
  EXPECT_EQ(s.FrameTimes, (std::vector<double>{0, 15, 30, 30, 45}));
  // A frame shorter than the period waits for the rest of it instead of spinning.
  EXPECT_EQ(s.Waits, (std::vector<uint32_t>{12, 12, 12}));

  // Started again, the time goes on from where it stopped.
  s.FrameTimes.clear();
  s.Waits.clear();
  s.Now += 5000;
  s.Costs = {15, 20};
  animator->SetStopped(false);
  app->ProcessAllMessages();
  EXPECT_EQ(s.FrameTimes, (std::vector<double>{45, 60}));
  EXPECT_TRUE(s.Waits.empty()) << "a frame that took the period waits for nothing";
}

// Frames that throw cost those frames only: the loop draws the frames after them, ends as usual
// and can be started again.
TEST(PlayAnimator, FramesThatThrowAreSkippedAndTheLoopGoesOn) {
  apptest::AppHolder app;
  ScriptedFrames s;
  s.Costs = {3, 3, 3, 3, 3};
  Ref<TPlayAnimator> animator = MakeAnimator(s);
  auto frame = std::move(animator->OnFrame);
  animator->OnFrame = [&](double time, bool stopped) {
    frame(time, stopped);
    if (s.FrameTimes.size() == 2 || s.FrameTimes.size() == 3) throw std::runtime_error("broken frame");
  };
  animator->SetStopped(false);
  app->ProcessAllMessages();
  EXPECT_EQ(s.FrameTimes.size(), 5u);
  EXPECT_TRUE(animator->Stopped());
  EXPECT_FALSE(animator->Scheduled()) << "the loop's call ended";
  s.Costs.push_back(3);
  animator->SetStopped(false);
  EXPECT_TRUE(animator->Scheduled());
  app->ProcessAllMessages();
  EXPECT_EQ(s.FrameTimes.size(), 6u);
}

// While RestMs allows, the loop waits for messages instead of drawing: to the rest's end, through
// messages that change nothing, and no longer than the first that asks for a frame. A rest does
// not move the frame time on.
TEST(PlayAnimator, RestsWhileNothingChangesAndWakesForAFrame) {
  apptest::AppHolder app;
  ScriptedFrames s;
  s.Costs = {15, 15, 15, 15};
  Ref<TPlayAnimator> animator = MakeAnimator(s);
  bool frameAsked = false;
  animator->RestMs = [&]() -> uint32_t { return s.FrameTimes.size() >= 2 && !frameAsked ? 250 : 0; };
  // How long each wait lasts before a message (or its time) ends it; the third message asks for a
  // frame.
  const double lasts[] = {250, 40, 60};
  animator->Wait = [&](uint32_t ms) {
    const size_t i = s.Waits.size();
    s.Waits.push_back(ms);
    s.Now += lasts[i];
    if (i == 2) frameAsked = true;
  };
  animator->SetStopped(false);
  app->ProcessAllMessages();
  EXPECT_EQ(s.Waits, (std::vector<uint32_t>{250, 250, 210}));
  EXPECT_EQ(s.FrameTimes, (std::vector<double>{0, 15, 15, 15}));
}

TEST(PlayAnimator, ABlockedFormStopsTheLoop) {
  apptest::AppHolder app;
  ScriptedFrames s;
  s.Costs = {1};
  Ref<TPlayAnimator> animator = MakeAnimator(s);
  animator->FormBlocked = [] { return true; };
  int changes = 0;
  animator->OnStateChanged = [&changes] { ++changes; };
  animator->SetStopped(false);
  app->ProcessAllMessages();
  EXPECT_TRUE(animator->Stopped());
  EXPECT_FALSE(animator->Scheduled());
  EXPECT_TRUE(s.FrameTimes.empty());
  EXPECT_EQ(changes, 2);
}

TEST(PlayAnimator, FramePeriodFollowsTheScreen) {
  apptest::InjectedMonitors monitors(120);
  Ref<TPlayAnimator> animator = MakeRef<TPlayAnimator>(nullptr);
  EXPECT_EQ(animator->PeriodMs, 7);
}
