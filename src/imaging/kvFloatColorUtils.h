// Per-pixel colour-space converters working through three singles per pixel: YUV from and to
// RGB for studio-range video bytes, a power-law gamma and the sRGB transfer curve.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/SysObj.h"

namespace qel {

// RGB values are in memory order (blue, green, red); YUV values are Y, Cb, Cr.
using TFloatTriple = std::array<float, 3>;
using TByteTriple = std::array<uint8_t, 3>;

// The value times 255, rounded to nearest (ties to even) and limited to 0..255; NaN gives 0.
uint8_t FloatToByte(float value);

// Thread-safe once constructed: converters hold only constants.
class TFloatPixelConverter : public TRefObject {
  QEL_CLASS(TFloatPixelConverter, TRefObject)
  // From RGB (or linear light) into the converter's space.
  virtual void Encode(TFloatTriple& out, const TFloatTriple& in) const = 0;
  virtual void Decode(TFloatTriple& out, const TFloatTriple& in) const = 0;
  virtual void FloatToPixel(TByteTriple& out, const TFloatTriple& in) const;
  virtual void PixelToFloat(TFloatTriple& out, const TByteTriple& in) const;
  // In place over pixels Start .. Start + Count - 1: bytes through PixelToFloat, Decode, and
  // back as full-range bytes. The 32-bit form leaves the fourth byte of each pixel alone.
  virtual void DecodeRow24(uint8_t* row, int32_t start, int32_t count) const;
  virtual void DecodeRow32(uint8_t* row, int32_t start, int32_t count) const;
  // In place: full-range bytes, Encode, and out through FloatToPixel.
  virtual void EncodeRow32(uint8_t* row, int32_t start, int32_t count) const;
};

class TYUVPixelConverter : public TFloatPixelConverter {
  QEL_CLASS(TYUVPixelConverter, TFloatPixelConverter)
  // Requires Kb > 0, Kr > 0 and Kb + Kr < 1.
  TYUVPixelConverter(float kb, float kr);

  void Encode(TFloatTriple& out, const TFloatTriple& in) const override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) const override;
  // Studio range: Y 16..235, Cb and Cr 16..240 around 128.
  void FloatToPixel(TByteTriple& out, const TFloatTriple& in) const override;
  void PixelToFloat(TFloatTriple& out, const TByteTriple& in) const override;
  void DecodeRow24(uint8_t* row, int32_t start, int32_t count) const override;
  void DecodeRow32(uint8_t* row, int32_t start, int32_t count) const override;
  void EncodeRow32(uint8_t* row, int32_t start, int32_t count) const override;

  float Kr, Kg, Kb;
  float CbScale, CrScale;
  float GreenFromCr, GreenFromCb;
  float CbInverse, CrInverse;

 private:
  void DecodeRow(uint8_t* row, int32_t pixelSize, int32_t start, int32_t count) const;
};

// Encode raises each value to 1/Gamma, Decode to Gamma.
class TGammaConverter : public TFloatPixelConverter {
  QEL_CLASS(TGammaConverter, TFloatPixelConverter)
  // Requires Gamma > 0.
  explicit TGammaConverter(float gamma);
  void Encode(TFloatTriple& out, const TFloatTriple& in) const override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) const override;

  float Gamma, InvGamma;
};

// The sRGB transfer curve: Encode is linear to sRGB, Decode sRGB to linear.
class TGamma24Converter : public TFloatPixelConverter {
  QEL_CLASS(TGamma24Converter, TFloatPixelConverter)
  void Encode(TFloatTriple& out, const TFloatTriple& in) const override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) const override;
};

// The shared converter of a colour standard: 0 BT.601, 1 BT.709, 2 BT.2020; created on first use
// and kept by the unit (no reference for the caller). Thread-safe.
TYUVPixelConverter* GetYuvConverter(int32_t standard);
// 0: gamma 2.2; 1: the sRGB curve. Shared like the YUV converters.
TFloatPixelConverter* GetGammaConverter(int32_t index);

void FloatColorUtilsInit();
void FloatColorUtilsDone();

}  // namespace qel
