#include "text/kvTextProducer.h"

#include <gtest/gtest.h>

#include "imaging/kvBitmap.h"

namespace qel {
namespace {

TEST(TextProducer, VectorTextKeepsItsLinesAndFont) {
  auto lines = MakeRef<TStringList>();
  lines->Add(u"MP3");
  lines->Add(u"second");
  TFontParams font{};
  MakeFontParams(font, u"Arial", 72, kFontBold, {}, {}, true);
  Ref<TVectorText> text = CreateVectorText(font, lines.get());
  EXPECT_EQ(text->Lines, (std::vector<UString>{u"MP3", u"second"}));
  EXPECT_TRUE(SameFont(text->Font, font));
  EXPECT_TRUE(CreateVectorText(font, nullptr)->Lines.empty());
}

TEST(TextProducer, OwnedTextIsReleasedWhenReplacedOrDisposed) {
  auto kept = MakeRef<TVectorText>();
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(kept);
  EXPECT_EQ(kept->RefCount(), 2);
  producer->SetVectorText(nullptr);
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_FALSE(producer->VectorText.Holds());

  producer->SetVectorText(kept);
  producer.reset();
  EXPECT_EQ(kept->RefCount(), 1);

  // Not owned: left alone.
  auto other = MakeRef<TTextProducer>();
  other->SetVectorText(kept.get());
  other.reset();
  EXPECT_EQ(kept->RefCount(), 1);
}

// Without glyph layout a text is only its margin: at least 1 x 1 to measure, and its background
// when rendered.
TEST(TextProducer, TextWithoutGlyphsIsItsMarginOverTheBackground) {
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(CreateVectorText({}, nullptr));
  const TFloatPoint size = MeasureText(producer->VectorText.get(), 3.0, 0);
  EXPECT_GE(size.X, 1.0f);
  EXPECT_GE(size.Y, 1.0f);
  Ref<TImage> image = RenderTextPlain(producer.get(), 0xFF626262u, 0x00626262u, 25.0);
  ASSERT_TRUE(image);
  TBitmap* bitmap = image->GetBitmap();
  ASSERT_TRUE(bitmap);
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA c[1];
      bitmap->GetPixels32(c, 0, x, y, 1);
      EXPECT_EQ(c[0].A, 0);
      EXPECT_EQ(c[0].G, 0x62);
    }
  EXPECT_FALSE(RenderTextPlain(nullptr, 0, 0, 1.0));
}

}  // namespace
}  // namespace qel
