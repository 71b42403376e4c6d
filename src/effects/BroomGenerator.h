// The broom transition: a straight edge pivots about a point outside the slide, beside a side or
// a corner, and sweeps across it like a windscreen wiper; the swept side shows the new slide and
// the edge is soft over a fixed angle. TBroom builds a fan of triangles round the pivot in
// covering alpha (255: the old slide stays, 0: the new one shows); TBroomEffect inverts and maps
// it onto the tile. Rendering thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "render3d/kvDrawFilter.h"

namespace qel {

// Angles run clockwise from straight up: the point at angle a and distance r from the pivot is
// (px + r sin a, py - r cos a). The eight subclasses differ only in where the pivot sits and so
// in the angles the sweep runs between.
class TBroom : public TRefObject {
  QEL_CLASS(TBroom, TRefObject)
  using TTriangleSink = std::function<void(const TPointInfo (&)[3])>;

  // Emits the fan for the edge at angle: swept (covering 0) below it, soft over Spread above it.
  void Sweep(float angle);
  void GetAngles(float& start, float& end) const {
    start = StartAngle;
    end = EndAngle;
  }

  float Top, Height, Left, Width;
  float PivotX = 0.0f, PivotY = 0.0f;
  // The angle over which the edge is soft.
  float Spread = 0.0f;
  float Angle = 0.0f;
  float StartAngle = 0.0f, EndAngle = 0.0f;
  float Margin;
  // Sweeps through straight up: samples below half a turn count a full turn higher.
  bool CrossesNorth = false;

 protected:
  TBroom(float top, float height, float left, float width, float margin, float softWidth, TTriangleSink sink);
  // reach: the pivot's distance at which the soft width is seen; start: the sweep's first angle
  // before the spread is taken off.
  void Place(float pivotX, float pivotY, float reach, float start, float end);

  float SoftWidth;

 private:
  TTriangleSink sink_;
};

#define QEL_BROOM_CLASS(Name)                                                                     \
  class Name : public TBroom {                                                                    \
    QEL_CLASS(Name, TBroom)                                                                       \
    Name(float top, float height, float left, float width, float margin, float softWidth, TTriangleSink sink); \
  };
QEL_BROOM_CLASS(TBroomUp)
QEL_BROOM_CLASS(TBroomRight)
QEL_BROOM_CLASS(TBroomDown)
QEL_BROOM_CLASS(TBroomLeft)
QEL_BROOM_CLASS(TBroomUpRight)
QEL_BROOM_CLASS(TBroomDownRight)
QEL_BROOM_CLASS(TBroomDownLeft)
QEL_BROOM_CLASS(TBroomUpLeft)
#undef QEL_BROOM_CLASS

// The broom of an index 1..8 (up, right, down, left, up-right, down-right, down-left, up-left);
// other indexes give the upward one.
Ref<TBroom> CreateBroom(int32_t index, float top, float height, float left, float width, float margin,
                        float softWidth, TBroom::TTriangleSink sink);

class TBroomEffect : public TSweepFilter {
  QEL_CLASS(TBroomEffect, TSweepFilter)
  // An index above 8 sweeps the old slide away backwards (Reverse) with the broom of index - 8.
  TBroomEffect(int32_t index, float margin);

  void Draw(TEffController* controller) override;

  Ref<TBroom> Broom;
  float BroomMargin;
  int32_t BroomIndex;
  float StartAngle = 0.0f, SweepAngle = 0.0f;

 protected:
  void Dispose() override;
};

}  // namespace qel
