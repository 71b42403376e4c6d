// Glyph outlines of a font file through FreeType, as our paths and as FreeType's own grey
// rendering, so that the vector rasterizer can be held against FreeType's (tests and
// benchmarks only; the system itself reaches FreeType through src/platform).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/kvRasterizerTypes.h"

namespace qel {

constexpr const char* kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TFreeTypeGlyphs {
 public:
  explicit TFreeTypeGlyphs(const char* fontFile) {
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Face(library_, fontFile, 0, &face_) != 0) face_ = nullptr;
  }
  ~TFreeTypeGlyphs() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  TFreeTypeGlyphs(const TFreeTypeGlyphs&) = delete;
  TFreeTypeGlyphs& operator=(const TFreeTypeGlyphs&) = delete;

  bool IsOpen() const { return face_ != nullptr; }

  // The unhinted outline of the character at the pixel size, moved so that its box sits one
  // pixel in from the top-left corner of a Width x Height bitmap. False when there is none.
  bool Load(char32_t ch, int pixels) {
    if (!face_ || FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels)) != 0) return false;
    if (FT_Load_Char(face_, ch, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_Outline* o = &face_->glyph->outline;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE || o->n_points == 0) return false;
    FT_BBox box;
    FT_Outline_Get_CBox(o, &box);
    const FT_Pos left = box.xMin & ~63, bottom = box.yMin & ~63;
    const FT_Pos right = (box.xMax + 63) & ~63, top = (box.yMax + 63) & ~63;
    FT_Outline_Translate(o, 64 - left, 64 - bottom);
    Width = int((right - left) / 64) + 2;
    Height = int((top - bottom) / 64) + 2;
    return true;
  }

  // The loaded outline as a path in bitmap pixels, y growing downwards.
  TPath ToPath() const {
    struct Writer {
      TPath Path;
      float Height;
      void Add(const FT_Vector* v, int32_t command) {
        Path.AddPoint(float(v->x) / 64.0f, Height - float(v->y) / 64.0f, command);
      }
    } w{{}, float(Height)};
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
      static_cast<Writer*>(user)->Add(to, kPathMove);
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
      static_cast<Writer*>(user)->Add(to, kPathLine);
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
      static_cast<Writer*>(user)->Add(control, kPathQuad);
      static_cast<Writer*>(user)->Add(to, kPathQuad);
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
      static_cast<Writer*>(user)->Add(c1, kPathCubic);
      static_cast<Writer*>(user)->Add(c2, kPathCubic);
      static_cast<Writer*>(user)->Add(to, kPathCubic);
      return 0;
    };
    FT_Outline_Decompose(&face_->glyph->outline, &funcs, &w);
    return w.Path;
  }

  // FreeType's anti-aliased coverage of the loaded outline into a cleared Width x Height buffer
  // of one byte per pixel, row 0 at the top.
  void RenderGrey(std::vector<uint8_t>& buffer) const {
    buffer.assign(size_t(Width) * size_t(Height), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(Height);
    bitmap.width = unsigned(Width);
    bitmap.pitch = Width;
    bitmap.buffer = buffer.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(library_, &face_->glyph->outline, &bitmap);
  }

  FT_Library Library() const { return library_; }
  const FT_Outline& Outline() const { return face_->glyph->outline; }

  int Width = 0, Height = 0;

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace qel
