#include "player/kvFrameInterpolator.h"

#include <gtest/gtest.h>

using namespace qel;

namespace {

// Feeds readings 16 ms apart from start; answers the last output.
double FeedSteady(TFrameInterpolator& f, double& x, int readings) {
  double out = 0;
  for (int i = 0; i < readings; i++) {
    x += 16;
    out = f.Smooth(x);
  }
  return out;
}

}  // namespace

TEST(FrameInterpolator, WarmUpAndFillingRingPassReadingsThrough) {
  auto f = MakeRef<TFrameInterpolator>();
  // Irregular readings: 16 of warm-up, then 32 that fill the ring, all returned as read.
  double x = 1000;
  for (int i = 0; i < 16 + 32; i++) {
    x += (i % 3 == 0) ? 23.0 : 9.5;
    EXPECT_EQ(f->Smooth(x), x) << i;
  }
  // The next one is smoothed.
  x += 40;
  EXPECT_NE(f->Smooth(x), x);
}

TEST(FrameInterpolator, SteadyStepsStayExactAndAJumpMovesBySixth) {
  auto f = MakeRef<TFrameInterpolator>();
  double x = 0;
  double previous = FeedSteady(*f, x, 16 + 32);
  for (int i = 0; i < 100; i++) {
    x += 16;
    const double out = f->Smooth(x);
    ASSERT_EQ(out - previous, 16.0) << i;
    previous = out;
  }
  // A jump of 60 ms: predicted step (32 x 16 - 16 + 60) / 32 = 17.375, plus a sixth of the
  // 42.625 ms left to the reading.
  const double out = f->Smooth(x + 60);
  EXPECT_NEAR(out - previous, 17.375 + 42.625 / 6, 1e-9);
  EXPECT_NEAR(out - previous, 24.48, 0.01);
}

TEST(FrameInterpolator, HoldPassesReadingsAndReleasesAfterOneMore) {
  auto f = MakeRef<TFrameInterpolator>();
  double x = 0;
  FeedSteady(*f, x, 16 + 32 + 5);
  f->SetHold(true);
  // Held readings pass unchanged, however far they jump.
  for (double jump : {500.0, -200.0, 33.0}) {
    x += jump;
    EXPECT_EQ(f->Smooth(x), x);
  }
  f->SetHold(false);
  x += 300;
  EXPECT_EQ(f->Smooth(x), x);  // still held for this one
  x += 40;
  EXPECT_NE(f->Smooth(x), x);  // smoothed again
  EXPECT_FALSE(f->Hold);
  // Warm-up is not spent while held: a fresh interpolator held for 20 readings still passes 16
  // more afterwards (and 32 ring fills).
  auto g = MakeRef<TFrameInterpolator>();
  g->SetHold(true);
  double y = 0;
  for (int i = 0; i < 20; i++) g->Smooth(y += 7);
  g->SetHold(false);
  g->Smooth(y += 7);
  EXPECT_EQ(g->WarmUp, 16);
  EXPECT_EQ(g->Count, 0);
  // SetHold(false) without a hold changes nothing.
  g->SetHold(false);
  EXPECT_FALSE(g->ReleasePending);
}
