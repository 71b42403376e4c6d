// Transitions that move whole slides in depth over a black backdrop, drawn per grid tile as
// textured triangles with a depth coordinate and a grey shade per vertex: the overturn (the slide
// is a card that turns over) and the two slides that swap places. Rendering thread only.
#pragma once

#include <array>
#include <cstdint>

#include "render3d/kvDrawFilter.h"

namespace qel {

// Opaque black, one colour per vertex of a backdrop triangle.
extern const std::array<TColor32, 3> BackdropColors;

// 2p^2 below one half, else 1 - 2(1 - p)^2: slow at both ends.
double SmoothStep(double p);

// The card turns away during the first half of the transition until it stands edge-on, and the
// new slide turns in during the second half. FlipDirection 1 and 2 turn about the vertical centre
// line one way and the other, 3 and 4 about the horizontal one; 5 to 8 as 1 to 4 with the turn
// about the card's centre in depth too. The drawing manager draws only the old slide through the
// filter while NewSlideShows is false and only the new slide once it is true; nothing underneath.
class TOverturnEffect : public TDrawFilter {
  QEL_CLASS(TOverturnEffect, TDrawFilter)
  TOverturnEffect(int32_t direction, float depth, bool spinCenter, bool nonLinear);

  void Draw(TEffController* controller) override;
  // From half time on the card shows its other face, the new slide.
  bool NewSlideShows() const { return Progress() >= 0.5; }

  int32_t FlipDirection;
  bool NonLinear;
  float Depth;
};

// The old slide moves aside, tilts and recedes while the new one comes forward from the other
// side. The drawing manager calls Draw twice per frame, for the slide underneath and then for the
// one on top; NewSlideOnTop tells which is which. Sideways swaps (1 and 2) add a fading
// reflection below the slide; 3 and 4 move vertically.
class TTwoSlidesEffect : public TDrawFilter {
  QEL_CLASS(TTwoSlidesEffect, TDrawFilter)
  TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees);

  // Odd calls (the first of a frame) paint the backdrop first.
  void Draw(TEffController* controller) override;
  // Below half time the new slide is drawn first and the old one over it; from half time on the
  // other way round.
  bool NewSlideOnTop() const { return Progress() >= 0.5; }

  int32_t SwapDirection;
  float Depth;
  float Distance;
  float TiltAngle;
  int32_t DrawCount = 0;

 private:
  // One slide at stage s (0 in place, 1 fully receded) moved along (dx, dy).
  void DrawSlide(TEffController* controller, float s, float dx, float dy);
};

}  // namespace qel
