/*
 * Covers name-to-id lookup in a parameter list and the timing of a fade between 0 and 1. Short
 * lists are searched one by one; from six entries on, the first lookup builds a hash index that
 * has to match the list afterwards. A fade is started with target, duration and current tick, then
 * asked for its factor at later ticks, and that query also ends it.
 */
#include "foundation/kvParamList.h"

#include <gtest/gtest.h>

#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// Ids count up from 100 in name order, so the name at index 2 has id 102. The capacity must be at
// least the number of names, since entries are written without a check.
TParamInfoList MakeList(std::initializer_list<const char*> names, size_t capacity) {
  TParamInfoList list;
  list.Items.resize(capacity);
  int32_t id = 100;
  for (const char* name : names) list.Items[list.ItemCount++] = {TByteString(name), id++};
  return list;
}

}  // namespace

TEST(ParamInfoList, IdOfIgnoresCaseWithLinearAndHashedLookup) {
  TParamInfoList linear = MakeList({"Left", "Top", "Width", "Height", "Color"}, 8);
  TParamInfoList hashed = MakeList({"Left", "Top", "Width", "Height", "Color", "Alpha", "\xC3\x84hnlich"}, 8);
  for (TParamInfoList* list : {&linear, &hashed}) {
    EXPECT_EQ(list->IdOf(u"width"), 102);
    EXPECT_EQ(list->IdOf(u"COLOR"), 104);
    EXPECT_EQ(list->IdOf(u"Depth"), -1);
    // The start is one-based: three characters from the third of "xxTOPxx" are "TOP".
    EXPECT_EQ(list->IndexOf(u"xxTOPxx", 3, 3), 1);
  }
  EXPECT_TRUE(linear.Index.empty());
  EXPECT_EQ(hashed.Index.size(), 8u);
  EXPECT_EQ(hashed.IdOf(u"\u00E4HNLICH"), 106);
  EXPECT_EQ(TParamInfoList().IdOf(u"x"), -1);
}

TEST(ParamInfoList, IndexNeedsAPowerOfTwoCapacity) {
  TParamInfoList list = MakeList({"a", "b", "c", "d", "e", "f"}, 6);
  EXPECT_THROW(list.IdOf(u"a"), EAssertionFailed);
}

TEST(ParamInfoList, StaleIndexIsAnAssertionNotAWildRead) {
  TParamInfoList list = MakeList({"a", "b", "c", "d", "e", "f"}, 8);
  EXPECT_EQ(list.IdOf(u"f"), 105);
  list.ItemCount = 2;  // the owner shrank the list but kept the index
  // The index built above still leads to entry 5, which is outside the two that remain.
  EXPECT_THROW(list.IdOf(u"f"), EAssertionFailed);
}

TEST(Fade, RunsToTheTargetOverTheDuration) {
  TFadeState s;
  EXPECT_TRUE(FadeStart(s, 1, 200, 1000));
  EXPECT_FLOAT_EQ(FadeFactor(s, 1000), 0.0f);
  EXPECT_FLOAT_EQ(FadeFactor(s, 1100), 0.5f);
  EXPECT_EQ(s.Active, 1);
  EXPECT_FLOAT_EQ(FadeFactor(s, 1200), 1.0f);
  EXPECT_EQ(s.Active, 0);
  EXPECT_FLOAT_EQ(FadeFactor(s, 5000), 1.0f);
}

TEST(Fade, ReversalContinuesFromTheCurrentFactor) {
  TFadeState s;
  FadeStart(s, 1, 200, 1000);
  EXPECT_TRUE(FadeStart(s, 0, 200, 1050));
  // The fade was at 50 / 200 = 0.25 when it turned round. It keeps its speed, so the way back to 0
  // takes 50 ms, not 200.
  EXPECT_FLOAT_EQ(FadeFactor(s, 1050), 0.25f);
  EXPECT_FLOAT_EQ(FadeFactor(s, 1075), 0.125f);
  EXPECT_FLOAT_EQ(FadeFactor(s, 1100), 0.0f);
  EXPECT_EQ(s.Active, 0);
}

TEST(Fade, ReversalAcrossTheTickWrap) {
  TFadeState s;
  FadeStart(s, 1, 200, 0xFFFFFFF0u);
  // The start tick is 16 below the wrap, so this tick is 84. Unsigned subtraction still gives 100
  // elapsed, half of 200.
  FadeStart(s, 0, 200, 0xFFFFFFF0u + 100);  // half way, the clock has wrapped
  EXPECT_FLOAT_EQ(FadeFactor(s, 0xFFFFFFF0u + 100), 0.5f);
  EXPECT_FLOAT_EQ(FadeFactor(s, 0xFFFFFFF0u + 150), 0.25f);
}

TEST(Fade, ZeroDurationSetsTheTargetAtOnce) {
  TFadeState s;
  FadeStart(s, 1, 200, 0);
  EXPECT_TRUE(FadeStart(s, 0, 0, 50));
  // The running fade is cut short at once, with no query needed to end it.
  EXPECT_EQ(s.Active, 0);
  EXPECT_FLOAT_EQ(FadeFactor(s, 60), 0.0f);
  EXPECT_TRUE(FadeStart(s, 1, 0, 70));
  EXPECT_FLOAT_EQ(FadeFactor(s, 70), 1.0f);
}

TEST(Fade, ReachedIdleTargetIsNoChange) {
  TFadeState s;
  s.Target = 1;
  const TFadeState before = s;
  EXPECT_FALSE(FadeStart(s, 1, 200, 500));
  EXPECT_EQ(s.Active, before.Active);
  EXPECT_EQ(s.Target, before.Target);
  EXPECT_EQ(s.StartTick, before.StartTick);
}

