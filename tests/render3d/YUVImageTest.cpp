// YUV images on the device: plane sizes and padding, the conversion of known planes to RGB
// beside libswscale's, field selection, and disposal while the frame source holds a plane.
#include <atomic>
#include <chrono>
#include <thread>

extern "C" {
#include <libswscale/swscale.h>
}

#include "RenderTestSupport.h"
#include "foundation/zuExceptions.h"
#include "render3d/ShaderTables.h"
#include "render3d/YUVImage.h"

namespace qeltest {
namespace {

struct Frame {
  int W, H;
  std::vector<uint8_t> Y, U, V;  // tightly packed, chroma at half size
  Frame(int w, int h) : W(w), H(h), Y(size_t(w * h)), U(size_t(w / 2 * (h / 2))), V(U.size()) {}
};

void WritePlanes(T3DYUV& image, const Frame& f) {
  const std::vector<uint8_t>* data[] = {&f.Y, &f.U, &f.V};
  for (int i = 0; i < 3; ++i) {
    const int w = i ? f.W / 2 : f.W, h = i ? f.H / 2 : f.H;
    Ref<TBitmap> plane = image.LockPlane(i);
    ASSERT_TRUE(plane);
    auto* rows = static_cast<TSysBitmap*>(plane.get());
    for (int y = 0; y < h; ++y) std::memcpy(rows->Row8(y), data[i]->data() + size_t(y * w), size_t(w));
    ASSERT_TRUE(image.UnlockPlane(i, plane));
  }
  image.FlushPlanes();
}

// The planes handed over as a decoder's are, each row followed by bytes the image must not take.
void HandPlanes(T3DYUV& image, const Frame& f) {
  const std::vector<uint8_t>* data[] = {&f.Y, &f.U, &f.V};
  std::vector<uint8_t> padded[3];
  TPlaneRows rows[3];
  for (int i = 0; i < 3; ++i) {
    const int w = i ? f.W / 2 : f.W, h = i ? f.H / 2 : f.H, pitch = w + 13;
    padded[i].assign(size_t(pitch * h), 0xEE);
    for (int y = 0; y < h; ++y) std::memcpy(padded[i].data() + size_t(y * pitch), data[i]->data() + size_t(y * w), size_t(w));
    rows[i] = {padded[i].data(), pitch};
  }
  ASSERT_TRUE(image.WritePlanes(rows));
  image.FlushPlanes();
}

// Limited-range BT.709 by the video shader's own coefficients.
const std::vector<float> kBT709 = {1.7927411f, 0.53290904f, 0.2132483f, 2.1124017f};

// libswscale's conversion of the frame to RGBA, limited-range BT.709 in, full range out.
std::vector<uint8_t> SwscaleRgba(const Frame& f) {
  SwsContext* ctx = sws_getContext(f.W, f.H, AV_PIX_FMT_YUV420P, f.W, f.H, AV_PIX_FMT_RGBA,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                                   nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> rgba(size_t(f.W * f.H * 4));
  const uint8_t* src[3] = {f.Y.data(), f.U.data(), f.V.data()};
  const int srcStride[3] = {f.W, f.W / 2, f.W / 2};
  uint8_t* dst[1] = {rgba.data()};
  const int dstStride[1] = {f.W * 4};
  sws_scale(ctx, src, srcStride, 0, f.H, dst, dstStride);
  sws_freeContext(ctx);
  return rgba;
}

class YUVImage : public OffscreenRenderer {
 protected:
  void SetUp() override {
    OffscreenRenderer::SetUp();
    if (IsSkipped()) return;
    // A scene owner drawing with the fixture's renderer.
    screen = MakeRef<T3DScreen>();
    screen->Renderer = renderer;
    cube1 = MakeColourCube(*renderer, false);
    cube2 = MakeColourCube(*renderer, false);
  }
  void TearDown() override {
    cube1.reset();
    cube2.reset();
    screen.reset();
    OffscreenRenderer::TearDown();
  }

  // The frame drawn 1:1 at the top left with a video shader of table 2 and identity grading.
  Ref<TDirectBitmap> DrawFrame(T3DYUV& image, int entry, const std::vector<std::vector<float>>& constants,
                               const std::string& png) {
    std::vector<T3DTexture*> textures;
    for (int i = 0; i < 3; ++i) {
      T3DTexture* t = image.PlaneTexture(i)->GetTexture();
      t->SetAddressMode(1, 1);
      t->SetFilter(1);
      textures.push_back(t);
    }
    textures.push_back(cube1.get());
    textures.push_back(cube2.get());
    const TSize aligned = image.YTexture->AlignedSize;
    const TRect all{0, 0, kSize, kSize};
    renderer->Clear(std::span(&all, 1), 1, 0);
    Ref<TDrawOperator> shader = Shader(PixelShaderTable2[entry].Code, 2, PixelShaderTable2[entry].ParamCount);
    renderer->SetPixelShader(shader.get());
    for (size_t i = 0; i < constants.size(); ++i) renderer->SetShaderParams(int32_t(i), constants[i]);
    TVertexParams v[6];
    QuadVertices(v, 0, 0, float(image.Width), float(image.Height), 0, 0, float(image.Width) / float(aligned.Width),
                 float(image.Height) / float(aligned.Height));
    EXPECT_TRUE(list->SetPrimitives(0, 2, 3));
    EXPECT_TRUE(list->SetVertices(0, v, 0, 6));
    EXPECT_TRUE(renderer->Draw(textures, 5, list.get(), shader.get()));
    renderer->SetPixelShader(nullptr);
    return ReadBack(png);
  }

  Ref<T3DScreen> screen;
  Ref<T3DTexture> cube1, cube2;
};

TEST_F(YUVImage, PaddedSizesAndLockedAreas) {
  struct Case {
    int W, H, PadW, PadH, ChromaW, ChromaH;
  };
  const Case cases[] = {
      {1920, 1080, 1928, 1088, 964, 544},
      {1024, 512, 1024, 512, 512, 256},
      {2, 2, 2, 2, 1, 1},
      {20, 12, 28, 16, 14, 8},
      // Odd frames keep their last chroma column and row.
      {321, 241, 329, 249, 165, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.W);
    auto image = MakeRef<T3DYUV>(screen.get(), c.W, c.H, false);
    EXPECT_EQ(image->PaddedWidth, c.PadW);
    EXPECT_EQ(image->PaddedHeight, c.PadH);
    // Chroma textures are half the luma's, so that one set of coordinates samples all three.
    EXPECT_EQ(image->UTexture->AlignedSize.Width * 2, image->YTexture->AlignedSize.Width);
    EXPECT_EQ(image->VTexture->AlignedSize.Height * 2, image->YTexture->AlignedSize.Height);
    EXPECT_EQ(image->UTexture->Size, TSize({(c.W + 1) / 2, (c.H + 1) / 2}));
    Ref<TBitmap> y = image->LockPlane(0), u = image->LockPlane(1);
    ASSERT_TRUE(y && u);
    EXPECT_EQ(image->LockCount, 2);
    EXPECT_EQ(TSize({y->Width, y->Height}), TSize({c.PadW, c.PadH}));
    EXPECT_EQ(TSize({u->Width, u->Height}), TSize({c.ChromaW, c.ChromaH}));
    EXPECT_TRUE(image->UnlockPlane(0, y));
    EXPECT_TRUE(image->UnlockPlane(1, u));
    EXPECT_EQ(image->LockCount, 0);
  }
}

TEST_F(YUVImage, LayoutsAndPlaneRules) {
  auto planar = MakeRef<T3DYUV>(screen.get(), 16, 16, false);
  EXPECT_FALSE(planar->RGBAMode);
  EXPECT_FALSE(planar->LockPlane(3));
  EXPECT_FALSE(planar->LockPlane(4));
  EXPECT_THROW(planar->LockPlane(5), EAssertionFailed);
  EXPECT_THROW(planar->LockPlane(-1), EAssertionFailed);
  Ref<TBitmap> none;
  EXPECT_THROW(planar->UnlockPlane(0, none), EAssertionFailed);
  // The device taking the textures away marks the picture for repainting; the next lock makes
  // the texture again.
  planar->YTexture->ReleaseDeviceObject();
  EXPECT_TRUE(planar->Invalid);
  Ref<TBitmap> y = planar->LockPlane(0);
  ASSERT_TRUE(y);
  EXPECT_TRUE(planar->YTexture->DeviceTexture);
  EXPECT_TRUE(planar->UnlockPlane(0, y));

  auto rgba = MakeRef<T3DYUV>(screen.get(), 16, 8, true);
  EXPECT_TRUE(rgba->RGBAMode);
  EXPECT_FALSE(rgba->LockPlane(0));
  Ref<TBitmap> p = rgba->LockPlane(4);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->BytesPerPixel(), 4);
  EXPECT_TRUE(rgba->UnlockPlane(4, p));

  // Without a renderer nothing is made and nothing locks.
  auto off = MakeRef<T3DScreen>();
  auto idle = MakeRef<T3DYUV>(off.get(), 16, 16, false);
  EXPECT_FALSE(idle->LockPlane(0));
  EXPECT_EQ(idle->LockCount, 0);

  // Planes handed over whole go only to the three planes on a live device.
  std::vector<uint8_t> rows(16 * 16, 128);
  const TPlaneRows three[3] = {{rows.data(), 16}, {rows.data(), 16}, {rows.data(), 16}};
  EXPECT_TRUE(planar->WritePlanes(three));
  EXPECT_FALSE(rgba->WritePlanes(three));
  EXPECT_FALSE(idle->WritePlanes(three));
}

// Unlocking copies the last frame column over the padding to its right and the last frame row
// over the rows below, in the luma and the chroma planes; planes handed over whole get the same.
TEST_F(YUVImage, UnlockPadsTheFrameEdges) {
  Frame f(20, 12);
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) f.Y[size_t(y * f.W + x)] = uint8_t(10 * x + y);
  for (size_t i = 0; i < f.U.size(); ++i) f.U[i] = uint8_t(40 + 7 * i);
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  for (auto [plane, handed] : {std::pair{0, false}, {1, false}, {0, true}, {1, true}}) {
    SCOPED_TRACE(testing::Message() << "plane " << plane << (handed ? " handed over" : " locked"));
    auto image = MakeRef<T3DYUV>(screen.get(), f.W, f.H, false);
    handed ? HandPlanes(*image, f) : WritePlanes(*image, f);
    T3DTexture* t = image->PlaneTexture(plane)->GetTexture();
    t->SetFilter(0);
    const TSize a = image->PlaneTexture(plane)->AlignedSize;
    const TRect all{0, 0, kSize, kSize};
    renderer->Clear(std::span(&all, 1), 1, 0);
    DrawQuad(t, copy.get(), 0, 0, float(a.Width), float(a.Height));
    auto b = ReadBack(std::string(plane ? "yuv_padding_u" : "yuv_padding_y") + (handed ? "_handed" : ""));
    const int w = plane ? f.W / 2 : f.W, h = plane ? f.H / 2 : f.H;
    const int pw = plane ? image->PaddedWidth / 2 : image->PaddedWidth, ph = plane ? image->PaddedHeight / 2 : image->PaddedHeight;
    auto texel = [&](int x, int y) { return int((PixelOf(*b, x, y) >> 16) & 0xFF); };
    const std::vector<uint8_t>& data = plane ? f.U : f.Y;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        if (x >= w && y >= h) continue;  // the corner is left as it is
        EXPECT_EQ(texel(x, y), data[size_t(std::min(y, h - 1) * w + std::min(x, w - 1))]) << x << "," << y;
      }
  }
}

// Tiles of known colours, then tiles of other values: the known ones come out as the colours
// they encode, and every tile as libswscale converts it (away from the tile edges, where the two
// place chroma samples differently).
TEST_F(YUVImage, KnownPlanesGiveBT709ColoursAsLibswscaleDoes) {
  struct Known {
    uint8_t Y, U, V;
    uint32_t Rgb;
  };
  const Known known[] = {
      {16, 128, 128, 0x000000},  {235, 128, 128, 0xFFFFFF}, {126, 128, 128, 0x808080},
      {63, 102, 240, 0xFF0000},  {173, 42, 26, 0x00FF00},   {32, 240, 118, 0x0000FF},
      {219, 16, 138, 0xFFFF00},  {188, 154, 16, 0x00FFFF},  {78, 214, 230, 0xFF00FF},
  };
  constexpr int kTile = 8;
  Frame f(64, 32);
  const int columns = f.W / kTile, tiles = columns * (f.H / kTile);
  for (int t = 0; t < tiles; ++t) {
    const size_t k = size_t(t);
    const uint8_t y = k < std::size(known) ? known[k].Y : uint8_t(16 + (t * 37) % 220);
    const uint8_t u = k < std::size(known) ? known[k].U : uint8_t(16 + (t * 71) % 225);
    const uint8_t v = k < std::size(known) ? known[k].V : uint8_t(16 + (t * 113) % 225);
    const int tx = t % columns, ty = t / columns;
    for (int j = 0; j < kTile; ++j)
      for (int i = 0; i < kTile; ++i) f.Y[size_t((ty * kTile + j) * f.W + tx * kTile + i)] = y;
    for (int j = 0; j < kTile / 2; ++j)
      for (int i = 0; i < kTile / 2; ++i) {
        const size_t at = size_t((ty * kTile / 2 + j) * (f.W / 2) + tx * kTile / 2 + i);
        f.U[at] = u;
        f.V[at] = v;
      }
  }
  auto image = MakeRef<T3DYUV>(screen.get(), f.W, f.H, false);
  WritePlanes(*image, f);
  auto b = DrawFrame(*image, 1, {kBT709, {0, 0, 0, 0}}, "yuv_bt709");
  for (size_t k = 0; k < std::size(known); ++k) {
    SCOPED_TRACE(k);
    const uint32_t p = PixelOf(*b, int(k % size_t(columns)) * kTile + 4, int(k / size_t(columns)) * kTile + 4);
    for (int shift : {16, 8, 0}) EXPECT_NEAR(int((p >> shift) & 0xFF), int((known[k].Rgb >> shift) & 0xFF), 2);
  }
  const std::vector<uint8_t> reference = SwscaleRgba(f);
  int bad = 0;
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) {
      if (x % kTile < 2 || x % kTile > 5 || y % kTile < 2 || y % kTile > 5) continue;
      const uint32_t p = PixelOf(*b, x, y);
      const uint8_t* r = &reference[size_t((y * f.W + x) * 4)];
      const int got[3] = {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
      for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - r[c]) > 1 && ++bad <= 4)
          ADD_FAILURE() << x << "," << y << " channel " << c << ": " << got[c] << " vs libswscale " << int(r[c]);
    }
  EXPECT_EQ(bad, 0);
}

// Deinterlacing keeps the rows of one field and fills the others halfway between their
// neighbours; the bottom row reads the padding below the frame.
TEST_F(YUVImage, DeinterlacingSelectsAField) {
  Frame f(16, 16);
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) f.Y[size_t(y * f.W + x)] = uint8_t(y % 2 ? 200 - 9 * y : 20 + 9 * y);
  std::fill(f.U.begin(), f.U.end(), 128);
  std::fill(f.V.begin(), f.V.end(), 128);
  auto image = MakeRef<T3DYUV>(screen.get(), f.W, f.H, false);
  WritePlanes(*image, f);
  const float h = float(image->YTexture->AlignedSize.Height);
  auto grey = [](float y) { return int(std::lround(std::clamp((y / 255 - 0.0625f) * 1.16438f, 0.0f, 1.0f) * 255)); };
  auto luma = [&](int row) { return float(f.Y[size_t(std::clamp(row, 0, f.H - 1) * f.W)]); };
  for (int field : {1, 2}) {
    SCOPED_TRACE(field);
    const float fo = field == 1 ? 0 : 1, go = field == 1 ? 0 : -1;
    auto b = DrawFrame(*image, 2, {kBT709, {0, 0, 0, 0}, {h, 1 / h, fo, go}}, "yuv_field" + std::to_string(field));
    for (int y = 0; y < f.H; ++y) {
      const bool kept = (y % 2) == (field - 1);
      const float want = kept ? luma(y) : (luma(y - 1) + luma(y + 1)) / 2;
      // The first row of the second field has no row above it inside the frame: skip it.
      if (!kept && y == 0) continue;
      for (int x : {0, 7, 15}) EXPECT_NEAR(int((PixelOf(*b, x, y) >> 8) & 0xFF), grey(want), 1) << x << "," << y;
    }
  }
}

class YUVImageThreaded : public YUVImage {};

// The frame source's thread still writes a plane when the image goes: disposal waits inside the
// monitor until the plane is handed back, then lets the textures go.
TEST_F(YUVImageThreaded, DisposeWaitsForALockedPlaneThenReleases) {
  auto image = MakeRef<T3DYUV>(screen.get(), 32, 32, false);
  const int32_t texturesWithImage = renderer->Textures->Count();
  std::atomic<bool> locked{false}, handingBack{false};
  T3DYUV* raw = image.get();
  std::thread video([&] {
    Ref<TBitmap> plane = raw->LockPlane(0);
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (plane) std::memset(static_cast<TSysBitmap*>(plane.get())->Row8(0), 128, size_t(plane->Width));
    handingBack = true;
    raw->UnlockPlane(0, plane);
  });
  while (!locked) std::this_thread::yield();
  image.reset();
  EXPECT_TRUE(handingBack);
  video.join();
  EXPECT_EQ(renderer->Textures->Count(), texturesWithImage - 3);
}

}  // namespace
}  // namespace qeltest
