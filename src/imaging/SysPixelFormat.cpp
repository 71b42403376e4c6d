/*
 * Keeps the registry of pixel formats and finds or builds the converter for a pair of them. A
 * format's name is parsed into channels, lowest bits first, and the format joins a hash bucket;
 * its converters hang in a chain on the source format. Both kinds of list grow only at the head
 * and are searched without a lock first, then again under one before an entry is added. A pair
 * without a registered converter gets a byte map, a table-driven bit converter or a bridge between
 * straight and premultiplied colours. RegisterPixelFormats must run before any lookup, and
 * ReleasePixelFormats ends the life of every format and converter.
 */
#include "imaging/SysPixelFormat.h"

#include <algorithm>
#include <array>
#include <bit>

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "SysPixelFormat";

// Pixels are read and written as host integers: the layouts assume a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// Widths and totals beyond this are refused by the parser, so that no size arithmetic overflows.
constexpr int64_t kMaxFormatBits = 4096;

// Must stay a power of two, because the bucket is picked with hash & (kBucketCount - 1).
constexpr size_t kBucketCount = 16;
// Each bucket is the head of a list linked through Next, newest format first. The bucket owns the
// head, and each format owns the one after it.
std::atomic<TCommonPixelFormat*> g_buckets[kBucketCount];
// Taken only to add a format; finding one that was there at the first look needs no lock.
TSysLock g_registryLock;

struct SysLockGuard {
  explicit SysLockGuard(TSysLock& l) : lock(l) { lock.Enter(); }
  ~SysLockGuard() { lock.Leave(); }
  TSysLock& lock;
};

struct SectionGuard {
  explicit SectionGuard(TCriticalSection* s) : section(s) { section->Enter(); }
  ~SectionGuard() { section->Leave(); }
  TCriticalSection* section;
};

// A shift by 64 is undefined in C++, so full width is handled apart. Mask(5) is 31.
uint64_t Mask(int32_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// X channels count too, so X8B8G8R8 passes and X1R5G5B5 does not.
bool AllChannelsAreBytes(const TConvertFormat& f) {
  return std::all_of(f.Values.begin(), f.Values.end(), [](const TPixValue& v) { return v.Bits == 8; });
}

// Bytes per pixel, as the format counts them: a 12-bit pixel takes two bytes.
int32_t TotalBytes(const TConvertFormat& f) {
  int32_t bits = 0;
  for (const TPixValue& v : f.Values) bits += v.Bits;
  // Rounds up: 16 bits give 2 bytes and 17 give 3. The parser lets no format have zero bits.
  return (bits - 1) / 8 + 1;
}

}  // namespace

// ---- names ------------------------------------------------------------------------------------

bool ParsePixelFormatName(std::string_view name, TConvertFormat& result) {
  // A letter opens a channel and the number after it closes it. Channels collect in a local list,
  // so a refused name leaves the result untouched.
  std::vector<TPixValue> work;
  work.reserve(std::max<size_t>(16, name.size()));
  TPixValue pending;
  bool hasLetter = false;
  int64_t total = 0;
  size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    if (c >= '0' && c <= '9') {
      // A width needs a letter before it, so "8R8" is refused.
      if (!hasLetter) return false;
      int64_t bits = 0;
      while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
        bits = bits * 10 + (name[i] - '0');
        // Tested after every digit, so the value never passes 40969 before a long number is
        // refused.
        if (bits > kMaxFormatBits) return false;
        ++i;
      }
      if (bits < 1) return false;
      total += bits;
      if (total > kMaxFormatBits) return false;
      pending.Bits = static_cast<int32_t>(bits);
      work.push_back(pending);
      pending = TPixValue();
      hasLetter = false;
      continue;
    }
    char upper = c;
    // Lower case marks a premultiplied colour. A lower-case 'a' or 'x' is not raised to upper case
    // and falls to the default below, which refuses the name.
    if (c == 'b' || c == 'g' || c == 'r' || c == 'y') {
      pending.Premultiplied = true;
      upper = static_cast<char>(c - 'a' + 'A');
    }
    switch (upper) {
      // Alpha and luminance share one kind, so the generic converters treat Y8 like A8. Only
      // Letter still tells them apart.
      case 'A':
      case 'Y':
        pending.Kind = kChannelA;
        break;
      case 'B':
        pending.Kind = kChannelB;
        break;
      case 'G':
        pending.Kind = kChannelG;
        break;
      case 'R':
        pending.Kind = kChannelR;
        break;
      case 'X':
        pending.Kind = kChannelX;
        break;
      default:
        return false;
    }
    pending.Letter = c;
    hasLetter = true;
    ++i;
  }
  if (work.empty()) return false;
  // Names give the highest bits first, while converters take channels from the lowest bit up:
  // "R5G6B5" becomes B5, G6, R5.
  std::reverse(work.begin(), work.end());
  result.Count = static_cast<int32_t>(work.size());
  result.Values = std::move(work);
  return true;
}

// ---- formats ----------------------------------------------------------------------------------

TCommonPixelFormat::TCommonPixelFormat(const TByteString& name) {
  Name = name;
  // A format exists only with a valid name; later code relies on at least one channel with a width
  // above zero.
  if (!ParsePixelFormatName(name.View(), Channels)) AssertFailed("", kUnitName, 386);
  Lock = MakeRef<TCriticalSection>();
  for (const TPixValue& v : Channels.Values) {
    if (v.Premultiplied) Premultiplied = true;
    if (v.Bits % 8 != 0) HasBitFields = true;
    // The range test relies on the three colour kinds being consecutive, with kChannelR first and
    // kChannelB last.
    if (v.Kind >= kChannelR && v.Kind <= kChannelB) HasColor = true;
    if (v.Kind == kChannelA) {
      if (v.Letter == 'A')
        HasAlpha = true;
      else
        HasLuminance = true;
    }
    BitsPerPixel += v.Bits;
  }
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
}

// Releases the converters this format is the source of, then the next format in its bucket.
// Freeing Next makes that format do the same, so freeing a bucket's head clears the whole list.
void TCommonPixelFormat::Dispose() {
  Lock.reset();
  TConvertOperator* c = Converters.exchange(nullptr);
  while (c) {
    // Next is read before the release, which may destroy the converter.
    TConvertOperator* next = c->Next;
    TRefObject::Release(c);
    c = next;
  }
  TRefObject::Free(std::exchange(Next, nullptr));
  inherited::Dispose();
}

// Returns the one format of that name, creating it if needed. The pointer is borrowed from the
// registry, and since a name has a single object, formats can be compared by address.
TCommonPixelFormat* FindOrAddPixelFormat(const TByteString& name) {
  std::atomic<TCommonPixelFormat*>& bucket = g_buckets[name.Hash() & (kBucketCount - 1)];
  // Acquire pairs with the release store below, so a reader that sees a new head also sees its
  // name, channels and Next.
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  for (TCommonPixelFormat* f = seen; f; f = f->Next)
    if (f->Name == name) return f;
  SysLockGuard guard(g_registryLock);
  TCommonPixelFormat* head = bucket.load(std::memory_order_relaxed);
  // Formats are added only at the head, so only those newer than the first look remain to be
  // checked. If C joined B, A in between, the walk visits C and stops at B.
  for (TCommonPixelFormat* f = head; f != seen; f = f->Next)
    if (f->Name == name) return f;
  auto* format = new TCommonPixelFormat(name);
  format->Next = head;
  bucket.store(format, std::memory_order_release);
  return format;
}

// A format of another class is replaced by the registry's format of the same name, because
// channels and converters exist only on TCommonPixelFormat.
TCommonPixelFormat* AsCommonPixelFormat(TPixelFormat* format) {
  if (!format) return nullptr;
  if (auto* common = As<TCommonPixelFormat>(format)) return common;
  return FindOrAddPixelFormat(format->Name);
}

// Gives the byte offset of an 8-bit alpha that starts on a byte boundary, or -1. In A8R8G8B8 the
// channels B, G and R take 24 bits, so alpha is byte 3; Y8 gives -1 because its letter is not 'A'.
int32_t AlphaByteIndex(TPixelFormat* format) {
  TCommonPixelFormat* f = AsCommonPixelFormat(format);
  if (!f) return -1;
  int32_t found = -1, bit = 0;
  for (const TPixValue& v : f->Channels.Values) {
    if (v.Letter == 'A' && v.Bits == 8 && bit % 8 == 0) found = bit / 8;
    bit += v.Bits;
  }
  return found;
}

// ---- converters -------------------------------------------------------------------------------

void TConvertOperator::ConvertRow8(uint8_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                                   int32_t count) const {
  ConvertPixels(dest + destIndex, source + sourceOffset, count);
}

void TConvertOperator::ConvertRow16(uint16_t* dest, const uint8_t* source, int32_t destIndex,
                                    int32_t sourceOffset, int32_t count) const {
  // destIndex counts destination pixels but sourceOffset counts bytes: destIndex 10 starts 20
  // bytes into a 16-bit row.
  ConvertPixels(reinterpret_cast<uint8_t*>(dest + destIndex), source + sourceOffset, count);
}

void TConvertOperator::ConvertRow24(TFColor* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                                    int32_t count) const {
  ConvertPixels(reinterpret_cast<uint8_t*>(dest + destIndex), source + sourceOffset, count);
}

void TConvertOperator::ConvertRow32(TFColorA* dest, const uint8_t* source, int32_t destIndex,
                                    int32_t sourceOffset, int32_t count) const {
  ConvertPixels(reinterpret_cast<uint8_t*>(dest + destIndex), source + sourceOffset, count);
}

void TDirectConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  // The test also keeps a negative count from becoming a huge size_t.
  if (count > 0) std::memcpy(dest, source, size_t(count) * size_t(BytesPerPixel));
}

// Pairs channels by kind, for formats made of whole bytes only. For R8G8B8 to A8R8G8B8, bytes 0, 1
// and 2 map to themselves and byte 3 becomes the constant 255; for R8G8B8 to B8G8R8 the source
// indices are 2, 1, 0.
TConvertByte BuildByteConvert(const TConvertFormat& dst, const TConvertFormat& src) {
  TConvertByte m;
  int32_t sourceOfKind[5] = {-1, -1, -1, -1, -1};
  // If a kind occurs twice, the later channel, in the higher byte, wins.
  for (int32_t i = 0; i < src.Count; ++i)
    if (src.Values[size_t(i)].Kind != kChannelX) sourceOfKind[src.Values[size_t(i)].Kind] = i;
  for (int32_t j = 0; j < dst.Count; ++j) {
    const uint8_t kind = dst.Values[size_t(j)].Kind;
    if (kind != kChannelX && sourceOfKind[kind] >= 0) {
      m.SrcIndex.push_back(sourceOfKind[kind]);
      m.DstIndex.push_back(j);
    } else {
      m.ConstIndex.push_back(j);
      // A missing alpha means opaque; a missing colour or an X channel becomes 0.
      m.ConstValue.push_back(kind == kChannelA ? 255 : 0);
    }
  }
  m.MapCount = static_cast<int32_t>(m.SrcIndex.size());
  m.ConstCount = static_cast<int32_t>(m.ConstIndex.size());
  // With one byte per channel, the channel count is also the pixel size in bytes.
  m.SrcStep = src.Count;
  m.DstStep = dst.Count;
  return m;
}

void TByteConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  const int32_t* srcIndex = Map.SrcIndex.data();
  const int32_t* dstIndex = Map.DstIndex.data();
  const int32_t* constIndex = Map.ConstIndex.data();
  const int32_t* constValue = Map.ConstValue.data();
  for (int32_t p = 0; p < count; ++p) {
    for (int32_t i = 0; i < Map.MapCount; ++i) dest[dstIndex[i]] = source[srcIndex[i]];
    for (int32_t i = 0; i < Map.ConstCount; ++i) dest[constIndex[i]] = static_cast<uint8_t>(constValue[i]);
    source += Map.SrcStep;
    dest += Map.DstStep;
  }
}

// Narrowing drops low bits: 200 from 8 to 5 bits is 25. Widening repeats the bits so that full
// scale stays full: 22 from 5 to 8 bits is 22 << 3 = 176 plus 22 >> 2 = 5, so 181, and 31 gives
// 255. The source width must be above zero, or the loop would not end.
uint64_t ScaleChannel(uint64_t value, int32_t s, int32_t d) {
  if (d == s) return value;
  if (d < s) return value >> (s - d);
  uint64_t result = 0;
  for (int32_t pos = d; pos > 0;) {
    pos -= s;
    result |= pos >= 0 ? value << pos : value >> -pos;
  }
  return result;
}

TBitConvert BuildBitConvert(const TConvertFormat& dst, const TConvertFormat& src) {
  TBitConvert m;
  m.Src = src;
  m.Dst = dst;
  m.SrcBytes = TotalBytes(src);
  m.DstBytes = TotalBytes(dst);
  // The converter loads and stores each pixel through one 64-bit word, so 8 bytes is the limit.
  if (m.SrcBytes > 8 || m.DstBytes > 8) AssertFailed("Pixel conversion wider than 64 bits", kUnitName, __LINE__);
  int32_t srcWidth[5] = {}, dstWidth[5] = {};
  for (const TPixValue& v : src.Values) srcWidth[v.Kind] = v.Bits;
  for (const TPixValue& v : dst.Values) dstWidth[v.Kind] = v.Bits;
  // Used when the source has no alpha: all bits set, so the pixel is opaque.
  m.Constant[kChannelA] = Mask(dstWidth[kChannelA]);
  for (uint8_t kind = kChannelR; kind <= kChannelA; ++kind) {
    const int32_t s = srcWidth[kind], d = dstWidth[kind];
    // A kind absent from either side gets no table; ConvertPixels sees its negative offset and
    // uses the constant.
    if (s == 0 || d == 0) continue;
    // Kinds with equal widths share a table. R5G6B5 to R8G8B8 needs 32 entries for red and blue
    // together and 64 for green, 96 in all.
    for (uint8_t earlier = kChannelR; earlier < kind; ++earlier)
      if (m.LutOffset[earlier] >= 0 && srcWidth[earlier] == s && dstWidth[earlier] == d) {
        m.LutOffset[kind] = m.LutOffset[earlier];
        break;
      }
    if (m.LutOffset[kind] >= 0) continue;
    // A table has one entry per source value, so 16 bits already mean 65536 entries.
    if (s > 16) AssertFailed("Pixel channel too wide to convert", kUnitName, __LINE__);
    m.LutOffset[kind] = static_cast<int32_t>(m.Lut.size());
    for (uint64_t v = 0; v < (uint64_t(1) << s); ++v) m.Lut.push_back(ScaleChannel(v, s, d));
  }
  return m;
}

// Splits each pixel into channel values, looks each one up and packs the results from the lowest
// bit. From A8R8G8B8 to R5G6B5, 0xFF204080 has blue 128, green 64 and red 32; these become 16, 16
// and 4, packed as 0x2210.
void TBitConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  const size_t srcBytes = size_t(Map.SrcBytes), dstBytes = size_t(Map.DstBytes);
  for (int32_t p = 0; p < count; ++p) {
    uint64_t word = 0;
    std::memcpy(&word, source, srcBytes);
    uint64_t value[5] = {};
    for (const TPixValue& v : Map.Src.Values) {
      value[v.Kind] = word & Mask(v.Bits);
      // Shifting a 64-bit word by 64 is undefined, so a channel that wide clears the word instead.
      word = v.Bits >= 64 ? 0 : word >> v.Bits;
    }
    uint64_t out = 0;
    int32_t shift = 0;
    for (const TPixValue& v : Map.Dst.Values) {
      uint64_t c = 0;
      if (v.Kind != kChannelX)
        c = Map.LutOffset[v.Kind] < 0 ? Map.Constant[v.Kind] : Map.Lut[size_t(Map.LutOffset[v.Kind]) + value[v.Kind]];
      // A second channel of a kind may be narrower than the one the table was built for.
      out |= (c & Mask(v.Bits)) << shift;
      // X channels advance the position too, leaving zero bits in their place.
      shift += v.Bits;
    }
    std::memcpy(dest, &out, dstBytes);
    source += srcBytes;
    dest += dstBytes;
  }
}

void TAYtoRGBConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  for (int32_t i = 0; i < count; ++i, dest += 3) dest[0] = dest[1] = dest[2] = source[i];
}

// Precomputes the 16-bit word of every grey level: alpha full, X zero, each colour scaled to its
// field. For R5G6B5, grey 128 gives 16, 32 and 16, which is 0x8410.
TAYto16Convertor::TAYto16Convertor(const TCommonPixelFormat& dest) {
  for (uint32_t grey = 0; grey < 256; ++grey) {
    uint64_t word = 0;
    int32_t shift = 0;
    for (const TPixValue& v : dest.Channels.Values) {
      uint64_t c = 0;
      if (v.Kind == kChannelA)
        c = Mask(v.Bits);
      else if (v.Kind != kChannelX)
        c = ScaleChannel(grey, 8, v.Bits) & Mask(v.Bits);
      word |= c << shift;
      shift += v.Bits;
    }
    Table[grey] = static_cast<uint16_t>(word);
  }
}

void TAYto16Convertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  // memcpy lets the destination start at an odd address.
  for (int32_t i = 0; i < count; ++i, dest += 2) std::memcpy(dest, &Table[source[i]], 2);
}

// Source and destination must not overlap with the same start: the first 4-byte store would
// overwrite byte 3, where the second source pixel begins.
void TRGBToRGBA::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  // Whole 32-bit words; the last pixel goes byte by byte so as not to read past the run.
  for (int32_t i = 0; i + 1 < count; ++i, dest += 4, source += 3) StorePixel32(dest, LoadPixel32(source) | 0xFF000000u);
  if (count > 0) {
    dest[0] = source[0];
    dest[1] = source[1];
    dest[2] = source[2];
    dest[3] = 255;
  }
}

void TRGBAToRGB::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  // Whole words overlap the next pixel's place, which the next step writes; the last goes byte by byte.
  for (int32_t i = 0; i + 1 < count; ++i, dest += 3, source += 4) StorePixel32(dest, LoadPixel32(source));
  // A whole word here would write one byte past the destination run.
  if (count > 0) {
    dest[0] = source[0];
    dest[1] = source[1];
    dest[2] = source[2];
  }
}

namespace {
// Same result as ScaleChannel from 5 to 8 bits: 16 gives 128 | 4 = 132, and 31 gives 255.
inline uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
inline uint8_t Widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }
}  // namespace

void TR5G6B5ToBGR8::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  for (int32_t i = 0; i < count; ++i, dest += 3, source += 2) {
    // Put together from two bytes, so the source needs no alignment. 0xF800 comes out as blue 0,
    // green 0, red 255.
    const uint32_t v = uint32_t(source[0]) | uint32_t(source[1]) << 8;
    dest[0] = Widen5(v & 31);
    dest[1] = Widen6((v >> 5) & 63);
    dest[2] = Widen5(v >> 11);
  }
}

void TX1R5G5B5ToBGR8::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  for (int32_t i = 0; i < count; ++i, dest += 3, source += 2) {
    const uint32_t v = uint32_t(source[0]) | uint32_t(source[1]) << 8;
    dest[0] = Widen5(v & 31);
    dest[1] = Widen5((v >> 5) & 31);
    // The mask drops the unused top bit, which may hold anything.
    dest[2] = Widen5((v >> 10) & 31);
  }
}

void TBGRAToPremulBGRA::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  for (int32_t i = 0; i < count; ++i, dest += 4, source += 4)
    StorePixel32(dest, PremultiplyPixel256(LoadPixel32(source)));
}

// Holds 255 / alpha with 8 fraction bits: alpha 128 gives 65280 / 128 = 510, just under 2, and
// alpha 255 gives 256, exactly 1. Entry 0 is set by hand to avoid a division by zero. The table is
// built once, on first use, and C++ makes that initialisation thread-safe.
const uint32_t* UnpremultiplyTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    t[0] = 256;
    for (uint32_t a = 1; a < 256; ++a) t[a] = 65280 / a;
    return t;
  }();
  return table.data();
}

void TPremulBGRAToBGRA::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  const uint32_t* table = UnpremultiplyTable();
  for (int32_t i = 0; i < count; ++i, dest += 4, source += 4) {
    const uint32_t p = LoadPixel32(source);
    const uint32_t a = p >> 24;
    // At alpha 255 both forms are equal, and at alpha 0 there is no colour to recover, so these
    // pixels are copied unchanged.
    StorePixel32(dest, a == 0 || a == 255 ? p : UnpremultiplyPixel(p, table));
  }
}

// The first and last steps may be nil, when the source or destination is itself a pivot format;
// the middle step is required.
TAlphaBridgeConvertor::TAlphaBridgeConvertor(int32_t sourceBytes, TConvertOperator* toPivot,
                                             TConvertOperator* across, TConvertOperator* fromPivot)
    : SourceBytes(sourceBytes), Steps{toPivot, across, fromPivot} {}

void TAlphaBridgeConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const {
  // Work goes in runs of 256 pixels so the two 4-byte pivot buffers stay at 1024 bytes each on the
  // stack. A count of 600 is done as 256, 256 and 88.
  constexpr int32_t kChunk = 256;
  uint8_t pivotIn[kChunk * 4], pivotOut[kChunk * 4];
  const int32_t srcBytes = SourceBytes;
  const int32_t dstBytes = DestFormat->BytesPerPixel;
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t n = std::min(kChunk, count - done);
    const uint8_t* in = source + size_t(done) * size_t(srcBytes);
    uint8_t* out = dest + size_t(done) * size_t(dstBytes);
    if (Steps[0]) {
      Steps[0]->ConvertPixels(pivotIn, in, n);
      in = pivotIn;
    }
    // Without a last step the middle one writes straight to the destination.
    Steps[1]->ConvertPixels(Steps[2] ? pivotOut : out, in, n);
    if (Steps[2]) Steps[2]->ConvertPixels(out, pivotOut, n);
  }
}

// ---- the converter registry --------------------------------------------------------------------

Ref<TConvertOperator> CreateGenericConverter(TCommonPixelFormat* dest, TCommonPixelFormat* source,
                                             TConvertOperator* next) {
  // Picks the simplest converter that fits: a copy for the same format, a byte map when all
  // channels are 8 bits wide, bit tables otherwise. The caller must publish the result, which
  // already links to the given chain.
  Ref<TConvertOperator> c;
  if (dest == source)
    c = MakeRef<TDirectConvertor>(dest->BytesPerPixel);
  else if (AllChannelsAreBytes(dest->Channels) && AllChannelsAreBytes(source->Channels))
    c = MakeRef<TByteConvertor>(BuildByteConvert(dest->Channels, source->Channels));
  else
    c = MakeRef<TBitConvertor>(BuildBitConvert(dest->Channels, source->Channels));
  c->DestFormat = dest;
  c->Next = next;
  return c;
}

namespace {

// Searches from the first converter up to but not including the second; a nil end means the whole
// chain.
TConvertOperator* FindConverter(TConvertOperator* from, TConvertOperator* to, TCommonPixelFormat* dest) {
  for (TConvertOperator* c = from; c != to; c = c->Next)
    if (c->DestFormat == dest) return c;
  return nullptr;
}

TConvertOperator* FindOrCreateConverter(TCommonPixelFormat* dest, TCommonPixelFormat* source);

// Straight colours labelled premultiplied (or the reverse) would be plainly wrong, so such a pair
// is converted through the registered premultiplying pair.
bool NeedsAlphaBridge(const TCommonPixelFormat* dest, const TCommonPixelFormat* source) {
  // Alpha and colour are needed on both sides. A8r8g8b8 to R8G8B8 is not bridged, and its colours
  // stay as they were multiplied.
  return dest != source && dest->HasAlpha && source->HasAlpha && dest->HasColor && source->HasColor &&
         dest->Premultiplied != source->Premultiplied;
}

// Follows the pattern of FindOrAddPixelFormat, with the source format's chain and lock in place of
// the bucket.
TConvertOperator* FindOrCreateConverter(TCommonPixelFormat* dest, TCommonPixelFormat* source) {
  TConvertOperator* seen = source->Converters.load(std::memory_order_acquire);
  if (TConvertOperator* c = FindConverter(seen, nullptr, dest)) return c;

  // The steps of a bridge are fetched before the source's lock is taken, so that no thread ever
  // holds two format locks at once.
  TConvertOperator* steps[3] = {};
  const bool bridge = NeedsAlphaBridge(dest, source);
  if (bridge) {
    // The pivots are A8R8G8B8 and A8r8g8b8. For A8b8g8r8 to A8R8G8B8, the first step reorders to
    // A8r8g8b8, the second undoes the premultiplying, and no third is needed.
    auto* straight = static_cast<TCommonPixelFormat*>(pfA8R8G8B8);
    auto* premultiplied = static_cast<TCommonPixelFormat*>(pfA8r8g8b8);
    TCommonPixelFormat* pivotIn = source->Premultiplied ? premultiplied : straight;
    TCommonPixelFormat* pivotOut = source->Premultiplied ? straight : premultiplied;
    if (source != pivotIn) steps[0] = FindOrCreateConverter(pivotIn, source);
    // Both pivot directions must already be registered. If this lookup missed, it would need a
    // bridge itself and call itself without end. The outer steps keep the same premultiplied
    // state, so they never need one.
    steps[1] = FindOrCreateConverter(pivotOut, pivotIn);
    if (dest != pivotOut) steps[2] = FindOrCreateConverter(dest, pivotOut);
  }

  SectionGuard guard(source->Lock.get());
  TConvertOperator* head = source->Converters.load(std::memory_order_relaxed);
  // Another thread may have added the pair since the first look; only entries newer than that need
  // checking.
  if (TConvertOperator* c = FindConverter(head, seen, dest)) return c;
  Ref<TConvertOperator> created;
  if (bridge) {
    created = MakeRef<TAlphaBridgeConvertor>(source->BytesPerPixel, steps[0], steps[1], steps[2]);
    created->DestFormat = dest;
    created->Next = head;
  } else {
    created = CreateGenericConverter(dest, source, head);
  }
  // Published only once DestFormat and Next are set, since other threads walk the chain without
  // the lock. The chain keeps the reference given up by Detach.
  source->Converters.store(created.get(), std::memory_order_release);
  return created.Detach();
}

TPixelConverter* GetPixelConverterImpl(TPixelFormat* dest, TPixelFormat* source) {
  TCommonPixelFormat* d = AsCommonPixelFormat(dest);
  TCommonPixelFormat* s = AsCommonPixelFormat(source);
  if (!d || !s) return nullptr;
  return FindOrCreateConverter(d, s);
}

TPixelFormat* GetPixelFormatImpl(UStringView name) { return FindOrAddPixelFormat(TByteString::FromUnicode(name)); }

}  // namespace

void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, Ref<TConvertOperator> converter) {
  // A converter serves one pair only, because it has a single DestFormat and a single Next; one
  // already in a chain is refused.
  if (!converter || converter->DestFormat) AssertFailed("", kUnitName, 286);
  TCommonPixelFormat* d = AsCommonPixelFormat(dest);
  TCommonPixelFormat* s = AsCommonPixelFormat(source);
  if (!d || !s) AssertFailed("", kUnitName, 289);
  SectionGuard guard(s->Lock.get());
  converter->DestFormat = d;
  converter->Next = s->Converters.load(std::memory_order_relaxed);
  // Goes in at the head without a search for the same pair, so the newest registration is the one
  // later lookups find.
  s->Converters.store(converter.Detach(), std::memory_order_release);
}

// ---- start and end ----------------------------------------------------------------------------

void RegisterPixelFormats() {
  // Must come first, since the GetPixelFormat calls below add formats under this lock.
  g_registryLock.Init();
  GetPixelConverter = GetPixelConverterImpl;
  GetPixelFormat = GetPixelFormatImpl;

  pfY8 = GetPixelFormat(u"Y8");
  pfA8 = GetPixelFormat(u"A8");
  pfR8G8B8 = GetPixelFormat(u"R8G8B8");
  pfA8R8G8B8 = GetPixelFormat(u"A8R8G8B8");
  pfA16R16G16B16 = GetPixelFormat(u"A16R16G16B16");
  pfB8G8R8 = GetPixelFormat(u"B8G8R8");
  pfA8B8G8R8 = GetPixelFormat(u"A8B8G8R8");
  pfB5G6R5 = GetPixelFormat(u"B5G6R5");
  pfB5G5R5X1 = GetPixelFormat(u"B5G5R5X1");
  pfX8B8G8R8 = GetPixelFormat(u"X8B8G8R8");
  pfA8r8g8b8 = GetPixelFormat(u"A8r8g8b8");
  pfA8b8g8r8 = GetPixelFormat(u"A8b8g8r8");
  pfR5G6B5 = GetPixelFormat(u"R5G6B5");
  pfX1R5G5B5 = GetPixelFormat(u"X1R5G5B5");

  // Grey needs its own converters: a generic one would see A8 and Y8 as alpha only and leave the
  // colours black.
  RegisterPixelConverter(pfB8G8R8, pfA8, MakeRef<TAYtoRGBConvertor>());
  RegisterPixelConverter(pfR8G8B8, pfA8, MakeRef<TAYtoRGBConvertor>());
  RegisterPixelConverter(pfB8G8R8, pfY8, MakeRef<TAYtoRGBConvertor>());
  RegisterPixelConverter(pfR8G8B8, pfY8, MakeRef<TAYtoRGBConvertor>());
  // One class serves both channel orders, because it copies the three colour bytes by position.
  RegisterPixelConverter(pfA8B8G8R8, pfB8G8R8, MakeRef<TRGBToRGBA>());
  RegisterPixelConverter(pfA8R8G8B8, pfR8G8B8, MakeRef<TRGBToRGBA>());
  RegisterPixelConverter(pfB8G8R8, pfA8B8G8R8, MakeRef<TRGBAToRGB>());
  RegisterPixelConverter(pfR8G8B8, pfA8R8G8B8, MakeRef<TRGBAToRGB>());
  RegisterPixelConverter(pfR8G8B8, pfR5G6B5, MakeRef<TR5G6B5ToBGR8>());
  RegisterPixelConverter(pfR8G8B8, pfX1R5G5B5, MakeRef<TX1R5G5B5ToBGR8>());
  // With alpha 255, straight and premultiplied colours are the same, so adding the alpha byte is
  // enough.
  RegisterPixelConverter(pfA8r8g8b8, pfR8G8B8, MakeRef<TRGBToRGBA>());
  RegisterPixelConverter(pfA8b8g8r8, pfB8G8R8, MakeRef<TRGBToRGBA>());
  // The A8R8G8B8 and A8r8g8b8 pair, here and in reverse below, is also the middle step of every
  // bridge.
  RegisterPixelConverter(pfA8r8g8b8, pfA8R8G8B8, MakeRef<TBGRAToPremulBGRA>());
  RegisterPixelConverter(pfA8b8g8r8, pfA8B8G8R8, MakeRef<TBGRAToPremulBGRA>());
  RegisterPixelConverter(pfA8R8G8B8, pfA8r8g8b8, MakeRef<TPremulBGRAToBGRA>());
  RegisterPixelConverter(pfA8B8G8R8, pfA8b8g8r8, MakeRef<TPremulBGRAToBGRA>());
  // Grey and alpha bytes into the 16-bit formats fill each colour field at its own width.
  for (TPixelFormat* dest : {pfR5G6B5, pfX1R5G5B5, pfB5G6R5, pfB5G5R5X1})
    for (TPixelFormat* source : {pfA8, pfY8})
      RegisterPixelConverter(dest, source, MakeRef<TAYto16Convertor>(*AsCommonPixelFormat(dest)));
}

// The named pointers are only borrowed, so they are just cleared; the formats are freed through
// the buckets that own them. Any format or converter pointer obtained from the registry must be
// out of use by then.
void ReleasePixelFormats() {
  for (TPixelFormat** named : {&pfY8, &pfA8, &pfR8G8B8, &pfA8R8G8B8, &pfA16R16G16B16, &pfB8G8R8, &pfA8B8G8R8,
                               &pfB5G6R5, &pfB5G5R5X1, &pfX8B8G8R8, &pfA8r8g8b8, &pfA8b8g8r8, &pfR5G6B5,
                               &pfX1R5G5B5})
    *named = nullptr;
  GetPixelConverter = nullptr;
  GetPixelFormat = nullptr;
  for (auto& bucket : g_buckets) TRefObject::Free(bucket.exchange(nullptr));
}

}  // namespace qel
