/*
 * Keeps bitmaps in memory as separate rows and copies, converts and fills rectangles of pixels.
 * The bytes per pixel choose which one of four row containers a TDirectBitmap uses, and each
 * access switches on the same number. CopyRect clips the block to both bitmaps, then reads the
 * source through its GetPixels methods, so the source can be another kind of TBitmap. Copies are
 * created through the BitmapFactory pointer: kvBitmapInit installs DirectBitmapFactory, which
 * CreateCopy and Clone then reach, and kvBitmapDone puts the earlier factory back.
 */
#include "imaging/kvBitmap.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvBitmap";

TBitmapFactoryProc BitmapFactory = nullptr;
static TBitmapFactoryProc g_previousFactory = nullptr;

// ---- TBitmap ----------------------------------------------------------------------------------

bool TBitmap::Progress(float fraction) const { return OnProgress ? OnProgress(fraction) : true; }

// The empty progress method makes CreateCopy fall back to this bitmap's OnProgress. The result is
// nil when the factory can't supply this exact class, as DirectBitmapFactory can't for a class
// derived from TDirectBitmap.
Ref<TBitmap> TBitmap::Clone() { return CreateCopy(this, PixelFormat, &GetClassInfo(), {}); }

Ref<TBitmap> TBitmap::CreateCopy(TBitmap* bitmap, TPixelFormat* format, const ClassInfo* bitmapClass,
                                 TProgressMethod progress) {
  if (!bitmap) AssertFailed("", kUnitName, 162);
  if (!format) format = bitmap->PixelFormat;
  if (!progress) progress = bitmap->OnProgress;
  // Without an installed factory the result is nil, not an error, so callers have to test it.
  if (!BitmapFactory) return nullptr;
  return BitmapFactory(bitmap->Width, bitmap->Height, format, bitmapClass, bitmap, progress);
}

// A nil argument matches anything. Formats are compared by pointer, and a bitmap of a derived
// class satisfies a request for its base class.
bool TBitmap::IsCompatible(TPixelFormat* format, const ClassInfo* bitmapClass) const {
  return (!format || format == PixelFormat) && (!bitmapClass || GetClassInfo().InheritsFrom(*bitmapClass));
}

void TBitmap::Fail(const char* text, int32_t line, const char* unit) const {
  AssertFailed(std::string(ClassName()) + text, unit, line);
}

// Checks just the first pixel and the offset; the run's length is left to the caller. The second
// failure reports line + 1.
void TBitmap::CheckRunStart(int32_t offset, int32_t x, int32_t y, const char* unit, int32_t line) const {
  if (x < 0 || y < 0 || x >= Width || y >= Height) Fail(".GetPixels (X,Y) out of Bitmap.Size", line, unit);
  if (offset < 0) Fail(".GetPixels - Offset out of Bounds", line + 1, unit);
}

// Stricter than GetPixels: a run past the right edge fails instead of being shortened. With Width
// 10 and x 7, a count of 3 passes and 4 fails.
void TBitmap::CheckTypedRun(int32_t size, size_t bufferLength, int32_t offset, int32_t x, int32_t y,
                            int32_t count) const {
  struct Texts {
    const char* OutOfBitmap;
    int32_t OutOfBitmapLine;
    const char* OutOfBuffer;
    int32_t OutOfBufferLine;
  };
  static const Texts texts[4] = {
      {".GetPixels8 out of Bitmap.Size", 306, ".GetPixels8 - Out of Pixel Buffer Bounds", 307},
      {".GetPixels16 out of Bitmap.Size", 319, ".GetPixels16 - Out of Pixel Buffer Bounds", 320},
      {".GetPixels24 out of Bitmap.Size", 335, ".GetPixels24 - Out of Pixel Buffer Bounds", 336},
      {".GetPixels32 out of Bitmap.Size", 351, ".GetPixels32 - Out of Pixel Buffer Bounds", 352},
  };
  // size is in bits, 8 to 32: 8 picks entry 0 and 32 picks entry 3.
  const Texts& t = texts[size / 8 - 1];
  // The sum is 64-bit so that a huge count can't wrap round and pass.
  if (x < 0 || y < 0 || count < 0 || int64_t(x) + count > Width || y >= Height) Fail(t.OutOfBitmap, t.OutOfBitmapLine);
  if (offset < 0 || uint64_t(offset) + uint64_t(count) > bufferLength) Fail(t.OutOfBuffer, t.OutOfBufferLine);
}

// ---- clipping ---------------------------------------------------------------------------------

TRect IntersectRects(const TRect& a, const TRect& b) {
  // Rectangles that don't meet give an inverted result, which RectIsEmpty reports as empty: 0..4
  // and 6..9 give Left 6 and Right 4.
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
}

bool RectIsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

namespace {

// One pass of ClipCopyRect: the block at (x, y) against an area of the given size; the partner
// position (px, py) moves by as much as the block's start does.
bool ClipAgainst(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& px, int32_t& py, TPoint size) {
  // Edges are 64-bit because x + w may exceed 32 bits. Example: x -3, w 10, px 2 and a width of 5
  // give the edges -3 and 7, cut to 0 and 5; px moves by 3 to 5 and w becomes 5.
  const int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
  if (!(x0 < size.X && y0 < size.Y && x1 > 0 && y1 > 0)) return false;
  const int64_t cx0 = std::max<int64_t>(x0, 0), cy0 = std::max<int64_t>(y0, 0);
  const int64_t cx1 = std::min<int64_t>(x1, size.X), cy1 = std::min<int64_t>(y1, size.Y);
  px = static_cast<int32_t>(px + (cx0 - x0));
  py = static_cast<int32_t>(py + (cy0 - y0));
  x = static_cast<int32_t>(cx0);
  y = static_cast<int32_t>(cy0);
  w = static_cast<int32_t>(cx1 - cx0);
  h = static_cast<int32_t>(cy1 - cy0);
  return true;
}

}  // namespace

// Clips to the destination, then to the source with the roles exchanged. The second pass can only
// shrink the block, so the first result stays valid. Example: x -10, w 80, sx 0, destination 100
// wide, source 50 wide: the first pass gives x 0, w 70, sx 10, the second w 40. After false the
// arguments may be partly changed and mustn't be used.
bool ClipCopyRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy, TPoint destSize,
                  TPoint sourceSize) {
  if (!ClipAgainst(x, y, w, h, sx, sy, destSize)) return false;
  if (!ClipAgainst(sx, sy, w, h, x, y, sourceSize)) return false;
  // A block of zero or negative size inside the area gets through both passes, for instance x 5
  // and w 0, and is rejected here.
  return w >= 1 && h >= 1;
}

// The color is taken as a pfA8R8G8B8 pixel. Without a converter the result is empty, and FillRect
// then changes nothing.
std::vector<uint8_t> ColorToPixel(uint32_t color, TPixelFormat* format) {
  TPixelConverter* converter = GetPixelConverter(format, pfA8R8G8B8);
  if (!converter) return {};
  std::vector<uint8_t> pixel(size_t(format->BytesPerPixel));
  uint8_t source[4];
  std::memcpy(source, &color, 4);
  converter->ConvertRow8(pixel.data(), source, 0, 0, 1);
  return pixel;
}

// ---- TDirectBitmap ----------------------------------------------------------------------------

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  if (width < 1) AssertFailed("", kUnitName, 237);
  if (height < 1) AssertFailed("", kUnitName, 238);
  if (!format) AssertFailed("", kUnitName, 239);
  const int64_t rowBytes = int64_t(width) * format->BytesPerPixel;
  // The product is formed only once the row size is within its limit.
  if (rowBytes > kMaxBitmapRowBytes || rowBytes * height > kMaxBitmapBytes)
    Fail(".Create - Bitmap too large", __LINE__);
  Width = width;
  Height = height;
  PixelFormat = format;
  const size_t w = size_t(width), h = size_t(height);
  switch (format->BytesPerPixel) {
    case 2:
      WordRows.assign(h, std::vector<uint16_t>(w));
      break;
    case 3:
      ColorRows.assign(h, std::vector<TFColor>(w));
      break;
    case 4:
      ColorARows.assign(h, std::vector<TFColorA>(w));
      break;
    // Takes 1-byte formats and those wider than 4 bytes; the row length is in bytes.
    default:
      ByteRows.assign(h, std::vector<uint8_t>(size_t(rowBytes)));
      break;
  }
}

// Doesn't check y, so callers must clip or check first. Callers step by BytesPerPixel, which needs
// TFColor to be 3 bytes without padding.
uint8_t* TDirectBitmap::RowBytes(int32_t y) {
  switch (BytesPerPixel()) {
    case 2:
      return reinterpret_cast<uint8_t*>(WordRows[size_t(y)].data());
    case 3:
      return reinterpret_cast<uint8_t*>(ColorRows[size_t(y)].data());
    case 4:
      return reinterpret_cast<uint8_t*>(ColorARows[size_t(y)].data());
    default:
      return ByteRows[size_t(y)].data();
  }
}

int32_t TDirectBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                                 int32_t count) const {
  CheckRunStart(offset, x, y);
  const int32_t bpp = BytesPerPixel();
  // Shortens the run at the right edge: Width 10, x 8 and count 5 leave 2 pixels, so a 3-byte
  // format returns 6. offset and the result are in bytes.
  const int32_t n = std::min(count, Width - x);
  if (n < 1) return 0;
  const int64_t bytes = int64_t(n) * bpp;
  if (int64_t(buffer.size()) - offset < bytes) Fail(".GetPixels - Not Enought Pixel Buffer Space", 268);
  std::memmove(buffer.data() + offset, RowBytes(y) + int64_t(x) * bpp, size_t(bytes));
  return static_cast<int32_t>(bytes);
}

// offset counts pixels in the typed variants, not bytes; CopyRect passes x for it.
void TDirectBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  if (BytesPerPixel() != 1) AssertFailed("", kUnitName, 305);
  CopyTypedRun(buffer, offset, x, y, count);
}

void TDirectBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const {
  if (BytesPerPixel() != 2) AssertFailed("", kUnitName, 318);
  CopyTypedRun(buffer, offset, x, y, count);
}

void TDirectBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const {
  if (BytesPerPixel() != 3) AssertFailed("", kUnitName, 334);
  CopyTypedRun(buffer, offset, x, y, count);
}

void TDirectBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const {
  if (BytesPerPixel() != 4) AssertFailed("", kUnitName, 350);
  CopyTypedRun(buffer, offset, x, y, count);
}

void TDirectBitmap::CopyRect(const TRect& destRect, const TBitmap* source, TPoint sourcePos) {
  if (!source) return;
  int32_t x = destRect.Left, y = destRect.Top;
  int32_t w = destRect.Right - destRect.Left, h = destRect.Bottom - destRect.Top;
  int32_t sx = sourcePos.X, sy = sourcePos.Y;
  if (!ClipCopyRect(x, y, w, h, sx, sy, {Width, Height}, {source->Width, source->Height})) return;
  const int32_t bpp = BytesPerPixel();
  // Within one bitmap, rows moving down are copied bottom first so none is read after it changed.
  const bool upward = source == this && sy < y;
  auto rowAt = [&](int32_t i) { return upward ? h - 1 - i : i; };

  // Equal formats go straight into the rows. Formats wider than 4 bytes have no typed reader, so
  // they take the converter path even when equal.
  if (source->PixelFormat == PixelFormat && bpp <= 4) {
    for (int32_t i = 0; i < h; ++i) {
      const size_t row = size_t(y + rowAt(i));
      const int32_t srow = sy + rowAt(i);
      switch (bpp) {
        case 1:
          source->GetPixels8(ByteRows[row], x, sx, srow, w);
          break;
        case 2:
          source->GetPixels16(WordRows[row], x, sx, srow, w);
          break;
        case 3:
          source->GetPixels24(ColorRows[row], x, sx, srow, w);
          break;
        default:
          source->GetPixels32(ColorARows[row], x, sx, srow, w);
          break;
      }
    }
    return;
  }

  std::vector<uint8_t> buffer(size_t(source->BytesPerPixel()) * size_t(w));
  // The target format comes first.
  TPixelConverter* converter = GetPixelConverter(PixelFormat, source->PixelFormat);
  for (int32_t i = 0; i < h; ++i) {
    const size_t row = size_t(y + rowAt(i));
    source->GetPixels(buffer, 0, sx, sy + rowAt(i), w);
    switch (bpp) {
      case 2:
        converter->ConvertRow16(WordRows[row].data(), buffer.data(), x, 0, w);
        break;
      case 3:
        converter->ConvertRow24(ColorRows[row].data(), buffer.data(), x, 0, w);
        break;
      case 4:
        converter->ConvertRow32(ColorARows[row].data(), buffer.data(), x, 0, w);
        break;
      default:
        // Byte rows of wide formats are indexed in bytes, not pixels.
        converter->ConvertRow8(ByteRows[row].data(), buffer.data(), x * bpp, 0, w);
        break;
    }
  }
}

// Doesn't resize: a larger source is cut off, and a smaller one leaves the remaining pixels as
// they were.
void TDirectBitmap::Assign(const TBitmap* source) { CopyRect({0, 0, Width, Height}, source, {0, 0}); }

void TDirectBitmap::FillRect(const TRect& rect, uint32_t color) {
  // Clipping keeps the unchecked RowBytes access below within the bitmap.
  const TRect r = IntersectRects(rect, BoundsRect());
  if (RectIsEmpty(r)) return;
  const std::vector<uint8_t> pixel = ColorToPixel(color, PixelFormat);
  const size_t bpp = pixel.size();
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* p = RowBytes(y) + size_t(r.Left) * bpp;
    for (int32_t x = r.Left; x < r.Right; ++x, p += bpp) std::memcpy(p, pixel.data(), bpp);
  }
}

// ---- the factory ------------------------------------------------------------------------------

Ref<TBitmap> DirectBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, const ClassInfo* bitmapClass,
                                 const TBitmap* source, TProgressMethod progress) {
  // Accepts TDirectBitmap or one of its base classes; a nil class is refused, so CreateCopy
  // without a class returns nil here.
  if (!bitmapClass || !TDirectBitmap::StaticClassInfo().InheritsFrom(*bitmapClass)) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(width, height, format);
  bitmap->OnProgress = progress;
  if (source) bitmap->Assign(source);
  return bitmap;
}

// There is one slot for the previous factory, so each call needs its kvBitmapDone before the next;
// a second call in a row would save DirectBitmapFactory itself.
void kvBitmapInit() {
  g_previousFactory = BitmapFactory;
  BitmapFactory = DirectBitmapFactory;
}

void kvBitmapDone() { BitmapFactory = g_previousFactory; }

}  // namespace qel
