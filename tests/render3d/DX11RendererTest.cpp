/*
 * Draws small scenes into an offscreen target and compares the pixels read back with values worked
 * out by hand. A typical test makes a texture, compiles a shader, clears, draws a quad and reads
 * the target back through the helpers of the OffscreenRenderer fixture, with colours written as
 * 0xAARRGGBB. Further tests cover the abstract device layer with a counting stub, the constant and
 * vertex buffers, and resource and error handling. The last ones use the device from several
 * threads, where entering it requires the DX11Lock.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RenderTestSupport.h"
#include "common/ScopedHook.h"
#include "render3d/DX11Shader.h"
#include "foundation/zuExceptions.h"

namespace qeltest {
namespace {

TEST_F(OffscreenRenderer, LockedTextureDrawsPixelExact) {
  // Eight different colours, so a swapped row, column or channel shows up as a mismatch.
  const std::vector<uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                                        0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
  Ref<T3DTexture> t = MakeTexture(0, 4, 2, pixels);
  const TRect all{0, 0, kSize, kSize};
  ASSERT_TRUE(renderer->Clear(std::span(&all, 1), 1, 0xFF000000));
  // Blend mode 2 writes the source unchanged, which lets a drawn pixel equal its texel exactly;
  // most tests here use it for that reason.
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  DrawQuad(t.get(), copy.get(), 8, 8, 16, 12);  // each texel becomes 2 x 2 pixels
  auto b = ReadBack("locked_texture");
  // Pixel offset (5, 3) falls in texel row 1, column 2, which is index 1 * 4 + 2 = 6.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelOf(*b, 8 + x, 8 + y), pixels[size_t((y / 2) * 4 + x / 2)]) << x << "," << y;
  // The quad covers columns 8 to 15 and rows 8 to 11; its right and bottom edges are exclusive, so
  // these neighbours keep the clear colour.
  EXPECT_EQ(PixelOf(*b, 7, 8), 0xFF000000u);
  EXPECT_EQ(PixelOf(*b, 16, 11), 0xFF000000u);
  EXPECT_EQ(PixelOf(*b, 8, 12), 0xFF000000u);
}

TEST_F(OffscreenRenderer, WholeAndPartialClears) {
  const TRect all{0, 0, kSize, kSize}, part{10, 20, 30, 25};
  ASSERT_TRUE(renderer->Clear(std::span(&all, 1), 1, 0x80102030));
  auto b = ReadBack();
  EXPECT_EQ(PixelOf(*b, 0, 0), 0x80102030u);
  EXPECT_EQ(PixelOf(*b, 63, 63), 0x80102030u);
  ASSERT_TRUE(renderer->Clear(std::span(&all, 1), 1, 0xFF000000));
  ASSERT_TRUE(renderer->Clear(std::span(&part, 1), 1, 0xFFFF8000));
  // An empty list succeeds and clears nothing; the white would otherwise show in the checks below.
  EXPECT_TRUE(renderer->Clear({}, 0, 0xFFFFFFFF));
  b = ReadBack("partial_clear");
  // The scan goes two pixels beyond the rectangle on every side, so a clear that is one pixel too
  // large is caught.
  for (int y = 18; y < 27; ++y)
    for (int x = 8; x < 32; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 20 && y < 25;
      EXPECT_EQ(PixelOf(*b, x, y), inside ? 0xFFFF8000u : 0xFF000000u) << x << "," << y;
    }
  // The count may not exceed the rectangles given: two asked for with one in the span asserts.
  EXPECT_THROW(renderer->Clear(std::span(&all, 1), 2, 0), EAssertionFailed);
}

// Each format's surface takes pixels in its own layout and samples back as the colour it holds.
TEST_F(OffscreenRenderer, FormatsUploadAndSampleBack) {
  // In is the 32-bit colour handed to the upload, Out the pixel expected after drawing, and Layout
  // the name the surface must report for its pixel format.
  struct Case {
    uint8_t Format;
    uint32_t In;
    uint32_t Out;
    const char* Layout;
  };
  // Format 4 keeps only the alpha byte and samples it as red, so 0xC8000000 comes back as opaque
  // 0xFFC80000. Format 5 has five or six bits a channel, so it is tested with full and zero
  // channels, which survive the loss exactly.
  const Case cases[] = {
      {0, 0x80C08040, 0x80C08040, "A8R8G8B8"},     {1, 0xFF123456, 0xFF123456, "A8R8G8B8"},
      {2, 0x7F0000FF, 0x7F0000FF, "A8R8G8B8"},     {3, 0xFFFFFFFF, 0xFFFFFFFF, "A8R8G8B8"},
      {4, 0xC8000000, 0xFFC80000, "A8"},           {5, 0xFFFF0000, 0xFFFF0000, "B5G6R5"},
      {5, 0xFF0000FF, 0xFF0000FF, "B5G6R5"},       {6, 0x40102030, 0x40102030, "A16R16G16B16"},
      {9, 0xFF405060, 0xFF405060, "A8B8G8R8"},     {10, 0xFF405060, 0xFF405060, "A8R8G8B8"},
  };
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  const TRect all{0, 0, kSize, kSize};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Format));
    // Cleared on every pass, so a draw that does nothing cannot succeed on the pixels of the case
    // before.
    renderer->Clear(std::span(&all, 1), 1, 0);
    Ref<T3DTexture> t = MakeTexture(c.Format, 2, 2, {c.In, c.In, c.In, c.In});
    EXPECT_EQ(t->GetSurface(0)->GetPixelFormat()->Name.View(), c.Layout);
    DrawQuad(t.get(), copy.get(), 0, 0, 4, 4);
    auto b = ReadBack();
    EXPECT_EQ(PixelOf(*b, 1, 1), c.Out);
  }
  // The read-back copy keeps what Unlock wrote; it is never sampled.
  Ref<T3DTexture> staging = MakeTexture(8, 2, 2, {1, 2, 3, 0xFF445566});
  auto b = MakeRef<TDirectBitmap>(2, 2, pfA8R8G8B8);
  ASSERT_TRUE(staging->GetSurface(0)->ReadPixels(b.get()));
  EXPECT_EQ(PixelOf(*b, 1, 1), 0xFF445566u);
}

TEST_F(OffscreenRenderer, VolumeTextureSamplesItsSlices) {
  Ref<T3DTexture> v = renderer->CreateVolumeTexture(2, 2, 2);
  ASSERT_TRUE(v);
  auto* surface = static_cast<TVolumeSurface*>(v->GetSurface(0));
  // A volume surface has no flat size to report; its contents are reached through LockBox and
  // UnlockBox instead.
  EXPECT_EQ(surface->GetSize(), (TSize{0, 0}));
  Ref<TBitmap> box = surface->LockBox(0, 0, 0, 0, 2, 2, 2);
  ASSERT_TRUE(box);
  // The slices lie one below the other in the locked bitmap: 2 slices of 2 rows make 4 rows.
  ASSERT_EQ(box->Height, 4);
  auto* sys = static_cast<TSysBitmap*>(box.get());
  // The colour's members run blue, green, red, alpha, so rows 0 and 1 (the first slice) are red
  // and rows 2 and 3 (the second) are blue.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) sys->Row32(y)[x] = y < 2 ? TFColorA{0, 0, 255, 255} : TFColorA{255, 0, 0, 255};
  ASSERT_TRUE(surface->UnlockBox(0, box));
  const char* glsl =
      "uniform sampler3D tex0;\nin vec4 vTexCoord;\nin vec4 vColor;\nout vec4 SV_Target;\n"
      "void main() { SV_Target = texture(tex0, vec3(vTexCoord.xy, vTexCoord.z)); }\n";
  Ref<TDrawOperator> s = Shader(MakeShaderCode('P', glsl), 2);
  TVertexParams q[6];
  // These are the centres of the two slices, (0 + 0.5) / 2 and (1 + 0.5) / 2, where sampling gives
  // one slice without a share of the other.
  for (float slice : {0.25f, 0.75f}) {
    QuadVertices(q, 0, 0, 4, 4);
    // The shader takes the slice from the third texture coordinate, which is set here on all six
    // corners.
    for (auto& p : q) p.TexCoord[2] = slice;
    list->SetPrimitives(0, 2, 3);
    list->SetVertices(0, q, 0, 6);
    T3DTexture* textures[] = {v.get()};
    renderer->Draw(textures, 1, list.get(), s.get());
    auto b = ReadBack();
    EXPECT_EQ(PixelOf(*b, 1, 1), slice < 0.5f ? 0xFFFF0000u : 0xFF0000FFu);
  }
}

TEST_F(OffscreenRenderer, BlendModesMatchHandComputedPixels) {
  const uint32_t dst = 0xFF204060;
  const uint8_t sa = 128, sr = 200, sg = 100, sb = 50;
  const uint32_t src = uint32_t(sa) << 24 | uint32_t(sr) << 16 | uint32_t(sg) << 8 | sb;
  // The blend equation for one channel: source times its factor plus target times its factor,
  // capped at 255 and rounded.
  auto mix = [](double s, double fs, double d, double fd) { return int(std::lround(std::min(255.0, s * fs + d * fd))); };
  const double a = sa / 255.0;
  struct Case {
    uint8_t Mode;
    int A, R, G, B;
  };
  // For red in mode 0, 200 * 0.502 + 32 * 0.498 is about 116; mode 1 takes the source whole, as
  // premultiplied, and gives about 216. Alpha comes to 128 + 255 * 127 / 255 = 255 in both. Mode 2
  // ignores the target.
  const Case cases[] = {
      {0, mix(sa, 1, 255, 1 - a), mix(sr, a, 0x20, 1 - a), mix(sg, a, 0x40, 1 - a), mix(sb, a, 0x60, 1 - a)},
      {1, mix(sa, 1, 255, 1 - a), mix(sr, 1, 0x20, 1 - a), mix(sg, 1, 0x40, 1 - a), mix(sb, 1, 0x60, 1 - a)},
      {2, sa, sr, sg, sb},
  };
  Ref<T3DTexture> t = MakeTexture(0, 1, 1, {src});
  const TRect all{0, 0, kSize, kSize};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Mode));
    renderer->Clear(std::span(&all, 1), 1, dst);
    Ref<TDrawOperator> s = Shader(DXPSTexture, c.Mode);
    DrawQuad(t.get(), s.get(), 0, 0, 2, 2);
    auto b = ReadBack(c.Mode == 0 ? "blend0" : "");
    const uint32_t p = PixelOf(*b, 0, 0);
    // A difference of one step is allowed, since the rounding of the blend is left to the driver.
    EXPECT_NEAR(int(p >> 24), c.A, 1);
    EXPECT_NEAR(int((p >> 16) & 0xFF), c.R, 1);
    EXPECT_NEAR(int((p >> 8) & 0xFF), c.G, 1);
    EXPECT_NEAR(int(p & 0xFF), c.B, 1);
  }
}

TEST_F(OffscreenRenderer, SamplerFiltersAndAddressModes) {
  // Columns 0 and 1 of a 2 x 2 texture, drawn over four columns with u from 0 to 2.
  Ref<T3DTexture> t = MakeTexture(0, 2, 2, {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF});
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  struct Case {
    uint8_t Address;
    uint8_t Col[4];
  };
  // The pixel centres fall at u = 0.25, 0.75, 1.25 and 1.75, and the modes differ only beyond 1:
  // mode 0 repeats (black, white), mode 1 holds the edge (white, white) and mode 2 mirrors (white,
  // black).
  const Case cases[] = {{0, {0, 255, 0, 255}}, {1, {0, 255, 255, 255}}, {2, {0, 255, 255, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Address));
    t->SetAddressMode(c.Address, c.Address);
    DrawQuad(t.get(), copy.get(), 0, 0, 4, 1, 0, 0, 2, 1);
    auto b = ReadBack();
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelOf(*b, x, 0) & 0xFF, c.Col[x]) << x;
  }
  // Linear filtering between the two columns, clamped at the edges.
  t->SetAddressMode(1, 1);
  t->SetFilter(1);
  DrawQuad(t.get(), copy.get(), 0, 0, 4, 1);
  auto b = ReadBack("linear");
  // With u from 0 to 1 the centres lie at -0.25, 0.25, 0.75 and 1.25 texels from the first texel's
  // centre. The outer two clamp to 0 and 255, the inner two mix to 255 * 0.25 = 64 and 255 * 0.75
  // = 191.
  const int expected[4] = {0, 64, 191, 255};
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(int(PixelOf(*b, x, 0) & 0xFF), expected[x], 1) << x;
  uint8_t f;
  t->GetFilter(f);
  EXPECT_EQ(f, 1);
  // How an anisotropic filter weighs texels is the driver's; it still filters.
  t->SetAnisotropic(true);
  DrawQuad(t.get(), copy.get(), 0, 0, 4, 1);
  b = ReadBack();
  // Pixel 1 lies between the black and the white column, so a filtered value must be strictly
  // between them, whatever the weights.
  EXPECT_GT(int(PixelOf(*b, 1, 0) & 0xFF), 0);
  EXPECT_LT(int(PixelOf(*b, 1, 0) & 0xFF), 255);
}

// A shader that shows its first two float parameters as red and green.
const char* kParamShader =
    "layout(std140) uniform PSConst0 { vec4 Params[1]; };\nin vec4 vTexCoord;\nin vec4 vColor;\n"
    "out vec4 SV_Target;\nvoid main() { SV_Target = vec4(Params[0].x, Params[0].y, 0.0, 1.0); }\n";

TEST_F(OffscreenRenderer, ShaderParamsUploadWhenTheLastArrivesAlsoAfterTheFirstDraw) {
  // The last argument is the number of float parameters; the constant buffer is made once the one
  // with the highest index, here 1, has been set.
  Ref<TDrawOperator> s = Shader(MakeShaderCode('P', kParamShader), 2, 2);
  auto* shader = static_cast<TDX11Shader*>(s.get());
  ASSERT_TRUE(renderer->SetPixelShader(s.get()));
  // Drawing while no parameter is set must work and must not keep the later values from reaching
  // the shader.
  DrawQuad(nullptr, s.get(), 0, 0, 2, 2);  // before any parameter
  const float half[] = {0.5f}, one[] = {1.0f};
  ASSERT_TRUE(renderer->SetShaderParams(0, half));
  // Index 0 alone only stores the value; no buffer exists until index 1 follows.
  EXPECT_FALSE(shader->PSConstBuffer);
  ASSERT_TRUE(renderer->SetShaderParams(1, one));
  ASSERT_TRUE(shader->PSConstBuffer);
  EXPECT_TRUE(renderer->SetShaderParams(5, one));  // beyond the count: ignored
  DrawQuad(nullptr, s.get(), 0, 0, 2, 2);
  auto b = ReadBack();
  // 0.5 * 255 = 127.5 is stored as 0x80 in red, and 1.0 as 0xFF in green.
  EXPECT_EQ(PixelOf(*b, 0, 0), 0xFF80FF00u);
  renderer->SetPixelShader(nullptr);
}

// A draw leaves the slots, colours and buffers the one before it set as they were: what each draw
// is given is what it shows, when it asks for a unit no draw used before, gives its corners their
// own colours, or changes its shader's parameters between draws.
TEST_F(OffscreenRenderer, EachDrawShowsWhatItWasGivenAfterTheDrawBefore) {
  Ref<T3DTexture> red = MakeTexture(0, 1, 1, {0xFFFF0000}), green = MakeTexture(0, 1, 1, {0xFF00FF00});
  Ref<TDrawOperator> first = Shader(DXPSTexture, 2);
  // Samples unit 1 only, which the first draw left unused, so green appears only if the second
  // texture is really bound there.
  Ref<TDrawOperator> second = Shader(MakeShaderCode('P', "uniform sampler2D tex1;\nin vec4 vTexCoord;\nout vec4 SV_Target;\n"
                                                         "void main() { SV_Target = texture(tex1, vTexCoord.xy); }\n"), 2);
  DrawQuad(red.get(), first.get(), 0, 0, 4, 4);
  T3DTexture* both[] = {red.get(), green.get()};
  TVertexParams v[6];
  QuadVertices(v, 4, 0, 8, 4);
  ASSERT_TRUE(list->SetVertices(0, v, 0, 6));
  ASSERT_TRUE(renderer->Draw(both, 2, list.get(), second.get()));

  // One triangle of the quad in each colour, the first corner of no colour at all.
  Ref<TDrawOperator> colours = Shader(MakeShaderCode('P', "in vec4 vColor;\nout vec4 SV_Target;\n"
                                                          "void main() { SV_Target = vColor; }\n"), 2);
  QuadVertices(v, 0, 8, 4, 12);
  // The first triangle is fully transparent; the second runs from two blue corners to a green one.
  // A colour carried over from the textured draws would show in either.
  const uint32_t corner[6] = {0, 0, 0, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00};
  for (int i = 0; i < 6; ++i) v[i].Color = corner[i];
  ASSERT_TRUE(list->SetVertices(0, v, 0, 6));
  ASSERT_TRUE(renderer->Draw({}, 0, list.get(), colours.get()));

  Ref<TDrawOperator> params = Shader(MakeShaderCode('P', kParamShader), 2, 2);
  ASSERT_TRUE(renderer->SetPixelShader(params.get()));
  const float one[] = {1.0f}, zero[] = {0.0f};
  // The same shader is drawn twice with its two parameters swapped, giving red at x = 8 and green
  // at x = 12. Both draws showing one colour would mean that the buffer was not refreshed between
  // them.
  for (float x : {8.0f, 12.0f}) {
    ASSERT_TRUE(renderer->SetShaderParams(0, x < 10 ? one : zero));
    ASSERT_TRUE(renderer->SetShaderParams(1, x < 10 ? zero : one));
    DrawQuad(nullptr, params.get(), x, 8, x + 4, 12);
  }
  renderer->SetPixelShader(nullptr);

  // Read back only after the last draw, so a later draw that disturbs an earlier area is caught
  // too.
  auto b = ReadBack("each_draw");
  EXPECT_EQ(PixelOf(*b, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(PixelOf(*b, 5, 1), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(*b, 0, 11), 0u);           // below the diagonal: the first three corners
  EXPECT_NE(PixelOf(*b, 3, 8) & 0xFF, 0u);     // above it: blue into green
  EXPECT_EQ(PixelOf(*b, 3, 8) >> 16, 0xFF00u);  // opaque, no red
  EXPECT_EQ(PixelOf(*b, 9, 9), 0xFFFF0000u);
  EXPECT_EQ(PixelOf(*b, 13, 9), 0xFF00FF00u);
}

TEST_F(OffscreenRenderer, PixelShaderOverrideSparesTheClearFill) {
  Ref<T3DTexture> t = MakeTexture(0, 1, 1, {0xFF0000FF});
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  Ref<TDrawOperator> red = Shader(MakeShaderCode('P', "out vec4 SV_Target;\nvoid main() { SV_Target = vec4(1, 0, 0, 1); }\n"), 2);
  // A shader set this way takes the place of the one passed to Draw, until null is set again.
  renderer->SetPixelShader(red.get());
  DrawQuad(t.get(), copy.get(), 0, 0, 2, 2);
  const TRect part{4, 0, 6, 2};
  // Clearing part of the target must give its own colour even while the override is active; red
  // here would mean that the clear went through the override.
  renderer->Clear(std::span(&part, 1), 1, 0xFF00FF00);
  renderer->SetPixelShader(nullptr);
  DrawQuad(t.get(), copy.get(), 8, 0, 10, 2);
  auto b = ReadBack("override");
  EXPECT_EQ(PixelOf(*b, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelOf(*b, 4, 0), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(*b, 8, 0), 0xFF0000FFu);
}

TEST_F(OffscreenRenderer, WorldAndViewReachTheShaderWithTheProjection) {
  Ref<T3DTexture> t = MakeTexture(0, 1, 1, {0xFFFFFFFF});
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  // The translation stands in the fourth row, so a corner is moved by 10 pixels in x.
  const float shift[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}};
  ASSERT_TRUE(renderer->SetTransform(0, shift));
  // Setting index 0 alone changes nothing yet: the quad still lands at the origin. The shift shows
  // only after indices 1 and 2 have been set as well.
  DrawQuad(t.get(), copy.get(), 0, 0, 2, 2);
  auto b = ReadBack();
  EXPECT_EQ(PixelOf(*b, 0, 0), 0xFFFFFFFFu);  // not moved yet
  const float id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float p[4][4];
  PixelProjection(p, kSize, kSize);
  renderer->SetTransform(1, id);
  renderer->SetTransform(2, p);
  const TRect all{0, 0, kSize, kSize};
  renderer->Clear(std::span(&all, 1), 1, 0xFF000000);
  DrawQuad(t.get(), copy.get(), 0, 0, 2, 2);
  b = ReadBack();
  EXPECT_EQ(PixelOf(*b, 0, 0), 0xFF000000u);
  EXPECT_EQ(PixelOf(*b, 10, 0), 0xFFFFFFFFu);
  // Valid indices are 0 to 2; the next one asserts.
  EXPECT_THROW(renderer->SetTransform(3, id), EAssertionFailed);
}

TEST_F(OffscreenRenderer, UnlockLandsAtTheLockedRectangle) {
  Ref<T3DTexture> t = MakeTexture(0, 4, 4, std::vector<uint32_t>(16, 0xFF000000));
  // The rectangle is left, top, right, bottom, so the locked bitmap is 2 x 2 and has coordinates
  // of its own from 0, 0. Unlock has to put it back at columns 1 and 2, rows 2 and 3.
  Ref<TBitmap> part = t->GetSurface(0)->Lock({1, 2, 3, 4}, false);
  ASSERT_EQ(part->Width, 2);
  ASSERT_EQ(part->Height, 2);
  static_cast<TSysBitmap*>(part.get())->FillRect({0, 0, 2, 2}, 0xFFFFFFFF);
  ASSERT_TRUE(t->GetSurface(0)->Unlock(part));
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  DrawQuad(t.get(), copy.get(), 0, 0, 4, 4);
  auto b = ReadBack();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelOf(*b, x, y), x >= 1 && x < 3 && y >= 2 ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
}

TEST_F(OffscreenRenderer, PremultipliedShadersGiveBlackWhereAlphaIsZero) {
  // One fully transparent texel and one at half alpha whose red, 0x40, is already multiplied by
  // it.
  Ref<T3DTexture> t = MakeTexture(0, 2, 1, {0x00000000, 0x80400000});
  const TRect all{0, 0, kSize, kSize};
  for (const TByteString* code : {&DXPSTextureColorPremul, &DXPSTextureAlphaPremul}) {
    // A green background shows whether the transparent texel was written as zero or the pixel was
    // left alone.
    renderer->Clear(std::span(&all, 1), 1, 0xFF00FF00);
    Ref<TDrawOperator> s = Shader(*code, 2);
    DrawQuad(t.get(), s.get(), 0, 0, 2, 1, 0, 0, 1, 1, 0xFFFFFFFF);
    auto b = ReadBack();
    // Zero alpha must give exactly zero in every channel, although the quad's own colour is white.
    EXPECT_EQ(PixelOf(*b, 0, 0), 0u);
    EXPECT_NEAR(int((PixelOf(*b, 1, 0) >> 16) & 0xFF), 0x40, 1);
  }
}

TEST_F(OffscreenRenderer, TexturesKnowTheirLevelsSizesAndLayouts) {
  Ref<T3DTexture> mipped = renderer->CreateTexture(0, {16, 8}, {16, 8}, true);
  // The longer side is halved down to one: 16, 8, 4, 2, 1 make five levels.
  EXPECT_EQ(mipped->GetLevelCount(), 5);
  // A level's surface reports the size of the whole texture, not its own reduced one.
  EXPECT_EQ(mipped->GetSurface(3)->GetSize(), (TSize{16, 8}));
  Ref<T3DTexture> target = renderer->CreateTexture(1, {16, 8}, {16, 8}, true);
  // Format 1 is a render target here and gets a single level even though mipmaps were asked for.
  EXPECT_EQ(target->GetLevelCount(), 1);
  T3DSurface* back = nullptr;
  renderer->GetDefaultRenderTarget(back);
  EXPECT_EQ(back->GetPixelFormat(), pfA8R8G8B8);
  // A colour texture is sampled only once something was uploaded into it.
  EXPECT_FALSE(static_cast<TDX11Texture*>(mipped.get())->ShaderView);
  // Rendering into a target texture and reading it back.
  ASSERT_TRUE(renderer->SetRenderTarget(target->GetSurface(0), false));
  const TRect all{0, 0, 16, 8};
  renderer->Clear(std::span(&all, 1), 1, 0xFF336699);
  auto b = MakeRef<TDirectBitmap>(16, 8, pfA8R8G8B8);
  ASSERT_TRUE(target->GetSurface(0)->ReadPixels(b.get()));
  EXPECT_EQ(PixelOf(*b, 15, 7), 0xFF336699u);
  // Null goes back to the default target, so nothing later draws into the texture.
  renderer->SetRenderTarget(nullptr, false);
}

// Limiting the levels a texture samples binds it on the upload unit; the draw after it still
// binds its own texture on the unit it samples, not on the one the limit left active.
TEST_F(OffscreenRenderer, ADrawAfterALevelLimitSamplesItsOwnTexture) {
  Ref<T3DTexture> red = MakeTexture(0, 2, 2, std::vector<uint32_t>(4, 0xFFFF0000));
  Ref<T3DTexture> green = MakeTexture(0, 2, 2, std::vector<uint32_t>(4, 0xFF00FF00));
  Ref<T3DTexture> limited = renderer->CreateTexture(0, {16, 8}, {16, 8}, true);
  const TRect all{0, 0, kSize, kSize};
  ASSERT_TRUE(renderer->Clear(std::span(&all, 1), 1, 0xFF000000));
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  DrawQuad(red.get(), copy.get(), 0, 0, 8, 8);
  // Done between the two draws on purpose: it changes the binding state that the second draw must
  // not rely on.
  limited->SetSampledLevels(1);
  DrawQuad(green.get(), copy.get(), 8, 0, 16, 8);
  auto b = ReadBack();
  EXPECT_EQ(PixelOf(*b, 4, 4), 0xFFFF0000u);
  EXPECT_EQ(PixelOf(*b, 12, 4), 0xFF00FF00u);
}

TEST_F(OffscreenRenderer, IndexBuffersAreReusedAndVertexBuffersGrow) {
  auto* l = static_cast<TDX11VertexList*>(list.get());
  ASSERT_TRUE(l->SetPrimitives(0, 10, 3));
  // A raw pointer is enough, as it is only compared: two primitives fit in the buffer made for
  // ten, so the same object must stay.
  TDXIndexList* first = l->IndexBuffer.get();
  ASSERT_TRUE(l->SetPrimitives(0, 2, 3));
  EXPECT_EQ(l->IndexBuffer.get(), first);
  TVertexParams v[6] = {};
  ASSERT_TRUE(l->SetVertices(0, std::span(v, 4), 0, 4));
  EXPECT_EQ(l->VertexBuffer->ElementCount, 4);
  // Four vertices made a buffer of four; six do not fit, so it is replaced by a larger one.
  ASSERT_TRUE(l->SetVertices(0, v, 0, 6));
  EXPECT_EQ(l->VertexBuffer->ElementCount, 6);
  // The third argument is the offset into the source: 2 + 6 goes past its six vertices and
  // asserts.
  EXPECT_THROW(l->SetVertices(0, v, 2, 6), EAssertionFailed);
  // Written from a later start, the vertices beyond the buffer's room are dropped, not written past it.
  ASSERT_TRUE(l->SetVertices(4, v, 0, 6));
  // A negative start is accepted as well, and neither call changes the buffer's size.
  ASSERT_TRUE(l->SetVertices(-1, v, 0, 6));
  EXPECT_EQ(l->VertexBuffer->ElementCount, 6);
}

TEST_F(OffscreenRenderer, FailuresAreLoggedWithTheirCodes) {
  LogCapture log;
  // The result is true for a failure. Every code but 0 tested here counts as one, even the
  // positive 1, and each failure writes a log line.
  EXPECT_TRUE(CheckDX11Result(plat::gpu::kE_INVALIDARG));
  EXPECT_TRUE(CheckDX11Result(1));
  EXPECT_FALSE(CheckDX11Result(0));
  // A 64 x 64 texture at four bytes a pixel needs 16384 bytes, far above this budget, so its
  // creation runs out of memory.
  renderer->DXDevice->D3DDevice->SetMemoryBudget(1024);
  Ref<T3DTexture> big = renderer->CreateTexture(0, {64, 64}, {64, 64}, false);
  renderer->DXDevice->D3DDevice->SetMemoryBudget(0);
  // A failed creation still returns a texture, but one without levels, so callers must look at the
  // level count and not only for null.
  EXPECT_EQ(big->GetLevelCount(), 0);
  Ref<T3DTexture> huge = renderer->CreateTexture(0, {1 << 20, 1}, {1 << 20, 1}, false);
  // The codes are logged with their top bit flipped: 0x80070057 appears as 0x00070057 = 458839,
  // and 1 as 0x80000001 = -2147483647. The third line is the out-of-memory code 0x8007000E, the
  // fourth the invalid argument for the width of 1 << 20.
  EXPECT_EQ(log.Lines, (std::vector<UString>{u"DX11Error code= 458839", u"DX11Error code= -2147483647",
                                             u"DX11Error code= 458766", u"DX11Error code= 458839"}));
}

TEST_F(OffscreenRenderer, LostDeviceAndForeignWindowAreNoticed) {
  EXPECT_FALSE(renderer->IsDeviceLost());
  device->WindowHandle += 1000;
  EXPECT_TRUE(renderer->IsDeviceLost());
  // The handle is put back first, so that the next check sees the lost device alone.
  device->WindowHandle -= 1000;
  renderer->DXDevice->D3DDevice->SimulateDeviceLoss();
  EXPECT_TRUE(renderer->IsDeviceLost());
}

TEST_F(OffscreenRenderer, ShaderFilesComeOnlyFromTheConfiguredFolder) {
  // A folder with the vertex stage and one pixel shader in it, and a file beside the folder.
  const std::string root = ReviewFolder("qel-shader-folder");
  std::filesystem::create_directories(root + "shaders");
  for (const char* name : {"shaders/color.glsl", "shaders/ok.glsl", "secret.glsl"})
    std::ofstream(root + name) << "void main() {}\n";
  // The shader code given here is only a file name. A null operator and a compile that is not
  // marked Ok both count as not compiled.
  auto compiled = [&](const char* name) {
    Ref<TDrawOperator> s = Shader(TByteString(std::string_view(name)), 0);
    return s && static_cast<TDX11Shader*>(s.get())->CodePair.Ok != 0;
  };
  {
    // No folder set: nothing is read, not even the vertex stage.
    LogCapture log;
    EXPECT_FALSE(compiled("ok.glsl"));
    EXPECT_TRUE(log.Has(u"Shader compiled Error: File not Found: \"color.glsl\""));
  }
  // From here to the end of the test the folder is set, so color.glsl is found and ok.glsl
  // compiles with it.
  qeltest::ScopedHook<UString> folder(ShaderSourceFolder, Utf8ToU(root + "shaders"));
  EXPECT_TRUE(compiled("ok.glsl"));
  // The names step out with either slash, go into a subfolder, are the parent itself, or do not
  // exist. As secret.glsl really lies beside the folder, its failure shows that the path was
  // refused and not just empty.
  for (const char* name : {"../secret.glsl", "..\\secret.glsl", "sub/ok.glsl", "..", "missing.glsl"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_FALSE(compiled(name));
    EXPECT_FALSE(log.Lines.empty());
  }
}

TEST_F(OffscreenRenderer, DeviceResizesItsRendererOnce) {
  LogCapture log;
  static_cast<TRendererDevice*>(device.get())->SetSize(32, 16);
  static_cast<TRendererDevice*>(device.get())->SetSize(32, 16);
  // Two calls but one line: a repeated size must not rebuild the renderer again.
  EXPECT_EQ(log.Lines, std::vector<UString>{u"Reinit with Size= 32, 16"});
  renderer->BeginScene();
  renderer->SetViewport({0, 0, 32, 16}, 0, 1);
  const TRect all{0, 0, 32, 16};
  renderer->Clear(std::span(&all, 1), 1, 0xFF0000FF);
  renderer->EndScene();
  auto b = MakeRef<TDirectBitmap>(32, 16, pfA8R8G8B8);
  T3DSurface* back = nullptr;
  renderer->GetDefaultRenderTarget(back);
  ASSERT_TRUE(back->ReadPixels(b.get()));
  // The last pixel of the new size shows that the back buffer itself was resized, not only the
  // numbers.
  EXPECT_EQ(PixelOf(*b, 31, 15), 0xFF0000FFu);
}

// ---- the abstract layer ----------------------------------------------------------------------------

class CountingRenderer : public T3DRenderer {
 public:
  using T3DRenderer::T3DRenderer;
  // The one thing the stub records. Its other overrides return fixed answers and exist so that the
  // abstract class can be created without a GPU.
  int Resizes = 0;
  void Resize() override { ++Resizes; }
  bool BeginScene() override { return true; }
  bool EndScene() override { return true; }
  bool Present(const TRect&, intptr_t, const TRect&, intptr_t, int32_t) override { return true; }
  bool Clear(std::span<const TRect>, int32_t, uint32_t) override { return true; }
  bool IsDeviceLost() override { return false; }
  bool SetRenderTarget(T3DSurface*, bool) override { return true; }
  bool SetRenderTargets(std::span<T3DSurface* const>, int32_t) override { return true; }
  T3DSurface* GetRenderTarget() override { return nullptr; }
  bool GetDefaultRenderTarget(T3DSurface*&) override { return false; }
  bool SetViewport(const TRect&, float, float) override { return true; }
  bool Draw(std::span<T3DTexture* const>, int32_t, T3DVertexList*, TDrawOperator*) override { return true; }
  bool SetTexture(int32_t, T3DTexture*) override { return true; }
  Ref<T3DTexture> CreateTexture(uint8_t, TSize, TSize, bool) override { return nullptr; }
  Ref<T3DTexture> CreateVolumeTexture(int32_t, int32_t, int32_t) override { return nullptr; }
  Ref<T3DVertexList> CreateVertexList(int32_t, uint8_t, int32_t) override { return nullptr; }
  bool CopyRects(T3DSurface*, T3DSurface*, std::span<const TRect>, std::span<const TRect>, int32_t) override {
    return false;
  }
  bool SetTransform(uint8_t, const TMatrix4&) override { return true; }
  bool SetCulling(bool) override { return true; }
  TFloatPoint GetPixelCenterOffset() override { return {}; }
  Ref<TDrawOperator> CreatePixelShader(const TByteString&, uint8_t, int32_t) override { return nullptr; }
  bool SetPixelShader(TDrawOperator*) override { return true; }
  bool SetShaderParams(int32_t, std::span<const float>) override { return true; }
};

TEST(DrawDevice, SetBoundsResizesOnlyOnChange) {
  auto device = MakeRef<TDrawDevice>(7);
  auto r = MakeRef<CountingRenderer>(device.get());
  device->SetBounds({0, 0, 10, 10}, {0, 0}, 0);
  device->SetBounds({0, 0, 10, 10}, {0, 0}, 0);
  EXPECT_EQ(r->Resizes, 1);
  // The size is unchanged, but a new offset alone also brings a resize.
  device->SetBounds({0, 0, 10, 10}, {5, 5}, 0);
  EXPECT_EQ(r->Resizes, 2);
  device->SetBounds({0, 0, 0, 0}, {5, 5}, 0);
  device->SetBounds({3, 3, 1, 1}, {5, 5}, 0);
  // The empty and the 1 x 1 rectangle together add only one resize, from 2 to 3.
  EXPECT_EQ(r->Resizes, 3);
  TRect screen;
  device->SetBounds({0, 0, 10, 20}, {5, 6}, 0);
  device->GetScreenRect(screen);
  // The screen rectangle is the offset plus the size: 5 + 10 = 15 and 6 + 20 = 26.
  EXPECT_EQ(screen, (TRect{5, 6, 15, 26}));
}

TEST(DrawDevice, DisposedDeviceLeavesRenderersAlive) {
  auto device = MakeRef<TDrawDevice>(7);
  auto a = MakeRef<CountingRenderer>(device.get());
  auto b = MakeRef<CountingRenderer>(device.get());
  // The renderers hold no counted reference, so this destroys the device, which must first clear
  // the pointer in each of them.
  device.reset();
  EXPECT_EQ(a->Device, nullptr);
  EXPECT_EQ(b->Device, nullptr);
  a.reset();  // touches no freed device
}

TEST(DrawDevice, MonitorForRectTakesTheLargestOverlap) {
  const TRect monitors[] = {{0, 0, 100, 100}, {100, 0, 200, 100}};
  struct Case {
    TRect Rect;
    int32_t Monitor;
  };
  // The first rectangle has 20 columns on monitor 0 and 30 on monitor 1. The second has 50 on
  // each, and a tie goes to the earlier one. One that touches no monitor also gives 0.
  const Case cases[] = {{{80, 0, 130, 10}, 1}, {{50, 0, 150, 10}, 0}, {{300, 300, 310, 310}, 0}, {{150, 0, 160, 10}, 1}};
  for (const Case& c : cases) EXPECT_EQ(MonitorForRect(c.Rect, monitors), c.Monitor);
}

TEST(DX11Engine, AvailabilityAndRendererForAnUnsizedDevice) {
  ASSERT_TRUE(Create3DEngineHook);
  Ref<T3DEngine> engine = Create3DEngineHook();
  EXPECT_EQ(engine->GetEngineKind(0), 2);
  // A missing device fails the test rather than skipping it, and the macro returns, so nothing
  // below runs without one.
  if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
  EXPECT_TRUE(engine->IsAvailable());
  Ref<TRendererDevice> device = engine->CreateOffscreenDevice(0, 0);
  EXPECT_EQ(device->WindowHandle, 0u);
  // Without a size the device has no window, and asking for a renderer gives null. SetSize creates
  // the window, after which the same call succeeds.
  EXPECT_FALSE(engine->CreateRenderer(device.get(), 0));
  device->SetSize(16, 16);
  EXPECT_NE(device->WindowHandle, 0u);
  EXPECT_TRUE(engine->CreateRenderer(device.get(), 0));
  UString text;
  engine->GetAdapterDescription(text, u"Vendor", 0);
  EXPECT_FALSE(text.empty());
  engine->GetAdapterDescription(text, u"device", 0);
  // The text still held the vendor, so a key without an answer must empty it rather than leave it
  // as it was.
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(engine->GetAdapterVendorId(u"vendor", 5), 0u);
}

// ---- buffers ------------------------------------------------------------------------------------------

TEST_F(OffscreenRenderer, ConstantBuffersRoundToBlocksAndCheckTypes) {
  TDXDevice* d = renderer->DXDevice.get();
  TDXParamsList l68, l64, empty;
  const TDXParamType t68[] = {dxpt_Matrix, dxpt_Float}, t64[] = {dxpt_Matrix};
  MakeParamsList(l68, t68);
  MakeParamsList(l64, t64);
  MakeParamsList(empty, {});
  auto b68 = MakeRef<TDXConstantBuffer>(d, l68);
  auto b64 = MakeRef<TDXConstantBuffer>(d, l64);
  // A matrix and a float take 64 + 4 = 68 bytes and round up to two blocks of 64, while 64 bytes
  // fill one block exactly.
  EXPECT_EQ(b68->Buffer->Desc.ByteWidth, 128u);
  EXPECT_EQ(b64->Buffer->Desc.ByteWidth, 64u);
  auto none = MakeRef<TDXConstantBuffer>(d, empty);
  // An empty list yields an object without a usable buffer: Ok is false, and setting a value
  // asserts.
  EXPECT_FALSE(none->Ok);
  EXPECT_THROW(none->SetFloat(0, 1), EAssertionFailed);
  ASSERT_TRUE(b64->Map());
  // A buffer that is already mapped cannot be mapped again until Unmap.
  EXPECT_FALSE(b64->Map());
  const float m[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  b64->SetMatrix(0, m, true);
  // The last argument of SetMatrix transposes, so the second float in memory is the first of row
  // two, 5, instead of 2.
  EXPECT_EQ(reinterpret_cast<float*>(b64->Mapped)[1], 5.0f);
  // Parameter 0 is declared as a matrix, and writing a float there asserts on the type.
  EXPECT_THROW(b64->SetFloat(0, 1), EAssertionFailed);
  EXPECT_TRUE(b64->Unmap());
}

TEST_F(OffscreenRenderer, VertexColumnsStopAtTheBufferEnd) {
  TDXParamsList l;
  const TDXParamType t[] = {dxpt_Vector4, dxpt_Vector4};
  MakeParamsList(l, t);
  auto b = MakeRef<TDXVertexList>(renderer->DXDevice.get(), l, 3);
  ASSERT_TRUE(b->Map());
  // Two vectors of 16 bytes for each of three vertices make 96 bytes. They are zeroed so that an
  // untouched column reads as 0.
  std::memset(b->Mapped, 0, 96);
  const TVector4 values[] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
  // Writes column 1 from vertex 1 on. Only vertices 1 and 2 are left, so the third value is
  // dropped.
  b->SetVector4Column(1, 1, values, 3);
  const float* f = reinterpret_cast<float*>(b->Mapped);
  // Column 1 of vertex n starts at float n * 8 + 4, which gives 4, 12 and 20 for the three
  // vertices.
  EXPECT_EQ(f[4], 0.0f);
  EXPECT_EQ(f[12], 1.0f);
  EXPECT_EQ(f[20], 2.0f);
  b->Unmap();
}

// ---- another thread's uploads ------------------------------------------------------------------------

class OffscreenRendererThreaded : public OffscreenRenderer {};

TEST_F(OffscreenRendererThreaded, WorkerThreadFillsATextureTheUiThreadDraws) {
  Ref<T3DTexture> t;
  std::thread worker([&] {
    // The lock is held for the whole creation and upload, because the UI thread uses the same
    // device.
    DX11Lock lock;
    t = MakeTexture(0, 2, 2, {0xFF112233, 0xFF112233, 0xFF112233, 0xFF112233});
  });
  // Joining first makes both the pointer and the uploaded pixels visible to this thread before it
  // draws.
  worker.join();
  ASSERT_TRUE(t);
  Ref<TDrawOperator> copy = Shader(DXPSTexture, 2);
  DrawQuad(t.get(), copy.get(), 0, 0, 4, 4);
  auto b = ReadBack("worker_texture");
  EXPECT_EQ(PixelOf(*b, 2, 2), 0xFF112233u);
}


// A worker that let go of its contexts at its end can still hold the device's last reference
// when the UI thread has closed it: the device then goes on that thread, outside the device lock,
// and must not take a context there to tidy what its contexts' end frees anyway.
TEST_F(OffscreenRendererThreaded, ADeviceWhoseLastHolderIsAnEndedWorkerGoesQuietly) {
  // A second holder, which keeps the device alive when the renderer and its device are closed
  // below.
  std::shared_ptr<plat::gpu::Device> held = renderer->DXDevice->D3DDevice;
  std::thread worker([&] {
    {
      // Declared first, so it is released last: the texture and the sampler go while the lock is
      // still held, and the thread's contexts are let go only after that.
      DX11Lock lock;
      plat::gpu::TextureDesc desc;
      desc.Width = desc.Height = 4;
      std::shared_ptr<plat::gpu::Texture> made;
      ASSERT_EQ(held->CreateTexture(desc, made), plat::gpu::kS_OK);
      std::shared_ptr<plat::gpu::SamplerState> sampler;
      ASSERT_EQ(held->CreateSamplerState({}, sampler), plat::gpu::kS_OK);
    }
    plat::gpu::ReleaseThreadContexts();
  });
  worker.join();
  // The vertex list and the renderer use the device, so they go before it.
  list.reset();
  renderer.reset();
  device.reset();
  // With one holder left, the reset on the next thread is certain to be the one that destroys the
  // device.
  ASSERT_EQ(held.use_count(), 1);
  std::thread last([&] { held.reset(); });
  last.join();
  EXPECT_FALSE(held);
}

// Debug builds stop a thread that enters a device another thread uses without the device lock:
// two threads inside the driver at once corrupt it without a word.
TEST_F(OffscreenRendererThreaded, EnteringASharedDeviceWithoutTheLockAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#endif
  // Runs the death test in a freshly started copy of the program, since forking a process that
  // already has threads is unreliable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the abort ends only that one; the error output must
  // contain the text given last.
  EXPECT_DEATH(
      {
        std::thread worker([&] {
          plat::gpu::TextureDesc desc;
          desc.Width = desc.Height = 4;
          std::shared_ptr<plat::gpu::Texture> made;
          // The fixture has already used this device on the main thread, so a call from the worker
          // without a DX11Lock is the second thread that the check must stop.
          renderer->DXDevice->D3DDevice->CreateTexture(desc, made);
        });
        worker.join();
      },
      "without the device lock");
}

}  // namespace
}  // namespace qeltest
