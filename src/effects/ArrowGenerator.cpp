#include "effects/ArrowGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel {

namespace {

constexpr double kPi = std::numbers::pi;
// The blend of the two bands' values switches from "both" to "either" between these angles.
constexpr double kBlendLow = 2.8274333;
constexpr double kBlendHigh = 3.455752;

TPointInfo Mid(const TPointInfo& a, const TPointInfo& b) { return {(a.X + b.X) * 0.5f, (a.Y + b.Y) * 0.5f, 0.0f}; }

// j tenths of the way from a to m.
TPointInfo Tenths(const TPointInfo& a, const TPointInfo& m, int32_t j) {
  return {(float(j) * m.X + float(10 - j) * a.X) / 10.0f, (float(j) * m.Y + float(10 - j) * a.Y) / 10.0f, 0.0f};
}

}  // namespace

// ---- TArrow ---------------------------------------------------------------------------------

TArrow::TArrow(float top, float height, float left, float width, float cx, float cy, float bandWidth,
               TTriangleSink sink)
    : Top(top), Height(height), Left(left), Width(width), CX(cx), CY(cy),
      BandWidth(bandWidth == 0.0f ? 0.001f : bandWidth), sink_(std::move(sink)) {}

void TArrow::Emit(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
  const TPointInfo t[3] = {a, b, c};
  sink_(t);
}

float TArrow::VertexAlpha(float x, float y) const {
  const double b = BandWidth, theta = Angle;
  // Across the twelve-o'clock band, and across the hand band from its unswept edge: 0 on the
  // side away from the wedge, 255 inside it.
  const double e1 = SweepCurveAt((b / 2 + x - CX) * 255.0 / b);
  const double d = (double(x) - CX) * NormalX + (double(y) - CY) * NormalY;
  const double e2 = SweepCurveAt((b / 2 - d) * 255.0 / b);
  double value;
  if (theta < kBlendLow) {
    const double m = std::min(e1, e2);
    const double w = ((kBlendLow - theta) / 0.9) / kPi;
    value = w * w * (e1 + e2 - 255.0 - m) + m;
  } else if (theta > kBlendHigh) {
    const double m = std::max(e1, e2);
    const double w = ((theta - kBlendHigh) / 0.9) / kPi;
    value = w * w * (e1 + e2 - m) + m;
  } else {
    value = theta >= kPi ? std::max(e1, e2) : std::min(e1, e2);
  }
  return float(255.0 - std::clamp(value, 0.0, 255.0));
}

void TArrow::Draw(float angle) {
  double theta = angle;
  const float t = Top, l = Left, r = Left + Width, bottom = Top + Height;
  if (std::fabs(theta) < 1e-6) return;
  // Exactly half way the hand would stand on the twelve-o'clock ray's line: the construction
  // for angles below half a turn is used.
  if (std::fabs(theta - kPi) < 1e-6) theta = 3.1415913;
  if (std::fabs(theta - 2 * kPi) < 1e-6) {
    Emit({l, t, 0}, {l, bottom, 0}, {r, t, 0});
    Emit({r, t, 0}, {l, bottom, 0}, {r, bottom, 0});
    return;
  }
  Angle = float(theta);
  theta = Angle;
  const double b = BandWidth, cs = std::cos(theta), sn = std::sin(theta);
  NormalX = float(cs);
  NormalY = float(sn);
  const bool firstHalf = theta < kPi;

  // U, the hand band's upper edge, through A with the hand's slope; V lies g below it.
  const double xA = CX - b / 2, xB = CX + b / 2;
  const double yA = firstHalf ? CY - (b / 2) * std::tan(theta / 2) : CY - (b / 2) / std::tan(kPi - theta / 2);
  const double slope = -cs / sn;
  const double g = b / std::fabs(sn);
  auto uy = [&](double x) { return yA + slope * (x - xA); };
  // Hand strip line i: line 0 is the edge away from the wedge (V, then U from half a turn on).
  auto hy = [&](int32_t i, double x) { return uy(x) + (firstHalf ? (10 - i) : i) * g / 10.0; };
  auto pt = [](double x, double y, float alpha) { return TPointInfo{float(x), float(y), alpha}; };

  const TPointInfo A = pt(xA, yA, 0), B = pt(xB, uy(xB), 0), C = pt(xB, uy(xB) + g, 0), D = pt(xA, yA + g, 0);
  // The twelve-o'clock band's edge on the hand's side and its other edge; the rectangle's sides
  // likewise.
  const double xs = firstHalf ? xB : xA, xo = firstHalf ? xA : xB;
  const double xr = firstHalf ? r : l, xro = firstHalf ? l : r;
  const float outer = firstHalf ? 255.0f : 0.0f;

  float k[11];
  double xl[11];
  for (int32_t i = 0; i <= 10; i++) {
    k[i] = SweepCurveAt(std::nearbyint(255.0 * (10 - i) / 10.0));
    xl[i] = i == 10 ? xB : xA + i * b / 10.0;
  }

  auto alphaAt = [&](const TPointInfo& p) { return TPointInfo{p.X, p.Y, VertexAlpha(p.X, p.Y)}; };

  for (int32_t i = 0; i < 10; i++) {
    const double x0 = xl[i], x1 = xl[i + 1];
    const TPointInfo P0 = pt(x0, t, k[i]);
    TPointInfo P1 = pt(x1, t, k[i + 1]);
    const TPointInfo P2 = pt(x0, uy(x0), k[i]), P3 = pt(x1, uy(x1), k[i + 1]);
    if (P3.Y <= t) P1.Y = P3.Y;
    const TPointInfo P4 = pt(xs, hy(i, xs), k[i]), P5 = pt(xs, hy(i + 1, xs), k[i + 1]);
    const TPointInfo P8 = pt(xr, hy(i, xr), k[i]), P9 = pt(xr, hy(i + 1, xr), k[i + 1]);
    const TPointInfo P10 = pt(x0, bottom, outer), P11 = pt(x1, bottom, outer);
    const TPointInfo P12 = pt(x0, uy(x0) + g, outer), P13 = pt(x1, uy(x1) + g, outer);
    const TPointInfo P14 = pt(xo, hy(i, xo), outer), P15 = pt(xo, hy(i + 1, xo), outer);
    const TPointInfo P18 = pt(xro, hy(i, xro), outer), P19 = pt(xro, hy(i + 1, xro), outer);
    const TPointInfo M0 = Mid(P2, P4), M1 = Mid(P3, P5), M2 = Mid(P14, P12), M3 = Mid(P13, P15);

    // The crossing, cut along its diagonal into two halves of ten strips of twenty cells; the
    // half on the hand band's side winds the other way round.
    auto half = [&](const TPointInfo& a0, const TPointInfo& a1, const TPointInfo& b0, const TPointInfo& b1,
                    bool flip) {
      auto cell = [&](const TPointInfo& p, const TPointInfo& q, const TPointInfo& r2) {
        if (flip)
          Emit(alphaAt(q), alphaAt(p), alphaAt(r2));
        else
          Emit(alphaAt(p), alphaAt(q), alphaAt(r2));
      };
      for (int32_t j = 0; j < 10; j++) {
        const TPointInfo Q0 = Tenths(a0, M0, j), Q1 = Tenths(a0, M0, j + 1), Q2 = Tenths(a1, M1, j),
                         Q3 = Tenths(a1, M1, j + 1), Q4 = Tenths(b0, M2, j), Q5 = Tenths(b0, M2, j + 1),
                         Q6 = Tenths(b1, M3, j), Q7 = Tenths(b1, M3, j + 1);
        cell(Q0, Q1, Q2);
        cell(Q2, Q1, Q3);
        cell(Q4, Q7, Q6);
        cell(Q4, Q5, Q7);
      }
    };
    half(P2, P3, P14, P15, false);
    half(P4, P5, P12, P13, true);

    Emit(P0, P2, P1);
    Emit(P1, P2, P3);
    Emit(P5, P4, P8);
    Emit(P8, P9, P5);
    Emit(P10, P11, P13);
    Emit(P10, P13, P12);
    Emit(P14, P15, P19);
    Emit(P14, P19, P18);
  }

  // The four regions between the bands, each of one covering alpha.
  auto with = [](TPointInfo p, float alpha) {
    p.Value = alpha;
    return p;
  };
  auto region = [&](const TPointInfo& a, const TPointInfo& b2, const TPointInfo& c, float alpha) {
    Emit(with(a, alpha), with(b2, alpha), with(c, alpha));
  };
  const TPointInfo R0 = pt(xA, t, 0), R1 = pt(xB, t, 0), R2 = pt(xA, bottom, 0), R3 = pt(xB, bottom, 0);
  const TPointInfo TL = pt(l, t, 0), TR = pt(r, t, 0), BL = pt(l, bottom, 0), BR = pt(r, bottom, 0);
  const TPointInfo UL = pt(l, uy(l), 0), UR = pt(r, uy(r), 0), VL = pt(l, uy(l) + g, 0), VR = pt(r, uy(r) + g, 0);
  // The regions reach the rectangle's corners when the hand band leaves it through the sides;
  // the hand's line runs through the centre, so the upper right and the lower left reach theirs
  // together, and so do the lower right and the upper left. The upper left is always old and the
  // upper right new; the lower two are old below half a turn and new from then on.
  const float lower = firstHalf ? 255.0f : 0.0f;
  const bool rightFull = firstHalf ? UR.Y >= t : VL.Y <= bottom;
  const bool leftFull = firstHalf ? VR.Y <= bottom : UL.Y >= t;
  if (rightFull) {
    region(R1, B, TR, 0);
    region(TR, B, UR, 0);
    region(R2, D, BL, lower);
    region(BL, D, VL, lower);
  } else {
    region(R1, B, UR, 0);
    region(R2, D, VL, lower);
  }
  if (leftFull) {
    region(BR, C, R3, lower);
    region(BR, VR, C, lower);
    region(TL, A, R0, 255);
    region(UL, A, TL, 255);
  } else {
    region(VR, C, R3, lower);
    region(UL, A, R0, 255);
  }
}

// ---- TClockEffect ---------------------------------------------------------------------------

TClockEffect::TClockEffect(float centerX, float centerY, bool counterClockwise)
    : CenterX(centerX), CenterY(centerY), CounterClockwise(counterClockwise) {}

void TClockEffect::Dispose() {
  Arrow.reset();
  inherited::Dispose();
}

void TClockEffect::Draw(TEffController* controller) {
  DrawSweep(controller, [this] {
    if (!Arrow) {
      const float left = float(Rect.Left), top = float(Rect.Top);
      const float w = float(Rect.Right - Rect.Left), h = float(Rect.Bottom - Rect.Top);
      Arrow = MakeRef<TArrow>(top, h, left, w, float(int32_t(w * CenterX + left)), float(int32_t(h * CenterY + top)),
                              Border, [this](const TPointInfo (&t)[3]) { EmitTriangle(t); });
    }
    Arrow->Draw(float(double(Time) * 2.0 * std::numbers::pi * InvDuration));
  });
}

void TClockEffect::EmitTriangle(const TPointInfo (&t)[3]) {
  if (!CounterClockwise) {
    EmitCovering(t, true);
    return;
  }
  // Mirrored about the rectangle's vertical centre line, which turns the winding round too.
  const float m = float(Rect.Left + Rect.Right);
  const TPointInfo mirrored[3] = {{m - t[0].X, t[0].Y, t[0].Value}, {m - t[1].X, t[1].Y, t[1].Value},
                                  {m - t[2].X, t[2].Y, t[2].Value}};
  EmitCovering(mirrored, false);
}

}  // namespace qel
