/*
 * Decodes a Portable Network Graphics stream into a list of chunk objects and a bitmap, and
 * separately extracts an embedded colour profile. LoadPngFromStream checks the signature, then
 * creates an object for each chunk it keeps and lets that object load itself. The header chunk has
 * to come first because it allocates the pixel and alpha buffers. Gamma and transparency are
 * consulted when the first IDAT chunk starts decoding, so those chunks affect the pixels only if
 * they precede it. TIdatDecoder then inflates across consecutive IDAT chunks, undoes the row
 * filters and writes straight into the header's buffers. Loading reports failure by exception,
 * while the profile reader answers with an empty array.
 */
#include "imaging/SysPng.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/kvInflate.h"

namespace qel {

// ---- exception texts ---------------------------------------------------------------------------

EPngInvalidIHDR::EPngInvalidIHDR()
    : TCommonException("The \"Portable Network Graphics\" image could not be loaded because one of its main piece of "
                       "data (ihdr) might be corrupted") {}
EPNGMissingMultipleIDAT::EPNGMissingMultipleIDAT()
    : TCommonException("This \"Portable Network Graphics\" image is invalid because it has missing image parts.") {}
EPNGZLIBError::EPNGZLIBError()
    : TCommonException("Could not decompress the image because it contains invalid compressed data.") {}
EPNGInvalidPalette::EPNGInvalidPalette()
    : TCommonException("The \"Portable Network Graphics\" image contains an invalid palette.") {}
EPNGInvalidFileHeader::EPNGInvalidFileHeader()
    : TCommonException("The file being readed is not a valid \"Portable Network Graphics\" image because it contains "
                       "an invalid header. This file may be corruped, try obtaining it again.") {}
EPNGIHDRNotFirst::EPNGIHDRNotFirst()
    : TCommonException("This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
                       "(IHDR chunk is not the first)") {}
EPNGSizeExceeds::EPNGSizeExceeds()
    : TCommonException("This \"Portable Network Graphics\" image is not supported because either it's width or "
                       "height exceeds the maximum size, which is 65535 pixels length.") {}
EPNGUnknownCriticalChunk::EPNGUnknownCriticalChunk()
    : TCommonException("This \"Portable Network Graphics\" image contains an unknown critical part which could not "
                       "be decoded.") {}
EPNGUnknownCompression::EPNGUnknownCompression()
    : TCommonException("This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which "
                       "could not be decoded.") {}
EPNGUnknownInterlace::EPNGUnknownInterlace()
    : TCommonException("This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be "
                       "decoded.") {}
EPngUnexpectedEnd::EPngUnexpectedEnd()
    : TCommonException("This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected "
                       "end of the file.") {}
EPNGNoImageData::EPNGNoImageData()
    : TCommonException("This \"Portable Network Graphics\" image contains no data.") {}
EPNGHeaderNotPresent::EPNGHeaderNotPresent()
    : TCommonException("This operation is not valid because the current image contains no valid header.") {}
EPNGInvalidCRC::EPNGInvalidCRC()
    : TCommonException("This \"Portable Network Graphics\" image is invalid because one of its main parts is "
                       "corrupted (wrong checksum).") {}
EPNGInvalidFilter::EPNGInvalidFilter()
    : TCommonException("This \"Portable Network Graphics\" image is invalid because one of its rows uses an unknown "
                       "filter.") {}
EPngError::EPngError() : TCommonException("There is no such palette entry.") {}

// Appends the detail to the standard text of EPNGZLIBError and throws, so control does not come
// back to the caller. A null description leaves the part after "Description:" empty.
void RaisePngZlibError(const char* description) {
  std::string text = EPNGZLIBError().what();
  text += "\r\n Description: ";
  text += description ? description : "";
  throw EPNGZLIBError(text);
}

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr TPngChunkName kIHDR = {'I', 'H', 'D', 'R'};
constexpr TPngChunkName kIDAT = {'I', 'D', 'A', 'T'};
constexpr TPngChunkName kIEND = {'I', 'E', 'N', 'D'};
// Skipped by LoadPngFromStream without an object being made for it.
constexpr TPngChunkName kcHRM = {'c', 'H', 'R', 'M'};
// Nothing reads compressed text; skipping it also keeps its inflation from costing anything.
constexpr TPngChunkName kzTXt = {'z', 'T', 'X', 't'};
// Looked for by ReadIccProfile alone. A normal load has no class for this name and keeps it as a
// plain TChunk.
constexpr TPngChunkName kiCCP = {'i', 'C', 'C', 'P'};

// Chunk data of unknown-size streams arrives in steps of this, so a lying length fails on the
// short read before it can claim its memory.
constexpr int64_t kReadStep = int64_t{1} << 20;

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would run into the sign bit.
uint32_t BE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

TPngChunkName NameOf(const uint8_t* p) { return {char(p[0]), char(p[1]), char(p[2]), char(p[3])}; }

// zlib answers the initial value for a null buffer, which an empty chunk's data may be.
uint32_t Crc(uint32_t crc, const void* data, size_t n) {
  if (n == 0) return crc;
  return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

// A chunk's CRC covers its name and its data but not its length, so each running CRC starts from
// this value.
uint32_t NameCrc(const TPngChunkName& name) { return Crc(0, name.data(), name.size()); }

// Bytes between the position and the end; unbounded when the stream cannot tell its size.
int64_t BytesLeft(TStream& s) {
  // A negative size means unknown. A position beyond the end gives 0 rather than a negative count,
  // so the comparisons made by the callers still hold.
  const int64_t size = s.GetSize();
  if (size < 0) return std::numeric_limits<int64_t>::max();
  return std::max<int64_t>(0, size - s.GetPosition());
}

// As many of n bytes as the stream gives.
int64_t ReadUpTo(TStream& s, uint8_t* buffer, int64_t n) {
  // A stream may hand over fewer bytes than asked without being at its end, so the loop goes on
  // until n bytes are there or a read gives nothing. ReadBytes takes a 32-bit count, hence the cap
  // on each request.
  int64_t done = 0;
  while (done < n) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(n - done, std::numeric_limits<int32_t>::max()));
    const int32_t got = s.ReadBytes(std::span<uint8_t>(buffer + done, static_cast<size_t>(want)), 0, want);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

void ReadOrFail(TStream& s, uint8_t* buffer, int64_t n) {
  if (ReadUpTo(s, buffer, n) != n) RaisePngError<EPngUnexpectedEnd>();
}

// n bytes into out, which grows only as fast as data arrives; false on a short read.
bool ReadGrowing(TStream& s, int64_t n, TByteDynArray& out) {
  out.clear();
  // When the stream is known to hold n bytes, one allocation and one read do. Otherwise the buffer
  // grows by kReadStep at a time: a claimed length of 1 GiB on a stream that delivers 10 bytes
  // costs 1 MiB before the short read ends it.
  const bool bounded = n <= BytesLeft(s);
  if (bounded) out.resize(static_cast<size_t>(n));
  int64_t done = 0;
  while (done < n) {
    const int64_t step = bounded ? n - done : std::min(n - done, kReadStep);
    if (!bounded) out.resize(static_cast<size_t>(done + step));
    if (ReadUpTo(s, out.data() + done, step) != step) return false;
    done += step;
  }
  return true;
}

// Moves over n bytes; false when the stream ends first.
bool SkipBytes(TStream& s, int64_t n) {
  // With a known size this is a seek, checked against the end first. Without one the bytes are
  // read into scratch and dropped, as only reading shows whether they exist.
  if (s.GetSize() >= 0) {
    if (n > BytesLeft(s)) return false;
    s.SetPosition(s.GetPosition() + n);
    return true;
  }
  uint8_t scratch[4096];
  while (n > 0) {
    const int64_t step = std::min<int64_t>(n, sizeof(scratch));
    if (ReadUpTo(s, scratch, step) != step) return false;
    n -= step;
  }
  return true;
}

// A chunk whose data and CRC would run past the end of the stream is a cut-off file.
void CheckChunkFits(TStream& s, uint32_t length) {
  // The length is widened before the 4 CRC bytes are added, so a length near the top of 32 bits
  // cannot wrap to a small sum. For a stream of unknown size BytesLeft is the largest int64_t,
  // which leaves the length limit as the one effective test.
  if (length > kPngMaxChunkLength || int64_t{length} + 4 > BytesLeft(s)) RaisePngError<EPngUnexpectedEnd>();
}

// Consumes the four stored bytes, so on success the stream stands at the next chunk's length
// field.
void CheckCrc(TStream& s, uint32_t computed) {
  uint8_t stored[4];
  ReadOrFail(s, stored, 4);
  if (BE32(stored) != computed) RaisePngError<EPNGInvalidCRC>();
}

// Zeroing matters beyond the allocators: a null msg tells ZMessage that zlib has said nothing yet,
// and avail_in of 0 makes IdatRead fetch input before its first inflate call.
z_stream NewZStream() {
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  return z;
}

int32_t InitInflate(z_stream& z) {
  return ZInflateInit(&z, ZlibVersionStr().c_str(), static_cast<int32_t>(sizeof(z_stream)));
}

// zlib's own words for a failure when it left any, else the text for the code.
const char* ZMessage(const z_stream& z, int32_t code) {
  if (z.msg) return z.msg;
  // Z_NEED_DICT is not an error code in zlib, but no caller here supplies a preset dictionary, so
  // it ends the decoding like one and gets its own wording.
  return code == Z_NEED_DICT ? "need dictionary" : ZResultText(code);
}

// Gives the constructor of each chunk class the same signature, so that kChunkClasses can hold
// them as plain function pointers.
template <class T>
std::unique_ptr<TChunk> MakeChunk(TPNGObject& owner) {
  return std::make_unique<T>(owner);
}

struct TChunkClass {
  TPngChunkName Name;
  std::unique_ptr<TChunk> (*Create)(TPNGObject& owner);
};

// Serves both as the factory table and as the list of names the loader understands: a critical
// chunk whose name is missing here makes LoadPngFromStream fail, while an unlisted ancillary one
// is kept as raw data.
constexpr TChunkClass kChunkClasses[] = {
    {kIEND, MakeChunk<TChunkIEND>},
    {kIHDR, MakeChunk<TChunkIHDR>},
    {kIDAT, MakeChunk<TChunkIDAT>},
    {{'P', 'L', 'T', 'E'}, MakeChunk<TChunkPLTE>},
    {{'g', 'A', 'M', 'A'}, MakeChunk<TChunkgAMA>},
    {{'t', 'R', 'N', 'S'}, MakeChunk<TChunktRNS>},
    {{'t', 'I', 'M', 'E'}, MakeChunk<TChunktIME>},
    {{'t', 'E', 'X', 't'}, MakeChunk<TChunktEXt>},
};

const TChunkClass* FindChunkClass(const TPngChunkName& name) {
  for (const TChunkClass& c : kChunkClasses)
    if (c.Name == name) return &c;
  return nullptr;
}

}  // namespace

// A name without a class of its own becomes a plain TChunk, which just stores its bytes. The name
// is set here so that the chunk carries it before LoadFromStream runs.
std::unique_ptr<TChunk> CreateClassChunk(TPNGObject& owner, const TPngChunkName& name) {
  const TChunkClass* c = FindChunkClass(name);
  std::unique_ptr<TChunk> chunk = c ? c->Create(owner) : std::make_unique<TChunk>(owner);
  chunk->Name = name;
  return chunk;
}

// ---- chunks ------------------------------------------------------------------------------------

bool TChunk::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  Name = name;
  // Stays 0 until all the data has arrived, so a chunk whose read failed does not claim bytes it
  // lacks.
  DataSize = 0;
  if (size < 0 || !ReadGrowing(stream, size, Data)) RaisePngError<EPngUnexpectedEnd>();
  DataSize = size;
  const uint32_t crc = Crc(NameCrc(name), Data.data(), Data.size());
  // A zero follows the data without counting in DataSize. It is added after the CRC is computed,
  // since the stored checksum does not include it, and it also means that Data is not empty even
  // for a chunk of length 0.
  Data.push_back(0);
  // The stored CRC is read for ancillary chunks as well, although a mismatch there is ignored,
  // because the stream must end up at the next chunk.
  uint8_t stored[4];
  ReadOrFail(stream, stored, 4);
  // Ancillary chunks may be damaged without harm: losing one loses only what it describes.
  if (IsCritical() && BE32(stored) != crc) RaisePngError<EPNGInvalidCRC>();
  return true;
}

bool TChunkIHDR::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // The seven fields take 4 + 4 + 1 + 1 + 1 + 1 + 1 = 13 bytes. Extra bytes are tolerated and
  // ignored.
  if (DataSize < 13) RaisePngError<EPngInvalidIHDR>();
  const uint8_t* d = Data.data();
  Width = BE32(d);
  Height = BE32(d + 4);
  BitDepth = d[8];
  ColorType = d[9];
  CompressionMethod = d[10];
  FilterMethod = d[11];
  InterlaceMethod = d[12];
  // The limits are tested before PrepareImageData allocates anything from these numbers. The
  // product is formed in 64 bits, as two 32-bit sides can overflow 32 bits.
  if (Width > kPngMaxSide || Height > kPngMaxSide || uint64_t{Width} * Height > kPngMaxPixels)
    RaisePngError<EPNGSizeExceeds>();
  if (CompressionMethod != 0) RaisePngError<EPNGUnknownCompression>();
  if (InterlaceMethod > 1) RaisePngError<EPNGUnknownInterlace>();
  Owner->InterlaceMethod = InterlaceMethod;
  // Colour type and bit depth are not rejected here. A combination the decoder cannot handle
  // passes this point and raises EPngInvalidIHDR when the first IDAT chunk arrives.
  PrepareImageData();
  return true;
}

// Sets up the bitmap header and zeroed buffers that the decoder fills. The zeros are relied upon:
// StorePacked merges bits with OR, and rows missing from a short zlib stream stay as they are
// here.
void TChunkIHDR::PrepareImageData() {
  BitmapInfo = TPngBitmapInfo{};
  ImageData.clear();
  ImageAlpha.clear();
  uint16_t bits = 0;
  switch (ColorType) {
    case 0:
    case 3:
    case 4:
      // Packed depths keep their width in the bitmap. Everything else, 16-bit samples included,
      // gets one byte per pixel, matching StoreRow, which keeps the high byte of a 16-bit sample.
      bits = (BitDepth == 1 || BitDepth == 2 || BitDepth == 4) ? BitDepth : 8;
      HasPalette = true;
      break;
    case 2:
    case 6:
      bits = 24;
      HasPalette = false;
      break;
    // An unknown colour type leaves bits at 0, which gives rows of 0 bytes and an empty ImageData.
    default:
      HasPalette = false;
      break;
  }
  TPngBitmapInfoHeader& h = BitmapInfo.Header;
  h.Size = 40;
  h.Width = static_cast<int32_t>(Width);
  h.Height = static_cast<int32_t>(Height);
  h.Planes = 1;
  h.BitCount = bits;
  // Bitmap rows are padded to a multiple of 4 bytes. A row of 5 pixels at 24 bits has 120 bits:
  // 120 + 31 = 151, rounded down to 128, which is 16 bytes for 15 bytes of colour. The product is
  // 64 bits wide so that a long row cannot overflow it.
  BytesPerRow = static_cast<int32_t>(((int64_t{bits} * Width + 31) & ~int64_t{31}) / 8);
  // Alpha lives apart from the colours, one byte per pixel without padding. Types 0 and 2 get this
  // buffer later, in SetUpColorKey, when they have a transparent colour.
  if (ColorType == 4 || ColorType == 6) ImageAlpha.assign(size_t{Width} * Height, 0);
  ImageData.assign(static_cast<size_t>(BytesPerRow) * Height, 0);
}

bool TChunkPLTE::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // The count is limited before the loop writes one colour table entry per triple.
  if (DataSize % 3 != 0 || DataSize / 3 > 256) RaisePngError<EPNGInvalidPalette>();
  Count = DataSize / 3;
  const auto& gamma = Owner->GammaTable;
  auto& colors = Owner->GetPngHeader().BitmapInfo.Colors;
  for (int32_t k = 0; k < Count; ++k) {
    const uint8_t* rgb = Data.data() + 3 * k;
    // The file stores red, green, blue and the table takes blue, green, red, hence the reversed
    // indices. Gamma is applied at this moment, so a gAMA chunk that comes after the palette does
    // not change these entries.
    colors[k] = {gamma[rgb[2]], gamma[rgb[1]], gamma[rgb[0]], 0};
  }
  return true;
}

bool TChunktRNS::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (DataSize > 256) RaisePngError<EPNGInvalidPalette>();
  // The chunk may list fewer entries than the palette has. Those it leaves out count as opaque, so
  // with the two bytes 0 and 128, entry 2 and all later ones have alpha 255.
  PaletteValues.fill(255);
  std::copy_n(Data.begin(), DataSize, PaletteValues.begin());
  const uint8_t colorType = Owner->GetPngHeader().ColorType;
  // For these types the bytes are not palette alphas but one transparent colour. SetUpColorKey
  // reads it from Data again as big-endian 16-bit samples.
  if (colorType == 0 || colorType == 2) {
    BitTransparency = true;
  } else if (colorType == 3) {
    // Only the entries really present are examined. Alphas 255, 0, 255 give true, as exactly one
    // entry is not opaque and it is 0; 0, 0 gives false, and GetTransparencyMode then reports full
    // alpha (2) instead of a single transparent entry (1).
    const auto values = std::span(PaletteValues).first(static_cast<size_t>(DataSize));
    // One entry of alpha 128 among opaque ones is partial transparency, not a transparent entry.
    BitTransparency = std::count_if(values.begin(), values.end(), [](uint8_t v) { return v != 255; }) == 1 &&
                      std::count(values.begin(), values.end(), uint8_t{0}) == 1;
  }
  return true;
}

// Answers 0, which LoadFromStream takes as "no gamma", for a chunk that is not exactly four bytes
// long.
uint32_t TChunkgAMA::Gamma() const { return DataSize == 4 ? BE32(Data.data()) : 0; }

bool TChunkgAMA::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // A value of any other length means nothing; taking it as a gamma of 1e-5 would turn the
  // picture black.
  const uint32_t g = Gamma();
  if (g == 0) return true;
  // The stored value is the gamma times 100000 and 2.2 is the assumed display gamma. 45455 gives
  // an exponent of nearly 1 and thus an identity table; 100000 gives about 0.4545, which lifts
  // sample 64 to 136.
  const double exponent = 1.0 / (g / 100000.0 * 2.2);
  for (int i = 0; i < 256; ++i) {
    const double v = std::nearbyint(255.0 * std::pow(i / 255.0, exponent));
    const auto corrected = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    Owner->GammaTable[i] = corrected;
    // Several samples can share one corrected value; as i rises, the highest of them is the one
    // that stays.
    Owner->InverseGamma[corrected] = static_cast<uint8_t>(i);
  }
  return true;
}

bool TChunktIME::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // Any other length leaves the date fields untouched instead of failing the load.
  if (DataSize == 7) {
    const uint8_t* d = Data.data();
    Year = BE16(d);
    Month = d[2];
    Day = d[3];
    Hour = d[4];
    Minute = d[5];
    Second = d[6];
  }
  return true;
}

bool TChunktEXt::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (DataSize > 2) {
    const std::string_view all(reinterpret_cast<const char*>(Data.data()), static_cast<size_t>(DataSize));
    const size_t zero = all.find('\0');
    // The first zero byte separates keyword from text: "Title", zero, "Sunset" gives those two
    // words. Without a zero the whole chunk becomes the keyword and the text is empty. The view
    // ends at DataSize, so the zero appended by TChunk::LoadFromStream is not mistaken for the
    // separator.
    Keyword = std::string(all.substr(0, zero));
    Text = zero == std::string_view::npos ? std::string() : std::string(all.substr(zero + 1));
  }
  return true;
}

// ---- image data ----------------------------------------------------------------------------------

int32_t BytesForPixels(int64_t pixels, uint8_t colorType, uint8_t bitDepth) {
  // The result leaves out the filter byte that precedes each row in the stream. Types 0 and 3 can
  // pack several pixels into a byte and need rounding up: 10 pixels of 4 bits take (40 + 7) / 8 =
  // 5 bytes. The other supported layouts have samples of whole bytes and divide evenly. An unknown
  // type gives 0.
  int64_t bytes = 0;
  switch (colorType) {
    case 0:
    case 3: bytes = (pixels * bitDepth + 7) / 8; break;
    case 2: bytes = pixels * bitDepth * 3 / 8; break;
    case 4: bytes = pixels * bitDepth * 2 / 8; break;
    case 6: bytes = pixels * bitDepth * 4 / 8; break;
    default: break;
  }
  return static_cast<int32_t>(bytes);
}

// TChunkIDAT asks this before it builds a decoder; the shifts and sample offsets in StoreRow rely
// on the depth being one of these values.
bool PngLayoutSupported(uint8_t colorType, uint8_t bitDepth) {
  switch (colorType) {
    case 0:
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 2:
    case 4:
    case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
  }
}

// Picks whichever of left (a), above (b) and upper left (c) lies closest to a + b - c. With a =
// 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties go to a,
// then to b; the order must stay, as the encoder used the same one.
uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

namespace {

// Sub, Average and Paeth look back one whole pixel, so those rows are undone pixel by pixel;
// pixels of 3 to 8 bytes go through the vector unit all bytes at once. Paeth's three-way choice
// is made with masks: its branches follow the picture and would be mispredicted half the time.
#if defined(__SSE2__)

// Pixels of 3 and 6 bytes are put together from whole loads in registers: assembling them in
// memory would stall every pixel on a store the next load has to wait for.
template <int B>
uint64_t LoadBytes(const uint8_t* p) {
  uint32_t lo = 0;
  uint16_t mid = 0;
  uint64_t all = 0;
  if constexpr (B == 3) {
    std::memcpy(&mid, p, 2);
    return mid | uint64_t{p[2]} << 16;
  } else if constexpr (B == 4) {
    std::memcpy(&lo, p, 4);
    return lo;
  } else if constexpr (B == 6) {
    std::memcpy(&lo, p, 4);
    std::memcpy(&mid, p + 4, 2);
    return lo | uint64_t{mid} << 32;
  } else {
    std::memcpy(&all, p, 8);
    return all;
  }
}

// Writes exactly B bytes. The bytes after them belong to the next pixel, which is still filtered
// and has yet to be loaded.
template <int B>
void StoreBytes(uint8_t* p, uint64_t v) {
  if constexpr (B == 3) {
    const auto lo = static_cast<uint16_t>(v);
    std::memcpy(p, &lo, 2);
    p[2] = static_cast<uint8_t>(v >> 16);
  } else if constexpr (B == 4) {
    const auto lo = static_cast<uint32_t>(v);
    std::memcpy(p, &lo, 4);
  } else if constexpr (B == 6) {
    const auto lo = static_cast<uint32_t>(v);
    const auto hi = static_cast<uint16_t>(v >> 32);
    std::memcpy(p, &lo, 4);
    std::memcpy(p + 4, &hi, 2);
  } else {
    std::memcpy(p, &v, 8);
  }
}

template <int B>
__m128i LoadPixel(const uint8_t* p) {
  return _mm_cvtsi64_si128(static_cast<int64_t>(LoadBytes<B>(p)));
}

template <int B>
void StorePixel(uint8_t* p, __m128i v) {
  StoreBytes<B>(p, static_cast<uint64_t>(_mm_cvtsi128_si64(v)));
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// mask ? yes : no, lane by lane.
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Starts at the second pixel, because the first has no left neighbour and is already final. The
// register a carries the finished pixel to the next step, so nothing is read back from memory.
// Byte additions wrap at 256, as the filter requires.
template <int B>
void UndoSub(uint8_t* r, int32_t n) {
  __m128i a = LoadPixel<B>(r);
  for (int32_t i = B; i < n; i += B) {
    a = _mm_add_epi8(LoadPixel<B>(r + i), a);
    StorePixel<B>(r + i, a);
  }
}

// The left pixel starts as zeros, so the first pixel is predicted from half of the one above. For
// a = 5 and b = 8 the rounded-up average is 7, the lowest bits differ, and 7 - 1 = 6 equals 13 div
// 2.
template <int B>
void UndoAverage(uint8_t* r, const uint8_t* prev, int32_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (int32_t i = 0; i < n; i += B) {
    const __m128i b = LoadPixel<B>(prev + i);
    // (a + b) div 2 without leaving 8 bits: the rounded-up average less the dropped half.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(LoadPixel<B>(r + i), mean);
    StorePixel<B>(r + i, a);
  }
}

// Bytes are spread into 16-bit lanes because the differences can be negative and reach beyond 8
// bits. The comparisons use "greater than" so that ties resolve as in PaethPredictor: a first,
// then b.
template <int B>
void UndoPaeth(uint8_t* r, const uint8_t* prev, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // left and upper left, one byte in each 16-bit lane
  for (int32_t i = 0; i < n; i += B) {
    const __m128i b = _mm_unpacklo_epi8(LoadPixel<B>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(LoadPixel<B>(r + i), zero);
    // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|.
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i pred = Select(notA, Select(_mm_cmpgt_epi16(pb, pc), c, b), a);
    // The sum has to wrap at 256, while the packing below saturates. 200 + 100 = 300 becomes 44
    // through the mask; without it 255 would be stored, and carried on as the next pixel's left
    // neighbour.
    a = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xFF));
    StorePixel<B>(r + i, _mm_packus_epi16(a, zero));
    // The pixel above this one is the upper left neighbour of the next one.
    c = b;
  }
}

template <int B>
bool UndoPixelFilter(uint8_t type, uint8_t* r, const uint8_t* prev, int32_t n) {
  switch (type) {
    case 1: UndoSub<B>(r, n); return true;
    case 3: UndoAverage<B>(r, prev, n); return true;
    case 4: UndoPaeth<B>(r, prev, n); return true;
    default: return false;
  }
}

// True when the filter was undone here.
bool UndoWidePixelFilter(uint8_t type, uint8_t* r, const uint8_t* prev, int32_t n, int32_t bpp) {
  // The loops above step by whole pixels and load the first one unconditionally, so empty rows and
  // lengths that are not a multiple of the pixel size go to the plain loops in FilterRow. So do
  // pixels of 1 and 2 bytes.
  if (n == 0 || n % bpp != 0) return false;
  switch (bpp) {
    case 3: return UndoPixelFilter<3>(type, r, prev, n);
    case 4: return UndoPixelFilter<4>(type, r, prev, n);
    case 6: return UndoPixelFilter<6>(type, r, prev, n);
    case 8: return UndoPixelFilter<8>(type, r, prev, n);
    default: return false;
  }
}

#else

bool UndoWidePixelFilter(uint8_t, uint8_t*, const uint8_t*, int32_t, int32_t) { return false; }

#endif

// PaethPredictor without branches.
inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

}  // namespace

// Undoes the filter named by row[0] on the n bytes after it, in place. prev points at the n
// finished bytes of the row above, without their filter byte, and must be zeros for the first row
// of a picture or pass. bpp is the distance back to the same byte of the left pixel.
void FilterRow(uint8_t* row, const uint8_t* prev, int32_t n, int32_t bpp) {
  uint8_t* r = row + 1;
  const int32_t lead = std::min(bpp, n);
  // Tested before the dispatch, so the default case below can stand for type 4 alone.
  if (row[0] > 4) RaisePngError<EPNGInvalidFilter>();
  if (row[0] != 0 && row[0] != 2 && UndoWidePixelFilter(row[0], r, prev, n, bpp)) return;
  switch (row[0]) {
    case 0: break;
    case 1:
      // Runs from left to right because r[i - bpp] must already hold its final value. The same
      // order matters in the second loops of types 3 and 4.
      for (int32_t i = bpp; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + r[i - bpp]);
      break;
    case 2:
      for (int32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + prev[i]);
      break;
    case 3:
      // The first pixel has nothing to its left, which counts as 0. The sum in the next loop is
      // formed as an int, so (200 + 100) / 2 is 150 and does not lose its ninth bit.
      for (int32_t i = 0; i < lead; ++i) r[i] = static_cast<uint8_t>(r[i] + prev[i] / 2);
      for (int32_t i = bpp; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + (prev[i] + r[i - bpp]) / 2);
      break;
    default:
      // With left and upper left both 0, the Paeth choice is always the byte above, so the first
      // pixel needs a plain addition.
      for (int32_t i = 0; i < lead; ++i) r[i] = static_cast<uint8_t>(r[i] + prev[i]);
      for (int32_t i = bpp; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + Paeth(r[i - bpp], prev[i], prev[i - bpp]));
      break;
  }
}

namespace {

struct TAdam7Pass {
  uint32_t RowStart, ColStart, RowStep, ColStep;
};

// The seven passes cover each pixel exactly once. In a 5 × 5 picture they hold 1, 1, 2, 2, 3, 6
// and 10 pixels, 25 together. StorePacked depends on there being no overlap.
constexpr TAdam7Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                  {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

constexpr size_t kInflateBlock = size_t{128} << 10;

// Inflates the zlib stream that runs across consecutive IDAT chunks, from the first one's data,
// and stores each unfiltered row in the header's buffers. Every IDAT chunk whose data it reads
// has its CRC checked.
class TIdatDecoder {
 public:
  // Expects the stream at the first data byte of the first IDAT chunk, with size being that
  // chunk's length. The colour key and the gamma test are settled here, once for the whole
  // picture.
  TIdatDecoder(TPNGObject& png, TChunkIHDR& header, TStream& stream, int32_t size)
      : png_(png), header_(header), stream_(stream), chunkLeft_(size), crc_(NameCrc(kIDAT)) {
    const TPngPixelInfo info = png.GetPixelInfo();
    rowBytes_ = info.BytesPerRow;
    bpp_ = std::max(info.BytesPerPixel, 1);
    zeroRow_.assign(static_cast<size_t>(rowBytes_), 0);
    input_.resize(kPngInputBufferSize);
    // ReadRow keeps the previous row in the buffer while it completes the next, so two full-width
    // rows with their filter bytes must fit even when they exceed the usual block.
    staged_.resize(std::max(kInflateBlock, 2 * (static_cast<size_t>(rowBytes_) + 1)));
    imageLeft_ = ImageBytes();
    SetUpColorKey();
    for (int i = 0; i < 256; ++i) identityGamma_ = identityGamma_ && png.GammaTable[i] == i;
  }

  // Also runs when a damaged stream makes Decode or Finish throw, which releases zlib's state on
  // that path too.
  ~TIdatDecoder() {
    if (zInitialized_) ZInflateEnd(&z_);
  }

  // Both ways stop quietly when the zlib stream ends before the last row; the remaining pixels
  // keep the zeros from PrepareImageData. A file that breaks off in the middle of the data raises
  // an exception instead.
  void Decode() {
    if (png_.InterlaceMethod == 0)
      DecodeNonInterlaced();
    else
      DecodeInterlacedAdam7();
  }

  // Reads the rest of the current chunk's data and checks its CRC, leaving the stream after it.
  void Finish() {
    while (chunkLeft_ > 0) {
      const int32_t step = std::min(chunkLeft_, kPngInputBufferSize);
      ReadOrFail(stream_, input_.data(), step);
      crc_ = Crc(crc_, input_.data(), static_cast<size_t>(step));
      chunkLeft_ -= step;
    }
    CheckCrc(stream_, crc_);
  }

 private:
  void SetUpColorKey() {
    const uint8_t ct = header_.ColorType;
    // A single transparent colour applies to grey and RGB pictures. Palette pictures carry alpha
    // per entry in the tRNS chunk, and types 4 and 6 have an alpha sample for each pixel.
    if (ct != 0 && ct != 2) return;
    const TChunktRNS* trns = png_.FindChunk<TChunktRNS>();
    // One big-endian 16-bit sample for grey, three for RGB, whatever the bit depth. A shorter
    // chunk gives no key.
    const int32_t keyBytes = ct == 0 ? 2 : 6;
    if (!trns || trns->DataSize < keyBytes) return;
    for (int32_t i = 0; i < keyBytes / 2; ++i) key_[i] = BE16(trns->Data.data() + 2 * i);
    hasKey_ = true;
    header_.ImageAlpha.assign(size_t{header_.Width} * header_.Height, 0);
  }

  // The finished chunk is verified first, since its CRC lies between its data and the next chunk's
  // length. Anything but another IDAT here means that the compressed data stops too early.
  void NextChunk() {
    CheckCrc(stream_, crc_);
    uint8_t head[8];
    ReadOrFail(stream_, head, 8);
    if (NameOf(head + 4) != kIDAT) RaisePngError<EPNGMissingMultipleIDAT>();
    const uint32_t length = BE32(head);
    CheckChunkFits(stream_, length);
    chunkLeft_ = static_cast<int32_t>(length);
    crc_ = NameCrc(kIDAT);
  }

  // Up to count bytes of inflated data; fewer only when the zlib stream has ended.
  int32_t IdatRead(uint8_t* buffer, int32_t count) {
    z_.next_out = buffer;
    z_.avail_out = static_cast<uInt>(count);
    while (z_.avail_out > 0 && !zEnded_) {
      if (z_.avail_in == 0) {
        if (chunkLeft_ == 0) {
          // Goes round the loop again rather than on to the read, because the new chunk may be
          // empty too and then has to be passed in the same way.
          NextChunk();
          continue;
        }
        const int32_t step = std::min(chunkLeft_, kPngInputBufferSize);
        ReadOrFail(stream_, input_.data(), step);
        crc_ = Crc(crc_, input_.data(), static_cast<size_t>(step));
        chunkLeft_ -= step;
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(step);
      }
      // zInitialized_ is set only after success, so the destructor ends only a stream that was
      // really started.
      if (!zInitialized_) {
        const int32_t r = InitInflate(z_);
        if (r != Z_OK) RaisePngZlibError(ZMessage(z_, r));
        zInitialized_ = true;
      }
      // Input and output space are both non-empty at this point, so zlib can make progress and
      // every result other than Z_OK and Z_STREAM_END is treated as damage.
      const int32_t r = ZInflate(&z_, 0);
      if (r == Z_STREAM_END)
        zEnded_ = true;
      else if (r != Z_OK)
        RaisePngZlibError(ZMessage(z_, r));
    }
    return count - static_cast<int32_t>(z_.avail_out);
  }

  // Inflated bytes of all rows, filter bytes included.
  uint64_t ImageBytes() const {
    // Sets the limit on how much ReadRow requests from zlib. For a 5 × 5 picture of 8-bit grey
    // this is 5 × 6 = 30 bytes without interlacing, and 25 pixels plus 11 filter bytes = 36 with
    // it. A pass without columns adds nothing, not even filter bytes, just as
    // DecodeInterlacedAdam7 skips it.
    const uint64_t height = header_.Height;
    if (png_.InterlaceMethod == 0) return height * (uint64_t(rowBytes_) + 1);
    uint64_t total = 0;
    for (const TAdam7Pass& pass : kAdam7) {
      const uint32_t columns = PassColumns(pass);
      const uint64_t rows = height > pass.RowStart ? (height - pass.RowStart + pass.RowStep - 1) / pass.RowStep : 0;
      const int32_t bytes = BytesForPixels(columns, header_.ColorType, header_.BitDepth);
      if (bytes > 0) total += rows * (uint64_t(bytes) + 1);
    }
    return total;
  }

  uint32_t PassColumns(const TAdam7Pass& pass) const {
    const uint32_t width = header_.Width;
    // Rounds up, and the test keeps the unsigned subtraction from wrapping. For start 4 and step
    // 8, a width of 5 gives (1 + 7) / 8 = 1 column and a width of 4 gives none.
    return width > pass.ColStart ? (width - pass.ColStart + pass.ColStep - 1) / pass.ColStep : 0;
  }

  // The next row of n bytes, unfiltered in place, or nil when the data ran out; valid until the
  // next call. The row before it in the same pass stays in the buffer as the row above.
  const uint8_t* ReadRow(int32_t n, bool firstOfPass) {
    const size_t need = size_t(n) + 1;
    if (stagedEnd_ - stagedAt_ < need) {
      // The previous row moves to the front together with the unread bytes, because the filters
      // still need it. With rows of 4 bytes, filter byte included, stagedAt_ 100 and stagedEnd_
      // 102, six bytes move from offset 96 and the two marks become 4 and 6. The first row of a
      // pass uses zeroRow_ and keeps nothing.
      const size_t keep = firstOfPass ? 0 : need;
      const size_t from = stagedAt_ - keep;
      std::memmove(staged_.data(), staged_.data() + from, stagedEnd_ - from);
      stagedEnd_ -= from;
      stagedAt_ = keep;
      const auto want = static_cast<int32_t>(std::min<uint64_t>(staged_.size() - stagedEnd_, imageLeft_));
      const int32_t got = IdatRead(staged_.data() + stagedEnd_, want);
      stagedEnd_ += size_t(got);
      imageLeft_ -= uint64_t(got);
      // IdatRead falls short only at the end of the zlib stream, so the incomplete row is given
      // up.
      if (stagedEnd_ - stagedAt_ < need) return nullptr;
    }
    uint8_t* row = staged_.data() + stagedAt_;
    // Rows lie back to back, so the n bytes just before this row's filter byte are the finished
    // data of the row above. That holds only within a pass, where the rows have equal length.
    FilterRow(row, firstOfPass ? zeroRow_.data() : row - n, n, bpp_);
    stagedAt_ += need;
    return row + 1;
  }

  void DecodeNonInterlaced() {
    for (uint32_t y = 0; y < header_.Height; ++y) {
      const uint8_t* row = ReadRow(rowBytes_, y == 0);
      if (!row) return;
      StoreRow(row, header_.Width, y, 0, 1);
    }
  }

  void DecodeInterlacedAdam7() {
    for (const TAdam7Pass& pass : kAdam7) {
      const uint32_t columns = PassColumns(pass);
      const int32_t bytes = BytesForPixels(columns, header_.ColorType, header_.BitDepth);
      // A narrow picture can leave a pass without columns. The stream then holds no bytes for it,
      // and reading even a filter byte would shift everything that follows.
      if (bytes == 0) continue;
      for (uint32_t y = pass.RowStart; y < header_.Height; y += pass.RowStep) {
        // Each pass is filtered as a picture of its own, so its first row is predicted from zeros
        // and not from the last row of the pass before.
        const uint8_t* row = ReadRow(bytes, y == pass.RowStart);
        if (!row) return;
        StoreRow(row, columns, y, pass.ColStart, pass.ColStep);
      }
    }
  }

  // Pixel k of src goes to column colStart + k × colStep of picture row y.
  void StoreRow(const uint8_t* src, uint32_t pixels, uint32_t y, uint32_t colStart, uint32_t colStep) {
    if (pixels == 0) return;
    uint8_t* dst = png_.PngScanLine(y);
    uint8_t* alpha = png_.PngAlphaScanLine(y);
    const auto& g = png_.GammaTable;
    const uint32_t depth = header_.BitDepth;
    // The short cut needs adjacent pixels and no colour key, as StoreColorRow8 neither spaces
    // pixels out nor compares them.
    if (depth == 8 && colStep == 1 && !hasKey_ && (header_.ColorType == 2 || header_.ColorType == 6)) {
      const bool rgba = header_.ColorType == 6;
      if (identityGamma_)
        rgba ? StoreColorRow8<4, false>(src, pixels, dst, alpha) : StoreColorRow8<3, false>(src, pixels, dst, alpha);
      else
        rgba ? StoreColorRow8<4, true>(src, pixels, dst, alpha) : StoreColorRow8<3, true>(src, pixels, dst, alpha);
      return;
    }
    switch (header_.ColorType) {
      case 0:
      case 3:
        if (depth < 8) {
          StorePacked(src, pixels, dst, colStart, colStep);
        } else if (depth == 8) {
          if (colStep == 1)
            std::memcpy(dst + colStart, src, pixels);
          else
            for (uint32_t k = 0; k < pixels; ++k) dst[colStart + k * colStep] = src[k];
        } else {
          // Samples are big-endian, so the first byte of each pair is the high one, and 0x1234 is
          // stored as 0x12.
          for (uint32_t k = 0; k < pixels; ++k) dst[colStart + k * colStep] = src[2 * k];
        }
        if (hasKey_) StoreGrayKey(src, pixels, alpha, colStart, colStep);
        break;
      case 2: {
        // size is the bytes per pixel and step the bytes per sample, so s[0], s[step] and s[2 *
        // step] are red, green and blue, or their high bytes at 16 bits. The bitmap takes them as
        // blue, green, red.
        const uint32_t size = depth / 8 * 3, step = depth / 8;
        for (uint32_t k = 0; k < pixels; ++k) {
          const uint8_t* s = src + size * k;
          const uint32_t col = colStart + k * colStep;
          uint8_t* d = dst + 3 * col;
          d[0] = g[s[2 * step]];
          d[1] = g[s[step]];
          d[2] = g[s[0]];
          if (hasKey_) {
            // The raw samples are compared, before gamma and at full depth. At 16 bits 0x1234 and
            // 0x1235 are both stored as 0x12, yet only the one equal to the key becomes
            // transparent.
            const bool match = depth == 8 ? s[0] == key_[0] && s[1] == key_[1] && s[2] == key_[2]
                                          : BE16(s) == key_[0] && BE16(s + 2) == key_[1] && BE16(s + 4) == key_[2];
            alpha[col] = match ? 0 : 255;
          }
        }
        break;
      }
      case 4: {
        const uint32_t step = depth / 8;
        for (uint32_t k = 0; k < pixels; ++k) {
          const uint8_t* s = src + 2 * step * k;
          const uint32_t col = colStart + k * colStep;
          dst[col] = s[0];
          alpha[col] = s[step];
        }
        break;
      }
      case 6: {
        const uint32_t step = depth / 8;
        for (uint32_t k = 0; k < pixels; ++k) {
          const uint8_t* s = src + 4 * step * k;
          const uint32_t col = colStart + k * colStep;
          uint8_t* d = dst + 3 * col;
          d[0] = g[s[2 * step]];
          d[1] = g[s[step]];
          d[2] = g[s[0]];
          // Alpha is stored as read; the gamma table applies to the colours alone.
          alpha[col] = s[3 * step];
        }
        break;
      }
      default: break;
    }
  }

  // Whole rows of 8-bit colour, the bulk of real pictures, with the sample size and the gamma
  // step known to the compiler.
  template <int Channels, bool Gamma>
  void StoreColorRow8(const uint8_t* src, uint32_t pixels, uint8_t* dst, uint8_t* alpha) const {
    const auto& g = png_.GammaTable;
    uint32_t k = 0;
    if constexpr (Channels == 4 && !Gamma) {
      // R, G, B, A read as one word and written back as B, G, R with a fourth byte the next
      // pixel overwrites; the last pixel goes byte by byte, as the row may end there.
      for (; k + 1 < pixels; ++k, src += 4, dst += 3) {
        uint32_t p;
        std::memcpy(&p, src, 4);
        // For the bytes R = 1, G = 2, B = 3, A = 4 the word is 0x04030201. Swapped it is
        // 0x01020304 and shifted 0x00010203, which lies in memory as 3, 2, 1, 0.
        const uint32_t bgr = __builtin_bswap32(p) >> 8;
        std::memcpy(dst, &bgr, 4);
        alpha[k] = static_cast<uint8_t>(p >> 24);
      }
    }
    // Does the whole row in the other variants and just the last pixel after the word loop. There
    // src and dst have moved along while k still indexes alpha from the start of the row.
    for (; k < pixels; ++k, src += Channels, dst += 3) {
      dst[0] = Gamma ? g[src[2]] : src[2];
      dst[1] = Gamma ? g[src[1]] : src[1];
      dst[2] = Gamma ? g[src[0]] : src[0];
      if constexpr (Channels == 4) alpha[k] = src[3];
    }
  }

  // Values of depth bits, high-order bits first in source and destination alike.
  void StorePacked(const uint8_t* src, uint32_t pixels, uint8_t* dst, uint32_t colStart, uint32_t colStep) {
    const uint32_t depth = header_.BitDepth;
    // When the pixels are adjacent and start at column 0, source and destination have the same
    // packing and the bytes are copied as they are.
    if (colStep == 1 && colStart == 0) {
      std::memcpy(dst, src, static_cast<size_t>(BytesForPixels(pixels, header_.ColorType, header_.BitDepth)));
      return;
    }
    const uint32_t mask = (1u << depth) - 1;
    for (uint32_t k = 0; k < pixels; ++k) {
      // Bit offsets into the two rows. At depth 2, pixel 5 starts at bit 10, so it is in byte 1
      // and is shifted down by 8 - 2 - 2 = 4. With colStart 1 and colStep 2 it goes to column 11,
      // which is bit 22: byte 2, shift 0.
      const uint32_t from = k * depth, to = (colStart + k * colStep) * depth;
      const uint32_t v = (src[from >> 3] >> (8 - depth - (from & 7))) & mask;
      // Merging with OR keeps neighbours that earlier pixels or passes placed in the same byte. It
      // needs the bits to be 0 beforehand, which the cleared buffer and the single visit to each
      // column provide.
      dst[to >> 3] = static_cast<uint8_t>(dst[to >> 3] | v << (8 - depth - (to & 7)));
    }
  }

  // The key is compared with the raw sample, before any reduction to 8 bits.
  void StoreGrayKey(const uint8_t* src, uint32_t pixels, uint8_t* alpha, uint32_t colStart, uint32_t colStep) {
    const uint32_t depth = header_.BitDepth;
    const uint32_t mask = (1u << std::min(depth, 16u)) - 1;
    for (uint32_t k = 0; k < pixels; ++k) {
      uint32_t v;
      if (depth == 16)
        v = BE16(src + 2 * k);
      else if (depth == 8)
        v = src[k];
      else
        v = (src[(k * depth) >> 3] >> (8 - depth - ((k * depth) & 7))) & mask;
      alpha[colStart + k * colStep] = v == key_[0] ? 0 : 255;
    }
  }

  TPNGObject& png_;
  TChunkIHDR& header_;
  TStream& stream_;
  // Bytes of a full-width row, without filter byte or bitmap padding. Interlaced passes compute
  // their own length.
  int32_t rowBytes_ = 0;
  // Distance to the left neighbour for the filters; 1 for packed pixels, where they work on whole
  // bytes.
  int32_t bpp_ = 1;
  // The row above the first row of the picture and of each pass.
  TByteDynArray zeroRow_;
  // Data bytes of the current IDAT chunk not read yet, and the CRC of what was.
  int32_t chunkLeft_;
  uint32_t crc_;
  TByteDynArray input_;
  z_stream z_ = NewZStream();
  bool zInitialized_ = false;
  bool zEnded_ = false;
  bool hasKey_ = false;
  // True when the gamma table maps each value to itself, so StoreRow can leave out the lookups for
  // 8-bit colour.
  bool identityGamma_ = true;
  // Inflated data waiting to become rows. zlib leaves its fast loop for the last 258 bytes of
  // every call, so it is asked for large blocks rather than single rows; never for more than the
  // rows still need, so that no more of the file is read than row by row.
  TByteDynArray staged_;
  // Bytes from stagedAt_ up to stagedEnd_ are inflated but not yet used. Within a pass, the bytes
  // just before stagedAt_ are the previous row.
  size_t stagedAt_ = 0, stagedEnd_ = 0;
  // Inflated bytes of the picture that have not been received from zlib yet.
  uint64_t imageLeft_ = 0;
  // Raw samples of the transparent colour: red, green, blue, or grey in the first one.
  uint16_t key_[3] = {};
};

}  // namespace

// Does not go through TChunk::LoadFromStream, so the compressed bytes are not kept in Data; the
// rows go directly to the header's buffers. The layout is checked before the decoder sizes
// anything by it, and Finish follows Decode so that the stream stands behind the last chunk used,
// with its CRC verified.
bool TChunkIDAT::LoadFromStream(TStream& stream, const TPngChunkName& name, int32_t size) {
  Name = name;
  TChunkIHDR& header = Owner->GetPngHeader();
  if (!PngLayoutSupported(header.ColorType, header.BitDepth)) RaisePngError<EPngInvalidIHDR>();
  TIdatDecoder decoder(*Owner, header, stream, size);
  decoder.Decode();
  decoder.Finish();
  return true;
}

// ---- the PNG object --------------------------------------------------------------------------------

TPNGObject::TPNGObject() { ClearChunks(); }

// Resets the gamma tables to identity as well, since a file without a gAMA chunk does not write
// them and would otherwise inherit those of the picture loaded before.
void TPNGObject::ClearChunks() {
  for (int i = 0; i < 256; ++i) GammaTable[i] = InverseGamma[i] = static_cast<uint8_t>(i);
  Chunks.clear();
}

void TPNGObject::LoadPngFromStream(TStream& stream) {
  ClearChunks();
  uint8_t signature[8];
  if (ReadUpTo(stream, signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
    RaisePngError<EPNGInvalidFileHeader>();
  bool idatSeen = false;
  for (;;) {
    uint8_t head[8];
    // There is no ordinary way out at the end of the stream: a file without IEND fails here with
    // EPngUnexpectedEnd.
    ReadOrFail(stream, head, 8);
    const uint32_t length = BE32(head);
    const TPngChunkName name = NameOf(head + 4);
    if (Chunks.empty() && name != kIHDR) RaisePngError<EPNGIHDRNotFirst>();
    // A second header would describe a second image buffer nobody uses.
    if (!Chunks.empty() && name == kIHDR) RaisePngError<EPngInvalidIHDR>();
    CheckChunkFits(stream, length);
    const bool isIdat = name == kIDAT;
    // One decoder run consumes the consecutive IDAT chunks it needs, so any IDAT met afterwards is
    // surplus. The data and CRC of skipped chunks are passed over unchecked.
    if ((isIdat && idatSeen) || name == kcHRM || name == kzTXt) {
      if (!SkipBytes(stream, int64_t{length} + 4)) RaisePngError<EPngUnexpectedEnd>();
      continue;
    }
    idatSeen = idatSeen || isIdat;
    std::unique_ptr<TChunk> chunk = CreateClassChunk(*this, name);
    if (!FindChunkClass(name) && chunk->IsCritical()) RaisePngError<EPNGUnknownCriticalChunk>();
    TChunk* loading = chunk.get();
    // The chunk joins the list before it loads, so after an exception the list still holds it and
    // those before it, until ClearChunks runs.
    Chunks.push_back(std::move(chunk));
    if (!loading->LoadFromStream(stream, name, static_cast<int32_t>(length))) break;
    if (name == kIEND) break;
  }
  if (!idatSeen) RaisePngError<EPNGNoImageData>();
}

// The header is recognised as the first entry of the list, which LoadPngFromStream ensures by
// refusing any other first chunk. Null before anything was loaded.
TChunkIHDR* TPNGObject::Header() const {
  return Chunks.empty() ? nullptr : dynamic_cast<TChunkIHDR*>(Chunks.front().get());
}

uint32_t TPNGObject::PngWidth() const {
  const TChunkIHDR* h = Header();
  return h ? h->Width : 0;
}

uint32_t TPNGObject::PngHeight() const {
  const TChunkIHDR* h = Header();
  return h ? h->Height : 0;
}

TChunkIHDR& TPNGObject::GetPngHeader() const {
  TChunkIHDR* h = Header();
  if (!h) RaisePngError<EPNGHeaderNotPresent>();
  return *h;
}

// 0 means opaque, 1 a single transparent colour or palette entry, and 2 alpha that can differ per
// pixel or entry.
int32_t TPNGObject::GetTransparencyMode() const {
  const TChunkIHDR* h = Header();
  if (!h) return 0;
  const TChunktRNS* trns = FindChunk<TChunktRNS>();
  switch (h->ColorType) {
    case 0:
    case 2: return trns ? 1 : 0;
    case 3: return !trns ? 0 : trns->BitTransparency ? 1 : 2;
    case 4:
    case 6: return 2;
    default: return 0;
  }
}

uint8_t* TPNGObject::PngScanLine(int64_t j) const {
  TChunkIHDR* h = Header();
  if (!h || j < 0 || j >= h->Height || h->ImageData.empty()) return nullptr;
  // The bitmap is stored bottom-up: with a height of 4, picture row 0 is the fourth row in memory.
  // PngAlphaScanLine, by contrast, counts from the top and has no padding between rows.
  return h->ImageData.data() + static_cast<size_t>(h->Height - 1 - j) * static_cast<size_t>(h->BytesPerRow);
}

uint8_t* TPNGObject::PngAlphaScanLine(int64_t j) const {
  TChunkIHDR* h = Header();
  if (!h || j < 0 || j >= h->Height || h->ImageAlpha.empty()) return nullptr;
  return h->ImageAlpha.data() + static_cast<size_t>(j) * h->Width;
}

// Pixels smaller than a byte count as one byte, which is the step the filters use for them.
TPngPixelInfo TPNGObject::GetPixelInfo() const {
  const TChunkIHDR& h = GetPngHeader();
  int32_t bpp = 0;
  switch (h.ColorType) {
    case 0: bpp = h.BitDepth == 16 ? 2 : 1; break;
    case 2: bpp = h.BitDepth * 3 / 8; break;
    case 3: bpp = 1; break;
    case 4: bpp = h.BitDepth * 2 / 8; break;
    case 6: bpp = h.BitDepth * 4 / 8; break;
    default: break;
  }
  return {BytesForPixels(h.Width, h.ColorType, h.BitDepth), bpp};
}

// ---- zlib text and the colour profile --------------------------------------------------------------

TPngInflateResult DecompressZLIB(std::span<const uint8_t> input, size_t maxOutput) {
  TPngInflateResult result;
  z_stream z = NewZStream();
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), std::numeric_limits<uInt>::max()));
  int32_t r = InitInflate(z);
  if (r != Z_OK) {
    result.ErrorText = ZMessage(z, r);
    // Returns without ZInflateEnd, because a failed initialisation leaves no stream to end.
    return result;
  }
  uint8_t block[16384];
  for (;;) {
    z.next_out = block;
    z.avail_out = sizeof(block);
    r = ZInflate(&z, 0);
    // This also ends the loop for input that is cut short: with nothing left to read, zlib makes
    // no progress and returns Z_BUF_ERROR instead of Z_OK.
    if (r != Z_OK && r != Z_STREAM_END) {
      result.ErrorText = ZMessage(z, r);
      break;
    }
    const size_t produced = sizeof(block) - z.avail_out;
    // Tested before the block is appended, so Output does not grow past maxOutput however strongly
    // the input expands. Exactly maxOutput bytes are still accepted.
    if (result.Output.size() + produced > maxOutput) {
      result.ErrorText = "inflated data too large";
      break;
    }
    result.Output.insert(result.Output.end(), block, block + produced);
    if (r == Z_STREAM_END) {
      result.Success = true;
      break;
    }
  }
  ZInflateEnd(&z);
  // A caller gets either the complete data or none, not the part inflated before a failure.
  if (!result.Success) result.Output.clear();
  return result;
}

namespace {

// Walks the chunks on its own, without a TPNGObject, and does not verify CRCs. It stops at the
// first iCCP chunk whether or not that one can be used.
TByteDynArray ReadIccProfile(TStream& stream) {
  uint8_t signature[8];
  if (ReadUpTo(stream, signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0) return {};
  // 12 bytes is the smallest chunk: length, name and CRC with no data.
  while (BytesLeft(stream) >= 12) {
    uint8_t head[8];
    if (ReadUpTo(stream, head, 8) != 8) return {};
    const int64_t length = BE32(head) & kPngMaxChunkLength;
    if (NameOf(head + 4) != kiCCP) {
      if (!SkipBytes(stream, length + 4)) return {};
      continue;
    }
    // The profile name (up to 79 characters), its terminating zero and the compression method.
    const int64_t dataStart = stream.GetPosition();
    uint8_t lead[81];
    const int64_t got = ReadUpTo(stream, lead, sizeof(lead));
    if (got < 2) return {};
    const auto* zero = std::find(lead, lead + got, uint8_t{0});
    const int64_t nameLength = zero - lead;
    // If no zero was found, nameLength equals got and the first test rejects the chunk. The second
    // keeps the name and the method byte within the chunk's own length, since the 81 bytes read
    // may reach beyond a short chunk.
    if (nameLength + 2 > got || nameLength + 2 > length) return {};
    const uint8_t method = lead[nameLength + 1];
    // The read above usually ran into the compressed data, so the stream is set back. A name of 3
    // characters puts the method at lead[4] and the compressed data 5 bytes after dataStart, with
    // length - 5 bytes to read.
    stream.SetPosition(dataStart + nameLength + 2);
    if (method != 0) return {};
    TByteDynArray compressed;
    if (!ReadGrowing(stream, length - (nameLength + 2), compressed)) return {};
    TPngInflateResult profile = DecompressZLIB(compressed, kPngMaxProfileSize);
    return profile.Success ? std::move(profile.Output) : TByteDynArray{};
  }
  return {};
}

}  // namespace

// Turns every standard exception into an empty result, so a damaged profile does not stop the
// caller. An empty array therefore stands for no profile as well as for an unreadable one, and the
// stream is left wherever reading stopped.
TByteDynArray ReadPngIccProfile(TStream& stream) {
  try {
    return ReadIccProfile(stream);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qel
