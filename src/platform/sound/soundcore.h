// The mixer and cursor bookkeeping shared by the SDL output and the virtual device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/sound.h"

namespace plat::sound::detail {

// Linear gains in 16.16 fixed point.
constexpr int32_t kUnityGain = 65536;
int32_t GainFromVolume(int32_t hundredthsDb);
bool IsOutputFormat(const WaveFormat& format, const WaveFormat& output);

struct BufferState {
  bool Primary = false;
  uint32_t Flags = 0;
  uint32_t Size = 0;  // bytes, whole frames
  std::unique_ptr<int16_t[]> Ring;
  // What Lock hands out: the caller never writes the ring the mixer reads.
  std::unique_ptr<uint8_t[]> Scratch;

  // Write cursor (ring byte offset) and the bytes handed to the output since creation.
  uint32_t MixPos = 0;
  int64_t MixedTotal = 0;
  // The play cursor, as a byte total, never goes below the total at Play nor below a value
  // already reported.
  int64_t PlayFloor = 0;
  int64_t LastPlay = 0;

  bool Playing = false;
  bool Lost = false;
  int RestoreFailures = 0;

  bool Locked = false;
  uint32_t LockOffset = 0, LockFirst = 0, LockSecond = 0;

  int32_t Volume = 0;
  int32_t Gain = kUnityGain;
};

class SoundCore {
 public:
  SoundCore(uint32_t latencyFrames, int64_t stallNs, SteadyClock clock);

  const WaveFormat Format{};
  const uint32_t LatencyFrames;
  int64_t Now() const { return clock_(); }

  // The output's callback: frames of interleaved stereo, after moving the playing buffers on by
  // skipFrames that the output let pass unheard (a late callback of an output without a clock).
  void Mix(int16_t* out, uint32_t frames, int64_t skipFrames = 0);
  void SetRemoved();
  bool Removed();
  // Asked under the lock on every mixer run and reading: true once the output has gone away.
  void SetOutputProbe(std::function<bool()> outputGone);
  void LoseBuffers(int failedRestores);

  void Add(BufferState* buffer);
  void Remove(BufferState* buffer);

  // Buffer operations, each under the lock.
  SoundResult Lock(BufferState& b, uint32_t offset, uint32_t bytes, LockedRegions& regions);
  SoundResult Unlock(BufferState& b, const LockedRegions& written);
  SoundResult Play(BufferState& b, uint32_t flags);
  SoundResult Stop(BufferState& b);
  SoundResult Restore(BufferState& b);
  SoundResult GetCurrentPosition(BufferState& b, uint32_t* play, uint32_t* write);
  SoundResult GetStatus(BufferState& b, uint32_t& status);
  SoundResult GetVolume(BufferState& b, int32_t& volume);
  SoundResult SetVolume(BufferState& b, int32_t volume);

 private:
  static constexpr int kBytesPerFrame = 4;

  // Runs the clock-driven advance when the output is gone or stalled.
  void CatchUpLocked(int64_t now);
  // Moves the playing buffers on by frames; with out, mixes them into it.
  void AdvanceLocked(int64_t frames, int16_t* out);
  void RemoveLocked();
  int64_t PlayTotalLocked(BufferState& b, int64_t now);
  void FreezeLocked(BufferState& b, int64_t now);

  std::mutex mutex_;
  SteadyClock clock_;
  std::function<bool()> outputGone_;
  const int64_t stallNs_;
  std::vector<BufferState*> buffers_;
  std::vector<int32_t> accumulator_;
  int32_t masterVolume_ = 0;
  int32_t masterGain_ = kUnityGain;

  int64_t lastMixTime_;
  uint32_t lastMixFrames_ = 0;
  bool removed_ = false;
  // Cursors follow the clock: from clockBase_, clockFrames_ frames were advanced without output.
  bool clockDriven_ = false;
  int64_t clockBase_ = 0;
  int64_t clockFrames_ = 0;
};

}  // namespace plat::sound::detail
