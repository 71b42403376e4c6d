/*
 * Tables of inputs and expected results pin down integer parsing, character-set searches in both
 * directions and the trimming of UTF-16 text. The tests are independent and share no state.
 */
#include "foundation/kvStringUtils.h"

#include <gtest/gtest.h>

using namespace qel;

TEST(StrToIntDef, ParsesLikeTheRunTime) {
  struct Case {
    const char16_t* Text;
    int32_t Value;  // -999 stands for "the default"
  };
  // The sign counts before the range check: "$80000000" is too large, yet "-$80000000" gives
  // INT32_MIN.
  const Case cases[] = {
      {u"$FF", 255},          {u"0x10", 16},        {u"X1f", 31},           {u"12abc", -999},
      {u"12 ", -999},         {u"\t7", 7},          {u"  +7", 7},           {u"-0x1F", -31},
      {u"&17", 15},           {u"%101", 5},         {u"%102", -999},        {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN}, {u"2147483648", -999}, {u"$80000000", -999}, {u"-$80000000", INT32_MIN},
      {u"", -999},            {u"-", -999},         {u"0x", -999},          {u"$", -999},
      {u"- 5", -999},         {u"0009", 9},         {u"\u0661", -999},      {u"99999999999999999999", -999},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToIntDef(c.Text, -999), c.Value) << testing::PrintToString(UString(c.Text));
  // Length alone decides here: 255 zeros still parse as 0, while 256 give the default.
  EXPECT_EQ(StrToIntDef(UString(255, u'0'), -999), 0);
  EXPECT_EQ(StrToIntDef(UString(256, u'0'), -999), -999);
}

TEST(CharSetScan, ForwardAndBackward) {
  const TCharSet digits = TCharSet().AddRange('0', '9');
  const UString text = u"ab12c\u0131";
  EXPECT_EQ(FindCharInSet(text, digits, -3), 3);
  // Positions are one-based, so a forward miss in this six-unit text gives 7, one past the end.
  EXPECT_EQ(FindCharInSet(text, digits, 5), 7);
  EXPECT_EQ(FindCharNotInSet(u"123", digits, 1), 4);
  EXPECT_EQ(FindCharNotInSet(text, TCharSet("abc12"), 1), 6);  // a character above 255 is never a member
  EXPECT_EQ(FindCharInSetEx(text, digits, 1, 3, false), 3);
  EXPECT_EQ(FindCharInSetEx(text, digits, 1, 1, false), 2);
  EXPECT_EQ(FindCharInSetEx(text, digits, 1, 99, true), 4);
  // A backward miss gives the start minus one, here 4.
  EXPECT_EQ(FindCharInSetEx(text, digits, 5, 99, true), 4);
  EXPECT_EQ(FindCharNotInSetEx(u"1234", digits, 2, 4, true), 1);
  EXPECT_EQ(FindCharNotInSetEx(text, TCharSet("abc12"), 1, 99, true), 6);
  EXPECT_TRUE(digits.Has('5'));
  // 0x135 has the low byte of '5', so cutting it to a byte would wrongly match.
  EXPECT_FALSE(digits.Has(0x135));
}

TEST(Trim, SpacesOnlyOrEveryBlank) {
  EXPECT_EQ(TrimSpaces(u"  a b \t "), u"a b \t");
  EXPECT_EQ(TrimSpaces(u"   "), u"");
  EXPECT_EQ(TrimRightBlanks(u" a\t\r\n \x01"), u" a");
  EXPECT_EQ(TrimRightBlanks(u""), u"");
}
