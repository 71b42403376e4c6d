#include "text/kvTextProducer.h"

#include "imaging/kvBitmap.h"

namespace qel {

namespace {

// The margin of one pixel on every side of the laid-out text.
constexpr float kTextMargin = 2.0f;

// Without glyph layout no text has extents of its own; only the margin remains.
TPoint TextBitmapSize(const TVectorText*, double, float) { return {int32_t(kTextMargin), int32_t(kTextMargin)}; }

}  // namespace

Ref<TVectorText> CreateVectorText(const TFontParams& font, TStringList* lines) {
  auto text = MakeRef<TVectorText>();
  text->Font = font;
  if (lines)
    for (int32_t i = 0; i < lines->GetCount(); ++i) text->Lines.push_back(lines->GetString(i));
  return text;
}

void TTextProducer::SetVectorText(RefOrBorrow<TVectorText> text) { VectorText = std::move(text); }

void TTextProducer::Dispose() {
  VectorText.reset();
  inherited::Dispose();
}

TFloatPoint MeasureText(const TVectorText* text, double scale, float lineSpacing) {
  const TPoint size = TextBitmapSize(text, scale, lineSpacing);
  return {float(std::max(size.X, 1)), float(std::max(size.Y, 1))};
}

Ref<TImage> RenderTextPlain(TTextProducer* producer, uint32_t, uint32_t backColor, double scale) {
  if (!producer || !ImageFromBitmap) return nullptr;
  const TPoint size = TextBitmapSize(producer->VectorText.get(), scale, 0);
  auto bitmap = MakeRef<TDirectBitmap>(size.X, size.Y, pfA8R8G8B8);
  bitmap->FillRect(bitmap->BoundsRect(), backColor);
  return ImageFromBitmap(std::move(bitmap), {});
}

}  // namespace qel
