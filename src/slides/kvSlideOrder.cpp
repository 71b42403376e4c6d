/*
 * Maps slide indexes to sections through one order list per project path, held in a registry that
 * lives from SlideOrderInit to SlideOrderDone. GetSlideSection finds or makes the list, grows it
 * to the index and looks the section up, all under the registry lock. RandomOrder stands apart and
 * touches only the array it is given.
 */
#include "slides/kvSlideOrder.h"

#include <mutex>
#include <random>
#include <unordered_map>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvSlideOrder";

struct TOrderRegistry {
  std::mutex Lock;
  std::unordered_map<UString, Ref<TSlideRandomList>> Orders;
};

TOrderRegistry* Registry = nullptr;

}  // namespace

TSlideRandomList::TSlideRandomList(TIniFile* description) {
  QEL_ASSERT(TIniList::FindSection(description, u"Main"), "TSlideRandomList.Create: no Main section");
  const int32_t count = IniReadInteger(description, u"Times", u"opt_slidescount", 0);
  Entries.resize(size_t(std::max(count, 0)));
  for (size_t i = 0; i < Entries.size(); i++) Entries[i] = {int32_t(i), 0};
}

// Called with the registry lock held.
static TSlideRandomList* OrderOf(TIniFile* description) {
  // Without a path nothing is registered, and GetSlideSection falls back to index + 1.
  const UString path = IniReadString(description, u"Main", u"ProjectFilePath", u"");
  if (path.empty()) return nullptr;
  Ref<TSlideRandomList>& order = Registry->Orders[path];
  if (!order) order = MakeRef<TSlideRandomList>(description);
  return order.get();
}

TSlideRandomList* GetSlideOrder(TIniFile* description) {
  if (!Registry) return nullptr;
  std::lock_guard lock(Registry->Lock);
  // Orders are not removed before SlideOrderDone, so the borrowed pointer stays good until then.
  return OrderOf(description);
}

TIniList* GetSlideSection(TIniFile* description, int32_t index) {
  QEL_ASSERT(description, "GetSlideSection: no description");
  QEL_ASSERT(Registry, "GetSlideSection: the slide order unit has not started");
  // The loader threads and the engine ask at once; a description builds its name index on the
  // first lookup, so the lookups are made under the lock as well as the growth of the order.
  std::lock_guard lock(Registry->Lock);
  int32_t number = index + 1;
  if (TSlideRandomList* order = OrderOf(description); order && index >= 0) {
    // With 3 entries, index 5 adds the values 3, 4 and 5; Value 5 then gives "Slide6".
    if (order->Entries.size() <= size_t(index)) {
      const size_t from = order->Entries.size();
      order->Entries.resize(size_t(index) + 1);
      for (size_t j = from; j < order->Entries.size(); j++) order->Entries[j] = {int32_t(j), 0};
    }
    number = order->Entries[size_t(index)].Value + 1;
  }
  return TIniList::FindSection(description, u"Slide" + IntToText(number));
}

void RandomOrder(TSlideOrderEntry* entries, int32_t count) {
  std::mt19937 random{uint32_t(GetTickCount64Ms())};
  std::uniform_int_distribution<int32_t> keys(0, 999999);
  for (int32_t i = 0; i < count; i++) entries[i].Key = keys(random);
  // Selection sort by Key: the largest key of the first k entries moves to place k - 1. Whole
  // entries are swapped, so Value travels with its key.
  for (int32_t k = count; k >= 2; k--) {
    int32_t largest = 0;
    for (int32_t j = k - 1; j >= 1; j--)
      if (entries[j].Key > entries[largest].Key) largest = j;
    if (largest != k - 1) std::swap(entries[largest], entries[k - 1]);
  }
}

void SlideOrderInit() {
  if (!Registry) Registry = new TOrderRegistry;
}

void SlideOrderDone() {
  // Lookups read Registry before they can take its lock, so they must have ended by now.
  delete Registry;
  Registry = nullptr;
}

}  // namespace qel
