/*
 * Draws and operates a check box made of an icon box, a gap and an optional caption child.
 * TCheckBoxStyle holds the sizes already scaled and the icon images, shared by the boxes of one
 * scale, and computes all rectangles for both reading directions. The control uses those
 * rectangles for sizing, painting and hit testing alike, so the three stay in agreement. Without a
 * style it paints nothing and no point hits it.
 */
#include "controls/kvStyledCheckBox.h"

#include <algorithm>
#include <cmath>

#include "app/kvDrawers.h"

namespace qel {

namespace {

int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

bool Contains(const TRect& r, int32_t x, int32_t y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

TFrameCheckBox* CreateStyledCheckBox(Ref<TDrawFrame> frame, UStringView name) {
  auto* box = NewControl<TStyledCheckBox>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(box, name);
  return box;
}

TPoint CenteredIn(const TRect& r, TPoint size) {
  // The halved difference is cut toward zero: an image 10 wide in a box of 13 starts at 1.
  return {r.Left + (r.Right - r.Left - size.X) / 2, r.Top + (r.Bottom - r.Top - size.Y) / 2};
}

}  // namespace

// ---- the style --------------------------------------------------------------------------------

void TCheckBoxStyle::Init() {
  // At scale 1.5 the box is 20 (from 19.5) and the gap 9.
  const int32_t s = Round(13 * Scale);
  BoxRect = {0, 0, s, s};
  Gap = Round(6 * Scale);
}

void TCheckBoxStyle::Dispose() {
  for (auto& row : CheckImages)
    for (auto& image : row) image.reset();
  inherited::Dispose();
}

UStringView TCheckBoxStyle::GetIconName(int32_t state) {
  return state == kCheckGrayed ? u"CheckNet" : state == kCheckChecked ? u"Check" : u"CheckBox";
}

TImage* TCheckBoxStyle::GetCheckImage(int32_t state, bool enabled) {
  if (state < 0 || state > 2 || !Store) return nullptr;
  const int e = enabled ? 1 : 0;
  // The flag records the attempt, not the result, so an icon that came back nil is not asked for
  // again at each paint.
  if (!CheckMade[e][state]) {
    CheckMade[e][state] = true;
    CheckImages[e][state] = Store->GetIcon(GetIconName(state), BoxRect.Right - BoxRect.Left,
                                           BoxRect.Bottom - BoxRect.Top, Store->BlendColor(enabled ? 1.0f : 0.5f), 0);
  }
  return CheckImages[e][state].get();
}

TPoint TCheckBoxStyle::PreferredSize(int32_t captionWidth) const {
  // At scale 1 a caption of 50 gives 50 + 6 + 13 = 69 by 13.
  return {captionWidth + Gap + BoxRect.Right - BoxRect.Left, BoxRect.Bottom - BoxRect.Top};
}

TRect TCheckBoxStyle::BoxRectFor(TPoint size, bool rightToLeft) const {
  if (!rightToLeft) return BoxRect;
  // Mirrors the box about the control's width: in a width of 69 the box 0 to 13 moves to 56 to 69.
  return {size.X - BoxRect.Right, BoxRect.Top, size.X - BoxRect.Left, BoxRect.Bottom};
}

TRect TCheckBoxStyle::CaptionRectFor(TPoint size, bool rightToLeft, int32_t captionWidth) const {
  const TRect box = BoxRectFor(size, rightToLeft);
  if (!rightToLeft) {
    const int32_t left = box.Right + Gap;
    // The caption is cut at the control's edge. At scale 1 a caption of 50 spans 19 to 69, but in
    // a width of 40 it ends at 40; right to left, that width gives 0 to 21.
    return {left, box.Top, std::min(left + captionWidth, size.X), box.Bottom};
  }
  return {std::max(0, box.Left - Gap - captionWidth), box.Top, box.Left - Gap, box.Bottom};
}

// ---- captions of marks ------------------------------------------------------------------------

TFrameCaption* CreateMarkCaption(TFrameControl* owner) {
  auto* caption = NewControl<TFrameCaption>(owner->AddChildFrame());
  caption->TextFilter = CaptionTextFilter;
  caption->SetAlignment(1);
  // The owner's HandleEvent relies on this to resize itself when the caption changes.
  TFrameControl::GetEvents(caption)->Subscribe(kCtrlEvChanged, owner);
  return caption;
}

// ---- the check box ----------------------------------------------------------------------------

TStyledCheckBox::TStyledCheckBox(Ref<TDrawFrame> frame) : TFrameCheckBox(std::move(frame)) {
  if (TControlStyles* styles = GetStyles())
    Style = GetCustomStyle<TCheckBoxStyle>(styles->GetItem(TByteString("checkbox")), float(styles->ScaleX));
  FocusHelper = GetFocusHelper(this);
  if (FocusHelper) FocusHelper->Subscribe(1, this);
  SetSize(Width, Height);
}

TFrameCaption* TStyledCheckBox::GetCaption() {
  // The child is made only when asked for, so the other methods must cope with a nil Caption.
  if (!Caption) Caption = CreateMarkCaption(this);
  return Caption;
}

void TStyledCheckBox::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameCheckBox::ConstrainSize(w, h);
  if (!Style) return;
  if (AutoSize) {
    const TPoint p = Style->PreferredSize(Caption ? Caption->GetWidth() : 0);
    w = p.X;
    h = p.Y;
  } else {
    // Without AutoSize the width stays the caller's, but the height is still tied to the box.
    h = Style->BoxRect.Bottom - Style->BoxRect.Top;
  }
}

void TStyledCheckBox::LayoutCaption() {
  if (!Caption || !Style) return;
  Caption->SetBoundsRect(Style->CaptionRectFor({Width, Height}, RightToLeft, Caption->GetWidth()));
}

void TStyledCheckBox::StateChanged() {
  Invalidate();
  Changed(nullptr);
}

void TStyledCheckBox::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameCheckBox::HandleEvent(sender, param, data);
  if (param != kCtrlEvChanged) return;
  if (Caption && sender == Caption) {
    // The size comes first, since the caption's rectangle is computed from the new width and
    // height.
    SetSize(Width, Height);
    LayoutCaption();
    Invalidate();
  } else if (FocusHelper && sender == FocusHelper->Owner()) {
    Invalidate();
  }
}

int32_t TStyledCheckBox::PartAt(int32_t x, int32_t y) {
  if (!Style) return 0;
  const TRect box = Style->BoxRectFor({Width, Height}, RightToLeft);
  if (Contains(box, x, y)) return 2;
  if (!Caption) return 0;
  const TRect cap = Caption->GetBoundsRect();
  if (Contains(cap, x, y)) return 3;
  // The strip fills the gap so that the mouse can cross from box to caption without losing the hot
  // state. At scale 1, left to right, it spans 13 to 19.
  const TRect strip{RightToLeft ? cap.Right : box.Right, std::min(box.Top, cap.Top), RightToLeft ? box.Left : cap.Left,
                    std::max(box.Bottom, cap.Bottom)};
  return Contains(strip, x, y) ? 1 : 0;
}

void TStyledCheckBox::GetPaintBounds(TRect& rect) {
  if (!Style) return;
  rect = UnionRect(rect, Style->BoxRectFor({Width, Height}, RightToLeft));
  // The caption's area is added only while focus cues show on the active control.
  if (Active && Caption && FocusHelper && FocusHelper->ShowFocusCues()) rect = UnionRect(rect, Caption->GetBoundsRect());
}

void TStyledCheckBox::Paint(TDrawSurfaceEx* surface) {
  if (!Style) return;
  const TRect box = Style->BoxRectFor({Width, Height}, RightToLeft);
  const bool enabled = IsEnabled();
  // The box icon is drawn first so that the mark of the current state lies over it.
  for (int32_t s : {int32_t(kCheckUnchecked), int32_t(State)}) {
    TImage* image = Style->GetCheckImage(s, enabled);
    if (!image) continue;
    const TPoint p = CenteredIn(box, image->Params.Size);
    surface->DrawImageAt(image, box, p.X, p.Y);
  }
}

void TStyledCheckBox::MouseEvent(TMouseData& mouse) {
  TFrameCheckBox::MouseEvent(mouse);
  if (!IsEnabled()) return;
  if (mouse.Kind == 0) {
    const bool hot = PartAt(mouse.Pos.X, mouse.Pos.Y) != 0;
    if (hot != Hot) {
      Hot = hot;
      Invalidate();
    }
  } else if (mouse.Kind == 1 && mouse.Button == 1) {
    Pressed = true;
    if (GetTabStop()) SetFocus(this);
    Invalidate();
  } else if (mouse.Kind == 2 && mouse.Button == 1 && Pressed) {
    // The press ends before Toggle runs, and a release outside all the parts leaves the state
    // alone.
    Pressed = false;
    Hot = PartAt(mouse.Pos.X, mouse.Pos.Y) != 0;
    Invalidate();
    if (Hot) Toggle();
  }
}

void TStyledCheckBox::MouseLeave() {
  if (Hot) {
    Hot = false;
    Invalidate();
  }
  TFrameCheckBox::MouseLeave();
}

void StyledCheckBoxInit() { CreateCheckBoxHook = CreateStyledCheckBox; }

void StyledCheckBoxDone() {
  // The hook is cleared only if it still points here, so a factory installed since then stays.
  if (CreateCheckBoxHook == CreateStyledCheckBox) CreateCheckBoxHook = nullptr;
}

}  // namespace qel
