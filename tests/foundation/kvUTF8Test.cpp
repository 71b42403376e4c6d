/*
 * Converts between UTF-16 text and UTF-8 bytes in both directions and compares the results. Strict
 * decoders raise EAssertionFailed on malformed bytes, the Try form answers false, and Utf8ToU puts
 * U+FFFD in place of what it cannot read. The decoders also accept a surrogate pair written as two
 * three-byte sequences, a form that EncodeUnitByUnit builds as test input. Ranges over text and
 * strings count from 1, those over byte buffers from 0.
 */
#include "foundation/kvUTF8.h"

#include <gtest/gtest.h>

#include "foundation/RandomText.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

TBytes Bytes(std::initializer_list<int> values) { return TBytes(values.begin(), values.end()); }

std::string Str(const TBytes& b) { return std::string(b.begin(), b.end()); }

// The assertion text a strict decoder raises for the bytes, or "" when it decodes.
std::string StrictFailure(const TBytes& b) {
  try {
    Utf8BytesToUnicode(b, 0, b.size());
    return "";
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
}

// Every unit on its own, 1 to 3 bytes: the surrogate-pair form other writers produce.
std::string EncodeUnitByUnit(UStringView text) {
  std::string out;
  for (char16_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // Surrogate halves land here: 0xD83D becomes ED A0 BD and 0xDE00 becomes ED B8 80, six bytes
      // for a pair that takes four in the standard form.
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

TEST(Utf8, SupplementaryCharacterEncodesAsFourBytesAndDecodesFromBothForms) {
  const UString grin = u"\U0001F600";
  ASSERT_EQ(grin, UString({0xD83D, 0xDE00}));
  EXPECT_EQ(UnicodeToUtf8(grin), Str(Bytes({0xF0, 0x9F, 0x98, 0x80})));
  EXPECT_EQ(Utf8Length(grin, 1, 2), 4u);
  EXPECT_EQ(Utf8ToUnicode(Str(Bytes({0xF0, 0x9F, 0x98, 0x80}))), grin);
  EXPECT_EQ(Utf8ToUnicode(Str(Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}))), grin);
  EXPECT_EQ(Utf8ToU(Str(Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}))), grin);
}

TEST(Utf8, LoneSurrogateHalvesSurviveTheRoundTrip) {
  // The low half stands before the high half, so the two form no pair; each is written as three
  // bytes and comes back unchanged.
  const UString lone = {u'a', 0xDE00, 0xD83D, u'b', 0xD83D};
  EXPECT_EQ(UnicodeToUtf8(lone), Str(Bytes({'a', 0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD, 'b', 0xED, 0xA0, 0xBD})));
  EXPECT_EQ(Utf8ToUnicode(UnicodeToUtf8(lone)), lone);
  // A pair cut by the end of the range is a lone half there.
  EXPECT_EQ(Utf8Length(u"\U0001F600", 1, 1), 3u);
  EXPECT_EQ(UnicodeToUtf8Range(u"\U0001F600", 1, 1), Str(Bytes({0xED, 0xA0, 0xBD})));
}

TEST(Utf8, StrictDecodersRaiseOnMalformedInputWhereTheNonRaisingFormsDoNot) {
  struct Case {
    TBytes Input;
    const char* Failure;
    UString Lenient;  // what the boundary decoder makes of it
  };
  const Case cases[] = {
      {Bytes({0xC3, 0xA9}), "", u"\u00E9"},
      {Bytes({0xC3}), "Not Enought UTF8 Data (kvUTF8, line 379)", u"\uFFFD"},
      {Bytes({0xE2, 0x41}), "Not Enought UTF8 Data (kvUTF8, line 379)", u"\uFFFDA"},
      {Bytes({0xC3, 0x41}), "Invalid UTF8 Char (kvUTF8, line 378)", u"\uFFFDA"},
      {Bytes({0x80}), "Invalid UTF8 Char (kvUTF8, line 378)", u"\uFFFD"},
      {Bytes({0xFF, 'x'}), "Invalid UTF8 Char (kvUTF8, line 378)", u"\uFFFDx"},
      // Overlong forms would let "/" hide in a longer sequence.
      {Bytes({0xC0, 0xAF}), "Invalid UTF8 Char (kvUTF8, line 378)", u"\uFFFD\uFFFD"},
      {Bytes({0xE0, 0x80, 0xAF}), "Invalid UTF8 Char (kvUTF8, line 378)", u"\uFFFD\uFFFD\uFFFD"},
      {Bytes({0xF0, 0x80, 0x80, 0xAF}), "Invalid UTF8 Char (kvUTF8, line 378)", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), "Invalud Unicode Range (kvUTF8, line 82)", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Input));
    EXPECT_EQ(StrictFailure(c.Input), c.Failure);
    // Starts non-empty to show that a failed decode clears the output.
    UString text = u"stale";
    bool ok = TryUtf8BufToUnicode(c.Input, 0, c.Input.size(), text);
    EXPECT_EQ(ok, *c.Failure == 0);
    if (!ok) {
      EXPECT_TRUE(text.empty());
    }
    EXPECT_EQ(Utf8ToU(Str(c.Input)), c.Lenient);
  }
}

TEST(Utf8, ClassifyReportsClassUnitsAndTheEndOfTheLastCompleteSequence) {
  struct Case {
    TBytes Input;
    int Start, End, Class, Units, Pos;
  };
  // Start and End are byte offsets, End exclusive, and both are clamped to the buffer: -3 counts
  // as 0 and 99 as 7. Units are UTF-16 units, so one-, two- and four-byte characters add up to 1 +
  // 1 + 2 = 4. On invalid or cut input Pos stays at the start of the offending sequence, which is
  // 3 in both mixed cases.
  const Case cases[] = {
      {Bytes({'a', 'b'}), 0, 2, Utf8Ascii, 2, 2},
      {Bytes({'a', 'b'}), 2, 2, Utf8Empty, 0, 2},
      {Bytes({'a', 'b'}), -3, 1, Utf8Ascii, 1, 1},
      {Bytes({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), 0, 99, Utf8Multi, 4, 7},
      {Bytes({'a', 0xC3, 0xA9, 0x80, 'b'}), 0, 5, Utf8Invalid, 2, 3},
      {Bytes({'a', 0xC3, 0xA9, 0xE2, 0x82}), 0, 5, Utf8Truncated, 2, 3},
      // The end of the range cuts a sequence that the buffer holds whole.
      {Bytes({0xC3, 0xA9}), 0, 1, Utf8Truncated, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Input));
    // pos is both input and output; units starts at -1, so a call that left it unset would fail
    // the check.
    int pos = c.Start, units = -1;
    EXPECT_EQ(ClassifyUtf8(c.Input, pos, units, c.End), c.Class);
    EXPECT_EQ(units, c.Units);
    EXPECT_EQ(pos, c.Pos);
  }
}

TEST(Utf8, EncodeBufferStopsBeforeASequenceThatDoesNotFit) {
  uint8_t buf[8] = {};
  int pos = 0;
  // The two bytes of the span decide here, not the limit of 8: the a takes one, the next character
  // needs two, so one unit is written.
  EXPECT_EQ(Utf8EncodeBuffer(u"a\u00E9", 1, 2, std::span(buf, 2), pos, 8), 1);
  EXPECT_EQ(pos, 1);
  pos = 0;
  EXPECT_EQ(Utf8EncodeBuffer(u"a\U0001F600", 1, 3, buf, pos, 4), 1);  // the pair needs 4 more
  EXPECT_EQ(pos, 1);
  pos = 0;
  // A start below 1 is refused here, whereas Utf8Length moves it up to 1.
  EXPECT_EQ(Utf8EncodeBuffer(u"abc", 0, 3, buf, pos, 8), 0);
  pos = -1;
  EXPECT_EQ(Utf8EncodeBuffer(u"abc", 1, 3, buf, pos, 8), 0);
  EXPECT_EQ(pos, -1);
}

TEST(Utf8, WritingInPiecesGivesTheWholeEncoding) {
  const UString text = u"x\u00E9\u4E2D\U0001F600y\U00010400\u00DF";
  std::string joined;
  // Five bytes hold any single sequence, so each call makes progress. The 17 bytes come out in
  // pieces of 3, 3, 5, 4 and 2, with no character split.
  uint8_t piece[5];
  for (int start = 1; start <= static_cast<int>(text.size());) {
    int pos = 0;
    // The count stays the whole length and runs past the end once start has moved on; the encoder
    // stops where the text does.
    int used = Utf8EncodeBuffer(text, start, text.size(), piece, pos, sizeof piece);
    ASSERT_GT(used, 0);
    joined.append(reinterpret_cast<char*>(piece), pos);
    start += used;
  }
  EXPECT_EQ(joined, UnicodeToUtf8(text));
  EXPECT_EQ(UnicodeToUtf8Bytes(text, 1, text.size()).size(), Utf8Length(text, 1, text.size()));
}

TEST(Utf8, EmptyAndOutOfRangeRangesGiveEmptyResults) {
  const std::string abc = "abc";
  EXPECT_EQ(Utf8Length(u"abc", 4, 5), 0u);
  // The start is clamped before the count is applied: -5 becomes 1, and the 6 units are then cut
  // to the 3 there are.
  EXPECT_EQ(Utf8Length(u"abc", -5, 6), 3u);
  EXPECT_EQ(Utf8Length(u"abc", 2, -1), 0u);
  EXPECT_EQ(UnicodeToUtf8(u""), "");
  EXPECT_EQ(UnicodeToUtf8Range(u"abc", 3, 0), "");
  EXPECT_TRUE(UnicodeToUtf8Bytes(u"abc", 9, 1).empty());
  EXPECT_EQ(Utf8ToUnicode(""), u"");
  EXPECT_EQ(Utf8ToUnicodeRange(abc, 2, 99), u"bc");
  EXPECT_EQ(Utf8ToUnicodeRange(abc, 0, 1), u"a");
  EXPECT_EQ(Utf8ToUnicodeRange(abc, 4, 1), u"");
  // Byte ranges count from 0, so -2 becomes 0 and the full count of 2 still applies.
  EXPECT_EQ(Utf8BytesToUnicode(AsBytes(abc), -2, 2), u"ab");
  UString text = u"x";
  // An empty range is a successful decode and replaces the old text.
  EXPECT_TRUE(TryUtf8BufToUnicode(AsBytes(abc), 3, 5, text));
  EXPECT_EQ(text, u"");
  EXPECT_EQ(Utf8ToU(""), u"");
}

TEST(Utf8, CodePointToUtf16SplitsAboveTheBasicPlaneAndRefusesBeyondUnicode) {
  char16_t first = 0, second = 0;
  // False means that a single unit, left in first, is enough.
  EXPECT_FALSE(CodePointToUtf16(0xFFFF, first, second));
  EXPECT_EQ(first, 0xFFFF);
  // 0x10FFFF less 0x10000 is 0xFFFFF. Its upper and lower ten bits are both 0x3FF, which gives
  // 0xD800 + 0x3FF and 0xDC00 + 0x3FF.
  EXPECT_TRUE(CodePointToUtf16(0x10FFFF, first, second));
  EXPECT_EQ(first, 0xDBFF);
  EXPECT_EQ(second, 0xDFFF);
  EXPECT_THROW(CodePointToUtf16(0x110000, first, second), EAssertionFailed);
}

// 100,000 random texts: both UTF-8 forms decode back to the text, through every decoder.
TEST(Utf8, RandomTextsRoundTripInBothForms) {
  // The fixed seed gives the same random numbers on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 100000; ++i) {
    UString text = qeltest::RandomText(rng, 24);
    std::string standard = UnicodeToUtf8(text);
    std::string unitByUnit = EncodeUnitByUnit(text);
    ASSERT_EQ(standard.size(), Utf8Length(text, 1, text.size()));
    ASSERT_EQ(Utf8ToUnicode(standard), text);
    ASSERT_EQ(Utf8ToUnicode(unitByUnit), text);
    ASSERT_EQ(Utf8ToU(standard), text);
    ASSERT_EQ(Utf8ToU(unitByUnit), text);
    UString decoded;
    ASSERT_TRUE(TryUtf8BufToUnicode(AsBytes(standard), 0, standard.size(), decoded));
    ASSERT_EQ(decoded, text);
  }
}
