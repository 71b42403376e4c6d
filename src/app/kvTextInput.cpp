/*
 * Carries typed characters, selection changes and inserted text between an edit control's client
 * and its handler. CharInput leaves its offer in the client's fields, notifies the handler and
 * reads the answer back from Accepted.
 */
#include "app/kvTextInput.h"

#include "app/kvKeyInput.h"

namespace qel {

namespace {
enum : uint32_t {
  VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36,
  VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40,
};
}  // namespace

void TTextInputClient::SetSelection(const TSelRange& range) {
  // Direction counts: 2 to 5 and 5 to 2 cover the same text but differ here, so the handler is
  // told.
  if (range == TSelRange{Anchor, Caret}) return;
  Anchor = range.Anchor;
  Caret = range.Caret;
  Notify(this, kInputSelectionChanged);
}

bool Notify(TTextInputClient* client, int32_t kind) {
  if (!client || !client->Handler) return false;
  client->Handler(client, kind, 0);
  return true;
}

TInputClientHandler ExchangeHandler(TTextInputClient* client, TInputClientHandler handler) {
  if (!client) return {};
  return std::exchange(client->Handler, handler);
}

uint8_t KeyToEditCommand(uint32_t virtualKey, uint8_t shift) {
  const bool ctrl = (shift & kShiftCtrl) != 0;
  switch (virtualKey) {
    case VK_PRIOR: return kEditPageUp;
    case VK_NEXT: return kEditPageDown;
    case VK_END: return ctrl ? kEditTextEnd : kEditLineEnd;
    case VK_HOME: return ctrl ? kEditTextStart : kEditLineStart;
    case VK_LEFT: return ctrl ? kEditWordLeft : kEditLeft;
    case VK_UP: return kEditUp;
    case VK_RIGHT: return ctrl ? kEditWordRight : kEditRight;
    case VK_DOWN: return kEditDown;
    default: return kEditNone;
  }
}

bool CharInput(TTextInputClient* client, uint32_t virtualKey, uint8_t shift) {
  if (!client || (shift & kShiftCtrl) || virtualKey == VK_TAB || virtualKey == VK_RETURN ||
      virtualKey == VK_ESCAPE || KeyToEditCommand(virtualKey, shift) != kEditNone)
    return false;
  client->CharCode = int32_t(virtualKey);
  client->CharShift = shift;
  // Cleared first, or a handler that ignores the offer would seem to repeat the last acceptance.
  client->Accepted = false;
  return Notify(client, kInputCharOffered) && client->Accepted;
}

void InsertText(TTextInputClient* client, const UString& text) {
  if (!client) return;
  // Taken before the replacement, which may move the selection. With 2 to 5 selected, inserting
  // two characters replaces three and leaves the caret at 4.
  const int32_t start = client->SelStart();
  if (!client->ReplaceText(text, start, client->SelLength())) return;
  const int32_t after = start + int32_t(text.size());
  client->SetSelection({after, after});
}

}  // namespace qel
