// The clock transition: a hand turns once round the slide's centre from twelve o'clock, clockwise
// (or mirrored, counter-clockwise), and the swept wedge shows the new slide. Both edges of the
// wedge, the twelve-o'clock ray and the hand, are soft bands; where they cross their values are
// blended. TArrow builds the geometry in covering alpha (255: the old slide stays, 0: the new one
// shows); TClockEffect inverts, mirrors and maps it onto the tile. Rendering thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "render3d/kvDrawFilter.h"

namespace qel {

// Angles run clockwise from straight up; y grows downward.
class TArrow : public TRefObject {
  QEL_CLASS(TArrow, TRefObject)
  using TTriangleSink = std::function<void(const TPointInfo (&)[3])>;

  // The rectangle as top, height, left, width; the centre in whole pixels. A band width of 0
  // becomes 0.001 so that the bands keep a direction across.
  TArrow(float top, float height, float left, float width, float cx, float cy, float bandWidth, TTriangleSink sink);

  // Emits the wedge from twelve o'clock to angle: nothing at 0, the whole rectangle at 2 pi.
  void Draw(float angle);
  // The covering alpha of a point where the bands matter, for the current angle.
  float VertexAlpha(float x, float y) const;

  float Top, Height, Left, Width;
  float CX, CY;
  float BandWidth;
  float Angle = 0.0f;
  // The hand band's unit normal (cos, sin of the angle), pointing to the side not yet swept. The
  // band's position across is measured along it, which stays bounded when the hand lies level
  // (a quarter and three quarters of the turn), where the hand's crossing with the bottom edge
  // runs off to infinity.
  float NormalX = 0.0f, NormalY = 0.0f;

 private:
  void Emit(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c);

  TTriangleSink sink_;
};

class TClockEffect : public TSweepFilter {
  QEL_CLASS(TClockEffect, TSweepFilter)
  // The centre as fractions of the rectangle's width and height.
  TClockEffect(float centerX, float centerY, bool counterClockwise);

  void Draw(TEffController* controller) override;

  Ref<TArrow> Arrow;
  float CenterX;
  float CenterY;
  bool CounterClockwise;

 protected:
  void Dispose() override;

 private:
  void EmitTriangle(const TPointInfo (&t)[3]);
};

}  // namespace qel
