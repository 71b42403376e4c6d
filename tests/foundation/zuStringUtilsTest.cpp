/*
 * Checks conversion between code pages and UTF-16, case mapping, and string comparison. Two
 * conventions for positions meet here: the functions that take a range of text count from 1, while
 * MultiByteToUnicode counts bytes from 0. Conversions do not raise on bad input; they substitute
 * characters or return an empty result. The ANSI code page is process-wide, so tests change it
 * through a scope object that puts the old one back.
 */
#include "foundation/zuStringUtils.h"

#include <gtest/gtest.h>

#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

TBytes Bytes(std::initializer_list<int> values) { return TBytes(values.begin(), values.end()); }

// Restores the ANSI code page a test changed.
struct AnsiCodePageScope {
  // The initialiser reads the old page before the body replaces it; the other order would save the
  // new one.
  explicit AnsiCodePageScope(uint32_t cp) : saved(AnsiCodePage()) { SetAnsiCodePage(cp); }
  ~AnsiCodePageScope() { SetAnsiCodePage(saved); }
  uint32_t saved;
};

}  // namespace

TEST(CodePage, AnsiIsWindows1252UnlessSet) {
  EXPECT_EQ(AnsiCodePage(), 1252u);
  EXPECT_EQ(AnsiToUnicode("\x80 caf\xE9"), u"\u20AC caf\u00E9");
  EXPECT_EQ(UnicodeToAnsi(u"\u20AC caf\u00E9"), "\x80 caf\xE9");
  EXPECT_EQ(AnsiToUnicodeRange("abcd", 2, 2), u"bc");
  // A start of 0 is treated as 1 and the count stays 2, so the result is "ab" and not "a".
  EXPECT_EQ(UnicodeToAnsiRange(u"abcd", 0, 2), "ab");
  AnsiCodePageScope cyrillic(1251);
  EXPECT_EQ(AnsiToUnicode("\xC0"), u"\u0410");
}

TEST(CodePage, UnconvertibleInputBecomesReplacementCharacters) {
  // Shift-JIS: a lead byte followed by a byte that cannot follow it, then one cut off at the end.
  EXPECT_EQ(MultiByteToUnicode(Bytes({0x82, 0xA0, 'a', 0x82, 0x20, 0x82}), 0, 6, 932), u"\u3042a\uFFFD \uFFFD");
  EXPECT_EQ(UnicodeToMultiByte(u"a\u4E2Db", 1, 3, 1252), Bytes({'a', '?', 'b'}));
  // A lone surrogate half and a supplementary character the code page lacks are one "?" each.
  EXPECT_EQ(UnicodeToMultiByte(UString({u'a', 0xD800, u'b'}), 1, 3, 1252), Bytes({'a', '?', 'b'}));
  // The character takes two UTF-16 units, hence the count of 2, yet yields one "?".
  EXPECT_EQ(UnicodeToMultiByte(u"\U0001F600", 1, 2, 1252), Bytes({'?'}));
}

TEST(CodePage, StatefulCodePagesEndInTheirInitialState) {
  // This encoding switches character sets with escape sequences. The closing ESC ( B returns to
  // ASCII; without it, text appended later would be read as Japanese.
  TBytes jis = UnicodeToMultiByte(u"\u3042", 1, 1, 50220);
  ASSERT_GE(jis.size(), 3u);
  EXPECT_EQ(TBytes(jis.end() - 3, jis.end()), Bytes({0x1B, '(', 'B'}));
  EXPECT_EQ(MultiByteToUnicode(jis, 0, jis.size(), 50220), u"\u3042");
}

TEST(CodePage, Utf8CodePageUsesTheSystemsOwnConversion) {
  UString text(3000, u'\u4E2D');
  TBytes bytes = UnicodeBufToMultiByte(text, CP_UTF8);
  // Each character takes three bytes in UTF-8: 3000 * 3 = 9000.
  EXPECT_EQ(bytes.size(), 9000u);
  EXPECT_EQ(MultiByteToUnicode(bytes, 0, bytes.size(), CP_UTF8), text);
  EXPECT_EQ(MultiByteToUnicode(Bytes({'a', 0xC3}), 0, 2, CP_UTF8), u"a\uFFFD");
}

TEST(CodePage, FailuresAndEmptyRangesGiveEmptyResults) {
  EXPECT_EQ(MultiByteToUnicode(Bytes({'a'}), 0, 1, 12345), u"");
  EXPECT_TRUE(UnicodeToMultiByte(u"a", 1, 1, 12345).empty());
  EXPECT_EQ(MultiByteToUnicode(Bytes({'a', 'b'}), 2, 5, 1252), u"");
  // The start is raised to 0 without shortening the count. Otherwise -4 with a count of 5 would
  // reach only the first byte.
  EXPECT_EQ(MultiByteToUnicode(Bytes({'a', 'b'}), -4, 5, 1252), u"ab");
  EXPECT_TRUE(UnicodeToMultiByte(u"ab", 3, 1, 1252).empty());
  EXPECT_TRUE(UnicodeBufToMultiByte({}, 1252).empty());
  // Setting an unknown page is accepted; the conversions that follow then come back empty.
  AnsiCodePageScope unknown(4242);
  EXPECT_EQ(AnsiToUnicode("abc"), u"");
  EXPECT_EQ(UnicodeToAnsi(u"abc"), "");
}

TEST(CaseMapping, AsciiThroughTablesAndTheRestThroughUnicodeSimpleMapping) {
  struct Case {
    UString In, Upper, Lower;
  };
  const Case cases[] = {
      {u"abc", u"ABC", u"abc"},
      {u"a\u00E9", u"A\u00C9", u"a\u00E9"},
      {u"\u00C0bC", u"\u00C0BC", u"\u00E0bc"},          // ASCII after the first non-ASCII unit too
      {u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},  // no full mapping: sharp s stays
      {u"\u0130\u0131", u"\u0130I", u"i\u0131"},         // dotted and dotless i, no locale rules
      {u"\u01C5", u"\u01C4", u"\u01C6"},                 // title-case digraph
      {u"\U00010428\U00010400", u"\U00010400\U00010400", u"\U00010428\U00010428"},
      {u"\u2C65", u"\u023A", u"\u2C65"},                 // upper form outside its own block
      {UString({u'a', 0xD801}), UString({u'A', 0xD801}), UString({u'a', 0xD801})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperCaseStr(c.In), c.Upper);
    EXPECT_EQ(LowerCaseStr(c.In), c.Lower);
  }
  // Only the requested part is returned, not the whole string with that part changed, and a count
  // past the end is cut.
  EXPECT_EQ(UpperCaseLeft(u"abc", 2), u"AB");
  EXPECT_EQ(UpperCaseRange(u"abc", 2, 5), u"BC");
  EXPECT_EQ(LowerCaseRange(u"ABC", 4, 1), u"");
  EXPECT_EQ(UpperTable['a'], 'A');
  EXPECT_EQ(LowerTable['Z'], 'z');
  // "{" comes right after "z", so this guards the upper edge of the letter range.
  EXPECT_EQ(UpperTable['{'], '{');
}

TEST(CaseMapping, UnknownModeIsAnAssertionFailure) {
  try {
    ChangeCaseRange(u"abc", 1, 3, 2);
    FAIL();
  } catch (const EAssertionFailed& e) {
    // The line number is part of the fixed message text, so it has to match as written.
    EXPECT_STREQ(e.what(), "Assertion failed (zuStringUtils, line 222)");
  }
}

TEST(CompareStrings, UnitsOrFoldedCodePoints) {
  // The result is the difference of the first units that differ, 0x61 - 0x42 = 31. Folding
  // reverses the order, as "a" comes before "b".
  EXPECT_EQ(CompareStrings(u"a", u"B", false), 0x61 - 0x42);
  EXPECT_LT(CompareStrings(u"a", u"B", true), 0);
  EXPECT_EQ(CompareStrings(u"abc", u"ab", false), 1);
  EXPECT_EQ(CompareStrings(u"\uFFFF", u"a", false), 0xFFFF - 0x61);  // units are unsigned
  EXPECT_EQ(CompareStrings(u"ABC", u"abc", true), 0);
  // Starts are 2 and 1, counted from 1, and the last argument is the length: "ab" equals "ab", but
  // with a third unit "c" is below "d".
  EXPECT_EQ(CompareUnits(u"xabc", u"abd", 2, 1, 2), 0);
  EXPECT_LT(CompareUnits(u"xabc", u"abd", 2, 1, 3), 0);
}
