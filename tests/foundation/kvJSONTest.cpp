/*
 * Tests the JSON parser, the item tree it builds and the functions that read and edit that tree.
 * Most tests parse a literal, take the root's member list and work on it through static TJSONList
 * functions that accept a null list. A scalar is kept as a kind plus normalised text, while a
 * container reaches its members through a list, and each member points back with Owner and Index.
 * The fixture compares the number of live objects before and after each test, so an item that a
 * call refuses must be released as well.
 */
#include "foundation/kvJSON.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

Ref<TJSONItem> Parse(std::string_view text) { return ParseJSON(B(text)); }

// The parser's message for a text it refuses; "ok" when it parses.
std::string ParseError(std::string_view text) {
  // Runs the parser directly, since ParseJSON returns only null on failure and the message stays
  // in the parser. The builder receives the items while the text is read.
  auto builder = MakeRef<TJSONBuilder>();
  TJSONParser parser;
  return parser.Parse(B(text), builder.get()) ? "ok" : UToUtf8(parser.Error);
}

std::string Name(TJSONItem* item) {
  TByteString name;
  JSONItemName(item, name);
  return std::string(name.View());
}

// The marker keeps a missing item apart from one whose text is empty, such as a null value.
std::string Text(TJSONItem* item) { return item ? std::string(item->Text.View()) : "<nil>"; }

// Every item's Owner and Index agree with the list that holds it, all the way down.
void ExpectLinked(TJSONItem* item) {
  // Count gives 0 for a null list, which ends the recursion at items that have no members.
  TJSONList* list = JSONItemList(item);
  for (int32_t i = 0; i < TJSONList::Count(list); ++i) {
    TJSONItem* member = TJSONList::GetItem(list, i);
    EXPECT_EQ(member->Owner, list);
    EXPECT_EQ(member->Index, i);
    ExpectLinked(member);
  }
}

class JSONTest : public testing::Test {
 protected:
  // TearDown runs after the test body has returned, when its local Refs have already released
  // their items. Anything still counted then was leaked.
  void SetUp() override { live_ = LiveObjectCount(); }
  void TearDown() override { EXPECT_EQ(LiveObjectCount(), live_) << "objects leaked"; }

 private:
  size_t live_ = 0;
};

}  // namespace

TEST_F(JSONTest, ObjectWithUnquotedNamesParsesEveryScalarKind) {
  Ref<TJSONItem> root = Parse("{a:1, \"b\":\"x\", c:true, d:null}");
  ASSERT_TRUE(root);
  EXPECT_EQ(JSONItemKind(root.get()), jkObject);
  TJSONList* list = JSONItemList(root.get());
  ASSERT_EQ(TJSONList::Count(list), 4);
  const struct {
    const char16_t* name;
    TJSONKind kind;
    const char* text;
  } expected[] = {{u"a", jkInteger, "1"}, {u"b", jkString, "x"}, {u"c", jkBoolean, "1"}, {u"d", jkNull, ""}};
  // Names may be written with or without quotes and are found the same way. A boolean is held as
  // "1" or "0" and null as empty text.
  for (const auto& e : expected) {
    TJSONItem* item = TJSONList::FindByName(list, e.name);
    ASSERT_TRUE(item) << UToUtf8(e.name);
    EXPECT_EQ(JSONItemKind(item), e.kind) << UToUtf8(e.name);
    EXPECT_EQ(Text(item), e.text) << UToUtf8(e.name);
  }
  EXPECT_EQ(Name(TJSONList::GetItem(list, 1)), "b");
  ExpectLinked(root.get());
}

TEST_F(JSONTest, ScalarsAreHeldAsNormalisedText) {
  // A plus sign and leading zeros are dropped, and an exponent is worked out. A decimal point
  // makes a value a jkNumber even when it is whole, as "5." shows. 0.1234567891 is rounded to
  // eight decimals, giving 0.12345679. Reading stops after the first value, so the 2 in "1 2" is
  // ignored, and a raw line break inside a string is kept.
  const struct {
    const char* json;
    TJSONKind kind;
    const char* text;
  } cases[] = {
      {"+7", jkInteger, "7"},
      {"007", jkInteger, "7"},
      {"-2147483648", jkInteger, "-2147483648"},
      {".5", jkNumber, "0.5"},
      {"5.", jkNumber, "5"},
      {"1.5e3", jkNumber, "1500"},
      {"2E-2", jkNumber, "0.02"},
      {"0.1234567891", jkNumber, "0.12345679"},
      // Outside 32 bits an integer stays a number instead of turning into 0.
      {"4294967296", jkNumber, "4294967296"},
      {"2147483648", jkNumber, "2147483648"},
      {"-9999999999", jkNumber, "-9999999999"},
      {"TRUE", jkBoolean, "1"},
      {"False", jkBoolean, "0"},
      {"Null", jkNull, ""},
      {"1 2", jkInteger, "1"},
      {" \t\r\n\"a\"", jkString, "a"},
      {"\"line\nbreak\"", jkString, "line\nbreak"},
  };
  for (const auto& c : cases) {
    Ref<TJSONItem> item = Parse(c.json);
    ASSERT_TRUE(item) << c.json;
    EXPECT_EQ(JSONItemKind(item.get()), c.kind) << c.json;
    EXPECT_EQ(Text(item.get()), c.text) << c.json;
  }
}

TEST_F(JSONTest, StringEscapesAreDecoded) {
  const struct {
    const char* json;
    std::string bytes;
  } cases[] = {
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\q\"\\\/")", "q\"\\/"},
      {R"("\a\b\e\f\n\r\t\v")", "\a\b\x1B\f\n\r\t\v"},
      {R"("x\0y")", std::string("x\0y", 3)},
      {R"("\u00zz")", std::string("\0", 1)},  // a non-hex digit counts as 0
      {R"("ab\u12")", "ab12"},                 // too short: the escape is dropped
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d!")", "\xED\xA0\xBD!"},
      {R"("\u0041BC")", "ABC"},
  };
  for (const auto& c : cases) {
    Ref<TJSONItem> item = Parse(c.json);
    ASSERT_TRUE(item) << c.json;
    EXPECT_EQ(Text(item.get()), c.bytes) << c.json;
  }
}

TEST_F(JSONTest, MalformedTextGivesNilWithTheParsersMessage) {
  // The messages are compared exactly, so a change of wording in the parser has to be made here
  // too. An error inside nested containers ends the whole parse: the missing value in
  // "{a:[1,{b:}]}" leaves no partial tree. 1e999 is well formed but larger than a double can hold.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"{,}", "Wait Ident"},
      {"[,1]", "Wait for Ident"},
      {"tru", "Invaliv Value"},
      {"1e", "Wait for Exponent"},
      {"-", "Wait for Number"},
      {" ", "Wait for Value"},
      {"\"abc", "Unterminated String"},
      {"\"ab\\", "Wait for Escaped Char"},
      {"{", "Wait for Ident or \"}\""},
      {"[", "Wait for Value or \"]\""},
      {"{a 1}", "Wait for \":\""},
      {"{a:1 b:2}", "Wait for \",\" or \"}\""},
      {"[1 2]", "Wait for \",\" or \"]\""},
      {"{a:[1,{b:}]}", "Wait for Ident"},
      {"[1,", "Wait for Value or \"]\""},
      {"1e999", "Number out of Range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(c.json), c.error) << c.json;
    EXPECT_FALSE(Parse(c.json)) << c.json;
  }
  EXPECT_FALSE(Parse(""));
}

TEST_F(JSONTest, NestingDeeperThanTheLimitIsMalformed) {
  // Wraps a 1 in the given number of arrays. The limit itself is still allowed, and one level more
  // is refused.
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  Ref<TJSONItem> deepest = Parse(nested(kMaxJSONDepth));
  ASSERT_TRUE(deepest);
  EXPECT_FALSE(Parse(nested(kMaxJSONDepth + 1)));
  // The brackets are never closed, yet the depth message must come first: the parser has to stop
  // at the limit and not descend through all 100000 levels.
  EXPECT_EQ(ParseError(std::string(100000, '[')), "Nesting too Deep");
  std::string objects;
  // Runs one step past the limit on purpose, since objects must count towards the depth just as
  // arrays do.
  for (int i = 0; i <= kMaxJSONDepth; ++i) objects += "{a:";
  EXPECT_EQ(ParseError(objects), "Nesting too Deep");
}

TEST_F(JSONTest, TrailingCommaAndRepeatedNames) {
  // One comma after the last member is ignored and adds no empty item.
  Ref<TJSONItem> arr = Parse("[1,2,]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(JSONItemKind(arr.get()), jkArray);
  EXPECT_EQ(TJSONList::Count(JSONItemList(arr.get())), 2);

  Ref<TJSONItem> obj = Parse(R"({"a":1,"b":0,"a":2})");
  ASSERT_TRUE(obj);
  TJSONList* list = JSONItemList(obj.get());
  ASSERT_EQ(TJSONList::Count(list), 2);
  // The repeated name keeps the place of its first appearance, index 0, but takes the later value,
  // 2.
  EXPECT_EQ(TJSONList::IndexOfName(list, u"a"), 0);
  EXPECT_EQ(JSONAsInteger(TJSONList::FindByName(list, u"a"), -1), 2);
}

TEST_F(JSONTest, EmptyContainersAreArraysThatCanHoldMembers) {
  // A container without members has no names that could mark it as an object, so even "{}" reports
  // jkArray. It can still take named members.
  for (const char* json : {"{}", "[]", "{ }"}) {
    Ref<TJSONItem> item = Parse(json);
    ASSERT_TRUE(item) << json;
    EXPECT_EQ(JSONItemKind(item.get()), jkArray) << json;
    EXPECT_TRUE(JSONCanHoldMembers(item.get())) << json;
  }
  Ref<TJSONItem> full = Parse("[1]");
  // Unnamed members make this a real array, which cannot take named ones.
  EXPECT_FALSE(JSONCanHoldMembers(full.get()));
  // The temporary Ref lives until the end of the full expression, so the pointer is good for the
  // duration of the call.
  EXPECT_FALSE(JSONCanHoldMembers(Parse("1").get()));
  EXPECT_FALSE(JSONCanHoldMembers(nullptr));
  EXPECT_TRUE(JSONCanHoldMembers(Parse("{a:1}").get()));
}

TEST_F(JSONTest, ReadersTolerateNilAndWrongKinds) {
  EXPECT_EQ(JSONItemKind(nullptr), jkNull);
  EXPECT_EQ(JSONItemList(nullptr), nullptr);
  EXPECT_EQ(JSONAsString(nullptr), u"");
  EXPECT_EQ(JSONAsInteger(nullptr, 5), 5);
  EXPECT_EQ(JSONAsFloat(nullptr, 2.5), 2.5);
  EXPECT_EQ(JSONFindPath(nullptr, u"a"), nullptr);
  EXPECT_EQ(JSONForcePath(nullptr, u"a"), nullptr);
  EXPECT_EQ(TJSONList::Count(nullptr), 0);
  EXPECT_EQ(TJSONList::GetItem(nullptr, 0), nullptr);
  EXPECT_EQ(TJSONList::IndexOfName(nullptr, u"a"), -1);
  EXPECT_EQ(TJSONList::ForceContainer(nullptr, B("a")), nullptr);
  EXPECT_EQ(TJSONList::Extract(nullptr, 0), nullptr);
  // With no list to take it, the new item has to be released by the call. The fixture would report
  // it otherwise.
  EXPECT_EQ(TJSONList::Add(nullptr, u"a", NewJSONInteger(1)), -1);
  EXPECT_EQ(TJSONList::AddItem(nullptr, NewJSONInteger(1)), -1);
  TJSONList::Clear(nullptr);

  Ref<TJSONItem> root = Parse(R"({t:true, f:1.25, s:"12", o:{}, n:null, u:"\u00e9\ud800"})");
  TJSONList* list = JSONItemList(root.get());
  // Conversion works from the held text: true is held as "1" and reads as 1, and the string "12"
  // reads as 12. 1.25 is no integer, and a container or null has no number, so these give the
  // default.
  EXPECT_EQ(JSONAsInteger(TJSONList::FindByName(list, u"t"), 0), 1);
  EXPECT_EQ(JSONAsFloat(TJSONList::FindByName(list, u"f"), 0), 1.25);
  EXPECT_EQ(JSONAsInteger(TJSONList::FindByName(list, u"f"), -1), -1);
  EXPECT_EQ(JSONAsInteger(TJSONList::FindByName(list, u"s"), 0), 12);
  EXPECT_EQ(JSONAsInteger(TJSONList::FindByName(list, u"o"), 7), 7);
  EXPECT_EQ(JSONAsFloat(TJSONList::FindByName(list, u"n"), 7), 7);
  // The lone surrogate comes back unchanged, unlike the invalid byte further down, which turns
  // into U+FFFD.
  EXPECT_EQ(JSONAsString(TJSONList::FindByName(list, u"u")), u"\u00E9\xD800");
  // An empty name matches nothing, and names are compared with regard to case.
  EXPECT_EQ(TJSONList::IndexOfName(list, u""), -1);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"T"), -1);

  // Text that is not UTF-8 still reads, never raises.
  Ref<TJSONItem> bad = NewJSONString(B("a\xFF"));
  EXPECT_EQ(JSONAsString(bad.get()), u"a\uFFFD");
}

TEST_F(JSONTest, FindPathSkipsEmptyComponents) {
  Ref<TJSONItem> root = Parse("{a:{b:{c:3}}, x:1}");
  // Doubled, leading and trailing dots make no difference, and an empty path is the item itself.
  EXPECT_EQ(Text(JSONFindPath(root.get(), u"a.b..c")), "3");
  EXPECT_EQ(Text(JSONFindPath(root.get(), u".a.b.c.")), "3");
  EXPECT_EQ(JSONFindPath(root.get(), u""), root.get());
  EXPECT_EQ(JSONFindPath(root.get(), u"a.q"), nullptr);
  // x is a scalar and has no members to search.
  EXPECT_EQ(JSONFindPath(root.get(), u"x.y"), nullptr);
}

TEST_F(JSONTest, SetPathCreatesContainersAndReplacesInPlace) {
  Ref<TJSONObject> root = NewJSONObject();
  JSONSetPath(root.get(), u"x.y", NewJSONInteger(1));
  // The container x made by the line above is used again and not replaced.
  JSONSetPath(root.get(), u"x.z", NewJSONBool(true));
  TJSONItem* x = JSONFindPath(root.get(), u"x");
  ASSERT_TRUE(x);
  EXPECT_EQ(JSONItemKind(x), jkObject);
  JSONSetPath(root.get(), u"x.y", NewJSONString(B("two")));
  // A new value for an existing name takes over its index, so y stays ahead of z.
  EXPECT_EQ(TJSONList::IndexOfName(JSONItemList(x), u"y"), 0);
  EXPECT_EQ(JSONAsString(JSONFindPath(root.get(), u"x.y")), u"two");
  EXPECT_EQ(TJSONList::Count(JSONItemList(x)), 2);

  JSONSetPath(root.get(), u"top", NewJSONNumber(2.5, 2));
  EXPECT_EQ(Text(JSONFindPath(root.get(), u"top")), "2.5");
  // Refused: the item is released.
  JSONSetPath(root.get(), u"x.", NewJSONNull());
  JSONSetPath(JSONFindPath(root.get(), u"top"), u"a", NewJSONNull());
  JSONSetPath(nullptr, u"a.b", NewJSONNull());
  EXPECT_EQ(TJSONList::Count(JSONItemList(root.get())), 2);
  ExpectLinked(root.get());
}

TEST_F(JSONTest, ForcePathReplacesAScalarByAnObjectAtTheEnd) {
  Ref<TJSONItem> root = Parse("{n:5, keep:{}, last:0}");
  TJSONItem* keep = JSONFindPath(root.get(), u"keep");
  // An empty container already serves as the end of a path, so it is returned as it is.
  EXPECT_EQ(JSONForcePath(root.get(), u"keep"), keep);
  // The scalar 5 cannot hold m, so an object replaces it. The replacement goes to the end, which
  // moves n from index 0 to 2 while the count stays at 3.
  TJSONItem* n = JSONForcePath(root.get(), u"n.m");
  ASSERT_TRUE(n);
  TJSONList* list = JSONItemList(root.get());
  EXPECT_EQ(TJSONList::Count(list), 3);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"n"), 2);
  EXPECT_EQ(JSONFindPath(root.get(), u"n.m"), n);
  EXPECT_EQ(JSONForcePath(root.get(), u""), root.get());
  // Only scalars met along the path are replaced. The item the call starts from is not, so a
  // scalar there gives null.
  EXPECT_EQ(JSONForcePath(JSONFindPath(root.get(), u"last"), u"a"), nullptr);
  ExpectLinked(root.get());
}

TEST_F(JSONTest, NamesStayWithTheirItemsThroughInsertAndExtract) {
  Ref<TJSONItem> root = Parse("{a:1, b:2}");
  TJSONList* list = JSONItemList(root.get());
  EXPECT_TRUE(TJSONList::InsertItem(list, 0, NewJSONInteger(0)));
  // The list holds three members by now, so 3 would be the highest valid index.
  EXPECT_FALSE(TJSONList::InsertItem(list, 4, NewJSONInteger(9)));
  EXPECT_EQ(TJSONList::AddItem(list, NewJSONInteger(3)), 3);
  // The unnamed item put in front moves a to 1 and b to 2, and the names have to move with them.
  EXPECT_EQ(TJSONList::IndexOfName(list, u"a"), 1);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"b"), 2);
  EXPECT_EQ(Name(TJSONList::GetItem(list, 0)), "");
  EXPECT_EQ(Name(TJSONList::GetItem(list, 3)), "");

  // The returned Ref owns the item, which no longer has an owner list. b closes the gap and drops
  // from index 2 to 1.
  Ref<TJSONItem> a = TJSONList::Extract(list, 1);
  EXPECT_EQ(Text(a.get()), "1");
  EXPECT_EQ(a->Owner, nullptr);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"a"), -1);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"b"), 1);
  // One remaining name is enough for the container to count as an object.
  EXPECT_EQ(JSONItemKind(root.get()), jkObject);
  Ref<TJSONItem> b = TJSONList::Extract(list, 1);
  // No name left: the container reads as an array again.
  EXPECT_EQ(JSONItemKind(root.get()), jkArray);
  EXPECT_EQ(TJSONList::Extract(list, 5), nullptr);
  EXPECT_EQ(TJSONList::Count(list), 2);
  ExpectLinked(root.get());
}

TEST_F(JSONTest, AddingAMemberMovesItOutOfItsPreviousList) {
  Ref<TJSONItem> from = Parse("{a:{deep:1}, b:2}");
  Ref<TJSONObject> to = NewJSONObject();
  TJSONItem* a = JSONFindPath(from.get(), u"a");
  // Share adds a second reference next to the one held by the old list. The move must drop the old
  // one, so the count is 1 again afterwards.
  EXPECT_EQ(TJSONList::Add(to->List.get(), u"moved", Ref<TJSONItem>::Share(a)), 0);
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(JSONFindPath(to.get(), u"moved.deep"), JSONFindPath(a, u"deep"));
  EXPECT_EQ(TJSONList::IndexOfName(JSONItemList(from.get()), u"a"), -1);
  EXPECT_EQ(TJSONList::IndexOfName(JSONItemList(from.get()), u"b"), 0);

  // Within one list: the member leaves its place and is stored under the new name.
  TJSONList* list = JSONItemList(from.get());
  TJSONItem* b = TJSONList::GetItem(list, 0);
  TJSONList::AddItem(list, NewJSONNull());
  // The list is b followed by a null item. b is taken out first and then appended, so it ends at
  // index 1 and the count stays at 2.
  EXPECT_EQ(TJSONList::AddBytes(list, B("c"), Ref<TJSONItem>::Share(b)), 1);
  EXPECT_EQ(TJSONList::Count(list), 2);
  EXPECT_EQ(Name(b), "c");
  ExpectLinked(from.get());
  ExpectLinked(to.get());
}

TEST_F(JSONTest, AContainerIsNeverStoredInsideItself) {
  Ref<TJSONItem> root = Parse("{a:{b:{}}}");
  TJSONItem* b = JSONFindPath(root.get(), u"a.b");
  // A container stored below itself would form a ring of references that is never released. All
  // three attempts are refused, from two levels down, from one level down and directly.
  EXPECT_EQ(TJSONList::Add(JSONItemList(b), u"loop", Ref<TJSONItem>::Share(root.get())), -1);
  EXPECT_EQ(TJSONList::AddItem(JSONItemList(b), Ref<TJSONItem>::Share(JSONFindPath(root.get(), u"a"))), -1);
  EXPECT_FALSE(TJSONList::InsertItem(JSONItemList(root.get()), 0, Ref<TJSONItem>::Share(root.get())));
  EXPECT_EQ(JSONFindPath(root.get(), u"a.b"), b);
  // The references passed to the refused calls must have been given back.
  EXPECT_EQ(root->RefCount(), 1);
}

TEST_F(JSONTest, DetachHandsTheItemToTheCaller) {
  Ref<TJSONItem> root = Parse("[1,2,3]");
  TJSONItem* two = TJSONList::GetItem(JSONItemList(root.get()), 1);
  Ref<TJSONItem> taken = TJSONItem::Detach(two);
  EXPECT_EQ(taken.get(), two);
  // The item has no owner any more, so a second Detach has nothing to hand over. The Ref taken
  // above still keeps it alive, and its value can be read below.
  EXPECT_EQ(TJSONItem::Detach(two), nullptr);
  EXPECT_EQ(Text(TJSONList::GetItem(JSONItemList(root.get()), 1)), "3");
  TByteString value;
  TJSONItem::GetValueBytes(two, value);
  EXPECT_EQ(value.View(), "2");
  ExpectLinked(root.get());
}

TEST_F(JSONTest, ReleasingAMemberTakesItOutOfItsList) {
  Ref<TJSONItem> root = Parse("[1,2,3]");
  TJSONList* list = JSONItemList(root.get());
  TJSONItem* first = TJSONList::GetItem(list, 0);
  // Gives up the only reference, the one held by the list. The item has to remove itself from the
  // list as it is destroyed, or the list would keep a dangling pointer. The pointer first must not
  // be used after this.
  TRefObject::Release(first);
  EXPECT_EQ(TJSONList::Count(list), 2);
  EXPECT_EQ(Text(TJSONList::GetItem(list, 0)), "2");
  ExpectLinked(root.get());
}

TEST_F(JSONTest, NilItemsAreAssertions) {
  Ref<TJSONObject> root = NewJSONObject();
  EXPECT_THROW(TJSONList::Add(root->List.get(), u"a", nullptr), EAssertionFailed);
  EXPECT_THROW(TJSONList::AddItem(root->List.get(), nullptr), EAssertionFailed);
  EXPECT_THROW(TJSONList::InsertItem(root->List.get(), 0, nullptr), EAssertionFailed);
  // Both the list and the item are null here, and it is the item that has to be reported. Only the
  // start of the message is compared, up to the line number, which may change.
  try {
    TJSONList::AddBytes(nullptr, B("a"), nullptr);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("TJSONList.Add{ID}: Item not Assigned (kvJSON, line ", 0), 0u) << e.what();
  }
}

TEST_F(JSONTest, BuilderRefusesASecondRootValue) {
  auto builder = MakeRef<TJSONBuilder>();
  // Fills the root. With no container open, a second value or container has nowhere to go, and
  // there is nothing that EndContainer could close.
  builder->AddValue(TByteString(), B("1"), jkInteger);
  EXPECT_THROW(builder->AddValue(TByteString(), B("2"), jkInteger), EAssertionFailed);
  EXPECT_THROW(builder->BeginContainer(TByteString(), true), EAssertionFailed);
  EXPECT_THROW(builder->EndContainer(), EAssertionFailed);
  EXPECT_THROW(builder->AddValue(TByteString(), B("2"), 9), EAssertionFailed);
}

TEST_F(JSONTest, ConstructorsWriteNormalisedText) {
  EXPECT_EQ(Text(NewJSONInteger(-42).get()), "-42");
  // The second argument is the greatest number of decimals: 0.126 with 2 is rounded to 0.13, and 3
  // is written without padding zeros.
  EXPECT_EQ(Text(NewJSONNumber(3, 2).get()), "3");
  EXPECT_EQ(Text(NewJSONNumber(0.126, 2).get()), "0.13");
  EXPECT_EQ(Text(NewJSONBool(false).get()), "0");
  EXPECT_EQ(JSONItemKind(NewJSONNull().get()), jkNull);
  // The optional kind marks the given text as something other than a string.
  EXPECT_EQ(JSONItemKind(NewJSONString(B("7"), jkInteger).get()), jkInteger);
  EXPECT_EQ(JSONItemKind(NewJSONArray().get()), jkArray);
}
