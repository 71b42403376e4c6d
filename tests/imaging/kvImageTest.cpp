/*
 * Checks the level arithmetic, the store's cache of bitmaps, its tags, the images that share a
 * store, and the helpers that release object variables. TScriptedStore plays the picture source: a
 * test fills Give, GetBitmap asks GetMipLevel for the level, and Calls shows how often that
 * happened. Failures are read as text through AssertionText. Object counts taken before and after
 * a scope show whether ownership was settled.
 */
#include "imaging/kvImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/BoundedJoin.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/SysImage.h"

namespace qel {

// Tags of two related classes.
class TTestTag : public TRefObject {
  QEL_CLASS(TTestTag, TRefObject)
};
// Derived from TTestTag so that a search for the base class can find it as well.
class TTestSubTag : public TTestTag {
  QEL_CLASS(TTestSubTag, TTestTag)
};

// A store whose GetMipLevel answers what the test sets.
class TScriptedStore : public TBitmapStore {
  QEL_CLASS(TScriptedStore, TBitmapStore)
  void GetMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat*, const ClassInfo*) override {
    ++Calls;
    // Give is moved into the answer, so a test sets it again before the next request that should
    // succeed. Without a ReportedLevel the requested level is echoed, as the store expects.
    result = {std::move(Give), ReportedLevel.value_or(level)};
  }
  // A raw pointer lends the bitmap and the test keeps ownership; a moved Ref hands it over to the
  // store.
  RefOrBorrow<TBitmap> Give;
  // Set to a level other than the requested one to provoke the store's mismatch check.
  std::optional<int32_t> ReportedLevel;
  int32_t Calls = 0;
};

namespace {

using ::testing::StartsWith;

// The level is the last halving at which both sides are still strictly larger than the request.
// 1000 x 800 for 300 stops at 500 x 400, level 1. 4096 for 1 stops at 2, level 11, because the
// next halving equals the request.
TEST(MipLevelForSize, CountsHalvingsWhileBothSidesExceedTheRequest) {
  struct Case {
    TPoint Size;
    int32_t W, H, Level;
  };
  const Case cases[] = {{{1000, 800}, 300, 300, 1}, {{1000, 800}, 1000, 10, 0}, {{3, 3}, 1, 1, 1},
                        {{1000, 800}, 2000, 2000, 0}, {{1, 1}, 1, 1, 0}, {{4096, 4096}, 1, 1, 11},
                        {{0x7FFFFFFF, 0x7FFFFFFF}, 1, 1, 30}, {{-5, 10}, 1, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(MipLevelForSize(c.Size, c.W, c.H), c.Level) << c.Size.X << "x" << c.Size.Y << " for " << c.W;
  // A width of 0 is refused by an assertion, while a height of -1 beside a positive width is not.
  EXPECT_NE(AssertionText([] { MipLevelForSize({10, 10}, 0, 5); }).find("(kvImage, line"), std::string::npos);
  EXPECT_NE(AssertionText([] { MipLevelForSize({10, 10}, 5, -1); }), "no assertion");
}

TEST(BitmapStore, CachesTheFirstBitmapAndOneVariantPerWish) {
  auto store = MakeRef<TScriptedStore>();
  Ref<TSysBitmap> source = RandomBitmap(4, 3, pfR8G8B8, 1);
  store->Give = source.get();
  TBitmap* first = store->GetBitmap(0, nullptr, nullptr);
  EXPECT_EQ(first, source.get());
  // Naming the format and class the bitmap already has gives the same object, with no new variant.
  EXPECT_EQ(store->GetBitmap(0, pfR8G8B8, &TSysBitmap::StaticClassInfo()), first);
  TBitmap* argb = store->GetBitmap(0, pfA8R8G8B8, nullptr);
  EXPECT_NE(argb, first);
  EXPECT_EQ(argb->PixelFormat, pfA8R8G8B8);
  EXPECT_EQ(store->GetBitmap(0, pfA8R8G8B8, nullptr), argb);
  // A wish for a class alone keeps the source's pixel format.
  TBitmap* direct = store->GetBitmap(0, nullptr, &TDirectBitmap::StaticClassInfo());
  EXPECT_TRUE(direct->Is<TDirectBitmap>());
  EXPECT_EQ(direct->PixelFormat, pfR8G8B8);
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), first);
  // The variants were made from the cached bitmap, so the source was asked once. The three cached
  // are the original, the A8R8G8B8 one and the TDirectBitmap one.
  EXPECT_EQ(store->Calls, 1);
  EXPECT_EQ(store->LevelBitmapCount(0), 3);
  // A bitmap the store does not own outlives it.
  store.reset();
  EXPECT_EQ(source->RefCount(), 1);
}

TEST(BitmapStoreThreaded, FailuresAreAssertionsThatLeaveTheStoreUsable) {
  auto store = MakeRef<TScriptedStore>();
  // Nothing has been put into Give yet, so the source answers with no bitmap.
  EXPECT_THAT(AssertionText([&] { store->GetBitmap(2, nullptr, nullptr); }),
              StartsWith("\"TScriptedStore.GetMipLevel(2)\" Not Assigned (kvImage, line "));

  Ref<TSysBitmap> wrongLevel = RandomBitmap(2, 2, pfR8G8B8, 2);
  store->Give = std::move(wrongLevel);  // released by the store when it refuses it
  store->ReportedLevel = 3;
  EXPECT_THAT(AssertionText([&] { store->GetBitmap(1, nullptr, nullptr); }),
              StartsWith("Incorrect MipLevelIndex (kvImage, line "));

  Ref<TSysBitmap> good = RandomBitmap(2, 2, pfR8G8B8, 3);
  store->Give = good.get();
  store->ReportedLevel.reset();
  EXPECT_THAT(AssertionText([&] { store->GetBitmap(0, nullptr, &TCropBitmap::StaticClassInfo()); }),
              StartsWith("Invalid Combination Of Bitmap Parameters (kvImage, line "));
  // The format is taken away to reach the check on the default class. It has to be put back,
  // because this same bitmap is now cached and handed out again below.
  good->PixelFormat = nullptr;
  EXPECT_THAT(AssertionText([&] { store->GetBitmap(0, nullptr, &TDirectBitmap::StaticClassInfo()); }),
              StartsWith("kvBitmap.DefBitmapClass Not Assigned (kvImage, line "));
  good->PixelFormat = pfR8G8B8;

  // The cache lock was left every time: another thread gets through.
  TBitmap* got = nullptr;
  TestThreads threads;
  // A second thread is needed, since a recursive lock would let its own holder back in unnoticed.
  threads.Start([&] { got = store->GetBitmap(0, nullptr, nullptr); });
  threads.JoinAll(10000);
  EXPECT_EQ(got, good.get());
}

TEST(BitmapStore, TagsAreFoundByClassAndReleasedWithTheStore) {
  const size_t live = LiveObjectCount();
  {
    auto store = MakeRef<TScriptedStore>();
    // With no tags there is no list to return, but the lock is taken all the same and UnlockTags
    // must follow.
    EXPECT_EQ(store->LockTags(false), nullptr);
    store->UnlockTags();
    EXPECT_EQ(TBitmapStore::FindTag(store.get(), TTestTag::StaticClassInfo()), nullptr);
    auto* sub = new TTestSubTag;
    // The store takes over the new object; the test never releases it, and the live count at the
    // end depends on that.
    store->AddTag(sub);
    auto* plain = new TTestTag;
    store->AddTag(plain);
    // The first match in order of adding wins, so the subclass tag answers for the base class too.
    EXPECT_EQ(TBitmapStore::FindTag(store.get(), TTestTag::StaticClassInfo()), sub);
    EXPECT_EQ(TBitmapStore::FindTag(store.get(), TTestSubTag::StaticClassInfo()), sub);
    EXPECT_EQ(TBitmapStore::FindTag(store.get(), TList::StaticClassInfo()), nullptr);
    TList* tags = store->LockTags(true);
    EXPECT_EQ(tags->Count(), 2);
    store->UnlockTags();
    store->ColorProfile = CreateColorProfileCopy(AdobeRGBProfile()->Data.Span(), u"own");
  }
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(TBitmapStore::FindTag(nullptr, TTestTag::StaticClassInfo()), nullptr);
}

TEST(Image, HoldsItsStoreAndHasTagsOfItsOwn) {
  EXPECT_NE(AssertionText([] { TImage image(nullptr); }).find("(kvImage, line"), std::string::npos);
  const size_t live = LiveObjectCount();
  {
    Ref<TSysBitmap> bitmap = RandomBitmap(3, 2, pfR8G8B8, 4);
    auto store = MakeRef<TWrapperBitmapStore>(u"picture.bmp", bitmap.get());
    store->AddTag(new TTestTag);
    auto image = MakeRef<TImage>(store.get());
    // One reference is the test's and one the image's.
    EXPECT_EQ(store->RefCount(), 2);
    EXPECT_EQ(image->Params.Name, u"picture.bmp");
    EXPECT_EQ(image->Params.Size, (TPoint{3, 2}));
    EXPECT_EQ(image->Params.PixelFormat, pfR8G8B8);
    EXPECT_EQ(image->GetBitmap(), bitmap.get());
    Ref<TImage> clone = image->Clone();
    EXPECT_NE(clone.get(), image.get());
    EXPECT_EQ(clone->Store.get(), store.get());
    // The tag added to the store does not appear here: the image's list is separate, and so is the
    // clone's.
    EXPECT_EQ(image->GetTags()->Count(), 0);
    image->GetTags()->Add(new TTestTag);
    EXPECT_EQ(clone->GetTags()->Count(), 0);
    // With the test's reference and the original image gone, the clone alone keeps the store and
    // its bitmap reachable.
    store.reset();
    image.reset();
    EXPECT_EQ(clone->GetBitmap(), bitmap.get());
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(FreeObjectVars, ReleasesAndClearsUpToTheCount) {
  auto* a = new TTestTag;
  TRefObject* b = nullptr;
  auto* c = new TTestTag;
  TTestTag* typed = new TTestTag;
  EXPECT_TRUE(FreeObjectVar(typed));
  EXPECT_EQ(typed, nullptr);
  EXPECT_FALSE(FreeObjectVar(typed));
  // The variables cleared below are these copies; a and c keep their old addresses and must not be
  // used afterwards.
  TRefObject* va = a;
  TRefObject* vc = c;
  TRefObject** vars[] = {&va, &b, &vc};
  EXPECT_EQ(FreeObjectVars(vars, -1), 0);
  EXPECT_EQ(FreeObjectVars(vars, 1), 1);
  EXPECT_EQ(va, nullptr);
  EXPECT_NE(vc, nullptr);
  // A count past the array is cut to its length. The result counts slots visited, not objects
  // released: two are already null here, yet it is 3.
  EXPECT_EQ(FreeObjectVars(vars, 10), 3);
  EXPECT_EQ(vc, nullptr);
}

}  // namespace
}  // namespace qel
