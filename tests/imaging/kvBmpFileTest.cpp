/*
 * Decodes BMP files and icon DIBs and checks pixels, formats and refusals. One test walks a corpus
 * on disk and compares each picture with a stored PAM copy; the others build their bytes in memory
 * from a TBmpSpec that names just the fields that matter, wrap them in a stream and call a loader.
 * Success gives a bitmap or a store, while refusal gives null with the stream position unchanged,
 * which the refusal tests check along with the result.
 */
#include "imaging/kvBmpFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "imaging/BmpTestBytes.h"
#include "imaging/kvImageLoaders.h"
#include "qelimg/QelImgTool.h"

namespace qel {
namespace {

using namespace bmptest;

std::string BmpPath(const std::string& name) { return std::string(QEL_TEST_DATA) + "/bmp/" + name; }

// Every file of the corpus, opened by name through the loader registry as the player opens a
// show's pictures, shows what Pillow or ImageMagick saw in it. 16-bit channels are compared in
// the bits the file keeps: readers widen them in their own ways.
TEST(BmpFile, CorpusDecodesAsTheIndependentReadersSawIt) {
  // Each line of cases.txt holds a file name without extension and the bits kept for red, green
  // and blue. Blank lines and lines starting with # are skipped.
  std::istringstream cases(FileBytes(BmpPath("cases.txt")));
  int files = 0;
  for (std::string line; std::getline(cases, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    int bits[3];
    fields >> name >> bits[0] >> bits[1] >> bits[2];
    SCOPED_TRACE(name);
    ++files;
    Ref<TImage> image = qelimg::DecodeFile(BmpPath(name + ".bmp"));
    ASSERT_TRUE(image);
    TPam seen, want;
    ASSERT_TRUE(ParsePam(qelimg::PamBytes(*image), seen));
    ASSERT_TRUE(ParsePam(FileBytes(BmpPath(name + ".pam")), want));
    ASSERT_EQ(seen.Width, want.Width);
    ASSERT_EQ(seen.Height, want.Height);
    for (size_t i = 0; i < want.Rgba.size(); ++i) {
      // Rgba holds four bytes per pixel, so i % 4 is the channel. Alpha, channel 3, is compared in
      // full; a 5-bit channel is shifted by 3 and compared in its high bits.
      const int kept = (i % 4) == 3 ? 8 : bits[i % 4];
      ASSERT_EQ(seen.Rgba[i] >> (8 - kept), want.Rgba[i] >> (8 - kept)) << "byte " << i;
    }
  }
  // If cases.txt were missing or empty, the loop would run zero times and pass, so the count is
  // checked. Adding or removing a corpus entry means changing this number.
  EXPECT_EQ(files, 13);
}

// Indexed pixels are resolved through the palette into 24 bits. At 16 bits the layout is 5-5-5
// unless masks are given, and then green decides: 0x07E0 has six bits and selects 5-6-5, 0x03E0
// has five.
TEST(BmpFile, PixelFormatsFollowDepthAndGreenMask) {
  struct Case {
    TBmpSpec Spec;
    TPixelFormat** Format;
  } cases[] = {
      {{.Bits = 8, .ColorInfo = std::vector<uint32_t>(256)}, &pfR8G8B8},
      {{.Bits = 16}, &pfX1R5G5B5},
      {{.Bits = 16, .Compression = 3, .ColorInfo = {0xF800, 0x07E0, 0x001F}}, &pfR5G6B5},
      {{.Bits = 16, .Compression = 3, .ColorInfo = {0x7C00, 0x03E0, 0x001F}}, &pfX1R5G5B5},
      {{.Bits = 24}, &pfR8G8B8},
      {{.Bits = 32, .Compression = 3, .ColorInfo = {0xFF0000, 0xFF00, 0xFF}}, &pfA8R8G8B8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Spec.Bits);
    auto stream = StreamOf(BmpBytes(c.Spec));
    Ref<TDirectBitmap> b = LoadBmpFromStream(stream.get(), true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat, *c.Format);
  }
}

// Each refusal is quiet: nil, and the stream back where the decoder found it (after a prefix
// here), so that the next loader sees the file whole.
TEST(BmpFile, RefusedFilesLeaveTheStreamWhereItWas) {
  // A run of nine pixels of index 1, then the end-of-bitmap code 00 01. The length is given
  // because a zero byte would otherwise end the literal.
  const std::string rleRunPastTheEnd{"\x09\x01\x00\x01", 4};
  // A single run of two pixels, after which the data stops without an end code.
  const std::string rleWithoutEnd{"\x02\x01", 2};
  // Some limits in numbers: -2^31 has no positive counterpart in 32 bits, so it cannot be turned
  // into a row count; 65536 x 4096 is 2^28 pixels; 100 rows of 300 bytes need 30000 bytes where
  // 400 are given; 64 rows of 64 indexes need 4096 where one is given.
  struct Case {
    const char* Why;
    std::string Bytes;
  } cases[] = {
      {"not BM", "BN" + BmpBytes({}).substr(2)},
      {"file size field past the stream", BmpBytes({.FileSizeExtra = 1})},
      {"width 0", BmpBytes({.Width = 0})},
      {"height 0", BmpBytes({.Height = 0, .Pixels = "x"})},
      {"two planes", BmpBytes({.Planes = 2})},
      {"compression 6", BmpBytes({.Compression = 6})},
      {"no depth", BmpBytes({.Bits = 0, .Pixels = "x"})},
      {"depth 7", BmpBytes({.Bits = 7})},
      {"header shorter than read", BmpBytes({.HeaderSize = 12})},
      {"height -2^31", BmpBytes({.Height = INT32_MIN, .Pixels = "x"})},
      {"more pixels than the cap", BmpBytes({.Width = 1 << 16, .Height = 1 << 12, .Pixels = "x"})},
      {"rows that cannot be in the stream", BmpBytes({.Width = 100, .Height = 100, .Pixels = std::string(400, 'x')})},
      {"index rows that cannot be in the stream",
       BmpBytes({.Width = 64, .Height = 64, .Bits = 8, .ColorInfo = std::vector<uint32_t>(256), .Pixels = "x"})},
      {"short palette", BmpBytes({.Bits = 8, .ColorInfo = std::vector<uint32_t>(3), .Pixels = "x"})},
      {"green mask 0xFF", BmpBytes({.Bits = 16, .Compression = 3, .ColorInfo = {0xF800, 0xFF, 0x1F}})},
      {"32 bits run-length", BmpBytes({.Bits = 32, .Compression = 1})},
      {"JPEG inside", BmpBytes({.Compression = 4})},
      {"RLE8 at 4 bits", BmpBytes({.Bits = 4, .Compression = 1, .ColorInfo = std::vector<uint32_t>(16)})},
      {"RLE run past the last index",
       BmpBytes({.Bits = 8, .Compression = 1, .ColorInfo = std::vector<uint32_t>(256), .Pixels = rleRunPastTheEnd})},
      {"RLE data without an end",
       BmpBytes({.Bits = 8, .Compression = 1, .ColorInfo = std::vector<uint32_t>(256), .Pixels = rleWithoutEnd})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    auto stream = StreamOf("pre" + c.Bytes);
    // Starting at 3 exposes a loader that rewinds to 0 instead of to its own start. The second
    // loader reads the same stream, so it relies on the first having put the position back.
    stream->SetPosition(3);
    EXPECT_FALSE(LoadBmpFromStream(stream.get(), true));
    EXPECT_EQ(stream->GetPosition(), 3);
    EXPECT_FALSE(LoadBmpFile(stream.get(), u"a.bmp", {}));
    EXPECT_EQ(stream->GetPosition(), 3);
  }
}

// The last row may come without its padding; only pixels that are missing refuse a file.
TEST(BmpFile, LastRowWithoutPaddingIsEnough) {
  // A row holds 3 bytes and is padded to 4. The first stored row has its padding and the last does
  // not, so there are 7 bytes instead of 8. The zero is appended separately because inside the
  // literal it would end the string.
  std::string pixels = "\x01\x02\x03" + std::string(1, '\0') + "\x04\x05\x06";  // 1 x 2, 24 bits
  auto stream = StreamOf(BmpBytes({.Width = 1, .Pixels = pixels}));
  Ref<TDirectBitmap> b = LoadBmpFromStream(stream.get(), true);
  ASSERT_TRUE(b);
  // Rows are stored bottom-up, so the colour that comes last in the file is the top row.
  EXPECT_EQ(b->ColorRows[0][0], (TFColor{4, 5, 6}));
  EXPECT_EQ(b->ColorRows[1][0], (TFColor{1, 2, 3}));
}

TEST(BmpFile, IndexesPastTheColoursUsedAreBlack) {
  std::vector<uint32_t> palette(16, 0x00AABBCC);
  const std::string rows = std::string("\x0F\xC8", 2) + std::string(2, '\0');  // indexes 15 and 200
  // Sixteen colours are declared, so index 15 is the last valid one. Index 200 shows black and
  // does not refuse the file, unlike a palette shorter than the header promises. The two zero
  // bytes pad the row to 4.
  auto stream = StreamOf(BmpBytes({.Height = 1, .Bits = 8, .ClrUsed = 16, .ColorInfo = palette, .Pixels = rows}));
  Ref<TDirectBitmap> b = LoadBmpFromStream(stream.get(), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ColorRows[0][0], (TFColor{0xCC, 0xBB, 0xAA}));
  EXPECT_EQ(b->ColorRows[0][1], (TFColor{0, 0, 0}));
}

TEST(BmpFile, ThirtyTwoBitsWithoutAlphaBecomeOpaqueOnlyWhenAsked) {
  // The flag replaces an alpha of 0 by 255. A stored alpha of 7 is kept even though the flag is
  // set.
  struct Case {
    uint8_t StoredAlpha;
    bool Opaque;
    uint8_t Alpha;
  } cases[] = {{0, true, 255}, {0, false, 0}, {7, true, 7}};
  for (const Case& c : cases) {
    const std::string pixel{char(1), char(2), char(3), char(c.StoredAlpha)};
    auto stream = StreamOf(BmpBytes({.Width = 1, .Height = 1, .Bits = 32, .Pixels = pixel}));
    Ref<TDirectBitmap> b = LoadBmpFromStream(stream.get(), c.Opaque);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ColorARows[0][0], (TFColorA{1, 2, 3, c.Alpha}));
  }
}

TEST(BmpFile, LoaderStoreCarriesNameSizeAndFormat) {
  // A negative height marks rows stored top down; the store must report it as the positive 2.
  auto stream = StreamOf(BmpBytes({.Width = 3, .Height = -2}));
  Ref<TBitmapStore> store = LoadBmpFile(stream.get(), u"x.bmp", {});
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Name, u"x.bmp");
  EXPECT_EQ(store->Params.Size, (TPoint{3, 2}));
  EXPECT_EQ(store->Params.PixelFormat, pfR8G8B8);
}

// ---- icon DIBs ---------------------------------------------------------------------------------

// Mask rows: 1 bit a pixel, bottom-up, 1 = transparent, rows padded to 4 bytes.
std::string MaskRows(std::initializer_list<uint8_t> firstBytes) {
  std::string m;
  // The braces make a list of four characters, so the three zero bytes are kept. One leading byte
  // covers up to 8 pixels, and the highest bit is the leftmost.
  for (uint8_t b : firstBytes) m += std::string{char(b), 0, 0, 0};
  return m;
}

TEST(DibFile, IconDibsTakeHalfTheHeightAndTheirAlphaFromTheMask) {
  // 2 x 2; the mask's first stored row (the bottom one) hides its left pixel.
  const std::string mask = MaskRows({0x80, 0x00});
  // The mask hides the left pixel of the bottom row, which is the third value when counted from
  // the top. It applies where the colour data gives no alpha, and that includes 32-bit pixels
  // whose alpha is 0 throughout. Pixels with alpha 0x40 keep it and the mask is ignored. The 0x7F
  // in the palette's top byte must not show up as alpha.
  struct Case {
    const char* Why;
    TBmpSpec Spec;
    std::vector<uint8_t> Alpha;  // rows top down
  } cases[] = {
      {"24 bits", {.Bits = 24, .Pixels = std::string(16, '\x11')}, {255, 255, 0, 255}},
      {"8 bits", {.Bits = 8, .ColorInfo = std::vector<uint32_t>(256, 0x7F102030), .Pixels = std::string(8, '\0')},
       {255, 255, 0, 255}},
      {"32 bits, alpha all 0", {.Bits = 32, .Pixels = std::string(16, '\0')}, {255, 255, 0, 255}},
      {"32 bits with alpha", {.Bits = 32, .Pixels = std::string(16, '\x40')}, {0x40, 0x40, 0x40, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    auto stream = StreamOf(DibBytes(c.Spec, mask));
    Ref<TDirectBitmap> b = LoadDibFromStream(stream.get());
    ASSERT_TRUE(b);
    // The result has an alpha channel at every depth tried here, because the mask needs somewhere
    // to go.
    EXPECT_EQ(b->PixelFormat, pfA8R8G8B8);
    ASSERT_EQ(b->Height, 2);
    EXPECT_EQ((std::vector<uint8_t>{b->ColorARows[0][0].A, b->ColorARows[0][1].A, b->ColorARows[1][0].A,
                                    b->ColorARows[1][1].A}),
              c.Alpha);
  }
}

TEST(DibFile, ShortOrFlatIconDibsAreRefused) {
  struct Case {
    const char* Why;
    std::string Bytes;
  } cases[] = {
      {"mask cut short", DibBytes({.Bits = 24, .Pixels = std::string(16, '\0')}, MaskRows({0}))},
      {"colour rows cut short", DibBytes({.Bits = 24, .Pixels = std::string(9, '\0')}, "")},
      {"no colour row", InfoHeaderBytes({.Height = 1}) + std::string(16, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    auto stream = StreamOf(c.Bytes);
    EXPECT_FALSE(LoadDibFromStream(stream.get()));
    EXPECT_EQ(stream->GetPosition(), 0);
  }
}

}  // namespace
}  // namespace qel
