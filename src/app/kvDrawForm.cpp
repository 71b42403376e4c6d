/*
 * Runs the painting of a form through a surface that stands between the form and its drawer. A
 * resize, a repaint request or a change of visibility reaches TDevDrawSurface::Paint, which calls
 * the form back; the form then draws through the same surface. Callers use their own coordinates,
 * and the surface adds Origin and cuts to Clip and the drawer's dirty rectangle, both in drawer
 * coordinates. Clip is emptied once a paint ends, so drawing calls made between paints find
 * nothing visible.
 */
#include "app/kvDrawForm.h"

#include "app/kvApplication.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvColorUtils.h"

namespace qel {

static constexpr const char* kUnitName = "kvDrawForm";

namespace {

bool IsEmpty(const TRect& r) { return r.Left >= r.Right || r.Top >= r.Bottom; }

// Rectangles that just touch do not meet: right and bottom edges are exclusive, so {0,0,10,10} and
// {10,0,20,10} share no pixel.
bool Meets(const TRect& a, const TRect& b) { return !IsEmpty(IntersectRect(a, b)); }

bool Inside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right && inner.Bottom <= outer.Bottom;
}

bool IsDark(TFColor c) { return (int32_t(c.R) + c.G + c.B) / 3 < 128; }

}  // namespace

// ---- the surface over a drawer -------------------------------------------------------------------

TDevDrawSurface::TDevDrawSurface(Ref<TDevDrawer> drawer) : Drawer(std::move(drawer)) {
  if (Ref<TFontUtils> utils = GetFontUtils()) {
    utils->GetDefaultFont(Font);
    Font.Colors.Transparent = true;
    uint8_t r, g, b;
    GetWindowColorRGB(r, g, b);
    // Text on a window as dark as the text itself would not be seen.
    if (IsDark(TFColor{b, g, r}) == IsDark(Font.Colors.TextColor))
      std::swap(Font.Colors.TextColor, Font.Colors.BackColor);
  }
  InitDrawParams(Params);
}

void TDevDrawSurface::Dispose() {
  PaintCallback = {};
  Drawer.reset();
  FreeDrawParamsCache(Params);
  inherited::Dispose();
}

bool TDevDrawSurface::VisibleArea(TRect& out) {
  out = Drawer ? IntersectRect(Clip, Drawer->Dirty) : kInvertedEmptyRect;
  return !IsEmpty(out);
}

bool TDevDrawSurface::VisiblePart(TRect& out, const TRect& rect) {
  if (!VisibleArea(out)) return false;
  // With Origin (10, 5), a caller's {0,0,20,20} becomes {10,5,30,25} before it is cut.
  out = IntersectRect(out, OffsetRect(rect, Origin.X, Origin.Y));
  return !IsEmpty(out);
}

bool TDevDrawSurface::IsRectVisible(const TRect& rect) {
  TRect v;
  return VisiblePart(v, rect);
}

void TDevDrawSurface::FillRect(const TRect& rect, uint32_t color) {
  TRect v;
  if (VisiblePart(v, rect)) Drawer->FillRect(v, color);
}

void TDevDrawSurface::DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) {
  if (!image) return;
  Params.Origin = {float(x), float(y)};
  DrawImageWith(image, clip, Params);
}

void TDevDrawSurface::DrawImage(TImage* image, const TRect& clip, TDrawParams& params) {
  if (image) DrawImageWith(image, clip, params);
}

void TDevDrawSurface::DrawImageWith(TImage* image, const TRect& clip, TDrawParams& params) {
  const TRect b = TransformSizeBounds(params, image->Params.Size.X, image->Params.Size.Y);
  TRect v;
  // An image wholly inside the caller's clip needs no cut by it, so the visible area alone bounds
  // the drawing.
  if (!(Inside(b, clip) ? VisibleArea(v) : VisiblePart(v, clip))) return;
  OffsetDrawParams(params, float(Origin.X), float(Origin.Y));
  try {
    if (Meets(v, OffsetRect(b, Origin.X, Origin.Y))) Drawer->DrawImage(image, v, params);
  } catch (...) {
    // The parameters belong to the caller; left shifted, its next draw with them would have Origin
    // added twice.
    OffsetDrawParams(params, -float(Origin.X), -float(Origin.Y));
    throw;
  }
  OffsetDrawParams(params, -float(Origin.X), -float(Origin.Y));
}

void TDevDrawSurface::DrawTextElement(TTextElement* element, TPoint point, const TRect& clip) {
  TRect v;
  if (!element || !VisibleArea(v)) return;
  auto* text = As<TImageTextElement>(element);
  if (!text)
    AssertFailed(UString(u"Wrong TextElement type: ") + AsciiToU(element->ClassName()), kUnitName, 405);
  TDrawParams local = Params;
  local.Cache = nullptr;
  const TPoint pen{Origin.X + point.X, Origin.Y + point.Y};
  // The caller's clip is applied late, at the first glyph that reaches outside it. With a clip
  // ending at 100 and glyphs ending at 90, 98 and 106, the third one cuts v, and the cut then
  // holds for the rest. If it leaves nothing, no later glyph can show either, so the loop ends.
  bool checking = true;
  for (int32_t i = 0, n = text->ImageCount(); i < n; ++i) {
    TPoint offset{0, 0};
    TImage* glyph = text->GetImage(i, offset);
    if (!glyph) continue;
    const TRect r{point.X + offset.X, point.Y + offset.Y, point.X + offset.X + glyph->Params.Size.X,
                  point.Y + offset.Y + glyph->Params.Size.Y};
    if (checking && !Inside(r, clip)) {
      checking = false;
      v = IntersectRect(v, OffsetRect(clip, Origin.X, Origin.Y));
      if (IsEmpty(v)) return;
    }
    if (!Meets(OffsetRect(r, Origin.X, Origin.Y), v)) continue;
    local.Origin = {float(pen.X + offset.X), float(pen.Y + offset.Y)};
    Drawer->DrawImage(glyph, v, local);
  }
}

void TDevDrawSurface::Refresh(const TRect& rect) {
  if (IsEmpty(rect) || !Drawer) return;
  TRefreshParams params;
  params.Owner = Drawer->Owner;
  params.Rect = rect;
  Drawer->Present(params);
}

void TDevDrawSurface::SetBounds(TWindowHandle owner, const TRect& rect) {
  if (Drawer) Drawer->Init(owner, rect);
}

void TDevDrawSurface::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  qel::GetFontMetrics(metrics, font);
}

Ref<TImageTextElement> TDevDrawSurface::CreateTextElement(const UString& text, int32_t start, int32_t count,
                                                          const TFontParams& font, uint8_t flags) {
  return CreateImageTextElement(text, start, count, font, flags);
}

void TDevDrawSurface::AddDirty(const TRect& rect) {
  if (!Drawer) return;
  const TRect r = IntersectRect(rect, {0, 0, Drawer->Size.X, Drawer->Size.Y});
  if (!IsEmpty(r)) Drawer->AddDirtyRect(r);
}

void TDevDrawSurface::Paint(const TRect& rect) {
  if (!Drawer) return;
  Origin = {0, 0};
  Clip = {0, 0, Drawer->Size.X, Drawer->Size.Y};
  TRect done{0, 0, 0, 0};
  try {
    Drawer->BeginDraw(rect);
    // An empty rectangle starts the paint with no dirty area of its own; the form's paint can
    // still add some through AddDirty.
    if (!IsEmpty(rect)) AddDirty(rect);
    if (PaintCallback) PaintCallback(this);
  } catch (...) {
    // EndDraw answers BeginDraw on the failing path too, and Clip is emptied, but nothing is
    // presented.
    Drawer->EndDraw(done);
    Clip = {0, 0, 0, 0};
    throw;
  }
  Drawer->EndDraw(done);
  Clip = {0, 0, 0, 0};
  Refresh(done);
}

// ---- the drawn form -----------------------------------------------------------------------------

TDrawForm::TDrawForm(bool accelerated) : TKvForm(nullptr) {
  // The hook is called while the derived part of the form is not built yet, so it can install a
  // surface but must not start a paint: Paint is still pure virtual here.
  if (DrawerFactoryHook) DrawerFactoryHook(this, accelerated);
}

void TDrawForm::Dispose() {
  SetSurface(nullptr);
  inherited::Dispose();
  if (FormCount() == 0)
    if (TApplication* app = GetApplication()) app->Terminate();
}

void TDrawForm::SetSurface(Ref<TDevDrawSurface> surface) {
  // Someone else may still hold the old surface; without its callback it can no longer paint into
  // this form.
  if (surface_) surface_->PaintCallback = {};
  surface_ = std::move(surface);
  if (surface_) surface_->PaintCallback = TSurfacePaintMethod::Method<&TDrawForm::SurfacePaint>(this);
}

bool TDrawForm::IsAccelerated() { return surface_ && surface_->Drawer && surface_->Drawer->IsAccelerated(); }

void TDrawForm::SetAccelerated(bool on) {
  if (IsAccelerated() == on) return;
  SetSurface(nullptr);
  if (DrawerFactoryHook) DrawerFactoryHook(this, on);
  ClientResized(Visible);
}

void TDrawForm::ClientResized(bool repaint) {
  if (!surface_) return;
  TRect client;
  GetClientRect(client);
  surface_->SetBounds(TWindowHandle(Controller()->GetHandle()), {0, 0, client.Right - client.Left, client.Bottom - client.Top});
  if (repaint && surface_->Drawer) surface_->Paint({0, 0, surface_->Drawer->Size.X, surface_->Drawer->Size.Y});
}

void TDrawForm::RepaintAll(const TRect*) {
  // The update rectangle is ignored and the whole form painted; AddDirty cuts the form's size to
  // the drawer.
  if (surface_) surface_->Paint({0, 0, GetWidth(), GetHeight()});
}

void TDrawForm::StateChanged(uint8_t kind) {
  if (kind == kUpdVisible || kind == kUpdSize || kind == kUpdWindowState) ClientResized(Visible);
  else if (kind == kUpdPosition) Moved();
  inherited::StateChanged(kind);
}

// Hides the form here and answers 2; TServiceForm gives its own answer and does not hide.
void TDrawForm::CloseQuery(int32_t& action) {
  Hide();
  action = 2;
}

}  // namespace qel
