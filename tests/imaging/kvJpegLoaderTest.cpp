/*
 * Checks JPEG header reading, scaled decoding, progress reports, limits on hostile lengths of scan
 * data, and extraction of embedded colour profiles. Inputs are fixture files, pictures encoded on
 * the spot, or files put together from segments. Decoding takes two steps: ReadJpegHeader fills a
 * TJpegLoader from a stream, then DecodeJpeg makes a bitmap from it, and failures surface as
 * assertions. Profile extraction needs no loader and works straight from a stream.
 */
#include "imaging/kvJpegLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/BitmapTestUtils.h"
#include "imaging/JpegTestBytes.h"
#include "imaging/JpegTestFiles.h"

namespace qel {
namespace {

using test::JpegFixture;
using test::StreamOf;

// INT_MAX sets no practical limit, so the whole stream is read. The local stream reference ends on
// return, so the loader must already have what a later decode needs.
Ref<TJpegLoader> LoaderOf(const std::string& bytes) {
  Ref<TJpegLoader> loader = MakeRef<TJpegLoader>();
  Ref<TMemoryStream> stream = StreamOf(bytes);
  ReadJpegHeader(loader.get(), *stream, INT_MAX);
  return loader;
}

// The fixtures share one size, 61 x 45, so the rows differ in what the header says about scan
// order and colour. CMYK and RGB files count as supported.
TEST(JpegLoader, HeaderGivesSizeAndLayout) {
  struct Case {
    const char* file;
    bool progressive, grey;
  } cases[] = {{"b420.jpg", false, false}, {"p420.jpg", true, false}, {"grey.jpg", false, true},
               {"pgrey.jpg", true, true},  {"cmyk.jpg", false, false}, {"rgb.jpg", false, false}};
  for (const Case& c : cases) {
    Ref<TJpegLoader> loader = LoaderOf(JpegFixture(c.file));
    EXPECT_EQ(loader->GetSize(), (TPoint{61, 45})) << c.file;
    EXPECT_EQ(loader->Progressive, c.progressive) << c.file;
    EXPECT_EQ(loader->JpegData->Grayscale, c.grey) << c.file;
    EXPECT_FALSE(loader->JpegData->UnsupportedColorSpace) << c.file;
  }
}

// The picture sits between foreign bytes: reading starts at 2 and must end at 2 plus the file
// size, leaving "tail" unread for whoever uses the stream next.
TEST(JpegLoader, HeaderReadStopsAtTheCountAndLeavesTheStreamAfterIt) {
  const std::string file = JpegFixture("b420.jpg");
  Ref<TMemoryStream> stream = StreamOf("xy" + file + "tail");
  stream->SetPosition(2);
  Ref<TJpegLoader> loader = MakeRef<TJpegLoader>();
  ReadJpegHeader(loader.get(), *stream, static_cast<int32_t>(file.size()));
  EXPECT_EQ(stream->GetPosition(), int64_t(2 + file.size()));
  EXPECT_EQ(loader->JpegData->Stream.Size, int32_t(file.size()));
  EXPECT_EQ(loader->GetSize(), (TPoint{61, 45}));
}

TEST(JpegLoader, BrokenHeadersFailWithTheJpegErrorAndEmptyOnesGiveNoSize) {
  // Nothing at all: no header, no failure.
  Ref<TJpegLoader> empty = LoaderOf("");
  EXPECT_EQ(empty->GetSize(), (TPoint{0, 0}));

  const std::string file = JpegFixture("b420.jpg");
  // The inputs are a bare start marker, a start marker followed by junk, a file cut at 100 bytes,
  // and a frame segment whose length of 1 is less than the 2 bytes the length field itself takes.
  for (const std::string& bytes : {test::kSOI, test::kSOI + std::string(200, '\x55'), file.substr(0, 100),
                                   std::string("\xFF\xD8\xFF\xC0\x00\x01", 6)}) {
    Ref<TJpegLoader> loader = MakeRef<TJpegLoader>();
    Ref<TMemoryStream> stream = StreamOf(bytes);
    EXPECT_THAT(AssertionText([&] { ReadJpegHeader(loader.get(), *stream, INT_MAX); }),
                testing::MatchesRegex("JPEG error #[0-9]+ \\(kvJpegLoader, line [0-9]+\\)"))
        << bytes.size();
    // A failed header leaves no half-read size behind.
    EXPECT_EQ(loader->GetSize(), (TPoint{0, 0}));
  }
}

TEST(JpegLoader, ScaledSizesRoundUpAndTheLoadersScaleStays) {
  test::JpegEncoding e;
  e.Width = e.Height = 100;
  e.Samples = test::SolidSamples(100, 100, {10, 200, 30});
  Ref<TJpegLoader> loader = LoaderOf(test::EncodeJpeg(e));
  // Set to a value that differs from most of the scales passed below, so a decode that stored its
  // argument here would show at the end.
  loader->Scale = 1;
  // The side is divided by 2 to the power of the scale and rounded up: 100 / 8 is 12.5, which
  // gives 13.
  const int32_t expected[] = {100, 50, 25, 13};
  for (int32_t scale = 0; scale <= 3; ++scale) {
    Ref<TDibBitmap> b = DecodeJpeg(loader.get(), scale);
    EXPECT_EQ(b->Width, expected[scale]);
    EXPECT_EQ(b->Height, expected[scale]);
    EXPECT_EQ(b->PixelFormat->BitsPerPixel, 24);
    // Blue, green, red in memory.
    const uint8_t* px = b->Row8(b->Height / 2);
    // JPEG is lossy, so even a solid colour may come back a few steps off.
    EXPECT_NEAR(px[0], 30, 3);
    EXPECT_NEAR(px[1], 200, 3);
    EXPECT_NEAR(px[2], 10, 3);
  }
  EXPECT_EQ(loader->Scale, 1);
  // Scale 3, one eighth, is the smallest on offer; 4 is refused.
  EXPECT_THAT(AssertionText([&] { DecodeJpeg(loader.get(), 4); }), testing::HasSubstr("kvJpegLoader"));
}

TEST(JpegLoader, GreyscaleKeepsEveryLevel) {
  // A ramp through all 256 levels at the best quality: quantising to a palette would merge them.
  test::JpegEncoding e;
  e.Width = 256;
  e.Height = 8;
  e.Components = 1;
  e.Input = e.Stored = JCS_GRAYSCALE;
  e.Quality = 100;
  // Each row runs from 0 to 255, so a pixel's column is also its expected grey value.
  for (int32_t y = 0; y < e.Height; ++y)
    for (int32_t x = 0; x < e.Width; ++x) e.Samples.push_back(static_cast<uint8_t>(x));
  Ref<TJpegLoader> loader = LoaderOf(test::EncodeJpeg(e));
  loader->BestQuality = true;  // the fast DCT's own rounding would merge a few levels
  Ref<TDibBitmap> b = DecodeJpeg(loader.get(), 0);
  ASSERT_EQ(b->PixelFormat->BitsPerPixel, 8);
  EXPECT_EQ(loader->PaletteCount, 0);
  std::vector<uint8_t> row(b->Row8(4), b->Row8(4) + 256);
  int32_t worst = 0;
  for (int32_t x = 0; x < 256; ++x) worst = std::max(worst, std::abs(row[size_t(x)] - x));
  EXPECT_LE(worst, 2);
  // std::unique merges only neighbouring equals, so the row has to be sorted before distinct
  // levels can be counted.
  std::sort(row.begin(), row.end());
  // A palette of 236 colours could not hold them.
  EXPECT_GT(std::unique(row.begin(), row.end()) - row.begin(), 236);
}

TEST(JpegLoader, ProgressStartsAndEndsAlsoWhenTheDecodeFails) {
  std::vector<int> stages;
  auto record = [&](TJpegLoader* sender, uint8_t stage, uint8_t percent, bool, const TRect&, const UString& msg) {
    EXPECT_TRUE(sender);
    EXPECT_TRUE(msg.empty());
    // Stage and percent are packed into one number: 2100 is stage 2 at 100 percent, and 0 is stage
    // 0 at 0 percent.
    stages.push_back(stage * 1000 + percent);
  };
  Ref<TJpegLoader> loader = LoaderOf(JpegFixture("p420.jpg"));
  // The event is built from the address of record, which therefore has to outlive the decodes that
  // call it.
  loader->OnProgress = TJpegProgressEvent::Callable(&record);
  DecodeJpeg(loader.get(), 0);
  // A small picture decodes well within the 500 ms between running reports.
  EXPECT_EQ(stages, (std::vector<int>{0, 2100}));

  // The damage lies in the second scan, so the header still reads and the failure comes after the
  // start report. The closing report must arrive even then, or a listener would wait for an end
  // that never comes.
  const std::string bad = test::WithBrokenSecondScan(JpegFixture("p420.jpg"));
  loader = LoaderOf(bad);
  loader->OnProgress = TJpegProgressEvent::Callable(&record);
  stages.clear();
  EXPECT_THAT(AssertionText([&] { DecodeJpeg(loader.get(), 0); }), testing::StartsWith("JPEG error #"));
  EXPECT_EQ(stages, (std::vector<int>{0, 2100}));
}

TEST(JpegLoader, TooManyScansStopTheDecodeFromInsideLibjpeg) {
  // Repeated scans of a progressive file only draw libjpeg's warnings, so without a limit each
  // one would walk the whole picture again.
  const std::string file = JpegFixture("p420.jpg");
  std::vector<test::JpegPiece> pieces = test::JpegPieces(file);
  const test::JpegPiece last = pieces.back();
  // The repeats copy the last piece, so it must be a scan (marker 0xDA); repeating another segment
  // would not add to the scan count.
  ASSERT_EQ(last.Marker, 0xDA);
  // Keeps the file up to and including its last scan, appends that scan the given number of times,
  // and closes with the end marker, which the pieces do not include.
  auto withRepeats = [&](int32_t repeats) {
    std::string out = file.substr(0, last.Offset + last.Size);
    for (int32_t i = 0; i < repeats; ++i) out += last.Of(file);
    return out + test::kEOI;
  };
  Ref<TJpegLoader> some = LoaderOf(withRepeats(20));
  EXPECT_EQ(DecodeJpeg(some.get(), 0)->Width, 61);

  // The repeats alone equal the limit, and the file's own scans push the total over it.
  Ref<TJpegLoader> many = LoaderOf(withRepeats(kJpegMaxScans));
  EXPECT_THAT(AssertionText([&] { DecodeJpeg(many.get(), 3); }), testing::HasSubstr("too many scans"));
  // The loader is still usable.
  many->NewJpegData();
  ReadJpegHeader(many.get(), *StreamOf(file), INT_MAX);
  // 61 / 8 is 7.6, rounded up to 8.
  EXPECT_EQ(DecodeJpeg(many.get(), 3)->Width, 8);
}

TEST(JpegLoader, TruncatedAndCorruptedFilesNeverCrash) {
  // Every cut of a progressive and a baseline file, and bytes changed throughout one: each header
  // either fails with the JPEG error or decodes at every scale.
  size_t decoded = 0;
  for (const char* name : {"p420.jpg", "b422.jpg"}) {
    const std::string file = JpegFixture(name);
    std::vector<std::string> inputs;
    // Starts at 0, so the empty file is among the inputs.
    for (size_t n = 0; n <= file.size(); n += 7) inputs.push_back(file.substr(0, n));
    // Starting at 2 leaves the opening marker intact, so the damage reaches the parsing behind it.
    // The changed bits vary with the position.
    for (size_t i = 2; i < file.size(); i += 13) {
      std::string changed = file;
      changed[i] = static_cast<char>(changed[i] ^ (0x5A + i));
      inputs.push_back(changed);
    }
    for (const std::string& bytes : inputs) {
      Ref<TJpegLoader> loader = MakeRef<TJpegLoader>();
      try {
        ReadJpegHeader(loader.get(), *StreamOf(bytes), INT_MAX);
        // Empty input raises nothing and gives no size, so there is nothing to decode.
        if (loader->GetSize().X == 0) continue;
        for (int32_t scale = 0; scale <= 3; ++scale) DecodeJpeg(loader.get(), scale);
        // Reached when the header and the four scales went through without an assertion. Other
        // kinds of exception are not caught and fail the test.
        ++decoded;
      } catch (const EAssertionFailed&) {
      }
    }
  }
  // Without this the test would also pass if each input were turned away at the header.
  EXPECT_GT(decoded, 100u);
}

// ---- embedded profiles ---------------------------------------------------------------------------

std::vector<uint8_t> ProfileOf(const std::string& bytes) { return ExtractJpegIccProfile(*StreamOf(bytes)); }

// Builds one APP2 segment: the 12-byte identifier including its closing zero, the sequence number
// counted from 1, the number of chunks, then the data. The explicit length 12 keeps that zero in
// the string.
std::string IccChunk(uint8_t sequence, uint8_t count, const std::string& data) {
  return test::Segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(sequence) + char(count) + data);
}

TEST(JpegIccProfile, OneSegmentComesOutAsEmbedded) {
  const std::string icc = JpegFixture("srgb.icc");
  EXPECT_EQ(ProfileOf(JpegFixture("icc.jpg")), std::vector<uint8_t>(icc.begin(), icc.end()));
  // A file without a profile gives an empty result, not an error.
  EXPECT_TRUE(ProfileOf(JpegFixture("b420.jpg")).empty());
}

TEST(JpegIccProfile, ChunksAreJoinedBySequenceNumberPastOtherApp2Segments) {
  // 150 KB does not fit one segment: libjpeg splits it into three chunks.
  std::vector<uint8_t> profile(150'000);
  // The values wrap at 256 and so repeat, but a full chunk holds 65519 bytes, not a multiple of
  // 256, so chunks joined in the wrong order would not match.
  std::iota(profile.begin(), profile.end(), uint8_t{7});
  test::JpegEncoding e;
  e.Samples = test::SolidSamples(8, 8, {1, 2, 3});
  e.Icc = profile;
  const std::string file = test::EncodeJpeg(e);
  EXPECT_EQ(ProfileOf(file), profile);

  // The chunks in reverse order, behind a multi-picture index that is also APP2.
  std::vector<test::JpegPiece> pieces = test::JpegPieces(file);
  // The start marker is added here and the end marker below, because the pieces hold neither.
  std::string head = test::kSOI + test::Segment(0xE2, std::string("MPF\0II*\0", 8));
  std::string chunks, rest;
  for (const test::JpegPiece& p : pieces) {
    // Inserting at the front turns chunks 1, 2, 3 into 3, 2, 1, while the other segments keep
    // their order.
    if (p.Marker == 0xE2)
      chunks.insert(0, p.Of(file));
    else
      rest += p.Of(file);
  }
  EXPECT_EQ(ProfileOf(head + chunks + rest + test::kEOI), profile);
}

TEST(JpegIccProfile, IncompleteOrInconsistentChunksGiveNone) {
  // Closes the built files with a scan segment and the end marker. The search for chunks ends at
  // the scan, which is why a chunk placed behind one is not found.
  const std::string tail = test::Segment(0xDA, std::string(10, '\0')) + test::kEOI;
  struct Case {
    const char* what;
    std::string segments;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"whole", IccChunk(2, 2, "cd") + IccChunk(1, 2, "ab"), {'a', 'b', 'c', 'd'}},
      {"missing chunk", IccChunk(1, 3, "ab") + IccChunk(3, 3, "ef"), {}},
      {"counts differ", IccChunk(1, 2, "ab") + IccChunk(2, 3, "cd"), {}},
      {"repeated chunk", IccChunk(1, 2, "ab") + IccChunk(1, 2, "ab"), {}},
      {"sequence 0", IccChunk(0, 1, "ab"), {}},
      {"other APP2 only", test::Segment(0xE2, "FPXR\0\0\0\0\0\0\0\0\0\0abc"), {}},
      {"after the scan", test::Segment(0xDA, std::string(10, '\0')) + IccChunk(1, 1, "ab"), {}},
  };
  // The "whole" row has chunk 2 before chunk 1 and still gives "abcd". Any gap, repeat, zero
  // sequence or disagreeing count drops the profile entirely instead of returning a part of it.
  for (const Case& c : cases) EXPECT_EQ(ProfileOf(test::kSOI + c.segments + tail), c.expected) << c.what;
}

TEST(JpegIccProfile, DamagedStructureIsLoggedNotRaised) {
  // Covers no data, another format's signature, a start marker with nothing behind it, a chunk cut
  // inside its identifier, and a segment length of 1, below the minimum of 2.
  for (const std::string& bytes : {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), test::kSOI,
                                   test::kSOI + IccChunk(1, 1, "abcdef").substr(0, 12),
                                   test::kSOI + std::string("\xFF\xE2\x00\x01", 4)}) {
    EXPECT_NO_THROW(EXPECT_TRUE(ProfileOf(bytes).empty())) << bytes.size();
  }
}

}  // namespace
}  // namespace qel
