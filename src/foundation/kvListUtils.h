// A bare array-and-count record for owners that keep their own entries and want one growth step.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/zuExceptions.h"

namespace qel {

template <class T = TRefObject*>
struct TObjList {
  std::vector<T> Items;  // its size is the capacity
  int32_t Count = 0;
};

// Makes room for n more entries and answers the old Count, the index of the first new one. A
// short array becomes the minimum capacity, a longer one doubles until the entries fit.
template <class T>
int32_t ObjListGrow(TObjList<T>& list, int32_t n, int32_t minimumCapacity) {
  int64_t newCount = int64_t{list.Count} + n;
  if (n < 1 || newCount > std::numeric_limits<int32_t>::max()) AssertFailed(UStringView(), "kvListUtils", 45);
  // A minimum below 1 would never grow an empty array by doubling.
  int64_t minimum = minimumCapacity < 1 ? 1 : minimumCapacity;
  auto capacity = static_cast<int64_t>(list.Items.size());
  if (capacity < newCount) {
    while (capacity < newCount) capacity = capacity < minimum ? minimum : capacity * 2;
    list.Items.reserve(static_cast<size_t>(capacity));
    list.Items.resize(static_cast<size_t>(capacity));
  }
  int32_t old = list.Count;
  list.Count = static_cast<int32_t>(newCount);
  return old;
}

}  // namespace qel
