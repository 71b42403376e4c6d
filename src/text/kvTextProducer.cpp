/*
 * Lays out a vector text, paints its glyph outlines into a bitmap and puts them over a background
 * colour. BeginRender sizes the canvas and gives the raster helper a point transform; LineStart
 * sets Scale and the caller sets Origin, which that transform reads during FillPath. The
 * whole-text path blends once at the end, while the per-glyph path cuts each inked glyph out,
 * blends the cutout and wipes its place on the canvas. A started paint is closed with EndPaint,
 * also after a cancel. The unit steps install and remove the renderers for placeholders and icon
 * texts.
 */
#include "text/kvTextProducer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuLog.h"
#include "imaging/GeneratedSize.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/kvColorUtils.h"
#include "package/kvImageCache.h"

namespace qel {

namespace {

TFontParams MakeDefaultFontParams() {
  TFontParams f{};
  MakeFontParams(f, u"Arial", 72, 0, {0, 0, 0}, {255, 255, 255}, true);
  return f;
}

TTextParams MakeDefaultTextParams() {
  TTextParams p;
  p.FontName = u"Arial";
  p.Alignment = 1;
  p.Color = 0xFFFFFFFFu;
  p.Scale = 1.0;
  p.ScaleRatio = 1.0;
  return p;
}

// nearbyint follows the current rounding mode, by default halves to even, so 2.5 gives 2.
// SaturatedInt keeps values beyond the 32-bit range at its limits.
int32_t RoundInt(double v) { return SaturatedInt(std::nearbyint(v)); }
int32_t CeilInt(double v) { return SaturatedInt(std::ceil(v)); }
int32_t FloorInt(double v) { return SaturatedInt(std::floor(v)); }

// The bitmap size of a laid-out text, before the at-least-one rule.
TPoint TextBitmapSize(const TVectorText& text, const TTextLayout& layout, double s) {
  // The sums run in 64 bits because each part may already sit at the 32-bit limit. Overhangs are
  // rounded up separately and 2 is the margin of both sides: overhangs of 1.2 and 0.3 around a
  // width of 100 give 2 + 100 + 1 + 2 = 105.
  const int64_t w = RoundInt(layout.Size.X), h = RoundInt(layout.Size.Y);
  const int64_t width = int64_t(CeilInt(layout.LeftOverhang)) + w + CeilInt(layout.RightOverhang) + 2;
  const int64_t height = int64_t(CeilInt(layout.MaxAscent - text.Metrics.Ascent * s)) + h +
                         CeilInt(layout.MaxDescent - text.Metrics.Descent * s) + 2;
  return {int32_t(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX)),
          int32_t(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX))};
}

// A contour around the rectangle, in the point order the fill expects.
void RectToPath(TPath& path, float left, float top, float right, float bottom) {
  path.Count = 0;
  path.AddPoint(left, top, kPathMove);
  path.AddPoint(right, top, kPathLine);
  path.AddPoint(right, bottom, kPathLine);
  path.AddPoint(left, bottom, kPathLine);
}

}  // namespace

const TFontParams DefaultFontParams = MakeDefaultFontParams();
const TTextParams DefaultTextParams = MakeDefaultTextParams();

// ---- glyph bitmaps -----------------------------------------------------------------------------

TTxtBmpItem::TTxtBmpItem(Ref<TDirectBitmap> bitmap) : Bitmap(bitmap.get()) {
  if (bitmap && ImageFromBitmap) Image = ImageFromBitmap(Ref<TBitmap>(std::move(bitmap)), {});
}

void TTxtBmpItem::Dispose() {
  Image.reset();
  Bitmap = nullptr;
  inherited::Dispose();
}

// Items grows to 16 slots and then doubles, so Count, not the vector's size, tells how many are
// used. The seventeenth item grows the vector to 32 and gets index 16.
int32_t TxtBmpListAdd(TTxtBmpList& list, Ref<TTxtBmpItem> item) {
  if (size_t(list.Count) >= list.Items.size()) list.Items.resize(list.Items.empty() ? 16 : list.Items.size() * 2);
  list.Items[size_t(list.Count)] = std::move(item);
  return list.Count++;
}

// The slots from Count up to the capacity are empty, so the index is checked against Count. The
// pointer is lent and the list keeps its reference.
TTxtBmpItem* TxtBmpListItem(const TTxtBmpList& list, int32_t index) {
  if (list.Items.empty() || index < 0 || index >= list.Count) return nullptr;
  return list.Items[size_t(index)].get();
}

void TxtBmpListClear(TTxtBmpList& list) {
  list.Items.clear();
  list.Count = 0;
}

// ---- TTextProducer -----------------------------------------------------------------------------

void TTextProducer::SetVectorText(RefOrBorrow<TVectorText> text) { VectorText = std::move(text); }

void TTextProducer::Dispose() {
  VectorText.reset();
  Raster.reset();
  inherited::Dispose();
}

// Turns outline units into canvas pixels with the current Scale and Origin: X 10 at scale 2 and
// origin 5 lands on 25. Both members must be set before the path is filled.
TFloatPoint TTextProducer::TransformPoint(TRasterHelper*, const TPathItem* item) {
  return {item->X * Scale + Origin.X, item->Y * Scale + Origin.Y};
}

// Rounds outward, so the bounds cover whole pixels. They grow until the caller resets them, which
// has to happen before each glyph.
TFloatPoint TTextProducer::TransformAndBound(TRasterHelper* helper, const TPathItem* item) {
  const TFloatPoint p = TransformPoint(helper, item);
  GlyphBounds.Left = std::min(GlyphBounds.Left, FloorInt(p.X));
  GlyphBounds.Top = std::min(GlyphBounds.Top, FloorInt(p.Y));
  GlyphBounds.Right = std::max(GlyphBounds.Right, CeilInt(p.X));
  GlyphBounds.Bottom = std::max(GlyphBounds.Bottom, CeilInt(p.Y));
  return p;
}

bool TTextProducer::Cancelled() {
  bool cancel = false;
  if (OnCancel) OnCancel(this, cancel);
  return cancel;
}

bool TTextProducer::BeginRender(uint32_t textColor, double scale, bool bounded, TTextLayout& layout, TPoint& size) {
  if (!VectorText) return false;
  // Layout and size are checked before the raster is touched, so a false return leaves no paint
  // open, and the caller must not call EndPaint for it. After true it must.
  LayoutTextLines(*VectorText, scale, LineSpacing, layout);
  size = TextBitmapSize(*VectorText, layout, scale);
  size = {std::max(size.X, 1), std::max(size.Y, 1)};
  // Glyph metrics read from a show, or a scale written into a name, can ask for a bitmap no memory
  // holds: such a text is not drawn at all rather than cut.
  if (!GeneratedSizeAllowed(size.X, size.Y)) {
    GetLog()->WriteLine(u"Text not drawn: " + IntToText(size.X) + u" x " + IntToText(size.Y) +
                        u" pixels is larger than any picture may be");
    return false;
  }
  if (!Raster) Raster = MakeRef<TRasterHelper>();
  // The line boxes belong to one render; LineStart adds one for each line it is called for.
  RectListClear(LineRects);
  Raster->Color = textColor;
  Raster->PointTransform = bounded ? TPointTransformProc::Method<&TTextProducer::TransformAndBound>(this)
                                   : TPointTransformProc::Method<&TTextProducer::TransformPoint>(this);
  Raster->BeginPaint(size.X, size.Y);
  return true;
}

// Has side effects besides the returned start point: it records the line's box in LineRects and
// sets Scale for the transforms. It must therefore run once per line, before the line's glyphs are
// filled.
TFloatPoint TTextProducer::LineStart(const TTextLayout& layout, int32_t line, TFloatPoint offset, double scale) {
  const TRect& box = layout.LineBoxes[size_t(line)];
  TFloatPoint p{layout.LineOrigins[size_t(line)].X + offset.X + 1, layout.LineOrigins[size_t(line)].Y + offset.Y + 1};
  // The width is rounded as in TextBitmapSize, so aligned lines fit the canvas. With a width of
  // 200 and a box from 0 to 120, centring shifts the line by 100 - 60 = 40 and right alignment by
  // 80. Other alignment values leave it at the left.
  const float w = float(RoundInt(layout.Size.X));
  if (Alignment == 1)
    p.X = float(p.X + w * 0.5 - (box.Left + box.Right) * 0.5);
  else if (Alignment == 2)
    p.X = p.X + w - float(box.Right);
  const int32_t dx = RoundInt(p.X), dy = RoundInt(p.Y + VectorText->Metrics.Ascent * scale);
  // Added as doubles and then saturated, because a box near the integer limit would overflow in a
  // plain sum.
  auto moved = [](int32_t v, int32_t d) { return SaturatedInt(double(v) + d); };
  RectListAdd(LineRects, {moved(box.Left, dx), moved(box.Top, dy), moved(box.Right, dx), moved(box.Bottom, dy)});
  Scale = float(scale);
  return p;
}

Ref<TImage> TTextProducer::RenderTextGlyphs(uint32_t textColor, uint32_t backColor, double scale, bool underline,
                                            bool strikeOut, TFloatPoint offset, const UString& name) {
  // The result is nil when nothing was painted, and also while no ImageFromBitmap is installed.
  Ref<TBitmap> painted = PaintTextGlyphs(textColor, backColor, scale, underline, strikeOut, offset);
  return painted && ImageFromBitmap ? ImageFromBitmap(std::move(painted), name) : nullptr;
}

Ref<TBitmap> TTextProducer::PaintTextGlyphs(uint32_t textColor, uint32_t backColor, double scale, bool underline,
                                            bool strikeOut, TFloatPoint offset) {
  TTextLayout layout;
  TPoint size;
  if (!BeginRender(textColor, scale, false, layout, size)) return nullptr;
  TVectorText& text = *VectorText;
  TPath bar;
  for (int32_t i = 0; i < text.LineCount; ++i) {
    const TFloatPoint p = LineStart(layout, i, offset, scale);
    const int32_t count = text.GetGlyphCount(i);
    for (int32_t j = 0; j < count; ++j) {
      const TGlyphInfoEx* g = text.GetGlyph(i, j);
      if (!g) continue;
      // The glyph's X is in outline units and is scaled here, while the layout values are already
      // pixels. The left overhang makes room for ink that starts before the pen.
      Origin = {float(p.X + layout.LeftOverhang + g->X * scale), p.Y + layout.MaxAscent};
      Raster->FillPath(g->Path, false);
    }
    if (underline || strikeOut) {
      // The bars start at the line's beginning, so this origin leaves out the glyph offset. Their
      // rectangles are in outline units and pass through the same transform as the glyphs.
      Origin = {p.X + layout.LeftOverhang, p.Y + layout.MaxAscent};
      const TLineMetrics m = text.GetLineMetrics(i);
      const float right = float(m.InkWidth + m.RightOverhang);
      const TOutlineFontMetrics& f = text.Metrics;
      if (underline) {
        // Font positions count upward and the canvas downward, hence the minus signs. A position
        // of -8 with thickness 4 gives a bar from 8 to 12, below the baseline. Rounding happens
        // before scaling, to whole outline units.
        RectToPath(bar, 0, float(RoundInt(-f.UnderlinePosition)), right,
                   float(RoundInt(f.UnderlineThickness - f.UnderlinePosition)));
        Raster->FillPath(bar, false);
      }
      if (strikeOut) {
        RectToPath(bar, 0, float(RoundInt(-f.StrikeOutPosition)), right,
                   float(RoundInt(f.StrikeOutThickness - f.StrikeOutPosition)));
        Raster->FillPath(bar, false);
      }
    }
    if (Cancelled()) break;
  }
  // Reached after a cancel too: the lines painted so far are returned, and the blend, which polls
  // for itself, may stop after its first row.
  Ref<TBitmap> painted = Raster->EndPaint();
  if (auto* direct = As<TDirectBitmap>(painted.get())) BlendTextOverBackground(*direct, textColor, backColor);
  return painted;
}

Ref<TImage> TTextProducer::RenderTextPlain(uint32_t textColor, uint32_t backColor, double scale) {
  return RenderTextGlyphs(textColor, backColor, scale, false, false, {0, 0}, {});
}

// Paints one glyph at a time on a shared canvas and copies out the area it covers. The transform
// collects GlyphBounds during the fill, and an area that stays empty marks a blank. The first
// blank after an inked glyph raises the word number and further blanks do not: in "ab  c" the c is
// word 1. A line's end raises it as well, so a trailing blank leaves a gap in the numbers.
void TTextProducer::RenderGlyphBitmaps(uint32_t textColor, uint32_t backColor, double scale, bool, bool,
                                       TFloatPoint offset, TTxtBmpList& list) {
  TTextLayout layout;
  TPoint size;
  if (!BeginRender(textColor, scale, true, layout, size)) return;
  TVectorText& text = *VectorText;
  int32_t word = 0;
  TTxtBmpItem* last = nullptr;
  Ref<TBitmap> canvas;
  for (int32_t i = 0; i < text.LineCount; ++i) {
    const TFloatPoint p = LineStart(layout, i, offset, scale);
    const int32_t count = text.GetGlyphCount(i);
    for (int32_t j = 0; j < count; ++j) {
      // Inverted bounds, so the first point sets all four sides; if nothing is filled they stay
      // inverted and the glyph counts as blank.
      GlyphBounds = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      const TGlyphInfoEx* g = text.GetGlyph(i, j);
      if (!g) continue;
      Origin = {float(p.X + layout.LeftOverhang + g->X * scale), p.Y + layout.MaxAscent};
      // Fewer than three points enclose no area.
      if (g->Path.Count > 2) Raster->FillPath(g->Path, false);
      if (GlyphBounds.Right > GlyphBounds.Left && GlyphBounds.Bottom > GlyphBounds.Top) {
        // The cell's corners go through the bounding transform as well, so the bitmap covers the
        // whole cell and any ink outside it. An ascent of 70 and a height of 90 span y from -70 to
        // 20 before scaling.
        const TPathItem topLeft{0, float(-double(g->Ascent)), kPathLine};
        const TPathItem bottomRight{float(g->Advance), float(-double(g->Ascent) + g->Height), kPathLine};
        const TFloatPoint cell0 = TransformAndBound(Raster.get(), &topLeft);
        const TFloatPoint cell1 = TransformAndBound(Raster.get(), &bottomRight);
        // Ink and cells beyond the canvas were never painted; the glyph bitmap stays within it.
        TRect r = GlyphBounds;
        r = {std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, size.X), std::min(r.Bottom, size.Y)};
        // Painting is closed before the pixels are read and resumed on the same bitmap below, so
        // one canvas serves the whole text.
        canvas = Raster->EndPaint();
        if (r.Right > r.Left && r.Bottom > r.Top) {
          auto bmp = MakeRef<TDirectBitmap>(r.Right - r.Left, r.Bottom - r.Top, pfA8R8G8B8);
          bmp->CopyRect({0, 0, bmp->Width, bmp->Height}, canvas.get(), {r.Left, r.Top});
          // The background goes into the copy, not the canvas, which must stay at alpha 0 outside
          // the glyphs for the next cutout.
          BlendTextOverBackground(*bmp, textColor, backColor);
          // Later glyphs must not carry this one's pixels.
          if (auto* direct = As<TDirectBitmap>(canvas.get())) direct->FillRect(r, textColor & 0x00FFFFFFu);
          auto item = MakeRef<TTxtBmpItem>(std::move(bmp));
          item->Position = {r.Left, r.Top};
          item->CellTopLeft = cell0;
          item->CellBottomRight = cell1;
          item->Line = i;
          item->Word = word;
          item->Glyph = j;
          last = item.get();
          TxtBmpListAdd(list, std::move(item));
        }
        Raster->BeginPaintOn(canvas.get());
      } else if (last) {
        ++word;
        last = nullptr;
      }
    }
    ++word;
    last = nullptr;
    if (Cancelled()) break;
  }
  // Closes the paint that is still open after the last glyph or a cancel. The canvas is dropped;
  // items already added stay in the list.
  canvas = Raster->EndPaint();
}

bool TTextProducer::BlendTextOverBackground(TDirectBitmap& bitmap, uint32_t textColor, uint32_t backColor) {
  // Unpainted pixels already hold the text colour at alpha 0, so for that background there is
  // nothing to change.
  const TColor32 clear = textColor & 0x00FFFFFFu;
  if (SameColor32(backColor, clear, false)) return false;
  TFColorA back;
  // The colour is copied byte for byte, which relies on TFColorA having the memory layout of a
  // 32-bit colour.
  std::memcpy(&back, &backColor, 4);
  for (int32_t y = 0; y < bitmap.Height; ++y) {
    TFColorA* row = bitmap.ColorARows[size_t(y)].data();
    for (int32_t x = 0; x < bitmap.Width; ++x) {
      const uint8_t a = row[x].A;
      // Fully covered pixels keep the text colour and untouched ones take the background as it is.
      // The rest start from the background and have the partly covered text colour blended onto
      // it.
      if (a == 255) continue;
      if (a == 0) {
        row[x] = back;
        continue;
      }
      TFColorA out = back;
      TColor32 color;
      std::memcpy(&color, &row[x], 4);
      BlendColorToPixel(out, color);
      row[x] = out;
    }
    if (Cancelled()) break;
  }
  return true;
}

// Shares layout and size rules with BeginRender, so for the same scale and spacing it gives the
// size of the canvas, but it does not apply the size limit. Without a text the answer is the bare
// margin, 2 by 2.
TFloatPoint MeasureText(TVectorText* text, double scale, float lineSpacing) {
  if (!text) return {2, 2};
  TTextLayout layout;
  LayoutTextLines(*text, scale, lineSpacing, layout);
  const TPoint size = TextBitmapSize(*text, layout, scale);
  return {float(std::max(size.X, 1)), float(std::max(size.Y, 1))};
}

Ref<TImage> RenderPlaceholderText(const std::vector<UString>& lines, uint32_t textColor, uint32_t background,
                                  double scale) {
  auto list = MakeRef<TStringList>();
  for (const UString& line : lines) list->Add(line);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(CreateVectorText(DefaultFontParams, list.get()));
  producer->Alignment = 1;
  return producer->RenderTextPlain(textColor, background, scale);
}

// The music icons' extension: the text in bold 72-point Arial, opaque grey (FF626262) over the same
// grey at alpha 0, scaled to 50 pixels high; nil when the text measures no height.
static Ref<TImage> RenderExtensionText(const UString& text) {
  constexpr uint32_t kTextColor = 0xFF626262u;
  // Equal to the text colour at alpha 0, so the blend returns early and the edges keep their own
  // alpha.
  constexpr uint32_t kTextBackColor = 0x00626262u;
  constexpr double kTextHeight = 50.0;
  TFontParams font{};
  const TFColor grey{0x62, 0x62, 0x62};
  MakeFontParams(font, u"Arial", 72, kFontBold, grey, grey, true);
  auto lines = MakeRef<TStringList>();
  lines->Add(text);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(CreateVectorText(font, lines.get()));
  // Measured with spacing 0, which is also the new producer's default, so measuring and drawing
  // use the same layout.
  const TFloatPoint size = MeasureText(producer->VectorText.get(), 1.0, 0.0f);
  if (!(size.Y > 0)) return nullptr;
  // A text measured 100 pixels high is drawn at scale 0.5.
  return producer->RenderTextPlain(kTextColor, kTextBackColor, kTextHeight / size.Y);
}

void TextProducerInit() {
  PlaceholderTextRenderer = &RenderPlaceholderText;
  MusIconTextRenderer = &RenderExtensionText;
}

// A hook is cleared only while it still points here, so a renderer installed by someone else in
// the meantime stays.
void TextProducerDone() {
  if (PlaceholderTextRenderer == &RenderPlaceholderText) PlaceholderTextRenderer = nullptr;
  if (MusIconTextRenderer == &RenderExtensionText) MusIconTextRenderer = nullptr;
}

}  // namespace qel
