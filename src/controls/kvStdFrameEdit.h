// The windowless single-line text editor: caret and selection, keyboard and mouse editing, the
// clipboard, undo and redo, the edit context menu, optional password masking, horizontal
// scrolling in 64-pixel jumps and a blinking caret that inverts the character it covers. The text
// lives in a text store that measures and draws it through the frame device; an input client lets
// the form's text input read and replace it. Masked text never leaves the editor: it is not
// copied, cut or logged. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/kvFormServices.h"
#include "app/kvTextInput.h"
#include "text/kvImageTextElement.h"

namespace qel {

class TFrameEditText;
class TMenuDesc;

// Holds the text, its font and metrics, and the element that draws it (made on first need).
class TTextStore : public TRefObject {
  QEL_CLASS(TTextStore, TRefObject)
  // A nil frame is an assertion failure.
  TTextStore(TDrawFrame* frame, const TFontParams& font);

  TTextElement* GetElement();
  int32_t TextWidth();
  // The x of caret index p - 1: the right edge of character p - 1; 0 for an empty text or p < 0.
  int32_t CaretX(int32_t p);
  void DrawText(TDrawSurfaceEx* surface, TPoint origin, const TRect& clip);
  void SetColors(const TFontColors& colors);
  void SetFont(const TFontParams& font);
  void SetPasswordChar(char16_t c);
  // A negative count reaches back from start. Answers the index after the inserted text.
  int32_t ReplaceRange(int32_t start, int32_t count, UStringView text);
  int32_t Length() const { return int32_t(Text.size()); }

  TDrawFrame* Frame;  // not counted: the editor's frame outlives its store
  TFontParams Font{};
  UString Text;
  Ref<TImageTextElement> Element;
  TFontMetrics Metrics{};
  char16_t PasswordChar = 0;

 private:
  void ReadMetrics();
};

// Forwards the form's text-input requests to its editor.
class TEditInputClient : public TTextInputClient {
  QEL_CLASS(TEditInputClient, TTextInputClient)
  explicit TEditInputClient(TFrameEditText* editor) : Editor(editor) {}

  void SetSelection(const TSelRange& range) override;
  bool ReplaceText(const UString& text, int32_t start, int32_t count) override;
  UString GetText() override;
  int32_t GetTextLength() override;

  TFrameEditText* Editor;  // cleared when the editor goes
};

class TEditTextUndo : public TRefObject {
  QEL_CLASS(TEditTextUndo, TRefObject)
  // Takes the editor's place as its undo object, releasing the one before; a nil editor is an
  // assertion failure.
  explicit TEditTextUndo(TFrameEditText* editor);

  // Called before the selection is replaced by newText; false cancels the change.
  virtual bool RecordChange(const UString& newText) = 0;
  // Called before the selection moves, while the old ends are still stored.
  virtual void SelectionChanged(int32_t caret, int32_t anchor) = 0;
  virtual bool Undo(bool redo) = 0;
  virtual bool CanUndo(bool redo) = 0;

  TFrameEditText* Editor;  // not counted: the editor owns its undo object
};

class TStdUndo : public TEditTextUndo {
  QEL_CLASS(TStdUndo, TEditTextUndo)
  using TEditTextUndo::TEditTextUndo;

  // Pos: where the change starts, negated when the replaced selection had its anchor left of the
  // caret; Len: the length the change inserted; Text: what it removed.
  struct UndoRecord {
    int32_t Pos = 0;
    int32_t Len = 0;
    UString Text;
  };

  bool RecordChange(const UString& newText) override;
  void SelectionChanged(int32_t caret, int32_t anchor) override;
  bool Undo(bool redo) override;
  bool CanUndo(bool redo) override;

  std::vector<UndoRecord> Items;
  int32_t Count = 0;
  int32_t RedoCount = 0;
  // 0 none, 1 typing goes on the top record, 2 a Backspace goes on the top record.
  uint8_t MergeMode = 0;
  int32_t LockCount = 0;

 private:
  void DropRedo();
};

// Blink half-period of the caret.
constexpr int32_t kCaretBlinkTime = 500;
// Event a menu description sends the editor with the chosen command.
constexpr int32_t kEditMenuEvent = 100;
// Commands of the edit context menu.
enum : int32_t {
  kEditCmdUndo = 1, kEditCmdRedo = 2, kEditCmdCut = 3, kEditCmdCopy = 4, kEditCmdPaste = 5, kEditCmdDelete = 6,
  kEditCmdSelectAll = 7,
};

// The maximum length an editor starts with.
constexpr int32_t kEditDefaultMaxLength = 32767;

using TEditTickFunc = uint32_t (*)();
// The millisecond tick the caret blink and the edit box fades read; tests replace it.
extern TEditTickFunc EditTick;

class TFrameEditText : public TFrameControl {
  QEL_CLASS(TFrameEditText, TFrameControl)
  explicit TFrameEditText(Ref<TDrawFrame> frame);

  UString GetText() const { return Store ? Store->Text : UString(); }
  void SetText(UStringView text);
  // Both ends clamped; false when nothing changed.
  bool SetSelection(int32_t caret, int32_t anchor);
  void SelectRange(int32_t start, int32_t count);
  void SetSelectionEx(int32_t caret, int32_t anchor);
  void MoveTo(uint8_t shift, int32_t index);
  void SelectAll() { SetSelectionEx(Length(), 0); }
  // Empty while masked, so that masked text never reaches the clipboard.
  UString GetSelText() const;
  void ReplaceSelection(UStringView text);
  void ReplaceRangeSel(UString& old, int32_t start, int32_t count, UStringView text);
  void SetReadOnly(bool on) { ReadOnly = on; }
  // The most characters (UTF-16 units) the text holds; what would pass it is cut, and a text
  // already longer stays until edited. Below 0 counts as 0.
  void SetMaxLength(int32_t n);
  int32_t GetMaxLength() const { return MaxLength; }
  // Characters below 32 mean no masking.
  void SetPasswordChar(char16_t c);
  TEditTextUndo* GetUndo();
  void Undo(bool redo);
  bool CommandAvailable(int32_t id);
  void RunCommand(int32_t id);

  int32_t Length() const { return Store ? Store->Length() : 0; }
  bool SelectionEmpty() const { return Caret == SelAnchor; }
  TRect TextRect();
  int32_t TextOffset();
  int32_t PositionAt(int32_t x);
  // The caret index where the word left of the caret index c starts.
  int32_t WordStartBefore(int32_t c) const;
  // From 1-based position p: past the next word and the separators after it.
  int32_t NextWordStart(int32_t p) const;
  void UpdateCaret();

  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void GetPaintBounds(TRect& rect) override;
  void Resized() override;
  void ParentFontChanged(bool& descend) override;
  int32_t MouseHitTest(TMouseData& mouse) override;
  void ActiveChanged() override;
  void Update() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void KeyPress(TKeyboardData& key) override;
  void MouseEvent(TMouseData& mouse) override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  Ref<TTextStore> Store;
  int32_t Caret = 0, SelAnchor = 0;
  Ref<TEditInputClient> InputClient;
  bool CaretVisible = false;
  bool LastActive = false;
  uint32_t BlinkStart = 0;
  int32_t ScrollX = 0;
  int32_t CaretPos = 0;
  // Filled only when its alpha is not 0 (it starts at 0); its inverse colours the caret.
  TColor32 BackColor = 0;
  Ref<TEditTextUndo> UndoObj;
  TRect Margins{0, 0, 0, 0};
  bool ReadOnly = false;
  bool MouseSelectStart = false;
  char16_t PasswordChar = 0;
  int32_t BlinkRequests = 0;
  // 0 left, 1 right, 2 centre.
  uint8_t Alignment = 0;
  bool NoUndo = false;
  bool NotifySelection = false;
  // The whole line is measured and drawn on every change: a line of millions of characters
  // would take seconds and gigabytes each time.
  int32_t MaxLength = kEditDefaultMaxLength;
  // What the form services were last told of the caret.
  TCaretInfo CaretInfo;

 protected:
  void Dispose() override;

 private:
  void StartBlink();
  void StopBlink();
  void DeleteKey(uint16_t key, uint8_t mods);
  bool ShortcutKey(uint16_t key, uint8_t mods);
  bool EditCommandKey(uint16_t key, uint8_t shift);
  void CopyToClipboard();
  void Paste();
  void ShowContextMenu(const TMouseData& mouse);
  TFormServices* Services();
};

TFrameEditText* CreateEditText(Ref<TDrawFrame> frame, UStringView name);

}  // namespace qel
