// A 1920 x 1080 frame of 1,000 textured quads and a 4096 x 4096 upload through the renderer, beside
// the same work done with plain GL calls on a context of the benchmark's own.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "Paired.h"
#include "PlainGLContext.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "imaging/SysBitmap.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/ShaderSources.h"

using namespace qel;

namespace {

constexpr int kW = 1920, kH = 1080, kQuads = 1000, kTex = 64, kUpload = 4096;

struct QuadPlace {
  float X, Y;
};

std::vector<QuadPlace> Places() {
  std::vector<QuadPlace> p;
  for (int i = 0; i < kQuads; ++i) p.push_back({float((i * 97) % (kW - 48)), float((i * 53) % (kH - 48))});
  return p;
}

std::vector<uint32_t> TexturePixels(int size) {
  std::vector<uint32_t> px(size_t(size) * size_t(size));
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  return px;
}

void Quad(TVertexParams v[6], float x, float y) {
  const float c[6][4] = {{x, y, 0, 0}, {x, y + 48, 0, 1}, {x + 48, y + 48, 1, 1},
                         {x, y, 0, 0}, {x + 48, y + 48, 1, 1}, {x + 48, y, 1, 0}};
  for (int i = 0; i < 6; ++i) {
    v[i] = TVertexParams{};
    v[i].X = c[i][0];
    v[i].Y = c[i][1];
    v[i].TexCoord[0] = c[i][2];
    v[i].TexCoord[1] = c[i][3];
    v[i].Color = 0xFFFFFFFF;
  }
}

struct QelScene {
  Ref<T3DEngine> Engine;
  Ref<TRendererDevice> Device;
  Ref<T3DRenderer> Renderer;
  Ref<T3DTexture> Texture, Big;
  Ref<T3DVertexList> List;
  Ref<TDrawOperator> Shader;

  QelScene() {
    Engine = Create3DEngineHook();
    Device = Engine->CreateOffscreenDevice(kW, kH);
    Renderer = Engine->CreateRenderer(Device.get(), 0);
    if (!Renderer) return;
    Texture = Renderer->CreateTexture(0, {kTex, kTex}, {kTex, kTex}, false);
    Fill(Texture.get(), kTex);
    Big = Renderer->CreateTexture(0, {kUpload, kUpload}, {kUpload, kUpload}, false);
    List = Renderer->CreateVertexList(0, 0, 0);
    Shader = Renderer->CreatePixelShader(DXPSTexture, 0, 0);
    const float p[4][4] = {{2.0f / kW, 0, 0, 0}, {0, -2.0f / kH, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}};
    const float id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Renderer->SetTransform(0, id);
    Renderer->SetTransform(1, id);
    Renderer->SetTransform(2, p);
  }
  static void Fill(T3DTexture* t, int size) {
    Ref<TBitmap> b = t->GetSurface(0)->Lock({0, 0, size, size}, false);
    const auto px = TexturePixels(size);
    auto* sys = static_cast<TSysBitmap*>(b.get());
    for (int y = 0; y < size; ++y) std::memcpy(sys->Row32(y), &px[size_t(y) * size_t(size)], size_t(size) * 4);
    t->GetSurface(0)->Unlock(b);
  }
};

QelScene& Scene() {
  static QelScene scene;
  return scene;
}

void UploadQel(benchmark::State& state) {
  QelScene& s = Scene();
  if (!s.Renderer) return state.SkipWithError("no GPU device");
  for (auto _ : state) {
    Ref<TBitmap> b = s.Big->GetSurface(0)->Lock({0, 0, kUpload, kUpload}, false);
    s.Big->GetSurface(0)->Unlock(b);
    glFinish();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kUpload * kUpload * 4);
}

// ---- the same work with plain GL ------------------------------------------------------------------

struct PlainGL : bench::PlainGLContext {
  GLuint Texture = 0, Big = 0;

  PlainGL() {
    Enter();
    SetUpQuadTarget(kW, kH);
    const auto px = TexturePixels(kTex);
    Texture = PixelTexture(kTex, kTex, px.data(), GL_NEAREST);
    Big = PixelTexture(kUpload, kUpload, nullptr, GL_NEAREST);
    Leave();
  }
};

PlainGL& Plain() {
  Scene();  // the renderer's context first, so that Leave restores it
  static PlainGL gl;
  return gl;
}

// A frame of the quads with plain GL calls, on the plain context, which must be current.
void PlainFrame(PlainGL& g, const std::vector<QuadPlace>& places) {
  glUseProgram(g.Program);
  glBindFramebuffer(GL_FRAMEBUFFER, g.Fbo);
  glBindVertexArray(g.Vao);
  glActiveTexture(GL_TEXTURE0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  for (const QuadPlace& q : places) {
    TVertexParams v[6];
    Quad(v, q.X, q.Y);
    float data[6][12];
    for (int i = 0; i < 6; ++i) {
      const float row[12] = {v[i].X, v[i].Y, v[i].Z, 1, v[i].TexCoord[0], v[i].TexCoord[1], 0, 0, 1, 1, 1, 1};
      std::memcpy(data[i], row, sizeof row);
    }
    glBindBuffer(GL_ARRAY_BUFFER, g.Vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STREAM_DRAW);
    glBindTexture(GL_TEXTURE_2D, g.Texture);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  }
  glFlush();
  glFinish();
}

// The frame through the renderer, the same frame with plain GL two frames after every two.
void FrameQel(benchmark::State& state) {
  QelScene& s = Scene();
  if (!s.Renderer) return state.SkipWithError("no GPU device");
  PlainGL& g = Plain();
  const auto places = Places();
  const TRect all{0, 0, kW, kH};
  T3DTexture* textures[] = {s.Texture.get()};
  bench::RunPaired(
      state, "GL",
      [&] {
        s.Renderer->BeginScene();
        s.Renderer->SetViewport(all, 0, 1);
        s.Renderer->Clear(std::span(&all, 1), 1, 0xFF000000);
        for (const QuadPlace& q : places) {
          TVertexParams v[6];
          Quad(v, q.X, q.Y);
          s.List->SetPrimitives(0, 2, 3);
          s.List->SetVertices(0, v, 0, 6);
          s.Renderer->Draw(textures, 1, s.List.get(), s.Shader.get());
        }
        s.Renderer->EndScene();
        glFinish();
      },
      [&] { PlainFrame(g, places); }, 2, [&] { g.Enter(); }, [&] { g.Leave(); });
}

void UploadGL(benchmark::State& state) {
  PlainGL& g = Plain();
  std::vector<uint8_t> pixels(size_t(kUpload) * kUpload * 4);
  g.Enter();
  glBindTexture(GL_TEXTURE_2D, g.Big);
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kUpload, kUpload, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glFinish();
  }
  g.Leave();
  state.SetBytesProcessed(int64_t(state.iterations()) * kUpload * kUpload * 4);
}

}  // namespace

int main(int argc, char** argv) {
  // One run of each path reads 0.8 to 1.4 on a shared host, and a median of five still moved by
  // a fifth between runs: the uploads take turns, 9 times each, and their medians are compared;
  // the frame row times both paths itself, 9 times, and its median ratio is given.
  std::vector<char*> args = qel::bench::InTurns(argc, argv, "--benchmark_repetitions=9");
  return qel::bench::RunWithUnits(int(args.size()) - 1, args.data(), [] {
    benchmark::RegisterBenchmark("Frame/Qel", FrameQel)->Arg(kQuads)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Upload/Qel", UploadQel)->Arg(kUpload)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Upload/GL", UploadGL)->Arg(kUpload)->Unit(benchmark::kMillisecond);
  }, qel::bench::TUnitsAtEnd::LeftToExit);
}
