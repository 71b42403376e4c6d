/*
 * Runs texts through the slide value readers and compares the results with tables of expected
 * values. TOneKey parses a one-key document around each text and hands its item to a reader, with
 * a nil item standing for a missing key. The helpers that need no document are called directly.
 * AdjustHSL is checked twice: against a round trip through RGBToHSL255 and HSLToRGB255, and
 * against pixel values written out as numbers.
 */
#include "slides/kvQelValues.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/IniTestSupport.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"

using namespace qel;

namespace {

// One key "v" holding the text; nil item for a missing value.
struct TOneKey {
  // A null value leaves doc empty, so Item() returns nullptr, while "" still parses a "v=" line.
  // The tables rely on this to tell a missing key from an empty one.
  explicit TOneKey(const char* value) {
    if (value) doc = qeltest::ParseIni(std::string("[S]\nv=") + value + "\n");
  }
  // The pointer leads into doc, so it must not outlive this object. A temporary TOneKey inside an
  // EXPECT line is fine, as it lives until the full expression ends.
  TIniItem* Item() const { return doc ? IniFindKey(doc.get(), u"S", u"v") : nullptr; }
  static TIniItem* IniFindKey(TIniFile* d, UStringView section, UStringView key) {
    return TIniList::FindKey(TIniList::FindSection(d, section), key);
  }
  Ref<TIniFile> doc;
};

TEST(ValueReaders, PointsTakeExactlyTwoItems) {
  // The two components differ, so a result shows which default was used: "x,5" has the right count
  // and replaces just the unreadable X, giving {7, 5}, while "10" has the wrong count and gives
  // {7, 8}.
  const TIntPoint def{7, 8};
  struct Case {
    const char* value;
    TIntPoint expected;
  } cases[] = {
      {"10,20", {10, 20}}, {"10,20,30", def}, {"10", def}, {"", def}, {nullptr, def}, {"x,5", {7, 5}}, {"-3, 4", {-3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadIniPoint(TOneKey(c.value).Item(), def), c.expected) << (c.value ? c.value : "nil");
}

TEST(ValueReaders, FloatVectorsFallBackWholeOrPerComponent) {
  const float def3[3] = {9, 8, 7};
  const float def4[4] = {1, 2, 3, 4};
  struct Case {
    const char* value;
    float three[3];
    float four[4];
  } cases[] = {
      {"1.5,2,x", {1.5f, 2, 7}, {1, 2, 3, 4}},
      {"1,2,3,4", {9, 8, 7}, {1, 2, 3, 4}},
      {"0.5,0.25,-1,2", {9, 8, 7}, {0.5f, 0.25f, -1, 2}},
      {"5,6,7", {5, 6, 7}, {1, 2, 3, 4}},
      {nullptr, {9, 8, 7}, {1, 2, 3, 4}},
  };
  // Each text goes to both readers. The item count decides first: "1.5,2,x" has three items, so
  // the three-float reader keeps 1.5 and 2 and takes 7 from def3[2], while the four-float reader
  // returns def4 whole.
  for (const Case& c : cases) {
    TOneKey key(c.value);
    // Left unset on purpose of the check: the readers have to write every component, for a nil
    // item too.
    float three[3], four[4];
    ReadIniFloat3(three, key.Item(), def3);
    ReadIniFloat4(four, key.Item(), def4);
    for (int i = 0; i < 3; i++) EXPECT_EQ(three[i], c.three[i]) << (c.value ? c.value : "nil") << " " << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(four[i], c.four[i]) << (c.value ? c.value : "nil") << " " << i;
  }
}

TEST(ValueReaders, ColoursFromTheColourTexts) {
  // In the four-number text the last item is alpha: "255,0,10,128" gives 0x80FF000A. Texts without
  // an alpha come out opaque, and five items are too many, so the default is returned.
  const TColor32 def = 0x11223344;
  struct Case {
    const char* value;
    TColor32 argb;
    TFColor rgb;
  } cases[] = {
      {"#FF8000", 0xFFFF8000, MakeFColor(255, 128, 0)},
      {"255,0,10,128", 0x80FF000A, MakeFColor(255, 0, 10)},
      {"255", 0xFFFF0000, MakeFColor(255, 0, 0)},  // a COLORREF: red in the low byte
      {"1,2,3,4,5", def, MakeFColor(0x22, 0x33, 0x44)},
      {nullptr, def, MakeFColor(0x22, 0x33, 0x44)},
  };
  for (const Case& c : cases) {
    TOneKey key(c.value);
    EXPECT_EQ(ReadIniColor32(key.Item(), def), c.argb) << (c.value ? c.value : "nil");
    TFColor out{};
    // This default repeats the low three bytes of def, so one row can describe the fallback of
    // both readers.
    ReadIniFColor(out, key.Item(), MakeFColor(0x22, 0x33, 0x44));
    EXPECT_EQ(out, c.rgb) << (c.value ? c.value : "nil");
  }
  TFColor fromInt{};
  // The lowest byte is red: 0x00332211 gives red 0x11, green 0x22 and blue 0x33.
  IntToFColor(fromInt, 0x00332211);
  EXPECT_EQ(fromInt, MakeFColor(0x11, 0x22, 0x33));
}

// The words add up as bits: Bold 1, Italic 2, Underline 4, StrikeOut 8. Items are not trimmed, so
// " Italic" after a comma and blank matches nothing and leaves 1; unknown words are skipped, so
// "StrikeOut,Bold,x" is 8 + 1 = 9.
TEST(ValueReaders, FontStyleWordsCompareExactly) {
  struct Case {
    const char* value;
    uint8_t style;
  } cases[] = {
      {"Bold,Italic", 3}, {"Bold, Italic", 1}, {"Underline,StrikeOut", 12}, {"bold", 0}, {"StrikeOut,Bold,x", 9}, {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadIniFontStyle(TOneKey(c.value).Item()), c.style) << (c.value ? c.value : "nil");
}

TEST(ValueReaders, SmallTextHelpers) {
  EXPECT_TRUE(IsOneText(u"1"));
  EXPECT_FALSE(IsOneText(u"1 "));
  EXPECT_FALSE(IsOneText(u"01"));
  UString text;
  // At most six decimals are kept and trailing zeros dropped: 2.5000001 rounds to 2.500000 and is
  // written as 2.5.
  FloatToText6(text, 2.5000001);
  EXPECT_EQ(text, u"2.5");
  FloatToText6(text, 1.0 / 3);
  EXPECT_EQ(text, u"0.333333");
}

TEST(ValueReaders, TextWithSizeNames) {
  struct Case {
    const char16_t* name;
    int32_t width, height;
    const char16_t* text;
  } cases[] = {
      {u"TextWithSize:320:240: Hello: World", 320, 240, u"Hello: World"},
      {u"TextWithSize: 10 : 20:x", 0, 20, u"x"},  // a blank after the width makes it unreadable
      {u"TextWithSize:a:b:", 0, 0, u""},
      {u"TextWithSize:5", 5, 0, u""},
      {u"TextWithSize:", 0, 0, u""},
  };
  for (const Case& c : cases) {
    // Start values that no row expects, so an output the parser fails to write shows up. Short
    // names must still reset all three, and colons after the height stay part of the text.
    UString text = u"old";
    int32_t w = -1, h = -1;
    ParseTextWithSizeKey(text, c.name, w, h);
    EXPECT_EQ(w, c.width) << TByteString::FromUnicode(c.name).View();
    EXPECT_EQ(h, c.height) << TByteString::FromUnicode(c.name).View();
    EXPECT_EQ(text, c.text) << TByteString::FromUnicode(c.name).View();
  }
}

TEST(ValueReaders, HslConversionsOnTheByteScales) {
  struct Case {
    int32_t r, g, b;
    int32_t h, s, l;
    int32_t backR, backG, backB;
  } cases[] = {
      {255, 0, 0, 0, 255, 128, 255, 1, 1},       // 127.5 rounds to even
      {128, 128, 128, 0, 0, 128, 128, 128, 128},  // grey keeps itself
      {0, 255, 0, 85, 255, 128, 1, 255, 1},
      {0, 0, 255, 170, 255, 128, 1, 1, 255},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {255, 255, 255, 0, 0, 255, 255, 255, 255},
  };
  for (const Case& c : cases) {
    int32_t a = c.r, b = c.g, d = c.b;
    // Both conversions work in place, so the way back starts from rounded bytes. Red has L 128
    // instead of 127.5, hence m1 = 256 / 255 - 1 = 1 / 255, and green and blue return as 1 rather
    // than 0.
    RGBToHSL255(a, b, d);
    EXPECT_EQ(a, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(b, c.s) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(d, c.l) << c.r << "," << c.g << "," << c.b;
    HSLToRGB255(a, b, d);
    EXPECT_EQ(a, c.backR) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(b, c.backG) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(d, c.backB) << c.r << "," << c.g << "," << c.b;
  }
}

// A 4 x 2 picture: what AdjustHSL makes of it is compared with the per-pixel conversion.
TEST(ValueReaders, AdjustHslShiftsThePixelsOfTheRectangle) {
  auto make = [](TPixelFormat* format) {
    Ref<TSysBitmap> b = CreateSysBitmap(4, 2, format);
    for (int32_t y = 0; y < 2; y++)
      for (int32_t x = 0; x < 4 * format->BytesPerPixel; x++) b->Row8(y)[x] = uint8_t(40 * x + 90 * y + 7);
    return b;
  };
  // Copies just Width * BytesPerPixel bytes of each row, so anything stored beyond the pixels does
  // not affect the comparison.
  auto snapshot = [](const TSysBitmap& b) {
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < b.Height; y++) bytes.insert(bytes.end(), b.Row8(y), b.Row8(y) + b.Width * b.BytesPerPixel());
    return bytes;
  };
  Ref<TSysBitmap> original = make(pfA8R8G8B8);

  // A full turn of hue changes nothing that a round trip would not.
  Ref<TSysBitmap> turn = make(pfA8R8G8B8);
  AdjustHSL(turn.get(), {0, 0, 4, 2}, 360, 0, 0);
  for (int32_t x = 0; x < 4; x++) {
    const TFColorA p = reinterpret_cast<const TFColorA*>(original->Row8(0))[x];
    int32_t r = p.R, g = p.G, b = p.B;
    RGBToHSL255(r, g, b);
    HSLToRGB255(r, g, b);
    const TFColorA q = reinterpret_cast<const TFColorA*>(turn->Row8(0))[x];
    EXPECT_EQ((std::vector<int32_t>{q.R, q.G, q.B, q.A}), (std::vector<int32_t>{r, g, b, p.A})) << x;
  }

  // Lightness +100% inside (1,0)-(3,1) only: white there, alpha kept, the rest untouched.
  Ref<TSysBitmap> light = make(pfA8R8G8B8);
  // Right and bottom are exclusive: this rectangle covers x = 1 and 2 of row 0.
  AdjustHSL(light.get(), {1, 0, 3, 1}, 0, 0, 100);
  for (int32_t y = 0; y < 2; y++)
    for (int32_t x = 0; x < 4; x++) {
      const TFColorA p = reinterpret_cast<const TFColorA*>(original->Row8(y))[x];
      const TFColorA q = reinterpret_cast<const TFColorA*>(light->Row8(y))[x];
      const bool inside = y == 0 && x >= 1 && x < 3;
      EXPECT_EQ(q, (inside ? TFColorA{255, 255, 255, p.A} : p)) << x << "," << y;
    }

  // Other formats, and no shift at all, are left alone.
  Ref<TSysBitmap> rgb = make(pfR8G8B8);
  const std::vector<uint8_t> before = snapshot(*rgb);
  AdjustHSL(rgb.get(), {0, 0, 4, 2}, 90, 50, 50);
  EXPECT_EQ(snapshot(*rgb), before);
  Ref<TSysBitmap> same = make(pfA8R8G8B8);
  // With no shift the bytes must match exactly, so the round trip has to be skipped; it would
  // alter some colours by rounding.
  AdjustHSL(same.get(), {0, 0, 4, 2}, 0, 0, 0);
  EXPECT_EQ(snapshot(*same), snapshot(*original));
}

// Pixels worked out by hand from the byte-scale HSL rules, one shift at a time. For instance
// (200, 100, 50) lightened by 20 %: H 14, S 153, L 125; dL = 20 * 256 / 100 = 51 gives L 176, so
// m2 = (176 + 153 - 176 * 153 / 255) / 255 = 0.8761 and m1 = 352 / 255 - m2 = 0.5043; red at hue
// 99 is m2 (223), green at hue 14 is m1 + (m2 - m1) * 14 / 42.5 (160), blue at hue 184 is m1 (129).
TEST(ValueReaders, AdjustHslMovesHueSaturationAndLightnessByHand) {
  // Percentages scale by 256 / 100 and lose their fraction. For "blue light -30", 76.8 becomes 76,
  // so L falls from 120 to 44; with S 170 the largest component is 44 * (1 + 170 / 255) = 73.3,
  // giving blue 73.
  struct Case {
    const char* what;
    uint8_t r, g, b;
    int32_t hue, saturation, lightness;
    uint8_t wantR, wantG, wantB;
  } cases[] = {
      // Hue: 60 degrees are 42 steps of 256; red turns towards yellow, and back past blue.
      {"red +60", 255, 0, 0, 60, 0, 0, 255, 252, 1},
      {"red -120", 255, 0, 0, -120, 0, 0, 7, 1, 255},  // -85 steps: hue 171
      {"orange +90", 200, 100, 50, 90, 0, 0, 75, 200, 50},
      {"blue +200", 40, 80, 200, 200, 0, 0, 191, 200, 40},
      {"grey +90", 128, 128, 128, 90, 0, 0, 128, 128, 128},  // no saturation, no hue
      // Saturation.
      {"orange sat -50", 200, 100, 50, 0, -50, 0, 137, 121, 113},
      {"pink sat +30", 150, 100, 100, 0, 30, 0, 187, 63, 63},
      // Lightness.
      {"orange light +20", 200, 100, 50, 0, 0, 20, 223, 160, 129},
      {"blue light -30", 40, 80, 200, 0, 0, -30, 15, 30, 73},
      {"orange light -100", 200, 100, 50, 0, 0, -100, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Ref<TSysBitmap> b = CreateSysBitmap(1, 1, pfA8R8G8B8);
    // Points into the bitmap itself, so the same pointer sets the pixel and reads the result. The
    // colour is filled in blue first, and alpha 77 has to survive every shift.
    auto* p = reinterpret_cast<TFColorA*>(b->Row8(0));
    *p = TFColorA{c.b, c.g, c.r, 77};
    AdjustHSL(b.get(), {0, 0, 1, 1}, c.hue, c.saturation, c.lightness);
    EXPECT_EQ((std::vector<int>{p->R, p->G, p->B, p->A}), (std::vector<int>{c.wantR, c.wantG, c.wantB, 77})) << c.what;
  }
}

}  // namespace
