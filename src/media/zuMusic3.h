// The music player interface the show's music code plays through: a player with a master volume
// and a clock, and named channels that play one sound each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"

namespace qel {

class TChannel;

class TMusicPlayer : public TRefObject {
  QEL_CLASS(TMusicPlayer, TRefObject)

 public:
  // Opens a sound by name for the player; nil when it cannot. Set before the player is shared.
  using TOpenStreamFunc = std::function<Ref<TStream>(TMusicPlayer& sender, const UString& name)>;
  // Told of a sound that stays silent and why ("not found", "cannot be decoded: ..."); unset, the
  // log has a line for each. Set before the player is shared; called on any thread.
  using TSoundFailedFunc = std::function<void(const UString& name, const UString& reason)>;

  virtual bool HasDevice() = 0;
  // Any thread.
  virtual void SetVolume(float volume) { Volume.store(volume); }
  float GetVolume() const { return Volume.load(); }
  // The master clock, ms. Any thread.
  virtual double GetTime() = 0;
  // Starts the master clock, which the first GetTime does otherwise; for an owner that reads the
  // clock under its own locks and makes it where it may wait instead.
  virtual void StartClock() {}
  // Waits up to ms for the sound of the channels let go so far to end; true once it has.
  virtual bool WaitSilent(uint32_t /*ms*/) { return true; }
  // A new channel playing fileName (a sound file or a composite description) from startMs,
  // paused; nil when there is no device.
  virtual Ref<TChannel> CreateChannel(const UString& fileName, int32_t startMs) = 0;

  std::atomic<float> Volume{1.0f};
  TOpenStreamFunc OnOpenStream;
  TSoundFailedFunc OnSoundFailed;
};

class TChannel : public TRefObject {
  QEL_CLASS(TChannel, TRefObject)

 public:
  virtual TMusicPlayer* GetPlayer() = 0;
  virtual UString GetName() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  virtual int32_t GetDuration() = 0;
  virtual int32_t GetPosition() = 0;
  virtual void SetPosition(int32_t ms) = 0;
  // Answers whether playback started.
  virtual bool Play(int32_t ms) = 0;
  // Answers whether it was playing.
  virtual bool Pause(int32_t fadeMs) = 0;
  virtual bool IsPlaying() = 0;
};

// Makes the player the show's music thread plays through; set by unit start steps.
using TPlayerFactoryFunc = Ref<TMusicPlayer> (*)();
extern TPlayerFactoryFunc DefaultPlayerFactory;

}  // namespace qel
