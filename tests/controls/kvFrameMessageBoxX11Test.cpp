// The message box on a real form under a private X server: its layout, its answers to real keys,
// clicks and a window close, and pictures of boxes with one to three buttons and each icon.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "ControlsX11Support.h"
#include "common/ScopedHook.h"
#include "controls/kvFrameDialogForm.h"
#include "controls/kvFrameMessageBox.h"
#include "controls/kvStyledButton.h"

using namespace qel;

namespace {

// Build leaves the new box's form in services_, and Run shows that form modally and gives
// services_ away. Each answer therefore needs a Build of its own before its Run. Tests that look
// only at the layout skip Run and let go of services_ themselves before they build the next box.
class FrameMessageBoxX11 : public qeltest::DialogFixtureX11 {
 protected:
  TFrameMessageBox* Build(UStringView text, std::vector<UString> buttons, int32_t def, int32_t cancel,
                          int32_t icon = 0, const UString* check = nullptr) {
    TIconImageRef ref;
    GetMessageBoxIcon(ref, icon);
    return BuildFrameMessageBox(services_, text, u"Lumetrix test box", check, buttons, false, ref, def, cancel);
  }
  // The script acts on the form while the modal call is running, and the call's result is the
  // answer. Since services_ is moved into the call, a box pointer from Build should not be used
  // once Run has returned.
  int32_t Run(TFrameMessageBox* box, int32_t cancel, std::function<void(TServiceForm*)> script, bool* check = nullptr) {
    return RunModal(std::move(script),
                    [&] { return RunFrameMessageBox(std::move(services_), box, owner_.get(), cancel, check); });
  }
};

}  // namespace

// Window managers and tools tell the program's message boxes from its other windows by the role
// the box's window carries.
TEST_F(FrameMessageBoxX11, TheBoxWindowCarriesTheRoleMessageBox) {
  auto role = [](TFormServices* s) {
    auto* controller = As<TWinFormController>(FormOfServices(s)->Controller());
    // A form with another kind of controller leaves the id at 0. The tool's error output is merged
    // into the text read back, so a failed lookup shows up in the message of the failed check.
    const uint64_t xid = controller ? plat::SystemWindowId(controller->GetHandle()) : 0;
    std::string out;
    if (std::FILE* p = popen(("xprop -id " + std::to_string(xid) + " WM_WINDOW_ROLE 2>&1").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  };
  TFrameMessageBox* box = Build(u"Something failed.", {u"Ok"}, 0, 1, 1);
  ASSERT_TRUE(box);
  EXPECT_EQ(services_->Name, u"MessageBox");
  EXPECT_NE(role(services_.get()).find("WM_WINDOW_ROLE(STRING) = \"MessageBox\""), std::string::npos)
      << role(services_.get());
  EXPECT_EQ(role(owner_.get()).find("MessageBox"), std::string::npos) << "an unnamed form has no role";
}

// The cancel index is 1 although the only button has index 0. A result of 1 can therefore come
// only from closing the window, while Esc counts as pressing the single button.
TEST_F(FrameMessageBoxX11, OneButtonAnswersEnterAndEscWithItsIndexAndAWindowCloseWithTheCancelIndex) {
  struct Case {
    const char* Script;
    int32_t Expected;
  } cases[] = {{"key Return", 0}, {"key Escape", 0}, {"close", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    TFrameMessageBox* box = Build(u"Something failed.", {u"Ok"}, 0, 1, 1);
    const std::string script = c.Script;
    EXPECT_EQ(Run(box, 1,
                  [&](TServiceForm* form) {
                    if (script == "close") form->Close();
                    else qeltest::XdoNow(script);
                  }),
              c.Expected);
  }
}

TEST_F(FrameMessageBoxX11, TwoButtonsAnswerEnterEscAndClicks) {
  // Button 0 is the default and 1 the cancel index, so Enter gives 0 and Esc gives 1. Tab first
  // moves the focus on from button 0, which is why Enter then gives 1.
  struct Case {
    const char* Script;
    int32_t Expected;
  } cases[] = {{"key Return", 0}, {"key Escape", 1}, {"click 0", 0}, {"click 1", 1}, {"key Tab Return", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    TFrameMessageBox* box = Build(u"Replace the file?", {u"&Yes", u"&No"}, 0, 1, 3);
    const std::string script = c.Script;
    EXPECT_EQ(Run(box, 1,
                  [&](TServiceForm*) {
                    if (script.rfind("click ", 0) == 0) {
                      // The digit in the script is the index of the box's button. The "click 1"
                      // sent below is the left mouse button, whichever button of the box is under
                      // the pointer.
                      TFrameButton* b = box->GetButton(script.back() - '0');
                      qeltest::XdoPointAt(b, b->Width / 2, b->Height / 2);
                      qeltest::XdoNow("click 1");
                    } else {
                      // Dropping the first four characters leaves only the key names: "key Tab
                      // Return" is sent as "key --delay 40 Tab Return".
                      qeltest::XdoNow("key --delay 40 " + script.substr(4));
                    }
                  }),
              c.Expected);
  }
}

TEST_F(FrameMessageBoxX11, ACheckBoxReportsItsStateAfterAClick) {
  const UString check = u"&Don't show again";
  TFrameMessageBox* box = Build(u"A newer player exists.", {u"Ok"}, 0, 1, 2, &check);
  ASSERT_EQ(box->CheckBoxes.size(), 1u);
  TFrameCheckBox* cb = box->CheckBoxes[0];
  EXPECT_EQ(cb->GetCaption()->Text, u"Don't show again");
  bool state = false;
  EXPECT_EQ(Run(box, 1,
                [&](TServiceForm*) {
                  // The point lies 3 pixels in from the control's left edge, at half its height.
                  // One click turns the state from off to on, then Enter ends the modal run with
                  // button 0, and the state is read only after that.
                  qeltest::XdoPointAt(cb, 3, cb->Height / 2);
                  qeltest::XdoNow("click 1");
                  qeltest::XdoNow("key Return");
                },
                &state),
            0);
  EXPECT_TRUE(state);
}

// Only layouts are checked here, so no box is run. Every services_.reset() drops the current box,
// and the box pointer is stale until the next Build sets it.
TEST_F(FrameMessageBoxX11, LinesBreakAtBlanksAndTheBoxKeepsItsMinimumsAndEvenSizes) {
  TFrameMessageBox* box = Build(u"", {u"Ok"}, 0, 1);
  ASSERT_EQ(box->Lines.size(), 1u);
  EXPECT_EQ(box->Lines[0]->Text, u"");
  EXPECT_GT(box->Lines[0]->Height, 0) << "an empty line is a line of the font's height";
  EXPECT_EQ(box->Width, 250);
  EXPECT_EQ(box->Lines[0]->GetPos().X, 16) << "no icon: the text starts 16 from the left";
  services_.reset();

  box = Build(u"First\rSecond\r", {u"Ok"}, 0, 1);
  // Each \r ends a line, and one at the end of the text opens a further empty line: "First",
  // "Second" and "".
  ASSERT_EQ(box->Lines.size(), 3u);
  EXPECT_EQ(box->Lines[1]->Text, u"Second");
  EXPECT_EQ(box->Lines[2]->Text, u"");
  services_.reset();

  // A long paragraph wraps at blanks, each line keeping its trailing blank.
  UString words;
  for (int i = 0; i < 40; ++i) words += u"word ";
  box = Build(words, {u"Ok"}, 0, 1);
  ASSERT_GT(box->Lines.size(), 1u);
  UString joined;
  for (TFrameCaption* line : box->Lines) {
    EXPECT_LE(line->Width, 420);
    joined += line->Text;
  }
  // Joining the lines must give back all 200 characters, which shows that wrapping neither drops a
  // blank nor adds one.
  EXPECT_EQ(joined, words);
  services_.reset();

  // One word wider than the line stays whole and widens the box; the sizes stay even.
  box = Build(UString(120, u'W'), {u"Ok", u"Cancel", u"Retry"}, 0, 1, 1);
  ASSERT_EQ(box->Lines.size(), 1u);
  EXPECT_GT(box->Lines[0]->Width, 420);
  // The box has to hold the text's left offset, the full width of the line and a margin of 16 on
  // the right, even when that line is wider than the wrapping limit.
  EXPECT_GE(box->Width, box->Lines[0]->GetPos().X + box->Lines[0]->Width + 16);
  EXPECT_EQ(box->Width % 2, 0);
  EXPECT_EQ(box->ClientPanel->Height % 2, 0);
  // The buttons stand right-aligned, 10 from the edge and 8 apart, in the order added.
  TFrameButton* last = box->GetButton(2);
  EXPECT_EQ(last->GetPos().X + last->Width, box->Width - 10);
  EXPECT_EQ(box->GetButton(1)->GetPos().X + box->GetButton(1)->Width, last->GetPos().X - 8);
  EXPECT_EQ(box->ButtonsPanel->Height, 2 * last->Height);
  services_.reset();

  {
    // With the limit raised to INT_MAX the same 40 words stay on one line. The block ends the
    // hook's life, so the box built after it wraps at the usual width again.
    qeltest::ScopedHook<int32_t> noWrap(MessageBoxTextWidth, INT_MAX);
    box = Build(words, {u"Ok"}, 0, 1);
    EXPECT_EQ(box->Lines.size(), 1u);
    services_.reset();
  }

  // Every ampersand goes, a doubled one too: "&&" does not become a single "&", so the blanks on
  // both sides of it are left standing together.
  EXPECT_EQ(TFrameMessageBox::StripAmpersands(u"&Save && E&xit"), u"Save  Exit");
  box = Build(u"x", {u"&Save && E&xit"}, 0, 1);
  EXPECT_EQ(box->GetButton(0)->GetCaption()->Text, u"Save  Exit");
}

TEST_F(FrameMessageBoxX11, PicturesOfBoxesWithOneToThreeButtonsAndEachIcon) {
  qeltest::TContactSheet sheet;
  struct Case {
    int32_t Icon;
    std::vector<UString> Buttons;
    const char16_t* Text;
  } cases[] = {
      {1, {u"Ok"}, u"The show could not be started:\r\"Project.qel\" is missing."},
      {2, {u"Update", u"Later"}, u"A newer version of the player is available."},
      {3, {u"Yes", u"No", u"Cancel"}, u"Save the changes before closing?"},
      {4, {u"Ok", u"Web site"}, u"Lumetrix Player\rAll rights reserved."},
      {5, {u"Ok"}, u"A file icon."},
      {6, {u"Ok"}, u"A folder icon."},
      {0, {u"Ok"}, u"No icon at all; a long enough text to wrap onto a second line of the box so that the breaking shows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Icon);
    // The cancel index is one past the last button. It plays no part here, as these boxes are
    // shown without a modal run, which also keeps services_ with the fixture for the picture and
    // the clean-up.
    TFrameMessageBox* box = Build(c.Text, c.Buttons, 0, int32_t(c.Buttons.size()), c.Icon);
    if (c.Icon != 0) {
      EXPECT_EQ(box->IconImage->Width, 32) << "each stock icon is found";
      // The text starts at 72 when there is an icon: 24 on the left, 32 for the icon and a gap of
      // 16.
      EXPECT_EQ(box->Lines[0]->GetPos().X, 24 + 32 + 16);
    }
    services_->CenterOnWorkArea();
    services_->Show();
    // The box needs time to appear and paint before its picture is taken.
    Pump(200);
    const qeltest::TFormPicture pic = qeltest::PictureOf(FormOfServices(services_.get()));
    ASSERT_EQ(pic.Width, box->Width);
    // The text area in the dialog colour, the button strip in the window colour.
    EXPECT_EQ(pic.At(4, 4), box->GetStyles()->DlgFone | 0xFF000000u);
    // The picture's pixels carry a full alpha byte, so it is added to the style colours before
    // comparing. A point 3 pixels above the bottom edge falls in the button strip.
    EXPECT_EQ(pic.At(4, pic.Height - 3), box->GetStyles()->Fone | 0xFF000000u);
    sheet.Add(pic);
    services_->SetState(kFormStateVisible, false);
    services_.reset();
    Pump(50);
  }
  EXPECT_TRUE(sheet.Write("message_boxes.png"));
}

TEST_F(FrameMessageBoxX11, ADialogFormClosesWithItsOkAndCancelButtonsOnly) {
  for (const char16_t* which : {OkButtonId, CancelButtonId}) {
    services_ = AllocFormServices(3, false);
    services_->IsMainForm = false;
    auto* dialog = NewFormComponent<TFrameDialogForm>(services_->Control, true, true, true);
    TButtonsPanel* buttons = dialog->GetButtonsPanel();
    TFrameButton* other = buttons->AddButton(u"Other", u"", dialog);
    TFrameButton* ok = buttons->AddButton(u"OK", OkButtonId, dialog);
    TFrameButton* cancel = buttons->AddButton(u"Cancel", CancelButtonId, dialog);
    services_->SetClientSize(320, 160);
    services_->CenterOnWorkArea();
    EXPECT_EQ(dialog->ButtonsPanel->Height, ok->Height + 26);
    EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 320, 160 - dialog->ButtonsPanel->Height}));
    EXPECT_EQ(cancel->GetPos().X + cancel->Width, 320 - 10);
    // Making a UString compares the ids by their text, not by their addresses.
    TFrameButton* target = UString(which) == OkButtonId ? ok : cancel;
    TFormServices* s = services_.get();
    // ShowModal does not return until the dialog closes, so the clicks have to be queued before it
    // is called.
    qeltest::TPostedStep step([&] {
      s->SetActiveState(true);
      plat::SleepMs(200);
      // "Other" is clicked first and must leave the dialog open, or the second click would find no
      // target. The result then tells which button closed it: 1 for OK, 0 for Cancel.
      for (TFrameButton* b : {other, target}) {
        qeltest::XdoPointAt(b, b->Width / 2, b->Height / 2);
        qeltest::XdoNow("click 1");
        plat::SleepMs(100);
      }
    });
    step.Post(**app_);
    EXPECT_EQ(services_->ShowModal(owner_.get()), target == ok ? 1 : 0);
    services_.reset();
    Pump(50);
  }
}
