/*
 * Implements a panel and an image control that cache what they draw and invalidate themselves when
 * it changes. The panel turns its text into a text element, places it, and later only draws it; a
 * change of text or size rebuilds the element. The image control keeps its placement in
 * DrawParams, which bounds and painting both read, and derives a faded copy of its image when it
 * is disabled. In both, GetPaintBounds must cover whatever Paint draws, so the two have to be
 * changed together.
 */
#include "controls/kvCommFrameControls.h"

#include <cmath>

#include "app/kvFrameControlStyles.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"
#include "text/kvTextElement.h"

namespace qel {

namespace {

// Any alpha above zero counts, so 0x80FFFFFF passes as well as 0xFFFFFFFF; only a fully clear
// colour fails.
constexpr bool Opaque(TColor32 c) { return (c >> 24) != 0; }
// Drops the alpha: 0xFF336699 becomes red 0x33, green 0x66, blue 0x99.
TFColor RGBOf(TColor32 c) { return MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

}  // namespace

// ---- panel ----------------------------------------------------------------------------------

TFramePanel::TFramePanel(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {}

TFramePanel* CreatePanel(Ref<TDrawFrame> frame, UStringView name) {
  auto* panel = NewControl<TFramePanel>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(panel, name);
  return panel;
}

void TFramePanel::Dispose() {
  // Goes first because it may invalidate, which needs the control still intact.
  StoreBackgroundImage(nullptr);
  TextElement.reset();
  inherited::Dispose();
}

void TFramePanel::SetColor(TColor32 color) {
  if (BackgroundImage || color == PanelColor) return;
  const bool wasOpaque = Opaque(PanelColor);
  // Invalidated before the change, while GetPaintBounds still includes the panel's rectangle; with
  // a clear new colour it no longer would.
  if (wasOpaque) Invalidate();
  PanelColor = color;
  if (!wasOpaque && Opaque(color)) {
    // The children's text background follows an opaque panel colour.
    if (!HasPanelFont) PropagateParentFont();
    Invalidate();
  }
}

// Null removes the image. The parameter holds its own reference, so passing the image already
// shown does not free it at the reset, and a swap invalidates just once.
void TFramePanel::StoreBackgroundImage(Ref<TImage> image) {
  const bool hadImage = bool(BackgroundImage);
  if (hadImage) {
    BackgroundImage.reset();
    Invalidate();
  }
  BackgroundImage = std::move(image);
  if (!hadImage && BackgroundImage) Invalidate();
}

void TFramePanel::SetBackgroundImage(Ref<TImage> image) { StoreBackgroundImage(std::move(image)); }

void TFramePanel::SetBackgroundImage(TImage* image) { StoreBackgroundImage(Ref<TImage>::Share(image)); }

// Without a frame only the flag is stored. With one, the rectangle is set before clipping is
// switched on, so clipping starts with the current size, and Resized keeps it up to date.
void TFramePanel::SetClipChildren(bool on) {
  if (on == ClipChildren) return;
  ClipChildren = on;
  if (!Frame()) return;
  if (on) Frame()->SetClipRect({0, 0, Width, Height});
  Frame()->SetClipping(on);
}

void TFramePanel::SetText(UStringView text) {
  if (Text == text) return;
  Text = text;
  UpdateText();
}

void TFramePanel::Resized() {
  TFrameControl::Resized();
  if (ClipChildren && Frame()) Frame()->SetClipRect({0, 0, Width, Height});
  // The text position depends on width and height, so it is worked out again along with a new
  // element.
  if (!Text.empty()) UpdateText();
}

void TFramePanel::UpdateText() {
  if (TextElement) {
    TextElement.reset();
    Invalidate();
  }
  // With no frame or no text the panel is left without an element, which the layout, paint and
  // measuring methods all check for.
  if (!Frame() || Text.empty()) return;
  TFontParams f{};
  GetFontParams(f);
  // GetFontParams has already put a visible panel colour here unless PanelFont is set, so the mix
  // matters for that font. Its weight is the panel's alpha, from 0 to 255.
  if (f.Colors.Transparent)
    f.Colors.BackColor = LerpFColor(f.Colors.BackColor, RGBOf(PanelColor), int32_t(PanelColor >> 24));
  TextElement = Frame()->CreateTextElement(Text, 1, int32_t(Text.size()), f, 0);
  LayoutText();
  Invalidate();
}

// In a panel 100 wide, text 40 wide starts at 60 when right-aligned and at 30 when centred. Text
// wider than the panel starts at 0, so its beginning stays visible.
void TFramePanel::LayoutText() {
  if (!TextElement) return;
  TTextExtent e{};
  TextElement->GetExtent(e);
  const int32_t w = e.Width;
  if (TextAlignment == 2) {
    TextX = std::max(0, Width - w);
  } else if (TextAlignment == 1) {
    TextX = 0;
  } else {
    TextX = std::max(0, (Width - w) / 2);
  }
  TFontMetrics m{};
  TextElement->GetFontMetrics(m);
  // Not held at zero, unlike TextX: a font 16 high in a panel 10 high gives -3, so the text stays
  // centred and overhangs at both edges.
  TextY = (Height - m.Height) / 2;
  Baseline = TextY + m.Ascent;
}

// Extends the rectangle passed in. The ink rectangle is added separately because glyphs can reach
// past the panel's edges.
void TFramePanel::GetPaintBounds(TRect& rect) {
  if (BackgroundImage || Opaque(PanelColor)) rect = UnionRect(rect, {0, 0, Width, Height});
  if (TextElement) {
    TRect ink{};
    TextElement->GetInkRect(ink, {TextX, TextY});
    rect = UnionRect(rect, ink);
  }
}

void TFramePanel::Paint(TDrawSurfaceEx* surface) {
  if (BackgroundImage) {
    surface->TileImage(BackgroundImage.get(), {0, 0, Width, Height}, {0, 0});
  } else if (Opaque(PanelColor)) {
    surface->FillRect({0, 0, Width, Height}, PanelColor);
  }
  if (TextElement) {
    TRect ink{};
    TextElement->GetInkRect(ink, {TextX, TextY});
    surface->DrawTextElement(TextElement.get(), {TextX, TextY}, ink);
  }
}

// PanelFont is taken whole, so neither the disabled colour nor the panel's colour is applied to
// it. Otherwise the inherited font is adjusted, and a back colour is replaced only when the font
// marks it as transparent.
void TFramePanel::GetFontParams(TFontParams& font) {
  if (HasPanelFont) {
    font = PanelFont;
    return;
  }
  TFrameControl::GetFontParams(font);
  if (!IsEnabled())
    if (TControlStyles* styles = GetStyles()) font.Colors.TextColor = RGBOf(styles->Shadow3D);
  if (Opaque(PanelColor) && font.Colors.Transparent) font.Colors.BackColor = RGBOf(PanelColor);
}

void TFramePanel::EnabledChanged() {
  if (!HasPanelFont) {
    PropagateParentFont();
    if (TextElement) {
      TFontParams f{};
      GetFontParams(f);
      // Only colours depend on the enabled state, so the element is recoloured in place and keeps
      // its layout.
      TextElement->Font.Colors = f.Colors;
      Invalidate();
    }
  }
  TFrameControl::EnabledChanged();
}

void TFramePanel::MouseEvent(TMouseData& mouse) {
  // Click runs before the inherited handling, and not while the mouse is captured.
  if (MouseMode == kPanelMouseClick && mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

bool TFramePanel::HitTest(int32_t x, int32_t y) {
  return MouseMode != kPanelMouseTransparent && TFrameControl::HitTest(x, y);
}

// Gives the measured width of the text rather than the control's, which is used only when there is
// no text element; GetHeightFor does the same with the font height and ignores its argument.
int32_t TFramePanel::GetWidth() {
  if (!TextElement) return Width;
  TTextExtent e{};
  TextElement->GetExtent(e);
  return e.Width;
}

int32_t TFramePanel::GetHeightFor(int32_t) {
  if (!TextElement) return Height;
  TFontMetrics m{};
  TextElement->GetFontMetrics(m);
  return m.Height;
}

// ---- image ----------------------------------------------------------------------------------

TFrameImage::TFrameImage(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) { InitDrawParams(DrawParams); }

TFrameImage* CreateImageControl(Ref<TDrawFrame> frame) { return NewControl<TFrameImage>(std::move(frame)); }

void TFrameImage::Dispose() {
  FreeDrawParamsCache(DrawParams);
  DisabledImage.reset();
  Image.reset();
  inherited::Dispose();
}

void TFrameImage::StoreImage(RefOrBorrow<TImage> image, uint8_t sizeMode) {
  // Compared before Image is overwritten. The faded copy belongs to the old image, so it is
  // dropped on a real change only.
  const bool replaced = image.get() != Image.get();
  if (replaced) DisabledImage.reset();
  // Handed the image it shows again, the control still holds one reference; lent it, none: the
  // lender keeps it alive.
  Image = std::move(image);
  if (replaced && !IsEnabled()) GetDisabledImage();
  if (sizeMode <= kImageResetTransform) {
    ResetTransform();
    // Removing the image in this mode shrinks the control to (0, 0).
    if (sizeMode == kImageSizeToImage) SetSizePt(Image ? Image->Params.Size : TPoint{0, 0});
  }
  Invalidate();
}

void TFrameImage::SetImage(Ref<TImage> image, uint8_t sizeMode) { StoreImage(std::move(image), sizeMode); }

void TFrameImage::SetImage(TImage* image, uint8_t sizeMode) { StoreImage(image, sizeMode); }

void TFrameImage::ResetTransform() {
  Transformed = false;
  BasisValid = false;
  ImageAnchor = {0, 0};
  ImageBasis.Origin = {0, 0};
  DrawParams.Origin = {0, 0};
  ResetDrawMatrix(DrawParams);
  Invalidate();
}

// SetDrawMatrix sets Kind from the axes, and the rest follows from it: Kind 0 is a plain shift and
// needs just the point, any other kind needs a basis. If the basis cannot be built, BasisValid
// stays false and nothing is drawn.
void TFrameImage::SetTransform(TFloatPoint point, TFloatPoint anchor, TFloatPoint axisU, TFloatPoint axisV) {
  ImageAnchor = anchor;
  SetDrawMatrix(DrawParams, axisU, axisV);
  if (DrawParams.Kind != 0) {
    BasisValid = ImageBasis.Init(point, axisU, axisV);
  } else {
    ImageBasis.Origin = point;
    BasisValid = false;
  }
  DrawParams.Origin = UpdateDrawOrigin();
  Invalidate();
}

// Finds where the image's top left corner lands. With point (50, 20), anchor (10, 5) and axes (2,
// 0) and (0, 2), that is (30, 10).
TFloatPoint TFrameImage::UpdateDrawOrigin() {
  if (DrawParams.Kind != 0) {
    if (!BasisValid) return {0, 0};
    Transformed = true;
    return ImageBasis.Point(-ImageAnchor.X, -ImageAnchor.Y);
  }
  // The same point and anchor without scaling give (40, 15). Equal point and anchor give no shift,
  // which keeps Transformed false and lets Paint take its direct path.
  const TFloatPoint d{ImageBasis.Origin.X - ImageAnchor.X, ImageBasis.Origin.Y - ImageAnchor.Y};
  Transformed = d.X != 0 || d.Y != 0;
  return d;
}

TFloatPoint TFrameImage::ControlToImage(float x, float y) const {
  if (DrawParams.Kind == 0) return {x - DrawParams.Origin.X + ImageAnchor.X, y - DrawParams.Origin.Y + ImageAnchor.Y};
  if (!BasisValid) return {0, 0};
  // The basis starts at the control point where the anchor lies, so its coordinates count from the
  // anchor. That control point itself gives (0, 0), and adding the anchor turns it into the image
  // point.
  const TFloatPoint c = ImageBasis.Coords({x, y});
  return {c.X + ImageAnchor.X, c.Y + ImageAnchor.Y};
}

TRect TFrameImage::GetImageBounds() const {
  // Matches the test in Paint: without a usable basis nothing is drawn, so nothing is covered.
  if (!Image || (DrawParams.Kind != 0 && !BasisValid)) return {0, 0, 0, 0};
  const TPoint size = Image->Params.Size;
  if (Transformed) return TransformSizeBounds(DrawParams, size.X, size.Y);
  return {0, 0, size.X, size.Y};
}

TImage* TFrameImage::GetDisabledImage() {
  if (DisabledImage || !Image) return DisabledImage.get();
  TBitmap* source = Image->GetBitmap();
  // A failure is not remembered, so the next call tries again.
  if (!source || source->Width < 1 || source->Height < 1) return nullptr;
  // A separate 32-bit copy gives each pixel an alpha byte to change and leaves the shared source
  // bitmap alone.
  auto copy = MakeRef<TDirectBitmap>(source->Width, source->Height, GetPixelFormat(u"A8R8G8B8"));
  copy->CopyRect({0, 0, source->Width, source->Height}, source, {0, 0});
  for (int32_t y = 0; y < copy->Height; ++y) {
    auto* bits = reinterpret_cast<TFColorA*>(copy->RowBytes(y));
    // Halves by shifting, so 255 becomes 127 and 1 becomes 0; the colour bytes stay as they are.
    for (int32_t x = 0; x < copy->Width; ++x) bits[x].A = uint8_t(bits[x].A >> 1);
  }
  DisabledImage = ImageFromBitmap(Ref<TBitmap>(std::move(copy)), Image->Params.Name);
  return DisabledImage.get();
}

void TFrameImage::GetPaintBounds(TRect& rect) {
  if (Opaque(ImageColor)) rect = UnionRect(rect, {0, 0, Width, Height});
  if (DrawParams.Opacity > 0) rect = UnionRect(rect, GetImageBounds());
}

void TFrameImage::Paint(TDrawSurfaceEx* surface) {
  if (Opaque(ImageColor)) surface->FillRect({0, 0, Width, Height}, ImageColor);
  if (!Image || (DrawParams.Kind != 0 && !BasisValid) || !(DrawParams.Opacity > 0)) return;
  // The faded copy is made here on first need. If it cannot be made, a disabled control shows just
  // its background colour.
  TImage* img = DisabledLook == 1 || IsEnabled() ? Image.get() : GetDisabledImage();
  if (!img) return;
  const TPoint size = img->Params.Size;
  // An unmoved, fully opaque image is drawn directly; a shift, a matrix or partial opacity needs
  // the draw parameters.
  if (DrawParams.Kind == 0 && !Transformed && DrawParams.Opacity >= 1) {
    surface->DrawImageAt(img, {0, 0, size.X, size.Y}, 0, 0);
  } else {
    surface->DrawImage(img, TransformSizeBounds(DrawParams, size.X, size.Y), DrawParams);
  }
}

void TFrameImage::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (DisabledLook != 1) Invalidate();
}

void TFrameImage::SetColor(TColor32 color) {
  if (color == ImageColor) return;
  ImageColor = color;
  Invalidate();
}

bool TFrameImage::HitTest(int32_t x, int32_t y) {
  if (HitAlpha <= 0) return TFrameControl::HitTest(x, y);
  if (HitAlpha >= 256) return false;
  // The background counts by its own alpha, so 0x80 in the top byte hits up to a HitAlpha of 128,
  // even where the image is clear or absent.
  if (Opaque(ImageColor) && int32_t(ImageColor >> 24) >= HitAlpha && x >= 0 && x < Width && y >= 0 && y < Height)
    return true;
  if (!Image) return false;
  if (BasisValid || Transformed) {
    const TFloatPoint p = ControlToImage(float(x), float(y));
    x = int32_t(std::nearbyint(p.X));
    y = int32_t(std::nearbyint(p.Y));
  }
  // Opacity scales the pixel's alpha: 200 at an opacity of 0.5 gives 100, which hits for a
  // HitAlpha of 100 or less. Points outside the image have alpha 0 and miss, as HitAlpha is at
  // least 1 here.
  return int32_t(std::nearbyint(PixelAlpha(Image.get(), x, y) * DrawParams.Opacity)) >= HitAlpha;
}

int32_t PixelAlpha(TImage* image, int32_t x, int32_t y) {
  if (!image) return 0;
  TBitmap* bitmap = image->GetBitmap();
  // Checked before the format, so a point outside gives 0 even for an image without alpha, and the
  // pixel read below stays within the bitmap.
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return 0;
  if (!bitmap->PixelFormat->HasAlpha) return 255;
  TFColorA p{};
  bitmap->GetPixels32(std::span<TFColorA>(&p, 1), 0, x, y, 1);
  return p.A;
}

}  // namespace qel
