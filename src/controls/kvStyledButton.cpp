/*
 * Keeps a push button's look in step with its input flags. Mouse, key, focus and enable handlers
 * set flags and call UpdateState, which turns them into a style state and drops the old view;
 * Paint then builds the new view on demand. The TButtonStyle is shared through the style item and
 * holds sizes at 96 dpi, so its methods scale by the control that asks. The start step sets
 * CreateButtonHook to the factory here, and the stop step clears it.
 */
#include "controls/kvStyledButton.h"

#include <algorithm>
#include <cmath>

#include "app/kvDrawers.h"

namespace qel {

namespace {

// With the default rounding mode halves go to the even neighbour: 7.5 becomes 8, but 12.5 becomes
// 12.
int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

double SX(TFrameControl* c) {
  TControlStyles* s = c->GetStyles();
  return s ? s->ScaleX : 1.0;
}

double SY(TFrameControl* c) {
  TControlStyles* s = c->GetStyles();
  return s ? s->ScaleY : 1.0;
}

TFrameButton* CreateStyledButton(Ref<TDrawFrame> frame, UStringView name) {
  auto* button = NewControl<TStyledButton>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(button, name);
  return button;
}

}  // namespace

// ---- the style --------------------------------------------------------------------------------

TButtonStyle::TButtonStyle(TStyleItem* item) : Item(item) {
  TIniList* section = item->Section;
  // A sheet without def_w gives 85, and 5.0 is the default for each margin.
  DefaultWidth = TIniItem::GetInt(TIniList::FindKey(section, u"def_w"), 85);
  const TCommaList margins = TIniItem::GetCommaList(TIniList::FindKey(section, u"content_marg"), ',');
  for (int32_t i = 0; i < 4; ++i) Margins[i] = float(margins.GetFloatDef(i, 5.0));
}

// The search is by class alone, not by scale, so the style must not store scaled numbers. The
// control must already have styles.
TButtonStyle* GetButtonStyle(TFrameControl* control) {
  TControlStyles* styles = control->GetStyles();
  TList* list = TStyleItem::GetCustomStyles(styles->GetItem(TByteString("btn")));
  int32_t index = 0;
  if (list->FindByClass<TButtonStyle>(index)) return static_cast<TButtonStyle*>(list->Get(index));
  auto style = MakeRef<TButtonStyle>(styles->GetItem(TByteString("btn")));
  // The list gets its own counted reference through Detach, which keeps the returned raw pointer
  // valid after the local Ref ends.
  list->Add(Ref<TButtonStyle>(style).Detach());
  return style.get();
}

TPoint TButtonStyle::DefaultSize(TFrameControl* control) {
  const double sx = SX(control), sy = SY(control);
  // The line height is measured once and kept divided by the scale. Without a frame it stays 0,
  // and the next call tries again. At scale 1.5 a font height of 24 is kept as 16; with margins of
  // 5 the default size is then 128 (from 127.5) by 24 + 15 = 39.
  if (LineHeight == 0) {
    TFontMetrics m{};
    if (TDrawFrame* f = control->Frame()) f->GetFontMetrics(m, Item->GetState(u"def", float(sy))->Font);
    LineHeight = m.Height / sy;
  }
  return {Round(DefaultWidth * sx), Round(sy * LineHeight) + Round((Margins[1] + Margins[3]) * sy)};
}

int32_t TButtonStyle::ContentToWidth(TFrameControl* control, int32_t w) const {
  return w + Round((Margins[0] + Margins[2]) * SX(control));
}

int32_t TButtonStyle::ContentToHeight(TFrameControl* control, int32_t h) const {
  return h + Round((Margins[1] + Margins[3]) * SY(control));
}

TRect TButtonStyle::ContentRect(TFrameControl* control, int32_t width, int32_t height) const {
  const double sx = SX(control), sy = SY(control);
  const int32_t left = Round(Margins[0] * sx), top = Round(Margins[1] * sy);
  // The sum of both margins is rounded once, exactly as in ContentToWidth and ContentToHeight, so
  // the two directions agree. At scale 1.25 with margins of 5, a width of 100 gives left 6 and
  // right 6 + 100 - 12 = 94; the content is 88, and 88 + 12 is 100 again.
  return {left, top, left + width - Round((Margins[0] + Margins[2]) * sx),
          top + height - Round((Margins[1] + Margins[3]) * sy)};
}

TStyleState* TButtonStyle::GetStyleState(TFrameControl* control, UStringView name) const {
  return Item->GetState(name, float(SX(control)));
}

Ref<TStageView> TButtonStyle::GetHitView(TFrameControl* control, int32_t width, int32_t height) const {
  return GetStyleState(control, u"hittest")->GetView(width, height);
}

// ---- the button -------------------------------------------------------------------------------

TStyledButton::TStyledButton(Ref<TDrawFrame> frame) : TFrameButton(std::move(frame)) {
  // The style must be set before the size rules and the state, since both do nothing of their own
  // without it.
  Style = GetButtonStyle(this);
  FocusHelper = GetFocusHelper(this);
  FocusHelper->Subscribe(1, this);
  ApplySizeRules();
  UpdateState();
}

void TStyledButton::Dispose() {
  View.reset();
  HitView.reset();
  State = nullptr;
  inherited::Dispose();
}

// The order of the tests is the priority. A press dragged off the button has MouseDown without Hot
// and shows "hot"; moving back over it shows "down" again.
UStringView TStyledButton::StateName() const {
  if (!IsEnabled()) return u"disabled";
  if (Pushed || KeyDown || (MouseDown && Hot)) return u"down";
  if (Hot || MouseDown) return u"hot";
  if ((Active && FocusHelper && FocusHelper->ShowFocusCues()) || IsDefaultLook()) return u"focused";
  return u"def";
}

void TStyledButton::UpdateState() {
  if (!Style) return;
  TStyleState* state = Style->GetStyleState(this, StateName());
  // A view of another size counts as stale even when the state is the same, which is how a resize
  // gets a new image.
  if (state == State && View && View->Width == Width && View->Height == Height) return;
  State = state;
  View.reset();
  LayoutCaption();
  Invalidate();
}

void TStyledButton::LayoutCaption() {
  if (!Caption || !Style) return;
  const TRect r = Style->ContentRect(this, Width, Height);
  Caption->SetBoundsRect(r);
  // The caption's baseline is moved into button coordinates: 12 in a caption placed at top 5 gives
  // 17. A negative one means none and becomes -1.
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + r.Top : -1;
}

TStageView* TStyledButton::EnsureHitView() {
  if (!HitView && Style && Width > 0 && Height > 0) HitView = Style->GetHitView(this, Width, Height);
  return HitView.get();
}

void TStyledButton::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameButton::HandleEvent(sender, param, data);
  // Focus cues take part in StateName, so a change reported by the helper can change the look.
  if (FocusHelper && sender == FocusHelper->Owner() && param == 1) UpdateState();
}

void TStyledButton::StyleChanged() {
  ApplySizeRules();
  UpdateState();
}

void TStyledButton::GetPaintBounds(TRect& rect) { rect = UnionRect(rect, {0, 0, Width, Height}); }

void TStyledButton::Paint(TDrawSurfaceEx* surface) {
  if (Width <= 0 || Height <= 0 || !State) return;
  if (!View) View = State->GetView(Width, Height);
  if (View) View->Draw(surface, 0, 0, View->Bounds);
}

void TStyledButton::MouseEvent(TMouseData& mouse) {
  if (IsEnabled()) {
    const bool over = TStageView::HitTest(EnsureHitView(), mouse.Pos.X, mouse.Pos.Y);
    if (mouse.Kind == 0) {
      Hot = over;
      UpdateState();
    } else if (mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) {
      Hot = over;
      if (Hot) {
        MouseDown = true;
        if (GetTabStop()) SetFocus(this);
        UpdateState();
      }
    } else if (mouse.Kind == 2 && mouse.Button == 1 && MouseDown) {
      // The press is ended and the look updated before Click, so click handlers find the button
      // released. A release off the visible pixels ends the press without a click.
      MouseDown = false;
      Hot = over;
      UpdateState();
      if (Hot) Click();
    }
  }
  TFrameButton::MouseEvent(mouse);
}

void TStyledButton::MouseLeave() {
  Hot = false;
  UpdateState();
  TFrameButton::MouseLeave();
}

void TStyledButton::EnabledChanged() {
  TFrameButton::EnabledChanged();
  // GetFontParams answers differently for a disabled button, so the font has to be passed on
  // again.
  PropagateParentFont();
  UpdateState();
}

void TStyledButton::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameButton::ConstrainSize(w, h);
  if (!Style) return;
  const TPoint d = Style->DefaultSize(this);
  // The limits come after the caption's width and so override it. At scale 1 with margins of 5 and
  // a default of 85, a caption of 60 gives 70, which at-least raises to 85; a caption of 100 gives
  // 110, which at-most cuts to 85. Both flags together fix the default.
  if (WidthMode & kSizeFollowsCaption) w = Style->ContentToWidth(this, Caption ? Caption->GetWidth() : 0);
  if (WidthMode & kSizeAtLeastDefault) w = std::max(w, d.X);
  if (WidthMode & kSizeAtMostDefault) w = std::min(w, d.X);
  if (HeightMode & kSizeFollowsCaption) {
    // The width must be final by now, because the caption's height is asked for the content width
    // that it leaves.
    const TRect content = Style->ContentRect(this, w, h);
    h = Style->ContentToHeight(this, Caption ? Caption->GetHeightFor(content.Right - content.Left) : 0);
  }
  if (HeightMode & kSizeAtLeastDefault) h = std::max(h, d.Y);
  if (HeightMode & kSizeAtMostDefault) h = std::min(h, d.Y);
}

// Measures the caption whether or not the width mode follows it; only the two limits are taken
// from the mode.
int32_t TStyledButton::GetWidth() {
  const TPoint d = Style->DefaultSize(this);
  int32_t w = Style->ContentToWidth(this, Caption ? Caption->GetWidth() : 0);
  if (WidthMode & kSizeAtLeastDefault) w = std::max(w, d.X);
  if (WidthMode & kSizeAtMostDefault) w = std::min(w, d.X);
  return w;
}

int32_t TStyledButton::GetHeightFor(int32_t width) {
  const TPoint d = Style->DefaultSize(this);
  constexpr uint8_t both = kSizeAtLeastDefault | kSizeAtMostDefault;
  // With both limits set the result can only be the default height, so the caption need not be
  // measured.
  if ((HeightMode & both) == both) return d.Y;
  const TRect content = Style->ContentRect(this, width, d.Y);
  int32_t h = Style->ContentToHeight(this, Caption ? Caption->GetHeightFor(content.Right - content.Left) : 0);
  if (HeightMode & kSizeAtLeastDefault) h = std::max(h, d.Y);
  if (HeightMode & kSizeAtMostDefault) h = std::min(h, d.Y);
  return h;
}

void TStyledButton::Resized() {
  // Dropped first so that a button with no area keeps no hit view from its former size.
  HitView.reset();
  if (Style && Width > 0 && Height > 0) HitView = Style->GetHitView(this, Width, Height);
  UpdateState();
  LayoutCaption();
  TFrameButton::Resized();
}

void TStyledButton::ActiveChanged() {
  // Clearing both presses here means that a later mouse or key release finds nothing to finish and
  // does not click.
  if (!Active) {
    MouseDown = false;
    KeyDown = false;
  }
  TFrameButton::ActiveChanged();
  UpdateState();
}

void TStyledButton::KeyPress(TKeyboardData& key) {
  TFrameButton::KeyPress(key);
  if (!IsEnabled() || key.Handled || key.Code != kVkSpace) return;
  // The press only arms the button, and a repeated press changes nothing; the click comes on
  // release, and only if the press was seen here.
  if (key.Kind == 1) {
    key.Handled = true;
    KeyDown = true;
    UpdateState();
  } else if (key.Kind == 0 && KeyDown) {
    key.Handled = true;
    KeyDown = false;
    UpdateState();
    Click();
  }
}

void TStyledButton::GetFontParams(TFontParams& font) {
  if (IsEnabled()) TFrameButton::GetFontParams(font);
  else DisabledFont(this, font);
}

bool TStyledButton::HitTest(int32_t x, int32_t y) { return TStageView::HitTest(EnsureHitView(), x, y); }

void TStyledButton::CaptionChanged() {
  TFrameButton::CaptionChanged();
  ApplySizeRules();
  // A new text can leave the button's size as it was, so the caption is placed again in any case.
  LayoutCaption();
}

void TStyledButton::SetWidthMode(uint8_t mode) {
  // The mode is stored first because the sizing that follows reads it.
  WidthMode = mode;
  Changed(nullptr);
  ApplySizeRules();
}

void TStyledButton::SetHeightMode(uint8_t mode) {
  HeightMode = mode;
  Changed(nullptr);
  ApplySizeRules();
}

void StyledButtonInit() { CreateButtonHook = &CreateStyledButton; }

void StyledButtonDone() { CreateButtonHook = nullptr; }

}  // namespace qel
