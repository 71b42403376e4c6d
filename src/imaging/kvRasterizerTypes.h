// The path list in which shapes are written for the vector rasterizer: move, line, curve and
// close commands with single-precision points.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/zuExceptions.h"

namespace qel {

// Path commands.
constexpr int32_t kPathMove = 0;   // starts a contour at the point
constexpr int32_t kPathLine = 1;   // line to the point
constexpr int32_t kPathQuad = 2;   // control point; the next item is the end point
constexpr int32_t kPathCubic = 3;  // this item and the next are control points, then the end
constexpr int32_t kPathClose = 9;  // ends the contour; the next item must be a move

struct TPathItem {
  float X;
  float Y;
  int32_t Command;
};

// Callers set Count to 0 to reuse a path; the items keep their capacity.
struct TPath {
  std::vector<TPathItem> Items;  // its size is the capacity
  int32_t Count = 0;

  // Reserves one item at the end; answers its index.
  int32_t NewItem();
  int32_t AddPoint(float x, float y, int32_t command);
  void AddRect(float x, float y, float w, float h);
  // A frame of half line width e around the rectangle: the outer contour, then the inner one
  // running the other way round, so the band between them fills under either rule.
  void AddRectFrame(float x, float y, float w, float h, float e);
  // Corners are quadratic curves whose control points are the rectangle's corners.
  void AddRoundRect(float x, float y, float w, float h, float r);
};

// Grows a to at least `needed` entries: `initial` when empty, then doubling. An int32 capacity
// that cannot get there is an assertion failure of the given unit and line.
template <class T>
void GrowArray(std::vector<T>& a, int64_t needed, int32_t initial, const char* unit, int line) {
  if (static_cast<int64_t>(a.size()) >= needed) return;
  int64_t capacity = a.empty() ? initial : static_cast<int64_t>(a.size());
  while (capacity < needed && capacity <= std::numeric_limits<int32_t>::max()) capacity *= 2;
  if (capacity > std::numeric_limits<int32_t>::max()) AssertFailed("", unit, line);
  a.resize(static_cast<size_t>(capacity));
}

}  // namespace qel
