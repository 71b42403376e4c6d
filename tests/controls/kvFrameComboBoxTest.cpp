#include "controls/kvFrameComboBox.h"

#include <gtest/gtest.h>

#include "app/FrameFormFixtures.h"
// After the form fixtures: the control fixtures need the frame controls declared first.
#include "ControlTestSupport.h"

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
