/*
 * Checks a menu description on its own, with no form or window: its state when new, what the two
 * add calls store per item, and how the item array grows. The add calls return the description
 * itself, so they can be chained. Count, not Items.size(), tells how many entries are in use.
 */
#include "controls/kvMenuDesc.h"

#include <gtest/gtest.h>

using namespace qel;

TEST(MenuDesc, NewDescriptionHasNoItemsAndNothingChosen) {
  auto menu = MakeRef<TMenuDesc>(u"EditContextMenu");
  EXPECT_EQ(menu->Name, u"EditContextMenu");
  EXPECT_EQ(menu->Count, 0);
  EXPECT_EQ(menu->ItemIndex, -1);
  EXPECT_EQ(menu->DefaultIndex, -1);
  ASSERT_TRUE(menu->Events);
  EXPECT_EQ(menu->Events->BucketCount(), 16);
}

TEST(MenuDesc, AddedItemsChainAndKeepCaptionIdNameAndState) {
  auto menu = MakeRef<TMenuDesc>(u"m");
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
  EXPECT_EQ(named.Name.View(), "gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(menu->AddItem(u"Off", 1, false)->Items[3].Disabled, 1);
}

TEST(MenuDesc, ItemArrayStartsAtSixteenAndDoubles) {
  auto menu = MakeRef<TMenuDesc>(u"m");
  menu->AddItem(u"0", 0, true);
  EXPECT_EQ(menu->Items.size(), 16u);
  // Indexes 1 to 16 bring the count to 17, one past the sixteen slots, so the array doubles once
  // to 32.
  for (int i = 1; i < 17; ++i) menu->AddItem(u"x", i, true);
  EXPECT_EQ(menu->Items.size(), 32u);
  EXPECT_EQ(menu->Count, 17);
  EXPECT_EQ(menu->Items[16].Id, 16);
}
