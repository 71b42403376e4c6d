// The roll transition: a sheet that comes off (or, reversed, rolls onto) a cylinder, straight
// along an axis or diagonally. TRoller3 cuts the sheet into strips across the roll axis, gives
// each vertex a light value from its angle on the cylinder and maps flat sheet points to their
// rolled position; TRollEffect2 sorts its triangles into a flat and a turned set, cuts both
// along the tile grid and draws each tile's share. Rendering thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "render3d/kvDrawFilter.h"
#include "render3d/kvTriangler2.h"

namespace qel {

class TRoller3 : public TRefObject {
  QEL_CLASS(TRoller3, TRefObject)
  // Receives three sheet vertices {x, y, shade} and whether they lie on the turned part.
  using TTriangleSink = std::function<void(std::span<const TPointInfo, 3> sheet, bool turned)>;

  // type 1..8: the roll direction (1, 0), (-1, 0), (0, -1), (0, 1) and the four diagonals.
  TRoller3(float x0, float y0, float x1, float y1, int32_t type, bool useVolume, float volume, TTriangleSink sink);

  void SetRadius(float r) { Radius = r; }
  // Moves the roll line and emits every strip's triangles.
  void SetPosition(float p);
  // The roll line's positions at the start and the end of the transition.
  void GetRange(float& start, float& end) const;
  // Cells in the order the roll meets them.
  void ForEachTile(const std::function<void(int32_t column, int32_t row)>& callback, int32_t columns,
                   int32_t rows) const;
  // A flat sheet point's rolled position {x, y, depth, 1}.
  T3DPointInfo Map(const TPointInfo& v) const;

  float DirX = 0, DirY = 0, Position = 0, StartX = 0, StartY = 0, Width = 0, Height = 0, EndX = 0, EndY = 0;
  float DiagA = 0, DiagB = 0, DiagPos = 0, AxisSign = 0, Radius = 2;
  bool UseVolume = false;
  float Volume = 0, Angle = 3.1415927f, ShadeMax = 255, ShadeMin = 50;
  int32_t Step = 3;

 private:
  bool Straight() const { return DirX * DirY == 0; }
  void GenerateStraight();
  void GenerateDiagonal();
  float Shade(float theta) const;
  void EmitStrip(const TPointInfo& a0, const TPointInfo& b0, const TPointInfo& a1, const TPointInfo& b1,
                 bool firstOrder, bool turned);
  // Along the axis from origin o by t, past the wrap straight on.
  double Rolled(double o, double t, double dir, double& a) const;
  T3DPointInfo MapStraight(const TPointInfo& v) const;
  T3DPointInfo MapDiagonal(const TPointInfo& v) const;

  TTriangleSink sink_;
};

// The quadratic behind the curl's start angle with depth; pi / 2 where it has no solution.
float SolveCurlAngle(float r, float b, float c);

class TRollEffect2 : public TDrawFilter {
  QEL_CLASS(TRollEffect2, TDrawFilter)
  // kind 14 straight, 15 diagonal; direction 1..8, above 4 rolls the old slide up (Reverse).
  TRollEffect2(int32_t kind, int32_t direction);

  void Draw(TEffController* controller) override;

  int32_t Kind;
  int32_t RollDirection;
  bool Pipe = false;
  int32_t Radius = 0;
  bool UseColor = false;
  uint8_t BackRed = 0, BackGreen = 0, BackBlue = 0;
  bool UseVolume = false;
  float Volume = 0.125f;
  float RangeStart = 0, RangeEnd = 0;
  std::vector<int32_t> ColumnMap, RowMap;
  Ref<TRoller3> Roller;
  Ref<T2DSeparator> TurnedParts, FlatParts;

 protected:
  void Dispose() override;

 private:
  // First frame: the separators over the source rectangle's share of the grid, and the roller.
  bool Prepare(TEffController* controller);
  void DrawCell(TEffController* controller, const T2DSeparator& parts, int32_t column, int32_t row, bool turned);
};

}  // namespace qel
