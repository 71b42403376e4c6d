// The drawn menu services on forms over the offscreen window driver: what a popup's items show
// and how the drawn menu bar looks.
#include "controls/kvFrameMenuServices.h"

#include <gtest/gtest.h>

#include "app/FrameFormFixtures.h"
#include "app/kvDrawFormServices.h"
#include "app/zuScreen.h"

using namespace qel;

namespace {

struct FrameMenus : apptest::FormFixture {
  void SetUp() override {
    apptest::FormFixture::SetUp();
    GetScreen()->RefreshMonitors();
    owner = AllocFormServices(0, false);
    owner->SetBounds({100, 100, 600, 500});
    owner->Show();
    services = As<TFrameMenuServices>(owner->GetMenuServices());
    ASSERT_TRUE(services);
  }
  void TearDown() override {
    if (services && services->Session) services->Session->Close();
    if (owner) owner->SetState(kFormStateVisible, false);
    owner.reset();
    apptest::FormFixture::TearDown();
  }
  Ref<TFormServices> owner;
  TFrameMenuServices* services = nullptr;
};

// The caption after the item's text caption.
TFrameCaption* SecondCaption(TFrameListItem* item) {
  int32_t seen = 0;
  for (int32_t i = 0; i < item->ChildCount; ++i)
    if (auto* c = As<TFrameCaption>(item->Child(i)); c && seen++ == 1) return c;
  return nullptr;
}

}  // namespace

TEST(MenuShortcutText, ReadsAsTheKeyMapWritesItAndOnlyOnPlainItems) {
  auto sub = MakeRef<TMenuDesc>(u"sub");
  sub->AddItem(u"Inner", 9, true);
  struct Case {
    const char16_t* caption;
    uint16_t key;
    uint8_t modifiers;
    bool withSubMenu;
    const char16_t* shown;
  } cases[] = {
      {u"&Open", 'O', 8, false, u"Ctrl+O"},     {u"Close", 115, 4, false, u"Alt+F4"},
      {u"Full", 13, 12, false, u"Alt+Ctrl+Enter"}, {u"Next", 34, 0, false, u"PgDn"},
      {u"None", 0, 8, false, u""},             {u"More", 'M', 8, true, u""},
      {u"-", 'X', 8, false, u""},
  };
  for (const Case& c : cases) {
    TMenuItemDesc item;
    item.Caption = c.caption;
    item.ShortCut = {c.key, c.modifiers, 0};
    if (c.withSubMenu) item.SubMenu = sub;
    EXPECT_EQ(MenuShortcutText(item), c.shown) << UToUtf8(c.caption);
    item.SubMenu.reset();
  }
}

// A shortcut stands at the right edge of its item, clear of the longest text of the menu.
TEST_F(FrameMenus, APopupShowsEachShortcutRightAlignedAfterTheText) {
  auto desc = MakeRef<TMenuDesc>(u"main");
  desc->AddItem(u"&Open", 1, true)->AddItem(u"A much longer caption", 2, true)->AddSeparator()->AddItem(u"Quit", 3, true);
  desc->Items[0].ShortCut = {'O', 8, 0};
  desc->Items[3].ShortCut = {115, 4, 0};
  services->ShowPopup(200, 200, desc.get());
  ASSERT_TRUE(services->Session && services->Session->Shown);
  TFrameList* list = services->Session->Menu->GetList();
  ASSERT_EQ(list->GetCount(), 4);
  EXPECT_FALSE(SecondCaption(list->GetItem(1))) << "no shortcut, no caption for it";
  const int32_t longest = list->GetItem(1)->GetCaption(false)->GetWidth();
  for (int32_t i : {0, 3}) {
    SCOPED_TRACE(i);
    TFrameListItem* item = list->GetItem(i);
    TFrameCaption* shortcut = SecondCaption(item);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->Text, i == 0 ? u"Ctrl+O" : u"Alt+F4");
    TRect pad{};
    item->GetPadding(pad);
    const TRect r = shortcut->GetBoundsRect();
    EXPECT_EQ(r.Right, item->Width - pad.Right);
    EXPECT_EQ(r.Right - r.Left, shortcut->GetWidth());
    EXPECT_GE(r.Left, pad.Left + longest + 32) << "a gap after the longest text";
    EXPECT_EQ(item->GetCaption(false)->Text.substr(2), i == 0 ? u"Open" : u"Quit") << "the text keeps its own caption";
  }
}

// A form's content lies below its drawn menu bar, as a window's client area lies below its menu:
// it follows the bar's height when a narrow form wraps the bar to a second row, takes the whole
// form again once the bar has gone, and a client size asked of the form is the content's.
TEST_F(FrameMenus, AFormsContentLiesBelowItsMenuBarAndFollowsItsHeight) {
  auto* content = NewFormComponent<TFormComponent>(owner->Control, true, false, false);
  TFrameControl* root = owner->Control;
  auto below = [&](int32_t top) { return TRect{0, top, root->Width, root->Height}; };
  EXPECT_EQ(content->GetBoundsRect(), below(0));
  std::vector<Ref<TMainMenuItem>> items;
  for (const char16_t* caption : {u"&File", u"&Edit", u"&View", u"&Window", u"&Help"})
    items.push_back(services->CreateMainMenuItem(0, caption));
  TFrameMenuBar* bar = services->MenuBar;
  ASSERT_TRUE(bar);
  const int32_t row = bar->Height;
  ASSERT_GT(row, 0);
  EXPECT_EQ(content->GetBoundsRect(), below(row));

  owner->SetClientSize(400, 300);
  ASSERT_TRUE(PumpUntil([&] { return root->Width == 400; }));
  EXPECT_EQ(content->GetBoundsRect(), (TRect{0, row, 400, row + 300})) << "the asked size is the content's";

  // Room for the first three items only: the other two wrap.
  auto* third = static_cast<TFrameMainMenuItem*>(items[2].get())->Button;
  const int32_t narrow = third->GetPos().X + third->Width + 4;
  owner->SetClientSize(narrow, 300);
  ASSERT_TRUE(PumpUntil([&] { return root->Width == narrow; }));
  EXPECT_EQ(bar->Height, 2 * row);
  EXPECT_EQ(static_cast<TFrameMainMenuItem*>(items[3].get())->Button->GetPos(), (TPoint{0, row}));
  EXPECT_EQ(content->GetBoundsRect(), below(2 * row));

  owner->SetClientSize(400, 300);
  ASSERT_TRUE(PumpUntil([&] { return root->Width == 400; }));
  EXPECT_EQ(bar->Height, row) << "one row again";
  EXPECT_EQ(content->GetBoundsRect(), below(row));

  items.clear();
  EXPECT_EQ(bar->Height, 0);
  EXPECT_EQ(content->GetBoundsRect(), below(0)) << "no bar, the whole form";
}
