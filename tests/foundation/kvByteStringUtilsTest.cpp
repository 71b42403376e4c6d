#include "foundation/kvByteStringUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/RandomText.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvUTF8.h"
#include "foundation/zuStringUtils.h"

using namespace qel;

namespace {

std::span<const uint8_t> Bytes(const std::string& s) { return AsBytes(s); }

// The older form: every UTF-16 unit on its own, so a supplementary character becomes two 3-byte
// surrogate halves. The encoder writes a lone half exactly that way.
std::string EncodeUnitByUnit(UStringView text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) out += UnicodeToUtf8(text.substr(i, 1));
  return out;
}

// Independent reference for the case-insensitive comparison: fold every code point, then compare
// the code point sequences.
std::u32string FoldedCodePoints(UStringView text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    i += CodePointAt(text, i, cp);
    out += FoldCodePoint(cp);
  }
  return out;
}

int Sign(int64_t v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(Utf8Decode, YieldsCodePointsAndMovesPastWhatItConsumed) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> codePoints;
    std::vector<int32_t> positions;  // after each call
  };
  const char32_t X = kInvalidCodePoint;
  const Case cases[] = {
      {"A\xC3\xA9", {'A', 0xE9}, {1, 3}},
      {"\x80\xBF" "A", {X, 'A'}, {2, 3}},                 // stray continuation bytes skipped together
      {"\xE2\x82", {X}, {2}},                             // cut off by the end
      {"\xC3" "A", {X, 'A'}, {1, 2}},                     // stops at the offending byte
      {"\xC0\xAF", {X}, {2}},                             // overlong "/"
      {"\xE0\x80\xAF", {X}, {3}},                         // overlong "/"
      {"\xF4\x90\x80\x80", {X}, {4}},                     // above U+10FFFF
      {"\xF8\x88\x80\x80\x80" "A", {X, 'A'}, {5, 6}},     // 5-byte form
      {"\xFE\x80" "A", {X, 'A'}, {2, 3}},
      {"\xF0\x9F\x98\x80", {0x1F600}, {4}},
      {"\xED\xA0\xBD\xED\xB8\x80", {0x1F600}, {6}},       // two 3-byte surrogate halves
      {"\xED\xA0\xBD" "A", {0xD83D, 'A'}, {3, 4}},        // a high half alone
      {"\xED\xA0\xBD\xED\xA0\xBD", {0xD83D, 0xD83D}, {3, 6}},
      {"\xED\xB8\x80", {0xDE00}, {3}},                    // a low half alone
  };
  for (const Case& c : cases) {
    int32_t pos = 0;
    for (size_t k = 0; k < c.codePoints.size(); ++k) {
      EXPECT_EQ(DecodeUtf8Char(Bytes(c.bytes), pos), c.codePoints[k]) << testing::PrintToString(c.bytes) << k;
      EXPECT_EQ(pos, c.positions[k]) << testing::PrintToString(c.bytes) << k;
    }
    EXPECT_EQ(DecodeUtf8Char(Bytes(c.bytes), pos), X);
    EXPECT_EQ(pos, static_cast<int32_t>(c.bytes.size()));
  }
}

TEST(Utf8Compare, BothUtf8FormsEqualTheSurrogatePair) {
  const std::string four = "a\xF0\x90\x90\x80";            // a, U+10400
  const std::string halves = "A\xED\xA0\x81\xED\xB0\x80";   // A, U+10400 as halves
  const UString pair = u"a\U00010400";
  EXPECT_EQ(CompareUtf8WithUnicode(Bytes(four), 0, 99, pair, 1, 99), 0);
  EXPECT_EQ(CompareUtf8WithUnicodeCI(Bytes(halves), 0, 99, pair, 1, 99), 0);
  EXPECT_EQ(CompareUtf8RangesCI(Bytes(four), Bytes(halves), 0, 99, -3, 99), 0);
  EXPECT_EQ(CompareUtf8WithUnicodeCI(Bytes(four), 0, 99, u"A\U00010428", 1, 99), 0);  // Deseret cases
  EXPECT_EQ(HashUtf8(Bytes(four), 0, 99), HashUtf8(Bytes("a\xED\xA0\x81\xED\xB0\x80"), 0, 99));
  EXPECT_EQ(HashUtf8CI(Bytes(four), 0, 99), HashUtf8CI(Bytes(halves), 0, 99));
  EXPECT_EQ(HashUtf8CI(Bytes(four), 0, 99), UnicodeHashCI(u"A\U00010428", 1, 99));
}

TEST(Utf8Compare, OrdersByCodePointWithInvalidFirstAndShorterFirst) {
  struct Case {
    std::string bytes;
    UString text;
    int32_t expected;
  };
  const Case cases[] = {
      {"abc", u"abd", 'c' - 'd'},
      {"ab", u"abc", -1},
      {"abc", u"ab", 1},
      {"", u"", 0},
      {"\x80", UString(1, u'\0'), -1},        // invalid reads as -1
      {"\xC3", u"a", -1 - 'a'},                 // cut-off sequence
      {"\xE2\x82\xAC", u"\U00010000", 0x20AC - 0x10000},
      {"\xED\xA0\x80", UString(1, char16_t(0xD800)), 0},  // a lone half against a lone half
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareUtf8WithUnicode(Bytes(c.bytes), 0, 99, c.text, 1, 99), c.expected)
        << testing::PrintToString(c.bytes);
  // Ranges on both sides: the sequence that crosses the byte range's end is cut off there.
  EXPECT_EQ(CompareUtf8WithUnicode(Bytes("x\xC3\xA9"), 1, 2, u"\u00E9", 1, 1), -1 - 0xE9);
  EXPECT_EQ(CompareUtf8WithUnicode(Bytes("x\xC3\xA9"), 1, 3, u"a\u00E9b", 2, 1), 0);
  // A pair cut by the text range's end is a lone high half.
  EXPECT_EQ(CompareUtf8WithUnicode(Bytes("\xED\xA0\x81"), 0, 3, u"\U00010400", 1, 1), 0);
  EXPECT_EQ(CompareUtf8RangesCI(Bytes("K"), Bytes("xk"), 0, 1, 1, 2), 0);
  EXPECT_GT(CompareUtf8RangesCI(Bytes("b"), Bytes("A"), 0, 1, 0, 1), 0);
}

TEST(Utf8Compare, SimpleFoldingOnly) {
  auto ci = [](const char* bytes, UStringView text) {
    std::string b(bytes);
    return CompareUtf8WithUnicodeCI(Bytes(b), 0, static_cast<int32_t>(b.size()), text, 1, text.size());
  };
  EXPECT_NE(ci("Stra\xC3\x9F" "e", u"STRASSE"), 0);
  EXPECT_EQ(ci("\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3", u"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2"), 0);
  EXPECT_EQ(ci("\xC3\x9F", u"\u1E9E"), 0);
  EXPECT_NE(ci("\xC4\xB0", u"i"), 0);
}

TEST(NameHash, ContinuesOverTheDigitsOfANumber) {
  std::string name = "NAME";
  EXPECT_EQ(UnicodeHashCI(u"Name", 1, 4), HashUtf8CI(Bytes(name), 0, 4));
  uint8_t digits[16];
  int32_t n = IntToDecimalBuffer(12, digits, 0, sizeof digits);
  ASSERT_EQ(n, 2);
  uint32_t h = HashBytesContinue(HashUtf8CI(Bytes(name), 0, 4), digits, 0, n);
  EXPECT_EQ(h, UnicodeHashCI(u"Name12", 1, 6));
  EXPECT_EQ(UnicodeHashCI(u"xName12x", 2, 6), h);
  // t = 0 + 97; 97 - rotl(97, 13) = 97 - 794624, modulo 2^32.
  EXPECT_EQ(HashStep(0, 'a'), 4294172769u);
  EXPECT_EQ(HashUtf8CI(Bytes("\xFF"), 0, 1), 0u);  // nothing to hash
}

TEST(NameHash, IntToDecimalBufferWritesOnlyWhatFits) {
  uint8_t buffer[12] = {};
  EXPECT_EQ(IntToDecimalBuffer(INT32_MIN, buffer, 1, 100), 11);
  EXPECT_EQ(std::string(buffer + 1, buffer + 12), "-2147483648");
  EXPECT_EQ(IntToDecimalBuffer(-7, buffer, -5, 2), 2);
  EXPECT_EQ(std::string(buffer, buffer + 2), "-7");
  EXPECT_EQ(IntToDecimalBuffer(123, buffer, 10, 100), -3);  // past the buffer
  EXPECT_EQ(IntToDecimalBuffer(123, buffer, 0, 2), -3);     // past the limit
  EXPECT_EQ(std::string(buffer, buffer + 2), "-7");
}

TEST(NameHash, TextAndBothByteFormsHashAlikeForRandomTexts) {
  std::mt19937 rng(2024);
  for (int i = 0; i < 100000; ++i) {
    UString text = qeltest::RandomText(rng, 12);
    std::string standard = UnicodeToUtf8(text);
    std::string halves = EncodeUnitByUnit(text);
    uint32_t h = UnicodeHashCI(text, 1, text.size());
    ASSERT_EQ(HashUtf8CI(Bytes(standard), 0, standard.size()), h);
    ASSERT_EQ(HashUtf8CI(Bytes(halves), 0, halves.size()), h);
    // By definition: the plain byte hash of the folded text written unit by unit.
    std::string folded = EncodeUnitByUnit(CaseFoldRange(text, 1, text.size()));
    ASSERT_EQ(HashBytesContinue(0, Bytes(folded), 0, folded.size()), h);
    ASSERT_EQ(HashUtf8(Bytes(standard), 0, standard.size()), HashBytesContinue(0, Bytes(halves), 0, halves.size()));
  }
}

TEST(Utf8Compare, FoldedComparisonAgreesWithFoldThenCompareForRandomTexts) {
  std::mt19937 rng(77);
  for (int i = 0; i < 20000; ++i) {
    UString a = qeltest::RandomText(rng, 6);
    // Half the time a case variant of a, so equal and nearly equal texts are common.
    UString b = rng() % 2 ? qeltest::RandomText(rng, 6) : rng() % 2 ? UpperCaseStr(a) : LowerCaseStr(a);
    std::string bytes = rng() % 2 ? UnicodeToUtf8(a) : EncodeUnitByUnit(a);
    int expected = Sign(FoldedCodePoints(a).compare(FoldedCodePoints(b)));
    ASSERT_EQ(Sign(CompareUtf8WithUnicodeCI(Bytes(bytes), 0, bytes.size(), b, 1, b.size())), expected);
    std::string other = UnicodeToUtf8(b);
    ASSERT_EQ(Sign(CompareUtf8RangesCI(Bytes(bytes), Bytes(other), 0, bytes.size(), 0, other.size())), expected);
  }
}
