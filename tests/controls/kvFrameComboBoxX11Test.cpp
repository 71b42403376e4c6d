// Combo helpers on a real drawn form under a private X server: stepping with keys and the wheel
// without opening, Alt+Down and clicks opening the list, Esc restoring the text, the reopen
// guard after a closing click, dividers, and letters typed into the open list.
#include <gtest/gtest.h>

#include "ControlsX11Support.h"
// After the form fixtures: the control fixtures need the frame controls declared first.
#include "ControlTestSupport.h"
#include "app/zuScreen.h"
#include "common/ScopedHook.h"
#include "controls/kvCommFrameControls.h"
#include "controls/kvFrameComboBox.h"
#include "controls/kvStdFrameControls.h"
#include "app/winForms.h"
#include "platform/win/win.h"

#include <SDL.h>
#include <SDL_syswm.h>
// Last: Xlib's macros (None, Status, ...) would rename what the headers above declare.
#include <X11/Xlib.h>

using namespace qel;

namespace {

uint32_t g_now = 5000;
uint32_t FakeTick() { return g_now; }

unsigned long XWindowOfSdl(SDL_Window* sdl) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

unsigned long XWindowOf(TFormServices* services) {
  TServiceForm* form = services ? FormOfServices(services) : nullptr;
  auto* win = form ? As<TWinFormController>(form->Controller()) : nullptr;
  return XWindowOfSdl(win && win->Handle ? static_cast<SDL_Window*>(plat::SdlWindowOf(win->Handle)) : nullptr);
}

// Where the server shows a form's window, and whether it shows it at all.
bool ServerPlace(Display* d, TFormServices* services, int& x, int& y, int& w, int& h, bool& viewable) {
  const unsigned long window = XWindowOf(services);
  XWindowAttributes a;
  Window child = 0;
  if (!d || !window || !XGetWindowAttributes(d, window, &a) ||
      !XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child))
    return false;
  w = a.width;
  h = a.height;
  viewable = a.map_state == IsViewable;
  return true;
}

Display* StateConnection() {
  static Display* const d = XOpenDisplay(nullptr);
  return d;
}

// A form's bounds as the form holds them and as the server shows its window.
std::string Geometry(const char* name, TFormServices* services) {
  const TRect b = TFormServices::GetBoundsRect(services);
  std::string out = std::string(name) + " form (" + std::to_string(b.Left) + "," + std::to_string(b.Top) + ")-(" +
                    std::to_string(b.Right) + "," + std::to_string(b.Bottom) + ")";
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
  if (ServerPlace(StateConnection(), services, x, y, w, h, viewable))
    out += ", server (" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(w) + "x" +
           std::to_string(h) + (viewable ? " shown" : " not shown");
  return out;
}

// Counts a control's clicks: the release of a press on a button is handled once its click is.
class TClickCounter : public TEventHandler {
  QEL_CLASS(TClickCounter, TEventHandler)
  void HandleEvent(TRefObject*, int32_t param, TRefObject*) override {
    if (param == kCtrlEvClick) ++Count;
  }
  int Count = 0;
};

// Every step sends its input with XdotoolHandled, which returns once the program has handled all
// the command made the server send, and then waits on the state the step needs; the fake clock
// moves only after that, so no click can be judged at a time it was not made at.
class ComboX11 : public apptest::FormFixtureX11 {
 protected:
  ComboX11() : tick_(ComboTick, &FakeTick) { g_now = 5000; }

  void Open() {
    GetScreen()->RefreshMonitors();
    services_ = AllocFormServices(0, false);
    services_->SetBounds({100, 100, 500, 400});
    TFrameControl* root = services_->Control;
    button_ = CreateButtonHook(root->AddChildFrame(), u"combo");
    button_->SetWidthMode(0);
    button_->SetBoundsRect({20, 20, 220, 46});
    button_->GetCaption()->SetText(u"Beta");
    other_ = CreateButtonHook(root->AddChildFrame(), u"other");
    other_->GetCaption()->SetText(u"Other");
    other_->SetPos(20, 200);
    helper_ = GetComboHelper(nullptr, button_, true);
    for (const char16_t* s : {u"Alpha", u"Beta", u"-", u"Gamma", u"Garnet", u"Delta"}) helper_->Strings->Add(s);
    TFrameControl::GetEvents(button_)->Subscribe(kCtrlEvClick, clicks_.get());
    // Where an earlier test left the pointer, the list could open under it and hot tracking
    // would move its focus.
    XdotoolHandled("mousemove 600 600");
    services_->Show();
    services_->SetActiveState(true);
    TFrameControl::SetFocus(button_);
    // The window is given the focus as it is shown, but the server reports that when it gets to
    // it; the owner's activation closes its popups, and a list opened before SDL knows where the
    // focus is keeps it: the focus must be in before a list opens.
    EXPECT_TRUE(PumpUntil([this] { return OwnerHasKeyboard(); })) << "the owner has the keyboard" << State();
    HandleSent();
  }
  void TearDown() override {
    clicks_.reset();
    if (helper_) helper_->ClosePopup();
    if (services_) services_->SetState(kFormStateVisible, false);
    services_.reset();
    Pump(50);
    apptest::FormFixtureX11::TearDown();
  }
  UString Text() const { return button_->GetCaption()->Text; }
  // Keys go to the window with the keyboard focus: the owner's, which hands them to its open list.
  void Keys(const std::string& keys) {
    EXPECT_TRUE(PumpUntil([this] { return OwnerHasKeyboard(); })) << "the owner has the keyboard before " << keys
                                                                  << State();
    HandleSent();
    XdotoolHandled("key --delay 30 " + keys);
  }
  // A warp and then a small glide, as a mouse moves: the list's hot tracking follows device
  // motion, which a warp does not make.
  void PointAt(TFrameControl* c, int32_t x, int32_t y) {
    const TPoint p = c->ClientToScreen(x, y);
    XdotoolHandled("mousemove " + std::to_string(p.X - 3) + " " + std::to_string(p.Y));
    XdotoolHandled("mousemove_relative -- 3 0");
  }
  void Click() { XdotoolHandled("click 1"); }
  // The button's clicks have come to n: the release of its last press is handled.
  bool ClicksAfterAll(int n) { return PumpUntil([&] { return clicks_->Count == n; }); }
  bool Shown() const { return helper_->Popup && helper_->Popup->IsShown(); }
  bool HiddenAfterAll() { return PumpUntil([this] { return !Shown(); }); }
  TFrameListItem* Focused() const { return helper_->Popup->GetList()->GetFocusedItem(); }
  // The server's keyboard focus is on the owner's window and SDL has taken it in.
  bool OwnerHasKeyboard() const {
    Display* d = StateConnection();
    const unsigned long owner = XWindowOf(services_.get());
    Window focus = 0;
    int revert = 0;
    if (!d || !owner || !XGetInputFocus(d, &focus, &revert)) return false;
    return focus == owner && XWindowOfSdl(SDL_GetKeyboardFocus()) == owner;
  }
  // The list is shown where its form says it is: clicks aimed by the form's bounds land on it.
  bool ListPlaced() const {
    if (!Shown()) return false;
    const TRect b = TFormServices::GetBoundsRect(helper_->PopupServices.get());
    int x = 0, y = 0, w = 0, h = 0;
    bool viewable = false;
    return ServerPlace(StateConnection(), helper_->PopupServices.get(), x, y, w, h, viewable) && viewable &&
           x == b.Left && y == b.Top && w == b.Right - b.Left && h == b.Bottom - b.Top;
  }
  // An open list, shown where its bounds say, with the keyboard still on the owner.
  bool OpenAndPlaced() { return PumpUntil([this] { return ListPlaced() && OwnerHasKeyboard(); }); }
  // Where the windows, the focus and the list stood: the failure messages of these tests say that
  // too, since what they check goes through a window system.
  std::string State() const {
    Display* d = StateConnection();
    std::string out = "\n  " + Geometry("owner", services_.get());
    if (helper_ && helper_->PopupServices) out += "\n  " + Geometry("list", helper_->PopupServices.get());
    Window focus = 0;
    int revert = 0;
    if (d) XGetInputFocus(d, &focus, &revert);
    const unsigned long owner = XWindowOf(services_.get());
    const unsigned long list = helper_ ? XWindowOf(helper_->PopupServices.get()) : 0;
    const auto name = [&](unsigned long w) {
      return w == 0 ? std::string("none") : w == owner ? std::string("owner") : w == list ? std::string("list") : std::to_string(w);
    };
    const unsigned long sdlFocusX = XWindowOfSdl(SDL_GetKeyboardFocus());
    TFrameList* l = helper_ && helper_->Popup ? helper_->Popup->GetList() : nullptr;
    TFrameListItem* f = l ? l->GetFocusedItem() : nullptr;
    out += "\n  keyboard focus: server " + name(focus) + ", SDL " + name(sdlFocusX) + "; list " +
           (Shown() ? "shown" : "hidden") + ", focused item " + (f ? std::to_string(f->ItemIndex) : std::string("none")) +
           "; text \"" + UToUtf8(Text()) + "\"; pushed " + (button_->Pushed ? "yes" : "no") + "; clicks " +
           std::to_string(clicks_ ? clicks_->Count : -1) + "; closed at " +
           (helper_->HasClosed ? std::to_string(helper_->LastClosed) : std::string("never")) + ", now " +
           std::to_string(g_now);
    return out;
  }
  // The focused item once it is the expected one, or whatever it is after the wait.
  TFrameListItem* FocusedAfterAll(TFrameListItem* expected) {
    PumpUntil([&] { return Focused() == expected; }, 3000);
    return Focused();
  }

  qeltest::ScopedHook<TComboTickFunc> tick_;
  Ref<TClickCounter> clicks_ = MakeRef<TClickCounter>();
  Ref<TFormServices> services_;
  TFrameButton* button_ = nullptr;
  TFrameButton* other_ = nullptr;
  TComboHelper* helper_ = nullptr;
};

}  // namespace

TEST_F(ComboX11, KeysAndTheWheelStepWithoutOpeningAndSkipDividers) {
  Open();
  EXPECT_EQ(GetComboHelper(nullptr, button_, true), helper_) << "one helper per control";
  ASSERT_TRUE(helper_->Icon);
  EXPECT_EQ(helper_->Icon->GetBoundsRect(), (TRect{200 - 7 - 8 + 0, 11, 200 - 8, 15}));
  struct Case {
    const char* keys;
    const char16_t* text;
  } cases[] = {
      {"Down", u"Gamma"}, {"Up", u"Beta"}, {"End", u"Delta"}, {"Home", u"Alpha"},
      {"Up", u"Alpha"}, {"Next", u"Garnet"}, {"Prior", u"Alpha"},
  };
  for (const Case& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(Text(), c.text) << c.keys;
    EXPECT_FALSE(Shown()) << c.keys;
  }
  // A text that is no string of the list: Down takes the first string from FirstIndex.
  button_->GetCaption()->SetText(u"Nothing");
  helper_->FirstIndex = 1;
  Keys("Down");
  EXPECT_EQ(Text(), u"Beta");
  // The wheel steps too: towards the user to the next string.
  PointAt(button_, 50, 10);
  XdotoolHandled("click 5");
  EXPECT_EQ(Text(), u"Gamma");
  XdotoolHandled("click 4");
  EXPECT_EQ(Text(), u"Beta");
  EXPECT_FALSE(Shown());
}

TEST_F(ComboX11, AltDownOpensEscRestoresAndReturnChooses) {
  Open();
  // Moving through the list shows each string, so that Esc has a text to restore.
  helper_->CommitOnMove = true;
  Keys("alt+Down");
  ASSERT_TRUE(OpenAndPlaced()) << State();
  TFrameList* list = helper_->Popup->GetList();
  ASSERT_EQ(list->GetCount(), 6);
  EXPECT_TRUE(As<TDivItem>(list->GetItem(2))) << "the string \"-\" is a divider";
  EXPECT_EQ(FocusedAfterAll(list->GetItem(1)), list->GetItem(1)) << "the shown text's item" << State();
  EXPECT_GE(helper_->Popup->Width, button_->Width);
  const TRect popup = TFormServices::GetBoundsRect(helper_->PopupServices.get());
  const TPoint below = button_->ClientToScreen(0, button_->Height);
  EXPECT_EQ(popup.Left, below.X) << State();
  EXPECT_EQ(popup.Top, below.Y) << State();
  EXPECT_TRUE(button_->Pushed) << "pressed while open" << State();
  Keys("Down Down");
  EXPECT_EQ(FocusedAfterAll(list->GetItem(4)), list->GetItem(4)) << "the divider is skipped" << State();
  EXPECT_EQ(Text(), u"Garnet") << State();
  Keys("Escape");
  EXPECT_TRUE(HiddenAfterAll()) << State();
  EXPECT_EQ(Text(), u"Beta") << "the text from before the list opened" << State();
  EXPECT_EQ(helper_->Text, u"Beta");
  EXPECT_FALSE(button_->Pushed) << State();
  g_now += 500;
  Keys("alt+Down");
  ASSERT_TRUE(OpenAndPlaced()) << "opened again" << State();
  EXPECT_EQ(FocusedAfterAll(list->GetItem(1)), list->GetItem(1)) << State();
  Keys("Down");
  EXPECT_EQ(FocusedAfterAll(list->GetItem(3)), list->GetItem(3)) << State();
  EXPECT_EQ(helper_->Text, u"Beta") << "a move commits nothing";
  Keys("Return");
  EXPECT_TRUE(HiddenAfterAll()) << State();
  EXPECT_EQ(Text(), u"Gamma") << State();
  EXPECT_EQ(helper_->Text, u"Gamma");
}

TEST_F(ComboX11, AClickThatClosesTheListDoesNotReopenIt) {
  Open();
  PointAt(button_, 50, 10);
  Click();
  ASSERT_TRUE(ClicksAfterAll(1)) << State();
  ASSERT_TRUE(OpenAndPlaced()) << State();
  EXPECT_TRUE(button_->Pushed) << "pressed while open" << State();
  // The press closes the list; its release clicks the button at the same moment, and that click
  // leaves the list closed. Both are handled before the clock moves on.
  Click();
  ASSERT_TRUE(ClicksAfterAll(2)) << State();
  EXPECT_FALSE(Shown()) << State();
  EXPECT_EQ(helper_->LastClosed, g_now) << "closed by the press" << State();
  EXPECT_FALSE(button_->Pushed) << State();
  g_now += 250;
  Click();
  ASSERT_TRUE(ClicksAfterAll(3)) << State();
  ASSERT_TRUE(OpenAndPlaced()) << "opened again" << State();
  // A click on a divider chooses nothing.
  TFrameListItem* divider = helper_->Popup->GetList()->GetItem(2);
  PointAt(divider, 20, divider->Height / 2);
  Click();
  EXPECT_TRUE(Shown()) << State();
  TFrameListItem* delta = helper_->Popup->GetList()->GetItem(5);
  PointAt(delta, 20, delta->Height / 2);
  EXPECT_EQ(FocusedAfterAll(delta), delta) << "hot tracking" << State();
  Click();
  EXPECT_TRUE(HiddenAfterAll()) << State();
  EXPECT_EQ(Text(), u"Delta") << State();
}

TEST_F(ComboX11, LettersTypedWithinASecondSearchTogether) {
  Open();
  Keys("alt+Down");
  ASSERT_TRUE(OpenAndPlaced()) << State();
  TFrameList* list = helper_->Popup->GetList();
  Keys("g");
  EXPECT_EQ(FocusedAfterAll(list->GetItem(3)), list->GetItem(3)) << State();
  g_now += 300;
  Keys("a r");
  EXPECT_EQ(FocusedAfterAll(list->GetItem(4)), list->GetItem(4)) << "\"gar\" is Garnet" << State();
  g_now += 1001;
  Keys("d");
  EXPECT_EQ(FocusedAfterAll(list->GetItem(5)), list->GetItem(5)) << "after a pause the search starts again" << State();
  EXPECT_EQ(Text(), u"Beta") << "typing alone commits nothing" << State();
  Keys("Return");
  EXPECT_TRUE(HiddenAfterAll()) << State();
  EXPECT_EQ(Text(), u"Delta") << State();
}

TEST(ComboPrefix, FindsTheFirstStringFromStartThatBeginsWithTheTextIgnoringCase) {
  auto strings = MakeRef<TStringList>();
  for (const char16_t* s : {u"Straße", u"Gamma", u"gar", u"Garnet", u"ÉCOLE"}) strings->Add(s);
  struct Case {
    const char16_t* text;
    int32_t start, found;
  } cases[] = {
      {u"ga", 0, 1}, {u"GAR", 0, 2}, {u"garn", 0, 3}, {u"gar", 3, 3}, {u"école", 0, 4},
      {u"", 2, 2}, {u"garnets", 0, -1}, {u"ga", 9, -1}, {u"ga", -3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.text) + " from " + std::to_string(c.start));
    EXPECT_EQ(FindItemByPrefix(strings.get(), c.text, c.start), c.found);
  }
}
