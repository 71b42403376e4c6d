// The raster helper beside the libraries a user would pick instead: FreeType's grey rasterizer on
// glyph outlines from 12 to 200 pixels, and cairo on random polygon fills. Each pair runs the
// same shapes on cleared bitmaps; after the runs the time of ours over theirs is printed as a
// ratio (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/kvRasterizerUtils.h"

#ifdef QEL_BENCH_HAVE_FREETYPE
#include "../tests/imaging/FreeTypeGlyphs.h"
#endif
#ifdef QEL_BENCH_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {

using namespace qel;

// Ours paints into 32-bit bitmaps; clearing them is part of every run, as it is for the others.
void Clear(TDirectBitmap& b) {
  // row.size() counts pixels, while memset wants bytes, hence the factor.
  for (auto& row : b.ColorARows) std::memset(row.data(), 0, row.size() * sizeof(TFColorA));
}

// Paints every path once per iteration, in one of two modes chosen by the number of bitmaps. With
// a single bitmap all paths pile up on it, and it is cleared only before the first; otherwise path
// i has bitmap i, cleared just before it is painted. So bitmaps must hold either one entry or at
// least as many as paths. The colours repeat in turn and must not be empty, since the index is
// taken modulo their count.
void PaintPaths(benchmark::State& state, const std::vector<TPath>& paths, std::vector<Ref<TDirectBitmap>>& bitmaps,
                const std::vector<TColor32>& colors) {
  auto helper = MakeRef<TRasterHelper>();
  for (auto _ : state) {
    for (size_t i = 0; i < paths.size(); ++i) {
      TDirectBitmap& b = *bitmaps[bitmaps.size() == 1 ? 0 : i];
      if (bitmaps.size() > 1 || i == 0) Clear(b);
      helper->Color = colors[i % colors.size()];
      helper->BeginPaintOn(&b);
      helper->FillPath(paths[i], false);
      helper->EndPaint();
    }
    // Makes the compiler treat the painted pixels as read, so the writes cannot be dropped as
    // unused.
    benchmark::ClobberMemory();
  }
}

// ---- glyphs -------------------------------------------------------------------------------------

#ifdef QEL_BENCH_HAVE_FREETYPE
constexpr char32_t kGlyphs[] = {U'a', U'e', U'g', U'Q', U'@', U'&', U'8', U'S', U'W', U'%'};

// Parallel vectors: index i means the same glyph in all of them, so they must be filled together.
struct GlyphSet {
  std::vector<TPath> Paths;
  std::vector<Ref<TDirectBitmap>> Bitmaps;
  std::vector<FT_Outline> Outlines;  // copies, since the face's slot holds only the last glyph
  std::vector<std::vector<uint8_t>> Buffers;
  std::vector<int> Widths;
};

// Built on first use and kept until the program ends, because the outlines in the cached sets are
// made with its FreeType library.
TFreeTypeGlyphs& Font() {
  static TFreeTypeGlyphs font(kDejaVuSansFile);
  return font;
}

// Builds the set for a size once and then returns the cached one, as the benchmark library may
// call a benchmark function several times while it settles the iteration count. References stay
// valid when other sizes are added, since std::map does not move its nodes. If no glyph loads, the
// empty set is cached too and the callers skip the run.
const GlyphSet& Glyphs(int pixels) {
  static std::map<int, GlyphSet> sets;
  auto [it, added] = sets.try_emplace(pixels);
  if (!added) return it->second;
  GlyphSet& set = it->second;
  TFreeTypeGlyphs& font = Font();
  for (char32_t ch : kGlyphs) {
    if (!font.Load(ch, pixels)) continue;
    set.Paths.push_back(font.ToPath());
    set.Bitmaps.push_back(MakeRef<TDirectBitmap>(font.Width, font.Height, pfA8R8G8B8));
    FT_Outline copy;
    // FT_Outline_Copy needs a target with the same number of points and contours, so the new
    // outline is allocated with the counts of the loaded glyph.
    FT_Outline_New(font.Library(), FT_UInt(font.Outline().n_points), font.Outline().n_contours, &copy);
    FT_Outline_Copy(&font.Outline(), &copy);
    set.Outlines.push_back(copy);
    set.Buffers.emplace_back(size_t(font.Width) * size_t(font.Height));
    set.Widths.push_back(font.Width);
  }
  return set;
}

void GlyphsQel(benchmark::State& state) {
  const GlyphSet& set = Glyphs(int(state.range(0)));
  if (set.Paths.empty()) return state.SkipWithError("no font");
  // The cached set is const and PaintPaths takes a mutable vector, so the vector is copied here,
  // before timing starts.
  std::vector<Ref<TDirectBitmap>> bitmaps = set.Bitmaps;
  PaintPaths(state, set.Paths, bitmaps, {0xFFFFFFFFu});
}

void GlyphsFreeType(benchmark::State& state) {
  // Taken by value because the loop writes into Buffers and FreeType wants a non-const outline.
  // The copied FT_Outline structs still point at the cached point arrays.
  GlyphSet set = Glyphs(int(state.range(0)));
  if (set.Paths.empty()) return state.SkipWithError("no font");
  for (auto _ : state) {
    for (size_t i = 0; i < set.Outlines.size(); ++i) {
      std::vector<uint8_t>& buffer = set.Buffers[i];
      std::memset(buffer.data(), 0, buffer.size());
      FT_Bitmap bitmap{};
      bitmap.width = unsigned(set.Widths[i]);
      // The height is not stored but recovered from the buffer, which has one byte per pixel: 480
      // bytes at width 20 give 24 rows.
      bitmap.rows = unsigned(buffer.size() / size_t(set.Widths[i]));
      // A positive pitch tells FreeType that the buffer starts with the top row.
      bitmap.pitch = set.Widths[i];
      bitmap.buffer = buffer.data();
      bitmap.num_grays = 256;
      bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
      FT_Outline_Get_Bitmap(Font().Library(), &set.Outlines[i], &bitmap);
    }
    benchmark::ClobberMemory();
  }
}
#endif

// ---- random polygons ----------------------------------------------------------------------------

constexpr int kCanvas = 512;
constexpr int kPolygons = 50;

struct Polygons {
  std::vector<std::vector<TFloatPoint>> Shapes;
  std::vector<TColor32> Colors;
};

// Polygons of vertexCount random points each, scattered over the canvas with some outside it.
const Polygons& RandomPolygons(int vertexCount) {
  // Cached by vertex count, so both libraries fill identical shapes with identical colours.
  static std::map<int, Polygons> sets;
  auto [it, added] = sets.try_emplace(vertexCount);
  if (!added) return it->second;
  // The fixed seed makes the shapes repeat from run to run with the same standard library.
  std::mt19937 rng(42);
  // A centre may lie 32 pixels outside the canvas and a point up to 160 from its centre on each
  // axis, so coordinates reach from about -192 to 704 and clipping is part of the work.
  std::uniform_real_distribution<float> centre(-32.0f, kCanvas + 32.0f), spread(8.0f, 160.0f), unit(-1.0f, 1.0f);
  for (int k = 0; k < kPolygons; ++k) {
    const float cx = centre(rng), cy = centre(rng), r = spread(rng);
    std::vector<TFloatPoint> shape;
    for (int i = 0; i < vertexCount; ++i) shape.push_back({cx + r * unit(rng), cy + r * unit(rng)});
    it->second.Shapes.push_back(shape);
    // Setting this bit keeps alpha, the top byte, at 64 or more, so no polygon is close to
    // invisible: 0x00123456 becomes 0x40123456.
    it->second.Colors.push_back(uint32_t(rng()) | 0x40000000u);
  }
  return it->second;
}

void PolygonsQel(benchmark::State& state) {
  const Polygons& set = RandomPolygons(int(state.range(0)));
  std::vector<TPath> paths;
  for (const auto& shape : set.Shapes) {
    TPath p;
    for (size_t i = 0; i < shape.size(); ++i) p.AddPoint(shape[i].X, shape[i].Y, i == 0 ? kPathMove : kPathLine);
    paths.push_back(p);
  }
  // One bitmap selects the shared canvas mode of PaintPaths: all 50 polygons blend over one
  // another, as they do on the cairo surface.
  std::vector<Ref<TDirectBitmap>> canvas{MakeRef<TDirectBitmap>(kCanvas, kCanvas, pfA8R8G8B8)};
  PaintPaths(state, paths, canvas, set.Colors);
}

#ifdef QEL_BENCH_HAVE_CAIRO
void PolygonsCairo(benchmark::State& state) {
  const Polygons& set = RandomPolygons(int(state.range(0)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCanvas, kCanvas);
  cairo_t* cr = cairo_create(surface);
  // Random points give outlines that cross themselves, so the fill rule decides which inner areas
  // are painted.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (auto _ : state) {
    // cairo requires a flush before its pixels are touched directly and a dirty mark afterwards,
    // so the clearing must stay between the two calls.
    cairo_surface_flush(surface);
    std::memset(pixels, 0, size_t(stride) * kCanvas);
    cairo_surface_mark_dirty(surface);
    for (size_t k = 0; k < set.Shapes.size(); ++k) {
      const auto& shape = set.Shapes[k];
      const TColor32 c = set.Colors[k];
      cairo_new_path(cr);
      cairo_move_to(cr, shape[0].X, shape[0].Y);
      for (size_t i = 1; i < shape.size(); ++i) cairo_line_to(cr, shape[i].X, shape[i].Y);
      cairo_close_path(cr);
      // cairo takes straight, not premultiplied, components from 0 to 1: 0x80FF0000 becomes red
      // 1.0 with alpha 128 / 255, about 0.5.
      cairo_set_source_rgba(cr, (c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                            (c >> 24) / 255.0);
      cairo_fill(cr);
    }
    // Completes any pending drawing inside the iteration, so that its time is counted.
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
#endif

}  // namespace

// Benchmarks are registered at run time so that the two libraries alternate at each size. The Arg
// value reaches the function as state.range(0) and is added to the name, as in Glyphs/Qel/12.
int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    for (int pixels : {12, 24, 48, 100, 200}) {
  #ifdef QEL_BENCH_HAVE_FREETYPE
      benchmark::RegisterBenchmark("Glyphs/Qel", GlyphsQel)->Arg(pixels);
      benchmark::RegisterBenchmark("Glyphs/FreeType", GlyphsFreeType)->Arg(pixels);
  #else
      (void)pixels;
  #endif
    }
    for (int vertices : {4, 16, 64}) {
      benchmark::RegisterBenchmark("Polygons/Qel", PolygonsQel)->Arg(vertices)->Unit(benchmark::kMicrosecond);
  #ifdef QEL_BENCH_HAVE_CAIRO
      benchmark::RegisterBenchmark("Polygons/Cairo", PolygonsCairo)->Arg(vertices)->Unit(benchmark::kMicrosecond);
  #endif
    }
  });
}
