/*
 * Checks a hash list of string keys: buckets made on demand, a chain of key items in each, and a
 * cache of the last lookup. A subclass counts hashes and records removals, which makes cache hits
 * and clearing order visible. Reference counts and the number of live objects show who owns what:
 * the list owns its key items, but the objects stored in them stay the caller's unless Clear is
 * told to release them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/kvHashLists.h"
#include "foundation/kvHashUtils.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

class TThing : public TRefObject {
  QEL_CLASS(TThing, TRefObject)
};

class TTaggedKeyItem : public TKeyItem {
  QEL_CLASS(TTaggedKeyItem, TKeyItem)
  using TKeyItem::TKeyItem;
  uint8_t Tag = 0;
};

// Counts hashing (to see the cache at work), records removals and files its own key items.
class TWatchedHashList : public THashList {
  QEL_CLASS(TWatchedHashList, THashList)
  using THashList::THashList;

  int32_t HashKey(UStringView key) override {
    ++Hashes;
    return inherited::HashKey(key);
  }
  TKeyItem* CreateKeyItem(THashItem* bucket, UStringView key) override { return new TTaggedKeyItem(bucket, key); }
  void KeyItemRemoved(TKeyItem* item) override {
    // The key is copied before the inherited handler runs, so the record does not depend on what
    // that does to the item.
    Removed.push_back(UToUtf8(item->Key));
    inherited::KeyItemRemoved(item);
  }

  int Hashes = 0;
  std::vector<std::string> Removed;
};

// The keys of a bucket's chain walked both ways, as one text per direction.
std::string ChainOf(THashItem* bucket) {
  std::string forward, backward;
  for (TKeyItem* k = bucket->Oldest; k; k = k->Newer) forward += UToUtf8(k->Key);
  // Each key goes in at the front, so a sound chain gives the same text both ways and a wrong
  // Older link shows up as a difference.
  for (TKeyItem* k = bucket->Newest; k; k = k->Older) backward.insert(0, UToUtf8(k->Key));
  return forward == backward ? forward : forward + " but backwards " + backward;
}

}  // namespace

TEST(HashList, OneBucketHoldsEveryKeyAndTheChainStaysLinked) {
  // A bucket count of 0 is raised to 1, which forces all keys into one chain.
  auto list = MakeRef<THashList>(0);
  EXPECT_EQ(list->BucketCount(), 1);
  for (const char16_t* key : {u"a", u"b", u"c", u"d", u"e"}) list->FindOrAdd(key);
  THashItem* bucket = list->Buckets[0].get();
  EXPECT_EQ(ChainOf(bucket), "abcde");
  // These are a middle item, the oldest and the newest, so both ends of the chain have to be moved
  // too.
  for (const char16_t* key : {u"c", u"a", u"e"}) {
    EXPECT_TRUE(list->Remove(key));
    EXPECT_FALSE(list->Exists(key));
  }
  EXPECT_EQ(ChainOf(bucket), "bd");
  TKeyItem* item = nullptr;
  ASSERT_TRUE(list->Find(u"d", item));
  EXPECT_EQ(item->Key, u"d");
  EXPECT_FALSE(list->Remove(u"zz"));
}

TEST(HashList, HashIsTakenModuloTheBucketCount) {
  auto list = MakeRef<THashList>(7);
  THashItem* seventh = list->GetBucket(7);
  EXPECT_EQ(seventh, list->Buckets[0].get());
  EXPECT_EQ(seventh->Owner, list.get());
  THashItem* fifteenth = list->GetBucket(15);
  EXPECT_EQ(fifteenth, list->Buckets[1].get());
  EXPECT_EQ(list->Buckets[2], nullptr);
  EXPECT_EQ(list->HashKey(u"\u0141b"), HashAnsiString("Ab"));
}

TEST(HashList, RepeatedLookupUsesTheCache) {
  auto list = MakeRef<TWatchedHashList>(16);
  // A non-null start value shows that a miss writes null; the pointer is not followed.
  TKeyItem* item = reinterpret_cast<TKeyItem*>(1);
  EXPECT_FALSE(list->Find(u"k", item));
  EXPECT_EQ(item, nullptr);
  // A miss is cached too. The second search and the add that follows reuse the bucket found, so
  // the count stays at 1 until another key is asked for.
  EXPECT_FALSE(list->Find(u"k", item));
  EXPECT_EQ(list->Hashes, 1);
  bool added = false;
  TKeyItem* made = list->FindOrAddEx(u"k", added);
  EXPECT_TRUE(added);
  EXPECT_EQ(list->Hashes, 1);
  EXPECT_TRUE(list->Find(u"k", item));
  EXPECT_EQ(item, made);
  EXPECT_EQ(list->FindOrAddEx(u"k", added), made);
  EXPECT_FALSE(added);
  EXPECT_TRUE(list->Exists(u"k"));
  EXPECT_EQ(list->Hashes, 1);
  // Keys compare exactly.
  EXPECT_FALSE(list->Exists(u"K"));
  EXPECT_EQ(list->Hashes, 2);
}

TEST(HashList, RemoveEmptiesTheCacheOfThatKey) {
  auto list = MakeRef<TWatchedHashList>(16);
  list->FindOrAdd(u"gone");
  EXPECT_TRUE(list->Remove(u"gone"));
  // A cache left filled would still point at the removed item.
  EXPECT_EQ(list->LastItem, nullptr);
  EXPECT_EQ(list->LastBucket, nullptr);
  EXPECT_TRUE(list->LastKey.empty());
  EXPECT_EQ(list->Removed, (std::vector<std::string>{"gone"}));
  EXPECT_FALSE(list->Exists(u"gone"));
}

TEST(HashList, SubclassFilesItsOwnKeyItems) {
  auto list = MakeRef<TWatchedHashList>(16);
  auto* item = As<TTaggedKeyItem>(list->FindOrAdd(u"x"));
  ASSERT_NE(item, nullptr);
  item->Tag = 6;
  EXPECT_EQ(As<TTaggedKeyItem>(list->FindOrAdd(u"x"))->Tag, 6);
}

TEST(HashList, ClearGoesLastBucketFirstOldestFirstAndReleasesObjectsOnlyWhenAsked) {
  size_t before = LiveObjectCount();
  auto list = MakeRef<TWatchedHashList>(4);
  auto thing = MakeRef<TThing>();
  // Single letters hash to their code: A and E go to bucket 1, B to 2, C to 3.
  for (const char16_t* key : {u"A", u"B", u"E", u"C"}) {
    // Add takes no reference of its own, so the test takes one per key: 1 + 4 = 5.
    TRefObject::AddRef(thing.get());
    list->FindOrAdd(key)->Add(thing.get());
  }
  EXPECT_EQ(thing->RefCount(), 5);
  list->Clear(false);
  // Bucket 3 goes first with C, then 2 with B, then 1 with A before E, as A was added earlier.
  EXPECT_EQ(list->Removed, (std::vector<std::string>{"C", "B", "A", "E"}));
  EXPECT_EQ(thing->RefCount(), 5);
  EXPECT_FALSE(list->Exists(u"A"));

  list->FindOrAdd(u"A")->Add(thing.get());
  list->FindOrAdd(u"A")->Add(new TThing);
  list->Clear(true);
  // thing was added without a further AddRef, so the release by Clear takes the count from 5 to 4.
  // The new TThing had a single reference and is gone. Three releases and the reset give up the
  // rest.
  EXPECT_EQ(thing->RefCount(), 4);
  for (int i = 0; i < 3; ++i) TRefObject::Release(thing.get());
  thing.reset();
  list.reset();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(HashList, ReleasingTheListReleasesKeyItemsButNotTheirObjects) {
  size_t before = LiveObjectCount();
  auto thing = MakeRef<TThing>();
  {
    auto list = MakeRef<THashList>(3);
    for (const char16_t* key : {u"one", u"two", u"three", u"four"}) list->FindOrAdd(key)->Add(thing.get());
  }
  // The count was never raised for the four keys, so releasing here would have freed thing too
  // early.
  EXPECT_EQ(thing->RefCount(), 1);
  thing.reset();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(HashList, KeyItemHeldElsewhereOutlivesRemoveButIsNoLongerFound) {
  auto list = MakeRef<THashList>(1);
  list->FindOrAdd(u"a");
  Ref<TKeyItem> held = Ref<TKeyItem>::Share(list->FindOrAdd(u"b"));
  list->FindOrAdd(u"c");
  EXPECT_TRUE(list->Remove(u"b"));
  // The list has given up its reference and held has the last one. With Bucket null, the item's
  // own end no longer touches the chain.
  EXPECT_EQ(held->RefCount(), 1);
  EXPECT_EQ(held->Bucket, nullptr);
  EXPECT_FALSE(list->Exists(u"b"));
  EXPECT_EQ(ChainOf(list->Buckets[0].get()), "ac");
  held.reset();
  EXPECT_EQ(ChainOf(list->Buckets[0].get()), "ac");

  // A key item released behind the list's back leaves the chain and the cache on its way out.
  TKeyItem* stray = list->FindOrAdd(u"d");
  // This gives away the reference that belongs to the list, so stray must not be used afterwards.
  TRefObject::Release(stray);
  EXPECT_EQ(ChainOf(list->Buckets[0].get()), "ac");
  EXPECT_EQ(list->LastItem, nullptr);
  EXPECT_FALSE(list->Exists(u"d"));
}

TEST(HashList, KeyItemWithoutBucketIsAnAssertion) {
  size_t before = LiveObjectCount();
  try {
    new TKeyItem(nullptr, u"x");
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(UToUtf8(e.Message()), "Assertion failed (kvHashLists, line 133)");
  }
  // The throwing constructor must leave no half-built object in the count.
  EXPECT_EQ(LiveObjectCount(), before);
}
