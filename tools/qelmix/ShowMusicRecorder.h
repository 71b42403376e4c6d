// The show's music as the player schedules it, without a sound device: an audio player that
// plays nothing and writes down what the music player asks of it, and the stretches its channels
// sounded, to be mixed afterwards. Header-only so that the tests use the same recorder.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/UString.h"
#include "media/kvCompositeClasses.h"
#include "media/kvQelMusicPlayer2.h"
#include "media/zuMusic3.h"

namespace qelmix {

// The file names of a description's items joined by "+", or the name itself when it is no
// description.
inline std::string ShortName(const qel::UString& name) {
  auto params = qel::MakeRef<qel::TCompositeParams>();
  if (!params->LoadFromName(name)) return qel::UToUtf8(name);
  std::string out;
  for (const auto& item : params->Items) out += (out.empty() ? "" : "+") + qel::UToUtf8(item->FileName);
  return out;
}

// One stretch of a channel's sound: from clock Start for Duration ms, Position ms into the sound.
struct TPlayedStretch {
  qel::UString Name;
  double Start = 0;
  double Position = 0;
  double Duration = 0;
};

// Writes down every call with the clock's reading ("Open a.wav@3000 at 13000", "Play a.wav at
// 13000", "Pause a.wav at 18000") and every stretch played. The clock is its user's to move. A
// sound lasts as long as its description says, unless ShortSoundMs says otherwise. Any thread.
class TRecordingPlayer : public qel::TMusicPlayer {
  QEL_CLASS(TRecordingPlayer, qel::TMusicPlayer)

 public:
  bool HasDevice() override { return true; }
  double GetTime() override { return Now.load(); }
  qel::Ref<qel::TChannel> CreateChannel(const qel::UString& fileName, int32_t startMs) override;

  void Record(const std::string& call, const qel::UString& name, int32_t at = -1) {
    std::string line = call + " " + ShortName(name);
    if (at >= 0) line += "@" + std::to_string(at);
    std::lock_guard hold(lock_);
    Calls.push_back(line + " at " + std::to_string(int64_t(Now.load())));
  }
  void AddStretch(TPlayedStretch stretch) {
    std::lock_guard hold(lock_);
    Stretches.push_back(std::move(stretch));
  }
  // The calls so far, taken out.
  std::vector<std::string> Take() {
    std::lock_guard hold(lock_);
    return std::exchange(Calls, {});
  }
  std::vector<TPlayedStretch> PlayedStretches() {
    std::lock_guard hold(lock_);
    return Stretches;
  }

  std::atomic<double> Now{0};
  std::atomic<int32_t> ShortSoundMs{-1};

 private:
  std::mutex lock_;
  std::vector<std::string> Calls;
  std::vector<TPlayedStretch> Stretches;
};

class TRecordingChannel : public qel::TChannel {
  QEL_CLASS(TRecordingChannel, qel::TChannel)

 public:
  TRecordingChannel(TRecordingPlayer* player, const qel::UString& name, int32_t position, int32_t duration)
      : Player(qel::Ref<TRecordingPlayer>::Share(player)), Name(name), Position(position), Duration(duration) {}
  qel::TMusicPlayer* GetPlayer() override { return Player.get(); }
  qel::UString GetName() override { return Name; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  int32_t GetDuration() override { return Duration; }
  int32_t GetPosition() override {
    std::lock_guard hold(lock_);
    return static_cast<int32_t>(Playing ? Position + Player->Now.load() - Since : Position);
  }
  void SetPosition(int32_t) override {}
  bool Play(int32_t) override {
    Player->Record("Play", Name);
    std::lock_guard hold(lock_);
    if (Playing) return false;
    Playing = true;
    Since = Player->Now.load();
    return true;
  }
  bool Pause(int32_t) override {
    Player->Record("Pause", Name);
    std::lock_guard hold(lock_);
    return Close();
  }
  bool IsPlaying() override {
    std::lock_guard hold(lock_);
    return Playing;
  }

 protected:
  void Dispose() override {
    {
      std::lock_guard hold(lock_);
      Close();
    }
    inherited::Dispose();
  }

 private:
  bool Close() {
    if (!Playing) return false;
    Playing = false;
    const double now = Player->Now.load();
    const double heard = std::min(now - Since, std::max(Duration - Position, 0.0));
    if (heard > 0) Player->AddStretch({Name, Since, Position, heard});
    Position += now - Since;
    return true;
  }

  qel::Ref<TRecordingPlayer> Player;
  qel::UString Name;
  std::mutex lock_;
  double Position;
  double Duration;
  bool Playing = false;
  double Since = 0;
};

inline qel::Ref<qel::TChannel> TRecordingPlayer::CreateChannel(const qel::UString& fileName, int32_t startMs) {
  Record("Open", fileName, startMs);
  auto params = qel::MakeRef<qel::TCompositeParams>();
  params->LoadFromName(fileName);
  const int32_t shortMs = ShortSoundMs.load();
  return qel::MakeRef<TRecordingChannel>(this, fileName, startMs, shortMs >= 0 ? shortMs : params->Duration);
}

// The recorder the music player gets from the player factory while ScheduleShowMusic runs.
inline TRecordingPlayer*& CurrentRecorder() {
  static TRecordingPlayer* current = nullptr;
  return current;
}

inline qel::Ref<qel::TMusicPlayer> MakeCurrentRecorder() { return qel::Ref<qel::TMusicPlayer>::Share(CurrentRecorder()); }

// What the player played of a show: the stretches, in show time, over LengthMs.
struct TShowMusic {
  double LengthMs = 0;
  std::vector<TPlayedStretch> Stretches;
};

// The music player over the show, started at show time 0 and played to lengthMs on a recorder
// with the clock moved in steps of stepMs. A length of 0 plays one pass of the show, or, for a
// show without timed slides, until its music and its comments have ended.
inline TShowMusic ScheduleShowMusic(qel::TQelSource& show, double lengthMs = 0, double stepMs = 10) {
  auto recorder = qel::MakeRef<TRecordingPlayer>();
  CurrentRecorder() = recorder.get();
  const qel::TPlayerFactoryFunc previous = std::exchange(qel::DefaultPlayerFactory, &MakeCurrentRecorder);
  auto player = qel::MakeRef<qel::TQelMusicPlayer>(&show);
  qel::DefaultPlayerFactory = previous;
  CurrentRecorder() = nullptr;
  player->StepSleepMs = 0;
  player->Loader->StepSleepMs = 0;
  if (lengthMs <= 0) {
    const qel::TQelMusicSource& music = *player->MusicSource;
    lengthMs = music.LoopLength();
    if (lengthMs <= 0) {
      lengthMs = music.PlayList->TotalLength;
      for (const auto& slide : music.SlideInfos) lengthMs = std::max(lengthMs, slide->Times.Start + slide->Duration);
    }
  }
  auto step = [&] {
    player->Loader->Step();
    player->Step();
  };
  for (int i = 0; i < 3; ++i) step();
  player->SetPlaying(true);
  for (double t = 0; t < lengthMs; t += stepMs) {
    recorder->Now = t;
    step();
  }
  recorder->Now = lengthMs;
  player->SetPlaying(false);
  step();
  player->StopAndWait();
  player.reset();

  return {lengthMs, recorder->PlayedStretches()};
}

}  // namespace qelmix
