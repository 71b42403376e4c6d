/*
 * Checks the small value helpers against fixed results: number and GUID texts, hex fields,
 * clamping and scaling of integers, fields in byte buffers, and integer ranges. The tests share no
 * state, and most of their cases sit at an edge such as a zero width, the smallest integer or a
 * position outside the text.
 */
#include "foundation/kvBaseUtils.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qel;

TEST(NumberText, HexAndDecimal) {
  EXPECT_EQ(IntToHexStr(0x1A, 4), u"001A");
  // The second argument is a minimum width: it pads with zeros but never cuts digits, and zero
  // still prints as one digit.
  EXPECT_EQ(IntToHexStr(0x1A, 0), u"1A");
  EXPECT_EQ(IntToHexStr(0x12345, 2), u"12345");
  EXPECT_EQ(IntToHexStr(0, 0), u"0");
  EXPECT_EQ(IntToHexStr(~0ull, 0), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToText(std::numeric_limits<int32_t>::min()), u"-2147483648");
  EXPECT_EQ(IntToTextPadded(42, 5, u'0'), u"00042");
  // The sign counts towards the width: two blanks and "-42" make five characters.
  EXPECT_EQ(IntToTextPadded(-42, 5, u' '), u"  -42");
  EXPECT_EQ(IntToTextPadded(123456, 3, u'0'), u"123456");
}

TEST(NumberText, FloatLosesTrailingZerosAndABarePoint) {
  struct Case {
    double Value;
    int Decimals;
    const char16_t* Text;
  };
  const Case cases[] = {
      {2.5, 3, u"2.5"},     {3, 2, u"3"},       {100, 2, u"100"},  {0.5, 2, u"0.5"},
      {10, 0, u"10"},       {-0.25, 2, u"-0.25"}, {1.005, 1, u"1"},  {2.675, 2, u"2.67"},  // 2.675 is below its text
      {-0.001, 2, u"0"},    {1e20, 2, u"100000000000000000000"},  {0.125, -3, u"0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToTextTrim(c.Value, c.Decimals), c.Text) << c.Value;
}

TEST(Guid, TextRoundTripInEitherCase) {
  const TGUID g{0x9213AB40, 0x17BB, 0x458F, {0x9C, 0x4C, 0x18, 0x06, 0xF4, 0x4B, 0xEB, 0x65}};
  EXPECT_EQ(GUIDToText(g), u"{9213AB40-17BB-458F-9C4C-1806F44BEB65}");
  TGUID back{};
  EXPECT_TRUE(TryTextToGUID(u"{9213AB40-17BB-458F-9C4C-1806F44BEB65}", back));
  EXPECT_TRUE(SameGUID(back, g));
  // Cleared so that the second parse cannot pass on the values left by the first.
  back = {};
  EXPECT_TRUE(TryTextToGUID(u"{9213ab40-17bb-458f-9c4c-1806f44beb65}", back));
  EXPECT_TRUE(SameGUID(back, g));
  // Each text breaks one rule: no braces, a wrong separator, a digit that is not hex, the wrong
  // brackets, and a character after the end.
  for (const char16_t* bad : {u"9213AB40-17BB-458F-9C4C-1806F44BEB65", u"{9213AB40-17BB-458F-9C4C+1806F44BEB65}",
                              u"{9213AB40-17BB-458F-9C4C-1806F44BEB6G}", u"(9213AB40-17BB-458F-9C4C-1806F44BEB65)",
                              u"{9213AB40-17BB-458F-9C4C-1806F44BEB65}x"})
    EXPECT_FALSE(TryTextToGUID(bad, back)) << testing::PrintToString(UString(bad));
}

TEST(Guid, NewGuidsDifferAndCarryVersion4) {
  TGUID a, b;
  NewGUID(a);
  NewGUID(b);
  EXPECT_FALSE(SameGUID(a, b));
  // The top four bits of D3 hold the version, and the top two bits of D4[0] hold the variant,
  // binary 10.
  EXPECT_EQ(a.D3 >> 12, 4);
  EXPECT_EQ(a.D4[0] >> 6, 2);
  TGUID back;
  ASSERT_TRUE(TryTextToGUID(GUIDToText(a), back));
  EXPECT_TRUE(SameGUID(a, back));
}

TEST(HexField, ReadsExactlyCountDigitsAndRefusesPositionsOutsideTheText) {
  uint32_t v = 0;
  // Positions start at 1, so position 2 with count 3 reads "1aF". Position 0 and a field running
  // past the end are both refused.
  EXPECT_TRUE(HexFieldToInt(u"x1aF", 2, 3, v));
  EXPECT_EQ(v, 0x1AFu);
  EXPECT_FALSE(HexFieldToInt(u"x1aG", 2, 3, v));
  EXPECT_FALSE(HexFieldToInt(u"1a", 2, 3, v));
  EXPECT_FALSE(HexFieldToInt(u"1a", 0, 1, v));
  uint8_t b = 0;
  EXPECT_TRUE(HexFieldToByte(u"ff", 1, 2, b));
  EXPECT_EQ(b, 0xFF);
}

TEST(Integers, ClampAndMulDiv) {
  // With the bounds crossed, the lower one wins.
  EXPECT_EQ(ClampInt(5, 10, 0), 10);
  EXPECT_EQ(ClampInt(5, 0, 3), 3);
  EXPECT_EQ(ClampInt(-1, 0, 3), 0);
  EXPECT_EQ(MulDiv64(7, 3, 2), 10);
  EXPECT_EQ(MulDiv64(-7, 3, 2), -10);  // toward zero
  EXPECT_EQ(MulDiv64(1LL << 40, 1 << 20, 1 << 30), 1LL << 30);
  const int64_t minimum = std::numeric_limits<int64_t>::min();
  // The true quotient, 2^63, is one more than an int64_t can hold, so the result wraps back to the
  // minimum.
  EXPECT_EQ(MulDiv64(minimum, 1, -1), minimum);
  EXPECT_THROW(MulDiv64(1, 2, 0), EDivByZero);
  try {
    MulDiv64(1, 2, 0);
  } catch (const EDivByZero& e) {
    EXPECT_STREQ(e.what(), "Division by zero");
  }
}

TEST(Integers, BufferFields) {
  uint8_t buf[12] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(ReadUInt32LE(buf, 1), 0x04030201u);
  EXPECT_EQ(ReadUInt32BE(buf, 1), 0x01020304u);
  EXPECT_EQ(ReadUInt64LE(buf, 1), 0x0807060504030201ull);
  // -2 is stored as FE FF FF FF in bytes 3 to 6, so the float written next at 7 does not overlap
  // it.
  WriteInt32LE(buf, 3, -2);
  EXPECT_EQ(buf[3], 0xFE);
  EXPECT_EQ(buf[6], 0xFF);
  WriteSingleLE(buf, 7, 1.5f);
  EXPECT_EQ(ReadSingleLE(buf, 7), 1.5f);
  EXPECT_EQ(ReadUInt32LE(buf, 7), 0x3FC00000u);
}

TEST(IntRange, IntersectIncludeAndBounds) {
  TIntRange r;
  r.Init(5, 10);
  EXPECT_EQ(r.Last(), 14);
  TIntRange other;
  other.Init(20, 3);
  // 5..14 and 20..22 do not meet: the later start, 20, and the earlier end, 14, give a negative
  // length, which counts as empty.
  r.Intersect(other);
  EXPECT_EQ(r.Start, 20);
  EXPECT_LT(r.Length, 0);
  EXPECT_TRUE(r.IsEmpty());
  // An empty range is replaced, not stretched, so its old start of 20 leaves no trace.
  r.Include(7);
  EXPECT_EQ(r.Start, 7);
  EXPECT_EQ(r.Length, 1);
  r.Include(3);
  r.Include(9);
  EXPECT_EQ(r.Start, 3);
  EXPECT_EQ(r.Last(), 9);
  // The arguments are first and last, so a last just below the first gives length 0.
  r.SetBounds(4, 3);
  EXPECT_TRUE(r.IsEmpty());
}
