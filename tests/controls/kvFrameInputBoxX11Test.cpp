// The input box on a real form under a private X server: its button texts, widths, masking, the
// initial value, its change callback, its answers to Enter, Esc and a window close, and a picture.
#include <gtest/gtest.h>

#include "ControlsX11Support.h"
#include "common/ScopedHook.h"
#include "controls/kvFrameInputBox.h"
#include "foundation/kvLocal.h"

using namespace qel;

namespace {

// Answers for the two button keys of the Common section and leaves result untouched for the rest,
// so other texts keep what they had.
void GermanTexts(void*, UString& result, UStringView section, UStringView key, UStringView) {
  if (section != u"Common") return;
  if (key == u"BtnOk") result = u"Weiter";
  if (key == u"BtnCancel") result = u"Abbrechen";
}

class InputBoxX11 : public qeltest::DialogFixtureX11 {
 protected:
  // An empty ok or cancel text selects the translated default. A test that builds a second box
  // resets services_ first.
  TInputBoxFrame* Build(UStringView choices = u"", bool password = false, UStringView ok = u"",
                        UStringView cancel = u"") {
    return CreateInputBox(services_, u"Lumetrix test input", u"Password of the show:", choices, ok, cancel, password);
  }
  // Shows the box modally while the script drives it from inside the modal loop. The services are
  // dropped before this returns, so a test must look at the box in the script or a callback and
  // afterwards rely on value and the result.
  bool Run(TInputBoxFrame* box, UString& value, std::function<void(TServiceForm*)> script) {
    return RunModal(std::move(script), [&] {
      const bool result = box->Execute(owner_.get(), value, true);
      services_.reset();
      return result;
    });
  }
};

}  // namespace

TEST_F(InputBoxX11, ButtonTextsDefaultToTheTranslationsAndCallersTextsWin) {
  TInputBoxFrame* box = Build();
  EXPECT_EQ(box->OkButton->GetCaption()->Text, u"Ok");
  EXPECT_EQ(box->CancelButton->GetCaption()->Text, u"Cancel");
  EXPECT_TRUE(box->OkButton->IsDefault());
  services_.reset();
  {
    // The hook lasts until the end of the block, so the German texts don't reach later tests.
    qeltest::ScopedHook<TTranslatorHook> hook(TranslatorHook, TTranslatorHook{&GermanTexts, nullptr});
    box = Build();
    EXPECT_EQ(box->OkButton->GetCaption()->Text, u"Weiter");
    EXPECT_EQ(box->CancelButton->GetCaption()->Text, u"Abbrechen");
    services_.reset();
    box = Build(u"", false, u"Open", u"Skip");
    EXPECT_EQ(box->OkButton->GetCaption()->Text, u"Open");
    EXPECT_EQ(box->CancelButton->GetCaption()->Text, u"Skip");
  }
}

TEST_F(InputBoxX11, AnEditBoxIs350WideAChoiceBox300AndTheHeightHoldsTheRowsAndButtons) {
  TInputBoxFrame* box = Build();
  EXPECT_EQ(box->Width, 350);
  EXPECT_EQ(box->Height, box->ContentHeight() + box->ButtonsPanel->Height);
  // The rows start 15 + 12 + 3 from the left and keep 15 + 3 from the right.
  EXPECT_EQ(box->Edit->GetPos().X, 30);
  EXPECT_EQ(box->Edit->Width, 350 - 30 - 18);
  EXPECT_EQ(box->Prompt->GetPos().Y, 15 + 4);
  // The prompt and the edit box are separate rows, each with 4 pixels above and below, which makes
  // 8 between them.
  EXPECT_EQ(box->Edit->GetPos().Y, 15 + 4 + box->Prompt->Height + 4 + 4);
  EXPECT_EQ(box->ContentHeight(), box->Edit->GetPos().Y + box->Edit->Height + 4 + 15);
  services_.reset();

  box = Build(u"Small|Medium|Large");
  EXPECT_EQ(box->Width, 300);
  ASSERT_TRUE(box->ChoiceButton);
  EXPECT_EQ(box->GetValue(), u"Small") << "the first choice shows";
  // Large differs from the first choice, so getting it back shows that the passed value was taken
  // over.
  UString value = u"Large";
  EXPECT_TRUE(Run(box, value, [](TServiceForm*) { qeltest::XdoNow("key Return"); }));
  EXPECT_EQ(value, u"Large") << "a value passed in shows instead";
}

TEST_F(InputBoxX11, APasswordBoxMasksWhatIsTypedAndNeverPutsItOnTheClipboard) {
  // A known text goes on the clipboard first; finding it unchanged at the end proves that nothing
  // replaced it.
  std::system("printf keep | xclip -selection clipboard -i");
  TInputBoxFrame* box = Build(u"", true);
  UString value;
  UString shown;
  auto record = [&](TInputBoxFrame* b) {
    // Reads the text of the element the editor displays, not the value. When the element is of
    // another type, shown keeps its last content.
    if (auto* e = As<TImageTextElement>(b->Edit->Editor->Store->GetElement())) shown = e->Text;
  };
  box->OnChange = decltype(box->OnChange)::Callable(&record);
  EXPECT_TRUE(Run(box, value, [&](TServiceForm*) {
    qeltest::XdoNow("type --delay 30 s3cret");
    // Select all, two ways to copy, a cut and an undo, then Enter. The value has to come through
    // all of them whole.
    qeltest::XdoNow("key --delay 40 ctrl+a ctrl+c ctrl+Insert ctrl+x ctrl+z Return");
  }));
  EXPECT_EQ(value, u"s3cret");
  // One bullet for each of the six characters typed.
  EXPECT_EQ(shown, UString(6, u'\u25CF'));
  FILE* p = popen("xclip -selection clipboard -o", "r");
  char buf[64] = {};
  // One byte is held back for the terminator. If the pipe can't be opened, n stays 0 and the
  // comparison below fails.
  const size_t n = p ? fread(buf, 1, sizeof buf - 1, p) : 0;
  if (p) pclose(p);
  EXPECT_EQ(std::string(buf, n), "keep");
}

TEST_F(InputBoxX11, TheInitialValueIsSelectedSoTypingReplacesItAndCancelKeepsTheCallersValue) {
  struct Case {
    const char* Script;
    bool Result;
    const char16_t* Value;
  } cases[] = {{"type new", true, u"new"}, {"Escape", false, u"old"}, {"close", false, u"old"},
               {"Return", true, u"old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    TInputBoxFrame* box = Build();
    UString value = u"old";
    std::pair<int32_t, int32_t> selection{-1, -1};
    const std::string script = c.Script;
    EXPECT_EQ(Run(box, value,
                  [&](TServiceForm* form) {
                    // Taken before any key is sent, since typing collapses the selection, and
                    // inside the script, since the box is gone once Run returns.
                    selection = {box->Edit->Editor->Caret, box->Edit->Editor->SelAnchor};
                    if (script == "close") form->Close();
                    else if (script == "type new") qeltest::XdoNow("type --delay 30 new"), qeltest::XdoNow("key Return");
                    else qeltest::XdoNow("key " + script);
                  }),
              c.Result);
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(selection, (std::pair<int32_t, int32_t>{3, 0})) << "caret at the end, anchor at 0";
  }
}

TEST_F(InputBoxX11, OnChangeRunsOnceBeforeShowingAndOncePerChangedValue) {
  for (const char16_t* initial : {u"", u"given"}) {
    SCOPED_TRACE(::testing::PrintToString(UString(initial)));
    TInputBoxFrame* box = Build();
    std::vector<UString> calls;
    auto record = [&](TInputBoxFrame* b) { calls.push_back(b->GetValue()); };
    box->OnChange = decltype(box->OnChange)::Callable(&record);
    // With given as the start value the first typed letter replaces the selected text, so the
    // reports run given, a, ab. An empty start value is reported too.
    UString value = initial;
    int32_t before = -1;
    EXPECT_TRUE(Run(box, value, [&](TServiceForm*) {
      // Counted before the first key, so the one call seen here comes from opening the box.
      before = int32_t(calls.size());
      qeltest::XdoNow("type --delay 30 ab");
      // The arrow keys move the caret without changing the text, so they must add no entry to
      // calls.
      qeltest::XdoNow("key --delay 40 Left Right Return");
    }));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(calls, (std::vector<UString>{initial, u"a", u"ab"}));
  }
}

TEST_F(InputBoxX11, PicturesOfAPasswordBoxAndAChoiceBox) {
  qeltest::TContactSheet sheet;
  for (const char16_t* choices : {u"", u"Small|Medium|Large"}) {
    // The empty choice list makes the password box, the other one the choice box.
    TInputBoxFrame* box = Build(choices, *choices == 0);
    if (*choices) box->SetValue(u"Medium");
    else box->Edit->SetText(u"abc");
    services_->CenterOnWorkArea();
    services_->Show();
    // Gives the form time to be painted before its picture is taken.
    Pump(200);
    const qeltest::TFormPicture pic = qeltest::PictureOf(FormOfServices(services_.get()));
    // The picture is taken while the form exists; the box goes with its services here, ahead of
    // the next round.
    services_.reset();
    ASSERT_EQ(pic.Width, *choices ? 300 : 350);
    sheet.Add(pic);
  }
  EXPECT_TRUE(sheet.Write("input-boxes.png"));
}
