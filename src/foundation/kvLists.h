// The system's list of object references and its sorter.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvSort.h"

namespace qel {

// Negative, 0 or positive as item1 sorts before, with or after item2.
using TListCompare = std::function<int(TRefObject* item1, TRefObject* item2)>;

// A growable array of object references. Every element is a TRefObject (or nil), so letting go
// of an element is always TRefObject::Release, which is also the general free operation.
// Removing single entries never releases them; only the Clear family does. The list holds no
// lock: a list shared between threads is guarded by its owner's lock.
class TList : public TRefObject {
  QEL_CLASS(TList, TRefObject)

  // The count stays below this (one below 2^27); an operation that would reach it fails.
  static constexpr int32_t kMaxCount = 0x7FFFFFF;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }

  // The item accessor of every list: nil for an index out of range.
  TRefObject* Get(int32_t index) const {
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(count_) ? items_[index] : nullptr;
  }
  // Replaces an entry without releasing the old item; the index must be in range.
  void Put(int32_t index, TRefObject* item);
  // Stores at any index from 0 up, growing the list with nil entries first when needed; nothing
  // is stored when the list cannot grow that far.
  virtual void SetItem(int32_t index, TRefObject* item);

  // The new index, or -1 when the list cannot grow.
  int32_t Add(TRefObject* item);
  // Index 0..Count (Count appends); false outside that range or when the list cannot grow.
  bool Insert(int32_t index, TRefObject* item);
  // Out-of-range indexes are ignored; the item is not released.
  void Delete(int32_t index);
  TRefObject* Extract(int32_t index);
  // Deletes the first entry equal to the reference; answers its former index or -1.
  int32_t Remove(TRefObject* item);
  int32_t IndexOf(TRefObject* item) const;
  TRefObject* First() const { return Get(0); }
  TRefObject* Last() const { return Get(count_ - 1); }
  void Exchange(int32_t i, int32_t j);
  // True when an item is of the class or a descendant; index is the first such position, or
  // Count when there is none.
  bool FindByClass(const ClassInfo& cls, int32_t& index) const;
  template <class T>
  bool FindByClass(int32_t& index) const {
    return FindByClass(T::StaticClassInfo(), index);
  }
  // Ignored for n equal to Count, negative, or at the limit. Growing adds nil entries (capacity
  // exactly n when smaller); shrinking drops the cut-off entries without releasing them.
  void SetCount(int32_t n);

  // Releases every item, then empties the list (capacity 0). Each slot is emptied before its
  // item is released, so an item that looks at the list while it goes does not find itself.
  void Clear();
  // Empties the list first, then releases the former items; items those releases add to the
  // list stay in it.
  void ClearDetached();
  void ClearNoRelease();

  void Sort(const TListCompare& compare);

 protected:
  // A list never releases its items when it is itself released; owners call Clear first.
  void Dispose() override;

 private:
  friend class TListSorter2;
  bool Grow(int32_t n);

  std::vector<TRefObject*> items_;  // its size is the capacity
  int32_t count_ = 0;
};

// The sorter behind TList::Sort: the list's items ordered by a compare method; a key is an item.
class TListSorter2 : public TSorter {
  QEL_CLASS(TListSorter2, TSorter)

  TListSorter2(TList* list, TListCompare compare) : List(list), CompareMethod(std::move(compare)) {}

  int32_t GetCount() override { return List->Count(); }
  int Compare(int32_t i, int32_t j) override { return CompareMethod(List->Get(i), List->Get(j)); }
  int CompareKey(const void* key, int32_t j) override;
  void Exchange(int32_t i, int32_t j) override;

  TList* List;
  TListCompare CompareMethod;
};

// Clears the list held by a variable (a TList* or a Ref to a list) while the variable reads nil,
// so that code reached from the items' releases sees no list; the list is put back also when a
// release raises. Answers the list.
template <class ListVar>
auto ClearListVar(ListVar& list) {
  ListVar held = std::exchange(list, ListVar{});
  struct PutBack {
    ListVar& var;
    ListVar& held;
    ~PutBack() { var = std::move(held); }
  } putBack{list, held};
  if (held) held->Clear();
  if constexpr (std::is_pointer_v<ListVar>)
    return held;
  else
    return held.get();
}

}  // namespace qel
