// The link between a text-editing control and the form that owns the keyboard: the control keeps
// its text and selection behind a client, the form's controller routes typed characters into it
// and learns of selection changes, and navigation keys are classified into edit commands here so
// that every edit control reads Home, End, arrows and pages alike. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/kvEventUtils.h"
#include "foundation/UString.h"

namespace qel {

class TTextInputClient;

// Notification kinds.
enum : int32_t {
  kInputSelectionChanged = 0, kInputKeyBegin = 1, kInputKeyEnd = 2, kInputCharOffered = 3,
};

// Edit commands of KeyToEditCommand.
enum : uint8_t {
  kEditNone = 0, kEditLeft = 1, kEditRight = 2, kEditUp = 3, kEditDown = 4, kEditLineStart = 5, kEditLineEnd = 6,
  kEditTextStart = 7, kEditTextEnd = 8, kEditPageUp = 9, kEditPageDown = 10, kEditWordLeft = 11, kEditWordRight = 12,
};

// Called as (client, kind, data); data is 0 as sent here.
using TInputClientHandler = TEventMethod<void(TTextInputClient* client, int32_t kind, intptr_t data)>;

// Two character positions; the order they were set in is kept.
struct TSelRange {
  int32_t Anchor = 0;
  int32_t Caret = 0;
  bool operator==(const TSelRange&) const = default;
};

inline TSelRange MakeRange(int32_t position, int32_t length) { return {position, position + length}; }

class TTextInputClient : public TRefObject {
  QEL_CLASS(TTextInputClient, TRefObject)

  // Stores the range and sends notification 0, unless it is the current one.
  virtual void SetSelection(const TSelRange& range);
  // Replaces count characters from start (0-based) with text; true when done.
  virtual bool ReplaceText(const UString& text, int32_t start, int32_t count) = 0;
  virtual UString GetText() = 0;
  virtual int32_t GetTextLength() = 0;

  int32_t SelStart() const { return Anchor < Caret ? Anchor : Caret; }
  int32_t SelEnd() const { return Anchor < Caret ? Caret : Anchor; }
  int32_t SelLength() const { return SelEnd() - SelStart(); }

  int32_t Anchor = 0;
  int32_t Caret = 0;
  TInputClientHandler Handler;
  // The offer of the last CharInput; a handler that takes it sets Accepted.
  int32_t CharCode = 0;
  uint8_t CharShift = 0;
  bool Accepted = false;
};

// True when the client has a handler, which was then called with (client, kind, 0).
bool Notify(TTextInputClient* client, int32_t kind);
// Installs the handler and answers the one it replaces (nil for a nil client).
TInputClientHandler ExchangeHandler(TTextInputClient* client, TInputClientHandler handler);
uint8_t KeyToEditCommand(uint32_t virtualKey, uint8_t shift);
// Offered by an edit control for a key-down it did not use: false at once for a nil client, with
// Ctrl held, for Tab, Enter and Escape and for edit-command keys; else notification 3 goes out
// and the answer is whether a handler accepted the key as character input.
bool CharInput(TTextInputClient* client, uint32_t virtualKey, uint8_t shift);
// Replaces the selection with the text and puts an empty selection just after it.
void InsertText(TTextInputClient* client, const UString& text);

}  // namespace qel
