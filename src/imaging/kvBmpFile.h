// Windows device-independent bitmaps into direct bitmaps: BMP files (file header, info header,
// palette or masks, rows, run-length data) and the header-less DIBs of icon entries, whose height
// counts the colour rows and the 1-bit transparency mask together. The loader registered for
// ".bmp" and ".dib" wraps a decoded file in a store.
//
// Everything is read from outside, so every size is checked before memory is taken: the pixel
// count has a cap, size arithmetic is 64-bit, and uncompressed rows that cannot all be in the
// stream refuse the file before the bitmap is made.
#pragma once

#include <cstdint>

#include "foundation/kvStream.h"
#include "imaging/SysImage.h"

namespace qel {

// Width × height above this is refused (512 MiB as 32-bit pixels).
constexpr int64_t kBmpMaxPixels = int64_t{1} << 27;

// The info header as read (the 40-byte form). Little-endian in the file.
struct TBmpInfoHeader {
  uint32_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;  // positive: rows bottom-up; negative: top-down
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
};
constexpr int32_t kBmpFileHeaderSize = 14;
constexpr int32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3;

// Bytes of one stored row: bits × width rounded up to 4 bytes.
int64_t BmpRowPitch(int64_t bitsPerPixel, int64_t width);

// A BMP file from the stream's position: "R8G8B8" for palettes and 24 bits, "X1R5G5B5" or
// "R5G6B5" for 16 bits, "A8R8G8B8" for 32 bits. With opaqueIfNoAlpha a 32-bit picture whose alpha
// bytes are all 0 becomes opaque. Nil, the stream back at its start, when the file is refused or
// a read comes up short.
Ref<TDirectBitmap> LoadBmpFromStream(TStream* stream, bool opaqueIfNoAlpha);
// The DIB of an icon entry from the stream's position (the info header), always "A8R8G8B8", the
// AND mask giving the alpha where the colour rows carry none. Nil, the stream back, on refusal.
Ref<TDirectBitmap> LoadDibFromStream(TStream* stream);

// The image loader of ".bmp" and ".dib": the decoded file in a TWrapperBitmapStore.
Ref<TBitmapStore> LoadBmpFile(TStream* stream, const UString& fileName,
                              const TLevelHookFactory& hookFactory);

// Start step: registers LoadBmpFile.
void BmpFileInit();

}  // namespace qel
