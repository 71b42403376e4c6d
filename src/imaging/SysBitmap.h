// The bitmap the imaging, drawing and texture code works on: rows reached through a table of row
// pointers, so that it can sit on memory it does not own (a DIB section, a part of another
// bitmap, the rows of a direct bitmap). Its block copy can premultiply colours on the way.
//
// No locks. A view (TRefBitmap, TCropBitmap, TSysDirectWrapper) shares its source's pixels:
// writes through either show in both, and the source must outlive a view that does not own it.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/kvBitmap.h"

namespace qel {

// Row start pointers, row 0 at the top.
using TScanLines = std::vector<uint8_t*>;

class TSysBitmap : public TBitmap {
  QEL_CLASS(TSysBitmap, TBitmap)
  // Width at least 0, a format, and exactly height row pointers.
  TSysBitmap(int32_t width, int32_t height, TPixelFormat* format, TScanLines scanLines, int32_t pitch);

  void SetScanLines(int32_t width, int32_t height, TScanLines scanLines, TPixelFormat* format, int32_t pitch);

  // Copies min(Width - x, room left in the buffer, count) pixels; (x, y) must lie inside the
  // bitmap and offset must not be negative.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;

  // The block of source at sourcePos into destRect, clipped, converting formats. premultiply:
  // 0 copies as is, 255 premultiplies with (c * a) div 255, 256 with (c * a) shr 8; it applies
  // only where the destination keeps an 8-bit alpha in the top byte of 4-byte pixels. Progress
  // after each row; a false answer stops the copy; 1.0 is reported at the end either way.
  virtual void CopyRect(const TRect& destRect, const TBitmap* source, TPoint sourcePos, int32_t premultiply);
  void Assign(const TBitmap* source);
  // Fills the rectangle, clipped, with the ARGB colour converted to the bitmap's format.
  void FillRect(const TRect& rect, uint32_t color);

  // Row access without checks, for the pixel loops of the utilities.
  uint8_t* Row8(int32_t y) const { return ScanLines[size_t(y)]; }
  uint16_t* Row16(int32_t y) const { return reinterpret_cast<uint16_t*>(ScanLines[size_t(y)]); }
  TFColor* Row24(int32_t y) const { return reinterpret_cast<TFColor*>(ScanLines[size_t(y)]); }
  TFColorA* Row32(int32_t y) const { return reinterpret_cast<TFColorA*>(ScanLines[size_t(y)]); }

  TScanLines ScanLines;
  // Byte distance between row starts when the rows lie in one block (negative bottom-up); 0 when
  // the rows are separate allocations.
  int32_t Pitch = 0;

 protected:
  TSysBitmap() = default;
  const uint8_t* RowStart(int32_t y) const override { return ScanLines[size_t(y)]; }
};

// A bitmap on pixels that belong to another object.
class TRefBitmap : public TSysBitmap {
  QEL_CLASS(TRefBitmap, TSysBitmap)
  TRefBitmap(int32_t width, int32_t height, TPixelFormat* format, TScanLines scanLines, int32_t pitch,
             RefOrBorrow<TRefObject> source);

  RefOrBorrow<TRefObject> Source;

 protected:
  TRefBitmap() = default;
  void Dispose() override;
};

// The part of a rectangle that lies inside a system bitmap, sharing its pixels. A source handed
// over as a Ref is the crop's, also when it fails (then it goes with it); a pointer is lent.
class TCropBitmap : public TRefBitmap {
  QEL_CLASS(TCropBitmap, TRefBitmap)
  TCropBitmap(const TRect& rect, RefOrBorrow<TSysBitmap> source);
};

// A system-bitmap view of a direct bitmap's rows: a Ref hands the bitmap over, a pointer lends it.
class TSysDirectWrapper : public TSysBitmap {
  QEL_CLASS(TSysDirectWrapper, TSysBitmap)
  explicit TSysDirectWrapper(RefOrBorrow<TDirectBitmap> bitmap);

  RefOrBorrow<TDirectBitmap> Source;

 protected:
  void Dispose() override;
};

// A wrapper owning a new direct bitmap.
Ref<TSysDirectWrapper> CreateDirectSysBitmap(int32_t width, int32_t height, TPixelFormat* format);
// A blank working bitmap from BitmapFactory.
Ref<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* format);
Ref<TSysBitmap> CreateSysBitmapOfSize(TPoint size, TPixelFormat* format);

// For no class or a class that TSysDirectWrapper is or descends from: CreateDirectSysBitmap with
// the progress method, a copy of the source when one is given. Others go to the previous factory.
Ref<TBitmap> SysBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, const ClassInfo* bitmapClass,
                              const TBitmap* source, TProgressMethod progress);

// In place over 4-byte pixels with alpha in the top byte; pixels of alpha 255 stay, alpha never
// changes. Fast: (c * a) shr 8; exact: (c * a) div 255.
void PremultiplyRowFast(uint8_t* row, int32_t count);
void PremultiplyRowExact(uint8_t* row, int32_t count);

void SysBitmapInit();
void SysBitmapDone();

}  // namespace qel
