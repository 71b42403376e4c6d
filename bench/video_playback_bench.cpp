// A 1080p H.264 clip of 10 s at 30 frames a second shown as a slide shows it: the frame extractor
// decodes ahead into the player's YUV images on the GPU device (llvmpipe without a GPU), and each
// display frame takes the nearest frame and draws it through the video shader.
//
// Playback1080p30For10s runs in real time at 30 display frames a second and counts the frames
// dropped: a display frame that shows another frame than the one of its time, or that comes
// after its slot has passed. Beside it, decoding alone into YUV planes in memory at the same pace
// counts the frames that the decoder by itself cannot deliver in time. The aim is no drop that
// decoding alone would not have.
//
// Clip1080p30 takes the whole clip as fast as it goes through each path, beside the ffmpeg
// command's decode to null, for the time ratios; Clip1080p30NoDraw leaves the drawing out and
// waits for every frame, which shows the extractor's and the upload's share beside decoding alone,
// and Clip1080p30DrawOnly draws one frame as often, the drawing's share (its rows' time that of
// one frame), beside a plain 1080p texture drawn by GL alone in the same row, a few frames after
// every few of ours (the aim: within 1.5 times of it). Clip1080p30HalfSeen takes the
// whole path with the clip's left half off the screen, beside the clip seen whole: only the part
// seen is uploaded and drawn; Clip1080p30DrawOnlyHalfSeen the same for the drawing alone.
//
// Each /Qel row runs the path the player takes on this GPU (on a software renderer the frames
// turned into RGB by libswscale and drawn without colour tables, the output being sRGB); each
// /ShaderTwoTables row the path it took before it chose: YUV planes through the video shader
// with two colour tables.
//
// Before a clip's first frame, its draw is prepared on the first of its images as the video object
// prepares it when it attaches them, before its slide shows: a software GPU builds the code of a
// draw at its first draw (some 45 ms for this path), which the player pays there.
//
// The clip is made with the ffmpeg command on the first run and kept in the temporary folder.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Paired.h"
#include "PlainGLContext.h"
#include "UnitsMain.h"
#include "foundation/zuFileStream.h"
#include "imaging/SysBitmap.h"
#include "media/FFMpegDll2.h"
#include "media/QelVideoExtractor.h"
#include "media/QelVideoObject.h"
#include "platform/win/win.h"
#include "render3d/Dev3DCore.h"
#include "render3d/DrawManager3D3.h"
#include "slides/ColorGradeGenerator.h"

namespace {

using namespace qel;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080, kFrames = 300;
constexpr double kFrameMs = 1000.0 / 30;

const std::string& Clip() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "qel-bench-1080p30-h264.mp4").string();
    if (!std::filesystem::exists(p)) {
      const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -c:v libx264 "
                              "-preset veryfast -pix_fmt yuv420p '" + p + ".part.mp4' && mv '" + p + ".part.mp4' '" +
                              p + "'";
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    return p;
  }();
  return path;
}

// The player's source: software decoding on the decoder's own threads.
Ref<TFrameSource> OpenClip() {
  if (Clip().empty() || !InitFFMpeg()) return nullptr;
  Ref<TFrameSource> source = CreateFrameSource(OpenFileStreamRead(Utf8ToU(Clip())), u"clip.mp4", false, true);
  return source && source->Params.FrameCount == kFrames ? source : nullptr;
}

// Planes in memory: what decoding alone writes into.
class TMemoryYUV : public TYUVImage {
  QEL_CLASS(TMemoryYUV, TYUVImage)
  TMemoryYUV() : TYUVImage(kW, kH) {
    Planes[0] = CreateSysBitmap(kW, kH, pfY8);
    Planes[1] = CreateSysBitmap(kW / 2, kH / 2, pfY8);
    Planes[2] = CreateSysBitmap(kW / 2, kH / 2, pfY8);
  }
  Ref<TBitmap> LockPlane(int32_t i) override { return i < 3 ? Ref<TBitmap>(Planes[i]) : nullptr; }
  bool UnlockPlane(int32_t, Ref<TBitmap>& plane) override {
    plane.reset();
    return true;
  }
  void FlushPlanes() override {}
  Ref<TSysBitmap> Planes[3];
};

// The screen, the drawing manager and the colour tables the video shader reads.
struct Gpu {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;
  Ref<T3DDrawer> Drawer;
  Ref<TColorGradeWrapper> Grade, Grade2;
  TViewSettings View{};
  // What LoadShaders chose for this GPU.
  int8_t SoftwareGpu = -1;

  Gpu() {
    if (plat::VideoDriver().empty() && !plat::VideoInit("offscreen")) return;
    T3DEngine* engine = Is3DEngineAvailableHook() ? Get3DEngine() : nullptr;
    if (!engine) return;
    Device = engine->CreateOffscreenDevice(kW, kH);
    Screen = MakeRef<T3DScreen>();
    if (Device) Screen->SetDrawDevice(Device.get());
    if (!Screen->CanRender()) return;
    Drawer = MakeRef<T3DDrawer>(Screen.get());
    Drawer->LoadShaders();
    Drawer->OffScreen = 1;
    Grade = MakeRef<TColorGradeWrapper>(nullptr);
    Grade2 = MakeRef<TColorGradeWrapper>(nullptr);
    View.Viewport = {0, 0, kW, kH};
    View.DrawRect = {0, 0, float(kW), float(kH)};
    View.DrawSize = {float(kW), float(kH)};
  }
  bool Ready() const { return Drawer != nullptr; }
};

// Kept to the end of the process: the device outlives every benchmark and the units' end.
Gpu& TheGpu() {
  static Gpu* gpu = new Gpu;
  return *gpu;
}

// How the frames are drawn: as the player chooses (on a software GPU turned into RGB on the CPU
// and drawn without a colour table, the output being sRGB), or as it did before it chose, YUV
// planes through the video shader with two colour tables.
enum class TVideoPath { Player, ShaderTwoTables };

// The params of a frame's draw on the path.
TVideoDrawParams DrawParams(TVideoPath path) {
  Gpu& g = TheGpu();
  TVideoDrawParams params;
  params.Crop = {0, 0, float(kW), float(kH)};
  if (path == TVideoPath::ShaderTwoTables) {
    Ref<TSysBitmap> lattice = GetOutputColorLattice(false, nullptr);
    g.Grade->Update(g.Screen.get(), fk_Color, lattice.get());
    g.Grade2->Update(g.Screen.get(), fk_Color, lattice.get());
    params.Mask = {0.5f, g.Grade->Texture.get(), g.Grade2->Texture.get(), 1};
  }
  return params;
}

class TFrameItem : public TDrawItem {
  QEL_CLASS(TFrameItem, TDrawItem)
  void Draw(T3DDrawer* d) override {
    d->DrawVideoFrame(Frame, {Left, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, DrawParams(Path));
  }
  TYUVImage* Frame = nullptr;
  TVideoPath Path = TVideoPath::Player;
  // Where the frame's left edge lies on the screen: below 0 part of it is off the screen.
  float Left = 0;
};

// Sets the drawer for the path: the images the extractor is given then are of its layout.
void ChoosePath(TVideoPath path) {
  Gpu& g = TheGpu();
  if (!g.Ready()) return;
  if (g.SoftwareGpu < 0) g.SoftwareGpu = g.Drawer->VideoOnCpu.load();
  g.Drawer->VideoOnCpu = path == TVideoPath::Player ? g.SoftwareGpu : 0;
}

// The extractor over the clip with as many device images as the player gives it, the draw of the
// path prepared on the first as the video object prepares it when it attaches its images (before
// its slide shows), the first frame decoded.
Ref<TQelVideoExtractor> OpenExtractor(TVideoPath path) {
  Ref<TFrameSource> source = OpenClip();
  if (!source || !TheGpu().Ready()) return nullptr;
  Ref<TQelVideoExtractor> e = TQelVideoExtractor::Create(source);
  T3DDrawer& drawer = *TheGpu().Drawer;
  const TVideoDrawParams warm = DrawParams(path);
  AddPlayerImages(*e, drawer, kW, kH, drawer.VideoOnCpu > 0, &warm);
  e->Request(0, true);
  return e;
}

// One display frame as the video object makes it: the nearest frame, or the one asked for and
// waited for when the nearest is unusable; drawn and finished. False when a wrong frame showed.
bool ShowFrame(TQelVideoExtractor& e, TFrameItem& item, double t, bool draw = true) {
  TFrameSlot slot;
  // Without drawing, every frame is waited for before it is taken: the extractor's own pace. Asked
  // for after a take that fell short, it would come after the frame the take has the extractor
  // decode next, and the decoder would go back to the key frame for it.
  if (!draw) e.Request(t, true);
  e.TakeFrame(slot, t, 30);
  if (!slot.Image || slot.Image->Invalid.load() || slot.FrameIndex < 0) {
    e.PutBack(slot);
    e.Request(t, true);
    e.TakeFrame(slot, t, 30);
  }
  const bool right = slot.Image && slot.FrameIndex == e.FrameAt(t);
  if (slot.Image && draw) {
    item.Frame = slot.Image.get();
    TheGpu().Drawer->DrawWithView(&item, TheGpu().View);
    glFinish();
  }
  e.PutBack(slot);
  return right;
}

// Runs show(k) at each display frame's time for the clip's length; counts the display frames
// that show(k) calls wrong and those that ended after their slot.
template <class Show>
void RealTime(benchmark::State& state, Show&& show) {
  int dropped = 0, wrong = 0, late = 0;
  const auto start = Clock::now();
  for (int k = 0; k < kFrames; ++k) {
    const auto due = start + std::chrono::microseconds(int64_t(k * kFrameMs * 1000));
    std::this_thread::sleep_until(due);
    const bool right = show(k);
    const bool missed = Clock::now() > due + std::chrono::microseconds(int64_t(kFrameMs * 1000));
    wrong += !right;
    late += missed;
    dropped += !right || missed;
  }
  state.counters["dropped"] = dropped;
  state.counters["wrong"] = wrong;
  state.counters["late"] = late;
}

void PlaybackQel(benchmark::State& state, TVideoPath path) {
  ChoosePath(path);
  Ref<TQelVideoExtractor> e = OpenExtractor(path);
  if (!e) return state.SkipWithError("no clip, no FFmpeg or no GPU device");
  auto item = MakeRef<TFrameItem>();
  item->Path = path;
  for (auto _ : state) RealTime(state, [&](int k) { return ShowFrame(*e, *item, k * kFrameMs); });
  e->Stop();
}

void PlaybackDecodeAlone(benchmark::State& state) {
  Ref<TFrameSource> source = OpenClip();
  if (!source) return state.SkipWithError("no clip or no FFmpeg");
  auto image = MakeRef<TMemoryYUV>();
  for (auto _ : state)
    RealTime(state, [&](int k) { return source->SeekToFrame(k) && source->RenderToYUV(*image); });
}

// With draw off, only the extractor's decoding and upload, each frame waited for: where the time
// of the whole path goes. With left below 0 the frame is drawn that far off the screen's left.
void ClipQel(benchmark::State& state, bool draw, TVideoPath path, float left) {
  ChoosePath(path);
  Ref<TQelVideoExtractor> e = OpenExtractor(path);
  if (!e) return state.SkipWithError("no clip, no FFmpeg or no GPU device");
  auto item = MakeRef<TFrameItem>();
  item->Path = path;
  item->Left = left;
  for (auto _ : state) {
    int wrong = 0;
    for (int k = 0; k < kFrames; ++k) wrong += !ShowFrame(*e, *item, k * kFrameMs, draw);
    state.counters["wrong"] = wrong;
  }
  e->Stop();
}

// The reference of the drawing: a plain 1080p picture texture drawn by GL alone.
class PlainQuad {
 public:
  PlainQuad() {
    std::vector<uint32_t> pixels(size_t(kW) * kH);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    gl_.Enter();
    if (!gl_.Program) gl_.SetUpQuadTarget(kW, kH);
    texture_ = bench::PlainGLContext::PixelTexture(kW, kH, pixels.data(), GL_LINEAR);
    const float w = kW, h = kH;
    const float quad[6][12] = {{0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1}, {w, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1},
                               {w, h, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1},
                               {w, h, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1}, {0, h, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1}};
    glBindBuffer(GL_ARRAY_BUFFER, gl_.Vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    gl_.Leave();
  }
  ~PlainQuad() {
    gl_.Enter();
    glDeleteTextures(1, &texture_);
    gl_.Leave();
  }
  PlainQuad(const PlainQuad&) = delete;
  PlainQuad& operator=(const PlainQuad&) = delete;

  // Its context current, with the quad's program, target and texture bound.
  void Enter() {
    gl_.Enter();
    glUseProgram(gl_.Program);
    glBindFramebuffer(GL_FRAMEBUFFER, gl_.Fbo);
    glBindVertexArray(gl_.Vao);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }
  void Leave() { gl_.Leave(); }
  void Frame() {
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    glFinish();
  }

 private:
  static bench::PlainGLContext& Context() {
    static bench::PlainGLContext* gl = new bench::PlainGLContext;  // kept, as the device is
    return *gl;
  }
  bench::PlainGLContext& gl_ = Context();
  GLuint texture_ = 0;
};

// Only the drawing: one decoded frame drawn and finished each iteration. Beside the plain quad,
// the quad drawn four frames after every four of ours, in the same row.
void DrawOnly(benchmark::State& state, TVideoPath path, float left, bool besidePlainQuad) {
  ChoosePath(path);
  Ref<TQelVideoExtractor> e = OpenExtractor(path);
  if (!e) return state.SkipWithError("no clip, no FFmpeg or no GPU device");
  auto item = MakeRef<TFrameItem>();
  item->Path = path;
  item->Left = left;
  TFrameSlot slot;
  e->TakeFrame(slot, 0, 30);
  item->Frame = slot.Image.get();
  auto draw = [&] {
    TheGpu().Drawer->DrawWithView(item.get(), TheGpu().View);
    glFinish();
  };
  if (besidePlainQuad) {
    PlainQuad plain;
    bench::RunPaired(state, "PlainQuad", draw, [&] { plain.Frame(); }, 4, [&] { plain.Enter(); }, [&] { plain.Leave(); });
  } else {
    for (auto _ : state) draw();
  }
  e->PutBack(slot);
  e->Stop();
}

void ClipDecodeAlone(benchmark::State& state) {
  Ref<TFrameSource> source = OpenClip();
  if (!source) return state.SkipWithError("no clip or no FFmpeg");
  auto image = MakeRef<TMemoryYUV>();
  for (auto _ : state)
    for (int k = 0; k < kFrames; ++k)
      if (!source->SeekToFrame(k) || !source->RenderToYUV(*image)) state.SkipWithError("a frame failed");
}

// The command's whole run, its start-up included.
void ClipCommand(benchmark::State& state) {
  if (Clip().empty()) return state.SkipWithError("no clip");
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + Clip() + "' -an -f null -";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}

}  // namespace

int main(int argc, char** argv) {
  // One run each: a run is seconds long, and the clip's frames are decoded once per run.
  auto once = [](benchmark::internal::Benchmark* b) {
    b->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  const TVideoPath player = TVideoPath::Player, before = TVideoPath::ShaderTwoTables;
  once(benchmark::RegisterBenchmark("Playback1080p30For10s/Qel", PlaybackQel, player));
  once(benchmark::RegisterBenchmark("Playback1080p30For10s/ShaderTwoTables", PlaybackQel, before));
  once(benchmark::RegisterBenchmark("Playback1080p30For10s/DecodeAlone", PlaybackDecodeAlone));
  once(benchmark::RegisterBenchmark("Clip1080p30/Qel", ClipQel, true, player, 0.0f));
  once(benchmark::RegisterBenchmark("Clip1080p30/ShaderTwoTables", ClipQel, true, before, 0.0f));
  once(benchmark::RegisterBenchmark("Clip1080p30/DecodeAlone", ClipDecodeAlone));
  once(benchmark::RegisterBenchmark("Clip1080p30/Command", ClipCommand));
  once(benchmark::RegisterBenchmark("Clip1080p30NoDraw/Qel", ClipQel, false, player, 0.0f));
  once(benchmark::RegisterBenchmark("Clip1080p30NoDraw/ShaderTwoTables", ClipQel, false, before, 0.0f));
  once(benchmark::RegisterBenchmark("Clip1080p30NoDraw/DecodeAlone", ClipDecodeAlone));
  // The clip with its left half off the screen beside the clip seen whole, both the player's path.
  once(benchmark::RegisterBenchmark("Clip1080p30HalfSeen/Qel", ClipQel, true, player, -kW / 2.0f));
  once(benchmark::RegisterBenchmark("Clip1080p30HalfSeen/WholeSeen", ClipQel, true, player, 0.0f));
  // The drawing alone, a row's time that of one frame of the clip's 300.
  auto frames = [](benchmark::internal::Benchmark* b) {
    return b->Arg(1)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
  };
  frames(benchmark::RegisterBenchmark("Clip1080p30DrawOnly/Qel", DrawOnly, player, 0.0f, true))->UseManualTime();
  frames(benchmark::RegisterBenchmark("Clip1080p30DrawOnly/ShaderTwoTables", DrawOnly, before, 0.0f, false))->UseRealTime();
  frames(benchmark::RegisterBenchmark("Clip1080p30DrawOnlyHalfSeen/Qel", DrawOnly, player, -kW / 2.0f, false))->UseRealTime();
  frames(benchmark::RegisterBenchmark("Clip1080p30DrawOnlyHalfSeen/WholeSeen", DrawOnly, player, 0.0f, false))->UseRealTime();
  return qel::bench::RunWithUnits(argc, argv);
}
