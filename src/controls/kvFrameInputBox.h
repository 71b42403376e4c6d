// The program's modal dialog that asks for one value: a prompt, below it a one-line edit
// (optionally masked, for passwords) or a choice among fixed texts, and the buttons OK and
// Cancel. The player asks a protected show's password with it. UI thread only; the modal run is
// a nested message loop.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/kvFrameDialogForm.h"
#include "controls/kvFrameEdit.h"

namespace qel {

// The masking character of password boxes: U+25CF.
extern char16_t InputBoxPasswordChar;

class TInputBoxFrame : public TFrameDialogForm {
  QEL_CLASS(TInputBoxFrame, TFrameDialogForm)
  TInputBoxFrame(TFrameControl* owner, bool fillOwner) : TFrameDialogForm(owner, fillOwner) {}

  // choices: empty for an edit, else the choices separated by "|".
  void Build(UStringView choices, UStringView prompt, UStringView okText, UStringView cancelText, bool password);
  void SizeDialog();
  void LayoutContent();
  // Shows the dialog modally, centred over the owner (or the work area); with true, value holds
  // what the person accepted, otherwise it is unchanged.
  bool Execute(TFormServices* owner, UString& value, bool centre);
  UString GetValue();
  // An edit shows the text fully selected, so that typing replaces it; a choice shows any text,
  // one of its choices or not.
  void SetValue(UStringView text);
  // The content height of the prompt and value rows with their insets.
  int32_t ContentHeight();

  void Resized() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameCaption* Prompt = nullptr;       // children of the client panel
  TFrameEdit* Edit = nullptr;            // the value row without choices
  TFrameButton* ChoiceButton = nullptr;  // the value row with choices
  std::vector<UString> Choices;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  // Called when the value changes, and once before the dialog shows when the value given to
  // Execute is the one it already holds.
  TEventMethod<void(TInputBoxFrame* sender)> OnChange;

 private:
  void ValueChanged();
  void ShowChoices();
  UString lastValue_;
};

// A new input box on a form of its own (drawn without the GPU); services receives the form's
// services, whose release destroys the form. Empty button texts take the translations of
// "Common" "BtnOk" and "BtnCancel" ("Ok", "Cancel").
TInputBoxFrame* CreateInputBox(Ref<TFormServices>& services, UStringView caption, UStringView prompt,
                               UStringView choices, UStringView okText, UStringView cancelText, bool password);

// Asks for a value over the owner form (nil for none). True when OK was chosen: value then holds
// the new value; otherwise it is unchanged.
bool InputBox(TFormServices* owner, UString& value, UStringView choices, UStringView prompt, UStringView caption,
              UStringView okText, UStringView cancelText, bool password);

}  // namespace qel
