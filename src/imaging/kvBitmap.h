// The abstract bitmap, the bitmap over its own memory, the clipping every block copy uses, and
// the global factory through which any part of the system creates a bitmap.
//
// Bitmaps carry no lock: one thread writes a bitmap (its decoder or producer), after which any
// number may read it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

// Told a fraction 0..1 of a long operation; answers false to stop it.
using TProgressMethod = TEventMethod<bool(float fraction)>;

class TBitmap : public TRefObject {
  QEL_CLASS(TBitmap, TRefObject)
  int32_t Width = 0, Height = 0;
  TPixelFormat* PixelFormat = nullptr;  // registered; never released by the bitmap
  TProgressMethod OnProgress;

  // OnProgress's answer; true without one.
  bool Progress(float fraction) const;
  // CreateCopy with the bitmap's own format and class and no progress method.
  virtual Ref<TBitmap> Clone();
  // What BitmapFactory gives for this size, the format (nil: the bitmap's own), the class, this
  // bitmap as the source and the progress method (nil: the bitmap's own). Nil bitmap: assertion.
  static Ref<TBitmap> CreateCopy(TBitmap* bitmap, TPixelFormat* format, const ClassInfo* bitmapClass,
                                 TProgressMethod progress);
  // The format is nil or this bitmap's own, and the class is nil or one this bitmap's class is
  // or descends from.
  bool IsCompatible(TPixelFormat* format, const ClassInfo* bitmapClass) const;

  // Copies pixels of row y from column x into buffer from byte offset on; answers the number of
  // bytes copied. How count is cut depends on the class.
  virtual int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const = 0;
  // Exactly count pixels of row y from column x into buffer from element offset on; the format
  // must have 1, 2, 3 or 4 bytes per pixel. A run outside the bitmap or the buffer is an
  // assertion failure raised before anything is copied.
  virtual void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const = 0;
  virtual void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const = 0;
  virtual void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const = 0;
  virtual void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const = 0;

  int32_t BytesPerPixel() const { return PixelFormat->BytesPerPixel; }
  TRect BoundsRect() const { return {0, 0, Width, Height}; }

 protected:
  // The checks every bitmap class makes before it copies a run (texts prefixed by the class name).
  // Checked pixel access: (x, y) inside (assertion at line), offset not negative (line + 1).
  void CheckRunStart(int32_t offset, int32_t x, int32_t y, const char* unit = "kvBitmap", int32_t line = 260) const;
  // Typed access, size 8, 16, 24 or 32: the whole run inside the row and inside the buffer.
  void CheckTypedRun(int32_t size, size_t bufferLength, int32_t offset, int32_t x, int32_t y, int32_t count) const;
  // CheckTypedRun, then the copy of count elements from column x of row y.
  template <class T>
  void CopyTypedRun(std::span<T> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
    CheckTypedRun(int32_t(sizeof(T)) * 8, buffer.size(), offset, x, y, count);
    if (count > 0) std::memmove(buffer.data() + offset, RowStart(y) + size_t(x) * sizeof(T), size_t(count) * sizeof(T));
  }
  // The first byte of row y, which the caller has checked.
  virtual const uint8_t* RowStart(int32_t y) const = 0;
  // Raises the class name followed by the text.
  [[noreturn]] void Fail(const char* text, int32_t line, const char* unit = "kvBitmap") const;
};

// The overlap of two rectangles; empty when they do not meet.
TRect IntersectRects(const TRect& a, const TRect& b);
bool RectIsEmpty(const TRect& r);

// Clips the copy of the w x h block at (sx, sy) of a source to (x, y) of a destination: first
// against the destination, moving the source position by as much as the block's start moved,
// then against the source likewise. False, with nothing changed by the failing pass, when the
// block misses either; otherwise whether anything is left.
bool ClipCopyRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy, TPoint destSize,
                  TPoint sourceSize);

// Rows are separate arrays, row 0 at the top, with no padding. Only the row array matching the
// format's bytes per pixel is filled; ByteRows serves 1 byte and more than 4 bytes per pixel.
class TDirectBitmap : public TBitmap {
  QEL_CLASS(TDirectBitmap, TBitmap)
  // Width and height at least 1, a format; a row too large to address is an assertion failure.
  TDirectBitmap(int32_t width, int32_t height, TPixelFormat* format);

  // Copies up to count pixels, cut to the row; a buffer too short for them is an assertion.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;

  // The block of source at sourcePos into destRect, clipped to both, converting formats.
  virtual void CopyRect(const TRect& destRect, const TBitmap* source, TPoint sourcePos);
  void Assign(const TBitmap* source);
  // Fills the rectangle, clipped, with the ARGB colour converted to the bitmap's format.
  void FillRect(const TRect& rect, uint32_t color);

  // The start of row y, whatever array holds it.
  uint8_t* RowBytes(int32_t y);
  const uint8_t* RowBytes(int32_t y) const { return const_cast<TDirectBitmap*>(this)->RowBytes(y); }

  std::vector<std::vector<uint8_t>> ByteRows;
  std::vector<std::vector<uint16_t>> WordRows;
  std::vector<std::vector<TFColor>> ColorRows;
  std::vector<std::vector<TFColorA>> ColorARows;

 protected:
  const uint8_t* RowStart(int32_t y) const override { return RowBytes(y); }
};

// Answers a new bitmap, or nil when the installed factories serve no such class. Each installer
// keeps the previous value and hands it the classes it does not serve.
using TBitmapFactoryProc = Ref<TBitmap> (*)(int32_t width, int32_t height, TPixelFormat* format,
                                            const ClassInfo* bitmapClass, const TBitmap* source,
                                            TProgressMethod progress);
extern TBitmapFactoryProc BitmapFactory;

// For a class that TDirectBitmap is or descends from (not for nil): a direct bitmap, with the
// progress method, a copy of the source when one is given.
Ref<TBitmap> DirectBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, const ClassInfo* bitmapClass,
                                 const TBitmap* source, TProgressMethod progress);

// One pixel of the format holding the ARGB colour, converted through the registry (so a
// premultiplied format gets premultiplied bytes): BytesPerPixel bytes.
std::vector<uint8_t> ColorToPixel(uint32_t color, TPixelFormat* format);

// Above these a bitmap is refused: its rows could not be addressed with 32-bit offsets, or it
// would take more memory than any picture of a show needs.
constexpr int64_t kMaxBitmapRowBytes = INT32_MAX;
constexpr int64_t kMaxBitmapBytes = int64_t(1) << 32;

void kvBitmapInit();
void kvBitmapDone();

}  // namespace qel
