// The text producer: a vector text rasterized into 32-bit bitmaps, either the whole text as one
// image (aligned lines, optional underline and strike-out, text colour over a background), or one
// bitmap per inked glyph with its position, line, word and glyph number for animation. Bitmap
// coordinates are pixels, y downward, with a margin of one pixel on every side.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvRectUtils.h"
#include "foundation/kvStrings.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvFontParams.h"
#include "imaging/kvImage.h"
#include "imaging/kvRasterizerUtils.h"
#include "text/kvTextParams.h"
#include "text/kvVectorText.h"

namespace qel {

// "Arial", 72 pt, regular, black on white, transparent: the font of texts that come without one.
extern const TFontParams DefaultFontParams;
// "Arial", regular, centred, spacing 0, opaque white, scale 1, ratio 1, no offset.
extern const TTextParams DefaultTextParams;
inline constexpr UStringView DefaultText = u"Text";

// One glyph bitmap of a per-glyph render.
class TTxtBmpItem : public TRefObject {
  QEL_CLASS(TTxtBmpItem, TRefObject)
 public:
  explicit TTxtBmpItem(Ref<TDirectBitmap> bitmap);

  TDirectBitmap* Bitmap = nullptr;  // Image owns it
  Ref<TImage> Image;
  TPoint Position{0, 0};  // of Bitmap inside the whole-text bitmap
  // The glyph's cell: pen position and ascent top to pen plus advance and descent bottom.
  TFloatPoint CellTopLeft, CellBottomRight;
  int32_t Line = 0, Word = 0, Glyph = 0;

 protected:
  void Dispose() override;
};

struct TTxtBmpList {
  std::vector<Ref<TTxtBmpItem>> Items;  // its size is the capacity
  int32_t Count = 0;
};
int32_t TxtBmpListAdd(TTxtBmpList& list, Ref<TTxtBmpItem> item);
TTxtBmpItem* TxtBmpListItem(const TTxtBmpList& list, int32_t index);
inline int32_t TxtBmpListCount(const TTxtBmpList& list) { return list.Items.empty() ? 0 : list.Count; }
void TxtBmpListClear(TTxtBmpList& list);

class TTextProducer;
// Polled after every line and every coloured row; setting cancel ends the render early.
using TTextCancelProc = std::function<void(TTextProducer* sender, bool& cancel)>;

// Keeps per-render state (origin, scale, glyph bounds, line boxes): one thread at a time.
class TTextProducer : public TRefObject {
  QEL_CLASS(TTextProducer, TRefObject)
 public:
  // Lets go of the previous text; a text handed over as a Ref is the producer's, a pointer is lent.
  void SetVectorText(RefOrBorrow<TVectorText> text);

  // A new image of the whole text; name becomes the name of the image's store.
  Ref<TImage> RenderTextGlyphs(uint32_t textColor, uint32_t backColor, double scale, bool underline, bool strikeOut,
                               TFloatPoint offset, const UString& name);
  // The same as a bare bitmap, for a caller that keeps only the pixels; nil when the text is not drawn.
  Ref<TBitmap> PaintTextGlyphs(uint32_t textColor, uint32_t backColor, double scale, bool underline, bool strikeOut,
                               TFloatPoint offset);
  Ref<TImage> RenderTextPlain(uint32_t textColor, uint32_t backColor, double scale);
  // Appends one item per inked glyph; the bar flags are taken and not drawn.
  void RenderGlyphBitmaps(uint32_t textColor, uint32_t backColor, double scale, bool underline, bool strikeOut,
                          TFloatPoint offset, TTxtBmpList& list);
  // Puts the text, drawn in textColor with alpha coverage, over backColor; false (nothing done)
  // when the background is the text colour at alpha 0.
  bool BlendTextOverBackground(TDirectBitmap& bitmap, uint32_t textColor, uint32_t backColor);

  RefOrBorrow<TVectorText> VectorText;
  Ref<TRasterHelper> Raster;
  TFloatPoint Origin;
  float Scale = 0;
  TRect GlyphBounds{0, 0, 0, 0};
  TRectList LineRects;
  float LineSpacing = 0;
  uint8_t Alignment = 0;  // 0 left, 1 centre, 2 right
  TTextCancelProc OnCancel;

 protected:
  void Dispose() override;

 private:
  TFloatPoint TransformPoint(TRasterHelper* helper, const TPathItem* item);
  TFloatPoint TransformAndBound(TRasterHelper* helper, const TPathItem* item);
  bool Cancelled();
  // Lays out and starts painting; false without a text.
  bool BeginRender(uint32_t textColor, double scale, bool bounded, TTextLayout& layout, TPoint& size);
  TFloatPoint LineStart(const TTextLayout& layout, int32_t line, TFloatPoint offset, double scale);
};

// The size of the bitmap the text needs at the scale, each side at least 1.
TFloatPoint MeasureText(TVectorText* text, double scale, float lineSpacing);

// Lines in DefaultFontParams, centred, in the text colour over the background at the scale: the
// text of the picture cache's placeholders, installed by the unit start.
Ref<TImage> RenderPlaceholderText(const std::vector<UString>& lines, uint32_t textColor, uint32_t background,
                                  double scale);

void TextProducerInit();
void TextProducerDone();

}  // namespace qel
