/*
 * Checks menu descriptions, the data a popup is built from, and the service that queues them for
 * showing. Items are added in a chain, Choose fires the menu's events to its subscribers, and
 * Assign copies a whole tree. ItemIndex names the chosen item while the handlers run and goes back
 * to -1 afterwards. The popup test replaces just the showing step with a recorder, so the request
 * still travels through the message queue. The last test pins the contents of the ready-made edit
 * menu.
 */
#include "app/kvMenuDesc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/FrameFormFixtures.h"
#include "app/kvMenuServices.h"

using namespace qel;

TEST(MenuDesc, NewDescriptionHasNoItemsAndNothingChosen) {
  auto menu = MakeRef<TMenuDesc>(u"EditContextMenu");
  EXPECT_EQ(menu->Name, u"EditContextMenu");
  EXPECT_EQ(menu->Count, 0);
  EXPECT_EQ(menu->ItemIndex, -1);
  EXPECT_EQ(menu->DefaultIndex, -1);
  ASSERT_TRUE(menu->Events);
  EXPECT_EQ(menu->Events->Owner(), menu.get()) << "the description is the sender of its events";
  EXPECT_EQ(menu->GetSelectedId(), -1);
}

TEST(MenuDesc, AddedItemsChainAndKeepCaptionIdNameAndState) {
  auto menu = MakeRef<TMenuDesc>(u"m");
  // Adding an item returns the menu itself, which is what lets the calls chain. The last argument
  // says enabled while the item stores Disabled, so true ends up as 0.
  EXPECT_EQ(menu->AddItem(u"&Open", 7, true)->AddNamedItem(u"-", u"", true)->AddNamedItem(u"Gr\u00FC\u00DFe", u"gr\u00FC\u00DF", false),
            menu.get());
  ASSERT_EQ(menu->Count, 3);
  const TMenuItemDesc& open = menu->Items[0];
  EXPECT_EQ(open.Caption, u"&Open");
  EXPECT_EQ(open.Id, 7);
  EXPECT_EQ(open.Disabled, 0);
  EXPECT_TRUE(open.Name.IsEmpty());
  EXPECT_EQ(menu->Items[1].Caption, u"-");
  EXPECT_TRUE(menu->Items[1].Name.IsEmpty());
  const TMenuItemDesc& named = menu->Items[2];
  EXPECT_EQ(named.Id, 0);
  EXPECT_EQ(named.Disabled, 1);
  // The name is held as UTF-8, with two bytes each for the u-umlaut (C3 BC) and the sharp s (C3
  // 9F).
  EXPECT_EQ(named.Name.View(), "gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(menu->AddItem(u"Off", 1, false)->Items[3].Disabled, 1);
}

TEST(MenuDesc, ItemArrayStartsAtSixteenAndDoubles) {
  auto menu = MakeRef<TMenuDesc>(u"m");
  menu->AddItem(u"0", 0, true);
  // Items.size() is the room allotted and Count the items in use, so loops must run to Count. The
  // 17th item doubles 16 to 32.
  EXPECT_EQ(menu->Items.size(), 16u);
  for (int i = 1; i < 17; ++i) menu->AddItem(u"x", i, true);
  EXPECT_EQ(menu->Items.size(), 32u);
  EXPECT_EQ(menu->Count, 17);
  EXPECT_EQ(menu->Items[16].Id, 16);
}

namespace {

// Records each choice as "name:index:id:param".
class TChoices : public TEventHandler {
  QEL_CLASS(TChoices, TEventHandler)
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override {
    auto* d = As<TMenuDesc>(sender);
    // Event 0 announces the end of the menu; it is logged without reading the menu's fields.
    if (param == 0 || !d) {
      Log.push_back("gone");
      return;
    }
    EXPECT_EQ(data, sender);
    Log.push_back(UToUtf8(d->Name) + ":" + std::to_string(d->ItemIndex) + ":" + std::to_string(d->GetSelectedId()) +
                  ":" + std::to_string(param));
    if (Throw) throw std::runtime_error("handler");
  }
  std::vector<std::string> Log;
  bool Throw = false;
};

}  // namespace

TEST(MenuDesc, ChoiceEventsCarryTheIndexOnlyWhileTheyRunAndReachSubMenusWhenRecursive) {
  auto menu = MakeRef<TMenuDesc>(u"m");
  menu->AddItem(u"Copy", 7, true)->AddItem(u"Copy all", 7, true)->AddSeparator()->AddItem(u"More", 9, true);
  menu->Items[3].SubMenu = MakeRef<TMenuDesc>(u"sub");
  menu->Items[3].SubMenu->AddItem(u"Deep", 42, true);
  auto log = MakeRef<TChoices>();
  // The sub-menu is already attached, so the recursive subscription reaches it and its choices
  // arrive with the same 100.
  menu->SubscribeChoice(log.get(), true, 100);
  menu->Choose(1);
  menu->Choose(2);
  menu->Items[3].SubMenu->Choose(0);
  EXPECT_EQ(log->Log, (std::vector<std::string>{"m:1:7:100", "m:2:0:100", "sub:0:42:100"}))
      << "two items of one id are told apart by the index; a separator reports its id 0";
  EXPECT_EQ(menu->ItemIndex, -1);
  log->Throw = true;
  EXPECT_THROW(menu->Choose(0), std::runtime_error);
  EXPECT_EQ(menu->ItemIndex, -1) << "restored when a handler raises";
  log->Throw = false;
  log->Log.clear();
  auto gone = MakeRef<TChoices>();
  menu->Events->Subscribe(0, gone.get());
  // Drops the last reference, so the menu ends here and event 0 arrives before the next line.
  menu.reset();
  EXPECT_EQ(gone->Log, (std::vector<std::string>{"gone"})) << "subscribers to event 0 hear that it goes";
}

TEST(MenuDesc, AssignMakesIndependentDeepCopies) {
  auto source = MakeRef<TMenuDesc>(u"src");
  source->AddItem(u"A", 1, true)->AddItem(u"B", 2, false);
  source->Items[1].Flags = kMenuItemRadio | kMenuItemChecked;
  source->Items[1].SubMenu = MakeRef<TMenuDesc>(u"inner");
  source->Items[1].SubMenu->AddItem(u"C", 3, true);
  source->DefaultIndex = 1;
  auto copy = MakeRef<TMenuDesc>(u"copy");
  copy->Assign(*source);
  ASSERT_EQ(copy->Count, 2);
  // The default index does not come along: the source has 1, the copy -1.
  EXPECT_EQ(copy->DefaultIndex, -1);
  EXPECT_TRUE(copy->IsRadioItem(1));
  EXPECT_TRUE(copy->IsCheckedItem(1));
  // An index past Count, here 5 with two items, answers false instead of failing.
  EXPECT_FALSE(copy->IsCheckedItem(5));
  ASSERT_TRUE(copy->Items[1].SubMenu);
  EXPECT_NE(copy->Items[1].SubMenu.get(), source->Items[1].SubMenu.get());
  EXPECT_EQ(copy->Items[1].SubMenu->Name, u"inner");
  // Dropping the copy first shows that the source has a sub-menu of its own.
  copy.reset();
  EXPECT_EQ(source->Items[1].SubMenu->Items[0].Caption, u"C");
  source->Clear();
  EXPECT_EQ(source->Count, 0);
}

namespace {

// Menu services whose popup only records what it was asked to show.
class TRecordingMenus : public TMenuServices {
  QEL_CLASS(TRecordingMenus, TMenuServices)
  void ShowPopup(int32_t x, int32_t y, TMenuDesc* menu) override { Shown.push_back({x, y, menu}); }
  struct Shown_ {
    int32_t X, Y;
    TMenuDesc* Menu;
    bool operator==(const Shown_&) const = default;
  };
  std::vector<Shown_> Shown;
};

using MenuServices = apptest::FormFixture;

}  // namespace

// Nothing to choose from, nothing to show: the request never reaches the queue, so the form is
// never blocked by a popup that cannot open.
TEST_F(MenuServices, AnEmptyMenuIsNeverQueuedWhileOneWithItemsIsShownOnceThroughTheQueue) {
  auto menus = MakeRef<TRecordingMenus>();
  int changes = 0;
  auto changed = [&](TRefObject*) { ++changes; };
  menus->OnChange = TEventMethod<void(TRefObject*)>::Callable(&changed);
  auto empty = MakeRef<TMenuDesc>(u"empty");
  menus->Popup(10, 20, empty.get());
  // A null menu is turned away just like an empty one.
  menus->Popup(10, 20, Ref<TMenuDesc>());
  EXPECT_FALSE(menus->IsPopupOpen());
  EXPECT_EQ(menus->PopupEventId, 0u) << "no handler registered for nothing";
  EXPECT_EQ(changes, 0);
  // Whatever was queued is handled by now.
  for (int i = 0; i < 100 && (*app_)->ProcessMessages(0, 0) > 0; ++i) {
  }
  EXPECT_TRUE(menus->Shown.empty());
  EXPECT_EQ(empty->RefCount(), 1) << "nobody kept the empty menu";
  auto filled = MakeRef<TMenuDesc>(u"filled");
  filled->AddItem(u"One", 1, true);
  menus->Popup(30, 40, filled.get());
  // The popup counts as open from the moment it is queued, and OnChange has run once by then.
  // ShowPopup returns at once in the recorder, so handling the queue closes it again.
  EXPECT_TRUE(menus->IsPopupOpen());
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(PumpUntil([&] { return !menus->IsPopupOpen(); }));
  EXPECT_EQ(menus->Shown, (std::vector<TRecordingMenus::Shown_>{{30, 40, filled.get()}}));
  // OnChange points at the local lambda, which is destroyed before menus because it was declared
  // later.
  menus->OnChange = {};
}

TEST(EditContextMenu, HoldsTheEditCommandsInOrder) {
  TMenuDesc* menu = EditContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Name, u"EditContextMenu");
  // Seven commands numbered 1 to 7 from top to bottom, with separators of id 0 that do not take up
  // a number.
  const struct {
    const char16_t* caption;
    int32_t id;
  } expected[] = {{u"Undo", 1}, {u"Redo", 2}, {u"-", 0},      {u"Cut", 3},        {u"Copy", 4},
                  {u"Paste", 5}, {u"Delete", 6}, {u"-", 0}, {u"Select All", 7}};
  ASSERT_EQ(menu->Count, 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(menu->Items[i].Caption, expected[i].caption) << i;
    EXPECT_EQ(menu->Items[i].Id, expected[i].id) << i;
    EXPECT_EQ(menu->Items[i].Disabled, 0) << i;
  }
}
