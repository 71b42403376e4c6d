#include "controls/kvFrameComboBox.h"

#include <gtest/gtest.h>

#include "app/FrameFormFixtures.h"
// After the form fixtures: the control fixtures need the frame controls declared first.
#include "ControlTestSupport.h"
#include "app/kvDrawFormServices.h"
#include "common/ScopedHook.h"
#include "controls/kvStdFrameControls.h"

using namespace qel;

namespace {

// An application runs, but the control's root belongs to no form.
struct ComboHelper : apptest::FormFixture {
  void SetUp() override {
    apptest::FormFixture::SetUp();
    root = MakeRef<qeltest::TStyledRoot>(device->CreateRootFrame(),
                                         MakeRef<TControlStyles>(qeltest::BuiltInStore(false).get(), 96.0, 96.0));
    root->SetSize(400, 300);
  }
  void TearDown() override {
    root.reset();
    apptest::FormFixture::TearDown();
  }
  bool Key(uint16_t code, uint8_t state = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = 1;
    key->Code = code;
    key->State = state;
    root->DispatchKey(*key);
    return key->Handled;
  }
  Ref<qeltest::TFixedTextDevice> device = MakeRef<qeltest::TFixedTextDevice>();
  Ref<qeltest::TStyledRoot> root;
};

}  // namespace

TEST_F(ComboHelper, AControlOnNoFormStepsButItsListStaysClosed) {
  TFrameButton* button = CreateButtonHook(root->AddChildFrame(), u"combo");
  button->GetCaption()->SetText(u"b");
  TComboHelper* helper = GetComboHelper(nullptr, button, false);
  for (const char16_t* s : {u"a", u"b", u"c"}) helper->Strings->Add(s);
  root->SetFocusedChild(button);
  TFrameControl::SetActive(root.get(), true);
  ASSERT_TRUE(button->Active);
  EXPECT_TRUE(Key(40));
  EXPECT_EQ(button->GetCaption()->Text, u"c");
  EXPECT_TRUE(Key(40, 4)) << "Alt+Down";
  EXPECT_FALSE(helper->IsOpen());
  EXPECT_FALSE(button->Pushed);
  EXPECT_TRUE(Key(36));
  EXPECT_EQ(button->GetCaption()->Text, u"a");
}

namespace {

uint32_t g_now = 0;
uint32_t FakeTick() { return g_now; }

constexpr uint16_t kDown = 40, kReturn = 13;

// The helper on a button of a real form over the offscreen window driver: its list opens in a
// popup form of its own, and keys and presses go to the owner form as the window would hand
// them over.
struct ComboOnForm : apptest::FormFixture {
  void SetUp() override {
    apptest::FormFixture::SetUp();
    g_now = 5000;
    GetScreen()->RefreshMonitors();
    services = AllocFormServices(0, false);
    services->SetBounds({100, 100, 500, 400});
    button = CreateButtonHook(services->Control->AddChildFrame(), u"combo");
    button->SetWidthMode(0);
    button->SetBoundsRect({20, 20, 220, 46});
    button->GetCaption()->SetText(u"Beta");
    helper = GetComboHelper(nullptr, button, false);
    for (const char16_t* s : {u"Alpha", u"Beta", u"-", u"Gamma", u"Garnet", u"Delta"}) helper->Strings->Add(s);
    services->Show();
    services->SetActiveState(true);
    TFrameControl::SetFocus(button);
  }
  void TearDown() override {
    if (helper) helper->ClosePopup();
    if (services) services->SetState(kFormStateVisible, false);
    services.reset();
    apptest::FormFixture::TearDown();
  }
  TServiceForm* Form() const { return FormOfServices(services.get()); }
  void KeyDown(uint16_t code, uint8_t shift = 0) {
    uint16_t key = code;
    Form()->Key(shift, key, 1);
  }
  // Return chooses through the character its key makes, after the key itself.
  void Return() {
    KeyDown(kReturn);
    uint16_t key = kReturn;
    Form()->Key(0, key, 2);
  }
  // A press of the left button on the button, as the owner's window reports it.
  void PressOnButton() {
    const TPoint p = button->ClientToScreen(50, 10), origin = services->Control->ClientToScreen(0, 0);
    Form()->Mouse(kShiftLeft, p.X - origin.X, p.Y - origin.Y, 1, 1);
  }
  bool Shown() const { return helper->Popup && helper->Popup->IsShown(); }
  TFrameListItem* Focused() const { return helper->Popup->GetList()->GetFocusedItem(); }
  UString Text() const { return button->GetCaption()->Text; }

  qeltest::ScopedHook<TComboTickFunc> tick{ComboTick, &FakeTick};
  Ref<TFormServices> services;
  TFrameButton* button = nullptr;
  TComboHelper* helper = nullptr;
};

}  // namespace

TEST_F(ComboOnForm, EscClosesTheListAndRestoresTheTextItOpenedWith) {
  // Each move shows its string, so the text differs from the one shown when the list opened.
  helper->CommitOnMove = true;
  KeyDown(kDown, kShiftAlt);
  ASSERT_TRUE(Shown());
  TFrameList* list = helper->Popup->GetList();
  EXPECT_EQ(Focused(), list->GetItem(1));
  KeyDown(kDown);
  KeyDown(kDown);
  ASSERT_EQ(Focused(), list->GetItem(4)) << "past the divider";
  ASSERT_EQ(Text(), u"Garnet");
  EXPECT_EQ(helper->Text, u"") << "a move commits nothing";
  KeyDown(kVkEscape);
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(helper->IsOpen());
  EXPECT_EQ(Text(), u"Beta");
  EXPECT_EQ(helper->Text, u"Beta");
  EXPECT_FALSE(button->Pushed);
  // Return, by contrast, keeps the string moved to.
  g_now += 1000;
  KeyDown(kDown, kShiftAlt);
  ASSERT_TRUE(Shown());
  KeyDown(kDown);
  Return();
  EXPECT_FALSE(Shown());
  EXPECT_EQ(Text(), u"Gamma");
  EXPECT_EQ(helper->Text, u"Gamma");
}

TEST_F(ComboOnForm, AClickThatClosesTheListOpensItAgainOnlyFrom200MsAfterTheClose) {
  // A press anywhere in the owner closes its popups; the click of that press on the combo comes
  // with the release, some milliseconds later. The offscreen driver has no pointer, so the form
  // routes no press to a control: the release's click is the button's own Click().
  struct Case {
    uint32_t releaseAfter;
    bool opens;
  } cases[] = {{0, false}, {120, false}, {199, false}, {200, true}, {450, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("release " + std::to_string(c.releaseAfter) + " ms after the press");
    g_now += 10000;
    button->Click();
    ASSERT_TRUE(Shown()) << "a click opens the list";
    EXPECT_TRUE(button->Pushed);
    PressOnButton();
    ASSERT_FALSE(Shown()) << "the press closes it";
    EXPECT_EQ(helper->LastClosed, g_now);
    g_now += c.releaseAfter;
    button->Click();
    EXPECT_EQ(Shown(), c.opens);
    EXPECT_EQ(button->Pushed, c.opens);
    helper->ClosePopup();
  }
}
