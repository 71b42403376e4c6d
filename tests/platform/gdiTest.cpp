/*
 * Checks device contexts and DIB bitmaps by drawing into small bitmaps and reading the pixels back
 * as colours. Section pairs a bitmap with a context that has it selected, so the pixel tests can
 * write through SetPixel or the raw bits, copy with BitBlt or StretchDIBits, and compare with
 * GetPixel. The last two tests manage handles by hand and compare the live object count before and
 * after. Throughout, a bitmap has to leave its context, by another selection or the context's
 * deletion, before it can be deleted.
 */
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/gditext.h"

namespace plat {
namespace {

// A DIB section of the given layout selected into its own context; both go with the object.
struct Section {
  // Masks and palette share the Colors array, so a caller passes one or the other. A negative h
  // asks for rows stored top-down.
  Section(int w, int h, int bitCount, uint32_t compression = BI_RGB, std::vector<uint32_t> masks = {},
          std::vector<RgbQuad> palette = {}) {
    BitmapInfo info{};
    info.Header = {40, w, h, 1, uint16_t(bitCount), compression, 0, 0, 0, uint32_t(palette.size()), 0};
    if (!masks.empty()) std::memcpy(info.Colors, masks.data(), masks.size() * 4);
    for (size_t i = 0; i < palette.size(); ++i) info.Colors[i] = palette[i];
    Bitmap = CreateDIBSection(info, Bits);
    Dc = CreateCompatibleDC(nullptr);
    SelectObject(Dc, Bitmap);
  }
  ~Section() {
    // The context goes first, because DeleteObject refuses a bitmap that is still selected.
    DeleteDC(Dc);
    DeleteObject(Bitmap);
  }
  HBITMAP Bitmap;
  HDC Dc;
  uint8_t* Bits = nullptr;
};

// Every channel used is 0 or 255, which each layout holds exactly, so all 36 pairs of layouts must
// return the colours unrounded. The palette lists its entries blue first and contains the five
// colours, which lets the 8-bit layout match them exactly too.
TEST(Gdi, PureColoursSurviveCopiesBetweenLayouts) {
  const std::vector<RgbQuad> palette = {{0, 0, 0, 0},     {255, 255, 255, 0}, {0, 0, 255, 0},
                                        {0, 255, 0, 0},   {255, 0, 0, 0},     {255, 0, 255, 0}};
  auto make = [&](int kind) -> Section* {
    switch (kind) {
      case 0:
        return new Section(5, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
      case 1:
        return new Section(5, 1, 16);
      case 2:
        return new Section(5, 1, 24);
      case 3:
        return new Section(5, -1, 32);
      case 4:
        return new Section(5, 1, 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF});
      default:
        return new Section(5, 1, 8, BI_RGB, {}, palette);
    }
  };
  const ColorRef colours[5] = {MakeColorRef(0, 0, 0), MakeColorRef(255, 255, 255), MakeColorRef(255, 0, 0),
                               MakeColorRef(0, 255, 0), MakeColorRef(0, 0, 255)};
  for (int from = 0; from < 6; ++from)
    for (int to = 0; to < 6; ++to) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      std::unique_ptr<Section> s(make(from)), d(make(to));
      for (int x = 0; x < 5; ++x) EXPECT_EQ(SetPixel(s->Dc, x, 0, colours[x]), colours[x]);
      ASSERT_TRUE(BitBlt(d->Dc, 0, 0, 5, 1, s->Dc, 0, 0, SRCCOPY));
      for (int x = 0; x < 5; ++x) EXPECT_EQ(GetPixel(d->Dc, x, 0), colours[x]) << x;
    }
}

// In 5-5-5, 0x07E0 splits into 0x0400 and 0x03E0: red 1 and green 31, which widen to 8 and 255. In
// the last check, green 100 is kept in six bits as 25 and reads back as 25 * 4 + 25 / 16 = 101.
TEST(Gdi, SixteenBitLayoutsAreReadByTheirMasks) {
  Section fields(1, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
  Section plain(1, 1, 16);
  const uint16_t word = 0x07E0;  // full green in 5-6-5; in 5-5-5 the top green bit and low red bit
  std::memcpy(fields.Bits, &word, 2);
  std::memcpy(plain.Bits, &word, 2);
  EXPECT_EQ(GetPixel(fields.Dc, 0, 0), MakeColorRef(0, 255, 0));
  EXPECT_EQ(GetPixel(plain.Dc, 0, 0), MakeColorRef(8, 255, 0));
  // Narrow channels widen by repeating their high bits.
  EXPECT_EQ(SetPixel(fields.Dc, 0, 0, MakeColorRef(0, 100, 0)), MakeColorRef(0, 101, 0));
}

// Source and target overlap by one pixel diagonally, so a plain forward copy would read pixels it
// had already overwritten. Pixel (2, 2) must receive the old grey 80 of (1, 1), not the 0 just
// moved there. At 4 bits two pixels also share a byte.
TEST(Gdi, BlocksMovingWithinOneBitmapAreCopiedAsTheyWere) {
  for (int bitCount : {8, 4, 24}) {
    SCOPED_TRACE(bitCount);
    std::vector<RgbQuad> palette(16);
    for (int i = 0; i < 16; ++i) palette[size_t(i)] = {uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16), 0};
    Section s(4, 4, bitCount, BI_RGB, {}, bitCount <= 8 ? palette : std::vector<RgbQuad>{});
    ColorRef before[4][4];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t v = uint8_t((y * 4 + x) * 16);
        // SetPixel returns the colour actually stored, so the comparison holds whatever the layout
        // rounds.
        before[y][x] = SetPixel(s.Dc, x, y, MakeColorRef(v, v, v));
      }
    ASSERT_TRUE(BitBlt(s.Dc, 1, 1, 3, 3, s.Dc, 0, 0, SRCCOPY));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(GetPixel(s.Dc, x, y), x >= 1 && y >= 1 ? before[y - 1][x - 1] : before[y][x]) << x << "," << y;
  }
}

TEST(Gdi, CopiesAreClippedToBothBitmaps) {
  Section s(2, 2, 24), d(3, 3, 24);
  SetPixel(s.Dc, 0, 0, MakeColorRef(1, 1, 1));
  SetPixel(s.Dc, 1, 1, MakeColorRef(2, 2, 2));
  // Clipping the target's left and top edges moves the source start along: (0, 0) takes source (1,
  // 1). Target (1, 1) would need source (2, 2), which does not exist, so it keeps its 0. The call
  // still succeeds.
  EXPECT_TRUE(BitBlt(d.Dc, -1, -1, 10, 10, s.Dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(d.Dc, 0, 0), MakeColorRef(2, 2, 2));
  EXPECT_EQ(GetPixel(d.Dc, 1, 1), 0u);
  EXPECT_TRUE(BitBlt(d.Dc, 2, 2, 5, 5, s.Dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(d.Dc, 2, 2), MakeColorRef(1, 1, 1));
  EXPECT_EQ(GetPixel(d.Dc, 5, 5), CLR_INVALID);
  EXPECT_FALSE(BitBlt(d.Dc, 0, 0, 1, 1, s.Dc, 0, 0, 0x00EE0086));
}

TEST(Gdi, StretchScalesFromPictureCoordinates) {
  // A bottom-up 2 x 2 picture: top row red, green; bottom row blue, white.
  BitmapInfo info{};
  info.Header = {40, 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Rows are stored bottom first, each pixel blue, green, red, and the 6 bytes of a row are padded
  // to 8.
  const uint8_t bits[2][8] = {{255, 0, 0, 255, 255, 255, 0, 0}, {0, 0, 255, 0, 255, 0, 0, 0}};
  Section d(4, 4, 32);
  EXPECT_EQ(StretchDIBits(d.Dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 4);
  const ColorRef red = MakeColorRef(255, 0, 0), green = MakeColorRef(0, 255, 0), blue = MakeColorRef(0, 0, 255),
                 white = MakeColorRef(255, 255, 255);
  const ColorRef expected[4][4] = {
      {red, red, green, green}, {red, red, green, green}, {blue, blue, white, white}, {blue, blue, white, white}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(d.Dc, x, y), expected[y][x]) << x << "," << y;
  // One source pixel, the bottom-left one, into a block hanging off the bitmap.
  EXPECT_EQ(StretchDIBits(d.Dc, 3, 3, 2, 2, 0, 1, 1, 1, bits, info, DIB_RGB_COLORS, SRCCOPY), 2);
  // Source y counts down from the top of the picture, so y = 1 picks the lower row although it is
  // stored first. The result of 2 is the requested target height, not the single row that fits.
  EXPECT_EQ(GetPixel(d.Dc, 3, 3), blue);
  EXPECT_EQ(StretchDIBits(d.Dc, 0, 0, 0, 4, 0, 0, 2, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(Gdi, ObjectsAndTheirLifetimes) {
  const size_t live = LiveGdiObjectCount();
  BitmapInfo info{};
  uint8_t* bits = nullptr;
  // Each header must be refused, with no bits handed out and no object left behind. The last would
  // need 70000 * 70000 * 4 = 19.6 billion bytes, more than 32 bits can count.
  for (auto header : {BitmapInfoHeader{40, 4, 4, 1, 12, BI_RGB, 0, 0, 0, 0, 0},
                      BitmapInfoHeader{40, 0, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0},
                      BitmapInfoHeader{40, 4, 0, 1, 24, BI_RGB, 0, 0, 0, 0, 0},
                      BitmapInfoHeader{40, 4, 4, 1, 24, BI_BITFIELDS, 0, 0, 0, 0, 0},
                      BitmapInfoHeader{40, 4, 4, 1, 8, BI_RLE8, 0, 0, 0, 0, 0},
                      BitmapInfoHeader{40, 70000, 70000, 1, 32, BI_RGB, 0, 0, 0, 0, 0}}) {
    info.Header = header;
    EXPECT_EQ(CreateDIBSection(info, bits), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(LiveGdiObjectCount(), live);

  HBITMAP a = CreateCompatibleBitmap(nullptr, 2, 2), b = CreateCompatibleBitmap(nullptr, 2, 2);
  HDC dc = CreateCompatibleDC(nullptr), other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(dc, a), nullptr);
  EXPECT_EQ(SelectObject(other, a), nullptr);  // already selected elsewhere
  EXPECT_FALSE(DeleteObject(a));
  // Selecting b releases a and returns it, which is what lets the next line delete a.
  EXPECT_EQ(SelectObject(dc, b), a);
  EXPECT_TRUE(DeleteObject(a));
  // The refused selection left this context without a bitmap, so it has no pixel to read.
  EXPECT_EQ(GetPixel(other, 0, 0), CLR_INVALID);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_EQ(LiveGdiObjectCount(), live);
  EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 32);
}

// A thread keeps the context it released last for the next one it asks for: that context starts as
// a new one does, whatever the one released had selected and set, and a kept context is no live
// object.
TEST(Gdi, AContextTakenAfterAnotherStartsAsNew) {
  const size_t live = LiveGdiObjectCount();
  HDC fresh = CreateCompatibleDC(nullptr);
  // The setters return the previous value, so these three are the defaults of an untouched
  // context, and the context is released with all of them changed.
  const ColorRef text = SetTextColor(fresh, 0x123456), back = SetBkColor(fresh, 0x654321);
  const int mode = SetBkMode(fresh, TRANSPARENT);
  DeleteDC(fresh);
  for (int round = 0; round < 3; ++round) {
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 2, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(LiveGdiObjectCount(), live + 2) << round;
    // Each setter both checks the default and changes it again, so the next context taken follows
    // an altered one.
    EXPECT_EQ(SetTextColor(dc, 0x0000FF), text) << round;
    EXPECT_EQ(SetBkColor(dc, 0x00FF00), back) << round;
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), mode) << round;
    EXPECT_EQ(SelectObject(dc, bitmap), nullptr) << round;
    EXPECT_TRUE(DeleteDC(dc));
    // Released with the context, the bitmap is free to go into another.
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr) << round;
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(LiveGdiObjectCount(), live) << round;
  }
}

}  // namespace
}  // namespace plat
