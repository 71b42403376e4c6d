#include "media/kvCompositeAudioSource.h"

#include <gtest/gtest.h>

#include "media/MixerTestSupport.h"

namespace qel {
namespace {

using qeltest::Constant;
using qeltest::Frame;
using qeltest::LeftOf;

class Mixer : public testing::Test, protected qeltest::MemoryTracks {};

TEST_F(Mixer, OverlappingTracksSumAndClampThenSilence) {
  struct Case {
    int16_t a, b, alone, together;
  } cases[] = {{20000, 20000, 20000, 32767}, {-20000, -20000, -20000, -32768}, {1000, -300, 1000, 700}};
  for (const Case& c : cases) {
    Files[u"a"] = Constant(c.a, 44100, 2, 1000);
    Files[u"b"] = Constant(c.b, 44100, 2, 500);
    auto mixer = NewMixer(3000, 0);
    // Both files end where their tracks do: no fades.
    ASSERT_TRUE(mixer->AddTrack(u"a", 0, 0, 1000));
    ASSERT_TRUE(mixer->AddTrack(u"b", 500, 0, 500));
    const std::vector<int16_t> left = LeftOf(*mixer, 2500);
    EXPECT_EQ(left[Frame(250)], c.alone);
    EXPECT_EQ(left[Frame(499)], c.alone);
    EXPECT_EQ(left[Frame(501)], c.together);
    EXPECT_EQ(left[Frame(999)], c.together);
    for (size_t i = Frame(1000) + 1; i < left.size(); ++i) ASSERT_EQ(left[i], 0) << i;
  }
}

TEST_F(Mixer, MissingFilesStaySilentAndOthersPlayOn) {
  Files[u"a"] = Constant(5000, 44100, 2, 1000);
  auto mixer = NewMixer(1000, 0);
  mixer->AddTrack(u"missing", 0, 0, 1000);
  mixer->AddTrack(u"a", 0, 0, 1000);
  const std::vector<int16_t> left = LeftOf(*mixer, 1000);
  EXPECT_EQ(left[Frame(500)], 5000);
  EXPECT_TRUE(mixer->Track(0)->Done() != mixer->Track(1)->Done());
}

// The track fades: in when it does not begin at the start of its file, out when it is cut
// before its file's end, each 10 ms or half the track.
TEST_F(Mixer, TrackFades) {
  struct Case {
    double fileMs, beginTime, duration;
    std::vector<TVolumePoint> points;  // of the fade envelope; none when empty
  } cases[] = {
      {800, 0, 1000, {}},
      {6000, 5000, 1000, {{0, 0}, {MsToBytes(kDeviceAudioFormat, 10), 1}, {176400, 1}, {176400, 0}}},
      {2000, 0, 1000, {{0, 0}, {0, 1}, {MsToBytes(kDeviceAudioFormat, 990), 1}, {176400, 0}}},
      {2000, 100, 15, {{0, 0}, {1324, 1}, {1324, 1}, {2648, 0}}},
  };
  for (const Case& c : cases) {
    Files[u"f"] = Constant(10000, 44100, 2, c.fileMs);
    auto mixer = NewMixer(2000, 0);
    TSourceItem* track = mixer->AddTrack(u"f", 0, c.beginTime, c.duration);
    // Within the first block, while the track is still open.
    const std::vector<int16_t> left = LeftOf(*mixer, 300);
    ASSERT_TRUE(track->IsOpen()) << c.beginTime;
    if (c.points.empty()) {
      EXPECT_EQ(track->EnvelopeCount(), 0);
      EXPECT_EQ(left[0], 10000);
      continue;
    }
    ASSERT_EQ(track->EnvelopeCount(), 1) << c.beginTime;
    const TVolumeList* fade = track->Envelope(0);
    ASSERT_EQ(fade->Count(), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(fade->Point(i).Offset, c.points[static_cast<size_t>(i)].Offset) << c.beginTime << " point " << i;
      EXPECT_EQ(fade->Point(i).Volume, c.points[static_cast<size_t>(i)].Volume) << c.beginTime << " point " << i;
    }
  }

  // What the fades sound like: a ramp from 0 in, a ramp to 0 out.
  Files[u"f"] = Constant(10000, 44100, 2, 3000);
  auto mixer = NewMixer(2000, 0);
  mixer->AddTrack(u"f", 0, 1000, 1000);
  const std::vector<int16_t> left = LeftOf(*mixer, 1100);
  EXPECT_EQ(left[0], 0);
  EXPECT_NEAR(left[Frame(5)], 5000, 30);
  EXPECT_EQ(left[Frame(10)], 10000);
  EXPECT_EQ(left[Frame(500)], 10000);
  EXPECT_NEAR(left[Frame(995)], 5000, 30);
  EXPECT_EQ(left[Frame(1000)], 0);
}

TEST_F(Mixer, LateStartJoinsWithAFade) {
  Files[u"f"] = Constant(10000, 44100, 2, 2000);
  auto mixer = NewMixer(2000, 500);
  TSourceItem* track = mixer->AddTrack(u"f", 0, 0, 1000);
  ASSERT_TRUE(track);
  const std::vector<int16_t> left = LeftOf(*mixer, 1000);
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0].second, 500);
  EXPECT_EQ(left[0], 0);
  EXPECT_NEAR(left[Frame(5)], 5000, 30);
  EXPECT_EQ(left[Frame(20)], 10000);
  // The track ends at its time-line end, 500 ms into what was read.
  EXPECT_EQ(left[Frame(500) + 2], 0);
}

TEST_F(Mixer, TracksBehindThePositionAndBeforeTheNextOne) {
  Files[u"a"] = Constant(1000, 44100, 2, 5000);
  Files[u"b"] = Constant(300, 44100, 2, 5000);
  auto late = NewMixer(5000, 1000);
  EXPECT_FALSE(late->AddTrack(u"a", 0, 0, 1000));
  EXPECT_EQ(late->TrackCount(), 0);
  EXPECT_TRUE(late->AddTrack(u"a", 0, 0, 1001));

  // A track placed before one already sounding joins it in the next block.
  auto mixer = NewMixer(5000, 0);
  mixer->AddTrack(u"a", 0, 0, 5000);
  LeftOf(*mixer, 400);
  ASSERT_TRUE(mixer->AddTrack(u"b", -100, 0, 5000));
  const std::vector<int16_t> left = LeftOf(*mixer, 500);
  EXPECT_EQ(left.back(), 1300);
}

TEST_F(Mixer, VolumeEnvelopes) {
  struct Case {
    std::vector<TEnvelopePair> points;
    int16_t input;
    double atMs;
    int32_t expected;
  } cases[] = {
      {{{0, 0.5f}}, 10000, 300, 5000},
      {{{0, 0.5f}}, -10001, 300, -5000},
      {{{0, 1.0f}}, 12345, 300, 12345},
      // Louder than unity: 64-bit products, clamped to 16 bits.
      {{{0, 2.0f}}, 32767, 300, 32767},
      {{{0, 2.0f}}, -32768, 300, -32768},
      {{{0, 2.0f}}, 20000, 300, 32767},
      {{{0, 2.0f}}, 1000, 300, 2000},
      // Flat before the first point and after the last, straight between.
      {{{200, 0.0f}, {600, 1.0f}}, 10000, 100, 0},
      {{{200, 0.0f}, {600, 1.0f}}, 10000, 400, 5000},
      {{{200, 0.0f}, {600, 1.0f}}, 10000, 700, 10000},
      {{{600, 1.0f}, {200, 0.0f}}, 10000, 300, 2500},
  };
  for (const Case& c : cases) {
    Files[u"f"] = Constant(c.input, 44100, 2, 1000);
    auto mixer = NewMixer(1000, 0);
    mixer->AddTrack(u"f", 0, 0, 1000)->AddEnvelope(c.points);
    const std::vector<int16_t> left = LeftOf(*mixer, 1000);
    EXPECT_NEAR(left[Frame(c.atMs)], c.expected, 3) << c.input << " at " << c.atMs;
  }

  // Two envelopes multiply.
  Files[u"f"] = Constant(16000, 44100, 2, 1000);
  auto mixer = NewMixer(1000, 0);
  TSourceItem* track = mixer->AddTrack(u"f", 0, 0, 1000);
  const TEnvelopePair half[] = {{0, 0.5f}};
  track->AddEnvelope(half);
  track->AddEnvelope(half);
  EXPECT_EQ(LeftOf(*mixer, 100)[100], 4000);
}

}  // namespace
}  // namespace qel
