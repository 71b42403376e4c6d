// The shipped pixel shaders drawn on the off-screen renderer and compared, pixel by pixel, with a
// CPU model of each one's arithmetic on small synthetic textures.
#include <array>
#include <cmath>
#include <functional>

#include "RenderTestSupport.h"
#include "render3d/ShaderTables.h"

namespace qeltest {
namespace {

// Four floats with component-wise arithmetic. They serve as colours, shader constants and sampling
// positions alike, so a formula can be written much like the shader it models.
struct V4 {
  float r = 0, g = 0, b = 0, a = 0;
  V4 operator+(const V4& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  V4 operator-(const V4& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  V4 operator*(const V4& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
  V4 operator*(float k) const { return {r * k, g * k, b * k, a * k}; }
  // An index other than 0, 1 or 2 lands on a. The reference returned lets the models write colour
  // channels in a loop over 0..2 and set alpha apart.
  float& operator[](int i) { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
  float operator[](int i) const { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
};
// t is not clamped: 0 gives x, 1 gives y, and a value outside 0..1 extrapolates.
V4 Mix(const V4& x, const V4& y, float t) { return x + (y - x) * t; }
V4 Max(const V4& x, const V4& y) {
  return {std::max(x.r, y.r), std::max(x.g, y.g), std::max(x.b, y.b), std::max(x.a, y.a)};
}
float Sat(float x) { return std::clamp(x, 0.0f, 1.0f); }
// Floor rather than truncation keeps the result in 0..1 for negative input too: -0.25 gives 0.75.
// Grain needs this, as its sine can be negative.
float Fract(float x) { return x - std::floor(x); }
V4 Color(uint32_t argb) {
  return {float((argb >> 16) & 0xFF) / 255, float((argb >> 8) & 0xFF) / 255, float(argb & 0xFF) / 255,
          float(argb >> 24) / 255};
}
// Straight colour from premultiplied, 0 where alpha is 0.
V4 Straight(const V4& t) { return t.a > 0 ? V4{t.r / t.a, t.g / t.a, t.b / t.a, t.a} : V4{0, 0, 0, t.a}; }

// What a stage holds, as the GPU samples it: linear filtering, clamped to the edges.
struct Plane {
  // D stays 1 for images and curves; a cube has its depth here.
  int W = 0, H = 0, D = 1;
  // Ordered with x fastest, then y, then z, the order in which MakeColourCube lists its entries.
  std::vector<V4> Texels;
  // Each coordinate is clamped by itself, so Sample may ask for the neighbour at -1 or at W and
  // gets the edge texel.
  const V4& At(int x, int y, int z) const {
    return Texels[size_t((std::clamp(z, 0, D - 1) * H + std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1))];
  }
  V4 Sample(float u, float v, float w = 0.5f) const {
    // Texel i has its centre at (i + 0.5) / W, hence the half texel taken off. With W = 16, u =
    // 1/32 gives fx = 0, exactly texel 0; u = 0 gives fx = -0.5, so x = -1 and tx = 0.5, and both
    // neighbours clamp to texel 0.
    const float fx = u * W - 0.5f, fy = v * H - 0.5f, fz = w * D - 0.5f;
    const int x = int(std::floor(fx)), y = int(std::floor(fy)), z = int(std::floor(fz));
    const float tx = fx - x, ty = fy - y, tz = fz - z;
    auto layer = [&](int zz) {
      return Mix(Mix(At(x, y, zz), At(x + 1, y, zz), tx), Mix(At(x, y + 1, zz), At(x + 1, y + 1, zz), tx), ty);
    };
    // A plane of depth 1 ignores w; a cube blends the two bilinear layers on either side of w.
    return D == 1 ? layer(0) : Mix(layer(z), layer(z + 1), tz);
  }
};

// The cube and curve kinds are built in MakeStage; the others come from ImagePixels. IsPlane must
// name each kind that is a single-channel plane.
enum class Input { Tilt, Noisy, Smooth, Premul, CubeIdentity, CubeInverse, CurveIdentity, CurveInverse, LumaRows, Luma, Chroma };

// Quad and images share one size so that a pixel centre falls on a texel centre, and an
// undisplaced sample is one texel without any blending.
constexpr int kQuad = 16;  // the drawn quad, and the size of every image input

// Fixed scrambling, so a run repeats its pixels exactly. Both multipliers are odd, so distinct
// inputs give distinct results in 32 bits.
uint32_t Hash(uint32_t n) {
  n ^= n >> 16;
  n *= 0x7feb352d;
  n ^= n >> 15;
  n *= 0x846ca68b;
  return n ^ (n >> 16);
}

// The image inputs as A8R8G8B8 pixels; plane inputs (R8) carry their value in alpha.
std::vector<uint32_t> ImagePixels(Input in, uint32_t seed) {
  std::vector<uint32_t> p;
  for (int y = 0; y < kQuad; ++y)
    for (int x = 0; x < kQuad; ++x) {
      const uint32_t h = Hash(uint32_t(y * kQuad + x) * 31 + seed);
      switch (in) {
        // Setting bit 30 keeps alpha at 64 or more, so no texel here is transparent.
        case Input::Noisy: p.push_back(h | 0x40000000u); break;
        // Normals tilted fully one way or the other, so that displacements land on texel centres.
        case Input::Tilt: p.push_back(0xFF000080u | (h & 1 ? 0xFF0000u : 0) | (h & 2 ? 0xFF00u : 0)); break;
        // The largest values are 15 * 16 = 240 in red and green and 30 * 8 = 240 in blue, so no
        // channel spills into the next.
        case Input::Smooth: p.push_back(0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | uint32_t((x + y) * 8)); break;
        case Input::Premul: {
          // Every 7th texel is transparent with colour left in it: what the alpha-0 guard is for.
          const uint32_t a = (h % 7 == 0) ? 0 : 1 + (h >> 8) % 255;
          // Premultiplied colour may not exceed its alpha, so each channel is reduced modulo alpha
          // + 1. A transparent texel takes 200 as its limit instead, which leaves colour in it.
          const uint32_t cap = a ? a : 200;
          p.push_back(a << 24 | ((h >> 3) % (cap + 1)) << 16 | ((h >> 11) % (cap + 1)) << 8 | ((h >> 19) % (cap + 1)));
          break;
        }
        // Rows lie 13 apart and columns at most 2, so a video shader that reads the wrong row is
        // far outside the tolerance. The top value is 16 + 195 + 2 = 213, which fits the byte.
        case Input::LumaRows: p.push_back(uint32_t(16 + y * 13 + (x % 3)) << 24); break;
        // Values run from 16 to 235, the nominal range of video luma; the chroma below runs from
        // 16 to 240.
        case Input::Luma: p.push_back((16 + h % 220) << 24); break;
        case Input::Chroma: p.push_back((16 + h % 225) << 24); break;
        // Cube and curve kinds add no pixels, so calling this for them returns an empty list.
        default: break;
      }
    }
  return p;
}

bool IsPlane(Input in) { return in == Input::LumaRows || in == Input::Luma || in == Input::Chroma; }

// Texture and Model must hold the same values, or a correct shader fails. The Ref keeps the
// texture alive while the test passes bare pointers to the draw.
struct Stage {
  Ref<T3DTexture> Texture;
  Plane Model;
};

// A stage's texture with its model, as the CPU and the GPU will see it.
Stage MakeStage(T3DRenderer& renderer,
                const std::function<Ref<T3DTexture>(uint8_t, int, int, const std::vector<uint32_t>&)>& make, Input in,
                uint32_t seed) {
  Stage s;
  if (in == Input::CubeIdentity || in == Input::CubeInverse) {
    std::vector<uint32_t> entries;
    s.Texture = MakeColourCube(renderer, in == Input::CubeInverse, &entries);
    // The entries were listed x first, then y, then z, so they can be appended as they come.
    s.Model = {32, 32, 32, {}};
    for (uint32_t e : entries) s.Model.Texels.push_back(Color(e));
  } else if (in == Input::CurveIdentity || in == Input::CurveInverse) {
    std::vector<uint32_t> px;
    // A curve is one row of 256 greys. The three channels carry the same value, so a colour
    // channel can be looked up by its own coordinate.
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t v = in == Input::CurveIdentity ? i : 255 - i;
      px.push_back(0xFF000000u | v << 16 | v << 8 | v);
    }
    s.Texture = make(0, 256, 1, px);
    s.Model = {256, 1, 1, {}};
    for (uint32_t p : px) s.Model.Texels.push_back(Color(p));
  } else {
    const std::vector<uint32_t> px = ImagePixels(in, seed);
    s.Texture = make(IsPlane(in) ? 4 : 0, kQuad, kQuad, px);
    s.Model = {kQuad, kQuad, 1, {}};
    // A plane's value arrives in red with green and blue 0 and alpha 1, so the video formulas read
    // .r.
    for (uint32_t p : px) s.Model.Texels.push_back(IsPlane(in) ? V4{float(p >> 24) / 255, 0, 0, 1} : Color(p));
  }
  // Plane models edge clamping and linear filtering; other settings here would part the GPU from
  // the model.
  s.Texture->SetAddressMode(1, 1);
  s.Texture->SetFilter(1);
  return s;
}

// What a formula sees at one pixel.
struct Pixel {
  // Borrowed, like Constants: a Pixel must not outlive the stages and the case it was built from.
  const std::vector<Stage>* Stages;
  const std::vector<std::vector<float>>* Constants;
  V4 Vc;
  // The first pair is the pixel centre, the second the same point mirrored along u. DrawCase gives
  // the vertices matching coordinates.
  float U0, V0, U1, V1;
  V4 T(int k, float u, float v) const { return (*Stages)[size_t(k)].Model.Sample(u, v); }
  // Uses the colour itself as the position in a cube: red along x, green along y, blue along z.
  V4 T3(int k, const V4& p) const { return (*Stages)[size_t(k)].Model.Sample(p.r, p.g, p.b); }
  // Components that the case does not list stay 0. A constant may have at most four values, since
  // a fifth would overwrite a.
  V4 C(int i) const {
    V4 c;
    const auto& values = (*Constants)[size_t(i)];
    for (size_t j = 0; j < values.size(); ++j) c[int(j)] = values[j];
    return c;
  }
};

using Outputs = std::array<V4, 2>;
using Formula = std::function<Outputs(const Pixel&)>;

// The position in Inputs is the stage number, and the position in Constants is the index passed to
// SetShaderParams. Model must read them by the same numbers.
struct ShaderCase {
  const char* Label;
  int Table, Entry;
  std::vector<Input> Inputs;
  std::vector<std::vector<float>> Constants;
  uint32_t VertexColor;
  Formula Model;
  bool TwoOutputs = false;
};

// ---- the models -------------------------------------------------------------------------------

Outputs One(const V4& v) { return {v, V4{}}; }

// Constant 0 holds the texel step in r and g, the threshold in b and the amount in a. A channel
// that differs from its blurred value by at least the threshold is pushed further away: 0.5 over a
// blur of 0.4 with amount 1.5 becomes 0.65. Alpha stays as sampled.
Outputs Unsharp(const Pixel& p) {
  const V4 d = p.C(0), c = p.T(0, p.U0, p.V0);
  auto tap = [&](float i, float j) { return p.T(0, p.U0 + i * d.r, p.V0 + j * d.g); };
  // The weights are 4 for the centre, 2 for each side and 1 for each corner, 16 together, so an
  // even area equals its blur and is left alone.
  const V4 b = (c * 4 + (tap(1, 0) + tap(-1, 0) + tap(0, 1) + tap(0, -1)) * 2 + tap(1, 1) + tap(-1, 1) + tap(1, -1) +
                tap(-1, -1)) * (1.0f / 16);
  V4 out = c;
  for (int i = 0; i < 3; ++i) {
    const float diff = c[i] - b[i];
    if (std::fabs(diff) - d.b >= 0) out[i] = c[i] + diff * d.a;
  }
  return One(out);
}

// Seven taps along one axis. Constant 0 weighs them in pairs, r for the outermost to b for the
// nearest, with a for the centre; the weights used in Cases add up to 2 * 0.35 + 0.3 = 1. Tap
// positions are clamped to 0..1 before sampling, so taps beyond the edge repeat the edge texel.
Formula BlurPass(bool alongV) {
  return [alongV](const Pixel& p) {
    const V4 w = p.C(0);
    const float step = p.C(1).r;
    auto tap = [&](float k) {
      return p.T(0, Sat(p.U0 + (alongV ? 0 : k * step)), Sat(p.V0 + (alongV ? k * step : 0)));
    };
    return One((tap(-3) + tap(3)) * w.r + (tap(-2) + tap(2)) * w.g + (tap(-1) + tap(1)) * w.b + tap(0) * w.a);
  };
}

// Stage 0 is a mask with a coverage for each channel, stage 1 a premultiplied picture read at the
// second coordinates. The result is straight colour, with the strongest mask channel going into
// alpha.
Outputs Premul3(const Pixel& p) {
  const V4 s = p.T(0, p.U0, p.V0), c = p.T(1, p.U1, p.V1);
  // Tells grey masks from coloured ones. Equal channels give g = 1, and the factor below becomes
  // 1, so the picture keeps its colour and the mask acts through alpha alone. A pure red mask
  // gives g = 0, and just the red channel passes.
  const float g = (1 - std::fabs(s.r - s.g)) * (1 - std::fabs(s.g - s.b)) * (1 - std::fabs(s.b - s.r));
  const V4 straight = Straight(c);
  V4 out;
  for (int i = 0; i < 3; ++i) out[i] = (s[i] + (1 - s[i]) * g) * straight[i];
  out.a = std::max({s.r, s.g, s.b}) * c.a * p.Vc.a;
  return One(out);
}

// The vertex colour must act on straight colour, so the texel is divided by its alpha first and
// multiplied by the new alpha last. Premultiplied 0.25 at alpha 0.5 is 0.5 straight; under a
// vertex colour with red 1 and alpha 0.5, alpha becomes 0.25 and red 0.125.
Outputs Premul4(const Pixel& p) {
  const V4 t = Straight(p.T(0, p.U0, p.V0)) * p.Vc;
  return One({t.r * t.a, t.g * t.a, t.b * t.a, t.a});
}

// Colour grading: cubes or curves, straight or premultiplied input.
Formula Grade(bool curves, bool premultiplied) {
  return [=](const Pixel& p) {
    V4 t = p.T(0, p.U0, p.V0);
    t = (premultiplied ? Straight(t) : t) * p.Vc;
    V4 g;
    if (curves) {
      for (int i = 0; i < 3; ++i) {
        // Maps 0..1 onto the centres of the first and last of 256 entries: the factor is 255/256
        // and the offset 0.5/256. Without it the ends would be sampled at the texture's border and
        // the values between would drift off their entries.
        const float q = t[i] * 0.996094f + 0.00195312f;
        g[i] = Mix(p.T(1, q, 0.5f), p.T(2, q, 0.5f), p.C(0).r)[i];
      }
    } else {
      // The same mapping for 32 entries a side, 31/32 and 0.5/32: 0 lands at 1/64, the centre of
      // entry 0, and 1 at 63/64, the centre of entry 31.
      const V4 q{t.r * 0.96875f + 0.015625f, t.g * 0.96875f + 0.015625f, t.b * 0.96875f + 0.015625f, 0};
      g = Mix(p.T3(1, q), p.T3(2, q), p.C(0).r);
    }
    // t.a already includes the vertex alpha, so graded colour and alpha stay premultiplied
    // together.
    if (premultiplied) return One({g.r * t.a, g.g * t.a, g.b * t.a, t.a});
    return One({g.r, g.g, g.b, t.a});
  };
}

// Identity grading: the input comes out as it went in (premultiplied input with alpha 0 as 0).
Outputs Unchanged(const Pixel& p) {
  // Holds just for a white vertex colour and identity tables on both stages; the mix factor then
  // has no effect, whatever the case sets.
  const V4 t = p.T(0, p.U0, p.V0);
  return One(t.a > 0 ? t : V4{});
}

// Stage 1 is scaled by r, added to stage 0, and the sum scaled by g, alpha included. With 0.5 and
// 0.6 the result is at most 1.5 * 0.6 = 0.9, so no clipping hides an error.
Outputs MotionBlur(const Pixel& p) {
  const V4 d = p.C(0);
  return One((p.T(0, p.U0, p.V0) + p.T(1, p.U0, p.V0) * d.r) * d.g);
}

// The directional passes: taps along direction.xy from stage `from`.
V4 LineTap(const Pixel& p, int stage, float i) {
  // i may be fractional or the direction negative; the sample is then filtered or clamped like any
  // other.
  const V4 d = p.C(0);
  return p.T(stage, p.U0 + d.r * i, p.V0 + d.g * i);
}
// The tap count n may be fractional. For n = 3.5 the taps 0, 1 and 2 count in full, the tap at
// `tail` counts 0.5, and the sum is divided by 3.5. The caller chooses where the tail lies, as the
// shaders differ in that. n must be above 0.
V4 LineMean(const Pixel& p, float tail) {
  const float n = p.C(1).r;
  V4 sum;
  for (float i = 0; i <= n - 1; i += 1) sum = sum + LineTap(p, 0, i);
  return (sum + LineTap(p, 0, tail) * Fract(n)) * (1 / n);
}
V4 LineMax(const Pixel& p, int stage, bool inclusive) {
  const float n = p.C(1).r;
  V4 m;
  for (float i = 0; inclusive ? i <= n - 1 : i < n - 1; i += 1) m = Max(m, LineTap(p, stage, i));
  return Max(m, LineTap(p, stage, n - 1));
}

// Weights 1, 4, 6, 4, 1 over 16. The step comes from r along u and from g along v, so each pass
// uses its own component of the constant.
Formula Binomial(bool alongV) {
  return [alongV](const Pixel& p) {
    const V4 s = p.C(0);
    const float du = alongV ? 0 : s.r, dv = alongV ? s.g : 0;
    auto tap = [&](float k) { return p.T(0, p.U0 + k * du, p.V0 + k * dv); };
    return One((tap(-2) + tap(-1) * 4 + tap(0) * 6 + tap(1) * 4 + tap(2)) * (1.0f / 16));
  };
}

// Blurs stage 1 along u at the second coordinates, then mixes it over the unblurred stage 0 by the
// constant's b.
Outputs BinomialBlend(const Pixel& p) {
  const V4 s = p.C(0);
  auto tap = [&](float k) { return p.T(1, p.U1 + k * s.r, p.V1); };
  const V4 b = (tap(-2) + tap(-1) * 4 + tap(0) * 6 + tap(1) * 4 + tap(2)) * (1.0f / 16);
  return One(Mix(p.T(0, p.U0, p.V0), b, s.b));
}

// Red and green of stage 0 shift the position in stage 1, with 0.5 meaning no shift. Tilt holds 0
// or 1 there, so a strength of two texels moves by exactly one texel either way. The colour comes
// out straight, and the vertex colour affects alpha alone.
Outputs NormalMap(const Pixel& p) {
  const V4 n = p.T(0, p.U0, p.V0), k = p.C(0);
  const V4 c = p.T(1, p.U1 + (n.r - 0.5f) * k.r, p.V1 + (n.g - 0.5f) * k.g);
  V4 out = Straight(c);
  out.a = c.a * p.Vc.a;
  return One(out);
}

// Takes blue as the height and builds a normal from half the differences between opposite
// neighbours. The texel step serves as the z part, so it must not be 0: an even area would then
// have length 0. With it, an even area gives (0.5, 0.5, 1).
Outputs HeightMap(const Pixel& p) {
  const V4 d = p.C(0);
  auto h = [&](float i, float j) { return p.T(0, p.U0 + i * d.r, p.V0 + j * d.g).b; };
  float v[3] = {(h(-1, 0) - h(1, 0)) * 0.5f, (h(0, 1) - h(0, -1)) * 0.5f, d.g};
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return One({v[0] / len * 0.5f + 0.5f, v[1] / len * 0.5f + 0.5f, v[2] / len * 0.5f + 0.5f, p.T(0, p.U0, p.V0).a});
}

// One noise value between -0.5 and 0.5, fixed by the position, is scaled by r and added alike to
// the three colours. The constant's a multiplies the sine and any difference between the GPU's
// sine and the CPU's, so a large value could exceed the tolerance.
Outputs Grain(const Pixel& p) {
  const V4 d = p.C(0), t = p.T(0, p.U0, p.V0);
  const float r = Fract(std::sin(p.U0 * d.g + p.V0 * d.b) * d.a) - 0.5f;
  return One({t.r + r * d.r, t.g + r * d.r, t.b + r * d.r, t.a});
}

// Stage 0's alpha is video luma, stretched from 16..235 to 0..1 by 255/219. A constant of 0 passes
// it on and 1 inverts it. The value is not clamped here: full alpha gives about 1.09, inverted
// -0.09, which the comparison clamps to 0.
Outputs VideoMask(const Pixel& p) {
  const float data = p.C(0).r, y = (p.T(0, p.U0, p.V0).a - 0.0625f) * 1.16438f;
  const float v = (1 - 2 * data) * y + data;
  return One({v, v, v, v * p.Vc.a});
}

// The video shaders; deinterlace and key name the constants that hold them, or -1.
Formula Video(int deinterlace, int key) {
  return [=](const Pixel& p) {
    float luma = p.T(0, p.U0, p.V0).r;
    if (deinterlace >= 0) {
      const V4 d = p.C(deinterlace);
      // Rebuilds the picture from every other row. b is the centre of the even row at or above y,
      // d.b selects the odd rows instead, and d.a shifts y to match. With {16, 1/16, 0, 0}, row 2
      // gives t = 0 and is read as it is; row 3 has y = 3.5, b = 2.5 and t = 0.5, the mean of rows
      // 2 and 4.
      const float y = d.r * p.V0 + d.a, b = std::floor(y / 2) * 2 + 0.5f, t = (y - b) / 2, r = b + d.b;
      luma = Mix(p.T(0, p.U0, r / d.r), p.T(0, p.U0, (r + 2) / d.r), t).r;
    }
    // Luma is stretched as in VideoMask; chroma is centred on 128/255, so neutral chroma adds
    // almost nothing.
    const float Y = (luma - 0.0625f) * 1.16438f;
    const float U = p.T(1, p.U0, p.V0).r, V = p.T(2, p.U0, p.V0).r, cb = U - 0.50196f, cr = V - 0.50196f;
    const V4 k = p.C(0);
    // Clamped before grading, since conversion can leave 0..1 and the cubes cover just that range.
    const V4 rgb{Sat(Y + k.r * cr), Sat(Y - k.g * cr - k.b * cb), Sat(Y + k.a * cb), 0};
    const V4 q{rgb.r * 0.96875f + 0.015625f, rgb.g * 0.96875f + 0.015625f, rgb.b * 0.96875f + 0.015625f, 0};
    V4 out = Mix(p.T3(3, q), p.T3(4, q), p.C(1).r);
    // The cubes' alpha is dropped; opacity comes from the vertex colour and, where there is a key,
    // from the distance below.
    out.a = p.Vc.a;
    if (key >= 0) {
      const V4 c = p.C(key);
      const float d = std::fabs((U - c.r) + (V - c.g)) / 2;
      // Within the threshold alpha falls with the square of the distance. For threshold 0.2 and
      // scale 5, d = 0.1 gives 0.25 and d = 0 gives 0. Scale times threshold is 1 in the cases, so
      // alpha meets the unkeyed value without a step.
      if (d < c.b) out.a = d * d * c.a * c.a * p.Vc.a;
    }
    return One(out);
  };
}

// BT.709 factors for video-range chroma, in the order the video formulas read them: V to red, V to
// green, U to green, U to blue. The two green ones are subtracted.
const std::vector<float> kBT709 = {1.7927411f, 0.53290904f, 0.2132483f, 2.1124017f};
constexpr float kTexel = 1.0f / kQuad;

// A case's index also seeds its noise and picks its row on the sheet, so inserting one changes the
// pixels of those after it.
std::vector<ShaderCase> Cases() {
  using enum Input;
  // Stage order is fixed for the video shaders: luma, U, V, then the two cubes. Two identity cubes
  // make the mix factor irrelevant; the rows set below has an inverse second cube, so there a
  // wrong factor shows.
  const std::vector<Input> planes = {Luma, Chroma, Chroma, CubeIdentity, CubeIdentity};
  const std::vector<Input> rows = {LumaRows, Chroma, Chroma, CubeIdentity, CubeInverse};
  return {
      {"unsharp", 1, 0, {Noisy}, {{kTexel, kTexel, 0, 1.5f}}, 0xFFFFFFFF, Unsharp},
      {"blur_along_u", 1, 1, {Noisy}, {{0.05f, 0.1f, 0.2f, 0.3f}, {kTexel}}, 0xFFFFFFFF, BlurPass(false)},
      {"blur_along_v", 1, 2, {Noisy}, {{0.05f, 0.1f, 0.2f, 0.3f}, {kTexel}}, 0xFFFFFFFF, BlurPass(true)},
      {"blur_combine", 1, 3, {Noisy, Smooth}, {{0.3f}}, 0xFFFFFFFF,
       [](const Pixel& p) { return One(Mix(p.T(0, p.U0, p.V0), p.T(1, p.U1, p.V1), p.C(0).r)); }},
      {"premul3_alpha0_guard", 1, 4, {Noisy, Premul}, {}, 0xC0FFFFFF, Premul3},
      {"premul4_alpha0_guard", 1, 5, {Premul}, {}, 0xC080FF40, Premul4},
      {"grading_identity", 1, 6, {Noisy, CubeIdentity, CubeIdentity}, {{0.7f, 0, 0, 0}}, 0xFFFFFFFF, Unchanged},
      {"grading_mixed", 1, 6, {Noisy, CubeIdentity, CubeInverse}, {{0.25f, 0, 0, 0}}, 0xE0FFC0A0, Grade(false, false)},
      {"curves_identity", 1, 7, {Noisy, CurveIdentity, CurveIdentity}, {{0.4f, 0, 0, 0}}, 0xFFFFFFFF, Unchanged},
      {"curves_mixed", 1, 7, {Smooth, CurveIdentity, CurveInverse}, {{0.6f, 0, 0, 0}}, 0xFFFFFFFF, Grade(true, false)},
      {"grading_prem", 1, 8, {Premul, CubeIdentity, CubeInverse}, {{0.5f, 0, 0, 0}}, 0xC0FFE0FF, Grade(false, true)},
      {"curves_prem_identity", 1, 9, {Premul, CurveIdentity, CurveIdentity}, {{1, 0, 0, 0}}, 0xFFFFFFFF, Unchanged},
      {"motion_blur", 1, 10, {Noisy, Smooth}, {{0.5f, 0.6f, 0, 0}}, 0xFFFFFFFF, MotionBlur},
      {"line_mean", 1, 11, {Noisy}, {{kTexel, kTexel, 0, 0}, {3.5f, 2.5f, 0, 0}}, 0xFFFFFFFF,
       [](const Pixel& p) { return One(LineMean(p, p.C(1).g - 1)); }},
      {"line_max", 1, 12, {Noisy}, {{kTexel, 0, 0, 0}, {3.5f, 0, 0, 0}}, 0xFFFFFFFF,
       [](const Pixel& p) { return One(LineMax(p, 0, false)); }},
      {"line_mix", 1, 13, {Noisy}, {{0, kTexel, 0, 0}, {3, 0.4f, 0, 0}}, 0xFFFFFFFF,
       [](const Pixel& p) {
         // n is 3 here, so the tail has weight 0 and its position does not matter.
         const float n = p.C(1).r;
         return One(Mix(LineMean(p, n - 1), LineMax(p, 0, true), p.C(1).g));
       }},
      {"binomial_u", 1, 14, {Noisy}, {{kTexel, kTexel, 0, 0}}, 0xFFFFFFFF, Binomial(false)},
      {"binomial_v", 1, 15, {Noisy}, {{kTexel, kTexel, 0, 0}}, 0xFFFFFFFF, Binomial(true)},
      {"binomial_blend", 1, 16, {Noisy, Smooth}, {{kTexel, kTexel, 0.6f, 0}}, 0xFFFFFFFF, BinomialBlend},
      {"line_mean_and_max", 1, 17, {Noisy}, {{kTexel, kTexel, 0, 0}, {2.5f, 3, 0, 0}}, 0xFFFFFFFF,
       [](const Pixel& p) { return Outputs{LineMean(p, p.C(1).g - 1), LineMax(p, 0, true)}; }, true},
      {"line_mean_and_max_of_second", 1, 18, {Noisy, Smooth}, {{-kTexel, kTexel, 0, 0}, {2.5f, 3, 0, 0}}, 0xFFFFFFFF,
       [](const Pixel& p) { return Outputs{LineMean(p, p.C(1).g - 1), LineMax(p, 1, true)}; }, true},
      {"normalmap_alpha0_guard", 1, 19, {Tilt, Premul}, {{2 * kTexel, 2 * kTexel, 0, 0}}, 0xCCFFFFFF, NormalMap},
      {"heightmap", 1, 20, {Noisy}, {{kTexel, kTexel, 0, 0}}, 0xFFFFFFFF, HeightMap},
      {"grain", 1, 21, {Noisy}, {{0.2f, 1.3f, 0.7f, 0.9f}}, 0xFFFFFFFF, Grain},
      {"videomask_inverted", 2, 0, {Noisy}, {{1}}, 0x80FFFFFF, VideoMask},
      {"video", 2, 1, planes, {kBT709, {0.5f, 0, 0, 0}}, 0xC0FFFFFF, Video(-1, -1)},
      {"video_field_1", 2, 2, rows, {kBT709, {0, 0, 0, 0}, {kQuad, kTexel, 0, 0}}, 0xFFFFFFFF, Video(2, -1)},
      {"video_field_2", 2, 2, rows, {kBT709, {0.3f, 0, 0, 0}, {kQuad, kTexel, 1, -1}}, 0xFFFFFFFF, Video(2, -1)},
      {"video_chroma_key", 2, 3, planes, {kBT709, {0, 0, 0, 0}, {0.4f, 0.6f, 0.2f, 5}}, 0xF0FFFFFF, Video(-1, 2)},
      {"video_field_and_key", 2, 4, rows, {kBT709, {0, 0, 0, 0}, {kQuad, kTexel, 1, -1}, {0.5f, 0.5f, 0.25f, 4}},
       0xFFFFFFFF, Video(2, 3)},
  };
}

// Draws into the top left 16 x 16 pixels of the base's 64 x 64 target, whose projection takes
// pixel coordinates.
class ShaderTables : public OffscreenRenderer {
 protected:
  // Draws the quad over kQuad x kQuad pixels; the second coordinates run mirrored along u, so
  // that a shader reading the wrong pair shows it.
  void DrawCase(std::span<T3DTexture* const> textures, uint32_t color) {
    TVertexParams v[6];
    QuadVertices(v, 0, 0, kQuad, kQuad, 0, 0, 1, 1, color);
    for (auto& q : v) q.TexCoord[2] = 1 - q.TexCoord[0], q.TexCoord[3] = q.TexCoord[1];
    // A failed assertion leaves this helper but not the test that called it, which goes on with
    // the failure recorded.
    ASSERT_TRUE(list->SetPrimitives(0, 2, 3));
    ASSERT_TRUE(list->SetVertices(0, v, 0, 6));
    // Draws with the renderer's current shader, so the caller must select it with SetPixelShader
    // first.
    ASSERT_TRUE(renderer->Draw(textures, int32_t(textures.size()), list.get(), renderer->PixelShader));
  }
};

// Each entry drawn with replace blending (so the target holds exactly what it computes) against
// its model; both sheets go to shader_tables.png side by side, model left.
TEST_F(ShaderTables, EveryEntryMatchesItsModel) {
  const std::vector<ShaderCase> cases = Cases();
  // A cell is 16 * 4 pixels and a gap of 4, 68 in all. The four columns are model and result of
  // the first output, then of the second.
  constexpr int kScale = 4, kCell = kQuad * kScale + 4;
  auto sheet = MakeRef<TDirectBitmap>(4 * kCell, int(cases.size()) * kCell, pfA8R8G8B8);
  auto make = [this](uint8_t f, int w, int h, const std::vector<uint32_t>& px) { return MakeTexture(f, w, h, px); };
  Ref<T3DTexture> second = renderer->CreateTexture(1, {kSize, kSize}, {kSize, kSize}, false);
  Ref<T3DTexture> first = renderer->CreateTexture(1, {kSize, kSize}, {kSize, kSize}, false);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const ShaderCase& c = cases[ci];
    SCOPED_TRACE(c.Label);
    const TPixelShaderEntry& entry = c.Table == 1 ? PixelShaderTable1[c.Entry] : PixelShaderTable2[c.Entry];
    std::vector<Stage> stages;
    std::vector<T3DTexture*> textures;
    for (size_t k = 0; k < c.Inputs.size(); ++k) {
      // The factor 8 keeps the seeds of all stages apart as long as a case has no more than 8
      // inputs.
      stages.push_back(MakeStage(*renderer, make, c.Inputs[k], uint32_t(ci * 8 + k)));
      textures.push_back(stages.back().Texture.get());
    }
    // The 2 takes the place of the entry's own blend mode, which the test of named entries checks
    // instead.
    Ref<TDrawOperator> shader = Shader(entry.Code, 2, entry.ParamCount);
    ASSERT_TRUE(shader);
    renderer->SetPixelShader(shader.get());
    // Cases without constants skip the count check, though their entry may declare a parameter.
    if (!c.Constants.empty()) {
      ASSERT_EQ(int32_t(c.Constants.size()), entry.ParamCount);
    }
    for (size_t i = 0; i < c.Constants.size(); ++i) renderer->SetShaderParams(int32_t(i), c.Constants[i]);
    if (c.TwoOutputs) {
      T3DSurface* targets[] = {first->GetSurface(0), second->GetSurface(0)};
      ASSERT_TRUE(renderer->SetRenderTargets(targets, 2));
    }
    // Clears the whole target, so a draw that misses pixels cannot pass on what the previous case
    // left there.
    const TRect all{0, 0, kSize, kSize};
    renderer->Clear(std::span(&all, 1), 1, 0);
    DrawCase(textures, c.VertexColor);
    renderer->SetPixelShader(nullptr);
    Ref<TDirectBitmap> got[2];
    if (c.TwoOutputs) {
      for (int o = 0; o < 2; ++o) {
        got[o] = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
        ASSERT_TRUE((o ? second : first)->GetSurface(0)->ReadPixels(got[o].get()));
      }
      // Returns to the default target, which the next single-output case draws to and ReadBack
      // reads.
      renderer->SetRenderTarget(nullptr, false);
    } else {
      got[0] = ReadBack();
    }
    int bad = 0;
    for (int y = 0; y < kQuad; ++y)
      for (int x = 0; x < kQuad; ++x) {
        // Pixel centres, where the GPU evaluates the interpolated coordinates.
        const float u = (x + 0.5f) / kQuad, v = (y + 0.5f) / kQuad;
        const Pixel px{&stages, &c.Constants, Color(c.VertexColor), u, v, 1 - u, v};
        const Outputs want = c.Model(px);
        for (int o = 0; o < (c.TwoOutputs ? 2 : 1); ++o) {
          const uint32_t g = PixelOf(*got[o], x, y);
          uint32_t w = 0;
          for (int i = 0; i < 4; ++i) {
            // Red, green and blue sit at bits 16, 8 and 0, and alpha at 24, for channels 0 to 3.
            const int have = int((g >> (i == 3 ? 24 : 16 - 8 * i)) & 0xFF);
            const int expect = int(std::lround(Sat(want[size_t(o)][i]) * 255));
            w |= uint32_t(expect) << (i == 3 ? 24 : 16 - 8 * i);
            // Allows one step of 255 for rounding. Each mismatch is counted, but just the first
            // four of a case are printed.
            if (std::abs(have - expect) > 1 && ++bad <= 4)
              ADD_FAILURE() << "pixel " << x << "," << y << " output " << o << " channel " << "rgba"[i] << ": "
                            << have << " != " << expect;
          }
          for (int sy = 0; sy < kScale; ++sy)
            for (int sx = 0; sx < kScale; ++sx) {
              // Alpha is written as 255 so that the colour of transparent pixels can still be seen
              // on the sheet.
              auto put = [&](int col, uint32_t p) {
                sheet->ColorARows[size_t(int(ci) * kCell + y * kScale + sy)][size_t(col * kCell + x * kScale + sx)] = {
                    uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), 255};
              };
              put(2 * o, w);
              put(2 * o + 1, g);
            }
        }
      }
    EXPECT_EQ(bad, 0);
  }
  WritePng(*sheet, "shader_tables");
}

TEST_F(ShaderTables, NamedEntriesAreFoundWithTheirBlendModesAndCounts) {
  struct Named {
    const char* Name;
    int Table, Entry, Blend, Count;
  };
  const Named named[] = {
      {"unsharp", 1, 0, 1, 1},           {"premul3", 1, 4, 0, 1},
      {"premul4", 1, 5, 1, 1},           {"color_grading", 1, 6, 0, 1},
      {"color_grade_linear", 1, 7, 0, 1}, {"color_grade_prem", 1, 8, 1, 1},
      {"color_grade_linear_prem", 1, 9, 1, 1}, {"motion_blur", 1, 10, 0, 1},
      {"normalmap", 1, 19, 0, 1},        {"heightmap", 1, 20, 0, 1},
      {"videomask", 2, 0, 0, 1},         {"color_grade_video", 2, 1, 0, 2},
      {"color_grade_deinter", 2, 2, 0, 3}, {"color_grade_chromakey", 2, 3, 0, 3},
      {"color_grade_chroma_deinter", 2, 4, 0, 4},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(n.Name);
    const TPixelShaderEntry* e = FindPixelShader(n.Name);
    ASSERT_TRUE(e);
    // Compares addresses: the lookup must return the table's own element, which also pins each
    // name to its position.
    EXPECT_EQ(e, n.Table == 1 ? &PixelShaderTable1[n.Entry] : &PixelShaderTable2[n.Entry]);
    EXPECT_EQ(e->BlendMode, n.Blend);
    EXPECT_EQ(e->ParamCount, n.Count);
  }
  EXPECT_FALSE(FindPixelShader(""));
  // The lookup distinguishes upper and lower case.
  EXPECT_FALSE(FindPixelShader("Unsharp"));
  // Spans give both tables one type, which the list needs, whatever their lengths.
  for (std::span<const TPixelShaderEntry> table : {std::span<const TPixelShaderEntry>(PixelShaderTable1),
                                                   std::span<const TPixelShaderEntry>(PixelShaderTable2)})
    for (const TPixelShaderEntry& e : table) EXPECT_TRUE(IsShaderCode(e.Code));
}

// A constant set with fewer components than the shader reads leaves the rest 0, also after a
// draw that set them: the unsharp amount in .w falls to 0 and the image passes unchanged.
TEST_F(ShaderTables, UnsetConstantComponentsReadZero) {
  const std::vector<uint32_t> px = ImagePixels(Input::Noisy, 7);
  Ref<T3DTexture> t = MakeTexture(0, kQuad, kQuad, px);
  t->SetAddressMode(1, 1);
  Ref<TDrawOperator> shader = Shader(PixelShaderTable1[0].Code, 2, 1);
  T3DTexture* textures[] = {t.get()};
  renderer->SetPixelShader(shader.get());
  // Threshold 0 and amount 3 leave a non-zero .w behind for the next draw to inherit if it were
  // not reset.
  renderer->SetShaderParams(0, std::vector<float>{kTexel, kTexel, 0, 3});
  DrawCase(textures, 0xFFFFFFFF);
  auto sharpened = ReadBack();
  // Just the texel steps are given. The draw replaces the earlier pixels, so no clear is needed
  // between the two.
  renderer->SetShaderParams(0, std::vector<float>{kTexel, kTexel});
  DrawCase(textures, 0xFFFFFFFF);
  renderer->SetPixelShader(nullptr);
  auto plain = ReadBack("unsharp_unset_amount");
  int changed = 0;
  for (int y = 0; y < kQuad; ++y)
    for (int x = 0; x < kQuad; ++x) {
      // Exact equality is possible because amount 0 adds nothing and each pixel samples a single
      // texel.
      EXPECT_EQ(PixelOf(*plain, x, y), px[size_t(y * kQuad + x)]) << x << "," << y;
      changed += PixelOf(*sharpened, x, y) != px[size_t(y * kQuad + x)];
    }
  // Shows that the first draw did sharpen; otherwise an unchanged second picture would prove
  // nothing.
  EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace qeltest
