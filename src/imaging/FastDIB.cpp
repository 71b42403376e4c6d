/*
 * Holds a device-independent bitmap in a GDI section, in its own memory or over a caller's pixels,
 * and presents it to the imaging code as a TDibBitmap. Every change of size or layout goes through
 * SetSizeEx, which gets the new memory, frees the old and then rebuilds the shifts, the pitch and
 * the row pointers. Scanlines lists the rows in memory order, while drawing and wrapping use
 * PictureRow. A TDibBitmap keeps a reference to its DIB, because its rows point into the DIB's
 * pixels. FastDIBInit puts the factory for such bitmaps in front of the one installed before.
 */
#include "imaging/FastDIB.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "foundation/kvBitUtils.h"
#include "imaging/DibRle.h"

namespace qel {

static constexpr const char* kUnitName = "FastDIB";

static TBitmapFactoryProc g_previousFactory = nullptr;

// The header's image size is a 32-bit field.
static constexpr int64_t kMaxDibBytes = std::min<int64_t>(kMaxBitmapBytes, 0xFFFFFFFF);

// ---- TFastDIB ---------------------------------------------------------------------------------

TFastDIB::TFastDIB() {
  Info.Header.Size = sizeof(plat::BitmapInfoHeader);
  Info.Header.Planes = 1;
  // Colors refers to this object's own Info, which SetSizeEx overwrites in place, so it stays
  // valid across resizing.
  Colors = Info.Colors;
}

void TFastDIB::Dispose() {
  FreeResources();
  inherited::Dispose();
}

void TFastDIB::FreeResources() {
  // A context and a section exist only as the DIB made them.
  if (DC) plat::DeleteDC(DC);
  // The context goes first, because GDI does not delete a bitmap that is still selected into one.
  if (Handle) plat::DeleteObject(Handle);
  for (plat::HGDIOBJ& object : Objects)
    if (object) plat::DeleteObject(std::exchange(object, nullptr));
  DC = nullptr;
  Handle = nullptr;
  // Bits is only forgotten here: it points into the section, into ownMemory_ or into the caller's
  // memory, and the caller's is never freed by the DIB.
  Bits = nullptr;
  // Swapping with an empty vector gives the memory back at once; clear() would keep the capacity.
  std::vector<uint8_t>().swap(ownMemory_);
  Scanlines.clear();
}

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bpp) { SetSizeEx(nullptr, width, height, bpp, 0, 0, 0); }

void MakeBitfieldMasks(uint32_t redBits, uint32_t greenBits, uint32_t blueBits, uint32_t& redMask,
                       uint32_t& greenMask, uint32_t& blueMask) {
  // Shifting a 32-bit value by 32 is undefined, so full width is handled apart.
  auto ones = [](uint32_t n) -> uint32_t { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; };
  // Blue takes the lowest bits, green the next, red the highest. Widths 5, 6, 5 give blue 0x001F,
  // green 0x07FF without blue = 0x07E0, and red 0xFFFF without both = 0xF800.
  blueMask = ones(blueBits);
  greenMask = ones(greenBits + blueBits) & ~blueMask;
  redMask = ones(redBits + greenBits + blueBits) & ~(greenMask | blueMask);
}

void TFastDIB::SetSizeEx(uint8_t* externalBits, int32_t width, int32_t height, int32_t bpp, uint8_t redBits,
                         uint8_t greenBits, uint8_t blueBits) {
  // Depth 0 means the depth of the screen, with channel widths to match; widths passed by the
  // caller are then replaced for 16 and 32 bits.
  if (bpp == 0) {
    bpp = plat::GetDeviceCaps(nullptr, plat::BITSPIXEL);
    if (bpp == 16)
      redBits = 5, greenBits = uint8_t(ScreenGreenBits()), blueBits = 5;
    else if (bpp == 32)
      redBits = greenBits = blueBits = 8;
  }
  // Windows keeps 15-bit pictures in 16-bit pixels with the top bit unused.
  if (bpp == 15) bpp = 16, redBits = greenBits = blueBits = 0;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    throw EDibError("Unsupported DIB depth: " + std::to_string(bpp) + " bits per pixel");
  if (bpp != 16 && bpp != 32) redBits = greenBits = blueBits = 0;
  if (redBits + greenBits + blueBits > bpp) throw EDibError("DIB channel widths exceed the pixel size");
  // A negative height marks a top-down picture, so it is allowed; INT_MIN is not, as its absolute
  // value does not fit AbsHeight.
  if (width < 0 || height == INT_MIN) throw EDibError("Invalid DIB size");

  uint32_t compression = plat::BI_BITFIELDS;
  // No widths given selects the standard BI_RGB layout, which is 5-5-5 for 16 bits and 8-8-8 for
  // 32. The widths are still filled in, since the shifts below and WrapFastDIB read them.
  if (redBits == 0 && greenBits == 0 && blueBits == 0) {
    compression = plat::BI_RGB;
    if (bpp == 16) redBits = greenBits = blueBits = 5;
    if (bpp == 32) redBits = greenBits = blueBits = 8;
  }
  auto writeMasks = [&](plat::BitmapInfo& info) {
    info.Header.Compression = compression;
    // For the other depths the colour table is left alone, so a palette survives a resize.
    if (bpp != 16 && bpp != 32) return;
    uint32_t masks[3];
    MakeBitfieldMasks(redBits, greenBits, blueBits, masks[0], masks[1], masks[2]);
    std::memcpy(info.Colors, masks, sizeof masks);
  };
  // With size, depth and widths unchanged, the memory and its pixels are kept and OnChange is not
  // called. The header is still rewritten, because 16 bits with widths 0, 0, 0 and with 5, 5, 5
  // match here but differ in compression.
  if (!externalBits && width == Width() && height == HeaderHeight() && bpp == BitCount() && redBits == RedBits &&
      greenBits == GreenBits && blueBits == BlueBits) {
    writeMasks(Info);
    return;
  }

  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  const int64_t stride = (int64_t(width) * bpp + 31) / 32 * 4;
  const int64_t rows = std::abs(int64_t(height));
  // The stride is tested first so that the product cannot overflow: both factors are then at most
  // 2^31, and 2^62 fits in 64 bits.
  if (stride > INT32_MAX || stride * rows > kMaxDibBytes)
    throw EDibError("DIB too large: " + std::to_string(width) + " x " + std::to_string(height));

  plat::BitmapInfo info = Info;
  info.Header.Width = width;
  info.Header.Height = height;
  info.Header.BitCount = uint16_t(bpp);
  info.Header.SizeImage = uint32_t(stride * rows);
  writeMasks(info);

  // The new memory is had before the old is let go, so that a failure leaves the DIB as it was.
  uint8_t* bits = externalBits;
  plat::HBITMAP handle = nullptr;
  plat::HDC dc = nullptr;
  std::vector<uint8_t> memory;
  // A width or height of 0 is a valid DIB without memory: Bits stays null and Scanlines empty,
  // which the drawing and decoding methods check through Bits.
  const bool empty = stride == 0 || rows == 0;
  if (!bits && !empty) {
    const std::string noMemory = "Out of memory for a DIB of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " x " + std::to_string(bpp);
    if (UseDIBSection) {
      handle = plat::CreateDIBSection(info, bits);
      if (!handle) throw EDibError(noMemory);
      dc = plat::CreateCompatibleDC(nullptr);
      if (!dc) {
        // The section does not belong to the object yet, so FreeResources would not find it and it
        // must be deleted here.
        plat::DeleteObject(handle);
        throw EDibError(noMemory);
      }
      plat::SelectObject(dc, handle);
    } else {
      try {
        memory.assign(size_t(stride * rows), 0);
      } catch (const std::bad_alloc&) {
        throw EDibError(noMemory);
      }
      bits = memory.data();
    }
  }

  FreeResources();
  Info = info;
  Bits = empty ? nullptr : bits;
  DC = dc;
  Handle = handle;
  ownMemory_ = std::move(memory);
  RedBits = redBits, GreenBits = greenBits, BlueBits = blueBits;
  // The right shift cuts an 8-bit value to the channel's width and the left shift puts it in
  // place. In 5-6-5 red is shifted right by 3 and left by 11, green right by 2 and left by 5.
  auto shr = [](uint8_t w) -> uint8_t { return w >= 8 ? 0 : uint8_t(8 - w); };
  RedShr = shr(redBits), GreenShr = shr(greenBits), BlueShr = shr(blueBits);
  GreenShl = blueBits;
  RedShl = uint8_t(blueBits + greenBits);
  BytesPerLine = int32_t(stride);
  AbsHeight = int32_t(rows);
  // Padding bytes at the end of a row: 5 pixels of 24 bits use 15 of 16 bytes, so Gap is 1.
  Gap = int32_t(stride - (int64_t(width) * bpp + 7) / 8);
  if (Bits) {
    Scanlines.resize(size_t(rows));
    for (int64_t k = 0; k < rows; ++k) Scanlines[size_t(k)] = Bits + k * stride;
  }
  // Called last, so that the handler sees the new size, rows and shifts complete.
  if (OnChange) OnChange(this);
}

void TFastDIB::SetFormat(const plat::BitmapInfo& info) {
  const plat::BitmapInfoHeader& h = info.Header;
  uint8_t widths[3] = {0, 0, 0};
  if ((h.BitCount == 16 || h.BitCount == 32) && h.Compression == plat::BI_BITFIELDS) {
    uint32_t masks[3];
    std::memcpy(masks, info.Colors, sizeof masks);
    // Only the width of each mask is taken, 0xF800 giving 5; SetSizeEx then lays the channels out
    // itself, blue lowest.
    for (int i = 0; i < 3; ++i) widths[i] = uint8_t(CountBits(masks[i]));
  }
  // The palette must be in Info before SetSizeEx runs, which starts its new header from a copy of
  // Info.
  if (h.BitCount <= 8) std::memcpy(Info.Colors, info.Colors, sizeof Info.Colors);
  SetSizeEx(nullptr, h.Width, h.Height, h.BitCount, widths[0], widths[1], widths[2]);
}

void TFastDIB::Draw(plat::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) const {
  // A section is copied from its own context; plain memory has none and is sent with its header,
  // at equal source and target size, so nothing is scaled. An empty DIB draws nothing.
  if (DC)
    plat::BitBlt(dc, x, y, w, h, DC, sx, sy, plat::SRCCOPY);
  else if (Bits)
    plat::StretchDIBits(dc, x, y, w, h, sx, sy, w, h, Bits, Info, plat::DIB_RGB_COLORS, plat::SRCCOPY);
}

void TFastDIB::AlphaDraw(plat::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) const {
  if (BitCount() != 32) {
    Draw(dc, x, y, w, h, sx, sy);
    return;
  }
  if (!Bits || !dc) return;
  // Only the DIB clips the block; the context drops what falls outside it.
  if (!ClipCopyRect(x, y, w, h, sx, sy, {INT32_MAX, INT32_MAX}, {Width(), AbsHeight})) return;
  // The target's present pixels are copied into a 24-bit DIB, blended there and drawn back in one
  // piece.
  auto back = MakeRef<TFastDIB>();
  back->SetSize(w, h, 24);
  plat::BitBlt(back->DC, 0, 0, w, h, dc, x, y, plat::SRCCOPY);
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* s = PictureRow(sy + j) + int64_t(sx) * 4;
    uint8_t* d = back->PictureRow(j);
    for (int32_t i = 0; i < w; ++i, s += 4, d += 3) {
      const int32_t a = s[3];
      if (a == 0) continue;
      // Full alpha needs its own case, since the division by 256 falls just short: d = 255, s = 0,
      // a = 255 would give 255 - (65025 >> 8) = 1 instead of 0.
      if (a == 255) {
        std::memcpy(d, s, 3);
        continue;
      }
      // d - floor((d - s) * a / 256): the shift of a negative product rounds down.
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] - (((int32_t(d[c]) - s[c]) * a) >> 8));
    }
  }
  back->Draw(dc, x, y, w, h, 0, 0);
}

// Rows are filled in memory order, which is the order in which the data stores them. How the
// decode ended is not reported: after short data, and where a delta skips, the pixels keep their
// former values.
void TFastDIB::DecodeRle8(std::span<const uint8_t> data) {
  QEL_ASSERT(BitCount() == 8, "DecodeRle8 needs an 8-bit DIB");
  if (!Bits) return;
  // Indexes past the row are dropped.
  DecodeDibRle(data, false, AbsHeight, [this, width = int64_t(Width())](int64_t x, int64_t y, uint8_t v) {
    if (x < width) Scanlines[size_t(y)][x] = v;
    return true;
  });
}

void TFastDIB::DecodeRle4(std::span<const uint8_t> data) {
  QEL_ASSERT(BitCount() == 4, "DecodeRle4 needs a 4-bit DIB");
  if (!Bits) return;
  DecodeDibRle(data, true, AbsHeight, [this, width = int64_t(Width())](int64_t x, int64_t y, uint8_t v) {
    // Answering true drops the index but lets the decode go on to the rows that follow; false
    // would end it.
    if (x >= width) return true;
    uint8_t& b = Scanlines[size_t(y)][x >> 1];
    // Even columns use the high half of the byte, and the other half must be kept: writing 5 into
    // 0x12 gives 0x52 at an even x and 0x15 at an odd one.
    b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
    return true;
  });
}

// Finds the screen's green depth by writing a green of 100 to a compatible bitmap and reading it
// back. If the pixel cannot be read, the answer is 5.
int32_t ScreenGreenBits() {
  plat::HBITMAP bitmap = plat::CreateCompatibleBitmap(nullptr, 1, 1);
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::SelectObject(dc, bitmap);
  plat::SetPixel(dc, 0, 0, plat::MakeColorRef(0, 100, 0));
  const plat::ColorRef c = plat::GetPixel(dc, 0, 0);
  plat::DeleteDC(dc);
  plat::DeleteObject(bitmap);
  // Six bits widened back give 101, five give 99.
  return c != plat::CLR_INVALID && ((c >> 8) & 255) >= 100 ? 6 : 5;
}

// Here 16 means 5-6-5 and 15 means 5-5-5, whereas SetSize with 16 makes a 5-5-5 DIB; callers have
// to translate between the two. Depths 1 and 4 have no format and fail the assertion.
TPixelFormat* PixelFormatForBpp(int32_t bpp) {
  switch (bpp) {
    case 8:
      return pfY8;
    case 15:
      return pfX1R5G5B5;
    case 16:
      return pfR5G6B5;
    case 24:
      return pfR8G8B8;
    case 32:
      return pfA8R8G8B8;
    default:
      AssertFailed("", kUnitName, 2047);
  }
}

// ---- TDibBitmap -------------------------------------------------------------------------------

TDibBitmap::TDibBitmap(RefOrBorrow<TFastDIB> dib, TPixelFormat* format) {
  auto fail = [&](const char* text, int line) { AssertFailed(text, kUnitName, line); };
  if (!dib || !format || format->BitsPerPixel != dib->BitCount()) fail("", 2095);
  // The row pointers are taken once, so the DIB must not be resized while it is wrapped. A DIB
  // without pixels becomes a bitmap of 0 x 0.
  const int32_t rows = dib->Bits ? dib->AbsHeight : 0;
  TScanLines lines(size_t(rows), nullptr);
  for (int32_t r = 0; r < rows; ++r) lines[size_t(r)] = dib->PictureRow(r);
  const bool bottomUp = dib->HeaderHeight() > 0;
  // In a bottom-up DIB the next picture row lies at a lower address, so the pitch is negative. The
  // check needs two rows to compare.
  if (rows > 1 && lines[1] - lines[0] != (bottomUp ? -dib->BytesPerLine : dib->BytesPerLine))
    fail("invalid pitch", 2101);
  SetScanLines(rows ? dib->Width() : 0, rows, std::move(lines), format,
               bottomUp ? -dib->BytesPerLine : dib->BytesPerLine);
  Source = std::move(dib);
}

void TDibBitmap::Dispose() {
  Source.reset();
  inherited::Dispose();
}

Ref<TDibBitmap> WrapFastDIB(RefOrBorrow<TFastDIB> dib) {
  if (!dib) AssertFailed("", kUnitName, 2095);
  // Both 16-bit layouts have the same BitCount; only the channel widths tell them apart.
  const bool fiveFiveFive = dib->BitCount() == 16 && dib->RedBits == 5 && dib->GreenBits == 5 && dib->BlueBits == 5;
  TPixelFormat* format = PixelFormatForBpp(fiveFiveFive ? 15 : dib->BitCount());
  return MakeRef<TDibBitmap>(std::move(dib), format);
}

// Depth 15 is stored as a 16-bit DIB of widths 5, 5, 5, which WrapFastDIB recognises; depth 0 is
// settled by SetSizeEx.
Ref<TDibBitmap> CreateDibBitmap(int32_t width, int32_t height, int32_t bpp) {
  // An unsupported depth fails before anything is made.
  if (bpp != 0) PixelFormatForBpp(bpp);
  auto dib = MakeRef<TFastDIB>();
  // The 16-bit layout of "R5G6B5" needs its bit-field masks.
  if (bpp == 16)
    dib->SetSizeEx(nullptr, width, height, 16, 5, 6, 5);
  else
    dib->SetSize(width, height, bpp);
  return WrapFastDIB(std::move(dib));
}

Ref<TBitmap> DibBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, const ClassInfo* bitmapClass,
                              const TBitmap* source, TProgressMethod progress) {
  if (bitmapClass == &TDibBitmap::StaticClassInfo() && format) {
    // Both 16-bit formats report 16 bits per pixel, so 5-5-5 is passed on as 15. A format whose
    // layout differs from the DIB's at that depth goes to the previous factory.
    const int32_t depth = format == pfX1R5G5B5 ? 15 : format->BitsPerPixel;
    if (PixelFormatForBpp(depth) == format) {
      Ref<TDibBitmap> bitmap = CreateDibBitmap(width, height, depth);
      bitmap->OnProgress = progress;
      if (source) bitmap->Assign(source);
      return bitmap;
    }
  }
  return g_previousFactory ? g_previousFactory(width, height, format, bitmapClass, source, progress) : nullptr;
}

void FastDIBInit() {
  // The old factory must be saved before it is replaced. A second call without FastDIBDone would
  // save DibBitmapFactory itself, and a request it does not handle would then recurse without end.
  g_previousFactory = BitmapFactory;
  BitmapFactory = DibBitmapFactory;
}

// Puts back the factory found at the start, so a factory installed after FastDIBInit has to be
// removed before this runs.
void FastDIBDone() { BitmapFactory = g_previousFactory; }

}  // namespace qel
