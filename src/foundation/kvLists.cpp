/*
 * Keeps references in an array whose vector size is the capacity, while count_ marks the part in
 * use. Slots from count_ up are held at nil, because SetItem and SetCount expose them as new
 * entries without writing them. Entries are added through Grow, which alone decides whether there
 * is room. The releasing methods collect the first failure through ReleaseNoted and raise it only
 * when the list is already in its final state.
 */
#include "foundation/kvLists.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvLists";

// A failing release (a double release, a Dispose that raises) must not keep the other items
// alive: the rest are still released and the first failure is raised afterwards.
void ReleaseNoted(TRefObject* item, std::exception_ptr& failure) {
  try {
    TRefObject::Release(item);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace

bool TList::Grow(int32_t n) {
  if (n <= 0) return false;
  int64_t newCount = int64_t{count_} + n;
  if (newCount >= kMaxCount) return false;
  // Small lists grow by 4, middling ones by 16, larger ones double: from 0 the steps run 4, 8, 12,
  // 28, 44, 60, 76, 152. The loop repeats until n more entries fit.
  int64_t capacity = Capacity();
  while (capacity < newCount) {
    if (capacity > 64)
      capacity *= 2;
    else if (capacity > 8)
      capacity += 16;
    else
      capacity += 4;
  }
  if (capacity != Capacity()) {
    items_.reserve(static_cast<size_t>(capacity));
    items_.resize(static_cast<size_t>(capacity), nullptr);
  }
  count_ = static_cast<int32_t>(newCount);
  return true;
}

void TList::Put(int32_t index, TRefObject* item) {
  if (index < 0 || index >= count_) AssertFailed(UStringView(), kUnitName, 307);
  items_[index] = item;
}

void TList::SetItem(int32_t index, TRefObject* item) {
  if (index < 0) AssertFailed(UStringView(), kUnitName, 478);
  // With Count 2 and index 5, Grow(4) makes the count 6, and slots 2 to 4 read nil.
  if (index >= count_ && !Grow(index + 1 - count_)) return;
  items_[index] = item;
}

int32_t TList::Add(TRefObject* item) {
  if (!Grow(1)) return -1;
  items_[count_ - 1] = item;
  return count_ - 1;
}

bool TList::Insert(int32_t index, TRefObject* item) {
  if (index < 0 || index > count_ || !Grow(1)) return false;
  // Grow has already counted the new slot, so the old entries end at count_ - 1. Moving from the
  // back keeps the overlapping ranges intact: inserting at 1 into three entries shifts 2 to 3,
  // then 1 to 2.
  std::move_backward(items_.begin() + index, items_.begin() + count_ - 1, items_.begin() + count_);
  items_[index] = item;
  return true;
}

void TList::Delete(int32_t index) {
  if (index < 0 || index >= count_) return;
  std::move(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
  --count_;
  // The vacated last slot would otherwise keep a second copy of the reference and break the rule
  // that spare slots are nil.
  items_[count_] = nullptr;
}

// An index out of range gives nil and leaves the list as it is, since Get and Delete both tolerate
// it.
TRefObject* TList::Extract(int32_t index) {
  TRefObject* item = Get(index);
  Delete(index);
  return item;
}

int32_t TList::Remove(TRefObject* item) {
  int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

int32_t TList::IndexOf(TRefObject* item) const {
  // The search stops at count_, so looking for nil finds a nil entry and not a spare slot.
  auto end = items_.begin() + count_;
  auto it = std::find(items_.begin(), end, item);
  return it == end ? -1 : static_cast<int32_t>(it - items_.begin());
}

void TList::Exchange(int32_t i, int32_t j) {
  TRefObject* item = Get(i);
  Put(i, Get(j));
  Put(j, item);
}

bool TList::FindByClass(const ClassInfo& cls, int32_t& index) const {
  for (index = 0; index < count_; ++index)
    if (items_[index] && items_[index]->GetClassInfo().InheritsFrom(cls)) return true;
  return false;
}

void TList::SetCount(int32_t n) {
  if (n == count_ || n < 0 || n >= kMaxCount) return;
  if (n > Capacity()) {
    items_.reserve(static_cast<size_t>(n));
    items_.resize(static_cast<size_t>(n), nullptr);
  } else if (n < count_) {
    std::fill(items_.begin() + n, items_.begin() + count_, nullptr);
  }
  count_ = n;
}

void TList::Clear() {
  std::exception_ptr failure;
  // count_ is read afresh: a release may add to or remove from the list.
  for (int32_t i = 0; i < count_; ++i)
    if (TRefObject* item = std::exchange(items_[i], nullptr)) ReleaseNoted(item, failure);
  ClearNoRelease();
  if (failure) std::rethrow_exception(failure);
}

void TList::ClearDetached() {
  std::vector<TRefObject*> detached;
  // The items now belong to a local array, so a release that adds to the list writes into a fresh
  // one and cannot disturb this loop.
  detached.swap(items_);
  int32_t count = std::exchange(count_, 0);
  std::exception_ptr failure;
  for (int32_t i = 0; i < count; ++i)
    if (detached[i]) ReleaseNoted(detached[i], failure);
  if (failure) std::rethrow_exception(failure);
}

void TList::ClearNoRelease() {
  // Swapping with an empty vector gives the storage back; clear() alone would keep the capacity.
  std::vector<TRefObject*>().swap(items_);
  count_ = 0;
}

void TList::Sort(const TListCompare& compare) {
  auto sorter = MakeRef<TListSorter2>(this, compare);
  sorter->SortRange(0, count_ - 1);
}

void TList::Dispose() {
  ClearNoRelease();
  inherited::Dispose();
}

int TListSorter2::CompareKey(const void* key, int32_t j) {
  return CompareMethod(static_cast<TRefObject*>(const_cast<void*>(key)), List->Get(j));
}

void TListSorter2::Exchange(int32_t i, int32_t j) { std::swap(List->items_[i], List->items_[j]); }

}  // namespace qel
