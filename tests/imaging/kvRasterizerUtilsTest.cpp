/*
 * Paints small shapes and compares the resulting pixels with values worked out by hand. Control
 * runs from a path, through FillPath or StrokePath while a paint is open, to the bitmap that
 * EndPaint returns; PaintNew wraps that order. The gradient tests add stops and call BuildTable
 * before painting, because painting and ColorAt read the finished ColorTable. Exact values are
 * expected where edges fall on whole or half pixels, and tolerances appear where curves or
 * blending round. Failing calls are judged by what they leave behind as well: the pixels, the open
 * paint and the reference counts.
 */
#include "imaging/kvRasterizerUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/kvSvgUtils.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/SysPixelFormat.h"

namespace qel {
namespace {

// Alpha is the top byte, so the tests shift a pixel right by 24 to read how much of it was
// covered.
constexpr TColor32 kRed = 0xFFFF0000u;

// Fetches a run of one pixel at column x, row y, then copies its four bytes into an integer so
// that it compares directly with constants such as kRed. The memcpy avoids reading a TFColorA
// through a pointer of another type.
TColor32 PixelAt(TBitmap* b, int x, int y) {
  std::vector<TFColorA> px(1);
  b->GetPixels32(px, 0, x, y, 1);
  TColor32 c;
  std::memcpy(&c, px.data(), 4);
  return c;
}

// Row by row from the top, so the pixel at (x, y) is element y * Width + x.
std::vector<TColor32> AllPixels(TBitmap* b) {
  std::vector<TColor32> all;
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) all.push_back(PixelAt(b, x, y));
  return all;
}

// The first point becomes a move and the others lines. No closing item is added: a fill joins the
// last point to the first by itself, while a stroke is told through its closed argument.
TPath Polygon(std::initializer_list<TFloatPoint> points) {
  TPath p;
  bool first = true;
  for (const TFloatPoint& q : points) {
    p.AddPoint(q.X, q.Y, first ? kPathMove : kPathLine);
    first = false;
  }
  return p;
}

// Paints on a new transparent bitmap and hands it back.
template <class Paint>
Ref<TBitmap> PaintNew(TRasterHelper& h, int w, int height, Paint paint) {
  // The paint callback has to run between these two calls, since FillPath returns false when no
  // paint is open. An exception leaving the callback would skip EndPaint and leave the helper
  // painting, so callbacks that expect an assertion catch it themselves.
  h.BeginPaint(w, height);
  paint();
  return h.EndPaint();
}

// ---- fills -------------------------------------------------------------------------------------

TEST(RasterHelper, RectangleIsOpaqueInsidePartialOnSplitEdgesAndClearElsewhere) {
  auto h = MakeRef<TRasterHelper>();
  h->Color = kRed;
  TPath path;
  path.AddRect(2.5f, 3, 5, 4);  // columns 2.5 .. 7.5, rows 3 .. 7
  auto b = PaintNew(*h, 10, 10, [&] { EXPECT_TRUE(h->FillPath(path, false)); });
  ASSERT_EQ(b->PixelFormat, pfA8R8G8B8);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool rows = y >= 3 && y < 7;
      // Whole colours are compared here, not just alpha: an uncovered pixel carries the helper's
      // red with alpha 0. For the split columns, 255 * 128 = 32640, and shifted right by 8 that is
      // 127, or 0x7F.
      const TColor32 want = !rows || x < 2 || x > 7 ? 0x00FF0000u  // the colour at alpha 0
                            : x == 2 || x == 7      ? 0x7FFF0000u  // half covered: 255 * 128 shr 8
                                                    : kRed;
      EXPECT_EQ(PixelAt(b.get(), x, y), want) << x << "," << y;
    }
}

// Pixel (3, 3) lies in both rectangles and is wound twice, so non-zero fills it and even-odd
// leaves it clear. Pixel (1, 1) lies only in the outer one and is wound once, which even-odd
// fills.
TEST(RasterHelper, FillRuleComesFromTheCaller) {
  auto h = MakeRef<TRasterHelper>();
  TPath path;
  path.AddRect(0, 0, 6, 6);
  path.AddRect(2, 2, 2, 2);  // same direction: a hole only under even-odd
  auto nonZero = PaintNew(*h, 6, 6, [&] { h->FillPath(path, false); });
  auto evenOdd = PaintNew(*h, 6, 6, [&] { h->FillPath(path, true); });
  EXPECT_EQ(PixelAt(nonZero.get(), 3, 3) >> 24, 255u);
  EXPECT_EQ(PixelAt(evenOdd.get(), 3, 3) >> 24, 0u);
  EXPECT_EQ(PixelAt(evenOdd.get(), 1, 1) >> 24, 255u);
}

// FillPath reports a malformed path by returning false and must then paint nothing, not even a
// part that was complete before the bad item, such as the closed triangle in "line after close".
// An empty path and a trailing move are well formed and return true.
TEST(RasterHelper, PathsThatAreNotWellFormedPaintNothing) {
  struct Case {
    const char* Name;
    std::vector<TPathItem> Items;
    bool Result;
  } cases[] = {
      {"empty", {}, true},
      {"starts with a line", {{0, 0, kPathLine}, {5, 0, kPathLine}, {5, 5, kPathLine}}, false},
      {"line after close",
       {{0, 0, kPathMove}, {5, 0, kPathLine}, {5, 5, kPathLine}, {0, 0, kPathClose}, {1, 1, kPathLine}},
       false},
      {"quadratic without its end", {{0, 0, kPathMove}, {5, 0, kPathLine}, {5, 5, kPathQuad}}, false},
      {"cubic without its end", {{0, 0, kPathMove}, {5, 0, kPathLine}, {5, 5, kPathCubic}, {0, 5, kPathCubic}}, false},
      {"closed, then a new move",
       {{0, 0, kPathMove}, {5, 0, kPathLine}, {5, 5, kPathLine}, {0, 0, kPathClose}, {6, 6, kPathMove}},
       true},
  };
  auto h = MakeRef<TRasterHelper>();
  for (const Case& c : cases) {
    TPath path;
    for (const TPathItem& i : c.Items) path.AddPoint(i.X, i.Y, i.Command);
    // Starts as the wrong answer, so the check passes only if the callback ran and stored what
    // FillPath returned.
    bool result = !c.Result;
    auto b = PaintNew(*h, 8, 8, [&] { result = h->FillPath(path, false); });
    EXPECT_EQ(result, c.Result) << c.Name;
    if (!c.Result) {
      for (TColor32 px : AllPixels(b.get())) ASSERT_EQ(px >> 24, 0u) << c.Name;
    }
  }
  // Not painting at all: nothing to paint on.
  EXPECT_FALSE(h->FillPath(Polygon({{0, 0}, {4, 0}, {4, 4}}), false));
}

// An unknown command is treated more strictly than a malformed order of known ones: it raises an
// assertion instead of returning false.
TEST(RasterHelper, UnknownCommandIsAnAssertion) {
  auto h = MakeRef<TRasterHelper>();
  TPath path = Polygon({{0, 0}, {4, 0}});
  path.AddPoint(4, 4, 7);
  h->BeginPaint(8, 8);
  const std::string text = AssertionText([&] { h->FillPath(path, false); });
  // rfind with position 0 matches only at the start of the text, so this is a prefix test. It ends
  // before the line number, which may change with the source.
  EXPECT_EQ(text.rfind("Unknown Path Command (kvRasterizerUtils, line ", 0), 0u) << text;
  // The assertion left the paint open. It has to be closed here, because releasing a helper that
  // is still painting asserts in turn.
  h->EndPaint();
}

TEST(RasterHelper, ClipRectangleKeepsEveryPixelOutsideIt) {
  auto h = MakeRef<TRasterHelper>();
  h->Color = kRed;
  // Left and top are inside, right and bottom are not: columns and rows 10 to 19 get painted. The
  // rectangle below runs from -5 to 35 and covers the whole 30 x 30 bitmap, so only the clip can
  // keep a pixel clear.
  h->ClipRect = {10, 10, 20, 20};
  TPath path;
  path.AddRect(-5, -5, 40, 40);
  path.AddPoint(3, 3, kPathMove);  // and a curve crossing the clip edges
  path.AddPoint(40, 15, kPathQuad);
  path.AddPoint(3, 27, kPathQuad);
  auto b = PaintNew(*h, 30, 30, [&] { h->FillPath(path, false); });
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      EXPECT_EQ(PixelAt(b.get(), x, y), inside ? kRed : 0x00FF0000u) << x << "," << y;
    }
}

// The square from 1 to 3 doubles to 2 to 6, covering pixels 2 to 5. After the reset the same path
// covers pixels 1 and 2 again, which shows that the mapping applies while painting and does not
// alter the path.
TEST(RasterHelper, PointTransformMapsEveryItemUntilReset) {
  auto h = MakeRef<TRasterHelper>();
  auto twice = [](TRasterHelper*, const TPathItem* item) { return TFloatPoint{item->X * 2, item->Y * 2}; };
  // The callable is bound by address, so the lambda needs a name and has to outlive the fill that
  // uses it.
  h->PointTransform = TPointTransformProc::Callable(&twice);
  h->TransformFlag = 1;
  const TPath path = Polygon({{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  auto scaled = PaintNew(*h, 8, 8, [&] { h->FillPath(path, false); });
  h->ResetTransform();
  EXPECT_EQ(h->TransformFlag, 0);
  auto plain = PaintNew(*h, 8, 8, [&] { h->FillPath(path, false); });
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(PixelAt(scaled.get(), x, y) >> 24, x >= 2 && x < 6 && y >= 2 && y < 6 ? 255u : 0u);
      EXPECT_EQ(PixelAt(plain.get(), x, y) >> 24, x >= 1 && x < 3 && y >= 1 && y < 3 ? 255u : 0u);
    }
}

// ---- curves ------------------------------------------------------------------------------------

// The same curve through the helper and as a polygon of many points taken on it directly.
TEST(RasterHelper, CurveWithCloseEndsKeepsItsShape) {
  auto h = MakeRef<TRasterHelper>();
  // A loop: the ends are 1 pixel apart, the control points far off.
  const TFloatPoint p0{20, 10}, p1{60, 50}, p2{-20, 50}, p3{21, 10};
  TPath curve;
  curve.AddPoint(p0.X, p0.Y, kPathMove);
  curve.AddPoint(p1.X, p1.Y, kPathCubic);
  curve.AddPoint(p2.X, p2.Y, kPathCubic);
  curve.AddPoint(p3.X, p3.Y, kPathCubic);
  TPath dense;
  // 2001 points in steps of 1/2000 make the polygon so fine that it can stand for the true curve.
  // Both shapes then go through the same fill, so a difference between them comes from the
  // flattening.
  for (int i = 0; i <= 2000; ++i) {
    const double t = i / 2000.0;
    dense.AddPoint(float(CubicBezierValue(p0.X, p1.X, p2.X, p3.X, t)),
                   float(CubicBezierValue(p0.Y, p1.Y, p2.Y, p3.Y, t)), i == 0 ? kPathMove : kPathLine);
  }
  auto a = PaintNew(*h, 48, 48, [&] { h->FillPath(curve, false); });
  auto b = PaintNew(*h, 48, 48, [&] { h->FillPath(dense, false); });
  // The pieces stay within a tenth of a pixel of the curve: at most 26 of 255 levels on a pixel.
  int inked = 0;
  long sumA = 0, sumB = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      const int ca = int(PixelAt(a.get(), x, y) >> 24), cb = int(PixelAt(b.get(), x, y) >> 24);
      EXPECT_LE(std::abs(ca - cb), 26) << x << "," << y;
      inked += ca == 255;
      sumA += ca;
      sumB += cb;
    }
  // The limit per pixel would let a curve that is slightly too fat or too thin pass everywhere.
  // Comparing the total coverage within half a percent catches such a one-sided error.
  EXPECT_NEAR(double(sumA), double(sumB), 0.005 * double(sumB));
  EXPECT_GT(inked, 200);  // far more than a 1-pixel chord could cover
}

TEST(RasterHelper, CurveNearTheCoordinateLimitIsBoundedAndStaysOnItsPath) {
  // A parabola y = 8 + x^2 / 2^27 spanning the whole clamped range (8 keeps the points exact in
  // single precision): only a few pieces of it cross the bitmap, and at the bound each piece is
  // still within a fraction of a pixel. Its chord alone would leave the bitmap empty.
  const float e = kPathCoordinateLimit;
  TPath path;
  // At the middle of the curve the three points weigh 1/4, 1/2 and 1/4, so the offsets e/8, -e/4
  // and e/8 cancel and y is 8. That lowest value of y falls at x = 0, the bitmap's left edge.
  path.AddPoint(-e, 8 + 0.5f * e, kPathMove);
  path.AddPoint(0, 8 - 0.5f * e, kPathQuad);
  path.AddPoint(e, 8 + 0.5f * e, kPathQuad);
  auto h = MakeRef<TRasterHelper>();
  auto b = PaintNew(*h, 16, 20, [&] { EXPECT_TRUE(h->FillPath(path, false)); });
  // The fill lies between the curve and its chord, which is far below the bitmap. Row 7 is
  // therefore outside, and row 8 is covered because the curve has hardly left y = 8 after 16
  // columns.
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(PixelAt(b.get(), x, 7) >> 24, 0u) << x;
    EXPECT_EQ(PixelAt(b.get(), x, 8) >> 24, 255u) << x;
  }

  // The flatteners at the helper's depth give at most the bounded number of pieces.
  int32_t pieces = 0;
  TBezierSink sink;
  // Line is called once for each piece, so counting the calls counts the pieces; the points
  // themselves are not needed.
  sink.Line = [&](const TFloatPoint&) { ++pieces; };
  sink.Test = IsFlatStep;
  sink.P0 = {-e, -e};
  sink.P1 = {e, -e};
  sink.P2 = {e, e};
  FlattenQuadBezier(sink, sink.P0, sink.P2, 0, 1, kCurveFlattenDepth);
  // The curve is large enough for the count to reach the bound exactly, so a change to the depth
  // or to the bound alone shows up here.
  EXPECT_EQ(pieces, kMaxCurvePieces);
}

// ---- strokes -----------------------------------------------------------------------------------

TEST(RasterHelper, OpenStrokeOfOneSegmentIsItsRectangleWithoutCaps) {
  auto h = MakeRef<TRasterHelper>();
  // Width 2 puts one pixel on each side of y = 10, which gives rows 9 and 10. A cap would add ink
  // in column 9 or 20.
  const TPath path = Polygon({{10, 10}, {20, 10}});
  auto b = PaintNew(*h, 30, 20, [&] { EXPECT_TRUE(h->StrokePath(path, 2, false)); });
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      EXPECT_EQ(PixelAt(b.get(), x, y) >> 24, x >= 10 && x < 20 && y >= 9 && y < 11 ? 255u : 0u)
          << x << "," << y;
}

TEST(RasterHelper, ClosedStrokeIsARingAroundAnEmptyMiddle) {
  auto h = MakeRef<TRasterHelper>();
  // The last point repeats the first although the stroke is also asked to close. The zero-length
  // side this makes must not disturb the ring. With width 4 the edges lie 2 pixels to either side
  // of the path, at 8 and 12 on the near sides and 28 and 32 on the far ones.
  const TPath square = Polygon({{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}});
  auto b = PaintNew(*h, 40, 40, [&] { h->StrokePath(square, 4, true); });
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool outer = x >= 8 && x < 32 && y >= 8 && y < 32;
      const bool inner = x >= 12 && x < 28 && y >= 12 && y < 28;
      const bool corner = (x < 10 || x >= 30) && (y < 10 || y >= 30);  // bevelled
      // The bevel's diagonal crosses these blocks, so their pixels do not follow the simple ring
      // rule; two of them are checked separately after the loop.
      if (corner) continue;
      EXPECT_EQ(PixelAt(b.get(), x, y) >> 24, outer && !inner ? 255u : 0u) << x << "," << y;
    }
  // A bevel cuts the outer corner across: the very corner pixel stays empty.
  EXPECT_EQ(PixelAt(b.get(), 8, 8) >> 24, 0u);
  // The bevel runs from (8, 10) to (10, 8), the line x + y = 18. Pixel (8, 8) reaches at most 9 +
  // 9 = 18 and lies wholly outside, while pixel (9, 9) begins at 18 and lies wholly inside.
  EXPECT_EQ(PixelAt(b.get(), 9, 9) >> 24, 255u);
}

TEST(RasterHelper, StrokesTooThinPaintNothing) {
  auto h = MakeRef<TRasterHelper>();
  const TPath path = Polygon({{1, 1}, {7, 7}});
  // Tiny, zero and negative widths all count as success with nothing to paint, unlike a malformed
  // path, which returns false.
  for (float width : {0.00005f, 0.0f, -3.0f}) {
    bool result = false;
    auto b = PaintNew(*h, 8, 8, [&] { result = h->StrokePath(path, width, false); });
    EXPECT_TRUE(result) << width;
    for (TColor32 px : AllPixels(b.get())) ASSERT_EQ(px >> 24, 0u) << width;
  }
}

TEST(RasterHelper, StrokeModeEndsWithTheStrokeEvenWhenItFails) {
  auto h = MakeRef<TRasterHelper>();
  TPath bad = Polygon({{1, 1}, {6, 1}});
  bad.AddPoint(6, 6, -1);
  const TPath square = Polygon({{1, 1}, {7, 1}, {7, 7}, {1, 7}});
  auto b = PaintNew(*h, 8, 8, [&] {
    // The assertion is caught inside the callback, so the same paint stays open and the next fill
    // uses the helper just as the failed stroke left it.
    EXPECT_NE(AssertionText([&] { h->StrokePath(bad, 1, false); }), "no assertion");
    h->FillPath(square, false);  // a fill again, not a stroke
  });
  // Were stroke mode still on, only a band along the square's outline would be painted and its
  // centre would stay clear.
  EXPECT_EQ(PixelAt(b.get(), 4, 4) >> 24, 255u);
}

// ---- target formats ----------------------------------------------------------------------------

// One shape with partial coverage in a translucent colour over a translucent background: the
// swapped and premultiplied targets must show the same colours as the straight one.
TEST(RasterHelper, EveryTargetFormatGetsTheColourInItsOwnLayout) {
  const TColor32 background = 0x80306090u, color = 0xB4E0A020u;
  TPath path;
  path.AddPoint(1.3f, 0.6f, kPathMove);
  path.AddPoint(14.2f, 3.1f, kPathLine);
  path.AddPoint(6.7f, 11.4f, kPathLine);
  auto paint = [&](TPixelFormat* format) {
    auto b = MakeRef<TDirectBitmap>(16, 12, format);
    b->FillRect({0, 0, 16, 12}, background);
    auto h = MakeRef<TRasterHelper>();
    h->Color = color;
    h->BeginPaintOn(b.get());
    h->FillPath(path, false);
    // Painting on a given bitmap hands back that same object, not a copy.
    EXPECT_EQ(h->EndPaint().get(), b.get());
    return b;
  };
  auto straight = paint(pfA8R8G8B8);
  auto swapped = paint(pfA8B8G8R8);
  auto premultiplied = paint(pfA8r8g8b8);
  int partial = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const TColor32 want = PixelAt(straight.get(), x, y);
      const uint8_t* s = swapped->RowBytes(y) + 4 * x;
      EXPECT_EQ(MakeColor32(s[0], s[1], s[2], s[3]), want) << x << "," << y;
      // The premultiplied result against the straight one premultiplied as the converters do.
      const std::vector<uint8_t> ref = ColorToPixel(want, pfA8r8g8b8);
      const uint8_t* p = premultiplied->RowBytes(y) + 4 * x;
      // Blending premultiplied values and premultiplying a blended result round at different
      // steps, so the bytes may differ slightly.
      for (int k = 0; k < 4; ++k) EXPECT_LE(std::abs(int(p[k]) - int(ref[k])), 2) << x << "," << y << " byte " << k;
      partial += want != background && (want >> 24) != (color >> 24);
    }
  EXPECT_GT(partial, 10);
}

TEST(RasterHelper, BeginAndEndAreCheckedAndHandBitmapsBack) {
  auto h = MakeRef<TRasterHelper>();
  // Matches the message and the unit name that follows it, and leaves the line number open.
  auto expectText = [](const std::string& text, const char* want) {
    EXPECT_EQ(text.rfind(std::string(want) + " (kvRasterizerUtils, line ", 0), 0u) << text;
  };
  expectText(AssertionText([&] { h->BeginPaintFilled(0, 5, 0); }), "TRasterHelper.BeginPaint: W or H = 0");
  // A refused begin must not count as an open paint; the EndPaint that follows relies on this to
  // get its own assertion.
  EXPECT_FALSE(h->Painting());
  expectText(AssertionText([&] { h->EndPaint(); }), "No Previous Call of TRasterHelper.BeginPaint");
  expectText(AssertionText([&] { h->BeginPaintOn(nullptr); }), "ABitmap Parameter Not Assigned");
  auto rgb = MakeRef<TDirectBitmap>(4, 4, pfR8G8B8);
  expectText(AssertionText([&] { h->BeginPaintOn(rgb.get()); }), "Ivalid ABitmap PixelFormat");

  h->BeginPaintFilled(3, 2, 0x80102030u);
  // The refused second begin must leave the first paint whole: EndPaint still returns the bitmap
  // of width 3, not one of width 4, and its fill colour is intact.
  expectText(AssertionText([&] { h->BeginPaint(4, 4); }), "Previous TRasterHelper.BeginPaint not Closed");
  Ref<TBitmap> made = h->EndPaint();
  // The caller holds the only reference, so the helper has let go of the bitmap it made.
  EXPECT_EQ(made->RefCount(), 1);
  EXPECT_EQ(made->Width, 3);
  for (TColor32 px : AllPixels(made.get())) EXPECT_EQ(px, 0x80102030u);

  auto own = CreateSysBitmap(4, 4, pfA8R8G8B8);
  h->BeginPaintOn(own.get());
  EXPECT_EQ(own->RefCount(), 1);  // the helper keeps no reference while painting
  {
    Ref<TBitmap> back = h->EndPaint();
    EXPECT_EQ(back.get(), own.get());
  }
  EXPECT_EQ(own->RefCount(), 1);

  auto left = MakeRef<TRasterHelper>();
  left->BeginPaint(2, 2);
  // Detach takes the pointer out of the Ref, so the release, and the assertion for the paint still
  // open, happen inside EXPECT_THROW and not when the Ref goes out of scope.
  EXPECT_THROW(TRefObject::Release(left.Detach()), EAssertionFailed);
}

// ---- gradients ---------------------------------------------------------------------------------

// A rectangle filled with the gradient on a new bitmap of its own size and place.
Ref<TBitmap> GradientRect(TLinearGradient* g, float x, float w, int width, int height) {
  // The caller must have built the gradient's table by now. The rectangle starts at row 0, so a
  // bitmap row is also the y the gradient is read at.
  auto h = MakeRef<TRasterHelper>();
  h->Gradient = g;
  TPath path;
  path.AddRect(x, 0, w, float(height));
  return PaintNew(*h, width, height, [&] { h->FillPath(path, false); });
}

TEST(LinearGradient, BlackToWhiteDownTheRows) {
  auto g = MakeRef<TLinearGradient>();
  g->AddStop(0, 0xFF000000u);
  g->AddStop(1, 0xFFFFFFFFu);
  ASSERT_TRUE(g->SetLine({0, 0}, {0, 100}));
  g->BuildTable(1);
  auto b = GradientRect(g.get(), 0, 4, 4, 120);
  // Rows map onto 1025 entries by their index: row 0 reads entry 0, row 50 reads 50 / 100 * 1024 =
  // 512, and row 100 reads 1024. Rows past the end of the line keep the last entry.
  EXPECT_EQ(PixelAt(b.get(), 2, 0), 0xFF000000u);
  EXPECT_EQ(PixelAt(b.get(), 2, 50), 0xFF7F7F7Fu);  // entry 512: 128 of 256 along
  EXPECT_EQ(PixelAt(b.get(), 2, 100), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(b.get(), 2, 119), 0xFFFFFFFFu);
  // Columns do not matter for a vertical line, and points before the start read entry 0.
  EXPECT_EQ(g->ColorAt({1000, 50}), g->ColorTable[512]);
  EXPECT_EQ(g->ColorAt({0, -40}), g->ColorTable[0]);
}

TEST(LinearGradient, PartialCoverageScalesTheGradientsAlpha) {
  auto g = MakeRef<TLinearGradient>();
  g->AddStop(0, 0xFF2040A0u);
  g->BuildTable(1);
  // The rectangle spans 0.5 to 2.5, so column 0 is half covered and column 1 fully. Only alpha
  // shrinks, from 0xFF to 0x7F; red, green and blue stay as the table has them.
  auto b = GradientRect(g.get(), 0.5f, 2, 3, 1);
  EXPECT_EQ(PixelAt(b.get(), 0, 0), 0x7F2040A0u);
  EXPECT_EQ(PixelAt(b.get(), 1, 0), 0xFF2040A0u);
}

TEST(LinearGradient, StopsStaySortedAndTheLaterOfEqualStopsWins) {
  auto g = MakeRef<TLinearGradient>();
  g->AddStop(0, 0xFF000000u);
  g->AddStop(1, 0xFF0000FFu);
  // Added after the stop at 1 yet expected before it, so AddStop has to insert by position. The
  // green stop at the same place goes behind the red one.
  g->AddStop(0.5f, 0xFFFF0000u);
  g->AddStop(0.5f, 0xFF00FF00u);
  ASSERT_EQ(g->Stops.Count, 4);
  const float positions[] = {0, 0.5f, 0.5f, 1};
  const TColor32 colors[] = {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g->Stops.Items[i].Position, positions[i]);
    EXPECT_EQ(g->Stops.Items[i].Color, colors[i]);
  }
  g->BuildTable(1);
  EXPECT_EQ(g->ColorTable[0], 0xFF000000u);
  // Entry 510 lies 510 / 512 of the way to the red stop, which is a whole weight of 255 out of
  // 256. Entry 512 is the shared position, where green replaces red.
  EXPECT_EQ(g->ColorTable[510], LerpColor32(0xFF000000u, 0xFFFF0000u, 255));
  EXPECT_EQ(g->ColorTable[512], 0xFF00FF00u);
  EXPECT_EQ(g->ColorTable[1024], 0xFF0000FFu);
}

TEST(LinearGradient, TableEdgesOpacityAndDefaults) {
  auto g = MakeRef<TLinearGradient>();
  g->BuildTable(1);
  for (TColor32 c : g->ColorTable) ASSERT_EQ(c, 0xFF000000u);  // no stop: opaque black

  auto partial = MakeRef<TLinearGradient>();
  // Position 0.25 is entry 256 and 0.75 is entry 768. The opacity passed to BuildTable scales
  // alpha only: 0x40 is 64, and half of it is 32, or 0x20.
  partial->AddStop(0.25f, 0xFF804020u);
  partial->AddStop(0.75f, 0x40804020u);
  partial->BuildTable(0.5f);
  EXPECT_EQ(partial->ColorTable[255], 0u);  // before the first stop: untouched
  EXPECT_EQ(partial->ColorTable[256], 0x80804020u);  // 255 * 0.5 = 127.5 rounds to even
  EXPECT_EQ(partial->ColorTable[768], 0x20804020u);
  EXPECT_EQ(partial->ColorTable[769], 0u);

  // A single stop fills the table from end to end, whereas two stops leave the entries outside
  // them at zero.
  auto one = MakeRef<TLinearGradient>();
  one->AddStop(0.3f, 0xC8112233u);
  one->BuildTable(1);
  for (TColor32 c : one->ColorTable) ASSERT_EQ(c, 0xC8112233u);

  // Equal end points give the line no direction, so SetLine refuses them and ColorAt falls back to
  // entry 0.
  EXPECT_FALSE(one->SetLine({5, 5}, {5, 5}));
  EXPECT_EQ(one->ColorAt({100, -7}), one->ColorTable[0]);
}

TEST(LinearGradient, StopOutsideTheRangeIsAnAssertionAndWritesNothing) {
  // NaN compares false with everything, so a test for "below 0 or above 1" alone would let it
  // through.
  for (float bad : {-0.5f, 1.5f, std::nanf("")}) {
    auto g = MakeRef<TLinearGradient>();
    g->AddStop(0, 0xFFFFFFFFu);
    g->AddStop(bad, 0xFFFFFFFFu);
    g->AddStop(1, 0xFFFFFFFFu);
    const std::string text = AssertionText([&] { g->BuildTable(1); });
    EXPECT_NE(text.find("(kvRasterizerUtils, line "), std::string::npos) << bad << ": " << text;
    // The table still holds zeros although two of the stops are valid, so the positions have to be
    // checked before the first entry is written.
    for (TColor32 c : g->ColorTable) ASSERT_EQ(c, 0u) << bad;
  }
}

}  // namespace
}  // namespace qel
