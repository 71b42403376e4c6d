/*
 * Checks TList, a list of object pointers that takes no reference when an entry is added but gives
 * one back per entry in Clear. So a test whose items belong to local Refs empties the list with
 * ClearNoRelease, and a test that hands its references over uses Clear. Items with a hook in their
 * Dispose show what state the list is in while it releases them. The last test covers ObjListGrow,
 * which enlarges a plain counted array.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "foundation/kvListUtils.h"
#include "foundation/kvLists.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

class TItem : public TRefObject {
  QEL_CLASS(TItem, TRefObject)
  explicit TItem(int value = 0) : Value(value) {}
  int Value;
};

// Adds nothing to its base; it gives the class search a descendant to tell apart from TItem.
class TSpecialItem : public TItem {
  QEL_CLASS(TSpecialItem, TItem)
};

// Runs an action from its Dispose, to watch what the list looks like while it lets go.
class TDisposeHook : public TItem {
  QEL_CLASS(TDisposeHook, TItem)
  explicit TDisposeHook(std::function<void(TDisposeHook*)> onDispose) : OnDispose(std::move(onDispose)) {}
  std::function<void(TDisposeHook*)> OnDispose;

 protected:
  void Dispose() override {
    // The hook runs before the inherited Dispose, while the object is still whole.
    OnDispose(this);
    inherited::Dispose();
  }
};

std::string MessageOf(const Exception& e) { return UToUtf8(e.Message()); }

// Runs f and returns the text of the assertion it raises. Any other exception passes through and
// fails the test.
template <class F>
std::string AssertionOf(F f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return MessageOf(e);
  }
  return "no assertion";
}

// Copies the entries in order, nil ones included, without taking references.
std::vector<TRefObject*> Entries(const TList& list) {
  std::vector<TRefObject*> v;
  for (int32_t i = 0; i < list.Count(); ++i) v.push_back(list.Get(i));
  return v;
}

// The cast is unchecked, so the entry must be a TItem and not nil.
int ValueOf(TRefObject* o) { return static_cast<TItem*>(o)->Value; }

}  // namespace

TEST(List, CapacityGrowsInTheFixedSteps) {
  auto list = MakeRef<TList>();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(list->Add(nullptr), i);
    // Only changes are recorded, so the vector ends up as the list of growth steps.
    if (capacities.empty() || capacities.back() != list->Capacity()) capacities.push_back(list->Capacity());
  }
  // The step is 4 up to a capacity of 12, then 16 up to 76, and from there the capacity doubles.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152}));
  while (list->Count() < 153) list->Add(nullptr);
  // The 153rd entry no longer fits in 152, which doubles to 304.
  EXPECT_EQ(list->Capacity(), 304);
}

TEST(List, ReadsOutOfRangeAnswerNil) {
  auto list = MakeRef<TList>();
  EXPECT_EQ(list->First(), nullptr);
  EXPECT_EQ(list->Last(), nullptr);
  EXPECT_EQ(list->Extract(0), nullptr);
  auto a = MakeRef<TItem>(1), b = MakeRef<TItem>(2);
  list->Add(a.get());
  list->Add(b.get());
  EXPECT_EQ(list->Get(-1), nullptr);
  EXPECT_EQ(list->Get(2), nullptr);
  EXPECT_EQ(list->First(), a.get());
  EXPECT_EQ(list->Last(), b.get());
  // Deleting outside the range is ignored, at Count as well as below zero.
  list->Delete(2);
  list->Delete(-1);
  EXPECT_EQ(list->Count(), 2);
  // The local Refs hold the only references; Clear would give back references the list never
  // received.
  list->ClearNoRelease();
}

TEST(List, OutOfRangeWritesAreAssertions) {
  auto list = MakeRef<TList>();
  list->Add(nullptr);
  // The messages are compared in full. Exchange reports the same place as Put, so its index 1, one
  // past the only entry, is caught by the same check.
  EXPECT_EQ(AssertionOf([&] { list->Put(1, nullptr); }), "Assertion failed (kvLists, line 307)");
  EXPECT_EQ(AssertionOf([&] { list->Put(-1, nullptr); }), "Assertion failed (kvLists, line 307)");
  EXPECT_EQ(AssertionOf([&] { list->SetItem(-1, nullptr); }), "Assertion failed (kvLists, line 478)");
  EXPECT_EQ(AssertionOf([&] { list->Exchange(0, 1); }), "Assertion failed (kvLists, line 307)");
}

TEST(List, SetItemBeyondTheEndGrowsWithNilEntries) {
  auto list = MakeRef<TList>();
  auto item = MakeRef<TItem>();
  // Unlike Put, SetItem accepts an index past the end: index 10 in an empty list makes Count 11,
  // with nil in slots 0 to 9.
  list->SetItem(10, item.get());
  EXPECT_EQ(list->Count(), 11);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(list->Get(i), nullptr);
  EXPECT_EQ(list->Get(10), item.get());
  // An index that would reach the count limit stores nothing.
  list->SetItem(TList::kMaxCount - 1, item.get());
  EXPECT_EQ(list->Count(), 11);
  list->ClearNoRelease();
}

TEST(List, InsertDeleteRemoveAndExtractKeepTheOrder) {
  auto list = MakeRef<TList>();
  // This vector owns the items; the list only borrows them, so their counts can be checked at the
  // end.
  std::vector<Ref<TItem>> items;
  for (int i = 0; i < 5; ++i) items.push_back(MakeRef<TItem>(i));
  auto* const i0 = items[0].get();
  auto* const i1 = items[1].get();
  auto* const i2 = items[2].get();
  auto* const i3 = items[3].get();
  auto* const i4 = items[4].get();

  EXPECT_TRUE(list->Insert(0, i1));
  EXPECT_TRUE(list->Insert(0, i0));
  EXPECT_TRUE(list->Insert(2, i3));  // at Count: appends
  EXPECT_TRUE(list->Insert(2, i2));
  EXPECT_FALSE(list->Insert(5, i4));  // Count + 1
  EXPECT_FALSE(list->Insert(-1, i4));
  EXPECT_EQ(Entries(*list), (std::vector<TRefObject*>{i0, i1, i2, i3}));

  list->Add(i1);
  EXPECT_EQ(list->IndexOf(i1), 1);
  EXPECT_EQ(list->IndexOf(i4), -1);
  // The list is i0, i1, i2, i3, i1 here. The result is the index the entry had, and the later i1
  // stays.
  EXPECT_EQ(list->Remove(i1), 1);  // the first equal entry only
  EXPECT_EQ(list->Remove(i4), -1);
  EXPECT_EQ(Entries(*list), (std::vector<TRefObject*>{i0, i2, i3, i1}));

  // Taking i2 out leaves i0, i3, i1, and the exchange of the two ends then gives i1, i3, i0.
  EXPECT_EQ(list->Extract(1), i2);
  list->Exchange(0, 2);
  EXPECT_EQ(Entries(*list), (std::vector<TRefObject*>{i1, i3, i0}));
  list->Delete(0);
  EXPECT_EQ(Entries(*list), (std::vector<TRefObject*>{i3, i0}));
  // The slots that deletes vacated read nil when the count grows over them again.
  list->SetCount(4);
  EXPECT_EQ(Entries(*list), (std::vector<TRefObject*>{i3, i0, nullptr, nullptr}));
  // Nothing was released along the way.
  for (auto& item : items) EXPECT_EQ(item->RefCount(), 1);
  list->ClearNoRelease();
}

TEST(List, FindByClassMatchesDescendants) {
  auto list = MakeRef<TList>();
  auto plain = MakeRef<TItem>();
  auto special = MakeRef<TSpecialItem>();
  list->Add(nullptr);
  list->Add(plain.get());
  list->Add(special.get());
  int32_t index = -1;
  // The nil entry in slot 0 is skipped, and so is the plain item, which is no TSpecialItem.
  EXPECT_TRUE(list->FindByClass<TSpecialItem>(index));
  EXPECT_EQ(index, 2);
  // Both items match here; the search stops at the first.
  EXPECT_TRUE(list->FindByClass<TItem>(index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list->FindByClass<TList>(index));
  // A search that finds nothing leaves index at Count, not at -1.
  EXPECT_EQ(index, 3);
  list->ClearNoRelease();
}

TEST(List, SetCountGrowsExactlyAndShrinksWithoutReleasing) {
  auto list = MakeRef<TList>();
  list->SetCount(10);
  EXPECT_EQ(list->Count(), 10);
  // The capacity is exactly what was asked for; adding entries one by one would have ended at 12.
  EXPECT_EQ(list->Capacity(), 10);
  auto item = MakeRef<TItem>();
  list->Put(9, item.get());
  list->SetCount(3);
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(item->RefCount(), 1);
  // A negative count, the present count and the count limit are all ignored without an assertion.
  for (int32_t ignored : {-1, 3, TList::kMaxCount}) {
    list->SetCount(ignored);
    EXPECT_EQ(list->Count(), 3);
  }
  list->SetCount(10);
  // Slot 9 held the item before the list shrank, and must not show it again when the count grows
  // back.
  EXPECT_EQ(list->Get(9), nullptr);
  EXPECT_EQ(list->Capacity(), 10);
}

TEST(List, ClearReleasesEveryEntryIncludingRepeats) {
  // Taken before the first object is made, so the comparison at the end also covers the list and
  // the shared item.
  size_t before = LiveObjectCount();
  auto list = MakeRef<TList>();
  auto shared = MakeRef<TItem>();
  // Clear releases once per entry, so an item that is in the list twice needs two extra
  // references. Its count goes from 3 to 1.
  TRefObject::AddRef(shared.get());
  TRefObject::AddRef(shared.get());
  list->Add(shared.get());
  list->Add(nullptr);
  list->Add(shared.get());
  // The list gets the only reference to this item, and Clear ends it.
  list->Add(new TItem);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);
  EXPECT_EQ(shared->RefCount(), 1);
  shared.reset();
  list.reset();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(List, ReleasingTheListLeavesItsItemsAlive) {
  auto item = MakeRef<TItem>();
  auto list = MakeRef<TList>();
  list->Add(item.get());
  list.reset();
  // Add took no reference, and the end of the list gives none back.
  EXPECT_EQ(item->RefCount(), 1);
}

TEST(List, ItemThatRemovesItselfDuringClearSkipsNoOther) {
  auto list = MakeRef<TList>();
  int disposed = 0;
  for (int i = 0; i < 4; ++i)
    list->Add(new TDisposeHook([&](TDisposeHook* self) {
      // The entry must be out of its slot before its release: Remove then finds nothing, no other
      // entry moves, and all four hooks run.
      EXPECT_EQ(list->Remove(self), -1);
      ++disposed;
    }));
  list->Clear();
  EXPECT_EQ(disposed, 4);
  EXPECT_EQ(list->Count(), 0);
}

namespace {
// Its release always fails. The list's callers see EAssertionFailed rather than the runtime_error
// thrown here.
class TBadDispose : public TRefObject {
  QEL_CLASS(TBadDispose, TRefObject)
 protected:
  void Dispose() override { throw std::runtime_error("boom"); }
};
}  // namespace

TEST(List, FailingReleaseStillReleasesTheOthers) {
  // Both ways of clearing must keep this promise.
  for (bool detached : {false, true}) {
    auto list = MakeRef<TList>();
    auto a = MakeRef<TItem>(), b = MakeRef<TItem>();
    // These are the references the list will give back, so a count of 1 at the end shows that the
    // release took place.
    TRefObject::AddRef(a.get());
    TRefObject::AddRef(b.get());
    list->Add(a.get());
    list->Add(new TBadDispose);  // its memory stays, as for any release stopped by a check
    // Placed after the failing entry, b shows that the loop goes on and the exception leaves only
    // at the end.
    list->Add(b.get());
    EXPECT_THROW(detached ? list->ClearDetached() : list->Clear(), EAssertionFailed);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
  }
}

TEST(List, ClearDetachedEmptiesFirstAndKeepsWhatReleasesAdd) {
  auto list = MakeRef<TList>();
  auto survivor = MakeRef<TItem>(7);
  int countSeen = -1;
  list->Add(new TDisposeHook([&](TDisposeHook*) {
    // The list is already empty when the first release runs, so an entry added by the hook belongs
    // to the new content and stays.
    countSeen = list->Count();
    list->Add(survivor.get());
  }));
  list->ClearDetached();
  EXPECT_EQ(countSeen, 0);
  EXPECT_EQ(Entries(*list), (std::vector<TRefObject*>{survivor.get()}));
  list->ClearNoRelease();
}

TEST(List, ClearListVarHidesTheListWhileItemsGo) {
  Ref<TList> owned = MakeRef<TList>();
  TList* raw = owned.get();
  bool sawNil = false;
  // The hook captures the variable and not the list, so it sees what other code would read from
  // that variable during the clearing.
  owned->Add(new TDisposeHook([&](TDisposeHook*) { sawNil = !owned; }));
  // The list itself is the result, and the variable points to it again afterwards.
  EXPECT_EQ(ClearListVar(owned), raw);
  EXPECT_TRUE(sawNil);
  EXPECT_EQ(owned.get(), raw);
  EXPECT_EQ(raw->Count(), 0);

  // Put back also when a release raises.
  TList* plain = raw;
  // The same with a plain pointer variable; owned still keeps the list alive.
  plain->Add(new TDisposeHook([&](TDisposeHook*) {
    sawNil = plain == nullptr;
    throw std::runtime_error("boom");
  }));
  sawNil = false;
  EXPECT_THROW(ClearListVar(plain), EAssertionFailed);
  EXPECT_TRUE(sawNil);
  EXPECT_EQ(plain, raw);
  TList* none = nullptr;
  EXPECT_EQ(ClearListVar(none), nullptr);
}

TEST(List, SortOrdersByTheCompareMethodAndSorterFindsKeys) {
  auto list = MakeRef<TList>();
  // Each value from 0 to 9 occurs twice, in mixed order.
  for (int v : {5, 3, 9, 1, 7, 3, 8, 0, 2, 6, 4, 9, 1, 5, 7, 2, 0, 8, 6, 4}) list->Add(new TItem(v));
  // Negative means that a comes before b. The subtraction cannot overflow with values this small.
  auto byValue = [](TRefObject* a, TRefObject* b) { return ValueOf(a) - ValueOf(b); };
  list->Sort(byValue);
  std::vector<int> values;
  for (TRefObject* o : Entries(*list)) values.push_back(ValueOf(o));
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.size(), 20u);

  // The sorter gets the same compare method as the sort, since its search relies on that order.
  auto sorter = MakeRef<TListSorter2>(list.get(), byValue);
  auto key = MakeRef<TItem>(6);
  int32_t index = -1;
  EXPECT_TRUE(sorter->Find(key.get(), index));
  // Two entries have the value 6, so the test checks the value found and not which of the two it
  // was.
  EXPECT_EQ(ValueOf(list->Get(index)), 6);
  key->Value = 10;
  EXPECT_FALSE(sorter->Find(key.get(), index));
  // A missing key gives the place where it would belong: 10 is greater than every value, so that
  // is the end, 20.
  EXPECT_EQ(index, 20);
  list->Clear();
}

TEST(ObjList, GrowsToTheMinimumThenDoubles) {
  TObjList<> list;
  // The result is the index of the first new slot. Three slots are asked for, but the array starts
  // at the minimum of 8.
  EXPECT_EQ(ObjListGrow(list, 3, 8), 0);
  EXPECT_EQ(list.Count, 3);
  EXPECT_EQ(list.Items.size(), 8u);
  // 3 + 5 just fills the 8 slots, so the array does not grow.
  EXPECT_EQ(ObjListGrow(list, 5, 8), 3);
  EXPECT_EQ(list.Items.size(), 8u);
  // 28 slots are needed, so the size doubles from 8 to 16 and then to 32.
  EXPECT_EQ(ObjListGrow(list, 20, 8), 8);
  EXPECT_EQ(list.Count, 28);
  EXPECT_EQ(list.Items.size(), 32u);
  for (int i = 8; i < 32; ++i) EXPECT_EQ(list.Items[i], nullptr);

  // A minimum below 1 still grows an empty array.
  TObjList<int> ints;
  EXPECT_EQ(ObjListGrow(ints, 3, 0), 0);
  // The size is again a power of two, the first that holds 3.
  EXPECT_EQ(ints.Items.size(), 4u);

  EXPECT_EQ(AssertionOf([&] { ObjListGrow(list, 0, 8); }), "Assertion failed (kvListUtils, line 45)");
  // The check comes before any change, so the refused growth by 0 leaves the count alone.
  EXPECT_EQ(list.Count, 28);
}
