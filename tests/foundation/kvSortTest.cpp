#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvSort.h"

using namespace qel;

namespace {

// Keys with their original positions: sorting by key alone shows both order and stability.
struct Entry {
  int key;
  int origin;
  bool operator==(const Entry&) const = default;
};

struct InputCase {
  std::string name;
  std::vector<int> keys;
};

std::vector<int> RandomKeys(int n, int range, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(0, range - 1);
  std::vector<int> v(n);
  for (int& k : v) k = dist(rng);
  return v;
}

std::vector<int> Ascending(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<int> Descending(int n) {
  std::vector<int> v = Ascending(n);
  std::reverse(v.begin(), v.end());
  return v;
}

// Sizes around the selection-sort threshold (16 entries) and well above it.
std::vector<InputCase> Inputs() {
  std::vector<InputCase> cases = {
      {"empty", {}},
      {"single", {7}},
      {"pair reversed", {2, 1}},
      {"all equal", std::vector<int>(300, 5)},
      {"organ pipe", {1, 3, 5, 7, 9, 11, 13, 15, 17, 16, 14, 12, 10, 8, 6, 4, 2, 0}},
  };
  for (int n : {16, 17, 1000}) {
    auto name = [n](const char* kind) { return std::string(kind).append(" ").append(std::to_string(n)); };
    cases.push_back({name("random"), RandomKeys(n, 1 << 20, 11u + n)});
    cases.push_back({name("sorted"), Ascending(n)});
    cases.push_back({name("reversed"), Descending(n)});
    cases.push_back({name("many duplicates"), RandomKeys(n, 4, 23u + n)});
  }
  return cases;
}

std::vector<Entry> Entries(const std::vector<int>& keys) {
  std::vector<Entry> v;
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) v.push_back({keys[i], i});
  return v;
}

std::vector<int> KeysOf(const std::vector<Entry>& v) {
  std::vector<int> keys;
  for (const Entry& e : v) keys.push_back(e.key);
  return keys;
}

bool SameEntries(std::vector<Entry> a, std::vector<Entry> b) {
  auto byOrigin = [](const Entry& x, const Entry& y) { return x.origin < y.origin; };
  std::sort(a.begin(), a.end(), byOrigin);
  std::sort(b.begin(), b.end(), byOrigin);
  return a == b;
}

int Sign(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

// A sorter over a vector, counting the calls it receives.
class TVectorSorter : public TSorter {
  QEL_CLASS(TVectorSorter, TSorter)
  explicit TVectorSorter(std::vector<Entry> v) : Data(std::move(v)) {}

  int32_t GetCount() override { return static_cast<int32_t>(Data.size()); }
  int Compare(int32_t i, int32_t j) override {
    ++Compares;
    return Sign(Data.at(i).key, Data.at(j).key);
  }
  int CompareKey(const void* key, int32_t j) override {
    ++Compares;
    return Sign(*static_cast<const int*>(key), Data.at(j).key);
  }
  void Exchange(int32_t i, int32_t j) override {
    ++Exchanges;
    std::swap(Data.at(i), Data.at(j));
  }

  std::vector<Entry> Data;
  int Compares = 0;
  int Exchanges = 0;
};

TSortCallbacks CallbacksOver(std::vector<Entry>& v) {
  return MakeSortCallbacks([&v](int32_t i, int32_t j) { return Sign(v.at(i).key, v.at(j).key); },
                           [&v](int32_t i, int32_t j) { std::swap(v.at(i), v.at(j)); });
}

int64_t Inversions(const std::vector<int>& keys) {
  int64_t n = 0;
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j) n += keys[i] > keys[j];
  return n;
}

}  // namespace

TEST(Sorter, SortsLikeStdSortOnEveryInput) {
  for (const InputCase& c : Inputs()) {
    SCOPED_TRACE(c.name);
    std::vector<int> expected = c.keys;
    std::sort(expected.begin(), expected.end());
    auto sorter = MakeRef<TVectorSorter>(Entries(c.keys));
    sorter->Sort();
    EXPECT_EQ(KeysOf(sorter->Data), expected);
    EXPECT_TRUE(SameEntries(sorter->Data, Entries(c.keys)));
  }
}

TEST(Sorter, SortRangeLeavesTheRestAlone) {
  std::vector<int> keys = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  auto sorter = MakeRef<TVectorSorter>(Entries(keys));
  sorter->SortRange(2, 6);
  EXPECT_EQ(KeysOf(sorter->Data), (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
  sorter->SortRange(5, 5);
  sorter->SortRange(6, 2);
  EXPECT_EQ(KeysOf(sorter->Data), (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
}

TEST(Sorter, FewerThanTwoEntriesAreNeitherComparedNorExchanged) {
  for (std::vector<int> keys : {std::vector<int>{}, std::vector<int>{1}}) {
    auto sorter = MakeRef<TVectorSorter>(Entries(keys));
    sorter->Sort();
    EXPECT_EQ(sorter->Compares, 0);
    EXPECT_EQ(sorter->Exchanges, 0);
  }
}

TEST(Sorter, FindAgreesWithLowerBoundOnEveryInput) {
  for (const InputCase& c : Inputs()) {
    SCOPED_TRACE(c.name);
    auto sorter = MakeRef<TVectorSorter>(Entries(c.keys));
    sorter->Sort();
    std::vector<int> keys = KeysOf(sorter->Data);
    std::vector<int> probes = {-1, 0, 1, 2, 3, 4, 5, 6, 1 << 20};
    for (int i = 0; i < static_cast<int>(keys.size()); i += 7) {
      probes.push_back(keys[i]);
      probes.push_back(keys[i] + 1);
    }
    for (int key : probes) {
      int32_t index = -99;
      bool found = sorter->Find(&key, index);
      EXPECT_EQ(found, std::binary_search(keys.begin(), keys.end(), key)) << key;
      if (found) {
        EXPECT_EQ(keys.at(index), key);
      } else {
        EXPECT_EQ(index, std::lower_bound(keys.begin(), keys.end(), key) - keys.begin()) << key;
      }
    }
  }
}

TEST(Sorter, FindInEmptyOrPastTheEnd) {
  auto empty = MakeRef<TVectorSorter>(std::vector<Entry>{});
  int key = 3;
  int32_t index = -1;
  EXPECT_FALSE(empty->Find(&key, index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(empty->Compares, 0);

  auto sorter = MakeRef<TVectorSorter>(Entries({1, 2, 3}));
  key = 10;
  EXPECT_FALSE(sorter->Find(&key, index));
  EXPECT_EQ(index, 3);
  // A range that lies inside the data is searched only there.
  key = 1;
  EXPECT_FALSE(sorter->FindInRange(&key, 1, 2, index));
  EXPECT_EQ(index, 1);
}

TEST(SortCallbacks, SortsLikeStdSortOnEveryInput) {
  for (const InputCase& c : Inputs()) {
    SCOPED_TRACE(c.name);
    std::vector<int> expected = c.keys;
    std::sort(expected.begin(), expected.end());
    std::vector<Entry> v = Entries(c.keys);
    SortCallbacks(CallbacksOver(v), 0, static_cast<int32_t>(v.size()) - 1);
    EXPECT_EQ(KeysOf(v), expected);
    EXPECT_TRUE(SameEntries(v, Entries(c.keys)));
  }
}

TEST(SortCallbacks, SixteenEntriesUseSelectionSortSeventeenPartition) {
  for (int n : {16, 17}) {
    std::vector<Entry> v = Entries(Descending(n));
    std::vector<std::pair<int, int>> compares;
    TSortCallbacks cb = MakeSortCallbacks(
        [&](int32_t i, int32_t j) {
          compares.emplace_back(i, j);
          return Sign(v.at(i).key, v.at(j).key);
        },
        [&](int32_t i, int32_t j) { std::swap(v.at(i), v.at(j)); });
    SortCallbacks(cb, 0, n - 1);
    EXPECT_EQ(KeysOf(v), Ascending(n));
    // Selection sort starts by comparing the last entry with the first; the partition compares
    // the first entry with the middle one.
    auto first = n == 16 ? std::pair(15, 0) : std::pair(0, 8);
    EXPECT_EQ(compares.at(0), first) << n;
  }
}

// An adversary that fixes the keys only as the sort looks at them: whenever two undecided
// entries meet, the second (the pivot in a partition) becomes the largest key still free, so
// every partition splits off a single entry on the right. Left sides then keep recursing until
// the depth limit hands them to the heapsort.
TEST(SortCallbacks, DegeneratePartitionsFallBackToHeapsort) {
  const int n = 1000;
  const int undecided = -1;
  std::vector<int> key(n, undecided);  // by entry, not by position
  std::vector<int> at(n);              // entry at each position
  for (int i = 0; i < n; ++i) at[i] = i;
  int nextLargest = n;
  int64_t compares = 0;
  auto keyAt = [&](int32_t pos) { return key[at.at(pos)]; };
  TSortCallbacks cb = MakeSortCallbacks(
      [&](int32_t i, int32_t j) {
        ++compares;
        if (i == j) return 0;
        if (keyAt(i) == undecided && keyAt(j) == undecided) key[at[j]] = nextLargest--;
        // Undecided entries stay below every decided one.
        return Sign(keyAt(i), keyAt(j));
      },
      [&](int32_t i, int32_t j) { std::swap(at.at(i), at.at(j)); });
  SortCallbacks(cb, 0, n - 1);
  // Entries still undecided were never compared with each other, so any order among them is
  // consistent; give them the smallest keys in their final order.
  int small = 0;
  for (int pos = 0; pos < n; ++pos)
    if (key[at[pos]] == undecided) key[at[pos]] = small++;
  for (int pos = 1; pos < n; ++pos) ASSERT_LE(key[at[pos - 1]], key[at[pos]]) << pos;
  // Quicksort alone would need about n * n / 2 comparisons here.
  EXPECT_LT(compares, int64_t{n} * n / 8);
}

TEST(ShakerSort, SortsLikeStdStableSortAndCountsInversions) {
  for (const InputCase& c : Inputs()) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> expected = Entries(c.keys);
    std::stable_sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<Entry> v = Entries(c.keys);
    int32_t exchanges = ShakerSortCallbacks(CallbacksOver(v), 0, static_cast<int32_t>(v.size()) - 1);
    EXPECT_EQ(v, expected);
    // Every exchange of neighbours removes exactly one inversion.
    EXPECT_EQ(exchanges, Inversions(c.keys));
  }
}

TEST(ShakerSort, SortedRangeMakesNoExchangeAndOtherEntriesStay) {
  std::vector<Entry> v = Entries({5, 1, 2, 3, 4, 0});
  EXPECT_EQ(ShakerSortCallbacks(CallbacksOver(v), 1, 4), 0);
  EXPECT_EQ(ShakerSortCallbacks(CallbacksOver(v), 0, 4), 4);
  EXPECT_EQ(KeysOf(v), (std::vector<int>{1, 2, 3, 4, 5, 0}));
}
