/*
 * Feeds GIF streams to TGifReader, some built byte by byte and some from a generated set, and
 * checks bitmaps, reader fields and stream positions. Control follows one order: ReadFirstFrame
 * once, then ReadFrame or SkipFrame on the same reader and stream until one returns false. The
 * reader carries palettes, the graphic control block and the error text from call to call, so many
 * tests look at the frame after the interesting one. Failures show as FrameError, as
 * EAssertionFailed or as a warning. Warnings pass through a global hook or the log, which the
 * tests put back when done.
 */
#include "imaging/kvReadGIF.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/zuLog.h"
#include "imaging/GifTestBytes.h"
#include "imaging/kvColorUtils.h"

namespace qel {
namespace {

using namespace giftest;

// The hook installed below is a lambda without captures and cannot carry a list of its own, so the
// texts go into this shared static.
std::vector<UString>& Warnings() {
  static std::vector<UString> w;
  return w;
}

// Collects the decoder's warnings for the life of a test.
struct WarningCapture {
  WarningCapture() {
    // The list outlives each test, so leftovers from an earlier capture have to go before counting
    // starts.
    Warnings().clear();
    SetGifWarningHook([](const UString& text) { Warnings().push_back(text); });
  }
  // Without this, later tests would still feed the shared list, and the one that expects warnings
  // in the log would see none.
  ~WarningCapture() { SetGifWarningHook(nullptr); }
  // Compares whole texts, so the trailing space of a warning counts.
  int Count(const UString& text) const { return int(std::count(Warnings().begin(), Warnings().end(), text)); }
};

// ---- the generated set -----------------------------------------------------------------------------------

struct ExpectedFile {
  // The numbers stay text because a field may be "-", meaning that it is not to be checked; the
  // values read are turned into text to compare. Frames is the count the list announces, checked
  // against the frame lines that follow.
  std::string Name, ScreenW, ScreenH, Animated, LoopCount;
  int Frames = 0;
  std::vector<std::vector<std::string>> FrameLines;  // fields from the frame index on
};

// A line whose second word is "file" opens a new entry, and other lines describe a frame of the
// entry opened last. The file line therefore has to come first: without one, files.back() would
// have no element to return.
std::vector<ExpectedFile> ReadExpected() {
  std::ifstream list(GifPath("expected.txt"));
  EXPECT_TRUE(list.good());
  std::vector<ExpectedFile> files;
  for (std::string line; std::getline(list, line);) {
    std::istringstream in(line);
    std::string name, second;
    in >> name >> second;
    if (second == "file") {
      ExpectedFile f;
      f.Name = name;
      in >> f.ScreenW >> f.ScreenH >> f.Frames >> f.Animated >> f.LoopCount;
      files.push_back(f);
      continue;
    }
    // The frame index stays as field 0, so the outcome is field 1 and the details start at field
    // 2.
    std::vector<std::string> fields = {second};
    for (std::string field; in >> field;) fields.push_back(field);
    files.back().FrameLines.push_back(fields);
  }
  return files;
}

// Rebuilds a message that was split at blanks, joined by single spaces. The result is empty when
// from is past the end.
std::string Rest(const std::vector<std::string>& fields, size_t from) {
  std::string s;
  for (size_t i = from; i < fields.size(); ++i) s += (s.empty() ? "" : " ") + fields[i];
  return s;
}

// Stills, animations with every disposal method and local palettes, interlaced frames, every
// minimum code size, a full code table with and without a clear code, and damaged files: every
// frame must decode as Pillow decodes it, and each damaged frame must fail as listed while the
// frames after it still decode.
TEST(GifReader, GeneratedSetDecodesLikeTheReference) {
  const std::vector<ExpectedFile> files = ReadExpected();
  // Stops here if the list is absent or cut short; otherwise the loop would run over few or no
  // files and the test would pass.
  ASSERT_GT(files.size(), 25u);
  for (const ExpectedFile& file : files) {
    SCOPED_TRACE(file.Name);
    Ref<TStream> s = StreamOf(FileBytes(file.Name));
    // One reader and one stream serve the whole file, so a damaged frame that upset the reader's
    // state or the position would spoil the frames after it.
    Ref<TGifReader> reader = MakeRef<TGifReader>();
    EXPECT_TRUE(reader->CheckFormat(*s));
    // The loop indexes FrameLines up to Frames, so a mismatch has to end the test.
    ASSERT_EQ(int(file.FrameLines.size()), file.Frames);
    for (int i = 0; i < file.Frames; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const std::vector<std::string>& want = file.FrameLines[size_t(i)];
      Ref<TBitmap> frame;
      bool ok = false;
      std::string assertion;
      // The assertion is caught for each frame, so the loop can go on and check that the next one
      // still decodes.
      try {
        if (i == 0) {
          // The first read returns no result, so success has to be put together from the bitmap
          // and an empty error text. ReadFrame reports it directly.
          reader->ReadFirstFrame(*s, frame);
          ok = frame && reader->FrameError.empty();
        } else {
          ok = reader->ReadFrame(*s, frame);
        }
      } catch (const EAssertionFailed& e) {
        assertion = e.what();
      }
      // The kind in field 2 says where the message is found: "assert" in the exception, other
      // kinds in FrameError. A "decode" failure still yields a bitmap, wiped to zero, while a
      // "refused" frame yields none.
      if (want[1] == "fail") {
        const std::string error = want[2] == "assert" ? assertion : UToUtf8(reader->FrameError);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(Rest(want, 3)), std::string::npos) << error;
        if (want[2] == "decode") {
          EXPECT_TRUE(frame && AllZero(*frame));
        } else if (want[2] == "refused") {
          EXPECT_FALSE(frame);
        }
        continue;
      }
      ASSERT_TRUE(ok) << UToUtf8(reader->FrameError) << assertion;
      ASSERT_TRUE(frame);
      EXPECT_EQ(std::to_string(reader->Descriptor.Left), want[2]);
      EXPECT_EQ(std::to_string(reader->Descriptor.Top), want[3]);
      EXPECT_EQ(std::to_string(frame->Width), want[4]);
      EXPECT_EQ(std::to_string(frame->Height), want[5]);
      EXPECT_EQ(frame->PixelFormat, pfA8R8G8B8);
      // A "-" stands where the list has no disposal and delay to compare. The disposal method sits
      // in bits 2 to 4 of the flags, hence the shift and mask.
      if (want[6] != "-") {
        EXPECT_EQ(std::to_string((reader->GraphicControl.Flags >> 2) & 7), want[6]);
        EXPECT_EQ(std::to_string(reader->GraphicControl.Delay), want[7]);
      }
      EXPECT_EQ(Crc(BitmapBytes(*frame)), want[8]);
    }
    // One read past the last frame must return false with no bitmap and no error text. That is how
    // a caller tells the end of the file from a damaged frame.
    Ref<TBitmap> after;
    EXPECT_FALSE(reader->ReadFrame(*s, after));
    EXPECT_FALSE(after);
    EXPECT_TRUE(reader->FrameError.empty()) << UToUtf8(reader->FrameError);
    if (file.ScreenW != "-") {
      EXPECT_EQ(std::to_string(reader->Header.ScreenWidth), file.ScreenW);
      EXPECT_EQ(std::to_string(reader->Header.ScreenHeight), file.ScreenH);
    }
    if (file.Animated != "-") {
      EXPECT_EQ(std::to_string(reader->Animated), file.Animated);
      EXPECT_EQ(std::to_string(reader->LoopCount), file.LoopCount);
    }
  }
}

// ---- format check, header and extensions ------------------------------------------------------------------

TEST(GifReader, CheckFormatAcceptsBothVersionsAndKeepsThePosition) {
  // "GIF89a" with one more byte has the right signature but too little data for a header. The JFIF
  // case has the full 13 bytes, so only its signature can get it refused.
  const struct {
    std::string Bytes;
    bool Expected;
  } cases[] = {
      {Header(1, 1, {}, 0, "87a"), true}, {Header(1, 1, {}, 0, "89a"), true}, {Header(1, 1, {}, 0, "88a"), false},
      {"GIF89a\x01", false},              {"JFIF89a" + std::string(6, '\0'), false},
  };
  for (const auto& c : cases) {
    // The two leading bytes show that the check begins at the current position and not at the
    // start of the stream, and that it returns there.
    Ref<TStream> s = StreamOf("xx" + c.Bytes);
    s->SetPosition(2);
    EXPECT_EQ(MakeRef<TGifReader>()->CheckFormat(*s), c.Expected) << c.Bytes;
    EXPECT_EQ(s->GetPosition(), 2);
  }
}

// Without the extension the count is 1 and the file is not animated. Both 0 and 65535 come out as
// 0, and 5 stays 5. The extension alone sets Animated, although each stream here has a single
// image.
TEST(GifReader, LoopCountComesFromTheNetscapeExtension) {
  const struct {
    std::string Extension;
    int LoopCount;
    int Animated;
  } cases[] = {{"", 1, 0}, {Netscape(0), 0, 1}, {Netscape(65535), 0, 1}, {Netscape(5), 5, 1}};
  for (const auto& c : cases) {
    Ref<TStream> s = StreamOf(Header(2, 2, kFour) + c.Extension + Image(Plain(2, 2)) + ";");
    Ref<TGifReader> reader = MakeRef<TGifReader>();
    Ref<TBitmap> frame;
    reader->ReadFirstFrame(*s, frame);
    ASSERT_TRUE(frame);
    EXPECT_EQ(reader->LoopCount, c.LoopCount);
    EXPECT_EQ(reader->Animated, c.Animated);
    EXPECT_EQ(reader->HasNetscapeExt, c.Extension.empty() ? 0 : 1);
  }
}

TEST(GifReader, FirstFrameOfTwoStopsOnTheSecondSeparator) {
  // The third argument of Plain is the index that fills the picture; index 1 of kFour shows as
  // 0x405060 and index 2 as 0x708090.
  const std::string head = Header(3, 2, kFour) + Image(Plain(3, 2, 1));
  const std::string second = Image(Plain(2, 1, 2));
  Ref<TStream> s = StreamOf(head + second + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(PixelAt(*frame, 2, 1), 0xFF405060u);
  EXPECT_EQ(reader->Animated, 1);
  // The reader has to look ahead to learn that a second image exists. It must then leave the
  // stream on that image's separator, or the next read would miss the frame.
  EXPECT_EQ(s->GetPosition(), int64_t(head.size()));

  ASSERT_TRUE(reader->ReadFrame(*s, frame));
  EXPECT_EQ(frame->Width, 2);
  EXPECT_EQ(PixelAt(*frame, 1, 0), 0xFF708090u);
  EXPECT_FALSE(reader->ReadFrame(*s, frame));
  // A read that finds no frame also clears the reference, so the earlier picture cannot be
  // mistaken for a new one.
  EXPECT_FALSE(frame);
}

// Without a NETSCAPE block the first frame's reading runs on into the second frame's graphic
// control block before it meets that frame's separator: the block must still reach the second
// frame, and the first frame must keep its own delay.
TEST(GifReader, SecondFrameKeepsItsGraphicControlBlock) {
  FrameSpec f = Plain(4, 1);
  f.Indexes = {0, 1, 2, 3};
  const std::string head = Header(4, 1, kFour) + Control(1, 7) + Image(f);
  // A comment extension with two bytes of text stands between the first image and the second
  // control block.
  Ref<TStream> s = StreamOf(head + "\x21\xfe\x02hi" + std::string(1, '\0') + Control(2, 9, 1) + Image(f) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(reader->Animated, 1);
  EXPECT_EQ(reader->GraphicControl.Delay, 7);
  EXPECT_EQ((reader->GraphicControl.Flags >> 2) & 7, 1);
  // The position is back before the comment extension, so the second read meets the control block
  // again and takes delay 9 from it.
  EXPECT_EQ(s->GetPosition(), int64_t(head.size()));

  ASSERT_TRUE(reader->ReadFrame(*s, frame));
  EXPECT_EQ(reader->GraphicControl.Delay, 9);
  EXPECT_EQ((reader->GraphicControl.Flags >> 2) & 7, 2);
  // Transparent index 1 keeps its red, green and blue and loses only alpha.
  EXPECT_EQ(PixelAt(*frame, 1, 0), 0x00405060u);
  EXPECT_EQ(PixelAt(*frame, 2, 0), 0xFF708090u);
}

// After label 2 come a byte 3 and "abc", which look like a sub-block but have to be passed as four
// stray bytes. The literal is split before "abc" because a, b and c are hex digits and would join
// the escape.
TEST(GifReader, StrayBytesAndUnknownExtensionsArePassedOver) {
  // Zero bytes, a stray byte, extension labels 0 and 2 (nothing of theirs is read), a plain text
  // extension with its header block and sub-blocks.
  const std::string junk = std::string("\x00\x07\x00", 3) + std::string("\x21\x00", 2) + "\x21\x02\x03" "abc" +
                           std::string("\x21\x01\x0c", 3) + std::string(12, 'p') + "\x02zz" + std::string(1, '\0');
  // The junk stands before the image and again before the trailer, so both the search for a frame
  // and the search for the end have to get through it.
  Ref<TStream> s = StreamOf(Header(2, 1, kFour) + junk + Image(Plain(2, 1, 3)) + junk + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(PixelAt(*frame, 1, 0), 0xFFA0B0C0u);
  EXPECT_FALSE(reader->ReadFrame(*s, frame));
  EXPECT_TRUE(reader->FrameError.empty());
}

// ---- transparency ---------------------------------------------------------------------------------------------

TEST(GifReader, BackgroundIndexIsNeverTransparent) {
  FrameSpec f = Plain(4, 1);
  f.Indexes = {0, 1, 2, 3};
  // The header names index 3 as background and the last pixel uses it. With no control block, that
  // pixel must stay opaque like the others.
  Ref<TStream> s = StreamOf(Header(4, 1, kFour, 3, "87a") + Image(f) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(reader->Transparent, 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*frame, x, 0) >> 24, 0xFFu) << x;
}

TEST(GifReader, EachFrameMakesOnlyItsOwnIndexTransparent) {
  FrameSpec f = Plain(4, 1);
  f.Indexes = {0, 1, 2, 3};
  // Three frames share the global palette: the first makes index 1 transparent, the second index
  // 2, and the third has no control block.
  Ref<TStream> s = StreamOf(Header(4, 1, kFour) + Netscape(0) + Control(0, 5, 1) + Image(f) + Control(0, 5, 2) +
                            Image(f) + Image(f) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(PixelAt(*frame, 1, 0), 0x00405060u);
  EXPECT_EQ(PixelAt(*frame, 2, 0), 0xFF708090u);

  ASSERT_TRUE(reader->ReadFrame(*s, frame));
  // Index 1 is opaque again, so what the first frame did to the shared palette must not reach the
  // second.
  EXPECT_EQ(PixelAt(*frame, 1, 0), 0xFF405060u);
  EXPECT_EQ(PixelAt(*frame, 2, 0), 0x00708090u);
  // SavedColor holds the opaque colour of the entry that is transparent for this frame. The last
  // check of the test needs that entry back in the global palette.
  EXPECT_EQ(reader->SavedColor, 0xFF708090u);

  // No graphic control block of its own: opaque, though the old block's delay still stands.
  ASSERT_TRUE(reader->ReadFrame(*s, frame));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*frame, x, 0) >> 24, 0xFFu) << x;
  EXPECT_EQ(reader->GraphicControl.Delay, 5);
  EXPECT_EQ(reader->GlobalPalette->Colors[2], 0xFF708090u);
}

TEST(GifReader, IndexesPastTheColourTableAreTransparentBlack) {
  FrameSpec f = Plain(4, 1);
  // Three bits allow indexes up to 7, more than the tables below hold. With two colours, index 0
  // finds 0x112233 while index 7 finds nothing and gives 0, alpha included.
  f.MinCodeSize = 3;
  f.Indexes = {0, 1, 2, 7};
  for (const std::vector<uint32_t>& colors : {std::vector<uint32_t>{}, std::vector<uint32_t>{0x112233, 0x445566}}) {
    Ref<TStream> s = StreamOf(Header(4, 1, colors) + Image(f) + ";");
    Ref<TGifReader> reader = MakeRef<TGifReader>();
    Ref<TBitmap> frame;
    reader->ReadFirstFrame(*s, frame);
    ASSERT_TRUE(frame);
    EXPECT_EQ(PixelAt(*frame, 0, 0), colors.empty() ? 0u : 0xFF112233u);
    EXPECT_EQ(PixelAt(*frame, 3, 0), 0u);
  }
}

// ---- layout of the frame ------------------------------------------------------------------------------------------

TEST(GifReader, InterlacedRowsFillInPassOrder) {
  FrameSpec f = Plain(1, 10);
  f.MinCodeSize = 4;
  f.Interlaced = true;
  // Each one-pixel row holds its own number, and colour i is simply the value i, so a misplaced
  // row shows which row it really is.
  for (int y = 0; y < 10; ++y) f.Indexes[size_t(y)] = uint8_t(y);
  std::vector<uint32_t> colors;
  for (uint32_t i = 0; i < 16; ++i) colors.push_back(i);
  Ref<TStream> s = StreamOf(Header(1, 10, colors) + Image(f) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  // The passes take rows 0 and 8, then 4, then 2 and 6, then the odd ones. Pixels keeps this order
  // of arrival, and the bitmap has the rows back in place.
  const int decodeOrder[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(reader->Pixels[size_t(k)], decodeOrder[k]) << k;
  for (int y = 0; y < 10; ++y) EXPECT_EQ(PixelAt(*frame, 0, y), 0xFF000000u | uint32_t(y)) << y;
}

TEST(GifReader, FrameComesOutAtItsOwnSizeWithItsLocalPalette) {
  FrameSpec f = Plain(2, 3, 1);
  f.Left = 5;
  f.Top = 4;
  f.LocalColors = {0xFF0000, 0x00FF00};
  std::string bytes = Header(10, 10, kFour) + Image(f) + ";";
  // Bits 4 to 6 of the header's packed byte hold the resolution less one: 0x50 gives 5, read back
  // as 6.
  bytes[10] |= 0x50;  // six bits per primary
  Ref<TStream> s = StreamOf(bytes);
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  // The bitmap has the frame's size, not the screen's 10 x 10. The offset is only reported in
  // Descriptor, so placing the frame is up to the caller.
  EXPECT_EQ(frame->Width, 2);
  EXPECT_EQ(frame->Height, 3);
  EXPECT_EQ(reader->Descriptor.Left, 5);
  EXPECT_EQ(reader->Descriptor.Top, 4);
  EXPECT_EQ(reader->CurrentPalette, reader->LocalPalette.get());
  EXPECT_EQ(reader->ColorResolution, 6);
  EXPECT_EQ(reader->GlobalColorBits, 2);
  // Two columns by four rows: one row more than the picture's three.
  EXPECT_EQ(reader->Pixels.size(), size_t(4 * 2));
  EXPECT_EQ(PixelAt(*frame, 1, 2), 0xFF00FF00u);
}

// ---- damaged data ----------------------------------------------------------------------------------------------------

TEST(GifReader, CodeStreamEndingEarlyFailsTheFrameWithOneWarning) {
  WarningCapture warnings;
  // Four pixels' codes, then the terminator, for a frame of 16 pixels.
  FrameSpec bad = Plain(4, 4);
  // With a minimum code size of 2, code 4 is the clear code and 5 the end code. The stream gives
  // four pixels and then stops without an end code.
  bad.Data = SubBlocks(Packed({4, 1, 2, 3, 0}, 3));
  Ref<TStream> s = StreamOf(Header(4, 4, kFour) + Image(bad) + Image(Plain(4, 4, 2)) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  // The four pixels that did decode are wiped too; a failed frame is not shown in part.
  EXPECT_TRUE(AllZero(*frame));
  EXPECT_NE(UToUtf8(reader->FrameError).find("data ends"), std::string::npos);
  EXPECT_EQ(warnings.Count(u"GIFWarning: DecodeTooFewBits! "), 1);

  ASSERT_TRUE(reader->ReadFrame(*s, frame));
  EXPECT_EQ(PixelAt(*frame, 3, 3), 0xFF708090u);
}

TEST(GifReader, WithoutAHookWarningsAreLinesOfTheLog) {
  std::vector<UString> lines;
  // This works only while no warning hook is set, which is why WarningCapture removes its own.
  auto log = MakeRef<TLog>();
  log->OutputProc = [&lines](const UString& line) { lines.push_back(line); };
  SetLog(log);
  FrameSpec bad = Plain(4, 4);
  bad.Data = SubBlocks(Packed({4, 1, 2, 3, 0}, 3));
  Ref<TStream> s = StreamOf(Header(4, 4, kFour) + Image(bad) + ";");
  Ref<TBitmap> frame;
  MakeRef<TGifReader>()->ReadFirstFrame(*s, frame);
  // Comes before the check and before lines goes out of scope, because the log's callback refers
  // to that local vector.
  ResetLog();
  EXPECT_EQ(lines, std::vector<UString>{u"GIFWarning: DecodeTooFewBits! "});
}

TEST(GifReader, CutSubBlockWarnsOutOfDataAndFails) {
  WarningCapture warnings;
  std::string data = SubBlocks(Packed(LiteralCodes(2, std::vector<uint8_t>(16, 1)), 3));
  // Keeps the length byte and three data bytes. Sixteen pixels at three bits or more need at least
  // six bytes, so the length promises more than the stream holds, and neither terminator nor
  // trailer follows.
  data.resize(4);
  FrameSpec f = Plain(4, 4);
  f.Data = data;
  Ref<TStream> s = StreamOf(Header(4, 4, kFour) + Image(f));
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(AllZero(*frame));
  EXPECT_EQ(warnings.Count(u"GIFWarning: OutOfData! "), 1);
  EXPECT_FALSE(reader->ReadFrame(*s, frame));
  EXPECT_FALSE(frame);
}

// Codes a careless decoder would follow into stale table entries, a circle or past its stack:
// each fails its own frame only.
TEST(GifReader, BadCodesFailTheirFrameAndTheNextFrameStillDecodes) {
  // With a minimum code size of 2, literals are 0 to 3, clear is 4, end is 5 and the first free
  // code is 6. After 4 and 1 only code 6 can be new, so 7 is out of reach. Straight after a clear
  // code the table has no entries, so 6 and 7 both fail there.
  const struct {
    std::vector<int> Codes;
    const char* Error;
  } cases[] = {
      {{4, 1, 7, 5}, "code 7 is above the next free code 6"},
      {{4, 7, 6, 7, 6, 6, 6, 5}, "code 7 follows a clear code but has no entry"},
      {{4, 6, 5}, "code 6 follows a clear code"},
      {{4, 5}, "end code comes before the frame is complete"},
      {{4, 1, 2, 5}, "end code comes before the frame is complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    FrameSpec bad = Plain(4, 4);
    bad.Data = SubBlocks(Packed(c.Codes, 3), 1);
    // The bad frame sits between two good ones, so the last read shows that the rest of its data
    // was skipped and the table started afresh.
    Ref<TStream> s = StreamOf(Header(4, 4, kFour) + Netscape(0) + Image(Plain(4, 4, 1)) + Image(bad) +
                              Image(Plain(4, 4, 2)) + ";");
    Ref<TGifReader> reader = MakeRef<TGifReader>();
    Ref<TBitmap> frame;
    reader->ReadFirstFrame(*s, frame);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(reader->ReadFrame(*s, frame));
    // A false result with a bitmap means that the frame was damaged; false without one means that
    // it was refused or that the file has ended.
    ASSERT_TRUE(frame);
    EXPECT_TRUE(AllZero(*frame));
    EXPECT_NE(UToUtf8(reader->FrameError).find(c.Error), std::string::npos) << UToUtf8(reader->FrameError);
    ASSERT_TRUE(reader->ReadFrame(*s, frame));
    EXPECT_EQ(PixelAt(*frame, 0, 0), 0xFF708090u);
  }
}

// The longest strings the table can hold decode within the stack: after one literal, every code
// is the one about to be defined, each a run one longer than the last, up to 4091 pixels.
TEST(GifReader, LongestCodeChainDecodes) {
  // After the clear code and the literal 3, each code names the entry that it defines itself. The
  // runs are 1, 2, 3 and so on up to 4091 pixels.
  std::vector<int> codes = {4, 3};
  for (int next = 6; next <= kGifMaxCode; ++next) codes.push_back(next);
  // Packed with the width each code is read at.
  std::string bits;
  uint64_t acc = 0;
  int n = 0, w = 3, nextFree = 6;
  for (size_t i = 0; i < codes.size(); ++i) {
    acc |= uint64_t(codes[i]) << n;
    // Codes go in lowest bits first, and each full byte is taken off the low end of the
    // accumulator.
    for (n += w; n >= 8; n -= 8, acc >>= 8) bits += char(acc & 0xFF);
    // The clear code and the first literal define nothing, so counting starts at the third code.
    // Codes 6 and 7 use three bits; nextFree is then 8, equal to 1 << 3, and code 8 is written
    // with four. The width stops at 12.
    if (i >= 2 && ++nextFree >= (1 << w) && w < 12) ++w;
  }
  if (n) bits += char(acc & 0xFF);
  // 1 + 2 + ... + 4091 pixels in all.
  FrameSpec f;
  // The sum 1 + 2 + ... + 4091 is 4091 * 4092 / 2 = 4091 * 2046, so the runs fill this frame
  // exactly and no end code is needed.
  f.Width = 4091;
  f.Height = 2046;
  f.Data = SubBlocks(bits);
  Ref<TStream> s = StreamOf(Header(f.Width, f.Height, kFour) + Image(f) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(reader->FrameError.empty()) << UToUtf8(reader->FrameError);
  EXPECT_EQ(PixelAt(*frame, 0, 0), 0xFFA0B0C0u);
  EXPECT_EQ(PixelAt(*frame, 4090, 2045), 0xFFA0B0C0u);
}

TEST(GifReader, MinimumCodeSizeAboveElevenIsAnAssertionAndTheStreamMovesOn) {
  FrameSpec bad = Plain(2, 2);
  bad.MinCodeSize = 12;
  bad.Data = SubBlocks("\xff\xff\xff");
  Ref<TStream> s = StreamOf(Header(2, 2, kFour) + Image(bad) + Image(Plain(2, 2, 3)) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  try {
    reader->ReadFirstFrame(*s, frame);
    // FAIL returns from the test, so the checks below run only after the assertion was caught.
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ClearCode too large (kvReadGIF, line ", 0), 0u) << e.what();
  }
  // The caller gets a wiped bitmap although the call threw. The next read shows that the frame's
  // data was passed over as well.
  ASSERT_TRUE(frame);
  EXPECT_TRUE(AllZero(*frame));
  ASSERT_TRUE(reader->ReadFrame(*s, frame));
  EXPECT_EQ(PixelAt(*frame, 1, 1), 0xFFA0B0C0u);
}

TEST(GifReader, FramesOfNoPixelsTooManyPixelsOrFarOffTheScreenAreRefused) {
  // The allowance past the screen is the screen's own size or a fixed minimum, whichever is
  // larger. On a screen 4000 wide, 7000 + 1000 = 8000 passes and 8001 does not. On one 16 wide,
  // 1030 + 10 = 1040 passes, while a bottom edge at 1040 + 4 = 1044 is refused.
  const struct {
    int ScreenW, ScreenH, Left, Top, Width, Height;
    const char* Error;  // nullptr: accepted
  } cases[] = {
      {16, 16, 0, 0, 0, 4, "has no pixels"},
      {16, 16, 0, 0, 4, 0, "has no pixels"},
      {65535, 65535, 0, 0, 65535, 65535, "above the limit"},
      {16, 16, 40000, 0, 4, 4, "far outside the logical screen of 16 x 16"},
      {16, 16, 0, 1040, 4, 4, "far outside"},
      {4000, 16, 7000, 0, 1001, 1, "far outside"},
      {16, 16, 1030, 0, 10, 10, nullptr},  // within the minimum overhang
      {4000, 16, 7000, 0, 1000, 1, nullptr},  // within the screen's own width
      {0, 0, 30000, 0, 4, 4, nullptr},  // no screen declared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Left) + "," + std::to_string(c.Top) + " " + std::to_string(c.Width) + "x" +
                 std::to_string(c.Height));
    FrameSpec f;
    f.Left = c.Left;
    f.Top = c.Top;
    f.Width = c.Width;
    f.Height = c.Height;
    // Refused frames are judged by their descriptor, so a token code stream is enough; real pixels
    // for 65535 x 65535 would take some 4 GB.
    if (c.Error)
      f.Data = SubBlocks(Packed({4, 1, 5}, 3));
    else
      f.Indexes.assign(size_t(c.Width * c.Height), 1);
    Ref<TStream> s = StreamOf(Header(c.ScreenW, c.ScreenH, kFour) + Image(f) + Image(Plain(1, 1, 2)) + ";");
    Ref<TGifReader> reader = MakeRef<TGifReader>();
    Ref<TBitmap> frame;
    reader->ReadFirstFrame(*s, frame);
    if (c.Error) {
      EXPECT_FALSE(frame);
      EXPECT_NE(UToUtf8(reader->FrameError).find(c.Error), std::string::npos) << UToUtf8(reader->FrameError);
      // The refusal has to come before the pixel buffer is sized from the frame's dimensions.
      EXPECT_TRUE(reader->Pixels.empty());
    } else {
      ASSERT_TRUE(frame) << UToUtf8(reader->FrameError);
      EXPECT_EQ(PixelAt(*frame, c.Width - 1, c.Height - 1), 0xFF405060u);
    }
    // The refused frame's data still has to be stepped over, or its bytes would be searched for
    // the next separator.
    ASSERT_TRUE(reader->ReadFrame(*s, frame)) << UToUtf8(reader->FrameError);
    EXPECT_EQ(PixelAt(*frame, 0, 0), 0xFF708090u);
  }
}

TEST(GifReader, DataAfterTheLastPixelIsNotTakenForAFrame) {
  FrameSpec f = Plain(2, 2);
  // The substr keeps the length byte and three data bytes but drops the terminator, so another
  // sub-block can follow the last pixel. It holds two commas and a semicolon, the bytes that mark
  // an image and the trailer, and a reader that left the sub-blocks early would act on them.
  f.Data = SubBlocks(Packed(LiteralCodes(2, {1, 1, 1, 1}), 3)).substr(0, 4) + "\x03,,;" + std::string(1, '\0');
  Ref<TStream> s = StreamOf(Header(2, 2, kFour) + Image(f) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(frame) << UToUtf8(reader->FrameError);
  EXPECT_EQ(PixelAt(*frame, 1, 1), 0xFF405060u);
  EXPECT_FALSE(reader->ReadFrame(*s, frame));
  EXPECT_FALSE(frame);
  EXPECT_TRUE(reader->FrameError.empty());
}

TEST(GifReader, TruncatedHeaderOrDescriptorGivesNoFrame) {
  const std::string whole = Header(2, 2, kFour) + Image(Plain(2, 2)) + ";";
  // The first cut falls inside the signature. The second keeps the 13 header bytes, the 12 bytes
  // of four colours and 4 bytes of the image block.
  for (size_t cut : {size_t(5), size_t(13 + 12 + 4)}) {
    Ref<TStream> s = StreamOf(whole.substr(0, cut));
    Ref<TGifReader> reader = MakeRef<TGifReader>();
    Ref<TBitmap> frame;
    reader->ReadFirstFrame(*s, frame);
    EXPECT_FALSE(frame) << cut;
    EXPECT_FALSE(reader->FrameError.empty()) << cut;
  }
}

// ---- skipping and progress -----------------------------------------------------------------------------------------

TEST(GifReader, SkipFramePassesWholeFramesAndStopsAtTheTrailer) {
  // This frame carries its own colour table, so skipping it has to step over the table as well as
  // the pixel data.
  FrameSpec second = Plain(3, 1, 2);
  second.LocalColors = {0x111111, 0x222222, 0x333333};
  second.Left = 1;
  Ref<TStream> s = StreamOf(Header(4, 4, kFour) + Netscape(0) + Image(Plain(4, 4, 1)) + Control(2, 9) +
                            Image(second) + Image(Plain(2, 2, 3)) + ";");
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  Ref<TBitmap> frame;
  reader->ReadFirstFrame(*s, frame);
  ASSERT_TRUE(reader->SkipFrame(*s));
  // A skipped frame still updates Descriptor and the control block, so its place and delay can be
  // read without decoding it.
  EXPECT_EQ(reader->Descriptor.Left, 1);
  EXPECT_EQ(reader->GraphicControl.Delay, 9);
  ASSERT_TRUE(reader->ReadFrame(*s, frame));
  EXPECT_EQ(PixelAt(*frame, 1, 1), 0xFFA0B0C0u);
  EXPECT_FALSE(reader->SkipFrame(*s));
}

TEST(GifReader, ProgressIsReportedAndCanStopTheRead) {
  struct Recorder {
    std::vector<int> Stages;
    // Stages arrive as uint8_t and cannot equal -1, so the default never stops a read.
    int StopAt = -1;
    void Report(TCustomImageReader*, uint8_t stage, uint8_t percent, bool redraw, const TRect& rect,
                const UString& message, bool& go) {
      Stages.push_back(stage);
      EXPECT_LE(percent, 100);
      EXPECT_FALSE(redraw);
      EXPECT_TRUE(message.empty());
      if (stage == kReadEnding) {
        EXPECT_EQ(rect, (TRect{0, 0, 3, 2}));
      }
      // The flag is passed by reference, and clearing it is the only way the callback can ask the
      // reader to stop.
      if (stage == StopAt) go = false;
    }
  };
  const std::string bytes = Header(3, 2, kFour) + Image(Plain(3, 2, 1)) + ";";
  for (int stopAt : {-1, int(kReadStarting), int(kReadRunning)}) {
    // Declared before the reader, which holds a pointer to it, and so destroyed after it.
    Recorder recorder;
    recorder.StopAt = stopAt;
    Ref<TGifReader> reader = MakeRef<TGifReader>();
    reader->OnProgress = TImageReaderProgress::Method<&Recorder::Report>(&recorder);
    Ref<TStream> s = StreamOf(bytes);
    Ref<TBitmap> frame;
    reader->ReadFirstFrame(*s, frame);
    if (stopAt < 0) {
      EXPECT_TRUE(frame);
      EXPECT_EQ(recorder.Stages, (std::vector<int>{0, 1, 2}));
    } else {
      // A stopped read yields no bitmap, and the stage that asked for the stop is the last one
      // reported.
      EXPECT_FALSE(frame);
      EXPECT_EQ(recorder.Stages.back(), stopAt);
    }
  }
}

// ---- palette ---------------------------------------------------------------------------------------------------

TEST(GifReader, PaletteGrowsFromSixteenByDoubling) {
  Ref<TImagePalette> p = MakeRef<TImagePalette>();
  p->Add(1);
  EXPECT_EQ(p->Colors.size(), 16u);
  // Makes 17 colours in all. The first 16 fill the initial storage, and the 17th doubles it to 32
  // and lands at index 16.
  for (uint32_t i = 2; i <= 17; ++i) p->Add(i);
  EXPECT_EQ(p->Colors.size(), 32u);
  EXPECT_EQ(p->Count, 17);
  EXPECT_EQ(p->Colors[16], 17u);
  // A negative count is taken as zero. Count and the storage size are separate: 40 goes beyond the
  // 32 slots and has to enlarge them.
  p->SetCount(-3);
  EXPECT_EQ(p->Count, 0);
  p->SetCount(40);
  EXPECT_EQ(p->Count, 40);
  EXPECT_GE(p->Colors.size(), 40u);
  p->Clear();
  EXPECT_EQ(p->Count, 0);
  EXPECT_TRUE(p->Colors.empty());
}

}  // namespace
}  // namespace qel
