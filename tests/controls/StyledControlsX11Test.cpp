// The styled controls on a real drawn form under a private X server, driven with real keys and
// clicks, and pictures of the form in both schemes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/FrameFormFixtures.h"
#include "app/kvDrawFormServices.h"
#include "app/kvDrawers.h"
#include "app/kvFormServices.h"
#include "common/ScopedHook.h"
#include "controls/kvStyledButton.h"
#include "controls/kvStyledCheckBox.h"
#include "controls/kvStyledRadioButton.h"
#include "controls/kvStyledSpeedButton.h"
#include "imaging/SysBitmap.h"
#include "qelfx/PngFile.h"

using namespace qel;

namespace {

constexpr int32_t kFormX = 50, kFormY = 50;

// Collects the names of clicked controls in the order of their click events, so a test can compare
// both who fired and how often.
class TClickLog : public TEventHandler {
  QEL_CLASS(TClickLog, TEventHandler)
  void Listen(TFrameControl* c) { TFrameControl::GetEvents(c)->Subscribe(kCtrlEvClick, this); }
  void HandleEvent(TRefObject* sender, int32_t, TRefObject*) override {
    std::string name = UToUtf8(TFrameControl::GetName(As<TFrameControl>(sender)));
    // A speed button also reports which part was clicked, as in "sb:2".
    if (auto* sb = As<TFrameSpeedButton>(sender)) name += ":" + std::to_string(sb->ClickPart);
    Clicks.push_back(name);
  }
  // Hands over the log and empties it, so each check sees only the clicks since the last one.
  std::vector<std::string> Take() { return std::exchange(Clicks, {}); }
  std::vector<std::string> Clicks;
};

// A test calls Open first, then adds its controls, then calls ShowForm. Button and Mark need the
// root control and the click log that Open makes, and the pointer and key helpers need the form on
// the screen.
class StyledControlsX11 : public apptest::FormFixtureX11 {
 protected:
  // A borderless form at (50, 50) of the scheme, shown and active.
  void Open(uint8_t scheme, int32_t w, int32_t h) {
    // The scheme index is replaced only until Open returns, so the form services are created under
    // the wanted scheme while controls added later run with the old value back in place.
    qeltest::ScopedHook<uint8_t> schemeHook(ColorSchemeIndex, scheme);
    services_ = AllocFormServices(0, false);
    s_ = As<TDrawFormServices>(services_.get());
    ASSERT_TRUE(s_);
    form()->SetBorderStyle(0);
    s_->SetBounds({kFormX, kFormY, kFormX + w, kFormY + h});
    clicks_ = MakeRef<TClickLog>();
  }
  // The event loop runs between showing and activating, so the window system can handle the new
  // window before it is asked to activate it.
  void ShowForm() {
    s_->Show();
    Pump(300);
    s_->SetActiveState(true);
  }
  // Hides the form while its services still exist, then drops the log and the services, and pumps
  // once more before the base fixture takes down what it set up.
  void TearDown() override {
    if (s_) s_->SetState(kFormStateVisible, false);
    clicks_.reset();
    services_.reset();
    Pump(50);
    apptest::FormFixtureX11::TearDown();
  }
  TServiceForm* form() const { return FormOfServices(s_); }
  TRootControl* root() const { return form()->RootControl.get(); }

  // Makes the button through the program's hook, as a form would. The cast is unchecked and relies
  // on the styled button's hook being installed.
  TStyledButton* Button(const char16_t* name, const char16_t* text, int32_t x, int32_t y) {
    auto* b = static_cast<TStyledButton*>(CreateButtonHook(root()->AddChildFrame(), name));
    b->GetCaption()->SetText(text);
    b->SetPos(x, y);
    clicks_->Listen(b);
    return b;
  }
  // T chooses the hook: TStyledCheckBox takes the check box one, and every other type the radio
  // button one. The parent matters for radio buttons, which are grouped under it.
  template <class T>
  T* Mark(TFrameControl* parent, const char16_t* name, const char16_t* text, int32_t x, int32_t y) {
    T* c;
    if constexpr (std::is_same_v<T, TStyledCheckBox>) {
      c = static_cast<T*>(CreateCheckBoxHook(parent->AddChildFrame(), name));
    } else {
      c = static_cast<T*>(CreateRadioButtonHook(parent->AddChildFrame(), name));
    }
    c->GetCaption()->SetText(text);
    c->SetPos(x, y);
    clicks_->Listen(c);
    return c;
  }
  // The pointer glides onto the control's point (in control coordinates), as a mouse moves.
  void PointAt(TFrameControl* c, int32_t x, int32_t y) {
    // Warps to 3 pixels left of the target and glides the rest, so the pointer ends on the exact
    // point and the control sees movement on the way.
    const TPoint p = c->ClientToScreen(x, y);
    Xdotool("mousemove " + std::to_string(p.X - 3) + " " + std::to_string(p.Y));
    Glide(3, 0);
  }
  void Keys(const std::string& keys) { Xdotool("key --delay 30 " + keys); }

  Ref<TFormServices> services_;
  TDrawFormServices* s_ = nullptr;
  Ref<TClickLog> clicks_;
};

}  // namespace

TEST_F(StyledControlsX11, EnterClicksTheFocusedOrDefaultButtonAndEscTheCancelButton) {
  Open(0, 320, 120);
  TStyledButton* ok = Button(u"ok", u"&OK", 10, 70);
  TStyledButton* cancel = Button(u"cancel", u"Cancel", 110, 70);
  // A single & marks the access key and is not shown, while && stands for one visible ampersand;
  // the caption texts checked below show both.
  TStyledButton* save = Button(u"save", u"&Save && Exit", 210, 70);
  auto* box = Mark<TStyledCheckBox>(root(), u"box", u"&Remember", 10, 10);
  ok->SetDefault(true);
  cancel->SetCancel(true);
  ShowForm();
  EXPECT_EQ(save->Caption->Text, u"Save & Exit");
  EXPECT_EQ(box->Caption->Text, u"Remember");
  PointAt(box, 5, box->Height / 2);
  Xdotool("click 1");
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"box"}));
  EXPECT_EQ(root()->DeepestFocused(), box);
  // The click left the focus on the check box, which does not use Enter, so the key goes to the
  // default button. Once cancel has the focus, Enter clicks that instead of the default.
  Keys("Return");
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"ok"}));
  TFrameControl::SetFocus(cancel);
  Keys("Return");
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"cancel"}));
  TFrameControl::SetFocus(box);
  Keys("Escape");
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"cancel"}));
}

TEST_F(StyledControlsX11, TabEntersARadioGroupAtItsCheckedMemberAndArrowsMoveAndCheck) {
  Open(0, 320, 160);
  TStyledButton* first = Button(u"first", u"First", 10, 10);
  // The radio buttons get a parent of their own, apart from the push button that Tab starts from.
  auto* group = NewControl<TFrameControl>(root()->AddChildFrame());
  group->SetBoundsRect({10, 50, 300, 150});
  auto* a = Mark<TStyledRadioButton>(group, u"a", u"Alpha", 0, 0);
  auto* b = Mark<TStyledRadioButton>(group, u"b", u"Beta", 0, 30);
  auto* c = Mark<TStyledRadioButton>(group, u"c", u"Gamma", 0, 60);
  b->SetChecked(true);
  ShowForm();
  PointAt(first, 40, 10);
  Xdotool("click 1");
  EXPECT_EQ(root()->DeepestFocused(), first);
  // Tab lands on b although a comes first, because b is the checked member.
  Keys("Tab");
  EXPECT_EQ(root()->DeepestFocused(), b);
  Keys("Down");
  EXPECT_EQ(root()->DeepestFocused(), c);
  EXPECT_TRUE(c->Checked);
  EXPECT_FALSE(b->Checked);
  // Two steps from c, by way of b to a; the check moves along with the focus.
  Keys("Up Up");
  EXPECT_EQ(root()->DeepestFocused(), a);
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(c->Checked);
  // A click checks the member under the pointer.
  PointAt(c, 5, c->Height / 2);
  Xdotool("click 1");
  EXPECT_TRUE(c->Checked);
  EXPECT_FALSE(a->Checked);
}

TEST_F(StyledControlsX11, CheckBoxCyclesWithSpaceAndClicks) {
  Open(0, 320, 60);
  auto* box = Mark<TStyledCheckBox>(root(), u"box", u"Tri-state", 10, 10);
  // With both flags set the cycle is unchecked, grayed, checked and back to unchecked.
  box->AllowGrayed = box->GrayedFirst = true;
  ShowForm();
  PointAt(box, 5, box->Height / 2);
  Xdotool("click 1");
  EXPECT_EQ(box->State, kCheckGrayed);
  Keys("space");
  EXPECT_EQ(box->State, kCheckChecked);
  Keys("space");
  EXPECT_EQ(box->State, kCheckUnchecked);
  // One mouse click and two presses of space: a change by key fires the click event too.
  EXPECT_EQ(clicks_->Take().size(), 3u);
}

TEST_F(StyledControlsX11, ButtonSizeStatesAndClicksOnlyOnVisiblePixels) {
  Open(1, 320, 100);  // dark: rounded buttons
  TStyledButton* b = Button(u"b", u"Apply", 20, 20);
  ShowForm();
  TFontMetrics m{};
  b->Frame()->GetFontMetrics(m, b->Style->GetStyleState(b, u"def")->Font);
  EXPECT_EQ(b->Width, 85);
  EXPECT_EQ(b->Height, m.Height + 12);
  // The corner pixel is transparent: the press goes past the button.
  PointAt(b, 0, 0);
  Xdotool("click 1");
  EXPECT_FALSE(b->Hot);
  EXPECT_TRUE(clicks_->Take().empty());
  PointAt(b, 40, 10);
  EXPECT_EQ(b->StateName(), u"hot");
  Xdotool("mousedown 1");
  EXPECT_EQ(b->StateName(), u"down");
  Xdotool("mouseup 1");
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"b"}));
  // The pointer is still over the button after the release, so it goes back to hot and not to
  // focused.
  EXPECT_EQ(b->StateName(), u"hot");
  // Pressed, dragged off and released outside: no click.
  Xdotool("mousedown 1");
  // From x = 40 the pointer ends at 190, well past the width of 85. While the button is held there
  // the state is hot, no longer down; after the release only the focus from the press remains, and
  // space can click the button.
  Glide(150, 0);
  EXPECT_EQ(b->StateName(), u"hot");
  Xdotool("mouseup 1");
  EXPECT_TRUE(clicks_->Take().empty());
  EXPECT_EQ(b->StateName(), u"focused");
  Keys("space");
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"b"}));
}

TEST_F(StyledControlsX11, SpeedButtonDropPartClicksOnPress) {
  Open(0, 200, 80);
  auto* sb = static_cast<TStyledSpeedButton*>(CreateSpeedButtonHook(root()->AddChildFrame(), u"sb"));
  sb->DropDown = true;
  sb->SetPos(10, 10);
  // Asking for a zero size leaves the button at its own smallest size, checked below as 29 + 16 =
  // 45.
  sb->SetSize(0, 0);
  clicks_->Listen(sb);
  ShowForm();
  EXPECT_EQ(sb->Width, 29 + 16);
  // At a width of 45 this is x = 40, inside the drop part.
  PointAt(sb, sb->Width - 5, 10);
  EXPECT_TRUE(sb->Hot);
  Xdotool("mousedown 1");
  // Part 2 fires on the press alone, and the release that follows must add no second click. The
  // main part, pressed at x = 5, reports part 1.
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"sb:2"}));
  Xdotool("mouseup 1");
  EXPECT_TRUE(clicks_->Take().empty());
  PointAt(sb, 5, 10);
  Xdotool("click 1");
  EXPECT_EQ(clicks_->Take(), (std::vector<std::string>{"sb:1"}));
}

// Writes the form in both schemes as PNG files into QEL_CONTROLS_PNG_DIR (the test's temporary
// folder when unset), for a person to look at; checks a few pixels of each.
TEST_F(StyledControlsX11, PicturesOfAFormInBothSchemes) {
  // Acceleration stays off for the whole test, since the pixels are read from the back buffer of a
  // TSysDevDrawer, and is put back at the end.
  qeltest::ScopedHook<uint8_t> plain(DrawFormAccelerated, 0);
  const char* dir = std::getenv("QEL_CONTROLS_PNG_DIR");
  for (uint8_t scheme : {0, 1}) {
    SCOPED_TRACE(int(scheme));
    Open(scheme, 420, 230);
    auto* title = CreateCaption(root()->AddChildFrame(), u"title");
    title->SetText(scheme == 0 ? u"Light scheme: buttons, check boxes and radio buttons"
                               : u"Dark scheme: buttons, check boxes and radio buttons");
    title->SetBoundsRect({10, 8, 410, 30});
    TStyledButton* def = Button(u"def", u"Default", 10, 40);
    TStyledButton* hot = Button(u"hot", u"Hot", 110, 40);
    TStyledButton* down = Button(u"down", u"Down", 210, 40);
    TStyledButton* off = Button(u"off", u"Disabled", 310, 40);
    TStyledButton* plainButton = Button(u"plain", u"&Plain", 10, 80);
    def->SetDefault(true);
    // The pushed, disabled and default looks are set directly; the hot look needs the real
    // pointer, which is moved there once the form is shown.
    down->SetPushed(true);
    off->SetEnabled(false);
    auto* box1 = Mark<TStyledCheckBox>(root(), u"c1", u"Checked", 10, 125);
    auto* box2 = Mark<TStyledCheckBox>(root(), u"c2", u"Grayed", 10, 150);
    Mark<TStyledCheckBox>(root(), u"c3", u"Unchecked", 10, 175);
    box1->SetState(kCheckChecked);
    box2->SetState(kCheckGrayed);
    auto* r1 = Mark<TStyledRadioButton>(root(), u"r1", u"Selected", 200, 125);
    Mark<TStyledRadioButton>(root(), u"r2", u"Other", 200, 150);
    auto* r3 = Mark<TStyledRadioButton>(root(), u"r3", u"Disabled", 200, 175);
    r1->SetChecked(true);
    r3->SetEnabled(false);
    auto* sb = static_cast<TStyledSpeedButton*>(CreateSpeedButtonHook(root()->AddChildFrame(), u"sb"));
    sb->GetCaption()->SetText(u"Go");
    sb->DropDown = true;
    sb->SetFlat(false);
    sb->SetBoundsRect({110, 80, 170, 107});
    ShowForm();
    PointAt(hot, 40, 10);
    EXPECT_EQ(hot->StateName(), u"hot");
    EXPECT_EQ(plainButton->StateName(), u"def");
    // Repaints everything so that the buffer holds the final state of each control, the hot button
    // included.
    form()->RepaintAll(nullptr);
    auto* drawer = As<TSysDevDrawer>(form()->Surface()->Drawer.get());
    ASSERT_TRUE(drawer && drawer->BackBuffer);
    TSysBitmap& back = *drawer->BackBuffer;
    std::string pixels;
    for (int32_t y = 0; y < back.Height; ++y)
      for (int32_t x = 0; x < back.Width; ++x) {
        const TFColor p = back.Row24(y)[x];
        // Three bytes per pixel in the order red, green, blue, matching the 3 channels passed to
        // WritePngFile.
        pixels += {char(p.R), char(p.G), char(p.B)};
      }
    const std::string path = std::string(dir ? dir : ::testing::TempDir().c_str()) + "/styled_controls_" +
                             (scheme == 0 ? "light" : "dark") + ".png";
    EXPECT_TRUE(qelfx::WritePngFile(path, back.Width, back.Height, 3, pixels)) << path;
    // The window background and the default button's look.
    const TFColor bg = back.Row24(115)[300];
    // The point (300, 115) lies below the buttons, which end above it, and above the marks, which
    // start at 125, so only the background shows there.
    EXPECT_EQ(FColorToColor32(bg, 255), scheme == 0 ? 0xFFF0F0F0u : 0xFF383838u);
    // Five pixels in from the left edge of the default button at half its height: its face, clear
    // of the border. In the dark scheme the face has the same colour as the background.
    const TFColor mid = back.Row24(40 + def->Height / 2)[10 + 5];
    EXPECT_EQ(FColorToColor32(mid, 255), scheme == 0 ? 0xFFE1E1E1u : 0xFF383838u);
    // Takes this form down before the next pass opens another. s_ does not own the services, so it
    // is cleared with them; after the last pass TearDown tests it and must find null.
    s_->SetState(kFormStateVisible, false);
    services_.reset();
    s_ = nullptr;
    Pump(50);
  }
}
