// The music player: the thread that plays a show's sound and keeps its clock. From the show's
// music sources it schedules one play sequence per run of the main music and one play comment per
// slide with a sound comment, 5 s ahead of the show time; the music loader opens their channels,
// and the player starts them when their time comes and gives them back when they end. The show
// time the engine reads is the audio player's clock minus a time base while the show runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/SysLock.h"
#include "foundation/zuThreads2.h"
#include "media/kvQelMusicLoader2.h"
#include "media/kvQelMusicSource2.h"
#include "media/kvQelThreads.h"
#include "media/zuMusic3.h"
#include "slides/kvQelSource.h"

namespace qel {

class TQelMusicPlayer;

// Events the player's thread handles, beside the loader's reply.
inline constexpr uint32_t kPlayerPlay = 10;
inline constexpr uint32_t kPlayerPause = 11;
inline constexpr uint32_t kPlayerSetTime = 12;

// Play items live on the player's thread only; Items holds the one reference.
class TPlayItem : public TRefObject {
  QEL_CLASS(TPlayItem, TRefObject)

 public:
  explicit TPlayItem(TQelMusicPlayer* player);

  virtual void Stop(bool force) = 0;
  virtual void ChannelReceived(TQelChannel* channel) = 0;
  virtual void Update(double showTime, bool running) = 0;

  TQelMusicPlayer* Player;
  int32_t Id;
  bool Ready = false;  // its channels have been opened
  bool Stopped = false;

 protected:
  void Dispose() override;
};

// One slide's sound comment: one channel, started and paused with the show.
class TPlayComment : public TPlayItem {
  QEL_CLASS(TPlayComment, TPlayItem)

 public:
  using TPlayItem::TPlayItem;

  // A second start is an assertion failure.
  void Start(const UString& name, int32_t position, double start, double end);
  void Stop(bool force) override;
  void ChannelReceived(TQelChannel* channel) override;
  void Update(double showTime, bool running) override;

  Ref<TQelChannel> Channel;
  bool StopOnPause = true;

 protected:
  void Dispose() override;
};

// One run of the main play list, in sequence time: in sync mode it follows the show time, else,
// once started, the player's clock.
class TPlaySequence : public TPlayItem {
  QEL_CLASS(TPlaySequence, TPlayItem)

 public:
  TPlaySequence(TQelMusicPlayer* player, TPlayList* playList, bool freeRunning);

  void Stop(bool force) override;
  void ChannelReceived(TQelChannel* channel) override;
  void Update(double showTime, bool running) override;

  std::vector<Ref<TQelChannel>> Channels;
  TPlayList* PlayList;  // the music source's
  int32_t NextIndex = 0;
  bool Started = false;
  bool FreeRunning;
  double ClockAtStart = 0;
  double StartTime = 0;  // show time at which sequence time 0 lies
  double Offset = 0;     // sequence time at StartTime

 protected:
  void Dispose() override;

 private:
  void MarkStarted();
  void ScheduleAtShowTime(double showTime) { Schedule(showTime - StartTime + Offset); }
  void Schedule(double t);
  void StartItem(const TMusicItemInfo& item, double offset);
};

class TTimeData : public TRefObject {
  QEL_CLASS(TTimeData, TRefObject)

 public:
  TTimeData(double position, double endTime, uint32_t serial = 0)
      : Position(position), EndTime(endTime), Serial(serial) {}
  double Position;
  double EndTime;
  uint32_t Serial;  // 0 for a sent request
};

class TQelMusicPlayer : public TQelThread {
  QEL_CLASS(TQelMusicPlayer, TQelThread)

 public:
  // The show source is borrowed, or, passed as a reference, owned. A nil source is an assertion
  // failure. Created stopped at show time 0 with its first items scheduled.
  explicit TQelMusicPlayer(TQelSource* source);
  explicit TQelMusicPlayer(Ref<TQelSource> source);

  // ---- for the engine's threads, never the player's own ----
  // The loader first, then the player.
  bool StartThread() override;
  // Stops both threads, releases every item and then the audio player. Idempotent.
  void StopAndWait() override;
  // Posts play (10) or pause (11) when the request changes.
  void SetPlaying(bool playing);
  // A seek (position >= 0, which stops the clock) and/or a new end time (>= 0); returns once the
  // player's thread has handled it, or, before the thread runs, at once.
  void SetTime(double position, double endTime);
  void SetEndTime(double endTime) { SetTime(-2147483647.0, endTime); }
  // SetTime without the wait: answers the request's number, which TimeRequestDone tells apart.
  // For a caller that must not block on the player's thread (the engine under its lock).
  uint32_t RequestTime(double position, double endTime);
  // The player's thread has taken request `serial` and every one before it.
  bool TimeRequestDone(uint32_t serial) const { return int32_t(TimeRequestsTaken.load() - serial) >= 0; }
  // The show clock: never beyond the end time. Any thread.
  double GetTime();
  float GetVolume();
  void SetVolume(float volume);

  // Read by the engine: true while running, or once every live item is ready.
  std::atomic<bool> MusicReady{false};
  std::atomic<double> RequestedEndTime{0};
  // Numbers of the time requests asked and taken; stored after the seek's MusicReady := false,
  // so that a reader that sees a request taken never sees the readiness of the place before.
  std::atomic<uint32_t> TimeRequestsAsked{0};
  std::atomic<uint32_t> TimeRequestsTaken{0};

  // ---- the player's thread ----
  void HandleEvent(uint32_t id, TRefObject* arg) override;
  void Step() override;

  // The audio player's master clock, else a 64-bit millisecond tick. Any thread.
  double Clock();
  int32_t NextItemId();
  // Posts the channel to the loader to be opened.
  void RequestChannel(TQelChannel* channel);
  // Hands the caller's reference to the loader, which drops it on its own thread.
  void ReleaseChannel(Ref<TQelChannel> channel);
  void AddItem(Ref<TPlayItem> item) { Items.push_back(std::move(item)); }

  TQelSource* Source;
  Ref<TFileAccessor> Accessor;
  Ref<TQelMusicSource> MusicSource;
  Ref<TMusicPlayer> AudioPlayer;
  Ref<TMusicLoader> Loader;
  Ref<TChannelOperator> Operator;
  std::vector<Ref<TPlayItem>> Items;
  TPlaySequence* CurrentSequence = nullptr;
  TPlayComment* CurrentComment = nullptr;
  int32_t CurrentSlide = -1;
  double ScheduledUntil = 0;
  // The pause after each step, ms; set before the thread starts.
  uint32_t StepSleepMs = 5;

 protected:
  void Dispose() override;

 private:
  void Init();
  void SetRunning(bool running);
  void Seek(double position, bool clear);
  void StopAllItems();
  void ExtendSchedule(double from, double to, bool initial);
  int32_t FindSlide(double t);
  TSlideMusicInfo* SlideMusicAt(int32_t i, double& start);
  void ReleaseItems(bool onlyStopped);

  Ref<TQelSource> OwnedSource;
  int32_t NextId = 0;
  // The thinning of a fast repeating show's passes was logged.
  bool PassesThinnedLogged = false;
  // Last value passed to SetPlaying; the engine's threads.
  std::atomic<bool> PlayRequested{false};
  // Guards Running, TimeBase and EndTime: GetTime reads them on the engine's thread, the
  // player's thread changes them.
  Ref<TSafeCriticalSection> Lock;
  bool Running = false;
  double TimeBase = 0;  // show time while stopped; clock minus show time while running
  double EndTime = 2147483647.0;
};

}  // namespace qel
