/*
 * Fixes the exact results of the colour helpers, mostly through tables of inputs and expected
 * values. A packed colour holds alpha in its top byte, then red, green and blue, whereas a pixel
 * record lists blue first; the first test ties the two together and the others build on that. Much
 * of the rest concerns rounding, which differs between averaging, interpolation and blending, so
 * one helper cannot simply replace another.
 */
#include "imaging/kvColorUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qel {
namespace {

// Copying the packed value into a record works because the low byte, blue, comes first in
// little-endian memory.
TEST(ColorUtils, PixelRecordsAreTheBytesOfAColourInMemory) {
  const TColor32 c = MakeColor32(0x11, 0x22, 0x33, 0x44);
  EXPECT_EQ(c, 0x44112233u);
  TFColorA px;
  std::memcpy(&px, &c, sizeof px);
  EXPECT_EQ(px.B, 0x33);
  EXPECT_EQ(px.G, 0x22);
  EXPECT_EQ(px.R, 0x11);
  EXPECT_EQ(px.A, 0x44);
  TFColor rgb;
  // Just the first three bytes are copied, so alpha is lost and has to be supplied again when
  // packing.
  std::memcpy(&rgb, &c, sizeof rgb);
  EXPECT_EQ(FColorToColor32(rgb, 0x44), c);
  EXPECT_TRUE(SameFColor(rgb, MakeFColor(0x11, 0x22, 0x33)));
  EXPECT_EQ(Color32RGB(c), 0x112233u);
  // COLORREF keeps red in its low byte.
  EXPECT_EQ(FColorToColorRef(rgb), 0x332211u);
  EXPECT_TRUE(SameFColor(ColorRefToFColor(0x332211u), rgb));
}

struct ParseCase {
  const char* Text;
  TColor32 Expected;
};

// The number of comma-separated parts selects the form: one is a colour, two a colour with alpha,
// three red, green and blue, four those with alpha. Empty text and five parts give the default,
// while an unreadable single part gives opaque black.
TEST(ColorUtils, ColourTextsParseInEachForm) {
  // A default that matches no parsed result shows which texts really fall back to it.
  const TColor32 def = 0x12345678;
  const ParseCase cases[] = {
      {"#FF0000", 0xFFFF0000},
      {"#ff8000", 0xFFFF8000},
      {"#FF0000,128", 0x80FF0000},
      {"#FF0000,#80", 0x80FF0000},
      {"#FF0000,", 0xFFFF0000},       // empty alpha: opaque
      {"#FF0000,abc", 0xFFFF0000},    // unreadable alpha: opaque
      {"#12345678", 0xFF345678},      // the low 24 bits
      {"#GG0000", 0xFF000000},        // unreadable hex: black
      {"255", 0xFFFF0000},            // COLORREF of pure red
      {"16711680", 0xFF0000FF},       // COLORREF 0xFF0000 is blue
      {"65280,64", 0x4000FF00},
      {"abc", 0xFF000000},
      {",", 0xFF000000},
      {"0,128,255", 0xFF0080FF},
      {"1, 2, 3", 0xFF010203},
      {"1,2,3,128", 0x80010203},
      {"1,2,3,", 0xFF010203},
      {"1,x,3", 0xFF010003},
      {"", def},
      {"1,2,3,4,5", def},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(ParseColor32(TByteString(c.Text), def), c.Expected) << c.Text;
}

// Values are limited to 0..255, so 300 becomes 255 and -5 becomes 0, where keeping the low byte
// would give 44 and 251. Numbers too large for 32 bits also end at 255. Leading zeros are no
// overflow: #00000080 is 128.
TEST(ColorUtils, ColourTextChannelsSaturateInsteadOfWrapping) {
  const ParseCase cases[] = {
      {"1,2,3,300", 0xFF010203},
      {"300,-5,2,-1", 0x00FF0002},
      {"99999999999,0,0", 0xFFFF0000},
      {"#FF0000,300", 0xFFFF0000},
      {"#FF0000,-1", 0x00FF0000},
      {"#FF0000,#1FF", 0xFFFF0000},
      {"#FF0000,#123456789", 0xFFFF0000},
      {"#FF0000,#00000080", 0x80FF0000},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(ParseColor32(TByteString(c.Text), 0), c.Expected) << c.Text;
}

// Both short forms pass zero as the default, so rejected text is indistinguishable from a colour
// written as transparent black.
TEST(ColorUtils, ShortFormsDefaultToTransparentBlack) {
  EXPECT_EQ(TextToColor32(u"#00FF00,#40"), 0x4000FF00u);
  EXPECT_EQ(TextToColor32(u""), 0u);
  EXPECT_EQ(ByteStringToColor32(TByteString("0,0,255")), 0xFF0000FFu);
  EXPECT_EQ(ByteStringToColor32(TByteString("1,2,3,4,5")), 0u);
}

struct ColorPair {
  TColor32 In, Out;
};

TEST(ColorUtils, PremultiplyScalesColourByAlpha) {
  const ColorPair cases[] = {
      {0x80FF0000, 0x80800000}, {0x00FFFFFF, 0x00000000}, {0xFF123456, 0xFF123456},
      {0x40FFFFFF, 0x40404040}, {0xFE010203, 0xFE000102}, {0x01FFFFFF, 0x01010101},
  };
  for (const ColorPair& c : cases) EXPECT_EQ(PremultiplyColor32(c.In), c.Out) << std::hex << c.In;
}

TEST(ColorUtils, AveragesRoundDownPerChannel) {
  EXPECT_EQ(AverageColor32(0x00000000, 0xFFFFFFFF), 0x7F7F7F7Fu);
  // Channel sums may pass 255 without spilling into their neighbours: alpha is (255 + 1) / 2 = 128
  // and blue (255 + 3) / 2 = 129.
  EXPECT_EQ(AverageColor32(0xFF0000FF, 0x01000003), 0x80000081u);
  TFColor avg = AverageFColor(MakeFColor(255, 1, 0), MakeFColor(254, 2, 7));
  EXPECT_TRUE(SameFColor(avg, MakeFColor(254, 1, 3)));
}

struct LerpCase {
  TColor32 C1, C2;
  // Counted in 256ths: 0 gives C1 and 256 gives C2.
  int32_t T;
  TColor32 Expected;
};

// The truncated step makes the direction matter: halfway from 0 to 255 is 127, but halfway from
// 255 to 0 is 255 - 127 = 128. Values of T outside 0..256 are held to the nearer end.
TEST(ColorUtils, LerpTruncatesTowardZeroAndHoldsTToItsRange) {
  const LerpCase cases[] = {
      {0x00000000, 0xFFFFFFFF, 128, 0x7F7F7F7F},
      {0xFFFFFFFF, 0x00000000, 128, 0x80808080},  // -127.5 truncates to -127
      {0x00000000, 0xFFFFFFFF, 1, 0x00000000},
      {0xFFFFFFFF, 0x00000000, 1, 0xFFFFFFFF},
      {0x12345678, 0x9ABCDEF0, 0, 0x12345678},
      {0x12345678, 0x9ABCDEF0, 256, 0x9ABCDEF0},
      {0x12345678, 0x9ABCDEF0, 300, 0x9ABCDEF0},
      {0x12345678, 0x9ABCDEF0, -5, 0x12345678},
  };
  for (const LerpCase& c : cases) EXPECT_EQ(LerpColor32(c.C1, c.C2, c.T), c.Expected) << c.T;
  TFColor mid = LerpFColor(MakeFColor(255, 0, 10), MakeFColor(0, 255, 10), 128);
  EXPECT_TRUE(SameFColor(mid, MakeFColor(128, 127, 10)));
}

struct BlendCase {
  TFColorA Pixel;
  TColor32 Color;
  TFColorA Expected;  // blue, green, red, alpha
};

// Two partly transparent layers join their coverage: alpha 128 over alpha 128 gives 128 + 128 - 64
// = 192. Unlike the interpolation above, a falling channel rounds down, so 255 blended halfway to
// 0 is 127 and not 128.
TEST(ColorUtils, BlendFollowsSourceOverForEachAlphaCase) {
  const BlendCase cases[] = {
      {{1, 2, 3, 4}, 0x00FFFFFF, {1, 2, 3, 4}},                // transparent colour: unchanged
      {{1, 2, 3, 200}, 0xFF102030, {0x30, 0x20, 0x10, 255}},   // opaque colour replaces
      {{1, 2, 3, 0}, 0x80FF0000, {0, 0, 255, 128}},            // onto nothing: the colour
      {{0, 0, 0, 255}, 0x80FF0000, {0, 0, 127, 255}},          // opaque pixel
      {{255, 255, 255, 255}, 0x80000000, {127, 127, 127, 255}},  // floors below zero
      {{0, 0, 0, 128}, 0x80FF0000, {0, 0, 169, 192}},
      {{10, 10, 10, 50}, 0x64C8C8C8, {155, 155, 155, 131}},
      {{255, 255, 255, 254}, 0xFEFFFFFF, {254, 254, 254, 255}},  // coverage 256 reads 255
  };
  for (const BlendCase& c : cases) {
    TFColorA px = c.Pixel;
    BlendColorToPixel(px, c.Color);
    EXPECT_EQ((std::array<int, 4>{px.B, px.G, px.R, px.A}),
              (std::array<int, 4>{c.Expected.B, c.Expected.G, c.Expected.R, c.Expected.A}))
        << std::hex << c.Color;
  }
}

// Runs through the partial alpha pairs and leaves out 0 and 255, which the table above covers.
// Rounding may cost white up to 8 steps, but a wrapped byte would land far lower. The joined alpha
// may not fall below either input.
TEST(ColorUtils, BlendingWhiteOntoWhiteNeverWrapsToDark) {
  for (int a = 1; a < 255; ++a)
    for (int b = 1; b < 255; ++b) {
      TFColorA px{255, 255, 255, static_cast<uint8_t>(b)};
      BlendColorToPixel(px, MakeColor32(255, 255, 255, static_cast<uint8_t>(a)));
      ASSERT_GE(px.R, 247) << a << " " << b;
      ASSERT_GE(px.A, std::max(a, b)) << a << " " << b;
    }
}

// The flag makes two colours with alpha 0 equal whatever their channels. Alpha 1 already counts as
// visible.
TEST(ColorUtils, TransparentColoursMatchOnlyWhenAskedTo) {
  EXPECT_FALSE(SameColor32(0x00FFFFFF, 0x00000000, false));
  EXPECT_TRUE(SameColor32(0x00FFFFFF, 0x00000000, true));
  EXPECT_FALSE(SameColor32(0x01FFFFFF, 0x00000000, true));
  EXPECT_TRUE(SameColor32(0x80123456, 0x80123456, false));
}

}  // namespace
}  // namespace qel
