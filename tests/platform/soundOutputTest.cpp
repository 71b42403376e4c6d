// The sound device on SDL's headless drivers: dummy for timing, disk for what comes out.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/FileTestFolder.h"
#include "platform/sound/sound.h"

namespace plat::sound {
namespace {

using Clock = std::chrono::steady_clock;

using qeltest::ScopedEnv;

constexpr uint32_t kRingBytes = 352800;  // two seconds

std::unique_ptr<SoundBuffer> MakeBuffer(SoundDevice& device, int32_t volume = 0) {
  BufferDesc desc;
  desc.Flags = kBufferCtrlVolume | kBufferGetCurrentPosition2 | kBufferGlobalFocus | kBufferLocSoftware;
  desc.BufferBytes = kRingBytes;
  std::unique_ptr<SoundBuffer> buffer;
  EXPECT_EQ(device.CreateSoundBuffer(desc, buffer), kDsOk);
  if (buffer) {
    EXPECT_EQ(buffer->SetVolume(volume), kDsOk);
  }
  return buffer;
}

// 441 Hz: a whole number of periods in every ring of whole hundreds of frames, so the loop is
// seamless. Left at full amplitude, right at half.
constexpr double kToneHz = 441;
constexpr double kAmplitude = 16000;
void WriteTone(SoundBuffer& buffer, uint32_t offset, uint32_t bytes) {
  LockedRegions r;
  ASSERT_EQ(buffer.Lock(offset, bytes, r), kDsOk);
  auto fill = [](uint8_t* at, uint32_t n, uint32_t ringOffset) {
    for (uint32_t b = 0; b < n; b += 4) {
      const uint32_t frame = (ringOffset + b) / 4;
      const double v = kAmplitude * std::sin(2 * M_PI * kToneHz * frame / 44100.0 + 0.5);
      const int16_t s[2] = {int16_t(std::lround(v)), int16_t(std::lround(v / 2))};
      std::memcpy(at + b, s, 4);
    }
  };
  fill(r.First, r.FirstBytes, offset);
  if (r.Second) fill(r.Second, r.SecondBytes, 0);
  ASSERT_EQ(buffer.Unlock(r), kDsOk);
}

constexpr uint64_t kHalfSecondBytes = kRingBytes / 4;

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Waits until the disk driver has written more than `bytes` to the file. The deadline only ends
// a test that would otherwise hang.
bool FileReaches(const std::string& path, uint64_t bytes) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (FileSize(path) <= bytes) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An output that cannot open is stood in for by one that plays to no one, saying why; the next
// device, once that one has closed, tries the driver asked for again.
TEST(SoundOutput, AnOutputThatCannotOpenFallsBackToOneNobodyHears) {
  {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    auto device = CreateSoundDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device->FallbackReason(), "");
  }
  const std::string path = testing::TempDir() + "sound-output-after-fallback.raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", path);
  auto device = CreateSoundDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->FallbackReason(), "");
  EXPECT_TRUE(FileReaches(path, 0)) << "the disk driver asked for runs";
  device.reset();
  std::remove(path.c_str());
}

TEST(SoundOutputThreaded, PlayCursorFollowsTheSteadyClockOnTheDummyDriver) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  auto device = CreateSoundDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->LatencyFrames(), 1024u);
  auto buffer = MakeBuffer(*device);
  ASSERT_NE(buffer, nullptr);
  WriteTone(*buffer, 0, kRingBytes);
  ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
  const auto start = Clock::now();

  // Streams as the output channel does: every 5 ms, read the cursors and write what was played.
  // The drift of the played time from the steady clock is compared within stretches in which the
  // output kept running. A loaded machine may hold the output's thread up past the latency: the
  // play cursor then waits at the write cursor, and the next run lets the missed frames pass. The
  // stretch starts over there, as it does after a stall the output starts its pace over from.
  // Shorter hold-ups only lag the cursor for a while, so the check takes the steadiest half second:
  // a wrong rate strays in every one of them (at 48 kHz by 40 ms), a busy machine not in all.
  struct Reading {
    double Ms, Drift;
    int Stretch;
  };
  std::vector<Reading> readings;
  int64_t played = 0;
  uint32_t lastPlay = 0, writeOffset = 0;
  int stretch = 0;
  bool running = false;
  while (Clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint32_t play = 0, write = 0;
    const auto before = Clock::now();
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), kDsOk);
    const auto after = Clock::now();
    const double elapsedMs = std::chrono::duration<double, std::milli>(after - start).count();
    const uint32_t step = (play + kRingBytes - lastPlay) % kRingBytes;
    ASSERT_LT(step, kRingBytes / 4) << "the play cursor went back";
    played += step;
    lastPlay = play;
    const uint32_t free = (play + kRingBytes - writeOffset) % kRingBytes;
    if (free > 4) {
      WriteTone(*buffer, writeOffset, free - 4);
      writeOffset = (writeOffset + free - 4) % kRingBytes;
    }
    if (elapsedMs < 300) continue;
    if (play == write) {
      running = false;
      continue;
    }
    // A reading this thread was descheduled around says nothing of the output.
    if (after - before >= std::chrono::milliseconds(1)) continue;
    if (!running) ++stretch;
    running = true;
    readings.push_back({elapsedMs, played / 176.4 - elapsedMs, stretch});
  }
  double steadiest = 1e9;
  for (size_t i = 0; i < readings.size(); ++i) {
    double low = readings[i].Drift, high = low;
    for (size_t j = i + 1; j < readings.size() && readings[j].Stretch == readings[i].Stretch; ++j) {
      low = std::min(low, readings[j].Drift);
      high = std::max(high, readings[j].Drift);
      if (readings[j].Ms - readings[i].Ms >= 500) {
        steadiest = std::min(steadiest, high - low);
        break;
      }
    }
  }
  // Of about 500 rounds, too few kept would compare nothing.
  EXPECT_GE(readings.size(), 50u);
  ASSERT_LT(steadiest, 1e9) << "the output never ran half a second without being held up";
  EXPECT_LT(steadiest, 20.0) << "played time strayed from the steady clock in every half second";
  EXPECT_FALSE(device->Removed());
}

TEST(SoundOutputThreaded, ToneComesOutOfTheDiskDriverWithItsLevel) {
  struct Case {
    int32_t Volume;
    double Gain;
  };
  for (const Case& c : {Case{0, 1.0}, Case{-600, 0.501}, Case{-2000, 0.1}, Case{kVolumeMin, 0.0}}) {
    SCOPED_TRACE(c.Volume);
    const std::string path = testing::TempDir() + "sound-output-" + std::to_string(-c.Volume) + ".raw";
    {
      ScopedEnv driver("SDL_AUDIODRIVER", "disk");
      ScopedEnv file("SDL_DISKAUDIOFILE", path);
      auto device = CreateSoundDevice();
      ASSERT_NE(device, nullptr);
      auto buffer = MakeBuffer(*device, c.Volume);
      ASSERT_NE(buffer, nullptr);
      WriteTone(*buffer, 0, kRingBytes);
      // Some silence first, so that the tone's start is seen; then half a second of the tone.
      ASSERT_TRUE(FileReaches(path, 0));
      const uint64_t silence = FileSize(path);
      ASSERT_EQ(buffer->Play(kPlayLooping), kDsOk);
      ASSERT_TRUE(FileReaches(path, silence + kHalfSecondBytes));
      ASSERT_EQ(buffer->Stop(), kDsOk);
    }
    std::vector<int16_t> pcm;
    {
      std::ifstream in(path, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
      pcm.resize(bytes.size() / 2);
      std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    }
    std::remove(path.c_str());
    // A file cut short would pass for silence.
    ASSERT_GE(pcm.size(), kHalfSecondBytes / 2);
    size_t first = 0;
    while (first < pcm.size() && pcm[first] == 0) ++first;
    if (c.Gain == 0) {
      EXPECT_EQ(first, pcm.size()) << "a silenced buffer was heard";
      continue;
    }
    // 200 ms from 50 ms after the tone began.
    const size_t from = (first / 2 + 2205) * 2, frames = 8820;
    ASSERT_LE(from + frames * 2, pcm.size()) << "the output wrote too little";
    double sum[2] = {0, 0};
    int crossings = 0;
    for (size_t f = 0; f < frames; ++f) {
      for (int ch = 0; ch < 2; ++ch) sum[ch] += double(pcm[from + f * 2 + ch]) * pcm[from + f * 2 + ch];
      if (f > 0 && (pcm[from + f * 2] < 0) != (pcm[from + f * 2 - 2] < 0)) ++crossings;
    }
    const double expected = kAmplitude / std::sqrt(2.0) * c.Gain;
    EXPECT_NEAR(std::sqrt(sum[0] / frames), expected, expected * 0.02);
    EXPECT_NEAR(std::sqrt(sum[1] / frames), expected / 2, expected * 0.02);
    EXPECT_NEAR(crossings, 2 * kToneHz * 0.2, 3);
  }
}

}  // namespace
}  // namespace plat::sound
