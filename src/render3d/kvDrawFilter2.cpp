/*
 * Draws two slide transitions by posing flat textured quads in depth over a black backdrop. Each
 * Draw derives the slide's pose from the transition's progress, then hands ForEachTileWithin a
 * callback that maps the corners of a rectangle to posed positions and emits them as two
 * triangles. Texture points keep the slide's own coordinates, so the positions alone carry the
 * motion. The backdrop goes down before the slide. DrawCount is the one piece of state that a Draw
 * call leaves for the next.
 */
#include "render3d/kvDrawFilter2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/kvBitmap.h"

namespace qel {

const std::array<TColor32, 3> BackdropColors = {MakeColor32(0, 0, 0, 255), MakeColor32(0, 0, 0, 255),
                                                MakeColor32(0, 0, 0, 255)};

// The two parabolas meet at p = 0.5 with value 0.5 and mirror each other: 0.25 gives 0.125 and
// 0.75 gives 0.875. So 1 - SmoothStep(p) equals SmoothStep(1 - p), and the slide swap can run the
// new slide as the old one's motion in reverse.
double SmoothStep(double p) {
  if (p < 0.5) return 2.0 * p * p;
  return 1.0 - 2.0 * (1.0 - p) * (1.0 - p);
}

namespace {

constexpr float kPi = 3.1415927f;

// Black over every tile, so that whatever the moving slides leave free shows no old picture.
void PaintBackdrop(TEffController* controller) {
  for (int32_t row = 0; row < controller->RowCount(); row++) {
    for (int32_t column = 0; column < controller->ColumnCount(); column++) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect& k = tile->TileRect();
      const float l = float(k.Left), t = float(k.Top), r = float(k.Right), b = float(k.Bottom);
      tile->BeginDraw(false, false);
      // The triangles share the diagonal from top-right to bottom-left and together fill the tile
      // rectangle.
      const TPointInfo first[3] = {{l, t, 0}, {r, t, 0}, {l, b, 0}};
      const TPointInfo second[3] = {{r, b, 0}, {l, b, 0}, {r, t, 0}};
      tile->DrawColorTriangle(first, BackdropColors);
      tile->DrawColorTriangle(second, BackdropColors);
      tile->EndDraw();
    }
  }
}

// Corners in the order top-left, top-right, bottom-left, bottom-right: (TL, TR, BL), (BR, BL, TR).
void EmitShadedQuad(TEffTile* tile, const std::array<TPointInfo, 4>& tex, const std::array<T3DPointInfo, 4>& pos) {
  // Both arrays must be picked in the same order, since entry n of the texture points belongs to
  // entry n of the positions. Starting the second triangle at the opposite corner gives it the
  // same winding as the first.
  const TPointInfo tex1[3] = {tex[0], tex[1], tex[2]}, tex2[3] = {tex[3], tex[2], tex[1]};
  const T3DPointInfo pos1[3] = {pos[0], pos[1], pos[2]}, pos2[3] = {pos[3], pos[2], pos[1]};
  tile->DrawTexTriangle3D(tex1, pos1);
  tile->DrawTexTriangle3D(tex2, pos2);
}

std::array<TPointInfo, 4> Corners(const TRect& k, float shade) {
  const float l = float(k.Left), t = float(k.Top), r = float(k.Right), b = float(k.Bottom);
  return {TPointInfo{l, t, shade}, {r, t, shade}, {l, b, shade}, {r, b, shade}};
}

// A grey level for the tile: outside 0..255 it would wrap round to its opposite.
float ClampShade(double v) { return float(std::fmax(0.0, std::fmin(v, 255.0))); }

}  // namespace

// ---- TOverturnEffect ------------------------------------------------------------------------

TOverturnEffect::TOverturnEffect(int32_t direction, float depth, bool spinCenter, bool nonLinear)
    : FlipDirection(spinCenter ? direction + 4 : direction), NonLinear(nonLinear), Depth(depth) {
  PadEdges = true;
}

void TOverturnEffect::Draw(TEffController* controller) {
  if (!controller) return;
  // The angle runs from 0 to pi: progress 0.25 gives 45 degrees, or 22.5 with NonLinear.
  const float theta = float(std::numbers::pi * (NonLinear ? SmoothStep(Progress()) : Progress()));
  const TRect f = controller->GetBounds();
  PaintBackdrop(controller);
  // An empty rectangle must not get further, because place divides by its width and height.
  if (RectIsEmpty(f)) return;

  // The card's corners top-left, top-right, bottom-left, bottom-right, turned by angle about the
  // vertical (across) or horizontal centre line. Without turning about the centre the edge
  // coming towards the viewer stays at depth 0 and the other one recedes.
  const int32_t direction = (std::clamp(FlipDirection, 1, 8) - 1) % 4 + 1;
  // The constructor adds 4 for a turn about the centre, so 6 means direction 2 with aboutCentre.
  // Values out of range act as the nearest valid one: 0 as 1, 9 as 8.
  const bool aboutCentre = FlipDirection > 4;
  const bool across = direction <= 2;
  const float angle = direction == 1 || direction == 3 ? -theta : theta;
  // From edge-on onwards the cosine is negative and would swap the card's edges, showing the new
  // slide mirrored. The sign keeps dx and dy from going negative: at 120 degrees the cosine is
  // -0.5 and dx is +0.5 * hw. The change falls at progress 0.5, where NewSlideShows also switches.
  const float s = std::fabs(angle) >= kPi / 2 ? -1.0f : 1.0f;
  std::array<T3DPointInfo, 4> card;
  if (across) {
    const float cx = float(f.Left + f.Right) / 2, hw = float(f.Right - f.Left) / 2;
    const float dx = s * std::cos(angle) * hw, dz = s * Depth * std::sin(angle) * hw;
    // With dz = 50, a turn about the centre puts the left edge at 50 and the right one at -50.
    // Otherwise both move back by 50, to 100 and 0, so that no part of the card comes in front of
    // depth 0.
    const float zRight = aboutCentre ? -dz : std::fabs(dz) - dz, zLeft = aboutCentre ? dz : std::fabs(dz) + dz;
    card = {T3DPointInfo{cx - dx, float(f.Top), zLeft, 1}, {cx + dx, float(f.Top), zRight, 1},
            {cx - dx, float(f.Bottom), zLeft, 1}, {cx + dx, float(f.Bottom), zRight, 1}};
  } else {
    const float cy = float(f.Top + f.Bottom) / 2, hh = float(f.Bottom - f.Top) / 2;
    const float dy = s * std::cos(angle) * hh, dz = s * Depth * std::sin(angle) * hh;
    const float zBottom = aboutCentre ? -dz : std::fabs(dz) - dz, zTop = aboutCentre ? dz : std::fabs(dz) + dz;
    card = {T3DPointInfo{float(f.Left), cy - dy, zTop, 1}, {float(f.Right), cy - dy, zTop, 1},
            {float(f.Left), cy + dy, zBottom, 1}, {float(f.Right), cy + dy, zBottom, 1}};
  }
  // The card is at full brightness, 255, when flat and darkens to 100 when edge-on.
  const float shade = std::nearbyint(std::fabs(std::cos(theta)) * 155.0f + 100.0f);
  // A point of the slide lands where its place within the bounds puts it on the card.
  const double fw = double(f.Right - f.Left), fh = double(f.Bottom - f.Top);
  auto place = [&](const TPointInfo& p) {
    // Bilinear placement: u = v = 0.5 gives the mean of the four corners. It depends on the point
    // alone, so rectangles that share a corner put it at the same place and leave no seam.
    const double u = (p.X - f.Left) / fw, v = (p.Y - f.Top) / fh;
    auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    auto at = [&](float T3DPointInfo::*c) {
      return float(lerp(lerp(card[0].*c, card[1].*c, u), lerp(card[2].*c, card[3].*c, u), v));
    };
    return T3DPointInfo{at(&T3DPointInfo::X), at(&T3DPointInfo::Y), at(&T3DPointInfo::Z), 1};
  };
  ForEachTileWithin(controller, DrawRect, [&](TEffTile* tile, const TRect& k) {
    const std::array<TPointInfo, 4> tex = Corners(k, shade);
    tile->BeginDraw(true, true);
    EmitShadedQuad(tile, tex, {place(tex[0]), place(tex[1]), place(tex[2]), place(tex[3])});
    tile->EndDraw();
  });
}

// ---- TTwoSlidesEffect -----------------------------------------------------------------------

TTwoSlidesEffect::TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees)
    : SwapDirection(direction), Depth(depth), Distance(distance),
      TiltAngle(float(double(angleDegrees) / 180.0 * std::numbers::pi)) {
  PadEdges = true;
}

void TTwoSlidesEffect::Draw(TEffController* controller) {
  if (!controller) return;
  // The parity tells the two calls of a frame apart, so Draw has to run exactly twice per frame; a
  // single extra call would exchange the roles of the slides.
  DrawCount++;
  const bool odd = (DrawCount & 1) != 0;
  const TRect f = controller->GetBounds();
  const float q = float(SmoothStep(Progress()));
  if (odd) PaintBackdrop(controller);
  const float w = float(f.Right - f.Left), h = float(f.Bottom - f.Top);
  // This branch is the old slide, on the first call from half time on and on the second call
  // before it. The new slide takes the other branch with the remaining stage and negated extents:
  // at q = 0.125 it stands at stage 0.875 on the opposite side.
  if ((Progress() >= 0.5) == odd)
    DrawSlide(controller, q, w, h);
  else
    DrawSlide(controller, 1.0f - q, -w, -h);
}

void TTwoSlidesEffect::DrawSlide(TEffController* controller, float s, float dx, float dy) {
  // A direction outside 1 to 4 leaves both at 0, and the slide then just recedes without moving
  // aside or tilting.
  float vx = 0.0f, vy = 0.0f;
  switch (SwapDirection) {
    case 1: vx = dx; break;
    case 2: vx = -dx; break;
    case 3: vy = dy; break;
    case 4: vy = -dy; break;
  }
  // The new slide comes with a negative dy, yet both slides must recede to positive depth.
  const float h = std::fabs(dy);
  // Zero at stages 0 and 1 and largest at 0.5, where the slide is off by Distance times its
  // extent. Stages s and 1 - s give the same amount, so the two slides stay equally far out.
  const float side = Distance * std::sin(s * kPi);
  const float tilt = std::sin(s * TiltAngle);
  // The slide moves out sideways and back while it recedes and tilts about its leading edge.
  auto place = [&](const TPointInfo& p) {
    float z = s * h * Depth;
    // The tilt adds nothing at X = vx when moving right, or at X = 0 when moving left, and grows
    // towards the trailing edge.
    if (vx > 0) z += (vx - p.X) * tilt;
    if (vx < 0) z += p.X * tilt;
    if (vy > 0) z += (vy - p.Y) * tilt;
    if (vy < 0) z += p.Y * tilt;
    return T3DPointInfo{p.X + vx * side, p.Y + vy * side, z, 1};
  };
  const bool reflection = SwapDirection == 1 || SwapDirection == 2;
  const float top = float(DrawRect.Top), bottom = float(DrawRect.Bottom);
  const float y33 = top + 0.33f * (bottom - top);
  ForEachTileWithin(controller, DrawRect, [&](TEffTile* tile, const TRect& k) {
    std::array<TPointInfo, 4> tex = Corners(k, 255.0f);
    tile->BeginDraw(true, true);
    EmitShadedQuad(tile, tex, {place(tex[0]), place(tex[1]), place(tex[2]), place(tex[3])});
    if (reflection) {
      // Mirrored below the slide's bottom edge, from a third of its height down, fading out.
      std::array<T3DPointInfo, 4> pos;
      for (size_t i = 0; i < 4; i++) {
        // Points above the one-third line are pulled down onto it, so a rectangle lying wholly
        // above it collapses to no height. This has to precede place, which must see the clamped
        // point.
        tex[i].Y = std::max(tex[i].Y, y33);
        pos[i] = place(tex[i]);
        // Points on the bottom edge stay put, so the reflection joins the slide there. With top 0
        // and bottom 600 the line at 198 lands at 1002.
        pos[i].Y = 2.0f * bottom - pos[i].Y;
        // The shade is 128 at the bottom edge; with top 0 it comes to -0.64 at the one-third line
        // and is clamped to 0.
        tex[i].Value = ClampShade(double(tex[i].Y) * 192.0 / bottom - 64.0);
      }
      EmitShadedQuad(tile, tex, pos);
    }
    tile->EndDraw();
  });
}

}  // namespace qel
