// The property cells of the options list: spacer, label, edit box, choice button (a button with
// a drop-down list of choices), check box and radio button. UI thread only.
#pragma once

#include <functional>

#include "controls/kvFrameOptionsList.h"

namespace qel {

class TComboHelper;
class TFrameEdit;

// Off: property captions drop their "&" marks.
extern bool OptionsAccelerators;

// An edit property: its value is the edit box's text, or what the value callback answers.
class TOptionsPropProxy : public TOptionsProp {
  QEL_CLASS(TOptionsPropProxy, TOptionsProp)
  explicit TOptionsPropProxy(Ref<TDrawFrame> frame);

  UString GetValue() override;
  // Writes only a text that differs.
  void SetValue(UStringView text) override;
  bool HasValue() override { return static_cast<bool>(ValueCallback); }

  // (control, text out, new text, set): reads into text, or with set writes the new text.
  std::function<void(TFrameControl* control, UString& text, UStringView newText, bool set)> ValueCallback;
  TFrameEdit* Edit;  // the inner control
};

class TComboProp : public TOptionsProp {
  QEL_CLASS(TComboProp, TOptionsProp)
  explicit TComboProp(Ref<TDrawFrame> frame);

  // The choices, separated by "|"; the first one shows.
  void SetText(UStringView text) override;
  UString GetText() override;
  // The shown choice's index in decimal.
  UString GetValue() override;
  // A value that parses as an index shows that choice.
  void SetValue(UStringView text) override;
  bool HasValue() override { return true; }
  // The choice of that name (ignoring case) becomes the value.
  void SetChoice(UStringView name);
  int32_t GetIndex() const { return Index; }
  void ShowChoice(int32_t index);

  std::vector<UString> Choices;
  TComboHelper* Helper = nullptr;  // in the button's tags
  int32_t Index = -1;
};

class TCheckProp : public TOptionsProp {
  QEL_CLASS(TCheckProp, TOptionsProp)
  explicit TCheckProp(Ref<TDrawFrame> frame);
  UString GetValue() override;
  void SetValue(UStringView text) override;
  bool HasValue() override { return true; }
};

// Checking one unchecks the radio properties of its group in the whole list.
class TRadioProp : public TOptionsProp {
  QEL_CLASS(TRadioProp, TOptionsProp)
  explicit TRadioProp(Ref<TDrawFrame> frame);
  UString GetValue() override;
  void SetValue(UStringView text) override;
  bool HasValue() override { return true; }
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
};

TOptionsProp* CreateSpacerProp(Ref<TDrawFrame> frame);
TOptionsProp* CreateLabelProp(Ref<TDrawFrame> frame);
TOptionsProp* CreateEditProp(Ref<TDrawFrame> frame);
TOptionsProp* CreateChoiceProp(Ref<TDrawFrame> frame);
TOptionsProp* CreateCheckProp(Ref<TDrawFrame> frame);
TOptionsProp* CreateRadioProp(Ref<TDrawFrame> frame);

}  // namespace qel
