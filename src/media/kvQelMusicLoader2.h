// The music loader: the thread that opens, pauses and frees the audio channels the music player
// asks for, so that no file is opened or decoded, and no output waited for, on the player's
// thread, which keeps the show's clock. A channel is described by the player as a TQelChannel,
// posted to the loader (event 1), opened through the audio player and posted back (event 2); a
// started channel that stops is paused by the loader (event 4, which opens the sound again at the
// position reached) and handed back ready (event 5); it is given back for release with event 3
// and freed on the loader thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "media/kvQelThreads.h"
#include "media/zuMusic3.h"
#include "package/kvFileAccessor.h"

namespace qel {

class TChannelOperator;

// Events of the loader and of the player that answers it.
inline constexpr uint32_t kLoaderOpenChannel = 1;
inline constexpr uint32_t kPlayerChannelOpened = 2;
inline constexpr uint32_t kLoaderFreeChannel = 3;
inline constexpr uint32_t kLoaderPauseChannel = 4;
inline constexpr uint32_t kPlayerChannelPaused = 5;

// One channel a play item wants. The player's thread makes it and reads and writes it; the loader
// writes AudioChannel and lowers EndTime while handling the open request, before the reply that
// hands it back; the last release may come on the loader's thread.
class TQelChannel : public TRefObject {
  QEL_CLASS(TQelChannel, TRefObject)

 public:
  explicit TQelChannel(TChannelOperator* op) : Operator(op) {}

  // Queues a ready channel that is not playing for the player's next StartPending.
  void Start();
  // Dequeues a channel that was only queued. One that had started is paused (10 ms fade) by the
  // operator's loader, and is not ready until the loader hands it back; without a loader it is
  // paused here.
  void Stop();

  TChannelOperator* Operator;
  Ref<TChannel> AudioChannel;
  bool AudioStopped = false;
  // The owning item's id; -1 once nobody wants the channel, which the loader then leaves unopened.
  // The player may abandon a channel while the loader reads this.
  std::atomic<int32_t> OwnerId{0};
  bool Ready = false;
  bool Playing = false;
  UString Name;
  int32_t Position = 0;  // ms into the source
  double StartTime = 0;
  // Lowered by the loader to where the audio really ends; the player may read it meanwhile.
  std::atomic<double> EndTime{0};

 protected:
  void Dispose() override;
};

// The channels the player starts at the end of one step, all together. No references: a channel
// leaves the queue when it is stopped. The player's thread only.
class TChannelOperator : public TRefObject {
  QEL_CLASS(TChannelOperator, TRefObject)

 public:
  // The loader's event list (borrowed; may be nil), which pauses the channels that stop.
  explicit TChannelOperator(TThreadEventList* loader = nullptr) : Loader(loader) {}

  void Add(TQelChannel* channel) { Queue.push_back(channel); }
  // False when the channel was not queued.
  bool Remove(TQelChannel* channel);
  // Plays every queued channel that has audio, then empties the queue.
  void StartPending();
  int32_t Count() const { return static_cast<int32_t>(Queue.size()); }
  // Posts a started channel's pause to the loader; false without a loader.
  bool PostPause(TQelChannel* channel);
  // The loader has paused a channel: it is ready again.
  void PauseDone(TQelChannel* channel);

  TThreadEventList* Loader;
  // Pauses posted and not yet handed back.
  int32_t PausesPending = 0;

 private:
  std::vector<TQelChannel*> Queue;
};

// Carries one channel, with a reference, inside a cross-thread event.
class TChannelContainer : public TRefObject {
  QEL_CLASS(TChannelContainer, TRefObject)

 public:
  explicit TChannelContainer(TQelChannel* channel) : Channel(Ref<TQelChannel>::Share(channel)) {}
  Ref<TQelChannel> Channel;
};

// Opens the sounds of one show for its audio player: from the show's files, or from the disk for
// names behind the prefix "LoadFromDisk:" (compared exactly), each such path logged once, as is
// each sound that stays silent. Any thread; it outlives the loader for as long as the audio
// player holds it.
class TShowSoundOpener {
 public:
  explicit TShowSoundOpener(Ref<TFileAccessor> accessor) : Accessor(std::move(accessor)) {}
  Ref<TStream> Open(const UString& name);
  // A sound of the show that stays silent, logged once per show with the reason.
  void Failed(const UString& name, const UString& reason);

 private:
  Ref<TFileAccessor> Accessor;
  std::mutex Lock;
  std::vector<UString> LoggedPaths;
  std::unordered_set<UString> FailedNames;
};

class TMusicLoader : public TQelThread {
  QEL_CLASS(TMusicLoader, TQelThread)

 public:
  // A nil accessor is an assertion failure. The audio player (may be nil) and the reply list are
  // borrowed; the audio player gets its way to open the show's sounds from here.
  TMusicLoader(TFileAccessor* accessor, TMusicPlayer* audioPlayer, TThreadEventList* replyList);

  Ref<TStream> OpenStream(const UString& name) { return Opener->Open(name); }

  void HandleEvent(uint32_t id, TRefObject* arg) override;
  void Step() override;

  TMusicPlayer* AudioPlayer;
  TThreadEventList* ReplyList;
  TFileAccessor* Accessor;
  // The pause after each step, ms; set before the thread starts.
  uint32_t StepSleepMs = 10;

 private:
  std::shared_ptr<TShowSoundOpener> Opener;
};

}  // namespace qel
