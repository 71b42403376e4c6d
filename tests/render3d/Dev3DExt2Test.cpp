#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RenderTestSupport.h"
#include "foundation/zuExceptions.h"
#include "imaging/JpegEncode.h"
#include "imaging/JpegTestBytes.h"
#include "imaging/SysImage.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/zuLoadCallBack.h"
#include "platform/win/win.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DExt2.h"
#include "render3d/Dev3DTexStore.h"
#include "render3d/kvDev3DImageUtils.h"

namespace qeltest {
namespace {

// A picture in which every pixel differs from its neighbours, so that a misplaced, repeated or
// blended pixel shows.
Ref<TSysBitmap> NoisePicture(int w, int h, uint32_t seed, bool opaque = true) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ seed;
      v *= 2654435761u;
      TFColorA& p = b->Row32(y)[x];
      p = {uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24), opaque ? uint8_t(255) : uint8_t(v)};
    }
  return b;
}

uint32_t ArgbOf(const TSysBitmap& b, int x, int y) {
  const TFColorA c = b.Row32(y)[x];
  return uint32_t(c.A) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
}

struct TileLayout {
  TPoint Position;
  TSize Used, Size;
};

std::vector<TileLayout> LayoutOf(const TMultiTexture6& mt) {
  std::vector<TileLayout> r;
  for (const auto& t : mt.Tiles) r.push_back({t->Position, t->UsedSize, t->Size});
  return r;
}

bool operator==(const TileLayout& a, const TileLayout& b) {
  return a.Position == b.Position && a.Used == b.Used && a.Size == b.Size;
}

void PrintTo(const TileLayout& t, std::ostream* os) {
  *os << "(" << t.Position.X << "," << t.Position.Y << " used " << t.Used.Width << "x" << t.Used.Height << " of "
      << t.Size.Width << "x" << t.Size.Height << ")";
}

// ---- layout, without a GPU -------------------------------------------------------------------------

TEST(TileLayout, PicturesAreCoveredByOverlappingTiles) {
  const struct {
    int W, H;
    std::vector<TileLayout> Tiles;
  } cases[] = {
      {1000,
       1000,
       {{{-1, -1}, {512, 512}, {512, 512}},
        {{509, -1}, {492, 512}, {512, 512}},
        {{-1, 509}, {512, 492}, {512, 512}},
        {{509, 509}, {492, 492}, {512, 512}}}},
      {50, 50, {{{-1, -1}, {52, 52}, {64, 64}}}},
      // A band too low for a square tile takes the flat sizes; the rest of a row the narrow ones.
      {700, 60, {{{-1, -1}, {512, 62}, {512, 256}}, {{509, -1}, {192, 62}, {256, 64}}}},
      {1, 1, {{{-1, -1}, {3, 3}, {64, 64}}}},
  };
  auto screen = MakeRef<T3DScreen>();
  auto manager = MakeRef<TTextureManager6>(screen.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    Ref<TSysBitmap> picture = CreateSysBitmap(c.W, c.H, pfA8R8G8B8);
    auto mt = MakeRef<TMultiTexture6>(manager.get());
    mt->SetSource(picture.get(), 0, picture->BoundsRect(), 1, 1, false, false);
    mt->AllocTiles();
    EXPECT_EQ(LayoutOf(*mt), c.Tiles);
    for (const auto& t : mt->Tiles) {
      EXPECT_EQ(t->Source, mt.get());
      EXPECT_TRUE(t->Dirty);
    }
  }
}

TEST(TileLayout, FreedTilesServeTheNextPictureAndGoWithTheirManager) {
  auto screen = MakeRef<T3DScreen>();
  auto manager = MakeRef<TTextureManager6>(screen.get());
  Ref<TSysBitmap> picture = CreateSysBitmap(1000, 1000, pfA8R8G8B8);
  auto a = MakeRef<TMultiTexture6>(manager.get());
  a->SetSource(picture.get(), 0, picture->BoundsRect(), 1, 1, false, false);
  a->AllocTiles();
  std::vector<TTextureTile*> first;
  for (const auto& t : a->Tiles) first.push_back(t.get());
  a.reset();
  TTileManager& big = *manager->TileManagers[0];
  EXPECT_EQ(big.FreeTiles.size(), 4u);
  EXPECT_EQ(big.AllTiles.size(), 4u);
  for (TTextureTile* t : first) {
    EXPECT_TRUE(t->Dirty);
    EXPECT_EQ(t->Source, nullptr);
  }
  // Taken from the end of the free list: the new picture gets the same four tiles, nothing new.
  auto b = MakeRef<TMultiTexture6>(manager.get());
  b->SetSource(picture.get(), 0, {0, 0, 900, 900}, 1, 1, false, false);
  b->AllocTiles();
  ASSERT_EQ(b->Tiles.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(b->Tiles[i].get(), first[3 - i]);
  EXPECT_EQ(big.AllTiles.size(), 4u);
  EXPECT_TRUE(big.FreeTiles.empty());
  // The manager goes first: the texture keeps its tiles, detached, and makes no new ones.
  manager.reset();
  EXPECT_EQ(b->Manager, nullptr);
  for (const auto& t : b->Tiles) EXPECT_EQ(t->TileManager, nullptr);
  b->SetSource(picture.get(), 0, {0, 0, 10, 10}, 1, 1, false, false);
  b->AllocTiles();
  EXPECT_TRUE(b->Tiles.empty());
}

TEST(TileLayout, BadArgumentsAreAssertionFailures) {
  auto screen = MakeRef<T3DScreen>();
  auto manager = MakeRef<TTextureManager6>(screen.get());
  Ref<TSysBitmap> picture = CreateSysBitmap(8, 8, pfA8R8G8B8);
  auto mt = MakeRef<TMultiTexture6>(manager.get());
  EXPECT_THROW(mt->SetSource(nullptr, 0, {0, 0, 1, 1}, 1, 1, false, false), EAssertionFailed);
  EXPECT_THROW(mt->SetSource(picture.get(), 0, {2, 2, 2, 4}, 1, 1, false, false), EAssertionFailed);
  EXPECT_THROW(mt->SetSource(picture.get(), 0, {0, 0, 9, 8}, 1, 1, false, false), EAssertionFailed);
  EXPECT_THROW(TTextureManager6(nullptr), EAssertionFailed);
  EXPECT_THROW(TMultiTexture6(nullptr), EAssertionFailed);
  EXPECT_THROW(TTileManager(nullptr, 64, 64), EAssertionFailed);
  for (int i = 9; i < kMaxTileManagers; ++i) manager->AddTileManager(32, 32);
  EXPECT_THROW(manager->AddTileManager(32, 32), EAssertionFailed);
}

TEST(TileLayout, EdgeReplicationFillsAroundTheValidPart) {
  // 5 x 4 with the valid part (1, 1, 3, 3): letters stand for the four valid pixels.
  Ref<TSysBitmap> b = CreateSysBitmap(5, 4, pfA8R8G8B8);
  b->FillRect(b->BoundsRect(), 0);
  const uint32_t A = 0xFF000001, B = 0xFF000002, C = 0xFF000003, D = 0xFF000004;
  b->FillRect({1, 1, 2, 2}, A);
  b->FillRect({2, 1, 3, 2}, B);
  b->FillRect({1, 2, 2, 3}, C);
  b->FillRect({2, 2, 3, 3}, D);
  ReplicateEdges(b.get(), {1, 1, 3, 3});
  const uint32_t want[4][5] = {{A, A, B, B, B}, {A, A, B, B, B}, {C, C, D, D, D}, {C, C, D, D, D}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(ArgbOf(*b, x, y), want[y][x]) << x << "," << y;
  // A progress method that says stop leaves the rest as it was.
  b->FillRect(b->BoundsRect(), 0);
  b->FillRect({1, 1, 3, 3}, A);
  std::vector<float> heard;
  std::function<bool(float)> stopAtThird = [&](float f) {
    heard.push_back(f);
    return heard.size() < 3;
  };
  b->OnProgress = TProgressMethod::Callable(&stopAtThird);
  ReplicateEdges(b.get(), {1, 1, 3, 3});
  EXPECT_EQ(heard, (std::vector<float>{0.0f, 0.25f, 0.5f}));
  EXPECT_EQ(ArgbOf(*b, 0, 1), A);  // the left fill ran
  EXPECT_EQ(ArgbOf(*b, 4, 1), 0u);  // the right fill stopped on its first row
  Ref<TSysBitmap> grey = CreateSysBitmap(2, 2, pfY8);
  EXPECT_THROW(ReplicateEdges(grey.get(), {0, 0, 1, 1}), EAssertionFailed);
}

// ---- drawing on the GPU -------------------------------------------------------------------------------

class TileGpu : public VideoSuite {
 protected:
  static constexpr int kWidth = 512, kHeight = 320;


  void SetUp() override {
    if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
    ASSERT_TRUE(Get3DEngine());
    device = Get3DEngine()->CreateOffscreenDevice(kWidth, kHeight);
    screen = MakeRef<T3DScreen>();
    screen->SetDrawDevice(device.get());
    ASSERT_TRUE(screen->CanRender());
    manager = MakeRef<TTextureManager6>(screen.get());
  }

  void TearDown() override {
    manager.reset();
    screen.reset();
    device.reset();
  }

  // Without mip levels by default: the software rasterizer's anisotropic filter, which mip-mapped
  // textures sample through, blends neighbouring texels even at scale 1.
  Ref<TMultiTexture6> Texture(TSysBitmap* picture, bool mipMapped = false) {
    auto mt = MakeRef<TMultiTexture6>(manager.get());
    mt->SetSource(picture, 0, picture->BoundsRect(), 1, 1, false, false);
    mt->MipMapped = mipMapped;
    return mt;
  }

  // The texture drawn flat with picture pixel (px, py) at target (x, y), scaled by k.
  Ref<TDirectBitmap> Draw(TMultiTexture6* mt, float x, float y, float px = 0, float py = 0, float k = 1,
                          const std::string& png = {}) {
    screen->BeginDraw();
    screen->Clear(0xFF000000, false);
    mt->Draw2D({x, y}, {px, py}, {kWidth / 2.0f, kHeight / 2.0f, -float(kHeight)}, {k, 0}, {0, k});
    screen->EndDraw(false);
    auto b = MakeRef<TDirectBitmap>(kWidth, kHeight, pfA8R8G8B8);
    T3DSurface* back = nullptr;
    EXPECT_TRUE(screen->Renderer->GetDefaultRenderTarget(back));
    EXPECT_TRUE(back && back->ReadPixels(b.get()));
    if (!png.empty()) WritePng(*b, png);
    return b;
  }

  // Counts the pixels of the target block (x, y, w, h) that differ from the picture from (px, py).
  int Mismatches(const TDirectBitmap& b, const TSysBitmap& picture, int x, int y, int w, int h, int px, int py) {
    int bad = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        if (PixelOf(b, x + i, y + j) != ArgbOf(picture, px + i, py + j) && ++bad <= 5)
          ADD_FAILURE() << "target " << x + i << "," << y + j << " " << std::hex << PixelOf(b, x + i, y + j)
                        << " picture " << std::dec << px + i << "," << py + j << " " << std::hex
                        << ArgbOf(picture, px + i, py + j);
    return bad;
  }

  Ref<TRendererDevice> device;
  Ref<T3DScreen> screen;
  Ref<TTextureManager6> manager;
};

TEST_F(TileGpu, APictureAtScaleOneKeepsEveryPixelAcrossTheSeams) {
  // 700 x 300: two tiles side by side, the seam at picture column 510; drawn in two halves.
  Ref<TSysBitmap> picture = NoisePicture(700, 300, 1);
  Ref<TMultiTexture6> mt = Texture(picture.get());
  auto left = Draw(mt.get(), 0, 10, 0, 0, 1, "tiles_700x300_left");
  EXPECT_EQ(Mismatches(*left, *picture, 0, 10, 512, 300, 0, 0), 0);
  EXPECT_EQ(PixelOf(*left, 5, 9), 0xFF000000u);
  EXPECT_EQ(PixelOf(*left, 5, 310), 0xFF000000u);
  auto right = Draw(mt.get(), 0, 10, 300, 0, 1, "tiles_700x300_right");
  EXPECT_EQ(Mismatches(*right, *picture, 0, 10, 400, 300, 300, 0), 0);
  EXPECT_EQ(PixelOf(*right, 400, 100), 0xFF000000u);
  ASSERT_EQ(mt->Tiles.size(), 2u);
  for (const auto& t : mt->Tiles) {
    EXPECT_FALSE(t->Dirty);
    EXPECT_TRUE(t->Uploaded);
  }
}

TEST_F(TileGpu, ATiledPictureGoesUpInOneUploadWithADrawPerTile) {
  // 1000 x 300: two tiles and a bit of a third; drawn whole at scale 1 from picture column 200.
  Ref<TSysBitmap> picture = NoisePicture(1000, 300, 4);
  Ref<TMultiTexture6> mt = Texture(picture.get());
  TVertexBuffer& quads = *screen->QuadBuffer;
  const int64_t uploads = quads.Uploads, draws = quads.DrawCalls;
  auto b = Draw(mt.get(), 0, 10, 200, 0, 1, "tiles_batched");
  const int64_t tiles = int64_t(mt->Tiles.size());
  ASSERT_GE(tiles, 2);
  EXPECT_EQ(quads.Uploads - uploads, 1);
  EXPECT_EQ(quads.DrawCalls - draws, tiles);
  EXPECT_EQ(Mismatches(*b, *picture, 0, 10, 512, 300, 200, 0), 0);
  // Tinted, the batch is drawn through the colour-modulating shader and handed back without it.
  mt->UseTint = 1;
  mt->Tint = {255, 255, 255};
  b = Draw(mt.get(), 0, 10, 200, 0, 1);
  EXPECT_EQ(Mismatches(*b, *picture, 0, 10, 512, 300, 200, 0), 0);
  EXPECT_EQ(quads.ModulateColour, 0);
  EXPECT_TRUE(quads.Ranges.empty());
}

TEST_F(TileGpu, RecycledTilesArePaintedWithTheNewPicture) {
  Ref<TSysBitmap> first = NoisePicture(300, 200, 7), second = NoisePicture(300, 200, 8);
  Ref<TMultiTexture6> a = Texture(first.get());
  Draw(a.get(), 4, 4);
  TTextureTile* tile = a->Tiles[0].get();
  T3DTexture* device = tile->DeviceTexture.get();
  a.reset();
  Ref<TMultiTexture6> b = Texture(second.get());
  auto out = Draw(b.get(), 4, 4, 0, 0, 1, "tiles_recycled");
  ASSERT_EQ(b->Tiles.size(), 1u);
  EXPECT_EQ(b->Tiles[0].get(), tile);
  EXPECT_EQ(tile->DeviceTexture.get(), device);  // the device texture kept, only repainted
  EXPECT_EQ(Mismatches(*out, *second, 4, 4, 300, 200, 0, 0), 0);
}

TEST_F(TileGpu, FeatheringTouchesOnlyThePicturesOuterEdges) {
  // A flat picture two tiles wide, drawn at half size: a feathered inner seam would show as a
  // darker line; the outer edges get their one-pixel ramp.
  Ref<TSysBitmap> picture = CreateSysBitmap(600, 100, pfA8R8G8B8);
  picture->FillRect(picture->BoundsRect(), 0xFFFF8040);
  Ref<TMultiTexture6> mt = Texture(picture.get(), true);
  mt->Antialias = 1;
  auto b = Draw(mt.get(), 10, 10, 0, 0, 0.5f, "tiles_feathered");
  ASSERT_EQ(mt->Tiles.size(), 2u);
  for (int x = 10; x < 310; ++x) EXPECT_EQ(PixelOf(*b, x, 40), 0xFFFF8040u) << x;
  for (int y = 10; y < 60; ++y) EXPECT_EQ(PixelOf(*b, 160, y), 0xFFFF8040u) << y;
  for (auto [x, y] : {std::pair{9, 40}, {310, 40}, {160, 9}, {160, 60}}) {
    const uint32_t red = (PixelOf(*b, x, y) >> 16) & 0xFF;
    EXPECT_GT(red, 0u) << x << "," << y;
    EXPECT_LT(red, 255u) << x << "," << y;
  }
  EXPECT_EQ(PixelOf(*b, 8, 40), 0xFF000000u);
  // With nearest sampling nothing is feathered: the pixel outside stays untouched.
  mt->Nearest = 1;
  b = Draw(mt.get(), 10, 10, 0, 0, 0.5f);
  EXPECT_EQ(PixelOf(*b, 9, 40), 0xFF000000u);
  EXPECT_EQ(PixelOf(*b, 10, 40), 0xFFFF8040u);
}

TEST_F(TileGpu, OpacityZeroPreparesNothingAndAStoppedLoadLeavesTilesDirty) {
  Ref<TSysBitmap> picture = NoisePicture(40, 40, 3);
  Ref<TMultiTexture6> mt = Texture(picture.get());
  mt->Opacity = 0;
  Draw(mt.get(), 0, 0);
  EXPECT_TRUE(mt->Tiles.empty());
  mt->Opacity = 255;
  SetLoadYieldMode(3);
  mt->PrepareTiles();
  SetLoadYieldMode(0);
  ASSERT_EQ(mt->Tiles.size(), 1u);
  EXPECT_TRUE(mt->Tiles[0]->Dirty);
  auto b = Draw(mt.get(), 0, 0);  // painted now
  EXPECT_EQ(Mismatches(*b, *picture, 0, 0, 40, 40, 0, 0), 0);
}

// A photo's level decoded band by band, its tiles sent up as its rows come in, draws as the tiles
// of the same level decoded whole and then sent up.
class TileGpuThreaded : public TileGpu {};

Ref<TImage> PhotoImage(const std::string& bytes) {
  Ref<TBitmapStore> store = LoadJpegStore(qel::test::StreamOf(bytes).get(), u"photo.jpg", {});
  return MakeRef<TImage>(store.get());
}

TEST_F(TileGpuThreaded, TilesSentUpWhileAPhotoDecodesDrawAsTheTilesOfTheWholeLevel) {
  auto source = MakeRef<TTextureSource>(screen.get());
  const struct {
    const char* Name;
    std::string Bytes;
    int32_t Level;
  } cases[] = {
      {"2 x 3 tiles at half size", qel::test::NoiseJpeg(1300, 2050), 1},
      {"greyscale, sides not multiples of 512", qel::test::NoiseJpeg(700, 530, 1), 0},
      {"smaller than a tile", qel::test::NoiseJpeg(90, 60), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TImage> banded = PhotoImage(c.Bytes), whole = PhotoImage(c.Bytes);
    TMultiTexture6* got;
    {
      TLoadUrgent firstSlide;  // as the loader prepares a show's first slide
      got = source->GetPreparedTexture(banded.get(), {c.Level, 1, 1, 0, 0}, true);
    }
    ASSERT_TRUE(got && got->Source);
    auto* level = As<TSysBitmap>(whole->Store->GetBitmap(c.Level, nullptr, &TSysBitmap::StaticClassInfo()));
    ASSERT_TRUE(level);
    Ref<TMultiTexture6> expected = Texture(level, true);
    expected->PrepareTilesNow(true);
    ASSERT_EQ(LayoutOf(*got), LayoutOf(*expected));
    for (const auto& t : got->Tiles) {
      EXPECT_FALSE(t->Dirty);
      EXPECT_TRUE(t->Uploaded);
    }
    EXPECT_EQ(got->MipsPending(), expected->MipsPending());
    for (int32_t py = 0; py < level->Height; py += kHeight - 20)
      for (int32_t px = 0; px < level->Width; px += kWidth - 20) {
        auto a = Draw(expected.get(), 0, 0, float(px), float(py));
        auto b = Draw(got, 0, 0, float(px), float(py));
        int differ = 0;
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x) differ += PixelOf(*a, x, y) != PixelOf(*b, x, y);
        EXPECT_EQ(differ, 0) << px << "," << py;
        EXPECT_NE(PixelOf(*b, 10, 10), 0xFF000000u);
      }
  }
}

TEST_F(TileGpuThreaded, TilesPreparedOnAWorkerDrawLikeTilesMadeOnTheUiThread) {
  Ref<TSysBitmap> picture = NoisePicture(700, 300, 5, false);
  Ref<TMultiTexture6> here = Texture(picture.get()), there = Texture(picture.get());
  here->Premultiplied = there->Premultiplied = 1;
  std::thread loader([&] { there->PrepareTilesNow(); });
  loader.join();
  ASSERT_EQ(there->Tiles.size(), 2u);
  for (const auto& t : there->Tiles) {
    EXPECT_FALSE(t->Dirty);
    EXPECT_TRUE(t->Uploaded);
    EXPECT_TRUE(t->DeviceTexture);
  }
  for (float px : {0.0f, 300.0f}) {
    auto a = Draw(here.get(), 0, 0, px, 0, 1);
    auto b = Draw(there.get(), 0, 0, px, 0, 1, px == 0 ? "tiles_preloaded" : "");
    int differ = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) differ += PixelOf(*a, x, y) != PixelOf(*b, x, y);
    EXPECT_EQ(differ, 0) << px;
    EXPECT_NE(PixelOf(*b, 100, 100), 0xFF000000u);
  }
}

// A stop while a photo decodes on its own thread ends the decode and leaves neither the level nor
// the texture; the next load makes both.
TEST_F(TileGpuThreaded, AStopWhileAPhotoDecodesLeavesNoTextureAndTheNextLoadMakesIt) {
  auto source = MakeRef<TTextureSource>(screen.get());
  Ref<TImage> image = PhotoImage(qel::test::NoiseJpeg(1300, 2050));
  const TTileTextureKey half{1, 1, 1, 0, 0};
  {
    TLoadUrgent firstSlide;
    SetLoadYieldMode(3);
    EXPECT_THROW(source->GetPreparedTexture(image.get(), half, true), ELevelStopped);
    SetLoadYieldMode(0);
  }
  EXPECT_EQ(image->Store->LevelBitmapCount(1), 0);
  EXPECT_TRUE(source->TextureManager->Textures.empty());
  TMultiTexture6* got = source->GetPreparedTexture(image.get(), half, true);
  ASSERT_FALSE(got->Tiles.empty());
  for (const auto& t : got->Tiles) {
    EXPECT_FALSE(t->Dirty);
    EXPECT_TRUE(t->Uploaded);
  }
}

// The loader keeps preparing pictures while the UI thread drops and remakes the renderer: no tile
// reaches a released renderer, and the last picture draws whole on the new one.
TEST_F(TileGpuThreaded, TilesPreparedWhileTheRendererIsReleased) {
  Ref<TSysBitmap> picture = NoisePicture(300, 200, 9);
  std::atomic<bool> stop{false};
  std::atomic<int> prepared{0};
  Ref<TMultiTexture6> last;
  std::thread loader([&] {
    do {
      last = Texture(picture.get());
      last->PrepareTilesNow();
      ++prepared;
    } while (!stop);
  });
  for (int round = 0; round < 6; ++round) {
    const int before = prepared;
    screen->ReleaseRenderer();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (prepared == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    screen->CreateRenderer();
  }
  stop = true;
  loader.join();
  ASSERT_TRUE(screen->CanRender());
  ASSERT_TRUE(last);
  auto b = Draw(last.get(), 4, 4);
  EXPECT_EQ(Mismatches(*b, *picture, 4, 4, 300, 200, 0, 0), 0);
}

// ---- the stores ---------------------------------------------------------------------------------------

Ref<TImage> PictureImage(int w, int h) {
  Ref<TSysBitmap> b = NoisePicture(w, h, 11, false);
  return ImageFromBitmap(std::move(b), u"picture");
}

TEST(TextureStore, TheSameKeyGivesTheSameTexture) {
  auto screen = MakeRef<T3DScreen>();
  auto source = MakeRef<TTextureSource>(screen.get());
  auto other = MakeRef<TTextureSource>(screen.get());
  Ref<TImage> image = PictureImage(64, 32);
  auto key = [](int32_t level, int32_t columns, int32_t rows, uint8_t sprite, uint8_t premultiplied) {
    return TTileTextureKey{level, columns, rows, sprite, premultiplied};
  };
  TMultiTexture6* base = source->GetTexture(image.get(), key(0, 1, 1, 0, 0));
  ASSERT_TRUE(base);
  const struct {
    const char* Name;
    TTileTextureKey Key;
    bool Same;
  } cases[] = {
      {"again", key(0, 1, 1, 0, 0), true},
      {"grid ignored without sprite", key(0, 4, 2, 0, 0), true},
      {"another level", key(1, 1, 1, 0, 0), false},
      {"level 8 is another bucket's neighbour", key(8, 1, 1, 0, 0), false},
      {"premultiplied", key(0, 1, 1, 0, 1), false},
      {"sprite", key(0, 1, 1, 1, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(source->GetTexture(image.get(), c.Key) == base, c.Same) << c.Name;
  // Sprite sheets differ by grid.
  TMultiTexture6* sheet = source->GetTexture(image.get(), key(0, 4, 2, 1, 0));
  EXPECT_EQ(source->GetTexture(image.get(), key(0, 4, 2, 1, 0)), sheet);
  EXPECT_NE(source->GetTexture(image.get(), key(0, 2, 2, 1, 0)), sheet);
  EXPECT_EQ(sheet->Source->Width, 64 + 8);
  // Another manager gets its own.
  EXPECT_NE(other->GetTexture(image.get(), key(0, 1, 1, 0, 0)), base);
  // Level 1 is half size; premultiplied with alpha it comes premultiplied, at level 0 not.
  TMultiTexture6* half = source->GetTexture(image.get(), key(1, 1, 1, 0, 1));
  EXPECT_EQ(half->Rect, (TRect{0, 0, 32, 16}));
  EXPECT_EQ(half->Source->PixelFormat, pfA8r8g8b8);
  EXPECT_EQ(source->GetTexture(image.get(), key(0, 1, 1, 0, 1))->Source->PixelFormat, pfA8R8G8B8);
  // The picture going releases them all.
  const int32_t textures = int32_t(source->TextureManager->Textures.size());
  EXPECT_EQ(textures, 8);
  image.reset();
  EXPECT_TRUE(source->TextureManager->Textures.empty());
  EXPECT_EQ(other->TextureManager->Textures.size(), 0u);
}

TEST(TextureStore, AManagerMadeWhereAGoneOneWasDoesNotInheritItsTextures) {
  auto screen = MakeRef<T3DScreen>();
  Ref<TImage> image = PictureImage(16, 16);
  auto source = MakeRef<TTextureSource>(screen.get());
  TMultiTexture6* old = source->GetTexture(image.get(), {});
  // Whatever address the next manager gets, a texture without a manager is never handed out.
  source->TextureManager = MakeRef<TTextureManager6>(screen.get());
  TMultiTexture6* fresh = source->GetTexture(image.get(), {});
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(fresh->BelongsTo(source->TextureManager.get()));
}

TEST(TextureStoreThreaded, RacingCallersKeepOneTexture) {
  auto screen = MakeRef<T3DScreen>();
  auto source = MakeRef<TTextureSource>(screen.get());
  for (int round = 0; round < 20; ++round) {
    Ref<TImage> image = PictureImage(32, 32);
    TMultiTexture6* got[4] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& g : got)
      threads.emplace_back([&, slot = &g] {
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
        *slot = source->GetTexture(image.get(), {2, 1, 1, 0, 1});
      });
    for (auto& t : threads) t.join();
    for (TMultiTexture6* g : got) EXPECT_EQ(g, got[0]);
    // One item in the bucket; the losing copies are gone from the manager again.
    TTexStore* store = GetTexStore(image.get());
    EXPECT_EQ(store->Buckets[2]->Texture.get(), got[0]);
    EXPECT_FALSE(store->Buckets[2]->Next);
    EXPECT_EQ(source->TextureManager->Textures.size(), 1u);
  }
}

TEST(ImageTextureStore, OneTexturePerManagerAndGoneManagersArePruned) {
  auto screen = MakeRef<T3DScreen>();
  Ref<TImage> image = PictureImage(20, 10);
  EXPECT_EQ(GetImageTexStore(nullptr), nullptr);
  TImageTexStore* store = GetImageTexStore(image.get());
  EXPECT_EQ(GetImageTexStore(image.get()), store);
  Ref<TTextureManager6> managers[3];
  for (auto& m : managers) m = MakeRef<TTextureManager6>(screen.get());
  TImageTex* tex[3];
  for (int i = 0; i < 3; ++i) tex[i] = GetImageTex(store, managers[i].get(), image.get());
  EXPECT_EQ(GetImageTex(store, managers[1].get(), image.get()), tex[1]);
  EXPECT_EQ(store->Count(), 3);
  EXPECT_EQ(tex[0]->Rect, (TRect{0, 0, 20, 10}));
  EXPECT_EQ(tex[0]->Source->PixelFormat, pfA8r8g8b8);
  EXPECT_TRUE(tex[0]->Premultiplied);
  // The first manager goes: its entry is pruned on the next walk, and the others keep their
  // places in the list as their indexes say.
  managers[0].reset();
  EXPECT_EQ(GetImageTex(store, managers[2].get(), image.get()), tex[2]);
  EXPECT_EQ(store->Count(), 2);
  for (int i = 0; i < store->Count(); ++i) EXPECT_EQ(static_cast<TImageTex*>(store->Get(i))->StoreIndex, i);
  EXPECT_EQ(GetImageTex(store, managers[1].get(), image.get()), tex[1]);
  image.reset();  // the store goes with the picture, and with it the textures
  EXPECT_TRUE(managers[1]->Textures.empty());
  EXPECT_TRUE(managers[2]->Textures.empty());
}

TEST(ImageTextureStore, BitmapFormatsFollowTheWishesAndThePicture) {
  Ref<TImage> straight = PictureImage(4, 4);
  Ref<TImage> opaque = ImageFromBitmap(CreateSysBitmap(4, 4, pfR8G8B8), u"opaque");
  Ref<TImage> premultiplied = ImageFromBitmap(CreateSysBitmap(4, 4, pfA8r8g8b8), u"premultiplied");
  const struct {
    TImage* Image;
    bool UseAlpha, UsePremultiplied, Force;
    TPixelFormat* Format;
  } cases[] = {
      {straight.get(), false, true, true, pfR8G8B8},       {opaque.get(), true, true, true, pfR8G8B8},
      {straight.get(), true, false, true, pfA8r8g8b8},     {straight.get(), true, true, false, pfA8R8G8B8},
      {premultiplied.get(), true, true, false, pfA8r8g8b8}, {premultiplied.get(), true, false, false, pfA8R8G8B8},
  };
  for (const auto& c : cases) {
    TSysBitmap* b = GetImageBitmap(c.Image, c.UseAlpha, c.UsePremultiplied, c.Force);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat, c.Format) << c.Image->Params.Name.size() << c.UseAlpha << c.UsePremultiplied << c.Force;
  }
}

}  // namespace
}  // namespace qeltest
