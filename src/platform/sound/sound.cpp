/*
 * Mixes looping ring buffers into 16-bit stereo and keeps for each a write cursor and a play
 * cursor that trails it. Buffers and devices are thin handles that forward to one shared core,
 * whose mutex guards the cursors, gains and clock state; helpers ending in Locked expect it held.
 * The output drives Mix, which moves the write cursors through AdvanceLocked. When the output is
 * gone or stalled, CatchUpLocked moves them from the clock instead, so it has to run before a
 * cursor is read or a buffer starts or stops.
 */
#include "platform/sound/sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/sound/soundcore.h"

namespace plat::sound {
namespace detail {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// Frames mixed per pass; the accumulator is allocated once for this many.
constexpr uint32_t kChunkFrames = 4096;

SteadyClock ProcessClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// Frames of the output that fit in a span of nanoseconds (rounded down).
int64_t FramesIn(int64_t ns, uint32_t rate) {
  // The 128-bit product matters for long spans: in 64 bits, nanoseconds times 44,100 would
  // overflow after about 58 hours.
  return static_cast<int64_t>(static_cast<__int128>(ns) * rate / kNsPerSecond);
}
int64_t NsOf(int64_t frames, uint32_t rate) {
  return static_cast<int64_t>(static_cast<__int128>(frames) * kNsPerSecond / rate);
}

// The loops are kept free of branches so that the compiler vectorises them.
void Accumulate(int32_t* acc, const int16_t* src, uint32_t n, int32_t gain) {
  if (gain == kUnityGain) {
    for (uint32_t i = 0; i < n; ++i) acc[i] += src[i];
  } else {
    // Gain is at most 65536, so even -32768 times it fits 32 bits. A gain of 32768 turns 1000 into
    // 500.
    for (uint32_t i = 0; i < n; ++i) acc[i] += (int32_t(src[i]) * gain) >> 16;
  }
}

void ClampInto(int16_t* out, const int32_t* acc, uint32_t n) {
  // Saturates instead of wrapping: two samples of 30000 and 10000 add up to 40000 and leave as
  // 32767.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
}

}  // namespace

bool IsOutputFormat(const WaveFormat& f, const WaveFormat& out) {
  return f.FormatTag == kWaveFormatPcm && f.Channels == out.Channels && f.SamplesPerSec == out.SamplesPerSec &&
         f.BitsPerSample == out.BitsPerSample && f.BlockAlign == out.BlockAlign;
}

// Dividing by 2000 turns hundredths of a decibel into an amplitude exponent: -600 gives 0.501, a
// gain of 32846. The minimum needs its own case, since the formula would round it to 1 rather than
// to silence.
int32_t GainFromVolume(int32_t hundredthsDb) {
  if (hundredthsDb <= kVolumeMin) return 0;
  if (hundredthsDb >= kVolumeMax) return kUnityGain;
  return static_cast<int32_t>(std::lround(kUnityGain * std::pow(10.0, hundredthsDb / 2000.0)));
}

// The clock is declared before lastMixTime_, so it is ready when read here. Stall time therefore
// counts from construction until the first Mix.
SoundCore::SoundCore(uint32_t latencyFrames, int64_t stallNs, SteadyClock clock)
    : LatencyFrames(latencyFrames),
      clock_(clock ? std::move(clock) : ProcessClock()),
      stallNs_(stallNs),
      accumulator_(kChunkFrames * 2),
      lastMixTime_(clock_()) {}

// Keeps a bare pointer: the owner must call Remove before it frees the state.
void SoundCore::Add(BufferState* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  buffers_.push_back(buffer);
}

void SoundCore::Remove(BufferState* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
}

// The probe runs with the mutex held, so it must not call back into this core. An empty function
// turns probing off.
void SoundCore::SetOutputProbe(std::function<bool()> outputGone) {
  std::lock_guard<std::mutex> hold(mutex_);
  outputGone_ = std::move(outputGone);
}

void SoundCore::Mix(int16_t* out, uint32_t frames, int64_t skipFrames) {
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t now = clock_();
  if (!removed_ && outputGone_ && outputGone_()) RemoveLocked();
  if (removed_) {
    // Removal is final. The output gets silence from here on, while the cursors go on by the
    // clock.
    std::memset(out, 0, size_t(frames) * kBytesPerFrame);
    CatchUpLocked(now);
    return;
  }
  // A run from a live output ends a stall. Frames the clock advanced meanwhile stay counted, so
  // mixing resumes further along the ring.
  clockDriven_ = false;
  // The missed frames go first, so what is mixed next is the sound that is due after the gap.
  if (skipFrames > 0) AdvanceLocked(skipFrames, nullptr);
  AdvanceLocked(frames, out);
  lastMixTime_ = now;
  lastMixFrames_ = frames;
}

void SoundCore::AdvanceLocked(int64_t frames, int16_t* out) {
  if (!out) {
    for (BufferState* b : buffers_) {
      if (!b->Playing) continue;
      const int64_t bytes = frames * kBytesPerFrame;
      // With a 4096-byte ring at 4000, 100 frames are 400 bytes and the cursor wraps to 304.
      b->MixPos = static_cast<uint32_t>((b->MixPos + bytes % b->Size) % b->Size);
      b->MixedTotal += bytes;
    }
    return;
  }
  while (frames > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(frames, kChunkFrames));
    const uint32_t samples = n * 2;
    int32_t* acc = accumulator_.data();
    std::fill_n(acc, samples, 0);
    for (BufferState* b : buffers_) {
      if (!b->Playing) continue;
      // Both gains are 16.16, so the product needs 64 bits; adding half a unit rounds it, and
      // unity times unity stays exactly unity.
      const int32_t gain = static_cast<int32_t>((int64_t(b->Gain) * masterGain_ + kUnityGain / 2) >> 16);
      const uint32_t ringSamples = b->Size / 2;
      uint32_t pos = b->MixPos / 2;
      // Copies up to the ring's end and wraps as often as needed. With 1000 ring samples, position
      // 900 and 1024 samples wanted, it takes 100, then 924. A silent buffer skips the adding but
      // still moves its cursor.
      for (uint32_t done = 0; done < samples;) {
        const uint32_t take = std::min(samples - done, ringSamples - pos);
        if (gain != 0) Accumulate(acc + done, b->Ring.get() + pos, take, gain);
        done += take;
        pos += take;
        if (pos == ringSamples) pos = 0;
      }
      b->MixPos = pos * 2;
      b->MixedTotal += int64_t(n) * kBytesPerFrame;
    }
    ClampInto(out, acc, samples);
    out += samples;
    frames -= n;
  }
}

void SoundCore::RemoveLocked() {
  if (removed_) return;
  removed_ = true;
  // If a stall already put the cursors on the clock, its base and count are kept; restarting them
  // would break the running tally of frames already advanced.
  if (!clockDriven_) {
    clockDriven_ = true;
    clockBase_ = lastMixTime_;
    clockFrames_ = 0;
  }
}

void SoundCore::CatchUpLocked(int64_t now) {
  if (!removed_ && outputGone_ && outputGone_()) RemoveLocked();
  if (!clockDriven_) {
    if (stallNs_ <= 0 || now - lastMixTime_ <= stallNs_) return;
    // The output stopped asking for sound without saying so: carry on as if it played.
    clockDriven_ = true;
    // Starting from the last run, not from now, includes the whole silent stretch that led to the
    // stall being noticed.
    clockBase_ = lastMixTime_;
    clockFrames_ = 0;
  }
  // Counts the total since the base and subtracts what was done, so rounding never builds up.
  // Polls 10 microseconds apart are 0.44 frames each and would all round to nothing on their own.
  const int64_t due = FramesIn(now - clockBase_, Format.SamplesPerSec);
  const int64_t frames = due - clockFrames_;
  if (frames <= 0) return;
  AdvanceLocked(frames, nullptr);
  clockFrames_ = due;
  // Stamped with the time of the last whole frame rather than now; the remaining fraction is left
  // for the next reading.
  lastMixTime_ = clockBase_ + NsOf(due, Format.SamplesPerSec);
  lastMixFrames_ = static_cast<uint32_t>(std::min<int64_t>(frames, UINT32_MAX));
}

int64_t SoundCore::PlayTotalLocked(BufferState& b, int64_t now) {
  if (!b.Playing) return b.LastPlay;
  // Between mixer runs the cursor moves on the clock, so that a reading does not stand still for
  // a period and then jump. It may move on into the latency when the next run is late, but never
  // past the write cursor.
  const int64_t elapsed = std::clamp<int64_t>(now - lastMixTime_, 0, kNsPerSecond);
  // With a latency of 1024 frames, 5 ms after a run gives 220 frames, so the play cursor trails by
  // 804 frames, or 3216 bytes.
  const int64_t interpolated =
      std::min<int64_t>(FramesIn(elapsed, Format.SamplesPerSec), int64_t(lastMixFrames_) + LatencyFrames);
  int64_t p = b.MixedTotal - (int64_t(LatencyFrames) - interpolated) * kBytesPerFrame;
  p = std::clamp(p, b.PlayFloor, b.MixedTotal);
  // Runs do not arrive evenly, so the estimate can fall behind an earlier one; the last reported
  // value holds it until it catches up.
  p = std::max(p, b.LastPlay);
  b.LastPlay = p;
  return p;
}

// Rewinds the write cursor to the play cursor, so sound that was mixed but not yet counted as
// played is mixed again after the next Play. Call it only while the buffer is playing and after
// CatchUpLocked.
void SoundCore::FreezeLocked(BufferState& b, int64_t now) {
  const int64_t p = PlayTotalLocked(b, now);
  const int64_t back = (b.MixedTotal - p) % b.Size;
  b.MixPos = static_cast<uint32_t>((b.MixPos + b.Size - back) % b.Size);
  b.MixedTotal = p;
  b.PlayFloor = p;
  b.LastPlay = p;
  b.Playing = false;
}

void SoundCore::SetRemoved() {
  std::lock_guard<std::mutex> hold(mutex_);
  RemoveLocked();
}

bool SoundCore::Removed() {
  std::lock_guard<std::mutex> hold(mutex_);
  CatchUpLocked(clock_());
  return removed_;
}

void SoundCore::LoseBuffers(int failedRestores) {
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t now = clock_();
  CatchUpLocked(now);
  for (BufferState* b : buffers_) {
    if (b->Playing) FreezeLocked(*b, now);
    // Ring content and any open lock are left alone; Unlock does not look at this flag, so that
    // lock can still be ended.
    b->Lost = true;
    b->RestoreFailures = failedRestores;
  }
}

SoundResult SoundCore::Lock(BufferState& b, uint32_t offset, uint32_t bytes, LockedRegions& regions) {
  regions = {};
  if (b.Primary) return kDsErrPrioLevelNeeded;
  std::lock_guard<std::mutex> hold(mutex_);
  if (b.Lost) return kDsErrBufferLost;
  if (b.Locked) return kDsErrInvalidCall;
  if (offset >= b.Size || bytes == 0 || bytes > b.Size) return kDsErrInvalidParam;
  // In a 4096-byte ring, 400 bytes from offset 4000 split into 96 and 304. Both pieces lie back to
  // back in Scratch, while the mixer keeps reading the old ring content.
  const uint32_t first = std::min(bytes, b.Size - offset);
  const uint32_t second = bytes - first;
  const uint8_t* ring = reinterpret_cast<const uint8_t*>(b.Ring.get());
  std::memcpy(b.Scratch.get(), ring + offset, first);
  if (second) std::memcpy(b.Scratch.get() + first, ring, second);
  b.Locked = true;
  b.LockOffset = offset;
  b.LockFirst = first;
  b.LockSecond = second;
  regions = {b.Scratch.get(), first, second ? b.Scratch.get() + first : nullptr, second};
  return kDsOk;
}

SoundResult SoundCore::Unlock(BufferState& b, const LockedRegions& written) {
  if (b.Primary) return kDsErrPrioLevelNeeded;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!b.Locked) return kDsErrInvalidCall;
  // A rejected call leaves the lock open, so the caller can try again with the right regions.
  if (written.First != b.Scratch.get() || written.FirstBytes > b.LockFirst) return kDsErrInvalidParam;
  if ((written.Second || written.SecondBytes) &&
      (written.Second != b.Scratch.get() + b.LockFirst || written.SecondBytes > b.LockSecond))
    return kDsErrInvalidParam;
  uint8_t* ring = reinterpret_cast<uint8_t*>(b.Ring.get());
  std::memcpy(ring + b.LockOffset, b.Scratch.get(), written.FirstBytes);
  std::memcpy(ring, b.Scratch.get() + b.LockFirst, written.SecondBytes);
  b.Locked = false;
  return kDsOk;
}

SoundResult SoundCore::Play(BufferState& b, uint32_t flags) {
  if (b.Primary) return kDsOk;
  if (flags != kPlayLooping) return kDsErrInvalidParam;
  std::lock_guard<std::mutex> hold(mutex_);
  if (b.Lost) return kDsErrBufferLost;
  if (!b.Playing) {
    // Settles overdue clock frames before this buffer counts as playing; otherwise it would be
    // moved on by time that passed before it started.
    CatchUpLocked(clock_());
    b.Playing = true;
    // Holds the play cursor at the starting point until the latency has passed, instead of letting
    // it point before the start.
    b.PlayFloor = b.MixedTotal;
  }
  return kDsOk;
}

SoundResult SoundCore::Stop(BufferState& b) {
  if (b.Primary) return kDsOk;
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t now = clock_();
  CatchUpLocked(now);
  if (b.Playing) FreezeLocked(b, now);
  return kDsOk;
}

SoundResult SoundCore::Restore(BufferState& b) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!b.Lost) return kDsOk;
  if (b.RestoreFailures < 0) return kDsErrBufferLost;
  if (b.RestoreFailures > 0) {
    --b.RestoreFailures;
    return kDsErrBufferLost;
  }
  // The buffer comes back stopped with its ring content as it was; sound needs a new Play.
  b.Lost = false;
  return kDsOk;
}

SoundResult SoundCore::GetCurrentPosition(BufferState& b, uint32_t* play, uint32_t* write) {
  if (b.Primary) return kDsErrInvalidCall;
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t now = clock_();
  CatchUpLocked(now);
  // The distance can exceed a short ring, hence the modulo. With size 4096, write cursor 304 and
  // 3216 bytes behind, the play cursor is 1184.
  const int64_t back = (b.MixedTotal - PlayTotalLocked(b, now)) % b.Size;
  if (play) *play = static_cast<uint32_t>((b.MixPos + b.Size - back) % b.Size);
  if (write) *write = b.MixPos;
  return kDsOk;
}

SoundResult SoundCore::GetStatus(BufferState& b, uint32_t& status) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (b.Primary) {
    status = kStatusPlaying | kStatusLooping;
    return kDsOk;
  }
  status = (b.Playing ? kStatusPlaying | kStatusLooping : 0) | (b.Lost ? kStatusBufferLost : 0);
  return kDsOk;
}

SoundResult SoundCore::GetVolume(BufferState& b, int32_t& volume) {
  if (!b.Primary && !(b.Flags & kBufferCtrlVolume)) return kDsErrControlUnavail;
  std::lock_guard<std::mutex> hold(mutex_);
  volume = b.Primary ? masterVolume_ : b.Volume;
  return kDsOk;
}

SoundResult SoundCore::SetVolume(BufferState& b, int32_t volume) {
  if (!b.Primary && !(b.Flags & kBufferCtrlVolume)) return kDsErrControlUnavail;
  if (volume < kVolumeMin || volume > kVolumeMax) return kDsErrInvalidParam;
  std::lock_guard<std::mutex> hold(mutex_);
  if (b.Primary) {
    masterVolume_ = volume;
    // Takes effect at the next mixer pass, where it is multiplied with each buffer's own gain.
    masterGain_ = GainFromVolume(volume);
  } else {
    b.Volume = volume;
    b.Gain = GainFromVolume(volume);
  }
  return kDsOk;
}

}  // namespace detail

// ---- SoundBuffer ----------------------------------------------------------------------------

SoundBuffer::SoundBuffer(std::shared_ptr<detail::SoundCore> core, std::unique_ptr<detail::BufferState> state)
    : core_(std::move(core)), state_(std::move(state)) {
  // A primary buffer has no ring and a size of 0, which the mixer would divide by, so it is never
  // registered.
  if (!state_->Primary) core_->Add(state_.get());
}

SoundBuffer::~SoundBuffer() {
  // Runs before the members are destroyed. Remove waits for the mutex, so the mixer is done with
  // the state when it is freed.
  if (!state_->Primary) core_->Remove(state_.get());
}

SoundResult SoundBuffer::Lock(uint32_t offset, uint32_t bytes, LockedRegions& regions) {
  return core_->Lock(*state_, offset, bytes, regions);
}
SoundResult SoundBuffer::Unlock(const LockedRegions& written) { return core_->Unlock(*state_, written); }
SoundResult SoundBuffer::Play(uint32_t flags) { return core_->Play(*state_, flags); }
SoundResult SoundBuffer::Stop() { return core_->Stop(*state_); }
SoundResult SoundBuffer::Restore() { return core_->Restore(*state_); }
SoundResult SoundBuffer::GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) {
  return core_->GetCurrentPosition(*state_, playCursor, writeCursor);
}
SoundResult SoundBuffer::GetStatus(uint32_t& status) { return core_->GetStatus(*state_, status); }
SoundResult SoundBuffer::GetFormat(WaveFormat& format) {
  format = core_->Format;
  return kDsOk;
}
SoundResult SoundBuffer::GetVolume(int32_t& volume) { return core_->GetVolume(*state_, volume); }
SoundResult SoundBuffer::SetVolume(int32_t volume) { return core_->SetVolume(*state_, volume); }

// ---- SoundDevice ----------------------------------------------------------------------------

SoundDevice::SoundDevice(std::shared_ptr<detail::SoundCore> core) : core_(std::move(core)) {}

SoundDevice::~SoundDevice() = default;

WaveFormat SoundDevice::Format() const { return core_->Format; }

uint32_t SoundDevice::LatencyFrames() const { return core_->LatencyFrames; }

bool SoundDevice::Removed() const { return core_->Removed(); }

SoundResult SoundDevice::CreateSoundBuffer(const BufferDesc& desc, std::unique_ptr<SoundBuffer>& buffer) {
  // The caller's previous buffer is released first, even if creation then fails.
  buffer.reset();
  auto state = std::make_unique<detail::BufferState>();
  state->Flags = desc.Flags;
  if (desc.Flags & kBufferPrimary) {
    if (desc.BufferBytes != 0) return kDsErrInvalidParam;
    state->Primary = true;
  } else {
    const WaveFormat out = core_->Format;
    if (!detail::IsOutputFormat(desc.Format, out)) return kDsErrBadFormat;
    // The upper limit keeps a cursor plus the ring size within 32 bits.
    if (desc.BufferBytes == 0 || desc.BufferBytes % out.BlockAlign != 0 || desc.BufferBytes > 0x0FFFFFFF)
      return kDsErrInvalidParam;
    state->Size = desc.BufferBytes;
    // Zeroed, so a ring played before anything is written is silent. Scratch needs no clearing,
    // because Lock fills the range it hands out.
    state->Ring.reset(new (std::nothrow) int16_t[desc.BufferBytes / 2]());
    state->Scratch.reset(new (std::nothrow) uint8_t[desc.BufferBytes]);
    if (!state->Ring || !state->Scratch) return kDsErrOutOfMemory;
  }
  buffer.reset(new SoundBuffer(core_, std::move(state)));
  return kDsOk;
}

// ---- VirtualSoundDevice ---------------------------------------------------------------------

VirtualSoundDevice::VirtualSoundDevice(const VirtualDeviceOptions& options)
    : SoundDevice(std::make_shared<detail::SoundCore>(options.LatencyFrames, options.StallNs, options.Clock)) {}

void VirtualSoundDevice::Mix(int16_t* out, uint32_t frames) { core_->Mix(out, frames); }

void VirtualSoundDevice::SetRemoved() { core_->SetRemoved(); }

void VirtualSoundDevice::LoseBuffers(int failedRestores) { core_->LoseBuffers(failedRestores); }

}  // namespace plat::sound
