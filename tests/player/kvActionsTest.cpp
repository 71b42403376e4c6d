/*
 * Exercises action sets: adding and looking up actions, parsing their shortcuts, running them, and
 * routing menu choices to them. An action is reached by id or name within its set, while menu
 * items carry its global index, which is looked up in a registry shared by the sets. Handlers
 * given to a set record what ran, so the tests compare whole call sequences instead of single
 * flags. The last test checks the application's own set and how a parent keeps a child set alive.
 */
#include "player/kvActions.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/kvMenuDesc.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// Gives an empty string when nothing is thrown, so a prefix check on the result fails instead of
// passing unnoticed.
std::string AssertionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Searching backwards from position 0 can match only at the very start, which makes this a prefix
// test. Assertion texts go on with a line number, so they are not compared whole.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(ActionsSet, IdsAndNamesAreChecked) {
  Ref<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  ASSERT_NE(set->FindAction(0), nullptr);
  // A new set already holds action 0 under the name "Unknown"; a name that was not added gives
  // null, as "Neg" does below.
  EXPECT_EQ(set->FindAction(u"Unknown"), set->FindAction(0));
  EXPECT_TRUE(StartsWith(AssertionText([&] { set->AddAction(0, u"Zero", u""); }), "Duplicate Action Index (kvActions, line"));
  EXPECT_TRUE(StartsWith(AssertionText([&] { set->AddAction(-1, u"Neg", u""); }), "Action Index is Out of Range"));
  // The limit is 2 to the power 21: 2097152 is refused, while 2097151 is accepted below.
  EXPECT_TRUE(StartsWith(AssertionText([&] { set->AddAction(2097152, u"Big", u""); }), "Action Index is Out of Range"));
  // An id out of range is refused before anything is added, unlike the duplicate name further
  // down.
  EXPECT_EQ(set->FindAction(u"Neg"), nullptr);

  TAction* last = set->AddAction(2097151, u"Last", u"MNU:Last");
  EXPECT_EQ(set->FindAction(2097151), last);
  EXPECT_EQ(last->Caption, u"MNU:Last");

  // A duplicate name is found once the new action is in place; its caption is not set.
  EXPECT_TRUE(StartsWith(AssertionText([&] { set->AddAction(5, u"Last", u"MNU:Other"); }), "Duplicate Action ID"));
  TAction* five = set->FindAction(5);
  ASSERT_NE(five, nullptr);
  // The name now leads to the newer action, although adding it threw.
  EXPECT_EQ(set->FindAction(u"Last"), five);
  EXPECT_TRUE(five->Caption.empty());
}

TEST(ActionsSet, ShortcutsChangeOnlyWhenDifferent) {
  Ref<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  TAction* a = set->AddAction(1, u"A", u"");
  // Set by hand, so that a false value afterwards can only come from SetShortcuts.
  set->ShortcutCacheValid = true;
  a->SetShortcuts(u"Ctrl+Q", u',');
  ASSERT_EQ(a->Shortcuts.size(), 1u);
  EXPECT_EQ(a->Shortcuts[0].Key, 'Q');
  EXPECT_FALSE(set->ShortcutCacheValid);
  set->ShortcutCacheValid = true;
  a->SetShortcuts(u"Ctrl+Q", u',');
  EXPECT_TRUE(set->ShortcutCacheValid);
  // A rejected item is skipped.
  a->SetShortcuts(u"Ctrl+NoSuchKey,Ctrl+Q", u',');
  // Once the unknown key is dropped, the list equals the one already held, so the cache stays
  // valid.
  EXPECT_EQ(a->Shortcuts.size(), 1u);
  EXPECT_TRUE(set->ShortcutCacheValid);
  a->SetShortcuts(u"Ctrl+Q;Alt+X", u';');
  EXPECT_EQ(a->Shortcuts.size(), 2u);
  EXPECT_FALSE(set->ShortcutCacheValid);
}

TEST(ActionsSet, ExecuteRunsTheHandlerOrFlipsAToggle) {
  Ref<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  std::vector<int32_t> executed, updated;
  TAction* plain = set->AddAction(1, u"Plain", u"");
  EXPECT_FALSE(plain->Execute());  // no handler yet
  set->SetHandlers([&](TActionsSet*, TAction* a) { executed.push_back(a->Id); },
                   [&](TActionsSet*, TAction* a) { updated.push_back(a->Id); });
  EXPECT_TRUE(plain->Execute());
  plain->Disabled = true;
  EXPECT_FALSE(plain->Execute());
  TAction* toggle = set->AddAction(2, u"Toggle", u"");
  toggle->Toggle = true;
  EXPECT_TRUE(toggle->Execute());
  EXPECT_TRUE(toggle->Checked);
  EXPECT_EQ(executed, std::vector<int32_t>{1});
  // One entry for each Execute after the handlers were set: plain, plain while disabled, then the
  // toggle. The disabled action is still updated but not executed, and the toggle flips Checked
  // without reaching the execute handler.
  EXPECT_EQ(updated, (std::vector<int32_t>{1, 1, 2}));
}

TEST(ActionsSet, AMenuChoiceFindsItsActionByGlobalIndex) {
  Ref<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  std::vector<std::pair<int32_t, int32_t>> executed;
  set->SetHandlers([&](TActionsSet*, TAction* a) { executed.emplace_back(a->Id, a->ItemIndex); }, nullptr);
  TAction* list = set->AddAction(7, u"Recent", u"");
  list->ItemCount = 3;
  TAction* single = set->AddAction(8, u"Single", u"");
  Ref<TMenuDesc> menu = MakeRef<TMenuDesc>(u"Menu");
  menu->AddItem(u"one", single->GlobalIndex, true);
  menu->AddItem(u"a", list->GlobalIndex, true);
  menu->AddItem(u"b", list->GlobalIndex, true);
  menu->AddItem(u"c", list->GlobalIndex, true);
  menu->AddItem(u"stale", 1 << 30, true);
  // Items 1 to 3 share one global index, so the position among them becomes ItemIndex: item 3
  // gives 2. Item 4 names no registered action and runs nothing.
  for (int32_t i : {0, 1, 3, 4}) {
    menu->ItemIndex = i;
    set->HandleEvent(menu.get(), TActionsSet::kMenuChoiceEvent, nullptr);
  }
  // Other events and senders do nothing.
  menu->ItemIndex = 0;
  set->HandleEvent(menu.get(), 12, nullptr);
  set->HandleEvent(set.get(), TActionsSet::kMenuChoiceEvent, nullptr);
  EXPECT_EQ(executed, (std::vector<std::pair<int32_t, int32_t>>{{8, 0}, {7, 0}, {7, 2}}));

  // A disposed action leaves its slot empty.
  const int32_t slot = single->GlobalIndex;
  Ref<TActionsSet> other = MakeRef<TActionsSet>(nullptr, u"Other");
  // The slot number is copied out because the action goes away with its set.
  const int32_t otherSlot = other->AddAction(3, u"Gone", u"")->GlobalIndex;
  other.reset();
  EXPECT_EQ(RegisteredAction(otherSlot), nullptr);
  EXPECT_EQ(RegisteredAction(slot), single);
}

TEST(ActionsSet, TheApplicationSet) {
  Ref<TActionsSet> parent = MakeRef<TActionsSet>(nullptr, u"Parent");
  Ref<TActionsSet> set = BuildApplicationActions();
  EXPECT_EQ(set->Name, u"Actions");
  EXPECT_EQ(set->FindAction(u"constMainMenuApp")->Caption, u"MNU:LumetrixPlayer");
  EXPECT_EQ(set->FindAction(u"constMainMenuAbout")->Id, kActionMainMenuAbout);
  TAction* quit = set->FindAction(kActionMainMenuQuit);
  EXPECT_EQ(quit->Caption, u"MNU:Quit");
  ASSERT_EQ(quit->Shortcuts.size(), 1u);
  EXPECT_EQ(quit->Shortcuts[0].Key, 'Q');
  // A child set lives as long as its parent.
  TActionsSet* child = new TActionsSet(parent.get(), u"Child");
  // Gives up the reference that came with new; from here only the parent keeps the raw pointer
  // valid.
  TRefObject::Release(child);
  EXPECT_NE(child->FindAction(0), nullptr);
}
