#include "media/FFMpegVideoSource2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/ScopedHook.h"
#include "foundation/SysLock.h"
#include "media/FFMpegTestSupport.h"

namespace qel {
namespace {

using qeltest::ClipStream;

Ref<TVideoSource2> OpenClip(const std::string& name, bool hwWanted = false) {
  Ref<TFrameSource> source = CreateFrameSource(ClipStream(name), Utf8ToU(name), hwWanted, true);
  return Ref<TVideoSource2>::Share(As<TVideoSource2>(source.get()));
}

// The counter clip's frame number as the YUV image shows it: frame n is a flat grey of 16 + 4n.
int ShownFrame(TVideoSource2& source) {
  auto image = MakeRef<qeltest::TTestYUVImage>(64, 48, 0);
  if (!source.RenderToYUV(*image)) return -1;
  const TSysBitmap& y = *image->Planes[0];
  double sum = 0;
  for (int32_t row = 0; row < y.Height; ++row)
    for (int32_t x = 0; x < y.Width; ++x) sum += y.Row8(row)[x];
  return int(std::lround((sum / (y.Width * y.Height) - 16) / 4));
}

TEST(VideoFrameSource, DescribesTheClip) {
  ASSERT_TRUE(InitFFMpeg());
  Ref<TVideoSource2> source = OpenClip("counter.mp4");
  ASSERT_TRUE(source);
  const TVideoParams& p = source->Params;
  EXPECT_EQ(p.Width, 64);
  EXPECT_EQ(p.Height, 48);
  EXPECT_EQ(p.AspectClass, 1) << "4:3";
  EXPECT_EQ(p.FrameRate, 25);
  EXPECT_EQ(p.FrameRateNum, 25);
  EXPECT_EQ(p.FrameRateDen, 1);
  EXPECT_EQ(p.FrameCount, 50);
  EXPECT_EQ(p.TotalTime, 0);
  EXPECT_EQ(p.CodecClass, u"H264");
  EXPECT_EQ(source->FrameDuration, 40000);
  EXPECT_EQ(source->CurrentFrameIndex, 0);
  EXPECT_EQ(source->GetPixelFormatName(), u"YUV420P");
  EXPECT_FALSE(source->IsHardwareDecoding());
  EXPECT_EQ(ShownFrame(*source), 0);
  // Every processor for a codec with threads, but 6 of 8.
  const int32_t processors = int32_t(ProcessorCount());
  EXPECT_EQ(source->Video->ThreadsWanted, processors == 8 ? 6 : processors);
  for (auto [clip, codec] : {std::pair{"mpeg2.mpg", u"MPEG2"}, {"vp9.webm", u"VP9"}, {"hevc.mp4", u"HEVC"},
                             {"av1.mkv", u"OTHER"}}) {
    Ref<TVideoSource2> other = OpenClip(clip);
    ASSERT_TRUE(other) << clip;
    EXPECT_EQ(other->Params.CodecClass, codec) << clip;
  }

  EXPECT_FALSE(OpenClip("aac.m4a")) << "no video";
  EXPECT_FALSE(CreateFrameSource(MakeRef<TStringStream>(std::string(5000, 'v')), u"noise.mp4", false, false));
  EXPECT_FALSE(CreateFrameSource(nullptr, u"none.mp4", false, false));
}

// At 25 fps the forward window is 2 frames; past it a frame after the next key frame, or any
// frame behind, seeks. Past the end the last frame is learned and answers every later request.
TEST(VideoFrameSource, FramesAskedForInAnyOrder) {
  ASSERT_TRUE(InitFFMpeg());
  Ref<TVideoSource2> source = OpenClip("counter.mp4");
  ASSERT_TRUE(source);
  struct Step {
    int32_t Asked, Shown;
  };
  for (const Step& s : {Step{1, 1}, Step{3, 3}, Step{3, 3}, Step{10, 10}, Step{12, 12}, Step{13, 13}, Step{9, 9},
                        Step{0, 0}, Step{37, 37}, Step{1000, 49}, Step{60, 49}, Step{48, 48}, Step{49, 49}}) {
    SCOPED_TRACE(s.Asked);
    ASSERT_TRUE(source->SeekToFrame(s.Asked));
    EXPECT_EQ(source->CurrentFrameIndex, s.Shown);
    EXPECT_EQ(ShownFrame(*source), s.Shown);
  }
  EXPECT_EQ(source->LastFrameIndex, 49);
}

// A frame ahead whose key frame the decoder has already passed is decoded on to, past the forward
// window: a seek would decode from the same key frame, and start the decoder's threads afresh.
// The counter clip has a key frame every 12 frames; a decoder that lags behind playback fell
// further behind with every seek.
TEST(VideoFrameSource, AFrameAheadInTheSameGroupIsDecodedOnToNotSoughtTo) {
  ASSERT_TRUE(InitFFMpeg());
  struct Step {
    int32_t From, To;
    bool Seeks;
  } steps[] = {{1, 9, false}, {13, 21, false}, {25, 33, false}, {1, 14, true}, {9, 3, true}, {14, 26, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.From << " to " << s.To);
    Ref<TVideoSource2> source = OpenClip("counter.mp4");
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->SeekToFrame(s.From));
    const int32_t seeks = source->Seeks;
    ASSERT_TRUE(source->SeekToFrame(s.To));
    EXPECT_EQ(source->Seeks - seeks, s.Seeks ? 1 : 0);
    EXPECT_EQ(source->CurrentFrameIndex, s.To);
    EXPECT_EQ(ShownFrame(*source), s.To);
  }
}

TEST(VideoFrameSource, UnknownFrameRateStepsInAFallbackDuration) {
  struct Case {
    TRational Rate, TimeBase;
    double Duration;
  };
  for (const Case& c : {Case{{25, 1}, {1, 12800}, 40000}, Case{{30000, 1001}, {1, 90000}, 1001e6 / 30000},
                        Case{{0, 0}, {1, 25}, 40000}, Case{{0, 0}, {1, 30}, 1e6 / 30}, Case{{0, 0}, {1, 90000}, 40000},
                        Case{{0, 0}, {0, 0}, 40000}, Case{{0, 1}, {2, 1}, 40000}, Case{{-25, 1}, {1, 1000}, 40000}}) {
    const double d = FrameDurationOf(c.Rate, c.TimeBase);
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_DOUBLE_EQ(d, c.Duration) << c.Rate.Num << "/" << c.Rate.Den << " " << c.TimeBase.Num << "/" << c.TimeBase.Den;
  }
}

TEST(VideoFrameSource, HardwareSlotsAndLightClips) {
  ASSERT_TRUE(InitFFMpeg());
  qeltest::ScopedHook<std::atomic<int32_t>> none(HWSlots, 0);
  for (int i = 0; i < kMaxHWSlots; ++i) EXPECT_TRUE(AcquireHWSlot());
  EXPECT_FALSE(AcquireHWSlot()) << "the eleventh";
  EXPECT_EQ(HWSlots.load(), kMaxHWSlots);
  for (int i = 0; i < kMaxHWSlots; ++i) ReleaseHWSlot();
  // 64 x 48 at 25 fps is far below the hardware threshold: software, and the slot is given back.
  Ref<TVideoSource2> light = OpenClip("counter.mp4", true);
  ASSERT_TRUE(light);
  EXPECT_FALSE(light->IsHardwareDecoding());
  EXPECT_EQ(HWSlots.load(), 0);
}

TEST(VideoFrameSource, OnlyTwentyFourBitBitmapsArePainted) {
  ASSERT_TRUE(InitFFMpeg());
  Ref<TVideoSource2> source = OpenClip("counter.mp4");
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->SeekToFrame(20));
  Ref<TSysBitmap> rgb = CreateSysBitmap(64, 48, pfR8G8B8);
  ASSERT_TRUE(source->RenderToBitmap(*rgb));
  // Studio-range luma 96 is a grey of (96 - 16) × 255 / 219.
  EXPECT_NEAR(rgb->Row24(24)[32].G, 93, 2);
  Ref<TSysBitmap> argb = CreateSysBitmap(64, 48, pfA8R8G8B8);
  EXPECT_FALSE(source->RenderToBitmap(*argb));
}

}  // namespace
}  // namespace qel
