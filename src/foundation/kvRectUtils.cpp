#include "foundation/kvRectUtils.h"

#include <algorithm>
#include <limits>

#include "foundation/zuExceptions.h"

namespace qel {

void RectListClear(TRectList& list) {
  list.Items.clear();
  list.Items.shrink_to_fit();
  list.Count = 0;
}

int32_t RectListAdd(TRectList& list, const TRect& r) {
  if (!(r.Left < r.Right && r.Top < r.Bottom)) return -1;
  // Only a list whose Count was set outside its storage, or one at the 32-bit limit, fails here.
  if (list.Count < 0) AssertFailed("", "kvRectUtils", 74);
  int64_t capacity = static_cast<int64_t>(list.Items.size());
  if (list.Count >= capacity) {
    int64_t grown = capacity == 0 ? 4 : capacity * 2;
    if (grown <= list.Count || grown > std::numeric_limits<int32_t>::max())
      AssertFailed("", "kvRectUtils", 74);
    list.Items.resize(static_cast<size_t>(grown));
  }
  list.Items[static_cast<size_t>(list.Count)] = r;
  return list.Count++;
}

bool RectListContains(const TRectList& list, int32_t x, int32_t y) {
  // A Count beyond the storage reads only what is there.
  auto n = static_cast<int32_t>(std::min<int64_t>(list.Count, static_cast<int64_t>(list.Items.size())));
  for (int32_t i = 0; i < n; ++i) {
    const TRect& r = list.Items[static_cast<size_t>(i)];
    if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return true;
  }
  return false;
}

}  // namespace qel
