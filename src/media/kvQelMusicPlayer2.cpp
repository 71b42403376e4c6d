#include "media/kvQelMusicPlayer2.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvLog.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelMusicPlayer2";
// How far ahead of the show time channels are opened.
constexpr double kLookAheadMs = 5000;
// The longest pause between two steps while the clock stands; any event ends it sooner.
constexpr uint32_t kStoppedNapMs = 100;
// Comments stop this early, so that the next slide's comment never overlaps them.
constexpr double kCommentEarlyStopMs = 10;
// How long stopping waits for the channels' outputs to fade out before it lets the device go.
constexpr uint32_t kSilenceWaitMs = 500;
// Every pass of a repeating show brings its own comments and, in sync mode, its own sequence,
// each a channel with a thread and a buffer: of passes closer together than this, only the first
// to begin in each such span sounds, so that a look-ahead holds eight passes' sounds at most.
constexpr double kMinPassSpacingMs = kLookAheadMs / 8;

// The first pass from k on that sounds.
int32_t SoundingPass(int32_t k, double loop) {
  if (loop <= 0 || loop >= kMinPassSpacingMs) return k;
  const double span = std::floor(k * loop / kMinPassSpacingMs);
  double first = std::ceil(span * kMinPassSpacingMs / loop);
  if (first < k) first = std::ceil((span + 1) * kMinPassSpacingMs / loop);
  return int32_t(std::min(first, double(INT32_MAX)));
}

UString Ms(double v) { return FloatToTextTrim(v, 3); }

// Runs the body and logs the text with the milliseconds taken when that was more than one.
template <class Body>
void Timed(UStringView text, Body&& body) {
  uint32_t tick;
  TLog::StartTimer(tick);
  body();
  if (ElapsedMs() - tick > 1) GetLog()->LogElapsed(text, tick, u"");
}
}  // namespace

// ---- play items -----------------------------------------------------------------------------------

TPlayItem::TPlayItem(TQelMusicPlayer* player) : Player(player), Id(player->NextItemId()) {}

void TPlayItem::Dispose() {
  Stop(true);
  inherited::Dispose();
}

void TPlayComment::Start(const UString& name, int32_t position, double start, double end) {
  QEL_ASSERT(!Channel, "");
  Channel = MakeRef<TQelChannel>(Player->Operator.get());
  Channel->OwnerId = Id;
  Channel->Name = name;
  Channel->Position = position;
  Channel->StartTime = start;
  Channel->EndTime = end;
  Player->RequestChannel(Channel.get());
}

void TPlayComment::ChannelReceived(TQelChannel* channel) {
  QEL_ASSERT(channel == Channel.get(), "");
  channel->Ready = true;
  Ready = true;
}

void TPlayComment::Update(double showTime, bool running) {
  if (Stopped || !Ready) return;
  if (showTime >= Channel->EndTime.load() - kCommentEarlyStopMs) {
    Stop(true);
  } else if (Channel->Playing) {
    // The audio channel keeps its position, so the next start resumes it.
    if (!running && StopOnPause) Channel->Stop();
  } else if (running && showTime >= Channel->StartTime) {
    Channel->Start();
    Player->CurrentComment = this;
  }
}

void TPlayComment::Stop(bool) {
  Stopped = true;
  if (!Channel) return;
  if (Channel->Playing) Channel->Stop();
  else Channel->OwnerId = -1;
  Player->ReleaseChannel(std::move(Channel));
}

void TPlayComment::Dispose() {
  Stop(true);
  if (Player->CurrentComment == this) {
    Player->CurrentComment = nullptr;
    GetLog()->WriteLine(u"Clear CurComment !!!!!!!!!!!");
  } else {
    GetLog()->WriteLine(u"Dispose noncurrent channel !!!!!!!!!!!");
  }
  inherited::Dispose();
}

TPlaySequence::TPlaySequence(TQelMusicPlayer* player, TPlayList* playList, bool freeRunning)
    : TPlayItem(player), PlayList(playList), FreeRunning(freeRunning) {
  Ready = PlayList->Count == 0;
}

void TPlaySequence::MarkStarted() {
  if (Started) return;
  if (FreeRunning) ClockAtStart = Player->Clock();
  Started = true;
}

void TPlaySequence::Update(double showTime, bool running) {
  if (Stopped) return;
  if (Started) {
    if (!running && !FreeRunning) {
      for (const Ref<TQelChannel>& channel : Channels)
        if (channel->Playing) channel->Stop();
      Started = false;
    }
    if (Started) {
      if (FreeRunning) Schedule(Player->Clock() - ClockAtStart + Offset);
      else ScheduleAtShowTime(showTime);
    }
  } else if (showTime >= StartTime) {
    if (running) {
      MarkStarted();
      GetLog()->WriteLine(u"Sequence started at abs Time " + Ms(showTime));
    }
    if (FreeRunning) Schedule(Offset);
    else ScheduleAtShowTime(showTime);
    // The sequence of the next pass of the show cuts off the one before.
    if ((running || !FreeRunning) && Player->CurrentSequence != this && !Stopped) {
      if (Player->CurrentSequence) Player->CurrentSequence->Stop(true);
      Player->CurrentSequence = this;
    }
  } else {
    Schedule(Offset);
  }
}

void TPlaySequence::Schedule(double t) {
  int32_t limit;
  if (PlayList->Repeat) {
    if (PlayList->Count == 0) return;
    limit = INT32_MAX;
  } else {
    if (t >= PlayList->TotalLength) {
      Stop(true);
      return;
    }
    limit = PlayList->Count;
  }
  int32_t i = NextIndex;
  for (; i < limit; ++i) {
    const TMusicItemInfo item = PlayList->GetItem(i);
    if (t + kLookAheadMs <= item.Start) break;
    if (t < item.Start + item.Duration) {
      GetLog()->WriteLine(u"Preload " + item.Name);
      GetLog()->WriteLine(u"Preload to time start " + Ms(item.Start));
      StartItem(item, std::max(t - item.Start, 0.0));
    }
  }
  NextIndex = i;
  if (!Started) return;
  Timed(u"|||||||||||||||||||||||||| Watch Synch Time ", [&] {
    for (size_t at = 0; at < Channels.size();) {
      TQelChannel& channel = *Channels[at];
      uint32_t tick;
      TLog::StartTimer(tick);
      if (t >= channel.EndTime.load()) {
        Ref<TQelChannel> leaving = std::move(Channels[at]);
        Channels.erase(Channels.begin() + long(at));
        if (leaving->Playing) {
          leaving->Stop();
          GetLog()->LogElapsed(u"Stop Channel: " + leaving->Name + u"   IntTime: " + IntToText(int32_t(t)) + u" ",
                               tick, u"");
        } else {
          leaving->OwnerId = -1;
        }
        TLog::StartTimer(tick);
        Player->ReleaseChannel(std::move(leaving));
        GetLog()->LogElapsed(u"Release Channel Time ", tick, u"");
        continue;
      }
      if (channel.Ready && !channel.Playing && t >= channel.StartTime) {
        channel.Start();
        GetLog()->LogElapsed(u"Start Channel: " + channel.Name + u"   IntTime: " + IntToText(int32_t(t)) + u" ", tick,
                             u"");
      }
      ++at;
    }
  });
}

void TPlaySequence::StartItem(const TMusicItemInfo& item, double offset) {
  if (offset > item.Duration) return;
  auto channel = MakeRef<TQelChannel>(Player->Operator.get());
  channel->OwnerId = Id;
  channel->Name = item.Name;
  channel->Position = static_cast<int32_t>(std::trunc(item.SourceOffset + offset));
  channel->StartTime = item.Start + offset;
  channel->EndTime = item.Start + item.Duration;
  Channels.push_back(channel);
  Player->RequestChannel(channel.get());
}

void TPlaySequence::Stop(bool force) {
  if (Stopped || (FreeRunning && !force)) return;
  Stopped = true;
  GetLog()->WriteLine(u"Finally sequence stop " + Ms(Player->Clock() - ClockAtStart));
  for (Ref<TQelChannel>& channel : Channels) {
    if (channel->Playing) {
      channel->Stop();
      GetLog()->WriteLine(u"Stop Channel: " + channel->Name);
    } else {
      channel->OwnerId = -1;
    }
    Player->ReleaseChannel(std::move(channel));
  }
  Channels.clear();
}

void TPlaySequence::ChannelReceived(TQelChannel* channel) {
  QEL_ASSERT(std::any_of(Channels.begin(), Channels.end(), [channel](const auto& c) { return c.get() == channel; }),
             "");
  channel->Ready = true;
  Ready = std::all_of(Channels.begin(), Channels.end(), [](const auto& c) { return c->Ready; });
}

void TPlaySequence::Dispose() {
  Stop(true);
  if (Player->CurrentSequence == this) {
    Player->CurrentSequence = nullptr;
    GetLog()->WriteLine(u"Clear CurSequence");
  }
  Channels.clear();
  GetLog()->WriteLine(u"TPlaySequence.Disposed");
  inherited::Dispose();
}

// ---- player ---------------------------------------------------------------------------------------

TQelMusicPlayer::TQelMusicPlayer(TQelSource* source) : TQelThread(u"Music player"), Source(source) { Init(); }

TQelMusicPlayer::TQelMusicPlayer(Ref<TQelSource> source)
    : TQelThread(u"Music player"), Source(source.get()), OwnedSource(std::move(source)) {
  Init();
}

void TQelMusicPlayer::Init() {
  QEL_ASSERT(Source, "No QelSource for QelMusicPlayer");
  Lock = MakeRef<TSafeCriticalSection>();
  Accessor = Source->Accessor->Clone();
  MusicSource = MakeRef<TQelMusicSource>(Source);
  if (DefaultPlayerFactory) {
    Ref<TMusicPlayer> player = DefaultPlayerFactory();
    if (player && player->HasDevice()) AudioPlayer = std::move(player);
  }
  // Here rather than at the first GetTime, which the engine asks under its own lock and this
  // player's.
  if (AudioPlayer) AudioPlayer->StartClock();
  Loader = MakeRef<TMusicLoader>(Accessor.get(), AudioPlayer.get(), Events.get());
  Operator = MakeRef<TChannelOperator>(Loader->EventList());
  // In sync mode the schedule makes the sequence of each pass itself, the first one included.
  if (!MusicSource->SyncMode || !MusicSource->Enabled) {
    auto first = MakeRef<TPlaySequence>(this, MusicSource->PlayList.get(), !MusicSource->SyncMode);
    CurrentSequence = first.get();
    AddItem(std::move(first));
  }
  Seek(0, false);
}

bool TQelMusicPlayer::StartThread() {
  Loader->StartThread();
  return inherited::StartThread();
}

void TQelMusicPlayer::StopAndWait() {
  if (Loader) Loader->StopAndWait();
  inherited::StopAndWait();
  ReleaseItems(false);
  if (!AudioPlayer) return;
  // The released channels fade out on their outputs' threads; the device goes once they are
  // silent, or once a broken output has had its while.
  if (!AudioPlayer->WaitSilent(kSilenceWaitMs)) GetLog()->WriteLine(u"Music player: a sound output did not end in time");
  AudioPlayer.reset();
}

void TQelMusicPlayer::Dispose() {
  try {
    StopAndWait();
  } catch (...) {
  }
  inherited::Dispose();
  Items.clear();
  Loader.reset();
  MusicSource.reset();
  Accessor.reset();
  Operator.reset();
  Lock.reset();
  OwnedSource.reset();
}

void TQelMusicPlayer::SetPlaying(bool playing) {
  if (PlayRequested.exchange(playing) == playing) return;
  Events->ThreadEventPost(playing ? kPlayerPlay : kPlayerPause, nullptr);
}

void TQelMusicPlayer::SetTime(double position, double endTime) {
  if (position >= 0) PlayRequested = false;
  MusicReady = false;
  auto data = MakeRef<TTimeData>(position, endTime);
  if (endTime >= 0) RequestedEndTime = endTime;
  // Before the thread runs nobody would answer a send: the first step takes the event then.
  if (IsStarted()) Events->ThreadEventSend(kPlayerSetTime, data.get());
  else Events->ThreadEventPost(kPlayerSetTime, data.Detach());
}

uint32_t TQelMusicPlayer::RequestTime(double position, double endTime) {
  if (position >= 0) PlayRequested = false;
  if (endTime >= 0) RequestedEndTime = endTime;
  const uint32_t serial = TimeRequestsAsked.fetch_add(1) + 1;
  Events->ThreadEventPost(kPlayerSetTime, new TTimeData(position, endTime, serial));
  return serial;
}

double TQelMusicPlayer::GetTime() {
  TLockGuard hold(*Lock);
  const double t = Running ? Clock() - TimeBase : TimeBase;
  return std::min(t, EndTime);
}

float TQelMusicPlayer::GetVolume() { return AudioPlayer ? AudioPlayer->GetVolume() : 0.0f; }

void TQelMusicPlayer::SetVolume(float volume) {
  if (AudioPlayer) AudioPlayer->SetVolume(volume);
}

double TQelMusicPlayer::Clock() {
  if (AudioPlayer) return AudioPlayer->GetTime();
  // 64 bits: the clock neither freezes nor jumps when the 32-bit tick wraps.
  return static_cast<double>(GetTickCount64Ms());
}

int32_t TQelMusicPlayer::NextItemId() {
  const int32_t id = NextId;
  NextId = NextId == INT32_MAX ? 0 : NextId + 1;
  return id;
}

void TQelMusicPlayer::RequestChannel(TQelChannel* channel) {
  if (channel) Loader->EventList()->ThreadEventPost(kLoaderOpenChannel, new TChannelContainer(channel));
}

void TQelMusicPlayer::ReleaseChannel(Ref<TQelChannel> channel) {
  if (!channel) return;
  auto* container = new TChannelContainer(channel.get());
  channel.reset();
  Loader->EventList()->ThreadEventPost(kLoaderFreeChannel, container);
}

void TQelMusicPlayer::HandleEvent(uint32_t id, TRefObject* arg) {
  switch (id) {
    case kPlayerChannelOpened: {
      auto* container = As<TChannelContainer>(arg);
      if (!container || !container->Channel) return;
      TQelChannel* channel = container->Channel.get();
      GetLog()->WriteLine(u"Receive Channel: " + channel->Name);
      const int32_t owner = channel->OwnerId.load();
      for (const Ref<TPlayItem>& item : Items)
        if (item->Id == owner) {
          item->ChannelReceived(channel);
          break;
        }
      return;
    }
    case kPlayerChannelPaused: {
      auto* container = As<TChannelContainer>(arg);
      if (container && container->Channel) Operator->PauseDone(container->Channel.get());
      return;
    }
    case kPlayerPlay:
      SetRunning(true);
      return;
    case kPlayerPause:
      SetRunning(false);
      return;
    case kPlayerSetTime: {
      auto* data = As<TTimeData>(arg);
      if (!data) return;
      GetLog()->WriteLine(u"Set Time " + Ms(data->Position));
      if (data->EndTime >= 0) {
        TLockGuard hold(*Lock);
        EndTime = data->EndTime;
      }
      if (data->Position >= 0) Seek(data->Position, true);
      if (data->Serial) TimeRequestsTaken.store(data->Serial);
      return;
    }
    default:
      // Ending the thread here would leave the engine waiting for readiness for ever.
      GetLog()->WriteLine(u"Music player: unknown event " + IntToText(int32_t(id)) + u" ignored");
  }
}

void TQelMusicPlayer::SetRunning(bool running) {
  TLockGuard hold(*Lock);
  if (running == Running) return;
  // Starting turns the frozen show time into an offset of the clock; stopping turns it back.
  TimeBase = Clock() - TimeBase;
  Running = running;
}

void TQelMusicPlayer::Seek(double position, bool clear) {
  {
    TLockGuard hold(*Lock);
    Running = false;
    TimeBase = position;
  }
  // Not ready until the items of the new place are: a step that ran before the seek must not
  // leave its answer behind.
  MusicReady = false;
  if (clear) StopAllItems();
  ScheduledUntil = position + kLookAheadMs;
  ExtendSchedule(position, position + kLookAheadMs, true);
}

void TQelMusicPlayer::StopAllItems() {
  for (size_t i = 0; i < Items.size(); ++i) Items[i]->Stop(false);
}

void TQelMusicPlayer::Step() {
  Events->ThreadEventProcessAll();
  double t = 0;
  Timed(u"+++++++++++++++++++ Main Synch Time ", [&] {
    t = GetTime();
    double end;
    {
      TLockGuard hold(*Lock);
      end = EndTime;
    }
    t = std::min(t, end - 1);
    if (Running) {
      ExtendSchedule(ScheduledUntil, t + kLookAheadMs, false);
      ScheduledUntil = t + kLookAheadMs;
    }
  });
  Timed(u"+++++++++++++++++++ Total Synch Time ", [&] {
    for (size_t i = 0; i < Items.size(); ++i)
      if (!Items[i]->Stopped) Items[i]->Update(t, Running);
  });
  Operator->StartPending();
  Timed(u"+++++++++++++++++++ Total Free and Pack Time ", [&] {
    ReleaseItems(true);
    // A channel the loader is pausing must be ready again before a stopped show goes on.
    const bool ready = Operator->PausesPending == 0 &&
                       std::all_of(Items.begin(), Items.end(), [](const Ref<TPlayItem>& item) { return item->Ready; });
    MusicReady = ready || Running;
  });
  // A stopped clock has nothing to schedule: the player waits for its next request (which ends
  // the nap at once) instead of looking two hundred times a second.
  if (StepSleepMs) Nap(Running ? StepSleepMs : std::max(StepSleepMs, kStoppedNapMs));
}

void TQelMusicPlayer::ReleaseItems(bool onlyStopped) {
  std::vector<Ref<TPlayItem>> leaving;
  auto keep = std::stable_partition(Items.begin(), Items.end(),
                                    [onlyStopped](const Ref<TPlayItem>& item) { return onlyStopped && !item->Stopped; });
  std::move(keep, Items.end(), std::back_inserter(leaving));
  Items.erase(keep, Items.end());
  leaving.clear();
}

void TQelMusicPlayer::ExtendSchedule(double from, double to, bool initial) {
  if (!MusicSource->Enabled) return;
  const double loop = MusicSource->LoopLength();
  const bool thinned = MusicSource->ShowRepeats() && loop > 0 && loop < kMinPassSpacingMs;
  if (thinned && !PassesThinnedLogged) {
    PassesThinnedLogged = true;
    GetLog()->WriteLine(u"Music: the show repeats every " + Ms(loop) + u" ms; only one pass in " +
                        Ms(kMinPassSpacingMs) + u" ms has its sounds");
  }
  if (MusicSource->SyncMode) {
    // A show without timed slides has one pass only.
    int32_t k0 = loop > 0 ? int32_t(std::trunc(from / loop)) : 0;
    if (!initial) ++k0;
    const int32_t k1 = loop > 0 && MusicSource->ShowRepeats() ? int32_t(std::trunc(to / loop)) : 0;
    for (int32_t k = SoundingPass(k0, loop); k <= k1; k = SoundingPass(k + 1, loop)) {
      auto sequence = MakeRef<TPlaySequence>(this, MusicSource->PlayList.get(), false);
      const double s = k * loop;
      if (from >= s) {
        sequence->Offset = from - s;
        sequence->StartTime = from;
      } else {
        sequence->StartTime = s;
      }
      AddItem(std::move(sequence));
    }
  }

  CurrentSlide = FindSlide(from);
  const int32_t n = MusicSource->SlideInfoCount();
  const int32_t first = initial ? std::max(CurrentSlide - n, 0) : CurrentSlide + 1;
  int32_t last = FindSlide(to);
  // A show that does not repeat has no comments past its last slide.
  if (!MusicSource->ShowRepeats() || loop <= 0) last = std::min(last, n - 1);
  for (int32_t i = first; i <= last; ++i) {
    if (thinned && n > 0) {
      const int32_t sounding = SoundingPass(i / n, loop);
      if (sounding != i / n) {
        const int64_t next = int64_t(sounding) * n;
        if (next > last) break;
        i = int32_t(next) - 1;
        continue;
      }
    }
    double s = 0;
    TSlideMusicInfo* info = SlideMusicAt(i, s);
    if (!info || info->Name.empty()) continue;
    GetLog()->WriteLine(u"New Comment begin " + info->Name);
    double skip = 0;
    if (from > s) {
      skip = from - s;
      s = from;
    }
    const double d = info->Duration;
    if (skip >= d) continue;
    const auto position = static_cast<int32_t>(std::nearbyint(skip));
    GetLog()->WriteLine(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params " + Ms(s) + u", " + IntToText(position) + u", " +
                        Ms(s + d - skip));
    auto comment = MakeRef<TPlayComment>(this);
    comment->Start(info->Name, position, s, s + d - skip);
    AddItem(std::move(comment));
  }
}

int32_t TQelMusicPlayer::FindSlide(double t) {
  const int32_t count = MusicSource->SlideCount();
  if (count == 0) return -1;
  const double loop = MusicSource->LoopLength();
  int32_t i = CurrentSlide;
  if (t < MusicSource->SlideTime(i).Start) {
    while (i >= 0 && t < MusicSource->SlideTime(i).Start) --i;
    return i;
  }
  // A time many passes ahead starts its walk in its own pass.
  if (loop > 0 && t >= loop) i = std::max<int32_t>(i, int32_t(std::min(std::trunc(t / loop), double(INT32_MAX / count - 1))) * count - 1);
  while (t >= MusicSource->SlideTime(i).Finish) {
    // Without a loop length the later passes lie on top of the first: stay in it.
    if (loop <= 0 && i >= count - 1) break;
    ++i;
  }
  return i;
}

TSlideMusicInfo* TQelMusicPlayer::SlideMusicAt(int32_t i, double& start) {
  start = 0;
  const int32_t n = MusicSource->SlideInfoCount();
  if (i < 0 || n == 0) return nullptr;
  const int32_t pass = i >= n ? i / n : 0;
  const double loop = MusicSource->LoopLength();
  if (pass > 0 && loop <= 0) return nullptr;
  TSlideMusicInfo* info = MusicSource->SlideInfo(i - pass * n);
  start = pass * loop + info->Times.Start;
  return info;
}

}  // namespace qel
