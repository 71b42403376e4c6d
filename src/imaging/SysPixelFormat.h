// The pixel-format registry and the converters behind GetPixelFormat and GetPixelConverter.
//
// Thread-safe: readers walk the registry's bucket chains and each format's converter list without
// a lock. That holds because an insertion only ever prepends a fully built object and nothing is
// removed before the unit's end step. Insertions take the registry lock (formats) or the source
// format's Lock (converters) and look again at what was added meanwhile, so every name and every
// pair gets exactly one object.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/kvByteString.h"
#include "foundation/zuThreads2.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

// Channel kinds. A and Y share kind 4: the generic converters treat them as one channel.
constexpr uint8_t kChannelX = 0;
constexpr uint8_t kChannelR = 1;
constexpr uint8_t kChannelG = 2;
constexpr uint8_t kChannelB = 3;
constexpr uint8_t kChannelA = 4;

// One parsed channel.
struct TPixValue {
  uint8_t Kind = 0;
  int32_t Bits = 0;
  bool Premultiplied = false;  // written in lower case
  char Letter = 0;  // as written
};

// Channels least significant first: the reverse of the written order.
struct TConvertFormat {
  std::vector<TPixValue> Values;
  int32_t Count = 0;
};

// False for an invalid name: an unknown letter (lower-case "a" and "x" included), a width of 0,
// digits without a letter, or no channel at all.
bool ParsePixelFormatName(std::string_view name, TConvertFormat& result);

class TConvertOperator;

class TCommonPixelFormat : public TPixelFormat {
  QEL_CLASS(TCommonPixelFormat, TPixelFormat)
  // An invalid name is an assertion failure.
  explicit TCommonPixelFormat(const TByteString& name);

  TCommonPixelFormat* Next = nullptr;  // of the same registry bucket; owned
  TConvertFormat Channels;
  Ref<TCriticalSection> Lock;  // guards insertion into Converters
  // Converters whose source is this format, newest first; owned.
  std::atomic<TConvertOperator*> Converters{nullptr};

 protected:
  void Dispose() override;
};

class TConvertOperator : public TPixelConverter {
  QEL_CLASS(TConvertOperator, TPixelConverter)
  void ConvertRow8(uint8_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                   int32_t count) const override;
  void ConvertRow16(uint16_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                    int32_t count) const override;
  void ConvertRow24(TFColor* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                    int32_t count) const override;
  void ConvertRow32(TFColorA* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                    int32_t count) const override;
  // Count pixels from source to dest; the two runs do not overlap.
  virtual void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const = 0;

  TCommonPixelFormat* DestFormat = nullptr;
  TConvertOperator* Next = nullptr;  // in the source format's list
};

// Source and destination are the same format.
class TDirectConvertor : public TConvertOperator {
  QEL_CLASS(TDirectConvertor, TConvertOperator)
  explicit TDirectConvertor(int32_t bytesPerPixel) : BytesPerPixel(bytesPerPixel) {}
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
  int32_t BytesPerPixel;
};

// Byte indices of the channels a byte-per-channel conversion copies, and the constants it writes
// where the source lacks a channel.
struct TConvertByte {
  std::vector<int32_t> SrcIndex, DstIndex;
  int32_t MapCount = 0;
  std::vector<int32_t> ConstIndex, ConstValue;
  int32_t ConstCount = 0;
  int32_t SrcStep = 0, DstStep = 0;  // bytes per pixel
};
TConvertByte BuildByteConvert(const TConvertFormat& dst, const TConvertFormat& src);

// Both formats have only 8-bit channels.
class TByteConvertor : public TConvertOperator {
  QEL_CLASS(TByteConvertor, TConvertOperator)
  explicit TByteConvertor(TConvertByte map) : Map(std::move(map)) {}
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
  TConvertByte Map;
};

// Channels packed at bit level. Per kind either a lookup table from source to destination width
// (tables shared between kinds of equal width pairs) or a constant where one side lacks the kind.
struct TBitConvert {
  TConvertFormat Src, Dst;
  int32_t SrcBytes = 0, DstBytes = 0;  // bytes per pixel
  int32_t LutOffset[5] = {-1, -1, -1, -1, -1};  // -1: the kind takes its constant
  uint64_t Constant[5] = {};
  std::vector<uint64_t> Lut;
};
// Pixels of at most 8 bytes and tabled channels of at most 16 source and 32 destination bits;
// any wider pair is an assertion failure.
TBitConvert BuildBitConvert(const TConvertFormat& dst, const TConvertFormat& src);
// A channel value of width s at width d: narrowing drops low bits; widening repeats the value's
// bits below it, so the lowest and highest values stay at the ends (5-bit 31 becomes 255).
uint64_t ScaleChannel(uint64_t value, int32_t s, int32_t d);

class TBitConvertor : public TConvertOperator {
  QEL_CLASS(TBitConvertor, TConvertOperator)
  explicit TBitConvertor(TBitConvert map) : Map(std::move(map)) {}
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
  TBitConvert Map;
};

// One grey or alpha byte becomes three equal bytes.
class TAYtoRGBConvertor : public TConvertOperator {
  QEL_CLASS(TAYtoRGBConvertor, TConvertOperator)
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
};

// One grey or alpha byte becomes a 16-bit pixel with the value in each colour field at that
// field's width (ignored bits 0).
class TAYto16Convertor : public TConvertOperator {
  QEL_CLASS(TAYto16Convertor, TConvertOperator)
  explicit TAYto16Convertor(const TCommonPixelFormat& dest);
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
  uint16_t Table[256];
};

// Three bytes, then 255.
class TRGBToRGBA : public TConvertOperator {
  QEL_CLASS(TRGBToRGBA, TConvertOperator)
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
};

// The first three of four bytes.
class TRGBAToRGB : public TConvertOperator {
  QEL_CLASS(TRGBAToRGB, TConvertOperator)
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
};

// "R5G6B5" to blue, green, red bytes.
class TR5G6B5ToBGR8 : public TConvertOperator {
  QEL_CLASS(TR5G6B5ToBGR8, TConvertOperator)
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
};

// "X1R5G5B5" to blue, green, red bytes.
class TX1R5G5B5ToBGR8 : public TConvertOperator {
  QEL_CLASS(TX1R5G5B5ToBGR8, TConvertOperator)
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
};

// Four bytes with alpha last, colours multiplied by alpha (rounding 256).
class TBGRAToPremulBGRA : public TConvertOperator {
  QEL_CLASS(TBGRAToPremulBGRA, TConvertOperator)
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
};

// The reverse, saturating at 255.
class TPremulBGRAToBGRA : public TConvertOperator {
  QEL_CLASS(TPremulBGRAToBGRA, TConvertOperator)
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
};

// A pair of colour-with-alpha formats where one side is premultiplied and the other not: the
// channels move through "A8R8G8B8" and "A8r8g8b8", whose pair premultiplies or un-premultiplies.
// The steps belong to the registry; a missing step is the identity.
class TAlphaBridgeConvertor : public TConvertOperator {
  QEL_CLASS(TAlphaBridgeConvertor, TConvertOperator)
  TAlphaBridgeConvertor(int32_t sourceBytes, TConvertOperator* toPivot, TConvertOperator* across,
                        TConvertOperator* fromPivot);
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) const override;
  int32_t SourceBytes;
  TConvertOperator* Steps[3];
};

// The registry. FindOrAddPixelFormat: an invalid name is an assertion failure.
TCommonPixelFormat* FindOrAddPixelFormat(const TByteString& name);
TCommonPixelFormat* AsCommonPixelFormat(TPixelFormat* format);
// Takes over the converter; asserts when it is nil or already registered, or a format is nil.
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, Ref<TConvertOperator> converter);
// Direct for the same format, byte-wise when both have only 8-bit channels, else bit-wise.
Ref<TConvertOperator> CreateGenericConverter(TCommonPixelFormat* dest, TCommonPixelFormat* source,
                                             TConvertOperator* next);

// The byte of a pixel that holds an 8-bit alpha channel on a byte boundary, or -1.
int32_t AlphaByteIndex(TPixelFormat* format);

// ---- premultiplied alpha, shared by the converters and the bitmap row operations ----------

// Each colour byte c of a 4-byte pixel with alpha in its top byte becomes (c * a) shr 8
// (rounding 256) or (c * a) div 255 (rounding 255); alpha 255 leaves the pixel as it is.
inline uint32_t PremultiplyPixel256(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  return (p & 0xFF000000u) | ((((p >> 16) & 0xFF) * a >> 8) << 16) | ((((p >> 8) & 0xFF) * a >> 8) << 8) |
         ((p & 0xFF) * a >> 8);
}
inline uint32_t PremultiplyPixel255(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  return (p & 0xFF000000u) | ((((p >> 16) & 0xFF) * a / 255) << 16) | ((((p >> 8) & 0xFF) * a / 255) << 8) |
         ((p & 0xFF) * a / 255);
}
// R[0] = 256, R[a] = 65280 div a.
const uint32_t* UnpremultiplyTable();
// The colour bytes of a premultiplied pixel of alpha 1..254 scaled back by R[a]; a colour above
// its alpha (not a valid premultiplied value) saturates at 255 instead of wrapping.
inline uint32_t UnpremultiplyPixel(uint32_t p, const uint32_t* table) {
  const uint32_t r = table[p >> 24];
  auto one = [r](uint32_t c) -> uint32_t {
    const uint32_t v = (c * r) >> 8;
    return v > 255 ? 255 : v;
  };
  return (p & 0xFF000000u) | (one((p >> 16) & 0xFF) << 16) | (one((p >> 8) & 0xFF) << 8) | one(p & 0xFF);
}
inline uint32_t LoadPixel32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StorePixel32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Start-up: the registry lock, the hooks, the named formats and the hand-written converters.
void RegisterPixelFormats();
// End: every format and converter is released.
void ReleasePixelFormats();

}  // namespace qel
