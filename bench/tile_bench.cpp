// Tiled textures: preparing a picture's tiles (paint with borders, upload, mip levels) beside a
// plain upload of the same pixels, and a 6000 x 4000 photo drawn scaled to 1920 x 1080 through
// tiles and mip levels beside one plain-GL textured quad of the same picture.
#include <cstring>
#include <vector>

#include "Paired.h"
#include "PlainGLContext.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "imaging/SysBitmap.h"
#include "platform/win/win.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DExt2.h"

using namespace qel;

namespace {

constexpr int kW = 1920, kH = 1080, kPhotoW = 6000, kPhotoH = 4000;

Ref<TSysBitmap> Photo(int w, int h) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
  for (int y = 0; y < h; ++y) {
    TFColorA* row = b->Row32(y);
    for (int x = 0; x < w; ++x)
      row[x] = {uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x ^ y) & 0xFF), 255};
  }
  return b;
}

struct QelScene {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;
  Ref<TTextureManager6> Manager;

  QelScene() {
    plat::VideoInit();
    T3DEngine* engine = Get3DEngine();
    if (!engine) return;
    Device = engine->CreateOffscreenDevice(kW, kH);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.get());
    Screen->PacingSleep = [](uint32_t) {};
    Manager = MakeRef<TTextureManager6>(Screen.get());
  }
  bool Ok() const { return Screen && Screen->CanRender(); }
};

QelScene& Scene() {
  static QelScene scene;
  return scene;
}

Ref<TSysBitmap>& SharedPhoto(int w, int h) {
  static Ref<TSysBitmap> photo;
  if (!photo || photo->Width != w || photo->Height != h) photo = Photo(w, h);
  return photo;
}

// ---- ours ----------------------------------------------------------------------------------------

// Each round hands the tiles back and prepares them again: recycled tiles, repainted and uploaded.
void PrepareQel(benchmark::State& state, bool mipMapped) {
  QelScene& s = Scene();
  if (!s.Ok()) return state.SkipWithError("no GPU device");
  const int w = int(state.range(0)), h = w * 2 / 3;
  Ref<TSysBitmap> photo = SharedPhoto(w, h);
  auto mt = MakeRef<TMultiTexture6>(s.Manager.get());
  mt->SetSource(photo.get(), 0, photo->BoundsRect(), 1, 1, false, false);
  mt->MipMapped = mipMapped;
  for (auto _ : state) {
    mt->ReleaseTiles();
    mt->PrepareTiles();
    glFinish();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}

// ---- plain GL ------------------------------------------------------------------------------------

struct PlainGL : bench::PlainGLContext {
  PlainGL() {
    Enter();
    SetUpQuadTarget(kW, kH);
    const float quad[6][12] = {{0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1},   {0, kH, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1},
                               {kW, kH, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1},
                               {kW, kH, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1}, {kW, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1}};
    glBindBuffer(GL_ARRAY_BUFFER, Vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    Leave();
  }

  // A texture of the picture's size, with a mip chain when asked, sampled as the tiles are:
  // clamped at the edges, as a picture is drawn (wrapping would bleed the opposite edge into the
  // border pixels, and costs the software rasterizer less per sample than clamping does).
  static GLuint PictureTexture(int w, int h, bool mipMapped) {
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (mipMapped) glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipMapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!mipMapped) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return t;
  }
  // The picture's rows in one block, as a plain-GL program would hold them.
  static std::vector<uint8_t> Pixels(const TSysBitmap& photo) {
    std::vector<uint8_t> px(size_t(photo.Width) * size_t(photo.Height) * 4);
    for (int y = 0; y < photo.Height; ++y)
      std::memcpy(&px[size_t(y) * size_t(photo.Width) * 4], photo.Row32(y), size_t(photo.Width) * 4);
    return px;
  }
  static void Upload(const std::vector<uint8_t>& px, int w, int h, bool mipMapped) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    if (mipMapped) glGenerateMipmap(GL_TEXTURE_2D);
  }
};

PlainGL& Plain() {
  Scene();  // the renderer's context first, so that Leave restores it
  static PlainGL gl;
  return gl;
}

void PrepareGL(benchmark::State& state, bool mipMapped) {
  PlainGL& g = Plain();
  const int w = int(state.range(0)), h = w * 2 / 3;
  const std::vector<uint8_t> px = PlainGL::Pixels(*SharedPhoto(w, h));
  g.Enter();
  const GLuint t = PlainGL::PictureTexture(w, h, mipMapped);
  for (auto _ : state) {
    PlainGL::Upload(px, w, h, mipMapped);
    glFinish();
  }
  glDeleteTextures(1, &t);
  g.Leave();
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}

// The photo drawn through the tiles, and the same photo drawn as one texture with plain GL two frames
// after every two.
void FrameQel(benchmark::State& state) {
  QelScene& s = Scene();
  if (!s.Ok()) return state.SkipWithError("no GPU device");
  Ref<TSysBitmap> photo = SharedPhoto(kPhotoW, kPhotoH);
  auto mt = MakeRef<TMultiTexture6>(s.Manager.get());
  mt->SetSource(photo.get(), 0, photo->BoundsRect(), 1, 1, false, false);
  mt->MipMapped = 1;
  mt->PrepareTiles();
  const float kx = float(kW) / kPhotoW, ky = float(kH) / kPhotoH;

  PlainGL& g = Plain();
  const std::vector<uint8_t> px = PlainGL::Pixels(*photo);
  g.Enter();
  const GLuint t = PlainGL::PictureTexture(kPhotoW, kPhotoH, true);
  PlainGL::Upload(px, kPhotoW, kPhotoH, true);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, 4.0f);
  g.Leave();

  bench::RunPaired(
      state, "PlainGL",
      [&] {
        s.Screen->BeginDraw();
        s.Screen->Clear(0xFF000000, false);
        mt->Draw2D({0, 0}, {0, 0}, {kW / 2.0f, kH / 2.0f, -float(kH)}, {kx, 0}, {0, ky});
        s.Screen->EndDraw(false);
        glFinish();
      },
      [&] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        glFinish();
      },
      2,
      [&] {
        g.Enter();
        glUseProgram(g.Program);
        glBindFramebuffer(GL_FRAMEBUFFER, g.Fbo);
        glBindVertexArray(g.Vao);
        glBindTexture(GL_TEXTURE_2D, t);
      },
      [&] { g.Leave(); });

  g.Enter();
  glDeleteTextures(1, &t);
  g.Leave();
}

}  // namespace

int main(int argc, char** argv) {
  // One run of each path reads 0.8 to 1.4 on a shared host: the preparing paths take turns, 5
  // times each, and their medians are compared; the frame row times both paths itself, 5 times,
  // and its median ratio is given.
  std::vector<char*> args = qel::bench::InTurns(argc, argv, "--benchmark_repetitions=5");
  return qel::bench::RunWithUnits(int(args.size()) - 1, args.data(), [] {
    for (const auto& [name, mip] : {std::pair{"Prepare", false}, {"PrepareMip", true}}) {
      benchmark::RegisterBenchmark((std::string(name) + "/Qel").c_str(), PrepareQel, mip)
          ->Arg(3000)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string(name) + "/PlainGL").c_str(), PrepareGL, mip)
          ->Arg(3000)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("PhotoFrame/Qel", FrameQel)->Arg(kPhotoW)->UseManualTime()->Unit(benchmark::kMillisecond);
  });
}
