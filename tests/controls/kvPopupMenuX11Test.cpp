// Popup menus and the drawn menu services on real forms under a private X server: placement
// against the monitor's edges, closing by Esc, by a press in the owner and by a move of the
// owner, long menus, and menu descriptions chosen by real clicks, with cascading sub menus.
#include <gtest/gtest.h>

#include "ControlsX11Support.h"
// After the form fixtures: the control fixtures need the frame controls declared first.
#include "ControlTestSupport.h"
#include "app/zuScreen.h"
#include "controls/kvFrameDialogForm.h"
#include "controls/kvFrameMenuServices.h"
#include "controls/kvPopupForm.h"
#include "controls/kvStyledScrollBar.h"
#include "common/ScopedHook.h"

using namespace qel;

namespace {

// The edge cases are measured against this size. It has to match the monitor of the X server, or
// the bottom and right cases check the wrong edge.
constexpr int32_t kScreenW = 1280, kScreenH = 1024;

// Records a choice as one string, name:index:id:param, so a test compares the whole event at once.
// Item 0 of "main" with id 1, subscribed with 100, gives "main:0:1:100". Index and id have to be
// read inside the handler, because ItemIndex is back at -1 once the event has run.
class TChoiceLog : public TEventHandler {
  QEL_CLASS(TChoiceLog, TEventHandler)
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override {
    auto* desc = As<TMenuDesc>(sender);
    // A failed ASSERT leaves only this handler, so a sender of another type adds nothing to Log.
    ASSERT_TRUE(desc);
    EXPECT_EQ(data, sender) << "the description is the data too";
    Log.push_back(UToUtf8(desc->Name) + ":" + std::to_string(desc->ItemIndex) + ":" +
                  std::to_string(desc->GetSelectedId()) + ":" + std::to_string(param));
  }
  std::vector<std::string> Log;
};

// Keeps the forms of one test as members, so that the helpers and TearDown can reach them.
// OpenOwner has to run first, since Menu passes owner_ on. Menu fills popup_ and returns a plain
// pointer, which is not to be used once popup_ is reset.
class PopupMenuX11 : public apptest::FormFixtureX11 {
 protected:
  // The owner window at the rectangle, shown and active, with one panel that logs presses.
  void OpenOwner(const TRect& r) {
    // The monitors of the X server, not of the headless driver an earlier test ran under.
    GetScreen()->RefreshMonitors();
    owner_ = AllocFormServices(0, false);
    owner_->SetBounds(r);
    target_ = CreatePanel(owner_->Control->AddChildFrame(), u"target");
    target_->MouseMode = kPanelMouseClick;
    // The panel starts at the owner's own origin, so its size is the difference of the edges:
    // {100, 100, 500, 400} gives 400 by 300.
    target_->SetBoundsRect({0, 0, r.Right - r.Left, r.Bottom - r.Top});
    clicks_ = MakeRef<qeltest::TEventCounter>(target_, kCtrlEvClick);
    owner_->Show();
    // A window is shown asynchronously under X, so messages are pumped before the form is made
    // active.
    Pump(300);
    owner_->SetActiveState(true);
  }
  TPopupMenu* Menu(int items) {
    TPopupMenu* menu = TPopupForm::Create<TPopupMenu>(popup_, 0, owner_.get());
    // The letter starts over after 26 items, so item 0 and item 26 are both "Item A".
    for (int i = 0; i < items; ++i) menu->AddItem(u"Item " + UString(1, char16_t(u'A' + i % 26)));
    // Sizing comes after the items are added. A test that changes MaxHeight later has to call
    // SizeMenu again.
    menu->SizeMenu(0);
    return menu;
  }
  TRect PopupBounds() { return TFormServices::GetBoundsRect(popup_.get()); }
  // The popup goes before its owner, and the counter before the form whose panel it listens to. A
  // test may have reset either form already, hence the null checks. The base teardown comes last,
  // after a pump that handles what hiding the windows has queued.
  void TearDown() override {
    if (popup_) popup_->SetState(kFormStateVisible, false);
    popup_.reset();
    clicks_.reset();
    if (owner_) owner_->SetState(kFormStateVisible, false);
    owner_.reset();
    Pump(50);
    apptest::FormFixtureX11::TearDown();
  }
  void Keys(const std::string& keys) { Xdotool("key --delay 30 " + keys); }
  // Jumps to three pixels left of the wanted point, then glides onto it, so the control receives
  // real movement. x and y count from the control's own corner: x 20 in a control at screen x 100
  // means a jump to 117 and a glide to 120.
  void PointAt(TFrameControl* c, int32_t x, int32_t y) {
    const TPoint p = c->ClientToScreen(x, y);
    Xdotool("mousemove " + std::to_string(p.X - 3) + " " + std::to_string(p.Y));
    Glide(3, 0);
  }

  Ref<TFormServices> owner_, popup_;
  // Part of the owner's control tree, so it is valid only while owner_ lives. OpenOwner sets it
  // anew.
  TFramePanel* target_ = nullptr;
  Ref<qeltest::TEventCounter> clicks_;
};

}  // namespace

// Each owner lies against or across one edge, so the popup has to be pushed back onto the monitor.
// The bottom owner covers y 964 to 1024 and the popup is expected to end at 1024: it overlaps its
// owner, as a popup flipped above would end at 964. The left owner starts at -80 and the right one
// ends at 1380.
TEST_F(PopupMenuX11, PlacedAgainstEachMonitorEdge) {
  struct Case {
    TRect Owner;
    bool Above, Right;
    const char* Expect;
  } cases[] = {
      {{100, kScreenH - 60, 400, kScreenH}, false, false, "bottom"},
      {{100, 0, 400, 60}, true, false, "top"},
      {{-80, 300, 220, 360}, false, false, "left"},
      {{kScreenW - 200, 300, kScreenW + 100, 360}, false, true, "right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expect);
    OpenOwner(c.Owner);
    TPopupMenu* menu = Menu(5);
    ASSERT_TRUE(menu->PopupAtControl(target_, c.Above, c.Right));
    Pump(300);
    const TRect b = PopupBounds();
    const std::string e = c.Expect;
    if (e == "bottom") {
      EXPECT_EQ(b.Bottom, kScreenH);
    } else if (e == "top") {
      EXPECT_EQ(b.Top, 0);
    } else if (e == "left") {
      EXPECT_EQ(b.Left, 0);
    } else {
      // The right edge is only an upper limit here, while the other three cases ask for contact
      // with their edge.
      EXPECT_LE(b.Right, kScreenW);
    }
    EXPECT_FALSE(menu->ShowPopupAt(owner_.get(), {10, 10})) << "already shown";
    // Closed and released in the same order as in TearDown, popup first, because the next case
    // fills owner_ and popup_ again.
    menu->Close();
    Pump(50);
    popup_.reset();
    owner_->SetState(kFormStateVisible, false);
    owner_.reset();
    Pump(50);
  }
}

// Shows one menu object three times, since closing it does not destroy it, and ends it in a
// different way each time.
TEST_F(PopupMenuX11, EscCancelsAPressInTheOwnerClosesAndStillReachesItsTarget) {
  OpenOwner({100, 100, 500, 400});
  TPopupMenu* menu = Menu(3);
  // ShowPopupAt runs only if PopupAtControl returned false, so either way of opening will do here.
  ASSERT_TRUE(menu->PopupAtControl(target_, false, false) || menu->ShowPopupAt(owner_.get(), {150, 150}));
  Pump(300);
  // With Down sent before Escape, the index of -1 below shows that moving through the list is not
  // yet a choice.
  Keys("Down Escape");
  EXPECT_FALSE(menu->IsShown());
  EXPECT_TRUE(menu->Cancelled);
  EXPECT_EQ(menu->GetChosenIndex(), -1);
  ASSERT_TRUE(menu->ShowPopupAt(owner_.get(), {300, 300}));
  Pump(300);
  // This point has to lie clear of the popup. Under it, the click would go to the popup and not to
  // the panel whose clicks are counted.
  PointAt(target_, 20, 20);
  Xdotool("click 1");
  EXPECT_FALSE(menu->IsShown());
  EXPECT_EQ(clicks_->Count, 1) << "the press still reached the control under the mouse";
  ASSERT_TRUE(menu->ShowPopupAt(owner_.get(), {300, 300}));
  Pump(300);
  // The owner opened at 100, 100, so this is a real move of 20 pixels each way. The menu may close
  // only once the move's messages are handled, hence the pump before the check.
  owner_->MoveTo(120, 120);
  Pump(300);
  EXPECT_FALSE(menu->IsShown()) << "moving the owner closes the menu";
}

TEST_F(PopupMenuX11, AClickChoosesAndALongMenuGetsABar) {
  OpenOwner({100, 100, 500, 400});
  TPopupMenu* menu = Menu(3);
  ASSERT_TRUE(menu->ShowPopupAt(owner_.get(), {300, 300}));
  Pump(300);
  TFrameListItem* b = menu->GetList()->GetItem(1);
  // Only the pointer moves here, without a press, so the focus on b comes from the pointer alone.
  PointAt(b, 10, b->Height / 2);
  EXPECT_EQ(menu->GetList()->GetFocusedItem(), b) << "hot tracking";
  Xdotool("click 1");
  EXPECT_FALSE(menu->IsShown());
  EXPECT_FALSE(menu->Cancelled);
  EXPECT_EQ(menu->ChosenItem, b);
  EXPECT_EQ(menu->GetChosenIndex(), 1);
  // The menu and b belong to the popup released here, so neither pointer is used below.
  popup_.reset();
  TPopupMenu* longMenu = TPopupForm::Create<TPopupMenu>(popup_, 0, owner_.get());
  for (int i = 0; i < 40; ++i) longMenu->AddItem(u"Entry");
  longMenu->SizeMenu(0);
  // The width without a bar has to be taken before MaxHeight is set. The bar is added to the
  // menu's width, not taken from the items: a plain width of 80 and a bar of 16 would give 96.
  const int32_t plain = longMenu->Width;
  longMenu->MaxHeight = 200;
  longMenu->SizeMenu(0);
  // Forty entries need more than 200 pixels, so the second sizing cuts the list box to MaxHeight
  // and gives it a bar.
  EXPECT_EQ(longMenu->ListBox->Height, 200);
  ASSERT_TRUE(longMenu->ListBox->VertScrollBar);
  EXPECT_EQ(longMenu->Width, plain + longMenu->ListBox->VertScrollBar->Width);
}

TEST_F(PopupMenuX11, AMenuDescriptionChosenByRealClicksReachesItsHandlerAndSubMenusCascade) {
  OpenOwner({100, 100, 600, 500});
  auto desc = MakeRef<TMenuDesc>(u"main");
  // Separators count as items: Open is 0, the separator 1, Disabled 2 and More 3. DefaultIndex 3
  // and Items[3] below therefore both mean More, and the popup's list has four entries.
  desc->AddItem(u"&Open", 1, true)->AddSeparator()->AddItem(u"Disabled", 2, false)->AddItem(u"More", 3, true);
  desc->Items[0].Flags = kMenuItemChecked;
  desc->DefaultIndex = 3;
  desc->Items[3].SubMenu = MakeRef<TMenuDesc>(u"sub");
  desc->Items[3].SubMenu->AddItem(u"Sub A", 10, true)->AddItem(u"Sub B", 11, true);
  auto log = MakeRef<TChoiceLog>();
  // The handler is subscribed on the main description only, yet it also receives the choice made
  // in the sub menu, with the same parameter: "sub:1:11:100".
  desc->SubscribeChoice(log.get(), true, 100);
  auto* services = As<TFrameMenuServices>(owner_->GetMenuServices());
  ASSERT_TRUE(services) << "every form gets the drawn menu services";
  ASSERT_TRUE(TFormServices::PopupMenu(owner_.get(), desc, 200, 200));
  EXPECT_TRUE(services->IsPopupOpen()) << "queued";
  Pump(300);
  // The queued popup opens while messages are pumped, so the session is read only from here on.
  ASSERT_TRUE(services->Session && services->Session->Shown);
  TFrameList* list = services->Session->Menu->GetList();
  ASSERT_EQ(list->GetCount(), 4);
  // A checked item gets a root sign and a blank before its text, and the ampersand of "&Open" is
  // taken out.
  EXPECT_EQ(list->GetItem(0)->GetCaption(false)->Text, u"\u221A Open");
  EXPECT_TRUE(list->GetItem(3)->GetCaption(false)->Font.Style & kFontBold) << "the default item";
  EXPECT_FALSE(list->GetItem(0)->GetCaption(false)->Font.Style & kFontBold);
  // A disabled item is not chosen.
  PointAt(list->GetItem(2), 20, 5);
  Xdotool("click 1");
  EXPECT_TRUE(log->Log.empty());
  EXPECT_TRUE(services->Session->Shown);
  PointAt(list->GetItem(0), 20, 5);
  Xdotool("click 1");
  EXPECT_EQ(log->Log, (std::vector<std::string>{"main:0:1:100"}));
  EXPECT_EQ(desc->ItemIndex, -1) << "only while the event runs";
  EXPECT_FALSE(services->IsPopupOpen());
  log->Log.clear();

  ASSERT_TRUE(TFormServices::PopupMenu(owner_.get(), desc, 200, 200));
  Pump(300);
  // Fetched again, because the earlier pointer came from the menu of a popup that has since
  // closed.
  list = services->Session->Menu->GetList();
  PointAt(list->GetItem(3), 20, 5);
  Xdotool("click 1");
  // A click on an item with a sub menu opens it as the session's Child and keeps the parent open.
  // It is not reported as a choice: the log below holds the sub menu's entry alone.
  ASSERT_TRUE(services->Session->Child && services->Session->Child->Shown) << "the sub menu cascades";
  const TRect parent = TFormServices::GetBoundsRect(services->Session->Services.get());
  const TRect child = TFormServices::GetBoundsRect(services->Session->Child->Services.get());
  // Up to four pixels of overlap are accepted: a parent that ends at 340 allows a child from 336
  // on.
  EXPECT_GE(child.Left, parent.Right - 4);
  qeltest::TContactSheet sheet;
  {
    // Both menus as a person sees them.
    qeltest::TFormPicture p1 = qeltest::PictureOf(FormOfServices(services->Session->Services.get()));
    qeltest::TFormPicture p2 = qeltest::PictureOf(FormOfServices(services->Session->Child->Services.get()));
    sheet.Add(p1);
    sheet.Add(p2);
    EXPECT_TRUE(sheet.Write("popup_menus.png"));
  }
  TFrameList* sub = services->Session->Child->Menu->GetList();
  PointAt(sub->GetItem(1), 20, 5);
  Xdotool("click 1");
  EXPECT_EQ(log->Log, (std::vector<std::string>{"sub:1:11:100"}));
  // Session can still be read after the menus have closed, so a session that is not null does not
  // mean an open menu. Shown and IsPopupOpen tell.
  EXPECT_FALSE(services->Session->Shown) << "the whole cascade closed";
  EXPECT_FALSE(services->IsPopupOpen());

  // Esc cancels: nothing is chosen.
  log->Log.clear();
  ASSERT_TRUE(TFormServices::PopupMenu(owner_.get(), desc, 200, 200));
  Pump(300);
  Keys("Escape");
  EXPECT_TRUE(log->Log.empty());
  EXPECT_FALSE(services->IsPopupOpen());
}


TEST_F(PopupMenuX11, ADrawnMenuBarOpensItsMenusBelowTheirCaptions) {
  OpenOwner({100, 100, 600, 500});
  auto* services = As<TFrameMenuServices>(owner_->GetMenuServices());
  ASSERT_TRUE(services);
  int heightChanges = 0, selects = 0;
  // One type serves both events. Each instance points at its own number, so heights counts bar
  // changes and selected counts item selections.
  struct Counter {
    int* n;
    void Count(TRefObject*) { ++*n; }
    void Select(TMainMenuItem*) { ++*n; }
  } heights{&heightChanges}, selected{&selects};
  // Bound before the first item exists, because creating that item makes the bar appear and raises
  // the event. The second item leaves the count at 1.
  services->OnMenuBarHeightChanged = TEventMethod<void(TRefObject*)>::Method<&Counter::Count>(&heights);
  // The caller has to keep the returned reference: an item leaves the bar when it is released, as
  // the end of this test shows.
  Ref<TMainMenuItem> file = services->CreateMainMenuItem(0, u"&File");
  Ref<TMainMenuItem> view = services->CreateMainMenuItem(0, u"&View");
  ASSERT_TRUE(file && view);
  EXPECT_EQ(heightChanges, 1) << "the bar appeared";
  file->OnSelect = TEventMethod<void(TMainMenuItem*)>::Method<&Counter::Select>(&selected);
  file->Menu = MakeRef<TMenuDesc>(u"file");
  file->Menu->AddItem(u"&Open", 1, true)->AddItem(u"E&xit", 2, true);
  auto log = MakeRef<TChoiceLog>();
  file->Menu->SubscribeChoice(log.get(), false, 7);
  TFrameMenuBarButton* fileButton = static_cast<TFrameMainMenuItem*>(file.get())->Button;
  TFramePanel* viewButton = static_cast<TFrameMainMenuItem*>(view.get())->Button;
  EXPECT_EQ(fileButton->GetPos().X, 0);
  // Items lie side by side from the left edge without a gap, so the second starts where the first
  // one's width ends.
  EXPECT_EQ(viewButton->GetPos().X, fileButton->Width);
  // The bar spans the owner, which reaches from 100 to 600.
  EXPECT_EQ(services->MenuBar->Width, 500);
  PointAt(fileButton, 10, 5);
  Xdotool("click 1");
  EXPECT_EQ(selects, 1);
  ASSERT_TRUE(services->Session && services->Session->Shown);
  const TRect popup = TFormServices::GetBoundsRect(services->Session->Services.get());
  // The button's height as y gives the first point below its lower left corner, so the popup has
  // to touch the caption without gap or overlap.
  const TPoint below = fileButton->ClientToScreen(0, fileButton->Height);
  EXPECT_EQ(popup.Left, below.X);
  EXPECT_EQ(popup.Top, below.Y);
  EXPECT_TRUE(fileButton->Selected) << "lit while its menu is open";
  TFrameList* list = services->Session->Menu->GetList();
  PointAt(list->GetItem(1), 20, 5);
  Xdotool("click 1");
  // Exit is item 1 with id 2, and 7 is the parameter given to SubscribeChoice.
  EXPECT_EQ(log->Log, (std::vector<std::string>{"file:1:2:7"}));
  EXPECT_FALSE(fileButton->Selected) << "the menu closed";
  view->SetCaption(u"&Window");
  EXPECT_EQ(As<TFrameCaption>(viewButton->FirstChild())->Text, u"Window");
  view.reset();
  EXPECT_EQ(services->BarItems.size(), 1u) << "a released item leaves the bar";
}

// The bar as drawn: the item under the real pointer is lit in the system's highlight, the others
// and the rest of the bar keep the bar's colour; on a dark form that is the sheet's, and a
// disabled item reads in the sheet's halfway grey and never lights.
TEST_F(PopupMenuX11, ADrawnMenuBarLightsTheItemUnderThePointerInItsSchemesColours) {
  // Holds for the whole test, so the pictures of both schemes are drawn the same way before their
  // pixels are compared exactly.
  qeltest::ScopedHook<uint8_t> plain(DrawFormAccelerated, 0);
  qeltest::TContactSheet sheet;
  for (const uint8_t scheme : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(scheme == 1 ? "dark" : "light");
    TColor32 bar = 0, disabledText = 0;
    {
      // The scheme is set only while the owner is created, and the braces end the hook right
      // after. The checks below thus rely on a form keeping the scheme it was made with.
      qeltest::ScopedHook<uint8_t> colours(ColorSchemeIndex, scheme);
      OpenOwner({100, 100, 600, 400});
    }
    TControlStyles* styles = owner_->Control->GetStyles();
    ASSERT_EQ(styles->IsDark(), scheme == 1);
    if (scheme == 1) {
      bar = MakeColor32(styles->Font.Colors.BackColor.R, styles->Font.Colors.BackColor.G,
                        styles->Font.Colors.BackColor.B, 255);
      // The OR sets the top byte, the alpha, to 255, as in the opaque bar colour above.
      disabledText = styles->Store->BlendColor(0.5f) | 0xFF000000u;
    } else {
      bar = styles->Fone | 0xFF000000u;
    }
    auto* services = As<TFrameMenuServices>(owner_->GetMenuServices());
    ASSERT_TRUE(services);
    EXPECT_EQ(services->Theme.has_value(), scheme == 1);
    Ref<TMainMenuItem> file = services->CreateMainMenuItem(0, u"&File");
    Ref<TMainMenuItem> view = services->CreateMainMenuItem(0, u"&View");
    Ref<TMainMenuItem> help = services->CreateMainMenuItem(0, u"&Help");
    view->Disabled = true;
    // Disabled is a plain field, so the button learns of the change only through this call.
    view->UpdateItem();
    auto button = [](const Ref<TMainMenuItem>& item) { return static_cast<TFrameMainMenuItem*>(item.get())->Button; };
    auto caption = [&](const Ref<TMainMenuItem>& item) { return As<TFrameCaption>(button(item)->FirstChild()); };
    // A pixel of the item clear of its text, and one of the bar right of the last item.
    auto fillOf = [&](const qeltest::TFormPicture& pic, TFrameControl* c) {
      // Goes through screen coordinates into those of the form, in which the picture is read. An
      // item at 40, 0 of the form gives the pixel 41, 1.
      const TPoint s = c->ClientToScreen(1, 1);
      const TPoint p = owner_->Control->ScreenToClient(s.X, s.Y);
      return pic.At(p.X, p.Y);
    };
    const TFrameMenuBar* menuBar = services->MenuBar;
    ASSERT_TRUE(menuBar);
    // Twenty pixels past the end of the last item: with Help at 90 and 45 wide, x is 155. The
    // picture's width is checked against this before the pixel is read.
    const int32_t barRightX = button(help)->GetPos().X + button(help)->Width + 20;

    PointAt(button(file), 10, 5);
    ASSERT_TRUE(PumpUntil([&] { return button(file)->Hot; })) << "the pointer is over the item";
    qeltest::TFormPicture pic = qeltest::PictureOf(FormOfServices(owner_.get()));
    ASSERT_GT(pic.Width, barRightX);
    EXPECT_EQ(fillOf(pic, button(file)), kMenuHotBackColor) << "the hot item";
    EXPECT_EQ(fillOf(pic, button(help)), bar);
    EXPECT_EQ(fillOf(pic, button(view)), bar);
    EXPECT_EQ(pic.At(barRightX, 2), bar) << "the bar right of its last item";
    EXPECT_EQ(caption(file)->Font.Colors.TextColor, MakeFColor(255, 255, 255)) << "the hot item's text";
    sheet.Add(pic);
    if (scheme == 1) {
      EXPECT_EQ(caption(help)->Font.Colors.TextColor, styles->Font.Colors.TextColor);
      // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, and the casts drop the
      // bits above: 0xFF808080 gives 128 three times.
      EXPECT_EQ(caption(view)->Font.Colors.TextColor,
                MakeFColor(uint8_t(disabledText >> 16), uint8_t(disabledText >> 8), uint8_t(disabledText)));
    }

    // The light follows the pointer and passes a disabled item by.
    PointAt(button(view), 10, 5);
    // Waits for File to lose the light, because View is disabled and waiting for it to become hot
    // would never end well.
    ASSERT_TRUE(PumpUntil([&] { return !button(file)->Hot; }));
    pic = qeltest::PictureOf(FormOfServices(owner_.get()));
    EXPECT_EQ(fillOf(pic, button(file)), bar) << "no longer hot";
    EXPECT_EQ(fillOf(pic, button(view)), bar) << "a disabled item stays dark";
    PointAt(button(help), 10, 5);
    ASSERT_TRUE(PumpUntil([&] { return button(help)->Hot; }));
    pic = qeltest::PictureOf(FormOfServices(owner_.get()));
    EXPECT_EQ(fillOf(pic, button(help)), kMenuHotBackColor);
    EXPECT_NE(caption(file)->Font.Colors.TextColor, MakeFColor(255, 255, 255)) << "the text is plain again";

    // The items go before their owner, and the owner before the next scheme opens a new one, so
    // each scheme starts with an empty bar.
    file.reset();
    view.reset();
    help.reset();
    owner_->SetState(kFormStateVisible, false);
    owner_.reset();
    Pump(50);
  }
  // The light and the dark bar, each with its first item hot, as a person sees them.
  EXPECT_TRUE(sheet.Write("menu_bar_hot.png"));
}

TEST_F(PopupMenuX11, AListBoxAnswersRealKeysWheelAndScrollBarClicks) {
  qeltest::ScopedHook<uint8_t> plain(DrawFormAccelerated, 0);
  OpenOwner({100, 100, 400, 300});
  auto* box = NewControl<TFrameListBox>(owner_->Control->AddChildFrame());
  box->SetBoundsRect({10, 10, 210, 120});
  box->List->MultiSelect = true;
  for (int i = 0; i < 30; ++i) box->List->AddItem(u"Line " + UString(1, char16_t(u'A' + i % 26)));
  box->List->GetItem(3)->SetEnabled(false);
  Pump(200);
  // Thirty lines do not fit into the box's height of 110 pixels, so it must have a bar.
  ASSERT_TRUE(box->VertScrollBar);
  TFrameList* list = box->List;
  // Writes the first eight items as a string, with # for a selected one: items 0 to 2 selected
  // give "###.....".
  auto selection = [&] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += list->GetItem(i)->Selected ? '#' : '.';
    return s;
  };
  PointAt(list->GetItem(0), 20, 5);
  Xdotool("click 1");
  EXPECT_EQ(list->GetFocusedItem(), list->GetItem(0));
  // The click on item 0 is the fixed end of the range, and two steps down extend it to item 2.
  Keys("shift+Down shift+Down");
  EXPECT_EQ(selection(), "###.....");
  Keys("shift+Down");
  // The focus skips the disabled item; the range covers it.
  EXPECT_EQ(list->GetFocusedItem(), list->GetItem(4));
  EXPECT_EQ(selection(), "#####...");
  // Ctrl+Down moves the focus to item 5 and leaves the selection alone. Ctrl+space then toggles
  // that one item: six marks, and five again after the next one.
  Keys("ctrl+Down ctrl+space");
  EXPECT_EQ(selection(), "######..");
  Keys("ctrl+space");
  EXPECT_EQ(selection(), "#####...");
  // Item 3 is among the eight marks, so selecting all takes in the disabled item too.
  Keys("ctrl+a");
  EXPECT_EQ(selection(), "########");
  // Next is X's name for Page Down. The focus was on item 5, so it has to land beyond that.
  Keys("Next");
  EXPECT_GT(list->GetFocusedItem()->ItemIndex, 5);
  // Scrolling down moves the content up, so its Y turns negative, and the wheel up has to make it
  // larger again.
  const int32_t y = box->Content->GetPos().Y;
  EXPECT_LT(y, 0) << "the focused item was scrolled into view";
  PointAt(list->GetItem(list->GetFocusedItem()->ItemIndex), 20, 5);
  Xdotool("click 4");  // the wheel up
  EXPECT_GT(box->Content->GetPos().Y, y);
  // A press on the bar's track below the thumb pages down.
  TStyledScrollBar* bar = static_cast<TStyledScrollBar*>(box->VertScrollBar);
  const float before = bar->Position;
  // The point lies 20 pixels above the bar's lower end. It hits the track only while the thumb is
  // above it, so the list must not be scrolled near its end here.
  PointAt(bar, 8, bar->Height - 20);
  Xdotool("click 1");
  EXPECT_GT(bar->Position, before);
  qeltest::TContactSheet sheet;
  sheet.Add(qeltest::PictureOf(FormOfServices(owner_.get())));
  EXPECT_TRUE(sheet.Write("list_box.png"));
}
