// Text elements as drawing surfaces draw them: a line of text measured and drawn through the font
// services (GetFontUtils), rendered once per colour combination into an image with its offset from
// the element's origin. Elements are made only while font services exist; without them there are
// none, and surfaces draw no text.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvImage.h"
#include "text/kvTextElement.h"
#include "text/kvTextServices.h"

namespace qel {

class TImageTextElement : public TTextElement {
  QEL_CLASS(TImageTextElement, TTextElement)
 public:
  // Characters [start, start + count) (1-based, clamped) of text.
  TImageTextElement(const UString& text, int32_t start, int32_t count, const TFontParams& font, int32_t direction);

  void GetFontMetrics(TFontMetrics& metrics) override;
  TCaretPos GetCaretPos(int32_t index) override;
  bool IsClusterTail(int32_t) override { return false; }
  int32_t GetUnderlineSize() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t start, int32_t count) override;
  void GetExtent(TTextExtent& extent) override;
  Ref<TTextElement> CopyRange(int32_t start, int32_t count) override;

  // The glyph images: 1 for a non-empty text, else 0.
  virtual int32_t ImageCount() const { return Text.empty() ? 0 : 1; }
  // The image of the text in the font's colours and its offset; the element keeps the image.
  virtual TImage* GetImage(int32_t index, TPoint& offset);

  UString Text;

 protected:
  void Dispose() override;

 private:
  void ReadUnderline();

  // The three most recently used colour combinations, most recent first.
  struct TImageSlot {
    Ref<TImage> Image;
    TFontColors Colors{};
  };
  TImageSlot slots_[3];
  int32_t slotCount_ = 0;
  TPoint offset_{0, 0};
  int32_t underlinePosition_ = 0;
  int32_t underlineThickness_ = INT32_MAX;  // not read yet
  TFontMetrics metrics_{};
  TTextExtent extent_{};
  bool metricsCached_ = false, extentCached_ = false;
};

// The font services' metrics of the font, or zeros without them.
void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);
// An element for characters [start, start + count) (1-based) of text; nil without font services.
Ref<TImageTextElement> CreateImageTextElement(const UString& text, int32_t start, int32_t count,
                                              const TFontParams& font, uint8_t direction);

}  // namespace qel
