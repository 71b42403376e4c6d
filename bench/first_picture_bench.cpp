// Time to the first picture: a show of eight 4000 x 3000 JPEG photographs (made here with our own
// encoder, each fitted to the slide as a photo show places it) opened as a project folder and
// played on a 1920 x 1080 off-screen screen, from the open to the first frame drawn with the first
// photograph and finished by the GPU (FirstPicture/Qel), beside libjpeg-turbo decoding that first
// photograph alone at full size from memory (FirstPicture/Turbo). Aim: within 1.5x.
//
// The two are repeated in turns (nine times each, in a random order) and their medians compared:
// on a shared host the decode alone took from 87 to 163 ms in runs a few seconds apart, so two
// rows measured one after the other compared the host's moments more than the two paths. A
// command line's own repetition flags win.
//
// Every open reads a folder of its own (hard links to the same files), so that no picture decoded
// by an earlier open is found again.
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "../tests/imaging/JpegEncode.h"
#include "OffscreenScreen.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "platform/win/win.h"
#include "player/kvQelSlideLoader2.h"
#include "qelshot/QelShotTool.h"

#ifdef QEL_BENCH_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

using namespace qel;

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr int32_t kPhotoW = 4000, kPhotoH = 3000;
constexpr int32_t kPhotos = 8;

namespace fs = std::filesystem;

// A photograph's worth of detail: colour ramps under fine grain, so that the file is as large
// as a camera's at quality 90 and its decoding as costly.
std::string MakePhoto(uint32_t seed) {
  test::JpegEncoding e;
  e.Width = kPhotoW, e.Height = kPhotoH, e.Quality = 90;
  e.Samples.resize(size_t(kPhotoW) * size_t(kPhotoH) * 3);
  uint32_t r = seed * 2654435761u + 1;
  for (int32_t y = 0; y < kPhotoH; ++y) {
    uint8_t* p = &e.Samples[size_t(y) * size_t(kPhotoW) * 3];
    for (int32_t x = 0; x < kPhotoW; ++x, p += 3) {
      r = r * 1664525u + 1013904223u;
      const int grain = int((r >> 24) & 15) - 8;
      p[0] = uint8_t(std::clamp(int(x * 255 / kPhotoW) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(y * 255 / kPhotoH) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int((seed * 40 + (x + y) / 30) % 256) + grain, 0, 255));
    }
  }
  return test::EncodeJpeg(e);
}

std::string ProjectText() {
  std::string text = "[Main]\nminorversion=34\nopt_scr_width=1920\nopt_scr_height=1080\nopt_repeat=stop\n[Times]\n";
  text += "opt_slidescount=" + std::to_string(kPhotos) + "\n";
  for (int32_t i = 1; i <= kPhotos; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 4000) + "\n";
  for (int32_t i = 1; i <= kPhotos; ++i)
    text += "[Slide" + std::to_string(i) + "]\nbstyle=0\nbcolor=0\nobject Container: Root\n  object p: Image\n" +
            "    ImageName=pictures\\p" + std::to_string(i) + ".jpg\n  end\nend\n";
  return text;
}

// The photographs, made once, and a project folder for every open; all removed at the end.
struct Photos {
  fs::path Root;
  std::string First;  // the first photograph's bytes
  std::string Project = ProjectText();
  int64_t Opened = 0;

  Photos() {
    Root = fs::temp_directory_path() / ("qel-first-picture-" + std::to_string(::getpid()));
    fs::create_directories(Root / "files");
    for (int32_t i = 1; i <= kPhotos; ++i) {
      const std::string bytes = MakePhoto(uint32_t(i));
      if (i == 1) First = bytes;
      std::ofstream(Root / "files" / ("p" + std::to_string(i) + ".jpg"), std::ios::binary) << bytes;
    }
  }
  ~Photos() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }

  fs::path NewProject() {
    const fs::path dir = Root / ("show" + std::to_string(Opened++));
    fs::create_directories(dir / "pictures");
    std::ofstream(dir / "Project.qel", std::ios::binary) << Project;
    for (int32_t i = 1; i <= kPhotos; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      fs::create_hard_link(Root / "files" / name, dir / "pictures" / name);
    }
    return dir;
  }
};

Photos& ThePhotos() {
  static Photos photos;
  return photos;
}

using Stage = bench::OffscreenScreen;

Stage& TheStage() {
  static Stage stage(kW, kH);
  return stage;
}

// Seconds from the open of the project to its first frame drawn; negative when it did not start.
// The show's loader has ended when it returns: the engine hands its loader over to end as it
// stops, and a loader still preparing the next slides would take the cores from the next open,
// which a player opening its show finds idle.
double OpenToFirstFrame(Stage& s, const fs::path& project) {
  const auto start = std::chrono::steady_clock::now();
  qelshot::TOpenedShow show = qelshot::OpenShowForShots(project.string());
  if (!show.Error.empty()) return -1;
  Ref<TQelSlideLoader> loader;
  double seconds = -1;
  {
    qelshot::TShotSession session(*show.Source, kW, kH, s.Screen.get());
    loader = session.Engine().SlideLoader;
    if (session.WaitUntilRunning()) {
      s.Screen->BeginDraw();
      s.Screen->Clear(0xFF000000, false);
      const bool drawn = session.Engine().DrawFrame(true);
      s.Screen->EndDraw(false);
      glFinish();
      if (drawn) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  if (loader) loader->WaitFor();
  return seconds;
}

void FirstPictureQel(benchmark::State& state) {
  Stage& s = TheStage();
  if (!s.Ready()) return state.SkipWithError("no GPU device");
  Photos& photos = ThePhotos();
  // The first open warms the GPU, the shaders and the loaders up.
  if (OpenToFirstFrame(s, photos.NewProject()) < 0) return state.SkipWithError("the show did not start");
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path project = photos.NewProject();
    state.ResumeTiming();
    const double seconds = OpenToFirstFrame(s, project);
    if (seconds < 0) return state.SkipWithError("the show did not start");
    state.SetIterationTime(seconds);
  }
}

#ifdef QEL_BENCH_HAVE_TURBOJPEG
void FirstPictureTurbo(benchmark::State& state) {
  const std::string& file = ThePhotos().First;
  std::vector<unsigned char> pixels(size_t(kPhotoW) * size_t(kPhotoH) * 3);
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(file.data()), file.size(), pixels.data(), kPhotoW,
                      0, kPhotoH, TJPF_RGB, 0) != 0) {
      state.SkipWithError(tjGetErrorStr2(handle));
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  tjDestroy(handle);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = qel::bench::InTurns(argc, argv, "--benchmark_repetitions=9");
  return qel::bench::RunWithUnits(int(args.size()) - 1, args.data(), [] {
    benchmark::RegisterBenchmark("FirstPicture/Qel/12Mpx", FirstPictureQel)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  #ifdef QEL_BENCH_HAVE_TURBOJPEG
    benchmark::RegisterBenchmark("FirstPicture/Turbo/12Mpx", FirstPictureTurbo)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  #endif
  }, qel::bench::TUnitsAtEnd::LeftToExit);
}
