// Text-keyed hash of object lists: each key owns a key item, which is itself a list of the
// objects filed under that key.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvLists.h"

namespace qel {

class THashList;
class TKeyItem;

// One bucket: the chain of its key items, oldest first. Releasing it releases the key items
// without touching their objects.
class THashItem : public TRefObject {
  QEL_CLASS(THashItem, TRefObject)

  explicit THashItem(THashList* owner) : Owner(owner) {}

  THashList* Owner;
  TKeyItem* Oldest = nullptr;
  TKeyItem* Newest = nullptr;

 protected:
  void Dispose() override;
};

// The key item of one key; its entries are the objects filed under the key. It belongs to the
// hash list, which hands it out without adding a reference.
class TKeyItem : public TList {
  QEL_CLASS(TKeyItem, TList)

  // Links the new item into the bucket as its newest.
  TKeyItem(THashItem* bucket, UStringView key);

  // Takes the item out of its bucket's chain and out of the owner's lookup cache. The hash list
  // does this whenever it lets a key item go, so an item somebody else still holds is no longer
  // found.
  void Unlink();

  THashItem* Bucket = nullptr;  // nil once unlinked
  TKeyItem* Older = nullptr;
  TKeyItem* Newer = nullptr;
  UString Key;

 protected:
  // An item released while still linked (by an owner other than the list, or a subclass whose
  // construction failed) leaves the chain here, so the bucket never points at freed memory.
  ~TKeyItem() override;
};

// Keys compare exactly; callers that want case-insensitive keys store them upper-cased or
// case-folded. The most recent lookup is cached, so testing for a key and then fetching it
// hashes once. No lock: the owner guards it.
class THashList : public TRefObject {
  QEL_CLASS(THashList, TRefObject)

  // A bucket count below 1 counts as 1.
  explicit THashList(int32_t bucketCount);

  // The ELF hash over the low 8 bits of each code unit.
  virtual int32_t HashKey(UStringView key);
  // The bucket of hash mod bucket count, created when first used.
  virtual THashItem* GetBucket(int32_t hash);
  // A new key item linked into the bucket; subclasses return their own key-item class.
  virtual TKeyItem* CreateKeyItem(THashItem* bucket, UStringView key);
  // Called for every key item leaving a chain; empties the cache when it held the item.
  virtual void KeyItemRemoved(TKeyItem* item);
  virtual bool KeysEqual(UStringView a, UStringView b);
  virtual bool Exists(UStringView key);
  virtual TKeyItem* FindOrAdd(UStringView key);
  virtual TKeyItem* FindOrAddEx(UStringView key, bool& added);
  virtual bool Find(UStringView key, TKeyItem*& item);

  // Releases the key item of the key (not the objects in it); true when there was one.
  bool Remove(UStringView key);
  // Releases every key item, last bucket first and oldest item first; with freeObjects each
  // key item's objects are released first (TList::Clear).
  void Clear(bool freeObjects);

  int32_t BucketCount() const { return static_cast<int32_t>(Buckets.size()); }

  std::vector<Ref<THashItem>> Buckets;  // nil until a bucket is first used
  // The most recent lookup: its key, bucket and result (nil for a miss).
  UString LastKey;
  THashItem* LastBucket = nullptr;
  TKeyItem* LastItem = nullptr;

 protected:
  void Dispose() override;

 private:
  TKeyItem* Lookup(UStringView key);
};

}  // namespace qel
