/*
 * Checks the text element that draws a range of characters through images rendered by the
 * installed font services. A counting subclass is hooked in as those services, so a cached image
 * can be told from a fresh render. The hook has to be in place before an element is created,
 * because creation yields null without services.
 */
#include "text/kvImageTextElement.h"

#include <gtest/gtest.h>

#include "TextTestSupport.h"
#include "common/ScopedHook.h"
#include "text/winFontUtils.h"

namespace qel {
namespace {

// The font services, counting the images they render.
class TCountingFontUtils : public TWinFontUtils {
  QEL_CLASS(TCountingFontUtils, TWinFontUtils)
 public:
  Ref<TImage> RenderText(const TFontParams& font, const UString& text, int32_t start, int32_t count,
                         TPoint& offset) override {
    ++Renders;
    return TWinFontUtils::RenderText(font, text, start, count, offset);
  }
  int Renders = 0;
};

TEST(ImageTextElement, ThreeColourCombinationsStayCached) {
  auto utils = MakeRef<TCountingFontUtils>();
  qeltest::ScopedSetHook<Ref<TFontUtils>> hook(&SetFontUtils, utils);
  // Start counts from 1: start 2 and count 5 of "xHellox" skip the first x and stop before the
  // last.
  Ref<TImageTextElement> e = CreateImageTextElement(u"xHellox", 2, 5, texttest::Font(u"DejaVu Sans", 12), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text, u"Hello");
  EXPECT_EQ(e->ImageCount(), 1);
  auto colour = [&](uint8_t grey) { e->Font.Colors.TextColor = TFColor{grey, grey, grey}; };
  TPoint offset;
  // A, B, C, D, C: D takes the last slot (C's), so C is rendered again; A and B stay.
  const uint8_t sequence[] = {10, 20, 30, 40, 30, 10, 20};
  // Running totals, not renders per step.
  const int renders[] = {1, 2, 3, 4, 5, 5, 5};
  for (size_t i = 0; i < std::size(sequence); ++i) {
    colour(sequence[i]);
    EXPECT_NE(e->GetImage(0, offset), nullptr);
    EXPECT_EQ(utils->Renders, renders[i]) << i;
  }
  EXPECT_EQ(e->GetCaretPos(0).Before, 0);
  EXPECT_EQ(e->GetCaretPos(0).After, 0);
  // Index 99 lies past the five characters and is held to the last one, so its edges are the
  // widths of four and of five characters.
  const TCaretPos last = e->GetCaretPos(99);
  EXPECT_EQ(last.After, e->MeasureRange(1, 5));
  EXPECT_EQ(last.Before, e->MeasureRange(1, 4));

  Ref<TImageTextElement> empty = CreateImageTextElement(u"", 1, 0, texttest::Font(u"DejaVu Sans", 12), 0);
  EXPECT_EQ(empty->ImageCount(), 0);
  EXPECT_EQ(empty->GetImage(0, offset), nullptr);
}

TEST(ImageTextElement, NoFontServicesNoElement) {
  qeltest::ScopedSetHook<Ref<TFontUtils>> hook(&SetFontUtils, nullptr);
  EXPECT_EQ(CreateImageTextElement(u"x", 1, 1, texttest::Font(u"DejaVu Sans", 12), 0), nullptr);
  TFontMetrics m;
  // A non-zero start shows that the metrics are cleared when there are no services, not left as
  // the caller had them.
  m.Ascent = 5;
  GetFontMetrics(m, texttest::Font(u"DejaVu Sans", 12));
  EXPECT_EQ(m.Ascent, 0);
}

}  // namespace
}  // namespace qel
