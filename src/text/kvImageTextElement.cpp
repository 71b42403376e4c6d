#include "text/kvImageTextElement.h"

#include <algorithm>

namespace qel {

TImage* TImageTextElement::GetImage(int32_t, TPoint& offset) {
  offset = {0, 0};
  return nullptr;
}

void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  metrics = TFontMetrics{};
  if (FontUtils) FontUtils->GetFontMetrics(metrics, font);
}

Ref<TImageTextElement> CreateImageTextElement(const UString& text, int32_t start, int32_t count,
                                              const TFontParams& font, uint8_t direction) {
  if (!FontUtils) return nullptr;
  auto e = MakeRef<TImageTextElement>();
  const int32_t from = std::clamp(start, 0, int32_t(text.size()));
  e->Text = text.substr(size_t(from), size_t(std::clamp(count, 0, int32_t(text.size()) - from)));
  e->Font = font;
  e->Direction = direction;
  return e;
}

}  // namespace qel
