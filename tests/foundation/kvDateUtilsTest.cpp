/*
 * Checks calendar arithmetic and the text forms of dates and times: leap years, weekdays, date
 * patterns, Russian genitive month names and the parts of a clock time. Most tests run a table of
 * cases through one function. The long month names live in a global table, so the test that needs
 * Russian ones swaps them in through a scope object, which restores the old names when the test
 * ends.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/kvDateUtils.h"

using namespace qel;

namespace {

// The default time has small fields, so missing zero padding would show: it must print as
// 09:05:03.042.
TSystemTime Date(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 9, uint16_t minute = 5,
                 uint16_t second = 3, uint16_t ms = 42) {
  // The stored day of week is deliberately wrong: formatting must compute its own.
  return TSystemTime{year, month, 6, day, hour, minute, second, ms};
}

// Puts the Russian month names in for one test and the English ones back afterwards.
class RussianMonthNames {
 public:
  RussianMonthNames() {
    std::copy(std::begin(LongMonthNames), std::end(LongMonthNames), saved_);
    const char16_t* names[12] = {u"Январь", u"Февраль", u"Март",     u"Апрель",  u"Май",    u"Июнь",
                                 u"Июль",   u"Август",  u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
    std::copy(std::begin(names), std::end(names), LongMonthNames);
  }
  ~RussianMonthNames() { std::copy(std::begin(saved_), std::end(saved_), LongMonthNames); }

 private:
  UString saved_[12];
};

}  // namespace

TEST(DateUtils, LeapYearsAndWeekdays) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DayNumber(1, 1, 1), 1);
  // Two days lie between these dates because 2024 has a 29 February; in 2023 the same dates are
  // one day apart.
  EXPECT_EQ(DayNumber(2024, 3, 1) - DayNumber(2024, 2, 28), 2);
  EXPECT_EQ(DayNumber(2023, 3, 1) - DayNumber(2023, 2, 28), 1);
  EXPECT_EQ(DayOfWeekOf(Date(2024, 1, 1)), 1);   // Monday
  EXPECT_EQ(DayOfWeekOf(Date(2024, 3, 5)), 2);   // Tuesday
  EXPECT_EQ(DayOfWeekOf(Date(2000, 2, 29)), 2);  // Tuesday
  EXPECT_EQ(DayOfWeekOf(Date(1601, 1, 1)), 1);   // Monday
  // Out-of-range dates still give a weekday that indexes the name tables.
  for (uint16_t month : {0, 1, 13, 65535}) {
    int32_t weekday = DayOfWeekOf(Date(0, month, 0));
    EXPECT_TRUE(weekday >= 0 && weekday < 7) << month;
  }
}

// Field letters ignore case, and the length of a run picks the form. For D, one letter is the
// plain number, two the padded one, three the short name, four the long name, and five a number
// padded to five digits. Month 13 still prints as a number but has no name, so MM MMM MMMM leaves
// 13 and two blanks.
TEST(DateUtils, PatternFields) {
  const TSystemTime march5 = Date(2024, 3, 5);
  struct Case {
    TSystemTime date;
    const char16_t* pattern;
    const char16_t* expected;
  } cases[] = {
      {march5, u"", u"05.03.2024"},
      {march5, u"D MMMM YYYY", u"5 March 2024"},
      {march5, u"DDDD, \"the\" D", u"Tuesday, the 5"},
      {march5, u"ddd d mmm yy", u"Tue 5 Mar 24"},
      {march5, u"dDdD", u"Tuesday"},
      {march5, u"YY", u"24"},
      {march5, u"Y", u"2024"},
      {march5, u"YYY", u"2024"},
      {march5, u"YYYYY", u"2024"},
      {march5, u"DDDDD/MMMMMM", u"00005/000003"},
      {march5, u"MMMM", u"March"},
      {Date(2024, 3, 7), u"D", u"7"},
      {Date(2024, 3, 17), u"D", u"17"},
      {Date(2005, 11, 30), u"YY-M", u"05-11"},
      {march5, u"'dd' dd", u"dd 05"},
      {march5, u"\"it's\" D", u"it's 5"},
      {march5, u"''D", u"'5"},
      {march5, u"D 'unclosed dd", u"5 unclosed dd"},
      {march5, u"at: D/M!", u"at: 5/3!"},
      {Date(2024, 13, 5), u"MM MMM MMMM", u"13  "},
      {Date(2024, 0, 5), u"MMMM.D", u".5"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDatePattern(c.date, c.pattern), c.expected) << UToUtf8(c.pattern);
}

TEST(DateUtils, LongMonthNameTakesTheGenitiveUnlessItOpensThePattern) {
  RussianMonthNames russian;
  EXPECT_EQ(FormatDatePattern(Date(2024, 3, 5), u"D MMMM YYYY"), u"5 марта 2024");
  EXPECT_EQ(FormatDatePattern(Date(2024, 1, 5), u"MMMM YYYY"), u"Январь 2024");
  EXPECT_EQ(FormatDatePattern(Date(2024, 5, 9), u"D MMMM"), u"9 мая");
  // Quoted text before the field is enough to call for the genitive.
  EXPECT_EQ(FormatDatePattern(Date(2024, 1, 9), u"'x'MMMM"), u"xянваря");
}

// The last letter decides the ending: т gains а, while й and ь become я. The first letter is
// lowered too, but Ё and the Latin M keep their case.
TEST(DateUtils, GenitiveMonthNames) {
  struct Case {
    const char16_t* name;
    const char16_t* genitive;
  } cases[] = {
      {u"Январь", u"января"}, {u"Март", u"марта"},   {u"Май", u"мая"},     {u"Август", u"августа"},
      {u"июнь", u"июня"},     {u"March", u"March"},  {u"", u""},           {u"Я", u"я"},
      {u"Ёлка", u"Ёлка"},     {u"т", u"та"},
  };
  for (const Case& c : cases) EXPECT_EQ(GenitiveMonthName(c.name), c.genitive) << UToUtf8(c.name);
}

// The flags add up: 1 hours, 2 minutes, 4 seconds, 8 milliseconds. So 6 gives 05:03, and 9 gives
// 09.042 with a dot before the milliseconds.
TEST(DateUtils, TimeParts) {
  const TSystemTime t = Date(2024, 3, 5, 9, 5, 3, 42);
  struct Case {
    uint32_t flags;
    const char16_t* expected;
  } cases[] = {{0, u""},   {1, u"09"},          {6, u"05:03"},   {7, u"09:05:03"},
               {8, u"042"}, {15, u"09:05:03.042"}, {9, u"09.042"}, {12, u"03.042"}};
  for (const Case& c : cases) EXPECT_EQ(FormatTimeParts(t, c.flags), c.expected) << c.flags;
  EXPECT_EQ(SystemTimeToText(t, u"", 7), u"05.03.2024 09:05:03");
  // The blank after the date stays even when no time part is asked for.
  EXPECT_EQ(SystemTimeToText(t, u"YY", 0), u"24 ");
}
