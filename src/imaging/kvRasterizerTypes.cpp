/*
 * Appends shapes to a path as a flat list of points with commands, growing the storage on demand.
 * Each contour returns to its first point by an explicit last item rather than a close command, so
 * a stroke gets its final side too.
 */
#include "imaging/kvRasterizerTypes.h"

namespace qel {

static constexpr const char* kUnitName = "kvRasterizerTypes";

int32_t TPath::NewItem() {
  // Summed in 64 bits so that a count of INT32_MAX cannot wrap.
  GrowArray(Items, int64_t{Count} + 1, 16, kUnitName, __LINE__);
  Items[Count] = TPathItem{};
  return Count++;
}

int32_t TPath::AddPoint(float x, float y, int32_t command) {
  const int32_t i = NewItem();
  Items[i] = {x, y, command};
  return i;
}

void TPath::AddRect(float x, float y, float w, float h) {
  AddPoint(x, y, kPathMove);
  AddPoint(x + w, y, kPathLine);
  AddPoint(x + w, y + h, kPathLine);
  AddPoint(x, y + h, kPathLine);
  AddPoint(x, y, kPathLine);
}

// With x = y = 10, w = 20, h = 10 and e = 1 the outer contour spans 9..31 by 9..21 and the inner
// one 11..29 by 11..19, a band 2 wide.
void TPath::AddRectFrame(float x, float y, float w, float h, float e) {
  AddPoint(x - e, y - e, kPathMove);
  AddPoint(x + w + e, y - e, kPathLine);
  AddPoint(x + w + e, y + h + e, kPathLine);
  AddPoint(x - e, y + h + e, kPathLine);
  AddPoint(x - e, y - e, kPathLine);
  AddPoint(x + e, y + e, kPathMove);
  AddPoint(x + e, y + h - e, kPathLine);
  AddPoint(x + w - e, y + h - e, kPathLine);
  AddPoint(x + w - e, y + e, kPathLine);
  AddPoint(x + e, y + e, kPathLine);
}

void TPath::AddRoundRect(float x, float y, float w, float h, float r) {
  AddPoint(x + r, y, kPathMove);
  AddPoint(x + w - r, y, kPathLine);
  AddPoint(x + w, y, kPathQuad);
  AddPoint(x + w, y + r, kPathQuad);
  AddPoint(x + w, y + h - r, kPathLine);
  AddPoint(x + w, y + h, kPathQuad);
  AddPoint(x + w - r, y + h, kPathQuad);
  AddPoint(x + r, y + h, kPathLine);
  AddPoint(x, y + h, kPathQuad);
  AddPoint(x, y + h - r, kPathQuad);
  AddPoint(x, y + r, kPathLine);
  AddPoint(x, y, kPathQuad);
  AddPoint(x + r, y, kPathQuad);
}

}  // namespace qel
