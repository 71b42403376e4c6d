// The audio player: the master clock's arithmetic, channels played, paused and resumed on a
// virtual device, and the whole path out of SDL's dummy and disk drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/LogCapture.h"
#include "foundation/FileTestFolder.h"
#include "media/AudioTestSupport.h"
#include "media/SoundOutputTestSupport.h"
#include "media/kvMusic.h"

namespace qel {
namespace {

using qeltest::Eventually;
using qeltest::ScopedWaveOut;
using qeltest::ScriptedTicks;
using qeltest::VirtualOutput;

// ---- the master clock's arithmetic ------------------------------------------------------------

TMasterClock WarmingUpAt(uint32_t startTick) {
  TMasterClock clock;
  clock.State = 1;
  clock.StartTick = startTick;
  return clock;
}

TEST(MasterClock, WarmUpFollowsTheTicksThenLocksOnTheAudio) {
  TMasterClock clock = WarmingUpAt(7000);
  for (uint32_t ms : {0u, 1u, 999u, 2000u}) EXPECT_EQ(clock.Advance(7000 + ms, [] { return 12345.0; }), ms);
  EXPECT_EQ(clock.State, 1);
  EXPECT_EQ(clock.Advance(9001, [] { return 12345.0; }), 2001);
  EXPECT_EQ(clock.State, 2);
  EXPECT_EQ(clock.Delta, 12345 - 2001);
}

TEST(MasterClock, SlowAudioPullsTheClockOneMsPerCallAndItNeverGoesBack) {
  TMasterClock clock = WarmingUpAt(0);
  double audio = 2001;
  uint32_t tick = 2001;
  double last = clock.Advance(tick, [&] { return audio; });
  double widest = 0;
  for (int call = 0; call < 3000; ++call) {
    tick += 16;
    audio += 16 * 0.995;  // a sound card 0.5 % slow
    const double now = clock.Advance(tick, [&] { return std::floor(audio); });
    ASSERT_GE(now, last) << "went back at call " << call;
    ASSERT_LE(now - last, 17) << "jumped at call " << call;
    widest = std::max(widest, now - audio);
    last = now;
  }
  // Unpulled the clock would lead by 240 ms by now.
  EXPECT_LT(widest, 12);
  EXPECT_NEAR(last, audio, 12);
}

TEST(MasterClock, CallsMoreThanASecondApartRebaseAndNeverNudge) {
  TMasterClock clock = WarmingUpAt(0);
  clock.Advance(2001, [] { return 2001.0; });
  for (uint32_t tick = 3501; tick < 20000; tick += 1500) {
    EXPECT_EQ(clock.Advance(tick, [&] { return tick * 0.5; }), tick);
    EXPECT_EQ(clock.Delta, tick * 0.5 - tick);
  }
  EXPECT_EQ(clock.Offset, 0);
}

TEST(MasterClock, AudioFallingBehindHoldsTheClockButNeverTurnsItBack) {
  TMasterClock clock = WarmingUpAt(0);
  clock.Advance(2001, [] { return 2001.0; });
  const double held = clock.Advance(2500, [] { return 2500.0; });
  for (int call = 0; call < 50; ++call) EXPECT_EQ(clock.Advance(2500, [] { return 2000.0; }), held);
  EXPECT_EQ(clock.Offset, -50);
}

TEST(MasterClock, TicksStartingJustBelowTheWrapRunOn) {
  TMasterClock clock = WarmingUpAt(0xFFFFF000u);
  EXPECT_EQ(clock.Advance(0xFFFFF000u + 1000, [] { return 0.0; }), 1000);
  // 0x1500 ms after the start, across the wrap.
  EXPECT_EQ(clock.Advance(0x500u, [] { return 5376.0; }), 5376);
  EXPECT_EQ(clock.Advance(0x600u, [] { return 5632.0; }), 5632);

  // The tick clock of a player without audio runs on past 2^32 ms.
  TMasterClock ticks;
  ticks.State = -1;
  EXPECT_EQ(ticks.TickTime(0xFFFFFFF0u), 4294967280.0);
  EXPECT_EQ(ticks.TickTime(0x10u), 4294967312.0);
  EXPECT_EQ(ticks.TickTime(0x20u), 4294967328.0);
}

// ---- channels on the virtual device -----------------------------------------------------------

// Left = frame index / 441, so a sample says where in the sound it lies; right silent.
std::string RampWav(double ms) {
  const auto frames = static_cast<size_t>(ms * 44.1);
  std::string pcm(frames * 4, '\0');
  for (size_t f = 0; f < frames; ++f) {
    const auto v = static_cast<int16_t>(f / 441);
    std::memcpy(&pcm[f * 4], &v, 2);
  }
  return qelmix::WavBytes(kDeviceAudioFormat, pcm);
}

// Keeps the output running until the workers started so far are down to `left`.
bool RunUntilWorkersEnd(VirtualOutput& out, int32_t left) {
  return Eventually([&] {
    out.Mix(qeltest::kFramesPerPoll);
    return ActiveMonitorCount() <= left;
  });
}

// The first samples of the left channel once the channel's buffer has started playing.
int16_t FirstHeard(VirtualOutput& out) {
  int16_t heard = 0;
  EXPECT_TRUE(Eventually([&] {
    heard = out.Mix(441)[0];
    return heard != 0;
  }));
  return heard;
}

class AudioPlayerThreaded : public testing::Test {
 protected:
  void SetUp() override {
    workers_ = ActiveMonitorCount();
    player = MakeRef<TAudioPlayer>(0);
    ASSERT_TRUE(player->HasDevice());
    player->OnOpenStream = [this](TMusicPlayer& sender, const UString& name) -> Ref<TStream> {
      EXPECT_EQ(&sender, player.get());
      if (name == u"ramp.wav") return MakeRef<TStringStream>(RampWav(20000));
      if (name == u"short.wav") return MakeRef<TStringStream>(RampWav(300));
      if (name == u"noise.ogg") return MakeRef<TStringStream>(std::string("OggS") + std::string(400, '\x01'));
      return nullptr;
    };
  }
  void TearDown() override {
    player.reset();
    EXPECT_TRUE(RunUntilWorkersEnd(out, workers_));
  }

  // The ramp's values are checked sample for sample, as the built-in converters give them.
  qeltest::BuiltInAudioChain chain_;
  VirtualOutput out;
  ScopedWaveOut current{out.Device};
  Ref<TAudioPlayer> player;
  int32_t workers_ = 0;
};

TEST_F(AudioPlayerThreaded, TwoThreadsAskingTheClockAtOnceStartOneClockChannel) {
  const int32_t before = TWaveOutChannel::CreatedCount();
  std::atomic<bool> go{false};
  double first[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      first[i] = player->GetTime();
    });
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(TWaveOutChannel::CreatedCount() - before, 1);
  for (double t : first) {
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 200);
  }
}

TEST_F(AudioPlayerThreaded, PauseAndResumeAtThePositionReached) {
  ScriptedTicks ticks(100000);
  Ref<TChannel> channel = player->CreateChannel(u"ramp.wav", 12345);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetDuration(), 20000);
  EXPECT_EQ(channel->GetPosition(), 12345);
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_FALSE(channel->Pause(10)) << "paused what was not playing";

  ASSERT_TRUE(channel->Play(0));
  EXPECT_TRUE(channel->IsPlaying());
  EXPECT_FALSE(channel->Play(0)) << "started twice";
  EXPECT_EQ(FirstHeard(out), 1234);
  out.Mix(44100 - 441);
  ASSERT_TRUE(Eventually([&] { return channel->GetPosition() == 13345; })) << channel->GetPosition();

  ASSERT_TRUE(channel->Pause(10));
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_EQ(channel->GetPosition(), 13345);
  // The old output fades out while the output runs; the new one waits paused.
  ASSERT_TRUE(RunUntilWorkersEnd(out, workers_ + 1));
  EXPECT_EQ(channel->GetPosition(), 13345);

  ASSERT_TRUE(channel->Play(0));
  EXPECT_EQ(FirstHeard(out), 1334) << "did not resume where it paused";

  // A seek while playing keeps playing from the new place.
  channel->SetPosition(5000);
  EXPECT_TRUE(channel->IsPlaying());
  // Once the old output has faded, only the new one is heard, a little way past 5,000 ms.
  ASSERT_TRUE(RunUntilWorkersEnd(out, workers_ + 1));
  const int16_t heard = out.Mix(441)[0];
  EXPECT_GE(heard, 500);
  EXPECT_LT(heard, 600);
}

TEST_F(AudioPlayerThreaded, PauseAtTheEndLeavesNoOutput) {
  ScriptedTicks ticks(100000);
  Ref<TChannel> channel = player->CreateChannel(u"short.wav", 0);
  ASSERT_TRUE(channel->Play(0));
  ASSERT_TRUE(Eventually([&] {
    out.Mix(441);
    return channel->GetPosition() >= 400;
  }));
  ASSERT_TRUE(channel->Pause(10));
  EXPECT_FALSE(static_cast<TAudioChannel*>(channel.get())->Output());
  // The position reached stays, and with no output nothing moves it on.
  const int32_t position = channel->GetPosition();
  EXPECT_GE(position, 400);
  out.Mix(4410);
  EXPECT_EQ(channel->GetPosition(), position);
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_FALSE(channel->Play(0));
}

TEST_F(AudioPlayerThreaded, OutputVolumeIsChannelVolumeTimesPlayerVolume) {
  Ref<TChannel> a = player->CreateChannel(u"ramp.wav", 0);
  Ref<TChannel> b = player->CreateChannel(u"ramp.wav", 0);
  a->SetVolume(0.8f);
  player->SetVolume(0.5f);
  auto output = [](Ref<TChannel>& c) { return static_cast<TAudioChannel*>(c.get())->Output()->GetVolume(); };
  EXPECT_FLOAT_EQ(output(a), 0.4f);
  EXPECT_FLOAT_EQ(output(b), 0.5f);
  // A new output after a seek gets the same.
  a->SetPosition(1000);
  EXPECT_FLOAT_EQ(output(a), 0.4f);
  EXPECT_FLOAT_EQ(a->GetVolume(), 0.8f);
}

TEST_F(AudioPlayerThreaded, SoundThatDoesNotOpenGivesAChannelWithoutOutput) {
  qeltest::LogCapture log;
  Ref<TChannel> undecodable = player->CreateChannel(u"noise.ogg", 0);
  ASSERT_TRUE(undecodable);
  EXPECT_FALSE(undecodable->Play(0));
  EXPECT_EQ(log.Count(u"Sound \"noise.ogg\" cannot be decoded: "), 1);
  Ref<TChannel> channel = player->CreateChannel(u"missing.wav", 700);
  EXPECT_TRUE(log.Has(u"Sound \"missing.wav\" not found"));
  ASSERT_TRUE(channel);
  EXPECT_FALSE(channel->Play(0));
  EXPECT_EQ(channel->GetPosition(), 700);
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_EQ(channel->GetPlayer(), player.get());
  EXPECT_EQ(channel->GetName(), u"missing.wav");
}

// Opening a sound for a seek runs outside the channel's lock: another thread's position query is
// answered while the opening waits.
TEST_F(AudioPlayerThreaded, PositionIsAnsweredWhileASeekOpensTheSound) {
  std::atomic<bool> opening{false}, answered{false};
  bool answeredWhileOpening = false;
  int opens = 0;
  player->OnOpenStream = [&](TMusicPlayer&, const UString&) -> Ref<TStream> {
    // The second opening is the seek's.
    if (++opens == 2) {
      opening = true;
      answeredWhileOpening = Eventually([&] { return answered.load(); });
    }
    return MakeRef<TStringStream>(RampWav(20000));
  };
  Ref<TChannel> channel = player->CreateChannel(u"ramp.wav", 100);
  std::thread seeker([&] { channel->SetPosition(3000); });
  ASSERT_TRUE(Eventually([&] { return opening.load(); }));
  EXPECT_EQ(channel->GetPosition(), 100);
  answered = true;
  seeker.join();
  EXPECT_TRUE(answeredWhileOpening);
  EXPECT_EQ(channel->GetPosition(), 3000);
}

// A sound whose opening fails with an exception leaves no channel behind in the player.
TEST_F(AudioPlayerThreaded, AChannelWhoseOpeningThrowsIsNotKeptByThePlayer) {
  player->OnOpenStream = [](TMusicPlayer&, const UString&) -> Ref<TStream> { throw std::runtime_error("no"); };
  EXPECT_THROW(player->CreateChannel(u"ramp.wav", 0), std::runtime_error);
  player->SetVolume(0.25f);  // walks the player's channels
  EXPECT_FLOAT_EQ(player->GetVolume(), 0.25f);
}

// A device whose buffers take their fills only while the test lets them: an output slow to
// start, as a busy sound server makes it.
struct TFillGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Open = true;
  void Set(bool open) {
    std::lock_guard hold(Lock);
    Open = open;
    Changed.notify_all();
  }
};

class TGatedBuffer : public TWaveOutBuf {
  QEL_CLASS(TGatedBuffer, TWaveOutBuf)

 public:
  TGatedBuffer(TWaveOut* device, const TAudioFormat& format, int32_t bytes, std::shared_ptr<TFillGate> gate)
      : TWaveOutBuf(device, format, bytes), gate_(std::move(gate)) {}
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  bool PushData() override {
    std::unique_lock hold(gate_->Lock);
    gate_->Changed.wait(hold, [this] { return gate_->Open; });
    return true;
  }
  void Play() override {}
  void Stop() override {}
  int64_t GetPosition() override { return 0; }

 private:
  std::shared_ptr<TFillGate> gate_;
};

class TGatedWaveOut : public TWaveOut {
  QEL_CLASS(TGatedWaveOut, TWaveOut)

 public:
  Ref<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, int32_t bytes) override {
    return MakeRef<TGatedBuffer>(this, format, bytes, Gate);
  }
  std::shared_ptr<TFillGate> Gate = std::make_shared<TFillGate>();
};

// The engine reads the clock under its locks: the first reading must not wait for the clock's
// output to fill, nor a pause for its new output once paused channels play again.
TEST(SlowOutputThreaded, NeitherTheClockNorResumingWaitsForAnOutputToFill) {
  const int32_t workers = ActiveMonitorCount();
  auto device = MakeRef<TGatedWaveOut>();
  std::shared_ptr<TFillGate> gate = device->Gate;
  {
    ScopedWaveOut current(device);
    auto player = MakeRef<TAudioPlayer>(0);
    player->OnOpenStream = [](TMusicPlayer&, const UString&) -> Ref<TStream> {
      return MakeRef<TStringStream>(RampWav(20000));
    };
    Ref<TChannel> channel = player->CreateChannel(u"ramp.wav", 0);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->Play(0));
    // The pause waits for its new output; playing it then has nothing to wait for.
    ASSERT_TRUE(channel->Pause(10));
    gate->Set(false);
    const struct {
      const char* name;
      std::function<void()> call;
    } cases[] = {
        {"the first clock reading", [&] { player->GetTime(); }},
        {"a paused channel played again", [&] { channel->Play(0); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::atomic<bool> returned{false};
      std::thread caller([&] {
        c.call();
        returned = true;
      });
      EXPECT_TRUE(Eventually([&] { return returned.load(); }));
      gate->Set(true);
      caller.join();
      gate->Set(false);
    }
    gate->Set(true);
    EXPECT_TRUE(channel->IsPlaying());
    channel.reset();
    player.reset();
  }
  EXPECT_TRUE(qeltest::WorkersEnd(workers));
}

TEST(AudioPlayer, WithoutDeviceTheClockIsTheTickCount) {
  ScopedWaveOut none(nullptr);
  ScriptedTicks ticks(123456);
  auto player = MakeRef<TAudioPlayer>(0);
  EXPECT_FALSE(player->HasDevice());
  EXPECT_FALSE(player->CreateChannel(u"any.wav", 0));
  EXPECT_EQ(player->GetTime(), 123456);
  ticks.Advance(20);
  EXPECT_EQ(player->GetTime(), 123476);
  EXPECT_THROW(MakeRef<TAudioChannel>(nullptr, u"any.wav", 0), EAssertionFailed);
}

TEST(AudioPlayer, DefaultFactoryMakesAnAudioPlayerOnTheCurrentDevice) {
  VirtualOutput out;
  ScopedWaveOut current(out.Device);
  ASSERT_TRUE(DefaultPlayerFactory);
  Ref<TMusicPlayer> player = DefaultPlayerFactory();
  ASSERT_TRUE(player && player->Is<TAudioPlayer>());
  EXPECT_TRUE(player->HasDevice());
  EXPECT_EQ(static_cast<TAudioPlayer*>(player.get())->Device(), out.Device.get());
}

// ---- SDL's headless drivers -------------------------------------------------------------------

TEST(MasterClockThreaded, StaysWithinTwentyMsOfTheSteadyClockOnTheDummyDriver) {
  using Clock = std::chrono::steady_clock;
  const int32_t workers = ActiveMonitorCount();
  qeltest::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  auto device = MakeRef<TDSWaveOut>();
  ASSERT_TRUE(device->HasInterface());
  {
    ScopedWaveOut current(device);
    device.reset();
    auto player = MakeRef<TAudioPlayer>(0);
    const auto start = Clock::now();
    auto msSince = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    player->GetTime();
    double low = 1e9, high = -1e9;
    int kept = 0;
    while (Clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      // Of a few back-to-back readings, the tightest: a reading this thread was descheduled in
      // says nothing of the clock.
      double best = 1e9, deviation = 0;
      for (int i = 0; i < 3; ++i) {
        const auto before = Clock::now();
        const double clock = player->GetTime();
        const auto after = Clock::now();
        const double spread = msSince(after) - msSince(before);
        if (spread < best) {
          best = spread;
          deviation = clock - (msSince(before) + msSince(after)) / 2;
        }
      }
      if (best > 2) continue;
      ++kept;
      low = std::min(low, deviation);
      high = std::max(high, deviation);
    }
    // Of about 300 rounds, too few kept would compare nothing.
    EXPECT_GE(kept, 30);
    EXPECT_LE(high - low, 20) << "from " << low << " to " << high;
    player.reset();
  }
  EXPECT_TRUE(qeltest::WorkersEnd(workers));
}

class DiskOutputThreaded : public qeltest::FileTestFolder {};

TEST_F(DiskOutputThreaded, SoundPlayedThroughThePlayerComesOutWithItsLevel) {
  // A 441 Hz tone at 16,000, as WAV, and as MP3 when ffmpeg can make one.
  std::string pcm;
  for (int64_t f = 0; f < 44100 * 2; ++f) {
    const auto v = static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * 441 * f / 44100.0)));
    pcm.append(reinterpret_cast<const char*>(&v), 2).append(reinterpret_cast<const char*>(&v), 2);
  }
  MakeFile("tone.wav", qelmix::WavBytes(kDeviceAudioFormat, pcm));
  qeltest::Run("ffmpeg -nostdin -y -i " + Native("tone.wav").string() + " -c:a libmp3lame -b:a 192k " +
               Native("tone.mp3").string());
  std::string listenDir;
  plat::GetEnv("QEL_LISTEN_DIR", listenDir);

  for (const char* name : {"tone.wav", "tone.mp3"}) {
    SCOPED_TRACE(name);
    const int32_t workers = ActiveMonitorCount();
    const std::string raw = Native(std::string(name) + ".raw").string();
    {
      qeltest::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
      qeltest::ScopedEnv file("SDL_DISKAUDIOFILE", raw);
      auto device = MakeRef<TDSWaveOut>();
      ASSERT_TRUE(device->HasInterface());
      ScopedWaveOut current(device);
      device.reset();
      auto player = MakeRef<TAudioPlayer>(0);
      Ref<TChannel> channel = player->CreateChannel(At(name), 0);
      ASSERT_TRUE(channel);
      EXPECT_NEAR(channel->GetDuration(), 2000, 30);
      channel->SetVolume(0.5f);
      ASSERT_TRUE(channel->Play(0));
      // Most of the tone through the output: a loaded machine may starve the output for a
      // moment, and the measure below needs 200 ms of the tone without such a gap.
      ASSERT_TRUE(Eventually([&] { return channel->GetPosition() >= 1500; }));
      channel.reset();
      player.reset();
      ASSERT_TRUE(qeltest::WorkersEnd(workers));
    }
    const std::string bytes = ReadAll(std::string(name) + ".raw");
    std::vector<int16_t> heard(bytes.size() / 2);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
    if (!listenDir.empty())
      std::ofstream(listenDir + "/" + name + "-heard.wav", std::ios::binary)
          << qelmix::WavBytes(kDeviceAudioFormat, bytes);
    // 200 ms from 100 ms after the sound began.
    const std::vector<int16_t> left = qeltest::Channel(heard, 2, 0);
    const std::optional<size_t> from = qeltest::EvenStretchOfTone(left, 4410, 8820);
    ASSERT_TRUE(from) << "the output wrote no 200 ms of the tone without a gap in " << left.size() / 44100.0 << " s";
    const size_t to = *from + 8820;
    const std::vector<int16_t> part(left.begin() + long(*from), left.begin() + long(to));
    // -600 hundredths of a decibel: 0.501 of the level.
    EXPECT_NEAR(qeltest::Rms(part), 16000 / std::sqrt(2.0) * 0.501, 16000 * 0.02);
    EXPECT_NEAR(qeltest::ToneFrequency(part, 44100), 441, 3);
  }
}

}  // namespace
}  // namespace qel
