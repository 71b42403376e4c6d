/*
 * Draws shapes that grow from a centre or a line, or shrink back when Reverse is set, with a soft
 * edge of width Border. Init fixes Center and lets the subclass measure MaxRadius; Draw turns the
 * progress into a radius, DrawBands cuts it into a solid core and up to 14 edge bands, and the
 * subclass's DrawBand makes triangles of one band. These pass through EmitTriangle, which maps
 * Rect to DrawRect and needs the tile_ that Draw holds for the frame. Shapes that use Offset add
 * it to their distances, so that growth starts at Rect when the centre lies outside.
 */
#include "effects/kvShapeFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel {

namespace {

struct TEaseTables {
  std::array<float, 15> Positions;
  std::array<float, 15> Ease;
  TEaseTables() {
    // 255 / 14 in single precision; the products round to single too, so that position 7 falls
    // just below 127.5 and takes the curve's lower branch.
    const float step = 18.214285f;
    for (int i = 0; i < 15; i++) {
      Positions[size_t(i)] = float(i) * step;
      Ease[size_t(i)] = EaseCurve(Positions[size_t(i)]);
    }
  }
};

const TEaseTables& EaseTables() {
  static const TEaseTables tables;
  return tables;
}

// How far a value lies outside [low, high]; 0 inside.
float OutsideBy(float v, float low, float high) {
  if (v < low) return low - v;
  if (v > high) return v - high;
  return 0.0f;
}

}  // namespace

// Two parabolas that run from 0 at 0 to 255 at 255. They do not quite meet: just below 127.5 the
// result is about 127, at 127.5 about 128.
float EaseCurve(float x) {
  if (x < 127.5f) return x * x / 128.0f;
  const float rest = 255.0f - x;
  return 255.0f - rest * rest / 128.0f;
}

const std::array<float, 15>& BandPositions() { return EaseTables().Positions; }
const std::array<float, 15>& BandEase() { return EaseTables().Ease; }

// ---- TCommonFilter --------------------------------------------------------------------------

TCommonFilter::TCommonFilter(float centerX, float centerY) : CenterX(centerX), CenterY(centerY) {}

void TCommonFilter::Init(const TRect& rect, float duration, float border) {
  inherited::Init(rect, duration, border);
  // Has to precede CalcMaxRadius, whose overrides measure from Center. CenterX and CenterY are
  // fractions of the rectangle: 0.5 over 100 to 300 gives 200.
  Center = {float(Rect.Left) + Width() * CenterX, float(Rect.Top) + Height() * CenterY};
  CalcMaxRadius();
}

void TCommonFilter::Draw(TEffController* controller) {
  // Shapes are mapped by the ratio of the two rectangles; an empty Rect has no shape.
  if (!controller || Width() <= 0.0f || Height() <= 0.0f) return;
  tile_ = controller->GetMultiTile();
  // MaxRadius includes Border, so at full progress the inner side of the edge has reached the
  // farthest point: a reach of 100 with Border 20 ends at r = 120, with everything up to 100
  // solid.
  float r = float(double(MaxRadius) * Progress());
  if (Reverse) r = MaxRadius - r;
  tile_->BeginDraw(true, false);
  DrawBands(r - Border, r);
  tile_->EndDraw();
  tile_ = nullptr;
}

void TCommonFilter::DrawBands(float a, float b) {
  if (!(b > 0.0f)) return;
  // Index -1 counts as odd in TCircleFilter::DrawBand, so the core's outer points coincide with
  // the inner points of band 0.
  if (a > 0.0f) DrawBand(0.0f, a, 255.0f, 255.0f, -1);
  float start, startEase;
  if (a < 0.0f) {
    start = 0.0f;
    // The edge starts before the centre, so the curve is entered part way: a = -10 and b = 10 give
    // 127.5, and the centre gets alpha 127. The divisor is positive because a < 0 < b.
    startEase = EaseCurve(-a * 255.0f / (b - a));
  } else {
    start = a;
    startEase = 0.0f;
  }
  const float step = (b - a) / 255.0f;
  const auto& positions = BandPositions();
  const auto& ease = BandEase();
  int32_t k = 0;
  for (int i = 1; i <= 14; i++) {
    const float reach = positions[size_t(i)] * step + a;
    // Pieces no wider than 2 are merged into the next one, but the last is not held back for its
    // width, so the edge still ends at b. A 21 wide edge starting at a > 0 has steps of 1.5 and
    // comes out as 7 bands of 3.
    if ((i == 14 || reach - start > 2.0f) && reach > 0.0f && start < MaxRadius) {
      DrawBand(start, reach, 255.0f - startEase, 255.0f - ease[size_t(i)], k);
      k++;
      start = reach;
      startEase = ease[size_t(i)];
    }
  }
}

void TCommonFilter::EmitTriangle(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
  const float w = Width(), h = Height();
  const float dw = float(DrawRect.Right - DrawRect.Left), dh = float(DrawRect.Bottom - DrawRect.Top);
  const float baseX = float(DrawRect.Left) + dw * CenterX;
  const float baseY = float(DrawRect.Top) + dh * CenterY;
  // Scales about the centre: with Rect 0 to 200, DrawRect 0 to 400 and CenterX 0.5, x = 150
  // becomes 400 * 50 / 200 + 200 = 300. Draw's check for an empty Rect keeps the divisors above 0.
  auto map = [&](const TPointInfo& p) {
    return TPointInfo{dw * (p.X - Center.X) / w + baseX, dh * (p.Y - Center.Y) / h + baseY, p.Value};
  };
  const TPointInfo mapped[3] = {map(a), map(b), map(c)};
  tile_->DrawTriangle(mapped);
}

void TCommonFilter::EmitRectangle(float x0, float y0, float x1, float y1, float a00, float a10,
                                  float a11, float a01) {
  EmitTriangle({x0, y0, a00}, {x1, y0, a10}, {x0, y1, a01});
  EmitTriangle({x1, y0, a10}, {x1, y1, a11}, {x0, y1, a01});
}

// The corners must be given in order around the outline, since the split runs from b to d.
void TCommonFilter::EmitQuad(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c,
                             const TPointInfo& d) {
  EmitTriangle(a, b, d);
  EmitTriangle(b, c, d);
}

// ---- TCircleFilter --------------------------------------------------------------------------

TCircleFilter::TCircleFilter(float centerX, float centerY, bool reverse) : TCommonFilter(centerX, centerY) {
  Reverse = reverse;
}

void TCircleFilter::CalcMaxRadius() {
  const float l = float(Rect.Left), t = float(Rect.Top), r = float(Rect.Right), b = float(Rect.Bottom);
  const float cx = Center.X, cy = Center.Y;
  const float xs[2] = {l, r}, ys[2] = {t, b};
  double far = 0.0;
  for (float x : xs)
    for (float y : ys) far = std::max(far, std::hypot(double(x - cx), double(y - cy)));
  FarDistance = float(far);
  // For Rect 0 to 100 both ways and a centre at (-30, -40) this is 50; the far corner is about 191
  // away, which leaves a MaxRadius of about 141 plus Border.
  Offset = float(std::hypot(double(OutsideBy(cx, l, r)), double(OutsideBy(cy, t, b))));
  MaxRadius = FarDistance - Offset + Border;
  Segments = Offset > 0.0f ? 256 : 128;
}

// Builds the ring as a zigzag of triangles. Both edges have Segments / 2 points, shifted against
// each other by one step g, and the shift swaps with the parity of bandIndex. The outer points of
// one band are thus the inner points of the next, which leaves no cracks between them.
void TCircleFilter::DrawBand(float a, float b, float alphaA, float alphaB, int32_t bandIndex) {
  const float inner = a + Offset, outer = b + Offset;
  const double g = 2.0 * std::numbers::pi / Segments;
  const bool odd = (bandIndex & 1) != 0;
  const double innerStart = odd ? g : 0.0, outerStart = odd ? 0.0 : g;
  const int32_t half = Segments / 2;
  // Point k of an edge; the last step lands on the start angle exactly, closing the ring.
  auto point = [&](float radius, double start, int32_t k, float alpha) {
    const double angle = start + 2.0 * g * double(k % half);
    return TPointInfo{float(Center.X + radius * std::cos(angle)), float(Center.Y + radius * std::sin(angle)),
                      alpha};
  };
  int32_t i = 0, o = 0;
  for (int32_t n = 0; n < Segments; n++) {
    const bool advanceInner = ((n & 1) == 0) != odd;
    const TPointInfo pi = point(inner, innerStart, i, alphaA);
    const TPointInfo po = point(outer, outerStart, o, alphaB);
    if (advanceInner) {
      i++;
      // At radius 0 both inner points fall on the centre and the triangle would have no area; i
      // still has to advance.
      if (inner != 0.0f) EmitTriangle(pi, po, point(inner, innerStart, i, alphaA));
    } else {
      o++;
      EmitTriangle(pi, po, point(outer, outerStart, o, alphaB));
    }
  }
}

// ---- THLines, TVLines -----------------------------------------------------------------------

void THLines::CalcMaxRadius() {
  // The farther side decides, so the strip on the nearer side can run past Rect: with Rect 0 to
  // 100 and a centre at 25, the reach is 75 both ways.
  MaxRadius = std::max(std::fabs(Center.X - float(Rect.Left)), std::fabs(Center.X - float(Rect.Right))) + Border;
}

void THLines::DrawBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const float cx = Center.X, t = float(Rect.Top), bottom = float(Rect.Bottom);
  EmitRectangle(cx - b, t, cx - a, bottom, alphaB, alphaA, alphaA, alphaB);
  EmitRectangle(cx + a, t, cx + b, bottom, alphaA, alphaB, alphaB, alphaA);
}

void TVLines::CalcMaxRadius() {
  MaxRadius = std::max(std::fabs(Center.Y - float(Rect.Top)), std::fabs(Center.Y - float(Rect.Bottom))) + Border;
}

void TVLines::DrawBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const float cy = Center.Y, l = float(Rect.Left), r = float(Rect.Right);
  EmitRectangle(l, cy - b, r, cy - a, alphaB, alphaB, alphaA, alphaA);
  EmitRectangle(l, cy + a, r, cy + b, alphaA, alphaA, alphaB, alphaB);
}

// ---- TDiagLines -----------------------------------------------------------------------------

TDiagLines::TDiagLines(int32_t lineKind, int32_t direction) : TCommonFilter(0.0f, 0.0f) {
  if (lineKind == 8) {
    // Mode 0 draws only to the right of the base line, 2 only to the left, and 1 on both sides.
    // Flip mirrors the slant.
    Mode = 1;
    Flip = direction > 2;
    Reverse = direction == 1 || direction == 3;
  } else if (lineKind == 10) {
    Mode = (direction == 1 || direction == 3) ? 0 : 2;
    Flip = direction > 2;
  }
}

void TDiagLines::CalcMaxRadius() {
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  // The offsets are where the base line crosses the top and bottom edges, h apart, so it slants at
  // 45 degrees. For 200 by 100 in mode 1 they are 150 and 50, a line through the middle.
  const int32_t top = Mode == 0 ? 0 : Mode == 1 ? (w + h) / 2 : w + h;
  TopOffset = float(top);
  BottomOffset = float(top - h);
  MaxRadius = Mode == 1 ? TopOffset + Border : float(w + h) + Border;
  if (Flip) std::swap(TopOffset, BottomOffset);
}

void TDiagLines::DrawBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const float l = float(Rect.Left), t = float(Rect.Top), bottom = float(Rect.Bottom);
  if (Mode != 2)
    EmitQuad({l + TopOffset + a, t, alphaA}, {l + TopOffset + b, t, alphaB}, {l + BottomOffset + b, bottom, alphaB},
             {l + BottomOffset + a, bottom, alphaA});
  if (Mode != 0)
    EmitQuad({l + TopOffset - b, t, alphaB}, {l + TopOffset - a, t, alphaA}, {l + BottomOffset - a, bottom, alphaA},
             {l + BottomOffset - b, bottom, alphaB});
}

// ---- TRhombFilter ---------------------------------------------------------------------------

void TRhombFilter::CalcMaxRadius() {
  const float l = float(Rect.Left), t = float(Rect.Top), r = float(Rect.Right), b = float(Rect.Bottom);
  const float cx = Center.X, cy = Center.Y;
  // Distance here is the sum of the x and y distances. Outside Rect the gap goes into Offset, so
  // the reach is the full side: for Rect 0 to 100, cx = -20 and cy = 50, 100 + 50 plus Offset 20
  // makes 170, the far corner's distance.
  const float reachX = (cx >= l && cx <= r) ? std::max(cx - l, r - cx) : Width();
  const float reachY = (cy >= t && cy <= b) ? std::max(cy - t, b - cy) : Height();
  MaxRadius = reachX + reachY + Border;
  Offset = OutsideBy(cx, l, r) + OutsideBy(cy, t, b);
}

void TRhombFilter::DrawBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const float ia = a + Offset, ob = b + Offset, cx = Center.X, cy = Center.Y;
  const TPointInfo lo{cx - ob, cy, alphaB}, to{cx, cy - ob, alphaB}, ro{cx + ob, cy, alphaB}, bo{cx, cy + ob, alphaB};
  const TPointInfo li{cx - ia, cy, alphaA}, ti{cx, cy - ia, alphaA}, ri{cx + ia, cy, alphaA}, bi{cx, cy + ia, alphaA};
  EmitQuad(lo, to, ti, li);
  EmitQuad(to, ro, ri, ti);
  EmitQuad(bi, ri, ro, bo);
  EmitQuad(li, bi, bo, lo);
}

// ---- TSquareFilter --------------------------------------------------------------------------

void TSquareFilter::CalcMaxRadius() {
  const float l = float(Rect.Left), t = float(Rect.Top), r = float(Rect.Right), b = float(Rect.Bottom);
  const float cx = Center.X, cy = Center.Y;
  // Distances count in x units and y distances are scaled by k, so the shape keeps Rect's
  // proportions. For 200 by 100 k is 2, and a centre at (50, 50) gives a reach of 150.
  const double k = double(Width()) / double(Height());
  MaxRadius = Width() + Border;
  const float outX = OutsideBy(cx, l, r);
  const float outY = float(OutsideBy(cy, t, b) * k);
  if (outX == 0.0f && outY == 0.0f) {
    Offset = 0.0f;
    MaxRadius = float(std::max({double(cx - l), double(r - cx), (cy - t) * k, (b - cy) * k})) + Border;
  } else if (outX == 0.0f || outY == 0.0f) {
    // One of the two is 0, so the sum is simply the other.
    Offset = outX + outY;
  } else {
    Offset = std::min(outX, outY);
  }
  Aspect = 1.0 / k;
}

void TSquareFilter::DrawBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const float ia = a + Offset, ob = b + Offset, cx = Center.X, cy = Center.Y;
  // Aspect turns x units back into heights: for 200 by 100, ob = 50 gives g = 25.
  const float g = float(ob * Aspect), h = float(ia * Aspect);
  const TPointInfo otl{cx - ob, cy - g, alphaB}, otr{cx + ob, cy - g, alphaB}, obr{cx + ob, cy + g, alphaB},
      obl{cx - ob, cy + g, alphaB};
  const TPointInfo itl{cx - ia, cy - h, alphaA}, itr{cx + ia, cy - h, alphaA}, ibr{cx + ia, cy + h, alphaA},
      ibl{cx - ia, cy + h, alphaA};
  EmitQuad(otl, otr, itr, itl);
  EmitQuad(ibl, ibr, obr, obl);
  EmitQuad(otl, itl, ibl, obl);
  EmitQuad(itr, otr, obr, ibr);
}

}  // namespace qel
