/*
 * Exercises an identifier list, searched through a hash index that lookups build on demand, and a
 * map from names to reference-counted objects. The list reports zero-based positions and -1 for a
 * miss, the map one-based positions and 0. The tests read the public arrays after the calls, since
 * their sizes show when storage grew or an index was dropped. Ownership is followed through
 * reference counts and the number of live objects.
 */
#include "foundation/kvMaps.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

class TCounted : public TRefObject {
  QEL_CLASS(TCounted, TRefObject)
};

// Every identifier found at its own position.
void ExpectAllFound(TIDList& list) {
  // Empty entries are skipped because lookups do not return them. The other names must differ, or
  // a duplicate would report its twin's position and fail.
  for (int32_t i = 0; i < list.Count(); ++i)
    if (!list.Strings[i].IsEmpty()) {
      EXPECT_EQ(list.IndexOf(list.Strings[i], false, false), i) << i;
    }
}

}  // namespace

TEST(IDList, CaseInsensitiveLookupFindsOtherCaseAndExactDoesNot) {
  TIDList list;
  list.Add(B("Width"));
  list.Add(B("\xC3\x84rger"));  // Ärger
  EXPECT_EQ(list.IndexOf(B("WIDTH"), true, false), 0);
  EXPECT_EQ(list.IndexOf(B("WIDTH"), false, false), -1);
  EXPECT_EQ(list.IndexOf(B("Width"), false, false), 0);
  EXPECT_EQ(list.IndexOf(B("\xC3\xA4rger"), true, false), 1);  // ärger
  EXPECT_EQ(list.IndexOf(B("\xC3\xA4rger"), false, false), -1);
  // At capacity 8 the low three hash bits choose the chain, so both spellings must agree in them
  // or a case-insensitive search would walk the wrong one.
  EXPECT_EQ(B("WIDTH").HashCI() & 7, B("Width").HashCI() & 7);
}

TEST(IDList, NinthIdentifierDoublesTheArrayAndTheIndexIsRebuiltForAll) {
  TIDList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexOf(B("a"), false, false), -1);
  for (int i = 0; i < 8; ++i) list.Add(B("id" + std::to_string(i)));
  EXPECT_EQ(list.Capacity(), 8);
  EXPECT_EQ(list.IndexOf(B("id3"), false, false), 3);
  EXPECT_EQ(list.Index.size(), 16u);
  EXPECT_EQ(list.Add(B("id8")), 8);
  EXPECT_EQ(list.Capacity(), 16);
  // Growth drops the index, whose size and hash mask depend on the capacity. The next lookup
  // builds it with 2 * 16 = 32 numbers and hashes nine names.
  EXPECT_TRUE(list.Index.empty());
  EXPECT_EQ(list.IndexOf(B("id8"), false, false), 8);
  EXPECT_EQ(list.Index.size(), 32u);
  EXPECT_EQ(list.Hashed, 9);
  ExpectAllFound(list);
}

TEST(IDList, AddWhenMissingAppendsAndLinksAtOnce) {
  TIDList list;
  EXPECT_EQ(list.IndexOf(B("x"), false, true), 0);
  EXPECT_EQ(list.IndexOf(B("y"), false, true), 1);
  EXPECT_EQ(list.Hashed, 2);
  EXPECT_EQ(list.IndexOf(B("X"), true, true), 0);
  EXPECT_EQ(list.IndexOf(B("X"), false, true), 2);
  EXPECT_EQ(list.IndexOf(TByteString(), false, true), -1);
  EXPECT_EQ(list.Count(), 3);
  ExpectAllFound(list);
}

TEST(IDList, InsertAndDeleteKeepLookupsInStep) {
  TIDList list;
  for (const char* s : {"a", "b", "c"}) list.Add(B(s));
  EXPECT_EQ(list.IndexOf(B("c"), false, false), 2);
  // Positions 0 to Count are valid, so 4 is refused with three entries. Once "n" is in, the count
  // is 4 and the same position appends.
  EXPECT_FALSE(list.Insert(4, B("z")));
  EXPECT_FALSE(list.Insert(-1, B("z")));
  EXPECT_TRUE(list.Insert(1, B("n")));
  EXPECT_TRUE(list.Insert(4, B("e")));
  EXPECT_EQ(list.IndexOf(B("c"), false, false), 3);
  EXPECT_EQ(list.IndexOf(B("n"), false, false), 1);
  list.Delete(0);
  list.Delete(7);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.IndexOf(B("a"), false, false), -1);
  EXPECT_EQ(list.IndexOf(B("e"), false, false), 3);
  ExpectAllFound(list);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexOf(B("e"), false, false), -1);
}

TEST(IDList, EmptyPlaceholdersAreNeverFound) {
  TIDList list;
  list.Add(TByteString());
  list.Add(B("name"));
  EXPECT_EQ(list.IndexOf(B("name"), false, false), 1);
  EXPECT_EQ(list.IndexOf(TByteString(), false, false), -1);
}

TEST(IDList, CorruptChainLinkIsAnAssertion) {
  TIDList list;
  list.Add(B("a"));
  ASSERT_EQ(list.IndexOf(B("a"), false, false), 0);
  // Chain heads follow the 8 links, one per slot of capacity. The 5 stored there points beyond the
  // single entry, so the lookup must raise instead of following it.
  const size_t head = 8 + (B("a").HashCI() & 7);
  list.Index[head] = 5;
  try {
    list.IndexOf(B("a"), false, false);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("(kvMaps, line "), std::string::npos) << e.what();
  }
}

TEST(ObjMap, ThirtyThirdEntryGrowsTheArrayAndAllStayFindable) {
  TObjMap map;
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Find(B("k0"), false), 0);
  std::vector<Ref<TCounted>> objs;
  for (int i = 0; i < 33; ++i) {
    objs.push_back(MakeRef<TCounted>());
    EXPECT_EQ(map.Add(B("k" + std::to_string(i)), objs.back()), i + 1);
    if (i == 31) {
      // One element more than the capacity: 32 + 1 here, then 64 + 1 after the 33rd entry.
      EXPECT_EQ(map.Items.size(), 33u);
    }
  }
  EXPECT_EQ(map.Items.size(), 65u);
  EXPECT_EQ(map.Count(), 33);
  for (int i = 0; i < 33; ++i) {
    const std::string key = "K" + std::to_string(i);
    EXPECT_EQ(map.Find(B(key), true), i + 1);
    EXPECT_EQ(map.Find(B(key), false), 0);
    EXPECT_EQ(map.FindObject(Utf8ToU(key), true), objs[i].get());
  }
}

TEST(ObjMap, PutHandsThePreviousObjectBackAndAddOfAnExistingKeyShadowsIt) {
  TObjMap map;
  auto a = MakeRef<TCounted>(), b = MakeRef<TCounted>(), c = MakeRef<TCounted>();
  EXPECT_EQ(map.Put(B("Key"), a, false), nullptr);
  EXPECT_EQ(a->RefCount(), 2);
  {
    // The replaced object is handed over, not released: its two references are now the local one
    // and previous, whose end brings the count to 1.
    Ref<TRefObject> previous = map.Put(B("KEY"), b, true);
    EXPECT_EQ(previous.get(), a.get());
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(map.Count(), 1);
  map.Add(B("key"), c);
  EXPECT_EQ(map.FindObject(u"kEy", true), c.get());
  // Put kept the first spelling of the key, so an exact search for "Key" passes over the newer
  // "key" and reaches b.
  EXPECT_EQ(map.FindObject(u"Key", false), b.get());
  EXPECT_EQ(map.FindObject(u"missing", true), nullptr);
}

TEST(ObjMap, ClearAndTheMapsEndReleaseEveryObject) {
  const size_t live = LiveObjectCount();
  {
    TObjMap map;
    for (int i = 0; i < 40; ++i) map.Add(B("o" + std::to_string(i)), MakeRef<TCounted>());
    EXPECT_EQ(LiveObjectCount(), live + 40);
    map.Clear();
    EXPECT_EQ(LiveObjectCount(), live);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_TRUE(map.Items.empty());
    map.Add(B("kept"), MakeRef<TCounted>());
    // Moving empties the source, so the one object is released once although both maps end here.
    TObjMap moved = std::move(map);
    EXPECT_EQ(moved.Count(), 1);
    EXPECT_EQ(map.Count(), 0);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(ObjMap, FindObjectComparesCodePointsWithFolding) {
  TObjMap map;
  auto o = MakeRef<TCounted>();
  map.Add(B("\xC3\x84rger \xF0\x9F\x98\x80"), o);  // "Ärger 😀"
  EXPECT_EQ(map.FindObject(u"\u00E4RGER \U0001F600", true), o.get());
  EXPECT_EQ(map.FindObject(u"\u00C4rger \U0001F600", false), o.get());
  EXPECT_EQ(map.FindObject(u"\u00E4rger \U0001F600", false), nullptr);
}
