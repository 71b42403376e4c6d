/*
 * Exercises the byte string, its conversions and comparisons, and the builder that assembles such
 * strings. Inputs go in through B and results come out through Str, so the expectations are
 * ordinary std::string values. Byte positions count from zero while positions in UTF-16 text count
 * from one, and many cases pass starts or counts outside the text to pin down the clamping.
 * Builder tests write pieces and then call Extract, which hands over the result and leaves the
 * builder empty.
 */
#include "foundation/kvByteString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "foundation/kvByteStringUtils.h"
#include "foundation/kvHashUtils.h"
#include "foundation/kvUTF8.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

std::string Str(const TByteString& s) { return std::string(s.View()); }

// Empties the builder as a side effect, so a test can call it once per built text; anything added
// later starts afresh.
std::string Extracted(TByteStringBuilder& b) {
  TByteString s;
  b.Extract(s);
  return Str(s);
}

}  // namespace

TEST(ByteString, WholeCopySharesTheArrayUnlessUniqueIsAsked) {
  TByteString s = B("hello");
  TByteString shared, unique, part, none;
  // The start -3 clamps to 0 and the count to the length, so this is still a whole copy and may
  // share.
  s.Copy(shared, -3, MaxInt, false);
  s.Copy(unique, 0, 5, true);
  s.Copy(part, 1, 3, false);
  s.Copy(none, 2, 0, false);
  EXPECT_EQ(shared.Data(), s.Data());
  EXPECT_NE(unique.Data(), s.Data());
  EXPECT_EQ(unique, s);
  EXPECT_EQ(Str(part), "ell");
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.Data(), nullptr);

  // Source and destination are the same object, so the bytes must stay alive until the part has
  // been taken. The earlier sharer must keep the full text.
  s.Copy(s, 3, 10, false);  // into itself
  EXPECT_EQ(Str(s), "lo");
  EXPECT_EQ(Str(shared), "hello");
}

TEST(ByteString, RangesAreClampedNotRefused) {
  TByteString s = B("abcdef");
  // A negative start moves to 0 without shortening the count: -5 with 3 still means three bytes,
  // not none.
  EXPECT_EQ(s.ClampCount(-5, 3), 3);
  EXPECT_EQ(s.ClampCount(4, 10), 2);
  EXPECT_EQ(s.ClampCount(9, 1), 0);
  EXPECT_EQ(s.ClampCount(2, -1), 0);
  EXPECT_EQ(s.ClampCount(1, MaxInt), 5);

  uint8_t buffer[4] = {'.', '.', '.', '.'};
  // The smallest of three limits wins: 10 bytes asked for, 5 left in the text from position 1, and
  // 3 free in the buffer from index 1.
  EXPECT_EQ(s.CopyToBuffer(1, 10, buffer, 1), 3);
  EXPECT_EQ(std::string(buffer, buffer + 4), ".bcd");
  // Both the text start and the buffer index are negative here, and each clamps to 0.
  EXPECT_EQ(s.CopyToBuffer(-2, 2, buffer, -1), 2);
  EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
  EXPECT_EQ(s.CopyToBuffer(0, 6, buffer, 4), 0);
  EXPECT_EQ(s.CopyToBuffer(6, 1, buffer, 0), 0);
}

TEST(ByteString, ByteSetScansStopAtTheEnd) {
  TCharSet digits;
  digits.AddRange('0', '9');
  TByteString s = B("ab12c");
  EXPECT_EQ(s.FindByteInSet(0, digits), 2);
  EXPECT_EQ(s.FindByteInSet(-4, digits), 2);
  // A scan that finds nothing returns the text length, 5, not -1, so callers have to compare with
  // the length.
  EXPECT_EQ(s.FindByteInSet(4, digits), 5);
  EXPECT_EQ(s.SkipByteSet(2, digits), 4);
  EXPECT_EQ(B("123").SkipByteSet(0, digits), 3);
  EXPECT_EQ(TByteString().FindByteInSet(0, digits), 0);
}

TEST(ByteString, ToIntDefIsStrict) {
  struct Case {
    std::string text;
    int32_t expected;
  };
  // The default is a value that no valid case produces, so a refusal can't be mistaken for a
  // parsed number.
  const int32_t d = -99;
  const Case cases[] = {
      {" -12", -12},         {"+7", 7},           {"\b5", 5},
      {"\t7", d},            {"12 ", d},          {"2147483647", 2147483647},
      {"2147483648", d},     {"-2147483648", INT32_MIN},
      {"-2147483649", d},    {"", d},             {"-", d},
      {"+-1", d},            {"1x", d},           {"000000000000042", 42},
      {"99999999999", d},
  };
  // Leading blanks pass but trailing ones are refused; a backspace byte counts as a leading blank
  // and a tab does not. Leading zeros don't count against the range, so fifteen digits ending in
  // 42 still parse.
  for (const Case& c : cases) EXPECT_EQ(B(c.text).ToIntDef(d), c.expected) << '"' << c.text << '"';
  // A range inside a longer text; the sign is looked for from the clamped start.
  TByteString s = B("x-42y");
  EXPECT_EQ(s.ToIntDef(d, 1, 3), -42);
  EXPECT_EQ(s.ToIntDef(d, 2, 2), 42);
  EXPECT_EQ(B("42").ToIntDef(d, -3, 100), 42);
  EXPECT_EQ(B("").ToInt(), 0);
}

TEST(ByteString, ToInt64DefRefusesMagnitudesBeyondTheSignedMaximumForBothSigns) {
  const int64_t d = 7;
  EXPECT_EQ(B("9223372036854775807").ToInt64Def(d), INT64_MAX);
  EXPECT_EQ(B("-9223372036854775807").ToInt64Def(d), -INT64_MAX);
  EXPECT_EQ(B("9223372036854775808").ToInt64Def(d), d);
  // Unlike ToIntDef, which accepts INT32_MIN, the 64-bit form checks the magnitude before the sign
  // is applied, so INT64_MIN yields the default.
  EXPECT_EQ(B("-9223372036854775808").ToInt64Def(d), d);
  // This is ten times the largest unsigned 64-bit value, so a parser that multiplied without a
  // range check would wrap around.
  EXPECT_EQ(B("184467440737095516150").ToInt64Def(d), d);
  EXPECT_EQ(B(" -5000000000").ToInt64Def(d), -5000000000);
  EXPECT_EQ(B("5 ").ToInt64Def(d), d);
}

TEST(ByteString, ToFloatDefReadsDigitsPointAndExponent) {
  struct Case {
    std::string text;
    double expected;
  };
  const double d = -1.25;
  // A point needs no digits around it, and "." alone is 0, but an exponent marker needs a number
  // after it. That number may have a leading space, as in "1e 2".
  const Case cases[] = {
      {"1.5e3", 1500},     {"1.", 1},          {".5", 0.5},       {"1.2.3", d},  {"1e", d},
      {"1,5", d},          {".", 0},           {"-2.5", -2.5},    {" +4", 4},    {"2E+2", 200},
      {"25e-1", 2.5},      {"1e 2", 100},      {"1e2147483647", d}, {"", d},    {"-", d},
      {"1.5 ", d},         {"0.3", 0.3},       {"123.456", 123.456}, {"1e-3", 0.001}, {"x", d},
      {"1e2.5", d},        {"1e+", d},
  };
  // Compared for exact equality, so "0.3" and "123.456" must give the same double as the
  // compiler's literals.
  for (const Case& c : cases) EXPECT_EQ(B(c.text).ToFloatDef(d), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(B("7.5x").ToFloat(0, 3), 7.5);
  EXPECT_TRUE(std::isinf(B("1e400").ToFloat()));
  // 400 digits overflow to infinity; a matching negative exponent would make that no number.
  EXPECT_EQ(B(std::string(400, '9') + "e-400").ToFloatDef(d), d);
}

TEST(ByteString, ToBoolIsTrueOnlyForTheSingleByteOne) {
  EXPECT_TRUE(B("1").ToBool());
  // The count 5 is cut to the one byte left. A negative start is not clamped, unlike in the other
  // conversions, so the last case below is false.
  EXPECT_TRUE(B("a1").ToBool(1, 5));
  EXPECT_FALSE(B("01").ToBool());
  EXPECT_FALSE(B("true").ToBool());
  EXPECT_FALSE(B("").ToBool());
  EXPECT_FALSE(B("1").ToBool(-1, 2));
}

TEST(ByteString, HexToIntDefWrapsAndHasNoPrefix) {
  EXPECT_EQ(B("ff").HexToIntDef(-7), 255);
  EXPECT_EQ(B("aBcD").HexToIntDef(-7), 0xABCD);
  EXPECT_EQ(B("0x10").HexToIntDef(-7), -7);
  EXPECT_EQ(B("fg").HexToIntDef(-7), -7);
  // No digits at all read as 0 rather than as the default, which is kept for bytes that aren't hex
  // digits.
  EXPECT_EQ(B("").HexToIntDef(-7), 0);
  EXPECT_EQ(B("FFFFFFFF").HexToInt(), -1);
  // Nine digits overflow 32 bits and the leading 1 is shifted out. Eight F digits fill all the
  // bits and read as -1.
  EXPECT_EQ(B("123456789").HexToInt(), 0x23456789);
}

TEST(ByteString, SameAsRangeComparesBytesOfTheClampedRange) {
  TByteString s = B("abc");
  TByteString other = B("xabcx");
  EXPECT_TRUE(s.SameAsRange(other, 1, 3));
  EXPECT_FALSE(s.SameAsRange(other, 1, 2));
  EXPECT_FALSE(s.SameAsRange(other, 0, 3));
  // The start -5 clamps to 0, so the range is the first two bytes of other, "xa".
  EXPECT_TRUE(B("xa").SameAsRange(other, -5, 2));
  TByteString same = s;
  EXPECT_TRUE(s.SameAsRange(same, -1, MaxInt));
  // From position 1 only two bytes remain, so the lengths differ although both strings hold the
  // same text.
  EXPECT_FALSE(s.SameAsRange(same, 1, MaxInt));
  // A range that starts past the end is empty, and an empty string equals it.
  EXPECT_TRUE(TByteString().SameAsRange(other, 9, 1));
}

TEST(ByteString, UnicodeConversionsTakeClampedRanges) {
  const UString text = u"h\u00E9llo \U0001F600";
  TByteString all = TByteString::FromUnicode(text);
  EXPECT_EQ(Str(all), "h\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_EQ(all.ToUnicode(), text);
  EXPECT_EQ(Str(TByteString::FromUnicode(text, -4, 3)), "h\xC3\xA9l");
  EXPECT_TRUE(TByteString::FromUnicode(text, 20, 5).IsEmpty());
  EXPECT_EQ(all.ToUnicode(-1, 3), u"h\u00E9");
  EXPECT_EQ(all.ToUnicode(3, 2), u"ll");
  EXPECT_EQ(all.ToUnicode(50, 2), u"");
  // A range that splits a character is an error, not a replacement character, so callers must cut
  // on character borders.
  try {
    all.ToUnicode(2, 3);  // starts inside the two bytes of the e-acute
    FAIL() << "a stray continuation byte decoded";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Invalid UTF8 Char (kvUTF8, line 378)");
  }
}

TEST(ByteString, ComparisonsWithTextWalkCodePoints) {
  TByteString s = B("Stra\xC3\x9F" "e");  // Straße
  EXPECT_EQ(s.CompareUnicode(u"Stra\u00DFe"), 0);
  EXPECT_LT(s.CompareUnicode(u"stra\u00DFe"), 0);
  EXPECT_EQ(s.CompareUnicodeCI(u"STRA\u1E9EE"), 0);  // capital sharp s folds to sharp s
  EXPECT_NE(s.CompareUnicodeCI(u"STRASSE"), 0);      // no full folding
  EXPECT_EQ(s.CompareUnicode(u"xStrax", 2, 4), 1);   // the bytes have more
  // Compares "Stra" with "Stras": all four letters match, and the side that ends first sorts
  // lower.
  EXPECT_EQ(s.CompareUnicodeRange(0, 4, u"Strasse", 1, 5), -1);
  // Byte range 4 to 6 holds the two-byte sharp s and "e"; it is matched against two UTF-16 units.
  EXPECT_EQ(s.CompareUnicodeRangeCI(4, 3, u"\u1E9EE", 1, 2), 0);
  EXPECT_EQ(B("KEY").CompareRangeCI(B("a=key;"), 2, 3), 0);
  EXPECT_GT(B("KEYS").CompareRangeCI(B("a=key;"), 2, 3), 0);
}

TEST(ByteString, HashCIMatchesTheTextHash) {
  // The samples cover empty text, ASCII, a two-byte letter, a surrogate pair and the Kelvin sign,
  // which folds to plain k.
  for (UStringView text : {u"", u"Name", u"\u00C9t\u00E9", u"\U00010400x", u"K\u212A"}) {
    TByteString bytes = TByteString::FromUnicode(text);
    EXPECT_EQ(bytes.HashCI(), UnicodeHashCI(text, 1, MaxInt));
  }
  TByteString s = B("[Name]");
  // Hashing a range must equal hashing the same bytes as a string of their own, so a lookup needs
  // no temporary copy.
  EXPECT_EQ(s.HashCI(1, 4), B("NAME").HashCI());
  EXPECT_EQ(s.Hash(1, 4), B("Name").Hash());
  EXPECT_NE(s.Hash(1, 4), B("NAME").Hash());
  EXPECT_EQ(s.HashCI(-9, MaxInt), s.HashCI());
}

TEST(ByteString, PassesAsAnEightBitKeyWithoutCopying) {
  TIntHashList list;
  list.Init();
  TByteString key = B("width");
  list.SetValue(key.View(), 640);
  EXPECT_EQ(list.GetValue(B("width").View(), 0), 640);
  // An empty string's view has no bytes behind it and must still work as a key that simply isn't
  // found.
  EXPECT_EQ(list.GetValue(TByteString().View(), -1), -1);
  EXPECT_EQ(key.View().data(), reinterpret_cast<const char*>(key.Data()));
}

TEST(ByteStringBuilder, InsertsAtPositionsAndAppendsPastTheEnd) {
  TByteStringBuilder b;
  // The text grows as "5", "ab5", "ab5yz", "a-+b5yz", "a-+b5yz!". Each insert returns the position
  // it really used, so 99 comes back as 3, the length at that moment.
  EXPECT_EQ(b.InsertInt(-1, 5), 0);
  EXPECT_EQ(b.InsertByteString(0, B("ab"), 0, 2), 0);
  EXPECT_EQ(b.InsertByteString(99, B("xyz"), 1, MaxInt), 3);
  EXPECT_EQ(b.InsertBytes(1, AsBytes("-+-"), -1, 2), 1);
  EXPECT_EQ(b.AppendByte('!'), 7);
  EXPECT_EQ(b.Length(), 8);
  EXPECT_EQ(Extracted(b), "a-+b5yz!");
  EXPECT_EQ(b.Length(), 0);
  EXPECT_EQ(b.Bytes(), nullptr);
  TByteString second = B("old");
  // Extracting from an empty builder must overwrite the target rather than leave its old text.
  b.Extract(second);
  EXPECT_TRUE(second.IsEmpty());
}

TEST(ByteStringBuilder, MatchesAPlainStringUnderRandomInsertsAndGrowth) {
  // A fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    TByteStringBuilder b;
    std::string model;
    for (int step = 0; step < 60; ++step) {
      std::string piece(rng() % 40, '\0');
      for (char& c : piece) c = static_cast<char>('a' + rng() % 26);
      // A quarter of the positions are -1; the rest run from 0 to two past the end, so both ways
      // of appending occur among the real inserts.
      int32_t pos = rng() % 4 == 0 ? -1 : static_cast<int32_t>(rng() % (model.size() + 3));
      int32_t used = b.InsertBytes(pos, AsBytes(piece), 0, MaxInt);
      size_t at = pos < 0 || static_cast<size_t>(pos) > model.size() ? model.size() : pos;
      ASSERT_EQ(used, static_cast<int32_t>(at));
      model.insert(at, piece);
      // Single-byte appends are mixed in so that they also meet a full buffer between larger
      // inserts.
      if (step % 7 == 0) {
        b.AppendByte('#');
        model += '#';
      }
    }
    TByteString result;
    b.Extract(result);
    ASSERT_EQ(Str(result), model);
    ASSERT_EQ(result.Length(), static_cast<int32_t>(model.size()));
  }
}

TEST(ByteStringBuilder, ReserveLeavesRoomForTheCallerToWrite) {
  TByteStringBuilder b;
  EXPECT_EQ(b.Reserve(7, 3), 0);  // no buffer yet: the start
  std::memcpy(b.Bytes(), "abc", 3);
  // Opens a two-byte gap after "a" by moving "bc" to the right. The gap's content is up to the
  // caller, and Bytes is fetched again because growth may have moved the buffer.
  EXPECT_EQ(b.Reserve(1, 2), 1);
  std::memcpy(b.Bytes() + 1, "XY", 2);
  EXPECT_EQ(b.Reserve(-1, 0), 5);
  EXPECT_EQ(Extracted(b), "aXYbc");

  TByteStringBuilder empty;
  // A negative count reserves nothing and doesn't shrink the text.
  EXPECT_EQ(empty.Reserve(0, -4), 0);
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_EQ(Extracted(empty), "");
}

TEST(ByteStringBuilder, BytesTakenFromItselfSurviveTheGrowth) {
  TByteStringBuilder b;
  b.InsertBytes(-1, AsBytes("0123456789abcdef"), 0, MaxInt);  // exactly the first capacity
  // The source points into the builder's own buffer. Growing replaces that buffer and the insert
  // at 0 shifts its content, so the bytes "89abcdef" must be read as they were before either step.
  b.InsertBytes(0, std::span<const uint8_t>(b.Bytes(), 16), 8, 8);
  EXPECT_EQ(Extracted(b), "89abcdef0123456789abcdef");
}

TEST(ByteStringBuilder, WritesNumbersTextAndGuids) {
  struct FloatCase {
    double value;
    int32_t decimals;
    std::string expected;
  };
  // Trailing zeros are dropped only after the point, so 100 and 10 keep theirs. A negative value
  // that rounds to zero, -0.001 at two decimals, loses its sign.
  const FloatCase floats[] = {
      {1.0, 3, "1"}, {-0.25, 2, "-0.25"}, {10.0, 0, "10"}, {2.5, 2, "2.5"}, {3, 2, "3"}, {100, 2, "100"}, {-0.001, 2, "0"},
  };
  for (const FloatCase& c : floats) {
    EXPECT_EQ(Str(FloatToByteString(c.value, c.decimals)), c.expected) << c.value << " " << c.decimals;
    TByteStringBuilder b;
    // Inserting between brackets shows that trimming zeros touches only the number and not the
    // neighbouring bytes.
    b.InsertByteString(-1, B("[]"));
    b.InsertFloat(1, c.value, c.decimals);
    EXPECT_EQ(Extracted(b), "[" + c.expected + "]");
  }
  EXPECT_EQ(Str(IntToByteString(INT32_MIN)), "-2147483648");
  EXPECT_EQ(Str(IntToByteString(0)), "0");
  TByteStringBuilder b;
  // INT64_MIN has no positive counterpart, so it can't be written by negating it first.
  b.InsertInt64(-1, INT64_MIN);
  b.InsertInt64(0, INT64_MAX);
  EXPECT_EQ(Extracted(b), "9223372036854775807-9223372036854775808");

  TGUID g{0x9213AB40, 0x17BB, 0x458F, {0x9C, 0x4C, 0x18, 0x06, 0xF4, 0x4B, 0xEB, 0x65}};
  EXPECT_EQ(Str(GuidToByteString(g)), "{9213AB40-17BB-458F-9C4C-1806F44BEB65}");
  // Start 2 skips "<", and the count of 3 takes one unit for the accented letter and two for the
  // surrogate pair.
  b.InsertUnicode(-1, u"<\u00E9\U0001F600>", 2, 3);
  b.InsertGuid(0, g);
  EXPECT_EQ(Extracted(b), "{9213AB40-17BB-458F-9C4C-1806F44BEB65}\xC3\xA9\xF0\x9F\x98\x80");
}
