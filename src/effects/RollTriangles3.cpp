/*
 * Draws a picture as a sheet that rolls up or unrolls, along an axis or a diagonal. For each frame
 * Draw turns the elapsed time into a roll position; the roller cuts the still flat sheet into
 * strips across the roll and sends their triangles to a flat or a turned collection. Both
 * collections split the triangles by tile, and each tile draws its share once Map has moved the
 * corners to their rolled places. Map reads the position and capped angle that SetPosition leaves
 * behind, so the position must be set first. Grid, roller and range are worked out once, on the
 * first Draw.
 */
#include "effects/RollTriangles3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/kvBitmap.h"

namespace qel {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr double kTiny = 2.941177e-39;

float Sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

// The angle of a point at (q, z) about the start edge.
double EdgeAngle(double z, double q) {
  if (std::fabs(q) < kTiny) return std::numbers::pi / 2;
  double phi = std::atan(z / q);
  if (q < 0) phi += std::numbers::pi;
  return phi;
}

}  // namespace

// Gives the arc angle g at which a line from a viewpoint, b above the sheet and -c along it from
// the foot of the roll, just touches the roll; there the sheet stops showing its face and shows
// its back. With e = tan(g/2) this is (2r - b)e² + 2ce + b = 0, and the smaller angle is the first
// touch. For r = 100, b = 1000, c = 0 the roots -1.118 and 1.118 give 4.60 and 1.68, so the result
// is 1.68, a little over a quarter turn.
float SolveCurlAngle(float r, float b, float c) {
  const double d = double(c) * c - 2.0 * b * (r - b / 2.0);
  // d is negative when the viewpoint lies inside the roll, and infinite or NaN when the caller
  // divided by a Volume of 0; a quarter turn stands in for both.
  if (!(d >= 0) || !std::isfinite(d)) return kHalfPi;
  auto angle = [](double e) {
    if (std::isnan(e)) return double(kHalfPi);
    if (std::fabs(e) < kTiny) return double(kHalfPi);
    return std::numbers::pi - 2.0 * std::atan(1.0 / e);
  };
  const double e1 = (std::sqrt(d) - c) / (2.0 * r - b);
  const double e2 = (-c - std::sqrt(d)) / (2.0 * r - b);
  return float(std::min(angle(e1), angle(e2)));
}

// ---- TRoller3 -------------------------------------------------------------------------------

TRoller3::TRoller3(float x0, float y0, float x1, float y1, int32_t type, bool useVolume, float volume,
                   TTriangleSink sink)
    : UseVolume(useVolume), Volume(volume), sink_(std::move(sink)) {
  const float s = 0.70710677f;
  static const float dirs[8][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}, {s, s}, {s, -s}, {-s, s}, {-s, -s}};
  // Types 1 to 4 roll along an axis, 5 to 8 along a diagonal. Each row is a unit vector, so an X
  // distance divided by a diagonal DirX becomes a distance along the diagonal.
  const int32_t k = std::clamp(type, 1, 8) - 1;
  DirX = dirs[k][0];
  DirY = dirs[k][1];
  Width = x1 - x0;
  Height = y1 - y0;
  StartX = DirX < 0 ? x1 : x0;
  EndX = DirX < 0 ? x0 : x1;
  StartY = DirY < 0 ? y1 : y0;
  EndY = DirY < 0 ? y0 : y1;
}

void TRoller3::GetRange(float& start, float& end) const {
  // Without volume the roll reaches at most Radius past Position, so a start that far before the
  // edge shows nothing yet. With volume the lead is a quarter turn of arc: 157 for a radius of
  // 100.
  const float k = UseVolume ? kHalfPi : 1.0f;
  if (DirX != 0) {
    // A diagonal Position is still measured along X, hence the division by the root of 2. The
    // start corner then lies (Width - Height) / 2 past StartX, 420 for 1920 x 1080.
    if (Straight())
      start = StartX - Sign(DirX) * Radius * k;
    else
      start = StartX - (Radius * k / 1.4142135f + (Height - Width) * 0.5f) * Sign(DirX);
    end = EndX;
  } else {
    start = StartY - Sign(DirY) * Radius * k;
    end = EndY;
  }
}

void TRoller3::ForEachTile(const std::function<void(int32_t, int32_t)>& callback, int32_t columns,
                           int32_t rows) const {
  for (int32_t i = 0; i < columns; i++) {
    const int32_t column = DirX >= 0 ? i : columns - 1 - i;
    for (int32_t j = 0; j < rows; j++) callback(column, DirY >= 0 ? j : rows - 1 - j);
  }
}

void TRoller3::SetPosition(float p) {
  Position = p;
  if (Straight())
    GenerateStraight();
  else
    GenerateDiagonal();
}

float TRoller3::Shade(float theta) const {
  // The flat sheet before the roll has a negative theta and clamps to 0, which gives ShadeMax; a
  // quarter turn gives ShadeMin.
  theta = std::clamp(theta, 0.0f, Angle);
  return std::fabs(std::cos(theta)) * (ShadeMax - ShadeMin) + ShadeMin;
}

void TRoller3::EmitStrip(const TPointInfo& a0, const TPointInfo& b0, const TPointInfo& a1, const TPointInfo& b1,
                         bool firstOrder, bool turned) {
  // The callers choose the order by direction so that the triangles wind the same way on the flat
  // sheet whichever way the strips advance.
  if (firstOrder) {
    const TPointInfo t1[3] = {a0, a1, b0}, t2[3] = {a1, b1, b0};
    sink_(t1, turned);
    sink_(t2, turned);
  } else {
    const TPointInfo t1[3] = {a0, b0, a1}, t2[3] = {a1, b0, b1};
    sink_(t1, turned);
    sink_(t2, turned);
  }
}

void TRoller3::GenerateStraight() {
  // At three quarters of a turn the cosine in Rolled is about 0, so the rest of the sheet gathers
  // on one line Radius behind Position.
  Angle = std::min(Angle, kThreeHalfPi);
  const bool alongX = DirY == 0;
  const float a0 = alongX ? StartX : StartY, a1 = alongX ? EndX : EndY;
  const float s = alongX ? DirX : DirY;
  AxisSign = s;
  const float r = Radius;
  float g = kHalfPi;
  if (UseVolume) {
    // While Position is short of the start edge, the roll's centre swings round that edge: d = 0
    // puts it at height r above the edge, a quarter turn of arc puts it r before the edge at
    // height 0.
    const float d = (a0 - Position) * s;
    float px = Position, py = r;
    if (d > 0) {
      px = a0 - std::sin(d / r) * s * r;
      py = std::cos(d / r) * r;
    }
    g = SolveCurlAngle(r, std::fabs(Height) / Volume + r - py, (px - (a0 + a1) * 0.5f) * s);
  }
  // The place on the flat sheet where the back comes into view; strips from here on are marked
  // turned.
  const float c = s * r * g + Position;
  auto edge = [&](float u, TPointInfo& a, TPointInfo& b) {
    const float shade = Shade((u - Position) * s / r);
    if (alongX) {
      a = {u, StartY, shade};
      b = {u, EndY, shade};
    } else {
      a = {StartX, u, shade};
      b = {EndX, u, shade};
    }
  };
  const bool firstOrder = DirY < 0 || DirX > 0;
  float x = a0;
  while ((x - a1) * s < 0) {
    // Steps of 50 serve the flat stretches before and after the curl; only the curl itself needs
    // the finer Step to look round.
    const bool coarse = (x + 50 * s - Position) * s < 0 || (x - (s * r * Angle + Position)) * s > 0;
    const float w = coarse ? 50 * s : float(Step) * s;
    const bool turned = (x - c) * s >= 0;
    float next = x + w;
    // Ending the strip at c keeps a triangle from being half face and half back.
    if ((x - c) * s < 0 && (next - c) * s > 0)
      next = c;
    else if ((next - a1) * s > 0)
      next = a1;
    TPointInfo pa0, pb0, pa1, pb1;
    edge(x, pa0, pb0);
    edge(next, pa1, pb1);
    EmitStrip(pa0, pb0, pa1, pb1, firstOrder, turned);
    x = next;
  }
}

void TRoller3::GenerateDiagonal() {
  Angle = std::min(Angle, kThreeHalfPi);
  const float s = Sign(DirX), sy = Sign(DirY);
  const float f10 = std::min(Width, Height) * s * 0.5f + StartX;
  const float f11 = std::max(Width, Height) * s * 0.5f + StartX;
  DiagA = s * 0.5f * Width + StartX;
  DiagB = s * 0.5f * Height + StartX;
  // The strips use a scale on which the start corner is StartX, so Position is shifted to it. For
  // 1920 x 1080 going right from 0, Position 420 becomes 0, the corners lie at 540 and 960, and
  // the far corner at 1500.
  DiagPos = Position - (std::fabs(Width) - std::fabs(Height)) * s * 0.5f;
  const float r = Radius;
  float g = kHalfPi;
  if (UseVolume) {
    const float f12 = StartX - (Height - Width) * s * 0.5f;
    const float d = (f12 - Position) / DirX;
    float px = DiagPos, py = r;
    if (d > 0) {
      px = (f12 + StartX) * 0.5f - std::sin(d / r) * DirX * r;
      py = std::cos(d / r) * r;
    }
    g = SolveCurlAngle(r, std::fabs(Height) / Volume + r - py, (px - DiagA) / DirX);
  }
  const float end = f10 + f11 - StartX;
  const float c = DirX * r * g + DiagPos;
  auto edge = [&](float u, TPointInfo& a, TPointInfo& b) {
    const float shade = Shade(((u - DiagPos) / DirX) / r);
    // Each strip edge is a line across the diagonal. Its end a follows the StartX side and then
    // the EndY side, b the StartY side and then the EndX side; the factor 2 arises because u is
    // half the sum of the X and Y distances.
    if ((u - DiagB) * DirX <= 0)
      a = {StartX, std::fabs(u - StartX) * 2 * sy + StartY, shade};
    else
      a = {std::fabs(u - DiagB) * 2 * s + StartX, EndY, shade};
    if ((u - DiagA) * DirX >= 0)
      b = {EndX, std::fabs(u - DiagA) * 2 * sy + StartY, shade};
    else
      b = {std::fabs(u - StartX) * 2 * s + StartX, StartY, shade};
  };
  const bool firstOrder = DirX * DirY <= 0;
  float x = StartX;
  while ((x - end) * DirX < 0) {
    const bool coarse = (50 * s + x - DiagPos) * DirX < 0 || (x - (DirX * r * Angle + DiagPos)) * DirX > 0;
    const float w = coarse ? 50 * s : float(Step) * s;
    const bool turned = (x - c) * DirX >= 0;
    float next = x + w;
    // The outline bends at the corners f10 and f11, so a strip running across one would cut the
    // corner off.
    for (float q : {f10, f11, c, end}) {
      if ((x - q) * DirX < 0 && (x + w - q) * DirX > 0) {
        next = q;
        break;
      }
    }
    TPointInfo pa0, pb0, pa1, pb1;
    edge(x, pa0, pb0);
    edge(next, pa1, pb1);
    EmitStrip(pa0, pb0, pa1, pb1, firstOrder, turned);
    x = next;
  }
}

// Up to Angle the sheet follows the circle; what is left continues straight along the tangent.
// With Radius 100 and Angle π, t = 200 lands 90.9 past o, while t = 500 lands 185.8 before it. A
// negative t leaves a negative, which the callers take as still flat.
double TRoller3::Rolled(double o, double t, double dir, double& a) const {
  a = std::min(t / Radius, double(Angle));
  return o + (Radius * std::sin(a) - std::cos(std::numbers::pi - a) * (t - a * Radius)) * dir;
}

T3DPointInfo TRoller3::Map(const TPointInfo& v) const {
  return Straight() ? MapStraight(v) : MapDiagonal(v);
}

T3DPointInfo TRoller3::MapStraight(const TPointInfo& v) const {
  const bool alongX = DirY == 0;
  const float dir = alongX ? DirX : DirY;
  const float start = alongX ? StartX : StartY;
  const float coord = alongX ? v.X : v.Y;
  const double f = UseVolume ? double(start - Position) * dir : 0.0;
  const double o = f > 0 ? start : Position;
  double a;
  double u = Rolled(o, (coord - o) * dir, dir, a);
  if (a <= 0) return {v.X, v.Y, 0, 1};
  // The height above the sheet, scaled by Volume and negated: 0 at the foot, twice Radius times
  // Volume after half a turn.
  double depth = UseVolume ? -double(Volume) * Radius * (1 - std::cos(a)) : 0.0;
  if (f > 0 && depth != 0) {
    const double q = (start - u) * dir, z = depth / Volume;
    const double r = std::sqrt(z * z + q * q), phi = EdgeAngle(z, q), a0 = f / Radius;
    u = dir * std::cos(phi + a0) * r + start;
    depth = -double(Volume) * r * std::sin(phi + a0);
  }
  return alongX ? T3DPointInfo{float(u), v.Y, float(depth), 1} : T3DPointInfo{v.X, float(u), float(depth), 1};
}

T3DPointInfo TRoller3::MapDiagonal(const TPointInfo& v) const {
  const float s = Sign(DirX), sy = Sign(DirY);
  const double f6 = StartX - (Height - Width) * s * 0.5f;
  const double f = UseVolume ? (f6 - Position) / DirX : 0.0;
  const double o = f > 0 ? f6 : Position;
  const double dx = std::fabs(v.X - EndX), dy = std::fabs(v.Y - EndY);
  const double t = (EndX - s * (dy + dx) * 0.5 - o) / DirX;
  double a;
  double u = Rolled(o, t, DirX, a);
  if (a <= 0) return {v.X, v.Y, 0, 1};
  double depth = UseVolume ? -double(Volume) * Radius * (1 - std::cos(a)) : 0.0;
  if (f > 0 && depth != 0) {
    const double q = (f6 - u) / DirX, z = depth / Volume;
    const double r = std::sqrt(z * z + q * q), phi = EdgeAngle(z, q), a0 = f / Radius;
    u = DirX * std::cos(phi + a0) * r + f6;
    depth = -double(Volume) * r * std::sin(phi + a0);
  }
  // Rolling moves a point along the diagonal only, so h, its offset across it, is kept. A flat
  // point with dx = 300 and dy = 100 has d2 = 200 and h = 100, which gives back 300 and 100.
  const double d2 = std::fabs(EndX - u), h = (dx - dy) * 0.5;
  return {float(u - s * h), float(sy * h + EndY - d2 * sy), float(depth), 1};
}

// ---- TRollEffect2 ---------------------------------------------------------------------------

TRollEffect2::TRollEffect2(int32_t kind, int32_t direction) : Kind(kind), RollDirection(direction) {
  PadEdges = true;
  Reverse = direction > 4;
}

void TRollEffect2::Dispose() {
  // The roller's sink holds a bare pointer to this effect and writes into both collections, so it
  // goes first.
  Roller.reset();
  TurnedParts.reset();
  FlatParts.reset();
  inherited::Dispose();
}

bool TRollEffect2::Prepare(TEffController* controller) {
  // The roller doubles as the mark that setup has run; without FlatParts the grid was empty, and
  // later frames stop here too. Settings read below take no effect after the first call.
  if (Roller) return FlatParts != nullptr;
  const TRect source = controller->GetClipRect();
  std::vector<float> xs, ys;
  for (int32_t j = 0; j < controller->ColumnCount(); j++) {
    const TRect k = IntersectRects(controller->GetTile(j, 0)->TileRect(), source);
    if (RectIsEmpty(k)) continue;
    // Maps a kept column to its grid column. xs holds one edge more than there are columns: tiles
    // 256 to 512 and 512 to 768 cut to 300 to 700 give 300, 512, 700.
    ColumnMap.push_back(j);
    if (xs.empty()) xs.push_back(float(k.Left));
    xs.push_back(float(k.Right));
  }
  for (int32_t j = 0; j < controller->RowCount(); j++) {
    const TRect k = IntersectRects(controller->GetTile(0, j)->TileRect(), source);
    if (RectIsEmpty(k)) continue;
    RowMap.push_back(j);
    if (ys.empty()) ys.push_back(float(k.Top));
    ys.push_back(float(k.Bottom));
  }
  const bool straight = Kind != 15;
  // Directions 5 to 8 run the range backwards, so they use the opposite type and the roll still
  // travels as for 1 to 4: direction 5 takes type 2, which starts at the right, and reversed it
  // moves right like direction 1.
  static const int32_t kStraight[8] = {1, 4, 2, 3, 2, 3, 1, 4};
  static const int32_t kDiagonal[8] = {5, 7, 8, 6, 8, 6, 5, 7};
  const int32_t index = std::clamp(RollDirection, 1, 8) - 1;
  const int32_t type = straight ? kStraight[index] : kDiagonal[index];
  Roller = MakeRef<TRoller3>(float(source.Left), float(source.Top), float(source.Right), float(source.Bottom), type,
                             UseVolume, Volume, [this](std::span<const TPointInfo, 3> p, bool turned) {
                               // Mapping mirrors a turned triangle; swapping two corners gives it
                               // the winding of the flat ones.
                               if (turned) {
                                 const TPointInfo swapped[3] = {p[0], p[2], p[1]};
                                 TurnedParts->AddTriangle(swapped, 2, 0, 2);
                               } else {
                                 FlatParts->AddTriangle(p, 2, 0, 2);
                               }
                             });
  // SetPosition cuts the pipe's full turn to three quarters.
  Roller->Angle = Pipe ? 6.2831855f : kPi;
  // Rolling divides by the radius, so it must not be 0.
  Radius = std::max(Radius, 2);
  Roller->SetRadius(float(Radius));
  Roller->Step = Radius >= 100 ? 8 : std::max(Radius / 10, 3);
  // Depends on the radius, so it follows SetRadius.
  Roller->GetRange(RangeStart, RangeEnd);
  if (Reverse) std::swap(RangeStart, RangeEnd);
  // A source rectangle outside the grid leaves nothing to draw.
  if (ColumnMap.empty() || RowMap.empty()) return false;
  const int32_t columns = int32_t(ColumnMap.size()), rows = int32_t(RowMap.size());
  TurnedParts = MakeRef<T2DSeparator>(xs, columns, ys, rows);
  FlatParts = MakeRef<T2DSeparator>(xs, columns, ys, rows);
  return true;
}

void TRollEffect2::Draw(TEffController* controller) {
  if (!controller || !Prepare(controller)) return;
  const float position = float(RangeStart + double(RangeEnd - RangeStart) * Time * InvDuration);
  // SetPosition refills both collections through the sink, so last frame's triangles must go
  // first.
  TurnedParts->Clear();
  FlatParts->Clear();
  Roller->SetPosition(position);
  const int32_t columns = int32_t(ColumnMap.size()), rows = int32_t(RowMap.size());
  // Flat parts of all tiles come before any turned part, because the roll lies over the sheet,
  // often across tile borders.
  Roller->ForEachTile([&](int32_t c, int32_t r) { DrawCell(controller, *FlatParts, c, r, false); }, columns, rows);
  Roller->ForEachTile([&](int32_t c, int32_t r) { DrawCell(controller, *TurnedParts, c, r, true); }, columns, rows);
}

void TRollEffect2::DrawCell(TEffController* controller, const T2DSeparator& parts, int32_t column, int32_t row,
                            bool turned) {
  TEffTile* tile = controller->GetTile(ColumnMap[size_t(column)], RowMap[size_t(row)]);
  const bool colored = turned && UseColor;
  tile->BeginDraw(!colored, !colored);
  ForEachFanTriangle(parts.GetCell(column, row), [&](const TPointInfo(&sheet)[3]) {
    const T3DPointInfo mapped[3] = {Roller->Map(sheet[0]), Roller->Map(sheet[1]), Roller->Map(sheet[2])};
    if (colored) {
      TColor32 colors[3];
      for (int i = 0; i < 3; i++) {
        // Rounding and clamping keep the shade within a byte; shade 128 turns a red of 200 into
        // 100.
        const uint32_t n8 = uint32_t(std::clamp(std::nearbyint(sheet[i].Value), 0.0f, 255.0f));
        colors[i] = 0xFF000000u | ((BackRed * n8) >> 8) << 16 | ((BackGreen * n8) >> 8) << 8 | ((BackBlue * n8) >> 8);
      }
      tile->DrawColorTriangle3D(mapped, colors);
    } else {
      tile->DrawTexTriangle3D(sheet, mapped);
    }
  });
  tile->EndDraw();
}

}  // namespace qel
