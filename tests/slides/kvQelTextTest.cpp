#include "slides/kvQelText.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/IniTestSupport.h"
#include "slides/kvQelObjectProps.h"

namespace qel {
namespace {

std::vector<UString> Lines(UStringView raw, bool caption) {
  auto lines = MakeRef<TStringList>();
  lines->Add(u"left over");
  ReadTextLines(raw, caption, lines.get());
  std::vector<UString> out;
  for (int32_t i = 0; i < lines->GetCount(); ++i) out.push_back(lines->GetString(i));
  return out;
}

TEST(TextObjectLines, NodeValuesBecomeLines) {
  struct Case {
    UStringView Raw;
    bool Caption;
    std::vector<UString> Want;
  };
  const std::vector<Case> cases = {
      {u"", false, {u" "}},
      {u"\"\"", false, {u" "}},
      {u"\"Hello\\nWorld\"", false, {u"Hello", u"World"}},
      {u"One\\nTwo\\nThree", true, {u"One"}},
      {u"C:\\\\Photos", false, {u"C:\\Photos"}},
      // A stray backslash is not an escape: the value stays as written.
      {u"50\\% off", false, {u"50\\% off"}},
      {u"\\n\\n", false, {u"", u"", u"", u" "}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.Raw, c.Caption), c.Want) << UToUtf8(c.Raw);
}

TEST(TextObjectRaster, FactorFollowsScaleAndKeepsTheLimits) {
  // 50 % of a 1080-pixel parent for a text 40 high.
  EXPECT_FLOAT_EQ(TextRasterFactor(50, 1080, 200, 40), 13.5f);
  // Never scaled by its key frames: factor 1, not 0; a broken measure gives 1 as well.
  EXPECT_EQ(TextRasterFactor(0, 1080, 200, 40), 1);
  EXPECT_EQ(TextRasterFactor(50, 1080, 200, 0), 1);
  // 1000 % on a 4320-pixel screen: 1080 would make the text 43,200 pixels high, so halved to 540
  // (21,600 high but 54,000 wide), and on until the picture fits 30,000 a side and 10 Mpx in all.
  const float f = TextRasterFactor(1000, 4320, 100, 40);
  EXPECT_LE(f * 100, kMaxTextPictureSide);
  EXPECT_LE(double(f) * f * 100 * 40, kMaxTextPicturePixels);
  EXPECT_GT(double(f) * 2 * f * 2 * 100 * 40, kMaxTextPicturePixels);
  EXPECT_EQ(f, 1080.0f / 4 / 4 / 2);
  // A very wide line is bounded by its width.
  EXPECT_LE(TextRasterFactor(100, 1000, 2000000, 10) * 2000000, kMaxTextPictureSide);
}

TEST(TextObjectRaster, LargestScaleComesFromScaleKeyFramesOnly) {
  Ref<TIniFile> doc = qeltest::ParseIni(
      "[S]\nobject t: Text\n"
      "  object kp: KeyPoint\n    Time=0\n    grps=4\n    ScaleX=-1000\n    ScaleY=300\n  end\n"
      "  object kp: KeyPoint\n    Time=500\n    grps=1\n    ScaleX=5000\n    Opacity=50\n  end\n"
      "end\n");
  auto props = MakeRef<TQelObjectProps>();
  props->Read(*TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")), TSlideTiming{3000, 0, 0});
  EXPECT_EQ(LargestKeyFrameScale(*props), 1000);
  ScaleKeyFrameScales(*props, 0.5);
  EXPECT_EQ(props->KeyFrames[0]->Value(4), -500);
  EXPECT_EQ(props->KeyFrames[0]->Value(5), 150);
  EXPECT_EQ(props->KeyFrames[1]->Value(4), 100);  // not a scale key frame: the default stays
  EXPECT_EQ(TIniList::ReadString(props->KeyFrames[0]->Node.get(), u"ScaleY", u""), u"150");
  EXPECT_EQ(LargestKeyFrameScale(*props), 500);
  // Without scale key frames the largest scale is 0 (and the raster factor then 1).
  auto bare = MakeRef<TQelObjectProps>();
  EXPECT_EQ(LargestKeyFrameScale(*bare), 0);
}

TEST(TextObjectColors, OnlyUniformColourChangesNeedAPicture) {
  TTextColors c;
  EXPECT_FALSE(c.Set(0, 0xFFFFFF));  // unchanged
  EXPECT_TRUE(c.Set(0, 0x0000FF));   // uniform before: the picture carried the colour
  EXPECT_FALSE(c.Set(2, 0x0000FF));  // uniform again after a non-uniform state
  c = TTextColors{};
  c.Set(1, 0x00FF00);                // hover differs: white picture, tinted when drawn
  EXPECT_FALSE(c.Set(0, 0x123456));  // a text colour change among non-uniform colours
  EXPECT_FALSE(c.Set(1, 0x123456));
  EXPECT_TRUE(c.Set(2, 0x123456));  // the colours become uniform: rasterised in that colour
  EXPECT_TRUE(c.Uniform());
}

}  // namespace
}  // namespace qel
