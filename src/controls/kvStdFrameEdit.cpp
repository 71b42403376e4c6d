/*
 * Implements a single-line editor on top of a text store that measures and draws the line. Typing,
 * paste, menu commands, the input client and undo replay all end in ReplaceSelection, which trims
 * to the maximum length, lets the undo object record the old text, changes the store, then calls
 * UpdateCaret and Changed. Caret and SelAnchor are shared by all of this: the selection lies
 * between them, in either order. Selection moves go through SetSelection, which tells the undo
 * object before the ends change. UpdateCaret keeps the scroll offset, the caret position and the
 * form services in step, so it has to follow whatever moves the caret or changes the width.
 */
#include "controls/kvStdFrameEdit.h"

#include <algorithm>
#include <climits>

#include "app/kvClipbrd.h"
#include "app/kvKeyInput.h"
#include "app/winCursors.h"
#include "app/kvFrameControlStyles.h"
#include "app/kvMenuDesc.h"
#include "foundation/kvParamList.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvStdFrameEdit";

enum : uint16_t {
  kVkBack = 8, kVkInsert = 45, kVkDelete = 46, kVkA = 65, kVkC = 67, kVkV = 86, kVkX = 88, kVkY = 89, kVkZ = 90,
};

uint32_t DefaultTick() { return static_cast<uint32_t>(GetTickCount64Ms()); }

// Control characters, space, DEL and ASCII punctuation (the underscore too) end a word; every
// other character, all above 255 included, belongs to one.
bool IsWordSeparator(char16_t c) {
  if (c > 255) return false;
  // The gaps between these ranges are the digits 48 to 57 and the letters 65 to 90 and 97 to 122.
  // Codes 128 to 255 match no range, so accented Latin letters count as part of a word.
  return c <= 32 || c == 127 || (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

// The top byte is forced to 255 so that the result is opaque even when the given colour has alpha
// 0: 0x00FFFFFF gives 0xFF000000.
TColor32 InverseColor(TColor32 c) { return (~c & 0xFFFFFFu) | 0xFF000000u; }

TFColor ToFColor(TColor32 c) { return MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

}  // namespace

TEditTickFunc EditTick = DefaultTick;

// ---- text store -----------------------------------------------------------------------------------

TTextStore::TTextStore(TDrawFrame* frame, const TFontParams& font) : Frame(frame), Font(font) {
  QEL_ASSERT(frame != nullptr, "");
  ReadMetrics();
}

void TTextStore::ReadMetrics() { Frame->GetFontMetrics(Metrics, Font); }

// The element is built on first use and kept until the text, font or mask changes. A masked text
// is drawn as one mask character per UTF-16 unit, so caret indexes mean the same in both.
TTextElement* TTextStore::GetElement() {
  if (!Element && !Text.empty()) {
    const UString shown = PasswordChar ? UString(Text.size(), PasswordChar) : Text;
    Element = Frame->CreateTextElement(shown, 1, int32_t(shown.size()), Font, 0);
  }
  return Element.get();
}

int32_t TTextStore::TextWidth() {
  TTextElement* e = Text.empty() ? nullptr : GetElement();
  return e ? e->GetWidth() : 0;
}

int32_t TTextStore::CaretX(int32_t p) {
  if (Text.empty() || p < 0) return 0;
  TTextElement* e = GetElement();
  return e ? e->GetCaretPos(std::min(p - 1, Length())).After : 0;
}

void TTextStore::DrawText(TDrawSurfaceEx* surface, TPoint origin, const TRect& clip) {
  if (TTextElement* e = Text.empty() ? nullptr : GetElement()) surface->DrawTextElement(e, origin, clip);
}

// Colours do not affect measuring, so an existing element is recoloured in place instead of being
// rebuilt. Paint relies on this when it switches colours several times in one pass.
void TTextStore::SetColors(const TFontColors& colors) {
  Font.Colors = colors;
  if (Element) Element->Font.Colors = colors;
}

void TTextStore::SetFont(const TFontParams& font) {
  if (SameFont(font, Font)) {
    SetColors(font.Colors);
    return;
  }
  // The element was laid out with the old font, so it must go; the next measure or draw builds a
  // new one.
  Element.reset();
  Font = font;
  ReadMetrics();
}

void TTextStore::SetPasswordChar(char16_t c) {
  if (c == PasswordChar) return;
  PasswordChar = c;
  Element.reset();
}

int32_t TTextStore::ReplaceRange(int32_t start, int32_t count, UStringView text) {
  // Dropped before the text changes, as the cached layout would otherwise go on giving caret
  // positions for the old text.
  Element.reset();
  // A selection whose caret is on the right arrives with a negative count: start 5 and count -2
  // become start 3 and count 2.
  if (count < 0) {
    start += count;
    count = -count;
  }
  start = std::clamp(start, 0, Length());
  count = std::min(count, Length() - start);
  Text.replace(size_t(start), size_t(count), text);
  return start + int32_t(text.size());
}

// ---- input client ---------------------------------------------------------------------------------

void TEditInputClient::SetSelection(const TSelRange& range) {
  if (Editor) Editor->SetSelection(range.Caret, range.Anchor);
  TTextInputClient::SetSelection(range);
}

// Goes through the same path as typing, so the length limit and undo recording apply. True means
// that there was an editor to pass the text to, not that the whole text fitted.
bool TEditInputClient::ReplaceText(const UString& text, int32_t start, int32_t count) {
  if (!Editor) return false;
  UString old;
  Editor->ReplaceRangeSel(old, start, count, text);
  return true;
}

UString TEditInputClient::GetText() { return Editor ? Editor->GetText() : UString(); }

int32_t TEditInputClient::GetTextLength() { return Editor ? Editor->Length() : 0; }

// ---- undo -------------------------------------------------------------------------------------------

TEditTextUndo::TEditTextUndo(TFrameEditText* editor) : Editor(editor) {
  QEL_ASSERT(editor != nullptr, "");
}

// Undone records sit at the top of the first Count entries, so lowering Count forgets them. Their
// slots stay in Items and are overwritten by later records.
void TStdUndo::DropRedo() {
  Count -= RedoCount;
  RedoCount = 0;
}

// Must run while the store and both selection ends are still as they were before the change,
// because the removed text is read from them here.
bool TStdUndo::RecordChange(const UString& newText) {
  // Undo is replaying a record: the change is allowed but must not be recorded again.
  if (LockCount > 0) return true;
  DropRedo();
  TFrameEditText& e = *Editor;
  const int32_t lo = std::min(e.Caret, e.SelAnchor);
  const int32_t d = e.SelAnchor - e.Caret;
  UndoRecord* top = Count > 0 ? &Items[size_t(Count - 1)] : nullptr;
  // Typing continues the top record when it starts exactly where that record's insertion ended.
  // With Pos 5 and Len 1, a character typed at caret 6 makes Len 2, and one undo then removes
  // both.
  if (MergeMode == 1 && d == 0 && top && std::abs(top->Pos) + top->Len == lo) {
    top->Len += int32_t(newText.size());
  } else if (MergeMode == 2 && newText.empty() && top && top->Len == 0 && top->Pos == -e.Caret) {
    // Repeated Backspace grows the record to the left. Deleting "d" from "abcd" stores Pos -3 and
    // Text "d"; the next Backspace at caret 3 puts "c" in front and raises Pos by 1 to -2, giving
    // "cd" at index 2.
    const UString removed = e.Store->Text.substr(size_t(lo), size_t(std::abs(d)));
    top->Text.insert(0, removed);
    top->Pos += int32_t(removed.size());
  } else {
    if (Count >= int32_t(Items.size())) Items.resize(Items.empty() ? 4 : Items.size() * 2);
    UndoRecord& r = Items[size_t(Count++)];
    r.Text = e.Store->Text.substr(size_t(lo), size_t(std::abs(d)));
    r.Pos = d < 0 ? -lo : lo;
    r.Len = int32_t(newText.size());
  }
  // Set after each record, so the next insertion may join it unless SelectionChanged clears the
  // mode in between.
  MergeMode = 1;
  return true;
}

// A caret move ends the current run of typing, so text typed afterwards gets its own record. It
// also discards what could have been redone.
void TStdUndo::SelectionChanged(int32_t caret, int32_t anchor) {
  if (LockCount > 0) return;
  DropRedo();
  const TFrameEditText& e = *Editor;
  // The one-character backward selection Backspace makes (two code units for a surrogate pair).
  const int32_t back = caret - anchor;
  const bool pair = back == 2 && anchor >= 0 && IsHighSurrogate(e.Store->Text[size_t(anchor)]);
  // Mode 2 needs an empty selection at the caret that grows leftwards by one character, with the
  // caret staying put. A forward delete gives a negative distance and so starts a new record each
  // time.
  MergeMode = e.Caret == caret && e.SelAnchor == caret && (back == 1 || pair) ? 2 : 0;
}

// One record serves both directions: replaying it swaps the removed and inserted text. Typing
// "abc" at 5 leaves Pos 5, Len 3 and empty Text; undo takes the letters out and leaves Len 0 and
// Text "abc", which redo puts back.
bool TStdUndo::Undo(bool redo) {
  if (LockCount > 0) return false;
  if (redo) {
    if (RedoCount < 1) return false;
    --RedoCount;
  }
  // The top RedoCount records are already undone. With Count 3 and RedoCount 1, undo takes index
  // 1, while redo has first lowered RedoCount to 0 and takes index 2.
  const int32_t index = Count - RedoCount - 1;
  if (index < 0) {
    if (redo) ++RedoCount;
    return false;
  }
  UndoRecord& r = Items[size_t(index)];
  TFrameEditText& e = *Editor;
  // The lock keeps the replacement below from recording itself or dropping the redo records. It
  // also means that Items is not resized meanwhile, so the reference r stays valid.
  ++LockCount;
  try {
    const int32_t at = std::clamp(std::abs(r.Pos), 0, e.Length());
    const int32_t len = std::clamp(r.Len, 0, e.Length() - at);
    // From the store, not the selection text, which a masked editor keeps empty.
    UString removed = e.Store->Text.substr(size_t(at), size_t(len));
    UString ignored;
    e.ReplaceRangeSel(ignored, at, len, r.Text);
    const int32_t d = int32_t(r.Text.size());
    // A negative Pos brings the selection back with the caret at its right end and the anchor at
    // its left.
    if (r.Pos < 0) e.SetSelectionEx(at + d, at);
    else e.SetSelectionEx(at, at + d);
    r.Text = std::move(removed);
    r.Len = d;
  } catch (...) {
    --LockCount;
    throw;
  }
  --LockCount;
  if (!redo) ++RedoCount;
  MergeMode = 0;
  return true;
}

bool TStdUndo::CanUndo(bool redo) {
  if (LockCount > 0) return false;
  return redo ? RedoCount > 0 : Count - RedoCount > 0;
}

// ---- editor ----------------------------------------------------------------------------------------

TFrameEditText* CreateEditText(Ref<TDrawFrame> frame, UStringView name) {
  auto* editor = NewControl<TFrameEditText>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(editor, name);
  return editor;
}

TFrameEditText::TFrameEditText(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {
  TFontParams font{};
  GetFontParams(font);
  Store = MakeRef<TTextStore>(Frame(), font);
  Baseline = Store->Metrics.Ascent;
  // The alpha is cleared, so Paint does not fill the background, but the colour is still there for
  // the caret to invert.
  if (TControlStyles* styles = GetStyles()) BackColor = styles->TextFone & 0xFFFFFFu;
  TabStop = true;
  InputClient = MakeRef<TEditInputClient>(this);
}

// The input client is counted and may outlive the editor, so it is first withdrawn from the form
// services and then loses its Editor pointer, after which its methods answer false, empty or 0.
void TFrameEditText::Dispose() {
  while (BlinkRequests > 0) StopBlink();
  UndoObj.reset();
  if (InputClient) {
    if (TFormServices* s = Services(); s && s->GetInputClient() == InputClient.get()) s->SetInputClient(nullptr);
    InputClient->Editor = nullptr;
    InputClient.reset();
  }
  Store.reset();
  inherited::Dispose();
}

TFormServices* TFrameEditText::Services() { return GetControlFormServices(this); }

// Selects the old text and replaces it, so the length limit, undo recording and change notice
// apply here just as they do to typing.
void TFrameEditText::SetText(UStringView text) {
  ScrollX = 0;
  SetSelection(Length(), 0);
  ReplaceSelection(text);
  UpdateCaret();
}

bool TFrameEditText::SetSelection(int32_t caret, int32_t anchor) {
  caret = std::clamp(caret, 0, Length());
  anchor = std::clamp(anchor, 0, Length());
  if (caret == Caret && anchor == SelAnchor) return false;
  // Called before the ends are stored, since the undo object compares the old ends with the new
  // ones.
  if (!NoUndo && UndoObj) UndoObj->SelectionChanged(caret, anchor);
  Caret = caret;
  SelAnchor = anchor;
  // The base method is named explicitly: the client's own override would call back into this
  // method.
  if (InputClient) InputClient->TTextInputClient::SetSelection({anchor, caret});
  return true;
}

// The caret goes to start and the anchor to start + count, so a positive count leaves the caret at
// the left end. UpdateCaret runs even when nothing moved, which restarts the blink.
void TFrameEditText::SelectRange(int32_t start, int32_t count) {
  const bool changed = SetSelection(start, start + count);
  UpdateCaret();
  if (changed && NotifySelection) Changed(nullptr);
}

void TFrameEditText::SetSelectionEx(int32_t caret, int32_t anchor) {
  const bool changed = SetSelection(caret, anchor);
  UpdateCaret();
  if (changed || NotifySelection) Changed(nullptr);
}

void TFrameEditText::MoveTo(uint8_t shift, int32_t index) {
  if (shift & kShiftShift) {
    const int32_t p = std::clamp(index, 0, Length());
    // The count is chosen so that p plus it equals SelAnchor: the anchor stays and the caret alone
    // moves.
    SelectRange(p, SelAnchor - p);
  } else {
    SelectRange(index, 0);
  }
}

UString TFrameEditText::GetSelText() const {
  if (PasswordChar || !Store) return UString();
  const int32_t lo = std::min(Caret, SelAnchor);
  return Store->Text.substr(size_t(lo), size_t(std::abs(Caret - SelAnchor)));
}

void TFrameEditText::SetMaxLength(int32_t n) { MaxLength = std::max(n, 0); }

void TFrameEditText::ReplaceSelection(UStringView text) {
  if (!Store) return;
  // Selected text is about to go, so its length counts as free. With a limit of 10, a length of 9
  // and 2 selected, there is room for 3.
  const int32_t room = std::max(0, MaxLength - (Length() - std::abs(Caret - SelAnchor)));
  if (text.size() > size_t(room)) {
    size_t keep = size_t(room);
    // A character of two units goes whole or not at all.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text = text.substr(0, keep);
    // Nothing fits: the selection stays as it was rather than being replaced by nothing.
    if (text.empty()) return;
  }
  // Recording comes before the store changes, as it copies the text being removed. A false answer
  // leaves text and selection untouched.
  if (!NoUndo && !GetUndo()->RecordChange(UString(text))) return;
  const int32_t after = Store->ReplaceRange(Caret, SelAnchor - Caret, text);
  // Written directly rather than through SetSelection, which would tell the undo object of a caret
  // move and so break up a run of typing.
  Caret = SelAnchor = after;
  if (InputClient) InputClient->TTextInputClient::SetSelection({after, after});
  UpdateCaret();
  Changed(nullptr);
}

void TFrameEditText::ReplaceRangeSel(UString& old, int32_t start, int32_t count, UStringView text) {
  SetSelection(start, start + count);
  old = GetSelText();
  ReplaceSelection(text);
}

void TFrameEditText::SetPasswordChar(char16_t c) {
  if (c < 32) c = 0;
  if (c == PasswordChar) return;
  PasswordChar = c;
  if (Store) Store->SetPasswordChar(c);
  UpdateCaret();
}

// Made at the first recorded edit; until then UndoObj is null, which the callers that undo or test
// for it must allow for.
TEditTextUndo* TFrameEditText::GetUndo() {
  if (!UndoObj) UndoObj = MakeRef<TStdUndo>(this);
  return UndoObj.get();
}

void TFrameEditText::Undo(bool redo) {
  if (!NoUndo && UndoObj) UndoObj->Undo(redo);
}

bool TFrameEditText::CommandAvailable(int32_t id) {
  switch (id) {
    case kEditCmdUndo: return UndoObj && UndoObj->CanUndo(false);
    case kEditCmdRedo: return UndoObj && UndoObj->CanUndo(true);
    case kEditCmdCut:
    case kEditCmdCopy:
    case kEditCmdDelete: return !SelectionEmpty();
    case kEditCmdPaste: {
      UString text;
      if (TClipbrd* c = Clipbrd()) c->GetText(text);
      return !text.empty();
    }
    // Compares the lower and upper ends, so a full selection counts as such in either direction.
    case kEditCmdSelectAll: return std::min(Caret, SelAnchor) != 0 || std::max(Caret, SelAnchor) != Length();
    default: return false;
  }
}

void TFrameEditText::CopyToClipboard() {
  // A masked editor gives nothing; nothing is written then, so the clipboard keeps what it had.
  const UString text = GetSelText();
  if (TClipbrd* c = Clipbrd(); c && !text.empty()) c->SetText(text);
}

void TFrameEditText::Paste() {
  TClipbrd* c = Clipbrd();
  if (!c) return;
  UString text;
  c->GetText(text);
  // A line break or other control character cannot be typed into a single line: it does not
  // come in by the clipboard either.
  std::erase_if(text, [](char16_t ch) { return ch < 32 || ch == 127; });
  ReplaceSelection(text);
}

void TFrameEditText::RunCommand(int32_t id) {
  switch (id) {
    case kEditCmdUndo: Undo(false); break;
    case kEditCmdRedo: Undo(true); break;
    case kEditCmdCut:
      if (SelectionEmpty()) break;
      CopyToClipboard();
      ReplaceSelection(u"");
      break;
    case kEditCmdCopy:
      if (!SelectionEmpty()) CopyToClipboard();
      break;
    case kEditCmdPaste: Paste(); break;
    case kEditCmdDelete: ReplaceSelection(u""); break;
    case kEditCmdSelectAll: SelectAll(); break;
    default: break;
  }
}

// ---- geometry ---------------------------------------------------------------------------------------

TRect TFrameEditText::TextRect() {
  // Leaves room for a caret centred on either edge of the text. With a scaled unit of 3 the
  // rectangle reaches at least 1 pixel past the left side and 2 past the right, as the caret drawn
  // by Paint does.
  const int32_t s = ScaleX(1), h = s / 2;
  return {-std::max(Margins.Left, h), -Margins.Top, Width + std::max(Margins.Right, s - h), Height + Margins.Bottom};
}

// The shift that aligns a text narrower than the box. With a text rectangle 101 wide and a text of
// 40, right alignment gives 60 and centring 30. A scrolled text is placed by ScrollX alone.
int32_t TFrameEditText::TextOffset() {
  if (Alignment == 0 || ScrollX != 0 || !Store) return 0;
  const TRect r = TextRect();
  const int32_t c = std::max(0, r.Right - r.Left - Store->TextWidth() - 1);
  return Alignment == 2 ? c / 2 : c;
}

// Walks the caret stops until one lies at or past x, then takes the nearer neighbour, the left one
// on a tie. With stops at 0, 10 and 20, an offset of 14 gives index 1. The result can be -1 or
// Length() + 1, so it must go to a method that clamps.
int32_t TFrameEditText::PositionAt(int32_t x) {
  if (!Store) return 0;
  const int32_t e = x + ScrollX - TextOffset();
  for (int32_t i = 0;; ++i) {
    if (i > Length()) return i;
    const int32_t right = Store->CaretX(i + 1);
    if (right >= e) return e - Store->CaretX(i) <= right - e ? i - 1 : i;
  }
}

// Skips separators leftwards, then the word before them: from index 4 in "ab  cd" it gives 0.
int32_t TFrameEditText::WordStartBefore(int32_t c) const {
  const UString& t = Store->Text;
  int32_t i = std::min(c, Length());
  while (i >= 1 && IsWordSeparator(t[size_t(i - 1)])) --i;
  while (i >= 1 && !IsWordSeparator(t[size_t(i - 1)])) --i;
  return std::max(i, 0);
}

// Positions are 1-based, so callers pass Caret + 1 and subtract 1 from the answer. In "foo bar"
// with the caret at 0, p is 1 and the result 5, which is caret index 4, the start of "bar". At the
// end of the text it gives Length() + 1.
int32_t TFrameEditText::NextWordStart(int32_t p) const {
  const UString& t = Store->Text;
  const int32_t n = Length();
  int32_t i = std::max(p, 1);
  while (i <= n && IsWordSeparator(t[size_t(i - 1)])) ++i;
  while (i <= n && !IsWordSeparator(t[size_t(i - 1)])) ++i;
  while (i <= n && IsWordSeparator(t[size_t(i - 1)])) ++i;
  return i;
}

void TFrameEditText::UpdateCaret() {
  if (Active && Store) {
    const int32_t cx = std::max(0, Store->CaretX(Caret + 1) + TextOffset());
    // A box less than 2 wide has no useful width yet; the huge value keeps the text from
    // scrolling.
    const int32_t w = Width < 2 ? 134217727 : Width - 1;
    const int32_t over = Store->TextWidth() - w;
    if (over < 1) {
      ScrollX = 0;
    } else {
      ScrollX = std::min(ScrollX, over);
      // At least 1, since w is, so both loops below make progress. With w 100, a text of 300 and
      // the caret at 180, ScrollX goes 0, 64, 128 and stops, because it has passed 180 - 100.
      const int32_t step = std::min(64, w);
      while (std::min(cx, over) < ScrollX) ScrollX = std::max(0, ScrollX - step);
      while (ScrollX < std::min(over, cx - w)) ScrollX = std::min(over, ScrollX + step);
    }
    CaretPos = cx - ScrollX;
    // Restarting the blink keeps the caret solid for the first half-period after each move or
    // edit.
    BlinkStart = EditTick();
    CaretVisible = true;
  } else {
    CaretVisible = false;
  }
  // The form services hear from the editor while it is active and once more after it stops being
  // so, to hide the caret; after that Shown is false and the calls end.
  if (TFormServices* services = Services(); services && (Active || CaretInfo.Shown)) {
    CaretInfo.Shown = Active;
    if (Active) {
      CaretInfo.Pos = ClientToScreen(CaretPos, 0);
      GetFontParams(CaretInfo.Font);
    }
    services->SetCaretInfo(CaretInfo);
  }
  Invalidate();
}

int32_t TFrameEditText::GetWidth() { return Frame() && Store ? Store->TextWidth() : Width; }

int32_t TFrameEditText::GetHeightFor(int32_t) { return Frame() && Store ? Store->Metrics.Height : 0; }

void TFrameEditText::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameControl::ConstrainSize(w, h);
  // Applied after the base limits, so the width never comes out below 4.
  w = std::max(w, 4);
}

// The text rectangle can stick out of the control, by the caret's width at least, so it is added
// to the painted area.
void TFrameEditText::GetPaintBounds(TRect& rect) { rect = UnionRect(rect, TextRect()); }

void TFrameEditText::Resized() {
  // The scroll offset depends on the width and has to be worked out again.
  UpdateCaret();
  TFrameControl::Resized();
}

void TFrameEditText::ParentFontChanged(bool& descend) {
  TFrameControl::ParentFontChanged(descend);
  if (!Store) return;
  TFontParams font{};
  GetFontParams(font);
  Store->SetFont(font);
  Baseline = Store->Metrics.Ascent;
  Invalidate();
}

int32_t TFrameEditText::MouseHitTest(TMouseData& mouse) {
  // While inactive, the editor answers 0 to this kind of event whatever the base would say.
  if (mouse.Kind == 4 && !Active) return 0;
  return TFrameControl::MouseHitTest(mouse);
}

// ---- focus and caret blink -----------------------------------------------------------------------

void TFrameEditText::StartBlink() {
  // Only the first request schedules an update; from then on Update reschedules itself until the
  // count is back at 0.
  if (BlinkRequests == 0) ScheduleUpdate();
  ++BlinkRequests;
}

void TFrameEditText::StopBlink() {
  if (BlinkRequests > 0) --BlinkRequests;
}

void TFrameEditText::ActiveChanged() {
  TFrameControl::ActiveChanged();
  if (TFormServices* s = Services()) {
    if (Active) s->SetInputClient(InputClient.get());
    else if (s->GetInputClient() == InputClient.get()) s->SetInputClient(nullptr);
  }
  // Guards against repeated calls with the same state, which would unbalance the blink count and
  // select everything again.
  if (Active != LastActive) {
    if (Active) {
      StartBlink();
      SelectAll();
    } else {
      StopBlink();
    }
  }
  LastActive = Active;
  UpdateCaret();
}

void TFrameEditText::Update() {
  TFrameControl::Update();
  if (BlinkRequests == 0) return;
  // Unsigned subtraction stays right when the 32-bit tick wraps round. The caret shows in the
  // first half of each 1000 ms period: 1200 ms elapsed leaves 200, so it is visible.
  const uint32_t elapsed = EditTick() - BlinkStart;
  const bool visible = elapsed % (2 * kCaretBlinkTime) < uint32_t(kCaretBlinkTime);
  if (visible != CaretVisible) {
    CaretVisible = visible;
    Invalidate();
  }
  ScheduleUpdate();
}

// ---- painting ---------------------------------------------------------------------------------------

void TFrameEditText::Paint(TDrawSurfaceEx* surface) {
  if (!Frame() || !Store) return;
  if (BackColor >> 24) surface->FillRect({0, 0, Width, Height}, BackColor);
  const int32_t a = Store->Metrics.Height ? Store->Metrics.Height : Height;
  TFontParams font{};
  GetFontParams(font);
  // The colours are read afresh at each paint, and overdraw puts them back after using its own.
  Store->SetColors(font.Colors);
  const int32_t x0 = TextOffset() - ScrollX;
  const TRect clip = TextRect();
  Store->DrawText(surface, {x0, 0}, clip);
  if (!Active) return;
  // Repaints part of the line in other colours: it fills the rectangle and draws the whole text
  // again, clipped to it, so the letters land exactly on those already drawn.
  auto overdraw = [&](TRect r, TColor32 text, TColor32 back) {
    if (!IntersectRectInPlace(r, clip)) return;
    surface->FillRect(r, back | 0xFF000000u);
    Store->SetColors({ToFColor(text), ToFColor(back), false});
    Store->DrawText(surface, {x0, 0}, r);
    Store->SetColors(font.Colors);
  };
  if (!SelectionEmpty()) {
    const int32_t c1 = Store->CaretX(Caret + 1), c2 = Store->CaretX(SelAnchor + 1);
    if (TControlStyles* styles = GetStyles())
      overdraw({x0 + std::min(c1, c2), 0, x0 + std::max(c1, c2), a},
               FColorToColor32(styles->SelFont.Colors.TextColor, 255), styles->SelFone);
  }
  // Drawn after the selection so that the caret stays visible on top of it.
  if (CaretVisible) {
    const int32_t c = ScaleX(1);
    const int32_t left = x0 + Store->CaretX(Caret + 1) - c / 2;
    overdraw({left, 0, left + c, a}, BackColor, InverseColor(BackColor));
  }
}

// ---- keyboard ---------------------------------------------------------------------------------------

void TFrameEditText::KeyPress(TKeyboardData& key) {
  TFrameControl::KeyPress(key);
  if (key.Handled) return;
  const uint8_t mods = KeyModifiers(key.State);
  if (key.Kind == 0) {
    if (key.Code == kVkBack && mods == kShiftAlt) key.Handled = true;
    return;
  }
  if (key.Kind == 2) {
    // The modifiers are compared for equality, so Ctrl and Alt together match neither branch and a
    // printable character is still typed. Alt alone swallows the key, and with Backspace it
    // undoes.
    if (mods == kShiftAlt) {
      if (key.Code == kVkBack) Undo(false);
      key.Handled = true;
    } else if (mods == kShiftCtrl) {
      if (key.Code == kVkBack) {
        key.Handled = true;
        if (!ReadOnly && SelectionEmpty() && Caret > 0) {
          SetSelection(Caret, Caret - 1);
          ReplaceSelection(u"");
        }
      }
    } else if (!ReadOnly && key.Code >= 32 && key.Code != 127) {
      // Control characters (Enter, Esc, Tab among them) are left to the form.
      ReplaceSelection(UString(1, char16_t(key.Code)));
      key.Handled = true;
    }
    return;
  }
  if (key.Kind != 1 || (mods & kShiftAlt)) return;
  // Tested before the shortcuts, so Delete and Backspace with any mix of Shift and Ctrl are
  // decided in DeleteKey. A read-only editor lets them go on to the later tests.
  if ((key.Code == kVkBack || key.Code == kVkDelete) && !ReadOnly) {
    key.Handled = true;
    DeleteKey(key.Code, mods);
    return;
  }
  if (ShortcutKey(key.Code, mods)) {
    key.Handled = true;
    return;
  }
  if (EditCommandKey(key.Code, key.State)) {
    key.Handled = true;
    return;
  }
  // A read-only editor offers no key as text.
  if (!ReadOnly && CharInput(InputClient.get(), key.Code, key.State)) key.Handled = true;
}

void TFrameEditText::DeleteKey(uint16_t key, uint8_t mods) {
  const bool back = key == kVkBack;
  if (mods & kShiftCtrl) {
    if (mods & kShiftShift) return;
    if (SelectionEmpty()) {
      if (back) SetSelection(Caret, WordStartBefore(Caret));
      else SetSelection(Caret, NextWordStart(Caret + 1) - 1);
      if (!SelectionEmpty()) ReplaceSelection(u"");
    } else if (!back) {
      ReplaceSelection(u"");
    }
    return;
  }
  if (SelectionEmpty()) {
    // One character, two code units for a surrogate pair.
    const UString& t = Store->Text;
    if (back || (mods & kShiftShift)) {
      if (Caret == 0) return;
      const bool pair = Caret >= 2 && IsLowSurrogate(t[size_t(Caret - 1)]) && IsHighSurrogate(t[size_t(Caret - 2)]);
      // The caret stays and the anchor goes left in a single call; SelectionChanged recognises
      // exactly this shape as a Backspace and lets a run of them merge into one undo record.
      SetSelection(Caret, Caret - (pair ? 2 : 1));
    } else {
      if (Caret >= Length()) return;
      const bool pair = Caret + 1 < Length() && IsHighSurrogate(t[size_t(Caret)]) && IsLowSurrogate(t[size_t(Caret + 1)]);
      SetSelection(Caret, Caret + (pair ? 2 : 1));
    }
    ReplaceSelection(u"");
    return;
  }
  // Shift+Delete cuts; a plain Delete or Backspace leaves the person's clipboard alone.
  if (!back && (mods & kShiftShift)) CopyToClipboard();
  ReplaceSelection(u"");
}

bool TFrameEditText::ShortcutKey(uint16_t key, uint8_t mods) {
  const bool ctrl = mods == kShiftCtrl, ctrlShift = mods == (kShiftCtrl | kShiftShift);
  if (ctrl && key == kVkA) {
    SelectAll();
    return true;
  }
  if (!NoUndo && UndoObj) {
    // Answers whether a record was replayed, so with nothing to undo the key is passed on to the
    // later handlers.
    if (ctrl && key == kVkZ) return UndoObj->Undo(false);
    if ((ctrlShift && key == kVkZ) || (ctrl && key == kVkY)) return UndoObj->Undo(true);
  }
  if (!Clipbrd()) return false;
  if (ctrl && (key == kVkC || key == kVkInsert)) {
    if (!SelectionEmpty()) CopyToClipboard();
    return true;
  }
  if (ctrl && key == kVkX) {
    // On a read-only editor the cut shortcut falls back to a copy.
    if (!ReadOnly) RunCommand(kEditCmdCut);
    else if (!SelectionEmpty()) CopyToClipboard();
    return true;
  }
  if ((ctrl && key == kVkV) || (mods == kShiftShift && key == kVkInsert)) {
    if (!ReadOnly) Paste();
    return true;
  }
  return false;
}

bool TFrameEditText::EditCommandKey(uint16_t key, uint8_t shift) {
  switch (KeyToEditCommand(key, shift)) {
    case kEditLeft: MoveTo(shift, Caret - 1); return true;
    case kEditRight: MoveTo(shift, Caret + 1); return true;
    // With a single line, line start and text start are the same place, as are the two ends below.
    case kEditLineStart:
    case kEditTextStart: MoveTo(shift, 0); return true;
    case kEditLineEnd:
    case kEditTextEnd: MoveTo(shift, Length()); return true;
    case kEditWordLeft: MoveTo(shift, WordStartBefore(Caret)); return true;
    case kEditWordRight: MoveTo(shift, NextWordStart(Caret + 1) - 1); return true;
    default: return false;
  }
}

// ---- mouse ------------------------------------------------------------------------------------------

void TFrameEditText::MouseEvent(TMouseData& mouse) {
  TFrameControl::MouseEvent(mouse);
  mouse.Result = kCursorIBeam;
  if (!IsEnabled()) return;
  switch (mouse.Kind) {
    case 1:
      if (Active) {
        // The modifiers are passed on, so a click with Shift held extends the selection from its
        // anchor.
        if (mouse.Button == 1) MoveTo(mouse.State, PositionAt(mouse.Pos.X));
      } else {
        if (mouse.Button == 1 && !(KeyModifiers(mouse.State) & (kShiftShift | kShiftCtrl))) {
          SelectRange(PositionAt(mouse.Pos.X), 0);
          // Becoming active selects the whole text in ActiveChanged. This flag keeps a drag during
          // the same press from replacing that selection; it is cleared when Kind 2 arrives.
          if (!mouse.Captured) MouseSelectStart = true;
        }
        SetFocus(this);
      }
      break;
    case 0:
      if (mouse.Captured && mouse.CaptureButton == 1 && !MouseSelectStart)
        MoveTo(kShiftShift, PositionAt(mouse.Pos.X));
      break;
    case 2:
      MouseSelectStart = false;
      if (mouse.Button == 4) ShowContextMenu(mouse);
      break;
    case 3:
      if (mouse.Button == 1) {
        // Selects from the start of the word through the separators after it: with the caret at 2
        // in "foo bar", the anchor goes to 0 and the caret to 4.
        SelectRange(WordStartBefore(Caret), 0);
        MoveTo(kShiftShift, NextWordStart(Caret + 1) - 1);
      }
      break;
    default:
      break;
  }
}

void TFrameEditText::ShowContextMenu(const TMouseData& mouse) {
  TMenuDesc* menuTemplate = EditContextMenu();
  TFormServices* services = Services();
  if (!menuTemplate || !services) return;
  // Items are disabled on a fresh description filled from the template, so the marks made for this
  // editor's present state do not carry over to the next menu.
  auto menu = MakeRef<TMenuDesc>(menuTemplate->Name);
  menu->Assign(*menuTemplate);
  for (int32_t i = 0; i < menu->Count; ++i) {
    TMenuItemDesc& item = menu->Items[size_t(i)];
    if (item.Id != 0 && !CommandAvailable(item.Id)) item.Disabled = 1;
  }
  menu->SubscribeChoice(this, false, kEditMenuEvent);
  TFormServices::PopupMenu(services, std::move(menu), mouse.ScreenPos.X, mouse.ScreenPos.Y);
}

void TFrameEditText::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameControl::HandleEvent(sender, param, data);
  // The chosen menu entry comes back here under the event number given to SubscribeChoice;
  // RunCommand ignores an id it does not know.
  if (param != kEditMenuEvent) return;
  if (auto* menu = As<TMenuDesc>(sender)) RunCommand(menu->GetSelectedId());
}

}  // namespace qel
