// The sound device's mixer, buffers and cursors, on the virtual device with a hand-driven clock.
#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace plat::sound {
namespace {

// Nanoseconds in a millisecond; the device's clock, StallNs and FakeClock::Advance all count in
// nanoseconds.
constexpr int64_t kMs = 1000000;

// Time that stands still until a test moves it. The counter starts at 0 and is shared, so a device
// given Fn() sees each later Advance.
struct FakeClock {
  std::shared_ptr<std::atomic<int64_t>> Now = std::make_shared<std::atomic<int64_t>>(0);
  SteadyClock Fn() const {
    // Captures the shared pointer by value rather than `this`, so the function stays valid even if
    // the FakeClock is copied or goes away first.
    return [now = Now] { return now->load(); };
  }
  void Advance(int64_t ns) { *Now += ns; }
};

// Makes a ring of whole 4-byte frames (two 16-bit channels) whose volume and cursors can be used.
// The check is an EXPECT because an ASSERT can't be used in a function that returns a value, so a
// failed creation is reported but the test goes on.
std::unique_ptr<SoundBuffer> MakeBuffer(SoundDevice& device, uint32_t frames) {
  BufferDesc desc;
  desc.Flags = kBufferCtrlVolume | kBufferGetCurrentPosition2;
  desc.BufferBytes = frames * 4;
  std::unique_ptr<SoundBuffer> buffer;
  EXPECT_EQ(device.CreateSoundBuffer(desc, buffer), kDsOk);
  return buffer;
}

// Writes samples (interleaved) from a byte offset through Lock and Unlock.
void Write(SoundBuffer& buffer, uint32_t offset, const std::vector<int16_t>& samples) {
  LockedRegions r;
  // A failed ASSERT in here ends only this helper, not the test that called it.
  ASSERT_EQ(buffer.Lock(offset, uint32_t(samples.size() * 2), r), kDsOk);
  std::memcpy(r.First, samples.data(), r.FirstBytes);
  // When the range runs past the ring's end, the second region goes on with the samples after
  // those the first one took; otherwise Second is null and the first held everything.
  if (r.Second) std::memcpy(r.Second, reinterpret_cast<const uint8_t*>(samples.data()) + r.FirstBytes, r.SecondBytes);
  ASSERT_EQ(buffer.Unlock(r), kDsOk);
}

std::vector<int16_t> Mix(VirtualSoundDevice& device, uint32_t frames) {
  // Filled with a value that is neither silence nor an expected result, so that a mixer leaving
  // frames unwritten shows up.
  std::vector<int16_t> out(frames * 2, 12345);
  device.Mix(out.data(), frames);
  return out;
}

std::pair<uint32_t, uint32_t> Cursors(SoundBuffer& buffer) {
  uint32_t play = 0, write = 0;
  EXPECT_EQ(buffer.GetCurrentPosition(&play, &write), kDsOk);
  return {play, write};
}

// Each voice is a constant signal, so every mixed sample must equal one number whatever the cursor
// position. Volumes are in hundredths of a decibel: -600 is a gain of 10^(-0.3), about 0.501,
// which turns 10000 into 5012. The tolerance of 1 leaves room for rounding.
TEST(SoundMixer, PlayingBuffersAddWithTheirGainsAndTheSumIsClamped) {
  struct Voice {
    int16_t Value;
    int32_t Volume;
    bool Playing;
  };
  struct Case {
    const char* Name;
    std::vector<Voice> Voices;
    int32_t Master;
    int Expected;
  };
  const std::vector<Case> cases = {
      {"one", {{1000, 0, true}}, 0, 1000},
      {"two add", {{1000, 0, true}, {-3000, 0, true}}, 0, -2000},
      {"clamped high", {{20000, 0, true}, {20000, 0, true}}, 0, 32767},
      {"clamped low", {{-20000, 0, true}, {-20000, 0, true}}, 0, -32768},
      {"-6 dB", {{10000, -600, true}}, 0, 5012},
      {"-20 dB", {{10000, -2000, true}}, 0, 1000},
      {"minimum is silence", {{30000, kVolumeMin, true}}, 0, 0},
      {"stopped buffer is not heard", {{1000, 0, true}, {5000, 0, false}}, 0, 1000},
      {"master -6 dB", {{10000, 0, true}, {10000, 0, true}}, -600, 10023},
      {"eight at once", std::vector<Voice>(8, {4000, 0, true}), 0, 32000},
      {"nine at once", std::vector<Voice>(9, {-3000, 0, true}), 0, -27000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    VirtualSoundDevice device;
    std::vector<std::unique_ptr<SoundBuffer>> buffers;
    for (const Voice& v : c.Voices) {
      buffers.push_back(MakeBuffer(device, 300));
      Write(*buffers.back(), 0, std::vector<int16_t>(600, v.Value));
      ASSERT_EQ(buffers.back()->SetVolume(v.Volume), kDsOk);
      if (v.Playing) {
        ASSERT_EQ(buffers.back()->Play(kPlayLooping), kDsOk);
      }
    }
    // The primary buffer has no samples of its own here; its volume scales the whole mix. At -600,
    // two voices of 10000 come to about 10023.
    BufferDesc primaryDesc;
    primaryDesc.Flags = kBufferPrimary;
    std::unique_ptr<SoundBuffer> primary;
    ASSERT_EQ(device.CreateSoundBuffer(primaryDesc, primary), kDsOk);
    ASSERT_EQ(primary->SetVolume(c.Master), kDsOk);
    // Longer than the ring, so the mixer reads across its end.
    for (int16_t s : Mix(device, 700)) ASSERT_NEAR(s, c.Expected, 1);
  }
}

// Every sample in the ramp holds its own index, so an output value tells exactly where in the ring
// it was read. The first 100 frames are samples 0 to 199, or 400 bytes; after the stop and the
// second Play the next sample must be 200.
TEST(SoundMixer, StoppedBuffersKeepTheirCursorsAndResumeWhereTheyStopped) {
  VirtualSoundDevice device;
  auto buffer = MakeBuffer(device, 1000);
  std::vector<int16_t> ramp(2000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i);
  Write(*buffer, 0, ramp);

  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  std::vector<int16_t> out = Mix(device, 100);
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 199);
  ASSERT_EQ(buffer->Stop(), kDsOk);
  // The mixer still runs here, but a stopped buffer gives silence and its cursors stay at byte
  // 400.
  for (int16_t s : Mix(device, 100)) ASSERT_EQ(s, 0);
  EXPECT_EQ(Cursors(*buffer), std::make_pair(400u, 400u));
  // Starts at a value that is no expected status, so the 0 below must have been written by
  // GetStatus.
  uint32_t status = 99;
  ASSERT_EQ(buffer->GetStatus(status), kDsOk);
  EXPECT_EQ(status, 0u);

  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  ASSERT_EQ(buffer->GetStatus(status), kDsOk);
  EXPECT_EQ(status, kStatusPlaying | kStatusLooping);
  out = Mix(device, 50);
  EXPECT_EQ(out.front(), 200);
  EXPECT_EQ(Cursors(*buffer), std::make_pair(600u, 600u));
  // Only looping play exists.
  EXPECT_EQ(buffer->Play(0), kDsErrInvalidParam);
}

// The ring is 100 frames, 400 bytes. A lock of 200 bytes at 40 fits in one piece; at 300 it splits
// into the 100 bytes up to the end and 100 from the ring's start.
TEST(SoundBufferLock, RegionsWrapAtTheRingEnd) {
  VirtualSoundDevice device;
  auto buffer = MakeBuffer(device, 100);
  LockedRegions r;
  ASSERT_EQ(buffer->Lock(40, 200, r), kDsOk);
  EXPECT_EQ(r.FirstBytes, 200u);
  EXPECT_EQ(r.Second, nullptr);
  EXPECT_EQ(r.SecondBytes, 0u);
  ASSERT_EQ(buffer->Unlock(r), kDsOk);

  ASSERT_EQ(buffer->Lock(300, 200, r), kDsOk);
  ASSERT_EQ(r.FirstBytes, 100u);
  ASSERT_NE(r.Second, nullptr);
  ASSERT_EQ(r.SecondBytes, 100u);
  std::memset(r.First, 0x11, r.FirstBytes);
  std::memset(r.Second, 0x22, r.SecondBytes);
  // Only what the caller says it wrote is kept.
  r.SecondBytes = 40;
  ASSERT_EQ(buffer->Unlock(r), kDsOk);

  // Locks the whole ring to read it back. Bytes 0 to 39 hold the part of the second region that
  // was declared written, and 300 to 399 the first region. Bytes 40 to 99 were filled with 0x22 as
  // well but must still read 0, as Unlock was told of only 40.
  ASSERT_EQ(buffer->Lock(0, 400, r), kDsOk);
  for (uint32_t i = 0; i < 400; ++i) {
    const uint8_t expected = i < 40 ? 0x22 : i >= 300 ? 0x11 : 0;
    ASSERT_EQ(r.First[i], expected) << i;
  }
  ASSERT_EQ(buffer->Unlock(r), kDsOk);
}

TEST(SoundBufferLock, BadLocksAndUnlocksAreErrors) {
  VirtualSoundDevice device;
  auto buffer = MakeBuffer(device, 100);
  struct Case {
    uint32_t Offset, Bytes;
    SoundResult Expected;
  };
  // In a 400-byte ring the offset must be below 400 and the length from 1 to 400. The last case is
  // allowed although it runs past the end, because it wraps: 4 bytes at 396, then 396 from the
  // start.
  for (const Case& c : {Case{400, 4, kDsErrInvalidParam}, Case{4000, 4, kDsErrInvalidParam},
                        Case{0, 0, kDsErrInvalidParam}, Case{0, 404, kDsErrInvalidParam},
                        Case{396, 400, kDsOk}}) {
    SCOPED_TRACE(testing::Message() << c.Offset << " + " << c.Bytes);
    LockedRegions r;
    EXPECT_EQ(buffer->Lock(c.Offset, c.Bytes, r), c.Expected);
    if (c.Expected == kDsOk) {
      EXPECT_EQ(buffer->Unlock(r), kDsOk);
    } else {
      EXPECT_EQ(r.First, nullptr);
    }
  }

  // Unlock needs an open lock, and a second Lock is refused while one is open; both are
  // kDsErrInvalidCall, not a bad parameter.
  LockedRegions none;
  EXPECT_EQ(buffer->Unlock(none), kDsErrInvalidCall);
  LockedRegions r, again;
  ASSERT_EQ(buffer->Lock(200, 400, r), kDsOk);
  EXPECT_EQ(buffer->Lock(0, 4, again), kDsErrInvalidCall);
  uint8_t foreign[4];
  // An unlock must hand back the pointers that Lock gave, with sizes no larger than granted. The
  // cases are a foreign first pointer, a first size 4 too large, a second size 4 too large and a
  // foreign second pointer.
  for (LockedRegions bad : {LockedRegions{foreign, 4, nullptr, 0}, LockedRegions{r.First, r.FirstBytes + 4, nullptr, 0},
                            LockedRegions{r.First, r.FirstBytes, r.Second, r.SecondBytes + 4},
                            LockedRegions{r.First, r.FirstBytes, foreign, 4}})
    EXPECT_EQ(buffer->Unlock(bad), kDsErrInvalidParam);
  // A refused unlock leaves the lock open for the right one.
  EXPECT_EQ(buffer->Unlock(r), kDsOk);

  // The primary buffer's memory can't be locked, even for a range that would suit an ordinary
  // buffer.
  BufferDesc primaryDesc;
  primaryDesc.Flags = kBufferPrimary;
  std::unique_ptr<SoundBuffer> primary;
  ASSERT_EQ(device.CreateSoundBuffer(primaryDesc, primary), kDsOk);
  EXPECT_EQ(primary->Lock(0, 4, r), kDsErrPrioLevelNeeded);
}

// Mixing has consumed the ring only up to the write cursor, so whatever is rewritten from there on
// must be heard in the next run.
TEST(SoundBuffer, DataAfterTheWriteCursorStaysEditable) {
  FakeClock clock;
  VirtualSoundDevice device({.LatencyFrames = 64, .StallNs = 0, .Clock = clock.Fn()});
  auto buffer = MakeBuffer(device, 1000);
  Write(*buffer, 0, std::vector<int16_t>(2000, 100));
  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  Mix(device, 200);
  // The clock has not moved since the run, so the play cursor is the full latency behind: 200
  // frames put the write cursor at byte 800, and 64 frames less leaves play at 544.
  const auto [play, write] = Cursors(*buffer);
  EXPECT_EQ(write, 800u);
  EXPECT_EQ(play, 800u - 64 * 4);
  // Replaces 200 samples, which is 100 frames. The next run takes 200 frames, so its first half is
  // the new data and its second half the old.
  Write(*buffer, write, std::vector<int16_t>(200, -100));
  const std::vector<int16_t> out = Mix(device, 200);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 200 ? -100 : 100) << i;
}

TEST(SoundCursors, PlayCursorTrailsByTheLatencyAndMovesSmoothlyBetweenRuns) {
  // One second of sound in bytes: 44100 frames of 4 bytes. The 2.5 seconds of the test therefore
  // wrap the ring twice.
  constexpr uint32_t kRing = 176400;
  // A run of 441 frames (10 ms) at each period; the second schedule comes early and late by up to
  // 3 ms. Readings every millisecond in between.
  struct Case {
    const char* Name;
    std::vector<int64_t> JitterMs;
  };
  for (const Case& c : {Case{"regular", {0}}, Case{"jittery", {0, 3, -2, 1, -3, 2}}}) {
    SCOPED_TRACE(c.Name);
    FakeClock clock;
    VirtualSoundDevice device({.LatencyFrames = 441, .StallNs = 0, .Clock = clock.Fn()});
    auto buffer = MakeBuffer(device, kRing / 4);
    ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
    int64_t total = 0;
    uint32_t lastPlay = 0;
    int64_t runs = 0, nextRun = 0;
    for (int64_t ms = 0; ms < 2500; ++ms) {
      if (ms == nextRun) {
        const int64_t run = ++runs;
        // Run k is due at 10k ms plus its jitter, so the jittery schedule begins 0, 13, 18, 31,
        // 37, 52. The due times must keep rising, or the comparison with `ms` would miss a run and
        // no further one would come.
        nextRun = run * 10 + c.JitterMs[run % c.JitterMs.size()];
        Mix(device, 441);
        const auto [play, write] = Cursors(*buffer);
        // The run is handed out whole; the play cursor lags it by the latency.
        EXPECT_EQ(write, (run * 441 * 4) % kRing);
        // Holds for early and late runs alike: right after a run the play cursor is exactly one
        // latency of 441 frames behind the write cursor.
        EXPECT_EQ((write + kRing - play) % kRing, 441u * 4) << ms;
      }
      const auto [play, write] = Cursors(*buffer);
      // Adds up the steps modulo the ring. A cursor that moved back would count as nearly a whole
      // ring forward and fail the checks below.
      total += (play + kRing - lastPlay) % kRing;
      lastPlay = play;
      // Frames the output has played by now at a steady rate.
      const int64_t ideal = ms * 441 / 10;
      // With regular runs the cursor must match the clock to the frame: at 7 ms that is 7 * 441 /
      // 10 = 308 frames, or 1232 bytes.
      if (c.JitterMs.size() == 1) {
        ASSERT_EQ(total, ideal * 4) << ms;
      } else {
        // A run up to 3 ms off schedule may shift the cursor by as much: 132 frames, plus one for
        // rounding.
        ASSERT_LE(std::abs(total / 4 - ideal), 3 * 441 / 10 + 1) << ms;
      }
      clock.Advance(kMs);
    }
  }
}

// The ring is 352800 bytes. 88000 frames reach byte 352000, and 300 more pass the end by 400
// bytes.
TEST(SoundCursors, PlayCursorWrapsAtTheRingEnd) {
  VirtualSoundDevice device;
  auto buffer = MakeBuffer(device, 88200);
  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  Mix(device, 88000);
  EXPECT_EQ(Cursors(*buffer), std::make_pair(352000u, 352000u));
  Mix(device, 300);
  EXPECT_EQ(Cursors(*buffer), std::make_pair(400u, 400u));
}

// Once the output is removed, the clock alone moves the cursors, while status and locks go on
// working as if the buffer still played.
TEST(SoundDeviceRemoval, CursorsKeepAdvancingFromTheClockAndBuffersAreNeverLost) {
  FakeClock clock;
  VirtualSoundDevice device({.LatencyFrames = 441, .StallNs = 0, .Clock = clock.Fn()});
  auto buffer = MakeBuffer(device, 44100);
  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  // Two runs at time 0 hand out 882 frames, with the play cursor 441 behind; the clock carries on
  // from there after the removal.
  Mix(device, 441);
  Mix(device, 441);
  EXPECT_FALSE(device.Removed());
  device.SetRemoved();
  EXPECT_TRUE(device.Removed());
  // The device's output goes silent, and a run of the mixer moves nothing.
  for (int16_t s : Mix(device, 441)) ASSERT_EQ(s, 0);
  EXPECT_EQ(Cursors(*buffer), std::make_pair(441u * 4, 882u * 4));
  // The advances add up, so the readings are at 250, 1250 and 31250 ms. At 250 ms play is 11025
  // frames plus the 441 it started from, 45864 bytes; the later readings wrap the ring.
  for (int64_t ms : {250, 1000, 30000}) {
    clock.Advance(ms * kMs);
    const auto [play, write] = Cursors(*buffer);
    EXPECT_EQ(play, (*clock.Now / kMs * 441 / 10 * 4 + 441 * 4) % 176400) << ms;
    uint32_t status = 0;
    ASSERT_EQ(buffer->GetStatus(status), kDsOk);
    EXPECT_EQ(status, kStatusPlaying | kStatusLooping);
    LockedRegions r;
    ASSERT_EQ(buffer->Lock(write, 400, r), kDsOk);
    ASSERT_EQ(buffer->Unlock(r), kDsOk);
  }
}

// A stall is a gap of more than StallNs since the last run. Until then the cursor waits at what
// was handed out; after it, the clock moves the cursor for the whole gap, not just the part beyond
// the limit.
TEST(SoundDeviceRemoval, AStalledOutputIsCarriedOnByTheClockUntilItRunsAgain) {
  FakeClock clock;
  VirtualSoundDevice device({.LatencyFrames = 0, .StallNs = 100 * kMs, .Clock = clock.Fn()});
  auto buffer = MakeBuffer(device, 44100);
  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  Mix(device, 441);
  clock.Advance(90 * kMs);
  // Not stalled yet: the cursor waits for the output.
  EXPECT_EQ(Cursors(*buffer).first, 441u * 4);
  clock.Advance(210 * kMs);
  // The run at 0 ms handed out 441 frames ahead; the clock adds 300 ms more.
  const uint32_t carried = (441 + 300 * 441 / 10) * 4;
  EXPECT_EQ(Cursors(*buffer), std::make_pair(carried, carried));
  EXPECT_FALSE(device.Removed());
  // The output's next run starts from the carried position, (441 + 13230) * 4 = 54684 bytes,
  // rather than from where the output had stopped, so the cursor doesn't jump back.
  Mix(device, 441);
  EXPECT_EQ(Cursors(*buffer).second, carried + 441 * 4);
  // The run has restarted the stall count: 50 ms is under the limit, so the cursor waits again.
  clock.Advance(50 * kMs);
  EXPECT_EQ(Cursors(*buffer).second, carried + 441 * 4);
}

TEST(SoundVolume, HundredthsOfADecibelInTheRangeOnly) {
  VirtualSoundDevice device;
  auto buffer = MakeBuffer(device, 100);
  // Starts away from 0 so that the default volume has to come from GetVolume.
  int32_t volume = 1;
  ASSERT_EQ(buffer->GetVolume(volume), kDsOk);
  EXPECT_EQ(volume, 0);
  for (int32_t v : {-600, kVolumeMin, kVolumeMax, -9966}) {
    ASSERT_EQ(buffer->SetVolume(v), kDsOk);
    ASSERT_EQ(buffer->GetVolume(volume), kDsOk);
    EXPECT_EQ(volume, v);
  }
  for (int32_t v : {1, kVolumeMin - 1}) EXPECT_EQ(buffer->SetVolume(v), kDsErrInvalidParam);
  EXPECT_EQ(volume, -9966);

  // Without kBufferCtrlVolume in its flags, a buffer lets its volume be neither set nor read.
  BufferDesc plain;
  plain.BufferBytes = 400;
  std::unique_ptr<SoundBuffer> fixed;
  ASSERT_EQ(device.CreateSoundBuffer(plain, fixed), kDsOk);
  EXPECT_EQ(fixed->SetVolume(-600), kDsErrControlUnavail);
  EXPECT_EQ(fixed->GetVolume(volume), kDsErrControlUnavail);
}

TEST(SoundBufferLoss, RestoreSucceedsAfterTheGivenFailures) {
  VirtualSoundDevice device;
  auto buffer = MakeBuffer(device, 1000);
  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  Mix(device, 100);
  // The argument is how many Restore calls fail before one succeeds. The loss also ends play, so
  // the status is kStatusBufferLost alone, and Lock and Play are refused until the buffer is
  // restored.
  device.LoseBuffers(2);
  uint32_t status = 0;
  ASSERT_EQ(buffer->GetStatus(status), kDsOk);
  EXPECT_EQ(status, kStatusBufferLost);
  LockedRegions r;
  EXPECT_EQ(buffer->Lock(0, 4, r), kDsErrBufferLost);
  EXPECT_EQ(buffer->Play(kPlayLooping), kDsErrBufferLost);
  // A lost buffer is not advanced by the mixer. Its position of 400 bytes survives the loss, and
  // play goes on from there to 800 once restored.
  Mix(device, 100);
  EXPECT_EQ(Cursors(*buffer), std::make_pair(400u, 400u));
  EXPECT_EQ(buffer->Restore(), kDsErrBufferLost);
  EXPECT_EQ(buffer->Restore(), kDsErrBufferLost);
  EXPECT_EQ(buffer->Restore(), kDsOk);
  EXPECT_EQ(buffer->Play(kPlayLooping), kDsOk);
  Mix(device, 100);
  EXPECT_EQ(Cursors(*buffer), std::make_pair(800u, 800u));

  // With -1, Restore keeps failing however often it is tried.
  device.LoseBuffers(-1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(buffer->Restore(), kDsErrBufferLost);
}

TEST(SoundDevice, BuffersAreCreatedInTheOutputFormatWithWholeFrames) {
  VirtualSoundDevice device;
  const WaveFormat out = device.Format();
  EXPECT_EQ(out.SamplesPerSec, 44100u);
  EXPECT_EQ(out.BitsPerSample, 16);
  EXPECT_EQ(out.Channels, 2);
  EXPECT_EQ(out.BlockAlign, 4);
  EXPECT_EQ(out.AvgBytesPerSec, 176400u);
  struct Case {
    const char* Name;
    uint32_t Flags, Bytes;
    WaveFormat Format;
    SoundResult Expected;
  };
  // Sizes must be above zero, whole 4-byte frames and within a limit: 402 fails on the frame,
  // while 0x10000000 divides by 4 and fails on size alone. A primary buffer is the reverse, taking
  // an empty format and no size.
  const std::vector<Case> cases = {
      {"output format", kBufferCtrlVolume, 352800, out, kDsOk},
      {"mono", 0, 400, {kWaveFormatPcm, 1, 44100, 88200, 2, 16}, kDsErrBadFormat},
      {"8-bit", 0, 400, {kWaveFormatPcm, 2, 44100, 88200, 2, 8}, kDsErrBadFormat},
      {"other rate", 0, 400, {kWaveFormatPcm, 2, 22050, 88200, 4, 16}, kDsErrBadFormat},
      {"float", 0, 400, {3, 2, 44100, 352800, 8, 32}, kDsErrBadFormat},
      {"no bytes", 0, 0, out, kDsErrInvalidParam},
      {"half a frame", 0, 402, out, kDsErrInvalidParam},
      {"too large", 0, 0x10000000, out, kDsErrInvalidParam},
      {"primary", kBufferPrimary, 0, {}, kDsOk},
      {"primary with a size", kBufferPrimary, 400, {}, kDsErrInvalidParam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<SoundBuffer> buffer;
    EXPECT_EQ(device.CreateSoundBuffer({c.Flags, c.Bytes, c.Format}, buffer), c.Expected);
    // A refused creation must leave the pointer null, so callers can't be handed a half-made
    // buffer.
    EXPECT_EQ(buffer != nullptr, c.Expected == kDsOk);
  }
}

}  // namespace
}  // namespace plat::sound
