#include "foundation/kvSort.h"

#include <utility>

namespace qel {

namespace {

// Ranges at most this wide (hi - lo) are left to the selection sort.
constexpr int64_t kSelectionSortSpan = 15;
constexpr int kIntroSortDepth = 32;

int32_t Middle(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>((int64_t{hi} - lo) / 2); }

// One Hoare partition pass of lo..hi around the middle entry. The pivot is compared by position,
// so when an exchange moves it the position follows it. Afterwards lo..j and i..hi remain to be
// sorted and j < i.
template <class Cmp, class Exch>
void Partition(Cmp& cmp, Exch& exch, int32_t lo, int32_t hi, int32_t& i, int32_t& j) {
  i = lo;
  j = hi;
  int32_t p = Middle(lo, hi);
  do {
    while (cmp(i, p) < 0) ++i;
    while (cmp(j, p) > 0) --j;
    if (i <= j) {
      if (p == i)
        p = j;
      else if (p == j)
        p = i;
      exch(i, j);
      ++i;
      --j;
    }
  } while (i <= j);
}

// The two sides of a partition never overlap, so sorting the smaller one first and looping on the
// larger one gives the same result as left-then-right while keeping the stack at log n deep.
template <class Cmp, class Exch>
void QuickSort(Cmp& cmp, Exch& exch, int32_t lo, int32_t hi) {
  while (lo < hi) {
    int32_t i, j;
    Partition(cmp, exch, lo, hi, i, j);
    if (int64_t{j} - lo < int64_t{hi} - i) {
      if (lo < j) QuickSort(cmp, exch, lo, j);
      lo = i;
    } else {
      if (i < hi) QuickSort(cmp, exch, i, hi);
      hi = j;
    }
  }
}

// The largest entry moves to the end; among equal largest entries the first one found wins.
void SelectionSort(const TSortCallbacks& cb, int32_t lo, int32_t hi) {
  while (hi > lo) {
    int32_t m = hi;
    for (int32_t k = lo; k < hi; ++k)
      if (cb.Compare(m, k) < 0) m = k;
    if (m != hi) cb.Exchange(m, hi);
    --hi;
  }
}

// Max-heap rooted at lo: the children of r are 2r - lo + 1 and 2r - lo + 2.
void SiftDown(const TSortCallbacks& cb, int32_t lo, int32_t r, int32_t last) {
  for (;;) {
    int64_t child = int64_t{r} + (int64_t{r} - lo) + 1;
    if (child > last) return;
    auto k = static_cast<int32_t>(child);
    if (k < last && cb.Compare(k, k + 1) < 0) ++k;
    if (cb.Compare(r, k) >= 0) return;
    cb.Exchange(r, k);
    r = k;
  }
}

void HeapSort(const TSortCallbacks& cb, int32_t lo, int32_t hi) {
  for (int32_t r = lo + (hi - lo - 1) / 2; r >= lo; --r) SiftDown(cb, lo, r, hi);
  while (hi > lo) {
    cb.Exchange(lo, hi);
    --hi;
    SiftDown(cb, lo, lo, hi);
  }
}

// Only the left side recurses (one level less each time); the right side loops at the same
// depth, so the stack never grows past the depth limit.
void IntroSort(const TSortCallbacks& cb, int32_t lo, int32_t hi, int depth) {
  auto& cmp = cb.Compare;
  auto& exch = cb.Exchange;
  int32_t i, j;
  do {
    Partition(cmp, exch, lo, hi, i, j);
    if (int64_t{j} - lo <= kSelectionSortSpan)
      SelectionSort(cb, lo, j);
    else if (depth == 0)
      HeapSort(cb, lo, j);
    else
      IntroSort(cb, lo, j, depth - 1);
    lo = i;
  } while (i < hi);
}

}  // namespace

void TSorter::Sort() {
  int32_t count = GetCount();
  if (count < 2) return;
  SortRange(0, count - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi) {
  auto cmp = [this](int32_t i, int32_t j) { return Compare(i, j); };
  auto exch = [this](int32_t i, int32_t j) { Exchange(i, j); };
  QuickSort(cmp, exch, lo, hi);
}

bool TSorter::Find(const void* key, int32_t& index) { return FindInRange(key, 0, GetCount() - 1, index); }

bool TSorter::FindInRange(const void* key, int32_t lo, int32_t hi, int32_t& index) {
  for (;;) {
    int64_t d = int64_t{hi} - lo;
    if (d < 0) {
      index = lo;
      return false;
    }
    if (d == 0) {
      int r = CompareKey(key, lo);
      index = r > 0 ? lo + 1 : lo;
      return r == 0;
    }
    if (d == 1) {
      int r = CompareKey(key, lo);
      if (r <= 0) {
        index = lo;
        return r == 0;
      }
      r = CompareKey(key, hi);
      index = r > 0 ? hi + 1 : hi;
      return r == 0;
    }
    int32_t m = Middle(lo, hi);
    index = m;
    int r = CompareKey(key, m);
    if (r == 0) return true;
    if (r < 0)
      hi = m - 1;
    else
      lo = m + 1;
  }
}

TSortCallbacks MakeSortCallbacks(std::function<int(int32_t, int32_t)> compare,
                                 std::function<void(int32_t, int32_t)> exchange) {
  return TSortCallbacks{std::move(compare), std::move(exchange)};
}

void SortCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi) {
  if (int64_t{hi} - lo <= kSelectionSortSpan)
    SelectionSort(callbacks, lo, hi);
  else
    IntroSort(callbacks, lo, hi, kIntroSortDepth);
}

int32_t ShakerSortCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi) {
  int32_t count = 0;
  int32_t last = hi;
  ++lo;
  while (hi >= lo) {
    for (int32_t k = hi; k >= lo; --k)
      if (callbacks.Compare(k - 1, k) > 0) {
        callbacks.Exchange(k - 1, k);
        ++count;
        last = k;
      }
    lo = last + 1;
    for (int32_t k = lo; k <= hi; ++k)
      if (callbacks.Compare(k - 1, k) > 0) {
        callbacks.Exchange(k - 1, k);
        ++count;
        last = k;
      }
    hi = last - 1;
  }
  return count;
}

}  // namespace qel
