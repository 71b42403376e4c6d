/*
 * Tests the INI document tree from parsing through lookup, typed values, moves and copies. A
 * typical test parses a short literal, acts on it through static TIniList and TIniItem functions
 * that also accept null, and compares the text written back, so item order and layout are checked
 * along with values. Sections, objects and files are all lists that own their children, and a raw
 * pointer taken from one stays usable only while the item is in a list or a Ref holds it. Tests
 * that rearrange items mostly end with ExpectConsistent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "IniTestSupport.h"
#include "foundation/kvIni.h"
#include "foundation/zuExceptions.h"

using namespace qel;
using namespace qeltest;

namespace {

TIniList* Section(TIniFile* file, UStringView name) { return TIniList::FindSection(file, name); }

// The list ends up with the item's one reference: Add is called while the Ref still holds the
// item, and Detach then lets go without releasing it. Detaching only after Add means an exception
// from Add still frees the item. The returned pointer is borrowed from the list.
TIniItem* NewKey(TIniList& list, std::string_view name, std::string_view value) {
  Ref<TIniItem> item = MakeRef<TIniItem>();
  TIniItem::SetNameBytes(item.get(), TByteString(name));
  item->Value = TByteString(value);
  EXPECT_GE(list.Add(item.get()), 0);
  return item.Detach();
}

// Gives the names in index order, so one comparison checks a whole arrangement.
std::vector<std::string> NamesOf(TIniList* list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list->Count(); ++i) names.push_back(Bytes(list->Item(i)->Name()));
  return names;
}

// Writes a fixed text, as any non-list writer would.
class TFixedWriter : public TTextWriter {
  QEL_CLASS(TFixedWriter, TTextWriter)

  explicit TFixedWriter(std::string text) : Text(std::move(text)) {}
  // Emits Text unchanged on each call and adds no header or end line, so the test alone decides
  // what the reading side sees.
  void Save(TTextSaver& saver) override { saver.WriteBytes(AsBytes(Text), 0, static_cast<int64_t>(Text.size())); }

  // Public so that a test can swap the text and use the same writer for another Assign.
  std::string Text;
};

}  // namespace

// ---- lookups ------------------------------------------------------------------------------------

TEST(IniLookup, DuplicateKeysLastWinsAndBothAreWritten) {
  // The two names differ only in case, so they count as duplicates. Lookup settles on the later
  // one, at index 1, while the earlier one stays in the list and must reappear in the written
  // text.
  const char* text = "[Main]\r\nSpeed=1\r\nspeed=2\r\n";
  Ref<TIniFile> file = ParseIni(text);
  TIniList* main = Section(file.get(), u"MAIN");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(TIniItem::GetString(TIniList::FindKey(main, u"SPEED")), u"2");
  EXPECT_EQ(TIniList::FindKey(main, u"SPEED")->Index(), 1);
  EXPECT_EQ(WrittenText(*file), text);
}

TEST(IniLookup, KeysSectionsAndObjectsHaveSeparateNameSpaces) {
  // Four items share the name Fade: a key above the first section, the section itself, an object
  // in it and a key after that object. Each lookup must pick by kind and not only by name.
  Ref<TIniFile> file = ParseIni("Fade=top\r\n[Fade]\r\nobject Fade: o\r\nend\r\nFade=key\r\n");
  TIniList* section = Section(file.get(), u"fade");
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->Is<TIniSection>());
  EXPECT_EQ(TIniItem::GetString(TIniList::FindKey(file.get(), u"fade")), u"top");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindKey(section, u"fade")), u"key");
  TIniObject* object = TIniList::FindObject(section, u"FADE");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(TIniItem::GetString(object), u"o");
  // The object is a child of the section, and a search looks only at the direct children of the
  // list it is given.
  EXPECT_EQ(TIniList::FindObject(file.get(), u"fade"), nullptr);
  // Any kind: the last child of that name.
  EXPECT_TRUE(TIniList::FindChild(section, u"fade", TIniItem::StaticClassInfo())->IsKey());
  // The class argument narrows the search: the key is the last Fade but is not a list, so the
  // object before it is found.
  EXPECT_EQ(TIniList::FindChild(section, u"fade", TIniList::StaticClassInfo()), object);
}

TEST(IniLookup, NamesCompareBySimpleCaseFolding) {
  // The escapes are UTF-8 for a section name starting with a capital A umlaut and a five-letter
  // Greek key. The lookups use the opposite case for the non-ASCII letters, so folding only ASCII
  // would miss both.
  Ref<TIniFile> file = ParseIni("[\xC3\x84rger]\r\n\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1=1\r\n");
  TIniList* section = Section(file.get(), u"\u00E4RGER");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(TIniItem::GetString(TIniList::FindKey(section, u"\u03C3\u0399\u0393\u039C\u0391")), u"1");
  TByteString bytes("xx\xCF\x83\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1yy");
  // The arguments are an offset and a length in bytes: five Greek letters of two bytes each start
  // after "xx" and take 10 bytes. A length of 9 cuts the last letter in half, and the key must not
  // match.
  EXPECT_NE(TIniList::FindKeyBytes(section, bytes, 2, 10), nullptr);
  EXPECT_EQ(TIniList::FindKeyBytes(section, bytes, 2, 9), nullptr);
}

// The key sought is the name followed by the number in decimal, compared as a whole. Music with 12
// must find MUSIC12 and neither Music1 nor Music120, -3 brings its own minus sign, and an empty
// name with 7 finds the key called just "7".
TEST(IniLookup, FindKeyNumberedMatchesNameAndExactDigits) {
  Ref<TIniFile> file = ParseIni("Music1=a\r\nMUSIC12=b\r\nMusic120=c\r\nMusic-3=d\r\n7=e\r\nSlide3=f\r\n");
  struct Case {
    UStringView Name;
    int32_t Number;
    const char* Value;  // nullptr: nothing found
  } cases[] = {
      {u"Music", 12, "b"}, {u"music", 1, "a"}, {u"Music", 120, "c"}, {u"Music", -3, "d"},
      {u"Music", 2, nullptr}, {u"", 7, "e"}, {u"slide", 3, "f"}, {u"Slide", 33, nullptr},
      {u"Musi", 12, nullptr},
  };
  for (const Case& c : cases) {
    TIniItem* key = TIniList::FindKeyNumbered(file.get(), c.Name, c.Number);
    if (!c.Value) {
      EXPECT_EQ(key, nullptr) << c.Number;
      continue;
    }
    ASSERT_NE(key, nullptr) << c.Number;
    EXPECT_EQ(Bytes(key->Value), c.Value);
  }
  TIniItem* created = TIniList::ForceKeyNumbered(file.get(), u"Track", 4);
  EXPECT_EQ(Bytes(created->Name()), "Track4");
  // The second call differs only in case and must return the key made above, not add another.
  EXPECT_EQ(TIniList::ForceKeyNumbered(file.get(), u"TRACK", 4), created);
}

TEST(IniLookup, FindObjectWithValueWalksPastObjectsOfTheSameName) {
  // The first and last objects share both name and value, so asking for "1" shows which one wins:
  // index 2, the last. Asking for "2" must step over that last object to reach index 1.
  Ref<TIniFile> file = ParseIni("object Fade: 1\r\nend\r\nobject Fade: 2\r\nend\r\nobject Fade: 1\r\nend\r\n");
  EXPECT_EQ(TIniList::FindObjectWithValue(file.get(), u"fade", u"2")->Index(), 1);
  EXPECT_EQ(TIniList::FindObjectWithValue(file.get(), u"FADE", u"1")->Index(), 2);
  EXPECT_EQ(TIniList::FindObjectWithValue(file.get(), u"fade", u"3"), nullptr);
}

TEST(IniLookup, FindPathWalksSectionsAndObjects) {
  // Effects holds two objects called Fade, with Duration 800 in the first and 900 in the second.
  // Only the first has an Inner object, so each result below tells which Fade the path went
  // through.
  Ref<TIniFile> file = ParseIni(
      "[Effects]\r\nobject Fade: 1\r\nDuration=800\r\nobject Inner\r\nDepth=2\r\nend\r\nend\r\n"
      "object Fade: 2\r\nDuration=900\r\nend\r\n");
  TIniList* effects = Section(file.get(), u"Effects");
  // An empty path is the starting list itself, and a trailing separator, as in the next line,
  // gives the list reached so far.
  EXPECT_EQ(TIniList::FindPath(file.get(), u"", u':', false), file.get());
  EXPECT_EQ(TIniList::FindPath(file.get(), u"Effects:", u':', false), effects);
  // A named component takes the last object of that name, hence 900 from the second Fade.
  EXPECT_EQ(TIniItem::GetString(TIniList::FindPath(file.get(), u"effects:fade:duration", u':', false)), u"900");
  // An empty component in the middle stands for the first object of the list, whatever its name,
  // hence 800.
  EXPECT_EQ(TIniItem::GetString(TIniList::FindPath(file.get(), u"Effects::Duration", u':', false)), u"800");
  // Started from a section, the leading empty component selects its first object, the Fade that
  // contains Inner.
  EXPECT_EQ(TIniItem::GetString(TIniList::FindPath(effects, u":Inner:Depth", u':', false)), u"2");
  EXPECT_EQ(TIniList::FindPath(file.get(), u"Effects:Fade", u':', false)->Index(), 1);
  // The separator is the caller's choice. The key found has the second Fade as its owner, whose
  // index is 1.
  EXPECT_EQ(TIniList::FindPath(file.get(), u"Effects/Fade/Duration", u'/', false)->Owner()->Index(), 1);
  EXPECT_EQ(TIniList::FindPath(file.get(), u"Effects:None:Duration", u':', false), nullptr);
  // Nothing is created when the last argument is false. The same path is then built by ForcePath
  // below.
  EXPECT_EQ(TIniList::FindPath(file.get(), u"Sounds:Click:Volume", u':', false), nullptr);
  EXPECT_EQ(TIniList::FindPath(nullptr, u"a", u':', true), nullptr);

  // Creates the section, the object and the key in turn. The second call must walk the same three
  // items, so a single Volume line remains and holds 90.
  TIniList::SetString(TIniList::ForcePath(file.get(), u"Sounds:Click:Volume"), u"80");
  TIniList::SetString(TIniList::ForcePath(file.get(), u"Sounds:Click:Volume"), u"90");
  // Volume belongs to the object Click, not directly to the section, so the reader returns its
  // default.
  EXPECT_EQ(IniReadInteger(file.get(), u"Sounds", u"Volume", -1), -1);
  EXPECT_EQ(WrittenText(*Section(file.get(), u"Sounds")), "[Sounds]\r\nobject Click\r\n  Volume=90\r\nend\r\n\r\n");
  ExpectConsistent(file.get());
}

// ---- document accessors -------------------------------------------------------------------------

TEST(IniAccessors, EmptySectionNameMeansTheLinesAboveTheFirstSection) {
  Ref<TIniFile> file = ParseIni("top=1\r\n[S]\r\ntop=2\r\n");
  EXPECT_EQ(IniReadString(file.get(), u"", u"top", u"-"), u"1");
  EXPECT_EQ(IniReadString(file.get(), u"S", u"top", u"-"), u"2");
  // A missing section gives the default and does not fall back to the key of the same name above
  // the first section.
  EXPECT_EQ(IniReadString(file.get(), u"T", u"top", u"-"), u"-");
  // The new key has to land before the [S] line. Behind it, the key would be read back as part of
  // that section.
  IniWriteString(file.get(), u"", u"new", u"x");
  EXPECT_EQ(WrittenText(*file), "top=1\r\nnew=x\r\n[S]\r\ntop=2\r\n");
}

TEST(IniAccessors, ReadersNeverCreateAndWritersCreateSectionAndKey) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  EXPECT_EQ(IniReadInteger(file.get(), u"New", u"k", 5), 5);
  EXPECT_EQ(IniReadFloat(file.get(), u"New", u"k", 0.5), 0.5);
  EXPECT_TRUE(IniReadBool(file.get(), u"New", u"k", true));
  // The three reads above named a section and a key that do not exist, and the file must still be
  // empty.
  EXPECT_EQ(file->Count(), 0);
  IniWriteString(file.get(), u"New", u"k", u"v");
  // The section is spelled in another case than the one just created, so the second key must join
  // it instead of opening a second section.
  IniWriteInteger(file.get(), u"new", u"k2", -7);
  EXPECT_EQ(WrittenText(*file), "[New]\r\nk=v\r\nk2=-7\r\n\r\n");
  EXPECT_EQ(IniReadInteger(file.get(), u"NEW", u"K2", 0), -7);
}

TEST(IniAccessors, ForceKeyGoesAfterTheLastKeyBeforeObjectsAndBlankLines) {
  // The section has a text line, a key, an object and a blank line, so a key added in any place
  // but directly after a=1 would show in the written text.
  Ref<TIniFile> file = ParseIni("[S]\r\n; c\r\na=1\r\nobject o\r\nend\r\n\r\n[T]\r\n");
  TIniList* s = Section(file.get(), u"S");
  TIniList::WriteString(s, u"b", u"2");
  // A matches the existing key a, whose value changes while its position and its spelling stay as
  // they were.
  TIniList::WriteString(s, u"A", u"3");
  EXPECT_EQ(WrittenText(*s), "[S]\r\n; c\r\na=3\r\nb=2\r\nobject o\r\nend\r\n\r\n");
  // An item without a name is a text line and not a key, so there is nothing to create for an
  // empty name.
  EXPECT_EQ(TIniList::ForceKey(s, u""), nullptr);
  ExpectConsistent(file.get());
}

// Callers chain lookups straight into readers and writers without checking for null, so each of
// these functions has to take a null item or list. Readers hand back the caller's default, and
// finders and creators return null.
TEST(IniAccessors, NilItemsAndListsAnswerDefaults) {
  TIniItem* item = nullptr;
  TIniList* list = nullptr;
  EXPECT_EQ(TIniItem::GetName(item), u"");
  EXPECT_EQ(TIniItem::GetString(item), u"");
  EXPECT_TRUE(TIniItem::GetValueBytes(item).IsEmpty());
  EXPECT_EQ(TIniItem::GetInt(item, 4), 4);
  EXPECT_EQ(TIniItem::GetInt64(item, -4), -4);
  EXPECT_EQ(TIniItem::GetFloat(item, 1.25), 1.25);
  EXPECT_TRUE(TIniItem::GetBool(item, true));
  EXPECT_EQ(TIniItem::GetEnum(item, {u"a"}, true, 9), 9);
  EXPECT_EQ(TIniItem::GetCommaList(item, ',').Count(), 0);
  EXPECT_EQ(TIniItem::Detach(item), nullptr);
  // Starts non-empty so that the check below shows the output being cleared even though the call
  // reports failure.
  TByteString bytes("x");
  EXPECT_FALSE(TIniItem::SaveToValueText(item, bytes));
  EXPECT_TRUE(bytes.IsEmpty());
  // The setters return nothing to compare. For them the test is simply that the calls do nothing
  // and come back.
  TIniItem::SetName(item, u"n");
  TIniItem::SetString(item, u"v");
  TIniItem::SetInt(item, 1);
  TIniItem::SetInt64(item, 1);
  TIniItem::SetFloat(item, 1);
  TIniItem::SetBool(item, true);
  EXPECT_EQ(TIniList::FindKey(list, u"k"), nullptr);
  EXPECT_EQ(TIniList::FindKeyNumbered(list, u"k", 1), nullptr);
  EXPECT_EQ(TIniList::FindSection(list, u"s"), nullptr);
  EXPECT_EQ(TIniList::FindObject(list, u"o"), nullptr);
  EXPECT_EQ(TIniList::FirstObject(list), nullptr);
  EXPECT_EQ(TIniList::ForceKey(list, u"k"), nullptr);
  EXPECT_EQ(TIniList::ForceSection(list, u"s"), nullptr);
  EXPECT_EQ(TIniList::ReadString(list, u"k", u"d"), u"d");
  EXPECT_FALSE(TIniList::ReadBool(list, u"k", false));
  TIniList::WriteString(list, u"k", u"v");
  EXPECT_EQ(IniReadString(nullptr, u"s", u"k", u"d"), u"d");
  IniWriteString(nullptr, u"s", u"k", u"v");
  EXPECT_EQ(TObjectList::GetCount(nullptr), 0);
  EXPECT_EQ(TObjectList::GetObject(nullptr, 0), nullptr);
  EXPECT_EQ(TSectionList::GetSection(nullptr, 0), nullptr);
  // An empty file is a different case from a null one: the list exists, but there is nothing in it
  // to look up, not even under an empty name.
  Ref<TIniFile> empty = MakeRef<TIniFile>();
  EXPECT_EQ(TIniList::FindKey(empty.get(), u"k"), nullptr);
  EXPECT_EQ(TIniList::FindKey(empty.get(), u""), nullptr);
  EXPECT_EQ(TSectionList::GetSection(empty->Sections(), 0), nullptr);
}

// ---- values -------------------------------------------------------------------------------------

TEST(IniValues, NumbersAndBooleansReadStrictlyWithDefaults) {
  Ref<TIniItem> item = MakeRef<TIniItem>();
  // Reuses one item for all the tables. The returned pointer is borrowed from the Ref above.
  auto with = [&](const char* value) {
    item->Value = TByteString(value);
    return item.get();
  };
  // Leading blanks and a plus sign are accepted, but a trailing blank, other trailing text and
  // hexadecimal are not. 2147483648 is one more than a 32-bit integer can hold and gives the
  // default 99, while -2147483648 still fits.
  struct IntCase {
    const char* Value;
    int32_t Expected;
  } ints[] = {{" -17", -17}, {"+5", 5}, {"17x", 99}, {"", 99}, {"2147483648", 99}, {"-2147483648", INT32_MIN},
              {"1 ", 99},    {"--1", 99}, {"0x10", 99}};
  for (const IntCase& c : ints) EXPECT_EQ(TIniItem::GetInt(with(c.Value), 99), c.Expected) << c.Value;
  EXPECT_EQ(TIniItem::GetInt64(with("9223372036854775807"), 0), INT64_MAX);
  // One above the largest 64-bit value: the default comes back, not a clamped or wrapped number.
  EXPECT_EQ(TIniItem::GetInt64(with("9223372036854775808"), 1), 1);
  // The decimal separator is a point whatever the locale, so "1,5" gives the default 7, as do a
  // second point and an empty value.
  struct FloatCase {
    const char* Value;
    double Expected;
  } floats[] = {{"1.5e3", 1500}, {" -0.25", -0.25}, {"1.5.3", 7}, {"1,5", 7}, {"", 7}, {"2E-2", 0.02}};
  for (const FloatCase& c : floats) EXPECT_EQ(TIniItem::GetFloat(with(c.Value), 7), c.Expected) << c.Value;
  // "1" and "0" are paired with the opposite default, so a reader that merely returned the default
  // would fail. The word "true" is not a boolean here and yields its default, false.
  struct BoolCase {
    const char* Value;
    bool Default, Expected;
  } bools[] = {{"1", false, true}, {"0", true, false}, {"yes", true, true}, {"true", false, false},
               {"01", true, true}, {"", false, false}};
  for (const BoolCase& c : bools) EXPECT_EQ(TIniItem::GetBool(with(c.Value), c.Default), c.Expected) << c.Value;
}

TEST(IniValues, WritersProducePlainDecimalText) {
  Ref<TIniItem> item = MakeRef<TIniItem>();
  TIniItem::SetFloat(item.get(), 2.5);
  EXPECT_EQ(Bytes(item->Value), "2.5");
  // A whole number is written without a decimal point or trailing zeros.
  TIniItem::SetFloat(item.get(), 3.0);
  EXPECT_EQ(Bytes(item->Value), "3");
  TIniItem::SetFloat(item.get(), -0.125);
  EXPECT_EQ(Bytes(item->Value), "-0.125");
  TIniItem::SetInt(item.get(), -42);
  EXPECT_EQ(Bytes(item->Value), "-42");
  // The smallest 64-bit value has no positive counterpart in the same type, so a writer that
  // negated it before printing the digits would overflow.
  TIniItem::SetInt64(item.get(), INT64_MIN);
  EXPECT_EQ(Bytes(item->Value), "-9223372036854775808");
  TIniItem::SetBool(item.get(), true);
  EXPECT_EQ(Bytes(item->Value), "1");
  TIniItem::SetBool(item.get(), false);
  EXPECT_EQ(Bytes(item->Value), "0");
  TIniItem::SetString(item.get(), u"Gr\u00FC\u00DFe \U0001F600");
  // The literal is split after \x9F because a hex escape takes in as many hex digits as follow,
  // and the "e" would become part of it. The last character is a surrogate pair in UTF-16 and four
  // bytes in UTF-8.
  EXPECT_EQ(Bytes(item->Value), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
  EXPECT_EQ(TIniItem::GetString(item.get()), u"Gr\u00FC\u00DFe \U0001F600");
}

TEST(IniValues, EnumsAndCommaLists) {
  Ref<TIniItem> item = MakeRef<TIniItem>();
  item->Value = TByteString("Right");
  // The boolean says whether case is ignored. With true, "Right" matches the second name, index 1;
  // with false, nothing matches and the default -1 is returned.
  EXPECT_EQ(TIniItem::GetEnum(item.get(), {u"left", u"right"}, true, -1), 1);
  EXPECT_EQ(TIniItem::GetEnum(item.get(), {u"left", u"right"}, false, -1), -1);
  // Both names match when case is ignored, and the first one wins.
  EXPECT_EQ(TIniItem::GetEnum(item.get(), {u"Right", u"RIGHT"}, true, -1), 0);
  // The empty piece between the two commas counts as an element, which makes four. The blank
  // before 20 does not stop it from reading as a number, while the empty element gives its
  // default.
  item->Value = TByteString("10, 20,,x");
  TCommaList list = TIniItem::GetCommaList(item.get(), ',');
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetIntDef(1, 0), 20);
  EXPECT_EQ(list.GetIntDef(2, -1), -1);
}

TEST(IniValues, MalformedUtf8ReadsAsReplacementCharacters) {
  Ref<TIniItem> item = MakeRef<TIniItem>();
  // 0xFF can never occur in UTF-8, and the 0xC3 below is a lead byte with nothing after it. Each
  // turns into one U+FFFD, and reading must not raise.
  TIniItem::SetNameBytes(item.get(), TByteString("a\xFF"));
  item->Value = TByteString("b\xC3");
  EXPECT_EQ(TIniItem::GetName(item.get()), u"a\uFFFD");
  EXPECT_EQ(TIniItem::GetString(item.get()), u"b\uFFFD");
}

// ---- structure ----------------------------------------------------------------------------------

TEST(IniStructure, RenamingKeepsTheIndexAndFollowsTheHash) {
  Ref<TIniFile> file = ParseIni("a=1\r\nb=2\r\nc=3\r\n");
  TIniItem* b = TIniList::FindKey(file.get(), u"b");
  // Only the case changes, so the item is still found under its old spelling but shows the new
  // one.
  TIniItem::SetName(b, u"B");
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(Bytes(b->Name()), "B");
  EXPECT_EQ(TIniList::FindKey(file.get(), u"b"), b);
  // Now the hash changes as well. The item must leave its old place in the name lookup and appear
  // under the new name, without moving in the list.
  TIniItem::SetName(b, u"zeta");
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(TIniList::FindKey(file.get(), u"b"), nullptr);
  EXPECT_EQ(TIniList::FindKey(file.get(), u"ZETA"), b);
  EXPECT_EQ(WrittenText(*file), "a=1\r\nzeta=2\r\nc=3\r\n");
  // Naming a text line makes it a key; unnaming a key makes it a text line.
  TIniItem::SetName(b, u"");
  // Without a name the item no longer counts as a key, and the name lookup has to forget it.
  EXPECT_FALSE(b->IsKey());
  EXPECT_EQ(TIniList::FindKey(file.get(), u"zeta"), nullptr);
  ExpectConsistent(file.get());
}

TEST(IniStructure, MovingItemsWithinAList) {
  Ref<TIniFile> file = ParseIni("a=1\r\nb=2\r\nc=3\r\n");
  TIniItem* a = file->Item(0);
  TIniItem* b = file->Item(1);
  // The index given to Insert refers to the list as it is before the item is taken out. With b at
  // 1, both 2 (before c) and 1 (before b itself) leave the order alone.
  EXPECT_TRUE(file->Insert(b->Index() + 1, b));
  EXPECT_TRUE(file->Insert(b->Index(), b));
  EXPECT_EQ(NamesOf(file.get()), (std::vector<std::string>{"a", "b", "c"}));
  // Index 3 equals the count and means the end. Once a has been taken out, it lands at index 2.
  EXPECT_TRUE(file->Insert(3, a));
  EXPECT_EQ(NamesOf(file.get()), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_TRUE(file->Insert(0, a));
  EXPECT_EQ(NamesOf(file.get()), (std::vector<std::string>{"a", "b", "c"}));
  // The highest index allowed is the count, 3, even though the item is already in the list. A
  // refused call must leave the order unchanged.
  EXPECT_FALSE(file->Insert(4, a));
  EXPECT_FALSE(file->Insert(-1, a));
  EXPECT_EQ(TIniList::FindKey(file.get(), u"c")->Index(), 2);
  ExpectConsistent(file.get());
}

TEST(IniStructure, MovingItemsBetweenLists) {
  Ref<TIniFile> file = ParseIni("[A]\r\nx=1\r\nobject o\r\nend\r\n[B]\r\ny=2\r\n");
  TIniList* a = Section(file.get(), u"A");
  TIniList* b = Section(file.get(), u"B");
  TIniObject* o = TIniList::FindObject(a, u"o");
  // No Detach is needed first: Insert takes the object out of its old list, and both lists must
  // update their object index and name lookup.
  EXPECT_TRUE(b->Insert(0, o));
  EXPECT_EQ(o->Owner(), b);
  EXPECT_EQ(TIniList::FindObject(a, u"o"), nullptr);
  EXPECT_EQ(TIniList::FindObject(b, u"o"), o);
  EXPECT_EQ(TObjectList::GetCount(a->Objects()), 0);
  // KeyEnd is the index just past the last key. The object now sits at 0 and y at 1, which gives
  // 2.
  EXPECT_EQ(b->KeyEnd(), 2);
  // Sections move only between files.
  Ref<TIniFile> other = MakeRef<TIniFile>();
  // The section takes the object moved into it along to the other file, so both trees are checked
  // below.
  EXPECT_TRUE(other->Insert(0, b));
  EXPECT_EQ(TObjectList::GetCount(file->Sections()), 1);
  EXPECT_EQ(TSectionList::GetSection(other->Sections(), 0), b);
  ExpectConsistent(file.get());
  ExpectConsistent(other.get());
}

TEST(IniStructure, AListNeverGoesIntoItselfOrItsDescendants) {
  Ref<TIniFile> file = ParseIni("object outer\r\nobject inner\r\nk=1\r\nend\r\nend\r\n");
  TIniObject* outer = TIniList::FirstObject(file.get());
  TIniObject* inner = TIniList::FirstObject(outer);
  // Taken beforehand to show that the refused calls leave the tree exactly as it was.
  std::string before = WrittenText(*file);
  // Putting a list into its own descendant would cut the branch off from the file and leave the
  // two owning each other.
  EXPECT_FALSE(inner->Insert(0, outer));
  EXPECT_FALSE(outer->Insert(0, outer));
  EXPECT_FALSE(file->Insert(0, nullptr));
  EXPECT_EQ(WrittenText(*file), before);
  EXPECT_TRUE(outer->Contains(inner));
  EXPECT_FALSE(inner->Contains(outer));
  ExpectConsistent(file.get());
}

TEST(IniStructure, SectionInAnythingButAFileIsAClassError) {
  Ref<TIniObject> object = MakeRef<TIniObject>(u"o", u"");
  Ref<TIniSection> section = MakeRef<TIniSection>(true);
  // Passes get() and not Detach() because Add throws: the Ref must still own the section
  // afterwards. The class check has to come before any change, so neither side shows a trace of
  // the attempt.
  EXPECT_THROW(object->Add(section.get()), EInvalidCast);
  EXPECT_EQ(object->Count(), 0);
  EXPECT_EQ(section->Owner(), nullptr);
  Ref<TIniFile> file = MakeRef<TIniFile>();
  // Asking an object for a section gives null, unlike adding one, which throws.
  EXPECT_EQ(TIniList::ForceSection(object.get(), u"S"), nullptr);
  // The rejected section is still good for a file. This time the reference is handed over with
  // Detach.
  EXPECT_EQ(file->Add(section.Detach()), 0);
  EXPECT_EQ(TObjectList::GetCount(file->Sections()), 1);
}

TEST(IniStructure, ObjectsAreIndexedInTextOrder) {
  // The blank line closing the section lets the test show that new objects are placed before it
  // and not at the very end.
  Ref<TIniFile> file = ParseIni("[S]\r\na=1\r\n\r\n");
  TIniList* s = Section(file.get(), u"S");
  TIniObject* first = TIniObject::Create(*s, u"first", u"1");
  TIniObject* second = TIniObject::Create(*s, u"second", u"");
  TIniObject* third = TIniObject::Create(*s, u"third", u"3");
  // Written last but placed after a=1, ahead of the three objects, whose indexes all move up by
  // one.
  TIniList::WriteString(s, u"b", u"2");
  EXPECT_EQ(WrittenText(*s),
            "[S]\r\na=1\r\nb=2\r\nobject first:1\r\nend\r\nobject second\r\nend\r\nobject third:3\r\nend\r\n\r\n");
  std::vector<TIniObject*> seen;
  for (TIniObject* o = TIniList::FirstObject(s); o; o = TIniList::NextObject(s, o)) seen.push_back(o);
  EXPECT_EQ(seen, (std::vector<TIniObject*>{first, second, third}));
  // The returned Ref keeps the object alive outside the list, and the walk must now go from first
  // straight to third.
  Ref<TIniItem> taken = TIniItem::Detach(second);
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(TIniList::NextObject(s, first), third);
  // The object passed in has to belong to the list passed in. Here first belongs to the section
  // and not to the file.
  EXPECT_THROW(TIniList::NextObject(file.get(), first), EAssertionFailed);
  EXPECT_TRUE(s->Insert(0, taken.Detach()));
  // Put back at index 0, second now comes first in the walk: the order follows position in the
  // list and not time of creation.
  EXPECT_EQ(TIniList::FirstObject(s), second);
  ExpectConsistent(file.get());
}

TEST(IniStructure, ClearLeavesNothingBehind) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  for (int i = 0; i < 10000; ++i) NewKey(*file, "k" + std::to_string(i), "v");
  TIniList::ForceSection(file.get(), u"S");
  TIniObject::Create(*file, u"o", u"");
  EXPECT_NE(TIniList::FindKey(file.get(), u"k9999"), nullptr);
  // The extra references keep one key and one section alive through Clear, so their links can be
  // examined afterwards. Without them both would be freed.
  Ref<TIniItem> kept = Ref<TIniItem>::Share(file->Item(5000));
  Ref<TIniItem> keptSection = Ref<TIniItem>::Share(TSectionList::GetSection(file->Sections(), 0));
  file->Clear();
  EXPECT_EQ(file->Count(), 0);
  EXPECT_EQ(file->NamedCount(), 0);
  EXPECT_EQ(file->KeyEnd(), 0);
  EXPECT_EQ(file->Objects(), nullptr);
  EXPECT_EQ(TObjectList::GetCount(file->Sections()), 0);
  // A survivor must not point back to the list it came from.
  EXPECT_EQ(kept->Owner(), nullptr);
  EXPECT_EQ(kept->Index(), 0);
  EXPECT_EQ(keptSection->Owner(), nullptr);
  EXPECT_EQ(TIniList::FindKey(file.get(), u"k1"), nullptr);
  // Lookup has to work again after Clear, with nothing left over from the first k1.
  NewKey(*file, "k1", "again");
  EXPECT_EQ(IniReadString(file.get(), u"", u"K1", u""), u"again");
}

TEST(IniStructure, HashFollowsManyInsertsAndRemovals) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  for (int i = 0; i < 300; ++i) {
    NewKey(*file, "key" + std::to_string(i), std::to_string(i));
    // Lookups are mixed in with the inserts, so names must be found while the list is still
    // growing and not only once it is complete.
    if (i % 7 == 0) {
      ASSERT_NE(TIniList::FindKeyNumbered(file.get(), u"KEY", i), nullptr);
    }
  }
  // Detaches each third key, 100 in all. The returned Ref is dropped at once, which frees the
  // item.
  for (int i = 0; i < 300; i += 3) TIniItem::Detach(TIniList::FindKeyNumbered(file.get(), u"key", i));
  for (int i = 0; i < 300; ++i) {
    TIniItem* key = TIniList::FindKeyNumbered(file.get(), u"Key", i);
    if (i % 3 == 0) {
      EXPECT_EQ(key, nullptr) << i;
    } else {
      ASSERT_NE(key, nullptr) << i;
      // The value repeats the number in the name, so finding the wrong key would show here.
      EXPECT_EQ(TIniItem::GetInt(key, -1), i);
    }
  }
  ExpectConsistent(file.get());
}

// ---- copies -------------------------------------------------------------------------------------

TEST(IniCopies, CloneCopiesTheWholeSubtree) {
  // Indented by two spaces per object level, as the writer does it, because the copy is compared
  // with this text byte for byte.
  const char* text =
      "; c\r\ntop=1\r\n[S]\r\na=1\r\nobject o:v\r\n  b=2\r\n  object p\r\n  end\r\nend\r\n\r\n[T]\r\nx=y\r\n";
  Ref<TIniFile> file = ParseIni(text);
  Ref<TIniItem> copy = file->Clone();
  ASSERT_TRUE(copy->Is<TIniFile>());
  EXPECT_EQ(WrittenText(*copy), text);
  auto* copied = static_cast<TIniFile*>(copy.get());
  EXPECT_EQ(IniReadString(copied, u"T", u"x", u""), u"y");
  EXPECT_EQ(copied->KeyEnd(), file->KeyEnd());
  ExpectConsistent(copied);
  // A clone of a nested object stands on its own: it has no owner, and its text starts without
  // indentation.
  Ref<TIniItem> object = TIniList::FindObject(Section(file.get(), u"S"), u"o")->Clone();
  EXPECT_EQ(object->Owner(), nullptr);
  EXPECT_EQ(WrittenText(*object), "object o:v\r\n  b=2\r\n  object p\r\n  end\r\nend\r\n");
}

TEST(IniCopies, AssignTakesTheChildrenOfAListOrTheContentsOfAText) {
  Ref<TIniFile> file = ParseIni("[S]\r\na=1\r\nobject o\r\nb=2\r\nend\r\n");
  Ref<TIniObject> target = MakeRef<TIniObject>(u"t", u"");
  // Must be gone after Assign, which replaces the children and does not add to them.
  NewKey(*target, "old", "x");
  // Only the children are taken over: the target stays an object named t. The nested object is
  // written one level deeper than it would be in the section.
  target->Assign(Section(file.get(), u"S"));
  EXPECT_EQ(WrittenText(*target), "object t\r\n  a=1\r\n  object o\r\n    b=2\r\n  end\r\nend\r\n");

  // A text's leading text lines and its first header are skipped; its end line ends it.
  Ref<TFixedWriter> writer = MakeRef<TFixedWriter>("; lead\r\n[X]\r\nk=1\r\nobject q\r\nend\r\nm=2\r\n[Y]\r\nn=3\r\n");
  // Reading starts after [X] and stops at the next header, so n=3 under [Y] is left out.
  target->Assign(writer.get());
  EXPECT_EQ(WrittenText(*target), "object t\r\n  k=1\r\n  object q\r\n  end\r\n  m=2\r\nend\r\n");
  // This text has no header at all. The end line closes the target itself, so the key after it is
  // not read.
  writer->Text = "\r\nk=1\r\nend\r\nlost=1\r\n";
  target->Assign(writer.get());
  EXPECT_EQ(WrittenText(*target), "object t\r\n  k=1\r\nend\r\n");

  // A file reads such a text whole, sections included.
  writer->Text = "top=1\r\n[X]\r\nk=1\r\n";
  file->Assign(writer.get());
  EXPECT_EQ(WrittenText(*file), "top=1\r\n[X]\r\nk=1\r\n");
  ExpectConsistent(file.get());
}

TEST(IniCopies, AssignFromOwnDescendantKeepsItsContents) {
  Ref<TIniFile> file = ParseIni("object outer\r\nobject inner\r\nk=1\r\nobject deep\r\nend\r\nend\r\nj=2\r\nend\r\n");
  TIniObject* outer = TIniList::FirstObject(file.get());
  // The source lives inside the target, so clearing the target before copying would destroy what
  // is to be copied. Of the old contents, j and the inner object itself disappear and only the
  // children of inner remain.
  outer->Assign(TIniList::FirstObject(outer));
  EXPECT_EQ(WrittenText(*outer), "object outer\r\n  k=1\r\n  object deep\r\n  end\r\nend\r\n");
  // Assigning a list to itself must not empty it.
  outer->Assign(outer);
  EXPECT_EQ(outer->Count(), 2);
  ExpectConsistent(file.get());
}

TEST(IniCopies, DocumentsReleaseEverythingTheyMade) {
  // Compared with the count after the inner block, where the Refs have gone out of scope. Objects
  // that already existed appear in both numbers.
  size_t before = LiveObjectCount();
  {
    Ref<TIniFile> file = ParseIni("a=1\r\n[S]\r\nobject o\r\nobject p\r\nk=v\r\nend\r\nend\r\n");
    Ref<TIniItem> copy = file->Clone();
    // Creates a section, two objects and a key that no Ref here holds, so only the file can
    // release them.
    TIniList::ForcePath(file.get(), u"T:x:y:z");
    TByteString text;
    TIniItem::SaveToValueText(file.get(), text);
    Ref<TIniFile> again = MakeRef<TIniFile>();
    EXPECT_TRUE(again->LoadFromValueText(text));
  }
  EXPECT_EQ(LiveObjectCount(), before);
}
