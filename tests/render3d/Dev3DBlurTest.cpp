// The blur filters: their pass plans, a gaussian blur against a CPU model of the same passes,
// the directional blurs' ranges, and edge extension, with pictures under /tmp/qel-render3d.
#include <cmath>

#include "RenderTestSupport.h"
#include "render3d/Dev3DBlur.h"

namespace qeltest {
namespace {

// ---- plans, no GPU needed ------------------------------------------------------------------------------

TEST(BlurPlan, GaussianPassPairsSpacingAndFinalStrength) {
  const struct {
    double FullRadius;  // pixels; the plan is made for half of it
    int32_t Pairs;
    double Spacing, Strength;
  } cases[] = {
      {0.00001, 0, 1, 0},             // below 0.00002: the pair still runs, as an unchanged copy
      {2, 0, 1, 0},                   // 1 at half resolution
      {7, 0, 1, 2.5 / 6},
      {14, 0, 1, 1},                  // 7: no full pair, the final one at full strength
      {28, 1, 2, 1},                  // 14: one pair at spacing 1, the final at 2
      {56, 2, 4, 1},
      {90, 3, 8, std::log2(45.0 / 7) - 2},
      {1000, 7, 128, std::log2(500.0 / 7) - 6},
      {HUGE_VAL, 24, 16777216, 1},
      {std::nan(""), 0, 1, 0},
  };
  for (const auto& c : cases) {
    const TGaussianPlan plan = GaussianPassPlan(c.FullRadius * 0.5);
    EXPECT_EQ(plan.FullPairs, c.Pairs) << c.FullRadius;
    EXPECT_EQ(plan.FinalSpacing(), c.Spacing) << c.FullRadius;
    EXPECT_NEAR(plan.FinalStrength, c.Strength, 1e-12) << c.FullRadius;
  }
  // Strength 0 is the identity; full strength is a kernel that sums to 1.
  float w[4];
  GaussianWeights(0, w);
  EXPECT_EQ((std::vector<float>{w[0], w[1], w[2], w[3]}), (std::vector<float>{0, 0, 0, 1}));
  GaussianWeights(1, w);
  EXPECT_NEAR(2 * (w[0] + w[1] + w[2]) + w[3], 1.0, 1e-5);
  EXPECT_FLOAT_EQ(w[3], 0.294544f);
}

TEST(BlurPlan, LongLinesSplitIntoPassesOfAtMostTwentyTaps) {
  struct Pass {
    double Length, Tail, Spacing;
  };
  const struct {
    double Total;
    std::vector<Pass> Passes;
  } cases[] = {
      {46, {{20, 20, 1}, {2.3, 2 + std::sqrt(0.3), 20}}},  // radius 45
      {21.5, {{20, 20, 1}, {1.075, 1 + std::sqrt(0.075), 20}}},
      {500, {{20, 20, 1}, {20, 20, 20}, {1.25, 1.5, 400}}},
      {20, {{20, 20, 1}}},
      {1, {}},
      {std::nan(""), {}},
  };
  for (const auto& c : cases) {
    const std::vector<TLinePass> plan = LongLinePlan(c.Total);
    ASSERT_EQ(plan.size(), c.Passes.size()) << c.Total;
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_NEAR(plan[i].Length, c.Passes[i].Length, 1e-9) << c.Total << " pass " << i;
      EXPECT_NEAR(plan[i].TailTap, c.Passes[i].Tail, 1e-9) << c.Total << " pass " << i;
      EXPECT_NEAR(plan[i].Spacing, c.Passes[i].Spacing, 1e-9) << c.Total << " pass " << i;
    }
  }
}

TEST(BlurPlan, BlurModesChooseTheirFilter) {
  const struct {
    int32_t Mode;
    bool Gaussian, Pad;
    uint8_t Kind;
    bool Extension;
  } cases[] = {
      {-3, true, false, 0, false}, {0, true, false, 0, false}, {1, true, true, 0, false},
      {2, false, false, 2, true},  {3, false, false, 0, true}, {4, false, false, 3, false},
      {5, false, false, 4, false},
      // Past the known modes: the soft star, whatever the filter did last.
      {6, false, false, 4, false}, {7, false, false, 4, false}, {1000, false, false, 4, false},
  };
  for (const auto& c : cases) {
    const TBlurModeChoice m = BlurModeChoice(c.Mode);
    EXPECT_EQ(m.Gaussian, c.Gaussian) << c.Mode;
    EXPECT_EQ(m.PadEdges, c.Pad) << c.Mode;
    EXPECT_EQ(m.Kind, c.Kind) << c.Mode;
    EXPECT_EQ(m.EdgeExtension, c.Extension) << c.Mode;
  }
}

// ---- on the GPU ------------------------------------------------------------------------------------------

class BlurGpu : public VideoSuite {
 protected:
  static constexpr int kSize = 128;

  void SetUp() override {
    if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
    MakeOffscreenScreen(kSize, device, screen);
    if (HasFatalFailure()) return;
    pool = MakeRef<TRenderTargetManager>(true, false, true);
    pool->SetSize({kSize, kSize});
  }

  void TearDown() override {
    pool.reset();
    screen.reset();
    device.reset();
  }

  struct Block {
    TRect Rect;
    uint32_t Colour;  // premultiplied ARGB
  };

  // A render target of the screen's size holding the blocks, as the drawing manager hands it over.
  Ref<TRenderTargetTexture> Source(const std::vector<Block>& blocks) {
    Ref<TRenderTargetTexture> t = pool->Acquire(screen.get());
    TViewSettings saved;
    screen->GetViewSettings(saved);
    screen->SetRenderTarget(t.get(), 0, 0, true);
    screen->ClearRect(0, {-1, -1, kSize + 1, kSize + 1});
    screen->SetViewSettings({{0, 0, kSize, kSize}, {0, 0, kSize, kSize}, {kSize, kSize}, {0, 0}, 0, 0});
    for (const Block& b : blocks) {
      const auto x0 = float(b.Rect.Left), y0 = float(b.Rect.Top), x1 = float(b.Rect.Right), y1 = float(b.Rect.Bottom);
      screen->DrawGradientQuad({x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, b.Colour, b.Colour, b.Colour,
                               b.Colour);
    }
    screen->SetRenderTarget(nullptr, 0, 0, true);
    screen->SetViewSettings(saved);
    return t;
  }

  // Runs `apply` with the screen's view onto the cleared back buffer and reads the picture back.
  template <typename Apply>
  Ref<TDirectBitmap> Blurred(const std::string& png, Apply apply) {
    screen->BeginDraw();
    screen->Clear(0, false);
    TViewSettings view;
    screen->GetViewSettings(view);
    apply(view);
    screen->SetViewSettings(view);
    screen->EndDraw(false);
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    T3DSurface* back = nullptr;
    EXPECT_TRUE(screen->Renderer->GetDefaultRenderTarget(back));
    EXPECT_TRUE(back && back->ReadPixels(b.get()));
    WritePng(*b, png);
    return b;
  }

  Ref<TRendererDevice> device;
  Ref<T3DScreen> screen;
  Ref<TRenderTargetManager> pool;
};

int Channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

// The gaussian passes on the CPU: the half-size copy, the pass pairs of the plan on a grid of the
// half pool's size (taps clamped to the grid), then the bilinear enlargement the final pass
// draws with, or for small radii the blend of the source with that enlargement.
struct GaussianModel {
  int Half;  // the half pool's side
  std::vector<float> Grid;
  float At(int x, int y) const { return Grid[size_t(std::clamp(y, 0, Half - 1) * Half + std::clamp(x, 0, Half - 1))]; }

  void Pass(int d, bool vertical, double strength) {
    float w[4];
    GaussianWeights(strength, w);
    std::vector<float> out(Grid.size());
    for (int y = 0; y < Half; ++y)
      for (int x = 0; x < Half; ++x) {
        float s = 0;
        for (int k = -3; k <= 3; ++k) s += w[3 - std::abs(k)] * (vertical ? At(x, y + k * d) : At(x + k * d, y));
        out[size_t(y * Half + x)] = s;
      }
    Grid = std::move(out);
  }

  // The value at full-resolution pixel (x, y) when texel `at` of the grid lands on `origin`.
  float Bilinear(float x, float y, float origin, float at) const {
    const float u = at + (x + 0.5f - origin) / 2 - 0.5f, v = at + (y + 0.5f - origin) / 2 - 0.5f;
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const float fu = u - i, fv = v - j;
    auto g = [&](int a, int b) { return a < 0 || b < 0 || a >= Half || b >= Half ? 0.0f : At(a, b); };
    return (g(i, j) * (1 - fu) + g(i + 1, j) * fu) * (1 - fv) + (g(i, j + 1) * (1 - fu) + g(i + 1, j + 1) * fu) * fv;
  }
};

TEST_F(BlurGpu, GaussianMatchesACpuModelOfItsPasses) {
  // A white square 32 pixels across in the centre; the half copy is 16 texels at (24, 24).
  const TRect square{48, 48, 80, 80};
  for (double radius : {1.0, 10.0, 28.0, 90.0}) {
    SCOPED_TRACE(radius);
    Ref<TRenderTargetTexture> source = Source({{square, 0xFFFFFFFF}});
    auto filter = MakeRef<TBlurFilter>(screen.get());
    const std::string name = "blur_gaussian_" + std::to_string(int(radius));
    auto b = Blurred(name, [&](const TViewSettings& view) {
      filter->Reset();
      filter->Setup(radius, square, {0, 0, kSize, kSize}, false, false);
      filter->Apply(source.get(), view);
    });

    GaussianModel m{kSize / 2, std::vector<float>(size_t(kSize / 2 * kSize / 2), 0.0f)};
    for (int y = 24; y < 40; ++y)
      for (int x = 24; x < 40; ++x) m.Grid[size_t(y * m.Half + x)] = 1;
    const double r = radius / 2;
    const bool blend = r >= kBlurNoRadius && r < kBlurBlendRadius;
    if (!blend) {
      const TGaussianPlan plan = GaussianPassPlan(r);
      int d = 1;
      for (int i = 0; i < plan.FullPairs; ++i, d *= 2) m.Pass(d, false, 1), m.Pass(d, true, 1);
      m.Pass(d, false, plan.FinalStrength);
      m.Pass(d, true, plan.FinalStrength);
    }
    const float f = float((r - kBlurNoRadius) / 0.99999);
    float worst = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        float want = m.Bilinear(float(x), float(y), 48, 24);
        // The blend covers the content's bounds only.
        if (blend) {
          const bool inside = x >= square.Left && x < square.Right && y >= square.Top && y < square.Bottom;
          want = inside ? (1 - f) + want * f : 0;
        }
        const uint32_t p = PixelOf(*b, x, y);
        for (int shift : {24, 16, 0}) worst = std::max(worst, std::fabs(Channel(p, shift) / 255.0f - want));
      }
    // Every pass stores 8 bits: up to half a step of rounding each.
    EXPECT_LT(worst, 4.5f / 255) << name;
    pool->Release(std::move(source));
  }
}

TEST_F(BlurGpu, DirectionalBlursStayWithinTheSourceRange) {
  // A red field with a blue block and a white bar: flat areas and hard edges.
  const std::vector<Block> blocks = {
      {{16, 16, 112, 112}, 0xFFC00000}, {{40, 40, 72, 72}, 0xFF0000FF}, {{80, 30, 90, 100}, 0xFFFFFFFF}};
  const struct {
    const char* Name;
    int32_t Mode;
    double Radius;
  } cases[] = {
      {"bokeh_small", 2, 4},   {"bokeh", 2, 40},      {"bokeh_long", 2, 100}, {"line", 3, 20},
      {"line_long", 3, 100},   {"line_zero", 3, 0},   {"star", 4, 30},        {"soft_star", 5, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TRenderTargetTexture> source = Source(blocks);
    auto filter = MakeRef<TDirectionBlurFilter>(screen.get());
    const TBlurModeChoice m = BlurModeChoice(c.Mode);
    auto b = Blurred(std::string("blur_") + c.Name, [&](const TViewSettings& view) {
      filter->Reset();
      filter->Setup(c.Radius, {16, 16, 112, 112}, {0, 0, kSize, kSize}, m.Kind, 0.5, 0.3, m.EdgeExtension, false);
      filter->Apply(source.get(), view);
    });
    int reached = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const uint32_t p = PixelOf(*b, x, y);
        const int a = Channel(p, 24);
        // Premultiplied: no colour above its alpha, and no channel above the source's brightest.
        for (int shift : {16, 8, 0}) ASSERT_LE(Channel(p, shift), a + 1) << x << "," << y;
        reached += a > 0;
      }
    // A NaN would have blanked the picture: the middle of the red field keeps its colour.
    const uint32_t field = PixelOf(*b, 100, 24);
    EXPECT_NEAR(Channel(field, 24), 255, 40) << std::hex << field;
    EXPECT_GT(Channel(field, 16), 120) << std::hex << field;
    EXPECT_GT(reached, 90 * 90);
    pool->Release(std::move(source));
  }
}

TEST_F(BlurGpu, PaddedEdgesStayOpaqueWherePlainOnesFade) {
  // Content over the whole visible area: plain blurs fade its border towards the transparent
  // outside, padded ones extend the content's edges first.
  const TRect content{16, 16, 112, 112};
  const struct {
    const char* Name;
    bool Direction, Extend;
    int MinEdgeAlpha, MaxEdgeAlpha;
  } cases[] = {
      {"gaussian_padded", false, true, 250, 255},
      {"gaussian_plain", false, false, 0, 200},
      {"line_extended", true, true, 250, 255},
      {"line_plain", true, false, 0, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TRenderTargetTexture> source = Source({{content, 0xFF20A040}});
    Ref<TBlurFilterBase> filter;
    auto b = Blurred(std::string("blur_edges_") + c.Name, [&](const TViewSettings& view) {
      if (c.Direction) {
        auto d = MakeRef<TDirectionBlurFilter>(screen.get());
        d->Reset();
        d->Setup(40, content, RectToFloatRect(content), 0, 0, 0, c.Extend, true);
        filter = d;
      } else {
        auto g = MakeRef<TBlurFilter>(screen.get());
        g->Reset();
        g->Setup(40, content, RectToFloatRect(content), c.Extend, true);
        filter = g;
      }
      filter->Apply(source.get(), view);
    });
    for (auto [x, y] : {std::pair{16, 64}, std::pair{111, 64}}) {
      const int a = Channel(PixelOf(*b, x, y), 24);
      EXPECT_GE(a, c.MinEdgeAlpha) << x << "," << y;
      EXPECT_LE(a, c.MaxEdgeAlpha) << x << "," << y;
    }
    // The middle is untouched either way, and with the area view nothing lands outside the area.
    EXPECT_EQ(PixelOf(*b, 64, 64), 0xFF20A040u);
    EXPECT_EQ(PixelOf(*b, 15, 64), 0u);
    EXPECT_EQ(PixelOf(*b, 64, 112), 0u);
    pool->Release(std::move(source));
  }
}

TEST_F(BlurGpu, NormalMapContentIsExtendedByHalfTheSize) {
  // A red square with a white right column; the area is the whole view, the size 40: every side
  // of the square is stretched 20 pixels outward, corners included.
  Ref<TRenderTargetTexture> source = Source({{{40, 40, 88, 88}, 0xFFFF0000}, {{86, 40, 88, 88}, 0xFFFFFFFF}});
  auto filter = MakeRef<TNormalMapEnlargeFilter>(screen.get());
  auto b = Blurred("blur_normalmap_enlarged", [&](const TViewSettings& view) {
    filter->Reset();
    filter->Setup(40, {0, 0, kSize, kSize}, {40, 40, 88, 88});
    filter->Apply(source.get(), view);
  });
  const struct {
    int X, Y;
    uint32_t Colour;
  } probes[] = {
      {64, 64, 0xFFFF0000}, {21, 64, 0xFFFF0000}, {64, 21, 0xFFFF0000}, {64, 106, 0xFFFF0000},
      {106, 64, 0xFFFFFFFF}, {21, 21, 0xFFFF0000}, {106, 106, 0xFFFFFFFF},  // corners
      {18, 64, 0}, {64, 110, 0}, {110, 110, 0},                             // beyond the extension
  };
  for (const auto& p : probes) EXPECT_EQ(PixelOf(*b, p.X, p.Y), p.Colour) << p.X << "," << p.Y;
  pool->Release(std::move(source));
}

}  // namespace
}  // namespace qeltest
