// The show's music: its sources (play list and slide comments), the loader's channels, and the
// player's schedule, driven step by step over an audio player that writes down what it is asked.
#include "media/kvQelMusicPlayer2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "common/LogCapture.h"
#include "common/ScopedHook.h"
#include "foundation/FileTestFolder.h"
#include "media/AudioTestSupport.h"
#include "media/MusicTestSupport.h"
#include "media/SoundOutputTestSupport.h"
#include "media/kvMusic.h"

namespace qel {
namespace {

using qeltest::Block;
using qeltest::Item;
using qeltest::MakeShowSource;
using qeltest::ShowText;
using qeltest::Track;
using qelmix::TRecordingPlayer;

using Calls = std::vector<std::string>;

std::string Music(const std::string& objects) { return Block("Music", "TMusic", objects); }
std::string Comment(const std::string& lines) { return Music(Block("Comment", "TSoundComment", lines)); }

// ---- music sources --------------------------------------------------------------------------------

TEST(PlayList, RepeatsPassAfterPassAndGrowsItsArray) {
  auto list = MakeRef<TPlayList>(true);
  EXPECT_EQ(list->GetItem(5).Name, u"");
  EXPECT_THROW(list->GetItem(-1), EAssertionFailed);
  list->Append(u"a", 60000);
  const TMusicItemInfo third = list->GetItem(3);
  EXPECT_EQ(third.Name, u"a");
  EXPECT_EQ(third.Start, 180000);
  EXPECT_EQ(third.Duration, 60000);
  std::vector<int32_t> capacities{list->Capacity()};
  for (int i = 0; i < 20; ++i) {
    list->Append(u"b", 1000);
    if (list->Capacity() != capacities.back()) capacities.push_back(list->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{1, 8, 16, 32}));
  EXPECT_EQ(list->TotalLength, 80000);
  EXPECT_EQ(list->GetItem(21).Start, 80000) << "the first item of the second pass";
  list->AddItem({u"c", 1000, 0, 500});
  EXPECT_EQ(list->TotalLength, 80000) << "never decreases";
}

TEST(MusicSource, MainMusicCommentsAndOptions) {
  const std::string track = Music(Track(Item("FileName=a.wav\nDuration=10000")) +
                                  Block("Options", "TMusicOptions", "IsRepeat=1"));
  struct Case {
    const char* Name;
    std::string Main;
    bool Enabled, Sync;
    // Comment durations of the five slides.
    std::vector<double> Comments;
  };
  const Case cases[] = {
      {"comments cut to their slides", track, true, false, {0, 5000, 0, 2000, 0}},
      {"comments play on to the next comment", track + "opt_fullyplaysound=1\nopt_syncmode=1\n", true, true,
       {0, 6000, 0, 2000, 0}},
      {"music disabled", Music("music_disable=1\n" + Track(Item("FileName=a.wav\nDuration=10000"))), false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Slides of 5 s each; comments on slides 2 and 4, the one on slide 2 lasting 6 s.
    Ref<TQelSource> show = MakeShowSource(
        ShowText(c.Main, {5000, 10000, 15000, 20000, 25000},
                 {{2, Comment("FileName=c2.wav\nDuration=6000")}, {4, Comment("FileName=c4.wav\nDuration=2000")}}));
    const std::string before = qeltest::WrittenText(*show->Description);
    auto source = MakeRef<TQelMusicSource>(show.get());
    EXPECT_EQ(qeltest::WrittenText(*show->Description), before) << "the show source's description is only read";
    EXPECT_EQ(source->Enabled, c.Enabled);
    EXPECT_EQ(source->SyncMode, c.Sync);
    EXPECT_EQ(source->PlayList->Count, c.Enabled ? 1 : 0);
    EXPECT_EQ(source->RepeatMusic, c.Enabled);
    EXPECT_EQ(source->PlayList->Repeat, c.Enabled);
    EXPECT_EQ(source->LoopLength(), 25000);
    ASSERT_EQ(source->SlideInfoCount(), int32_t(c.Comments.size()));
    for (int32_t i = 0; i < source->SlideInfoCount(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(source->SlideInfo(i)->Duration, c.Comments[size_t(i)]);
      EXPECT_EQ(source->SlideInfo(i)->Name.empty(), c.Comments[size_t(i)] == 0);
      EXPECT_EQ(source->SlideInfo(i)->Times.Start, 5000.0 * i);
    }
  }
}

TEST(MusicSource, SlidesWithoutASectionHaveNoComment) {
  // Slide 2 has no section: the producer shows it empty, and the music has nothing for it.
  Ref<TQelSource> show = MakeShowSource("[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos1=1000\nopt_synchpos2=2000\n"
                                        "opt_synchpos3=3000\n[Slide1]\n" +
                                        Comment("FileName=c1.wav\nDuration=500") + "[Slide3]\n" +
                                        Comment("FileName=c3.wav\nDuration=700") + "[Slide4]\n");
  auto source = MakeRef<TQelMusicSource>(show.get());
  ASSERT_EQ(source->SlideInfoCount(), 3);
  const double durations[] = {500, 0, 700};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(source->SlideInfo(i)->Duration, durations[i]);
    EXPECT_EQ(source->SlideInfo(i)->Times.Start, 1000.0 * i);
  }
}

// ---- loader and channels --------------------------------------------------------------------------

TEST(MusicLoader, OpensTrimsAndRepliesWithTheChannel) {
  auto audio = MakeRef<TRecordingPlayer>();
  audio->ShortSoundMs = 700;
  auto replies = MakeRef<TThreadEventList>();
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().get());
  auto loader = MakeRef<TMusicLoader>(accessor.get(), audio.get(), replies.get());
  auto op = MakeRef<TChannelOperator>();
  auto channel = MakeRef<TQelChannel>(op.get());
  channel->Name = u"x.wav";
  channel->Position = 200;
  channel->StartTime = 1000;
  channel->EndTime = 5000;
  auto abandoned = MakeRef<TQelChannel>(op.get());
  abandoned->OwnerId = -1;
  for (TQelChannel* c : {channel.get(), abandoned.get()})
    loader->EventList()->ThreadEventPost(kLoaderOpenChannel, new TChannelContainer(c));
  loader->Step();
  EXPECT_EQ(audio->Take(), Calls{"Open x.wav@200 at 0"});
  ASSERT_TRUE(channel->AudioChannel);
  EXPECT_FALSE(abandoned->AudioChannel);
  EXPECT_EQ(channel->EndTime.load(), 1500) << "a sound shorter than planned ends earlier";
  std::vector<TQelChannel*> replied;
  TThreadMessageItem* reply;
  while (replies->ThreadEventPop(reply)) {
    EXPECT_EQ(reply->Id, kPlayerChannelOpened);
    replied.push_back(static_cast<TChannelContainer*>(reply->Arg)->Channel.get());
    TRefObject::Release(reply);
  }
  EXPECT_EQ(replied, (std::vector<TQelChannel*>{channel.get(), abandoned.get()}));

  // The loader frees what it is given back; what it is not sent stays.
  loader->EventList()->ThreadEventPost(kLoaderFreeChannel, new TChannelContainer(channel.get()));
  loader->EventList()->ThreadEventPost(99, new TChannelContainer(channel.get()));
  loader->Step();
  EXPECT_EQ(channel->RefCount(), 1);
  EXPECT_THROW(MakeRef<TMusicLoader>(nullptr, audio.get(), replies.get()), EAssertionFailed);
}

TEST(MusicLoader, AChannelStoppedWhileQueuedNeverPlays) {
  auto audio = MakeRef<TRecordingPlayer>();
  auto op = MakeRef<TChannelOperator>();
  auto queued = MakeRef<TQelChannel>(op.get());
  auto played = MakeRef<TQelChannel>(op.get());
  for (auto* c : {queued.get(), played.get()}) {
    c->AudioChannel = audio->CreateChannel(c == queued.get() ? u"queued" : u"played", 0);
    c->Start();
    EXPECT_FALSE(c->Playing) << "started before it was ready";
    c->Ready = true;
    c->Start();
  }
  audio->Take();
  EXPECT_EQ(op->Count(), 2);
  queued->Stop();
  op->StartPending();
  EXPECT_EQ(op->Count(), 0);
  played->Stop();
  EXPECT_EQ(audio->Take(), (Calls{"Play played at 0", "Pause played at 0"}));
  EXPECT_TRUE(played->AudioStopped);
  EXPECT_FALSE(queued->AudioStopped);
}

class MusicLoaderFiles : public qeltest::FileTestFolder {};

TEST_F(MusicLoaderFiles, DiskNamesNeedTheExactPrefix) {
  MakeFile("tone.raw", "sound");
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().get());
  TShowSoundOpener opener(accessor);
  const UString path = At("tone.raw");
  qeltest::LogCapture log;
  EXPECT_TRUE(opener.Open(u"LoadFromDisk:" + path));
  EXPECT_TRUE(opener.Open(u"LoadFromDisk:" + path));
  EXPECT_EQ(log.Count(u"Sound read from the disk: " + path), 1) << "once per show";
  EXPECT_TRUE(opener.Open(path)) << "the show's own files are the disk here";
  EXPECT_FALSE(opener.Open(u"loadfromdisk:" + path));
  EXPECT_FALSE(opener.Open(u"LoadFromDisk:" + path + u".missing"));
}

// ---- the player's schedule ------------------------------------------------------------------------

// The player and its loader stepped by hand on the test's thread, over a recording audio player
// whose clock the test moves.
class MusicSchedule : public testing::Test {
 protected:
  void Open(const std::string& description) { Open(MakeShowSource(description)); }
  void Open(Ref<TQelSource> show) {
    player = MakeRef<TQelMusicPlayer>(std::move(show));
    player->StepSleepMs = 0;
    player->Loader->StepSleepMs = 0;
    Pump();
  }
  // Lets the loader and the player each take a few steps.
  void Pump() {
    for (int i = 0; i < 3; ++i) {
      player->Loader->Step();
      player->Step();
    }
  }
  // Handled by the next step, as the player's thread is not running.
  void Seek(double position, double end = -1) {
    player->SetTime(position, end);
    Pump();
  }
  void Play(bool playing) {
    player->SetPlaying(playing);
    Pump();
  }
  // Moves the clock on in steps of 100 ms, pumping at each.
  void Advance(double ms) {
    for (double done = 0; done < ms; done += 100) {
      audio->Now = audio->Now.load() + std::min(100.0, ms - done);
      Pump();
    }
  }
  void TearDown() override {
    if (player) player->StopAndWait();
    player.reset();
  }

  Ref<TRecordingPlayer> audio = MakeRef<TRecordingPlayer>();
  qeltest::ScopedHook<TRecordingPlayer*> current{qelmix::CurrentRecorder(), audio.get()};
  qeltest::ScopedHook<TPlayerFactoryFunc> factory{DefaultPlayerFactory, &qelmix::MakeCurrentRecorder};
  Ref<TQelMusicPlayer> player;
};

TEST_F(MusicSchedule, AShowWithoutMusicIsReadyAtOnceAndItsClockRuns) {
  Open(ShowText("", {10000, 20000}));
  EXPECT_TRUE(player->MusicReady);
  EXPECT_EQ(player->GetTime(), 0);
  audio->Now = 5000;
  Play(true);
  Advance(1500);
  EXPECT_EQ(player->GetTime(), 1500);
  Play(false);
  Advance(1000);
  EXPECT_EQ(player->GetTime(), 1500) << "stopped";
  Play(true);
  Advance(500);
  EXPECT_EQ(player->GetTime(), 2000);
  EXPECT_EQ(audio->Take(), Calls{});
}

TEST_F(MusicSchedule, TheClockNeverPassesTheEndTime) {
  Open(ShowText("", {10000}));
  Seek(-2147483647.0, 1000);
  Play(true);
  Advance(3000);
  EXPECT_EQ(player->GetTime(), 1000);
  Seek(500);
  EXPECT_EQ(player->GetTime(), 500);
  EXPECT_FALSE(player->IsStarted());
}

TEST_F(MusicSchedule, ASeekIntoACommentStartsItAtItsOffset) {
  // Slide 2 runs from 10 s to 20 s; its comment lasts 8 s.
  Open(ShowText("", {10000, 20000, 30000}, {{2, Comment("FileName=c.wav\nDuration=8000")}}));
  audio->Take();
  Seek(13000);
  EXPECT_EQ(audio->Take(), Calls{"Open c.wav@3000 at 0"});
  EXPECT_TRUE(player->MusicReady);
  audio->Now = 1000;
  Play(true);
  EXPECT_EQ(audio->Take(), Calls{"Play c.wav at 1000"});
  Advance(4900);
  EXPECT_EQ(audio->Take(), Calls{}) << "show time 17,900 ms";
  Advance(100);
  EXPECT_EQ(audio->Take(), Calls{"Pause c.wav at 6000"}) << "stops 10 ms before its end";
  // A comment that has ended by the seek is not made.
  Seek(18500);
  Play(true);
  Advance(300);
  EXPECT_EQ(audio->Take(), Calls{});
}

TEST_F(MusicSchedule, CommentsPauseAndResumeWithTheShow) {
  Open(ShowText("", {10000}, {{1, Comment("FileName=c.wav\nDuration=8000")}}));
  EXPECT_EQ(audio->Take(), Calls{"Open c.wav@0 at 0"});
  Play(true);
  Advance(1000);
  Play(false);
  Advance(1000);
  Play(true);
  EXPECT_EQ(audio->Take(), (Calls{"Play c.wav at 0", "Pause c.wav at 1000", "Play c.wav at 2000"}));
  EXPECT_EQ(player->GetTime(), 1000);
}

TEST_F(MusicSchedule, TheLoaderPausesChannelsAndTheShowWaitsForIt) {
  Open(ShowText("", {10000}, {{1, Comment("FileName=c.wav\nDuration=8000")}}));
  Play(true);
  Advance(1000);
  EXPECT_EQ(audio->Take(), (Calls{"Open c.wav@0 at 0", "Play c.wav at 0"}));
  player->SetPlaying(false);
  for (int i = 0; i < 3; ++i) player->Step();
  EXPECT_EQ(audio->Take(), Calls{}) << "the clock's thread opened the sound again";
  EXPECT_FALSE(player->MusicReady) << "a stopped show must wait for the channel it pauses";
  player->Loader->Step();
  EXPECT_EQ(audio->Take(), Calls{"Pause c.wav at 1000"});
  player->Step();
  EXPECT_TRUE(player->MusicReady);
  Play(true);
  EXPECT_EQ(audio->Take(), Calls{"Play c.wav at 1000"});
}

TEST_F(MusicSchedule, FreeRunningMusicSurvivesPauseAndSeek) {
  Open(ShowText(Music(Item("FileName=m.wav\nDuration=60000")), {10000, 20000}));
  EXPECT_EQ(audio->Take(), Calls{"Open m.wav@0 at 0"});
  Play(true);
  Advance(1000);
  Play(false);
  Seek(15000);
  Play(true);
  Advance(1000);
  EXPECT_EQ(audio->Take(), Calls{"Play m.wav at 0"}) << "one channel, never paused nor opened again";
  EXPECT_EQ(player->GetTime(), 16000);
}

TEST_F(MusicSchedule, SyncedMusicStartsAgainWithEveryPassAndFollowsPauseAndSeek) {
  // A repeating show of 10 s under 25 s of music.
  Open(ShowText("opt_syncmode=1\n" + Music(Item("FileName=m.wav\nDuration=25000")), {5000, 10000}));
  EXPECT_EQ(audio->Take(), Calls{"Open m.wav@0 at 0"});
  Play(true);
  Advance(2000);
  Play(false);
  Advance(500);
  Play(true);
  EXPECT_EQ(audio->Take(), (Calls{"Play m.wav at 0", "Pause m.wav at 2000", "Play m.wav at 2500"}));
  // The next pass is opened 5 s ahead and cuts the first one off when it begins.
  Advance(3000);
  EXPECT_EQ(audio->Take(), Calls{"Open m.wav@0 at 5500"});
  Advance(5000);
  // The loader pauses the first pass's channel on its next turn, after the player started the next.
  EXPECT_EQ(audio->Take(), (Calls{"Play m.wav at 10500", "Pause m.wav at 10500"}));
  // A seek into the third pass opens the music at its place in that pass.
  Seek(23000);
  EXPECT_EQ(audio->Take(), (Calls{"Pause m.wav at 10500", "Open m.wav@3000 at 10500"}));
  Play(true);
  EXPECT_EQ(audio->Take(), Calls{"Play m.wav at 10500"});
  EXPECT_NEAR(player->GetTime(), 23000, 1);
}

TEST_F(MusicSchedule, AShowWithoutLoopLengthIsOnePass) {
  // The show source refuses such a show; the schedule holds even if one came through.
  Ref<TQelSource> show = MakeShowSource(ShowText("opt_syncmode=1\n" + Music(Item("FileName=m.wav\nDuration=3000")),
                                                 {1000, 2000}, {{2, Comment("FileName=c.wav\nDuration=1000")}}));
  for (TSlideTime& t : show->SlideTimes) t.Start = t.Finish = 0;
  show->TotalLength = 0;
  Open(show);
  EXPECT_EQ(audio->Take(), (Calls{"Open c.wav@0 at 0", "Open m.wav@0 at 0"}));
  Play(true);
  Advance(4000);
  EXPECT_EQ(audio->Take(), (Calls{"Play m.wav at 0", "Play c.wav at 0", "Pause c.wav at 1000", "Pause m.wav at 3000"}));
  EXPECT_EQ(player->GetTime(), 4000);
}

TEST_F(MusicSchedule, AShowThatRepeatsEveryMillisecondSoundsOnePassIn625Ms) {
  qeltest::LogCapture log;
  // One slide of 1 ms with a sound comment, in sync mode under music, repeating.
  Open(ShowText("opt_syncmode=1\n" + Music(Item("FileName=m.wav\nDuration=60000")), {1},
                {{1, Comment("FileName=c.wav\nDuration=1")}}));
  const auto opens = [](const Calls& calls) {
    Calls opened;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(opened),
                 [](const std::string& c) { return c.starts_with("Open "); });
    return opened;
  };
  // Passes 0, 625, 1250 ... 5000 of the look-ahead, each a comment and a sequence.
  EXPECT_EQ(opens(audio->Take()).size(), 18u) << "a look-ahead of 5 s holds 5,000 passes";
  EXPECT_LE(player->Items.size(), 18u);
  Play(true);
  Advance(1000);
  EXPECT_EQ(opens(audio->Take()).size(), 2u) << "a second brings pass 5625";
  EXPECT_EQ(log.Count(u"Music: the show repeats every 1 ms; only one pass in 625 ms has its sounds"), 1);
  EXPECT_NEAR(player->GetTime(), 1000, 1);
}

TEST_F(MusicSchedule, UnknownEventsAreIgnored) {
  qeltest::LogCapture log;
  Open(ShowText("", {10000}));
  player->EventList()->ThreadEventPost(77, nullptr);
  player->EventList()->ThreadEventPost(kPlayerSetTime, nullptr);
  Pump();
  Seek(700);
  EXPECT_EQ(player->GetTime(), 700);
  EXPECT_TRUE(player->MusicReady);
  EXPECT_TRUE(log.Has(u"Music player: unknown event 77 ignored"));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// ---- the whole chain on SDL's headless drivers ----------------------------------------------------

// A show of three 10 s slides whose music is one WAV of a 441 Hz tone at 16,000, played at half
// volume; the player over it on a sound device of the given SDL driver, or on the device given.
class ShowMusicThreaded : public qeltest::FileTestFolder {
 protected:
  Ref<TQelMusicPlayer> StartShow(const char* driver, const std::string& diskFile = {},
                                 const plat::sound::SoundDeviceOptions* options = nullptr) {
    workers = ActiveMonitorCount();
    const std::vector<int16_t> tone = qeltest::Tone(441, 16000, 44100, 2, 30000);
    MakeFile("tone.wav", qelmix::WavBytes(kDeviceAudioFormat,
                                          std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2)));
    Ref<TQelSource> show = MakeShowSource(
        ShowText(Music(Item("FileName=" + Native("tone.wav").string() + "\nDuration=30000\nVolume=50")),
                 {10000, 20000, 30000}));
    driverEnv.emplace("SDL_AUDIODRIVER", driver);
    if (!diskFile.empty()) diskEnv.emplace("SDL_DISKAUDIOFILE", diskFile);
    device = options ? MakeRef<TDSWaveOut>(plat::sound::CreateSoundDevice(*options)) : MakeRef<TDSWaveOut>();
    EXPECT_TRUE(device->HasInterface());
    current.emplace(device);
    auto player = MakeRef<TQelMusicPlayer>(show);
    EXPECT_TRUE(player->AudioPlayer) << "no sound device";
    player->StartThread();
    player->SetTime(0, -1);
    EXPECT_TRUE(qeltest::Eventually([&] { return player->MusicReady.load(); }));
    player->SetPlaying(true);
    return player;
  }
  void Finish(Ref<TQelMusicPlayer> player) {
    player->SetPlaying(false);
    player->StopAndWait();
    player.reset();
    current.reset();
    device.reset();
    EXPECT_TRUE(qeltest::WorkersEnd(workers));
  }

  int32_t workers = 0;
  std::optional<qeltest::ScopedEnv> driverEnv, diskEnv;
  Ref<TDSWaveOut> device;
  std::optional<qeltest::ScopedWaveOut> current;
};

// Stopping lets the device go once the channels' outputs have played their fades, for as long
// as the output takes, up to a bound that a stalled output runs into.
class ShowMusicStopThreaded : public qeltest::FileTestFolder {};

TEST_F(ShowMusicStopThreaded, StoppingWaitsForTheFadesToBePlayed) {
  const std::vector<int16_t> tone = qeltest::Tone(441, 16000, 44100, 2, 30000);
  MakeFile("tone.wav", qelmix::WavBytes(kDeviceAudioFormat,
                                        std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2)));
  for (bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "an output that plays" : "an output that stopped moving");
    const int32_t workers = ActiveMonitorCount();
    qeltest::VirtualOutput out;
    qeltest::LogCapture log;
    {
      qeltest::ScopedWaveOut current(out.Device);
      auto player = MakeRef<TQelMusicPlayer>(MakeShowSource(
          ShowText(Music(Item("FileName=" + Native("tone.wav").string() + "\nDuration=30000")), {10000, 20000, 30000})));
      ASSERT_TRUE(player->AudioPlayer);
      player->StartThread();
      player->SetTime(0, -1);
      ASSERT_TRUE(qeltest::Eventually([&] { return player->MusicReady.load(); }));
      player->SetPlaying(true);
      ASSERT_TRUE(qeltest::Eventually([&] {
        const std::vector<int16_t> mixed = out.Mix(qeltest::kFramesPerPoll);
        return std::any_of(mixed.begin(), mixed.end(), [](int16_t v) { return v != 0; });
      })) << "the music never played";
      std::atomic<bool> stopped{false};
      std::thread card;
      // The sound card plays on at its pace while the player stops, or has stopped moving.
      if (playing)
        card = std::thread([&] {
          while (!stopped) {
            out.Mix(qeltest::kFramesPerPoll);
            std::this_thread::sleep_for(std::chrono::milliseconds(qeltest::kPollMs));
          }
        });
      player->StopAndWait();
      stopped = true;
      if (card.joinable()) card.join();
      EXPECT_EQ(log.Count(u"Music player: a sound output did not end in time"), playing ? 0 : 1);
      player.reset();
    }
    EXPECT_TRUE(qeltest::Eventually([&] {
      out.Mix(qeltest::kFramesPerPoll);
      return ActiveMonitorCount() <= workers;
    }));
  }
}

// What a device has played, as a looping buffer of silence of the test's own sees it: its play
// cursor, counted on across the ring's wraps. Read at least once per ring length.
class PlayedFrames {
 public:
  explicit PlayedFrames(plat::sound::SoundDevice* device) {
    plat::sound::BufferDesc desc;
    desc.BufferBytes = kRingBytes;
    EXPECT_TRUE(device && device->CreateSoundBuffer(desc, buffer_) == plat::sound::kDsOk);
    if (buffer_) buffer_->Play(plat::sound::kPlayLooping);
  }
  double Ms() {
    uint32_t play = 0;
    if (!buffer_ || buffer_->GetCurrentPosition(&play, nullptr) != plat::sound::kDsOk) return 0;
    bytes_ += (int64_t(play) + kRingBytes - last_) % kRingBytes;
    last_ = play;
    return double(bytes_) / kBytesPerMs;
  }

 private:
  static constexpr uint32_t kRingBytes = 44100 * 4 * 16;
  static constexpr double kBytesPerMs = 44100 * 4 / 1000.0;
  std::unique_ptr<plat::sound::SoundBuffer> buffer_;
  int64_t bytes_ = 0;
  uint32_t last_ = 0;
};

TEST_F(ShowMusicThreaded, TheShowClockFollowsTheSoundTheDummyDriverPlays) {
  using Clock = std::chrono::steady_clock;
  // The device's own clock runs 2 % slow, as a sound card's crystal may (many times over): a show
  // clock that kept the wall clock's time would be 100 ms off the sound after 5 s.
  constexpr double kRate = 0.98;
  const auto origin = Clock::now();
  auto wallMs = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - origin).count(); };
  plat::sound::SoundDeviceOptions options;
  options.Clock = [origin] {
    return int64_t(std::chrono::duration<double, std::nano>(Clock::now() - origin).count() * kRate);
  };
  Ref<TQelMusicPlayer> player = StartShow("dummy", {}, &options);
  PlayedFrames played(device->Interface());
  // The show time, the audio player's clock, what the device has played and the wall clock, read
  // together; a reading this thread was descheduled in is taken again.
  struct Reading {
    double Show, Audio, Device, Wall;
  };
  auto read = [&] {
    for (;;) {
      const auto before = Clock::now();
      const Reading r{player->GetTime(), player->AudioPlayer->GetTime(), played.Ms(), wallMs(before)};
      if (Clock::now() - before < std::chrono::milliseconds(1)) return r;
    }
  };
  // The show clock holds within TMasterClock's nudge threshold of the sound, and the device's
  // cursor steps by its periods; the median of half a second of readings is clear of both. A
  // stretch counts only where the device played in step with its clock throughout, and for a
  // second before it, so that the show clock had caught up after a starved output: a loaded
  // machine starves the output at times, and the show clock follows that, as it should, but
  // slowly. In step: the device's position against its clock wanders by no more than a period of
  // the output (512 frames, 11.6 ms) and a little.
  constexpr double kWindowMs = 500, kSettleMs = 1000, kStepJitterMs = 15, kSpanMs = 5000;
  struct Stretch {
    double Wall, Show, Audio, ShowMinusSound;
  };
  std::vector<Reading> readings;
  auto stretchAt = [&](double from) -> std::optional<Stretch> {
    auto at = [&](double wall) {
      return std::lower_bound(readings.begin(), readings.end(), wall,
                              [](const Reading& r, double w) { return r.Wall < w; });
    };
    const auto begin = at(from - kSettleMs), start = at(from), end = at(from + kWindowMs);
    double low = 1e300, high = -1e300;
    for (auto r = begin; r != end; ++r) {
      low = std::min(low, r->Device - kRate * r->Wall);
      high = std::max(high, r->Device - kRate * r->Wall);
    }
    if (high - low > kStepJitterMs || end - start < 20) return std::nullopt;
    std::vector<double> offsets;
    for (auto r = start; r != end; ++r) offsets.push_back(r->Show - r->Device);
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    return Stretch{start->Wall, start->Show, start->Audio, offsets[offsets.size() / 2]};
  };
  // Until the master clock has warmed up it runs on the ticks alone.
  double from = wallMs(Clock::now()) + TMasterClock::kWarmUpMs + kSettleMs;
  std::optional<Stretch> first, last;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!last && Clock::now() < deadline) {
    readings.push_back(read());
    // A window's verdict is final once the readings have passed its end.
    while (!last && from + kWindowMs < readings.back().Wall) {
      if (std::optional<Stretch> s = stretchAt(from)) {
        (first ? last : first) = s;
        from = s->Wall + kSpanMs;
      } else {
        from += 50;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Finish(std::move(player));
  ASSERT_TRUE(first && last) << "the device did not play in step for " << (kSettleMs + kWindowMs) / 1000
                             << " s twice, 5 s apart, within a minute";
  // The show time is the audio clock's, to the millisecond...
  EXPECT_NEAR(last->Show - first->Show, last->Audio - first->Audio, 2);
  // ...and that follows the sound the device plays, not the wall clock.
  EXPECT_NEAR(last->ShowMinusSound, first->ShowMinusSound, 20)
      << "over " << (last->Wall - first->Wall) / 1000 << " s of the wall clock the show clock moved "
      << last->Show - first->Show << " ms";
}

TEST_F(ShowMusicThreaded, TheDiskDriverWritesTheTrack) {
  const std::string raw = Native("heard.raw").string();
  Ref<TQelMusicPlayer> player = StartShow("disk", raw);
  // The driver writes in real time. A loaded machine may starve the output thread for a moment,
  // and the frames it lets pass meanwhile never reach the file: a jump in the tone that sox would
  // count as a zero crossing or two. One second without such a gap is measured; the tone is long
  // so that a starved stretch cannot use it all up.
  std::optional<double> from;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  while (!from && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string bytes = ReadAll("heard.raw");
    std::vector<int16_t> heard(bytes.size() / 2);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
    // From 0.2 s after the sound began.
    if (auto at = qeltest::EvenStretchOfTone(qeltest::Channel(heard, 2, 0), 44100 / 5, 44100)) from = double(*at) / 44100;
  }
  Finish(std::move(player));
  ASSERT_TRUE(from) << "the output wrote no second of the tone without a gap in "
                    << ReadAll("heard.raw").size() / 4 / 44100.0 << " s";
  const qeltest::SoxStat stat = qeltest::MeasureWithSox(raw, *from, 1, true);
  // The tone at half its level; a wrong rate (48 kHz played as 44.1 kHz) is 39 Hz off.
  EXPECT_NEAR(stat.Rms, 16000.0 / 32768 / std::sqrt(2.0) * 0.5, 0.005);
  EXPECT_NEAR(stat.Frequency, 441, 5);
}

}  // namespace
}  // namespace qel
