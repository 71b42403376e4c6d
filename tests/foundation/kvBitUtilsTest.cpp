/*
 * Exercises a growable bit set and two bit-counting helpers. The set packs its bits into bytes,
 * and its searches answer with a position or, when nothing matches, with the end of the searched
 * range. Hand-picked cases fix the results at the edges, then a seeded random test compares the
 * searches with a plain loop over single bits. Much depends on unused bits of the last byte
 * staying clear, since growing the set would otherwise bring old values back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "foundation/kvBitUtils.h"

using namespace qel;

namespace {

// Bits past Count in the last byte must stay clear.
void ExpectTailClear(const TBitSet& set) {
  // A count that is a multiple of 8 leaves no unused bits, and this also lets the empty set pass.
  if (set.Count() % 8 == 0) return;
  ASSERT_FALSE(set.Data().empty());
  uint8_t last = set.Data()[static_cast<size_t>((set.Count() - 1) / 8)];
  // For a count of 12, the last byte is byte 1, and shifting it right by 4 leaves just bits 12 to
  // 15.
  EXPECT_EQ(last >> (set.Count() % 8), 0) << "count " << set.Count();
}

}  // namespace

TEST(BitSet, ShrinkingClearsTheDroppedBits) {
  auto set = MakeRef<TBitSet>(10);
  EXPECT_EQ(set->Data().size(), 2u);
  set->SetBit(9, true);
  set->SetCount(9);
  EXPECT_EQ(set->Data().size(), 2u);  // bytes are kept
  // Growing again exposes bit 9, which was set before the shrink and must now read as clear.
  set->SetCount(10);
  EXPECT_FALSE(set->GetBit(9));

  // Whole bytes too, and the bits below the new count survive.
  set->SetCount(40);
  for (int i = 0; i < 40; ++i) set->SetBit(i, true);
  set->SetCount(12);
  ExpectTailClear(*set);
  // Bits 0 to 11 are still set, so the search for a clear one finds nothing and returns the end,
  // 12.
  EXPECT_EQ(set->FindBit(false, 0, 12), 12);
  set->SetCount(40);
  EXPECT_EQ(set->FindBit(true, 12, 28), 40);
  EXPECT_EQ(set->Data().size(), 5u);

  set->SetCount(0);
  EXPECT_EQ(set->Count(), 0);
  EXPECT_TRUE(set->Data().empty());
  // A negative count acts as zero.
  set->SetCount(-3);
  EXPECT_EQ(set->Count(), 0);
}

TEST(BitSet, OutOfRangeBitsReadFalseAndIgnoreWrites) {
  auto set = MakeRef<TBitSet>(8);
  EXPECT_FALSE(set->GetBit(-1));
  set->SetBit(8, true);
  set->SetBit(-1, true);
  EXPECT_EQ(set->Data()[0], 0);
  EXPECT_FALSE(set->GetBit(8));
  set->SetBit(7, true);
  EXPECT_TRUE(set->GetBit(7));
  // Bits fill a byte from the low end, so bit 7 is its highest, 0x80.
  EXPECT_EQ(set->Data()[0], 0x80);
  set->SetBit(7, false);
  EXPECT_EQ(set->Data()[0], 0);
}

TEST(BitSet, FindBitExamples) {
  auto set = MakeRef<TBitSet>(1000);
  EXPECT_EQ(set->FindBit(true, 0, 1000), 1000);
  set->SetBit(999, true);
  EXPECT_EQ(set->FindBit(true, 0, 1000), 999);

  auto first12 = MakeRef<TBitSet>(16);
  for (int i = 0; i < 12; ++i) first12->SetBit(i, true);
  EXPECT_EQ(first12->FindBit(false, 0, 16), 12);
  // A negative start shortens the range: -5..4 searches 0..4.
  EXPECT_EQ(first12->FindBit(false, -5, 10), 5);
  EXPECT_EQ(first12->FindBit(true, -5, 10), 0);
  // The range is cut to the set.
  EXPECT_EQ(first12->FindBit(false, 14, 100), 14);
  EXPECT_EQ(first12->FindBit(true, 14, 100), 16);

  auto empty = MakeRef<TBitSet>();
  EXPECT_EQ(empty->FindLastBit(true), 0);
  EXPECT_EQ(empty->FindLastBit(false), 0);
  EXPECT_EQ(empty->FindBit(true, 0, 10), 0);
}

TEST(BitSet, FindBitRejectsExtremeRangesWithoutOverflow) {
  auto set = MakeRef<TBitSet>(20);
  EXPECT_EQ(set->FindBit(false, 0, 2147483647), 0);
  // Start plus length exceeds an int here and falls below its range in the next call, so neither
  // sum may be formed in 32 bits.
  EXPECT_EQ(set->FindBit(true, 2147483647, 2147483647), 20);
  EXPECT_EQ(set->FindBit(false, -2147483647 - 1, -2147483647 - 1), -2147483647 - 1);
}

// Every start and length over sets of several densities, against a bit-by-bit search.
TEST(BitSet, FindAgreesWithAPlainScan) {
  // The fixed seed gives the same sets on each run.
  std::mt19937 rng(12345);
  for (int count : {1, 7, 8, 9, 64, 100, 131}) {
    // Densities 0 and 100 make uniform sets, in which one of the two values is never found.
    for (int density : {0, 3, 50, 97, 100}) {
      auto set = MakeRef<TBitSet>(count);
      for (int i = 0; i < count; ++i) set->SetBit(i, int(rng() % 100) < density);
      ExpectTailClear(*set);
      for (bool value : {false, true}) {
        // The count itself is the answer when no bit has the value.
        int last = count;
        for (int i = count - 1; i >= 0; --i)
          if (set->GetBit(i) == value) {
            last = i;
            break;
          }
        ASSERT_EQ(set->FindLastBit(value), last) << count << " " << density << " " << value;
        for (int start = -3; start <= count; ++start)
          for (int len = 0; len <= count + 3 - start; len += 1 + len / 9) {
            // Only the start is raised to 0; the end may stay negative. Start -3 with length 2
            // gives end -1, the loop does not run, and -1 is the expected answer.
            int begin = std::max(start, 0), end = std::min(start + len, count);
            int expected = end;
            for (int i = begin; i < end; ++i)
              if (set->GetBit(i) == value) {
                expected = i;
                break;
              }
            ASSERT_EQ(set->FindBit(value, start, len), expected)
                << "count " << count << " start " << start << " len " << len << " value " << value;
          }
      }
    }
  }
}

TEST(BitCounting, PopCountTableAndCountBits) {
  for (int b = 0; b < 256; ++b) ASSERT_EQ(PopCountTable[b], std::popcount(unsigned(b))) << b;
  const uint32_t values[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x0F0F00F1u, 0x12345678u};
  for (uint32_t v : values) EXPECT_EQ(CountBits(v), std::popcount(v)) << std::hex << v;
}

TEST(BitCounting, CeilPowerOfTwo) {
  struct Case {
    uint32_t value, result;
  } cases[] = {
      {0, 0},           {1, 1},           {2, 2},           {3, 4},
      {64, 64},         {65, 128},        {1000, 1024},     {0x40000001u, 0x80000000u},
      {0x80000000u, 0x80000000u},         {0x80000001u, 0}, {0xFFFFFFFFu, 0},
  };
  // Powers of two map to themselves, and 65 goes up to 128. Above 0x80000000 the next power no
  // longer fits in 32 bits, so the result is 0.
  for (const Case& c : cases) EXPECT_EQ(CeilPowerOfTwo(c.value), c.result) << c.value;
}
