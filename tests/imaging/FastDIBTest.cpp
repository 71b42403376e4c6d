/*
 * Checks the device-independent bitmap class TFastDIB and TDibBitmap, the bitmap type that
 * presents such a DIB to the rest of the imaging code. SetSize and its relatives fix the layout
 * and create the memory; drawing, run-length decoding and wrapping then work on that layout, so
 * tests size a DIB before using it. A positive height stores the bottom row first. Scanlines and
 * Pixels8 follow memory order, while PictureRow and the wrapper's Row8 count from the top of the
 * picture. Small helpers build sources and canvases whose pixel values can be worked out from
 * their coordinates.
 */
#include "imaging/FastDIB.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/BitmapTestUtils.h"

namespace qel {
namespace {

// A 24-bit DIB section to draw onto, cleared to one colour.
Ref<TFastDIB> Canvas(int32_t w, int32_t h, uint32_t bgr = 0) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(w, h, 24);
  // The low three bytes of the value are copied as blue, green and red, which relies on
  // little-endian order: 0x0A0B0C gives blue 0x0C. Copying a fourth byte would spill into the next
  // pixel or past the row.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memcpy(dib->PictureRow(y) + x * 3, &bgr, 3);
  return dib;
}

TFColor PixelAt(const TFastDIB& dib, int32_t x, int32_t y) {
  // TFColor is three bytes, blue first, so this reading holds for 24-bit DIBs only.
  return reinterpret_cast<const TFColor*>(dib.PictureRow(y))[x];
}

TEST(FastDIB, RowLayoutFollowsTheDepth) {
  struct Case {
    int32_t Width, Bpp, BytesPerLine, Gap;
  };
  // Rows are padded to a multiple of 4 bytes, and Gap is the padding. At 1 bit, 33 pixels need 5
  // bytes, so the row takes 8 with a gap of 3. A depth of 15 is laid out in 16 bits: 3 pixels take
  // 6 bytes, padded to 8.
  for (const Case& c : {Case{3, 24, 12, 3}, Case{33, 1, 8, 3}, Case{3, 32, 12, 0}, Case{5, 4, 4, 1},
                        Case{3, 16, 8, 2}, Case{5, 8, 8, 3}, Case{3, 15, 8, 2}}) {
    SCOPED_TRACE(c.Bpp);
    auto dib = MakeRef<TFastDIB>();
    // A negative height asks for the top row first in memory; sizes are computed from its absolute
    // value.
    dib->SetSize(c.Width, -3, c.Bpp);
    EXPECT_EQ(dib->BytesPerLine, c.BytesPerLine);
    EXPECT_EQ(dib->Gap, c.Gap);
    EXPECT_EQ(dib->AbsHeight, 3);
    EXPECT_EQ(int64_t(dib->Info.Header.SizeImage), int64_t(c.BytesPerLine) * 3);
    ASSERT_EQ(dib->Scanlines.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dib->Scanlines[size_t(k)], dib->Bits + k * c.BytesPerLine);
  }
}

TEST(FastDIB, BitfieldMasksFromChannelWidths) {
  struct Case {
    uint32_t R, G, B, RedMask, GreenMask, BlueMask;
  };
  // Channels are packed upward from bit 0 in the order blue, green, red. For 5-6-5, green's 6 bits
  // start at bit 5 (0x07E0) and red's 5 bits at bit 11 (0xF800).
  for (const Case& c : {Case{5, 6, 5, 0xF800, 0x07E0, 0x001F}, Case{5, 5, 5, 0x7C00, 0x03E0, 0x001F},
                        Case{8, 8, 8, 0xFF0000, 0xFF00, 0xFF}, Case{8, 8, 16, 0xFF000000, 0xFF0000, 0xFFFF}}) {
    uint32_t r, g, b;
    MakeBitfieldMasks(c.R, c.G, c.B, r, g, b);
    EXPECT_EQ(r, c.RedMask);
    EXPECT_EQ(g, c.GreenMask);
    EXPECT_EQ(b, c.BlueMask);
  }
}

// The masks share storage with the first three colour table entries, in the order red, green,
// blue.
uint32_t Mask(const TFastDIB& dib, int i) {
  uint32_t m;
  std::memcpy(&m, &dib.Colors[i], 4);
  return m;
}

TEST(FastDIB, SixteenBitLayoutsAndTheirHeaders) {
  auto plain = MakeRef<TFastDIB>();
  // Plain 16-bit means 5-5-5, which needs no masks in the header, yet the mask entries are filled
  // in as well.
  plain->SetSize(2, 2, 16);
  EXPECT_EQ(plain->Info.Header.Compression, plat::BI_RGB);
  EXPECT_EQ(plain->GreenBits, 5);
  EXPECT_EQ(Mask(*plain, 1), 0x03E0u);

  auto fields = MakeRef<TFastDIB>();
  fields->SetSizeEx(nullptr, 2, 2, 16, 5, 6, 5);
  EXPECT_EQ(fields->Info.Header.Compression, plat::BI_BITFIELDS);
  EXPECT_EQ(Mask(*fields, 0), 0xF800u);
  EXPECT_EQ(Mask(*fields, 1), 0x07E0u);
  // The right shift drops the bits an 8-bit channel has too many, 8 - 5 = 3 for red and 8 - 6 = 2
  // for green; the left shift moves the rest into place. A green of 100 becomes 25 and then 25 <<
  // 5 = 800, or 0x0320.
  EXPECT_EQ(fields->RedShr, 3);
  EXPECT_EQ(fields->GreenShr, 2);
  EXPECT_EQ(fields->GreenShl, 5);
  EXPECT_EQ(fields->RedShl, 11);

  // The screen is a 32-bit device that keeps a green of 100.
  EXPECT_EQ(ScreenGreenBits(), 6);
  // A depth of 0 takes over the depth of the screen. Six green bits keep 100 exactly because it is
  // a multiple of 4; five would reduce it to 96.
  auto screen = MakeRef<TFastDIB>();
  screen->SetSize(1, 1, 0);
  EXPECT_EQ(screen->BitCount(), 32);
  EXPECT_EQ(screen->Info.Header.Compression, plat::BI_BITFIELDS);
  EXPECT_EQ(Mask(*screen, 0), 0xFF0000u);
}

TEST(FastDIB, RecreatesOnlyWhenSomethingChanges) {
  auto dib = MakeRef<TFastDIB>();
  int changes = 0;
  auto counter = [&changes](TFastDIB*) { ++changes; };
  dib->OnChange = TEventMethod<void(TFastDIB*)>::Callable(&counter);
  dib->SetSize(4, 4, 24);
  uint8_t* bits = dib->Bits;
  // Asking for the layout already in place neither reports a change nor moves the pixels, so
  // pointers into them stay valid.
  dib->SetSize(4, 4, 24);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(dib->Bits, bits);
  dib->SetSize(5, 4, 24);
  EXPECT_EQ(changes, 2);

  // Two 32-bit pixels make a row of 8 bytes, and there are two rows. The buffer stays the
  // caller's, and a DIB over such memory has no device context.
  std::vector<uint8_t> external(size_t(8) * 2);
  dib->SetSizeEx(external.data(), 2, 2, 32, 0, 0, 0);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(dib->Bits, external.data());
  EXPECT_FALSE(dib->HasOwnMemory());
  EXPECT_EQ(dib->DC, nullptr);
  EXPECT_EQ(dib->Scanlines[1], external.data() + 8);
}

TEST(FastDIB, FailuresRaiseAndLeaveTheDibAsItWas) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(4, 4, 24);
  uint8_t* bits = dib->Bits;
  // The refusals in turn: a depth that does not exist, a size of 40 GB, a negative width, and
  // channels of 24 bits in all for a 16-bit pixel.
  EXPECT_THROW(dib->SetSize(4, 4, 12), EDibError);
  EXPECT_THROW(dib->SetSize(100000, 100000, 32), EDibError);
  EXPECT_THROW(dib->SetSize(-1, 4, 24), EDibError);
  EXPECT_THROW(dib->SetSizeEx(nullptr, 4, 4, 16, 8, 8, 8), EDibError);
  // The old memory must not be given up until the new layout is known to work, or callers would be
  // left with dangling row pointers.
  EXPECT_EQ(dib->Bits, bits);
  EXPECT_EQ(dib->Width(), 4);
  EXPECT_EQ(dib->BitCount(), 24);
  EXPECT_NE(dib->DC, nullptr);
}

TEST(FastDIB, SetFormatTakesMasksAndColourTable) {
  plat::BitmapInfo info{};
  info.Header = {40, 3, 2, 1, 16, plat::BI_BITFIELDS, 0, 0, 0, 0, 0};
  const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  // With BI_BITFIELDS the colour table area begins with the three channel masks, from which the
  // channel widths are derived.
  std::memcpy(info.Colors, masks, sizeof masks);
  auto dib = MakeRef<TFastDIB>();
  dib->SetFormat(info);
  EXPECT_EQ(dib->RedBits, 5);
  EXPECT_EQ(dib->GreenBits, 6);
  EXPECT_EQ(dib->BlueBits, 5);
  EXPECT_EQ(WrapFastDIB(dib.get())->PixelFormat, pfR5G6B5);

  info.Header.BitCount = 8;
  // Run-length coding describes how a file stores the rows, not how the DIB holds them, so the
  // header ends up as BI_RGB.
  info.Header.Compression = plat::BI_RLE8;
  info.Colors[7] = {1, 2, 3, 0};
  dib->SetFormat(info);
  EXPECT_EQ(dib->BitCount(), 8);
  EXPECT_EQ(dib->Info.Header.Compression, plat::BI_RGB);
  EXPECT_EQ(dib->Colors[7].Red, 3);
}

TEST(FastDIB, ReleasingFreesEveryDrawingObject) {
  const size_t before = plat::LiveGdiObjectCount();
  {
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(8, 8, 32);
    dib->Objects[0] = plat::CreateCompatibleBitmap(nullptr, 2, 2);
    // The DIB itself accounts for two objects, and the bitmap put into Objects is the third. The
    // DIB takes ownership of it: resizing frees it and clears the slot.
    EXPECT_EQ(plat::LiveGdiObjectCount(), before + 3);
    dib->SetSize(9, 8, 32);
    EXPECT_EQ(dib->Objects[0], nullptr);
    EXPECT_EQ(plat::LiveGdiObjectCount(), before + 2);
  }
  EXPECT_EQ(plat::LiveGdiObjectCount(), before);
}

// A 4 x 3 picture whose pixel (x, y) is blue x * 40, green y * 60, red 200.
Ref<TFastDIB> Picture(int32_t bpp, bool section) {
  auto dib = MakeRef<TFastDIB>();
  // This has to come before SetSize, which creates the memory; without a section the DIB gets no
  // device context.
  dib->UseDIBSection = section;
  dib->SetSize(4, 3, bpp);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* p = dib->PictureRow(y) + x * (bpp / 8);
      p[0] = uint8_t(x * 40), p[1] = uint8_t(y * 60), p[2] = 200;
      if (bpp == 32) p[3] = 255;
    }
  return dib;
}

TEST(FastDIB, DrawCopiesPictureBlocksWithAndWithoutAContext) {
  for (bool section : {true, false}) {
    SCOPED_TRACE(section);
    auto source = Picture(24, section);
    EXPECT_EQ(source->DC != nullptr, section);
    auto canvas = Canvas(5, 5, 0x0A0B0C);
    // The arguments are target position, size, then source position. Canvas (2, 3) receives source
    // (1, 1), blue 1 * 40 and green 1 * 60, and canvas (3, 4) receives source (2, 2). The
    // neighbours checked below must keep the background.
    source->Draw(canvas->DC, 2, 3, 2, 2, 1, 1);
    EXPECT_EQ(PixelAt(*canvas, 2, 3), (TFColor{40, 60, 200}));
    EXPECT_EQ(PixelAt(*canvas, 3, 4), (TFColor{80, 120, 200}));
    EXPECT_EQ(PixelAt(*canvas, 1, 3), (TFColor{0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(PixelAt(*canvas, 2, 2), (TFColor{0x0C, 0x0B, 0x0A}));
  }
}

TEST(FastDIB, AlphaDrawBlendsByTheSourceAlpha) {
  auto source = MakeRef<TFastDIB>();
  source->SetSize(4, 1, 32);
  // (blue, green, red, alpha) per pixel.
  const uint8_t pixels[4][4] = {{255, 0, 0, 128}, {9, 9, 9, 0}, {1, 2, 3, 255}, {0, 0, 0, 64}};
  std::memcpy(source->PictureRow(0), pixels, sizeof pixels);
  auto canvas = Canvas(4, 1, 0);
  std::memcpy(canvas->PictureRow(0) + 9, "\xC8\xC8\xC8", 3);  // pixel 3: 200, 200, 200
  // Colours are not premultiplied: pixel 1 has alpha 0, so its 9s leave no trace. Rounding down a
  // negative difference is what gives 128 and not 127 for the first pixel.
  source->AlphaDraw(canvas->DC, 0, 0, 4, 1, 0, 0);
  EXPECT_EQ(PixelAt(*canvas, 0, 0), (TFColor{128, 0, 0}));  // 0 - floor(-255 * 128 / 256)
  EXPECT_EQ(PixelAt(*canvas, 1, 0), (TFColor{0, 0, 0}));
  EXPECT_EQ(PixelAt(*canvas, 2, 0), (TFColor{1, 2, 3}));
  EXPECT_EQ(PixelAt(*canvas, 3, 0), (TFColor{150, 150, 150}));  // 200 - 200 * 64 / 256
}

TEST(FastDIB, AlphaDrawClipsToTheDibAndTheContext) {
  auto source = Picture(32, true);
  auto canvas = Canvas(3, 3, 0x010101);
  // The block starts one column left of the DIB and runs past the canvas on the right.
  source->AlphaDraw(canvas->DC, 1, 0, 6, 2, -1, 1);
  // Canvas column 1 would need source column -1, so it stays as it was. Column 2 gets source
  // column 0 from rows 1 and 2, and the rest falls outside the canvas. An opaque pixel has to
  // replace the target outright: blending by 255 / 256 would leave blue at 1, since 1 - floor(1 *
  // 255 / 256) is 1.
  EXPECT_EQ(PixelAt(*canvas, 1, 0), (TFColor{1, 1, 1}));
  EXPECT_EQ(PixelAt(*canvas, 2, 0), (TFColor{0, 60, 200}));
  EXPECT_EQ(PixelAt(*canvas, 2, 1), (TFColor{0, 120, 200}));
  EXPECT_EQ(PixelAt(*canvas, 2, 2), (TFColor{1, 1, 1}));
  // Other depths draw as they are.
  Picture(24, true)->AlphaDraw(canvas->DC, 0, 2, 1, 1, 3, 0);
  EXPECT_EQ(PixelAt(*canvas, 0, 2), (TFColor{120, 0, 200}));
}

// Memory row k of an 8-bit DIB, or of a 4-bit one as one index per pixel.
std::vector<uint8_t> IndexRow(const TFastDIB& dib, int32_t k) {
  std::vector<uint8_t> row(size_t(dib.Width()));
  // At 4 bits two pixels share a byte, the left one in the high half: pixel 5 is the low half of
  // byte 2.
  for (int32_t x = 0; x < dib.Width(); ++x)
    row[size_t(x)] = dib.BitCount() == 8 ? dib.Pixels8(k)[x] : (dib.Pixels8(k)[x / 2] >> (x % 2 ? 0 : 4)) & 15;
  return row;
}

TEST(FastDIB, Rle8RunsLiteralsDeltasAndLineEnds) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(6, 4, 8);
  const std::vector<uint8_t> data = {
      3, 7,  // run of three 7s
      0, 3, 1, 2, 3, 0,  // literal of three and its padding byte
      9, 5,  // a run past the row's end writes only what fits
      0, 0,  // end of line
      0, 2, 2, 1,  // delta: two columns right, one row up
      2, 8,  0, 1,  // end of bitmap
      4, 4,  // never reached
  };
  // The first run and the literal fill the six columns of row 0, so the run of 5s has no room. The
  // line end moves to row 1, column 0, and the delta from there to row 2, column 2, where the 8s
  // land. Memory starts with the bottom row, so "up" means a higher memory row.
  dib->DecodeRle8(data);
  EXPECT_EQ(IndexRow(*dib, 0), (std::vector<uint8_t>{7, 7, 7, 1, 2, 3}));
  EXPECT_EQ(IndexRow(*dib, 1), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(IndexRow(*dib, 2), (std::vector<uint8_t>{0, 0, 8, 8, 0, 0}));
  EXPECT_EQ(IndexRow(*dib, 3), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
}

TEST(FastDIB, Rle4LiteralsAdvanceToTheNextWord) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(8, 3, 4);
  const std::vector<uint8_t> data = {
      0, 3, 0x12, 0x30,  // three nibbles from two bytes, no padding
      2, 0xAB,  // run alternating high and low nibble
      0, 0,  //
      0, 5, 0x45, 0x67, 0x80, 0xFF,  // five nibbles from three bytes and one padding byte
      3, 0xC0,  //
      0, 0,  //
      5, 0x9D,
  };
  // Literals are padded to an even number of bytes; if the 0xFF were not skipped, it would be read
  // as a run length. In row 1 the run of 0xC0 follows the five literals as C, 0, C. The data has
  // no end-of-bitmap code, so decoding stops where the bytes end.
  dib->DecodeRle4(data);
  EXPECT_EQ(IndexRow(*dib, 0), (std::vector<uint8_t>{1, 2, 3, 0xA, 0xB, 0, 0, 0}));
  EXPECT_EQ(IndexRow(*dib, 1), (std::vector<uint8_t>{4, 5, 6, 7, 8, 0xC, 0, 0xC}));
  EXPECT_EQ(IndexRow(*dib, 2), (std::vector<uint8_t>{9, 0xD, 9, 0xD, 9, 0, 0, 0}));
}

TEST(FastDIB, RleOfAnyBytesStaysInsideDataAndRows) {
  // The fixed seed makes the generator deliver the same sequence each time. The loop has no
  // expectations of its own: an access out of range shows as a crash or through a memory checker.
  std::mt19937 random(7);
  for (int bpp : {8, 4}) {
    for (int round = 0; round < 400; ++round) {
      auto dib = MakeRef<TFastDIB>();
      dib->SetSize(1 + int32_t(random() % 9), 1 + int32_t(random() % 5), bpp);
      // Small values make escapes, deltas and literals common.
      std::vector<uint8_t> data(random() % 40);
      for (uint8_t& b : data) b = uint8_t(random() % 4 == 0 ? random() : random() % 6);
      if (bpp == 8)
        dib->DecodeRle8(data);
      else
        dib->DecodeRle4(data);
    }
  }
  // The decoders write one index per byte or half byte, so other depths are refused by assertion
  // before any data is used.
  auto wrongDepth = MakeRef<TFastDIB>();
  wrongDepth->SetSize(4, 4, 24);
  EXPECT_THROW(wrongDepth->DecodeRle8(std::vector<uint8_t>{2, 2}), EAssertionFailed);
  EXPECT_THROW(wrongDepth->DecodeRle4(std::vector<uint8_t>{2, 2}), EAssertionFailed);
}

TEST(DibBitmap, WrapShowsThePictureTopRowFirst) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(3, 4, 24);
  Ref<TDibBitmap> b = WrapFastDIB(dib.get());
  EXPECT_EQ(b->PixelFormat, pfR8G8B8);
  // The wrapper starts at the last memory row and steps backwards, so its row 1 is Scanlines[2]. A
  // top-down DIB needs no reversal and keeps a positive pitch.
  EXPECT_EQ(b->Pitch, -dib->BytesPerLine);
  EXPECT_EQ(b->Row8(0), dib->Scanlines[3]);
  EXPECT_EQ(b->Width, 3);
  EXPECT_EQ(b->Height, 4);

  auto topDown = MakeRef<TFastDIB>();
  topDown->SetSize(3, -4, 24);
  Ref<TDibBitmap> t = WrapFastDIB(topDown.get());
  EXPECT_EQ(t->Pitch, topDown->BytesPerLine);
  EXPECT_EQ(t->Row8(0), topDown->Scanlines[0]);
}

TEST(DibBitmap, FormatsFollowTheDibLayout) {
  struct Case {
    int32_t Bpp;
    TPixelFormat** Format;
    int32_t BitCount;
  };
  for (const Case& c : {Case{8, &pfY8, 8}, Case{15, &pfX1R5G5B5, 16}, Case{16, &pfR5G6B5, 16},
                        Case{24, &pfR8G8B8, 24}, Case{32, &pfA8R8G8B8, 32}, Case{0, &pfA8R8G8B8, 32}}) {
    SCOPED_TRACE(c.Bpp);
    Ref<TDibBitmap> b = CreateDibBitmap(3, 2, c.Bpp);
    EXPECT_EQ(b->PixelFormat, *c.Format);
    EXPECT_EQ(b->Source->BitCount(), c.BitCount);
    // The bitmap must hold its own reference here, as the caller never gets one to the new DIB.
    EXPECT_TRUE(b->Source.Holds());
  }
  // CreateDibBitmap turns 16 into 5-6-5, but a DIB sized directly with 16 is 5-5-5, and the
  // wrapper goes by the actual masks.
  auto plain16 = MakeRef<TFastDIB>();
  plain16->SetSize(2, 2, 16);
  EXPECT_EQ(WrapFastDIB(plain16.get())->PixelFormat, pfX1R5G5B5);
}

TEST(DibBitmap, SixteenBitColoursSurviveDrawing) {
  for (int32_t bpp : {15, 16}) {
    SCOPED_TRACE(bpp);
    Ref<TDibBitmap> b = CreateDibBitmap(2, 1, bpp);
    // Rectangles exclude their right and bottom edges, so each fill covers one pixel. A full 5-bit
    // or 6-bit channel has to come back as 255, not as 248 or 252.
    b->FillRect({0, 0, 1, 1}, 0xFFFF0000);  // red
    b->FillRect({1, 0, 2, 1}, 0xFF00FF00);  // green
    auto canvas = Canvas(2, 1);
    b->Source->Draw(canvas->DC, 0, 0, 2, 1, 0, 0);
    EXPECT_EQ(PixelAt(*canvas, 0, 0), (TFColor{0, 0, 255}));
    EXPECT_EQ(PixelAt(*canvas, 1, 0), (TFColor{0, 255, 0}));
  }
}

TEST(DibBitmap, Failures) {
  EXPECT_EQ(AssertionText([] { CreateDibBitmap(2, 2, 12); }), "Assertion failed (FastDIB, line 2047)");
  // Counted before the DIB exists, so the later check covers it too: a constructor that raises
  // must also release the DIB that was moved into it.
  const size_t live = LiveObjectCount();
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(2, 2, 24);
  EXPECT_EQ(AssertionText([&] { MakeRef<TDibBitmap>(std::move(dib), pfA8R8G8B8); }),
            "Assertion failed (FastDIB, line 2095)");
  EXPECT_EQ(LiveObjectCount(), live);
  auto oneBit = MakeRef<TFastDIB>();
  oneBit->SetSize(8, 1, 1);
  EXPECT_EQ(AssertionText([&] { WrapFastDIB(oneBit.get()); }), "Assertion failed (FastDIB, line 2047)");
}

TEST(DibBitmap, FactoryServesExactlyItsClassAndFormats) {
  const ClassInfo* dibClass = &TDibBitmap::StaticClassInfo();
  Ref<TSysBitmap> source = RandomBitmap(3, 2, pfA8R8G8B8, 5);
  Ref<TBitmap> copy = BitmapFactory(3, 2, pfA8R8G8B8, dibClass, source.get(), {});
  ASSERT_TRUE(As<TDibBitmap>(copy.get()));
  // The cast relies on the class check just above, which ends the test if it fails.
  EXPECT_EQ(Pixels(static_cast<TSysBitmap*>(copy.get())), Pixels(source.get()));
  EXPECT_TRUE(As<TDibBitmap>(BitmapFactory(3, 2, pfX1R5G5B5, dibClass, nullptr, {}).get()));
  // Formats of a DIB depth but another layout go down the chain, which has nothing for them.
  EXPECT_EQ(BitmapFactory(3, 2, pfA8r8g8b8, dibClass, nullptr, {}), nullptr);
  EXPECT_EQ(BitmapFactory(3, 2, pfB5G6R5, dibClass, nullptr, {}), nullptr);
  EXPECT_EQ(AssertionText([&] { BitmapFactory(3, 2, pfA16R16G16B16, dibClass, nullptr, {}); }),
            "Assertion failed (FastDIB, line 2047)");
  // A request for the base class, or for no class in particular, is not answered with a DIB; that
  // takes naming TDibBitmap itself.
  EXPECT_TRUE(As<TSysDirectWrapper>(BitmapFactory(3, 2, pfA8R8G8B8, &TSysBitmap::StaticClassInfo(), nullptr, {}).get()));
  EXPECT_TRUE(As<TSysDirectWrapper>(BitmapFactory(3, 2, pfA8R8G8B8, nullptr, nullptr, {}).get()));
}

}  // namespace
}  // namespace qel
