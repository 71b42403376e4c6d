// The built player started from a command line with no window to look at: what it says and how it
// ends when asked for its usage, when started bare, when named a file that is no show, when there
// is no display, and how a show named by any file name plays to its end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/ReviewFolder.h"
#include "player/PlayerTestHost.h"


namespace {

// Only a failing run waits this long: the instrumented player on a loaded machine is slow to start.
constexpr int kPatienceMs = 60000;

struct PlayerRun {
  // -1 when the player had to be killed.
  int Code = -1;
  std::string Out, Err;
};

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs the player to its end. The environment is the test's without any display or SDL setting,
// plus env: each run says what window system and sound it has.
PlayerRun RunPlayer(std::vector<std::string> args, std::vector<std::string> env) {
  static int count = 0;
  const std::string base = qeltest::ReviewFolder("player-start") + std::to_string(getpid()) + "-" + std::to_string(++count);
  const std::string outFile = base + ".out", errFile = base + ".err";
  args.insert(args.begin(), QEL_PLAYER_EXE);
  PlayerRun run;
  {
    qeltest::ChildProcess player(std::move(args), std::move(env), {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_", "AUDIODEV="},
                                 errFile, outFile);
    if (!player.Started()) return run;
    run.Code = player.WaitExit(kPatienceMs);
  }
  run.Out = ReadAll(outFile);
  run.Err = ReadAll(errFile);
  return run;
}

const std::vector<std::string> kHeadless = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};

// A one-slide show of half a second that closes the player at its end: ending by itself with
// code 0 shows that its clock ran. Sections after the slide may be added.
std::string ShortShow(const std::string& sections = "") {
  return "[Main]\nminorversion=34\nopt_repeat=close\nopt_scr_full=0\nopt_scr_width=64\nopt_scr_height=48\n" +
         sections + "[Times]\nopt_slidescount=1\nopt_synchpos1=500\n[Slide1]\nbstyle=1\nbcolor=255\n";
}

// A WAV file of ms of silence, 44,100 Hz 16-bit stereo.
qelpack::Bytes SilentWav(int ms) {
  const uint32_t data = uint32_t(44100 * ms / 1000) * 4;
  qelpack::Bytes b;
  auto text = [&](const char* s) { b.insert(b.end(), s, s + 4); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  text("RIFF");
  u32(36 + data);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  text("data");
  u32(data);
  b.resize(b.size() + data, 0);
  return b;
}

}  // namespace

// "--help" and "-h" print the usage on the standard output, even with no display at all; a bare
// player with nothing to offer prints it on the standard error and fails; a file that is no show
// is named once in its refusal, and the player's own path never.
TEST(PlayerStart, UsageAndRefusalsNameWhatTheyShould) {
  const std::string dir = qeltest::ReviewFolder("player-start");
  std::ofstream(dir + "notes.txt") << "a note, not a show";
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const PlayerRun run = RunPlayer({help}, {});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_TRUE(run.Err.empty()) << run.Err;
    EXPECT_EQ(run.Out.rfind("Usage: qelplayer", 0), 0u) << run.Out;
    for (const char* part : {"-slide N", "-time MS", "-log", "-filelog", "-nomouse", "-icc", "Esc", "Space", "F1"})
      EXPECT_NE(run.Out.find(part), std::string::npos) << part;
  }
  {
    SCOPED_TRACE("bare");
    const PlayerRun run = RunPlayer({}, kHeadless);
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    EXPECT_NE(run.Err.find("Usage: qelplayer"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("Can`t Load"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find(QEL_PLAYER_EXE), std::string::npos) << run.Err;
  }
  {
    SCOPED_TRACE("no show");
    const PlayerRun run = RunPlayer({dir + "notes.txt"}, kHeadless);
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("Can`t Load Show\n\"" + dir + "notes.txt\""), std::string::npos) << run.Err;
    EXPECT_EQ(CountOf(run.Err, "notes.txt"), 1u) << run.Err;
    EXPECT_EQ(run.Err.find(QEL_PLAYER_EXE), std::string::npos) << run.Err;
  }
}

// A show file is known by its bytes: named with any extension, or none, it plays to its end.
TEST(PlayerStart, AShowFileOfAnyNamePlays) {
  const std::string dir = qeltest::ReviewFolder("player-start");
  for (const char* name : {"trip.dat", "trip"}) {
    SCOPED_TRACE(name);
    qeltest::WriteShowPackage(dir + name, ShortShow());
    const PlayerRun run = RunPlayer({dir + name}, kHeadless);
    EXPECT_EQ(run.Code, 0) << run.Err;
  }
}

// Without a display, and with no driver asked for that needs none, the player says so in one line
// and fails at once instead of playing unseen.
TEST(PlayerStart, WithoutADisplayThePlayerSaysSoAndFails) {
  const std::string dir = qeltest::ReviewFolder("player-start");
  qeltest::WriteShowPackage(dir + "nodisplay.qlshow", ShortShow());
  const PlayerRun run = RunPlayer({dir + "nodisplay.qlshow"}, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("no display"), std::string::npos) << run.Err;
  EXPECT_EQ(CountOf(run.Err, "\n"), 1u) << run.Err;
}

// Where no sound device opens (here an output device ALSA does not know), the show plays silent
// on the music's clock all the same: one line of the log says so, and nothing of ALSA's own
// error printing reaches the standard error.
TEST(PlayerStart, WithoutASoundDeviceTheShowPlaysSilentOnItsClock) {
  const std::string dir = qeltest::ReviewFolder("player-start");
  const std::string text = ShortShow(
      "object Music: TMusic\n  object Track: TMusicTrack\n    object Item: TMusicItem\n      FileName=music.wav\n"
      "      Duration=500\n    end\n  end\nend\n");
  const qelpack::Bytes bytes = qelpack::BuildPackage(
      {{"Project.qel", qelpack::Bytes(text.begin(), text.end())}, {"music.wav", SilentWav(500)}});
  std::ofstream(dir + "silent.qlshow", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const PlayerRun run = RunPlayer({dir + "silent.qlshow", "-log"},
                                  {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=alsa", "AUDIODEV=qel-no-such-device"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(CountOf(run.Err, "ALSA lib"), 0u) << run.Err;
  EXPECT_EQ(CountOf(run.Err, "No sound device"), 1u) << run.Err;
}

// Pictures and sounds that stay blank are each told once per show in the player's log, with their
// name and why: not found, or what the decoder said. The broken picture shows on the first and
// the last of six slides, by which time the first slide is long gone and the picture decoded again.
TEST(PlayerStart, MissingAndBrokenPicturesAndSoundsAreLoggedOncePerShow) {
  const std::string dir = qeltest::ReviewFolder("player-start") + "blanks/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "bad.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(40, 'x');
  std::string times, slides;
  const char* pictures[] = {"bad.png", "pictures\\missing.jpg", "", "", "pictures\\missing.jpg", "bad.png"};
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i + 1);
    times += "opt_synchpos" + n + "=" + std::to_string(400 * (i + 1)) + "\n";
    slides += "[Slide" + n + "]\n" + (*pictures[i] ? "bstyle=2\nbfn=" + std::string(pictures[i]) : "bstyle=1\nbcolor=255") +
              "\n";
  }
  std::ofstream(dir + "Project.qel")
      << "[Main]\nopt_repeat=close\nopt_scr_full=0\nopt_scr_width=64\nopt_scr_height=48\n"
         "object Music: TMusic\n  object Track: TMusicTrack\n    object Item: TMusicItem\n      FileName=gone.mp3\n"
         "      Duration=2400\n    end\n  end\nend\n[Times]\nopt_slidescount=6\n"
      << times << slides;
  const PlayerRun run = RunPlayer({dir, "-log"}, kHeadless);
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(CountOf(run.Err, "Picture \"pictures\\missing.jpg\" not found\n"), 1u) << run.Err;
  EXPECT_EQ(CountOf(run.Err, "Picture \"bad.png\" cannot be decoded: This \"Portable Network Graphics\" image"), 1u)
      << run.Err;
  EXPECT_EQ(CountOf(run.Err, "bad.png"), 1u) << run.Err;
  EXPECT_EQ(CountOf(run.Err, "Sound \"gone.mp3\" not found\n"), 1u) << run.Err;
}
