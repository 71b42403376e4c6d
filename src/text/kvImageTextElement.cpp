/*
 * Measures and renders one run of text through the font utilities, keeping each answer for later
 * calls. The constructor cuts the run out of a longer string, and positions after that count from
 * 1 within the run. Font metrics, underline and extent are each read on first demand, while images
 * are kept per colour combination, three at the most.
 */
#include "text/kvImageTextElement.h"

#include <algorithm>

namespace qel {

namespace {

// start counts from 1, and out-of-range arguments are clamped rather than refused: start 4, count
// 10 of "hello" gives from 3, n 2 and so "lo".
UString Slice(const UString& text, int32_t start, int32_t count) {
  const int64_t from = std::clamp<int64_t>(start, 1, int64_t(text.size()) + 1) - 1;
  const int64_t n = std::clamp<int64_t>(count, 0, int64_t(text.size()) - from);
  return text.substr(size_t(from), size_t(n));
}

}  // namespace

TImageTextElement::TImageTextElement(const UString& text, int32_t start, int32_t count, const TFontParams& font,
                                     int32_t direction)
    : TTextElement(font, direction), Text(Slice(text, start, count)) {
  Count = int32_t(Text.size());
}

void TImageTextElement::Dispose() {
  for (TImageSlot& s : slots_) s.Image.reset();
  inherited::Dispose();
}

void TImageTextElement::GetFontMetrics(TFontMetrics& metrics) {
  // Without font utilities the flag stays unset, so a later call tries again.
  if (!metricsCached_)
    if (Ref<TFontUtils> utils = GetFontUtils()) {
      utils->GetFontMetrics(metrics_, Font);
      metricsCached_ = true;
    }
  metrics = metrics_;
}

TCaretPos TImageTextElement::GetCaretPos(int32_t index) {
  // An index past the end counts as the last character: 9 in a run of 5 gives the widths of the
  // first 4 and the first 5.
  const int32_t c = std::clamp(index, 0, Count);
  const int32_t w = MeasureRange(1, c);
  return c <= 0 ? TCaretPos{w, w} : TCaretPos{MeasureRange(1, c - 1), w};
}

void TImageTextElement::ReadUnderline() {
  // INT32_MAX in the thickness means not read yet; the zeros stored below count as read, so they
  // are not retried.
  if (underlineThickness_ != INT32_MAX) return;
  if (Ref<TFontUtils> utils = GetFontUtils()) {
    utils->GetUnderlineMetrics(Font, underlinePosition_, underlineThickness_);
  } else {
    underlinePosition_ = underlineThickness_ = 0;
  }
}

int32_t TImageTextElement::GetUnderlineSize() {
  ReadUnderline();
  return underlineThickness_;
}

int32_t TImageTextElement::GetUnderlinePosition() {
  ReadUnderline();
  return underlinePosition_;
}

int32_t TImageTextElement::MeasureRange(int32_t start, int32_t count) {
  Ref<TFontUtils> utils = GetFontUtils();
  return utils ? utils->GetTextWidth(Font, Text, start, count) : 0;
}

void TImageTextElement::GetExtent(TTextExtent& extent) {
  if (!extentCached_)
    if (Ref<TFontUtils> utils = GetFontUtils()) {
      extent_.Width = utils->GetTextWidthEx(Font, Text, 1, Count, extent_.LeftOverhang, extent_.RightOverhang);
      extent_.InnerWidth = extent_.Width - extent_.LeftOverhang - extent_.RightOverhang;
      extentCached_ = true;
    }
  extent = extent_;
}

Ref<TTextElement> TImageTextElement::CopyRange(int32_t start, int32_t count) {
  return MakeRef<TImageTextElement>(Text, start, count, Font, Direction);
}

TImage* TImageTextElement::GetImage(int32_t, TPoint& offset) {
  offset = {0, 0};
  if (Text.empty()) return nullptr;
  int32_t k = 0;
  while (k < slotCount_ && !SameFontColors(slots_[k].Colors, Font.Colors)) ++k;
  TImageSlot* slot;
  if (k < slotCount_) {
    // Moves the hit to the front and shifts those before it back by one: with A, B, C held, asking
    // for C leaves C, A, B, and a new combination then replaces B.
    std::rotate(slots_, slots_ + k, slots_ + k + 1);
    slot = &slots_[0];
  } else {
    // A new combination takes the last slot, dropping what it held once all three are in use.
    if (slotCount_ < 3) ++slotCount_;
    slot = &slots_[slotCount_ - 1];
    slot->Image.reset();
    slot->Colors = Font.Colors;
  }
  if (!slot->Image)
    if (Ref<TFontUtils> utils = GetFontUtils()) slot->Image = utils->RenderText(Font, Text, 1, Count, offset_);
  offset = offset_;
  // The slot keeps the reference, so the image may go once its slot is reused or the element
  // disposed.
  return slot->Image.get();
}

void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  metrics = TFontMetrics{};
  if (Ref<TFontUtils> utils = GetFontUtils()) utils->GetFontMetrics(metrics, font);
}

Ref<TImageTextElement> CreateImageTextElement(const UString& text, int32_t start, int32_t count,
                                              const TFontParams& font, uint8_t direction) {
  if (!GetFontUtils()) return nullptr;
  return MakeRef<TImageTextElement>(text, start, count, font, direction);
}

}  // namespace qel
