#include "app/kvVectorIcons.h"

#include <gtest/gtest.h>

#include "StyleTestUtils.h"
#include "foundation/kvIni.h"

using namespace qel;
using qeltest::PixelAt;

namespace {

Ref<TIniFile> Sheet(const std::string& text) {
  auto ini = MakeRef<TIniFile>();
  TStringStream stream(text);
  ini->LoadFromStream(stream);
  return ini;
}

TIniObject* IconNode(TIniFile* ini, const char16_t* name) {
  return TIniList::FindObject(TIniList::FindSection(ini, u"icons"), name);
}

const char kArrow[] =
    "[icons]\nobject Arrow:vi\n  size=5,9\n  object layer1:vl\n    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\n  end\nend\n";

// Which of the four edge midpoints of the image the opaque pixels lean towards: the column or
// row with the most coverage.
std::pair<int32_t, int32_t> OpaqueExtent(TImage* image, bool columns) {
  const TBitmap* b = image->GetBitmap();
  int32_t best = -1, bestCount = -1;
  const int32_t n = columns ? b->Width : b->Height, m = columns ? b->Height : b->Width;
  for (int32_t i = 0; i < n; ++i) {
    int32_t count = 0;
    for (int32_t j = 0; j < m; ++j) count += (PixelAt(image, columns ? i : j, columns ? j : i) >> 24) >= 128;
    if (count > bestCount) best = i, bestCount = count;
  }
  return {best, bestCount};
}

}  // namespace

TEST(VectorIcons, ArrowTurnsByQuarterTurns) {
  auto ini = Sheet(kArrow);
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(IconNode(ini.get(), u"Arrow")));
  struct Case {
    int32_t Angle, W, H;
    bool Columns;  // the arrow's base is a full column (left/right pointing) or row
    int32_t BaseAt;
  };
  // 8 x 8 fits 5 x 9 at e = 8/9: 4 x 8 upright, 8 x 4 turned; the base lies opposite the tip.
  for (const Case& c : {Case{0, 4, 8, true, 0}, {90, 8, 4, false, 0}, {180, 4, 8, true, 3}, {-90, 8, 4, false, 3},
                        {270, 8, 4, false, 3}}) {
    Ref<TImage> image = icon->Render(8, 8, 0xFF000000u, c.Angle);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetBitmap()->Width, c.W) << c.Angle;
    EXPECT_EQ(image->GetBitmap()->Height, c.H) << c.Angle;
    EXPECT_EQ(OpaqueExtent(image.get(), c.Columns).first, c.BaseAt) << c.Angle;
  }
  Ref<TImage> red = icon->Render(8, 8, 0xFFFF0000u, 0);
  EXPECT_EQ(PixelAt(red.get(), 0, 4), 0xFFFF0000u);
}

TEST(VectorIcons, LayersNeedASizeAndAReadablePath) {
  auto ini = Sheet(
      "[icons]\nobject Flat:vi\n size=0,9\n object l:vl\n  path=m0,0 l1,1 l0,1\n end\nend\n"
      "object Broken:vi\n object a:vl\n  path=m0,0 A1,1\n end\n object b:vx\n  path=m0,0 l1,0 l0,1\n end\nend\n"
      "object Mixed:vi\n size=4,4\n color=#00FF00\n object a:vl\n  path=q\n end\n"
      " object b:vl\n  path=m0,0 l4,0 l0,4 l-4,0\n  color=#0000FF\n  pos=1,1\n  scale=0.5,0.5\n end\nend\n");
  auto icon = MakeRef<TVectorIcon>();
  EXPECT_FALSE(icon->Load(IconNode(ini.get(), u"Flat")));
  EXPECT_FALSE(icon->Load(IconNode(ini.get(), u"Broken")));
  ASSERT_TRUE(icon->Load(IconNode(ini.get(), u"Mixed")));
  EXPECT_EQ(icon->LayerCount, 1);
  // A 2 x 2 square at (1, 1) of a 4 x 4 icon drawn at 8 x 8: pixels 2..5.
  Ref<TImage> image = icon->Render(8, 8, 0xFFFF0000u, 0);
  EXPECT_EQ(PixelAt(image.get(), 3, 3), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(image.get(), 0, 0), 0x0000FF00u);  // the icon's colour, transparent
  EXPECT_EQ(icon->Render(0, 8, 0, 0), nullptr);
}
