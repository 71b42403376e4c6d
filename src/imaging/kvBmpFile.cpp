#include "imaging/kvBmpFile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "imaging/DibRle.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

namespace {

constexpr char kUnitName[] = "kvBmpFile";
constexpr uint16_t kBmpType = 0x4D42;  // "BM"

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Streams may hand out fewer bytes than asked; false when the data ends first.
bool ReadFully(TStream& stream, uint8_t* to, int64_t count) {
  while (count > 0) {
    const int32_t ask = int32_t(std::min<int64_t>(count, INT32_MAX));
    const int32_t got = stream.ReadBytes({to, size_t(ask)}, 0, ask);
    if (got <= 0) return false;
    to += got;
    count -= got;
  }
  return true;
}

// Puts the stream back where the decoder found it unless the decode went through.
class PositionGuard {
 public:
  explicit PositionGuard(TStream& stream) : stream_(stream), start_(stream.GetPosition()) {}
  ~PositionGuard() {
    if (!kept_) stream_.SetPosition(start_);
  }
  int64_t Start() const { return start_; }
  void Keep() { kept_ = true; }

 private:
  TStream& stream_;
  int64_t start_;
  bool kept_ = false;
};

int64_t AbsHeight(int32_t height) { return height < 0 ? -int64_t(height) : int64_t(height); }

// The 40-byte form with the checks every DIB must pass, and our limits: a header smaller than
// the form it is read as, |height| = 2^31 and more pixels than the cap are refused too.
bool ReadInfoHeader(TStream& stream, TBmpInfoHeader& h) {
  uint8_t b[kBmpInfoHeaderSize];
  if (!ReadFully(stream, b, sizeof b)) return false;
  h.Size = Le32(b);
  h.Width = int32_t(Le32(b + 4));
  h.Height = int32_t(Le32(b + 8));
  h.Planes = Le16(b + 12);
  h.BitCount = Le16(b + 14);
  h.Compression = Le32(b + 16);
  h.SizeImage = Le32(b + 20);
  h.XPelsPerMeter = int32_t(Le32(b + 24));
  h.YPelsPerMeter = int32_t(Le32(b + 28));
  h.ClrUsed = Le32(b + 32);
  h.ClrImportant = Le32(b + 36);
  if (h.Width <= 0 || h.Height == 0 || h.Planes != 1 || h.Compression >= 6) return false;
  if (h.BitCount == 0 && h.Compression != 4 && h.Compression != 5) return false;
  if (h.Size < uint32_t(kBmpInfoHeaderSize) || h.Height == INT32_MIN) return false;
  return int64_t(h.Width) * AbsHeight(h.Height) <= kBmpMaxPixels;
}

// The output format of a depth, or nil when it is refused. Compressions 4 and 5 (a JPEG or PNG
// inside) pass the header check but cannot be decoded as rows.
TPixelFormat* ChooseFormat(const TBmpInfoHeader& h, uint32_t greenMask, bool dib) {
  if (h.Compression >= 4) return nullptr;
  switch (h.BitCount) {
    case 1:
    case 4:
    case 8:
      return dib ? pfA8R8G8B8 : pfR8G8B8;
    case 16:
      if (h.Compression == 0) return pfX1R5G5B5;
      if (h.Compression != kBmpBitFields) return nullptr;
      // Only the green mask decides: 5 or 6 bits of green at bit 5.
      if (greenMask == 0x3E0) return pfX1R5G5B5;
      if (greenMask == 0x7E0) return pfR5G6B5;
      return nullptr;
    case 24:
      return pfR8G8B8;
    case 32:
      return h.Compression == 0 || h.Compression == kBmpBitFields ? pfA8R8G8B8 : nullptr;
    default:
      return nullptr;
  }
}

using TPalette = std::array<TFColorA, 256>;

// 2^bits entries, or as many as colours used says when that is fewer.
uint32_t PaletteCount(const TBmpInfoHeader& h) {
  const uint32_t full = 1u << h.BitCount;
  return h.ClrUsed == 0 || h.ClrUsed > full ? full : h.ClrUsed;
}

// Entries past the stored ones stay 0.
bool ReadPalette(TStream& stream, const TBmpInfoHeader& h, TPalette& palette) {
  palette.fill({});
  const uint32_t count = PaletteCount(h);
  uint8_t bytes[256 * 4];
  if (!ReadFully(stream, bytes, count * 4)) return false;
  for (uint32_t i = 0; i < count; ++i) std::memcpy(&palette[i], bytes + 4 * i, 4);
  return true;
}

// Reads what the depth needs after the header: the palette (1, 4, 8 bits) or, for 16-bit bit
// fields, the masks; answers the output format or nil. The masks always sit 40 bytes into the
// header: right after the 40-byte form, and inside the longer forms, which carry them there.
TPixelFormat* ReadColorInfo(TStream& stream, const TBmpInfoHeader& h, int64_t headerStart, int64_t paletteAt,
                            bool dib, TPalette& palette) {
  uint32_t greenMask = 0;
  if (h.BitCount == 16 && h.Compression == kBmpBitFields) {
    uint8_t masks[12];
    stream.SetPosition(headerStart + kBmpInfoHeaderSize);
    if (!ReadFully(stream, masks, sizeof masks)) return nullptr;
    greenMask = Le32(masks + 4);
  }
  TPixelFormat* format = ChooseFormat(h, greenMask, dib);
  if (format && h.BitCount <= 8) {
    stream.SetPosition(paletteAt);
    if (!ReadPalette(stream, h, palette)) return nullptr;
  }
  return format;
}

// Bytes of pixels in one stored row, without the padding.
int64_t RowBytes(int64_t bits, int64_t width) { return (bits * width + 7) / 8; }

// Whether rows stored from rowsStart can all be in the stream: the last may lack its padding.
// A stream of unknown size is read row by row and fails where it ends.
bool RowsFit(TStream& stream, int64_t rowsStart, int64_t pitch, int64_t rowBytes, int64_t rows) {
  const int64_t size = stream.GetSize();
  return size < 0 || (rowsStart >= 0 && rowsStart + pitch * (rows - 1) + rowBytes <= size);
}

// One stored row of indexes of 1, 4 or 8 bits through the palette into a bitmap row of 3 or 4
// bytes per pixel (the entry's blue, green, red and, for 4 bytes, its fourth byte).
void MapIndexes(const uint8_t* row, int32_t bits, int32_t width, const TPalette& palette, uint8_t* out,
                int32_t bytesPerPixel) {
  for (int32_t x = 0; x < width; ++x) {
    uint8_t index;
    if (bits == 8)
      index = row[x];
    else if (bits == 4)
      index = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    else
      index = (row[x >> 3] >> (7 - (x & 7))) & 1;
    std::memcpy(out + size_t(x) * size_t(bytesPerPixel), &palette[index], size_t(bytesPerPixel));
  }
}

// Stored row r goes to bitmap row rows - 1 - r when the stored height is positive (bottom-up).
int32_t TargetRow(int32_t height, int32_t rows, int32_t r) { return height > 0 ? rows - 1 - r : r; }

// Uncompressed rows into the bitmap. Index rows must arrive whole; 16-, 24- and 32-bit rows are
// copied as they stand and a short read leaves the rest as made.
bool ReadRows(TStream& stream, const TBmpInfoHeader& h, int32_t height, int64_t rowsStart, const TPalette& palette,
              TDirectBitmap& bitmap) {
  const int32_t bits = h.BitCount, width = bitmap.Width, rows = bitmap.Height;
  const int64_t pitch = BmpRowPitch(bits, width), rowBytes = RowBytes(bits, width);
  std::vector<uint8_t> row(bits <= 8 ? size_t(rowBytes) : 0);
  for (int32_t r = 0; r < rows; ++r) {
    stream.SetPosition(rowsStart + r * pitch);
    uint8_t* out = bitmap.RowBytes(TargetRow(height, rows, r));
    if (bits <= 8) {
      if (!ReadFully(stream, row.data(), rowBytes)) return false;
      MapIndexes(row.data(), bits, width, palette, out, bitmap.BytesPerPixel());
    } else if (!ReadFully(stream, out, rowBytes)) {
      break;
    }
  }
  return true;
}

bool AllAlphaZero(const TDirectBitmap& bitmap) {
  for (const auto& row : bitmap.ColorARows)
    for (const TFColorA& c : row)
      if (c.A != 0) return false;
  return true;
}

// Run-length rows: indexes into a buffer of rows × row length, as stored, then through the
// palette. Runs that leave the buffer or data that ends early refuse the file.
Ref<TDirectBitmap> DecodeRleRows(TStream& stream, const TBmpInfoHeader& h, int64_t dataStart,
                                 const TPalette& palette) {
  const int32_t width = h.Width, rows = int32_t(AbsHeight(h.Height));
  const bool nibbles = h.Compression == kBmpRle4;
  const int64_t rowLength = std::max<int64_t>(BmpRowPitch(h.BitCount, width), width);
  const int64_t total = rowLength * rows;
  std::vector<uint8_t> indexes(size_t(total), 0);
  // Valid data never needs more than two bytes per index and an end of line per row; longer
  // data can only be padding or no-op moves, so it is not read into memory.
  const int64_t size = stream.GetSize();
  const int64_t available = size < 0 ? 0 : size - dataStart;
  const int64_t take = std::clamp<int64_t>(available, 0, 2 * total + 2 * int64_t(rows) + 64);
  std::vector<uint8_t> data(static_cast<size_t>(take));
  stream.SetPosition(dataStart);
  if (!ReadFully(stream, data.data(), take)) return nullptr;
  const TRleEnd end = DecodeDibRle(data, nibbles, rows, [&](int64_t x, int64_t y, uint8_t v) {
    const int64_t at = y * rowLength + x;
    if (at >= total) return false;
    indexes[size_t(at)] = v;
    return true;
  });
  if (end != TRleEnd::EndOfBitmap && end != TRleEnd::RowsPassed) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(width, rows, pfR8G8B8);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* in = &indexes[size_t(TargetRow(h.Height, rows, y)) * size_t(rowLength)];
    TFColor* out = bitmap->ColorRows[size_t(y)].data();
    for (int32_t x = 0; x < width; ++x) std::memcpy(&out[x], &palette[in[x]], 3);
  }
  return bitmap;
}

}  // namespace

int64_t BmpRowPitch(int64_t bitsPerPixel, int64_t width) { return ((bitsPerPixel * width + 31) / 8) & ~int64_t(3); }

Ref<TDirectBitmap> LoadBmpFromStream(TStream* stream, bool opaqueIfNoAlpha) {
  if (!stream) return nullptr;
  PositionGuard guard(*stream);
  const int64_t start = guard.Start();
  uint8_t fileHeader[kBmpFileHeaderSize];
  if (!ReadFully(*stream, fileHeader, sizeof fileHeader) || Le16(fileHeader) != kBmpType) return nullptr;
  const int64_t size = stream->GetSize();
  if (size >= 0 && int64_t(Le32(fileHeader + 2)) > size - start) return nullptr;
  const int64_t dataStart = start + int64_t(Le32(fileHeader + 10));

  TBmpInfoHeader h;
  const int64_t headerStart = start + kBmpFileHeaderSize;
  if (!ReadInfoHeader(*stream, h)) return nullptr;
  TPalette palette;
  TPixelFormat* format = ReadColorInfo(*stream, h, headerStart, headerStart + int64_t(h.Size), false, palette);
  if (!format) return nullptr;

  Ref<TDirectBitmap> bitmap;
  if (h.Compression == kBmpRle8 || h.Compression == kBmpRle4) {
    if (h.BitCount != (h.Compression == kBmpRle8 ? 8 : 4)) return nullptr;
    bitmap = DecodeRleRows(*stream, h, dataStart, palette);
    if (!bitmap) return nullptr;
  } else {
    const int64_t rows = AbsHeight(h.Height);
    if (!RowsFit(*stream, dataStart, BmpRowPitch(h.BitCount, h.Width), RowBytes(h.BitCount, h.Width), rows))
      return nullptr;
    bitmap = MakeRef<TDirectBitmap>(h.Width, int32_t(rows), format);
    if (!ReadRows(*stream, h, h.Height, dataStart, palette, *bitmap)) return nullptr;
  }
  if (opaqueIfNoAlpha && format == pfA8R8G8B8 && AllAlphaZero(*bitmap))
    for (auto& row : bitmap->ColorARows)
      for (TFColorA& c : row) c.A = 255;
  guard.Keep();
  return bitmap;
}

Ref<TDirectBitmap> LoadDibFromStream(TStream* stream) {
  if (!stream) return nullptr;
  PositionGuard guard(*stream);
  const int64_t headerStart = guard.Start();
  TBmpInfoHeader h;
  if (!ReadInfoHeader(*stream, h)) return nullptr;
  // The stored height counts the colour rows and the mask rows.
  const int32_t colorHeight = h.Height / 2;
  const int32_t rows = int32_t(AbsHeight(colorHeight));
  if (rows == 0) return nullptr;
  TPalette palette;
  const int64_t paletteAt = headerStart + kBmpInfoHeaderSize;
  TPixelFormat* format = ReadColorInfo(*stream, h, headerStart, paletteAt, true, palette);
  if (!format) return nullptr;
  // The colour rows follow the palette or the masks.
  int64_t rowsStart = paletteAt;
  if (h.BitCount <= 8)
    rowsStart += 4 * int64_t(PaletteCount(h));
  else if (h.BitCount == 16 && h.Compression == kBmpBitFields)
    rowsStart += 12;
  const int64_t pitch = BmpRowPitch(h.BitCount, h.Width);
  if (!RowsFit(*stream, rowsStart, pitch, RowBytes(h.BitCount, h.Width), rows)) return nullptr;

  auto bitmap = MakeRef<TDirectBitmap>(h.Width, rows, format);
  if (!ReadRows(*stream, h, colorHeight, rowsStart, palette, *bitmap)) return nullptr;
  if (format != pfA8R8G8B8) {
    auto full = MakeRef<TDirectBitmap>(h.Width, rows, pfA8R8G8B8);
    full->Assign(bitmap.get());
    bitmap = std::move(full);
  }

  if (h.BitCount < 32 || AllAlphaZero(*bitmap)) {
    // The AND mask: 1 bit per pixel, bottom-up whatever the colour rows were, 1 = transparent.
    const int64_t maskPitch = BmpRowPitch(1, h.Width), maskBytes = RowBytes(1, h.Width);
    const int64_t maskStart = rowsStart + pitch * rows;
    if (!RowsFit(*stream, maskStart, maskPitch, maskBytes, rows)) return nullptr;
    std::vector<uint8_t> mask(static_cast<size_t>(maskBytes));
    for (int32_t r = 0; r < rows; ++r) {
      stream->SetPosition(maskStart + r * maskPitch);
      if (!ReadFully(*stream, mask.data(), maskBytes)) return nullptr;
      TFColorA* out = bitmap->ColorARows[size_t(rows - 1 - r)].data();
      for (int32_t x = 0; x < h.Width; ++x) out[x].A = (mask[size_t(x) >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    }
  }
  guard.Keep();
  return bitmap;
}

Ref<TBitmapStore> LoadBmpFile(TStream* stream, const UString& fileName,
                              const TLevelHookFactory& hookFactory) {
  Ref<TDirectBitmap> bitmap = LoadBmpFromStream(stream, true);
  if (!bitmap) return nullptr;
  auto view = MakeRef<TSysDirectWrapper>(std::move(bitmap));
  auto store = MakeRef<TWrapperBitmapStore>(fileName, std::move(view), hookFactory);
  return store;
}

void BmpFileInit() { RegisterImageLoader(LoadBmpFile, {u".bmp", u".dib"}); }

}  // namespace qel
