// Streaming ring buffers on a virtual device, and the output channel that plays a source through
// one of them on its own thread.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "media/AudioTestSupport.h"
#include "media/SoundOutputTestSupport.h"
#include "media/kvWaveOut.h"
#include "media/winWaveOut.h"

namespace qel {
namespace {

using qeltest::Constant;
using qeltest::Eventually;
using qeltest::Pcm16;
using qeltest::ScriptedTicks;
using qeltest::TPcmTestSource;
using qeltest::VirtualOutput;
using qeltest::WorkersEnd;

constexpr int32_t kRingBytes = 352800;  // two seconds of the device format

Ref<TDSWaveOutBuf> MakeBuffer(TDSWaveOut& device) {
  Ref<TWaveOutBuf> buffer = device.CreateBuffer(kDeviceAudioFormat, kRingBytes);
  EXPECT_TRUE(buffer);
  return Ref<TDSWaveOutBuf>::Share(As<TDSWaveOutBuf>(buffer.get()));
}

// Fills with one sample value and records what each call asked for.
struct ConstantFill {
  int16_t Value = 10000;
  std::vector<size_t> Asked;
  TWaveFillFunc Func() {
    return [this](std::span<uint8_t> data) {
      Asked.push_back(data.size());
      for (size_t i = 0; i + 1 < data.size(); i += 2) std::memcpy(data.data() + i, &Value, 2);
      return static_cast<int32_t>(data.size());
    };
  }
};

int32_t BufferLevel(TDSWaveOutBuf& buffer) {
  int32_t level = 1;
  EXPECT_EQ(buffer.Interface()->GetVolume(level), plat::sound::kDsOk);
  return level;
}

// ---- buffers ----------------------------------------------------------------------------------

TEST(WaveOutBuffer, PushFillsTheFreeRingAndKeepsOneFrameUnwritten) {
  VirtualOutput out;
  Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
  EXPECT_FALSE(buffer->PushData()) << "pushed without a fill callback";
  ConstantFill fill;
  buffer->OnFill = fill.Func();
  ASSERT_TRUE(buffer->PushData());
  // Empty ring: one frame less than the ring. Full ring, nothing played: nothing asked.
  ASSERT_TRUE(buffer->PushData());
  buffer->Play();
  out.Mix(20000);
  ASSERT_TRUE(buffer->PushData());
  // The cursor did not move: the queued sound must not be taken for an empty ring.
  ASSERT_TRUE(buffer->PushData());
  EXPECT_EQ(fill.Asked, (std::vector<size_t>{352796, 80000}));

  buffer->OnFill = [](std::span<uint8_t>) { return 0; };
  out.Mix(100);
  EXPECT_FALSE(buffer->PushData()) << "a fill that gave nothing counted as pushed";
}

TEST(WaveOutBuffer, PositionRunsOnAcrossTheRingsWrap) {
  VirtualOutput out;
  Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
  buffer->Play();
  out.Mix(88000);
  EXPECT_EQ(buffer->GetPosition(), 352000);
  // The play cursor goes from 352,000 to 400.
  out.Mix(300);
  EXPECT_EQ(buffer->GetPosition(), 353200);
  // Polled at least once per ring length, it counts every round.
  for (int i = 0; i < 6; ++i) {
    out.Mix(44100);
    buffer->GetPosition();
  }
  EXPECT_EQ(buffer->GetPosition(), 353200 + 6 * 176400);
}

TEST(WaveOutBuffer, VolumesConvertBothWays) {
  VirtualOutput out;
  struct Set {
    float Volume;
    int32_t Level;
  };
  for (const Set& c : {Set{0.5f, -600}, Set{1.0f, 0}, Set{2.0f, 0}, Set{0.25f, -1200}, Set{0.00001f, -9966},
                       Set{0.0f, -10000}, Set{-1.0f, -10000}}) {
    SCOPED_TRACE(c.Volume);
    Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
    buffer->SetVolume(c.Volume);
    EXPECT_EQ(BufferLevel(*buffer), c.Level);
    EXPECT_FLOAT_EQ(buffer->GetVolume(), std::clamp(c.Volume, 0.0f, 1.0f));
  }
  struct Read {
    int32_t Level;
    float Volume;
  };
  for (const Read& c : {Read{-600, 0.5f}, Read{0, 1.0f}, Read{-1200, 0.25f}, Read{-10000, 0.0f}}) {
    SCOPED_TRACE(c.Level);
    Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
    ASSERT_EQ(buffer->Interface()->SetVolume(c.Level), plat::sound::kDsOk);
    EXPECT_FLOAT_EQ(buffer->GetVolume(), c.Volume);
  }
}

TEST(WaveOutBuffer, FadeRampsTheQueuedTailAndAnswersWhereItEnds) {
  VirtualOutput out;
  Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
  ConstantFill fill;
  buffer->OnFill = fill.Func();
  ASSERT_TRUE(buffer->PushData());
  buffer->Play();
  out.Mix(1000);
  EXPECT_EQ(buffer->FadeOut(30), 4000 + 5292);

  const std::vector<int16_t> heard = out.Mix(2000);
  constexpr int64_t kStep = 405798;
  int64_t gain = int64_t(1) << 30;
  int nonzero = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    int16_t expected = 0;
    if (gain > 0) {
      expected = static_cast<int16_t>(((gain >> 16) * 10000) / 16384);
      gain -= kStep;
    }
    ASSERT_EQ(heard[i], expected) << "sample " << i;
    nonzero += heard[i] != 0;
  }
  // 30 ms of frames, both samples of each.
  EXPECT_NEAR(nonzero, 2646, 4);
  EXPECT_EQ(heard[0], 10000);
}

TEST(WaveOutBuffer, FadeThatCannotLockAnswersAPositionNotARingOffset) {
  VirtualOutput out;
  Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
  ConstantFill fill;
  buffer->OnFill = fill.Func();
  buffer->PushData();
  buffer->Play();
  for (int i = 0; i < 5; ++i) {
    out.Mix(20000);
    ASSERT_TRUE(buffer->PushData());
  }
  const int64_t position = buffer->GetPosition();
  ASSERT_EQ(position, 400000);
  out.Virtual->LoseBuffers(-1);
  EXPECT_EQ(buffer->FadeOut(30), position);
  // Nothing to fade: the position as it stands.
  out.Virtual->LoseBuffers(0);
  buffer->Interface()->Restore();
  EXPECT_EQ(buffer->FadeOut(0), position);
}

TEST(WaveOutBuffer, LostBuffersAreRestoredABoundedNumberOfTimes) {
  struct Case {
    int FailedRestores;
    bool Plays;
  };
  for (const Case& c : {Case{3, true}, Case{-1, false}}) {
    SCOPED_TRACE(c.FailedRestores);
    VirtualOutput out;
    Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
    out.Virtual->LoseBuffers(c.FailedRestores);
    buffer->Play();
    EXPECT_EQ(buffer->Playing(), c.Plays);
    uint32_t status = 0;
    buffer->Interface()->GetStatus(status);
    EXPECT_EQ((status & plat::sound::kStatusPlaying) != 0, c.Plays);
  }
}

TEST(WaveOutBuffer, PushIntoABufferThatStaysLostEndsInTheAssertion) {
  VirtualOutput out;
  Ref<TDSWaveOutBuf> buffer = MakeBuffer(*out.Device);
  ConstantFill fill;
  buffer->OnFill = fill.Func();
  out.Virtual->LoseBuffers(2);
  EXPECT_TRUE(buffer->PushData()) << "a buffer restored on the way took no data";
  buffer->Play();
  out.Mix(100);
  out.Virtual->LoseBuffers(-1);
  try {
    buffer->PushData();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(UToUtf8(e.Message()).rfind("TDSWaveOutBuf.PushData Error DSERR_BUFFERLOST (winWaveOut, line ", 0), 0u)
        << e.what();
  }
}

TEST(WaveOutBuffer, LockErrorNames) {
  struct Case {
    plat::sound::SoundResult Code;
    const char* Text;
  };
  for (const Case& c : {Case{plat::sound::kDsErrInvalidParam, "DSERR_INVALIDPARAM"},
                        Case{plat::sound::kDsErrInvalidCall, "DSERR_INVALIDCALL"},
                        Case{plat::sound::kDsErrPrioLevelNeeded, "DSERR_PRIOLEVELNEEDED"},
                        Case{plat::sound::kDsErrBufferLost, "DSERR_BUFFERLOST"},
                        Case{plat::sound::kDsErrOutOfMemory, "Unknown DSERR_ERROR = $FFFFFFFF8007000E"},
                        Case{0x1234, "Unknown DSERR_ERROR = $00001234"}})
    EXPECT_EQ(UToUtf8(DSErrorText(c.Code)), c.Text);
}

TEST(WaveOutBuffer, DeviceWithoutAnInterfaceMakesNoBuffers) {
  auto device = MakeRef<TDSWaveOut>(nullptr);
  EXPECT_FALSE(device->HasInterface());
  EXPECT_FALSE(device->CreateBuffer(kDeviceAudioFormat, kRingBytes));
  VirtualOutput out;
  TAudioFormat other = kDeviceAudioFormat;
  other.SampleRate = 22050;
  EXPECT_FALSE(out.Device->CreateBuffer(other, 88200)) << "the device took a format it cannot play";
}

// ---- output channels --------------------------------------------------------------------------

TEST(WaveOutChannel, PlayedTimeFromAReading) {
  struct Case {
    int64_t Bytes;
    uint32_t Reading;
    bool Running;
    uint32_t Now;
    int32_t Ms;
  };
  for (const Case& c : {Case{44100, 1000, true, 1250, 500}, Case{44100, 1000, false, 1250, 250},
                        Case{176400, 0xFFFFFF00u, true, 0x96u, 1000 + 406},
                        Case{176400, 5000, true, 4990, 1000}, Case{176399, 5000, false, 0, 999}}) {
    SCOPED_TRACE(c.Reading);
    EXPECT_EQ(PlayedTimeAt(kDeviceAudioFormat, c.Bytes, c.Reading, c.Running, c.Now), c.Ms);
  }
}

TEST(WaveOutChannel, WithoutDeviceOrBufferThereIsNoThread) {
  const int32_t workers = ActiveMonitorCount();
  VirtualOutput out;
  TAudioFormat other = kDeviceAudioFormat;
  other.SampleRate = 22050;
  for (TWaveOut* device : {static_cast<TWaveOut*>(nullptr), static_cast<TWaveOut*>(out.Device.get())}) {
    auto channel = MakeRef<TWaveOutChannel>(
        device, other, MakeRef<TPcmTestSource>(Pcm16(22050, 2), Constant(1000, 22050, 2, 100), 0));
    EXPECT_FALSE(channel->Started());
    channel->WaitReady();  // returns at once
    channel->SetPlaying(true);
    EXPECT_EQ(channel->PlayedTime(), 0);
    channel->Stop(30);
  }
  EXPECT_EQ(ActiveMonitorCount(), workers);
}

// A channel on the virtual device playing a constant for `ms`.
Ref<TWaveOutChannel> ConstantChannel(VirtualOutput& out, double ms, int16_t value = 10000) {
  return MakeRef<TWaveOutChannel>(out.Device.get(), kDeviceAudioFormat,
                                  MakeRef<TPcmTestSource>(Pcm16(44100, 2), Constant(value, 44100, 2, ms), 0));
}

TEST(WaveOutChannelThreaded, PlaysItsSourceThenSilenceWhileTheClockCountsOn) {
  const int32_t workers = ActiveMonitorCount();
  ScriptedTicks ticks(50000);
  VirtualOutput out;
  Ref<TWaveOutChannel> channel = ConstantChannel(out, 100);
  ASSERT_TRUE(channel->Started());
  channel->WaitReady();
  EXPECT_EQ(out.Mix(441), std::vector<int16_t>(882, 0)) << "heard before play";
  channel->SetPlaying(true);
  EXPECT_EQ(channel->PlayedTime(), 0) << "time before the first reading";

  // The buffer starts playing on the worker: wait until mixing moves it.
  std::vector<int16_t> heard;
  ASSERT_TRUE(Eventually([&] {
    heard = out.Mix(441);
    return heard[0] != 0;
  }));
  EXPECT_EQ(heard[0], 10000);
  // The rest of 100 ms of sound, then silence; 1 s in all.
  for (int i = 0; i < 9; ++i) out.Mix(441);
  EXPECT_EQ(out.Mix(441)[0], 0);
  out.Mix(44100 - 441 * 11);
  ASSERT_TRUE(Eventually([&] { return channel->PlayedTime() == 1000; }))
      << "played time " << channel->PlayedTime();
  // Between readings the ticks carry the clock on.
  ticks.Advance(40);
  const int32_t later = channel->PlayedTime();
  EXPECT_TRUE(later == 1040 || later == 1000) << later;

  channel->Stop(0);
  channel.reset();
  EXPECT_TRUE(WorkersEnd(workers));
}

// A source that fails as soon as it is read.
class TFailingSource : public TPcmTestSource {
  QEL_CLASS(TFailingSource, TPcmTestSource)
  using TPcmTestSource::TPcmTestSource;

 protected:
  int32_t GetBlock(const uint8_t*&) override { throw TCommonException(u"the source broke"); }
};

TEST(WaveOutChannelThreaded, AFailingWorkerIsLoggedAndWaitersAreReleased) {
  const int32_t workers = ActiveMonitorCount();
  qeltest::LogCapture log;
  VirtualOutput out;
  auto channel = MakeRef<TWaveOutChannel>(out.Device.get(), kDeviceAudioFormat,
                                          MakeRef<TFailingSource>(Pcm16(44100, 2), Constant(1000, 44100, 2, 100), 0));
  ASSERT_TRUE(channel->Started());
  channel->WaitReady();  // would wait for ever for a worker that fell silent
  EXPECT_TRUE(log.Has(u"Sound output " + channel->Name() + u": TCommonException: the source broke"));
  EXPECT_EQ(channel->PlayedTime(), 0);
  channel.reset();
  EXPECT_TRUE(WorkersEnd(workers));
}

// A channel playing a constant for 20 s on the virtual device.
class PlayingChannelThreaded : public testing::Test {
 protected:
  void SetUp() override {
    workers = ActiveMonitorCount();
    channel = ConstantChannel(out, 20000);
    channel->WaitReady();
    channel->SetPlaying(true);
  }

  int32_t workers = 0;
  VirtualOutput out;
  Ref<TWaveOutChannel> channel;
};

TEST_F(PlayingChannelThreaded, VolumeReachesTheBufferAndZeroIsTheLowestLevel) {
  struct Case {
    float Volume;
    int16_t Heard;
  };
  for (const Case& c : {Case{0.5f, 5000}, Case{0.0f, 0}, Case{1.0f, 10000}}) {
    SCOPED_TRACE(c.Volume);
    channel->SetVolume(c.Volume);
    int16_t heard = -1;
    EXPECT_TRUE(Eventually([&] {
      heard = out.Mix(64)[0];
      return std::abs(heard - c.Heard) <= c.Heard / 100;
    })) << heard;
  }
  channel->Stop(0);
  channel.reset();
  EXPECT_TRUE(WorkersEnd(workers));
}

TEST_F(PlayingChannelThreaded, StopFadesTheTailOutAndTheChannelMayGoAtOnce) {
  ASSERT_TRUE(Eventually([&] { return out.Mix(64)[0] != 0; }));
  channel->Stop(30);
  channel.reset();
  // The worker waits until the tail has been heard; keep the output running for it, at about
  // the pace of a sound card so that the ring never runs dry.
  std::vector<int16_t> left;
  ASSERT_TRUE(Eventually([&] {
    for (int16_t s : qeltest::Channel(out.Mix(qeltest::kFramesPerPoll), 2, 0)) left.push_back(s);
    return ActiveMonitorCount() <= workers;
  }));
  // The exact ramp is the buffer's (tested above); here the output reads on while the worker
  // writes it, so only what holds whatever the timing: a fade was heard, no longer than 30 ms,
  // and nothing after it.
  int fading = 0;
  size_t lastSound = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    fading += left[i] > 0 && left[i] < 10000;
    if (left[i] != 0) lastSound = i;
  }
  EXPECT_GT(fading, 100) << "cut off without a fade";
  EXPECT_LE(fading, 1323 + 2);
  for (size_t i = 0; i < lastSound; ++i)
    if (left[i] < 10000) ASSERT_LE(left[i + 1], left[i]) << "sound rose again after the fade began, at " << i;
}

}  // namespace
}  // namespace qel
