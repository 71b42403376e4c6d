// Text elements as drawing surfaces draw them: a run of text that hands out its rendered glyph
// images with their offsets from the element's origin. Elements are made only while font
// services exist (FontUtils); without them there are none, and surfaces draw no text.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvImage.h"
#include "text/kvTextServices.h"

namespace qel {

class TTextElement : public TRefObject {
  QEL_CLASS(TTextElement, TRefObject)
  TFontParams Font{};
  uint8_t Direction = 0;
};

class TImageTextElement : public TTextElement {
  QEL_CLASS(TImageTextElement, TTextElement)
  // The glyph images: 1 for a non-empty text, else 0.
  virtual int32_t ImageCount() const { return Text.empty() ? 0 : 1; }
  // The image of a glyph run and its offset; nil while no font services render it.
  virtual TImage* GetImage(int32_t index, TPoint& offset);

  UString Text;
};

// The font services' metrics of the font, or zeros without them.
void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);
// An element for characters [start, start + count) (0-based) of text; nil without font services.
Ref<TImageTextElement> CreateImageTextElement(const UString& text, int32_t start, int32_t count,
                                              const TFontParams& font, uint8_t direction);

}  // namespace qel
