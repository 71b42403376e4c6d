// Sound output stand-in: one output device mixing looping ring buffers, shaped after the
// streaming-buffer interface the audio output code is written against. Results are the Windows
// HRESULT codes that code reports by name; volumes are hundredths of a decibel.
//
// The device plays 44,100 Hz, signed 16-bit stereo. Each secondary buffer is a ring inside the
// process; while it plays, the mixer reads it at its write cursor (everything before that has been
// handed to the output and can no longer change) and the play cursor trails by the output's
// latency, moving smoothly between mixer runs on a steady clock.
//
// Thread rules: every function may be called from any thread; a buffer's own calls are serialised
// with the mixer by one lock per device, held only for short copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat::sound {

namespace detail {
class SoundCore;
struct BufferState;
}  // namespace detail

// ---- results --------------------------------------------------------------------------------

using SoundResult = int32_t;
constexpr SoundResult kDsOk = 0;
constexpr SoundResult kDsErrInvalidParam = static_cast<int32_t>(0x80070057u);
constexpr SoundResult kDsErrOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr SoundResult kDsErrControlUnavail = static_cast<int32_t>(0x8878001Eu);
constexpr SoundResult kDsErrInvalidCall = static_cast<int32_t>(0x88780032u);
constexpr SoundResult kDsErrPrioLevelNeeded = static_cast<int32_t>(0x88780046u);
constexpr SoundResult kDsErrBadFormat = static_cast<int32_t>(0x88780064u);
constexpr SoundResult kDsErrBufferLost = static_cast<int32_t>(0x88780096u);

// ---- formats and descriptions ---------------------------------------------------------------

constexpr uint16_t kWaveFormatPcm = 1;

struct WaveFormat {
  uint16_t FormatTag = kWaveFormatPcm;
  uint16_t Channels = 2;
  uint32_t SamplesPerSec = 44100;
  uint32_t AvgBytesPerSec = 176400;
  uint16_t BlockAlign = 4;
  uint16_t BitsPerSample = 16;
};

// Buffer capabilities (creation flags).
constexpr uint32_t kBufferPrimary = 0x1;
constexpr uint32_t kBufferLocSoftware = 0x8;
constexpr uint32_t kBufferCtrlVolume = 0x80;
constexpr uint32_t kBufferGlobalFocus = 0x8000;
constexpr uint32_t kBufferGetCurrentPosition2 = 0x10000;

// A primary buffer takes no size and no format: it stands for the device's own output.
struct BufferDesc {
  uint32_t Flags = 0;
  uint32_t BufferBytes = 0;
  WaveFormat Format;
};

constexpr uint32_t kPlayLooping = 0x1;

// Status bits.
constexpr uint32_t kStatusPlaying = 0x1;
constexpr uint32_t kStatusBufferLost = 0x2;
constexpr uint32_t kStatusLooping = 0x4;

// Volume range in hundredths of a decibel; the minimum is silence.
constexpr int32_t kVolumeMin = -10000;
constexpr int32_t kVolumeMax = 0;

// The two pieces of a locked range: the second is used when the range wraps past the ring's end
// (it then starts at offset 0), else it is null with size 0.
struct LockedRegions {
  uint8_t* First = nullptr;
  uint32_t FirstBytes = 0;
  uint8_t* Second = nullptr;
  uint32_t SecondBytes = 0;
};

// ---- buffers --------------------------------------------------------------------------------

// A secondary buffer (a looping ring the caller streams into) or a primary buffer (the device's
// mix: its volume is the master volume).
class SoundBuffer {
 public:
  ~SoundBuffer();
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  // Locks Bytes bytes from Offset for writing. The regions hold the ring's current content; what
  // is written there reaches the ring at Unlock. One lock at a time per buffer. An offset outside
  // the ring, a size of 0 or above the ring's size is kDsErrInvalidParam; a second lock is
  // kDsErrInvalidCall; a primary buffer answers kDsErrPrioLevelNeeded.
  SoundResult Lock(uint32_t offset, uint32_t bytes, LockedRegions& regions);
  // Ends the lock; the sizes may be lower than those locked (only that much is kept). Pointers or
  // sizes that do not belong to the current lock are kDsErrInvalidParam.
  SoundResult Unlock(const LockedRegions& written);

  // Only looping play exists (flags kPlayLooping); playing again while playing changes nothing.
  SoundResult Play(uint32_t flags);
  // Both cursors stay where the sound stopped; Play resumes from there.
  SoundResult Stop();
  SoundResult Restore();

  // Ring offsets in bytes, whole frames. Either pointer may be null.
  SoundResult GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor);
  SoundResult GetStatus(uint32_t& status);
  SoundResult GetFormat(WaveFormat& format);

  // Hundredths of a decibel in [kVolumeMin, kVolumeMax]; needs kBufferCtrlVolume on secondary
  // buffers (else kDsErrControlUnavail).
  SoundResult GetVolume(int32_t& volume);
  SoundResult SetVolume(int32_t volume);

 private:
  friend class SoundDevice;
  SoundBuffer(std::shared_ptr<detail::SoundCore> core, std::unique_ptr<detail::BufferState> state);

  std::shared_ptr<detail::SoundCore> core_;
  std::unique_ptr<detail::BufferState> state_;
};

// ---- devices --------------------------------------------------------------------------------

// Nanoseconds of a clock that never goes backwards.
using SteadyClock = std::function<int64_t()>;

class SoundDevice {
 public:
  virtual ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  // The output format: 44,100 Hz, 16-bit signed, 2 channels.
  WaveFormat Format() const;
  // Secondary buffers must be in the output format (else kDsErrBadFormat) with a size that is a
  // whole number of frames (else kDsErrInvalidParam). Any number may play at once.
  SoundResult CreateSoundBuffer(const BufferDesc& desc, std::unique_ptr<SoundBuffer>& buffer);

  // How far the play cursor trails the write cursor while the output runs, in frames.
  uint32_t LatencyFrames() const;
  // True once the output was removed or failed; cursors then advance from the steady clock, and
  // buffers are never reported lost for it.
  bool Removed() const;
  // Why the output asked for did not open, when this device stands in for it playing to no one;
  // empty otherwise.
  const std::string& FallbackReason() const { return fallbackReason_; }

 protected:
  explicit SoundDevice(std::shared_ptr<detail::SoundCore> core);
  std::shared_ptr<detail::SoundCore> core_;
  std::string fallbackReason_;
};

struct SoundDeviceOptions {
  // Frames the output asks for at a time.
  uint32_t PeriodFrames = 512;
  // Empty: the process's steady clock.
  SteadyClock Clock;
};

// The SDL audio output (the driver SDL picks, SDL_AUDIODRIVER chooses). When that output cannot
// open, SDL's dummy output, which plays to no one on the steady clock, with FallbackReason saying
// why. Null when not even that opens, so callers run their no-device paths.
std::unique_ptr<SoundDevice> CreateSoundDevice(const SoundDeviceOptions& options = {});

struct VirtualDeviceOptions {
  uint32_t LatencyFrames = 0;
  // Above 0: after this long without a Mix call the output counts as failed until the next Mix,
  // and cursors advance from the clock meanwhile.
  int64_t StallNs = 0;
  SteadyClock Clock;
};

// A device without an output: the test runs the mixer by hand, which moves the cursors.
class VirtualSoundDevice : public SoundDevice {
 public:
  explicit VirtualSoundDevice(const VirtualDeviceOptions& options = {});

  // One run of the mixer, as the output's callback does: fills Frames interleaved stereo frames
  // from the playing buffers and moves their write cursors, stamped with the clock's now.
  void Mix(int16_t* out, uint32_t frames);
  // The output goes away for good, as when the sound card is unplugged.
  void SetRemoved();
  // Every secondary buffer becomes lost (stops, Lock and Play answer kDsErrBufferLost). Restore
  // fails failedRestores times before it succeeds; a negative count never succeeds.
  void LoseBuffers(int failedRestores);
};

}  // namespace plat::sound
