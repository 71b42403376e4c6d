// PNG files read into a list of chunk objects headed by the image header, with the whole image
// decoded into a bottom-up, DIB-like buffer (and a separate alpha plane) while the file loads.
// The unit only reads; the hand-over into the program's bitmaps lives elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/kvStream.h"
#include "foundation/zuExceptions.h"

namespace qel {

// ---- limits ------------------------------------------------------------------------------------

// Either side above this is refused.
constexpr uint32_t kPngMaxSide = 65535;
// Width × height above this is refused before any image memory is taken: a header of a few
// bytes must not be able to ask for gigabytes.
constexpr uint64_t kPngMaxPixels = uint64_t{1} << 27;
// The largest chunk length the format allows.
constexpr uint32_t kPngMaxChunkLength = 0x7FFFFFFF;
// An embedded colour profile that inflates beyond this is dropped.
constexpr size_t kPngMaxProfileSize = size_t{16} << 20;
// Compressed image data is read in blocks of this size.
constexpr int32_t kPngInputBufferSize = 65535;

// ---- exceptions --------------------------------------------------------------------------------

// Each carries its fixed text when made with no argument. None derives from EPngError.
#define QEL_PNG_EXCEPTION(Name)                                       \
  class Name : public TCommonException {                              \
   public:                                                            \
    using TCommonException::TCommonException;                         \
    Name();                                                           \
    const char* ClassName() const noexcept override { return #Name; } \
  }

QEL_PNG_EXCEPTION(EPngInvalidIHDR);
QEL_PNG_EXCEPTION(EPNGMissingMultipleIDAT);
// Made with zlib's description: the fixed text, a line break and " Description: " + it.
QEL_PNG_EXCEPTION(EPNGZLIBError);
QEL_PNG_EXCEPTION(EPNGInvalidPalette);
QEL_PNG_EXCEPTION(EPNGInvalidFileHeader);
QEL_PNG_EXCEPTION(EPNGIHDRNotFirst);
QEL_PNG_EXCEPTION(EPNGSizeExceeds);
QEL_PNG_EXCEPTION(EPNGUnknownCriticalChunk);
QEL_PNG_EXCEPTION(EPNGUnknownCompression);
QEL_PNG_EXCEPTION(EPNGUnknownInterlace);
QEL_PNG_EXCEPTION(EPngUnexpectedEnd);
QEL_PNG_EXCEPTION(EPNGNoImageData);
QEL_PNG_EXCEPTION(EPNGHeaderNotPresent);
// A critical chunk whose stored CRC does not match its name and data.
QEL_PNG_EXCEPTION(EPNGInvalidCRC);
// An image row whose filter type is not one of the five the format defines.
QEL_PNG_EXCEPTION(EPNGInvalidFilter);
// Palette lookup of the hand-over.
QEL_PNG_EXCEPTION(EPngError);

#undef QEL_PNG_EXCEPTION

// Throws E with its fixed text.
template <class E>
[[noreturn]] void RaisePngError() {
  throw E();
}

// zlib's failure as EPNGZLIBError.
[[noreturn]] void RaisePngZlibError(const char* description);

// ---- the image buffer's header -------------------------------------------------------------------

struct TPngRGBQuad {
  uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};

// The 40-byte bitmap header of a Windows DIB, in its field order.
struct TPngBitmapInfoHeader {
  uint32_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
};

struct TPngBitmapInfo {
  TPngBitmapInfoHeader Header;
  // Palette entries as read from PLTE (after the gamma table of that moment).
  std::array<TPngRGBQuad, 256> Colors{};
};

using TPngChunkName = std::array<char, 4>;

// ---- chunks ------------------------------------------------------------------------------------

class TPNGObject;

// A chunk of a type nothing registers keeps its raw data; the registered types derive from it.
// Chunks are plain objects owned by their TPNGObject.
class TChunk {
 public:
  explicit TChunk(TPNGObject& owner) : Owner(&owner) {}
  virtual ~TChunk() = default;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  // With the stream at the chunk's data: reads size bytes and the CRC after them. The CRC of a
  // critical chunk must match (EPNGInvalidCRC); a short read is EPngUnexpectedEnd. False would
  // end the chunk loop; every type here answers true.
  virtual bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size);

  // Bit 5 of the first name letter clear: a decoder must understand the chunk.
  bool IsCritical() const { return (static_cast<uint8_t>(Name[0]) & 0x20) == 0; }

  // DataSize bytes followed by one spare zero byte.
  TByteDynArray Data;
  int32_t DataSize = 0;
  TPNGObject* Owner;
  TPngChunkName Name{};
};

class TChunkIHDR : public TChunk {
 public:
  using TChunk::TChunk;
  bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) override;
  // Sizes and zeroes the image buffer (and the alpha plane of colour types 4 and 6) for the
  // header record.
  void PrepareImageData();

  bool HasPalette = false;
  TPngBitmapInfo BitmapInfo;
  int32_t BytesPerRow = 0;
  // BytesPerRow × Height bytes, rows bottom-up (picture row j is memory row Height - 1 - j).
  TByteDynArray ImageData;
  // Width × Height bytes, rows top-down. Colour types 4 and 6, and colour types 0 and 2 whose
  // tRNS colour key was applied while decoding (0 where the key matched, else 255); empty
  // otherwise.
  TByteDynArray ImageAlpha;

  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t CompressionMethod = 0;
  uint8_t FilterMethod = 0;
  uint8_t InterlaceMethod = 0;
};

class TChunkPLTE : public TChunk {
 public:
  using TChunk::TChunk;
  bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) override;
  int32_t Count = 0;
};

class TChunktRNS : public TChunk {
 public:
  using TChunk::TChunk;
  bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) override;
  // Colour types 0 and 2: always. Colour type 3: exactly one entry is not opaque, and that one
  // is fully transparent (a single transparent entry; anything else is partial transparency).
  bool BitTransparency = false;
  // Alpha of each palette entry (255 beyond the chunk's data); for colour types 0 and 2 the
  // raw key bytes.
  std::array<uint8_t, 256> PaletteValues{};
};

// The gamma value stays in Data, 4 bytes big-endian.
class TChunkgAMA : public TChunk {
 public:
  using TChunk::TChunk;
  bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) override;
  uint32_t Gamma() const;
};

// Loading the first IDAT chunk decodes the whole image from it and the IDAT chunks that follow
// it into the header's buffers.
class TChunkIDAT : public TChunk {
 public:
  using TChunk::TChunk;
  bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) override;
};

class TChunktIME : public TChunk {
 public:
  using TChunk::TChunk;
  bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) override;
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
 public:
  using TChunk::TChunk;
  bool LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) override;
  std::string Keyword;
  std::string Text;
};

class TChunkIEND : public TChunk {
 public:
  using TChunk::TChunk;
};

// An instance of the registered class for the name (case-sensitive), else a plain TChunk; its
// Name is set.
std::unique_ptr<TChunk> CreateClassChunk(TPNGObject& owner, const TPngChunkName& name);

// ---- the PNG object --------------------------------------------------------------------------------

struct TPngPixelInfo {
  // Bytes of one row of PNG data (without the filter byte).
  int32_t BytesPerRow;
  // Bytes of one complete pixel, the distance the filters look back.
  int32_t BytesPerPixel;
};

// A plain object, owned by whoever made it. One thread at a time.
class TPNGObject {
 public:
  TPNGObject();
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  // Reads a whole PNG from the stream's position, clearing what was loaded before. Raises one of
  // the PNG exceptions (or a stream error) on failure.
  void LoadPngFromStream(TStream& stream);
  // Identity gamma tables, no chunks.
  void ClearChunks();

  // 0 without a header.
  uint32_t PngWidth() const;
  uint32_t PngHeight() const;
  // The first chunk when it is the header, else EPNGHeaderNotPresent.
  TChunkIHDR& GetPngHeader() const;
  // The first chunk of that class, or nil.
  template <class T>
  T* FindChunk() const {
    for (const auto& c : Chunks)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  // 0 none, 1 a single transparent colour or palette entry, 2 partial transparency.
  int32_t GetTransparencyMode() const;
  // Picture row j of the image buffer, of the alpha plane; nil for a row outside the image or
  // when there is no such buffer.
  uint8_t* PngScanLine(int64_t j) const;
  uint8_t* PngAlphaScanLine(int64_t j) const;
  TPngPixelInfo GetPixelInfo() const;

  // Filled together with GammaTable; nothing reads it.
  std::array<uint8_t, 256> InverseGamma{};
  uint8_t InterlaceMethod = 0;
  std::vector<std::unique_ptr<TChunk>> Chunks;
  // Sample value → corrected value; identity until a gAMA chunk is read.
  std::array<uint8_t, 256> GammaTable{};

 private:
  TChunkIHDR* Header() const;
};

// ---- helpers ---------------------------------------------------------------------------------------

// Bytes for a row of that many pixels; 0 for an unknown colour type.
int32_t BytesForPixels(int64_t pixels, uint8_t colorType, uint8_t bitDepth);

// Whether the image decoder has a layout for the combination.
bool PngLayoutSupported(uint8_t colorType, uint8_t bitDepth);

// Undoes the filter of row (filter byte at 0, then n bytes) against prev (n bytes, the previous
// row without its filter byte), looking back bpp bytes. A filter type above 4 is
// EPNGInvalidFilter.
void FilterRow(uint8_t* row, const uint8_t* prev, int32_t n, int32_t bpp);
uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c);

struct TPngInflateResult {
  bool Success = false;
  TByteDynArray Output;
  std::string ErrorText;
};
// A whole zlib stream; fails on damaged or incomplete data, on a stream that asks for a preset
// dictionary, and when the output would exceed maxOutput bytes.
TPngInflateResult DecompressZLIB(std::span<const uint8_t> input, size_t maxOutput);

// The inflated profile of the first iCCP chunk of the PNG at the stream's position; empty when
// there is none or it cannot be read. Never raises.
TByteDynArray ReadPngIccProfile(TStream& stream);

}  // namespace qel
