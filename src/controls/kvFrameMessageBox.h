// The program's own message box: a small modal form drawn with frame controls in the current
// style sheet, with an optional icon, a text broken into lines at a maximum width, optional check
// boxes and a right-aligned row of buttons whose index is the result. UI thread only; the modal
// run is a nested message loop.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "app/kvFormServices.h"
#include "app/kvIconUtils.h"
#include "controls/kvCommFrameControls.h"
#include "controls/kvStdFrameControls.h"

namespace qel {

// Icon kinds of a message box.
using TDlgIconType = int32_t;

// The widest a text line may be at 96 dpi; INT_MAX means no wrapping.
extern int32_t MessageBoxTextWidth;

class TFrameMessageBox : public TFormComponent {
  QEL_CLASS(TFrameMessageBox, TFormComponent)
  TFrameMessageBox(TFrameControl* owner, bool fillOwner) : TFormComponent(owner, fillOwner) {}

  void Setup() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameButton* AddButton(UStringView caption);
  TFrameButton* GetButton(int32_t index) const;
  void AddCheckBox(TFrameCheckBox* checkBox);
  // One paragraph, broken into lines no wider than maxWidth where blanks allow; answers the last
  // line's caption.
  TFrameCaption* AddTextLine(UStringView text, int32_t maxWidth);
  // Paragraphs separated by the separator; a separator at the very end adds none. Answers the
  // number of lines.
  int32_t AddText(UStringView text, UStringView separator, int32_t maxWidth);
  void LayoutBox();

  // Every "&" removed, with no doubling rule.
  static UString StripAmpersands(UStringView text);
  // The last word with the blanks after it goes to word; text keeps what lies before it.
  static void CutLastWord(UString& word, UString& text);

  TFramePanel* ClientPanel = nullptr;   // children
  TFramePanel* ButtonsPanel = nullptr;
  TFrameImage* IconImage = nullptr;
  std::vector<TFrameButton*> Buttons;
  std::vector<TFrameCaption*> Lines;
  std::vector<TFrameCheckBox*> CheckBoxes;
  // The index of the clicked button; -1 before the modal run.
  int32_t Result = -1;
};

// The icon of the kind at the default icon size; kind 0 gives none.
void GetMessageBoxIcon(TIconImageRef& ref, TDlgIconType kind);
// A nil image clears the control; an image of another size than the reference's is scaled to it.
void SetIconImage(TFrameImage* imageControl, const TIconImageRef& ref);

// The services of a new dialog form (kind 3), drawn without the GPU.
Ref<TFormServices> AllocDialogFormServices();
// A new message box on a new form of its own, drawn without the GPU; services receives the form's
// services, whose release destroys the form.
TFrameMessageBox* CreateMessageBoxForm(Ref<TFormServices>& services);

// The box of ShowFrameMessageBoxEx, filled and laid out but not shown.
TFrameMessageBox* BuildFrameMessageBox(Ref<TFormServices>& services, UStringView text, UStringView caption,
                                       const UString* checkText, const std::vector<UString>& buttons, bool checkState,
                                       const TIconImageRef& icon, int32_t defaultIndex, int32_t cancelIndex);
// Centres the box over the owner (else on the work area), runs it modally and releases its form:
// the clicked button's index, or cancelIndex when the window was closed otherwise.
int32_t RunFrameMessageBox(Ref<TFormServices> services, TFrameMessageBox* box, TFormServices* owner,
                           int32_t cancelIndex, bool* checkState);

int32_t ShowFrameMessageBox(TFormServices* owner, UStringView text, UStringView caption,
                            const std::vector<UString>& buttons, const TIconImageRef& icon, int32_t defaultIndex,
                            int32_t cancelIndex);
// With a check text, a check box below the text starts in checkState and reports its end state
// there.
int32_t ShowFrameMessageBoxEx(TFormServices* owner, UStringView text, UStringView caption, const UString* checkText,
                              const std::vector<UString>& buttons, bool* checkState, const TIconImageRef& icon,
                              int32_t defaultIndex, int32_t cancelIndex);

}  // namespace qel
