/*
 * Converts rows of 8-bit pixels in place between blue, green, red and an encoded form, either luma
 * with two colour differences or a gamma curve. TransformRow takes each pixel through three steps,
 * bytes to floats, the converter's Encode or Decode, and floats to bytes, and the row methods
 * differ in the steps they plug in. The converters are shared objects in atomic slots, made on
 * first request or by FloatColorUtilsInit. FloatColorUtilsDone releases them, so pointers from
 * GetYuvConverter and GetGammaConverter must not be used after it unless the caller holds a
 * reference.
 */
#include "imaging/kvFloatColorUtils.h"

#include <atomic>
#include <cmath>
#include <cstddef>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvFloatColorUtils";

static constexpr float kByteToFloat = 1.0f / 255.0f;

namespace {

// Range checks come before the cast, because converting an out-of-range float to an integer type
// is undefined. The negated test also sends NaN to 0. In the default rounding mode ties go to the
// even number, so 2.5 gives 2 and 127.5 gives 128.
uint8_t RoundToByte(float value) {
  const float r = std::nearbyint(value);
  if (!(r > 0.0f)) return 0;
  if (r >= 255.0f) return 255;
  return static_cast<uint8_t>(r);
}

// Saturates at 0 and 255, not at the nominal ends of the studio range, so slight overshoot
// survives: a luma of 1.05 gives 219 * 1.05 + 16 = 245.95, stored as 246.
uint8_t StudioToByte(float value, float scale, float offset) {
  return RoundToByte(scale * value + offset);
}

// start and count are in pixels, and the caller must make sure that start + count stays within the
// row. All three bytes are read before one is written, since op may mix channels. With a pixelSize
// of 4 the fourth byte keeps its value.
template <class Read, class Op, class Write>
void TransformRow(uint8_t* row, size_t pixelSize, int32_t start, int32_t count, Read read, Op op,
                  Write write) {
  if (!row || start < 0 || count <= 0) return;
  uint8_t* p = row + static_cast<size_t>(start) * pixelSize;
  for (int32_t i = 0; i < count; ++i, p += pixelSize) {
    TFloatTriple in, out;
    read(in, TByteTriple{p[0], p[1], p[2]});
    op(out, in);
    TByteTriple bytes;
    write(bytes, out);
    p[0] = bytes[0];
    p[1] = bytes[1];
    p[2] = bytes[2];
  }
}

void ReadFullRange(TFloatTriple& out, const TByteTriple& in) {
  for (int k = 0; k < 3; ++k) out[k] = in[k] * kByteToFloat;
}

void WriteFullRange(TByteTriple& out, const TFloatTriple& in) {
  for (int k = 0; k < 3; ++k) out[k] = FloatToByte(in[k]);
}

}  // namespace

uint8_t FloatToByte(float value) { return RoundToByte(value * 255.0f); }

// ---- TFloatPixelConverter ----------------------------------------------------------------------

void TFloatPixelConverter::FloatToPixel(TByteTriple& out, const TFloatTriple& in) const {
  WriteFullRange(out, in);
}

void TFloatPixelConverter::PixelToFloat(TFloatTriple& out, const TByteTriple& in) const {
  ReadFullRange(out, in);
}

// The encoded side goes through the virtual PixelToFloat, the plain side through WriteFullRange,
// so a subclass with its own byte ranges overrides PixelToFloat and FloatToPixel and leaves the
// colour side alone.
void TFloatPixelConverter::DecodeRow24(uint8_t* row, int32_t start, int32_t count) const {
  TransformRow(
      row, 3, start, count, [this](TFloatTriple& o, const TByteTriple& i) { PixelToFloat(o, i); },
      [this](TFloatTriple& o, const TFloatTriple& i) { Decode(o, i); }, WriteFullRange);
}

void TFloatPixelConverter::DecodeRow32(uint8_t* row, int32_t start, int32_t count) const {
  TransformRow(
      row, 4, start, count, [this](TFloatTriple& o, const TByteTriple& i) { PixelToFloat(o, i); },
      [this](TFloatTriple& o, const TFloatTriple& i) { Decode(o, i); }, WriteFullRange);
}

// The mirror of decoding: plain colour bytes are read at full range, and FloatToPixel writes the
// encoded ones.
void TFloatPixelConverter::EncodeRow32(uint8_t* row, int32_t start, int32_t count) const {
  TransformRow(
      row, 4, start, count, ReadFullRange,
      [this](TFloatTriple& o, const TFloatTriple& i) { Encode(o, i); },
      [this](TByteTriple& o, const TFloatTriple& i) { FloatToPixel(o, i); });
}

// ---- TYUVPixelConverter ------------------------------------------------------------------------

TYUVPixelConverter::TYUVPixelConverter(float kb, float kr) {
  // These bounds keep Kg, CbScale and CrScale above 0, as they are divisors below. Written as a
  // negation, the test also refuses NaN.
  if (!(kb > 0.0f && kr > 0.0f && kb + kr < 1.0f)) AssertFailed("", kUnitName, 260);
  Kr = kr;
  Kb = kb;
  Kg = 1.0f - kr - kb;
  // The largest blue difference is 1 - kb, so dividing by twice that brings Cb into -0.5 to 0.5;
  // Cr works alike.
  CbScale = 2.0f * (1.0f - kb);
  CrScale = 2.0f * (1.0f - kr);
  // Comes from solving the luma sum for green. With kb 0.114 and kr 0.299, Kg is 0.587, CrScale
  // 1.402 and GreenFromCr 0.299 * 1.402 / 0.587, about 0.714; GreenFromCb is about 0.344.
  GreenFromCr = Kr * CrScale / Kg;
  GreenFromCb = Kb * CbScale / Kg;
  CbInverse = 1.0f / CbScale;
  CrInverse = 1.0f / CrScale;
}

// Components come in memory order, blue first, and leave as luma, Cb, Cr. With kb 0.114 and kr
// 0.299, pure blue gives 0.114, 0.5 and about -0.081, which FloatToPixel stores as 41, 240, 110.
void TYUVPixelConverter::Encode(TFloatTriple& out, const TFloatTriple& in) const {
  const float b = in[0], g = in[1], r = in[2];
  const float y = Kb * b + Kg * g + Kr * r;
  out[0] = y;
  out[1] = (b - y) * CbInverse;
  out[2] = (r - y) * CrInverse;
}

// Results may fall outside 0 to 1 for byte triples that match no real colour; WriteFullRange clips
// them in the row methods.
void TYUVPixelConverter::Decode(TFloatTriple& out, const TFloatTriple& in) const {
  const float y = in[0], cb = in[1], cr = in[2];
  out[0] = y + CbScale * cb;
  out[1] = y - GreenFromCr * cr - GreenFromCb * cb;
  out[2] = y + CrScale * cr;
}

void TYUVPixelConverter::FloatToPixel(TByteTriple& out, const TFloatTriple& in) const {
  out[0] = StudioToByte(in[0], 219.0f, 16.0f);
  out[1] = StudioToByte(in[1], 224.0f, 128.0f);
  out[2] = StudioToByte(in[2], 224.0f, 128.0f);
}

// Nothing is clipped here: a luma byte of 0 becomes about -0.073, and the limits are applied when
// bytes are written.
void TYUVPixelConverter::PixelToFloat(TFloatTriple& out, const TByteTriple& in) const {
  out[0] = (static_cast<float>(in[0]) - 16.0f) / 219.0f;
  out[1] = (static_cast<float>(in[1]) - 128.0f) / 224.0f;
  out[2] = (static_cast<float>(in[2]) - 128.0f) / 224.0f;
}

// The row operations call this class's own steps directly: a decoded video frame costs a few
// multiplications per pixel, not three virtual calls.
void TYUVPixelConverter::DecodeRow(uint8_t* row, int32_t pixelSize, int32_t start,
                                   int32_t count) const {
  // The qualified calls bypass overriding, so a subclass that changes PixelToFloat or Decode has
  // to override the row methods as well.
  TransformRow(
      row, pixelSize, start, count,
      [this](TFloatTriple& o, const TByteTriple& i) { TYUVPixelConverter::PixelToFloat(o, i); },
      [this](TFloatTriple& o, const TFloatTriple& i) { TYUVPixelConverter::Decode(o, i); },
      WriteFullRange);
}

void TYUVPixelConverter::DecodeRow24(uint8_t* row, int32_t start, int32_t count) const {
  DecodeRow(row, 3, start, count);
}

void TYUVPixelConverter::DecodeRow32(uint8_t* row, int32_t start, int32_t count) const {
  DecodeRow(row, 4, start, count);
}

void TYUVPixelConverter::EncodeRow32(uint8_t* row, int32_t start, int32_t count) const {
  TransformRow(
      row, 4, start, count, ReadFullRange,
      [this](TFloatTriple& o, const TFloatTriple& i) { TYUVPixelConverter::Encode(o, i); },
      [this](TByteTriple& o, const TFloatTriple& i) { TYUVPixelConverter::FloatToPixel(o, i); });
}

// ---- gamma -------------------------------------------------------------------------------------

TGammaConverter::TGammaConverter(float gamma) {
  if (!(gamma > 0.0f)) AssertFailed("", kUnitName, 365);
  Gamma = gamma;
  InvGamma = 1.0f / gamma;
}

// A negative component with a fractional exponent gives NaN, which FloatToByte turns into 0.
void TGammaConverter::Encode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int k = 0; k < 3; ++k) out[k] = std::pow(in[k], InvGamma);
}

void TGammaConverter::Decode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int k = 0; k < 3; ++k) out[k] = std::pow(in[k], Gamma);
}

// The sRGB curve, applied to the magnitude with the sign put back afterwards. Near 0 the power
// form would drop to -0.055, so a straight line takes over; both parts meet at about 0.04045. An
// input of 0.5 gives about 0.735.
void TGamma24Converter::Encode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int k = 0; k < 3; ++k) {
    const float v = in[k];
    const float a = std::fabs(v);
    const float e = a > 0.0031308f ? 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f : 12.92f * a;
    out[k] = std::copysign(e, v);
  }
}

void TGamma24Converter::Decode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int k = 0; k < 3; ++k) {
    const float v = in[k];
    // Values up to 0.04045, negative ones included, take the straight line, so pow never gets a
    // negative base.
    out[k] = v > 0.04045f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
  }
}

// ---- shared converters -------------------------------------------------------------------------

namespace {

struct YuvStandard {
  float Kb, Kr;
};
// Blue weight first, then red, in the order of the standard argument of GetYuvConverter: BT.601,
// BT.709, BT.2020.
constexpr YuvStandard kYuvStandards[3] = {{0.114f, 0.299f}, {0.0722f, 0.2126f}, {0.0593f, 0.2627f}};

std::atomic<TYUVPixelConverter*> g_yuv[3];
std::atomic<TFloatPixelConverter*> g_gamma[2];

TFloatPixelConverter* NewGammaConverter(int32_t index) {
  if (index == 0) return new TGammaConverter(2.2f);
  return new TGamma24Converter();
}

// Use before the unit's start step may come from two threads at once: the loser of the race
// releases its copy and takes the winner's.
template <class T, class Make>
T* SharedConverter(std::atomic<T*>& slot, Make make) {
  T* c = slot.load(std::memory_order_acquire);
  if (c) return c;
  T* fresh = make();
  // c is null here, so the exchange succeeds only on an empty slot. On failure it loads the other
  // thread's pointer into c, which is what the last line returns.
  if (slot.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return fresh;
  TRefObject::Release(fresh);
  return c;
}

template <class T>
void ReleaseConverter(std::atomic<T*>& slot) {
  // Emptying the slot and taking its pointer are one atomic step, so a converter is handed to Free
  // once, and a later request would make a new one.
  TRefObject::Free(slot.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace

TYUVPixelConverter* GetYuvConverter(int32_t standard) {
  // The number indexes both the weight table and the slots, so it has to be 0, 1 or 2.
  if (standard < 0 || standard > 2) AssertFailed("", kUnitName, 133);
  const YuvStandard& s = kYuvStandards[standard];
  return SharedConverter(g_yuv[standard], [&] { return new TYUVPixelConverter(s.Kb, s.Kr); });
}

TFloatPixelConverter* GetGammaConverter(int32_t index) {
  QEL_ASSERT(index >= 0 && index <= 1, "");
  return SharedConverter(g_gamma[index], [&] { return NewGammaConverter(index); });
}

// Making all five up front spares later callers the creation and its race; the returned pointers
// are ignored because the slots keep the objects.
void FloatColorUtilsInit() {
  for (int32_t i = 0; i < 3; ++i) GetYuvConverter(i);
  for (int32_t i = 0; i < 2; ++i) GetGammaConverter(i);
}

void FloatColorUtilsDone() {
  for (auto& slot : g_yuv) ReleaseConverter(slot);
  for (auto& slot : g_gamma) ReleaseConverter(slot);
}

}  // namespace qel
