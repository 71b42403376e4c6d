// Sorting and bisection over anything that can compare and exchange positions: the abstract
// sorter behind the object and string lists, and the callback sorts of the rasterizer and the
// slide objects.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"

namespace qel {

// Not thread-safe: a sorter works on its owner's data under the owner's lock, if any.
class TSorter : public TRefObject {
  QEL_CLASS(TSorter, TRefObject)

  virtual int32_t GetCount() = 0;
  // Negative, 0 or positive as the entry at i sorts before, with or after the entry at j.
  virtual int Compare(int32_t i, int32_t j) = 0;
  // The same for a key against the entry at j; the key's meaning belongs to the subclass.
  virtual int CompareKey(const void* key, int32_t j) = 0;
  virtual void Exchange(int32_t i, int32_t j) = 0;

  // Quicksort; not stable.
  virtual void Sort();
  virtual void SortRange(int32_t lo, int32_t hi);
  // Bisection in a sorted range: true when an equal entry was found (index is then its position,
  // one of several equal ones); otherwise index is where the key would be inserted.
  virtual bool Find(const void* key, int32_t& index);
  virtual bool FindInRange(const void* key, int32_t lo, int32_t hi, int32_t& index);
};

struct TSortCallbacks {
  std::function<int(int32_t, int32_t)> Compare;
  std::function<void(int32_t, int32_t)> Exchange;
};

TSortCallbacks MakeSortCallbacks(std::function<int(int32_t, int32_t)> compare,
                                 std::function<void(int32_t, int32_t)> exchange);

// Sorts lo..hi: selection sort for at most 16 entries, otherwise introsort (depth limit 32).
// Not stable.
void SortCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
// Stable two-way bubble sort of lo..hi, for ranges that are nearly in order. Answers the number
// of exchanges made.
int32_t ShakerSortCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);

}  // namespace qel
