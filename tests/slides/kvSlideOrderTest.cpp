/*
 * Checks how a zero-based slide index leads to a [SlideN] section. Without a project path there is
 * no order object and index i means slide i + 1; with one, documents of the same text share an
 * order that lookups extend when needed. RandomOrder is tested on plain entry arrays, and the last
 * test lets four threads extend one order together.
 */
#include "slides/kvSlideOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "foundation/IniTestSupport.h"
#include "foundation/kvBaseUtils.h"
#include "common/BoundedJoin.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// Turns a missing section into a readable mismatch instead of passing null to GetName.
UString NameOf(TIniList* section) { return section ? TIniItem::GetName(section) : u"(none)"; }

TEST(SlideOrder, WithoutProjectPathIndexesMapToSlideNumbers) {
  // The count of 2 does not limit lookups: index 2 still finds Slide3, and only a section that
  // does not exist gives nullptr.
  Ref<TIniFile> show = qeltest::ParseIni("[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n[Slide2]\n[Slide3]\n");
  EXPECT_EQ(GetSlideOrder(show.get()), nullptr);
  EXPECT_EQ(NameOf(GetSlideSection(show.get(), 0)), u"Slide1");
  EXPECT_EQ(NameOf(GetSlideSection(show.get(), 2)), u"Slide3");
  EXPECT_EQ(GetSlideSection(show.get(), 3), nullptr);
  EXPECT_THROW(GetSlideSection(nullptr, 0), EAssertionFailed);
}

TEST(SlideOrder, RegisteredOrderIsSharedAndGrowsOnDemand) {
  const std::string text = "[Main]\nProjectFilePath=/shows/order-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                           "\n[Times]\nopt_slidescount=3\n[Slide1]\n[Slide11]\n";
  Ref<TIniFile> show = qeltest::ParseIni(text);
  Ref<TIniFile> again = qeltest::ParseIni(text);
  TSlideRandomList* order = GetSlideOrder(show.get());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Entries.size(), 3u);
  EXPECT_EQ(GetSlideOrder(again.get()), order);

  // Index 10 lies past the three entries, so the order grows to 11, each new entry holding its own
  // index. Index 4 then needs no growth and returns nullptr because there is no [Slide5].
  EXPECT_EQ(NameOf(GetSlideSection(show.get(), 10)), u"Slide11");
  ASSERT_EQ(order->Entries.size(), 11u);
  for (size_t i = 0; i < order->Entries.size(); i++) EXPECT_EQ(order->Entries[i].Value, int32_t(i));
  EXPECT_EQ(GetSlideSection(show.get(), 4), nullptr);
  EXPECT_EQ(order->Entries.size(), 11u);
}

TEST(SlideOrder, OrderWithoutMainIsRefused) {
  Ref<TIniFile> show = qeltest::ParseIni("[Times]\nopt_slidescount=3\n");
  EXPECT_THROW(MakeRef<TSlideRandomList>(show.get()), EAssertionFailed);
}

TEST(SlideOrder, RandomOrderMakesPermutations) {
  for (int32_t count : {0, 1, 2, 7, 100}) {
    std::vector<TSlideOrderEntry> entries(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) entries[size_t(i)].Value = i;
    RandomOrder(entries.data(), count);
    // Equal neighbouring keys are allowed, hence LE. The sorted values must then be 0 to count -
    // 1, which shows that none was lost or doubled.
    for (int32_t i = 1; i < count; i++) EXPECT_LE(entries[size_t(i - 1)].Key, entries[size_t(i)].Key);
    std::vector<int32_t> values;
    for (const TSlideOrderEntry& e : entries) values.push_back(e.Value);
    std::sort(values.begin(), values.end());
    for (int32_t i = 0; i < count; i++) EXPECT_EQ(values[size_t(i)], i);
  }
}

// Loader threads ask for sections of one show at once, each growing the order further.
TEST(SlideOrderThreaded, ConcurrentLookupsGrowOneOrder) {
  std::string text = "[Main]\nProjectFilePath=/shows/threaded-order\n[Times]\nopt_slidescount=2\n";
  for (int i = 1; i <= 64; i++) text += "[Slide" + std::to_string(i) + "]\n";
  Ref<TIniFile> show = qeltest::ParseIni(text);
  std::atomic<int> wrong{0};
  {
    // The lambdas hold show and wrong by reference, so both are declared outside this block and
    // outlive threads.
    TestThreads threads;
    for (int t = 0; t < 4; t++)
      threads.Start([&show, &wrong, t] {
        // Threads 0 and 2 take even indexes, 1 and 3 odd ones, so every index from 2 up is
        // requested twice. The highest, 63, leaves 64 entries.
        for (int32_t i = t; i < 64; i += 2) {
          TIniList* section = GetSlideSection(show.get(), i);
          if (!section || TIniItem::GetName(section) != u"Slide" + IntToText(i + 1)) wrong++;
        }
      });
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(GetSlideOrder(show.get())->Entries.size(), 64u);
}

}  // namespace
