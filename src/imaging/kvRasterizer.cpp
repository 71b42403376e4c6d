#include "imaging/kvRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/zuExceptions.h"
#include "imaging/kvRasterizerTypes.h"

namespace qel {

static constexpr const char* kUnitName = "kvRasterizer";

// Fixed coordinates stay within +-(2^30 - 1), so differences of two of them fit in int32. The
// raster helper's clamp to +-2^26 pixels lands on this limit.
static constexpr int32_t kFixedLimit = (1 << 30) - 1;
// Widths and heights beyond this would overflow the sub-pixel limits; no bitmap is that large.
static constexpr int32_t kMaxRenderSize = (1 << 27) - 1;
static constexpr int32_t kNoColumn = INT32_MAX;

namespace {

int32_t ToFixed(float v) {
  const float f = std::nearbyint(v * 16.0f);
  if (!(f == f)) return 0;
  if (f >= static_cast<float>(kFixedLimit)) return kFixedLimit;
  if (f <= -static_cast<float>(kFixedLimit)) return -kFixedLimit;
  return static_cast<int32_t>(f);
}

int32_t SaturateToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -INT32_MAX, INT32_MAX));
}

}  // namespace

TFixedPoint PointToFixed(TFloatPoint p) { return {ToFixed(p.X), ToFixed(p.Y)}; }

TOutlineItem MakeOutlineEdge(TFixedPoint c, TFixedPoint n) {
  TOutlineItem e;
  e.Dy = n.Y - c.Y;
  if (n.Y < c.Y) {
    e.X0 = n.X;
    e.Y0 = n.Y;
    e.Slope = static_cast<float>(static_cast<double>(c.X - n.X) / static_cast<double>(c.Y - n.Y));
  } else {
    e.X0 = c.X;
    e.Y0 = c.Y;
    e.Slope = e.Dy > 0 ? static_cast<float>(static_cast<double>(n.X - c.X) / e.Dy) : 0.0f;
  }
  return e;
}

namespace {

// x0 + round((d + 0.5) * slope), the product in single precision rounded to nearest (ties to
// even), the sum saturated to int32; kEdgeEnded when d (taken unsigned) is not below the length.
inline int32_t EdgeX(int32_t x0, uint32_t d, uint32_t length, float slope) {
  if (d >= length) return kEdgeEnded;
  const float v = (static_cast<float>(d) + 0.5f) * slope;
  if (std::fabs(v) < 4194304.0f) {
    // Below 2^22, adding and taking away 1.5 * 2^23 rounds to a whole number with ties to even,
    // as nearbyint does, without a library call; the sum cannot leave int32 (|x0| < 2^30).
    return x0 + static_cast<int32_t>((v + 12582912.0f) - 12582912.0f);
  }
  const double bounded = std::clamp<double>(std::nearbyint(v), -4.0e9, 4.0e9);
  return SaturateToInt32(int64_t{x0} + static_cast<int64_t>(bounded));
}

uint32_t EdgeLength(const TOutlineItem& e) { return static_cast<uint32_t>(std::abs(static_cast<int64_t>(e.Dy))); }

}  // namespace

int32_t OutlineEdgeX(const TOutlineItem& e, int32_t s) {
  // Unsigned, so that a sub-scanline above the edge also reads as outside it.
  return EdgeX(e.X0, static_cast<uint32_t>(s) - static_cast<uint32_t>(e.Y0), EdgeLength(e), e.Slope);
}

// ---- TOutline ----------------------------------------------------------------------------------

void TOutline::Reset() {
  EdgeCount = 0;
  Closed = true;
}

void TOutline::MoveTo(TFloatPoint p) {
  if (!Closed) AddPoint(StartPoint);
  StartPoint = p;
  Current = PointToFixed(p);
  Closed = false;
}

void TOutline::AddPoint(TFloatPoint p) {
  QEL_ASSERT(!Closed, "TOutline.AddPoint Error: No Start Point or Closed Outline");
  const TFixedPoint n = PointToFixed(p);
  const TOutlineItem e = MakeOutlineEdge(Current, n);
  Current = n;
  if (e.Dy == 0) return;
  GrowArray(Edges, int64_t{EdgeCount} + 1, 16, kUnitName, __LINE__);
  Edges[EdgeCount++] = e;
}

void TOutline::Finish() {
  if (Closed) return;
  AddPoint(StartPoint);
  // Upper y and index together are unique, so any sort gives the one order; packed into one
  // 64-bit key (y biased to be non-negative above, index below) they sort without indirection.
  keys_.resize(static_cast<size_t>(EdgeCount));
  const TOutlineItem* edges = Edges.data();
  for (int32_t i = 0; i < EdgeCount; ++i)
    keys_[size_t(i)] = (static_cast<uint64_t>(static_cast<uint32_t>(edges[i].Y0) ^ 0x80000000u) << 32) |
                       static_cast<uint32_t>(i);
  std::sort(keys_.begin(), keys_.end());
  Order.resize(static_cast<size_t>(EdgeCount));
  for (int32_t i = 0; i < EdgeCount; ++i) Order[size_t(i)] = static_cast<int32_t>(keys_[size_t(i)] & 0xFFFFFFFFu);
  Closed = true;
}

// ---- TRasterizer -------------------------------------------------------------------------------

void TRasterizer::AddActive(const TOutlineItem& e) {
  GrowArray(active_, int64_t{activeCount_} + 1, 16, kUnitName, __LINE__);
  active_[activeCount_++] = {0, e.X0, e.Y0, EdgeLength(e), e.Slope, OutlineEdgeDirection(e)};
}

// The list stays nearly in order from one sub-scanline to the next: a few inversions are put
// right by insertion, many by the full sort. Edges of equal x may end up in either order: the
// crossings at one x change the winding by their sum whatever their order, and the span
// between two crossings depends on the winding alone.
void TRasterizer::SortActive(int32_t inversions) {
  TActiveEdge* a = active_.data();
  if (inversions > 4) {
    std::sort(a, a + activeCount_, [](const TActiveEdge& p, const TActiveEdge& q) { return p.X < q.X; });
    return;
  }
  for (int32_t i = 1; i < activeCount_; ++i) {
    const TActiveEdge e = a[i];
    int32_t j = i;
    for (; j > 0 && a[j - 1].X > e.X; --j) a[j] = a[j - 1];
    a[j] = e;
  }
}

inline void TRasterizer::AddSpan(int32_t a, int32_t b) {
  const int32_t pa = a >> 4, pb = (b - 1) >> 4;
  uint16_t* c = coverage_.data();
  if (pa == pb) {
    c[pa] = static_cast<uint16_t>(c[pa] + (b - a));
  } else {
    c[pa] = static_cast<uint16_t>(c[pa] + 16 - (a & 15));
    c[pb] = static_cast<uint16_t>(c[pb] + ((b - 1) & 15) + 1);
    if (pb > pa + 1) {
      wholeRuns_[size_t(pa + 1)] += 16;
      wholeRuns_[size_t(pb)] -= 16;
    }
  }
  minTouched_ = std::min(minTouched_, pa);
  maxTouched_ = std::max(maxTouched_, pb);
}

void TRasterizer::FlushRow(int32_t s) {
  const int32_t y = s >> 4;
  uint16_t* c = coverage_.data();
  int32_t* runs = wholeRuns_.data();
  int32_t whole = 0, first = -1;
  for (int32_t x = minTouched_; x <= maxTouched_; ++x) {
    whole += runs[x];
    runs[x] = 0;
    c[x] = static_cast<uint16_t>(c[x] + whole);
    if (c[x] != 0) {
      if (first < 0) first = x;
      continue;
    }
    if (first < 0) continue;
    outline_->SpanProc(outline_, y, first, x - 1, c);
    std::fill(c + first, c + x, uint16_t{0});
    first = -1;
  }
  if (first >= 0) {
    outline_->SpanProc(outline_, y, first, maxTouched_, c);
    std::fill(c + first, c + maxTouched_ + 1, uint16_t{0});
  }
  minTouched_ = kNoColumn;
  maxTouched_ = 0;
}

// After a span procedure threw: the rows must be all zero again for the next shape.
void TRasterizer::ClearRow() {
  if (minTouched_ <= maxTouched_) {
    std::fill(coverage_.begin() + minTouched_, coverage_.begin() + maxTouched_ + 1, uint16_t{0});
    std::fill(wholeRuns_.begin() + minTouched_, wholeRuns_.begin() + maxTouched_ + 1, 0);
  }
  minTouched_ = kNoColumn;
  maxTouched_ = 0;
}

void TRasterizer::Render(TOutline* outline, int32_t width, int32_t height) {
  if (!outline || !outline->SpanProc || outline->EdgeCount == 0) return;
  outline->Finish();
  if (width < 1 || height < 1 || outline->EdgeCount == 0) return;
  width = std::min(width, kMaxRenderSize);
  height = std::min(height, kMaxRenderSize);

  outline_ = outline;
  fillMask_ = outline->EvenOdd ? 1 : -1;
  activeCount_ = 0;
  xLimit_ = width * 16;
  const int32_t sLimit = height * 16;
  if (coverage_.size() < static_cast<size_t>(width)) {
    size_t size = coverage_.empty() ? static_cast<size_t>(width) : coverage_.size();
    while (size < static_cast<size_t>(width)) size *= 2;
    coverage_.assign(size, 0);
    wholeRuns_.assign(size, 0);
  }

  const TOutlineItem* edges = outline->Edges.data();
  const int32_t* order = outline->Order.data();
  const int32_t edgeCount = outline->EdgeCount;
  int32_t next = 0;
  int32_t pendingY = edges[order[0]].Y0;
  int32_t s = std::max(pendingY, 0);
  minTouched_ = kNoColumn;
  maxTouched_ = 0;
  try {
    while (s < sLimit) {
      while (pendingY <= s) {
        AddActive(edges[order[next]]);
        ++next;
        pendingY = next < edgeCount ? edges[order[next]].Y0 : INT32_MAX;
      }

      TActiveEdge* active = active_.data();
      int32_t kept = 0, inversions = 0, maxX = INT32_MIN;
      for (int32_t i = 0; i < activeCount_; ++i) {
        const TActiveEdge& e = active[i];
        const int32_t x = EdgeX(e.X0, static_cast<uint32_t>(s) - static_cast<uint32_t>(e.Y0), e.Length, e.Slope);
        if (x == kEdgeEnded) continue;
        if (x < maxX)
          ++inversions;
        else
          maxX = x;
        if (kept != i) active[kept] = e;
        active[kept].X = x;
        ++kept;
      }
      activeCount_ = kept;

      if (kept > 0) {
        if (inversions > 0) SortActive(inversions);
        // Crossings left to right; the span before each is inside when the winding there is odd
        // (even-odd) or not zero (non-zero). The first crossing at or past the x limit ends the
        // sub-scanline, its span cut at the limit.
        const int32_t xLimit = xLimit_, fillMask = fillMask_;
        int32_t spanX = 0, winding = 0, entering = 0;
        for (int32_t i = 0; i < kept; ++i) {
          const int32_t x = active[i].X, direction = active[i].Direction;
          const int32_t m = std::min(x, xLimit);
          if (winding == 0) entering = direction;
          if (m > spanX) {
            if (((winding * entering) & fillMask) > 0) AddSpan(spanX, m);
            spanX = m;
          }
          winding += direction;
          if (x >= xLimit) break;
        }
      } else if (next >= edgeCount) {
        // The shape's last edge has ended: its partial last row goes out now.
        if (minTouched_ != kNoColumn) FlushRow(s);
        break;
      } else {
        // Nothing is active until the next edge starts: a row already touched goes out, and the
        // scan resumes there.
        if (minTouched_ != kNoColumn && (pendingY >> 4) != (s >> 4)) FlushRow(s);
        s = pendingY;
        continue;
      }

      ++s;
      if ((s & 15) == 0 && minTouched_ != kNoColumn) FlushRow(s - 1);
    }
  } catch (...) {
    ClearRow();
    outline_ = nullptr;
    throw;
  }
  outline_ = nullptr;
}

}  // namespace qel
