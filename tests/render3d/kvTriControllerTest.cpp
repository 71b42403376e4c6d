/*
 * Checks how a tile controller divides a grid into tiles and how its multi tile cuts triangles up
 * among them. The recording controller makes recording tiles, which append the calls they get,
 * with their column and row, to a log that the test owns; a test drives the controller or the
 * multi tile and then reads that log. The cutting test compares the logged pieces with a slower
 * clipper written here in double precision. The log is declared before the controller in each
 * test, because a tile that is disposed along with the controller still writes to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "foundation/zuExceptions.h"
#include "render3d/kvTriController.h"

using namespace qel;

namespace {

// The two flags are filled only by Begin and the points only by Triangle; in other events they
// keep their defaults.
struct TileEvent {
  enum Kind { Begin, Triangle, End, Disposed } kind;
  int32_t column, row;
  bool textured = false, modulate = false;
  TPointInfo points[3] = {};
};
using TileLog = std::vector<TileEvent>;

// Records every call it receives into the test's log.
class TRecordingTile : public TEffTile {
  QEL_CLASS(TRecordingTile, TEffTile)
  TRecordingTile(TEffController* controller, const TRect& rect, int32_t column, int32_t row, TileLog* log)
      : TEffTile(controller, rect, column, row), log_(log) {}

  // Logs the flags that reach the cell, which need not be the ones given to the multi tile.
  void BeginDraw(bool textured, bool modulate) override {
    log_->push_back({TileEvent::Begin, Column(), Row(), textured, modulate});
  }
  // The corners are copied, since the span is only a view of points that belong to the caller.
  void DrawTriangle(std::span<const TPointInfo, 3> p) override {
    log_->push_back({TileEvent::Triangle, Column(), Row(), false, false, {p[0], p[1], p[2]}});
  }
  // These four leave no trace in the log; the multi tile is expected to refuse such calls itself.
  void DrawColorTriangle(std::span<const TPointInfo, 3>, std::span<const TColor32, 3>) override {}
  void DrawTexTriangle(std::span<const TPointInfo, 3>, std::span<const TPointInfo, 3>) override {}
  void DrawColorTriangle3D(std::span<const T3DPointInfo, 3>, std::span<const TColor32, 3>) override {}
  void DrawTexTriangle3D(std::span<const TPointInfo, 3>, std::span<const T3DPointInfo, 3>) override {}
  void EndDraw() override { log_->push_back({TileEvent::End, Column(), Row()}); }

 protected:
  // The event is logged before the inherited disposal, so that column and row are read while the
  // tile is still whole.
  void Dispose() override {
    log_->push_back({TileEvent::Disposed, Column(), Row()});
    inherited::Dispose();
  }

 private:
  // Not owned; it must outlive the tile, whose disposal writes to it.
  TileLog* log_;
};

class TRecordingController : public TEffController {
  QEL_CLASS(TRecordingController, TEffController)
  explicit TRecordingController(TileLog* log) : log_(log) {}
  TRect GetClipRect() override { return {0, 0, 0, 0}; }

 protected:
  // Cell tiles come from here, but the multi tile does not, so dropping the multi tile adds
  // nothing to the log.
  Ref<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override {
    return MakeRef<TRecordingTile>(this, rect, column, row, log_);
  }

 private:
  TileLog* log_;
};

struct Pt {
  double x, y;
};

// Shoelace formula: the size is the area and the sign tells the winding. (0,0), (10,0), (0,10)
// gives 100 / 2 = 50, and with two corners swapped -50. Points, segments and empty polygons give
// 0.
double SignedArea(const std::vector<Pt>& poly) {
  double a = 0;
  for (size_t i = 0; i < poly.size(); i++) {
    const Pt& p = poly[i];
    const Pt& q = poly[(i + 1) % poly.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

// The reference: the triangle clipped to one cell, one half-plane at a time, in double.
std::vector<Pt> ClipToRect(std::vector<Pt> poly, double l, double t, double r, double b) {
  // Cuts poly by one half-plane and replaces it with the result. Inside points are kept, and an
  // edge whose ends lie on different sides adds its crossing point. Walking the edges in order
  // keeps the winding.
  auto clip = [&poly](auto inside, auto cross) {
    std::vector<Pt> out;
    for (size_t i = 0; i < poly.size(); i++) {
      const Pt& p = poly[i];
      const Pt& q = poly[(i + 1) % poly.size()];
      if (inside(p)) out.push_back(p);
      if (inside(p) != inside(q)) out.push_back(cross(p, q));
    }
    poly = std::move(out);
  };
  // The division cannot be by zero, because a crossing is asked for only when p and q lie on
  // different sides of the line. The edge (0,0) to (20,10) cut at x = 10 gives y = 5.
  auto atX = [](double x) {
    return [x](const Pt& p, const Pt& q) { return Pt{x, p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x)}; };
  };
  auto atY = [](double y) {
    return [y](const Pt& p, const Pt& q) { return Pt{p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y), y}; };
  };
  // The comparisons are inclusive, so an edge on a shared line is kept for the cells on both
  // sides, where it adds no area of its own.
  clip([l](const Pt& p) { return p.x >= l; }, atX(l));
  clip([r](const Pt& p) { return p.x <= r; }, atX(r));
  clip([t](const Pt& p) { return p.y >= t; }, atY(t));
  clip([b](const Pt& p) { return p.y <= b; }, atY(b));
  return poly;
}

// A linear value over the plane: cut points must carry exactly what the plane says there.
double Plane(double x, double y) { return 3 + 2 * x + 5 * y; }

// N cells need N + 1 lines, so these make three columns and two rows. Cell (1, 0) spans x 10 to 25
// and y 0 to 8.
constexpr float kXs[] = {0, 10, 25, 40};
constexpr float kYs[] = {0, 8, 20};

}  // namespace

TEST(TileController, GridTilesAndBounds) {
  TileLog log;
  Ref<TRecordingController> ctl = MakeRef<TRecordingController>(&log);
  EXPECT_EQ(ctl->GetBounds(), (TRect{0, 0, 0, 0}));
  EXPECT_THROW(ctl->GetTile(0, 0), EAssertionFailed);
  // Without a grid the multi tile's separator has no strips.
  EXPECT_THROW(ctl->GetMultiTile(), EAssertionFailed);

  // Lines are truncated toward zero.
  const float xs[] = {-0.5f, 10.7f, 20.2f};
  // The first x line, -0.5, becomes 0, where rounding down would give -1; 10.7 becomes 10 and 5.5
  // becomes 5.
  const float ys[] = {0.9f, 5.5f};
  ctl->SetGrid(xs, 2, ys, 1);
  EXPECT_EQ(ctl->GetBounds(), (TRect{0, 0, 20, 5}));
  // A tile is made on the first request and handed out again afterwards, hence the same pointer
  // twice.
  TEffTile* first = ctl->GetTile(1, 0);
  EXPECT_EQ(first, ctl->GetTile(1, 0));
  EXPECT_EQ(first->TileRect(), (TRect{10, 0, 20, 5}));
  EXPECT_EQ(first->Column(), 1);
  EXPECT_EQ(first->Controller(), ctl.get());
  EXPECT_EQ(ctl->GetTile(0, 0)->TileRect(), (TRect{0, 0, 10, 5}));
  TMultiTile* multi = ctl->GetMultiTile();
  EXPECT_EQ(multi, ctl->GetMultiTile());
  EXPECT_EQ(multi->TileRect(), (TRect{0, 0, 20, 5}));
  // With two columns and one row, these are one step past each end of both axes.
  for (auto [column, row] : {std::pair{2, 0}, {0, 1}, {-1, 0}, {0, -1}})
    EXPECT_THROW(ctl->GetTile(column, row), EAssertionFailed) << column << "," << row;

  // A new grid drops the old tiles; the next request makes them anew from the new lines.
  log.clear();
  const float xs2[] = {0, 100};
  ctl->SetGrid(xs2, 1, ys, 1);
  // The two cell tiles requested above. The variable first points to one of them and must not be
  // used from here on.
  EXPECT_EQ(log.size(), 2u);
  for (const TileEvent& e : log) EXPECT_EQ(e.kind, TileEvent::Disposed);
  EXPECT_EQ(ctl->GetTile(0, 0)->TileRect(), (TRect{0, 0, 100, 5}));
  EXPECT_EQ(ctl->GetMultiTile()->TileRect(), (TRect{0, 0, 100, 5}));

  // Clear drops the tiles but keeps the grid.
  log.clear();
  ctl->Clear();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, TileEvent::Disposed);
  EXPECT_EQ(ctl->ColumnCount(), 1);
  EXPECT_EQ(ctl->GetBounds(), (TRect{0, 0, 100, 5}));

  EXPECT_THROW(ctl->SetGrid(xs2, 2, ys, 1), EAssertionFailed);  // three x lines needed
}

TEST(TileController, MultiTileOpensEveryCellTexturedEvenWhenEmpty) {
  TileLog log;
  Ref<TRecordingController> ctl = MakeRef<TRecordingController>(&log);
  ctl->SetGrid(kXs, 3, kYs, 2);
  TMultiTile* multi = ctl->GetMultiTile();
  // The flags are the opposite of what the cells must get: textured on and modulate off.
  multi->BeginDraw(false, true);
  multi->EndDraw();
  // A label is the column digit, then the row digit, so "10 begin" is column 1, row 0. A Begin
  // with other flags becomes "begin?" and fails the comparison.
  std::vector<std::string> calls;
  for (const TileEvent& e : log)
    calls.push_back(std::to_string(e.column) + std::to_string(e.row) +
                    (e.kind == TileEvent::Begin ? (e.textured && !e.modulate ? " begin" : " begin?") : " end"));
  // Row by row, and each cell is closed before the next one is opened.
  EXPECT_EQ(calls, (std::vector<std::string>{"00 begin", "00 end", "10 begin", "10 end", "20 begin", "20 end",
                                             "01 begin", "01 end", "11 begin", "11 end", "21 begin",
                                             "21 end"}));
}

TEST(TileController, MultiTileAcceptsOnlyAlphaTriangles) {
  TileLog log;
  Ref<TRecordingController> ctl = MakeRef<TRecordingController>(&log);
  ctl->SetGrid(kXs, 3, kYs, 2);
  TMultiTile* multi = ctl->GetMultiTile();
  const TPointInfo p[3] = {};
  const T3DPointInfo p3[3] = {};
  const TColor32 colors[3] = {};
  // Only the start of the message is compared, so the line number after it may change with the
  // source.
  auto expectUnsupported = [](auto call) {
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Not Supported Yet (kvTriController, line ", 0), 0u) << e.what();
    }
  };
  expectUnsupported([&] { multi->DrawColorTriangle(p, colors); });
  expectUnsupported([&] { multi->DrawTexTriangle(p, p); });
  expectUnsupported([&] { multi->DrawColorTriangle3D(p3, colors); });
  expectUnsupported([&] { multi->DrawTexTriangle3D(p, p3); });
}

// Every triangle drawn into the multi tile must reach each cell's tile as pieces that cover
// exactly the triangle's part of that cell, wound as the triangle was, with the value at every
// cut point what linear interpolation gives there.
TEST(TileController, MultiTileCutsTrianglesIntoCellPieces) {
  // The shapes without area only need areas near zero, but their pieces must still have finite
  // points, inside the cell and on the plane.
  std::vector<std::vector<Pt>> triangles = {
      {{5, 2}, {33, 4}, {18, 17}},        // over five cells
      {{-20, -20}, {100, -20}, {-20, 100}},  // covers the grid: clipped at the outer lines
      {{12, 2}, {20, 3}, {15, 6}},        // inside one cell
      {{10, 0}, {25, 8}, {10, 20}},       // corners exactly on grid lines and crossings
      {{10, 0}, {10, 20}, {0, 20}},       // an edge along a column line
      {{50, 0}, {60, 5}, {55, 30}},       // right of the grid
      {{-5, -5}, {45, -5}, {20, -1}},     // above the grid
      {{5, 5}, {5, 5}, {5, 5}},           // a point
      {{0, 0}, {20, 10}, {40, 20}},       // collinear, across cells
      {{10, 2}, {10, 7}, {10, 15}},       // collinear on a column line
      {{3, 8}, {30, 8}, {3, 8}},          // a segment on a row line
      {{39.999f, 7.999f}, {40.001f, 8}, {40, 8.001f}},  // sliver at a grid corner
  };
  // And triangles from a seeded generator, a third of their coordinates snapped onto grid lines.
  std::mt19937 gen(21);
  // Unsnapped values run from -10 to 49.99 in steps of 0.01, so corners fall on both sides of the
  // grid's edges. The fixed seed repeats the same triangles in each run.
  auto coord = [&gen](const float* lines, int n) -> double {
    if (gen() % 3 == 0) return lines[gen() % n];
    return -10 + double(gen() % 6000) / 100;
  };
  for (int i = 0; i < 300; i++) {
    std::vector<Pt> tri;
    for (int k = 0; k < 3; k++) tri.push_back({coord(kXs, 4), coord(kYs, 3)});
    triangles.push_back(tri);
  }

  TileLog log;
  Ref<TRecordingController> ctl = MakeRef<TRecordingController>(&log);
  ctl->SetGrid(kXs, 3, kYs, 2);
  TMultiTile* multi = ctl->GetMultiTile();
  for (size_t n = 0; n < triangles.size(); n++) {
    const std::vector<Pt>& tri = triangles[n];
    SCOPED_TRACE("triangle " + std::to_string(n));
    TPointInfo points[3];
    for (int k = 0; k < 3; k++) {
      const float x = float(tri[k].x), y = float(tri[k].y);
      // The value is taken at the coordinates already rounded to float, so it fits the point that
      // is really drawn.
      points[k] = Point3f(x, y, float(Plane(x, y)));
    }
    log.clear();
    multi->BeginDraw(true, false);
    multi->DrawTriangle(points);
    multi->EndDraw();

    // The reference clips the rounded points too; otherwise rounding of the input would count as a
    // cutting error.
    std::vector<Pt> input;
    for (const TPointInfo& p : points) input.push_back({p.X, p.Y});
    const double inputArea = SignedArea(input);
    // Summed per cell, since a cell may receive its part as several triangles.
    double area[3][2] = {};
    for (const TileEvent& e : log) {
      if (e.kind != TileEvent::Triangle) continue;
      const double l = kXs[e.column], r = kXs[e.column + 1], t = kYs[e.row], b = kYs[e.row + 1];
      std::vector<Pt> piece;
      for (const TPointInfo& p : e.points) {
        ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Value));
        EXPECT_TRUE(p.X >= l - 1e-4 && p.X <= r + 1e-4 && p.Y >= t - 1e-4 && p.Y <= b + 1e-4)
            << "(" << p.X << "," << p.Y << ") outside cell " << e.column << "," << e.row;
        // The tolerance grows with the value: at (40, 20) the plane gives 183, which allows 0.368.
        EXPECT_NEAR(p.Value, Plane(p.X, p.Y), 2e-3 * (1 + std::abs(Plane(p.X, p.Y))));
        piece.push_back({p.X, p.Y});
      }
      const double a = SignedArea(piece);
      // Multiplying by the triangle's sign makes a correctly wound piece positive for either
      // winding. The small negative limit lets slivers pass that rounding has turned over.
      EXPECT_GE(a * (inputArea >= 0 ? 1 : -1), -1e-3) << "piece wound against the triangle";
      area[e.column][e.row] += a;
    }
    // Cells without pieces are compared as well, so a lost piece shows. The triangle (12,2),
    // (20,3), (15,6) must give 14.5 in cell (1, 0) and 0 in the other five.
    for (int32_t column = 0; column < 3; column++)
      for (int32_t row = 0; row < 2; row++) {
        const double expected =
            SignedArea(ClipToRect(input, kXs[column], kYs[row], kXs[column + 1], kYs[row + 1]));
        EXPECT_NEAR(area[column][row], expected, 1e-3 * (1 + std::abs(expected)))
            << "cell " << column << "," << row;
      }
  }
}

TEST(TileController, MultiTileDropsTrianglesWithoutAPlaceOnTheGrid) {
  TileLog log;
  Ref<TRecordingController> ctl = MakeRef<TRecordingController>(&log);
  ctl->SetGrid(kXs, 3, kYs, 2);
  TMultiTile* multi = ctl->GetMultiTile();
  const float nan = std::nanf("");
  const float inf = INFINITY;
  // One bad number per triangle, in x, y and the value in turn; the two good corners must not lead
  // to a partial drawing.
  const TPointInfo cases[][3] = {
      {{nan, 1, 0}, {30, 1, 0}, {5, 15, 0}},
      {{1, 1, 0}, {30, inf, 0}, {5, 15, 0}},
      {{1, 1, nan}, {30, 1, 0}, {5, 15, 0}},
  };
  for (const auto& tri : cases) {
    log.clear();
    multi->BeginDraw(true, false);
    multi->DrawTriangle(tri);
    multi->EndDraw();
    // Begin and End may still appear, because the cells are opened whether or not anything is
    // drawn.
    for (const TileEvent& e : log) EXPECT_NE(e.kind, TileEvent::Triangle);
  }
}
