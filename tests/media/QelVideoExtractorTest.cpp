#include "media/QelVideoExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "common/BoundedJoin.h"
#include "common/LogCapture.h"
#include "foundation/ThreadTestSupport.h"
#include "media/VideoTestFakes.h"

namespace qel {
namespace {

using qeltest::TFrameNumberImage;
using qeltest::TNumberSource;

// Every extractor starts its worker, so every suite here is threaded.
class VideoExtractorThreaded : public testing::Test {
 protected:
  void TearDown() override {
    if (source) source->SetGate(false);
    if (extractor) {
      extractor->Stop();
      EXPECT_TRUE(test::BecomesTrueWithin(5000, [&] { return extractor->WorkerDone(); }));
    }
  }

  void Make(double rate = 25, int32_t count = 50, int images = 2) {
    source = MakeRef<TNumberSource>(rate, count);
    extractor = TQelVideoExtractor::Create(*source);
    for (int i = 0; i < images; ++i) extractor->AddImage(MakeRef<TFrameNumberImage>());
  }
  // The middle of frame f at 25 frames a second.
  static double At(int32_t f) { return f * 40.0; }
  std::vector<int32_t> PoolFrames() { return extractor->SlotFrames(); }
  // The pool labelled with the frames in this order, through the worker.
  void Fill(const std::vector<int32_t>& frames) {
    for (int32_t f : frames) extractor->Request(At(f), true);
  }

  Ref<TNumberSource> source;
  Ref<TQelVideoExtractor> extractor;
};

TEST_F(VideoExtractorThreaded, FrameAtRoundsToNearestAndStaysInTheClip) {
  Make();
  const struct {
    double t;
    int32_t frame;
  } cases[] = {{-5, 0}, {-1e300, 0}, {0, 0}, {19.9, 0}, {20, 0}, {20.1, 1}, {60, 2}, {100, 2}, {140, 4},
               {1960, 49}, {1e9, 49}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(extractor->FrameAt(c.t), c.frame) << c.t;
  double a = 0, b = 0;
  extractor->FrameTimes(0, a, b);
  EXPECT_EQ(a, -20);
  EXPECT_EQ(b, 20);
  extractor->FrameTimes(3, a, b);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(b, 140);
}

TEST_F(VideoExtractorThreaded, AClipOfNoFramesOrNoRate) {
  Make(25, 0);
  EXPECT_EQ(extractor->FrameAt(0), -1);
  EXPECT_EQ(extractor->FrameAt(500), -1);
  // No frame can ever come: a waiting request returns.
  test::MustFinishWithin(5000, [&] { extractor->Request(40, true); });
  extractor->Stop();
  // A rate the clip does not name steps at 25 frames a second, never at none.
  for (double rate : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Ref<TNumberSource> unnamed = MakeRef<TNumberSource>(rate, 50);
    Ref<TQelVideoExtractor> e = TQelVideoExtractor::Create(*unnamed);
    EXPECT_EQ(e->FrameAt(80), 2) << rate;
    double a = 0, b = 0;
    e->FrameTimes(2, a, b);
    EXPECT_EQ(a, 60) << rate;
    EXPECT_EQ(b, 100) << rate;
    e->Stop();
    EXPECT_TRUE(test::BecomesTrueWithin(5000, [&] { return e->WorkerDone(); }));
  }
}

TEST_F(VideoExtractorThreaded, TheNearestSlotIsTakenTheLastAtOrBeforeTheWantedOneOnATie) {
  const struct {
    std::vector<int32_t> pool;
    int32_t want, taken;
  } cases[] = {
      {{4, 6}, 5, 4}, {{6, 4}, 5, 4}, {{7, 9}, 5, 7}, {{9, 7}, 5, 7}, {{3, 8}, 8, 8}, {{2, 3}, 16, 3},
  };
  for (const auto& c : cases) {
    Make();
    Fill(c.pool);
    source->SetGate(true);
    TFrameSlot slot;
    EXPECT_EQ(extractor->TakeFrame(slot, At(c.want), 0), c.taken == c.want);
    ASSERT_TRUE(slot.Image);
    EXPECT_EQ(slot.FrameIndex, c.taken) << c.want;
    EXPECT_EQ(slot.Wanted, c.want);
    EXPECT_EQ(As<TFrameNumberImage>(slot.Image.get())->Painted, c.taken);
    extractor->PutBack(slot);
    EXPECT_FALSE(slot.Image);
    TearDown();
  }
}

// After a jump the frames decoded for the old time are never handed out: the take gives a slot
// naming no frame and asks for the wanted frame itself, and a frame the worker was still decoding
// for the old time is forgotten as well. Half a second (13 frames at 25 a second) is near.
TEST_F(VideoExtractorThreaded, AJumpForgetsTheFramesOfTheOldTime) {
  const struct {
    std::vector<int32_t> pool;
    int32_t want;
  } cases[] = {{{4, 5}, 40}, {{40, 41}, 4}, {{2, 3}, 17}, {{31, 32}, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Make();
    Fill(c.pool);
    // The worker is busy with one more frame of the old time when the jump comes.
    source->SetGate(true);
    extractor->Request(At(c.pool.back() + 1), false);
    ASSERT_TRUE(test::BecomesTrueWithin(5000, [&] { return source->asked == c.pool.back() + 1; }));
    TFrameSlot slot;
    EXPECT_FALSE(extractor->TakeFrame(slot, At(c.want), 0));
    EXPECT_LT(slot.FrameIndex, 0);
    EXPECT_EQ(extractor->RequestedFrame(), c.want);
    extractor->PutBack(slot);
    source->SetGate(false);
    extractor->Request(At(c.want), true);
    // The old frame the worker brought back is not taken either.
    EXPECT_TRUE(extractor->TakeFrame(slot, At(c.want), 0));
    EXPECT_EQ(slot.FrameIndex, c.want);
    EXPECT_EQ(As<TFrameNumberImage>(slot.Image.get())->Painted, c.want);
    extractor->PutBack(slot);
    for (int32_t f : PoolFrames()) EXPECT_TRUE(f == c.want || f < 0 || std::abs(f - c.want) <= 13) << f;
    TearDown();
  }
}

TEST_F(VideoExtractorThreaded, TheWorkerRecyclesTheFarthestSlotTheLastAfterTheRequestOnATie) {
  const struct {
    std::vector<int32_t> pool;
    int32_t request;
    std::vector<int32_t> after;
  } cases[] = {
      {{2, 8}, 5, {2, 5}},   {{5, 11}, 8, {5, 8}}, {{11, 5}, 8, {5, 8}},
      {{3, 7}, 5, {3, 5}},   {{7, 3}, 5, {3, 5}},  {{1, 2}, 10, {2, 10}},
  };
  for (const auto& c : cases) {
    Make();
    Fill(c.pool);
    extractor->Request(At(c.request), true);
    EXPECT_EQ(PoolFrames(), c.after) << c.request;
    TearDown();
  }
  // Two fresh images: the first one goes first.
  Make();
  Fill({6});
  EXPECT_EQ(PoolFrames(), (std::vector<int32_t>{-2, 6}));
}

TEST_F(VideoExtractorThreaded, EachTakeAsksForTheFrameTheNextDisplayFrameWants) {
  const struct {
    std::vector<int32_t> pool;
    double t, displayRate;
    int32_t requested;
  } cases[] = {
      {{1, 9}, 40, 0, 2},       // unknown display rate: the frame after the wanted one
      {{1, 2}, 40, 0, -2},      // already in the pool: nothing asked
      {{1, 9}, 320, 0, -2},     // the taken slot (9, nearest to 8) already holds it
      {{1, 9}, 40, 60, 2},      // 60 Hz after 25 fps gives frame 1 again, raised to 2
      {{1, 9}, 40, 10, 4},      // 10 Hz: 140 ms, frame 4 (3.5 rounds to even)
      {{1, 9}, 40, 5, 6},       // 5 Hz: 240 ms
      {{49, 48}, 1960, 0, 50},  // at the last frame: one past the end
  };
  for (const auto& c : cases) {
    Make();
    Fill(c.pool);
    source->SetGate(true);
    TFrameSlot slot;
    extractor->TakeFrame(slot, c.t, c.displayRate);
    // The gate holds the worker before it takes a slot: the request stands as made.
    EXPECT_EQ(extractor->RequestedFrame(), c.requested) << c.t << " " << c.displayRate;
    extractor->PutBack(slot);
    TearDown();
  }
}

// Each image is prepared once, before any frame is decoded into it: the first frame into a device
// image would otherwise cost the making of its memory and storage on top, and come late. An image
// given later is prepared before the next frame.
TEST_F(VideoExtractorThreaded, EveryImageIsPreparedOnceBeforeItTakesAFrame) {
  Make(25, 50, kPlayerVideoImages);
  Fill({0, 1, 2});
  auto late = MakeRef<TFrameNumberImage>();
  extractor->AddImage(late);
  Fill({3});
  std::vector<Ref<TFrameNumberImage>> images;
  for (int32_t f = 0; f < 4; ++f) {
    TFrameSlot slot;
    ASSERT_TRUE(extractor->TakeFrame(slot, At(f), 0));
    images.push_back(Ref<TFrameNumberImage>::Share(As<TFrameNumberImage>(slot.Image.get())));
    extractor->PutBack(slot);
  }
  for (const Ref<TFrameNumberImage>& image : images) {
    EXPECT_EQ(image->Prepared, 1);
    EXPECT_EQ(image->PaintedWhenPrepared, -1);
  }
}

// Whether the pool holds every one of the frames.
bool Holds(const std::vector<int32_t>& pool, std::initializer_list<int32_t> frames) {
  for (int32_t f : frames)
    if (std::find(pool.begin(), pool.end(), f) == pool.end()) return false;
  return true;
}

// With the player's images the worker decodes on past the next frame into the slot the play has
// passed, so a decoder held up for a whole display frame still has every frame there at its
// time. With only the next frame asked for at each take, the frame after it was decoded in the
// one display frame between its request and its time, and a hold-up showed the frame before.
TEST_F(VideoExtractorThreaded, ADecoderHeldUpForADisplayFrameStillHandsEveryFrameOverInTime) {
  Make(25, 50, kPlayerVideoImages);
  extractor->Request(At(0), true);
  for (int32_t k = 0; k < 30; ++k) {
    SCOPED_TRACE(k);
    TFrameSlot slot;
    EXPECT_TRUE(extractor->TakeFrame(slot, At(k), 25));
    EXPECT_EQ(As<TFrameNumberImage>(slot.Image.get())->Painted, k);
    extractor->PutBack(slot);
    // Between two display frames: the frame after the next one comes as well.
    ASSERT_TRUE(test::BecomesTrueWithin(5000, [&] { return Holds(PoolFrames(), {k, k + 1, k + 2}); }));
    // The decoder stalls over the next display frame: its frame is already there.
    source->SetGate(true);
    EXPECT_TRUE(extractor->TakeFrame(slot, At(k + 1), 25));
    EXPECT_EQ(slot.FrameIndex, k + 1);
    extractor->PutBack(slot);
    source->SetGate(false);
  }
}

// Decoding ahead paints only over frames the play has passed: at every display rate, paused, with
// two images or the player's, each display frame finds its own frame, and after the worker is
// done the pool still holds the frame shown and the next. A frame asked for by name is not
// painted over by decoding on after the last take.
TEST_F(VideoExtractorThreaded, DecodingAheadNeverPaintsOverTheFrameShownOrTheNext) {
  const struct {
    int images;
    double displayRate, step;  // step: ms of video time per display frame, 0 paused
  } cases[] = {{2, 25, 40}, {kPlayerVideoImages, 25, 40}, {kPlayerVideoImages, 50, 20},
               {kPlayerVideoImages, 60, 1000.0 / 60}, {kPlayerVideoImages, 25, 0}, {kPlayerVideoImages, 10, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.images << " images, " << c.displayRate << " Hz, step " << c.step);
    Make(25, 50, c.images);
    const double start = c.step > 0 ? 0 : At(7);
    extractor->Request(start, true);
    for (int32_t j = 0; j < 40 && extractor->FrameAt(start + j * c.step) < 40; ++j) {
      const double t = start + j * c.step;
      const int32_t want = extractor->FrameAt(t);
      TFrameSlot slot;
      EXPECT_TRUE(extractor->TakeFrame(slot, t, c.displayRate)) << j;
      EXPECT_EQ(As<TFrameNumberImage>(slot.Image.get())->Painted, want) << j;
      extractor->PutBack(slot);
      // The frame the next display frame wants while playing, or the one after this.
      const int32_t next = std::max(extractor->FrameAt(t + 1000 / c.displayRate), want + 1);
      ASSERT_TRUE(test::BecomesTrueWithin(5000, [&] { return extractor->RequestedFrame() == kNoFrame; })) << j;
      EXPECT_TRUE(Holds(PoolFrames(), {want, next})) << j;
    }
    extractor->Request(At(45), true);
    ASSERT_TRUE(test::BecomesTrueWithin(5000, [&] { return extractor->RequestedFrame() == kNoFrame; }));
    EXPECT_TRUE(Holds(PoolFrames(), {45}));
    TearDown();
  }
}

TEST_F(VideoExtractorThreaded, AnEmptyPoolGivesNoFrameAndNeverWaits) {
  Make(25, 50, 0);
  TFrameSlot slot;
  EXPECT_FALSE(extractor->TakeFrame(slot, 0, 60));
  EXPECT_FALSE(slot.Image);
  EXPECT_EQ(slot.FrameIndex, kNoFrame);
  EXPECT_EQ(extractor->RequestedFrame(), kNoFrame);
  test::MustFinishWithin(5000, [&] { extractor->Request(200, true); });
  // A slot of no image is never pooled.
  extractor->AddImage(nullptr);
  extractor->PutBack(slot);
  EXPECT_EQ(extractor->SlotCount(), 0);
  EXPECT_EQ(source->seeks, 0);
}

TEST_F(VideoExtractorThreaded, StopEmptiesThePoolAndEndsTheWorker) {
  Make();
  Fill({3, 4});
  const int32_t seeks = source->seeks;
  extractor->Stop();
  TFrameSlot slot;
  EXPECT_FALSE(extractor->TakeFrame(slot, At(3), 0));
  EXPECT_FALSE(slot.Image);
  test::MustFinishWithin(5000, [&] { extractor->Request(At(20), true); });
  EXPECT_TRUE(test::BecomesTrueWithin(5000, [&] { return extractor->WorkerDone(); }));
  EXPECT_EQ(source->seeks, seeks);
  // A slot given back after the stop is let go, not pooled.
  Ref<TYUVImage> image = MakeRef<TFrameNumberImage>();
  TFrameSlot late{image, 1, 1};
  extractor->PutBack(late);
  EXPECT_FALSE(late.Image);
  EXPECT_EQ(extractor->SlotCount(), 0);
  EXPECT_EQ(image->RefCount(), 1);
}

// A source handed over is let go of exactly once, after the worker has let go of its own
// reference; a lent one never is. The test keeps a reference of its own either way.
TEST_F(VideoExtractorThreaded, AHandedSourceIsLetGoOfOnceALentOneNever) {
  for (const bool handed : {true, false}) {
    SCOPED_TRACE(handed ? "handed" : "lent");
    source = MakeRef<TNumberSource>(25, 50);
    extractor = handed ? TQelVideoExtractor::Create(source) : TQelVideoExtractor::Create(*source);
    extractor->AddImage(MakeRef<TFrameNumberImage>());
    extractor->Request(At(3), true);
    // The test's, the worker's and, when handed, the extractor's.
    EXPECT_EQ(source->RefCount(), handed ? 3 : 2);
    extractor->Stop();
    // Once the worker has let go of the extractor, the release below disposes it on this thread.
    ASSERT_TRUE(test::BecomesTrueWithin(5000, [&] { return extractor->RefCount() == 1; }));
    extractor.reset();
    EXPECT_EQ(source->RefCount(), 1);
  }
}

TEST_F(VideoExtractorThreaded, LostOrInvalidPicturesAreDecodedAgain) {
  Make();
  Fill({5, 6});
  // The content-lost notice: the slot holding the picture is emptied and its frame asked for.
  TFrameSlot slot;
  extractor->TakeFrame(slot, At(5), 0);
  TYUVImage* lost = slot.Image.get();
  extractor->PutBack(slot);
  source->SetGate(true);
  lost->OnContentLost(lost);
  EXPECT_EQ(extractor->RequestedFrame(), 5);
  EXPECT_EQ(PoolFrames(), (std::vector<int32_t>{6, -2}));
  source->SetGate(false);
  extractor->Request(At(5), true);
  EXPECT_EQ(PoolFrames(), (std::vector<int32_t>{6, 5}));
  // An image the device dropped counts as holding no frame until it is painted again.
  extractor->TakeFrame(slot, At(6), 0);
  slot.Image->Invalid = true;
  TYUVImage* invalid = slot.Image.get();
  extractor->PutBack(slot);
  extractor->Request(At(6), true);
  EXPECT_FALSE(invalid->Invalid);
  EXPECT_TRUE(extractor->TakeFrame(slot, At(6), 0));
  EXPECT_EQ(As<TFrameNumberImage>(slot.Image.get())->Painted, 6);
  extractor->PutBack(slot);
}

// A decode that fails, whichever way, leaves its slot naming no frame: the frame is asked for
// again by the next request rather than taken as delivered, and the failure is logged once.
TEST_F(VideoExtractorThreaded, AFailedDecodeIsStaleAndAskedForAgain) {
  using F = TNumberSource::TFailure;
  for (F failure : {F::Seek, F::Paint, F::Throw}) {
    SCOPED_TRACE(int(failure));
    qeltest::LogCapture log;
    Make();
    Fill({5, 6});
    source->failing = failure;
    extractor->Request(At(7), true);
    EXPECT_EQ(PoolFrames(), (std::vector<int32_t>{6, kInvalidFrame}));
    const int32_t seeks = source->seeks;
    extractor->Request(At(7), true);
    EXPECT_EQ(source->seeks, seeks + 1);
    EXPECT_EQ(log.Count(u"Video: frame "), 1);
    // Once the clip decodes again the frame comes.
    source->failing = F::None;
    extractor->Request(At(7), true);
    TFrameSlot slot;
    EXPECT_TRUE(extractor->TakeFrame(slot, At(7), 0));
    EXPECT_EQ(As<TFrameNumberImage>(slot.Image.get())->Painted, 7);
    extractor->PutBack(slot);
    TearDown();
    extractor.reset();
    source.reset();
  }
}

// A drawing loop against a slow decoder, jumping about the clip, with a waiting request whenever
// the nearest frame is not usable: the loop must never stall, every picture must be the frame
// its slot names (past the end a slot is named without a picture), and the stop must end the
// worker.
// The drawing thread asks what the pool holds while the worker takes slots out to decode into
// and puts them back.
TEST_F(VideoExtractorThreaded, ThePoolIsReadWholeWhileTheWorkerCyclesIt) {
  Make(25, 50, 3);
  std::atomic<bool> done{false};
  TestThreads threads;
  threads.Start([&] {
    for (int i = 0; i < 2000; ++i) extractor->Request(At(i % 50), true);
    done = true;
  });
  int reads = 0;
  while (!done) {
    ++reads;
    const std::vector<int32_t> frames = PoolFrames();
    ASSERT_LE(frames.size(), 3u);
  }
  EXPECT_TRUE(threads.WaitAll(60000));
  EXPECT_GT(reads, 0);
}

TEST_F(VideoExtractorThreaded, AStressLoopAgainstASlowSourceNeverStalls) {
  Make(30, 300);
  source->delayUs = 300;
  std::atomic<int> mismatches{0}, empties{0};
  TestThreads threads;
  threads.Start([&] {
    std::mt19937 random(7);
    double t = 0;
    for (int i = 0; i < 1500; ++i) {
      const int jump = int(random() % 20);
      t = jump == 0 ? double(random() % 10000) : t + 1000.0 / 60;
      TFrameSlot slot;
      const bool exact = extractor->TakeFrame(slot, t, i % 3 == 0 ? 0 : 60);
      if (!exact && (i % 4 == 0 || !slot.Image || slot.FrameIndex < 0)) {
        extractor->PutBack(slot);
        extractor->Request(t, true);
        extractor->TakeFrame(slot, t, 60);
      }
      if (!slot.Image) {
        empties++;
      } else if (slot.FrameIndex >= 0 && slot.FrameIndex < 300 && As<TFrameNumberImage>(slot.Image.get())->Painted != slot.FrameIndex) {
        mismatches++;
      }
      if (i % 7 == 0) extractor->Request(t + 500, false);
      extractor->PutBack(slot);
    }
  });
  EXPECT_TRUE(threads.WaitAll(60000));
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(empties, 0);
  EXPECT_GT(source->seeks, 0);
  // A stop while the worker is decoding.
  extractor->Request(At(100), false);
  extractor->Stop();
  EXPECT_TRUE(test::BecomesTrueWithin(5000, [&] { return extractor->WorkerDone(); }));
}

}  // namespace
}  // namespace qel
