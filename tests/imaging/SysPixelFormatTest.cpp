/*
 * Checks that pixel format names turn into format objects and that converters between two formats
 * write the right pixels. Fmt turns a name into its shared TPixelFormat, GetPixelConverter takes
 * the destination format first and the source second, and the ConvertRow calls fill buffers that
 * the tests own. Single results are pinned by hand-computed values, while the kPairs table is run
 * on random rows against the pixref model. Formats and converters are handed out again on later
 * requests, so a test about a first request needs a name that the other tests do not use.
 */
#include "imaging/SysPixelFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/BoundedJoin.h"
#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/PixelReference.h"

namespace qel {
namespace {

TPixelFormat* Fmt(const std::string& name) { return GetPixelFormat(Utf8ToU(name)); }

TEST(PixelFormat, FlagsAndSizesFollowTheChannels) {
  // A lower-case colour letter means premultiplied, and it sets the flag even without an alpha
  // channel, as y8 shows. BitFields is expected where a channel does not fill whole bytes, so
  // A16R16G16B16 has none. Bytes are the bits rounded up: R4G4B4 has 12 bits and takes 2 bytes.
  struct Case {
    const char* Name;
    bool Color, Luminance, Alpha, Premultiplied, BitFields;
    int Bits, Bytes;
  };
  const Case cases[] = {
      {"A8r8g8b8", true, false, true, true, false, 32, 4},
      {"B5G5R5X1", true, false, false, false, true, 16, 2},
      {"Y8", false, true, false, false, false, 8, 1},
      {"A8", false, false, true, false, false, 8, 1},
      {"R8G8B8", true, false, false, false, false, 24, 3},
      {"A16R16G16B16", true, false, true, false, false, 64, 8},
      {"R4G4B4", true, false, false, false, true, 12, 2},
      {"y8", false, true, false, true, false, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPixelFormat* f = Fmt(c.Name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Name.View(), c.Name);
    EXPECT_EQ(f->HasColor, c.Color);
    EXPECT_EQ(f->HasLuminance, c.Luminance);
    EXPECT_EQ(f->HasAlpha, c.Alpha);
    EXPECT_EQ(f->Premultiplied, c.Premultiplied);
    EXPECT_EQ(f->HasBitFields, c.BitFields);
    EXPECT_EQ(f->BitsPerPixel, c.Bits);
    EXPECT_EQ(f->BytesPerPixel, c.Bytes);
  }
}

TEST(PixelFormat, NamesAndPairsYieldOneObjectEach) {
  EXPECT_EQ(Fmt("A8R8G8B8"), pfA8R8G8B8);
  EXPECT_EQ(Fmt("A8R8G8B8"), Fmt("A8R8G8B8"));
  // Case is part of the name, so the straight and the premultiplied layout are two formats
  // although their channels have the same widths and order.
  EXPECT_NE(Fmt("A8R8G8B8"), Fmt("A8r8g8b8"));
  TPixelConverter* c = GetPixelConverter(pfX8B8G8R8, pfA8R8G8B8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetPixelConverter(pfX8B8G8R8, pfA8R8G8B8), c);
  // A missing format on either side gives no converter and raises no assertion, unlike an invalid
  // name.
  EXPECT_EQ(GetPixelConverter(nullptr, pfA8R8G8B8), nullptr);
  EXPECT_EQ(GetPixelConverter(pfA8R8G8B8, nullptr), nullptr);
  // The class of the converter depends on the pair: equal formats are copied, a registered pair
  // gets its special class, whole-byte channels go through the byte converter, and a 5 or 6 bit
  // channel on either side needs the bit converter.
  EXPECT_TRUE(As<TDirectConvertor>(GetPixelConverter(pfR8G8B8, pfR8G8B8)));
  EXPECT_TRUE(As<TBGRAToPremulBGRA>(GetPixelConverter(pfA8r8g8b8, pfA8R8G8B8)));
  EXPECT_TRUE(As<TByteConvertor>(c));
  EXPECT_TRUE(As<TBitConvertor>(GetPixelConverter(pfA8R8G8B8, pfR5G6B5)));
}

TEST(PixelFormat, InvalidNamesAreAssertionFailures) {
  for (const char* name : {"a8R8G8B8", "A0", "8A", "", "A8Q8", "x8R8G8B8", "A8R"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "A8R") {
      // A pending letter without digits is dropped: the name is "A8".
      TConvertFormat f;
      EXPECT_TRUE(ParsePixelFormatName(name, f));
      EXPECT_EQ(f.Count, 1);
      continue;
    }
    // The whole text is compared, unit name and number included, so changing either in the
    // assertion breaks this test.
    EXPECT_EQ(AssertionText([&] { Fmt(name); }), "Assertion failed (SysPixelFormat, line 386)");
  }
  // Nothing was registered for them: a second request fails the same way.
  EXPECT_EQ(AssertionText([] { Fmt("A0"); }), "Assertion failed (SysPixelFormat, line 386)");
}

TEST(PixelFormat, ParsedChannelsAreStoredLeastSignificantFirst) {
  TConvertFormat f;
  ASSERT_TRUE(ParsePixelFormatName("X1R5G5b5", f));
  ASSERT_EQ(f.Count, 4);
  // Names are written from the most significant channel down, so the last letter lands in
  // Values[0] and the leading X in Values[3]. Letter keeps the case as written, while Kind is the
  // same for both cases.
  EXPECT_EQ(f.Values[0].Kind, kChannelB);
  EXPECT_TRUE(f.Values[0].Premultiplied);
  EXPECT_EQ(f.Values[0].Letter, 'b');
  EXPECT_EQ(f.Values[3].Kind, kChannelX);
  EXPECT_EQ(f.Values[3].Bits, 1);
}

TEST(PixelFormat, TheWindowsSixteenBitLayoutsPutRedHigh) {
  TConvertFormat f;
  ASSERT_TRUE(ParsePixelFormatName(pfR5G6B5->Name.View(), f));
  EXPECT_EQ(f.Values[2].Kind, kChannelR);
  std::array<uint8_t, 2> red565{}, red555{};
  const uint32_t red = 0xFFFF0000u;
  const auto* redBytes = reinterpret_cast<const uint8_t*>(&red);
  GetPixelConverter(pfR5G6B5, pfA8R8G8B8)->ConvertRow8(red565.data(), redBytes, 0, 0, 1);
  GetPixelConverter(pfX1R5G5B5, pfA8R8G8B8)->ConvertRow8(red555.data(), redBytes, 0, 0, 1);
  // The low byte comes first in memory. Red 255 shrinks to 31, which gives 31 << 11 = 0xF800 in
  // the 565 layout and 31 << 10 = 0x7C00 in the 555 layout, where the unused top bit stays 0.
  EXPECT_EQ(red565[0] | red565[1] << 8, 0xF800);
  EXPECT_EQ(red555[0] | red555[1] << 8, 0x7C00);
}

// ---- conversions against the reference model --------------------------------------------------

struct Pair {
  // Destination comes first, in the same order as the arguments of GetPixelConverter and
  // pixref::ConvertPixel.
  const char* Dest;
  const char* Source;
};

// Every registered pair, then generic ones of each converter kind.
const Pair kPairs[] = {
    {"B8G8R8", "A8"},         {"R8G8B8", "A8"},         {"B8G8R8", "Y8"},         {"R8G8B8", "Y8"},
    {"A8B8G8R8", "B8G8R8"},   {"A8R8G8B8", "R8G8B8"},   {"B8G8R8", "A8B8G8R8"},   {"R8G8B8", "A8R8G8B8"},
    {"R8G8B8", "R5G6B5"},     {"R8G8B8", "X1R5G5B5"},   {"A8r8g8b8", "R8G8B8"},   {"A8b8g8r8", "B8G8R8"},
    {"A8r8g8b8", "A8R8G8B8"}, {"A8b8g8r8", "A8B8G8R8"}, {"A8R8G8B8", "A8r8g8b8"}, {"A8B8G8R8", "A8b8g8r8"},
    {"R5G6B5", "A8"},         {"R5G6B5", "Y8"},         {"X1R5G5B5", "A8"},       {"X1R5G5B5", "Y8"},
    {"B5G6R5", "A8"},         {"B5G6R5", "Y8"},         {"B5G5R5X1", "A8"},       {"B5G5R5X1", "Y8"},
    // generic byte-wise
    {"X8B8G8R8", "A8R8G8B8"}, {"A8B8G8R8", "R8G8B8"},   {"Y8", "A8R8G8B8"},       {"A8R8G8B8", "Y8"},
    {"A8b8g8r8", "A8r8g8b8"}, {"R8G8B8", "A8r8g8b8"},   {"A8R8G8B8", "X8B8G8R8"}, {"R8G8B8", "R8G8B8"},
    // generic bit-wise
    {"A8R8G8B8", "R5G6B5"},   {"A8R8G8B8", "X1R5G5B5"}, {"R5G6B5", "A8R8G8B8"},   {"X1R5G5B5", "R8G8B8"},
    {"R8G8B8", "B5G6R5"},     {"A8B8G8R8", "B5G5R5X1"}, {"B5G6R5", "R5G6B5"},     {"R8G8B8", "R4G4B4"},
    {"A8R8G8B8", "A1R5G5B5"}, {"A8R8G8B8", "A16R16G16B16"}, {"A16R16G16B16", "A8R8G8B8"}, {"R3G3B2", "R8G8B8"},
    // premultiplied and straight across different layouts
    {"A8b8g8r8", "A8R8G8B8"}, {"A8R8G8B8", "A8b8g8r8"}, {"A8r8g8b8", "A8B8G8R8"}, {"A8B8G8R8", "A8r8g8b8"},
};

TEST(PixelConverter, EveryPairMatchesTheReferenceOnRandomRows) {
  // An odd count leaves a remainder for a loop that handles pixels in groups of two, four or
  // eight.
  constexpr int kPixels = 131;
  uint32_t seed = 1;
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(p.Dest) + " <- " + p.Source);
    const int sb = pixref::PixelBytes(p.Source), db = pixref::PixelBytes(p.Dest);
    ASSERT_EQ(Fmt(p.Dest)->BytesPerPixel, db);
    // Each pair gets its own seed, counted up from 1, so a failing row comes out the same on the
    // next run as long as the order of kPairs is kept.
    std::vector<uint8_t> source = pixref::RandomBytes(size_t(kPixels * sb), seed++);
    // Alpha 0 and 255 are the special cases of the premultiplying pairs.
    if (sb == 4) {
      // Bytes 3 and 7 are the top bytes of the first two pixels, which is where the layouts with a
      // leading A keep their alpha.
      source[3] = 0;
      source[7] = 255;
    }
    // The 8 extra bytes hold 0xCD and must still hold it after the conversion, which catches a
    // converter that writes beyond the last pixel.
    std::vector<uint8_t> expected(size_t(kPixels * db)), actual(size_t(kPixels * db) + 8, 0xCD);
    for (int i = 0; i < kPixels; ++i)
      pixref::ConvertPixel(p.Dest, p.Source, &source[size_t(i * sb)], &expected[size_t(i * db)]);
    TPixelConverter* c = GetPixelConverter(Fmt(p.Dest), Fmt(p.Source));
    ASSERT_NE(c, nullptr);
    c->ConvertRow8(actual.data(), source.data(), 0, 0, kPixels);
    for (int i = 0; i < kPixels * db; ++i)
      ASSERT_EQ(int(actual[size_t(i)]), int(expected[size_t(i)])) << "byte " << i << " of pixel " << i / db;
    for (size_t i = size_t(kPixels * db); i < actual.size(); ++i) ASSERT_EQ(actual[i], 0xCD) << "wrote past the run";
  }
}

TEST(PixelConverter, RowFormsCountDestinationPixelsAndSourceBytes) {
  const std::vector<uint8_t> source = {9, 9, 1, 2, 3, 4, 5, 6};  // two bytes skipped, then two pixels
  std::vector<TFColorA> rgba(4, TFColorA{0, 0, 0, 0});
  // The third argument counts pixels in the destination, the fourth counts bytes in the source,
  // and the last is the number of pixels. Here the pixels go to rgba[2] and rgba[3] and are read
  // from source[2] on; rgba[1] must stay untouched. Alpha becomes 255 because the source has none.
  GetPixelConverter(pfA8R8G8B8, pfR8G8B8)->ConvertRow32(rgba.data(), source.data(), 2, 2, 2);
  EXPECT_EQ(rgba[1], (TFColorA{0, 0, 0, 0}));
  EXPECT_EQ(rgba[2], (TFColorA{1, 2, 3, 255}));
  EXPECT_EQ(rgba[3], (TFColorA{4, 5, 6, 255}));
  std::vector<TFColor> rgb(3, TFColor{0, 0, 0});
  GetPixelConverter(pfR8G8B8, pfR8G8B8)->ConvertRow24(rgb.data(), source.data(), 1, 2, 1);
  EXPECT_EQ(rgb[1], (TFColor{1, 2, 3}));
  std::vector<uint16_t> words(3, 0);
  GetPixelConverter(pfR5G6B5, pfY8)->ConvertRow16(words.data(), source.data(), 2, 0, 1);
  // The grey value 9 fills all three channels: 9 >> 3 is 1 for red and blue and 9 >> 2 is 2 for
  // green, so the word is 2048 + 64 + 1 = 2113.
  EXPECT_EQ(words[2], (9 >> 3) << 11 | (9 >> 2) << 5 | 9 >> 3);
}

TEST(PixelConverter, WorkedExamples) {
  auto convert32 = [](TPixelFormat* d, TPixelFormat* s, uint32_t in) {
    // Starting from 0 gives the bytes that a narrower destination does not write a known value.
    uint32_t out = 0;
    GetPixelConverter(d, s)->ConvertRow8(reinterpret_cast<uint8_t*>(&out), reinterpret_cast<const uint8_t*>(&in), 0,
                                         0, 1);
    return out;
  };
  // With alpha 128, 200 × 128 / 255 gives 100 and 100 × 128 / 255 gives 50. Alpha 0 clears the
  // colour as well, and alpha 255 leaves the pixel as it was.
  EXPECT_EQ(convert32(pfA8r8g8b8, pfA8R8G8B8, 0x80C86400u), 0x80643200u);
  EXPECT_EQ(convert32(pfA8r8g8b8, pfA8R8G8B8, 0x00C86400u), 0u);
  EXPECT_EQ(convert32(pfA8r8g8b8, pfA8R8G8B8, 0xFFC86401u), 0xFFC86401u);
  EXPECT_EQ(convert32(pfA8R8G8B8, pfA8r8g8b8, 0x80640000u), 0x80C70000u);  // 100 * 510 shr 8 = 199
  // A colour above its alpha saturates instead of wrapping.
  EXPECT_EQ(convert32(pfA8R8G8B8, pfA8r8g8b8, 0x80C80000u), 0x80FF0000u);
  EXPECT_EQ(convert32(pfX8B8G8R8, pfA8R8G8B8, 0x7F112233u), 0x00332211u);
  // Y8 takes the alpha byte of the source here, not a grey mixed from 0x11, 0x22 and 0x33. Only
  // one byte is written, hence the mask.
  EXPECT_EQ(convert32(pfY8, pfA8R8G8B8, 0x7F112233u) & 0xFF, 0x7Fu);

  uint8_t rgb[3];
  const uint16_t white = 0xFFFF;
  GetPixelConverter(pfR8G8B8, pfR5G6B5)->ConvertRow8(rgb, reinterpret_cast<const uint8_t*>(&white), 0, 0, 1);
  EXPECT_EQ((std::array<uint8_t, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(ScaleChannel(0, 5, 8), 0u);
  // The largest value of the narrow channel must reach the largest value of the wide one. A plain
  // shift would turn 31 of 5 bits into 248 and 1 of 1 bit into 128.
  EXPECT_EQ(ScaleChannel(1, 5, 8), 8u);
  EXPECT_EQ(ScaleChannel(31, 5, 8), 255u);
  EXPECT_EQ(ScaleChannel(63, 6, 8), 255u);
  EXPECT_EQ(ScaleChannel(1, 1, 8), 255u);
  EXPECT_EQ(ScaleChannel(0xAB, 8, 16), 0xABABu);
}

TEST(PixelConverter, ChannelsTooWideForTheTablesAreRefused) {
  EXPECT_NE(AssertionText([] { GetPixelConverter(pfA8, Fmt("A32")); }), "no assertion");
  // Pixels wider than 64 bits; a failed creation leaves nothing behind, so it fails again.
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(AssertionText([] { GetPixelConverter(pfA8R8G8B8, Fmt("X48R8G8B8")); }), "no assertion");
  // The same format always converts by copying, whatever its size.
  EXPECT_TRUE(As<TDirectConvertor>(GetPixelConverter(Fmt("X48R8G8B8"), Fmt("X48R8G8B8"))));
  // 64 bits with a wide ignored field is still fine.
  uint64_t wide = 0x0000000000FF8040ull;
  // X40R8G8B8 adds up to exactly 64 bits, with the colour in the low three bytes: FF, 80 and 40
  // come out unchanged and the missing alpha becomes 255.
  uint32_t out = 0;
  GetPixelConverter(pfA8R8G8B8, Fmt("X40R8G8B8"))
      ->ConvertRow8(reinterpret_cast<uint8_t*>(&out), reinterpret_cast<const uint8_t*>(&wide), 0, 0, 1);
  EXPECT_EQ(out, 0xFFFF8040u);
}

TEST(PixelConverter, RegistrationChecksItsArguments) {
  EXPECT_EQ(AssertionText([] { RegisterPixelConverter(pfA8, pfY8, nullptr); }),
            "Assertion failed (SysPixelFormat, line 286)");
  // Already registered: it has a destination.
  auto twice = MakeRef<TRGBToRGBA>();
  twice->DestFormat = AsCommonPixelFormat(pfA8);
  EXPECT_EQ(AssertionText([&] { RegisterPixelConverter(pfA8, pfY8, twice); }),
            "Assertion failed (SysPixelFormat, line 286)");
  // This converter is new and not null, so the missing destination format is the only thing left
  // to refuse.
  EXPECT_EQ(AssertionText([] { RegisterPixelConverter(nullptr, pfY8, MakeRef<TRGBToRGBA>()); }),
            "Assertion failed (SysPixelFormat, line 289)");
}

TEST(PixelFormatThreaded, ConcurrentFirstRequestsShareOneFormatAndConverter) {
  constexpr int kThreads = 8;
  // Each thread writes only to its own slot, so the arrays need no lock; they are read after
  // JoinAll.
  std::array<TPixelFormat*, kThreads> formats{};
  std::array<TPixelConverter*, kThreads> converters{};
  TestThreads threads;
  for (int i = 0; i < kThreads; ++i)
    threads.Start([&, i] {
      // No other test here names G6R5B5, so these threads race to create both the format and its
      // converter. The pointers must agree, because formats are compared by address.
      formats[size_t(i)] = GetPixelFormat(u"G6R5B5");
      converters[size_t(i)] = GetPixelConverter(pfA8R8G8B8, formats[size_t(i)]);
    });
  threads.JoinAll(10000);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(formats[size_t(i)], formats[0]);
    EXPECT_EQ(converters[size_t(i)], converters[0]);
  }
}

}  // namespace
}  // namespace qel
