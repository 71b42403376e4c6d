/*
 * Finds byte strings through hash chains laid over plain arrays: TIDList answers positions,
 * TObjMap holds objects it owns. Links are numbered from 1 so that 0 can end a chain. TIDList
 * builds its index lazily: changes leave it behind or drop it, and IndexOf brings it up to date
 * before walking. TObjMap links every entry as it is added. Exact and case-insensitive lookups
 * share the same HashCI chains and differ only in the final comparison.
 */
#include "foundation/kvMaps.h"

#include <algorithm>
#include <utility>

#include "foundation/kvByteStringUtils.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvMaps";

constexpr int32_t kFirstIDCapacity = 8;
constexpr int32_t kFirstObjMapLength = 33;

bool SameID(const TByteString& a, const TByteString& b, bool caseInsensitive) {
  return caseInsensitive ? a.CompareRangeCI(b) == 0 : a == b;
}

// A chain link that points outside the entries means the index no longer matches its data.
void CheckLink(int32_t position, int32_t count) {
  // The unsigned comparison catches negative positions as well as those past the end.
  if (static_cast<uint32_t>(position) >= static_cast<uint32_t>(count)) AssertFailed(UStringView(), kUnitName, __LINE__);
}

}  // namespace

// ---- TIDList ------------------------------------------------------------------------------------

void TIDList::Clear() {
  count_ = 0;
  Strings.clear();
  DropIndex();
}

void TIDList::DropIndex() {
  Index.clear();
  Hashed = 0;
}

void TIDList::Grow() {
  // Doubling from 8 keeps the capacity a power of two, which the mask capacity - 1 in Link and
  // IndexOf depends on. The index is laid out by capacity, so it cannot survive the change.
  Strings.resize(count_ == 0 ? kFirstIDCapacity : 2 * static_cast<size_t>(count_));
  DropIndex();
}

int32_t TIDList::Add(const TByteString& text) {
  if (count_ >= Capacity()) Grow();
  Strings[count_] = text;
  return count_++;
}

bool TIDList::Insert(int32_t position, const TByteString& text) {
  if (position < 0 || position > count_) return false;
  if (position == count_) {
    Add(text);
    return true;
  }
  if (count_ >= Capacity()) Grow();
  std::move_backward(Strings.begin() + position, Strings.begin() + count_, Strings.begin() + count_ + 1);
  Strings[position] = text;
  ++count_;
  // Entries from position on have moved, so links to them would be wrong. Positions from Hashed up
  // are not linked yet, and a change there leaves the index valid.
  if (position < Hashed) DropIndex();
  return true;
}

void TIDList::Delete(int32_t position) {
  if (position < 0 || position >= count_) return;
  std::move(Strings.begin() + position + 1, Strings.begin() + count_, Strings.begin() + position);
  Strings[--count_] = TByteString();
  if (position < Hashed) DropIndex();
}

// The first half of Index holds the next link of each position, the second half the chain heads.
// With capacity 8 and hash 13, the head is Index[8 + 5]; linking position 2 stores the old head in
// Index[2] and makes the head 3.
void TIDList::Link(int32_t position) {
  const int32_t capacity = Capacity();
  int32_t& head = Index[capacity + (Strings[position].HashCI() & (capacity - 1))];
  Index[position] = head;
  head = position + 1;
}

void TIDList::UpdateIndex() {
  const int32_t capacity = Capacity();
  if (Index.size() < 2 * static_cast<size_t>(capacity)) {
    Index.assign(2 * static_cast<size_t>(capacity), 0);
    Hashed = 0;
  }
  // Only entries added since the last call are linked. Empty strings are left out, as IndexOf
  // turns them away before it searches.
  for (int32_t i = Hashed; i < count_; ++i)
    if (!Strings[i].IsEmpty()) Link(i);
  Hashed = count_;
}

int32_t TIDList::IndexOf(const TByteString& text, bool caseInsensitive, bool addWhenMissing) {
  if (text.IsEmpty()) return -1;
  const int32_t capacity = Capacity();
  if (capacity > 0) {
    UpdateIndex();
    for (int32_t link = Index[capacity + (text.HashCI() & (capacity - 1))]; link != 0; link = Index[link - 1]) {
      CheckLink(link - 1, count_);
      if (SameID(Strings[link - 1], text, caseInsensitive)) return link - 1;
    }
  }
  if (!addWhenMissing) return -1;
  const int32_t position = Add(text);
  // A growth dropped the index; otherwise it was up to date and takes the new one at once.
  if (!Index.empty()) {
    Link(position);
    Hashed = count_;
  }
  return position;
}

// ---- TObjMap ------------------------------------------------------------------------------------

template <class Equal>
int32_t TObjMap::Walk(uint32_t hash, Equal equal) const {
  // An empty array has no buckets, and its size minus 2 would wrap round. The answer 0 means not
  // found, as entries start at 1.
  if (Items.empty()) return 0;
  const int32_t count = Count();
  // The array length is a power of two plus 1, so the length minus 2 is a bit mask: with 33 items
  // the mask is 31, and hash 40 gives bucket 9.
  const uint32_t bucket = (hash & static_cast<uint32_t>(Items.size() - 2)) + 1;
  for (int32_t entry = Items[bucket].Head; entry != 0; entry = Items[entry].Next) {
    CheckLink(entry - 1, count);
    if (equal(Items[entry].Key)) return entry;
  }
  return 0;
}

int32_t TObjMap::Find(const TByteString& key, bool caseInsensitive) const {
  return Walk(key.HashCI(), [&](const TByteString& k) { return SameID(k, key, caseInsensitive); });
}

TRefObject* TObjMap::FindObject(UStringView key, bool caseInsensitive) const {
  // This finds a key only if UnicodeHashCI agrees with the HashCI under which Link filed it.
  const int32_t entry = Walk(UnicodeHashCI(key, 1, MaxInt), [&](const TByteString& k) {
    return (caseInsensitive ? k.CompareUnicodeCI(key) : k.CompareUnicode(key)) == 0;
  });
  return entry ? Items[entry].Obj : nullptr;
}

// One array element plays two parts: Key, Obj and Next belong to the entry of that number, Head to
// the bucket of that number. Element 0 is no bucket; its Head is the entry count.
void TObjMap::Link(int32_t entry) {
  TObjMapItem& head = Items[(Items[entry].Key.HashCI() & static_cast<uint32_t>(Items.size() - 2)) + 1];
  Items[entry].Next = head.Head;
  head.Head = entry;
}

void TObjMap::Grow() {
  const int32_t count = Count();
  // 33 items become 65, so the mask grows from 31 to 63. Next and Head are not carried over, since
  // entries fall into other buckets now; Link rebuilds them once Items is the larger array.
  TObjMapItemArray grown(2 * Items.size() - 1);
  for (int32_t entry = 1; entry <= count; ++entry) {
    grown[entry].Key = std::move(Items[entry].Key);
    grown[entry].Obj = Items[entry].Obj;
  }
  grown[0].Head = count;
  Items = std::move(grown);
  for (int32_t entry = 1; entry <= count; ++entry) Link(entry);
}

TObjMap& TObjMap::operator=(TObjMap&& other) noexcept {
  if (this != &other) {
    Clear();
    Items = std::move(other.Items);
    other.Items.clear();
  }
  return *this;
}

// Does not look for the key first: a duplicate becomes a second entry and, linked at the head of
// the chain, is the one found from then on. Put is the method that replaces.
int32_t TObjMap::Add(const TByteString& key, Ref<TRefObject> obj) {
  if (Items.empty()) Items.resize(kFirstObjMapLength);
  if (Count() >= static_cast<int32_t>(Items.size()) - 1) Grow();
  const int32_t entry = ++Items[0].Head;
  Items[entry].Key = key;
  // Detach hands the reference to the map as a plain pointer; Clear gives it up again.
  Items[entry].Obj = obj.Detach();
  Link(entry);
  return entry;
}

// The replaced object goes back to the caller as an owning Ref, and the entry keeps the spelling
// of its old key. Nil comes back for a new key, or when the entry held nil.
Ref<TRefObject> TObjMap::Put(const TByteString& key, Ref<TRefObject> obj, bool caseInsensitive) {
  if (const int32_t entry = Find(key, caseInsensitive))
    return Ref<TRefObject>::Adopt(std::exchange(Items[entry].Obj, obj.Detach()));
  Add(key, std::move(obj));
  return nullptr;
}

void TObjMap::Clear() {
  // Emptied first, so an object that looks at the map while it goes finds nothing.
  TObjMapItemArray old = std::move(Items);
  Items.clear();
  const int32_t count = old.empty() ? 0 : old[0].Head;
  for (int32_t entry = 1; entry <= count; ++entry) TRefObject::Free(old[entry].Obj);
}

}  // namespace qel
