#include "media/kvMusic.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "foundation/kvDecodeFailure.h"
#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "media/kvCompositeClasses.h"

namespace qel {

Ref<TAudioSource> CreateCompositeSource(UStringView name, double startMs, int32_t sampleRate,
                                        TCompositeAudioSource::TTrackSourceFunc createTrackSource) {
  if (!IsCompositeFile(name)) return nullptr;
  auto params = MakeRef<TCompositeParams>();
  if (!params->LoadFromName(name) || startMs >= params->Duration) return nullptr;
  auto mixer = MakeRef<TCompositeAudioSource>(params->Duration, startMs, sampleRate);
  mixer->CreateTrackSource = std::move(createTrackSource);
  for (const Ref<TCompositeItem>& item : params->Items) {
    // Times are signed: an item placed before the start of the mix still plays its later part.
    TSourceItem* track = mixer->AddTrack(item->FileName, item->TimeLine, item->BeginTime, item->Duration);
    if (!track) continue;
    for (const Ref<TVolumeParams>& envelope : item->Envelopes->Params)
      if (!envelope->Points.empty()) track->AddEnvelope(envelope->ToEnvelope(1000));
  }
  return mixer;
}

// ---- audio player -----------------------------------------------------------------------------

namespace {
constexpr const char* kUnitName = "kvMusic";
// The fade of a channel's output when it is closed or released, and of the clock channel.
constexpr int32_t kCloseFadeMs = 30;
constexpr int32_t kClockFadeMs = 1;
}  // namespace

TAudioPlayer::TAudioPlayer(int32_t rate) : device_(GetWaveOut()) {
  if (device_) {
    device_->GetFormat(format_);
    if (rate > 0) format_.SampleRate = rate;
  }
}

void TAudioPlayer::SetVolume(float volume) {
  if (Volume.load() == volume) return;
  std::lock_guard hold(lock_);
  Volume.store(volume);
  for (TAudioChannel* channel : channels_) channel->ApplyVolume();
}

double TAudioPlayer::GetTime() {
  bool unstarted;
  {
    std::lock_guard hold(clockLock_);
    unstarted = clock_.State == 0;
  }
  if (unstarted) StartClock();
  std::lock_guard hold(clockLock_);
  const uint32_t tick = ElapsedMs();
  if (clock_.State < 0) return clock_.TickTime(tick);
  if (!clockChannel_) {
    // The warm-up's tick time, while another thread makes the channel.
    const double t = uint32_t(tick - clock_.StartTick);
    if (t < clock_.LastTime) return clock_.LastTime;
    clock_.LastTime = t;
    return t;
  }
  return clock_.Advance(tick, [this] { return double(clockChannel_->PlayedTime()); });
}

void TAudioPlayer::StartClock() {
  {
    std::lock_guard hold(clockLock_);
    if (clock_.State != 0) return;
    // Without a device the clock is the tick counter itself.
    if (!device_) {
      clock_.State = -1;
      return;
    }
    clock_.StartTick = ElapsedMs();
    clock_.State = 1;
  }
  // Made without the lock and not waited for: the clock warms up on the ticks for longer than
  // the first fill takes, and readings go on meanwhile.
  auto channel = MakeRef<TWaveOutChannel>(device_.get(), format_, MakeRef<TDumbSource>(format_));
  // A channel without a worker would never move: the clock stays on the ticks then.
  if (!channel->Started()) {
    channel.reset();
    std::lock_guard hold(clockLock_);
    clock_.State = -1;
    return;
  }
  channel->SetPlaying(true);
  std::lock_guard hold(clockLock_);
  clockChannel_ = std::move(channel);
}

bool TAudioPlayer::WaitSilent(uint32_t ms) {
  std::unique_lock hold(fading_->Lock);
  return fading_->Ended.wait_for(hold, std::chrono::milliseconds(ms), [this] { return fading_->Count == 0; });
}

void TAudioPlayer::Retire(Ref<TWaveOutChannel> output, int32_t fadeMs) {
  if (!output) return;
  {
    std::lock_guard hold(fading_->Lock);
    ++fading_->Count;
  }
  output->WhenEnded([fading = fading_] {
    std::lock_guard hold(fading->Lock);
    --fading->Count;
    fading->Ended.notify_all();
  });
  output->Stop(fadeMs);
}

Ref<TChannel> TAudioPlayer::CreateChannel(const UString& fileName, int32_t startMs) {
  if (!device_) return nullptr;
  return MakeRef<TAudioChannel>(this, fileName, startMs);
}

Ref<TAudioSource> TAudioPlayer::CreateSource(const UString& name, double startMs) {
  // Tracks of a description open through this player too; the mixer keeps it alive for that.
  Ref<TAudioPlayer> self = Ref<TAudioPlayer>::Share(this);
  if (Ref<TAudioSource> mix = CreateCompositeSource(
          name, startMs, format_.SampleRate,
          [self](const UString& fileName, double ms) { return self->CreateSource(fileName, ms); }))
    return mix;
  Ref<TStream> stream = OnOpenStream ? OnOpenStream(*this, name) : ReadFile(name);
  UString reason = u"not found";
  Ref<TAudioSource> source;
  if (stream) {
    TDecodeFailureCapture capture;
    source = CreateSourceFromStream(std::move(stream), name, startMs);
    reason = u"cannot be decoded: " + (capture.Message().empty() ? UString(u"no sound decoder reads it") : capture.Message());
  }
  // The channel or the mix track stays silent; the clock goes on.
  if (!source) {
    if (OnSoundFailed)
      OnSoundFailed(name, reason);
    else
      GetLog()->WriteLine(u"Sound \"" + name + u"\" " + reason);
  }
  return source;
}

void TAudioPlayer::AddChannel(TAudioChannel* channel) {
  std::lock_guard hold(lock_);
  if (channels_.size() == channels_.capacity()) channels_.reserve(std::max<size_t>(8, 2 * channels_.size()));
  channels_.push_back(channel);
}

void TAudioPlayer::RemoveChannel(TAudioChannel* channel) {
  std::lock_guard hold(lock_);
  const auto at = std::find(channels_.begin(), channels_.end(), channel);
  if (at != channels_.end()) channels_.erase(at);
}

void TAudioPlayer::Dispose() {
  Ref<TWaveOutChannel> clock;
  {
    std::lock_guard hold(clockLock_);
    clock = std::move(clockChannel_);
  }
  if (clock) clock->Stop(kClockFadeMs);
  clock.reset();
  device_.reset();
  inherited::Dispose();
}

// ---- audio channel ----------------------------------------------------------------------------

TAudioChannel::TAudioChannel(TAudioPlayer* player, const UString& fileName, int32_t startMs) : fileName_(fileName) {
  QEL_ASSERT(player != nullptr, "");
  player_ = Ref<TAudioPlayer>::Share(player);
  Open(startMs);
  if (Ref<TWaveOutChannel> output = Output()) output->WaitReady();
  // Last: a channel whose opening failed must not stay in the player's list. A player volume set
  // meanwhile is taken up once it is in.
  player_->AddChannel(this);
  ApplyVolume();
}

float TAudioChannel::GetVolume() {
  std::lock_guard hold(lock_);
  return volume_;
}

void TAudioChannel::SetVolume(float volume) {
  std::lock_guard hold(lock_);
  if (volume_ == volume) return;
  volume_ = volume;
  ApplyVolume();
}

void TAudioChannel::ApplyVolume() {
  std::lock_guard hold(lock_);
  if (output_) output_->SetVolume(volume_ * player_->GetVolume());
}

int32_t TAudioChannel::GetDuration() {
  std::lock_guard hold(lock_);
  return static_cast<int32_t>(durationMs_);
}

int32_t TAudioChannel::GetPosition() {
  std::lock_guard hold(lock_);
  return static_cast<int32_t>(output_ ? baseMs_ + output_->PlayedTime() : baseMs_);
}

void TAudioChannel::SetPosition(int32_t ms) {
  const bool wasPlaying = IsPlaying();
  Open(ms);
  if (wasPlaying) Play(ms);
}

bool TAudioChannel::Play(int32_t) {
  Ref<TWaveOutChannel> output = Output();
  if (!output || output->Playing()) return false;
  // Outside the lock: the worker's first fill takes a while, and position queries go on meanwhile.
  // Creation and Pause have waited for it already, so only a seek's new output waits here.
  output->WaitReady();
  output->SetPlaying(true);
  return true;
}

bool TAudioChannel::Pause(int32_t fadeMs) {
  Ref<TWaveOutChannel> old;
  int32_t position;
  bool over;
  {
    std::lock_guard hold(lock_);
    if (!IsPlaying()) return false;
    position = GetPosition();
    old = std::move(output_);
    baseMs_ = position;
    over = position >= durationMs_;
  }
  Close(std::move(old), fadeMs);
  // A new paused output waits at the position reached, unless the sound is over; filled here,
  // so that the next Play starts it at once.
  if (!over) {
    Open(position);
    if (Ref<TWaveOutChannel> output = Output()) output->WaitReady();
  }
  return true;
}

bool TAudioChannel::IsPlaying() {
  std::lock_guard hold(lock_);
  return output_ && output_->Playing();
}

Ref<TWaveOutChannel> TAudioChannel::Output() {
  std::lock_guard hold(lock_);
  return output_;
}

void TAudioChannel::Open(int64_t ms) {
  // The source is opened (a whole MP3 file is scanned for its length) and the output built
  // outside the lock, then swapped in.
  Ref<TWaveOutChannel> fresh;
  int64_t duration = 0;
  if (Ref<TAudioSource> source = player_ ? player_->CreateSource(fileName_, static_cast<double>(ms)) : nullptr) {
    duration = static_cast<int64_t>(source->DurationMs());
    fresh = MakeRef<TWaveOutChannel>(player_->Device(), player_->Format(), std::move(source));
  }
  Ref<TWaveOutChannel> old;
  {
    std::lock_guard hold(lock_);
    old = std::exchange(output_, std::move(fresh));
    baseMs_ = ms;
    if (output_) {
      durationMs_ = duration;
      ApplyVolume();
    }
  }
  Close(std::move(old), kCloseFadeMs);
}

void TAudioChannel::Close(Ref<TWaveOutChannel> output, int32_t fadeMs) {
  if (!output) return;
  if (player_) player_->Retire(std::move(output), fadeMs);
  else output->Stop(fadeMs);
}

void TAudioChannel::Dispose() {
  if (player_) player_->RemoveChannel(this);
  Ref<TWaveOutChannel> old;
  {
    std::lock_guard hold(lock_);
    old = std::move(output_);
  }
  Close(std::move(old), kCloseFadeMs);
  player_.reset();
  inherited::Dispose();
}

// ---- unit -------------------------------------------------------------------------------------

void MusicInit() {
  DefaultPlayerFactory = [] { return Ref<TMusicPlayer>(MakeRef<TAudioPlayer>(0)); };
}

void MusicDone() { DefaultPlayerFactory = nullptr; }

}  // namespace qel
