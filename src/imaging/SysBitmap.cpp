/*
 * Serves bitmaps whose pixels are reached through a table of row pointers. The constructors and
 * the views all store their rows with SetScanLines, so reading, copying and filling work alike on
 * owned, lent and cropped memory. CopyRect does the block copies with clipping, format conversion
 * and premultiplying, and Assign is built on it. New bitmaps come through the BitmapFactory chain:
 * SysBitmapInit puts SysBitmapFactory at its head and CreateSysBitmap asks whatever stands there,
 * so a factory must be installed before the first CreateSysBitmap.
 */
#include "imaging/SysBitmap.h"

#include <algorithm>
#include <cstring>

#include "foundation/zuExceptions.h"
#include "imaging/SysPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "SysBitmap";

// The factory found at SysBitmapInit; it gets the requests for classes that SysBitmapFactory does
// not serve, and SysBitmapDone puts it back.
static TBitmapFactoryProc g_previousFactory = nullptr;

// ---- TSysBitmap -------------------------------------------------------------------------------

TSysBitmap::TSysBitmap(int32_t width, int32_t height, TPixelFormat* format, TScanLines scanLines, int32_t pitch) {
  if (width < 0) AssertFailed("", kUnitName, 189);
  // Compared as a signed 64-bit value, so a negative height cannot match the table's size and
  // fails here too.
  if (int64_t(scanLines.size()) != height) AssertFailed("", kUnitName, 190);
  QEL_ASSERT(format != nullptr, "");
  SetScanLines(width, height, std::move(scanLines), format, pitch);
}

// Replaces the whole description without any check. Only the table of pointers moves in; the
// pixels stay where they are and the rows of an earlier table are not freed.
void TSysBitmap::SetScanLines(int32_t width, int32_t height, TScanLines scanLines, TPixelFormat* format,
                              int32_t pitch) {
  Width = width;
  Height = height;
  ScanLines = std::move(scanLines);
  PixelFormat = format;
  Pitch = pitch;
}

// Answers the number of bytes copied, not of pixels. With Width 10, x 7, count 8, 4-byte pixels
// and a 40-byte buffer at offset 4, there is room for 9 pixels but only 3 are left in the row, so
// 12 is returned.
int32_t TSysBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  CheckRunStart(offset, x, y);
  const int32_t bpp = BytesPerPixel();
  // The division drops a last partial pixel; an offset past the buffer's end leaves no room and
  // the answer is 0.
  const int64_t room = (int64_t(buffer.size()) - offset) / bpp;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>({int64_t(Width) - x, room, count}));
  if (n <= 0) return 0;
  std::memmove(buffer.data() + offset, Row8(y) + int64_t(x) * bpp, size_t(n) * size_t(bpp));
  return n * bpp;
}

// The typed reads demand the exact pixel size, so that one buffer element stands for one pixel.
void TSysBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  if (BytesPerPixel() != 1) AssertFailed("", kUnitName, 265);
  CopyTypedRun(buffer, offset, x, y, count);
}

void TSysBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  if (BytesPerPixel() != 2) AssertFailed("", kUnitName, 235);
  CopyTypedRun(buffer, offset, x, y, count);
}

void TSysBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  if (BytesPerPixel() != 3) AssertFailed("", kUnitName, 245);
  CopyTypedRun(buffer, offset, x, y, count);
}

void TSysBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  if (BytesPerPixel() != 4) AssertFailed("", kUnitName, 255);
  CopyTypedRun(buffer, offset, x, y, count);
}

void PremultiplyRowFast(uint8_t* row, int32_t count) {
  for (int32_t i = 0; i < count; ++i, row += 4) StorePixel32(row, PremultiplyPixel256(LoadPixel32(row)));
}

// Differs from the fast row only in the divisor: colour 255 at alpha 128 gives 32640 / 255 = 128
// here, but 32640 shr 8 = 127 there.
void PremultiplyRowExact(uint8_t* row, int32_t count) {
  for (int32_t i = 0; i < count; ++i, row += 4) StorePixel32(row, PremultiplyPixel255(LoadPixel32(row)));
}

void TSysBitmap::CopyRect(const TRect& destRect, const TBitmap* source, TPoint sourcePos, int32_t premultiply) {
  const auto* sysSource = source ? As<TSysBitmap>(const_cast<TBitmap*>(source)) : nullptr;
  // Checked before the null source, so a wrong value fails even when there is nothing to copy.
  if (premultiply != 0 && premultiply != 255 && premultiply != 256)
    AssertFailed("Invalid APremultiply parameter Value", kUnitName, sysSource ? 363 : 281);
  if (!source) return;
  int32_t x = destRect.Left, y = destRect.Top;
  int32_t w = destRect.Right - destRect.Left, h = destRect.Bottom - destRect.Top;
  int32_t sx = sourcePos.X, sy = sourcePos.Y;
  // Clipping adjusts both positions and the size together; when nothing is left, the method
  // returns without reporting progress.
  if (!ClipCopyRect(x, y, w, h, sx, sy, {Width, Height}, {source->Width, source->Height})) return;
  // The premultiplying rows expect 4-byte pixels with alpha in the top byte; other layouts are
  // copied as they are rather than have colour bytes taken for alpha.
  if (!PixelFormat->HasAlpha || BytesPerPixel() != 4 || AlphaByteIndex(PixelFormat) != 3) premultiply = 0;

  const int32_t bpp = BytesPerPixel(), sbpp = source->BytesPerPixel();
  const bool sameFormat = source->PixelFormat == PixelFormat;
  TPixelConverter* converter = sameFormat ? nullptr : GetPixelConverter(PixelFormat, source->PixelFormat);
  // Needed only when a source that is not a system bitmap also has another format: its row is read
  // here first and then converted into place.
  std::vector<uint8_t> buffer(sysSource || sameFormat ? 0 : size_t(sbpp) * size_t(w));
  // When a block moves down within one bitmap, the rows go last to first. Moving rows 0..9 to
  // 2..11 starts with 9 to 11, so no row is overwritten before it has been read.
  const bool upward = source == this && sy < y;
  const float step = 1.0f / float(h);
  float done = 0.0f;
  for (int32_t i = 0; i < h; ++i) {
    const int32_t r = upward ? h - 1 - i : i;
    uint8_t* dest = Row8(y + r) + int64_t(x) * bpp;
    if (sysSource) {
      const uint8_t* from = sysSource->Row8(sy + r) + int64_t(sx) * sbpp;
      // memmove, because a block moved sideways within one bitmap overlaps itself inside the row.
      if (sameFormat)
        std::memmove(dest, from, size_t(w) * size_t(bpp));
      else
        converter->ConvertRow8(dest, from, 0, 0, w);
    } else if (sameFormat) {
      // The span covers exactly the clipped run, so the source writes straight into the
      // destination row and not beyond it.
      source->GetPixels(std::span<uint8_t>(dest, size_t(w) * size_t(bpp)), 0, sx, sy + r, w);
    } else {
      source->GetPixels(buffer, 0, sx, sy + r, w);
      converter->ConvertRow8(dest, buffer.data(), 0, 0, w);
    }
    // Runs on the destination row after any conversion, so it sees pixels in the destination's
    // layout.
    if (premultiply == 255)
      PremultiplyRowExact(dest, w);
    else if (premultiply == 256)
      PremultiplyRowFast(dest, w);
    done += step;
    if (!Progress(done)) break;
  }
  Progress(1.0f);
}

// Does not resize: a smaller source leaves the rest of this bitmap as it was, a larger one is cut
// off.
void TSysBitmap::Assign(const TBitmap* source) { CopyRect({0, 0, Width, Height}, source, {0, 0}, 0); }

void TSysBitmap::FillRect(const TRect& rect, uint32_t color) {
  const TRect r = IntersectRects(rect, BoundsRect());
  if (RectIsEmpty(r)) return;
  const std::vector<uint8_t> pixel = ColorToPixel(color, PixelFormat);
  const size_t bpp = pixel.size();
  // A run of repeated pixels up to 3,072 bytes, doubled into place, then copied in whole pieces.
  constexpr size_t kPatternBytes = 3072;
  const size_t width = size_t(r.Right - r.Left);
  // With 4-byte pixels the pattern holds at most 768 of them, so a row 1000 pixels wide is written
  // as pieces of 768 and 232.
  const size_t n = std::min(width, std::max<size_t>(1, kPatternBytes / bpp));
  std::vector<uint8_t> pattern(n * bpp);
  std::memcpy(pattern.data(), pixel.data(), bpp);
  // The filled part grows 1, 2, 4, 8, 10 for n = 10; a piece is never longer than what is already
  // there, so memcpy's ranges do not overlap.
  for (size_t have = 1; have < n;) {
    const size_t more = std::min(have, n - have);
    std::memcpy(pattern.data() + have * bpp, pattern.data(), more * bpp);
    have += more;
  }
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* p = Row8(y) + size_t(r.Left) * bpp;
    for (size_t remaining = width; remaining > 0;) {
      const size_t piece = std::min(remaining, n);
      std::memcpy(p, pattern.data(), piece * bpp);
      p += piece * bpp;
      remaining -= piece;
    }
  }
  Progress(1.0f);
}

// ---- views ------------------------------------------------------------------------------------

TRefBitmap::TRefBitmap(int32_t width, int32_t height, TPixelFormat* format, TScanLines scanLines, int32_t pitch,
                       RefOrBorrow<TRefObject> source)
    : TSysBitmap(width, height, format, std::move(scanLines), pitch) {
  Source = std::move(source);
}

// Lets go of the source, after which the row pointers may lead to freed memory and must not be
// used.
void TRefBitmap::Dispose() {
  Source.reset();
  inherited::Dispose();
}

TCropBitmap::TCropBitmap(const TRect& rect, RefOrBorrow<TSysBitmap> source) {
  // A missing source counts as an empty rectangle, so both cases fail in the next check.
  const TRect r = source ? IntersectRects(rect, source->BoundsRect()) : TRect{0, 0, 0, 0};
  if (RectIsEmpty(r)) Fail(".Create - Bitmap is Empty", 500, kUnitName);
  const size_t shift = size_t(r.Left) * size_t(source->BytesPerPixel());
  TScanLines lines;
  lines.reserve(size_t(r.Bottom - r.Top));
  for (int32_t y = r.Top; y < r.Bottom; ++y) lines.push_back(source->Row8(y) + shift);
  // The source's pitch still holds, since shifting each row by the same amount keeps the distance
  // between them.
  SetScanLines(r.Right - r.Left, r.Bottom - r.Top, std::move(lines), source->PixelFormat, source->Pitch);
  Source = source;
}

TSysDirectWrapper::TSysDirectWrapper(RefOrBorrow<TDirectBitmap> bitmap) {
  if (!bitmap) Fail(".Create - Bitmap not Assigned", 529, kUnitName);
  if (bitmap->Width < 1 || bitmap->Height < 1) Fail(".Create - Bitmap is Empty", 530, kUnitName);
  TScanLines lines(size_t(bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y) lines[size_t(y)] = bitmap->RowBytes(y);
  // Pitch 0, as the rows were fetched one by one and no fixed distance between them is claimed.
  SetScanLines(bitmap->Width, bitmap->Height, std::move(lines), bitmap->PixelFormat, 0);
  // Moved last, because the lines above still read through the parameter.
  Source = std::move(bitmap);
}

void TSysDirectWrapper::Dispose() {
  Source.reset();
  inherited::Dispose();
}

// ---- creation ---------------------------------------------------------------------------------

Ref<TSysDirectWrapper> CreateDirectSysBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  auto direct = MakeRef<TDirectBitmap>(width, height, format);
  return MakeRef<TSysDirectWrapper>(std::move(direct));
}

Ref<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  Ref<TBitmap> bitmap =
      BitmapFactory ? BitmapFactory(width, height, format, &TSysBitmap::StaticClassInfo(), nullptr, {}) : nullptr;
  QEL_ASSERT(As<TSysBitmap>(bitmap.get()) != nullptr, "");
  // The class was checked just above, so the cast holds; Detach and Adopt hand the one reference
  // over to the narrower type.
  return Ref<TSysBitmap>::Adopt(static_cast<TSysBitmap*>(bitmap.Detach()));
}

Ref<TSysBitmap> CreateSysBitmapOfSize(TPoint size, TPixelFormat* format) {
  return CreateSysBitmap(size.X, size.Y, format);
}

Ref<TBitmap> SysBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, const ClassInfo* bitmapClass,
                              const TBitmap* source, TProgressMethod progress) {
  // The test runs from the wrapper up to the requested class, so asking for TSysBitmap, as
  // CreateSysBitmap does, yields a TSysDirectWrapper.
  if (!bitmapClass || TSysDirectWrapper::StaticClassInfo().InheritsFrom(*bitmapClass)) {
    Ref<TSysDirectWrapper> bitmap = CreateDirectSysBitmap(width, height, format);
    // Set before Assign, so that the method is in place while the copy runs.
    bitmap->OnProgress = progress;
    if (source) bitmap->Assign(source);
    return bitmap;
  }
  return g_previousFactory ? g_previousFactory(width, height, format, bitmapClass, source, progress) : nullptr;
}

// Must run only once before SysBitmapDone: a second call would save SysBitmapFactory as its own
// predecessor, and a request passed on would recurse without end.
void SysBitmapInit() {
  g_previousFactory = BitmapFactory;
  BitmapFactory = SysBitmapFactory;
}

// Also drops a factory installed after SysBitmapInit, so later ones must be taken out first.
void SysBitmapDone() { BitmapFactory = g_previousFactory; }

}  // namespace qel
