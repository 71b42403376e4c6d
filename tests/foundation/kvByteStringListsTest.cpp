/*
 * Checks the byte-string list units: separated lists, line walking, a growable list and a
 * key=value parser. Separated lists are split and read back through GetItem, then compared with
 * NaiveSplit, a plain splitter that shares no code with the class. Lines drives the FirstLine and
 * NextLine pair in the order they need, first line before next. Parser cases declare their keys
 * first and then reuse one parser and one result list, so leftovers from an earlier parse would
 * show up.
 */
#include "foundation/kvByteStringLists.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

std::string Str(const TByteString& s) { return std::string(s.View()); }

std::vector<std::string> Items(const TCommaList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(Str(list.GetItem(i)));
  return out;
}

// Reference splitter: n separators give n + 1 items, except that empty text gives none. "a,"
// yields "a" and "".
std::vector<std::string> NaiveSplit(const std::string& text, char separator) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the final item, even
  // an empty one.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == separator) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Positions are zero-based and must be below length, since they are written without a check.
std::string WithSeparatorsAt(size_t length, std::initializer_list<size_t> positions) {
  std::string text(length, 'x');
  for (size_t p : positions) text[p] = ',';
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  TByteString s = B(text);
  std::vector<std::string> out;
  int32_t pos = 0, length;
  // Empty text has no first line, so the result stays empty rather than holding one empty line.
  if (!s.FirstLine(pos, length)) return out;
  do out.push_back(text.substr(pos, length));
  while (s.NextLine(pos, length));
  // When NextLine finally refuses, it must leave the position at the end of the text with length
  // 0.
  EXPECT_EQ(pos, s.Length());
  EXPECT_EQ(length, 0);
  return out;
}

std::string AssertionText(const std::function<void()>& action) {
  try {
    action();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CommaList, ItemsMatchAPlainSplitInBothForms) {
  const std::string texts[] = {
      ",",
      "a,",
      ",a",
      "a,,b",
      "one item",
      WithSeparatorsAt(70, {10, 20, 65}),
      WithSeparatorsAt(20, {1, 3, 5, 7, 9, 11}),
      WithSeparatorsAt(63, {0, 10, 20, 30, 62}),
      WithSeparatorsAt(200, {5, 70, 71, 72, 100, 120, 130, 140, 150, 160, 170, 180, 190, 199}),
  };
  for (const std::string& text : texts) {
    TCommaList list;
    list.Split(B(text), ',');
    EXPECT_EQ(Items(list), NaiveSplit(text, ',')) << text;
  }
}

TEST(CommaList, SwitchesToTheArrayFormForASixthOrAFarSeparator) {
  TCommaList list;
  list.Split(B(WithSeparatorsAt(70, {10, 20})), ',');
  // Separators at zero or below marks the packed form, where Positions stays empty. A positive
  // value is the separator count of the array form.
  EXPECT_LE(list.Separators, 0);
  EXPECT_TRUE(list.Positions.empty());
  // Three separators would fit by number, but position 65 is too far to pack, so the whole list
  // moves to the array.
  list.Split(B(WithSeparatorsAt(70, {10, 20, 65})), ',');
  EXPECT_EQ(list.Separators, 3);
  EXPECT_EQ(list.SeparatorAt(2), 65);

  // Five near separators still pack, and index 5 must answer -1 rather than read a sixth position.
  // The sixth separator in the next split forces the array form.
  list.Split(B(WithSeparatorsAt(20, {1, 3, 5, 7, 9})), ',');
  EXPECT_LE(list.Separators, 0);
  EXPECT_EQ(list.SeparatorAt(4), 9);
  EXPECT_EQ(list.SeparatorAt(5), -1);
  list.Split(B(WithSeparatorsAt(20, {1, 3, 5, 7, 9, 11})), ',');
  EXPECT_EQ(list.Separators, 6);
  EXPECT_EQ(list.SeparatorAt(5), 11);
  EXPECT_EQ(list.SeparatorAt(6), -1);
  EXPECT_EQ(list.SeparatorAt(-1), -1);

  list.Split(B(WithSeparatorsAt(64, {63})), ',');  // the first position already too far to pack
  EXPECT_EQ(list.Separators, 1);
  EXPECT_EQ(list.Count(), 2);
}

TEST(CommaList, EmptyTextHasNoItemsAndAOneItemListSharesItsText) {
  TCommaList list;
  list.Split(TByteString(), ',');
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.GetItem(0).IsEmpty());

  TByteString text = B("whole");
  list.Split(text, ',');
  EXPECT_EQ(list.Count(), 1);
  // A single item covers the whole text, so it refers to the same bytes instead of a copy.
  EXPECT_EQ(list.GetItem(0).Data(), text.Data());
}

TEST(CommaList, ItemRangesOutsideTheListAreEmpty) {
  TCommaList list;
  // Separators sit at 2 and 3, so the items start at 0, 3 and 4. The result is false for an empty
  // item as well as for a missing one; only the start tells them apart. Index -1 gives start 0 and
  // index 3 gives the text length, 5.
  list.Split(B("ab,,c"), ',');
  int32_t start = -1, length = -1;
  EXPECT_TRUE(list.GetItemRange(2, start, length));
  EXPECT_EQ(start, 4);
  EXPECT_EQ(length, 1);
  EXPECT_FALSE(list.GetItemRange(1, start, length));
  EXPECT_EQ(start, 3);
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(list.GetItemRange(-1, start, length));
  EXPECT_EQ(start, 0);
  EXPECT_FALSE(list.GetItemRange(3, start, length));
  EXPECT_EQ(start, 5);
  EXPECT_EQ(length, 0);
}

TEST(CommaList, TypedItemsFallBackToTheDefault) {
  TCommaList list;
  list.Split(B("1,2,x,, 4,5 ,2.5"), ',');
  // A leading space is accepted (" 4") but a trailing one is not ("5 "). The eighth entry asks for
  // index 7, one past the last item.
  const int32_t expectedInts[] = {1, 2, -1, -1, 4, -1, -1, -1};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(list.GetIntDef(i, -1), expectedInts[i]) << i;
  EXPECT_EQ(list.GetFloatDef(6, -1), 2.5);
  EXPECT_EQ(list.GetFloatDef(3, -1), -1);
  EXPECT_EQ(list.GetFloatDef(9, -1), -1);
}

TEST(CommaList, UnicodeItemsDecodeAndMalformedOnesReadEmpty) {
  TCommaList list;
  list.SplitUnicode(u"r\u00E9d;\U0001F600;", ';');
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetUnicode(0), u"r\u00E9d");
  EXPECT_EQ(list.GetUnicode(1), u"\U0001F600");
  EXPECT_EQ(list.GetUnicode(2), u"");
  // The second item is a lead byte cut off by the separator and the third starts with a stray
  // continuation byte. Both read as empty text instead of raising.
  list.Split(B("ok;\xC3;\x80x"), ';');
  EXPECT_EQ(list.GetUnicode(0), u"ok");
  EXPECT_EQ(list.GetUnicode(1), u"");
  EXPECT_EQ(list.GetUnicode(2), u"");
}

TEST(ByteStringLines, BreaksAreCrLfLfCrOrSingleBytes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines(""), V{});
  EXPECT_EQ(Lines("a"), V{"a"});
  EXPECT_EQ(Lines("a\n"), (V{"a", ""}));
  EXPECT_EQ(Lines("\r\n\r\n"), (V{"", "", ""}));
  EXPECT_EQ(Lines("\n\n"), (V{"", "", ""}));
  EXPECT_EQ(Lines("\r\r"), (V{"", "", ""}));
  // LF followed by CR is one break, so two empty lines remain, while two equal bytes are two
  // breaks and leave three.
  EXPECT_EQ(Lines("\n\r"), (V{"", ""}));
  EXPECT_EQ(Lines("one\r\ntwo\n\rthree\rfour"), (V{"one", "two", "three", "four"}));
}

TEST(ByteStringLines, ALineThatDoesNotEndAtABreakIsAnAssertionFailure) {
  TByteString s = B("abc\ndef");
  int32_t length;
  EXPECT_FALSE(s.FirstLine(7, length));
  EXPECT_FALSE(s.FirstLine(-1, length));
  // Starting inside a line is allowed and gives its remainder: from position 2 only "c" is left
  // before the break.
  EXPECT_TRUE(s.FirstLine(2, length));
  EXPECT_EQ(length, 1);
  // Position plus length must land on a break or the end. 0 + 2 lands on "c", 5 + 9 lies past the
  // seven bytes, and a negative position is refused outright.
  for (auto [pos, len] : {std::pair{0, 2}, std::pair{5, 9}, std::pair{-1, 2}}) {
    int32_t p = pos, l = len;
    EXPECT_EQ(AssertionText([&] { s.NextLine(p, l); }), "Assertion failed (kvByteStringLists, line 193)");
  }
}

TEST(ByteStringList, GrowsFromSixteenAndAnswersEmptyOutsideIt) {
  TByteStringList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list[0].IsEmpty());
  EXPECT_EQ(list.Add(B("a")), 0);
  EXPECT_EQ(list.Items.size(), 16u);
  // Fills slots 1 to 15 without values, so the next Add is the seventeenth and has to double the
  // array.
  for (int i = 1; i < 16; ++i) list.AddSlot();
  EXPECT_EQ(list.Add(B("q")), 16);
  EXPECT_EQ(list.Items.size(), 32u);
  EXPECT_EQ(Str(list[0]), "a");
  EXPECT_TRUE(list[1].IsEmpty());
  EXPECT_EQ(Str(list[16]), "q");
  EXPECT_TRUE(list[17].IsEmpty());
  EXPECT_TRUE(list[-1].IsEmpty());
}

TEST(PListParser, ReadsDeclaredKeysInOrder) {
  TPListParser parser;
  const char16_t* keys[] = {u"name", u"id", u"type", u"range"};
  for (int32_t i = 0; i < 4; ++i) parser.AddKey(keys[i], i);
  struct Case {
    std::string text;
    int32_t result;
    std::vector<std::string> values;
  };
  // A result of zero or more is the number of pairs read, with repeats counted. A failure returns
  // the complement of the offset where parsing stopped: in "id=1;name=2" the misplaced key starts
  // at 5, giving ~5. Pairs read before the failure keep their values.
  const Case cases[] = {
      {"name=a; type = b", 2, {"a", "", "b", ""}},
      {"id=1;name=2", ~5, {"", "1", "", ""}},  // keys out of order
      {"name=a;", 1, {"a", "", "", ""}},
      {"name=a; ", ~8, {"a", "", "", ""}},
      {"name", ~0, {"", "", "", ""}},
      {"NAME = x y ;Name=z;RANGE=", 3, {"z", "", "", ""}},  // repeated, case-insensitive
      {"name=a;bogus=1", ~7, {"a", "", "", ""}},
      {"", 0, {"", "", "", ""}},
  };
  TByteStringList values;
  // An old entry proves that Parse resets the list, since each case expects exactly four slots
  // with unread ones empty.
  values.Add(B("stale"));
  for (const Case& c : cases) {
    EXPECT_EQ(parser.Parse(values, B(c.text), '=', ';'), c.result) << c.text;
    ASSERT_EQ(values.Count(), 4) << c.text;
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Str(values[i]), c.values[i]) << c.text << " slot " << i;
  }
}

TEST(PListParser, ExplicitSlotsSpreadTheValues) {
  TPListParser parser;
  parser.AddKey(u"left", 0);
  parser.AddKey(u"top", 1);
  parser.AddKey(u"w\u00E9", 4);
  parser.AddKey(u"height", 6);
  // Slots is filled in for the earlier keys too once a slot differs from its key's index; while
  // they agree, as in plain below, it stays empty.
  EXPECT_EQ(parser.Slots, (std::vector<int32_t>{0, 1, 4, 6}));
  TByteStringList values;
  EXPECT_EQ(parser.Parse(values, B("left:1,W\xC3\x89:3,height:4"), ':', ','), 3);
  // The list reaches the highest slot, 6, so it has seven entries, and slots without a key or a
  // value stay empty.
  ASSERT_EQ(values.Count(), 7);
  EXPECT_EQ(Str(values[0]), "1");
  EXPECT_EQ(Str(values[4]), "3");
  EXPECT_EQ(Str(values[6]), "4");
  EXPECT_TRUE(values[1].IsEmpty());

  // Slot 6 is already taken by the previous key, so adding another key there is refused.
  EXPECT_EQ(AssertionText([&] { parser.AddKey(u"depth", 6); }), "Assertion failed (kvByteStringLists, line 720)");
  TPListParser plain;
  plain.AddKey(u"a", 0);
  plain.AddKey(u"b", 1);
  EXPECT_TRUE(plain.Slots.empty());
}
