/*
 * Turns a bitmap into BMP bytes on a stream. ChooseLayout settles the file's pixel format, the
 * converter and all sizes before the first byte goes out, because the headers state the sizes
 * ahead of the rows. The save then walks the rows from last to first, taking each from the
 * bitmap's own memory or, where the class exposes none, through its typed pixel calls, converting
 * it if needed, and writing it with padding. The file variant only adds opening and closing around
 * the stream variant.
 */
#include "imaging/kvBitmapSaver.h"

#include <vector>

#include "foundation/winFileAPI.h"
#include "foundation/zuFileStream.h"
#include "imaging/SysBitmap.h"

namespace qel {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kBitFields = 3;

// How a bitmap goes into the file.
struct TBmpLayout {
  TPixelFormat* FileFormat = nullptr;  // the rows' format in the file
  TPixelConverter* Converter = nullptr;  // nil when the bitmap's rows go out as they are
  bool Masks = false;  // bit-field masks follow the info header
  int64_t RowBytes = 0;
  int64_t ImageSize = 0;
  uint32_t DataOffset = 0;
};

bool ChooseLayout(const TBitmap& bitmap, TBmpLayout& l) {
  TPixelFormat* f = bitmap.PixelFormat;
  if (!f) return false;
  switch (f->BitsPerPixel) {
    case 16:
      // Readers take plain 16-bit pixels for 5-5-5; 5-6-5 needs its masks, and other 16-bit
      // layouts have no file form they would read.
      l.FileFormat = f == pfR5G6B5 || f == pfX1R5G5B5 ? f : pfR8G8B8;
      break;
    case 24:
      l.FileFormat = pfR8G8B8;
      break;
    case 32:
      l.FileFormat = pfA8R8G8B8;
      break;
    default:
      return false;
  }
  // A converter is looked up only when the formats differ; if there is none, the bitmap is
  // refused.
  if (l.FileFormat != f && !(l.Converter = GetPixelConverter(l.FileFormat, f))) return false;
  l.Masks = l.FileFormat == pfR5G6B5;
  l.RowBytes = int64_t(bitmap.Width) * l.FileFormat->BytesPerPixel;
  // Each row is rounded up to 4 bytes: 5 pixels of 3 bytes make 15, stored as 16, so two rows take
  // 32.
  l.ImageSize = (l.RowBytes + 3) / 4 * 4 * bitmap.Height;
  l.DataOffset = kFileHeaderBytes + kInfoHeaderBytes + (l.Masks ? 12 : 0);
  // A negative size could slip under the upper limit, so signs are tested too. Zero passes and
  // gives a file of headers alone.
  return bitmap.Width >= 0 && bitmap.Height >= 0 && l.DataOffset + l.ImageSize <= UINT32_MAX;
}

void WriteAll(TStream& stream, const uint8_t* bytes, int64_t count) {
  if (count > 0 && stream.Write({bytes, size_t(count)}, int32_t(count)) != count) throw EStreamWriteError();
}

// The row memory of the bitmaps that have it; nil for the others.
const uint8_t* RowMemory(const TBitmap& bitmap, int32_t y) {
  if (auto* direct = As<TDirectBitmap>(const_cast<TBitmap*>(&bitmap))) return direct->RowBytes(y);
  if (auto* sys = As<TSysBitmap>(const_cast<TBitmap*>(&bitmap))) return sys->Row8(y);
  return nullptr;
}

// Row y through the bitmap's typed pixel operation of its pixel size (2, 3 or 4 bytes).
void ReadRow(const TBitmap& bitmap, int32_t y, std::vector<uint8_t>& row) {
  const int32_t w = bitmap.Width;
  switch (bitmap.BytesPerPixel()) {
    case 2:
      bitmap.GetPixels16({reinterpret_cast<uint16_t*>(row.data()), size_t(w)}, 0, 0, y, w);
      break;
    case 3:
      bitmap.GetPixels24({reinterpret_cast<TFColor*>(row.data()), size_t(w)}, 0, 0, y, w);
      break;
    default:
      bitmap.GetPixels32({reinterpret_cast<TFColorA*>(row.data()), size_t(w)}, 0, 0, y, w);
      break;
  }
}

}  // namespace

void WriteBmpRowPadding(TStream& stream, int64_t rowBytes) {
  // Three zeros suffice: a remainder of 1 needs the most padding, 4 - 1 = 3.
  static const uint8_t zeros[3] = {0, 0, 0};
  if (rowBytes % 4 != 0) WriteAll(stream, zeros, 4 - rowBytes % 4);
}

bool SaveBitmapToBmpStream(const TBitmap* bitmap, TStream* stream) {
  TBmpLayout l;
  if (!bitmap || !stream || !ChooseLayout(*bitmap, l)) return false;
  TStream& s = *stream;
  s.WriteWord(19778);  // "BM"
  s.WriteUInt32(uint32_t(l.DataOffset + l.ImageSize));
  s.WriteUInt32(0);
  s.WriteUInt32(l.DataOffset);
  s.WriteUInt32(kInfoHeaderBytes);
  s.WriteInt32(bitmap->Width);
  // A positive height declares bottom-up rows, which the loop below must match by starting at the
  // last row.
  s.WriteInt32(bitmap->Height);
  s.WriteWord(1);
  s.WriteWord(uint16_t(l.FileFormat->BitsPerPixel));
  s.WriteUInt32(l.Masks ? kBitFields : 0);
  s.WriteUInt32(uint32_t(l.ImageSize));
  for (int i = 0; i < 4; ++i) s.WriteUInt32(0);
  if (l.Masks) {
    s.WriteUInt32(0xF800);
    s.WriteUInt32(0x07E0);
    s.WriteUInt32(0x001F);
  }

  const int32_t w = bitmap->Width;
  std::vector<uint8_t> source, converted(l.Converter ? size_t(l.RowBytes) : 0);
  for (int32_t y = bitmap->Height - 1; y >= 0; --y) {
    const uint8_t* row = RowMemory(*bitmap, y);
    if (!row) {
      // Sized by the bitmap's own format, not the file's: a 16-bit row bound for 24 bits is read
      // as 2 bytes per pixel.
      source.resize(size_t(w) * size_t(bitmap->BytesPerPixel()));
      ReadRow(*bitmap, y, source);
      row = source.data();
    }
    if (l.Converter) {
      l.Converter->ConvertRow8(converted.data(), row, 0, 0, w);
      row = converted.data();
    }
    WriteAll(s, row, l.RowBytes);
    WriteBmpRowPadding(s, l.RowBytes);
  }
  return true;
}

bool SaveBitmapToBmpFile(const TBitmap* bitmap, const UString& fileName) {
  TBmpLayout l;
  // Tested before opening because CREATE_ALWAYS would already have emptied an existing file.
  if (!bitmap || !ChooseLayout(*bitmap, l)) return false;
  auto file = MakeRef<TFileStream>(fileName, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  const bool saved = SaveBitmapToBmpStream(bitmap, file.get());
  file->Close();
  return saved;
}

}  // namespace qel
