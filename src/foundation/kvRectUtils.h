// Lists of integer rectangles, and the reference-counted holder that carries one between owners.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"

namespace qel {

// Items.size() is the capacity; only the first Count entries are rectangles of the list.
struct TRectList {
  std::vector<TRect> Items;
  int32_t Count = 0;
};

void RectListClear(TRectList& list);
// Appends a non-empty rectangle and answers its index; an empty one is refused with -1.
// The capacity starts at 4 and doubles.
int32_t RectListAdd(TRectList& list, const TRect& r);
// Right and bottom edges are outside.
bool RectListContains(const TRectList& list, int32_t x, int32_t y);

class TRectListWrapper : public TRefObject {
  QEL_CLASS(TRectListWrapper, TRefObject)
 public:
  // Move the list in to hand it over without copying; a copied list no longer shares storage
  // with its source, so appending to either cannot overwrite the other's rectangles.
  explicit TRectListWrapper(TRectList list) : List(std::move(list)) {}

  TRectList List;
};

}  // namespace qel
