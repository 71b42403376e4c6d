/*
 * Decodes PNG fixtures with TPNGObject and checks the planes, chunks, gamma table and errors that
 * result. Load leaves a decoded object to inspect, while LoadFailure reduces a load to the class
 * name of its exception. The list in expected.txt drives the broad comparison with a reference
 * decoder, and the smaller tests each pin one rule that a whole-plane checksum would not explain.
 * FilterRow, PaethPredictor, BytesForPixels and DecompressZLIB are also called directly, without a
 * file around them. The ct fixtures used for row arithmetic are 13 pixels wide and 11 high.
 */
#include "imaging/SysPng.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imaging/PngFixtures.h"

namespace qel {
namespace {

using namespace pngtest;

// Loads a fixture; the object is left as the load left it.
void Load(TPNGObject& png, const std::string& name) {
  Ref<TStream> s = StreamOf(FileBytes(name));
  png.LoadPngFromStream(*s);
}

// The class name of the exception the load raises, or "" when it succeeds.
std::string LoadFailure(const std::string& bytes) {
  TPNGObject png;
  Ref<TStream> s = StreamOf(bytes);
  try {
    png.LoadPngFromStream(*s);
  } catch (const Exception& e) {
    // A failed expectation here does not stop the function, so the class name is still returned
    // and compared by the caller.
    EXPECT_FALSE(e.Message().empty());
    return e.ClassName();
  }
  return "";
}

// A stream that cannot tell its size, as a pipe would not.
class TUnsizedStream : public TStringStream {
  QEL_CLASS(TUnsizedStream, TStringStream)

 public:
  using TStringStream::TStringStream;
  // Only the size is hidden; reading and positioning remain those of TStringStream.
  int64_t GetSize() override { return -1; }
};

// ---- the generated set ---------------------------------------------------------------------------

// Every colour type and depth, interlaced and not, each filter type, split IDATs, gamma,
// transparency, profiles, and the damaged files: decoded pixels must match the reference
// decoder's, damaged files must fail with the listed exception.
TEST(SysPng, GeneratedSetDecodesLikeTheReference) {
  std::ifstream list(PngPath("expected.txt"));
  ASSERT_TRUE(list.good());
  int decoded = 0, refused = 0;
  // A line holds the file name and a verdict. After "fail" comes the exception class; otherwise
  // come width, height and the checksums of the image, alpha plane, palette and profile, where "-"
  // means that there is none. The good lines carry two more fields, format and pixels, which the
  // loader tests read and this one ignores.
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string name, verdict;
    fields >> name >> verdict;
    SCOPED_TRACE(name);
    if (verdict == "fail") {
      std::string exception;
      fields >> exception;
      EXPECT_EQ(LoadFailure(FileBytes(name)), exception);
      ++refused;
      continue;
    }
    uint32_t width = 0, height = 0;
    std::string image, alpha, palette, profile;
    fields >> width >> height >> image >> alpha >> palette >> profile;
    TPNGObject png;
    // Catching here reports the file and goes on to the next one, so a single bad fixture does not
    // hide the rest.
    try {
      Load(png, name);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.ClassName() << ": " << e.what();
      continue;
    }
    EXPECT_EQ(png.PngWidth(), width);
    EXPECT_EQ(png.PngHeight(), height);
    TChunkIHDR& header = png.GetPngHeader();
    EXPECT_EQ(Crc(header.ImageData), image);
    EXPECT_EQ(CrcOrDash(header.ImageAlpha), alpha);
    const TChunkPLTE* plte = png.FindChunk<TChunkPLTE>();
    const auto colors = std::as_bytes(std::span(header.BitmapInfo.Colors));
    // Only the entries that PLTE supplied are hashed, at 4 bytes each. Without that chunk the
    // palette counts as absent, whatever Colors holds.
    EXPECT_EQ(plte ? Crc({reinterpret_cast<const uint8_t*>(colors.data()), static_cast<size_t>(plte->Count) * 4})
                   : "-",
              palette);
    // The load has already consumed its own stream, so the profile reader gets a new one.
    Ref<TStream> s = StreamOf(FileBytes(name));
    EXPECT_EQ(CrcOrDash(ReadPngIccProfile(*s)), profile);
    ++decoded;
  }
  // With an empty or shortened list the loop would pass without checking much; these lower bounds
  // make that fail.
  EXPECT_GT(decoded, 50);
  EXPECT_GT(refused, 25);
}

// ---- the chunk list -----------------------------------------------------------------------------

TEST(SysPng, ChunkListKeepsAncillaryChunksButNotChromaticitiesOrCompressedText) {
  TPNGObject png;
  Load(png, "ancillary.png");
  std::vector<std::string> names;
  for (const auto& c : png.Chunks) names.emplace_back(c->Name.data(), 4);
  // The list keeps the order of the file, and the checks on Chunks[1] and Chunks[3] below rely on
  // it.
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "tEXt", "tIME", "prVt", "tEXt", "IDAT", "IEND"}));

  auto* text = dynamic_cast<TChunktEXt*>(png.Chunks[1].get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Keyword, "Title");
  EXPECT_EQ(text->Text, "Lumetrix");
  auto* time = png.FindChunk<TChunktIME>();
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->Year, 2021);
  EXPECT_EQ(time->Month, 5);
  EXPECT_EQ(time->Day, 17);
  EXPECT_EQ(time->Second, 30);
  // An unregistered ancillary chunk keeps its raw data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.Chunks[3]->Data.data()), png.Chunks[3]->DataSize),
            "private");
}

TEST(SysPng, ASecondLoadReplacesTheFirst) {
  TPNGObject png;
  Load(png, "gamma_rgb8.png");
  Load(png, "ct0_d8_i1.png");
  EXPECT_EQ(png.PngWidth(), 13u);
  EXPECT_EQ(png.FindChunk<TChunkgAMA>(), nullptr);
  // The first file bends the table so that 128 maps to 186. The second has no gamma chunk, so the
  // table must be back to mapping each value to itself and not keep the old curve.
  EXPECT_EQ(png.GammaTable[128], 128);
  EXPECT_EQ(png.InterlaceMethod, 1);
}

TEST(SysPng, ReadsFromTheStreamPosition) {
  Ref<TStream> s = StreamOf("prefix" + FileBytes("ct2_d8_i0.png"));
  s->SetPosition(6);
  TPNGObject png;
  png.LoadPngFromStream(*s);
  EXPECT_EQ(png.PngWidth(), 13u);
  // Loading moved the position, so it is put back to the 6 bytes of "prefix" before the profile
  // reader starts.
  s->SetPosition(6);
  EXPECT_TRUE(ReadPngIccProfile(*s).empty());
}

TEST(SysPng, EmptyObjectHasNoHeaderAndNoRows) {
  TPNGObject png;
  EXPECT_EQ(png.PngWidth(), 0u);
  EXPECT_EQ(png.PngHeight(), 0u);
  EXPECT_EQ(png.PngScanLine(0), nullptr);
  EXPECT_EQ(png.GetTransparencyMode(), 0);
  // Width, height and scan lines answer with 0 or null when nothing is loaded, but asking for the
  // header throws, so a caller that may hold an empty object has to test the width first.
  EXPECT_THROW(png.GetPngHeader(), EPNGHeaderNotPresent);
}

TEST(SysPng, ScanLinesRunBottomUpInTheImageAndTopDownInTheAlphaPlane) {
  TPNGObject png;
  Load(png, "ct6_d8_i0.png");
  TChunkIHDR& h = png.GetPngHeader();
  EXPECT_EQ(h.BytesPerRow, 40);  // 13 × 3 bytes, rounded up to 4
  // The image plane is stored bottom row first: of 11 rows, row 0 starts at 10 × 40 = 400 and row
  // 10 at 0. The alpha plane has one byte per pixel, no padding and the top row first, so its row
  // 10 starts at 10 × 13 = 130. A row index past either end gives null.
  EXPECT_EQ(png.PngScanLine(0), h.ImageData.data() + 10 * 40);
  EXPECT_EQ(png.PngScanLine(10), h.ImageData.data());
  EXPECT_EQ(png.PngAlphaScanLine(10), h.ImageAlpha.data() + 10 * 13);
  EXPECT_EQ(png.PngScanLine(11), nullptr);
  EXPECT_EQ(png.PngAlphaScanLine(-1), nullptr);

  Load(png, "ct2_d8_i0.png");
  EXPECT_EQ(png.PngAlphaScanLine(0), nullptr);
}

// ---- gamma, palette and transparency -----------------------------------------------------------

TEST(SysPng, GammaTableFollowsTheGammaChunk) {
  TPNGObject png;
  Load(png, "gamma_rgb8.png");
  EXPECT_EQ(png.GammaTable[128], 186);  // round(255 × (128/255)^(1/2.2))
  EXPECT_EQ(png.GammaTable[0], 0);
  EXPECT_EQ(png.GammaTable[255], 255);

  // The chunk stores gamma times 100000. As 0.45455 × 2.2 is almost exactly 1, the exponent is
  // almost 1 too and each entry may differ from its index by no more than rounding.
  Load(png, "gamma_45455.png");
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(png.GammaTable[i], i, 1) << i;

  // A gamma chunk of the wrong length does not fail the load; it has no effect, and the table is
  // the plain one again.
  Load(png, "gamma_bad_length.png");
  for (int i = 0; i < 256; ++i) ASSERT_EQ(png.GammaTable[i], i) << i;
}

TEST(SysPng, TransparencyModeByColourTypeAndTransparencyChunk) {
  const struct {
    const char* File;
    // 0 means no transparency. 1 means that a pixel is either clear or opaque, through a colour
    // key or one clear palette entry. 2 means graded alpha, from an alpha channel or from palette
    // entries with values between 0 and 255.
    int32_t Mode;
  } cases[] = {
      {"ct2_d8_i0.png", 0},
      {"ct0_d8_i0.png", 0},
      {"ct3_d8_i0.png", 0},
      {"ct4_d8_i0.png", 2},
      {"ct6_d16_i1.png", 2},
      {"trns_key_ct2_d8_i0.png", 1},
      {"trns_key_ct0_d16_i0.png", 1},
      {"trns_palette_one_clear.png", 1},
      {"trns_palette.png", 2},
      // A single entry of alpha 128 is partial transparency, not a transparent entry.
      {"trns_palette_single.png", 2},
  };
  for (const auto& c : cases) {
    TPNGObject png;
    Load(png, c.File);
    EXPECT_EQ(png.GetTransparencyMode(), c.Mode) << c.File;
  }
}

TEST(SysPng, PaletteEntriesKeepTheirTransparencyValues) {
  TPNGObject png;
  Load(png, "trns_palette.png");
  EXPECT_EQ(png.FindChunk<TChunkPLTE>()->Count, 10);
  const auto& alpha = png.FindChunk<TChunktRNS>()->PaletteValues;
  EXPECT_EQ(alpha[3], 0);
  EXPECT_EQ(alpha[5], 128);
  EXPECT_EQ(alpha[7], 0);
  EXPECT_EQ(alpha[0], 255);
  // Entries without an alpha of their own read as opaque, even beyond the 10 colours of the
  // palette, up to index 255.
  EXPECT_EQ(alpha[8], 255);
  EXPECT_EQ(alpha[255], 255);
}

// The reference set compares whole planes; this pins the rule itself on one pixel.
TEST(SysPng, ColourKeyMatchesTheFullSixteenBitSample) {
  TPNGObject png;
  Load(png, "trns_key_ct2_d16_i0.png");
  EXPECT_EQ(png.PngAlphaScanLine(3)[4], 0);
  // Same high bytes as the key, other low bytes.
  EXPECT_EQ(png.PngAlphaScanLine(5)[5], 255);
  // Both pixels look the same in the stored 8-bit plane, yet only the first is clear. The key
  // therefore has to be compared before the samples are cut down to 8 bits, or the second pixel
  // would vanish as well.
  const uint8_t* key = png.PngScanLine(3) + 3 * 4;
  const uint8_t* near = png.PngScanLine(5) + 3 * 5;
  EXPECT_TRUE(std::equal(key, key + 3, near));
}

// ---- image data -----------------------------------------------------------------------------------

TEST(SysPng, InterlacedAndPlainFilesOfOnePictureGiveTheSameRows) {
  for (const char* stem : {"ct0_d1", "ct0_d2", "ct3_d4", "ct2_d16", "ct4_d8", "ct6_d16"}) {
    TPNGObject plain, interlaced;
    Load(plain, std::string(stem) + "_i0.png");
    Load(interlaced, std::string(stem) + "_i1.png");
    // Whole planes are compared, so the padding at the end of each row must match too, not just
    // the pixels.
    EXPECT_EQ(plain.GetPngHeader().ImageData, interlaced.GetPngHeader().ImageData) << stem;
    EXPECT_EQ(plain.GetPngHeader().ImageAlpha, interlaced.GetPngHeader().ImageAlpha) << stem;
  }
}

TEST(SysPng, ImageSplitOverManyChunksDecodesLikeOneChunk) {
  TPNGObject many, fewer;
  Load(many, "many_idat.png");
  Load(fewer, "empty_idat.png");
  // Chunk borders mean nothing to the decoder: the zlib stream runs on across them, so both files
  // must give the same plane.
  EXPECT_EQ(many.GetPngHeader().ImageData, fewer.GetPngHeader().ImageData);
}

TEST(SysPng, ShortZlibStreamLeavesTheMissingRowsZero) {
  TPNGObject png;
  Load(png, "short_zlib.png");
  for (int y = 4; y < 6; ++y) {
    // Rows 4 and 5 are the ones that the data does not reach. They must read as zeros and the load
    // must not throw, while row 0 shows that decoding did take place.
    const uint8_t* row = png.PngScanLine(y);
    EXPECT_TRUE(std::all_of(row, row + 10, [](uint8_t v) { return v == 0; })) << y;
  }
  EXPECT_NE(std::count(png.PngScanLine(0), png.PngScanLine(0) + 10, 0), 10);
}

TEST(SysPng, FileCutAnywhereIsRefused) {
  const std::string whole = FileBytes("trns_key_ct2_d8_i1.png");
  // The cuts run from an empty stream to one that lacks only its last byte, so even the closing
  // chunk has to be complete.
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::string failure = LoadFailure(whole.substr(0, n));
    ASSERT_TRUE(failure == "EPngUnexpectedEnd" || failure == "EPNGInvalidFileHeader") << n << " " << failure;
  }
  EXPECT_EQ(LoadFailure(whole), "");
}

TEST(SysPng, StreamOfUnknownSizeDecodesAndStillDetectsACutFile) {
  const std::string whole = FileBytes("many_idat.png");
  TPNGObject png, reference;
  Load(reference, "many_idat.png");
  auto s = MakeRef<TUnsizedStream>(whole);
  png.LoadPngFromStream(*s);
  EXPECT_EQ(png.GetPngHeader().ImageData, reference.GetPngHeader().ImageData);

  // The object already holds a picture here, and a load that fails on half the file must still
  // throw and not pass off the earlier result as a success.
  auto cut = MakeRef<TUnsizedStream>(whole.substr(0, whole.size() / 2));
  EXPECT_THROW(png.LoadPngFromStream(*cut), EPngUnexpectedEnd);
  // A length that promises far more than arrives fails on the short read.
  auto lying = MakeRef<TUnsizedStream>(FileBytes("length_past_end.png"));
  EXPECT_THROW(png.LoadPngFromStream(*lying), EPngUnexpectedEnd);
}

TEST(SysPng, FilterRowUndoesEachFilterAndRefusesUnknownTypes) {
  // Row of 6 bytes with 3 bytes per pixel over a previous row whose two pixels are equal, so
  // that Paeth takes the left neighbour for the second pixel.
  const uint8_t prev[6] = {10, 20, 30, 10, 20, 30};
  const struct {
    uint8_t Type;
    uint8_t Want[6];
  } cases[] = {
      {0, {1, 2, 3, 4, 5, 6}},
      {1, {1, 2, 3, 5, 7, 9}},
      {2, {11, 22, 33, 14, 25, 36}},
      {3, {6, 12, 18, 4 + (10 + 6) / 2, 5 + (20 + 12) / 2, 6 + (30 + 18) / 2}},
      {4, {11, 22, 33, 4 + 11, 5 + 22, 6 + 33}},
  };
  for (const auto& c : cases) {
    // The filter type sits in front of the row, so the buffer has 7 bytes while the length passed
    // on is 6.
    uint8_t row[7] = {c.Type, 1, 2, 3, 4, 5, 6};
    FilterRow(row, prev, 6, 3);
    EXPECT_TRUE(std::equal(row + 1, row + 7, c.Want)) << int(c.Type);
  }
  uint8_t row[7] = {5, 1, 2, 3, 4, 5, 6};
  EXPECT_THROW(FilterRow(row, prev, 6, 3), EPNGInvalidFilter);
}

// Rows are undone a whole pixel at a time where that is faster; every pixel size and filter type
// must still give what the byte-by-byte rule gives, including rows that end mid-pixel.
TEST(SysPng, FilterRowMatchesTheByteRuleForEveryPixelSize) {
  // The fixed seed makes the rows the same on each run.
  std::minstd_rand random(11);
  for (int32_t bpp = 1; bpp <= 8; ++bpp)
    for (int32_t n : {bpp, 5 * bpp, 37 * bpp + (bpp > 2 ? 1 : 0)})
      for (uint8_t type = 1; type <= 4; ++type) {
        std::vector<uint8_t> prev(static_cast<size_t>(n)), row(static_cast<size_t>(n) + 1);
        for (auto& v : prev) v = uint8_t(random());
        for (auto& v : row) v = uint8_t(random());
        row[0] = type;
        std::vector<uint8_t> want(row.begin() + 1, row.end());
        for (int32_t i = 0; i < n; ++i) {
          const bool left = i >= bpp;
          // want is undone in place, so want[i - bpp] already holds the final value that the
          // filter needs. The sums are taken as int and cut to a byte only at the end, since
          // filter arithmetic wraps at 256.
          const uint8_t a = left ? want[size_t(i - bpp)] : 0, b = prev[size_t(i)], c = left ? prev[size_t(i - bpp)] : 0;
          const int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : PaethPredictor(a, b, c);
          want[size_t(i)] = uint8_t(want[size_t(i)] + pred);
        }
        FilterRow(row.data(), prev.data(), n, bpp);
        ASSERT_EQ(std::vector<uint8_t>(row.begin() + 1, row.end()), want) << bpp << " " << n << " " << int(type);
      }
}

TEST(SysPng, PaethPredictorPrefersLeftThenAboveThenUpperLeft) {
  // The estimate is left + above - upper-left, and the neighbour closest to it wins. For 3, 1, 0
  // it is 4, at distances 1, 3 and 4. For 8, 2, 4 it is 6, and left ties with upper-left at 2, so
  // left is taken.
  EXPECT_EQ(PaethPredictor(3, 1, 0), 3);  // left nearest the estimate
  EXPECT_EQ(PaethPredictor(1, 3, 0), 3);  // above nearest
  EXPECT_EQ(PaethPredictor(5, 9, 7), 7);  // upper-left nearest
  EXPECT_EQ(PaethPredictor(1, 1, 0), 1);  // left and above tie
  EXPECT_EQ(PaethPredictor(8, 2, 4), 8);  // left and upper-left tie
  EXPECT_EQ(PaethPredictor(0, 6, 2), 6);  // above and upper-left tie
}

TEST(SysPng, BytesForPixelsAndPixelInfo) {
  // Rows are rounded up to whole bytes: 13 pixels of 1 bit need 2 bytes, and 13 of 4 bits are 52
  // bits, so 7 bytes. Colour type 5 does not exist and gives 0.
  EXPECT_EQ(BytesForPixels(13, 0, 1), 2);
  EXPECT_EQ(BytesForPixels(13, 3, 4), 7);
  EXPECT_EQ(BytesForPixels(13, 2, 16), 78);
  EXPECT_EQ(BytesForPixels(13, 4, 8), 26);
  EXPECT_EQ(BytesForPixels(13, 6, 16), 104);
  EXPECT_EQ(BytesForPixels(13, 5, 8), 0);

  TPNGObject png;
  Load(png, "ct6_d16_i0.png");
  EXPECT_EQ(png.GetPixelInfo().BytesPerRow, 104);
  EXPECT_EQ(png.GetPixelInfo().BytesPerPixel, 8);
  Load(png, "ct0_d2_i0.png");
  EXPECT_EQ(png.GetPixelInfo().BytesPerRow, 4);
  // Pixels smaller than a byte count as 1 byte, because the filters reach back by whole bytes.
  EXPECT_EQ(png.GetPixelInfo().BytesPerPixel, 1);
}

// ---- inflation and the profile --------------------------------------------------------------------

std::vector<uint8_t> Deflate(const std::string& text) {
  const std::string z = Deflated(text);
  return {z.begin(), z.end()};
}

TEST(SysPng, DecompressZlibInflatesWholeStreamsOnly) {
  const std::string text(100000, 'x');
  const std::vector<uint8_t> z = Deflate(text);

  TPngInflateResult ok = DecompressZLIB(z, text.size());
  EXPECT_TRUE(ok.Success);
  EXPECT_EQ(std::string(ok.Output.begin(), ok.Output.end()), text);

  // The second argument is the most output allowed. Exactly the full size passes; one byte less
  // fails and returns nothing, not a shortened result.
  TPngInflateResult capped = DecompressZLIB(z, text.size() - 1);
  EXPECT_FALSE(capped.Success);
  EXPECT_TRUE(capped.Output.empty());

  TPngInflateResult cut = DecompressZLIB(std::span(z).first(z.size() - 6), text.size());
  EXPECT_FALSE(cut.Success);
  EXPECT_FALSE(cut.ErrorText.empty());

  const uint8_t junk[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF};
  TPngInflateResult bad = DecompressZLIB(junk, 1000);
  EXPECT_FALSE(bad.Success);
  EXPECT_FALSE(bad.ErrorText.empty());
}

TEST(SysPng, ZlibErrorCarriesZlibsDescription) {
  try {
    TPNGObject png;
    Load(png, "zlib_corrupt.png");
    FAIL() << "loaded";
  } catch (const EPNGZLIBError& e) {
    const std::string text = e.what();
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    // That prefix is 91 characters long, and a longer text proves that a description follows
    // without fixing its words.
    EXPECT_EQ(text.rfind("Could not decompress the image because it contains invalid compressed data.\r\n"
                         " Description: ",
                         0),
              0u);
    EXPECT_GT(text.size(), 91u);
  }
}

TEST(SysPng, ProfileReaderGivesNothingForUnusableProfiles) {
  for (const char* name : {"iccp_method1.png", "ct2_d8_i0.png"}) {
    Ref<TStream> s = StreamOf(FileBytes(name));
    EXPECT_TRUE(ReadPngIccProfile(*s).empty()) << name;
  }
  Ref<TStream> notPng = StreamOf("GIF89a and so on, long enough");
  EXPECT_TRUE(ReadPngIccProfile(*notPng).empty());
  // The profile cut short inside its compressed data.
  const std::string whole = FileBytes("iccp.png");
  // The signature and the header chunk take 33 bytes, and the next chunk's length and name 8 more,
  // which leaves 200 bytes of profile data before the cut. The reader answers with an empty result
  // and does not throw.
  Ref<TStream> cut = StreamOf(whole.substr(0, 33 + 8 + 200));
  EXPECT_TRUE(ReadPngIccProfile(*cut).empty());
  // The image loads even though nobody could read its profile.
  TPNGObject png;
  EXPECT_NO_THROW(Load(png, "iccp_method1.png"));
}

TEST(SysPng, ExceptionTextsAreTheUsersTexts) {
  EXPECT_EQ(UToUtf8(EPNGIHDRNotFirst().Message()),
            "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
            "(IHDR chunk is not the first)");
  EXPECT_EQ(UToUtf8(EPngError().Message()), "There is no such palette entry.");
  // Class names matter as text, since LoadFailure returns them and expected.txt lists them;
  // renaming an exception means changing that list too.
  EXPECT_STREQ(EPngUnexpectedEnd().ClassName(), "EPngUnexpectedEnd");
}

}  // namespace
}  // namespace qel
