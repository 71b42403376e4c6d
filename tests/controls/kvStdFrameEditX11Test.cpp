// The editor in edit boxes on a real drawn form under a private X server, driven with real keys
// and clicks: typing, undo and redo, word moves, selections, the clipboard shared with another
// program, masking, read-only boxes, control characters, scrolling and UTF-8 input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ControlsX11Support.h"
#include "common/ProcessTempDir.h"
#include "common/ScopedHook.h"
#include "app/kvClipbrd.h"
#include "app/winForms.h"
#include "controls/kvFrameEdit.h"

using namespace qel;

namespace {

constexpr int32_t kFormX = 50, kFormY = 50;

void SetClipboardOfX(const std::string& text) {
  const std::string cmd = "printf '%s' '" + text + "' | xclip -selection clipboard -i";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

class EditorX11 : public apptest::FormFixtureX11 {
 protected:
  void SetUp() override {
    apptest::FormFixtureX11::SetUp();
    {
      // Plain drawing, so that the back buffer can be read.
      qeltest::ScopedHook<uint8_t> plain(DrawFormAccelerated, 0);
      services_ = AllocFormServices(0, false);
    }
    s_ = As<TDrawFormServices>(services_.get());
    ASSERT_TRUE(s_);
    form()->SetBorderStyle(0);
    s_->SetBounds({kFormX, kFormY, kFormX + 420, kFormY + 130});
    main_ = Box(10);
    other_ = Box(50);
    s_->Show();
    Pump(300);
    s_->SetActiveState(true);
    Click(main_->Editor, 2);
  }
  void TearDown() override {
    // The clipboard's look after a write must not outlive the timers.
    if (TClipbrd* c = Clipbrd()) c->PollTimer.Stop();
    if (s_) s_->SetState(kFormStateVisible, false);
    services_.reset();
    Pump(50);
    apptest::FormFixtureX11::TearDown();
  }
  TServiceForm* form() const { return FormOfServices(s_); }
  TFrameEdit* Box(int32_t y) {
    TFrameEdit* box = CreateFrameEdit(form()->RootControl->AddChildFrame());
    box->SetBoundsRect({10, y, 210, y + 24});
    return box;
  }
  void Click(TFrameControl* c, int32_t x, const char* button = "click 1") {
    qeltest::XdoPointAt(c, x, c->Height / 2);
    Xdotool(button);
  }
  // Runs a command in the background while this process keeps answering its window's events:
  // a program may ask this process (for the clipboard), or change the keyboard map only for the
  // time of a key press (xdotool typing characters the map lacks). Answers what it wrote.
  std::string RunPumping(const std::string& command) {
    const std::string out = qeltest::ProcessTempDir() + "edit-x11-command";
    std::remove((out + ".done").c_str());
    const std::string cmd = "(timeout 20 " + command + " > '" + out + "' 2>/dev/null; touch '" + out + ".done') &";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    for (int i = 0; i < 500; ++i) {
      Pump(40);
      if (FILE* done = std::fopen((out + ".done").c_str(), "r")) {
        std::fclose(done);
        break;
      }
    }
    Pump(100);
    std::string text;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
      char buf[256];
      while (size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
  // No expected clipboard here is empty: an empty answer is a reading that came too early on a
  // loaded machine (the owner not yet serving), and is asked again.
  std::string ClipboardOfX() {
    std::string text;
    for (int attempt = 0; attempt < 4 && text.empty(); ++attempt) {
      if (attempt) Pump(300);
      text = RunPumping("xclip -selection clipboard -o");
    }
    return text;
  }
  void Keys(const std::string& keys) { Xdotool("key --delay 30 " + keys); }
  UString Texts() const { return main_->GetText() + u"\n" + other_->GetText(); }
  // On a loaded machine the last keys may still wait in the queue when xdotool ends: pumped until
  // the texts hold still. A character beyond the keyboard's is typed on its own and again when it
  // did not arrive: xdotool maps it to a spare key for a moment, and a busy window can read the
  // key after the mapping is gone.
  void Type(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
      size_t n = 0;
      while (i + n < text.size() && static_cast<unsigned char>(text[i + n]) < 0x80) ++n;
      if (n == 0) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const UString before = Texts();
        // Each attempt leaves the mapping in place longer.
        for (int attempt = 0; attempt < 4 && Texts() == before; ++attempt)
          TypeRun(text.substr(i, len), 60 * (attempt + 1) * (attempt + 1));
        i += len;
      } else {
        TypeRun(text.substr(i, n));
        i += n;
      }
    }
  }
  void TypeRun(const std::string& text, int delayMs = 60) {
    RunPumping("xdotool type --delay " + std::to_string(delayMs) + " '" + text + "'");
    for (int i = 0; i < 20; ++i) {
      const UString before = Texts();
      Pump(150);
      if (Texts() == before) break;
    }
  }
  TFrameEditText* Ed() const { return main_->Editor; }
  std::pair<int32_t, int32_t> Selection() const { return {Ed()->Caret, Ed()->SelAnchor}; }

  Ref<TFormServices> services_;
  TDrawFormServices* s_ = nullptr;
  TFrameEdit* main_ = nullptr;
  TFrameEdit* other_ = nullptr;
};

using Sel = std::pair<int32_t, int32_t>;

}  // namespace

// Real Alt+Backspace reaches the editor as its undo key.
TEST_F(EditorX11, AltBackspaceUndoes) {
  ASSERT_TRUE(Ed()->Active);
  Type("abc");
  EXPECT_EQ(Ed()->GetText(), u"abc");
  Keys("alt+BackSpace");
  EXPECT_EQ(Ed()->GetText(), u"") << "one step for the typed run";
  Keys("ctrl+y");
  EXPECT_EQ(Ed()->GetText(), u"abc");
}

// The window learns where the focused editor's caret is (client coordinates), so that an input
// method puts its candidates there; it follows the caret and the focus.
TEST_F(EditorX11, TheInputMethodIsToldWhereTheCaretIs) {
  auto* controller = As<TWinFormController>(form()->Controller());
  ASSERT_TRUE(controller);
  const auto caretAt = [&](TFrameEditText* ed) { return form()->ScreenToClient(ed->ClientToScreen(ed->CaretPos, 0)); };
  Type("abcd");
  const TPoint end = caretAt(Ed());
  EXPECT_EQ(controller->ImePos, end);
  EXPECT_GT(end.X, 10 + 8) << "past the box's left edge and the text";
  Keys("Left Left");
  EXPECT_EQ(controller->ImePos, caretAt(Ed()));
  EXPECT_LT(controller->ImePos.X, end.X);
  Click(other_->Editor, 2);
  ASSERT_TRUE(other_->Editor->Active);
  EXPECT_EQ(controller->ImePos, caretAt(other_->Editor));
  EXPECT_GT(controller->ImePos.Y, end.Y) << "the lower box's caret";
}

TEST_F(EditorX11, TypingUndoMergingRedoWordMovesAndShiftSelection) {
  ASSERT_TRUE(Ed()->Active);
  Type("hello world");
  EXPECT_EQ(Ed()->GetText(), u"hello world");
  Keys("ctrl+z");
  EXPECT_EQ(Ed()->GetText(), u"") << "one step for the whole typed run";
  Keys("ctrl+y");
  EXPECT_EQ(Ed()->GetText(), u"hello world");
  EXPECT_EQ(Selection(), Sel(0, 11));

  Keys("End ctrl+Left");
  EXPECT_EQ(Selection(), Sel(6, 6));
  Keys("ctrl+Left ctrl+Right");
  EXPECT_EQ(Selection(), Sel(6, 6));
  Keys("shift+Home");
  EXPECT_EQ(Selection(), Sel(0, 6));
  Keys("shift+Right shift+End");
  EXPECT_EQ(Selection(), Sel(11, 6));
  Keys("Home shift+ctrl+Right");
  EXPECT_EQ(Selection(), Sel(6, 0));

  // A caret move between typed runs makes two steps; Backspaces merge into one.
  Keys("End");
  Type("ab");
  Keys("Left Right");
  Type("c");
  Keys("BackSpace BackSpace BackSpace");
  EXPECT_EQ(Ed()->GetText(), u"hello world");
  Keys("ctrl+z");
  EXPECT_EQ(Ed()->GetText(), u"hello worldabc");
  EXPECT_EQ(Selection(), Sel(14, 11)) << "the three letters come back selected";
  Keys("ctrl+z ctrl+z");
  EXPECT_EQ(Ed()->GetText(), u"hello world");
}

TEST_F(EditorX11, ClicksPlaceTheCaretADoubleClickSelectsAWord) {
  Type("alpha beta gamma");
  // x inside "beta": after "alpha b".
  TFrameEditText* ed = Ed();
  const int32_t x = ed->Store->CaretX(7 + 1) + 1;
  Click(ed, x);
  EXPECT_EQ(Selection(), Sel(7, 7));
  Pump(600);  // so that the single click above does not count towards the double click
  Xdotool("click --repeat 2 --delay 40 1");
  EXPECT_EQ(Selection(), Sel(11, 6)) << "the word and the blank after it";
  Keys("shift+End");
  EXPECT_EQ(Selection(), Sel(16, 6));
  // A press into the other box focuses it and selects its whole text.
  other_->SetText(u"second");
  Click(other_->Editor, 10);
  EXPECT_TRUE(other_->Editor->Active);
  EXPECT_EQ((Sel{other_->Editor->Caret, other_->Editor->SelAnchor}), Sel(6, 0));
}

TEST_F(EditorX11, TheClipboardGoesBothWaysButPlainDeletesAndMaskedTextNeverReachIt) {
  SetClipboardOfX("from xclip");
  Keys("ctrl+v");
  EXPECT_EQ(Ed()->GetText(), u"from xclip");
  Keys("ctrl+a ctrl+c");
  Pump(200);
  EXPECT_EQ(ClipboardOfX(), "from xclip");
  Keys("shift+Home shift+ctrl+Right ctrl+x");
  Pump(200);
  EXPECT_EQ(ClipboardOfX(), "from ");
  EXPECT_EQ(Ed()->GetText(), u"xclip");

  SetClipboardOfX("keep");
  Keys("ctrl+a Delete");
  Type("abc");
  Keys("ctrl+a BackSpace");
  Pump(200);
  EXPECT_EQ(Ed()->GetText(), u"");
  EXPECT_EQ(ClipboardOfX(), "keep") << "a plain Delete or Backspace does not copy";

  other_->Editor->SetPasswordChar(u'\u25CF');
  Click(other_->Editor, 10);
  Type("pass");
  EXPECT_EQ(other_->GetText(), u"pass");
  auto* shown = As<TImageTextElement>(other_->Editor->Store->GetElement());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Text, UString(4, u'\u25CF'));
  Keys("ctrl+a ctrl+c ctrl+Insert ctrl+x");
  Pump(200);
  EXPECT_EQ(ClipboardOfX(), "keep");
}

TEST_F(EditorX11, AReadOnlyBoxRefusesChangesAndControlCharactersAreIgnored) {
  Type("a");
  Keys("Escape Return ctrl+b ctrl+at");
  EXPECT_EQ(Ed()->GetText(), u"a");
  other_->SetText(u"fixed");
  other_->Editor->SetReadOnly(true);
  Click(other_->Editor, 10);
  Type("x");
  Keys("BackSpace Delete ctrl+v");
  EXPECT_EQ(other_->GetText(), u"fixed");
  Keys("Home shift+Right ctrl+c");
  Pump(200);
  EXPECT_EQ(ClipboardOfX(), "f") << "a read-only box still selects and copies";
}

TEST_F(EditorX11, LongTextScrollsAndAccentedAndNonLatinCharactersArrive) {
  Type("cafe\xCC\x81 na\xC3\xAFve \xCE\xA9\xD0\xB6\xE4\xB8\xAD");
  EXPECT_EQ(Ed()->GetText(), u"cafe\u0301 na\u00EFve \u03A9\u0436\u4E2D");
  qeltest::TContactSheet sheet;
  other_->SetText(u"fixed text");
  Keys("shift+Left shift+Left");
  sheet.Add(qeltest::PictureOf(form()));
  Keys("ctrl+a BackSpace");
  const std::string longText = "The quick brown fox jumps over the lazy dog again and again";
  Type(longText);
  EXPECT_GT(Ed()->ScrollX, 0);
  EXPECT_LE(Ed()->CaretPos, Ed()->Width - 1) << "the caret stays in view";
  EXPECT_EQ(Ed()->ScrollX, Ed()->Store->TextWidth() - (Ed()->Width - 1)) << "never past the end";
  Keys("shift+ctrl+Left");
  sheet.Add(qeltest::PictureOf(form()));
  Keys("Home");
  EXPECT_EQ(Ed()->ScrollX, 0);
  sheet.Add(qeltest::PictureOf(form()));
  EXPECT_TRUE(sheet.Write("editor.png"));
}

TEST_F(EditorX11, TheRightButtonOpensTheEditMenuWhoseCommandsRunOnTheEditor) {
  Type("one two");
  Keys("shift+ctrl+Left");
  Click(Ed(), 10, "click 3");
  Pump(200);
  ASSERT_EQ(s_->PopupCount(), 1);
  Keys("Up Return");
  EXPECT_EQ(s_->PopupCount(), 0);
  EXPECT_EQ(Selection(), Sel(7, 0)) << "Select All, the last item";
  Click(Ed(), 10, "click 3");
  Pump(200);
  Keys("Escape");
  EXPECT_EQ(s_->PopupCount(), 0);
  EXPECT_EQ(Ed()->GetText(), u"one two");
}
