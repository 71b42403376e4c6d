/*
 * Files lists of objects under text keys by hashing a key to a bucket and walking that bucket's
 * chain from oldest to newest. Lookup remembers its last key, bucket and result, a miss included,
 * and FindOrAddEx inserts into that remembered bucket without hashing again. Items leave a chain
 * through Unlink, which joins the neighbours and has the owner drop a cache that points at the
 * item.
 */
#include "foundation/kvHashLists.h"

#include "foundation/kvHashUtils.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvHashLists";

void LetGo(TKeyItem* item) {
  item->Unlink();
  TRefObject::Release(item);
}

}  // namespace

// Unlink makes the next newer item the oldest, so the loop ends; it also calls the owner, so the
// list must still exist here.
void THashItem::Dispose() {
  while (Oldest) LetGo(Oldest);
  inherited::Dispose();
}

TKeyItem::TKeyItem(THashItem* bucket, UStringView key) : Key(key) {
  if (!bucket) AssertFailed(UStringView(), kUnitName, 133);
  Bucket = bucket;
  Older = bucket->Newest;
  if (Older)
    Older->Newer = this;
  else
    bucket->Oldest = this;
  bucket->Newest = this;
}

void TKeyItem::Unlink() {
  if (!Bucket) AssertFailed(UStringView(), kUnitName, 143);
  if (Older) {
    Older->Newer = Newer;
  } else {
    if (Bucket->Oldest != this) AssertFailed(UStringView(), kUnitName, 147);
    Bucket->Oldest = Newer;
  }
  if (Newer) {
    Newer->Older = Older;
  } else {
    if (Bucket->Newest != this) AssertFailed(UStringView(), kUnitName, 152);
    Bucket->Newest = Older;
  }
  // The owner is read before Bucket is cleared and told last, when the item is fully detached.
  THashList* owner = Bucket->Owner;
  Bucket = nullptr;
  Older = Newer = nullptr;
  if (owner) owner->KeyItemRemoved(this);
}

TKeyItem::~TKeyItem() {
  if (!Bucket) return;
  try {
    Unlink();
  } catch (...) {
    // A broken chain cannot be reported from a destructor; the item is gone either way.
  }
}

THashList::THashList(int32_t bucketCount) : Buckets(static_cast<size_t>(bucketCount < 1 ? 1 : bucketCount)) {}

int32_t THashList::HashKey(UStringView key) { return HashUnicodeString(key); }

THashItem* THashList::GetBucket(int32_t hash) {
  // The hash is read as unsigned, so a negative one still picks a valid bucket: -1 becomes
  // 4294967295, which with 10 buckets gives index 5.
  Ref<THashItem>& bucket = Buckets[static_cast<uint32_t>(hash) % Buckets.size()];
  if (!bucket) bucket = MakeRef<THashItem>(this);
  return bucket.get();
}

TKeyItem* THashList::CreateKeyItem(THashItem* bucket, UStringView key) { return new TKeyItem(bucket, key); }

void THashList::KeyItemRemoved(TKeyItem* item) {
  if (item != LastItem) return;
  LastItem = nullptr;
  LastBucket = nullptr;
  LastKey.clear();
}

bool THashList::KeysEqual(UStringView a, UStringView b) { return a == b; }

TKeyItem* THashList::Lookup(UStringView key) {
  if (LastBucket && LastKey == key) return LastItem;
  THashItem* bucket = GetBucket(HashKey(key));
  TKeyItem* found = bucket->Oldest;
  while (found && !KeysEqual(found->Key, key)) found = found->Newer;
  LastKey = key;
  LastBucket = bucket;
  LastItem = found;
  return found;
}

bool THashList::Exists(UStringView key) { return Lookup(key) != nullptr; }

TKeyItem* THashList::FindOrAdd(UStringView key) {
  bool added;
  return FindOrAddEx(key, added);
}

TKeyItem* THashList::FindOrAddEx(UStringView key, bool& added) {
  TKeyItem* item = Lookup(key);
  added = item == nullptr;
  if (added) {
    item = CreateKeyItem(LastBucket, key);
    // Replaces the miss Lookup has just cached; otherwise the next lookup of this key would return
    // null and a duplicate would be added.
    LastItem = item;
  }
  return item;
}

bool THashList::Find(UStringView key, TKeyItem*& item) {
  item = Lookup(key);
  return item != nullptr;
}

bool THashList::Remove(UStringView key) {
  TKeyItem* item = Lookup(key);
  if (!item) return false;
  LetGo(item);
  return true;
}

void THashList::Clear(bool freeObjects) {
  for (auto bucket = Buckets.rbegin(); bucket != Buckets.rend(); ++bucket) {
    if (!*bucket) continue;
    while (TKeyItem* item = (*bucket)->Oldest) {
      if (freeObjects) item->Clear();
      LetGo(item);
    }
  }
}

void THashList::Dispose() {
  for (auto bucket = Buckets.rbegin(); bucket != Buckets.rend(); ++bucket) bucket->reset();
  Buckets.clear();
  // Releasing items does not clear a cached miss, so without this LastBucket would point at a
  // released bucket.
  LastBucket = nullptr;
  LastItem = nullptr;
  inherited::Dispose();
}

}  // namespace qel
