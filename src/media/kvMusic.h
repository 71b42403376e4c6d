// The audio player: composite music descriptions turned into mixers, the player that plays named
// channels on the current output device, and the master clock that follows the sound hardware.
#pragma once

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/UString.h"
#include "media/kvCompositeAudioSource.h"
#include "media/kvWaveOut.h"
#include "media/zuMusic3.h"

namespace qel {

// A mixer at sampleRate positioned at startMs, one track per item with the item's envelopes;
// nil for a name that is not a description, a text that does not load, or a start at or past
// the mix's end. The description's main volume is not applied. An unset createTrackSource opens
// tracks with CreateSourceFromFile.
Ref<TAudioSource> CreateCompositeSource(UStringView name, double startMs, int32_t sampleRate,
                                        TCompositeAudioSource::TTrackSourceFunc createTrackSource);

// Endless silence: reports every byte asked for as delivered and leaves the buffer as it is (the
// output channel hands in zeros).
class TDumbSource : public TAudioSource {
  QEL_CLASS(TDumbSource, TAudioSource)

 public:
  explicit TDumbSource(const TAudioFormat& format) : TAudioSource(format, 0, 0) {}
  int32_t Read(std::span<uint8_t> buffer) override { return static_cast<int32_t>(buffer.size()); }
};

// The master clock's arithmetic, ms. The tick counter's differences are taken modulo 2^32, so
// its wrap neither freezes the clock nor moves it by 2^32 ms.
struct TMasterClock {
  static constexpr double kWarmUpMs = 2000;
  static constexpr double kGapMs = 1000;
  static constexpr double kNudgeThresholdMs = 10;
  static constexpr uint32_t kRebaseTicks = 1000000000;

  // 0 not started, 1 warming up, 2 locked to audio, -1 no audio.
  int32_t State = 0;
  uint32_t StartTick = 0;
  double Offset = 0;
  // Audio time minus tick time at the last re-basing.
  double Delta = 0;
  double LastTime = 0;

  // Ticks since StartTick, moved on a billion at a time into Offset so the difference stays far
  // from the wrap.
  double Ticks(uint32_t tick) {
    uint32_t t = tick - StartTick;
    if (t > kRebaseTicks) {
      StartTick += kRebaseTicks;
      t -= kRebaseTicks;
      Offset += kRebaseTicks;
    }
    return t;
  }

  // The tick clock, for a player without audio.
  double TickTime(uint32_t tick) { return Ticks(tick) + Offset; }

  // One reading with the clock channel running: tick time for the warm-up, then tick time nudged
  // by 1 ms per call towards the audio time, re-based after a gap; never backwards.
  template <class PlayedTime>
  double Advance(uint32_t tick, PlayedTime&& playedTime) {
    double t;
    if (State == 1) {
      t = uint32_t(tick - StartTick);
      if (t > kWarmUpMs) {
        Delta = playedTime() - t;
        LastTime = t;
        State = 2;
      }
    } else {
      t = Ticks(tick) + Offset;
      if (LastTime + kGapMs <= t) {
        Delta = playedTime() - t;
        LastTime = t;
      } else {
        const double audio = playedTime() - Delta;
        if (std::fabs(t - audio) >= kNudgeThresholdMs) Offset += audio < t ? -1 : 1;
      }
    }
    if (t < LastTime) return LastTime;
    LastTime = t;
    return t;
  }
};

class TAudioChannel;

// Plays named channels on the output device current at its creation. Any thread may use it.
class TAudioPlayer : public TMusicPlayer {
  QEL_CLASS(TAudioPlayer, TMusicPlayer)

 public:
  // rate > 0 replaces the device format's sample rate.
  explicit TAudioPlayer(int32_t rate);

  bool HasDevice() override { return device_ != nullptr; }
  void SetVolume(float volume) override;
  // Never waits for the clock channel: while it is being made, or before it has played, the
  // clock runs on the ticks.
  double GetTime() override;
  // Makes the clock channel outside every lock of the player's; one call makes it.
  void StartClock() override;
  // Waits for the outputs that channels and the clock have stopped to finish their fades.
  bool WaitSilent(uint32_t ms) override;
  Ref<TChannel> CreateChannel(const UString& fileName, int32_t startMs) override;
  // A composite description's mixer, else the sound opened through OnOpenStream (or the ReadFile
  // hook when that is unset); nil when neither gives a source.
  virtual Ref<TAudioSource> CreateSource(const UString& name, double startMs);

  TWaveOut* Device() const { return device_.get(); }
  const TAudioFormat& Format() const { return format_; }

 protected:
  void Dispose() override;

 private:
  friend class TAudioChannel;
  void AddChannel(TAudioChannel* channel);
  void RemoveChannel(TAudioChannel* channel);
  // Stops an output with a fade; WaitSilent waits for it to end.
  void Retire(Ref<TWaveOutChannel> output, int32_t fadeMs);

  Ref<TWaveOut> device_;
  TAudioFormat format_;
  // Channels alive, not counted; guarded by lock_, which is taken before any channel's own lock.
  std::mutex lock_;
  std::vector<TAudioChannel*> channels_;
  // Outputs stopped and still fading, counted down by their workers, which may end after the
  // player: shared with them.
  struct TFading {
    std::mutex Lock;
    std::condition_variable Ended;
    int32_t Count = 0;
  };
  std::shared_ptr<TFading> fading_ = std::make_shared<TFading>();
  // The clock, its channel and its fields, for the UI and music threads at once.
  std::mutex clockLock_;
  Ref<TWaveOutChannel> clockChannel_;
  TMasterClock clock_;
};

// One sound of the player, played from a position through an output channel that is made again
// on every pause and seek. Any thread may use it; the lock guards the fields only, so that opening
// a sound or waiting for an output never holds up a position query. Creation and Pause open the
// sound and wait for the output's first fill, so that Play after either does neither.
class TAudioChannel : public TChannel {
  QEL_CLASS(TAudioChannel, TChannel)

 public:
  // The player must not be nil (assertion). Created paused at startMs.
  TAudioChannel(TAudioPlayer* player, const UString& fileName, int32_t startMs);

  TMusicPlayer* GetPlayer() override { return player_.get(); }
  UString GetName() override { return fileName_; }
  float GetVolume() override;
  void SetVolume(float volume) override;
  int32_t GetDuration() override;
  int32_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  bool Play(int32_t ms) override;
  bool Pause(int32_t fadeMs) override;
  bool IsPlaying() override;

  // The current output, with a reference of the caller's own, since another thread may replace
  // it meanwhile; nil when the sound could not be opened.
  Ref<TWaveOutChannel> Output();

 protected:
  void Dispose() override;

 private:
  friend class TAudioPlayer;
  // Opens the sound at ms into a new paused output that replaces the current one.
  void Open(int64_t ms);
  // Stops an output that has left the channel, outside the channel's lock.
  void Close(Ref<TWaveOutChannel> output, int32_t fadeMs);
  // Channel volume times the player's, handed to the output.
  void ApplyVolume();

  Ref<TAudioPlayer> player_;
  UString fileName_;
  std::recursive_mutex lock_;
  int64_t baseMs_ = 0;
  int64_t durationMs_ = 0;
  Ref<TWaveOutChannel> output_;
  float volume_ = 1.0f;
};

// Unit steps: the default player factory.
void MusicInit();
void MusicDone();

}  // namespace qel
