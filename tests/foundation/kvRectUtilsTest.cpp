/*
 * Checks a growing list of rectangles and the reference-counted wrapper that holds one. Adding
 * returns the new index, or -1 for a rectangle without area, and point tests go through the stored
 * rectangles. The count is kept apart from the storage, so the two must agree before an add.
 */
#include <gtest/gtest.h>

#include "foundation/kvRectUtils.h"
#include "foundation/zuExceptions.h"

using namespace qel;

TEST(RectList, EmptyRectanglesAreRefusedAndLeaveTheListAlone) {
  TRectList list;
  const TRect refused[] = {{5, 0, 5, 10}, {0, 5, 10, 5}, {10, 0, 0, 10}, {0, 0, 0, 0}};
  for (const TRect& r : refused) EXPECT_EQ(RectListAdd(list, r), -1);
  EXPECT_EQ(list.Count, 0);
  EXPECT_TRUE(list.Items.empty());
}

TEST(RectList, CapacityStartsAtFourAndDoubles) {
  TRectList list;
  // The fifth and ninth additions find the array full and double it, from 4 to 8 and from 8 to 16.
  const size_t capacityAfter[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(RectListAdd(list, TRect{i, 0, i + 1, 1}), i);
    EXPECT_EQ(list.Items.size(), capacityAfter[i]) << "after rectangle " << i + 1;
  }
  EXPECT_EQ(list.Count, 9);
  EXPECT_EQ(list.Items[4], (TRect{4, 0, 5, 1}));

  RectListClear(list);
  EXPECT_EQ(list.Count, 0);
  EXPECT_TRUE(list.Items.empty());
  EXPECT_FALSE(RectListContains(list, 0, 0));
}

TEST(RectList, ContainsExcludesRightAndBottomEdges) {
  TRectList list;
  RectListAdd(list, TRect{0, 0, 10, 10});
  RectListAdd(list, TRect{20, 20, 30, 30});
  struct Case {
    int32_t x, y;
    bool inside;
  } cases[] = {
      {0, 0, true},   {9, 9, true},    {10, 5, false}, {5, 10, false}, {-1, 5, false},
      {25, 25, true}, {30, 25, false}, {15, 15, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RectListContains(list, c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(RectList, CountBeyondItsStorageIsAnAssertion) {
  TRectList list;
  list.Count = 9;  // no storage behind it
  try {
    RectListAdd(list, TRect{0, 0, 1, 1});
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(UToUtf8(e.Message()), "Assertion failed (kvRectUtils, line 74)");
  }
  // The search copes with the same false count: it finds nothing instead of reading absent
  // storage.
  EXPECT_FALSE(RectListContains(list, 0, 0));
}

TEST(RectList, WrapperKeepsItsRectanglesWhenTheSourceGoesOn) {
  size_t live = LiveObjectCount();
  TRectList source;
  RectListAdd(source, TRect{0, 0, 1, 1});
  {
    auto wrapper = MakeRef<TRectListWrapper>(source);
    // Appending to either side must not write into the other's rectangles.
    RectListAdd(source, TRect{5, 5, 6, 6});
    // Both lists held one rectangle, so both appends go to index 1; shared storage would let the
    // second overwrite the first.
    RectListAdd(wrapper->List, TRect{7, 7, 8, 8});
    EXPECT_EQ(wrapper->List.Count, 2);
    EXPECT_EQ(wrapper->List.Items[1], (TRect{7, 7, 8, 8}));
    EXPECT_EQ(source.Items[1], (TRect{5, 5, 6, 6}));

    auto handedOver = MakeRef<TRectListWrapper>(std::move(source));
    EXPECT_EQ(handedOver->List.Count, 2);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}
