// Test doubles for the transition filters: a tile controller that records every batch and
// triangle, and a small software rasteriser that replays a recording onto a picture so that
// tests can read per-pixel coverage and look at PNGs of the result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render3d/kvTriController.h"

namespace qel::test {

enum class TriangleKind { Alpha, Color, Tex, Color3D, Tex3D };

struct TRecordedTriangle {
  TriangleKind Kind;
  // Alpha: the points; Tex, Tex3D: the texture points; Color: the positions.
  TPointInfo Points[3] = {};
  // Tex: the positions.
  TPointInfo Dest[3] = {};
  // Color3D, Tex3D: the positions.
  T3DPointInfo Dest3D[3] = {};
  TColor32 Colors[3] = {};
};

struct TRecordedBatch {
  int32_t Column, Row;
  bool Textured, Modulate;
  bool Ended = false;
  std::vector<TRecordedTriangle> Triangles;
};

class TRecordingController : public TEffController {
  QEL_CLASS(TRecordingController, TEffController)
  // A grid of columns x rows equal cells over area; the clip rectangle is the area.
  TRecordingController(const TRect& area, int32_t columns, int32_t rows);
  TRect GetClipRect() override { return Clip; }

  // Every batch the cell tiles received, in order (the multi tile hands its cells' pieces on at
  // EndDraw, so alpha triangles arrive here cut along the grid).
  std::vector<TRecordedBatch> Batches;
  TRect Clip;

 protected:
  Ref<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
};

// Every float the filter handed to the tiles, by kind of value.
struct TRecordedValues {
  std::vector<float> Positions;
  // Alphas of alpha and textured triangles; shades of depth-shaded ones.
  std::vector<float> Alphas;
  std::vector<float> Shades;
};
TRecordedValues CollectValues(const TRecordingController& recorder);

struct TRGB {
  float R, G, B;
};
using TPicture = std::function<TRGB(float u, float v)>;

// A picture of floats in 0..1, row 0 at the top.
struct TCanvas {
  int32_t Width, Height;
  std::vector<TRGB> Pixels;

  TCanvas(int32_t width, int32_t height, TRGB fill);
  TRGB& At(int32_t x, int32_t y) { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
  const TRGB& At(int32_t x, int32_t y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
  // 8-bit RGB PNG.
  void WritePng(const std::string& path) const;
};

// Draws the recording over the canvas as the drawing manager would: alpha and textured
// triangles sample `through` and blend with their vertex alphas (each truncated to an integer,
// low 8 bits kept, as the tile does); depth-shaded triangles sample it modulated by the shade;
// colour triangles are flat. Later triangles cover earlier ones. Pixel centres are sampled with a
// top-left fill rule, so shared edges are covered once. With a focal distance above 0, positions
// with depth are seen in perspective from that distance in front of the canvas' centre (depth 0
// unchanged, deeper points drawn towards the centre); otherwise depth is ignored.
void Replay(const TRecordingController& recorder, TCanvas& canvas, const TPicture& through, float focal = 0.0f);

// The new slide's share of every pixel: white drawn through the filter over black.
TCanvas CoverageOf(const TRecordingController& recorder, int32_t width, int32_t height);

// Two easily told apart slides for looking at: a blue grid (old) and an orange checkerboard
// with a gradient (new).
TRGB OldSlide(float u, float v);
TRGB NewSlide(float u, float v);

// Folder for PNGs to look at: $QEL_EFFECT_PNG_DIR, or empty when unset (write nothing).
std::string PngFolder();

}  // namespace qel::test
