// The single-line editor on a fixed-metric device (every character 8 pixels wide): undo merging,
// word moves, the clipboard (a plain delete never overwrites it, masked text never reaches it),
// scrolling, read-only and control characters.
#include "controls/kvStdFrameEdit.h"

#include <gtest/gtest.h>

#include <functional>

#include "ControlTestSupport.h"
#include "app/kvClipbrd.h"
#include "app/kvKeyInput.h"
#include "common/ScopedHook.h"

using namespace qel;

namespace {

// An in-memory clipboard that counts PutText calls in Writes. The tests preset it by assigning
// Text directly, which leaves the count alone, so a count of 0 shows that the editor itself wrote
// nothing.
class TFakeClipboard : public TClipbrd {
  QEL_CLASS(TFakeClipboard, TClipbrd)
  TFakeClipboard() { PollTimer.Interval = 0; }  // no change polling without an application
  void GetText(UString& text) override { text = Text; }
  void PutText(const UString& text) override {
    Text = text;
    ++Writes;
  }
  void PutImage(TImage*) override {}
  // The write count doubles as the sequence number: it moves with each PutText, but not when a
  // test assigns Text.
  int32_t GetSequenceNumber() override { return Writes; }
  bool TextStartsWith(const UString& text, bool) override { return Text.starts_with(text); }
  Ref<TImage> GetImage() override { return nullptr; }
  UString Text;
  int32_t Writes = 0;
};

enum : uint16_t { kBack = 8, kLeft = 37, kRight = 39, kHome = 36, kEnd = 35, kDel = 46, kIns = 45 };
constexpr uint8_t kCtrl = kShiftCtrl, kShift = kShiftShift;

using Sel = std::pair<int32_t, int32_t>;

// Each test starts with an empty, focused editor and the fake clipboard installed. The first
// argument of Key gives the kind of event: 1 is a key press, 2 a typed character.
struct EditText : qeltest::ControlFixture {
  EditText() {
    // The process clipboard comes back afterwards, for the tests that use the real one.
    saved = Ref<TClipbrd>::Share(Clipbrd());
    auto clip = MakeRef<TFakeClipboard>();
    // The raw pointer has to be taken before the move below, which leaves clip empty.
    clipboard = clip.get();
    SetClipbrd(std::move(clip));
    ed = CreateEditText(root->AddChildFrame(), u"ed");
    ed->SetSize(400, 16);
    TFrameControl::SetFocus(ed);
  }
  ~EditText() override { SetClipbrd(std::move(saved)); }
  void Type(std::u16string_view text) {
    for (char16_t c : text) Key(2, c);
  }
  // Answers whether the key was used, which the tests check as well as its effect: Ctrl+Y with
  // nothing to redo gives false.
  bool Down(uint16_t vk, uint8_t state = 0) { return Key(1, vk, state); }
  // Caret first, then anchor, so the pair also shows the direction: "two" in "one two" is (4, 7)
  // when selected backwards from the end and (7, 4) when selected forwards.
  std::pair<int32_t, int32_t> Selection() const { return {ed->Caret, ed->SelAnchor}; }

  Ref<TClipbrd> saved;
  TFakeClipboard* clipboard = nullptr;
  TFrameEditText* ed = nullptr;
};

}  // namespace

TEST_F(EditText, TypingMergesIntoOneUndoStepAndRedoSelectsIt) {
  ASSERT_TRUE(ed->Active);
  Type(u"abc");
  EXPECT_EQ(ed->GetText(), u"abc");
  EXPECT_TRUE(Down('Z', kCtrl));
  EXPECT_EQ(ed->GetText(), u"");
  EXPECT_TRUE(Down('Y', kCtrl));
  EXPECT_EQ(ed->GetText(), u"abc");
  EXPECT_EQ(Selection(), Sel(0, 3)) << "caret at the start, anchor after the restored text";
  EXPECT_TRUE(Down('Z', kCtrl));
  EXPECT_TRUE(Down('Z', kCtrl | kShift)) << "Ctrl+Shift+Z redoes as well";
  EXPECT_EQ(ed->GetText(), u"abc");
  EXPECT_FALSE(Down('Y', kCtrl)) << "nothing left to redo";

  // A caret move ends the merge: two steps.
  ed->SetText(u"");
  // Drops the steps of the first half, so that the undos below meet just those of the new typing.
  ed->UndoObj.reset();
  Type(u"ab");
  // Left and Right bring the caret back to 2, so the c still lands after "ab" and only the run of
  // typing is broken.
  Down(kLeft);
  Down(kRight);
  Type(u"c");
  Down('Z', kCtrl);
  EXPECT_EQ(ed->GetText(), u"ab");
  Down('Z', kCtrl);
  EXPECT_EQ(ed->GetText(), u"");
}

TEST_F(EditText, BackspacesMergeAndDeletesDoNot) {
  Type(u"hello");
  for (int i = 0; i < 3; ++i) Down(kBack);
  EXPECT_EQ(ed->GetText(), u"he");
  Down('Z', kCtrl);
  EXPECT_EQ(ed->GetText(), u"hello");
  EXPECT_EQ(Selection(), Sel(5, 2)) << "the three letters restored, selected, the caret after them";

  ed->SetText(u"hello");
  Down(kHome);
  // The caret stays at 0 while h, e and l go in three separate steps, so each undo below brings
  // back one letter, the last deleted first.
  for (int i = 0; i < 3; ++i) Down(kDel);
  EXPECT_EQ(ed->GetText(), u"lo");
  for (const char16_t* expected : {u"llo", u"ello", u"hello"}) {
    Down('Z', kCtrl);
    EXPECT_EQ(ed->GetText(), expected);
  }
}

TEST_F(EditText, DeleteAndBackspaceOnASelectionLeaveTheClipboardAloneCopyAndCutUseIt) {
  struct Case {
    uint16_t Key;
    uint8_t State;
    const char16_t* Text;       // after the key, on "one two" with "two" selected
    const char16_t* Clipboard;  // afterwards
  } cases[] = {
      {kDel, 0, u"one ", u"keep"},         {kBack, 0, u"one ", u"keep"},      {kDel, kShift, u"one ", u"two"},
      {'X', kCtrl, u"one ", u"two"},       {'C', kCtrl, u"one two", u"two"},  {kIns, kCtrl, u"one two", u"two"},
      {'V', kCtrl, u"one keep", u"keep"},  {kIns, kShift, u"one keep", u"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Key << "/" << int(c.State));
    // Set afresh for each case, since those that cut or copy leave "two" behind.
    clipboard->Text = u"keep";
    ed->SetText(u"one two");
    Down(kEnd);
    // The caret moves from 7 to 4, the start of "two", while the anchor stays at 7.
    Down(kLeft, kCtrl | kShift);
    ASSERT_EQ(Selection(), Sel(4, 7));
    EXPECT_TRUE(Down(c.Key, c.State));
    EXPECT_EQ(ed->GetText(), c.Text);
    EXPECT_EQ(clipboard->Text, c.Clipboard);
  }
}

TEST_F(EditText, APasswordFieldShowsMaskCharactersAndNeverRevealsItsText) {
  ed->SetPasswordChar(u'\u25CF');
  Type(u"secret");
  auto* element = As<TImageTextElement>(ed->Store->GetElement());
  ASSERT_TRUE(element);
  EXPECT_EQ(element->Text, UString(6, u'\u25CF'));
  // CaretX is asked with the position plus one, so 3 + 1 means the caret after the third
  // character, at 3 x 8 = 24 pixels.
  EXPECT_EQ(ed->Store->CaretX(3 + 1), 3 * qeltest::kCharWidth) << "caret positions follow the masked text";
  clipboard->Text = u"keep";
  for (uint16_t key : {uint16_t('C'), uint16_t('X'), uint16_t(kIns)}) {
    Down('A', kCtrl);
    // Everything is selected here, yet the masked editor answers with an empty selection text.
    EXPECT_EQ(ed->GetSelText(), u"");
    Down(key, kCtrl);
  }
  EXPECT_EQ(clipboard->Text, u"keep");
  EXPECT_EQ(clipboard->Writes, 0);
  // The commands reach copy and cut without a key press, so they have to respect the mask on their
  // own.
  ed->RunCommand(kEditCmdCopy);
  ed->RunCommand(kEditCmdCut);
  EXPECT_EQ(clipboard->Writes, 0);
  EXPECT_EQ(ed->GetText(), u"") << "cut still removes the text";
  Down('Z', kCtrl);
  EXPECT_EQ(ed->GetText(), u"secret") << "undo keeps the real text";
  ed->SetPasswordChar(u'\t');
  EXPECT_EQ(ed->PasswordChar, 0) << "a control character means no mask";
  EXPECT_EQ(As<TImageTextElement>(ed->Store->GetElement())->Text, u"secret");
}

TEST_F(EditText, WordMovesDeletesAndDoubleClickSelectTheWordWithItsSeparators) {
  // In "ab cd" the word stops are 0, 3 and 5, because the space belongs to the word before it.
  // After holds the caret, then the anchor: Ctrl+Shift+Right from 0 gives {3, 0}. The last row,
  // Ctrl+Shift+Backspace, is taken by the editor but changes nothing.
  struct Case {
    int32_t From;
    uint16_t Key;
    uint8_t State;
    Sel After;
    const char16_t* Text;
  } cases[] = {
      {0, kRight, kCtrl, {3, 3}, u"ab cd"},          {5, kLeft, kCtrl, {3, 3}, u"ab cd"},
      {3, kLeft, kCtrl, {0, 0}, u"ab cd"},           {0, kRight, kCtrl | kShift, {3, 0}, u"ab cd"},
      {5, kBack, kCtrl, {3, 3}, u"ab "},             {0, kDel, kCtrl, {0, 0}, u"cd"},
      {4, kHome, kShift, {0, 4}, u"ab cd"},          {1, kEnd, kShift, {5, 1}, u"ab cd"},
      {5, kBack, kCtrl | kShift, {5, 5}, u"ab cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.From);
    ed->SetText(u"ab cd");
    // SelectRange takes a start and a length, so a length of 0 just places the caret.
    ed->SelectRange(c.From, 0);
    EXPECT_TRUE(Down(c.Key, c.State));
    EXPECT_EQ(Selection(), c.After);
    EXPECT_EQ(ed->GetText(), c.Text);
  }
  ed->SetText(u"ab_cd, e");
  ed->SelectRange(0, 0);
  Down(kRight, kCtrl);
  EXPECT_EQ(ed->Caret, 3) << "the underscore separates words";

  ed->SetText(u"ab cd");
  // A double click arrives as a press (1) followed by event 3, both at x 4, which is position 0.
  // The caret ends at 3, behind the space, with the anchor at 0.
  Mouse(ed, 1, 4, 8);
  Mouse(ed, 3, 4, 8);
  EXPECT_EQ(Selection(), Sel(3, 0)) << "double click on the first word: the word and the following space";
  EXPECT_EQ(ed->PositionAt(3), 0);
  EXPECT_EQ(ed->PositionAt(4), 0) << "halfway between two carets goes left";
  EXPECT_EQ(ed->PositionAt(5), 1);
  EXPECT_EQ(ed->PositionAt(500), 6) << "past the end (callers clamp)";
}

TEST_F(EditText, ClickingIntoAnUnfocusedEditorSelectsAllAndAFocusedOneTakesTheCaret) {
  auto* other = CreateEditText(root->AddChildFrame(), u"other");
  other->SetSize(100, 16);
  other->SetText(u"hello");
  ASSERT_FALSE(other->Active);
  // In a focused editor x 20 would put the caret at 2. This press gives the focus and selects the
  // whole text instead, so the caret is at 5 and the anchor at 0.
  qeltest::RouteMouse(other, 1, 20, 4, false);
  EXPECT_TRUE(other->Active);
  EXPECT_EQ((Sel{other->Caret, other->SelAnchor}), Sel(5, 0));
  EXPECT_TRUE(other->MouseSelectStart) << "dragging waits for the release";
  qeltest::RouteMouse(other, 0, 8, 4, true);
  EXPECT_EQ((Sel{other->Caret, other->SelAnchor}), Sel(5, 0));
  // The release ends the wait, so the next press places the caret as in any focused editor.
  qeltest::RouteMouse(other, 2, 8, 4, true);
  qeltest::RouteMouse(other, 1, 21, 4, false);
  EXPECT_EQ((Sel{other->Caret, other->SelAnchor}), Sel(3, 3)) << "x 21 lies nearer caret 3 (24) than 2 (16)";
  qeltest::RouteMouse(other, 0, 8, 4, true);
  EXPECT_EQ((Sel{other->Caret, other->SelAnchor}), Sel(1, 3)) << "a drag extends";
}

TEST_F(EditText, LongTextScrollsIn64PixelJumpsAndNeverPastTheEnd) {
  ed->SetSize(100, 16);  // 99 pixels for the caret
  ed->SetText(UString(40, u'x'));  // 320 pixels
  Down(kHome);
  EXPECT_EQ(ed->ScrollX, 0);
  // The view covers x 0 to 99, so 160 lies outside it. One jump of 64 brings the caret to 96,
  // which fits.
  ed->SelectRange(20, 0);  // caret x 160
  EXPECT_EQ(ed->ScrollX, 64);
  EXPECT_EQ(ed->CaretPos, 160 - 64);
  // Caret x 320 needs a scroll of at least 221. Jumps from 64 would go to 128, 192 and 256, and
  // 256 is cut to 320 - 99 = 221.
  Down(kEnd);
  EXPECT_EQ(ed->ScrollX, 320 - 99) << "the jumps stop at the end of the text";
  EXPECT_EQ(ed->CaretPos, 99);
  // Caret x 240 less the scroll of 221 is 19, well inside the view.
  ed->SelectRange(30, 0);
  EXPECT_EQ(ed->ScrollX, 320 - 99) << "a caret still in view does not scroll";
  Down(kHome);
  EXPECT_EQ(ed->ScrollX, 0);
}

TEST_F(EditText, ControlCharactersAreIgnoredTypedOrPasted) {
  Type(u"a");
  for (char16_t c : {u'\r', u'\x1b', u'\x01', u'\x7f'}) EXPECT_FALSE(Key(2, c)) << int(c);
  EXPECT_TRUE(Key(2, u'\t')) << "Tab moves the focus";
  EXPECT_EQ(ed->GetText(), u"a");
  EXPECT_FALSE(Down(13)) << "Enter stays with the form (the default button)";
  // Every way of pasting, into a plain and a masked editor.
  const std::function<void()> pastes[] = {[&] { Down('V', kCtrl); }, [&] { Down(kIns, kShift); },
                                          [&] { ed->RunCommand(kEditCmdPaste); }};
  for (char16_t mask : {u'\0', u'*'}) {
    for (const auto& paste : pastes) {
      SCOPED_TRACE(int(mask));
      ed->SetPasswordChar(mask);
      ed->SetText(u"a");
      ed->SelectRange(1, 0);
      // The literal is split because a hex escape takes in every hex digit that follows: "\x01e"
      // would be a single character. Without the tab, the line ends, 0x7F and 0x01, "bcde" is left
      // to follow the "a".
      clipboard->Text = u"b\tc\r\nd\x7f\x01" u"e\n";
      paste();
      EXPECT_EQ(ed->GetText(), u"abcde");
      EXPECT_EQ(Selection(), Sel(5, 5));
    }
  }
}

TEST_F(EditText, TheTextStopsAtTheMaximumLengthHoweverItComesIn) {
  EXPECT_EQ(ed->GetMaxLength(), kEditDefaultMaxLength);
  ed->SetText(UString(100000, u'x'));
  EXPECT_EQ(ed->Length(), kEditDefaultMaxLength) << "the default holds a text set by the program";
  ed->SetMaxLength(5);
  ed->SetText(u"abcdefgh");
  EXPECT_EQ(ed->GetText(), u"abcde");
  Type(u"f");
  EXPECT_EQ(ed->GetText(), u"abcde") << "typing at the limit";
  // Selects "bc". The three letters that stay leave room for 2 of the 4 pasted ones, hence "a12de"
  // with the caret at 3.
  ed->SelectRange(1, 2);
  clipboard->Text = u"1234";
  Down('V', kCtrl);
  EXPECT_EQ(ed->GetText(), u"a12de") << "a paste fills the room its selection leaves";
  EXPECT_EQ(Selection(), Sel(3, 3));
  ed->SelectRange(0, 5);
  // With all five letters replaced there is room for 5 units, but this text has 4 + 2 = 6. Half of
  // the last character would fit, so it is dropped and the text ends up with 4.
  clipboard->Text = u"wxyz\U0001F600";
  Down('V', kCtrl);
  EXPECT_EQ(ed->GetText(), u"wxyz") << "a character of two units goes whole or not at all";
  ed->SelectRange(4, 0);
  Down(kBack);
  EXPECT_EQ(ed->GetText(), u"wxy") << "deleting works at the limit";
  // The input method's replacement is held to the limit too.
  UString old;
  // Replaces the empty range at the start. "wxy" takes 3 of the 5 units, so just "01" gets in.
  ed->ReplaceRangeSel(old, 0, 0, u"0123456789");
  EXPECT_EQ(ed->GetText(), u"01wxy");
  // A text over a lowered limit stays until edited.
  ed->SetMaxLength(2);
  EXPECT_EQ(ed->GetText(), u"01wxy");
  // Typing over the selection counts the five letters as gone first, so the k fits under the limit
  // of 2.
  ed->SelectRange(0, 5);
  Type(u"k");
  EXPECT_EQ(ed->GetText(), u"k");
}

TEST_F(EditText, AReadOnlyEditorMovesSelectsAndCopiesButRefusesChanges) {
  ed->SetText(u"fixed");
  ed->SetReadOnly(true);
  clipboard->Text = u"new";
  Type(u"x");
  Down(kBack);
  Down(kDel);
  Down('V', kCtrl);
  Down(kIns, kShift);
  EXPECT_EQ(ed->GetText(), u"fixed");
  EXPECT_EQ(clipboard->Text, u"new");
  Down(kHome);
  Down(kRight, kShift);
  EXPECT_EQ(Selection(), Sel(1, 0));
  Down('C', kCtrl);
  EXPECT_EQ(clipboard->Text, u"f");
}

TEST_F(EditText, ContextMenuCommandsAreOfferedWhenTheyCanRun) {
  // Writes one digit for each command id in order, Undo first and Select All last, with 1 for a
  // command that can run now.
  auto offered = [&] {
    std::string s;
    for (int32_t id = kEditCmdUndo; id <= kEditCmdSelectAll; ++id) s += ed->CommandAvailable(id) ? '1' : '0';
    return s;
  };
  clipboard->Text = u"";
  EXPECT_EQ(offered(), "0000000") << "an empty text: nothing, not even Select All";
  Type(u"word");
  EXPECT_EQ(offered(), "1000001");
  Down('A', kCtrl);
  clipboard->Text = u"p";
  // The last digit turns to 0 because the whole text is already selected. The middle ones turn to
  // 1 with a selection and a clipboard text present.
  EXPECT_EQ(offered(), "1011110");
  ed->RunCommand(kEditCmdCut);
  EXPECT_EQ(clipboard->Text, u"word");
  ed->RunCommand(kEditCmdUndo);
  EXPECT_EQ(ed->GetText(), u"word");
  // Undoing the cut brings "word" back selected, so the selection commands stay on and Select All
  // stays off. The second digit comes on now that a step has been undone.
  EXPECT_EQ(offered(), "1111110");
  // The clipboard holds "word" from the cut, so pasting it over the selected "word" leaves the
  // same text.
  ed->RunCommand(kEditCmdPaste);
  EXPECT_EQ(ed->GetText(), u"word");
  ed->RunCommand(kEditCmdSelectAll);
  ed->RunCommand(kEditCmdDelete);
  EXPECT_EQ(ed->GetText(), u"");
}

namespace {
// The clock the caret blinks by in the next test. It stands still until the test adds to it, so no
// real time has to pass.
uint32_t g_tick = 5000;
uint32_t FakeTick() { return g_tick; }
}  // namespace

TEST_F(EditText, TheCaretShowsAtOnceAfterAMoveAndBlinksEvery500Ms) {
  qeltest::ScopedHook<TEditTickFunc> tick(EditTick, &FakeTick);
  Type(u"ab");
  EXPECT_TRUE(ed->CaretVisible);
  // The steps stop just short of the first change at 500 ms, land on it, and then reach the second
  // at 1000 ms, where the caret shows again.
  for (uint32_t step : {499u, 1u, 500u}) {
    g_tick += step;
    ed->Update();
  }
  EXPECT_TRUE(ed->CaretVisible) << "shown again after a full period";
  g_tick += 600;
  ed->Update();
  EXPECT_FALSE(ed->CaretVisible);
  Down(kLeft);
  EXPECT_TRUE(ed->CaretVisible) << "a move shows the caret at once";
  TFrameControl::SetFocus(root.get());
  root->SetFocusedChild(nullptr);
  EXPECT_FALSE(ed->Active);
  EXPECT_FALSE(ed->CaretVisible) << "no caret without the focus";
  // Losing the focus also gives back the editor's request for blinking, so the count returns to
  // zero.
  EXPECT_EQ(ed->BlinkRequests, 0);
}
