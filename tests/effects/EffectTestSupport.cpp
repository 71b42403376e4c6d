/*
 * Records the triangles that effects draw and replays them in software, so tests can check numbers
 * or look at pictures. TRecordingController hands out tiles that append a batch on BeginDraw and
 * fill it until EndDraw. CollectValues flattens the batches into plain number lists, while Replay
 * rasterises them in recorded order onto a TCanvas, taking texture colours from a function of the
 * source coordinates. CoverageOf and the two slide functions supply such pictures, and WritePng
 * saves a canvas.
 */
#include "EffectTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "qelfx/PngFile.h"

namespace qel::test {

namespace {

// Turns draw calls into records in the owner's shared batch list. Triangles go to the last batch
// in that list, so one tile's BeginDraw to EndDraw must finish before another tile begins, or they
// would land in the wrong batch.
class TRecordingTile : public TEffTile {
  QEL_CLASS(TRecordingTile, TEffTile)
  TRecordingTile(TRecordingController* owner, const TRect& rect, int32_t column, int32_t row)
      : TEffTile(owner, rect, column, row), owner_(owner) {}

  void BeginDraw(bool textured, bool modulate) override {
    owner_->Batches.push_back({Column(), Row(), textured, modulate, false, {}});
    open_ = true;
  }
  void DrawTriangle(std::span<const TPointInfo, 3> p) override {
    // The kind tells a reader which arrays of the record were filled; here it is Points alone,
    // whose Value carries the alpha.
    TRecordedTriangle t{TriangleKind::Alpha};
    std::copy(p.begin(), p.end(), t.Points);
    Add(t);
  }
  void DrawColorTriangle(std::span<const TPointInfo, 3> p, std::span<const TColor32, 3> c) override {
    TRecordedTriangle t{TriangleKind::Color};
    std::copy(p.begin(), p.end(), t.Points);
    std::copy(c.begin(), c.end(), t.Colors);
    Add(t);
  }
  void DrawTexTriangle(std::span<const TPointInfo, 3> s, std::span<const TPointInfo, 3> d) override {
    TRecordedTriangle t{TriangleKind::Tex};
    std::copy(s.begin(), s.end(), t.Points);
    std::copy(d.begin(), d.end(), t.Dest);
    Add(t);
  }
  void DrawColorTriangle3D(std::span<const T3DPointInfo, 3> p, std::span<const TColor32, 3> c) override {
    TRecordedTriangle t{TriangleKind::Color3D};
    std::copy(p.begin(), p.end(), t.Dest3D);
    std::copy(c.begin(), c.end(), t.Colors);
    Add(t);
  }
  void DrawTexTriangle3D(std::span<const TPointInfo, 3> s, std::span<const T3DPointInfo, 3> d) override {
    TRecordedTriangle t{TriangleKind::Tex3D};
    std::copy(s.begin(), s.end(), t.Points);
    std::copy(d.begin(), d.end(), t.Dest3D);
    Add(t);
  }
  void EndDraw() override {
    // A badly paired call throws at once, so an effect that breaks the order fails at the faulty
    // call and not later during replay.
    if (!open_) throw std::logic_error("EndDraw without BeginDraw");
    owner_->Batches.back().Ended = true;
    open_ = false;
  }

 private:
  void Add(const TRecordedTriangle& t) {
    if (!open_) throw std::logic_error("triangle outside BeginDraw/EndDraw");
    owner_->Batches.back().Triangles.push_back(t);
  }

  // A plain pointer back to the controller: the tile does not keep it alive, so it must not draw
  // after the controller is gone.
  TRecordingController* owner_;
  bool open_ = false;
};

// Vertex of the rasteriser: position and attributes interpolated linearly across.
struct TVertex {
  float X, Y;
  float Attr[5];  // u, v, alpha (0..255), then two spare
};

// Gives twice the signed area of the triangle a, b, p. For (0,0), (4,0), (0,3) it is 4 * 3 = 12.
// Swapping two points flips the sign, and zero means that p lies on the line through a and b.
double Edge(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// An edge owns the pixel centres that lie exactly on it when it is a top or a left edge (for a
// triangle made counter-clockwise in y-down space, i.e. with a positive area below).
bool OwnsBoundary(const TVertex& a, const TVertex& b) {
  const double dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
  return (dy == 0 && dx < 0) || dy > 0;
}

// Calls plot once for each canvas pixel whose centre the triangle covers, with the attributes
// interpolated there. Either winding is accepted; a triangle with no area or with non-finite
// coordinates draws nothing.
template <class Fn>
void RasterTriangle(TVertex v0, TVertex v1, TVertex v2, int32_t width, int32_t height, Fn&& plot) {
  double area = Edge(v0.X, v0.Y, v1.X, v1.Y, v2.X, v2.Y);
  if (area == 0 || !std::isfinite(area)) return;
  if (area < 0) {
    // Swapping whole vertices reverses the winding and keeps the attributes with their points, so
    // inside is positive for the tests below.
    std::swap(v1, v2);
    area = -area;
  }
  const float minX = std::min({v0.X, v1.X, v2.X}), maxX = std::max({v0.X, v1.X, v2.X});
  const float minY = std::min({v0.Y, v1.Y, v2.Y}), maxY = std::max({v0.Y, v1.Y, v2.Y});
  // The box is a little generous and clipped to the canvas; the edge tests decide which pixels
  // count. A triangle fully outside leaves an empty loop.
  const int32_t x0 = std::max(0, int32_t(std::floor(minX - 0.5f))), x1 = std::min(width - 1, int32_t(std::ceil(maxX)));
  const int32_t y0 = std::max(0, int32_t(std::floor(minY - 0.5f))), y1 = std::min(height - 1, int32_t(std::ceil(maxY)));
  const bool own0 = OwnsBoundary(v1, v2), own1 = OwnsBoundary(v2, v0), own2 = OwnsBoundary(v0, v1);
  for (int32_t y = y0; y <= y1; y++) {
    for (int32_t x = x0; x <= x1; x++) {
      const double px = x + 0.5, py = y + 0.5;
      const double w0 = Edge(v1.X, v1.Y, v2.X, v2.Y, px, py);
      const double w1 = Edge(v2.X, v2.Y, v0.X, v0.Y, px, py);
      const double w2 = Edge(v0.X, v0.Y, v1.X, v1.Y, px, py);
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      // Two triangles on either side of a shared edge run along it in opposite directions, so
      // exactly one of them owns it. Without this a centre on the seam would be blended twice,
      // which shows when alpha is partial.
      if ((w0 == 0 && !own0) || (w1 == 0 && !own1) || (w2 == 0 && !own2)) continue;
      float attr[5];
      // The three weights add up to area, so dividing by it gives a weighted mean; w0 belongs to
      // v0, the corner opposite its edge.
      for (int k = 0; k < 5; k++)
        attr[k] = float((w0 * v0.Attr[k] + w1 * v1.Attr[k] + w2 * v2.Attr[k]) / area);
      plot(x, y, attr);
    }
  }
}

// Drops the fraction and keeps the low byte, so values wrap rather than clamp: 255.9 gives 255,
// but 256 gives 0 and -1 gives 255.
float TileAlpha(float value) { return float(int32_t(value) & 0xFF); }

// Reads red, green and blue from the high to the low byte and ignores the top byte, so a vertex
// colour's alpha has no effect on replay.
TRGB ColorOf(TColor32 c) {
  return {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f};
}

void Blend(TRGB& dst, const TRGB& src, float a) {
  dst.R = src.R * a + dst.R * (1 - a);
  dst.G = src.G * a + dst.G * (1 - a);
  dst.B = src.B * a + dst.B * (1 - a);
}

}  // namespace

// Splits the area into whole-pixel grid lines, one more than there are cells: a width of 100 in 3
// columns gives 0, 33, 66 and 100. Multiplying before dividing keeps the last line exactly on the
// far edge. Columns and rows must be at least 1.
TRecordingController::TRecordingController(const TRect& area, int32_t columns, int32_t rows) : Clip(area) {
  std::vector<float> xs, ys;
  for (int32_t i = 0; i <= columns; i++)
    xs.push_back(float(area.Left + int64_t(area.Right - area.Left) * i / columns));
  for (int32_t i = 0; i <= rows; i++) ys.push_back(float(area.Top + int64_t(area.Bottom - area.Top) * i / rows));
  SetGrid(xs, columns, ys, rows);
}

Ref<TEffTile> TRecordingController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return MakeRef<TRecordingTile>(this, rect, column, row);
}

// Positions mix source and destination coordinates in drawing order, so compare lists from
// recordings with the same sequence of kinds. Value goes to Alphas for the flat kinds and to
// Shades for textured 3D triangles; vertex colours are not collected.
TRecordedValues CollectValues(const TRecordingController& recorder) {
  TRecordedValues v;
  for (const TRecordedBatch& batch : recorder.Batches) {
    for (const TRecordedTriangle& t : batch.Triangles) {
      for (int i = 0; i < 3; i++) {
        switch (t.Kind) {
          case TriangleKind::Alpha:
            v.Positions.insert(v.Positions.end(), {t.Points[i].X, t.Points[i].Y});
            v.Alphas.push_back(t.Points[i].Value);
            break;
          case TriangleKind::Color:
            v.Positions.insert(v.Positions.end(), {t.Points[i].X, t.Points[i].Y});
            break;
          case TriangleKind::Tex:
            v.Positions.insert(v.Positions.end(), {t.Points[i].X, t.Points[i].Y, t.Dest[i].X, t.Dest[i].Y});
            v.Alphas.push_back(t.Points[i].Value);
            break;
          case TriangleKind::Color3D:
            v.Positions.insert(v.Positions.end(), {t.Dest3D[i].X, t.Dest3D[i].Y, t.Dest3D[i].Z});
            break;
          case TriangleKind::Tex3D:
            v.Positions.insert(v.Positions.end(),
                               {t.Points[i].X, t.Points[i].Y, t.Dest3D[i].X, t.Dest3D[i].Y, t.Dest3D[i].Z});
            v.Shades.push_back(t.Points[i].Value);
            break;
        }
      }
    }
  }
  return v;
}

TCanvas::TCanvas(int32_t width, int32_t height, TRGB fill)
    : Width(width), Height(height), Pixels(size_t(width) * size_t(height), fill) {}

// Clamps each channel to 0..1 before scaling, so overshoot cannot wrap in the byte; 0.5 becomes
// 127.5 and is rounded up to 128.
void TCanvas::WritePng(const std::string& path) const {
  std::string rgb;
  rgb.reserve(Pixels.size() * 3);
  for (const TRGB& p : Pixels)
    for (float c : {p.R, p.G, p.B}) rgb.push_back(char(uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255))));
  qelfx::WritePngFile(path, Width, Height, 3, rgb);
}

// Paints in recorded order with no depth test, so a later triangle covers an earlier one whatever
// its Z. A focal length of zero or less leaves the 3D points unprojected.
void Replay(const TRecordingController& recorder, TCanvas& canvas, const TPicture& through, float focal) {
  const float cx = canvas.Width * 0.5f, cy = canvas.Height * 0.5f;
  for (const TRecordedBatch& batch : recorder.Batches) {
    // Taken by value, because the projection below overwrites the points and the recording must
    // stay usable for another replay.
    for (TRecordedTriangle t : batch.Triangles) {
      if (focal > 0.0f) {
        for (T3DPointInfo& d : t.Dest3D) {
          // Moves points towards the canvas centre as Z grows: with focal 1000 and Z 1000 the
          // scale is 0.5, so a point 100 pixels from the centre lands at 50. Z must stay above
          // -focal for the scale to be positive.
          const float scale = focal / (focal + d.Z);
          d.X = cx + (d.X - cx) * scale;
          d.Y = cy + (d.Y - cy) * scale;
        }
      }
      // Slots 0 and 1 hold the source coordinates, or for colour triangles the weights of the
      // first two vertices. Slot 2 is the alpha, fixed at 255 for 3D and colour kinds, and slot 3
      // is the shade of textured 3D triangles.
      TVertex v[3];
      for (int i = 0; i < 3; i++) {
        const TPointInfo& p = t.Points[i];
        switch (t.Kind) {
          case TriangleKind::Alpha: v[i] = {p.X, p.Y, {p.X, p.Y, TileAlpha(p.Value), 0, 0}}; break;
          case TriangleKind::Tex: v[i] = {t.Dest[i].X, t.Dest[i].Y, {p.X, p.Y, TileAlpha(p.Value), 0, 0}}; break;
          case TriangleKind::Tex3D: v[i] = {t.Dest3D[i].X, t.Dest3D[i].Y, {p.X, p.Y, 255, p.Value, 0}}; break;
          case TriangleKind::Color: v[i] = {p.X, p.Y, {float(i == 0), float(i == 1), 255, 0, 0}}; break;
          case TriangleKind::Color3D:
            v[i] = {t.Dest3D[i].X, t.Dest3D[i].Y, {float(i == 0), float(i == 1), 255, 0, 0}};
            break;
        }
      }
      RasterTriangle(v[0], v[1], v[2], canvas.Width, canvas.Height, [&](int32_t x, int32_t y, const float* a) {
        TRGB src;
        switch (t.Kind) {
          case TriangleKind::Alpha:
          case TriangleKind::Tex:
            src = through(a[0], a[1]);
            break;
          case TriangleKind::Tex3D: {
            src = through(a[0], a[1]);
            // Unlike the alpha, the shade is clamped after interpolation, so values above 255 give
            // full brightness instead of wrapping.
            const float shade = std::clamp(a[3], 0.0f, 255.0f) / 255.0f;
            src = {src.R * shade, src.G * shade, src.B * shade};
            break;
          }
          case TriangleKind::Color:
          case TriangleKind::Color3D: {
            // Barycentric weights of the three vertex colours.
            const TRGB c0 = ColorOf(t.Colors[0]), c1 = ColorOf(t.Colors[1]), c2 = ColorOf(t.Colors[2]);
            const float w0 = a[0], w1 = a[1], w2 = 1 - a[0] - a[1];
            src = {c0.R * w0 + c1.R * w1 + c2.R * w2, c0.G * w0 + c1.G * w1 + c2.G * w2,
                   c0.B * w0 + c1.B * w1 + c2.B * w2};
            break;
          }
        }
        Blend(canvas.At(x, y), src, a[2] / 255.0f);
      });
    }
  }
}

// White over black leaves the accumulated opacity in each channel: two layers at one half give
// 0.75. That reading holds for the alpha and flat textured kinds; colour triangles bring their own
// colours and shading darkens textured 3D ones.
TCanvas CoverageOf(const TRecordingController& recorder, int32_t width, int32_t height) {
  TCanvas canvas(width, height, {0, 0, 0});
  Replay(recorder, canvas, [](float, float) { return TRGB{1, 1, 1}; });
  return canvas;
}

TRGB OldSlide(float u, float v) {
  const bool line = std::fmod(std::fabs(u), 32.0f) < 2.0f || std::fmod(std::fabs(v), 32.0f) < 2.0f;
  return line ? TRGB{0.6f, 0.8f, 1.0f} : TRGB{0.1f, 0.2f, 0.6f};
}

TRGB NewSlide(float u, float v) {
  // The sum of cell numbers can be negative, where the remainder is -1, so the test is for
  // non-zero: u = -10, v = 10 gives -1 and counts as dark.
  const bool dark = (int32_t(std::floor(u / 40.0f)) + int32_t(std::floor(v / 40.0f))) % 2 != 0;
  const float g = std::clamp(v / 400.0f, 0.0f, 1.0f);
  return dark ? TRGB{0.8f, 0.3f + 0.3f * g, 0.0f} : TRGB{1.0f, 0.8f, 0.2f + 0.5f * g};
}

std::string PngFolder() {
  const char* dir = std::getenv("QEL_EFFECT_PNG_DIR");
  // A null pointer must not reach the string constructor, so an unset variable gives the same
  // empty result as an empty one.
  return dir ? std::string(dir) : std::string();
}

}  // namespace qel::test
