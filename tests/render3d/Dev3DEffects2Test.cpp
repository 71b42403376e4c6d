/*
 * Tests the effect runner on a 64 x 64 offscreen screen, from its grid and render targets up to
 * whole transition frames, and then the command-line tool that writes frames as PNG. A frame
 * follows one path: the runner gets a rectangle, acquires one or two targets, a callback paints a
 * slide into them, and the controller's tiles draw triangles from them to the screen. Pixels are
 * read back after EndDraw and mostly compared as exact colours, so the pictures have the screen's
 * size. The fixture builds a new device, screen, shared pool and runner for each test, so no
 * runner state carries over.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "RenderTestSupport.h"
#include "app/zuScreen.h"
#include "foundation/zuExceptions.h"
#include "qelfx/QelFxTool.h"
#include "render3d/Dev3DEffects2.h"

namespace qeltest {
namespace {

using qelfx::DrawTransitionFrame;
using qelfx::EffectOf;
using qelfx::SolidPicture;
using qelfx::TPictureTexture;

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// The assertion fires in the constructor, before a device is touched, so this case stays outside
// the GPU fixture.
TEST(EffectRunner, NeedsAScreen) { EXPECT_THROW(TCustomD3DEffecter(nullptr, nullptr), EAssertionFailed); }

// Keeps one runner and everything it draws with alive for the length of a test. Tests that drive
// the runner directly acquire and release targets themselves; those that want a finished
// transition go through Frame.
class EffectRunnerGpu : public VideoSuite {
 protected:
  static constexpr int kSize = 64;

  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the tests can use the members
    // without checking them. TearDown still runs, possibly with members that were never set.
    if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
    ASSERT_TRUE(Get3DEngine());
    device = Get3DEngine()->CreateOffscreenDevice(kSize, kSize);
    screen = MakeRef<T3DScreen>();
    screen->SetDrawDevice(device.get());
    ASSERT_TRUE(screen->CanRender());
    shared = MakeRef<TRenderTargetManager>(false, false, false);
    shared->SetSize({kSize, kSize});
    runner = MakeRef<TCustomD3DEffecter>(screen.get(), shared.get());
    runner->SetRect(kArea);
  }

  // Goes in the reverse order of SetUp, because the runner was built on the screen and the shared
  // pool, and the screen draws on the device.
  void TearDown() override {
    runner.reset();
    shared.reset();
    screen.reset();
    device.reset();
  }

  Ref<TDirectBitmap> ReadBack(const std::string& png = {}) { return ReadBackScreen(*screen, kSize, png); }

  // One frame of the effect between two pictures at a progress, read back.
  Ref<TDirectBitmap> Frame(const qelfx::TEffectRecipe& effect, TPictureTexture& from, TPictureTexture& to, double progress,
                           const std::string& png = {}, const TRect& area = kArea) {
    // Set again for every frame, since an earlier call may have left the runner on a smaller area.
    runner->SetRect(area);
    Ref<TDrawFilter> filter = CreateInitializedTransitionFilter(area, effect, 1.0f, 0.1f, nullptr);
    EXPECT_TRUE(filter);
    // Still returns a bitmap, because the callers dereference the result at once; the failed
    // expectation above has already been recorded.
    if (!filter) return ReadBack();
    screen->BeginDraw();
    // Opaque black is the background the tests look for: a pixel that still has it was not drawn
    // by the effect.
    screen->Clear(0xFF000000, false);
    DrawTransitionFrame(*screen, *runner, *filter, from, to, float(progress));
    screen->EndDraw(false);
    return ReadBack(png);
  }

  Ref<TPictureTexture> Solid(uint32_t argb) {
    return MakeRef<TPictureTexture>(screen.get(), SolidPicture(kSize, kSize, argb));
  }

  // Right and bottom are exclusive, so this covers the whole screen, pixels 0 to 63 each way.
  static constexpr TRect kArea{0, 0, kSize, kSize};
  Ref<TRendererDevice> device;
  Ref<T3DScreen> screen;
  // Supplies both targets when two are acquired; a single target comes from the runner's own
  // PrivatePool instead.
  Ref<TRenderTargetManager> shared;
  Ref<TCustomD3DEffecter> runner;
};

TEST_F(EffectRunnerGpu, SetRectGivesTheControllerOneCellOverTheRectangle) {
  runner->SetRect({0, 0, 40, 30});
  TD3DTriController& c = *runner->Controller;
  EXPECT_EQ(c.ColumnCount(), 1);
  EXPECT_EQ(c.RowCount(), 1);
  EXPECT_EQ(c.GetBounds(), (TRect{0, 0, 40, 30}));
  // The pool's size can exceed the rectangle: 40 x 30 gets targets of 64 x 32. Code that samples a
  // target has to scale by the target's size, not the rectangle's.
  EXPECT_EQ(runner->PrivatePool->Size, (TSize{64, 32}));
  TEffTile* tile = c.GetTile(0, 0);
  ASSERT_TRUE(tile->Is<TD3DTriTile>());
  // Each tile points back to its runner, which is where it finds the vertex buffers and targets it
  // draws with.
  EXPECT_EQ(static_cast<TD3DTriTile*>(tile)->Effecter, runner.get());
  runner->SetClipRect({1, 2, 3, 4});
  EXPECT_EQ(c.GetClipRect(), (TRect{1, 2, 3, 4}));
  runner->SetRect(kArea);  // a new grid: new tiles
  EXPECT_NE(c.GetTile(0, 0), nullptr);
}

TEST_F(EffectRunnerGpu, TargetsComeFromTheirPoolsAndGoBack) {
  runner->AcquireTargets(false);
  ASSERT_TRUE(runner->Target1);
  EXPECT_EQ(runner->Target1->Pool, runner->PrivatePool.get());
  EXPECT_EQ(runner->Target2, nullptr);
  TRenderTargetTexture* single = runner->Target1.get();
  runner->AcquireTargets(false);  // kept
  EXPECT_EQ(runner->Target1.get(), single);
  runner->ReleaseTargets();
  EXPECT_EQ(runner->Target1, nullptr);
  // The released target goes to the front of the free list of the pool it came from, as the same
  // object.
  EXPECT_EQ(runner->PrivatePool->FreeList->Get(0), single);

  runner->AcquireTargets(true);
  ASSERT_TRUE(runner->Target1 && runner->Target2);
  EXPECT_EQ(runner->Target1->Pool, shared.get());
  EXPECT_EQ(runner->Target2->Pool, shared.get());
  EXPECT_EQ(runner->GetSlideTarget(0), runner->Target1.get());
  EXPECT_EQ(runner->GetSlideTarget(1), runner->Target2.get());
  // Only 0 and 1 are valid indices; anything else asserts instead of returning null.
  EXPECT_THROW(runner->GetSlideTarget(2), EAssertionFailed);
  EXPECT_THROW(runner->GetSlideTarget(-1), EAssertionFailed);
  // A pool resized meanwhile does not take back a target of the old size; it drops it later.
  shared->SetSize({128, 128});
  runner->ReleaseTargets();
  EXPECT_EQ(runner->Target1, nullptr);
  EXPECT_EQ(runner->Target2, nullptr);
  EXPECT_EQ(shared->FreeList->Count(), 0);
}

// The callback receives the clip rectangle cut to the 64 x 64 target. {-10, -10, 500, 500} becomes
// the full target, while a clip that lies outside it, or has no width such as {10, 10, 10, 40},
// arrives as kEmptyRect.
TEST_F(EffectRunnerGpu, SlideTargetsGetTheClippedAreaAndTheirOwnPicture) {
  runner->AcquireTargets(true);
  const struct {
    TRect Clip, Area;
  } cases[] = {
      {{-10, -10, 500, 500}, {0, 0, kSize, kSize}},
      {{5, 6, 20, 30}, {5, 6, 20, 30}},
      {{100, 100, 200, 200}, kEmptyRect},  // misses the target
      {{10, 10, 10, 40}, kEmptyRect},
  };
  screen->BeginDraw();
  for (const auto& c : cases) {
    runner->SetClipRect(c.Clip);
    TRect seen{};
    auto callback = [&](const TRect& area) { seen = area; };
    // Callable takes the address of the lambda, so the lambda has to be a named local that
    // outlives the call.
    runner->RenderToSlideTarget(TEffectRenderCallback::Callable(&callback));
    EXPECT_EQ(seen, c.Area);
    TRect got{};
    auto draw = [&](const TRect& area) { got = area; };
    // The returned controller is what a caller takes its tiles from to draw the slide just
    // painted.
    EXPECT_EQ(runner->RenderToTexture(TEffectRenderCallback::Callable(&draw), true), runner->Controller.get());
    EXPECT_EQ(got, c.Area);
  }
  // Red into the first, blue into the second; the screen's own target is back afterwards.
  runner->SetClipRect(kArea);
  // ToggleSlideTarget chooses where the next RenderToSlideTarget paints. Two passes toggle twice,
  // so the runner ends on the first target again, as checked below.
  for (uint32_t colour : {kRed, kBlue}) {
    auto fill = [&](const TRect&) { screen->ClearRect(colour, {0, 0, kSize, kSize}); };
    runner->RenderToSlideTarget(TEffectRenderCallback::Callable(&fill));
    runner->ToggleSlideTarget();
  }
  EXPECT_FALSE(runner->UseSecondTarget);
  // One entry left means that each render to a target removed what it had put on the stack;
  // otherwise the Clear below would hit a slide target instead of the screen.
  EXPECT_EQ(screen->TargetStack->Count(), 1);
  screen->Clear(0xFF000000, false);
  // Columns 0 to 31 come from the first target and 32 to 63 from the second, each at its own
  // position, so the probes at x = 10 and x = 50 read one target each.
  screen->DrawTextureOpacity(runner->Target1.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 32, 64});
  screen->DrawTextureOpacity(runner->Target2.get(), {32, 0, 0}, {32, 0}, {1, 0, 0}, {0, 1, 0}, {32, 0, 64, 64});
  screen->EndDraw(false);
  auto b = ReadBack();
  EXPECT_EQ(PixelOf(*b, 10, 10), kRed);
  EXPECT_EQ(PixelOf(*b, 50, 10), kBlue);
  runner->ReleaseTargets();
}

TEST_F(EffectRunnerGpu, ExtendedEdgesRepeatTheLastColumnAndRowOnePixelOut) {
  constexpr uint32_t kGreen = 0xFF00FF00;
  runner->AcquireTargets(false);
  runner->SetClipRect({0, 0, 20, 10});
  screen->BeginDraw();
  // Red, its last column blue and its last row green.
  auto paint = [&](const TRect&) {
    screen->ClearRect(kRed, {0, 0, 20, 10});
    // Stops at row 9 so that the corner pixel (19, 9) belongs to the green row. The extended
    // corner (20, 10) must therefore be green, while (20, 0) is blue.
    screen->ClearRect(kBlue, {19, 0, 20, 9});
    screen->ClearRect(kGreen, {0, 9, 20, 10});
  };
  runner->RenderToTexture(TEffectRenderCallback::Callable(&paint), true);
  screen->Clear(0xFF000000, false);
  // Drawn one to one from the origin, so a probe's screen position is also its position in the
  // target.
  screen->DrawTextureOpacity(runner->Target1.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, kSize, kSize});
  screen->EndDraw(false);
  auto b = ReadBack("extended_edges");
  const struct {
    int X, Y;
    uint32_t Colour;
    bool Same;
  } cases[] = {
      {10, 5, kRed, true},   {19, 5, kBlue, true},  {20, 5, kBlue, true},   {20, 0, kBlue, true},
      {10, 9, kGreen, true}, {10, 10, kGreen, true}, {20, 10, kGreen, true}, {0, 10, kGreen, true},
      // One pixel only: what lies beyond is the cleared target.
      {21, 5, kBlue, false}, {10, 11, kGreen, false}, {21, 10, kGreen, false},
  };
  for (const auto& c : cases) {
    // Beyond the extension only the absence of the repeated colour is required, not a particular
    // background colour.
    if (c.Same)
      EXPECT_EQ(PixelOf(*b, c.X, c.Y), c.Colour) << c.X << "," << c.Y;
    else
      EXPECT_NE(PixelOf(*b, c.X, c.Y), c.Colour) << c.X << "," << c.Y;
  }
  runner->ReleaseTargets();
}

TEST_F(EffectRunnerGpu, ACopyWiderThanTheStagingTargetArrivesWhole) {
  // 600 x 10 goes through the 256 x 256 staging target in three pieces of one band: 256, 256 and
  // 88 columns. Every column has its own colour, so a misplaced piece shows.
  auto t = MakeRef<TRenderTargetTexture>(screen.get(), TSize{640, 32}, true, false, false);
  // The remainder and quotient by 251 together are unique for each column: x = 599 gives red 97
  // and green 2. Columns 256 apart differ too, 0 giving (0, 0) and 256 giving (5, 1). The constant
  // blue 0x40 keeps even column 0 distinct from the black background.
  auto colourOf = [](int x) { return 0xFF000000u | uint32_t(x % 251) << 16 | uint32_t(x / 251) << 8 | 0x40u; };
  screen->BeginDraw();
  screen->SetRenderTarget(t.get(), 0, 0, true);
  screen->Clear(0xFF000000, false);
  for (int x = 0; x < 600; ++x) screen->ClearRect(colourOf(x), {x, 0, x + 1, 10});
  screen->SetRenderTarget(nullptr, 0, 0, true);
  // Rows 0 to 9 are copied to rows 20 to 29 of the same texture. The two bands don't overlap,
  // which lets the last check below find the source unchanged.
  runner->CopyRect(t.get(), 0, 0, 600, 10, 0, 20);
  screen->EndDraw(false);
  auto b = MakeRef<TDirectBitmap>(640, 32, pfA8R8G8B8);
  // Read from the texture itself, as the 64-pixel screen could not show 600 columns.
  ASSERT_TRUE(t->GetTexture()->GetSurface(0)->ReadPixels(b.get()));
  // Counted and checked once, so a misplaced piece gives one failure rather than thousands.
  int wrong = 0;
  for (int y = 20; y < 30; ++y)
    for (int x = 0; x < 600; ++x) wrong += PixelOf(*b, x, y) != colourOf(x);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(PixelOf(*b, 600, 20), 0xFF000000u) << "copied past the rectangle";
  EXPECT_EQ(PixelOf(*b, 5, 30), 0xFF000000u) << "copied past the rectangle";
  EXPECT_EQ(PixelOf(*b, 5, 5), colourOf(5)) << "the source changed";
}

TEST_F(EffectRunnerGpu, TilesWriteVerticesAsTheFiltersGiveThem) {
  runner->AcquireTargets(false);
  screen->BeginDraw();
  auto* tile = static_cast<TD3DTriTile*>(runner->Controller->GetTile(0, 0));
  tile->BeginDraw(true, false);
  ASSERT_EQ(tile->Buffer, runner->TexturedBuffer.get());
  // A tile has one open batch at a time: a second BeginDraw before EndDraw asserts, and the first
  // batch stays usable, as the draws below show.
  EXPECT_THROW(tile->BeginDraw(true, false), EAssertionFailed);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The corner on the rectangle's left and top edges moves 2 pixels out; alphas keep the low
  // byte of their truncation.
  const TPointInfo alpha[3] = {{0, 0, 127.9f}, {64, 0, 300.0f}, {0, 32.5f, nan}};
  tile->DrawTriangle(alpha);
  // With a texture the third value is a brightness taken from the source points: 10.7 gives the
  // opaque grey 0xFF0A0A0A, and the huge negative value gives black. The 99s in the destination
  // must not show up anywhere.
  const TPointInfo source[3] = {{1, 2, 10.7f}, {3, 4, 255}, {5, 6, -1e20f}};
  const TPointInfo dest[3] = {{7, 8, 99}, {9, 10, 99}, {11, 12, 99}};
  tile->DrawTexTriangle(source, dest);
  const T3DPointInfo dest3D[3] = {{7, 8, 5, 1}, {9, 10, 6, 1}, {11, 12, 7, 1}};
  tile->DrawTexTriangle3D(source, dest3D);
  // Has to be read while the batch is open, because EndDraw sets the tile's Buffer to null.
  const std::vector<TVertexParams>& v = tile->Buffer->Vertices;
  // One inverse serves both U and V, as the rectangle is square.
  const double inv = runner->Target1->InvAlignedWidth;
  const struct {
    float X, Y, Z, U, V;
    uint32_t Color;
  } expected[] = {
      {-2, -2, 0, -2, -2, 0x7FFFFFFF}, {64, -2, 0, 64, -2, 0x2CFFFFFF}, {-2, 32.5f, 0, -2, 32.5f, 0x00FFFFFF},
      {7, 8, 0, 1, 2, 0xFF0A0A0A},     {9, 10, 0, 3, 4, 0xFFFFFFFF},    {11, 12, 0, 5, 6, 0xFF000000},
      {7, 8, 5, 1, 2, 0xFF0A0A0A},     {9, 10, 6, 3, 4, 0xFFFFFFFF},    {11, 12, 7, 5, 6, 0xFF000000},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto& e = expected[i];
    EXPECT_EQ(v[i].X, e.X);
    EXPECT_EQ(v[i].Y, e.Y);
    EXPECT_EQ(v[i].Z, e.Z);
    EXPECT_FLOAT_EQ(v[i].TexCoord[0], float(e.U * inv));
    EXPECT_FLOAT_EQ(v[i].TexCoord[1], float(e.V * inv));
    EXPECT_EQ(v[i].Color, e.Color);
  }
  tile->EndDraw();
  EXPECT_EQ(tile->Buffer, nullptr);
  EXPECT_THROW(tile->EndDraw(), EAssertionFailed);
  // Untextured batches go to the plain buffer, with their colours and depth as given.
  tile->BeginDraw(false, false);
  ASSERT_EQ(tile->Buffer, runner->PlainBuffer.get());
  const TColor32 colours[3] = {0xFF000000, 0x80102030, 0xFFFFFFFF};
  tile->DrawColorTriangle3D(dest3D, colours);
  EXPECT_EQ(tile->Buffer->Vertices[2].Z, 7);
  EXPECT_EQ(tile->Buffer->Vertices[1].Color, 0x80102030u);
  tile->EndDraw();
  screen->EndDraw(false);
  runner->ReleaseTargets();
}

// Vertex brightness affects the slide only when the batch was begun with modulation. White at 128
// then reads 0x80 per channel; without modulation the same vertices leave it at 0xFF.
TEST_F(EffectRunnerGpu, ModulatedBatchesShadeTheSlide) {
  auto white = Solid(0xFFFFFFFF);
  runner->SetClipRect(kArea);
  const struct {
    bool Modulate;
    uint32_t Pixel;
  } cases[] = {{false, 0xFFFFFFFF}, {true, 0xFF808080}};
  for (const auto& c : cases) {
    screen->BeginDraw();
    screen->Clear(0xFF000000, false);
    runner->AcquireTargets(false);
    auto paint = [&](const TRect&) { qelfx::DrawPicture(*screen, *white, kArea); };
    TEffTile* tile = runner->RenderToTexture(TEffectRenderCallback::Callable(&paint), false)->GetTile(0, 0);
    tile->BeginDraw(true, c.Modulate);
    const float s = 128, w = kSize;
    // The triangle covers the upper left half of the screen; the probe (10, 10) lies well inside
    // it, since 10 + 10 is below 64.
    const TPointInfo source[3] = {{0, 0, s}, {w, 0, s}, {0, w, s}};
    tile->DrawTexTriangle(source, source);
    tile->EndDraw();
    // EndDraw has to clear the modulation, as the runner's textured buffer is used again by later
    // batches.
    EXPECT_EQ(runner->TexturedBuffer->ModulateColour, 0);
    runner->ReleaseTargets();
    screen->EndDraw(false);
    EXPECT_EQ(PixelOf(*ReadBack(), 10, 10), c.Pixel) << c.Modulate;
  }
}

TEST_F(EffectRunnerGpu, CrossFadeAtOneHalfIsTheEvenMix) {
  auto red = Solid(kRed), blue = Solid(kBlue);
  const struct {
    double Progress;
    // The new picture's share fits a truncated byte: 0.5 * 255 = 127.5 gives blue 127 and 0.999 *
    // 255 = 254.7 gives 254. The old picture gets the rest, 128 and 1, so the two add up to 255.
    uint32_t Pixel;
  } cases[] = {{0.0, kRed}, {0.5, 0xFF80007F}, {0.999, 0xFF0100FE}, {1.0, kBlue}};
  // Over the whole screen, and over a part of it smaller than the runner's target.
  for (const TRect& area : {kArea, TRect{0, 0, kSize, 40}})
    for (const auto& c : cases) {
      auto b = Frame(EffectOf(1, 0), *red, *blue, c.Progress, c.Progress == 0.5 ? "runner_crossfade_half" : "", area);
      // Every pixel, the edge rows and columns included.
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
          ASSERT_EQ(PixelOf(*b, x, y), y < area.Bottom ? c.Pixel : 0xFF000000u) << x << "," << y << " at " << c.Progress;
    }
}

TEST_F(EffectRunnerGpu, MovingSlidesShowTheNewPictureWhereItHasArrived) {
  auto red = Solid(kRed), blue = Solid(kBlue);
  // Slide (8) and push (7) from the left (variant 3: direction 1), the right (1: 2), the top (4:
  // 3) and the bottom (2: 4), at one half: the new picture covers the half it came in from.
  const struct {
    int32_t Type, Variant;
    int X, Y;
  } cases[] = {{8, 3, 16, 32}, {8, 1, 48, 32}, {8, 4, 32, 16}, {8, 2, 32, 48},
               {7, 3, 16, 32}, {7, 1, 48, 32}, {7, 4, 32, 16}, {7, 2, 32, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " variant " << c.Variant);
    auto b = Frame(EffectOf(c.Type, c.Variant), *red, *blue, 0.5);
    EXPECT_EQ(PixelOf(*b, c.X, c.Y), kBlue);
    // The probe mirrored through the centre falls in the opposite half: (16, 32) becomes (47, 31).
    // Slide and push both still show the old picture there at one half.
    EXPECT_EQ(PixelOf(*b, kSize - 1 - c.X, kSize - 1 - c.Y), kRed);
  }
}

TEST_F(EffectRunnerGpu, EveryTypeAndVariantDrawsWithoutDeviceErrors) {
  auto from = MakeRef<TPictureTexture>(screen.get(), qelfx::TestPicture(kSize, kSize, false));
  auto to = MakeRef<TPictureTexture>(screen.get(), qelfx::TestPicture(kSize, kSize, true));
  // Collects the log so that device errors, which need not change a pixel, still fail the test.
  LogCapture log;
  for (int32_t type = 1; type <= 11; ++type)
    for (int32_t variant = 1; variant <= qelfx::VariantCount(type); ++variant)
      for (bool second : {false, true})
        for (double p : {0.0, 0.3, 0.5, 0.7, 0.999}) {
          SCOPED_TRACE(testing::Message() << "type " << type << " variant " << variant << " at " << p);
          auto b = Frame(EffectOf(type, variant, second), *from, *to, p);
          // Something was drawn over the black the frame starts from (two slides moved aside may
          // leave the middle black); at one half the turning card stands edge-on and shows nothing.
          bool drawn = type == 10 && p == 0.5;
          // Both loops stop at the first pixel that isn't black, so a scan of the full frame
          // happens only when nothing was drawn.
          for (int y = 0; y < kSize && !drawn; ++y)
            for (int x = 0; x < kSize && !drawn; ++x) drawn = PixelOf(*b, x, y) != 0xFF000000u;
          EXPECT_TRUE(drawn);
        }
  // Runs after the loops, where the traces have ended: a failure here shows the logged text but
  // not the type and variant that caused it.
  for (const UString& line : log.Lines) ADD_FAILURE() << UToUtf8(line);
}

// Exit code 0 means the picture was written, 2 that the arguments were refused, and 1 that
// well-formed arguments named a picture that isn't there. A strip puts its frames side by side, so
// 4 frames of 32 x 20 make 128 x 20.
TEST_F(EffectRunnerGpu, ReviewToolWritesAFrameOrAStrip) {
  const std::string dir = testing::TempDir();
  const struct {
    std::vector<std::string> Args;
    int Code;
    int32_t Width, Height;
  } cases[] = {
      {{"--type", "3", "--variant", "2", "--size", "40x30", dir + "fx1.png"}, 0, 40, 30},
      {{"--type", "7", "--strip", "4", "--size", "32x20", "--value", "x=1", dir + "fx2.png"}, 0, 128, 20},
      {{"--type", "4", "--variant", "9", "--size", "16x16", dir + "fx3.png"}, 0, 16, 16},  // no such variant
      {{"--type", "13", dir + "x.png"}, 2, 0, 0},
      {{"--progress", "1.5", dir + "x.png"}, 2, 0, 0},
      {{"--size", "40x", dir + "x.png"}, 2, 0, 0},
      {{"--strip", "1", dir + "x.png"}, 2, 0, 0},
      {{"--value", "=3", dir + "x.png"}, 2, 0, 0},
      {{"--bogus", dir + "x.png"}, 2, 0, 0},
      {{}, 2, 0, 0},
      {{"a.png", "b.png"}, 2, 0, 0},
      {{"--from", dir + "missing.png", dir + "x.png"}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::ostringstream out, err;
    ASSERT_EQ(qelfx::QelFxMain(c.Args, out, err), c.Code) << err.str();
    if (c.Code != 0) {
      // Both kinds of failure must put a message with the tool's name on the error stream.
      EXPECT_NE(err.str().find("qelfx: "), std::string::npos);
      continue;
    }
    // The size from the PNG header.
    std::ifstream f(c.Args.back(), std::ios::binary);
    // Enough for the 8-byte signature, the first chunk's length and type, and then the width at
    // byte 16 and the height at byte 20, both big-endian.
    std::string head(24, '\0');
    f.read(head.data(), 24);
    auto be32 = [&](size_t at) {
      // The casts to uint8_t matter where char is signed: the strip's width of 128 is stored as
      // byte 0x80, which would otherwise extend to a negative number.
      return int32_t(uint8_t(head[at]) << 24 | uint8_t(head[at + 1]) << 16 | uint8_t(head[at + 2]) << 8 | uint8_t(head[at + 3]));
    };
    EXPECT_EQ(be32(16), c.Width);
    EXPECT_EQ(be32(20), c.Height);
  }
}

}  // namespace
}  // namespace qeltest
