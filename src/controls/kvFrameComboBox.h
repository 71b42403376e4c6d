// Combo boxes made of any control: a helper attached to a control (a caption, a button, an edit
// box) opens a drop-down list under it on a click or Alt+Down, steps through its strings with the
// keys and the wheel without opening it, finds strings by prefix and by typed letters, and writes
// the chosen string back through the control's callbacks. A second helper keeps a small
// drop-down arrow at the control's right edge. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/kvEvents.h"
#include "app/kvFormServices.h"
#include "controls/kvPopupForm.h"
#include "foundation/kvStrings.h"

namespace qel {

class TFrameImage;

// One attached control.
class TComboData : public TRefObject {
  QEL_CLASS(TComboData, TRefObject)
  TFrameControl* Control = nullptr;  // the control that is clicked
  TFrameControl* Target = nullptr;   // the control that shows the text
  std::function<UString(TFrameControl* target)> GetText;
  std::function<void(TFrameControl* target, UStringView text, bool committed)> SetText;
  // Shows the control pressed while its list is open.
  std::function<void(TFrameControl* control, bool pressed)> Press;
  // Absent: the list may always open.
  std::function<bool(TFrameControl* control)> CanDrop;
  bool FocusTarget = false;
  UString SavedText;
};

class TPopupHelper : public TEventHandler {
  QEL_CLASS(TPopupHelper, TEventHandler)
  explicit TPopupHelper(TFrameControl* owner) : Owner(owner) {}

  virtual void SyncToText() {}
  // Key records of the open control's target.
  virtual void KeyPressed(TKeyboardData&) {}
  virtual void Step(TFrameControl*, int32_t) {}
  virtual void KeyDown(TFrameControl* control, TKeyboardData& key);
  virtual void TypeAhead(char16_t) {}
  virtual void DropDown(TComboData* data) = 0;
  // Ignored for a control that is attached already.
  virtual void Attach(TFrameControl* control, TFrameControl* target, decltype(TComboData::GetText) getText,
                      decltype(TComboData::SetText) setText, decltype(TComboData::Press) press, bool focusTarget);

  void Detach(TFrameControl* control);
  TComboData* FindData(TFrameControl* control) const;
  bool IsOpen() const { return Current != nullptr; }
  void ClosePopup();

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameControl* Current = nullptr;  // whose list is open
  std::vector<Ref<TComboData>> Items;
  TPopupMenu* Popup = nullptr;  // made on first use; its form's services hold it
  Ref<TFormServices> PopupServices;
  TFrameControl* Owner;
  bool ForceDropUp = false;
  bool ForceAlignRight = false;

 protected:
  void Dispose() override;
};

class TComboHelper : public TPopupHelper {
  QEL_CLASS(TComboHelper, TPopupHelper)
  explicit TComboHelper(TFrameControl* owner);

  void SyncToText() override;
  void KeyPressed(TKeyboardData& key) override;
  void Step(TFrameControl* control, int32_t delta) override;
  void KeyDown(TFrameControl* control, TKeyboardData& key) override;
  void TypeAhead(char16_t c) override;
  void DropDown(TComboData* data) override;
  virtual void Closed();
  virtual UString GetItemText(int32_t index);

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  Ref<TStringList> Strings;  // case-insensitive
  uint32_t LastClosed = 0;
  bool HasClosed = false;
  TFrameControl* FocusOwner = nullptr;
  uint32_t LastTypeTick = 0;
  UString Text;  // the last committed text
  TFrameImage* Icon = nullptr;
  int32_t FirstIndex = 0;
  UString TypeAheadBuffer;
  bool TypeAheadActive = false;
  std::function<TFrameListItem*(TFrameList* list, int32_t index, UStringView text)> ItemFactory;
  // Called instead of the data's SetText when set.
  std::function<void(TComboHelper* helper, TFrameControl* target, UStringView text, bool committed)> OnChange;
  std::function<void(TFrameControl* control)> OnDropDown;
  bool RebuildOnDrop = true;
  bool CommitOnMove = false;
  bool IgnoreHover = false;

 protected:
  void Dispose() override;

 private:
  void FillPopup();
  void EnsurePopup();
  void PopupClosed(TPopupForm* sender);
  void WriteText(TComboData* data, UStringView text, bool committed, bool viaOnChange = true);
  void FocusItem(int32_t index);
  TComboData* CurrentData() const { return FindData(Current); }
  void Unlisten();
};

// Keeps the icon at the control's right edge, vertically centred.
class TIconAnchorHelper : public TEventHandler {
  QEL_CLASS(TIconAnchorHelper, TEventHandler)
  TIconAnchorHelper(TFrameControl* control, TFrameControl* icon);
  void Place();
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameControl* Control;
  TFrameControl* Icon;
};

// The first index from start whose string begins with the text (case-insensitively); -1 when none.
int32_t FindItemByPrefix(IStringList* strings, UStringView text, int32_t start);

// The control's helper, made with its caption as the target and kept in its tags (owner nil: the
// control's topmost parent).
TComboHelper* GetComboHelper(TFrameControl* owner, TFrameControl* control, bool withIcon);
// A small downward triangle in the text colour at the control's right edge.
TFrameImage* CreateDropDownIcon(TFrameControl* control);

// Alt+Down opens a list.
struct TShortcutKey {
  uint16_t Code = 0;
  uint8_t State = 0;
};
extern TShortcutKey DropDownShortcut;

// The clock of the reopen guard and the type-ahead window; tests drive it.
using TComboTickFunc = uint32_t (*)();
extern TComboTickFunc ComboTick;

void FrameComboBoxInit();
void FrameComboBoxDone();

}  // namespace qel
