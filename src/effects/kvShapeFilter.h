// Soft-edge shape transitions: the incoming slide shows inside a shape that grows from a centre
// (with Reverse, the outgoing slide inside one that shrinks), its edge a soft band of Border
// pixels drawn as 14 concentric bands whose alphas follow an S-curve. Rendering thread only.
#pragma once

#include <array>
#include <cstdint>

#include "render3d/kvDrawFilter.h"

namespace qel {

// x^2 / 128 below 127.5, else 255 - (255 - x)^2 / 128; single precision.
float EaseCurve(float x);
// i * (255 / 14) for i = 0..14, and the ease of each.
const std::array<float, 15>& BandPositions();
const std::array<float, 15>& BandEase();

class TCommonFilter : public TDrawFilter {
  QEL_CLASS(TCommonFilter, TDrawFilter)
  // The centre as fractions of the rectangle's width and height.
  TCommonFilter(float centerX, float centerY);

  void Init(const TRect& rect, float duration, float border) override;
  void Draw(TEffController* controller) override;

  float CenterX;
  float CenterY;
  // In Rect coordinates, set by Init.
  TFloatPoint Center;
  // The reach at which the shape, soft edge included, covers the rectangle.
  float MaxRadius = 0.0f;

 protected:
  // Sets MaxRadius (and the subclass' offsets) for the current Rect and Border.
  virtual void CalcMaxRadius() = 0;
  // One band between two reaches with the alpha at each; bandIndex -1 is the solid core.
  virtual void DrawBand(float innerReach, float outerReach, float innerAlpha, float outerAlpha,
                        int32_t bandIndex) = 0;

  // The shape's outline, mapped from Rect onto DrawRect, to the tile of the current Draw.
  void EmitTriangle(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c);
  // (x0, y0), (x1, y0), (x0, y1) and (x1, y0), (x1, y1), (x0, y1); alphas at the four corners
  // in the order (x0, y0), (x1, y0), (x1, y1), (x0, y1).
  void EmitRectangle(float x0, float y0, float x1, float y1, float a00, float a10, float a11, float a01);
  // (A, B, D) and (B, C, D).
  void EmitQuad(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c, const TPointInfo& d);

  float Width() const { return float(Rect.Right - Rect.Left); }
  float Height() const { return float(Rect.Bottom - Rect.Top); }

 private:
  void DrawBands(float inner, float outer);

  TEffTile* tile_ = nullptr;  // borrowed from the controller for one Draw
};

class TCircleFilter : public TCommonFilter {
  QEL_CLASS(TCircleFilter, TCommonFilter)
  TCircleFilter(float centerX, float centerY, bool reverse);

  // Distance from the centre to the rectangle; the rings start there.
  float Offset = 0.0f;
  float FarDistance = 0.0f;
  int32_t Segments = 128;

 protected:
  void CalcMaxRadius() override;
  void DrawBand(float a, float b, float alphaA, float alphaB, int32_t bandIndex) override;
};

// Two strips moving horizontally away from (or, reversed, towards) the vertical line through
// the centre.
class THLines : public TCommonFilter {
  QEL_CLASS(THLines, TCommonFilter)
  using TCommonFilter::TCommonFilter;

 protected:
  void CalcMaxRadius() override;
  void DrawBand(float a, float b, float alphaA, float alphaB, int32_t bandIndex) override;
};

class TVLines : public TCommonFilter {
  QEL_CLASS(TVLines, TCommonFilter)
  using TCommonFilter::TCommonFilter;

 protected:
  void CalcMaxRadius() override;
  void DrawBand(float a, float b, float alphaA, float alphaB, int32_t bandIndex) override;
};

// A 45-degree sweep: Mode 0 rightwards from the top-left corner, 2 leftwards from the
// bottom-right corner, 1 both ways from the middle; Flip uses the other diagonal.
class TDiagLines : public TCommonFilter {
  QEL_CLASS(TDiagLines, TCommonFilter)
  TDiagLines(int32_t lineKind, int32_t direction);

  uint8_t Mode = 0;
  bool Flip = false;
  float TopOffset = 0.0f;
  float BottomOffset = 0.0f;

 protected:
  void CalcMaxRadius() override;
  void DrawBand(float a, float b, float alphaA, float alphaB, int32_t bandIndex) override;
};

// A diamond: reach is |dx| + |dy|.
class TRhombFilter : public TCommonFilter {
  QEL_CLASS(TRhombFilter, TCommonFilter)
  using TCommonFilter::TCommonFilter;

  float Offset = 0.0f;

 protected:
  void CalcMaxRadius() override;
  void DrawBand(float a, float b, float alphaA, float alphaB, int32_t bandIndex) override;
};

// A rectangle of the slide's proportions: reach is max(|dx|, |dy| * W / H).
class TSquareFilter : public TCommonFilter {
  QEL_CLASS(TSquareFilter, TCommonFilter)
  using TCommonFilter::TCommonFilter;

  double Aspect = 1.0;
  float Offset = 0.0f;

 protected:
  void CalcMaxRadius() override;
  void DrawBand(float a, float b, float alphaA, float alphaB, int32_t bandIndex) override;
};

}  // namespace qel
