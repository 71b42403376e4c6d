#include "imaging/SysAffineDrawer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/BitmapTestUtils.h"
#include "imaging/SysBilinearDrawer.h"

namespace qel {
namespace {

constexpr TFColor kUntouched{1, 2, 3};

Ref<TSysBitmap> Canvas(int32_t w, int32_t h) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfR8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row24(y)[x] = kUntouched;
  return b;
}

struct Transform {
  const char* Name;
  TFloatPoint Origin, U, V;
};

// ---- an independent model of the drawing, in double precision ---------------------------------

// Where the centre of target pixel (x, y) samples the source, in source pixel indices (pixel
// centres at whole numbers).
void SourcePosition(const Transform& t, int x, int y, double& a, double& b) {
  const double px = x + 0.5 - t.Origin.X, py = y + 0.5 - t.Origin.Y;
  const double det = double(t.U.X) * t.V.Y - double(t.V.X) * t.U.Y;
  a = (px * t.V.Y - py * t.V.X) / det - 0.5;
  b = (py * t.U.X - px * t.U.Y) / det - 0.5;
}

// Drawn when the nearest source pixel exists; false also for centres too close to a source edge
// for the model to decide against fixed point.
bool Decided(double a, int n, bool& inside) {
  const double r = a + 0.5;
  const double f = r - std::floor(r);
  if (std::floor(r) >= -1 && std::floor(r) <= n && (f < 1e-3 || f > 1 - 1e-3)) return false;
  inside = r >= 0 && r < n;
  return true;
}

// Bilinear sample of channel k with the pixel pairs clamped to the source.
double Sample(const TSysBitmap& s, double a, double b, int k) {
  const int bpp = s.BytesPerPixel();
  auto at = [&](int x, int y) {
    return double(s.Row8(std::clamp(y, 0, s.Height - 1))[std::clamp(x, 0, s.Width - 1) * bpp + k]);
  };
  const int x0 = int(std::floor(a)), y0 = int(std::floor(b));
  const double fu = a - x0, fv = b - y0;
  const int x1 = x0 < 0 ? 0 : x0 + 1, y1 = y0 < 0 ? 0 : y0 + 1;
  return at(x0, y0) * (1 - fu) * (1 - fv) + at(x1, y0) * fu * (1 - fv) + at(x0, y1) * (1 - fu) * fv +
         at(x1, y1) * fu * fv;
}

Ref<TBilinearDrawer> Drawer(TSysBitmap* source, const TRect& area, const Transform& t) {
  auto d = MakeRef<TBilinearDrawer>(8, 8);
  EXPECT_TRUE(d->SetImage(source));
  d->SetTransform(area, t.Origin, t.U, t.V);
  return d;
}

int CountKind(const TAffineDrawer& d, int32_t kind) {
  int n = 0;
  for (const TMarkerLine& line : d.Markers.Lines)
    for (const TMarker& m : line.Cells) n += m.Kind == kind;
  return n;
}

const double kTurn = std::numbers::pi / 6;
const Transform kTransforms[] = {
    {"identity", {0, 0}, {1, 0}, {0, 1}},
    {"moved by fractions", {7.3f, -3.6f}, {1, 0}, {0, 1}},
    {"enlarged 2x", {0, 0}, {2, 0}, {0, 2}},
    {"enlarged 3.3x, cut", {-5.5f, 2.25f}, {3.3f, 0}, {0, 3.3f}},
    {"shrunk", {4, 4}, {0.37f, 0}, {0, 0.61f}},
    {"turned and enlarged", {40, -6}, {float(1.7 * std::cos(kTurn)), float(1.7 * std::sin(kTurn))},
     {float(-1.7 * std::sin(kTurn)), float(1.7 * std::cos(kTurn))}},
    {"quarter turn", {60, 2}, {0, 1.5f}, {-1.5f, 0}},
    {"mirrored", {90, 3}, {-1.3f, 0}, {0, 1.1f}},
    {"half turn", {85, 70}, {-1.9f, 0}, {0, -1.9f}},
    {"sheared", {2, 1}, {1.2f, 0.4f}, {0.9f, 1.6f}},
};

// Every target pixel against the model: drawn exactly where its centre falls on the source, with
// the bilinear value of the clamped source pixels; the rest untouched.
TEST(BilinearDrawer, EveryTransformDrawsWhatTheModelDraws) {
  const int W = 96, H = 80;
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
    Ref<TSysBitmap> source = RandomBitmap(40, 30, format, 11);
    if (format == pfA8R8G8B8)  // opaque: the blend has its own test
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) source->Row32(y)[x].A = 255;
    for (const Transform& t : kTransforms) {
      SCOPED_TRACE(std::string(t.Name) + (format == pfR8G8B8 ? " 24" : " 32"));
      Ref<TSysBitmap> target = Canvas(W, H);
      Ref<TBilinearDrawer> d = Drawer(source.get(), {0, 0, W, H}, t);
      d->Draw(target.get());
      int drawn = 0, worst = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          double a, b;
          SourcePosition(t, x, y, a, b);
          bool inX, inY;
          if (!Decided(a, 40, inX) || !Decided(b, 30, inY)) continue;
          const TFColor got = target->Row24(y)[x];
          if (!(inX && inY)) {
            ASSERT_EQ(got, kUntouched) << x << "," << y;
            continue;
          }
          ++drawn;
          const int channels[] = {got.B, got.G, got.R};
          for (int k = 0; k < 3; ++k) worst = std::max(worst, int(std::fabs(channels[k] - Sample(*source, a, b, k))));
        }
      EXPECT_GT(drawn, 50);
      // The weights are truncated to 16 bits and the positions step in 1/65536 pixel.
      EXPECT_LE(worst, 1);
    }
  }
}

// Interior cells read without checks; drawn as border cells, which check every sample, they must
// give the same pixels. Mirrored transforms have no interior; the others do.
TEST(BilinearDrawer, InteriorCellsDrawWhatBorderCellsDraw) {
  Ref<TSysBitmap> source = RandomBitmap(40, 30, pfA8R8G8B8, 5);
  for (const Transform& t : kTransforms) {
    SCOPED_TRACE(t.Name);
    Ref<TBilinearDrawer> d = Drawer(source.get(), {0, 0, 96, 80}, t);
    const bool mirrored = double(t.U.X) * t.V.Y - double(t.V.X) * t.U.Y < 0;
    EXPECT_EQ(CountKind(*d, kCellInterior) > 0, !mirrored);
    Ref<TSysBitmap> fast = Canvas(96, 80), checked = Canvas(96, 80);
    d->Draw(fast.get());
    for (TMarkerLine& line : d->Markers.Lines)
      for (TMarker& m : line.Cells)
        if (m.Kind == kCellInterior) m.Kind = kCellBorder;
    d->Draw(checked.get());
    EXPECT_EQ(Pixels(fast.get()), Pixels(checked.get()));
  }
}

TEST(BilinearDrawer, IdentityCellsAreBorderAroundAnInteriorBlock) {
  Ref<TSysBitmap> source = RandomBitmap(32, 32, pfR8G8B8, 3);
  Ref<TBilinearDrawer> d = Drawer(source.get(), {0, 0, 32, 32}, kTransforms[0]);
  ASSERT_EQ(d->Markers.FirstBand, 0);
  ASSERT_EQ(d->Markers.BandCount, 4);
  for (int band = 0; band < 4; ++band) {
    const TMarkerLine& line = d->Markers.Lines[size_t(band)];
    ASSERT_EQ(line.FirstCell, 0);
    ASSERT_EQ(line.CellCount, 4);
    for (int c = 0; c < 4; ++c) {
      const TMarker& m = line.Cells[size_t(c)];
      const bool inner = (band == 1 || band == 2) && (c == 1 || c == 2);
      EXPECT_EQ(m.Kind, inner ? kCellInterior : kCellBorder) << band << "," << c;
      EXPECT_EQ(m.Rect, (TRect{8 * c, 8 * band, 8 * c + 8, 8 * band + 8}));
      EXPECT_EQ(m.SourceFixed.X, int64_t{8 * c} << 16);
      EXPECT_EQ(m.SourceFixed.Y, int64_t{8 * band} << 16);
    }
  }
  // At scale 1 every pixel centre samples one source pixel exactly.
  Ref<TSysBitmap> target = Canvas(32, 32);
  d->Draw(target.get());
  EXPECT_EQ(Pixels(target.get()), Pixels(source.get()));
}

// Enlarging from the origin, the first target row and column sample the first source pixels
// (clamped) rather than being left out.
TEST(BilinearDrawer, EnlargingDrawsTheFirstRowAndColumn) {
  Ref<TSysBitmap> source = CreateSysBitmap(2, 2, pfR8G8B8);
  source->Row24(0)[0] = {10, 20, 30};
  source->Row24(0)[1] = {110, 120, 130};
  source->Row24(1)[0] = {50, 60, 70};
  source->Row24(1)[1] = {210, 220, 230};
  Ref<TBilinearDrawer> d = Drawer(source.get(), {0, 0, 100, 100}, kTransforms[2]);
  EXPECT_EQ(d->Area, (TRect{0, 0, 4, 4}));
  Ref<TSysBitmap> target = Canvas(4, 4);
  d->Draw(target.get());
  EXPECT_EQ(target->Row24(0)[0], (TFColor{10, 20, 30}));
  EXPECT_EQ(target->Row24(0)[3], (TFColor{110, 120, 130}));
  EXPECT_EQ(target->Row24(3)[0], (TFColor{50, 60, 70}));
  EXPECT_EQ(target->Row24(3)[3], (TFColor{210, 220, 230}));
  // Between the pixel centres: a quarter of the way along the top row.
  EXPECT_EQ(target->Row24(0)[1], (TFColor{35, 45, 55}));
}

// A uniform source samples to its own colour, so the blend shows exactly: alpha 0 keeps the
// target, 255 replaces it, and between, p + floor(a (s - p) / 256).
TEST(BilinearDrawer, AlphaBlendsOverTheTarget) {
  struct Case {
    uint8_t Alpha;
    TFColor Want;
  };
  const TFColor background{200, 100, 7};
  for (const Case& c : {Case{0, background}, Case{255, {40, 150, 250}}, Case{128, {120, 125, 128}},
                        Case{1, {199, 100, 7}}}) {
    Ref<TSysBitmap> source = CreateSysBitmap(5, 4, pfA8R8G8B8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) source->Row32(y)[x] = {40, 150, 250, c.Alpha};
    Ref<TSysBitmap> target = CreateSysBitmap(12, 10, pfR8G8B8);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) target->Row24(y)[x] = background;
    Drawer(source.get(), {0, 0, 12, 10}, {"", {0.4f, 0.2f}, {2.1f, 0.3f}, {-0.2f, 2.2f}})->Draw(target.get());
    EXPECT_EQ(target->Row24(4)[5], c.Want) << int(c.Alpha);
  }
}

// A target whose rows outside the window share the window's first row, so that a huge target
// costs only the window's memory. Only the window may be drawn.
Ref<TSysBitmap> WindowTarget(int32_t w, int32_t h, const TRect& window, std::vector<uint8_t>& memory) {
  const size_t rowBytes = size_t(w) * 3;
  memory.assign(rowBytes * size_t(window.Bottom - window.Top), 0);
  TScanLines rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    rows[size_t(y)] = &memory[rowBytes * size_t(std::clamp(y - window.Top, 0, window.Bottom - window.Top - 1))];
  return MakeRef<TSysBitmap>(w, h, pfR8G8B8, std::move(rows), 0);
}

// Turned a little and enlarged thousands of times, cells that lie within the interior's pixel
// centres by the geometry still step just outside the source in 16.16 (a position of -3/65536
// reads the row above the first). Interior cells read without checks, so those must be drawn as
// border cells.
TEST(BilinearDrawer, HugeTurnedEnlargementReadsOnlyInsideTheSource) {
  Ref<TSysBitmap> source = RandomBitmap(8, 28, pfR8G8B8, 9);
  const Transform t{"", {4.97043f, 6.7176f}, {5119.97021f, 30.9755783f}, {-64.5827408f, 10674.917f}};
  const TRect window{2492, 5319, 2572, 5399};
  Ref<TBilinearDrawer> d = Drawer(source.get(), window, t);
  int interior = 0;
  for (const TMarkerLine& line : d->Markers.Lines)
    for (const TMarker& m : line.Cells) {
      if (m.Kind != kCellInterior) continue;
      ++interior;
      for (int64_t j : {0, m.Rect.Bottom - m.Rect.Top - 1})
        for (int64_t i : {0, m.Rect.Right - m.Rect.Left - 1}) {
          const int64_t u = m.SourceFixed.X + i * d->StepX.X + j * d->StepY.X;
          const int64_t v = m.SourceFixed.Y + i * d->StepX.Y + j * d->StepY.Y;
          EXPECT_TRUE(u >= 0 && u < int64_t{7} << 16 && v >= 0 && v < int64_t{27} << 16)
              << "cell " << m.Rect.Left << "," << m.Rect.Top << ": " << u << "," << v;
        }
    }
  EXPECT_GT(interior, 20);

  std::vector<uint8_t> memory;
  Ref<TSysBitmap> target = WindowTarget(window.Right, window.Bottom, window, memory);
  d->Draw(target.get());
  int worst = 0;
  for (int y = window.Top; y < window.Bottom; ++y)
    for (int x = window.Left; x < window.Right; ++x) {
      double a, b;
      SourcePosition(t, x, y, a, b);
      bool inX, inY;
      ASSERT_TRUE(Decided(a, 8, inX) && Decided(b, 28, inY) && inX && inY) << x << "," << y;
      const TFColor got = target->Row24(y)[x];
      const int channels[] = {got.B, got.G, got.R};
      for (int k = 0; k < 3; ++k) worst = std::max(worst, int(std::fabs(channels[k] - Sample(*source, a, b, k))));
    }
  EXPECT_LE(worst, 1);
}

TEST(BilinearDrawer, ChecksAndEmptyCases) {
  Ref<TSysBitmap> source = RandomBitmap(6, 6, pfR8G8B8, 1);
  auto d = MakeRef<TBilinearDrawer>(8, 8);
  EXPECT_THAT(AssertionText([&] { d->SetImage(RandomBitmap(2, 2, pfA8r8g8b8, 1).get()); }),
              testing::StartsWith("Unsupported PixelFormat (SysAffineDrawer, line "));
  ASSERT_TRUE(d->SetImage(source.get()));
  EXPECT_NE(AssertionText([&] { d->SetTransform({-1, 0, 8, 8}, {0, 0}, {1, 0}, {0, 1}); }), "no assertion");

  // A target smaller than the area, or of another format.
  d->SetTransform({0, 0, 8, 8}, {0, 0}, {1, 0}, {0, 1});
  EXPECT_NE(AssertionText([&] { d->Draw(Canvas(5, 6).get()); }), "no assertion");
  EXPECT_NE(AssertionText([&] { d->Draw(CreateSysBitmap(6, 6, pfA8R8G8B8).get()); }), "no assertion");

  // A transform without inverse, a source outside the area, and a new image before the next
  // transform draw nothing.
  Ref<TSysBitmap> target = Canvas(8, 8);
  const std::vector<uint8_t> untouched = Pixels(target.get());
  for (const Transform& t :
       {Transform{"singular", {1, 1}, {1, 2}, {2, 4}}, Transform{"away", {20, 0}, {1, 0}, {0, 1}}}) {
    d->SetTransform({0, 0, 8, 8}, t.Origin, t.U, t.V);
    EXPECT_EQ(d->Markers.BandCount, 0) << t.Name;
    d->Draw(target.get());
  }
  d->SetTransform({0, 0, 8, 8}, {0, 0}, {1, 0}, {0, 1});
  d->SetImage(source.get());
  EXPECT_FALSE(d->Prepared);
  d->Draw(target.get());
  EXPECT_EQ(Pixels(target.get()), untouched);
}

}  // namespace
}  // namespace qel
