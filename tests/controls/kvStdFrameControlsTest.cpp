/*
 * Exercises buttons, check boxes, radio buttons, scroll bars and speed buttons, partly by direct
 * calls and partly by key records sent after setting the focus. Small subclasses supply what the
 * base classes leave open, so the shared logic can be tested without a styled control. Event
 * counters attached to a control count its events, and the tests compare them with the state left
 * behind. Counts and focus carry over from step to step, so the order within a test matters.
 */
#include "controls/kvStdFrameControls.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "controls/kvStyledButton.h"
#include "controls/kvStyledSpeedButton.h"

using namespace qel;
using qeltest::ControlFixture;
using qeltest::TEventCounter;

namespace {

class TTestCheckBox : public TFrameCheckBox {
  QEL_CLASS(TTestCheckBox, TFrameCheckBox)
  using TFrameCheckBox::TFrameCheckBox;
  // Null means that checking and toggling have to work without a caption.
  TFrameCaption* GetCaption() override { return nullptr; }
};

class TTestRadio : public TFrameRadioButton {
  QEL_CLASS(TTestRadio, TFrameRadioButton)
  using TFrameRadioButton::TFrameRadioButton;
  TFrameCaption* GetCaption() override { return nullptr; }
};

class TTestScrollBar : public TFrameScrollBar {
  QEL_CLASS(TTestScrollBar, TFrameScrollBar)
  using TFrameScrollBar::TFrameScrollBar;
  // Counts the reported moves, so a call that changes nothing can be told from one that does.
  void PositionChanged() override { ++Moves; }
  int Moves = 0;
};

struct StdControls : ControlFixture {
  TFrameButton* Button(const char16_t* text) {
    auto* b = CreateButtonHook(root->AddChildFrame(), text);
    b->GetCaption()->SetText(text);
    return b;
  }
  template <class T>
  T* Make(TFrameControl* parent) {
    auto* c = NewControl<T>(parent->AddChildFrame());
    c->SetSize(20, 20);
    return c;
  }
};

}  // namespace

TEST(CaptionFilter, AmpersandsAreRemovedButDoubledOnesStay) {
  // Read from the left, a pair leaves one ampersand and a single one goes: in "&&&x" the pair
  // gives "&", the third is dropped, and "&x" remains.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"&OK", u"OK"}, {u"Save && Exit", u"Save & Exit"}, {u"&&&x", u"&x"}, {u"a&", u"a"}, {u"", u""}, {u"&&", u"&"}};
  for (auto [in, out] : cases) EXPECT_EQ(StripAmpersands(in), out);
  EXPECT_EQ(CaptionTextFilter, &StripAmpersands);
}

TEST_F(StdControls, EnterClicksTheFocusedOrDefaultButtonAndEscTheCancelButton) {
  TFrameButton* ok = Button(u"&OK");
  TFrameButton* cancel = Button(u"Cancel");
  TFrameControl* edit = Make<TFrameControl>(root.get());
  edit->SetTabStop(true);
  EXPECT_EQ(ok->Caption->Text, u"OK");
  ok->SetDefault(true);
  cancel->SetCancel(true);
  auto okClicks = MakeRef<TEventCounter>(ok, kCtrlEvClick);
  auto cancelClicks = MakeRef<TEventCounter>(cancel, kCtrlEvClick);
  TFrameControl::SetFocus(root.get());
  TFrameControl::SetFocus(cancel);
  EXPECT_TRUE(cancel->IsDefaultLook());
  EXPECT_FALSE(ok->IsDefaultLook());
  // The focused button takes Enter although ok is the default one. With the focus on edit, which
  // is no button, Enter goes to ok.
  EXPECT_TRUE(Key(1, kVkReturn));
  EXPECT_EQ(cancelClicks->Count, 1);
  TFrameControl::SetFocus(edit);
  EXPECT_TRUE(ok->IsDefaultLook());
  EXPECT_TRUE(Key(1, kVkReturn));
  EXPECT_EQ(okClicks->Count, 1);
  EXPECT_FALSE(Key(1, kVkEscape));  // clicked, but the form still sees Esc
  EXPECT_EQ(cancelClicks->Count, 2);
  EXPECT_FALSE(Key(0, kVkReturn));  // key-up records do not count
  // Disabled buttons are not clicked and the record stays unhandled.
  ok->SetEnabled(false);
  cancel->SetEnabled(false);
  EXPECT_FALSE(Key(1, kVkReturn));
  EXPECT_FALSE(Key(1, kVkEscape));
  EXPECT_EQ(okClicks->Count, 1);
  EXPECT_EQ(cancelClicks->Count, 2);
  // A released button leaves its roles.
  TButtonHelper* helper = ok->ButtonHelper;
  cancel->SetEnabled(true);
  TRefObject::Release(cancel);
  EXPECT_EQ(helper->CancelButton, nullptr);
  ok->SetDefault(false);
  EXPECT_EQ(helper->DefaultButton, nullptr);
  ok->SetCancel(false);
}

TEST_F(StdControls, RadioButtonsCheckOneOfTheirSiblings) {
  TFrameControl* group = Make<TFrameControl>(root.get());
  TFrameControl* other = Make<TFrameControl>(root.get());
  TTestRadio* a = Make<TTestRadio>(group);
  TTestRadio* b = Make<TTestRadio>(group);
  TTestRadio* c = Make<TTestRadio>(group);
  TTestRadio* x = Make<TTestRadio>(other);
  x->SetChecked(true);
  a->SetChecked(true);
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked);
  EXPECT_TRUE(b->Checked);
  EXPECT_FALSE(c->Checked);
  EXPECT_TRUE(x->Checked);
  EXPECT_EQ(b->GetNavigationKeys(), 3);
  EXPECT_EQ(a->GetNavigationKeys(), 2);
  auto clicks = MakeRef<TEventCounter>(c, kCtrlEvClick);
  c->SelectByClick();
  EXPECT_TRUE(c->Checked);
  EXPECT_FALSE(b->Checked);
  EXPECT_EQ(clicks->Count, 1);
  EXPECT_EQ(group->FocusedChild, c);
  // Unchecking the focused member lets go of the focus.
  c->SetChecked(false);
  EXPECT_EQ(group->FocusedChild, nullptr);
}

TEST_F(StdControls, CheckBoxCyclesByItsFlags) {
  TTestCheckBox* box = Make<TTestCheckBox>(root.get());
  struct Case {
    bool Grayed, GrayedFirst;
    uint8_t From0, From1, From2;
  };
  // A row holds the two flags and then the states that follow 0, 1 and 2. With both flags set, 0
  // leads to 1, 1 to 2 and 2 to 0. Without AllowGrayed no state leads to 1, but a box already in 1
  // can still leave it.
  for (const Case& c : {Case{true, false, 2, 0, 1}, {true, true, 1, 2, 0}, {false, false, 2, 0, 0}, {false, true, 2, 2, 0}}) {
    box->AllowGrayed = c.Grayed;
    box->GrayedFirst = c.GrayedFirst;
    EXPECT_EQ(box->NextState(0), c.From0);
    EXPECT_EQ(box->NextState(1), c.From1);
    EXPECT_EQ(box->NextState(2), c.From2);
  }
  box->AllowGrayed = box->GrayedFirst = true;
  TFrameControl::SetFocus(root.get());
  TFrameControl::SetFocus(box);
  auto clicks = MakeRef<TEventCounter>(box, kCtrlEvClick);
  std::vector<uint8_t> states;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Key(1, kVkSpace));
    states.push_back(box->State);
  }
  EXPECT_EQ(states, (std::vector<uint8_t>{1, 2, 0}));
  EXPECT_EQ(clicks->Count, 3);
  // With toggling off, the state stays at 0 but the click is still raised, as the fourth.
  box->AllowToggle = false;
  box->Toggle();
  EXPECT_EQ(box->State, 0);
  EXPECT_EQ(clicks->Count, 4);
  box->SetEnabled(false);
  EXPECT_FALSE(Key(1, kVkSpace));
  TFontParams font{};
  box->GetFontParams(font);
  EXPECT_EQ(FColorToColor32(font.Colors.TextColor, 255), 0xFF969696u);
}

TEST_F(StdControls, ScrollBarPositionsAreClampedAndNotifiedOnce) {
  auto* bar = NewControl<TTestScrollBar>(root->AddChildFrame(), 1);
  EXPECT_FALSE(bar->IsVertical());
  EXPECT_FALSE(bar->WheelHitTest);
  auto changed = MakeRef<TEventCounter>(bar, kCtrlEvChanged);
  // Out of range values are clamped: 1.5 becomes 1 and -0.2 becomes 0. The next call passes just
  // these values, so neither counter moves.
  bar->SetPosition(1.5f, -0.2f, true);
  EXPECT_EQ(bar->Position, 1.0f);
  EXPECT_EQ(bar->PageSize, 0.0f);
  bar->SetPosition(1.0f, 0.0f, true);
  EXPECT_EQ(bar->Moves, 1);
  EXPECT_EQ(changed->Count, 1);
  // The last argument false holds back the changed event, so the count stays at 1.
  bar->SetPosition(0.5f, 0.0f, false);
  EXPECT_EQ(changed->Count, 1);
  bar->SetLineStep(0.01f);
  bar->SetPageStep(0.2f);
  EXPECT_EQ(changed->Count, 2);
}

TEST_F(StdControls, SpeedButtonClickPartsAndToggling) {
  auto* b = static_cast<TStyledSpeedButton*>(CreateSpeedButtonHook(root->AddChildFrame(), u"sb"));
  std::vector<int32_t> parts;
  auto clicks = MakeRef<TEventCounter>(b, kCtrlEvClick);
  // ClickPart is set only while the event runs, so it has to be read inside the handler: 1 for the
  // main part, 2 for the drop-down, and 0 afterwards.
  clicks->OnEvent = [&] { parts.push_back(b->ClickPart); };
  b->AllowToggle = true;
  b->MainClick();
  EXPECT_TRUE(b->Down);
  b->DropDown = true;
  b->MainClick();
  EXPECT_TRUE(b->Down);  // no toggling with a drop-down part
  b->DropDownClick();
  EXPECT_EQ(parts, (std::vector<int32_t>{1, 1, 2}));
  EXPECT_EQ(b->ClickPart, 0);
  clicks->OnEvent = [] { throw std::runtime_error("handler"); };
  // ClickPart has to return to 0 even when a handler throws, or a stale part would remain after
  // the click.
  EXPECT_THROW(b->Click(), std::runtime_error);
  EXPECT_EQ(b->ClickPart, 0);
}
