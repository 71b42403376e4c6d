/*
 * Checks the string hash against worked values and the TIntHashList built on such hashes. The hash
 * has to agree for bytes and for wide text with the same low bytes, and stay within 28 bits. The
 * list tests look into Items, Count and Capacity to pin down growth, entry order and chain links,
 * which lookups alone would not reveal.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/kvHashUtils.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

UString Widen(std::string_view bytes) {
  UString text;
  // Going through unsigned char makes byte 0xFF U+00FF; a signed char would extend it to U+FFFF.
  for (unsigned char b : bytes) text += static_cast<char16_t>(b);
  return text;
}

std::string MessageOf(const Exception& e) { return UToUtf8(e.Message()); }

}  // namespace

TEST(Hash, ElfHashMatchesHandComputedValues) {
  struct Case {
    std::string key;
    int32_t hash;
  };
  // "hello": 104; 104*16+101 = 1765; 1765*16+108 = 28348; 28348*16+108 = 453676;
  // 453676*16+111 = 7258927. From the eighth byte on, bits reach the top nibble and are folded
  // back into the low ones and cleared.
  const Case cases[] = {
      {"", 0},
      {"A", 65},
      {"AB", 1106},
      {"hello", 7258927},
      {"abcdefgh", 144358056},
      {"abcdefghijklmnop", 196715280},
      {std::string(40, '\xFF'), 1114095},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HashAnsiString(c.key), c.hash) << c.key;
    EXPECT_EQ(HashUnicodeString(Widen(c.key)), c.hash) << c.key;
  }
}

TEST(Hash, StaysBelow2To28) {
  // The fixed seed gives the same keys in each run, from empty up to 1393 bytes.
  std::mt19937 rng(5);
  for (int n = 0; n < 200; ++n) {
    std::string key(n * 7, '\0');
    for (char& ch : key) ch = static_cast<char>(rng());
    ASSERT_LT(HashAnsiString(key), 1 << 28);
    ASSERT_GE(HashAnsiString(key), 0);
  }
}

TEST(Hash, UnicodeHashSeesOnlyTheLowBytes) {
  // U+0141 and U+0241 both end in 0x41, the byte of "A".
  EXPECT_EQ(HashUnicodeString(u"\u0141b\u4E63"), HashUnicodeString(u"A\u0262c"));
  // U+0262 ends in 0x62 and U+4E63 in 0x63, the bytes of b and c.
  EXPECT_EQ(HashUnicodeString(u"\u0141b\u4E63"), HashAnsiString("Abc"));
}

TEST(IntHashList, NeverUsedListAnswersTheDefault) {
  TIntHashList list;
  EXPECT_EQ(list.GetValue("x", -7), -7);
  EXPECT_EQ(list.IndexOf("x"), -1);
  EXPECT_EQ(list.Capacity, 0);
}

TEST(IntHashList, GrowsFrom16ByDoublingAndKeepsEveryValue) {
  TIntHashList list;
  list.Init();
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i));
  list.SetValue(keys[0], 0);
  EXPECT_EQ(list.Capacity, 16);
  for (int i = 1; i < 16; ++i) list.SetValue(keys[i], i);
  EXPECT_EQ(list.Capacity, 16);
  // Sixteen entries fill the table completely; the seventeenth doubles it, and the thirty-third
  // does so again.
  list.SetValue(keys[16], 16);
  EXPECT_EQ(list.Capacity, 32);
  for (int i = 17; i < 40; ++i) list.SetValue(keys[i], i);
  EXPECT_EQ(list.Capacity, 64);
  EXPECT_EQ(list.Count, 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(list.GetValue(keys[i], -1), i) << keys[i];
    EXPECT_EQ(list.Items[i].Key, keys[i]);  // entries stay in the order they were added
  }
  // An existing key is overwritten in place, so Count stays at 40.
  list.SetValue(keys[3], 300);
  EXPECT_EQ(list.Count, 40);
  EXPECT_EQ(list.GetValue(keys[3], -1), 300);
  EXPECT_EQ(list.GetValue("key40", -1), -1);
  list.Clear();
  EXPECT_EQ(list.Capacity, 0);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.GetValue(keys[0], -1), -1);
}

TEST(IntHashList, KeysSharingABucketChainNewestFirst) {
  TIntHashList list;
  // 65, 81 and 97 all land in bucket 1 of 16.
  list.SetValue("A", 1);
  list.SetValue("Q", 2);
  list.SetValue("a", 3);
  // BucketHead holds the index plus one, so 3 means entry 2, the newest. Next holds plain indexes
  // and ends with -1: the chain runs 2, 1, 0.
  EXPECT_EQ(list.Items[1].BucketHead, 3);
  EXPECT_EQ(list.Items[2].Next, 1);
  EXPECT_EQ(list.Items[1].Next, 0);
  EXPECT_EQ(list.Items[0].Next, -1);
  for (auto [key, value] : {std::pair("A", 1), std::pair("Q", 2), std::pair("a", 3)})
    EXPECT_EQ(list.GetValue(key, 0), value) << key;
  // Keys are compared byte for byte, embedded zero bytes included.
  EXPECT_EQ(list.IndexOf(std::string("A\0", 2)), -1);
  // Add is handed the hash by its caller and returns the new entry's index. The explicit length 2
  // keeps the zero byte in the key.
  EXPECT_EQ(list.Add(std::string("A\0", 2), HashAnsiString(std::string("A\0", 2)), 4), 3);
  EXPECT_EQ(list.GetValue(std::string("A\0", 2), 0), 4);
}

TEST(IntHashList, RehashNeedsAPowerOfTwoThatHoldsTheEntries) {
  TIntHashList list;
  for (int i = 0; i < 20; ++i) list.SetValue(std::to_string(i), i);
  // 0 and 24 are not powers of two, and 16 is one but cannot hold the 20 entries.
  for (int32_t bad : {0, 24, 16}) {
    try {
      list.Rehash(bad);
      ADD_FAILURE() << bad;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(MessageOf(e), "Assertion failed (kvHashUtils, line 137)");
    }
  }
  list.Rehash(128);
  EXPECT_EQ(list.Capacity, 128);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(list.GetValue(std::to_string(i), -1), i);
}
