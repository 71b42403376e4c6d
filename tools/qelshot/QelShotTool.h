// qelshot: plays a show without a window on a scripted clock and writes the frames drawn at the
// asked show times as PNG files:
//
//   qelshot [--size WxH] [--log] --at MS[,MS...] SHOW OUTDIR
//
// SHOW is an unpacked project (its folder or its "Project.qel") or a packed show file. Each
// frame, OUTDIR/frame-<MS>.png, is the whole drawn frame: the show's design area scaled to fit
// WxH (480x270 unless given), with the letterbox bars outside it. The engine runs as in the
// player: the clock starts once the slides and the music are ready, and every frame between the
// asked times is stepped (without being drawn), so that transitions, the end of the show and
// its repeat come as they would on screen. The music clock is a recorder's, moved by the tool,
// so show times are exact. Barriers and timed actions are off: nobody is there to release a
// pause. A show that cannot be opened gets one line on stderr, a non-zero exit, and no frame.
//
// Header-only so that the tests render frames through the same path.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/winApplication.h"
#include "foundation/UString.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuLog.h"
#include "imaging/kvBitmap.h"
#include "package/kvQelShowLocator.h"
#include "platform/win/win.h"
#include "player/kvQelEngine2.h"
#include "player/kvQelStartup.h"
#include "qelfx/PngFile.h"
#include "qelmix/ShowMusicRecorder.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DCore.h"
#include "slides/kvQelSource.h"

namespace qelshot {

using namespace qel;

inline constexpr int32_t kMaxSide = 4096;
// How long the tool waits, in wall-clock time, for the loader and the music at one show time. A
// guard against a show that never gets ready, not a measure: under the thread checker on a busy
// machine, opening a clip alone takes many seconds.
inline constexpr int kReadyWaitMs = 60000;

struct TShotOptions {
  int32_t Width = 480, Height = 270;
  bool Log = false;  // the engine's diagnostic lines to stderr
  std::vector<int64_t> Times;
  std::string Show, OutDir;
};

// Empty when the arguments are good, else what is wrong with them.
inline std::string ParseShotOptions(const std::vector<std::string>& args, TShotOptions& o) {
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--size" || a == "--at") {
      if (i + 1 >= args.size()) return a + " needs a value";
      const std::string v = args[++i];
      if (a == "--size") {
        int w = 0, h = 0;
        char x = 0, rest = 0;
        if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w < 16 || h < 16 ||
            w > kMaxSide || h > kMaxSide)
          return "bad size " + v + " (WxH, 16 to " + std::to_string(kMaxSide) + ")";
        o.Width = w, o.Height = h;
      } else {
        size_t start = 0;
        while (start <= v.size()) {
          const size_t comma = std::min(v.find(',', start), v.size());
          const std::string item = v.substr(start, comma - start);
          char* end = nullptr;
          const long long ms = std::strtoll(item.c_str(), &end, 10);
          if (item.empty() || *end || ms < 0 || ms > 24LL * 3600 * 1000) return "bad time " + item + " (ms, 0 or more)";
          o.Times.push_back(ms);
          start = comma + 1;
        }
      }
    } else if (a == "--log") {
      o.Log = true;
    } else if (a.starts_with("--")) {
      return "unknown option " + a;
    } else {
      plain.push_back(a);
    }
  }
  if (o.Times.empty()) return "no --at times";
  if (plain.size() != 2) return "a show and an output folder are needed";
  o.Show = plain[0], o.OutDir = plain[1];
  std::sort(o.Times.begin(), o.Times.end());
  o.Times.erase(std::unique(o.Times.begin(), o.Times.end()), o.Times.end());
  return {};
}

// The show the argument names with its playable source, or an error text for the user.
struct TOpenedShow {
  Ref<TQelShowLocator> Locator;
  TQelSource* Source = nullptr;
  std::string Error;
};

inline TOpenedShow OpenShowForShots(const std::string& arg) {
  TOpenedShow r;
  std::error_code ec;
  const std::filesystem::path path(arg);
  const UString name = Utf8ToU(std::filesystem::absolute(path, ec).string());
  const bool project =
      std::filesystem::is_directory(path, ec) || SameTextFolded(Utf8ToU(path.extension().string()), u".qel");
  if (!std::filesystem::exists(path, ec)) {
    r.Error = "cannot open " + arg + ": no such file or folder";
    return r;
  }
  try {
    if (project) {
      r.Locator = OpenMappedProject(name);
    } else {
      UString error;
      r.Locator = OpenShow(name, error);
      if (!error.empty()) {
        r.Error = "cannot open " + arg + ": " + UToUtf8(error);
        return r;
      }
    }
    if (!r.Locator || !r.Locator->Description()) {
      r.Error = "cannot open " + arg + ": no readable show description";
      return r;
    }
    // As the player: a packed show of another format version is refused.
    if (!project && (r.Locator->MinorVersion < 33 || r.Locator->MinorVersion > 34)) {
      r.Error = "cannot open " + arg + ": show format version " + std::to_string(r.Locator->MinorVersion) +
                " is not 33 or 34";
      return r;
    }
    r.Source = qel::ShowSource(*r.Locator);
    if (!r.Source) r.Error = "cannot open " + arg + ": the show cannot be played";
  } catch (const std::exception& e) {
    r.Error = "cannot open " + arg + ": " + e.what();
  }
  return r;
}

// The engine over an off-screen screen, with a recorder as the music's audio player.
class TShotSession {
 public:
  TShotSession(TQelSource& source, int32_t width, int32_t height, T3DScreen* screen)
      : width_(width), height_(height), screen_(screen) {
    // The running application when there is one (tests run the tool in-process), else ours.
    app_ = GetApplication();
    if (!app_) app_ = InstallWinApplication();
    recorder_ = MakeRef<qelmix::TRecordingPlayer>();
    qelmix::CurrentRecorder() = recorder_.get();
    previousFactory_ = std::exchange(DefaultPlayerFactory, &qelmix::MakeCurrentRecorder);
    engine_ = MakeRef<TQelEngine>(app_, screen, true, 0);
    engine_->ManualMusicSteps = true;
    engine_->BarriersEnabled = false;
    engine_->DrawController->SetViewRect({0, 0, width, height});
    engine_->EngineOpen(Ref<TQelSource>::Share(&source), 0);
    if (engine_->DrawController->Drawer) engine_->DrawController->Drawer->OffScreen = 1;
    engine_->SetPause(false);
  }

  ~TShotSession() {
    engine_->StopAndWait();
    engine_.reset();
    DefaultPlayerFactory = previousFactory_;
    qelmix::CurrentRecorder() = nullptr;
  }

  TQelEngine& Engine() { return *engine_; }

  // One frame of the player's loop: the music's turn, the UI thread's messages, the engine's step.
  void Frame(bool draw) {
    engine_->StepMusic();
    if (app_) app_->ProcessAllMessages();
    engine_->MainLoop(!draw);
  }

  // Frames, without moving the clock, until the engine runs; false when it does not in time.
  bool WaitUntilRunning() {
    return WaitFor([&] {
      Frame(false);
      return engine_->Active;
    });
  }

  // Waits until the prepared slides cover the engine's show time and are ready to draw.
  bool WaitForSlides() {
    return WaitFor([&] {
      engine_->StepMusic();
      if (app_) app_->ProcessAllMessages();
      return TSlidesCache::CoversTime(engine_->Slides.get(), engine_->LoaderTime()) && engine_->AllSlidesReady(true);
    });
  }

  // Moves the scripted clock by ms and steps one frame.
  void Advance(double ms, bool draw) {
    recorder_->Now = recorder_->Now.load() + ms;
    Frame(draw);
  }

  // The frame at the engine's current show time, drawn and read back; nil when the GPU fails.
  Ref<TDirectBitmap> Shoot() {
    screen_->BeginDraw();
    screen_->Clear(0xFF000000, false);
    engine_->DrawFrame(true);
    screen_->EndDraw(false);
    auto frame = MakeRef<TDirectBitmap>(width_, height_, pfA8R8G8B8);
    T3DSurface* back = nullptr;
    if (!screen_->Renderer->GetDefaultRenderTarget(back) || !back || !back->ReadPixels(frame.get())) return nullptr;
    return frame;
  }

 private:
  template <class F>
  static bool WaitFor(F&& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  int32_t width_, height_;
  T3DScreen* screen_;
  TApplication* app_ = nullptr;
  Ref<qelmix::TRecordingPlayer> recorder_;
  TPlayerFactoryFunc previousFactory_ = nullptr;
  Ref<TQelEngine> engine_;
};

// The frame step: the largest divisor of every asked time that is at most 20 ms, so that the
// clock lands on each asked time exactly and advances evenly, which the frame interpolator
// passes through unchanged.
inline int64_t FrameStepFor(const std::vector<int64_t>& times) {
  int64_t g = 0;
  for (int64_t t : times) g = std::gcd(g, t);
  if (g == 0) return 20;
  for (int64_t d = 20; d > 1; --d)
    if (g % d == 0) return d;
  return 1;
}

// The frames at the asked show times (sorted), in that order; an error text instead when the
// show does not start or a frame cannot be drawn.
inline std::vector<Ref<TDirectBitmap>> ShootFrames(TShotSession& session, const std::vector<int64_t>& times,
                                                   std::string& error) {
  std::vector<Ref<TDirectBitmap>> frames;
  TQelEngine& engine = session.Engine();
  if (!session.WaitUntilRunning()) {
    error = "the show did not start: its slides or its music were not ready in time";
    return {};
  }
  // The music player's thread takes the start on its next turn: until then its clock stands.
  session.Frame(false);
  const int64_t step = FrameStepFor(times);
  int64_t now = 0;
  for (int64_t t : times) {
    // Once a show that does not repeat has ended, its clock stands at the end.
    while (now < t && engine.Active) {
      now += step;
      session.Advance(double(step), false);
    }
    // The clock stands at the show's length once a show that does not repeat has ended.
    const TQelSource& source = *engine.Source;
    const double expected = source.RepeatMode != 0 ? std::min(double(t), source.TotalLength) : double(t);
    if (engine.LoaderTime() != expected) {
      error = "the show clock stands at " + std::to_string(engine.LoaderTime()) + " ms, not at " + std::to_string(t);
      return {};
    }
    if (!session.WaitForSlides()) {
      error = "the slides at " + std::to_string(t) + " ms were not ready in time";
      return {};
    }
    Ref<TDirectBitmap> frame = session.Shoot();
    if (!frame) {
      error = "the frame at " + std::to_string(t) + " ms could not be read back";
      return {};
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

inline bool WriteFramePng(const std::string& path, TDirectBitmap& frame) {
  std::string pixels(size_t(frame.Width) * size_t(frame.Height) * 3, '\0');
  for (int32_t y = 0; y < frame.Height; ++y)
    for (int32_t x = 0; x < frame.Width; ++x) {
      const TFColorA c = frame.ColorARows[size_t(y)][size_t(x)];
      char* d = &pixels[(size_t(y) * size_t(frame.Width) + size_t(x)) * 3];
      d[0] = char(c.R), d[1] = char(c.G), d[2] = char(c.B);
    }
  return qelfx::WritePngFile(path, frame.Width, frame.Height, 3, pixels);
}

inline int QelShotMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TShotOptions o;
  if (const std::string problem = ParseShotOptions(args, o); !problem.empty()) {
    err << "qelshot: " << problem << "\nusage: qelshot [--size WxH] [--log] --at MS[,MS...] SHOW OUTDIR\n";
    return 2;
  }
  // From the opening on: what the show had refused or bounded is logged as it opens.
  struct TLogRoute {
    bool On;
    ~TLogRoute() {
      if (!On) return;
      EngineLog()->OutputProc = nullptr;
      ResetLog();
    }
  } route{o.Log};
  if (o.Log) {
    EngineLog()->OutputProc = [&err](const UString& line) { err << UToUtf8(line) << "\n"; };
    // The process log too: what the slides and the media refused or bounded of the show.
    auto log = MakeRef<TExclLog>();
    log->OutputProc = [&err](const UString& line) { err << UToUtf8(line) << "\n"; };
    SetLog(std::move(log));
  }
  // The player's pictures: those only FFmpeg decodes come through the loader it registers too.
  RegisterStillImageLoaders();
  TOpenedShow show = OpenShowForShots(o.Show);
  if (!show.Error.empty()) {
    err << "qelshot: " << show.Error << "\n";
    return 1;
  }
  if (plat::VideoDriver().empty() && !plat::VideoInit() && !plat::VideoInit("offscreen")) {
    err << "qelshot: no video driver\n";
    return 1;
  }
  T3DEngine* gpu = Is3DEngineAvailableHook() ? Get3DEngine() : nullptr;
  Ref<TRendererDevice> device = gpu ? gpu->CreateOffscreenDevice(o.Width, o.Height) : nullptr;
  auto screen = MakeRef<T3DScreen>();
  if (device) screen->SetDrawDevice(device.get());
  if (!device || !screen->CanRender()) {
    err << "qelshot: no GPU device\n";
    return 1;
  }
  std::string error;
  std::vector<Ref<TDirectBitmap>> frames;
  {
    TShotSession session(*show.Source, o.Width, o.Height, screen.get());
    frames = ShootFrames(session, o.Times, error);
  }
  if (!error.empty()) {
    err << "qelshot: " << error << "\n";
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(o.OutDir, ec);
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string path = (std::filesystem::path(o.OutDir) / ("frame-" + std::to_string(o.Times[i]) + ".png")).string();
    if (!WriteFramePng(path, *frames[i])) {
      err << "qelshot: cannot write " << path << "\n";
      return 1;
    }
    out << path << "\n";
  }
  return 0;
}

}  // namespace qelshot
