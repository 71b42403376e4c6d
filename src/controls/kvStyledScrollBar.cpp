/*
 * Turns presses, drags and elapsed time into scroll positions, and a scroll position back into a
 * place for the thumb. A press on an arrow or the track goes through SetPressedPart to Step, and
 * Update repeats Step while a repeat request is held. LayoutThumb places the thumb from Position;
 * DragThumb works the other way and holds LayoutGuard so that the two don't undo each other.
 * PartRect is the one geometry behind painting, hit testing and the test that ends paging.
 */
#include "controls/kvStyledScrollBar.h"

#include <algorithm>
#include <cmath>

#include "app/kvDrawers.h"
#include "foundation/kvTime.h"

namespace qel {

namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

// The cut to 32 bits wraps about every 49.7 days, so ticks may be compared only by their
// difference, as Update does.
uint32_t DefaultTick() { return uint32_t(GetTickCount64Ms()); }

bool Contains(const TRect& r, int32_t x, int32_t y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

TFrameScrollBar* CreateStyledScrollBar(Ref<TDrawFrame> frame, int32_t kind, UStringView name) {
  auto* bar = NewControl<TStyledScrollBar>(std::move(frame), kind);
  if (!name.empty()) TFrameControl::SetName(bar, name);
  return bar;
}

}  // namespace

TScrollTickFunc ScrollBarTick = DefaultTick;

// ---- the style --------------------------------------------------------------------------------

void TScrollStyle::Init() { Thickness = Round(16 * Scale); }

void TScrollStyle::Dispose() {
  for (auto& row : ArrowImages)
    for (auto& image : row) image.reset();
  inherited::Dispose();
}

TImage* TScrollStyle::GetArrowImage(int32_t direction, int32_t variant) {
  if (direction < 0 || direction > 3 || variant < 0 || variant > 2 || !Store) return nullptr;
  // The flag is set before the fetch, so an icon that comes back null isn't asked for again at
  // each paint.
  if (!ArrowMade[direction][variant]) {
    ArrowMade[direction][variant] = true;
    // A thickness of 16 gives 8; 18 gives 9, which the parity step raises to 10.
    int32_t d = Round(Thickness * 0.5);
    // Same parity as the button, so that the arrow centres exactly.
    if ((d & 1) != (Thickness & 1)) ++d;
    const TColor32 color = variant == 0   ? Store->BlendColor(1.0f)
                           : variant == 1 ? Store->ReadSchemeColor(u"selcolor", Store->BlendColor(1.0f))
                                          : Store->BlendColor(0.5f);
    // Directions 0 to 3 give -180, -90, 0 and 90, so the unturned icon serves direction 2, right.
    ArrowImages[direction][variant] = Store->GetIcon(u"Arrow", d, d, color, direction * 90 - 180);
  }
  return ArrowImages[direction][variant].get();
}

// Null when the control has no styles; the bar then uses a thickness of 16 and paints no arrows.
TScrollStyle* GetScrollStyle(TFrameControl* control) {
  TControlStyles* styles = control->GetStyles();
  if (!styles) return nullptr;
  return GetCustomStyle<TScrollStyle>(styles->GetItem(TByteString("scroll")), float(styles->ScaleX));
}

// ---- the bar ----------------------------------------------------------------------------------

TStyledScrollBar::TStyledScrollBar(Ref<TDrawFrame> frame, int32_t kind) : TFrameScrollBar(std::move(frame), kind) {
  Style = GetScrollStyle(this);
  // The thumb lets wheel records pass to whatever scrolls.
  --TopLevelCreationCount;
  Thumb = NewControl<TStyledThumb>(AddChildFrame(), Style);
  ++TopLevelCreationCount;
  // The callback holds a bare pointer to the bar, which is why Dispose clears it before dropping
  // the thumb.
  Thumb->OnDrag = [this](int32_t& x, int32_t& y) { DragThumb(x, y); };
  SetSize(Width, Height);
}

void TStyledScrollBar::Dispose() {
  ArrowView1.reset();
  ArrowView2.reset();
  if (Thumb) Thumb->OnDrag = nullptr;
  Thumb = nullptr;
  inherited::Dispose();
}

int32_t TStyledScrollBar::ThumbLength(int32_t track) const {
  const int32_t t = Style ? Style->Thickness : 16;
  // PageSize is a fraction of the track: 200 at 0.25 gives 50. At 0.05 it would give 10, which is
  // raised to the thickness so that the thumb can still be grabbed.
  return std::max(Round(track * double(PageSize)), t);
}

// The track parts reach half a thickness under the arrows and under the thumb, so no gap shows at
// rounded ends. With Height 232, thickness 16 and the thumb at 91 to 141, the first track runs
// from 8 to 99 and the second from 133 to 224. These overlaps mean that callers must test the
// parts in PartAt's order.
TRect TStyledScrollBar::PartRect(int32_t part) const {
  const int32_t t = Style ? Style->Thickness : 16, h = t / 2;
  const TRect thumb = Thumb ? Thumb->GetBoundsRect() : TRect{0, 0, 0, 0};
  if (IsVertical()) {
    switch (part) {
      case kScrollArrow1: return {0, 0, t, t};
      case kScrollArrow2: return {0, Height - t, t, Height};
      case kScrollTrack1: return {0, t - h, t, thumb.Top + h};
      case kScrollTrack2: return {0, thumb.Bottom - h, t, Height - t + h};
    }
  } else {
    switch (part) {
      case kScrollArrow1: return {0, 0, t, t};
      case kScrollArrow2: return {Width - t, 0, Width, t};
      case kScrollTrack1: return {t - h, 0, thumb.Left + h, t};
      case kScrollTrack2: return {thumb.Right - h, 0, Width - t + h, t};
    }
  }
  return {0, 0, 0, 0};
}

int32_t TStyledScrollBar::PartAt(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return kScrollNone;
  // The thumb is asked first, by its own hit shape, because the track rectangles run beneath it.
  if (Thumb) {
    const TPoint p = Thumb->GetPos();
    if (Thumb->HitTest(x - p.X, y - p.Y)) return kScrollNone;
  }
  // Arrows come before tracks in the numbering, so a point where they overlap counts as the arrow.
  for (int32_t part = kScrollArrow1; part <= kScrollTrack2; ++part)
    if (Contains(PartRect(part), x, y)) return part;
  return kScrollNone;
}

void TStyledScrollBar::LayoutThumb() {
  // Does nothing during a drag, where DragThumb has already fixed the thumb's place, nor when a
  // bounds change below leads back here.
  if (LayoutGuard || !Thumb) return;
  ++LayoutGuard;
  const int32_t t = Style ? Style->Thickness : 16;
  if (IsVertical()) {
    const int32_t length = ThumbLength(Height - 2 * t);
    Thumb->SetBoundsRect({0, 0, Width, length});
    // Position 0 to 1 spans the room the thumb leaves free: Height 232, thickness 16 and length 50
    // leave 150, so 0.5 puts the thumb at 16 + 75 = 91.
    Thumb->SetPos(0, t + Round((Height - length - 2 * t) * double(Position)));
  } else {
    const int32_t length = ThumbLength(Width - 2 * t);
    Thumb->SetBoundsRect({0, 0, length, Height});
    Thumb->SetPos(t + Round((Width - length - 2 * t) * double(Position)), 0);
  }
  --LayoutGuard;
}

// Corrects the proposed thumb position in place, pinning it across the bar and clamping it between
// the arrows, then sets the matching scroll position. This inverts LayoutThumb: 91 with 150 free
// gives (91 - 16) / 150 = 0.5.
void TStyledScrollBar::DragThumb(int32_t& x, int32_t& y) {
  const int32_t t = Style ? Style->Thickness : 16;
  int32_t& along = IsVertical() ? y : x;
  (IsVertical() ? x : y) = 0;
  const int32_t length = IsVertical() ? Thumb->Height : Thumb->Width;
  const int32_t size = IsVertical() ? Height : Width;
  along = along < t ? t : std::min(along, size - t - length);
  const int32_t free = size - length - 2 * t;
  const float position = free > 0 ? float(along - t) / float(free) : 0.0f;
  if (LayoutGuard) return;
  ++LayoutGuard;
  try {
    // The guard must come down even if this throws, or LayoutThumb would stay blocked from then
    // on.
    SetPosition(position, PageSize, true);
  } catch (...) {
    --LayoutGuard;
    throw;
  }
  --LayoutGuard;
}

void TStyledScrollBar::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameScrollBar::ConstrainSize(w, h);
  const int32_t t = Style ? Style->Thickness : 16;
  (IsVertical() ? w : h) = t;
}

void TStyledScrollBar::Resized() {
  LayoutThumb();
  TFrameScrollBar::Resized();
}

int32_t TStyledScrollBar::MouseHitTest(TMouseData& mouse) {
  if (mouse.Kind == 4 && !WheelHitTest) return 0;
  return PartAt(mouse.Pos.X, mouse.Pos.Y);
}

void TStyledScrollBar::DropRepeat() {
  if (RepeatRequests > 0) --RepeatRequests;
}

// Each pressed part holds one repeat request, dropped when the part changes. PressedPart is set
// before Step, which reads it, so a new part scrolls at once; returning to the part during the
// same press scrolls at once too.
void TStyledScrollBar::SetPressedPart(int32_t part) {
  if (part == PressedPart) return;
  if (PressedPart != kScrollNone) {
    DropRepeat();
    Invalidate();
  }
  PressedPart = part;
  if (part != kScrollNone) {
    // Only the first request schedules a pass; after that Update reschedules itself.
    if (RepeatRequests++ == 0) ScheduleUpdate();
    Invalidate();
  }
  Step();
}

void TStyledScrollBar::MouseEvent(TMouseData& mouse) {
  if (IsEnabled() && mouse.Kind != 4) {
    const int32_t under = PartAt(mouse.Pos.X, mouse.Pos.Y);
    if (mouse.Kind == 0) {
      const bool hot = under == kScrollArrow1 || under == kScrollArrow2;
      if (hot != Hot) {
        Hot = hot;
        Invalidate();
      }
      if (mouse.Captured && mouse.CaptureButton == 1) {
        PressPoint = mouse.Pos;
        // The part pressed at first, as long as the pointer stays on it.
        const int32_t pressed = mouse.CaptureHit;
        SetPressedPart(under == pressed ? under : kScrollNone);
      }
    } else if (mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) {
      PressPoint = mouse.Pos;
      // Must precede SetPressedPart, whose step may run handlers. Update also waits out the period
      // beyond this tick: a press at 1000 sets 1400, and the first repeat comes once the tick
      // passes 1450.
      NextRepeat = ScrollBarTick() + kScrollRepeatDelay;
      SetPressedPart(under);
    } else if (mouse.Kind == 2 && mouse.Button == 1) {
      SetPressedPart(kScrollNone);
    }
  }
  TFrameScrollBar::MouseEvent(mouse);
}

void TStyledScrollBar::MouseLeave() {
  if (Hot) {
    Hot = false;
    Invalidate();
  }
  TFrameScrollBar::MouseLeave();
}

void TStyledScrollBar::Step() {
  const int32_t part = PressedPart;
  if (part == kScrollTrack1 || part == kScrollTrack2) Invalidate();
  switch (part) {
    case kScrollArrow1: SetPosition(Position - LineStep, PageSize, true); break;
    case kScrollArrow2: SetPosition(Position + LineStep, PageSize, true); break;
    case kScrollTrack1: SetPosition(Position - PageStep, PageSize, true); break;
    case kScrollTrack2: SetPosition(Position + PageStep, PageSize, true); break;
    default: return;
  }
  // SetPosition may run code that changes the pressed part; that change has then done its own
  // bookkeeping.
  if (PressedPart != part) return;
  // Paging stops once the thumb has come under the pointer.
  if (Contains(PartRect(part), PressPoint.X, PressPoint.Y) && PartAt(PressPoint.X, PressPoint.Y) != kScrollNone) return;
  // The request is released here because PressedPart is cleared directly, without SetPressedPart.
  DropRepeat();
  Invalidate();
  PressedPart = kScrollNone;
}

void TStyledScrollBar::Update() {
  if (RepeatRequests > 0) {
    ++RepeatDepth;
    try {
      const uint32_t now = ScrollBarTick();
      // The signed difference stays negative until NextRepeat is reached, and survives a wrap of
      // the tick.
      if (PressedPart != kScrollNone && int32_t(now - NextRepeat) > int32_t(kScrollRepeatPeriod)) {
        NextRepeat = now;
        Step();
      }
    } catch (...) {
      --RepeatDepth;
      throw;
    }
    --RepeatDepth;
    // Passes continue while the button is held, even when no step was due, since this polling is
    // what paces the repeat.
    if (RepeatRequests > 0) ScheduleUpdate();
  }
  TFrameScrollBar::Update();
}

void TStyledScrollBar::EnabledChanged() {
  Invalidate();
  TFrameScrollBar::EnabledChanged();
}

void TStyledScrollBar::Paint(TDrawSurfaceEx* surface) {
  TControlStyles* styles = GetStyles();
  const bool enabled = IsEnabled();
  if (styles)
    for (int32_t part : {kScrollTrack1, kScrollTrack2}) surface->FillRect(PartRect(part), styles->Fone);
  if (!Style) return;
  const bool vertical = IsVertical();
  for (int32_t part : {kScrollArrow1, kScrollArrow2}) {
    Ref<TStageView>& view = part == kScrollArrow1 ? ArrowView1 : ArrowView2;
    const TRect r = PartRect(part);
    const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
    if (enabled != PaintedEnabled) view.reset();
    if (!view || view->Width != w || view->Height != h || (PressedPart == part) != (PaintedPressedPart == part) ||
        Hot != PaintedHot)
      view = Style->GetView(u"disabled", w, h);
    if (view) view->Draw(surface, r.Left, r.Top, {0, 0, Width, Height});
    const int32_t direction = vertical ? (part == kScrollArrow1 ? 1 : 3) : (part == kScrollArrow1 ? 0 : 2);
    // Hot is one flag for both arrows, so they light up together.
    const int32_t variant = !enabled ? 2 : Hot ? 0 : 2;
    TImage* arrow = Style->GetArrowImage(direction, variant);
    if (!arrow) continue;
    const TPoint size = arrow->Params.Size;
    int32_t x = r.Left + (w - size.X) / 2, y = r.Top + (h - size.Y) / 2;
    if (PressedPart == part) ++x, ++y;
    // Moves the arrow towards its end of the bar, by one pixel at scale 1 and two at scale 2.
    const int32_t nudge = Round(Style->Scale);
    switch (direction) {
      case 0: x -= nudge; break;
      case 1: y -= nudge; break;
      case 2: x += nudge; break;
      case 3: y += nudge; break;
    }
    surface->DrawImageAt(arrow, {x, y, x + size.X, y + size.Y}, x, y);
  }
  // Stored after the loop because both arrows compare against the previous paint; storing inside
  // it would hide a change from the second.
  PaintedPressedPart = PressedPart;
  PaintedHot = Hot;
  PaintedEnabled = enabled;
}

void StyledScrollBarInit() { CreateScrollBarHook = CreateStyledScrollBar; }

// Clears the hook only if it is still this one, so a creator installed later stays in place.
void StyledScrollBarDone() {
  if (CreateScrollBarHook == CreateStyledScrollBar) CreateScrollBarHook = nullptr;
}

}  // namespace qel
