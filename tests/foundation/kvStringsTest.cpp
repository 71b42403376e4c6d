/*
 * Exercises a reference-counted string list: items made on demand, sorted and case-folded
 * searching, attached objects, and copying both directly and through IStringList. Most tests build
 * a list with ListOf and compare its whole content through Texts, which reads the stored items so
 * that empty slots stay visible. Tests that attach objects check reference counts or the number of
 * live objects to show who owns what.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/kvStrings.h"

using namespace qel;

namespace {

class TTag : public TRefObject {
  QEL_CLASS(TTag, TRefObject)
};

// The texts, with "<slot>" for a position that has no item yet.
std::vector<UString> Texts(TStringList& list) {
  std::vector<UString> v;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    // Going through the stored items matters: GetString would fill an empty slot and so change the
    // list being checked.
    auto* item = static_cast<TStringItem*>(list.Items()->Get(i));
    v.push_back(item ? item->Text : u"<slot>");
  }
  return v;
}

Ref<TStringList> ListOf(std::initializer_list<const char16_t*> texts, bool sorted = false) {
  auto list = MakeRef<TStringList>();
  // Sorting is switched on before the first Add, so each text has to be put in its place on
  // arrival rather than by one sort at the end.
  list->SetSorted(sorted);
  for (const char16_t* t : texts) list->Add(t);
  return list;
}

}  // namespace

TEST(StringList, GrowingAddsSlotsThatReadingFills) {
  auto list = MakeRef<TStringList>();
  list->SetCount(3);
  // Reading position 1 creates an item there and nowhere else; its neighbours remain slots.
  EXPECT_EQ(list->GetString(1), u"");
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"<slot>", u"", u"<slot>"}));
  // A slot counts as empty text, so the search stops at slot 0 before it reaches the real empty
  // item at 1.
  EXPECT_EQ(list->IndexOf(u""), 0);
  EXPECT_EQ(Texts(*list)[0], u"<slot>");  // searching makes no item
  EXPECT_EQ(list->IndexOf(u"x"), -1);
}

TEST(StringList, OutOfRangeIndexesAreHarmless) {
  auto list = ListOf({u"a"});
  EXPECT_EQ(list->GetString(-1), u"");
  EXPECT_EQ(list->GetItem(1), nullptr);
  EXPECT_EQ(list->GetObject(5), nullptr);
  list->SetString(-1, u"x");
  list->SetString(1, u"x");
  EXPECT_FALSE(list->Insert(-1, u"x"));
  EXPECT_FALSE(list->Insert(2, u"x"));
  EXPECT_EQ(list->Extract(1), nullptr);
  list->Delete(-1);
  list->SetCount(-1);
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"a"}));
  // An index equal to the count is valid for Insert and appends, whereas 2 was refused above while
  // the count was 1.
  EXPECT_TRUE(list->Insert(1, u"b"));
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"a", u"b"}));
}

TEST(StringList, SortedListKeepsOrderOnEveryChange) {
  auto list = ListOf({u"b", u"a", u"c"}, true);
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"a", u"b", u"c"}));
  EXPECT_EQ(list->IndexOf(u"c"), 2);
  EXPECT_EQ(list->IndexOf(u"d"), -1);
  EXPECT_EQ(list->Add(u"bb"), 2);
  EXPECT_EQ(list->AddObject(u"0", nullptr), 0);
  // The list is now 0, a, b, bb, c. Changing the first text to "z" must move that entry to the
  // end, not just overwrite it in place.
  list->SetString(0, u"z");
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"a", u"b", u"bb", u"c", u"z"}));
  // A sorted list does not honour the requested index 0; "d" goes between "c" and "z".
  EXPECT_TRUE(list->Insert(0, u"d"));
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"a", u"b", u"bb", u"c", u"d", u"z"}));
}

TEST(StringList, SortingPutsSlotsFirstThenCodeUnitOrder) {
  auto list = ListOf({u"b", u"ab", u"", u"\uE000", u"\U00010000", u"a", u"B"});
  // Seven texts plus a count of 9 leave two slots for the sort to place.
  list->SetCount(9);
  list->SetSorted(true);
  // A supplementary character is a surrogate pair, whose units sort below U+E000.
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"<slot>", u"<slot>", u"", u"B", u"a", u"ab", u"b", u"\U00010000",
                                                u"\uE000"}));
  int32_t index = -1;
  EXPECT_TRUE(list->FindString(u"", index));  // a slot or the empty item
  EXPECT_LT(index, 3);
  EXPECT_FALSE(list->FindString(u"aa", index));
  // On a miss the index is the insertion point: "aa" belongs after "a" at 4 and before "ab" at 5.
  EXPECT_EQ(index, 5);
  // The range is clamped to the list, and U+F000 sorts after every entry, so the insertion point
  // equals the count.
  EXPECT_FALSE(list->FindStringInRange(u"\uF000", -5, 100, index));
  EXPECT_EQ(index, 9);
  list->SortRange(-3, 50);  // clamped, nothing to do
  EXPECT_EQ(list->GetString(3), u"B");
}

TEST(StringList, EmptyTextIsFoundSortedOrNot) {
  for (bool sorted : {false, true}) {
    auto list = ListOf({u"b", u"", u"a"}, sorted);
    EXPECT_EQ(list->GetString(list->IndexOf(u"")), u"") << sorted;
    EXPECT_NE(list->IndexOf(u""), -1) << sorted;
  }
}

TEST(StringList, IgnoreCaseComparesByFolding) {
  auto list = ListOf({u"abc", u"\u00E4\u00DF", u"\u03C3"});
  EXPECT_EQ(list->IndexOf(u"ABC"), -1);
  list->SetIgnoreCase(true);
  EXPECT_EQ(list->IndexOf(u"ABC"), 0);
  EXPECT_EQ(list->IndexOf(u"\u00C4\u00DF"), 1);
  EXPECT_EQ(list->IndexOf(u"\u03C2"), 2);  // final sigma folds to sigma
  EXPECT_EQ(list->IndexOf(u"\u00C4SS"), -1);  // simple folding keeps the sharp s
}

TEST(StringList, SwitchingIgnoreCaseResortsASortedList) {
  auto list = ListOf({u"b", u"A", u"a", u"B"}, true);
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"A", u"B", u"a", u"b"}));
  list->SetIgnoreCase(true);
  auto texts = Texts(*list);
  // Either of "A" and "a" may come first once they compare equal, so only equality under folding
  // is checked.
  EXPECT_TRUE(list->SameStrings(texts[0], u"a") && list->SameStrings(texts[1], u"a"));
  EXPECT_TRUE(list->SameStrings(texts[2], u"b") && list->SameStrings(texts[3], u"b"));
  // Halving accepts both valid positions, 2 and 3, while a miss of -1 would give 0 and fail.
  EXPECT_EQ(list->IndexOf(u"B") / 2, 1);
}

TEST(StringList, RemovingEntriesLeavesObjectsAlone) {
  size_t live = LiveObjectCount();
  {
    auto tag1 = MakeRef<TTag>(), tag2 = MakeRef<TTag>(), tag3 = MakeRef<TTag>();
    auto list = MakeRef<TStringList>();
    list->AddObject(u"one", tag1.get());
    list->AddObject(u"two", tag2.get());
    list->AddObject(u"three", tag3.get());
    list->Delete(0);
    EXPECT_EQ(tag1->RefCount(), 1);
    // Extract hands back the bare object pointer. The count of 1 checked next is the test's own
    // reference, so the list neither held one nor passed one on.
    EXPECT_EQ(list->Extract(0), tag2.get());
    EXPECT_EQ(tag2->RefCount(), 1);
    list->SetCount(0);
    EXPECT_EQ(tag3->RefCount(), 1);
    list->AddObject(u"three", tag3.get());
    list->Clear();
    EXPECT_EQ(tag3->RefCount(), 1);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(StringList, ClearObjectsReleasesTheObjects) {
  size_t live = LiveObjectCount();
  auto list = MakeRef<TStringList>();
  auto kept = MakeRef<TTag>();
  TRefObject::AddRef(kept.get());  // the list's reference, given up by ClearObjects
  list->AddObject(u"a", kept.get());
  // The list gets the only reference to this object, so if ClearObjects failed to release it, the
  // live count at the end would be too high.
  list->AddObject(u"b", new TTag());
  // The third position is a slot without an item, which ClearObjects has to cope with.
  list->SetCount(3);
  list->ClearObjects(true);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(kept->RefCount(), 1);
  // Both the tag and the list were created after the live count was taken, so they must go before
  // it is compared.
  kept.reset();
  list.reset();
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(StringList, AddStringsIntoSortedListLosesNothing) {
  auto target = ListOf({u"b", u"d"}, true);
  auto source = ListOf({u"c", u"a"});
  target->AddStrings(source.get());
  EXPECT_EQ(Texts(*target), (std::vector<UString>{u"a", u"b", u"c", u"d"}));
  // Source and target are the same list, so each insertion shifts entries still to be read. Every
  // text must nevertheless come out exactly twice.
  target->AddStrings(target.get());
  EXPECT_EQ(Texts(*target), (std::vector<UString>{u"a", u"a", u"b", u"b", u"c", u"c", u"d", u"d"}));
  target->AddStringsIntf(source.get());
  EXPECT_EQ(target->GetCount(), 10);
  EXPECT_EQ(target->IndexOf(u"a") / 3, 0);
}

TEST(StringList, AssignCopiesTextsObjectsAndSlots) {
  auto tag = MakeRef<TTag>();
  auto source = ListOf({u"x"});
  source->AddObject(u"y", tag.get());
  source->SetCount(3);
  auto target = ListOf({u"1", u"2", u"3", u"4"});
  target->Assign(source.get());
  EXPECT_EQ(Texts(*target), (std::vector<UString>{u"x", u"y", u"<slot>"}));
  EXPECT_EQ(target->GetObject(1), tag.get());
  // Two lists now point to the tag, yet its count is still 1: adding and assigning take no
  // reference.
  EXPECT_EQ(tag->RefCount(), 1);
  EXPECT_EQ(Texts(*source)[2], u"<slot>");  // the source is only read
}

TEST(StringList, CopiesThroughTheInterfaceCarryTextsOnly) {
  auto tag = MakeRef<TTag>();
  auto source = MakeRef<TStringList>();
  source->AddObject(u"p", tag.get());
  source->Add(u"q");
  void* raw = nullptr;
  // QueryInterface adds a reference that no Ref owns. That makes the count 2 further down, and it
  // has to be released by hand at the end.
  ASSERT_EQ(source->QueryInterface(IID_IStringList, &raw), S_OK);
  auto* intf = static_cast<IStringList*>(raw);

  auto target = ListOf({u"z"}, true);
  // The cast selects the Assign that takes an interface. It carries texts but not objects, so the
  // tag is absent from the target afterwards.
  static_cast<IStringList*>(target.get())->Assign(intf);
  EXPECT_EQ(Texts(*target), (std::vector<UString>{u"p", u"q"}));
  EXPECT_EQ(target->GetObject(0), nullptr);
  target->AddStringsIntf(intf);
  EXPECT_EQ(Texts(*target), (std::vector<UString>{u"p", u"p", u"q", u"q"}));

  // Changes made through the interface act on the source itself: "q" becomes "r", and deleting "p"
  // moves it to position 0.
  intf->SetString(1, u"r");
  intf->Delete(0);
  EXPECT_EQ(intf->GetCount(), 1);
  EXPECT_EQ(intf->GetString(0), u"r");
  EXPECT_EQ(source->RefCount(), 2);
  TRefObject::Release(source.get());
}

TEST(StringList, TargetHelpersFillAndTolerateNil) {
  auto list = ListOf({u"old"});
  ClearTargetStrings(list.get());
  AddTargetString(list.get(), u"new");
  EXPECT_EQ(Texts(*list), (std::vector<UString>{u"new"}));
  ClearTargetStrings(nullptr);
  AddTargetString(nullptr, u"x");
}
