#include "media/kvQelMusicLoader2.h"

#include <algorithm>

#include "foundation/kvLog.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "foundation/zuStringUtils.h"
#include "media/MusicConverterUnit.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelMusicLoader2";
constexpr int32_t kChannelFadeMs = 10;
}  // namespace

// ---- channel --------------------------------------------------------------------------------------

void TQelChannel::Start() {
  if (!Ready || Playing) return;
  Playing = true;
  Operator->Add(this);
}

namespace {
void PauseAudio(TQelChannel& channel) {
  uint32_t tick;
  TLog::StartTimer(tick);
  channel.AudioChannel->Pause(kChannelFadeMs);
  GetLog()->LogElapsed(u"+++++++++++++++++++ Channel " + channel.Name + u" Stop Time ", tick, u"");
}
}  // namespace

void TQelChannel::Stop() {
  if (!Playing) return;
  Playing = false;
  // A channel still queued has not reached the audio player: dequeuing it is all.
  if (Operator->Remove(this)) return;
  AudioStopped = true;
  if (!AudioChannel || Operator->PostPause(this)) return;
  PauseAudio(*this);
}

void TQelChannel::Dispose() {
  if (AudioChannel) {
    uint32_t tick;
    TLog::StartTimer(tick);
    // Releasing the audio channel fades its output out; a pause first would open the sound
    // again only to drop it.
    AudioChannel.reset();
    GetLog()->LogElapsed(u"+++++++++++++++++++ Destroy Channel " + Name + u" Time ", tick, u"");
  }
  inherited::Dispose();
}

// ---- operator -------------------------------------------------------------------------------------

bool TChannelOperator::Remove(TQelChannel* channel) {
  const auto at = std::find(Queue.begin(), Queue.end(), channel);
  if (at == Queue.end()) return false;
  Queue.erase(at);
  return true;
}

bool TChannelOperator::PostPause(TQelChannel* channel) {
  if (!Loader) return false;
  // Not started again before the loader has made its new output.
  channel->Ready = false;
  ++PausesPending;
  Loader->ThreadEventPost(kLoaderPauseChannel, new TChannelContainer(channel));
  return true;
}

void TChannelOperator::PauseDone(TQelChannel* channel) {
  channel->Ready = true;
  if (PausesPending > 0) --PausesPending;
}

void TChannelOperator::StartPending() {
  for (TQelChannel* channel : Queue) {
    if (!channel->AudioChannel) continue;
    uint32_t tick;
    TLog::StartTimer(tick);
    channel->AudioChannel->Play(kChannelFadeMs);
    channel->AudioStopped = false;
    GetLog()->LogElapsed(u"+++++++++++++++++++ Play Channel " + channel->Name + u" Time ", tick, u"");
  }
  Queue.clear();
}

// ---- opening the show's sounds --------------------------------------------------------------------

Ref<TStream> TShowSoundOpener::Open(const UString& name) {
  if (!UStringView(name).starts_with(kLoadFromDiskPrefix)) return Accessor->OpenStream(name);
  // Shows use this to play sound files that lie beside them; the path comes from the show, so
  // every file it reaches is logged, once per show.
  const UString path = name.substr(kLoadFromDiskPrefix.size());
  {
    std::lock_guard hold(Lock);
    if (std::find(LoggedPaths.begin(), LoggedPaths.end(), path) == LoggedPaths.end()) {
      LoggedPaths.push_back(path);
      GetLog()->WriteLine(u"Sound read from the disk: " + path);
    }
  }
  return Accessor->OpenLocalFile(path);
}

void TShowSoundOpener::Failed(const UString& name, const UString& reason) {
  {
    std::lock_guard hold(Lock);
    if (!FailedNames.insert(UpperCaseStr(name)).second) return;
  }
  GetLog()->WriteLine(u"Sound \"" + name + u"\" " + reason);
}

// ---- loader ---------------------------------------------------------------------------------------

TMusicLoader::TMusicLoader(TFileAccessor* accessor, TMusicPlayer* audioPlayer, TThreadEventList* replyList)
    : TQelThread(u"Music loader"), AudioPlayer(audioPlayer), ReplyList(replyList), Accessor(accessor) {
  QEL_ASSERT(accessor, "");
  Opener = std::make_shared<TShowSoundOpener>(Ref<TFileAccessor>::Share(accessor));
  if (AudioPlayer) {
    AudioPlayer->OnOpenStream = [opener = Opener](TMusicPlayer&, const UString& name) { return opener->Open(name); };
    AudioPlayer->OnSoundFailed = [opener = Opener](const UString& name, const UString& reason) {
      opener->Failed(name, reason);
    };
  }
}

void TMusicLoader::HandleEvent(uint32_t id, TRefObject* arg) {
  auto* container = As<TChannelContainer>(arg);
  if (!container || !container->Channel) return;
  if (id == kLoaderOpenChannel) {
    TQelChannel& channel = *container->Channel;
    if (channel.OwnerId.load() >= 0 && AudioPlayer) {
      channel.AudioChannel = AudioPlayer->CreateChannel(channel.Name, channel.Position);
      if (!channel.AudioChannel) GetLog()->WriteLine(u"+++++++++++++++++++ Channel Create ERROR");
    }
    if (channel.AudioChannel) {
      const double end = double(channel.AudioChannel->GetDuration()) - channel.Position + channel.StartTime;
      if (end < channel.EndTime.load()) channel.EndTime.store(end);
    }
    ReplyList->ThreadEventPost(kPlayerChannelOpened, new TChannelContainer(&channel));
  } else if (id == kLoaderPauseChannel) {
    TQelChannel& channel = *container->Channel;
    if (channel.AudioChannel) PauseAudio(channel);
    ReplyList->ThreadEventPost(kPlayerChannelPaused, new TChannelContainer(&channel));
  } else if (id == kLoaderFreeChannel) {
    // The owner's reference: when it is the last, the audio channel is freed here, off the
    // player's thread.
    container->Channel.reset();
  }
}

namespace {

constexpr uint32_t kIdleNapMs = 100;

}  // namespace

void TMusicLoader::Step() {
  Events->ThreadEventProcessAll();
  // All the loader's work comes as events, and each ends the nap: the pause only bounds how long
  // it sleeps between them.
  if (StepSleepMs) Nap(std::max(StepSleepMs, kIdleNapMs));
}

}  // namespace qel
