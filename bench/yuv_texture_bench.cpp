// A 1920 x 1080 YUV 4:2:0 frame per iteration: written into the planes of a YUV image, padded,
// uploaded and converted to RGB by the video shader into a 1920 x 1080 target; beside libswscale
// converting the same frame to RGBA on the CPU.
#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#ifdef QEL_BENCH_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "render3d/ShaderTables.h"
#include "render3d/YUVImage.h"

using namespace qel;

namespace {

// Both benchmarks take their input from one synthetic frame that Frame() builds on first use and
// then shares, so they convert identical bytes. The GPU path builds its device, textures and
// shader once in QelVideo's constructor, and ShowFrame then carries the planes through lock, copy,
// flush and draw in each iteration. ShowFrame needs a constructor that ran to its end, which the
// caller checks through Renderer. The CPU path is compiled only when QEL_BENCH_HAVE_SWSCALE is
// defined, and keeps its context and output buffer outside the timed loop.
constexpr int kW = 1920, kH = 1080;

struct FramePlanes {
  std::vector<uint8_t> Y, U, V;
  // V takes its size from U, so U must stay declared before it. Each chroma plane holds 960 x 540
  // = 518400 bytes, a quarter of Y.
  FramePlanes() : Y(size_t(kW) * kH), U(size_t(kW / 2) * (kH / 2)), V(U.size()) {
    // The modulus keeps luma within 16..235, and the row term shifts the pattern from line to
    // line: i = 1920 gives 16 + 13443 % 220 = 39.
    for (size_t i = 0; i < Y.size(); ++i) Y[i] = uint8_t(16 + (i * 7 + i / kW * 3) % 220);
    for (size_t i = 0; i < U.size(); ++i) U[i] = uint8_t(16 + (i * 5) % 225), V[i] = uint8_t(240 - (i * 3) % 225);
  }
};

const FramePlanes& Frame() {
  static const FramePlanes frame;
  return frame;
}

struct QelVideo {
  Ref<T3DEngine> Engine;
  Ref<TRendererDevice> Device;
  Ref<T3DRenderer> Renderer;
  Ref<T3DScreen> Screen;
  Ref<T3DYUV> Image;
  Ref<T3DTexture> Cube;
  Ref<T3DVertexList> List;
  Ref<TShader> VideoShader;

  QelVideo() {
    Engine = Create3DEngineHook();
    Device = Engine->CreateOffscreenDevice(kW, kH);
    Renderer = Engine->CreateRenderer(Device.get(), 0);
    // Leaves the remaining members null when there is no renderer; YUVFrameQel tests Renderer
    // before it draws.
    if (!Renderer) return;
    Screen = MakeRef<T3DScreen>();
    Screen->Renderer = Renderer;
    Image = MakeRef<T3DYUV>(Screen.get(), kW, kH, false);
    Cube = Renderer->CreateVolumeTexture(32, 32, 32);
    auto* surface = static_cast<TVolumeSurface*>(Cube->GetSurface(0));
    Ref<TBitmap> box = surface->LockBox(0, 0, 0, 0, 32, 32, 32);
    // Fills the volume with even ramps, one axis per colour byte. The slices lie one below another
    // in the locked bitmap, so slice z starts at row z * 32: x = 31, y = 0, z = 16 is in row 512
    // and gets {131, 0, 255, 255}.
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          static_cast<TSysBitmap*>(box.get())->Row32(z * 32 + y)[x] = {uint8_t(z * 255 / 31), uint8_t(y * 255 / 31),
                                                                       uint8_t(x * 255 / 31), 255};
    surface->UnlockBox(0, box);
    Cube->SetFilter(1);
    List = Renderer->CreateVertexList(0, 0, 0);
    VideoShader = MakeRef<TShader>(Screen.get(), PixelShaderTable2[1]);
    // Maps target pixels to clip space with y pointing down: x 0..1920 becomes -1..1 and y 0..1080
    // becomes 1..-1. The other two transforms are identity, so vertices can be given in pixels.
    const float p[4][4] = {{2.0f / kW, 0, 0, 0}, {0, -2.0f / kH, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}};
    const float id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Renderer->SetTransform(0, id);
    Renderer->SetTransform(1, id);
    Renderer->SetTransform(2, p);
  }

  // What a frame source does with a decoded frame, then the draw.
  void ShowFrame(const FramePlanes& f) {
    const std::vector<uint8_t>* data[] = {&f.Y, &f.U, &f.V};
    for (int i = 0; i < 3; ++i) {
      const int w = i ? kW / 2 : kW, h = i ? kH / 2 : kH;
      Ref<TBitmap> plane = Image->LockPlane(i);
      auto* rows = static_cast<TSysBitmap*>(plane.get());
      // Copied row by row because the source is tightly packed, while the locked bitmap has its
      // own row layout.
      for (int y = 0; y < h; ++y) std::memcpy(rows->Row8(y), data[i]->data() + size_t(y) * size_t(w), size_t(w));
      Image->UnlockPlane(i, plane);
    }
    Image->FlushPlanes();
    T3DTexture* textures[] = {Image->YTexture->GetTexture(), Image->UTexture->GetTexture(),
                              Image->VTexture->GetTexture(), Cube.get(), Cube.get()};
    for (int i = 0; i < 3; ++i) textures[i]->SetAddressMode(1, 1), textures[i]->SetFilter(1);
    const TSize a = Image->YTexture->AlignedSize;
    // Limits sampling to the picture's part of the padded texture: an aligned height of 1088, for
    // example, would give v = 1080 / 1088, about 0.993. The one pair of coordinates serves all
    // three planes.
    const float u = float(kW) / float(a.Width), v = float(kH) / float(a.Height);
    // Two triangles as x, y, u, v, sharing the diagonal from the top left to the bottom right
    // corner.
    const float c[6][4] = {{0, 0, 0, 0}, {0, kH, 0, v}, {kW, kH, u, v}, {0, 0, 0, 0}, {kW, kH, u, v}, {kW, 0, u, 0}};
    TVertexParams q[6];
    for (int i = 0; i < 6; ++i) {
      q[i] = TVertexParams{};
      q[i].X = c[i][0], q[i].Y = c[i][1], q[i].TexCoord[0] = c[i][2], q[i].TexCoord[1] = c[i][3];
      q[i].Color = 0xFFFFFFFF;
    }
    const TRect all{0, 0, kW, kH};
    TDrawOperator* shader = VideoShader->DeviceShader.get();
    Renderer->BeginScene();
    Renderer->SetViewport(all, 0, 1);
    Renderer->SetPixelShader(shader);
    Renderer->SetShaderParams(0, std::vector<float>{1.7927411f, 0.53290904f, 0.2132483f, 2.1124017f});
    Renderer->SetShaderParams(1, std::vector<float>{0, 0, 0, 0});
    List->SetPrimitives(0, 2, 3);
    List->SetVertices(0, q, 0, 6);
    Renderer->Draw(textures, 5, List.get(), shader);
    Renderer->SetPixelShader(nullptr);
    Renderer->EndScene();
    // Waits for the GPU to finish, otherwise an iteration could time little more than queueing the
    // commands.
    glFinish();
  }
};

void YUVFrameQel(benchmark::State& state) {
  // Static, so that the setup is done once even if the library calls this function several times
  // to settle the iteration count.
  static QelVideo video;
  if (!video.Renderer) return state.SkipWithError("no GPU device");
  for (auto _ : state) video.ShowFrame(Frame());
  state.SetItemsProcessed(state.iterations());
}

#ifdef QEL_BENCH_HAVE_SWSCALE
void YUVFrameSwscale(benchmark::State& state) {
  const FramePlanes& f = Frame();
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Reads BT.709 limited-range input (0) and writes full-range output (1), with brightness 0 and
  // contrast and saturation at 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(ctx, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
  const uint8_t* src[3] = {f.Y.data(), f.U.data(), f.V.data()};
  const int srcStride[3] = {kW, kW / 2, kW / 2};
  uint8_t* dst[1] = {rgba.data()};
  const int dstStride[1] = {kW * 4};
  for (auto _ : state) {
    sws_scale(ctx, src, srcStride, 0, kH, dst, dstStride);
    benchmark::DoNotOptimize(rgba.data());
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    // The argument only adds the height to the reported name; the functions take their size from
    // kW and kH.
    benchmark::RegisterBenchmark("YUVFrame/Qel", YUVFrameQel)->Arg(kH)->Unit(benchmark::kMillisecond);
  #ifdef QEL_BENCH_HAVE_SWSCALE
    benchmark::RegisterBenchmark("YUVFrame/Swscale", YUVFrameSwscale)->Arg(kH)->Unit(benchmark::kMillisecond);
  #endif
  }, qel::bench::TUnitsAtEnd::LeftToExit);
}
