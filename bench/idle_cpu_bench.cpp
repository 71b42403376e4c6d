// What a still screen costs: the release player on a private X server (Xvfb, software GL), its CPU
// time (user + system, from /proc/<pid>/stat) over 10 s while nothing on screen changes, as a
// percentage of one core, with the frames it presented meanwhile (none is the aim). Rows: a show
// held at a pause barrier, and a show that has ended. Aim: below 5 % of one core.
// The player is the one this build makes, or the one QEL_BENCH_PLAYER names (to compare builds);
// run from anywhere.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/XvfbServer.h"

namespace {

constexpr int kMeasureSeconds = 10;

// Two solid slides of 1.5 s in a 640 x 360 window; the first ends in a pause barrier when asked.
std::string StillShow(bool barrier) {
  const std::string dir = std::filesystem::temp_directory_path() / ("qel-idle-" + std::to_string(getpid()) +
                                                                      (barrier ? "-barrier" : "-end"));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_fcp=1\nopt_scr_width=640\n"
         "opt_scr_height=360\nopt_scr_caption=idle\n[Times]\nopt_slidescount=2\nopt_synchpos1=1500\n"
         "opt_synchpos2=3000\n[Slide1]\nbstyle=1\nbcolor=255\n"
      << (barrier ? "Pers_EndAction=pause\n" : "") << "[Slide2]\nbstyle=1\nbcolor=65280\n";
  return dir;
}

#ifndef QEL_BENCH_PLAYER_EXE
#define QEL_BENCH_PLAYER_EXE ""
#endif

class Player {
 public:
  Player(const std::string& show, const std::string& errFile)
      : child_({PlayerExe(), show, "-log"},
               {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "QEL_LOG_FRAMES=1",
                "DISPLAY=" + qeltest::XvfbServer::Display()},
               {"DISPLAY=", "SDL_"}, errFile) {}
  bool Started() const { return child_.Started(); }
  int Count(const std::string& text) const { return child_.Count(text); }
  // utime + stime in clock ticks; -1 once the process is gone.
  long CpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(child_.Pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the command's closing parenthesis, from field 3 (state) on: utime is 14, stime 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
      const size_t space = stat.find(' ', at);
      fields.push_back(stat.substr(at, space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    if (fields.size() < 13) return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
  }

 private:
  static std::string PlayerExe() {
    const char* named = std::getenv("QEL_BENCH_PLAYER");
    return named && *named ? named : QEL_BENCH_PLAYER_EXE;
  }
  qeltest::ChildProcess child_;
};

bool WaitFor(const Player& player, const std::string& line, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (player.Count(line) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void StillScreen(benchmark::State& state, bool barrier) {
  const char* named = std::getenv("QEL_BENCH_PLAYER");
  if (std::string(QEL_BENCH_PLAYER_EXE).empty() && !(named && *named))
    return state.SkipWithError("built without the player");
  if (qeltest::XvfbServer::Display().empty()) return state.SkipWithError("no Xvfb");
  const std::string show = StillShow(barrier);
  const std::string err = show + "/stderr.txt";
  for (auto _ : state) {
    Player player(show, err);
    if (!player.Started()) return state.SkipWithError("the player did not start");
    // Held at the barrier, or stopped at the end; then the frames that finish the change.
    if (!WaitFor(player, barrier ? "Stop by Barrier" : "Stop by not NewActive", 60))
      return state.SkipWithError("the show did not come to rest");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int frames = player.Count("TQelShowViewer: frame ");
    const long before = player.CpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    const long after = player.CpuTicks();
    if (before < 0 || after < 0) return state.SkipWithError("the player ended");
    const double seconds = double(after - before) / double(sysconf(_SC_CLK_TCK));
    state.SetIterationTime(kMeasureSeconds);
    state.counters["cpu_percent"] = 100.0 * seconds / kMeasureSeconds;
    state.counters["frames"] = player.Count("TQelShowViewer: frame ") - frames;
  }
  std::filesystem::remove_all(show);
}

void AtABarrier(benchmark::State& state) { StillScreen(state, true); }
void AtTheEnd(benchmark::State& state) { StillScreen(state, false); }

}  // namespace

BENCHMARK(AtABarrier)->Name("StillScreen/Barrier")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(AtTheEnd)->Name("StillScreen/Ended")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
