// Dates and times as text: patterns such as "DD.MM.YYYY" with day and month names, the time
// fields, and the Russian genitive of month names.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/kvTime.h"

namespace qel {

// English until the language-name unit's start step puts the locale's names in; read-only after
// start-up. Day names start with Sunday.
extern UString ShortMonthNames[12];
extern UString LongMonthNames[12];
extern UString ShortDayNames[7];
extern UString LongDayNames[7];

// Days per month: [0] common years, [1] leap years.
extern const uint16_t MonthDays[2][12];

bool IsLeapYear(int32_t year);
// Days from 1 January of year 1 (which is day 1) in the Gregorian calendar. A month outside
// 1..12 counts the months of the year that exist before it.
int32_t DayNumber(int32_t year, int32_t month, int32_t day);
// 0 is Sunday; the stored day of week of the time is not used.
int32_t DayOfWeekOf(const TSystemTime& date);

// Runs of D/d (day), M/m (month) and Y/y (year) become fields by their length: 1 the number,
// 2 two digits, 3 the short name, 4 the long name (a long month name not at the very start of
// the pattern in the genitive), 5 and more that many digits; YY is the last two digits of the
// year, any other run the whole year. Text in single or double quotes is kept as it is (two
// quotes in a row give one). An empty pattern means "DD.MM.YYYY".
UString FormatDatePattern(const TSystemTime& date, UStringView pattern);
// Flag bits: 1 hours, 2 minutes, 4 seconds (two digits each), 8 milliseconds (three digits);
// ":" before minutes and seconds and "." before milliseconds when text precedes them.
UString FormatTimeParts(const TSystemTime& time, uint32_t flags);
// The date, a space, and the time fields.
UString SystemTimeToText(const TSystemTime& time, UStringView pattern, uint32_t flags);
// A final й or ь becomes я, a final т gets а; then a capital first letter А..Я is lowered.
UString GenitiveMonthName(UStringView name);

}  // namespace qel
