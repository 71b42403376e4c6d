/*
 * Tests the screen layer of the 3D renderer from the outside in: monitor choice and frame pacing,
 * then render target pools, then real drawing on an offscreen device whose pixels are read back
 * and compared. The first groups need no GPU because they replace the monitor list, the clock and
 * the pacing sleep with globals the tests set by hand. The GPU tests share a fixture that builds a
 * device, a screen and a message listener, and they skip themselves when no device is available.
 * Drawing follows one path: BeginDraw, clear, draw, EndDraw, then ReadBack. Several tests also
 * drop the renderer or the device on purpose and check that textures, shaders and video planes are
 * let go and made again.
 */
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "RenderTestSupport.h"
#include "app/zuScreen.h"
#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "platform/os/os.h"
#include "platform/win/win.h"
#include "render3d/DX11Classes.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DBoxAntialiaser.h"
#include "render3d/Dev3DRTPool.h"
#include "render3d/ShaderTables.h"
#include "render3d/YUVImage.h"

namespace qeltest {
namespace {

// ---- monitors and pacing, no GPU needed -------------------------------------------------------------

std::vector<plat::DisplayInfo> g_displays;
// Handed to SetMonitorSource as a free function, so the list it returns has to live in a global.
std::vector<plat::DisplayInfo> InjectedDisplays() { return g_displays; }

// Monitors a test describes, restored afterwards.
struct MonitorScope {
  // The list is filled before the refresh, because the refresh is what makes the screen read it.
  // Scopes follow one another and are not nested: the previous source is saved, the previous list
  // is not.
  explicit MonitorScope(std::vector<plat::DisplayInfo> displays) {
    g_displays = std::move(displays);
    previous = SetMonitorSource(&InjectedDisplays);
    GetScreen()->RefreshMonitors();
  }
  // The refresh comes after the source is put back; otherwise the shared screen would go on with
  // the invented monitors in later tests.
  ~MonitorScope() {
    SetMonitorSource(previous);
    GetScreen()->RefreshMonitors();
  }
  TMonitorSource previous;
};

// Edges in desktop coordinates, right and bottom exclusive: (100, 0, 200, 100) is a 100 x 100
// monitor directly right of one that ends at 100.
plat::DisplayInfo Display(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t rate = 60) {
  plat::DisplayInfo d;
  d.Left = left, d.Top = top, d.Right = right, d.Bottom = bottom, d.RefreshRate = rate;
  return d;
}

// The expected values are the whole milliseconds of one refresh, less one, and never above 15: 144
// Hz gives 6 - 1 = 5 and 75 Hz gives 13 - 1 = 12. Rates 0 and 1 also end at 15, so an unknown rate
// neither divides by zero nor stalls the screen.
TEST(SceneScreen, MinFrameIntervalFollowsTheRefreshRate) {
  const struct {
    int32_t Rate;
    uint32_t Interval;
  } cases[] = {{0, 15}, {1, 15}, {60, 15}, {61, 15}, {75, 12}, {120, 7}, {144, 5}, {240, 3}, {360, 1}, {500, 1}};
  for (const auto& c : cases) {
    // The monitors must be in place before the screen is made, since the interval is read straight
    // after construction with no further call.
    MonitorScope monitors({Display(0, 0, 800, 600, c.Rate)});
    auto screen = MakeRef<T3DScreen>();
    EXPECT_EQ(screen->MinFrameInterval, c.Interval) << c.Rate << " Hz";
  }
}

// The share is measured as area. The second window has 20 x 40 = 800 pixels on the first monitor
// and 50 x 40 = 2000 on the second, so the second wins; the fourth has 1600 against 3200 for the
// lower one.
TEST(SceneScreen, FullScreenTakesTheMonitorItOverlapsMost) {
  MonitorScope monitors({Display(0, 0, 100, 100), Display(100, 0, 200, 100), Display(0, 100, 100, 200)});
  const struct {
    TRect Window, Monitor;
  } cases[] = {
      {{10, 10, 50, 50}, {0, 0, 100, 100}},
      {{80, 10, 150, 50}, {100, 0, 200, 100}},
      {{50, 50, 150, 150}, {0, 0, 100, 100}},  // equal shares: the first
      {{60, 60, 100, 180}, {0, 100, 100, 200}},
      {{500, 500, 600, 600}, {0, 0, 100, 100}},  // none: the first
  };
  for (const auto& c : cases) EXPECT_EQ(LargestOverlapMonitorRect(c.Window), c.Monitor);
}

// The fake tick and the recorded sleeps are globals because the tick source and the pacing sleep
// are installed as plain functions without an object.
std::atomic<uint32_t> g_tick{0};
uint32_t FakeTick() { return g_tick.load(); }
std::vector<uint32_t> g_sleeps;

// ElapsedMs driven by hand; a pacing sleep moves the clock on instead of waiting.
struct FakeClock {
  // The real clock is read in the initializer, before the fake source goes in. The difference is
  // the tick at which ElapsedMs counts zero, so adding it to a wanted elapsed time gives the raw
  // tick to report.
  FakeClock() : base(plat::TimeGetTime() - ElapsedMs()) {
    Set(0);
    plat::SetTickSource(&FakeTick);
    g_sleeps.clear();
  }
  ~FakeClock() { plat::SetTickSource(nullptr); }
  // Unsigned addition may wrap, which is what lets a test place the clock just before or after the
  // 32-bit limit.
  void Set(uint32_t elapsed) { g_tick = base + elapsed; }
  // Moving the tick by the requested time lets code that reads the clock after sleeping see the
  // time as passed, so the test runs without delay and the resulting time is exact.
  static void Sleep(uint32_t ms) {
    g_sleeps.push_back(ms);
    g_tick += ms;
  }
  uint32_t base;
};

// The wait is the interval less the time since the last present, less one more millisecond.
// Differences are taken in unsigned 32-bit arithmetic, so they hold across the wrap: from
// 0xFFFFFFF8 to 3 is 8 + 3 = 11 ms, and 15 - 11 - 1 = 3.
TEST(SceneScreen, PresentsArePacedByTheMinimumInterval) {
  FakeClock clock;
  auto screen = MakeRef<T3DScreen>();
  screen->PacingSleep = &FakeClock::Sleep;
  screen->MinFrameInterval = 15;
  const struct {
    uint32_t Last, Now;
    std::vector<uint32_t> Sleeps;
  } cases[] = {
      {1000, 1005, {9}},               // 15 - 5 - 1
      {1000, 1014, {0}},
      {1000, 1015, {}},                // a full interval has passed
      {1000, 1300, {}},
      {0xFFFFFFF8u, 3, {3}},           // the tick wrapped: 11 ms passed
      {0xFFFFFFF0u, 0x20, {}},
  };
  // At 14 ms the wait works out as zero and the sleep is still called, with 0; from 15 ms on it is
  // not called at all. An empty list and a list holding 0 are therefore different results.
  for (const auto& c : cases) {
    g_sleeps.clear();
    screen->LastPresentTime = c.Last;
    clock.Set(c.Now);
    EXPECT_FALSE(screen->PresentFrame({0, 0, 1, 1}, 0, 1));  // no renderer: nothing presented
    EXPECT_EQ(g_sleeps, c.Sleeps) << c.Last << " -> " << c.Now;
    // The stored time is the one after the sleep, and it moves on even though nothing was
    // presented. In the first row that is 1005 + 9 = 1014.
    EXPECT_EQ(screen->LastPresentTime, ElapsedMs());
  }
}

// Sizes go up to the next power of two, with 32 as the least; 300 becomes 512. Zero stays zero and
// gets an inverse of 0 instead of a division by zero.
TEST(SceneScreen, AlignedTextureSizes) {
  const struct {
    int32_t N, Aligned;
  } cases[] = {{0, 0}, {1, 32}, {31, 32}, {32, 32}, {33, 64}, {300, 512}, {1024, 1024}, {1025, 2048}};
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a call that left the output untouched would fail the
    // second check.
    double inverse = -1;
    EXPECT_EQ(AlignedTextureSize(c.N, inverse), c.Aligned) << c.N;
    EXPECT_EQ(inverse, c.Aligned ? 1.0 / c.Aligned : 0.0) << c.N;
  }
}

// Builds a bitmap from ARGB values listed row by row from the top. The list must hold at least w *
// h entries; nothing here checks its length.
Ref<TDirectBitmap> Picture(int w, int h, const std::vector<uint32_t>& argb) {
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = argb[size_t(y * w + x)];
      // The pixel's bytes are stored blue, green, red, alpha, so the lowest byte of the ARGB value
      // goes first: 0x04080C10 is written as 10 0C 08 04.
      b->ColorARows[size_t(y)][size_t(x)] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    }
  return b;
}

// Worked for the left block: alpha 4 + 1 + 1 + 2 = 8, shifted right by two, gives 2; red 13 gives
// 3, green 18 gives 4 and blue 23 gives 5, hence 0x02030405. The division rounds down.
TEST(SceneScreen, DownsamplingAveragesExactHalvesAndStretchesTheRest) {
  // Exact half: (sum of the 2 x 2 bytes) shr 2, each channel.
  auto source = Picture(4, 2, {0x04080C10, 0x01020304, 0xFF000000, 0xFF000000,  //
                               0x01010101, 0x02020202, 0xFFFFFFFF, 0xFF000003});
  auto half = MakeRef<TDirectBitmap>(2, 1, pfA8R8G8B8);
  DownsampleLevel(source.get(), half.get());
  EXPECT_EQ(PixelOf(*half, 0, 0), 0x02030405u);
  // Blue sums to 255 + 3 = 258 and gives 0x40, while red and green sum to 255 and give 0x3F. The
  // three extra units show that the channels are summed separately and at full width.
  EXPECT_EQ(PixelOf(*half, 1, 0), 0xFF3F3F40u);
  // Five columns to two is not a half: resized bilinearly, so a flat colour stays flat.
  auto flat = Picture(5, 3, std::vector<uint32_t>(15, 0xFF336699));
  auto two = MakeRef<TDirectBitmap>(2, 1, pfA8R8G8B8);
  DownsampleLevel(flat.get(), two.get());
  EXPECT_EQ(PixelOf(*two, 0, 0), 0xFF336699u);
  EXPECT_EQ(PixelOf(*two, 1, 0), 0xFF336699u);
  // An 8-bit grey target is refused, and so is a null source; both raise an assertion instead of
  // being skipped.
  auto grey = MakeRef<TDirectBitmap>(2, 1, pfY8);
  EXPECT_THROW(DownsampleLevel(flat.get(), grey.get()), EAssertionFailed);
  EXPECT_THROW(DownsampleLevel(nullptr, two.get()), EAssertionFailed);
}

// A texture painted from a picture, counting its paints.
class TPictureTexture : public TCustomTexture {
  // The size is set from the member, not the parameter, because the parameter has been moved from
  // by the time the body runs.
  QEL_CLASS(TPictureTexture, TCustomTexture)
  TPictureTexture(T3DScreen* screen, Ref<TDirectBitmap> picture) : TCustomTexture(screen), Picture(std::move(picture)) {
    SetSize({Picture->Width, Picture->Height});
  }
  // Copies only the picture's own area to the top left of the target. The count tells tests
  // whether the content was reused or asked for again.
  void Paint(TSysBitmap* target) override {
    ++Paints;
    target->CopyRect({0, 0, Picture->Width, Picture->Height}, Picture.get(), {0, 0}, 0);
  }
  Ref<TDirectBitmap> Picture;
  int Paints = 0;
};

// Each texture registers with its screen and remembers its slot in ListIndex. Removal fills the
// gap with the last entry, so that entry's index has to be updated too, or its own later removal
// would hit the wrong slot.
TEST(SceneScreen, ObjectsOutliveOrPrecedeTheirScreen) {
  auto screen = MakeRef<T3DScreen>();
  const int32_t own = screen->Objects->Count();  // the two quad batches
  Ref<TPictureTexture> t[3];
  for (auto& x : t) x = MakeRef<TPictureTexture>(screen.get(), Picture(1, 1, {0}));
  EXPECT_EQ(screen->Objects->Count(), own + 3);
  t[0].reset();  // the last entry moves into its slot
  EXPECT_EQ(screen->Objects->Count(), own + 2);
  for (int i : {1, 2}) EXPECT_EQ(screen->Objects->Get(t[i]->ListIndex), t[i].get());
  // Without a renderer nothing is made, and nothing fails.
  EXPECT_EQ(t[1]->GetTexture(), nullptr);
  // Destroying the screen clears the back pointer in the textures still alive. Their own
  // destruction below would otherwise try to unregister from a screen that is gone.
  screen.reset();
  EXPECT_EQ(t[1]->Screen, nullptr);
  t[1].reset();
  t[2].reset();
  EXPECT_THROW(TPictureTexture(nullptr, Picture(1, 1, {0})), EAssertionFailed);
}

// ---- pools -----------------------------------------------------------------------------------------

TEST(SceneRenderTargetPool, SizesByRequest) {
  auto screen = MakeRef<T3DScreen>();
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  const struct {
    TSize Request, Size;
    bool KeepsFree;
  } cases[] = {
      {{1920, 1080}, {2048, 2048}, false}, {{1900, 1100}, {2048, 2048}, true}, {{300, 20}, {512, 32}, false},
      {{512, 32}, {512, 32}, true},        {{0, 0}, {0, 0}, false},
  };
  for (const auto& c : cases) {
    // Makes exactly one free target of the current size, so the count after SetSize shows whether
    // it was kept or dropped.
    pool->Release(pool->Acquire(screen.get()));
    ASSERT_EQ(pool->FreeList->Count(), 1);
    pool->SetSize(c.Request);
    EXPECT_EQ(pool->Size, c.Size);
    EXPECT_EQ(pool->FreeList->Count(), c.KeepsFree ? 1 : 0);
    // Emptying the list here lets the next row start again with a single free target.
    pool->Clear();
  }
  // A pool of size zero still hands out a target object, just an empty one.
  Ref<TRenderTargetTexture> empty = pool->Acquire(screen.get());
  EXPECT_EQ(empty->Size, (TSize{0, 0}));
  const struct {
    bool Premultiplied, Deep, Third;
    uint8_t Kind;
  } kinds[] = {{true, false, true, 3}, {true, true, false, 6}, {false, false, false, 1}, {true, false, false, 2}};
  // The three flags fix the texture kind of everything the pool hands out, and the premultiplied
  // flag is passed on to the target as well.
  for (const auto& k : kinds) {
    auto p = MakeRef<TRenderTargetManager>(k.Premultiplied, k.Deep, k.Third);
    Ref<TRenderTargetTexture> t = p->Acquire(screen.get());
    EXPECT_EQ(t->TextureKind, k.Kind);
    EXPECT_EQ(t->Premultiplied, k.Premultiplied);
  }
}

TEST(SceneRenderTargetPool, ReusesLastInFirstOut) {
  auto screen = MakeRef<T3DScreen>();
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize({64, 64});
  Ref<TRenderTargetTexture> a = pool->Acquire(screen.get()), b = pool->Acquire(screen.get());
  // The raw pointers identify the two targets after their references have been moved into the
  // pool.
  TRenderTargetTexture *pa = a.get(), *pb = b.get();
  EXPECT_NE(pa, pb);
  EXPECT_EQ(pa->Pool, pool.get());
  pool->Release(std::move(a));
  // Reading through the raw pointer is valid here because the free list now holds the target. Pool
  // is set only while a target is checked out.
  EXPECT_EQ(pa->Pool, nullptr);
  pool->Release(std::move(b));
  // Releasing nothing is accepted and adds no entry, as the next acquires show.
  pool->Release(nullptr);
  EXPECT_EQ(pool->Acquire(screen.get()).get(), pb);  // handed back at once: the free list has it again
  // The list holds pa below pb at this point, so the last one returned comes out first.
  Ref<TRenderTargetTexture> first = pool->Acquire(screen.get());
  Ref<TRenderTargetTexture> second = pool->Acquire(screen.get());
  EXPECT_EQ(first.get(), pb);
  EXPECT_EQ(second.get(), pa);
  // Back to a pool of another size or kind: refused.
  auto other = MakeRef<TRenderTargetManager>(true, false, false);
  other->SetSize({64, 64});
  // Passed as a copy, so the test keeps its own reference when the call throws.
  EXPECT_THROW(other->Release(second), EAssertionFailed);
  pool->SetSize({128, 128});
  // The target is still 64 x 64 while the pool now wants 128 x 128. Taking it back would let a
  // later acquire hand out a target of the wrong size.
  EXPECT_THROW(pool->Release(first), EAssertionFailed);
}

// Losing the last outside reference does not destroy a checked-out target: it goes back to the
// free list by itself. That is why the raw pointer may still be read after the reset, and why the
// next acquire returns the same object.
TEST(SceneRenderTargetPool, ADroppedTargetStaysAliveForTheNextAcquire) {
  auto screen = MakeRef<T3DScreen>();
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize({32, 32});
  Ref<TRenderTargetTexture> t = pool->Acquire(screen.get());
  TRenderTargetTexture* raw = t.get();
  t.reset();  // let go of without Release: the pool still holds it
  EXPECT_EQ(raw->Size, (TSize{32, 32}));
  Ref<TRenderTargetTexture> again = pool->Acquire(screen.get());
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->Pool, pool.get());
  // A pool that goes first leaves its checked-out targets pointing nowhere, not at freed memory.
  pool.reset();
  EXPECT_EQ(again->Pool, nullptr);
  again.reset();
}

// ---- on the GPU --------------------------------------------------------------------------------------

class SceneGpu : public VideoSuite {
 protected:
  static constexpr int kSize = 64;

  // The listener is created before the screen gets its device, so it also hears the message sent
  // when the first renderer is made; a later test counts on that message being first in the list.
  void SetUp() override {
    if (!Is3DEngineAvailableHook()) GTEST_SKIP() << "no GPU device";
    ASSERT_FALSE(plat::VideoDriver().empty());
    ASSERT_TRUE(Get3DEngine());
    device = Get3DEngine()->CreateOffscreenDevice(kSize, kSize);
    screen = MakeRef<T3DScreen>();
    listener = MakeRef<TScreenEvent>(screen.get(), TScreenCallback::Callable(&onMessage));
    screen->SetDrawDevice(device.get());
    ASSERT_TRUE(screen->CanRender());
  }

  // Taken down from the dependent to the depended on: the listener needs the screen, and the
  // screen draws to the device. It also runs after a skip or after a test that dropped the device,
  // where the references are empty.
  void TearDown() override {
    listener.reset();
    screen.reset();
    device.reset();
  }

  Ref<TDirectBitmap> ReadBack(const std::string& png = {}) { return ReadBackScreen(*screen, kSize, png); }

  // Whether exactly the pixels of the rectangle have the colour, checked on a ring around it.
  void ExpectCovers(const TDirectBitmap& b, const TRect& r, uint32_t inside, uint32_t outside) {
    for (int y = r.Top - 1; y <= r.Bottom; ++y)
      for (int x = r.Left - 1; x <= r.Right; ++x) {
        const bool in = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        EXPECT_EQ(PixelOf(b, x, y), in ? inside : outside) << x << "," << y;
      }
  }

  Ref<TRendererDevice> device;
  Ref<T3DScreen> screen;
  std::vector<uint32_t> messages;
  // The listener is given the address of this function object, so it must stay alive and unmoved
  // as long as the listener. It is declared first, which means it is destroyed last.
  std::function<void(T3DScreen*, uint32_t, uint64_t)> onMessage = [this](T3DScreen*, uint32_t m, uint64_t) {
    messages.push_back(m);
  };
  Ref<TScreenEvent> listener;
};

// At the default depth of zero one unit is one target pixel, so tests can write pixel positions
// directly.
T3DPoint P(float x, float y, float z = 0) { return {x, y, z}; }

TEST_F(SceneGpu, ViewMapsTargetPixelsOneToOneAndShrinksWithDepth) {
  screen->BeginDraw();
  screen->Clear(0xFF000000, false);
  screen->DrawGradientQuad(P(10, 12), P(30, 12), P(10, 20), P(30, 20), 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000);
  EXPECT_TRUE(screen->EndDraw(false));
  auto b = ReadBack("scene_pixel_exact");
  ExpectCovers(*b, {10, 12, 30, 20}, 0xFFFF0000, 0xFF000000);

  // Depth z scales by 1 / (1 + z tan(30°) / height) towards the centre: here by one half.
  const float z = float(kSize / FieldOfViewTan);
  screen->BeginDraw();
  screen->Clear(0xFF000000, false);
  screen->DrawGradientQuad(P(16, 16, z), P(48, 16, z), P(16, 48, z), P(48, 48, z), 0xFF00FF00, 0xFF00FF00,
                           0xFF00FF00, 0xFF00FF00);
  screen->EndDraw(false);
  b = ReadBack("scene_perspective");
  ExpectCovers(*b, {24, 24, 40, 40}, 0xFF00FF00, 0xFF000000);
  // A projected point lands where the GPU puts it.
  const TFloatPoint p = ProjectToScreen(P(16, 16, z), P(32, 32, -kSize), FieldOfViewTan);
  EXPECT_NEAR(p.X, 24, 1e-3);
  EXPECT_NEAR(p.Y, 24, 1e-3);
}

TEST_F(SceneGpu, RenderTargetStackSetsAndRestoresTheViewport) {
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize({20, 20});  // 32 x 32
  Ref<TRenderTargetTexture> target = pool->Acquire(screen.get());
  TViewSettings v, saved;
  screen->BeginDraw();
  screen->Clear(0xFF000000, false);
  // Taken before the target is set, so the screen's own view can be put back after the test has
  // changed it inside the target.
  screen->GetViewSettings(saved);
  screen->SetRenderTarget(target.get(), 8, 4, true);
  screen->GetViewSettings(v);
  EXPECT_EQ(v.Viewport, (TRect{0, 0, 32, 32}));
  TRect r;
  // The rectangle is the target's size moved by the offsets given to SetRenderTarget: 8 + 32 = 40
  // and 4 + 32 = 36. The viewport itself still starts at zero.
  screen->GetRenderTargetRect(r);
  EXPECT_EQ(r, (TRect{8, 4, 40, 36}));
  EXPECT_EQ(screen->TargetStack->Count(), 2);
  // One pixel larger than the target on each side, so its border pixels are certain to be covered.
  screen->ClearRect(0xFF0000FF, {-1, -1, 33, 33});
  // Drawing in the target's own pixels.
  screen->SetViewSettings({{0, 0, 32, 32}, {0, 0, 32, 32}, {32, 32}, {0, 0}, 0, 0});
  screen->DrawGradientQuad(P(0, 0), P(8, 0), P(0, 8), P(8, 8), 0xFFFFFF00, 0xFFFFFF00, 0xFFFFFF00, 0xFFFFFF00);
  // A null target takes the top entry off the stack and brings back the viewport of the one below.
  screen->SetRenderTarget(nullptr, 0, 0, true);
  screen->GetViewSettings(v);
  EXPECT_EQ(v.Viewport, (TRect{0, 0, kSize, kSize}));
  screen->SetRenderTarget(nullptr, 0, 0, true);  // only the bottom entry left: it stays
  EXPECT_EQ(screen->TargetStack->Count(), 1);
  screen->GetViewSettings(v);
  EXPECT_EQ(v.Viewport, (TRect{0, 0, kSize, kSize}));
  screen->SetViewSettings(saved);
  // The target drawn back onto the screen at (20, 20).
  screen->DrawTextureOpacity(target.get(), P(20, 20), {0, 0}, P(1, 0), P(0, 1), {0, 0, 32, 32});
  screen->EndDraw(false);
  auto b = ReadBack("scene_render_target");
  for (int y = 20; y <= 28; ++y)
    for (int x = 20; x <= 28; ++x)
      EXPECT_EQ(PixelOf(*b, x, y), x < 28 && y < 28 ? 0xFFFFFF00u : 0xFF0000FFu) << x << "," << y;
  EXPECT_EQ(PixelOf(*b, 19, 19), 0xFF000000u);
  EXPECT_EQ(PixelOf(*b, 51, 51), 0xFF0000FFu);
  EXPECT_EQ(PixelOf(*b, 52, 52), 0xFF000000u);
  pool->Release(std::move(target));
}

// A full chain halves the larger side down to 1: 32, 16, 8, 4, 2, 1 is six levels, and 64 gives
// seven. The 64 x 16 picture shows that the sides are aligned separately, with 16 raised to 32.
TEST_F(SceneGpu, TexturesGetAlignedSizesAndMipLevels) {
  const struct {
    int W, H;
    bool Mip;
    TSize Aligned;
    int32_t Levels;
  } cases[] = {{5, 3, true, {32, 32}, 6}, {64, 16, true, {64, 32}, 7}, {1, 1, true, {32, 32}, 6},
               {40, 40, false, {64, 64}, 1}};
  for (const auto& c : cases) {
    auto t = MakeRef<TPictureTexture>(screen.get(), Picture(c.W, c.H, std::vector<uint32_t>(size_t(c.W * c.H), ~0u)));
    t->SetMipMapped(c.Mip);
    // GetTexture does all the work on demand: it makes the device texture, has it painted once and
    // marks the content valid.
    ASSERT_TRUE(t->GetTexture());
    EXPECT_EQ(t->AlignedSize, c.Aligned);
    EXPECT_EQ(t->DeviceTexture->GetLevelCount(), c.Levels);
    EXPECT_TRUE(t->ContentValid);
    EXPECT_EQ(t->Paints, 1);
  }
  // The same size keeps the texture and its content; another drops it.
  auto t = MakeRef<TPictureTexture>(screen.get(), Picture(2, 2, {1, 2, 3, 4}));
  T3DTexture* first = t->GetTexture();
  t->SetSize({2, 2});
  EXPECT_EQ(t->DeviceTexture.get(), first);
  // Both 2 x 2 and 3 x 2 align to 32 x 32, yet the texture is dropped. A texture compares the
  // requested size, unlike the render target pool, which compares the aligned one.
  t->SetSize({3, 2});
  EXPECT_EQ(t->DeviceTexture, nullptr);
  // Mip-mapping asked for after the upload makes the texture again, with a chain.
  t->GetTexture();
  t->SetMipMapped(true);
  EXPECT_EQ(t->DeviceTexture, nullptr);
  ASSERT_TRUE(t->GetTexture());
  EXPECT_GT(t->DeviceTexture->GetLevelCount(), 1);
}

// A batch picks its shader from the number of textures, the colour modulation flag and whether the
// texture is premultiplied; premultiplied content also takes another blend mode. Each row names
// the one cache slot that may be filled.
TEST_F(SceneGpu, BatchModesSelectTheirShaders) {
  auto straight = MakeRef<TPictureTexture>(screen.get(), Picture(2, 2, std::vector<uint32_t>(4, 0x80FF0000)));
  auto premul = MakeRef<TPictureTexture>(screen.get(), Picture(2, 2, std::vector<uint32_t>(4, 0x80FF0000)));
  premul->SetPremultiplied(true);
  const struct {
    std::vector<TCustomTexture*> Textures;
    bool Modulate;
    int Slot;
    const TByteString* Code;
    uint8_t Blend;
  } cases[] = {
      {{}, false, 6, &DXPSColor, 0},
      {{straight.get()}, false, 4, &DXPSTextureAlpha, 0},
      {{straight.get()}, true, 3, &DXPSTextureColor, 0},
      {{premul.get()}, false, 0, &DXPSTextureColorPremul, 1},
      {{straight.get(), straight.get()}, false, 5, &DXPSTextureColorB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Slot);
    // A new screen per row starts with an empty shader cache, so a filled slot can only come from
    // this row's batch.
    auto s = MakeRef<T3DScreen>();
    s->SetDrawDevice(device.get());
    s->BeginDraw();
    // Textures belong to the screen they were made with, so those in the table are made again for
    // this row's screen. Detach gives up the counted reference, which leaves the caller to release
    // the raw pointer.
    auto texture = [&](TCustomTexture* t) -> TCustomTexture* {
      return t == premul.get() ? static_cast<TCustomTexture*>(MakeRef<TPictureTexture>(s.get(), premul->Picture).Detach())
                               : static_cast<TCustomTexture*>(MakeRef<TPictureTexture>(s.get(), straight->Picture).Detach());
    };
    std::vector<TCustomTexture*> own;
    for (TCustomTexture* t : c.Textures) {
      own.push_back(texture(t));
      own.back()->SetPremultiplied(t->Premultiplied);
    }
    TVertexBuffer& batch = *s->QuadBuffer;
    batch.SetTextures(own, int32_t(own.size()));
    // Set before the triangle is added and cleared after the flush, so the flag applies to exactly
    // this batch.
    batch.ModulateColour = c.Modulate;
    const TFloatPoint uv[2] = {{0, 0}, {0, 0}};
    batch.AddTriangle(P(0, 0), P(4, 0), P(0, 4), uv, uv, uv, ~0u, ~0u, ~0u, int32_t(own.size()));
    batch.Flush();
    batch.ModulateColour = 0;
    s->EndDraw(false);
    for (int slot = 0; slot < 7; ++slot) {
      EXPECT_EQ(bool(s->ShaderCache[slot]), slot == c.Slot) << slot;
    }
    // If the slot is empty, the loop above has already reported it; the guard keeps the test from
    // reading through null.
    if (TShader* shader = s->ShaderCache[c.Slot].get()) {
      EXPECT_EQ(shader->Code, *c.Code);
      EXPECT_EQ(shader->BlendMode, c.Blend);
      EXPECT_TRUE(shader->DeviceShader);
    }
    // Gives back the references detached above, while the screen they are registered with is still
    // alive.
    for (TCustomTexture* t : own) TRefObject::Release(t);
  }
  EXPECT_EQ(screen->GetGeneratedShader(3, {}, 0), nullptr);
}

TEST_F(SceneGpu, TexturedQuadsDrawTheirContent) {
  // Straight and premultiplied content give the same picture; opacity 0 draws nothing.
  const std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  auto straight = MakeRef<TPictureTexture>(screen.get(), Picture(2, 2, px));
  auto premul = MakeRef<TPictureTexture>(screen.get(), Picture(2, 2, px));
  premul->SetPremultiplied(true);
  // Without smoothing each texel is a block with hard edges. Filtering would mix neighbouring
  // colours and the exact comparison below would fail.
  straight->NoSmoothing = premul->NoSmoothing = 1;
  auto hidden = MakeRef<TPictureTexture>(screen.get(), Picture(2, 2, px));
  hidden->Opacity = 0;
  screen->BeginDraw();
  screen->Clear(0xFF000000, false);
  // The two vectors are the steps for one texel, so 2 x 2 texels at 8 pixels each cover 16 x 16
  // pixels.
  screen->DrawTextureOpacity(straight.get(), P(4, 4), {0, 0}, P(8, 0), P(0, 8), {0, 0, 2, 2});
  screen->DrawTextureOpacity(premul.get(), P(40, 4), {0, 0}, P(8, 0), P(0, 8), {0, 0, 2, 2});
  screen->DrawTextureOpacity(hidden.get(), P(4, 40), {0, 0}, P(8, 0), P(0, 8), {0, 0, 2, 2});
  screen->EndDraw(false);
  auto b = ReadBack("scene_textured_quads");
  for (int x0 : {4, 40}) {
    // Texel i lies in column i % 2 and row i / 2: texel 2, blue, fills x 4 to 11 and y 12 to 19 in
    // the left copy. All colours are opaque, which is why straight and premultiplied content must
    // match exactly.
    for (int i = 0; i < 4; ++i)
      for (int dy = 0; dy < 8; ++dy)
        for (int dx = 0; dx < 8; ++dx)
          EXPECT_EQ(PixelOf(*b, x0 + (i % 2) * 8 + dx, 4 + (i / 2) * 8 + dy), px[size_t(i)]) << x0 << " texel " << i;
  }
  // This point lies well inside the area the hidden texture would have covered, so black proves
  // that nothing was drawn.
  EXPECT_EQ(PixelOf(*b, 10, 46), 0xFF000000u);
  EXPECT_EQ(premul->DeviceTexture->Premultiplied, 1);
  EXPECT_THROW(screen->DrawTextureOpacity(nullptr, P(0, 0), {0, 0}, P(1, 0), P(0, 1), {0, 0, 1, 1}), EAssertionFailed);
}

// A full batch with one texture is flushed and filled again without the caller noticing. With two
// textures a further triangle is refused, so the caller has to reserve enough room beforehand.
TEST_F(SceneGpu, ABatchPastItsLimitContinuesWithOneTexture) {
  auto t = MakeRef<TPictureTexture>(screen.get(), Picture(1, 1, {0xFF00FFFF}));
  auto batch = MakeRef<TVertexBuffer>(screen.get());
  screen->BeginDraw();
  screen->Clear(0xFF000000, false);
  // Room for a single triangle, so the limit is reached at once. The capacity stays with the batch
  // and also applies to the two-texture part below.
  batch->EnsureCapacity(1, 1);
  TCustomTexture* one[] = {t.get()};
  batch->SetTextures(one, 1);
  const TFloatPoint uv[1] = {{0.5f, 0.5f}};
  for (int i = 0; i < 3; ++i)  // three batches of one triangle
    batch->AddTriangle(P(i * 20.f, 0), P(i * 20.f + 16, 0), P(i * 20.f, 16), uv, uv, uv, ~0u, ~0u, ~0u, 1);
  batch->Flush();
  screen->EndDraw(false);
  auto b = ReadBack();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PixelOf(*b, i * 20 + 2, 2), 0xFF00FFFFu) << i;
  TCustomTexture* two[] = {t.get(), t.get()};
  screen->BeginDraw();
  batch->SetTextures(two, 2);
  const TFloatPoint uv2[2] = {{0, 0}, {0, 0}};
  batch->AddTriangle(P(0, 0), P(1, 0), P(0, 1), uv2, uv2, uv2, ~0u, ~0u, ~0u, 2);
  EXPECT_THROW(batch->AddTriangle(P(0, 0), P(1, 0), P(0, 1), uv2, uv2, uv2, ~0u, ~0u, ~0u, 2), EAssertionFailed);
  // Draws the one triangle that was accepted, so the batch is empty before the pass ends.
  batch->Flush();
  screen->EndDraw(false);
}

// Releasing the renderer drops device objects but not their owners. The TShader, the texture and
// the quad batch stay where they are, each loses its device part, and the next BeginDraw starts
// the rebuilding.
TEST_F(SceneGpu, AReleasedRendererBringsTheDeviceObjectsBack) {
  EXPECT_EQ(messages, (std::vector<uint32_t>{kScreenRendererReleased}));  // the first renderer too
  auto t = MakeRef<TPictureTexture>(screen.get(), Picture(1, 1, {0xFF123456}));
  auto draw = [&] {
    screen->BeginDraw();
    screen->Clear(0xFF000000, false);
    screen->DrawTextureOpacity(t.get(), P(8, 8), {0, 0}, P(16, 0), P(0, 16), {0, 0, 1, 1});
    screen->EndDraw(false);
    return PixelOf(*ReadBack(), 12, 12);
  };
  ASSERT_EQ(draw(), 0xFF123456u);
  // Slot 3 is the one for a single straight texture with modulated colour. The raw pointer stays
  // usable across the release because the cache keeps the TShader and only its device shader goes.
  TShader* batchShader = screen->ShaderCache[3].get();
  ASSERT_TRUE(batchShader);
  screen->ReleaseRenderer();
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_FALSE(screen->CanRender());
  EXPECT_EQ(t->DeviceTexture, nullptr);
  EXPECT_EQ(batchShader->DeviceShader, nullptr);
  EXPECT_FALSE(screen->QuadBuffer->VertexList);
  // The next frame makes a renderer and everything again: the texture is painted anew.
  EXPECT_EQ(draw(), 0xFF123456u);
  EXPECT_TRUE(screen->CanRender());
  EXPECT_TRUE(batchShader->DeviceShader);
  // One paint before the release and one after it: the content is not kept anywhere, so Paint must
  // be able to produce it again at any time.
  EXPECT_EQ(t->Paints, 2);
  // A device that grows resizes the renderer; one gone leaves the screen without a device.
  device->SetSize(48, 40);
  // The new size is picked up when a pass begins, so an empty pass is enough to bring the viewport
  // up to date.
  screen->BeginDraw();
  TViewSettings v;
  screen->GetViewSettings(v);
  screen->EndDraw(false);
  EXPECT_EQ(screen->Viewport, (TRect{0, 0, 48, 40}));
  // The screen does not keep the device alive. It learns of its destruction, clears its pointer
  // and messenger, and from then on refuses to end a pass.
  device.reset();
  EXPECT_EQ(screen->DrawDevice, nullptr);
  EXPECT_EQ(screen->KilledMessenger, nullptr);
  EXPECT_THROW(screen->SetDrawDevice(nullptr), EAssertionFailed);
  EXPECT_THROW(screen->EndDraw(false), EAssertionFailed);
}

// Only the outermost EndDraw finishes a frame. The inner one returns true and changes no frame
// count, so a helper may open its own pass inside another without presenting half a picture.
TEST_F(SceneGpu, NestedPassesOnlyCount) {
  const int32_t frames = screen->FrameCount;
  screen->BeginDraw();
  screen->BeginDraw();
  EXPECT_TRUE(screen->EndDraw(true));
  EXPECT_EQ(screen->FrameCount, frames);
  screen->EndDraw(false);
  EXPECT_EQ(screen->FrameCount, frames + 1);
  EXPECT_EQ(screen->DrawNesting, 0);
}

// ---- feathered quads -----------------------------------------------------------------------------------

T3DBasis Basis(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v) {
  const T3DVector w = Vector3DCross({u.X, u.Y, u.Z}, {v.X, v.Y, v.Z});
  T3DBasis b;
  b.Init(origin, u, v, {w.X, w.Y, w.Z});
  return b;
}

// The grid is four rows of four points. Points 5, 6, 9 and 10 are the quad's real corners and the
// other twelve form the ring around them, for example 1 above corner 5 and 4 to its left.
TEST(SceneQuadGrid, TheRingLiesOnePixelOutsideFlaggedEdges) {
  auto screen = MakeRef<T3DScreen>();
  const T3DPoint camera{32, 32, -64};
  // Upright, and mirrored so that the camera sees the plane's back: the ring goes outwards either way.
  const struct {
    const char* Name;
    T3DBasis Basis;
  } cases[] = {{"front", Basis(P(10, 10), P(1, 0), P(0, 1))}, {"back", Basis(P(10, 30), P(1, 0), P(0, -1))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TQuadGrid g;
    screen->BuildQuadGrid(g, c.Basis, {0, 0}, camera, {0, 0, 20, 20}, kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom);
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (int k : {5, 6, 9, 10}) {
      x0 = std::min(x0, g.Points[k].X), x1 = std::max(x1, g.Points[k].X);
      y0 = std::min(y0, g.Points[k].Y), y1 = std::max(y1, g.Points[k].Y);
    }
    EXPECT_EQ(x1 - x0, 20);
    EXPECT_EQ(y1 - y0, 20);
    for (int k : {0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15}) {
      // Distance outside the box on each axis, negative within it. The larger one is the distance
      // to the nearest edge line, so it must be 1 both for the ring's corners and for points
      // beside a single edge.
      const float dx = std::max(x0 - g.Points[k].X, g.Points[k].X - x1), dy = std::max(y0 - g.Points[k].Y, g.Points[k].Y - y1);
      EXPECT_FLOAT_EQ(std::max(dx, dy), 1.0f) << k;
    }
    // Ring points take the texture coordinates of the quad's edge, not ones a pixel further out,
    // so the feather repeats the edge instead of reading outside the picture.
    EXPECT_EQ(g.TexCoords[0], (TFloatPoint{0, 0}));
    EXPECT_EQ(g.TexCoords[15], (TFloatPoint{20, 20}));
  }
  // Only the top edge: the other ring points stay on their corners.
  TQuadGrid g;
  screen->BuildQuadGrid(g, cases[0].Basis, {0, 0}, camera, {0, 0, 20, 20}, kEdgeTop);
  // The top edge lies at 10, so its ring point moves to 9. Points beside unflagged edges fall
  // together with their corners and leave strips without area.
  EXPECT_FLOAT_EQ(g.Points[1].Y, 9);
  EXPECT_FLOAT_EQ(g.Points[4].X, g.Points[5].X);
  EXPECT_FLOAT_EQ(g.Points[11].X, g.Points[10].X);
  // Seen edge-on (the plane runs into the depth): no feather at all.
  screen->BuildQuadGrid(g, Basis(P(10, 10), P(0, 0, 1), P(0, 1)), {0, 0}, {10, 32, -64}, {0, 0, 20, 20}, 15);
  for (int k : {1, 4}) {
    EXPECT_FLOAT_EQ(g.Points[k].X, g.Points[5].X);
    EXPECT_FLOAT_EQ(g.Points[k].Y, g.Points[5].Y);
  }
}

TEST_F(SceneGpu, FeatheredBoxesRampAlphaOnTheirEdges) {
  auto aa = MakeRef<TBoxAntialiaser>(screen.get());
  EXPECT_TRUE(aa->Texture->DeviceTexture);  // painted before the first box
  EXPECT_TRUE(aa->Texture->ContentValid);
  const T3DPoint camera{32, 32, -kSize};
  screen->BeginDraw();
  screen->Clear(0xFF000000, false);
  const uint32_t red = 0xFFFF0000;
  aa->DrawBox(P(8, 8), camera, P(20, 0), P(0, 20), red, red, red, red, 15);
  aa->DrawBox(P(36, 8), camera, P(20, 0), P(0, 20), red, red, red, red, kEdgeLeft);
  // A tilted box for the eye.
  aa->DrawBox(P(16, 36), camera, P(30, 6, 10), P(-4, 20), 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF, 0xFFFF00FF, 15);
  screen->EndDraw(false);
  auto b = ReadBack("scene_feathered_boxes");
  // Red on black makes this channel a direct measure of coverage: 255 is full and 0 is none.
  auto red8 = [&](int x, int y) { return int((PixelOf(*b, x, y) >> 16) & 0xFF); };
  // All edges: inside exactly red, the pixel outside each edge half covered, beyond it nothing.
  EXPECT_EQ(PixelOf(*b, 18, 18), red);
  // The first box covers 8 to 27, so the ring pixels are 7 and 28. Alpha falls to zero across that
  // one pixel and is about half at its centre; the wide limits allow for rounding and
  // interpolation.
  for (auto [x, y] : {std::pair{7, 18}, {28, 18}, {18, 7}, {18, 28}}) {
    EXPECT_GT(red8(x, y), 64) << x << "," << y;
    EXPECT_LT(red8(x, y), 192) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{6, 18}, {29, 18}, {18, 6}, {18, 29}}) EXPECT_EQ(red8(x, y), 0) << x << "," << y;
  for (auto [x, y] : {std::pair{8, 18}, {27, 18}, {18, 8}, {18, 27}}) EXPECT_EQ(red8(x, y), 255) << x << "," << y;
  // Left edge only: the right edge is hard.
  EXPECT_GT(red8(35, 18), 64);
  EXPECT_EQ(red8(55, 18), 255);
  EXPECT_EQ(red8(56, 18), 0);
  EXPECT_EQ(red8(46, 7), 0);
}

// ---- video frames and shipped shaders on the screen ----------------------------------------------

// What a frame source does: every plane filled with one value (the padding too).
bool WriteFlatFrame(T3DYUV& image, uint8_t y, uint8_t u, uint8_t v) {
  const uint8_t values[] = {y, u, v};
  for (int i = 0; i < 3; ++i) {
    Ref<TBitmap> plane = image.LockPlane(i);
    if (!plane) return false;
    auto* rows = static_cast<TSysBitmap*>(plane.get());
    // Each row is looked up separately, so nothing is assumed about how far apart rows lie in
    // memory.
    for (int row = 0; row < rows->Height; ++row) std::memset(rows->Row8(row), values[i], size_t(rows->Width));
    if (!image.UnlockPlane(i, plane)) return false;
  }
  image.FlushPlanes();
  image.Invalid = false;
  return true;
}

// A video frame drawn 1:1 at (8, 8) by the table's video shader, made as a device object of the
// screen; a released renderer takes the planes and the shader with it, marks the picture for
// repainting, and the next frame brings both back.
TEST_F(SceneGpu, VideoFramesDrawThroughTheScreenAndComeBackWithTheRenderer) {
  const TPixelShaderEntry* entry = FindPixelShader("color_grade_video");
  ASSERT_TRUE(entry);
  // Made through the screen, so its device shader is dropped and remade together with the
  // renderer; the code comes unchanged from the table entry.
  auto shader = MakeRef<TShader>(screen.get(), *entry);
  EXPECT_EQ(shader->Code, entry->Code);
  EXPECT_EQ(shader->BlendMode, 0);
  EXPECT_EQ(shader->ParamCount, 2);
  auto image = MakeRef<T3DYUV>(screen.get(), 16, 16, false);
  EXPECT_EQ(image->YTexture->Screen, screen.get());
  EXPECT_FALSE(image->Invalid);
  // Everything tied to the renderer is fetched after BeginDraw, since that call may just have made
  // a new one. The device shader is likewise read from its owner at each draw and not stored
  // outside.
  auto draw = [&](const std::string& png) {
    screen->BeginDraw();
    screen->Clear(0xFF000000, false);
    T3DRenderer& r = *screen->Renderer;
    // The grade textures belong to the renderer of the moment: identity cubes.
    Ref<T3DTexture> cube = MakeColourCube(r, false);
    std::vector<T3DTexture*> textures;
    for (int i = 0; i < 3; ++i) {
      textures.push_back(image->PlaneTexture(i)->GetTexture());
      // The cubes read through the luma's sampler: linear.
      textures.back()->SetAddressMode(1, 1);
      textures.back()->SetFilter(1);
    }
    // The order is the shader's binding order: the three planes first, then the two cubes, which
    // makes the five textures passed to Draw.
    textures.insert(textures.end(), {cube.get(), cube.get()});
    TVertexParams v[6];
    const TPlaneTexture& y = *image->YTexture;
    // The picture fills only part of the padded plane, so the texture coordinates stop at its
    // share: 16 pixels in a plane padded to 32 would end at 0.5.
    QuadVertices(v, 8, 8, 24, 24, 0, 0, float(16 * y.InvAlignedWidth), float(16 * y.InvAlignedHeight));
    Ref<T3DVertexList> list = r.CreateVertexList(0, 0, 0);
    EXPECT_TRUE(list->SetPrimitives(0, 2, 3));
    EXPECT_TRUE(list->SetVertices(0, v, 0, 6));
    r.SetPixelShader(shader->DeviceShader.get());
    const float bt709[] = {1.7927411f, 0.53290904f, 0.2132483f, 2.1124017f}, grade[] = {0, 0, 0, 0};
    r.SetShaderParams(0, bt709);
    r.SetShaderParams(1, grade);
    EXPECT_TRUE(r.Draw(textures, 5, list.get(), shader->DeviceShader.get()));
    r.SetPixelShader(nullptr);
    screen->EndDraw(false);
    return ReadBack(png);
  };
  // Allows one step of difference per channel for rounding on the GPU, and leaves alpha out.
  auto channelsNear = [](uint32_t got, uint32_t want) {
    for (int shift : {16, 8, 0}) EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), 1) << shift;
  };
  // With both chroma values at 128 the colour terms vanish. Luma gives (126 / 255 - 0.0625) *
  // 1.16438 = 0.5026, times 255 is 128, or 0x80 in each channel.
  ASSERT_TRUE(WriteFlatFrame(*image, 126, 128, 128));  // mid grey
  auto b = draw("scene_video_frame");
  channelsNear(PixelOf(*b, 8, 8), 0x808080);
  channelsNear(PixelOf(*b, 23, 23), 0x808080);
  EXPECT_EQ(PixelOf(*b, 24, 24), 0xFF000000u);

  screen->ReleaseRenderer();
  EXPECT_TRUE(image->Invalid);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(image->PlaneTexture(i)->DeviceTexture) << i;
  EXPECT_FALSE(shader->DeviceShader);
  // A refused lock must not be counted, or the count would never return to zero.
  EXPECT_FALSE(image->LockPlane(0));  // nothing to write into until a renderer exists
  EXPECT_EQ(image->LockCount, 0);
  screen->BeginDraw();
  EXPECT_TRUE(shader->DeviceShader);
  // Works only after BeginDraw has made a renderer, because before that there are no planes to
  // lock.
  ASSERT_TRUE(WriteFlatFrame(*image, 180, 90, 200));  // the frame source saw Invalid: a new frame
  screen->EndDraw(false);
  b = draw("scene_video_frame_again");
  // Limited-range BT.709 of (180, 90, 200).
  const float yy = (180 / 255.0f - 0.0625f) * 1.16438f, cb = 90 / 255.0f - 0.50196f, cr = 200 / 255.0f - 0.50196f;
  auto q = [](float x) { return uint32_t(std::lround(std::clamp(x, 0.0f, 1.0f) * 255)); };
  // For this frame red comes to 1.255 and is clamped to 255, green to 0.630 or 161, and blue to
  // 0.434 or 111, so the wanted colour is 0xFFA16F. Without the clamp, red would not fit its byte.
  const uint32_t want = q(yy + 1.7927411f * cr) << 16 | q(yy - 0.53290904f * cr - 0.2132483f * cb) << 8 |
                        q(yy + 2.1124017f * cb);
  channelsNear(PixelOf(*b, 12, 12), want);
}

// Adds nothing to the fixture; the separate suite name lets a test filter pick or leave out the
// threaded tests.
class SceneGpuThreaded : public SceneGpu {};

// The frame source keeps writing frames while the UI thread drops and remakes the renderer: each
// plane is either whole or gone, and after the last change the frames arrive again.
TEST_F(SceneGpuThreaded, FramesKeepComingWhileTheRendererChanges) {
  auto image = MakeRef<T3DYUV>(screen.get(), 32, 32, false);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // Failed writes are simply tried again and only complete frames are counted. Nothing between
  // here and the join may leave the test early, since destroying a thread that is still joinable
  // ends the program.
  std::thread video([&] {
    while (!stop)
      if (WriteFlatFrame(*image, 100, 120, 140)) ++written;
  });
  for (int round = 0; round < 4; ++round) {
    screen->ReleaseRenderer();
    screen->BeginDraw();
    screen->Clear(0xFF000000, false);
    screen->EndDraw(false);
  }
  // Two more frames are required because the first one counted after this point may have been
  // started before it; the second was written entirely after the last renderer change. The
  // deadline turns a stuck writer into a failed check instead of an endless wait.
  const int before = written;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (written < before + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  // The writer must have finished before the lock count is checked, as a frame in progress holds a
  // lock, and before the image it refers to is destroyed.
  video.join();
  EXPECT_GE(written, before + 2);
  EXPECT_EQ(image->LockCount, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(image->PlaneTexture(i)->DeviceTexture) << i;
}

}  // namespace
}  // namespace qeltest
