/*
 * Runs the drawn-form services against real forms: painting, input routing, popups, modal runs,
 * closing, menus, text input clients and shadows. Most tests build one or two hosts whose coloured
 * boxes write what they receive into a shared log, then feed records straight into the form and
 * compare the log. Input passes through the form first, where an inactive state, an open popup or
 * a modal run can stop or redirect it before a box sees it. Painting is checked by counting, so a
 * test first shows the form and repaints it to get a clean starting count. The log must be
 * declared before its hosts, because they keep a reference to it.
 */
#include "app/kvDrawFormServices.h"

#include <gtest/gtest.h>

#include <array>

#include "app/FrameFormFixtures.h"
#include "app/kvDrawers.h"
#include "app/kvKeyInput.h"
#include "common/ScopedHook.h"
#include "imaging/kvBitmap.h"

using namespace qel;
using apptest::TBox;

namespace {

// A box that also logs the key records it is given.
class TKeyBox : public TBox {
  QEL_CLASS(TKeyBox, TBox)
  using TBox::TBox;
  // The name prefix tells which host and which box received the key, for example "PA:key65".
  void KeyPress(TKeyboardData& k) override { Log.push_back(Name + ":key" + std::to_string(k.Code)); }
};

// Form services from the installed factory, with two boxes on the root control: A at (10, 10)
// and B at (100, 10), each 50 x 50.
struct ServicesHost {
  // Holds the services for the whole test; the other pointers are plain and don't keep their
  // targets alive.
  Ref<TFormServices> ref;
  TDrawFormServices* s = nullptr;
  TKeyBox* a = nullptr;
  TKeyBox* b = nullptr;
  // A reference, so two hosts can write to one log and the order between them stays visible.
  std::vector<std::string>& log;

  ServicesHost(uint8_t kind, const TRect& bounds, std::vector<std::string>& sharedLog, const std::string& name)
      : ref(AllocFormServices(kind, false)), log(sharedLog) {
    // Stays null when the installed factory makes another kind of services; the constructor then
    // stops early and the boxes stay null too.
    s = As<TDrawFormServices>(ref.get());
    if (!s) return;
    TServiceForm* f = form();
    // The owner's client area starts at its window's corner, where the pointer goes.
    if (kind == 0) f->SetBorderStyle(0);
    s->SetBounds(bounds);
    TRootControl* root = f->RootControl.get();
    a = NewControl<TKeyBox>(root->AddChildFrame(), 0xFFFF0000u, log, name + "A");
    a->SetBoundsRect({10, 10, 60, 60});
    b = NewControl<TKeyBox>(root->AddChildFrame(), 0xFF0000FFu, log, name + "B");
    b->SetBoundsRect({100, 10, 150, 60});
  }
  // Hides the form while the services still exist, since the reference is released only after this
  // body has run.
  ~ServicesHost() {
    if (s) s->SetState(kFormStateVisible, false);
  }
  // Gives null once the form has been freed, and root() and Key() may not be used from then on.
  TServiceForm* form() const { return FormOfServices(s); }
  TFrameControl* root() const { return form()->RootControl.get(); }
  // Goes in at the form rather than at a box, so focus, popups and blocking decide who gets the
  // key.
  void Key(uint16_t code) {
    uint16_t k = code;
    form()->Key(0, k, 2);
  }
};

class DrawFormServices : public apptest::FormFixture {
 protected:
  void SetUp() override {
    apptest::FormFixture::SetUp();
    // Services left over from an earlier test would stop the test here, before it makes its own.
    ASSERT_EQ(FormServicesCount(), 0);
  }
};

class DrawFormServicesX11 : public apptest::FormFixtureX11 {};

TEST_F(DrawFormServicesX11, AControlUpdatedFromAMouseHandlerRepaintsAtTheBracketsEndAndOnlyWhatIsDirty) {
  // The plain drawer keeps a back buffer to read.
  qeltest::ScopedHook<uint8_t> plain(DrawFormAccelerated, 0);
  std::vector<std::string> log;
  ServicesHost host(0, {50, 50, 250, 150}, log, "");
  ASSERT_TRUE(host.s) << "the drawn-form services are the installed factory";
  EXPECT_TRUE(host.s->IsMainForm);
  EXPECT_EQ(GetControlFormServices(host.a), host.s);
  EXPECT_FALSE(host.s->GetState(kFormStateAccelerated));
  host.s->Show();
  EXPECT_EQ(host.root()->Width, 200);
  Pump(200);
  // The window's corner is at (50, 50), so the screen point (70, 70) is (20, 20) in the form,
  // inside box A.
  Xdotool("mousemove 70 70");
  // Paints everything once, so the counts taken next start with nothing dirty.
  host.form()->RepaintAll(nullptr);
  const int paintsA = host.a->Paints, paintsB = host.b->Paints;
  log.clear();
  host.form()->Mouse(kShiftLeft, 20, 20, 1, 1);
  // The press schedules an update, and that update has already run when Mouse returns.
  EXPECT_EQ(log, (std::vector<std::string>{"A:down", "A:update"}));
  // The update bracket opened around the mouse record is closed again; its end is what triggers
  // the paint.
  EXPECT_EQ(host.form()->UpdateCount, 0);
  EXPECT_EQ(host.a->Paints, paintsA + 1);
  // Box B wasn't touched, so its count must not move.
  EXPECT_EQ(host.b->Paints, paintsB);
  auto* drawer = As<TSysDevDrawer>(host.form()->Surface()->Drawer.get());
  ASSERT_TRUE(drawer && drawer->BackBuffer);
  // The bytes are in the order blue, green, red: the pressed box has turned from red to green.
  EXPECT_EQ(drawer->BackBuffer->Row24(20)[20], (TFColor{0, 0xFF, 0}));
  // Column 110 lies in box B, which still has its first colour, blue.
  EXPECT_EQ(drawer->BackBuffer->Row24(20)[110], (TFColor{0xFF, 0, 0}));
  // Ends the press, so no button is left down on the box when the host is torn down.
  host.form()->Mouse(0, 20, 20, 1, 2);
}

TEST_F(DrawFormServicesX11, InactiveServicesIgnoreMouseWheelAndKeysUntilActiveAgain) {
  std::vector<std::string> log;
  ServicesHost host(0, {50, 50, 250, 150}, log, "");
  // Keys go to the focused child, so without this the active round would log no key.
  host.root()->SetFocusedChild(host.a);
  host.s->Show();
  Pump(200);
  Xdotool("mousemove 70 70");
  // The inactive round comes first, so the active one also shows that ignored records leave
  // nothing behind that disturbs later routing.
  for (bool active : {false, true}) {
    SCOPED_TRACE(active);
    host.s->SetActiveState(active);
    log.clear();
    host.form()->Mouse(kShiftLeft, 20, 20, 1, 1);
    host.form()->Mouse(0, 20, 20, 1, 2);
    TWheelDelta wheel = MakeWheelDelta(1, 0);
    host.form()->Wheel(0, 20, 20, wheel);
    host.Key(65);
    const std::vector<std::string> routed{"A:down", "A:update", "A:up", "A:wheel", "A:key65"};
    // The whole log is compared, so one record slipping through while inactive fails the test.
    EXPECT_EQ(log, active ? routed : std::vector<std::string>{});
  }
}

TEST_F(DrawFormServicesX11, APopupTakesTheKeysAndAPressInTheOwnerClosesItBeforeItIsRouted) {
  std::vector<std::string> log;
  ServicesHost owner(0, {50, 50, 250, 150}, log, "O");
  // The prefixes "O" and "P" keep the boxes of the two hosts apart in the shared log.
  ServicesHost popup(5, {400, 400, 600, 500}, log, "P");
  owner.root()->SetFocusedChild(owner.a);
  popup.root()->SetFocusedChild(popup.a);
  owner.s->Show();
  Pump(200);
  ASSERT_TRUE(popup.s->ShowPopup(owner.s));
  EXPECT_FALSE(popup.s->ShowPopup(owner.s)) << "already visible";
  Pump(100);
  // Both directions of the link are checked: the owner lists the popup, and the popup knows its
  // owner.
  ASSERT_EQ(owner.s->Popups, (std::vector<TDrawFormServices*>{popup.s}));
  EXPECT_EQ(popup.s->PopupOwner, owner.s);

  log.clear();
  // The key is given to the owner's form, yet the focused box of the popup receives it.
  owner.Key(65);
  EXPECT_EQ(log, (std::vector<std::string>{"PA:key65"}));

  // A real click in the owner: the popup goes first, then the press reaches the owner's box.
  int popupsAtPress = -1;
  owner.a->OnMouse = [&](TMouseData& m) {
    // The sum is 0 only when the owner's list is empty and the popup is hidden too, both at the
    // moment of the press.
    if (m.Kind == 1) popupsAtPress = owner.s->PopupCount() + popup.s->IsVisible();
  };
  Xdotool("mousemove 70 70 click 1");
  EXPECT_EQ(popupsAtPress, 0);
  EXPECT_FALSE(popup.s->IsVisible());
  EXPECT_EQ(popup.s->PopupOwner, nullptr);
  log.clear();
  // With the popup gone, the same call reaches the owner's own focused box again.
  owner.Key(66);
  EXPECT_EQ(log, (std::vector<std::string>{"OA:key66"}));

  // Hidden by itself, the popup leaves its owner's list and lets go of its shadow.
  ASSERT_TRUE(popup.s->ShowPopup(owner.s));
  // A second reference kept here lets the test look at the shadow after the popup has dropped its
  // own.
  auto shadow = MakeRef<TKvForm>();
  popup.form()->Shadow = shadow;
  shadow->SetVisible(true);
  popup.s->SetState(kFormStateVisible, false);
  EXPECT_EQ(owner.s->PopupCount(), 0);
  EXPECT_EQ(popup.s->PopupOwner, nullptr);
  EXPECT_FALSE(popup.form()->Shadow);
  // Letting go isn't enough: a shadow still held elsewhere must be hidden as well, or it would
  // stay on screen.
  EXPECT_FALSE(shadow->Visible);

  ASSERT_TRUE(popup.s->ShowPopup(owner.s));
  // The result says whether there was something to close, so the second call answers false.
  EXPECT_TRUE(owner.s->ClosePopups());
  EXPECT_FALSE(owner.s->ClosePopups());
  EXPECT_FALSE(popup.s->IsVisible());
}

TEST_F(DrawFormServices, EachKindGetsItsBorderItsIconsAndItsTaskbarButton) {
  // A fresh form supplies the default border and icons, so the table states only what a kind
  // changes.
  const Ref<TKvForm> form = MakeRef<TKvForm>();
  const TKvForm& plain = *form;
  // Kind 1 clears the icon bit 2 and keeps the others, while kind 9 has no rule of its own and
  // gets the same values as kind 0.
  struct Case {
    uint8_t kind;
    uint8_t border, icons;
    bool taskbar;
  } cases[] = {
      {0, plain.BorderStyle, plain.BorderIcons, true}, {1, plain.BorderStyle, uint8_t(plain.BorderIcons & ~2), true},
      {2, 6, plain.BorderIcons, true},                 {3, 6, 1, false},
      {4, plain.BorderStyle, 5, false},                {5, 4, plain.BorderIcons, false},
      {6, 4, plain.BorderIcons, false},                {9, plain.BorderStyle, plain.BorderIcons, true},
  };
  for (const Case& c : cases) {
    Ref<TFormServices> s = AllocFormServices(c.kind, false);
    TServiceForm* f = FormOfServices(s.get());
    ASSERT_TRUE(f);
    // The cast makes a failure print the kind as a number, since a uint8_t would be written as a
    // character.
    EXPECT_EQ(f->BorderStyle, c.border) << int(c.kind);
    EXPECT_EQ(f->BorderIcons, c.icons) << int(c.kind);
    EXPECT_EQ(f->ShowInTaskbar, c.taskbar) << int(c.kind);
    // The form's root and the control of the services are one object, and the form points back to
    // its services.
    EXPECT_EQ(f->RootControl.get(), s->Control);
    EXPECT_EQ(f->Services, s.get());
  }
}

TEST_F(DrawFormServices, RootsOfOneSchemeShareTheirStylesAndNewFormsTakeTheSchemesColour) {
  // Set before the services are made, since their roots take the scheme from this index; the hook
  // restores it at the end.
  qeltest::ScopedHook<uint8_t> dark(ColorSchemeIndex, 1);
  Ref<TFormServices> first = AllocFormServices(0, false), second = AllocFormServices(3, false);
  TRootControl* a = FormOfServices(first.get())->RootControl.get();
  TRootControl* b = FormOfServices(second.get())->RootControl.get();
  EXPECT_EQ(a->SchemeIndex, 1);
  TControlStyles* styles = a->GetStyles();
  ASSERT_TRUE(styles);
  // Comparing pointers shows real sharing, not just equal styles.
  EXPECT_EQ(styles, b->GetStyles());
  EXPECT_EQ(styles->Store.get(), GetStylesStore(1));
  // A control below the root inherits them.
  std::vector<std::string> log;
  auto* box = NewControl<TKeyBox>(b->AddChildFrame(), 0xFF000000u, log, "X");
  EXPECT_EQ(box->GetStyles(), styles);
  uint8_t r, g, bl;
  ASSERT_TRUE(GetWindowColorRGB(r, g, bl));
  // The packed colour has red in bits 16 to 23, green in 8 to 15 and blue in the lowest byte, so
  // 0x102030 would give 0x10, 0x20, 0x30.
  const uint32_t expected = GetStylesStore(1)->BlendColor(0);
  EXPECT_EQ((std::array<uint8_t, 3>{r, g, bl}),
            (std::array<uint8_t, 3>{uint8_t(expected >> 16), uint8_t(expected >> 8), uint8_t(expected)}));
}

// Menu services that only say whether a popup menu is open.
class TFakeMenus : public TMenuServices {
  QEL_CLASS(TFakeMenus, TMenuServices)
  void Popup(int32_t, int32_t, Ref<TMenuDesc>) override {}
  // The answer comes from a plain field, so a test can pretend that a menu is open.
  bool IsPopupOpen() override { return Open; }
  bool Open = false;
};

TEST_F(DrawFormServices, MenuServicesAreMadeOnceAndTheirChangesRepaintTheForm) {
  std::vector<std::string> log;
  ServicesHost host(0, {50, 50, 250, 150}, log, "");
  qeltest::ScopedHook<TMenuServicesFactory> none(MenuServicesFactoryHook, nullptr);
  // The missing result must not be remembered, as the same host gets real menu services further
  // down.
  EXPECT_EQ(host.s->GetMenuServices(), nullptr) << "no factory installed";
  // Static variables, because the factory lambda has no captures and couldn't reach locals.
  static int made = 0;
  static TControlStyles* stylesGiven = nullptr;
  // Set again here, since a static keeps its value when the test is run repeatedly in one process.
  made = 0;
  qeltest::ScopedHook<TMenuServicesFactory> factory(
      MenuServicesFactoryHook, [](TWindowHandle, TControlStyles* styles) -> Ref<TMenuServices> {
        ++made;
        stylesGiven = styles;
        return MakeRef<TFakeMenus>();
      });
  TMenuServices* menus = host.s->GetMenuServices();
  ASSERT_TRUE(menus);
  EXPECT_EQ(host.s->GetMenuServices(), menus);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(stylesGiven, host.root()->GetStyles());
  static_cast<TFakeMenus*>(menus)->Open = true;
  // An open popup menu counts as a block on the form's input, just like a modal run.
  EXPECT_TRUE(host.s->IsBlocked());

  host.s->Show();
  host.form()->RepaintAll(nullptr);
  const int paints = host.a->Paints;
  // The sender is compared with the form's own menu services; passing another object must repaint
  // nothing.
  host.s->OnMenuServicesChange(host.s);
  EXPECT_EQ(host.a->Paints, paints) << "not its menu services";
  // Fires the event itself, which shows that GetMenuServices has connected it to the form.
  menus->OnChange(menus);
  EXPECT_EQ(host.a->Paints, paints + 1);
}

TEST_F(DrawFormServices, AModalRunBlocksTheOwnersInputAndReturnsTheResultItWasClosedWith) {
  std::vector<std::string> log;
  ServicesHost owner(0, {50, 50, 250, 150}, log, "O");
  ServicesHost dialog(3, {300, 300, 400, 400}, log, "D");
  owner.root()->SetFocusedChild(owner.a);
  owner.s->Show();
  // Holds the steps to run inside the modal loop and keeps what it saw there, as checks after
  // ShowModal would come too late.
  struct Script {
    ServicesHost* Owner;
    ServicesHost* Dialog;
    bool Blocked = false;
    bool DialogVisible = false;
    void Step(void*, int32_t, TRefObject*) {
      Blocked = Owner->s->IsBlocked();
      DialogVisible = Dialog->s->IsVisible();
      // Both the press and the key aim at a box that would log them, so an empty log proves the
      // block.
      Owner->form()->Mouse(kShiftLeft, 20, 20, 1, 1);
      Owner->Key(65);
      // Ends the modal loop; without it ShowModal would not return.
      Dialog->s->CloseWithResult(7);
    }
  } script{&owner, &dialog};
  // Posted before ShowModal, because that call doesn't return until the dialog closes; its own
  // loop then runs the step.
  PostCall(**app_, TCallMethod::Method<&Script::Step>(&script), nullptr, 0);
  EXPECT_EQ(dialog.s->ShowModal(owner.s), 7);
  EXPECT_TRUE(script.Blocked);
  EXPECT_TRUE(script.DialogVisible);
  EXPECT_TRUE(log.empty());
  // The block must end with the modal run, or the owner would stay deaf.
  EXPECT_FALSE(owner.s->IsBlocked());
  EXPECT_FALSE(dialog.s->IsVisible());
}

TEST_F(DrawFormServices, WithAMinimumSizeTheEdgeThatMovedGivesWay) {
  std::vector<std::string> log;
  ServicesHost host(0, {100, 100, 400, 300}, log, "");
  host.s->SetSizeLimit(200, 100);
  // Reads the bounds back instead of using the ones asked for, so the cases start from what the
  // form really has.
  const TRect b = host.form()->Bounds;
  const int32_t w = b.Right - b.Left, h = b.Bottom - b.Top;
  // The cases shrink the form from a size above the minimum, so that has to hold first.
  ASSERT_GE(w, 200);
  ASSERT_GE(h, 100);
  // Dragging the left edge to a width of 150 puts it at Right - 200 while the right edge stays;
  // moving the right edge instead would push the window along.
  struct Case {
    const char* drag;
    TRect proposed;
    TRect expected;
  } cases[] = {
      {"left edge right", {b.Right - 150, b.Top, b.Right, b.Bottom}, {b.Right - 200, b.Top, b.Right, b.Bottom}},
      {"right edge left", {b.Left, b.Top, b.Left + 150, b.Bottom}, {b.Left, b.Top, b.Left + 200, b.Bottom}},
      {"top edge down", {b.Left, b.Bottom - 50, b.Right, b.Bottom}, {b.Left, b.Bottom - 100, b.Right, b.Bottom}},
      {"bottom edge up", {b.Left, b.Top, b.Right, b.Top + 50}, {b.Left, b.Top, b.Right, b.Top + 100}},
      {"large enough", {b.Left, b.Top, b.Left + 250, b.Top + 120}, {b.Left, b.Top, b.Left + 250, b.Top + 120}},
  };
  for (const Case& c : cases) {
    TRect r = c.proposed;
    // The rectangle is corrected in place, so each case works on its own copy.
    host.form()->AdjustBounds(r);
    EXPECT_EQ(r, c.expected) << c.drag;
  }
}

TEST_F(DrawFormServices, CloseQueryKeepsTheFormOnRefusalAndFreesOnlyTheMainForm) {
  std::vector<std::string> log;
  ServicesHost main(0, {50, 50, 250, 150}, log, "M");
  ServicesHost other(3, {300, 300, 400, 400}, log, "D");
  ASSERT_TRUE(main.s->IsMainForm);
  // The query reads this through a reference, so one callable serves all the cases.
  bool answer = false;
  // The handler keeps the address of this lambda, so it must live as long as it is set.
  auto ask = [&](TFormServices*) { return answer; };
  struct Case {
    ServicesHost* host;
    bool withQuery;
    bool answer;
    // 0 keeps the form open, 1 hides it and 2 frees it, as the closes at the end of the test show.
    int32_t action;
  } cases[] = {{&main, true, false, 0}, {&main, true, true, 2}, {&main, false, false, 2},
               {&other, true, false, 0}, {&other, false, false, 1}};
  for (const Case& c : cases) {
    c.host->s->OnCloseQuery = c.withQuery ? TCloseQueryMethod::Callable(&ask) : TCloseQueryMethod{};
    answer = c.answer;
    EXPECT_EQ(GetCloseAction(c.host->form()->Controller()), c.action) << c.host->s->Kind << " " << c.withQuery;
  }
  // Without a query the closes below can't be refused, and no handler is left pointing at a local.
  main.s->OnCloseQuery = {};
  other.s->OnCloseQuery = {};

  // Closing the main form hides it and frees it later; its services then answer without a form.
  other.s->Show();
  other.form()->Close();
  EXPECT_FALSE(other.s->IsVisible());
  // A form that isn't the main one is just hidden and still exists.
  EXPECT_TRUE(other.form());
  main.s->Show();
  main.form()->Close();
  EXPECT_FALSE(main.s->IsVisible());
  // The free is deferred, so the messages have to be handled before the form is gone.
  Pump(50);
  EXPECT_EQ(main.form(), nullptr);
  EXPECT_EQ(main.s->GetCaption(), u"");
  EXPECT_EQ(TFormServices::GetBoundsRect(main.s), kZeroRect);
  EXPECT_FALSE(main.s->ShowPopup(other.s));
  // With no form left the result is not stored, so it stays 0.
  main.s->CloseWithResult(3);
  EXPECT_EQ(main.s->ModalResult, 0);
}

// A client whose own notification counts the calls.
class TCountingClient : public TTextInputClient {
  QEL_CLASS(TCountingClient, TTextInputClient)
  bool ReplaceText(const UString&, int32_t, int32_t) override { return false; }
  UString GetText() override { return {}; }
  int32_t GetTextLength() override { return 0; }
  // Has the signature of a client notification, so it can be called in place of a real one.
  void Own(TTextInputClient*, int32_t, intptr_t) { ++Calls; }
  // Each call builds an equal handler, which lets a test check that the client got its own one
  // back.
  TInputClientHandler OwnHandler() { return TInputClientHandler::Method<&TCountingClient::Own>(this); }
  int Calls = 0;
};

TEST_F(DrawFormServices, InputClientEditsOpenUpdateBracketsAndSwitchingClientsClosesThem) {
  std::vector<std::string> log;
  ServicesHost host(0, {50, 50, 250, 150}, log, "");
  auto first = MakeRef<TCountingClient>(), second = MakeRef<TCountingClient>();
  // Set before the client is handed over, since the services put their own handler in front and
  // must later restore this one.
  first->Handler = first->OwnHandler();
  second->Handler = second->OwnHandler();
  host.s->SetInputClient(first.get());
  EXPECT_EQ(host.s->GetInputClient(), first.get());

  // Brackets is the count expected after the step: begins nest up to 2, one end takes it to 1, and
  // a selection change leaves it alone.
  struct Step {
    TTextInputClient* client;
    int32_t kind;
    int32_t brackets;
  } steps[] = {{first.get(), kInputKeyBegin, 1}, {first.get(), kInputKeyBegin, 2}, {first.get(), kInputKeyEnd, 1},
               {first.get(), kInputSelectionChanged, 1}};
  for (const Step& s : steps) {
    EXPECT_TRUE(Notify(s.client, s.kind));
    EXPECT_EQ(host.form()->UpdateCount, s.brackets) << s.kind;
  }
  EXPECT_EQ(first->Calls, 4) << "the client's own notification still hears every call";

  // The first client leaves with one bracket still open; the switch has to close it, or the form
  // would stay in update and not repaint.
  host.s->SetInputClient(second.get());
  EXPECT_EQ(host.form()->UpdateCount, 0);
  EXPECT_EQ(host.s->ClientUpdateDepth, 0);
  EXPECT_EQ(first->Handler, first->OwnHandler());
  Notify(second.get(), kInputKeyBegin);
  EXPECT_EQ(host.form()->UpdateCount, 1);
  // An end from a client that is no longer current closes nothing.
  Notify(first.get(), kInputKeyEnd);
  // The count belongs to the second client now, so a late end from the first must not take its
  // bracket away.
  EXPECT_EQ(host.form()->UpdateCount, 1);
  host.s->SetInputClient(nullptr);
  // Removing the client closes its open bracket too, without waiting for an end.
  EXPECT_EQ(host.form()->UpdateCount, 0);
  EXPECT_EQ(second->Handler, second->OwnHandler());
  EXPECT_EQ(second->Calls, 1);
}

TEST(DrawFormShadow, TheShadowBitmapRisesSmoothlyFromEveryEdgeAndIsHollowInside) {
  // The band is 8 pixels wide on each side of the 20 x 20 bitmap, so just columns and rows 8 to 11
  // are inside.
  Ref<TDirectBitmap> bitmap = CreateShadowBitmap(20, 20, 8, 0xFF102030u);
  auto pixel = [&](int32_t x, int32_t y) { return reinterpret_cast<const TFColorA*>(bitmap->RowBytes(y))[x]; };
  // Alpha is 127 halfway through the band, at column 4 or 15. At column 7 it is 247, where a
  // straight line would give 7 * 255 div 8 = 223. The corner value 238 agrees with both edges
  // multiplied: 247 * 246 div 255.
  struct Case {
    int32_t x, y;
    uint8_t alpha;
  } cases[] = {
      {0, 0, 0},    {0, 10, 0},     {4, 10, 127},  {15, 10, 127}, {7, 10, 247},  {12, 10, 247},
      {10, 7, 246}, {10, 12, 246},  {10, 0, 0},    {10, 19, 0},   {7, 7, 238},   {10, 10, 0},
  };
  for (const Case& c : cases) {
    const TFColorA p = pixel(c.x, c.y);
    EXPECT_EQ(p.A, c.alpha) << c.x << "," << c.y;
    if (c.alpha) {
      // The colour keeps its full value at each alpha, so the pixels are not premultiplied; the
      // bytes run blue, green, red, alpha.
      EXPECT_EQ(p, (TFColorA{0x30, 0x20, 0x10, c.alpha})) << c.x << "," << c.y;
    }
  }
  EXPECT_EQ(pixel(10, 10), (TFColorA{0, 0, 0, 0})) << "the inside stays as made";

  // With a band of 0 there is no ramp, and the bitmap is opaque throughout.
  Ref<TDirectBitmap> solid = CreateShadowBitmap(3, 2, 0, 0xFF000000u);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(reinterpret_cast<const TFColorA*>(solid->RowBytes(y))[x].A, 255);

  // A popup squeezed to nothing still gets a shadow rather than a failure or a wild allocation.
  for (auto [w, h] : {std::pair{0, 5}, std::pair{-4, -4}, std::pair{1, 1}}) EXPECT_TRUE(CreateShadowBitmap(w, h, 8, 0));
}

TEST_F(DrawFormServices, ADesktopSwitchRepaintsTheControls) {
  std::vector<std::string> log;
  ServicesHost host(0, {50, 50, 250, 150}, log, "");
  host.s->Show();
  host.form()->RepaintAll(nullptr);
  const int paintsA = host.a->Paints, paintsB = host.b->Paints;
  // The call names no form, so it has to find the shown one by itself.
  DesktopSwitched();
  EXPECT_EQ(host.a->Paints, paintsA + 1);
  EXPECT_EQ(host.b->Paints, paintsB + 1);
}

}  // namespace
