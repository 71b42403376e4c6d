/*
 * Exercises custom styles, control themes and the small glyph painters against a built-in style
 * store. Styles are found through a store's item by class and scale, themes through a colour style
 * set by item name and class; in both cases a repeated request has to give back the same object.
 * The glyph test paints into small bitmaps and compares them pixel by pixel.
 */
#include "controls/kvStyledControls.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/StyleTestUtils.h"
#include "controls/kvThemedControlUtils.h"
#include "controls/kvThemedControlsTheme.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"

using namespace qel;
using qeltest::BuiltInStore;
using qeltest::PixelOf;

namespace {

class TSizedStyle : public TCustomStyle {
  QEL_CLASS(TSizedStyle, TCustomStyle)
  using TCustomStyle::TCustomStyle;
  // Rounds to the nearest whole pixel, with halves going to the even number in the default
  // rounding mode: 85 * 1.5 = 127.5 becomes 128.
  void Init() override { Width = int32_t(std::nearbyint(85 * Scale)); }
  int32_t Width = 0;
};

class TOtherStyle : public TCustomStyle {
  QEL_CLASS(TOtherStyle, TCustomStyle)
  using TCustomStyle::TCustomStyle;
};

class TTestTheme : public TFrameControlTheme {
  QEL_CLASS(TTestTheme, TFrameControlTheme)
  void Init(TColorStyles* styles, TStyleItem* item) override {
    TFrameControlTheme::Init(styles, item);
    // Counts after the base initialisation, so a lookup that wrongly set up a shared theme twice
    // would show as 2.
    ++Inits;
  }
  int32_t Inits = 0;
};

// The rows of a bitmap as strings of "#" (the colour) and "." (anything else).
std::vector<std::string> Rows(const TDirectBitmap& b, TColor32 color) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < b.Height; ++y) {
    std::string row;
    for (int32_t x = 0; x < b.Width; ++x) row += PixelOf(&b, x, y) == color ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(CustomStyles, SharedPerClassAndScale) {
  auto store = BuiltInStore(false);
  TStyleItem* item = store->GetItem(TByteString("scroll"));
  TSizedStyle* a = GetCustomStyle<TSizedStyle>(item, 1.0f);
  EXPECT_EQ(a->Width, 85);
  EXPECT_EQ(a->Store, store.get());
  EXPECT_EQ(GetCustomStyle<TSizedStyle>(item, 1.0f), a);
  TSizedStyle* b = GetCustomStyle<TSizedStyle>(item, 1.5f);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->Width, 128);
  EXPECT_EQ(FindCustomStyle(item, 1.0f, TOtherStyle::StaticClassInfo()), nullptr);
  // The search matches by descent, so asking for the base class at scale 1.0 finds the sized
  // style.
  EXPECT_EQ(FindCustomStyle(item, 1.0f, TCustomStyle::StaticClassInfo()), a);  // a descendant counts
  EXPECT_THROW(FindCustomStyle(item, 1.0f, TTestTheme::StaticClassInfo()), EAssertionFailed);
  // The last argument keeps this style out of the item's list: the lookup at 2.0 finds nothing and
  // the count stays at the two shared styles, for 1.0 and 1.5.
  Ref<TSizedStyle> loose = CreateCustomStyle<TSizedStyle>(item, 2.0f, false);
  EXPECT_EQ(FindCustomStyle(item, 2.0f, TSizedStyle::StaticClassInfo()), nullptr);
  EXPECT_EQ(item->CustomStyles->Count(), 2);
  // States come from the item at the style's scale.
  EXPECT_EQ(b->GetState(u"hot"), store->GetItemState(TByteString("scroll"), u"hot", 1.5f));
  Ref<TStageView> view = b->GetView(u"hot", 10, 10);
  EXPECT_FALSE(b->UpdateView(view, u"hot", 10, 10));
}

TEST(CustomStyles, ThemesAreMadeOncePerItemAndClass) {
  auto store = BuiltInStore(true);
  auto styles = MakeRef<TColorStyles>(store.get(), 1.0f);
  TTestTheme* t = GetControlTheme<TTestTheme>(styles.get(), TByteString("tabs"));
  EXPECT_EQ(GetControlTheme<TTestTheme>(styles.get(), TByteString("tabs")), t);
  EXPECT_EQ(t->Inits, 1);
  EXPECT_EQ(t->Styles, styles.get());
  EXPECT_EQ(t->Item, store->GetItem(TByteString("tabs")));
}

TEST(ThemedGlyphs, ArrowsBoxesAndClippedFills) {
  TDirectBitmap b(5, 9, pfA8R8G8B8);
  b.FillRect(b.BoundsRect(), 0);
  DrawArrowGlyph(b, 1, 1, 7, 0xFFFFFFFFu, true);
  EXPECT_EQ(Rows(b, 0xFFFFFFFFu), (std::vector<std::string>{".....", ".#...", ".##..", ".###.", ".###.", ".###.",
                                                           ".##..", ".#...", "....."}));
  b.FillRect(b.BoundsRect(), 0);
  DrawArrowGlyph(b, 1, 1, 7, 0xFFFFFFFFu, false);
  EXPECT_EQ(Rows(b, 0xFFFFFFFFu), (std::vector<std::string>{".....", "...#.", "..##.", ".###.", ".###.", ".###.",
                                                           "..##.", "...#.", "....."}));
  TDirectBitmap two(2, 2, pfA8R8G8B8);
  // In a box this small the top left pixel takes the first colour and the third colour claims the
  // right column and bottom row.
  Draw3DBox(two, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(PixelOf(&two, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelOf(&two, 1, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelOf(&two, 0, 1), 0xFFFF0000u);
  TDirectBitmap box(6, 6, pfA8R8G8B8);
  // The numbers 1 to 5 sit in the alpha byte, so shifting a pixel right by 24 tells directly which
  // argument painted it.
  Draw3DBox(box, 1u << 24, 2u << 24, 3u << 24, 4u << 24, 5u << 24);
  const TColor32 want[6][6] = {{1, 1, 1, 1, 1, 3}, {1, 2, 2, 2, 4, 3}, {1, 2, 5, 5, 4, 3},
                               {1, 2, 5, 5, 4, 3}, {1, 4, 4, 4, 4, 3}, {3, 3, 3, 3, 3, 3}};
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(PixelOf(&box, x, y) >> 24, want[y][x]) << x << "," << y;
}
