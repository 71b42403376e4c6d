/*
 * Hashes short texts to 28-bit numbers and keeps a chained hash map whose entries and bucket heads
 * lie in one array. SetValue looks the key up through IndexOf and falls back to Add, which grows
 * the array through Rehash when it is full. Links are stored as indexes, so they stay valid when
 * the array moves.
 */
#include "foundation/kvHashUtils.h"

#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvHashUtils";
constexpr int32_t kFirstCapacity = 16;
// Doubling past this would leave the 32-bit range.
constexpr int32_t kLargestCapacity = 1 << 30;

// For "ab" the steps give 97, then 97 * 16 + 98 = 1650, which is bucket 2 of 16. Folding bits 28
// to 31 back in keeps the result non-negative, so it can be masked into an index.
template <class Units>
int32_t ElfHash(const Units& units) {
  uint32_t h = 0;
  for (auto unit : units) {
    h = h * 16 + static_cast<uint8_t>(unit);
    if (uint32_t g = h & 0xF0000000u) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  return static_cast<int32_t>(h);
}

}  // namespace

int32_t HashAnsiString(std::string_view key) { return ElfHash(key); }

int32_t HashUnicodeString(UStringView key) { return ElfHash(key); }

void TIntHashList::Init() { Clear(); }

void TIntHashList::Clear() {
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<TIntHashItem>().swap(Items);
  Capacity = 0;
  Count = 0;
  FreeHead = 0;
}

void TIntHashList::SetValue(std::string_view key, int32_t value) {
  int32_t index = IndexOf(key);
  if (index >= 0)
    Items[index].Value = value;
  else
    Add(key, HashAnsiString(key), value);
}

int32_t TIntHashList::GetValue(std::string_view key, int32_t defaultValue) const {
  int32_t index = IndexOf(key);
  return index >= 0 ? Items[index].Value : defaultValue;
}

int32_t TIntHashList::IndexOf(std::string_view key) const {
  if (Capacity == 0) return -1;
  int32_t index = Items[HashAnsiString(key) & (Capacity - 1)].BucketHead - 1;
  while (index >= 0) {
    if (Items[index].Key == key) return index;
    index = Items[index].Next;
  }
  return -1;
}

int32_t TIntHashList::Add(std::string_view key, int32_t hash, int32_t value) {
  if (Count >= Capacity) {
    if (Capacity < kLargestCapacity) Rehash(Capacity == 0 ? kFirstCapacity : Capacity * 2);
    if (Count >= Capacity) AssertFailed(UStringView(), kUnitName, 182);
  }
  int32_t index = Count;
  // Taken after Rehash, which may move the array. BucketHead is left alone below: it belongs to
  // the bucket with this number, not to the new entry.
  TIntHashItem& item = Items[index];
  item.Key = key;
  item.Hash = hash;
  item.Value = value;
  TIntHashItem& bucket = Items[hash & (Capacity - 1)];
  item.Next = bucket.BucketHead - 1;
  bucket.BucketHead = index + 1;
  Count = index + 1;
  return index;
}

void TIntHashList::Rehash(int32_t capacity) {
  // A capacity below the count would drop entries and leave chains pointing past the array.
  if (capacity < 1 || (capacity & (capacity - 1)) != 0 || capacity < Count)
    AssertFailed(UStringView(), kUnitName, 137);
  // Old heads are meaningless under the new mask; added elements start at 0.
  for (TIntHashItem& item : Items) item.BucketHead = 0;
  Items.resize(static_cast<size_t>(capacity));
  Capacity = capacity;
  for (int32_t index = 0; index < Count; ++index) {
    TIntHashItem& bucket = Items[Items[index].Hash & (capacity - 1)];
    Items[index].Next = bucket.BucketHead - 1;
    bucket.BucketHead = index + 1;
  }
}

}  // namespace qel
