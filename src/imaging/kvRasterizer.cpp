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

int Sign(int64_t v) { return (v > 0) - (v < 0); }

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

int32_t OutlineEdgeX(const TOutlineItem& e, int32_t s) {
  // Unsigned, so that a sub-scanline above the edge also reads as outside it.
  const uint32_t d = static_cast<uint32_t>(s) - static_cast<uint32_t>(e.Y0);
  if (d >= static_cast<uint32_t>(std::abs(static_cast<int64_t>(e.Dy)))) return kEdgeEnded;
  const float step = std::nearbyint((static_cast<float>(d) + 0.5f) * e.Slope);
  const double bounded = std::clamp<double>(step, -4.0e9, 4.0e9);
  return SaturateToInt32(int64_t{e.X0} + static_cast<int64_t>(bounded));
}

// ---- TOutline ----------------------------------------------------------------------------------

TOutline::TOutline() {
  orderSort_ = MakeSortCallbacks(
      [this](int32_t i, int32_t j) {
        const int32_t a = Order[i], b = Order[j];
        const int32_t ya = Edges[a].Y0, yb = Edges[b].Y0;
        return ya != yb ? Sign(int64_t{ya} - yb) : Sign(int64_t{a} - b);
      },
      [this](int32_t i, int32_t j) { std::swap(Order[i], Order[j]); });
}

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
  Order.resize(static_cast<size_t>(EdgeCount));
  for (int32_t i = 0; i < EdgeCount; ++i) Order[i] = i;
  if (EdgeCount > 1) SortCallbacks(orderSort_, 0, EdgeCount - 1);
  Closed = true;
}

// ---- TRasterizer -------------------------------------------------------------------------------

TRasterizer::TRasterizer() {
  activeSort_ = MakeSortCallbacks(
      [this](int32_t i, int32_t j) { return Sign(int64_t{activeX_[i]} - activeX_[j]); },
      [this](int32_t i, int32_t j) {
        std::swap(active_[i], active_[j]);
        std::swap(activeX_[i], activeX_[j]);
      });
}

void TRasterizer::AddActive(int32_t edge) {
  GrowArray(active_, int64_t{activeCount_} + 1, 16, kUnitName, __LINE__);
  GrowArray(activeX_, int64_t{activeCount_} + 1, 16, kUnitName, __LINE__);
  active_[activeCount_] = edge;
  activeX_[activeCount_] = 0;
  ++activeCount_;
}

// The list stays nearly in order from one sub-scanline to the next: a few inversions are put
// right by the cheap stable sort, many by the full one.
void TRasterizer::SortActive(int32_t inversions) {
  if (inversions <= 4)
    ShakerSortCallbacks(activeSort_, 0, activeCount_ - 1);
  else
    SortCallbacks(activeSort_, 0, activeCount_ - 1);
}

bool TRasterizer::AddCrossing(int32_t x, int32_t direction) {
  const int32_t m = std::min(x, xLimit_);
  if (winding_ == 0) entering_ = direction;
  if (m > spanX_) {
    // Odd winding under even-odd, any winding under non-zero.
    if (((winding_ * entering_) & fillMask_) > 0) {
      const int32_t a = spanX_, b = m;
      const int32_t pa = a >> 4, pb = (b - 1) >> 4;
      uint16_t* c = coverage_.data();
      if (pa == pb) {
        c[pa] = static_cast<uint16_t>(c[pa] + (b - a));
      } else {
        c[pa] = static_cast<uint16_t>(c[pa] + 16 - (a & 15));
        c[pb] = static_cast<uint16_t>(c[pb] + ((b - 1) & 15) + 1);
        for (int32_t k = pa + 1; k < pb; ++k) c[k] = static_cast<uint16_t>(c[k] + 16);
      }
      minTouched_ = std::min(minTouched_, pa);
      maxTouched_ = std::max(maxTouched_, pb);
    }
    spanX_ = m;
  }
  winding_ += direction;
  return x < xLimit_;
}

void TRasterizer::FlushRow(int32_t s) {
  const int32_t y = s >> 4;
  uint16_t* c = coverage_.data();
  for (int32_t x = minTouched_; x <= maxTouched_; ++x) {
    if (c[x] == 0) continue;
    const int32_t first = x;
    while (x < maxTouched_ && c[x + 1] != 0) ++x;
    outline_->SpanProc(outline_, y, first, x, c);
    std::fill(c + first, c + x + 1, uint16_t{0});
  }
  minTouched_ = kNoColumn;
  maxTouched_ = 0;
}

// After a span procedure threw: the row must be all zero again for the next shape.
void TRasterizer::ClearRow() {
  if (minTouched_ <= maxTouched_)
    std::fill(coverage_.begin() + minTouched_, coverage_.begin() + maxTouched_ + 1, uint16_t{0});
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
        AddActive(order[next]);
        ++next;
        pendingY = next < edgeCount ? edges[order[next]].Y0 : INT32_MAX;
      }

      int32_t kept = 0, inversions = 0, maxX = INT32_MIN;
      for (int32_t i = 0; i < activeCount_; ++i) {
        const int32_t e = active_[i];
        const int32_t x = OutlineEdgeX(edges[e], s);
        if (x == kEdgeEnded) continue;
        if (x < maxX)
          ++inversions;
        else
          maxX = x;
        active_[kept] = e;
        activeX_[kept] = x;
        ++kept;
      }
      activeCount_ = kept;

      if (kept > 0) {
        if (inversions > 0) SortActive(inversions);
        spanX_ = 0;
        winding_ = 0;
        for (int32_t i = 0; i < activeCount_; ++i)
          if (!AddCrossing(activeX_[i], OutlineEdgeDirection(edges[active_[i]]))) break;
      } else if (next >= edgeCount) {
        // The shape's last edge has ended: its partial last row goes out now.
        if (minTouched_ != kNoColumn) FlushRow(s);
        break;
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
