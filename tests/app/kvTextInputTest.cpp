/*
 * Exercises a text input client at three levels: keys turned into edit commands or offered as
 * characters, selection and insertion, and a form controller feeding typed characters into the
 * client. An offer goes out through the client's Handler, which answers by setting Accepted. A
 * controller that takes on a client puts its own handler in front of the earlier one and restores
 * that when it lets go, so Handler must not be changed in between.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/AppTestSupport.h"
#include "app/kvKeyInput.h"
#include "app/kvTextInput.h"
#include "app/winForms.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

class TStringClient : public TTextInputClient {
  QEL_CLASS(TStringClient, TTextInputClient)
  bool ReplaceText(const UString& text, int32_t start, int32_t count) override {
    // A refusal leaves Text untouched, and InsertText must then keep the selection as it was.
    if (start < 0 || start + count > int32_t(Text.size())) return false;
    Text.replace(size_t(start), size_t(count), text);
    return true;
  }
  UString GetText() override { return Text; }
  int32_t GetTextLength() override { return int32_t(Text.size()); }
  UString Text;
};

// Records notifications; accepts character offers when told to.
struct NotifyLog {
  void Handle(TTextInputClient* client, int32_t kind, intptr_t) {
    Kinds.push_back(kind);
    // This flag on the client is the answer that CharInput returns.
    if (kind == kInputCharOffered && Accept) client->Accepted = true;
  }
  std::vector<int32_t> Kinds;
  bool Accept = false;
};

enum : uint32_t { WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102 };

}  // namespace

TEST(TextInputClient, EditCommandsAndCharacterOffers) {
  struct Case {
    uint32_t vk;
    uint8_t shift;
    uint8_t command;
    bool offered;  // CharInput notifies (and, with an accepting handler, answers true)
  };
  // A key that is an edit command is not offered, nor is a letter with Ctrl or one of the control
  // codes 9, 13 and 27. 46 maps to no command here, so it is offered.
  const Case cases[] = {
      {33, 0, kEditPageUp, false},       {34, kShiftCtrl, kEditPageDown, false},
      {35, 0, kEditLineEnd, false},      {35, kShiftCtrl, kEditTextEnd, false},
      {36, 0, kEditLineStart, false},    {36, kShiftCtrl, kEditTextStart, false},
      {37, 0, kEditLeft, false},         {37, kShiftCtrl, kEditWordLeft, false},
      {38, kShiftShift, kEditUp, false}, {39, 0, kEditRight, false},
      {39, kShiftCtrl, kEditWordRight, false}, {40, 0, kEditDown, false},
      {'A', 0, kEditNone, true},         {'A', kShiftShift, kEditNone, true},
      {'A', kShiftCtrl, kEditNone, false}, {9, 0, kEditNone, false},
      {13, 0, kEditNone, false},         {27, 0, kEditNone, false},
      {46, 0, kEditNone, true},
  };
  auto client = MakeRef<TStringClient>();
  NotifyLog log;
  log.Accept = true;
  client->Handler = TInputClientHandler::Method<&NotifyLog::Handle>(&log);
  for (const Case& c : cases) {
    log.Kinds.clear();
    EXPECT_EQ(KeyToEditCommand(c.vk, c.shift), c.command) << c.vk << " shift " << int(c.shift);
    EXPECT_EQ(CharInput(client.get(), c.vk, c.shift), c.offered) << c.vk;
    EXPECT_EQ(log.Kinds, c.offered ? std::vector<int32_t>{kInputCharOffered} : std::vector<int32_t>{}) << c.vk;
    if (c.offered) {
      EXPECT_EQ(client->CharCode, int32_t(c.vk));
      EXPECT_EQ(client->CharShift, c.shift);
    }
  }
  // Without an accepting handler an offer goes out but is not taken.
  log.Accept = false;
  // The last offer in the loop set Accepted, so false here also shows that an old answer does not
  // linger.
  EXPECT_FALSE(CharInput(client.get(), 'B', 0));
  EXPECT_FALSE(CharInput(nullptr, 'B', 0));
  client->Handler = {};
  EXPECT_FALSE(CharInput(client.get(), 'B', 0));
}

TEST(TextInputClient, InsertReplacesTheSelectionAndSelectionChangesNotify) {
  auto client = MakeRef<TStringClient>();
  client->Text = u"abcdefg";
  NotifyLog log;
  client->Handler = TInputClientHandler::Method<&NotifyLog::Handle>(&log);
  // Anchor 5 and caret 2 select backwards: the start is the smaller end, 2, and the length is 3.
  client->SetSelection({5, 2});
  EXPECT_EQ(client->SelStart(), 2);
  EXPECT_EQ(client->SelLength(), 3);
  client->SetSelection({5, 2});  // the same range: no notification
  EXPECT_EQ(log.Kinds, (std::vector<int32_t>{kInputSelectionChanged}));
  // Replaces the three characters from 2, cde, and leaves an empty selection behind the new text
  // at 2 + 3 = 5.
  InsertText(client.get(), u"XYZ");
  EXPECT_EQ(client->Text, u"abXYZfg");
  EXPECT_EQ((TSelRange{client->Anchor, client->Caret}), (TSelRange{5, 5}));
  // A refused replacement leaves the selection.
  client->SetSelection(MakeRange(6, 4));
  // Start 6 and length 4 end at 10, past the 7 characters, so ReplaceText refuses. The selection
  // itself was not clamped.
  InsertText(client.get(), u"!");
  EXPECT_EQ(client->Text, u"abXYZfg");
  EXPECT_EQ((TSelRange{client->Anchor, client->Caret}), (TSelRange{6, 10}));
  EXPECT_FALSE(Notify(nullptr, 0));
  EXPECT_FALSE(ExchangeHandler(nullptr, {}));
}

TEST(TextInputClient, ControllerRoutesOfferedCharactersIntoTheClient) {
  apptest::AppHolder app;
  auto form = MakeRef<TKvForm>();
  auto* controller = As<TWinFormController>(form->Controller());
  ASSERT_TRUE(controller);
  controller->HandleNeeded();
  auto client = MakeRef<TStringClient>();
  NotifyLog earlier;
  client->Handler = TInputClientHandler::Method<&NotifyLog::Handle>(&earlier);
  controller->SetInputClient(client.get());
  std::vector<std::pair<uint16_t, uint8_t>> formKeys;
  // The edit control: keys it does not use itself are offered as characters.
  auto onKey = [&](uint8_t shift, uint16_t& key, uint8_t kind) {
    formKeys.push_back({key, kind});
    // Called during the key-down event, so the offer falls between the controller's begin and end
    // notices.
    if (kind == 1) CharInput(client.get(), key, shift);
  };
  struct KeyTap : TEventHandler {
    void HandleEvent(TRefObject*, int32_t, TRefObject* data) override {
      auto* k = As<TKeybordData>(data);
      (*Fn)(k->Shift, k->Key, k->Kind);
    }
    decltype(&onKey) Fn = nullptr;
  };
  auto tap = MakeRef<KeyTap>();
  tap->Fn = &onKey;
  form->Events()->Subscribe(kFormEvKey, tap.get());
  const struct {
    uint32_t msg;
    uint64_t w;
  } typed[] = {{WM_KEYDOWN, 'H'}, {WM_CHAR, 'h'}, {WM_KEYUP, 'H'}, {WM_KEYDOWN, 37}, {WM_CHAR, 0x25},
               {WM_KEYDOWN, 'I'}, {WM_CHAR, 'i'}, {WM_KEYDOWN, 'J'}, {WM_CHAR, 8}};
  for (const auto& t : typed) controller->Perform(t.msg, t.w, 1);
  EXPECT_EQ(client->Text, u"hi");
  // The left arrow is an edit command: its character (a stray one here) reaches the form.
  const std::vector<std::pair<uint16_t, uint8_t>> expectedKeys = {
      {'H', 1}, {'H', 0}, {37, 1}, {0x25, 2}, {'I', 1}, {'J', 1}};
  EXPECT_EQ(formKeys, expectedKeys);
  // Every key message is bracketed by begin and end; the earlier handler sees the chain.
  ASSERT_GE(earlier.Kinds.size(), 3u);
  EXPECT_EQ(earlier.Kinds[0], kInputKeyBegin);
  EXPECT_EQ(earlier.Kinds[1], kInputCharOffered);
  EXPECT_EQ(earlier.Kinds[2], kInputKeyEnd);
  controller->SetInputClient(nullptr);
  EXPECT_EQ(client->Handler, TInputClientHandler::Method<&NotifyLog::Handle>(&earlier));
  // A client whose handler was replaced behind the controller's back is an internal error.
  controller->SetInputClient(client.get());
  client->Handler = {};
  // The controller finds that Handler is no longer its own and raises instead of restoring the
  // earlier one.
  EXPECT_THROW(controller->SetInputClient(nullptr), Exception);
  // The tap holds a pointer to the local onKey, which is destroyed before the form.
  form->Events()->Unsubscribe(kFormEvKey, tap.get());
}
