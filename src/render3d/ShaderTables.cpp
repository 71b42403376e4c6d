/*
 * Builds the pixel shader tables at start-up from compact rows. A row names a shared GLSL body and
 * the defines that select its variant; Build puts defines, prelude and body together and wraps the
 * text as shader code with a sampler map. Lookups by name or position work only between
 * ShaderTablesInit and ShaderTablesDone, as the entries are blank outside that span.
 */
#include "render3d/ShaderTables.h"

#include <string>

#include "render3d/DX11Classes.h"
#include "render3d/ShaderSources.h"

namespace qel {

TPixelShaderEntry PixelShaderTable1[kPixelShaderTable1Count];
TPixelShaderEntry PixelShaderTable2[kPixelShaderTable2Count];

namespace {

// One sampler for every texture unless a table row says otherwise.
constexpr uint8_t kOneSampler[] = {0, 0, 0, 0, 0};
// The video shaders have three samplers, one per plane; the colour cubes read with the luma's.
constexpr uint8_t kPlaneSamplers[] = {0, 1, 2, 0, 0};

// A row of the tables before its text is put together. Defines must not be null, since Build makes
// a string view of it; use "" for none.
struct Source {
  std::string_view Name;
  uint8_t BlendMode;
  int32_t ParamCount;
  const char* Defines;  // "A B" becomes "#define A" and "#define B"
  const char* Body;
  std::span<const uint8_t> SamplerMap;  // empty: texture k samples with sampler k
};

// Turns a row into an entry. "CURVES PREMULTIPLIED" gives two define lines: the first pass cuts at
// the space, the second finds none, takes the rest and ends the loop.
TPixelShaderEntry Build(const Source& s) {
  std::string text;
  std::string_view defines = s.Defines;
  while (!defines.empty()) {
    const size_t space = defines.find(' ');
    text += "#define " + std::string(defines.substr(0, space)) + "\n";
    defines = space == std::string_view::npos ? std::string_view() : defines.substr(space + 1);
  }
  // The defines come first, so conditionals in the prelude and in the body can both see them.
  text += kGlsl_ps_table_prelude;
  text += s.Body;
  return {s.Name, s.BlendMode, s.ParamCount, MakeShaderCode('P', text, s.SamplerMap)};
}

}  // namespace

const TPixelShaderEntry* FindPixelShader(std::string_view name) {
  // Unnamed passes have an empty name, so an empty query would otherwise return the first of them.
  if (name.empty()) return nullptr;
  for (const TPixelShaderEntry& e : PixelShaderTable1)
    if (e.Name == name) return &e;
  for (const TPixelShaderEntry& e : PixelShaderTable2)
    if (e.Name == name) return &e;
  return nullptr;
}

void ShaderTablesInit() {
  // With one, all textures share sampler 0. The default-constructed own is an empty map, which
  // gives texture k its own sampler k.
  const std::span<const uint8_t> one(kOneSampler), own, planes(kPlaneSamplers);
  // Users bind entries by position, so the order of rows is part of the interface. Keep the count
  // in step: extra rows do not compile, and missing ones would leave Defines null for Build.
  const Source table1[kPixelShaderTable1Count] = {
      {"unsharp", 1, 1, "", kGlsl_ps_unsharp, one},
      {"", 1, 2, "", kGlsl_ps_blur_pass, one},
      {"", 1, 2, "ALONG_V", kGlsl_ps_blur_pass, one},
      {"", 1, 1, "", kGlsl_ps_blur_combine, own},
      {"premul3", 0, 1, "", kGlsl_ps_premul3, own},
      {"premul4", 1, 1, "", kGlsl_ps_premul4, one},
      {"color_grading", 0, 1, "", kGlsl_ps_color_grade, one},
      {"color_grade_linear", 0, 1, "CURVES", kGlsl_ps_color_grade, one},
      {"color_grade_prem", 1, 1, "PREMULTIPLIED", kGlsl_ps_color_grade, one},
      {"color_grade_linear_prem", 1, 1, "CURVES PREMULTIPLIED", kGlsl_ps_color_grade, one},
      {"motion_blur", 0, 1, "", kGlsl_ps_motion_blur, own},
      {"", 1, 2, "LINE_MEAN", kGlsl_ps_line, one},
      {"", 1, 2, "LINE_MAX", kGlsl_ps_line, one},
      {"", 1, 2, "LINE_MIX", kGlsl_ps_line, one},
      {"", 1, 1, "", kGlsl_ps_binomial, one},
      {"", 2, 1, "ALONG_V", kGlsl_ps_binomial, one},
      {"", 1, 1, "BLEND_SECOND", kGlsl_ps_binomial, one},
      {"", 1, 2, "LINE_MEAN_MAX", kGlsl_ps_line, one},
      {"", 1, 2, "LINE_MEAN_MAX SECOND_SOURCE", kGlsl_ps_line, one},
      {"normalmap", 0, 1, "", kGlsl_ps_normalmap, own},
      {"heightmap", 0, 1, "", kGlsl_ps_heightmap, one},
      {"", 0, 1, "", kGlsl_ps_grain, one},
  };
  // The parameter count of the planes rows follows from their defines: 2 to begin with, one more
  // for DEINTERLACE and one more for CHROMA_KEY, so both together need 4. The cube defines add
  // none.
  const Source table2[kPixelShaderTable2Count] = {
      {"videomask", 0, 1, "", kGlsl_ps_videomask, one},
      {"color_grade_video", 0, 2, "", kGlsl_ps_video, planes},
      {"color_grade_deinter", 0, 3, "DEINTERLACE", kGlsl_ps_video, planes},
      {"color_grade_chromakey", 0, 3, "CHROMA_KEY", kGlsl_ps_video, planes},
      {"color_grade_chroma_deinter", 0, 4, "DEINTERLACE CHROMA_KEY", kGlsl_ps_video, planes},
      {"video_one_cube", 0, 2, "ONE_CUBE", kGlsl_ps_video, planes},
      {"video_one_cube_deinter", 0, 3, "ONE_CUBE DEINTERLACE", kGlsl_ps_video, planes},
      {"video_one_cube_chromakey", 0, 3, "ONE_CUBE CHROMA_KEY", kGlsl_ps_video, planes},
      {"video_one_cube_chroma_deinter", 0, 4, "ONE_CUBE DEINTERLACE CHROMA_KEY", kGlsl_ps_video, planes},
      {"video_no_cube", 0, 2, "NO_CUBE", kGlsl_ps_video, planes},
      {"video_no_cube_deinter", 0, 3, "NO_CUBE DEINTERLACE", kGlsl_ps_video, planes},
      {"video_no_cube_chromakey", 0, 3, "NO_CUBE CHROMA_KEY", kGlsl_ps_video, planes},
      {"video_no_cube_chroma_deinter", 0, 4, "NO_CUBE DEINTERLACE CHROMA_KEY", kGlsl_ps_video, planes},
  };
  for (int32_t i = 0; i < kPixelShaderTable1Count; ++i) PixelShaderTable1[i] = Build(table1[i]);
  for (int32_t i = 0; i < kPixelShaderTable2Count; ++i) PixelShaderTable2[i] = Build(table2[i]);
}

// Blanks the entries in place and frees their code. A pointer from FindPixelShader still points
// into the table but now sees an empty entry, and lookups by name find nothing.
void ShaderTablesDone() {
  for (TPixelShaderEntry& e : PixelShaderTable1) e = TPixelShaderEntry{};
  for (TPixelShaderEntry& e : PixelShaderTable2) e = TPixelShaderEntry{};
}

}  // namespace qel
