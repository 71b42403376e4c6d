/*
 * Turns a TSystemTime into text. FormatDatePattern walks the pattern once, copies quoted text and
 * other characters through, and hands each run of field letters to FormatField, which pads numbers
 * or picks names from the tables. Weekday names rest on DayNumber, so they follow from year, month
 * and day alone. The name tables are the one changeable state here and are read without a lock, so
 * they must be filled before other threads format dates.
 */
#include "foundation/kvDateUtils.h"

#include "foundation/kvBaseUtils.h"

namespace qel {

UString ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                               u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
UString LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                              u"July",    u"August",   u"September", u"October", u"November", u"December"};
UString ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
UString LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

const uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DayNumber(int32_t year, int32_t month, int32_t day) {
  const uint16_t* days = MonthDays[IsLeapYear(year) ? 1 : 0];
  int32_t before = 0;
  for (int32_t m = 1; m < month && m <= 12; ++m) before += days[m - 1];
  int32_t y = year - 1;
  // Whole years before this one, with a leap day for every fourth, less the hundredths, plus the
  // four-hundredths. 1 March 2024 gives 738395 + 505 - 20 + 5 + 60 + 1 = 738946, and 738946 % 7 =
  // 5, a Friday.
  return y * 365 + y / 4 - y / 100 + y / 400 + before + day;
}

int32_t DayOfWeekOf(const TSystemTime& date) {
  // Year 0 gives a negative day number; the weekday still has to index the name tables.
  int32_t r = DayNumber(date.Year, date.Month, date.Day) % 7;
  return r < 0 ? r + 7 : r;
}

UString GenitiveMonthName(UStringView name) {
  UString result(name);
  if (result.empty()) return result;
  // This reference must not be used after the append below, which may move the text.
  char16_t& last = result.back();
  if (last == u'\u0439' || last == u'\u044C')
    last = u'\u044F';
  else if (last == u'\u0442')
    result += u'\u0430';
  // Capital and small letters of this range lie 0x20 apart. The English names have no letters that
  // match here or above, so they pass through unchanged.
  if (result[0] >= u'\u0410' && result[0] <= u'\u042F') result[0] = static_cast<char16_t>(result[0] + 0x20);
  return result;
}

namespace {

// The last `width` digits of the value, zero-padded on the left.
UString LastDigits(int32_t value, size_t width) {
  UString text = IntToTextPadded(value, static_cast<int>(width), u'0');
  return text.size() > width ? text.substr(text.size() - width) : text;
}

// 'D', 'M' or 'Y' for a pattern letter of a field, else 0.
char16_t FieldKind(char16_t c) {
  switch (c) {
    case u'D': case u'd': return u'D';
    case u'M': case u'm': return u'M';
    case u'Y': case u'y': return u'Y';
    default: return 0;
  }
}

UString FormatField(const TSystemTime& date, char16_t kind, size_t run, bool atPatternStart) {
  if (kind == u'Y') return run == 2 ? LastDigits(date.Year % 100, 2) : IntToText(date.Year);
  const bool isDay = kind == u'D';
  const int32_t value = isDay ? date.Day : date.Month;
  switch (run) {
    case 1: return IntToText(value);
    case 2: return IntToTextPadded(value, 2, u'0');
    case 3:
    case 4: {
      if (isDay) return (run == 3 ? ShortDayNames : LongDayNames)[DayOfWeekOf(date)];
      // A month outside 1..12 gives empty text instead of an index outside the tables.
      if (date.Month < 1 || date.Month > 12) return UString();
      if (run == 3) return ShortMonthNames[date.Month - 1];
      const UString& name = LongMonthNames[date.Month - 1];
      return atPatternStart ? name : GenitiveMonthName(name);
    }
    // Five letters or more: day 7 under DDDDD becomes 00007.
    default: return LastDigits(value, run);
  }
}

}  // namespace

UString FormatDatePattern(const TSystemTime& date, UStringView pattern) {
  if (pattern.empty()) pattern = u"DD.MM.YYYY";
  UString out;
  const size_t n = pattern.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = pattern[i];
    if (c == u'"' || c == u'\'') {
      if (i + 1 < n && pattern[i + 1] == c) {
        out += c;
        i += 2;
        continue;
      }
      // Without a closing quote the rest of the pattern is literal, and i then ends past n, which
      // stops the loop.
      size_t close = pattern.find(c, i + 1);
      if (close == UStringView::npos) close = n;
      out.append(pattern.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const char16_t kind = FieldKind(c);
    if (!kind) {
      out += c;
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < n && FieldKind(pattern[i + run]) == kind) ++run;
    // Only a run at index 0 counts as the start, so "MMMM YYYY" keeps the plain month name while
    // "DD MMMM" takes the genitive.
    out += FormatField(date, kind, run, i == 0);
    i += run;
  }
  return out;
}

UString FormatTimeParts(const TSystemTime& time, uint32_t flags) {
  UString out;
  // The separator depends on the text so far, not on the flags: 6 gives 05:09, and 12 gives 09.007
  // without a leading colon.
  auto field = [&out](uint32_t value, int width, char16_t separator) {
    if (!out.empty()) out += separator;
    out += IntToTextPadded(static_cast<int32_t>(value), width, u'0');
  };
  if (flags & 1) field(time.Hour, 2, u':');
  if (flags & 2) field(time.Minute, 2, u':');
  if (flags & 4) field(time.Second, 2, u':');
  if (flags & 8) field(time.Milliseconds, 3, u'.');
  return out;
}

UString SystemTimeToText(const TSystemTime& time, UStringView pattern, uint32_t flags) {
  return FormatDatePattern(time, pattern) + u" " + FormatTimeParts(time, flags);
}

}  // namespace qel
