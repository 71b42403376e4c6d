// The platform-neutral sound output: the output device, its streaming ring buffers, the current
// device of the process, and the output channel that plays one source through its own thread and
// reports the milliseconds played (the audio clock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "foundation/kvMonitors.h"
#include "foundation/zuThreads2.h"
#include "media/kvAudioSource.h"

namespace qel {

class TWaveOutBuf;

class TWaveOut : public TRefObject {
  QEL_CLASS(TWaveOut, TRefObject)

 public:
  // The default device format: 44,100 Hz, 16 bits, signed, 2 channels, mask 3.
  virtual void GetFormat(TAudioFormat& format);
  // Nil when the device cannot make such a buffer.
  virtual Ref<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, int32_t bufferBytes) = 0;
};

// Supplies up to buffer.size() bytes at the start of buffer; answers the count supplied.
using TWaveFillFunc = std::function<int32_t(std::span<uint8_t> buffer)>;

// One streaming ring buffer. Driven by the one thread that owns it (the output channel's worker).
class TWaveOutBuf : public TRefObject {
  QEL_CLASS(TWaveOutBuf, TRefObject)

 public:
  // Takes a reference of its own to the device, which must not be nil (assertion).
  TWaveOutBuf(TWaveOut* device, const TAudioFormat& format, int32_t bufferBytes);

  // Linear, in [0, 1].
  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  // Asks OnFill for as many bytes as fit and queues them. False without OnFill or when it gave
  // nothing.
  virtual bool PushData() = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  // Bytes played since the buffer was created; never goes back while it is polled at least once
  // per ring length.
  virtual int64_t GetPosition() = 0;
  // Fades the queued tail out over ms and answers the position (as GetPosition counts) at which
  // the tail will have been played.
  virtual int64_t FadeOut(int32_t ms);

  Ref<TWaveOut> Device;
  TAudioFormat Format;
  int32_t BufferBytes = 0;
  int32_t BytesPerFrame = 0;
  TWaveFillFunc OnFill;

 protected:
  void Dispose() override;
};

// The current device of the process, with a reference for the caller; nil when there is none.
// The first call opens the device through the opener the output unit installs, so that a process
// that never plays a sound never opens the sound output.
Ref<TWaveOut> GetWaveOut();
// Installs the device (nil removes it) and lets the previous one go.
void SetWaveOut(Ref<TWaveOut> device);
using TWaveOutOpener = Ref<TWaveOut> (*)();
// Set by unit start steps only; nullptr removes it.
void SetWaveOutOpener(TWaveOutOpener opener);
// End step: no current device any more.
void WaveOutDone();

// ---- output channel ---------------------------------------------------------------------------

// Milliseconds played: the bytes of a reading in whole milliseconds, plus, while the clock runs,
// the ticks since the reading, taken modulo 2^32 so that the tick counter's wrap does not matter.
int32_t PlayedTimeAt(const TAudioFormat& format, int64_t playedBytes, uint32_t readingTime, bool clockRunning,
                     uint32_t now);

// Plays one source, once, on a device, through a worker thread that keeps a two-second buffer
// filled. Any thread may call the public operations.
class TWaveOutChannel : public TActiveMonitor {
  QEL_CLASS(TWaveOutChannel, TActiveMonitor)

 public:
  // Takes the source over; converts it to format. Without a device, or when the device makes no
  // buffer, the channel has no thread and plays nothing.
  TWaveOutChannel(TWaveOut* device, const TAudioFormat& format, Ref<TAudioSource> source);

  // Returns once the worker has filled the buffer and waits for play, once a stop was requested,
  // or at once when the channel has no worker.
  void WaitReady();
  void SetPlaying(bool value);
  bool Playing() const { return playing_.load(); }
  void SetVolume(float value);
  float GetVolume();
  // Fades the tail out over fadeMs and ends the worker; the channel may be released right after.
  void Stop(int32_t fadeMs);
  void Terminate() override;
  int32_t PlayedTime();
  // Calls done once the worker has ended (on the worker), or at once when it has already or never
  // ran. Replaces a call not yet made.
  void WhenEnded(std::function<void()> done);

  bool Started() const { return started_; }
  const UString& Name() const { return name_; }
  const TAudioFormat& Format() const { return format_; }

  // Channels created in this process so far: the counter behind the names.
  static int32_t CreatedCount();

 protected:
  void Dispose() override;

 private:
  void Worker();
  int32_t Fill(std::span<uint8_t> data);

  TWaveOut* device_;  // not counted: the owner keeps the device alive
  TAudioFormat format_;
  // Worker thread only, once it started.
  Ref<TAudioSource> source_;
  Ref<TWaveOutBuf> buffer_;
  int32_t bufferBytes_ = 0;
  bool started_ = false;
  UString name_;
  Ref<TEvent> wakeEvent_;
  // Read by the worker's refill loop without the monitor; written inside it.
  std::atomic<bool> playing_{false};
  // Inside the monitor.
  bool ready_ = false;
  float volume_ = 1.0f;
  int64_t playedBytes_ = 0;
  uint32_t readingTime_ = 0;
  bool clockRunning_ = false;
  int32_t fadeMs_ = 0;
  bool ended_ = false;
  std::function<void()> onEnded_;
};

}  // namespace qel
