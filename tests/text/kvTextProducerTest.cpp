#include "text/kvTextProducer.h"

#include <gtest/gtest.h>

#include "VectorTextSupport.h"

namespace qel {
namespace {

using texttest::AlphaAt;
using texttest::FakeGlyph;
using texttest::FakeLine;
using texttest::TFakeVectorText;

// The producer keeps its own reference, so a text created in the call's argument lives as long as
// the producer.
Ref<TTextProducer> Producer(Ref<TVectorText> text, uint8_t alignment = 0) {
  auto p = MakeRef<TTextProducer>();
  p->SetVectorText(std::move(text));
  p->Alignment = alignment;
  return p;
}

// The size is the rounded text size plus one margin pixel on each side. Two lines, the longer of
// three glyphs, at scale 2 give 3 * 10 * 2 + 2 = 62 by 2 * 20 * 2 + 2 = 82. Halves round to even,
// and an empty line still has its height.
TEST(TextProducer, MeasuresMarginAndLines) {
  TFakeVectorText none({});
  EXPECT_EQ(MeasureText(&none, 3.0, 0), (TFloatPoint{2, 2}));
  TFakeVectorText empty({{}}, 15, 4);
  EXPECT_EQ(MeasureText(&empty, 1.5, 0), (TFloatPoint{2, 28 + 2}));  // Round(28.5) is 28
  TFakeVectorText two({FakeLine("abc"), FakeLine("a")});
  EXPECT_EQ(MeasureText(&two, 2.0, 0), (TFloatPoint{60 + 2, 80 + 2}));
}

// The lines are 100 and 60 wide, leaving 40 spare: alignment 0 adds none of it to the left margin,
// 1 adds half and 2 adds all.
TEST(TextProducer, AlignmentMovesLines) {
  struct Case {
    uint8_t Alignment;
    int32_t SecondLeft;
  } cases[] = {{0, 1}, {1, 1 + 20}, {2, 1 + 40}};
  for (const Case& c : cases) {
    auto p = Producer(MakeRef<TFakeVectorText>(std::vector{FakeLine("aaaaaaaaaa"), FakeLine("aaaaaa")}), c.Alignment);
    Ref<TImage> image = p->RenderTextPlain(0xFF000000u, 0x00000000u, 1.0);
    ASSERT_EQ(p->LineRects.Count, 2);
    EXPECT_EQ(p->LineRects.Items[0].Left, 1);
    EXPECT_EQ(p->LineRects.Items[1].Left, c.SecondLeft) << int(c.Alignment);
    EXPECT_EQ(p->LineRects.Items[1].Right - p->LineRects.Items[1].Left, 60);
  }
  // Centring a 61-unit line in a 100-unit text moves it by 19.5: its ink starts half a pixel in.
  FakeGlyph wide;
  wide.Advance = 100;
  wide.Ink = {0, -10, 100, 0};
  FakeGlyph narrow;
  narrow.Advance = 61;
  narrow.Ink = {0, -10, 61, 0};
  auto p = Producer(MakeRef<TFakeVectorText>(std::vector<std::vector<FakeGlyph>>{{wide}, {narrow}}), 1);
  Ref<TImage> image = p->RenderTextPlain(0xFF000000u, 0x00000000u, 1.0);
  TBitmap* b = image->GetBitmap();
  const int32_t y = 1 + 20 + 16 - 5;  // inside the second line's ink
  // With the margin the ink spans 20.5 to 81.5, so columns 20 and 81 are half covered.
  EXPECT_EQ(AlphaAt(b, 19, y), 0);
  EXPECT_NEAR(AlphaAt(b, 20, y), 128, 1);
  EXPECT_EQ(AlphaAt(b, 21, y), 255);
  EXPECT_NEAR(AlphaAt(b, 81, y), 128, 1);
  EXPECT_EQ(AlphaAt(b, 82, y), 0);
}

TEST(TextProducer, UnderlineAndStrikeOut) {
  auto p = Producer(MakeRef<TFakeVectorText>(std::vector{FakeLine("ab"), std::vector<FakeGlyph>{}}));
  Ref<TImage> image = p->RenderTextGlyphs(0xFF000000u, 0x00000000u, 1.0, true, true, {0, 0}, u"t");
  TBitmap* b = image->GetBitmap();
  // Baseline at 1 + 16; the underline's row 2 below it, the strike-out row 6 above it.
  const int32_t base = 17;
  EXPECT_EQ(AlphaAt(b, 5, base + 2), 255);
  EXPECT_EQ(AlphaAt(b, 5, base - 6), 255);
  EXPECT_EQ(AlphaAt(b, 0, base + 2), 0);
  // The empty second line draws no bar.
  for (int32_t x = 0; x < b->Width; ++x) {
    // Rows 39 and 31 lie at the same distances from the second baseline, 37, as the bars do from
    // the first.
    EXPECT_EQ(AlphaAt(b, x, 20 + base + 2), 0);
    EXPECT_EQ(AlphaAt(b, x, 20 + base - 6), 0);
  }
}

// A background with zero alpha leaves the pixels untouched and returns false. An opaque one fills
// what the text leaves uncovered: at alpha 128 over white, blue 16 becomes about 16 + 239 * 127 /
// 255 = 135. Pixels list blue first, while the colour constants hold red above blue.
TEST(TextProducer, BlendingOverTheBackground) {
  auto p = MakeRef<TTextProducer>();
  auto b = MakeRef<TDirectBitmap>(3, 1, pfA8R8G8B8);
  b->ColorARows[0] = {{0x10, 0x20, 0x30, 0}, {0x10, 0x20, 0x30, 255}, {0x10, 0x20, 0x30, 128}};
  const auto before = b->ColorARows[0];
  EXPECT_FALSE(p->BlendTextOverBackground(*b, 0xFF302010u, 0x00302010u));
  EXPECT_EQ(b->ColorARows[0], before);
  EXPECT_TRUE(p->BlendTextOverBackground(*b, 0xFF302010u, 0xFFFFFFFFu));
  EXPECT_EQ(b->ColorARows[0][0], (TFColorA{255, 255, 255, 255}));
  EXPECT_EQ(b->ColorARows[0][1], (TFColorA{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(b->ColorARows[0][2].A, 255);
  EXPECT_NEAR(b->ColorARows[0][2].B, (0x10 + 255) / 2, 2);
}

// Blanks make no bitmap but still count: a space takes a glyph index and ends a word, and so does
// the end of a line end one. After "ab cd " the word number is already 2, and the line break makes
// it 3 for "ef".
TEST(TextProducer, GlyphBitmapsAreNumberedByLineWordAndGlyph) {
  auto p = Producer(MakeRef<TFakeVectorText>(std::vector{FakeLine("ab cd "), FakeLine("ef"), FakeLine("g")}));
  TTxtBmpList list;
  p->RenderGlyphBitmaps(0xFFFFFFFFu, 0x00FFFFFFu, 1.0, false, false, {0, 0}, list);
  ASSERT_EQ(TxtBmpListCount(list), 7);
  const int32_t words[] = {0, 0, 1, 1, 3, 3, 4};
  const int32_t lines[] = {0, 0, 0, 0, 1, 1, 2};
  const int32_t glyphs[] = {0, 1, 3, 4, 0, 1, 0};
  for (int32_t i = 0; i < 7; ++i) {
    TTxtBmpItem* item = TxtBmpListItem(list, i);
    EXPECT_EQ(item->Word, words[i]) << i;
    EXPECT_EQ(item->Line, lines[i]) << i;
    EXPECT_EQ(item->Glyph, glyphs[i]) << i;
  }
  // Each bitmap holds the glyph's whole cell and only its own ink.
  TTxtBmpItem* b = TxtBmpListItem(list, 1);
  // The second glyph starts at margin 1 plus one advance of 10.
  EXPECT_EQ(b->Position, (TPoint{11, 1}));
  EXPECT_EQ(b->Bitmap->Width, 10);
  EXPECT_EQ(b->Bitmap->Height, 20);
  EXPECT_EQ(b->CellTopLeft, (TFloatPoint{11, 1}));
  EXPECT_EQ(b->CellBottomRight, (TFloatPoint{21, 21}));
  EXPECT_EQ(AlphaAt(b->Bitmap, 0, 10), 0);
  EXPECT_EQ(AlphaAt(b->Bitmap, 1, 10), 255);
  EXPECT_EQ(AlphaAt(b->Bitmap, 9, 10), 0);
  EXPECT_EQ(TxtBmpListItem(list, 7), nullptr);
  TxtBmpListClear(list);
  EXPECT_EQ(TxtBmpListCount(list), 0);
}

TEST(TextProducer, TwoItemPathsFillWholeButNotPerGlyph) {
  // A glyph of two items (a move and one line) inks nothing as a fill either way; in per-glyph
  // rendering it is not even filled, so it makes no item and ends the word.
  class TTwoItems : public TFakeVectorText {
   public:
    using TFakeVectorText::TFakeVectorText;
    // Cuts the path after the base class has filled it, so just the glyph at index 1, the "b", is
    // affected.
    void GetGlyphPath(int32_t line, int32_t index, TPath& path) override {
      TFakeVectorText::GetGlyphPath(line, index, path);
      if (index == 1) path.Count = 2;
    }
  };
  auto p = Producer(MakeRef<TTwoItems>(std::vector<std::vector<FakeGlyph>>{FakeLine("abc")}));
  TTxtBmpList list;
  p->RenderGlyphBitmaps(0xFFFFFFFFu, 0x00FFFFFFu, 1.0, false, false, {0, 0}, list);
  ASSERT_EQ(TxtBmpListCount(list), 2);
  // This item is "c": the skipped "b" moved it from word 0 to word 1.
  EXPECT_EQ(TxtBmpListItem(list, 1)->Word, 1);
  EXPECT_NE(p->RenderTextPlain(0xFFFFFFFFu, 0x00FFFFFFu, 1.0), nullptr);
}

TEST(TextProducer, OwnedTextIsReleasedWhenReplacedOrDisposed) {
  auto kept = MakeRef<TFakeVectorText>(std::vector<std::vector<FakeGlyph>>{});
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(kept);
  EXPECT_EQ(kept->RefCount(), 2);
  producer->SetVectorText(nullptr);
  EXPECT_EQ(kept->RefCount(), 1);
  producer->SetVectorText(kept);
  producer.reset();
  EXPECT_EQ(kept->RefCount(), 1);
  auto other = MakeRef<TTextProducer>();
  // A raw pointer must make the producer add a reference of its own; otherwise its release would
  // take away the one held by kept.
  other->SetVectorText(kept.get());
  other.reset();
  EXPECT_EQ(kept->RefCount(), 1);
}

// The handler cancels at its first call, yet line one is complete: the glyph already rendered
// stays in the list, and the caller still has to clear it.
TEST(TextProducer, CancelStopsAfterTheFirstLine) {
  auto p = Producer(MakeRef<TFakeVectorText>(std::vector{FakeLine("a"), FakeLine("b")}));
  p->OnCancel = [](TTextProducer*, bool& cancel) { cancel = true; };
  TTxtBmpList list;
  p->RenderGlyphBitmaps(0xFFFFFFFFu, 0x00FFFFFFu, 1.0, false, false, {0, 0}, list);
  EXPECT_EQ(TxtBmpListCount(list), 1);
  TxtBmpListClear(list);
}

}  // namespace
}  // namespace qel
