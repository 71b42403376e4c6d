/*
 * Scans UTF-16 text for characters in or out of a set, trims it, and parses integers from it. The
 * four finders are thin calls into one scan that uses 1-based positions and reports a miss as a
 * position just outside the range searched. The two parsers accumulate digits in 64 bits and check
 * the limit after each one; they differ in what they accept and in how they report failure.
 */
#include "foundation/kvStringUtils.h"

#include <algorithm>

namespace qel {

namespace {

// The one scan behind the four finders: the first (or, backwards, the last) position in
// [start, min(stop, length)] whose membership equals `member`.
int FindMembership(UStringView text, const TCharSet& set, int64_t start, int64_t stop, bool backwards,
                   bool member) {
  // Clipping in 64 bits lets callers pass any start or stop. The miss value follows the clipped
  // bounds: searching forwards from 10 in a 3-character text returns 4, not 11.
  int64_t first = std::max<int64_t>(start, 1);
  int64_t last = std::min<int64_t>(stop, static_cast<int64_t>(text.size()));
  if (backwards) {
    for (int64_t p = last; p >= first; --p)
      if (set.Has(text[p - 1]) == member) return static_cast<int>(p);
    return static_cast<int>(first - 1);
  }
  for (int64_t p = first; p <= last; ++p)
    if (set.Has(text[p - 1]) == member) return static_cast<int>(p);
  return static_cast<int>(last + 1);
}

}  // namespace

int FindCharInSet(UStringView text, const TCharSet& set, int64_t start) {
  return FindMembership(text, set, start, text.size(), false, true);
}

int FindCharNotInSet(UStringView text, const TCharSet& set, int64_t start) {
  return FindMembership(text, set, start, text.size(), false, false);
}

int FindCharInSetEx(UStringView text, const TCharSet& set, int64_t start, int64_t stop, bool backwards) {
  return FindMembership(text, set, start, stop, backwards, true);
}

int FindCharNotInSetEx(UStringView text, const TCharSet& set, int64_t start, int64_t stop, bool backwards) {
  return FindMembership(text, set, start, stop, backwards, false);
}

UString TrimSpaces(UStringView text) {
  size_t first = text.find_first_not_of(u' ');
  if (first == UStringView::npos) return {};
  // The last search cannot fail, since a non-space character was just found. For two spaces, "ab"
  // and one space, first is 2, the last match is 3 and the length is 2.
  return UString(text.substr(first, text.find_last_not_of(u' ') - first + 1));
}

// Unlike TrimSpaces, this also drops tabs, line breaks and other control characters, and leaves
// the front alone.
UString TrimRightBlanks(UStringView text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] <= 32) --n;
  return UString(text.substr(0, n));
}

int32_t StrToIntDef(UStringView text, int32_t def) {
  if (text.size() >= 256) return def;
  size_t i = 0, n = text.size();
  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = i < n && text[i] == u'-';
  if (i < n && (text[i] == u'-' || text[i] == u'+')) ++i;
  unsigned radix = 10;
  // The prefix is looked for after the sign, so "-$10" gives -16. A lone "0" has no x after it and
  // stays decimal, while a bare "$" or "0x" leaves no digits and gives def.
  if (i < n) {
    char16_t c = text[i];
    if (c == u'$' || c == u'x' || c == u'X') {
      radix = 16, ++i;
    } else if (c == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
      radix = 16, i += 2;
    } else if (c == u'&') {
      radix = 8, ++i;
    } else if (c == u'%') {
      radix = 2, ++i;
    }
  }
  if (i >= n) return def;
  // The negative range reaches one further. Hexadecimal gets no wrap-around: "$FFFFFFFF" exceeds
  // the limit and gives def, not -1.
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t value = 0;
  for (; i < n; ++i) {
    char16_t c = text[i];
    unsigned digit = c >= u'0' && c <= u'9' ? c - u'0'
                     : c >= u'A' && c <= u'Z' ? c - u'A' + 10
                     : c >= u'a' && c <= u'z' ? c - u'a' + 10
                                              : 99;
    // The 99 given to non-digits fails for every radix, as do digits too large for it, such as 8
    // in octal. Trailing spaces therefore also give def.
    if (digit >= radix) return def;
    value = value * radix + digit;
    if (value > limit) return def;
  }
  return static_cast<int32_t>(negative ? 0 - value : value);
}

bool TryStrToDecimal32(UStringView text, int32_t& value) {
  const bool negative = !text.empty() && text[0] == u'-';
  size_t i = !text.empty() && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  // Catches both an empty text and a lone sign.
  if (i == text.size()) return false;
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    // Stopping at the first excess keeps v far from 64-bit overflow however long the text is. The
    // output is assigned only after the loop, so a failure leaves it untouched.
    if (v > limit) return false;
  }
  value = static_cast<int32_t>(negative ? 0 - v : v);
  return true;
}

}  // namespace qel
