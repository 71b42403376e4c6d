/*
 * Draws mask and normal-map pictures from parameters that travel inside an image name. A request
 * reaches MakePresetedMask, which parses the name with ParseMaskName and calls Generate; that
 * checks the size, lets TMaskPainter fill a 24-bit bitmap and wraps it as an image named by
 * MaskParamsToText. Rectangle and ellipse write grey levels through EdgeValue, while lens, waves
 * and ripples write surface normals through NormalColor. The painters report each finished row and
 * end early when the progress method asks.
 */
#include "slides/MaskGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvByteString.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvPixelFormat.h"
#include "slides/kvQelSlideHost.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "MaskGenerator";
constexpr float kPi = std::numbers::pi_v<float>;
constexpr TFColor kWhite{255, 255, 255}, kBlack{0, 0, 0}, kFlatNormal{255, 128, 128};

// Parameters read from a name can be large enough to make infinities and NaNs of the arithmetic;
// they land on 0 or 255 instead of an undefined conversion.
uint8_t RoundByte(float v) { return v > 0 ? uint8_t(std::min(std::nearbyint(v), 255.0f)) : 0; }

// White well inside the boundary r, black outside it, and between r - f and r a smooth step.
// A soft width of 0 or less is a hard edge: the step's 0/0 at the rim would otherwise be NaN.
TFColor EdgeValue(float d, float r, float f) {
  if (d < r - f) return kWhite;
  if (d > r || f <= 0) return kBlack;
  // With r = 10 and f = 4, distances d = 6, 7, 8 and 9 give 255, 223, 127 and 32.
  const float t = (d - r + f) / f;
  const float s = t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
  const uint8_t g = uint8_t(255 - RoundByte(255 * s));
  return {g, g, g};
}

// Scales the vector to length 1 and stores z, y, x in the B, G, R channels. x and y map -1..1 to
// 1..255 with 128 as zero, z maps 0..1 to 0..255: (0.6, 0, 0.8) becomes 204, 128, 204.
TFColor NormalColor(float nx, float ny, float nz) {
  const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (len > 0) nx /= len, ny /= len, nz /= len;
  if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz)) return kFlatNormal;
  return {RoundByte(255 * nz), RoundByte(128 + std::nearbyint(127 * ny)), RoundByte(128 + std::nearbyint(127 * nx))};
}

class TMaskPainter {
 public:
  TMaskPainter(TMaskGenerator& generator, const TMaskParams& p, TSysBitmap& bitmap)
      : Gen(generator), P(p), Bmp(bitmap), W(p.Width), H(p.Height), Cx(float(W - 1) / 2), Cy(float(H - 1) / 2),
        Half(std::min(W / 2, H / 2)) {}

  // False when the progress method asked to stop.
  bool Paint() {
    switch (P.Kind) {
      case mk_RoundRect:
        return RoundRect();
      case mk_Ellipse:
        return Ellipse();
      case mk_Lens:
        // Smoothing runs only over a finished lens; a stopped one skips it.
        return Lens() && (Smooth(), true);
      case mk_Waves:
        return Waves();
      default:
        return Ripples();
    }
  }

 private:
  TMaskGenerator& Gen;
  const TMaskParams& P;
  TSysBitmap& Bmp;
  // Cx, Cy and Half are computed from W and H, so these have to stay declared first.
  const int32_t W, H;
  const float Cx, Cy;
  const int32_t Half;

  bool RowDone() {
    bool stop = false;
    if (Gen.Progress) Gen.Progress(&Gen, stop);
    return !stop;
  }

  bool RoundRect() {
    // A radius above half the smaller side would make the corner squares overlap and run past
    // the picture; the largest real corner is the half side.
    const float radius = std::trunc(float(Half) * P.Size / 100);
    const int32_t e = radius > 0 ? int32_t(std::min(radius, float(Half))) : 0;
    // The extra 1 leaves a soft rim one pixel wide at Feather 0.
    const float f = float(e) * P.Feather / 100 + 1;
    auto row = [&](int32_t y) {
      TFColor* px = Bmp.Row24(y);
      const bool band = y < e || y >= H - e;
      const float cornerY = float(y < e ? e : H - e - 1);
      for (int32_t x = 0; x < W; x++) {
        const bool side = x < e || x >= W - e;
        if (band && side) {
          const float dx = float(x) - float(x < e ? e : W - e - 1), dy = float(y) - cornerY;
          px[x] = EdgeValue(std::sqrt(dx * dx + dy * dy), float(e), f);
        } else if (band) {
          px[x] = EdgeValue(std::fabs(float(y) - Cy), Cy, f);
        } else if (side) {
          px[x] = EdgeValue(std::fabs(float(x) - Cx), Cx, f);
        } else {
          px[x] = kWhite;
        }
      }
      return RowDone();
    };
    for (int32_t y = 0; y < e; y++)
      if (!row(y)) return false;
    for (int32_t y = std::max(H - e, e); y < H; y++)
      if (!row(y)) return false;
    for (int32_t y = e; y < H - e; y++)
      if (!row(y)) return false;
    return true;
  }

  bool Ellipse() {
    const float f = float(Half) * P.Feather / 100;
    // Stretching dy by W / H lets one circle test of radius Cx draw the ellipse. The soft width
    // shrinks with it: at 200 x 100 and Feather 100 it is 50 pixels sideways but 25 up and down.
    const float aspect = float(W) / float(H);
    for (int32_t y = 0; y < H; y++) {
      TFColor* px = Bmp.Row24(y);
      const float dy = (float(y) - Cy) * aspect;
      for (int32_t x = 0; x < W; x++) {
        const float dx = float(x) - Cx;
        px[x] = EdgeValue(std::sqrt(dy * dy + dx * dx), Cx, f);
      }
      if (!RowDone()) return false;
    }
    return true;
  }

  bool Lens() {
    // Scales the height by 100 / Feather, so a higher Feather tilts the normals more; 200 halves
    // z.
    const float k = std::nearbyint(P.Feather) < 1 ? 1.0f : 100 / P.Feather;
    const float bx = float(W) / 2, by = float(H) / 2;
    const float r = std::min(bx, by) - 2, r2 = r * r;
    // The dome is wider than the drawn disc, so z stays above 0 at the rim: at 100 x 100, d = 4608
    // and r2 = 2304 leave a height of 48 there, a 45 degree tilt when k is 1.
    const float d = (bx - 2) * (bx - 2) + (by - 2) * (by - 2);
    for (int32_t y = 0; y < H; y++) {
      TFColor* px = Bmp.Row24(y);
      const float gy = by - float(y);
      for (int32_t x = 0; x < W; x++) {
        const float gx = bx - float(x), q = gx * gx + gy * gy;
        px[x] = q < r2 ? NormalColor(gx, gy, std::sqrt(std::max(d - q, 0.0f)) * k) : kFlatNormal;
      }
      if (!RowDone()) return false;
    }
    return true;
  }

  // 1-2-1 / 2-4-2 / 1-2-1 over 16, per channel; the outermost rows and columns stay.
  void Smooth() {
    if (W < 3 || H < 3) return;
    // The row is overwritten in place, so above and here keep copies of the unsmoothed pixels;
    // below has not been touched yet.
    std::vector<TFColor> above(Bmp.Row24(0), Bmp.Row24(0) + W);
    std::vector<TFColor> here(static_cast<size_t>(W));
    for (int32_t y = 1; y < H - 1; y++) {
      TFColor* row = Bmp.Row24(y);
      const TFColor* below = Bmp.Row24(y + 1);
      std::copy(row, row + W, here.begin());
      for (int32_t x = 1; x < W - 1; x++) {
        auto ch = [&](uint8_t TFColor::*c) {
          const int32_t s = above[x - 1].*c + 2 * above[x].*c + above[x + 1].*c + 2 * here[x - 1].*c +
                            4 * here[x].*c + 2 * here[x + 1].*c + below[x - 1].*c + 2 * below[x].*c + below[x + 1].*c;
          // The weights add up to 16, so the result stays within 255 and an even area keeps its
          // value.
          return uint8_t(s / 16);
        };
        row[x] = {ch(&TFColor::B), ch(&TFColor::G), ch(&TFColor::R)};
      }
      above.swap(here);
    }
  }

  bool Waves() {
    // Size is the number of waves across the picture: over its height for directions 1 and 3, over
    // its width otherwise.
    float a = 0, step = P.Size * 2 * kPi / float(W);
    switch (P.Direction) {
      case 1:
        a = kPi / 2, step = P.Size * 2 * kPi / float(H);
        break;
      case 2:
        a = kPi;
        break;
      case 3:
        a = 3 * kPi / 2, step = P.Size * 2 * kPi / float(H);
        break;
      default:
        break;
    }
    // Phase is a percentage of one wave. The added 25 is a quarter wave, so Phase 0 starts at
    // cos(pi / 2) = 0.
    const float p0 = (P.Phase + 25) * 2 * kPi * 0.01f;
    // This is the cosine at pixel (0, 0); subtracting it makes the normal there flat.
    const float m = P.ZeroMean ? std::cos(p0) : 0.0f;
    const float tilt = P.Tilt * 2 * kPi / 360;
    const float sa = std::sin(a), ca = std::cos(a), st = std::sin(tilt), ct = std::cos(tilt);
    for (int32_t y = 0; y < H; y++) {
      TFColor* px = Bmp.Row24(y);
      for (int32_t x = 0; x < W; x++) {
        const float t = (std::cos((float(y) * sa + float(x) * ca) * step + p0) - m) * 0.5f;
        px[x] = NormalColor(t * ct, t * st, 1);
      }
      if (!RowDone()) return false;
    }
    return true;
  }

  bool Ripples() {
    const float cx = float(W) / 2, cy = float(H) / 2, r = float(Half);
    const float step = P.Size * 2 * kPi / r;
    const float p0 = (P.Phase + 25) * 2 * kPi * 0.01f;
    for (int32_t y = 0; y < H; y++) {
      TFColor* px = Bmp.Row24(y);
      const float dy = cy - float(y);
      for (int32_t x = 0; x < W; x++) {
        const float dx = cx - float(x), dist = std::sqrt(dx * dx + dy * dy);
        // At distance 0 the normal below would divide by 0; that happens when both sides are even
        // and the centre falls on a pixel.
        if (dist > r || dist == 0) {
          px[x] = kFlatNormal;
          continue;
        }
        const float u = (dist / r) * (dist / r);
        // Fades the ripple by 1 - (dist / r)^4: 0.9375 halfway out and 0 at the rim, where it
        // meets the flat surround without a step.
        const float f = std::cos(dist * step + p0) * -(1 - u * u);
        px[x] = NormalColor(f * dx / dist, f * dy / dist, 1);
      }
      if (!RowDone()) return false;
    }
    return true;
  }
};

// The "PresetedMask:" slot of the slide host: a generator per request, yielding to playback.
Ref<TImage> MakePresetedMask(TQelSlideHost& host, const UString& rest) {
  TMaskParams params;
  // ParseMaskName skips the prefix by its length, so it is put back first.
  ParseMaskName(UString(kPresetMaskPrefix) + rest, params);
  return MakeRef<TMaskGenerator>(HostYieldMethod(host))->Generate(params);
}
}  // namespace

// Writes the fields in the order ParseMaskName reads them; a new field has to be added to both at
// the same place.
void MaskParamsToText(const TMaskParams& p, UString& text) {
  text = UString(kPresetMaskPrefix);
  for (int32_t v : {p.Width, p.Height, int32_t(p.Kind)}) text += IntToText(v) + u":";
  for (float v : {p.Feather, p.Size, p.Phase, p.Tilt}) text += FloatToTextTrim(v, 16) + u":";
  text += p.ZeroMean ? u"1:" : u"0:";
  text += IntToText(p.Direction);
}

void ParseMaskName(UStringView name, TMaskParams& p) {
  TNameFields fields(name, kPresetMaskPrefix.size(), true);
  p.Width = fields.NextInt(512);
  p.Height = fields.NextInt(512);
  const int32_t kind = fields.NextInt(0);
  // Checked before the narrowing to a byte, which would turn 257 into 1; numbers outside 1 to 4
  // become 0.
  p.Kind = uint8_t(kind >= 1 && kind <= 4 ? kind : 0);
  p.Feather = fields.NextFloat(0);
  p.Size = fields.NextFloat(0);
  p.Phase = fields.NextFloat(0);
  p.Tilt = fields.NextFloat(0);
  p.ZeroMean = fields.Next() == u"1";
  p.Direction = fields.NextInt(0);
}

Ref<TImage> TMaskGenerator::Generate(const TMaskParams& params) {
  QEL_ASSERT(params.Kind <= mk_Ripples, "");
  if (!GeneratedSizeAllowed(params.Width, params.Height)) return nullptr;
  Ref<TSysBitmap> bitmap = CreateSysBitmap(params.Width, params.Height, pfR8G8B8);
  // The result is ignored: a picture stopped partway is still returned.
  TMaskPainter(*this, params, *bitmap).Paint();
  UString name;
  MaskParamsToText(params, name);
  return ImageFromBitmap(Ref<TBitmap>(std::move(bitmap)), name);
}

void MaskGeneratorInit() { NamedImageGenerators[nik_PresetMask] = &MakePresetedMask; }
void MaskGeneratorDone() { NamedImageGenerators[nik_PresetMask] = nullptr; }

}  // namespace qel
