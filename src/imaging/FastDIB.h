// Device-independent bitmaps: TFastDIB holds the pixels of a Windows DIB (any of the DIB depths)
// with a row table, a memory device context to draw with, run-length decoding and alpha drawing
// onto another context; TDibBitmap shows one as an ordinary system bitmap. The unit's factory
// makes such bitmaps when asked for the class TDibBitmap.
//
// Device contexts are those of platform/gdi: software ones drawing into the bitmap selected.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "platform/gdi/gdi.h"

namespace qel {

// A DIB that cannot be made: a depth other than 1, 4, 8, 15, 16, 24 or 32, a negative width, a
// size past the limits, or no memory for it.
QEL_EXCEPTION_CLASS(EDibError, TCommonException);

// One thread at a time: the DIB and its device context must not be used from two at once.
class TFastDIB : public TRefObject {
  QEL_CLASS(TFastDIB, TRefObject)
 public:
  // Empty: a cleared header of size 40 and 1 plane; UseDIBSection set.
  TFastDIB();

  // SetSizeEx with no external memory and the channel widths left to the depth.
  void SetSize(int32_t width, int32_t height, int32_t bpp);
  // (Re)creates the DIB when external memory is given or anything differs from what it is; a
  // negative height makes a top-down DIB. bpp 0 is the screen's depth; 15 is the 5-5-5 form of
  // 16. Channel widths (16 and 32 bits) all 0 mean the plain layouts (5-5-5, 8-8-8); others
  // write bit-field masks. With external memory the DIB draws from it and owns nothing; the
  // memory must hold the rows and outlive the DIB's use of it. EDibError when it cannot be made;
  // the DIB is then as it was.
  void SetSizeEx(uint8_t* externalBits, int32_t width, int32_t height, int32_t bpp, uint8_t redBits,
                 uint8_t greenBits, uint8_t blueBits);
  // The size, depth and colour table (8 bits or fewer) or bit-field masks (16 and 32 bits) of a
  // header.
  void SetFormat(const plat::BitmapInfo& info);

  // Copies the w x h block at (sx, sy), picture coordinates, to (x, y) of the context.
  void Draw(plat::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) const;
  // 32 bits: blends the block onto the context by its alpha; other depths: Draw.
  void AlphaDraw(plat::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) const;
  // Run-length data into the rows (memory order) of an 8-bit or 4-bit DIB respectively; reads
  // only within data and writes only within the rows. Another depth is an assertion failure.
  void DecodeRle8(std::span<const uint8_t> data);
  void DecodeRle4(std::span<const uint8_t> data);

  int32_t Width() const { return Info.Header.Width; }
  // The header's height: negative for a top-down DIB.
  int32_t HeaderHeight() const { return Info.Header.Height; }
  int32_t BitCount() const { return Info.Header.BitCount; }
  // Memory row k (k = 0 is Bits); no checks.
  uint8_t* Pixels8(int32_t k) const { return Scanlines[size_t(k)]; }
  uint16_t* Pixels16(int32_t k) const { return reinterpret_cast<uint16_t*>(Scanlines[size_t(k)]); }
  TFColor* Pixels24(int32_t k) const { return reinterpret_cast<TFColor*>(Scanlines[size_t(k)]); }
  TFColorA* Pixels32(int32_t k) const { return reinterpret_cast<TFColorA*>(Scanlines[size_t(k)]); }
  // The memory row of picture row r (row 0 at the top).
  uint8_t* PictureRow(int32_t r) const {
    return Scanlines[size_t(Info.Header.Height > 0 ? AbsHeight - 1 - r : r)];
  }

  // Told after every (re)creation of the pixel memory.
  TEventMethod<void(TFastDIB* dib)> OnChange;
  plat::HDC DC = nullptr;  // nil when the DIB is plain or external memory
  // GDI objects a user attaches; deleted with the DIB's drawing objects.
  std::array<plat::HGDIOBJ, 3> Objects{};
  plat::HBITMAP Handle = nullptr;
  int32_t BytesPerLine = 0;
  int32_t AbsHeight = 0;
  int32_t Gap = 0;  // bytes at the end of each row beyond the pixels
  uint8_t* Bits = nullptr;
  plat::RgbQuad* Colors = nullptr;  // Info's colour table
  plat::BitmapInfo Info{};
  uint8_t BlueBits = 0, GreenBits = 0, RedBits = 0;
  uint8_t BlueShr = 0, GreenShr = 0, RedShr = 0;  // 8 - width, 0 for 8 bits and more
  uint8_t GreenShl = 0, RedShl = 0;
  // Row pointers in memory order: entry 0 is Bits.
  std::vector<uint8_t*> Scanlines;
  // Pixel memory with a device context (a DIB section); otherwise plain memory.
  bool UseDIBSection = true;
  // Whether the pixels are plain memory of the DIB's own (not a section, not external memory).
  bool HasOwnMemory() const { return !ownMemory_.empty(); }

 protected:
  void Dispose() override;

 private:
  // Lets go of the device context, the section, owned memory and the attached objects.
  void FreeResources();
  std::vector<uint8_t> ownMemory_;
};

// blue = 2^b - 1; green = (2^(g+b) - 1) and not blue; red = 2^(r+g+b) - 1 (all 32 bits when the
// widths add up to 32) and not (green or blue).
void MakeBitfieldMasks(uint32_t redBits, uint32_t greenBits, uint32_t blueBits, uint32_t& redMask,
                       uint32_t& greenMask, uint32_t& blueMask);
// 6 when the screen keeps a green of 100 at least as well as 6 bits do, else 5.
int32_t ScreenGreenBits();
// "Y8", "X1R5G5B5", "R5G6B5", "R8G8B8" and "A8R8G8B8" for 8, 15, 16, 24 and 32; any other depth
// is an assertion failure.
TPixelFormat* PixelFormatForBpp(int32_t bpp);

// A system-bitmap view of a DIB, row 0 at the top of the picture. It keeps the DIB's row pointers:
// the DIB must not be resized while the view exists.
class TDibBitmap : public TSysBitmap {
  QEL_CLASS(TDibBitmap, TSysBitmap)
 public:
  // The format's bits per pixel must be the DIB's bit count. A DIB handed over as a Ref is the
  // bitmap's, also when it fails (then it goes with it); a pointer is lent.
  TDibBitmap(RefOrBorrow<TFastDIB> dib, TPixelFormat* format);

  RefOrBorrow<TFastDIB> Source;

 protected:
  void Dispose() override;
};

// A TDibBitmap with the format of the DIB's layout (a 16-bit DIB of 5-5-5 pixels is "X1R5G5B5").
Ref<TDibBitmap> WrapFastDIB(RefOrBorrow<TFastDIB> dib);
// A new DIB of that size and depth (8, 15, 16, 24, 32; 0 for the screen's) inside an owning
// TDibBitmap. The 16-bit depth is laid out 5-6-5.
Ref<TDibBitmap> CreateDibBitmap(int32_t width, int32_t height, int32_t bpp);
// For exactly the class TDibBitmap and a DIB format of its depth: a new DIB bitmap with the
// progress method, a copy of the source when one is given. Others go to the previous factory.
Ref<TBitmap> DibBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, const ClassInfo* bitmapClass,
                              const TBitmap* source, TProgressMethod progress);

void FastDIBInit();
void FastDIBDone();

}  // namespace qel
