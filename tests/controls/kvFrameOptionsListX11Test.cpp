// The options list on a real drawn form under a private X server: the wheel scrolls it, a choice
// property's list is chosen from by clicks, and a picture shows its rows and columns.
#include <gtest/gtest.h>

#include "ControlsX11Support.h"
#include "app/kvDrawFormServices.h"
#include "app/zuScreen.h"
#include "common/ScopedHook.h"
#include "controls/kvFrameComboBox.h"
#include "controls/kvFrameOptionsProps.h"

using namespace qel;

namespace {

// Open builds a borderless form whose list holds labelled choices, a check box, radios, an edit
// and filler lines, then shows and activates it. The raw pointers in list_ and choices_ are valid
// only as long as services_ holds the form.
class OptionsListX11 : public apptest::FormFixtureX11 {
 protected:
  void Open(uint8_t scheme) {
    GetScreen()->RefreshMonitors();
    // The hook lasts only until Open returns, so the scheme applies while the controls are created
    // and first shown.
    qeltest::ScopedHook<uint8_t> schemeHook(ColorSchemeIndex, scheme);
    services_ = AllocFormServices(0, false);
    FormOfServices(services_.get())->SetBorderStyle(0);
    services_->SetBounds({100, 100, 460, 340});
    list_ = CreateOptionsList(services_->Control);
    list_->ListMargins = {8, 8, 8, 8};
    list_->GetFormat(1)->Columns = {0, 140};
    for (int i = 0; i < 3; ++i) {
      TOptionsLine* line = list_->AddLine(1);
      line->AddProp(&CreateLabelProp)->SetText(u"Transition " + UString(1, char16_t(u'1' + i)));
      choices_[i] = As<TComboProp>(line->AddProp(&CreateChoiceProp));
      choices_[i]->SetText(u"Fade|Slide|Push|Roll");
    }
    list_->AddLine(0)->AddProp(&CreateCheckProp)->SetText(u"&Loop the show");
    for (const char16_t* t : {u"Window", u"Full screen"}) list_->AddLine(0)->AddProp(&CreateRadioProp)->SetText(t);
    TOptionsLine* edit = list_->AddLine(1);
    edit->AddProp(&CreateLabelProp)->SetText(u"Title");
    edit->AddProp(&CreateEditProp)->SetValue(u"My show");
    // These twelve lines bring the list to 19, more than the form can show, so that a scroll bar
    // appears and the wheel has room to move.
    for (int i = 0; i < 12; ++i) list_->AddLine(0)->AddProp(&CreateLabelProp)->SetText(u"More text");
    services_->Show();
    Pump(300);
    services_->SetActiveState(true);
  }
  void TearDown() override {
    // Popups are closed while their form still exists. An entry is null when Open never ran or the
    // test has cleared it.
    for (TComboProp* c : choices_)
      if (c) c->Helper->ClosePopup();
    if (services_) services_->SetState(kFormStateVisible, false);
    services_.reset();
    Pump(50);
    apptest::FormFixtureX11::TearDown();
  }
  void PointAt(TFrameControl* c, int32_t x, int32_t y) {
    const TPoint p = c->ClientToScreen(x, y);
    // The pointer is put 3 pixels to the left and then glides onto the point, so the control sees
    // it move in before any click.
    Xdotool("mousemove " + std::to_string(p.X - 3) + " " + std::to_string(p.Y));
    Glide(3, 0);
  }

  Ref<TFormServices> services_;
  TFrameOptionsList* list_ = nullptr;
  TComboProp* choices_[3] = {};
};

}  // namespace

TEST_F(OptionsListX11, TheWheelScrollsAndAChoiceIsPickedFromItsList) {
  Open(0);
  ASSERT_TRUE(list_->VertScrollBar && list_->VertScrollBar->IsVisible());
  // Three wheel steps of 32 pixels need 96 of scroll range, otherwise the offset would stop short
  // at the end.
  ASSERT_GT(list_->Content->Height - list_->Height, 96);
  PointAt(list_, 60, 150);
  // X reports the wheel as mouse buttons: 5 scrolls down and 4 scrolls up.
  Xdotool("click 5");
  EXPECT_EQ(list_->ScrollOffset(), 32);
  Xdotool("click 5");
  Xdotool("click 5");
  EXPECT_EQ(list_->ScrollOffset(), 96);
  for (int i = 0; i < 3; ++i) Xdotool("click 4");
  EXPECT_EQ(list_->ScrollOffset(), 0);

  TFrameControl* button = choices_[1]->Inner;
  PointAt(button, 20, button->Height / 2);
  Xdotool("click 1");
  TComboHelper* helper = choices_[1]->Helper;
  ASSERT_TRUE(helper->Popup && helper->Popup->IsShown());
  // Items count from 0, so item 2 is "Push", and the value read back below is that same index as
  // text.
  TFrameListItem* push = helper->Popup->GetList()->GetItem(2);
  PointAt(push, 10, push->Height / 2);
  Xdotool("click 1");
  EXPECT_FALSE(helper->Popup->IsShown());
  EXPECT_EQ(choices_[1]->GetValue(), u"2");
  EXPECT_EQ(choices_[1]->Caption->Text, u"Push");
  EXPECT_EQ(choices_[0]->GetValue(), u"0") << "the other choices keep theirs";
}

TEST_F(OptionsListX11, PicturesInBothSchemes) {
  qeltest::ScopedHook<uint8_t> plain(DrawFormAccelerated, 0);
  qeltest::TContactSheet sheet;
  for (uint8_t scheme : {0, 1}) {
    Open(scheme);
    choices_[2]->SetValue(u"3");
    // The new choice has to be repainted before the picture is taken.
    Pump(200);
    qeltest::TFormPicture pic = qeltest::PictureOf(FormOfServices(services_.get()));
    ASSERT_GT(pic.Width, 0);
    sheet.Add(pic);
    services_->SetState(kFormStateVisible, false);
    services_.reset();
    // The released form took its controls with it. Without this, TearDown would call ClosePopup
    // through stale pointers after the last scheme.
    std::fill(std::begin(choices_), std::end(choices_), nullptr);
    Pump(50);
  }
  EXPECT_TRUE(sheet.Write("options_list.png"));
}
