/*
 * Keeps chosen edges of one control at fixed distances from those of another, comparing their
 * rectangles in root coordinates so that the two may have different parents. The constructor
 * subscribes to both controls and records the margins they have at that moment. After that, a move
 * or resize of the anchored control records new margins, while one of the reference applies the
 * recorded margins again. Disposal of either control clears its pointer, which stops both
 * recording and moving.
 */
#include "controls/kvFrameControlHelpers.h"

namespace qel {

TPoint AbsoluteOrigin(TFrameControl* c) {
  TPoint p{0, 0};
  for (; c; c = c->Parent) {
    const TPoint q = c->GetPos();
    p = {p.X + q.X, p.Y + q.Y};
  }
  return p;
}

TRect AbsoluteRect(TFrameControl* c) {
  const TPoint o = AbsoluteOrigin(c);
  return {o.X, o.Y, o.X + c->Width, o.Y + c->Height};
}

void SetAbsoluteRect(TFrameControl* c, const TRect& r) {
  // The bounds are relative to the parent. A control without one has the origin 0,0, so its
  // rectangle passes unchanged.
  const TPoint o = AbsoluteOrigin(c->Parent);
  c->SetBoundsRect({r.Left - o.X, r.Top - o.Y, r.Right - o.X, r.Bottom - o.Y});
}

TFrameAnchor::TFrameAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t sides)
    : Reference(reference), Anchored(anchored), AnchorSides(sides) {
  static constexpr int32_t kEvents[] = {kCtrlEvMoved, kCtrlEvResized, kCtrlEvDispose};
  for (TFrameControl* c : {reference, anchored})
    if (c) TFrameControl::GetEvents(c)->SubscribeMany(kEvents, this);
  RecordMargins();
}

Ref<TFrameAnchor> CreateAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t sides) {
  return MakeRef<TFrameAnchor>(reference, anchored, sides);
}

void TFrameAnchor::RecordMargins() {
  if (!Reference || !Anchored) return;
  const TRect a = AbsoluteRect(Anchored), r = AbsoluteRect(Reference);
  AnchorMargins = {a.Left - r.Left, a.Top - r.Top, r.Right - a.Right, r.Bottom - a.Bottom};
}

void TFrameAnchor::SetMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  AnchorMargins = {left, top, right, bottom};
  if (AnchorSides == 0 || !Reference || !Anchored) return;
  TRect a = AbsoluteRect(Anchored);
  const TRect r = AbsoluteRect(Reference);
  if (AnchorSides & kAnchorLeft) a.Left = r.Left + left;
  if (AnchorSides & kAnchorTop) a.Top = r.Top + top;
  if (AnchorSides & kAnchorRight) {
    // Anchored on the right but not the left, the control keeps its width: with the reference's
    // right edge at 200, a margin of 10 and the control at 50..90, it lands at 150..190. With both
    // sides anchored it stretches instead.
    const int32_t w = a.Right - a.Left;
    a.Right = r.Right - right;
    if (!(AnchorSides & kAnchorLeft)) a.Left = a.Right - w;
  }
  if (AnchorSides & kAnchorBottom) {
    const int32_t h = a.Bottom - a.Top;
    a.Bottom = r.Bottom - bottom;
    if (!(AnchorSides & kAnchorTop)) a.Top = a.Bottom - h;
  }
  // The moves this causes must not be taken for someone else's and recorded as margins.
  TFrameControl* anchored = Anchored;
  Anchored = nullptr;
  try {
    SetAbsoluteRect(anchored, a);
  } catch (...) {
    Anchored = anchored;
    throw;
  }
  Anchored = anchored;
}

void TFrameAnchor::HandleEvent(TRefObject* sender, int32_t param, TRefObject*) {
  if (param == kCtrlEvDispose) {
    if (sender == Anchored) Anchored = nullptr;
    else if (sender == Reference) Reference = nullptr;
  } else if (param == kCtrlEvResized || param == kCtrlEvMoved) {
    if (sender == Anchored) RecordMargins();
    else if (sender == Reference) SetMargins(AnchorMargins.Left, AnchorMargins.Top, AnchorMargins.Right, AnchorMargins.Bottom);
  }
}

}  // namespace qel
