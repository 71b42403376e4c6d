/*
 * Keeps the process's sound output device and plays a source through it on a worker thread.
 * GetWaveOut opens the device on demand; a channel then converts its source, makes a ring buffer
 * and starts Worker, which alone drives the buffer from then on. The public calls only change
 * fields under the monitor and wake the worker, which acts on them in its refill loop. In return
 * the worker publishes a byte position with the tick it was read at, from which PlayedTime works
 * out the clock.
 */
#include "media/kvWaveOut.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/kvApplication.h"
#include "foundation/SysLock.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvTime.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvWaveOut";

// The lowest linear volume handed to a buffer: 0 would mean full volume to nobody, but an
// infinite attenuation to the conversion.
constexpr float kMinBufferVolume = 0.00001f;
// The worker's longest wait between refills.
constexpr uint32_t kRefillMs = 100;
// The pace at which the worker checks whether the faded tail has been played.
constexpr uint32_t kFadePollMs = 10;

// Guards the three variables below. g_openTried limits the opener to one attempt until it is
// reset.
std::mutex g_deviceLock;
Ref<TWaveOut> g_device;
TWaveOutOpener g_opener = nullptr;
bool g_openTried = false;

std::atomic<int32_t> g_channelCounter{0};
}  // namespace

// ---- device and buffer ------------------------------------------------------------------------

void TWaveOut::GetFormat(TAudioFormat& format) { format = kDeviceAudioFormat; }

TWaveOutBuf::TWaveOutBuf(TWaveOut* device, const TAudioFormat& format, int32_t bufferBytes)
    : Format(format), BufferBytes(bufferBytes) {
  QEL_ASSERT(device != nullptr, "");
  Device = Ref<TWaveOut>::Share(device);
  // Qualified, because inside the class the plain name means the field.
  BytesPerFrame = qel::BytesPerFrame(format);
}

// Without fading of its own, a buffer answers where it is now, so the worker's wait for the tail
// ends at once.
int64_t TWaveOutBuf::FadeOut(int32_t) { return GetPosition(); }

void TWaveOutBuf::Dispose() {
  OnFill = nullptr;
  Device.reset();
  inherited::Dispose();
}

Ref<TWaveOut> GetWaveOut() {
  std::unique_lock hold(g_deviceLock);
  if (!g_device && !g_openTried && g_opener) {
    // Set before the lock is let go: a second caller arriving while the device opens gets nil and
    // does not open another. A failed attempt is not repeated until SetWaveOutOpener or
    // WaveOutDone clears the flag.
    g_openTried = true;
    const TWaveOutOpener opener = g_opener;
    // The opener runs unlocked, so it may take its time or call SetWaveOut itself; the mutex is
    // not recursive.
    hold.unlock();
    Ref<TWaveOut> opened = opener();
    hold.lock();
    // Someone installed a device meanwhile: theirs stays.
    if (!g_device) g_device = std::move(opened);
  }
  return g_device;
}

void SetWaveOut(Ref<TWaveOut> device) {
  Ref<TWaveOut> previous;
  {
    std::lock_guard hold(g_deviceLock);
    // Counts as an attempt, so that a nil installed here stays nil and does not bring the opener
    // in.
    g_openTried = true;
    previous = std::exchange(g_device, std::move(device));
  }
  // Released outside the lock: closing an output may take a moment.
}

void SetWaveOutOpener(TWaveOutOpener opener) {
  std::lock_guard hold(g_deviceLock);
  g_opener = opener;
  g_openTried = false;
}

void WaveOutDone() {
  SetWaveOut(nullptr);
  std::lock_guard hold(g_deviceLock);
  // Undoes the mark SetWaveOut has just made: if an opener is still installed, the next GetWaveOut
  // may open a device again.
  g_openTried = false;
}

// ---- output channel ---------------------------------------------------------------------------

int32_t PlayedTimeAt(const TAudioFormat& format, int64_t playedBytes, uint32_t readingTime, bool clockRunning,
                     uint32_t now) {
  const int64_t bitsPerSecond = int64_t(format.BitsPerSample) * format.Channels * format.SampleRate;
  // At 44,100 Hz, 16 bits and 2 channels a second has 1,411,200 bits, so 88,200 bytes give 500 ms.
  // With the clock running and a reading 30 ticks old the answer is 530. A format with a zero in
  // it gives 0 instead of a division by zero.
  int32_t ms = bitsPerSecond > 0 ? static_cast<int32_t>(playedBytes * 1000 * 8 / bitsPerSecond) : 0;
  // A reading taken by the worker a moment after `now` was read is no time at all.
  if (clockRunning) ms += std::max<int32_t>(0, static_cast<int32_t>(now - readingTime));
  return ms;
}

TWaveOutChannel::TWaveOutChannel(TWaveOut* device, const TAudioFormat& format, Ref<TAudioSource> source)
    : device_(device), format_(format), wakeEvent_(MakeRef<TEvent>()) {
  name_ = IntToText(g_channelCounter.fetch_add(1));
  if (!device_) return;
  source_ = ConvertSource(std::move(source), format_);
  // Two seconds: 44,100 * 2 * 2 * 16 / 8 = 352,800 bytes in the device's default format.
  bufferBytes_ = format_.SampleRate * 2 * format_.Channels * format_.BitsPerSample / 8;
  buffer_ = device_->CreateBuffer(format_, bufferBytes_);
  if (!buffer_) {
    source_.reset();
    return;
  }
  // Comes last, because Worker uses the source and the buffer straight away. If it fails, both are
  // dropped and the channel stays silent.
  started_ = Run([this] { Worker(); }, false);
  if (!started_) {
    buffer_.reset();
    source_.reset();
  }
}

int32_t TWaveOutChannel::CreatedCount() { return g_channelCounter.load(); }

void TWaveOutChannel::WaitReady() {
  // Without a worker nobody would ever set ready_, and the wait would not end.
  if (!started_) return;
  TLockGuard<TMonitor> inside(*this);
  while (!ready_ && !StopRequested()) Wait();
}

void TWaveOutChannel::SetPlaying(bool value) {
  if (playing_.load() == value) return;
  {
    TLockGuard<TMonitor> inside(*this);
    playing_.store(value);
  }
  // Cuts the refill wait short. Without it a pause would be noticed only at the next loop test, up
  // to kRefillMs later.
  wakeEvent_->SetEvent();
}

void TWaveOutChannel::SetVolume(float value) {
  TLockGuard<TMonitor> inside(*this);
  // Only stored here; the worker passes it to the buffer on a turn of its refill loop, so a change
  // made during a pause is applied after play resumes.
  volume_ = value;
}

float TWaveOutChannel::GetVolume() {
  TLockGuard<TMonitor> inside(*this);
  return volume_;
}

void TWaveOutChannel::Stop(int32_t fadeMs) {
  TLockGuard<TMonitor> inside(*this);
  // Stored in the same locked section as the stop request, so a worker that sees the request also
  // finds this fade time. Terminate enters the monitor again, which therefore has to allow nested
  // entry by one thread.
  fadeMs_ = fadeMs;
  playing_.store(false);
  Terminate();
}

void TWaveOutChannel::Terminate() {
  TLockGuard<TMonitor> inside(*this);
  inherited::Terminate();
  wakeEvent_->SetEvent();
}

int32_t TWaveOutChannel::PlayedTime() {
  int64_t bytes;
  uint32_t reading;
  bool running;
  {
    // The three values are copied together so that they belong to one reading. With the clock
    // stopped the answer stands still at the last position published.
    TLockGuard<TMonitor> inside(*this);
    bytes = playedBytes_;
    reading = readingTime_;
    running = clockRunning_;
  }
  return PlayedTimeAt(format_, bytes, reading, running, ElapsedMs());
}

int32_t TWaveOutChannel::Fill(std::span<uint8_t> data) {
  int32_t got = 0;
  // If 4,096 bytes are asked for and the source gives 1,000, the other 3,096 are zeroed. A
  // negative count was raised to 0 above; it would otherwise move the start before the buffer.
  if (source_) got = std::max(0, source_->ReadData(data));
  // Silence after the end: the channel plays on until it is stopped.
  std::memset(data.data() + got, 0, data.size() - static_cast<size_t>(got));
  return static_cast<int32_t>(data.size());
}

void TWaveOutChannel::Worker() {
  try {
    buffer_->OnFill = [this](std::span<uint8_t> data) { return Fill(data); };
    float v;
    {
      TLockGuard<TMonitor> inside(*this);
      v = volume_;
    }
    if (buffer_->GetVolume() != v) buffer_->SetVolume(std::max(v, kMinBufferVolume));
    // Filled before ready_ is set, so that whoever returns from WaitReady can start play with data
    // already queued.
    buffer_->PushData();
    while (!StopRequested()) {
      {
        TLockGuard<TMonitor> inside(*this);
        ready_ = true;
        while (!StopRequested() && !playing_.load()) Wait();
      }
      // A stop that arrives before play, or during a pause, skips the fade and goes straight to
      // the cleanup.
      if (StopRequested()) break;
      buffer_->Play();
      while (!StopRequested() && playing_.load()) {
        buffer_->PushData();
        const int64_t p = buffer_->GetPosition();
        const uint32_t t = ElapsedMs();
        bool volumeChanged = false;
        {
          TLockGuard<TMonitor> inside(*this);
          if (volume_ != v) {
            v = volume_;
            volumeChanged = true;
          }
          // Position and tick are stored together; PlayedTime adds the ticks since then, which
          // keeps the clock moving between refills.
          playedBytes_ = p;
          readingTime_ = t;
          clockRunning_ = true;
          wakeEvent_->ResetEvent();
        }
        // Called outside the monitor, so the device call does not hold up other threads.
        if (volumeChanged) buffer_->SetVolume(std::max(v, kMinBufferVolume));
        wakeEvent_->WaitFor(kRefillMs);
      }
      int32_t fadeMs;
      {
        TLockGuard<TMonitor> inside(*this);
        fadeMs = fadeMs_;
      }
      // A pause comes through here as well, with a fade of 0 as long as Stop has not set one; the
      // outer loop then waits for play again.
      const int64_t target = buffer_->FadeOut(fadeMs);
      // An output that stopped moving must not hold the thread for ever: after the tail and one
      // ring length the sound is over either way.
      const uint32_t limit = static_cast<uint32_t>(std::max(fadeMs, 0)) + 2000;
      const uint32_t start = ElapsedMs();
      while (buffer_->GetPosition() < target && ElapsedMs() - start < limit) SleepMs(kFadePollMs);
      buffer_->Stop();
      {
        TLockGuard<TMonitor> inside(*this);
        clockRunning_ = false;
      }
      buffer_->Stop();
    }
  } catch (...) {
    // The channel falls silent; whoever waits for it must not wait for ever.
    HandleThreadException(u"Sound output " + name_);
    TLockGuard<TMonitor> inside(*this);
    ready_ = true;
    clockRunning_ = false;
  }
  // Reached after a normal end and after an exception alike. Both are released on the worker,
  // before anyone is told that it has ended.
  source_.reset();
  buffer_.reset();
  std::function<void()> done;
  {
    TLockGuard<TMonitor> inside(*this);
    ended_ = true;
    // Moved out under the monitor but called outside it, so the callback can use the channel
    // without holding the lock.
    done = std::move(onEnded_);
  }
  if (done) done();
}

void TWaveOutChannel::WhenEnded(std::function<void()> done) {
  {
    TLockGuard<TMonitor> inside(*this);
    // Test and store share one locked section with the worker's counterpart: either the worker
    // finds the callback and calls it, or ended_ is already set and it is called here, on the
    // caller's thread.
    if (started_ && !ended_) {
      onEnded_ = std::move(done);
      return;
    }
  }
  if (done) done();
}

void TWaveOutChannel::Dispose() {
  wakeEvent_.reset();
  source_.reset();
  buffer_.reset();
  inherited::Dispose();
}

}  // namespace qel
