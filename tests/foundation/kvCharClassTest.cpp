/*
 * Runs all 65536 code units through CharClass and pins the combining class by its totals and by
 * single units inside and outside it.
 */
#include "foundation/kvCharClass.h"

#include <gtest/gtest.h>

using namespace qel;

TEST(CharClass, CombiningMarksAreTheListed575UnitsIn100Ranges) {
  int marks = 0, ranges = 0;
  bool inRange = false;
  for (int u = 0; u < 65536; ++u) {
    bool mark = CharClass(static_cast<char16_t>(u)) == kCharClassCombining;
    marks += mark;
    // Counts a range only at its first unit, when the unit before it was no mark.
    ranges += mark && !inRange;
    inRange = mark;
  }
  EXPECT_EQ(marks, 575);
  EXPECT_EQ(ranges, 100);
  EXPECT_EQ(CharClass(0x0301), kCharClassCombining);
  EXPECT_EQ(CharClass(0xFE23), kCharClassCombining);
  for (char16_t u : {0x0041, 0x1AB0, 0x1DC0, 0x034F, 0xD800})
    EXPECT_NE(CharClass(u), kCharClassCombining) << std::hex << static_cast<int>(u);
}
