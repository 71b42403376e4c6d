// The behaviour of the standard windowless controls, apart from their look: push buttons with
// default and cancel roles, scroll bars, check boxes, radio buttons and speed buttons, with the
// two helpers that live on a form's root control (Enter and Esc routing, focus cues). The styled
// controls derive from these classes; the rest of the program makes them through the factory
// hooks, which the styled units fill when they start. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvEvents.h"
#include "controls/kvFrameCaption.h"

namespace qel {

class TButtonHelper;
class TFocusHelper;

// Virtual keys the controls answer.
constexpr uint16_t kVkReturn = 13;
constexpr uint16_t kVkEscape = 27;
constexpr uint16_t kVkSpace = 32;

class TStdControl : public TFrameControl {
  QEL_CLASS(TStdControl, TFrameControl)
  using TFrameControl::TFrameControl;

  // Mirrored layout: the box on the right of the caption.
  bool RightToLeft = false;
};

// Width and height modes: 1 at least the default, 2 at most the default, 4 follows the caption.
constexpr uint8_t kSizeAtLeastDefault = 1;
constexpr uint8_t kSizeAtMostDefault = 2;
constexpr uint8_t kSizeFollowsCaption = 4;

class TFrameButton : public TStdControl {
  QEL_CLASS(TFrameButton, TStdControl)
  explicit TFrameButton(Ref<TDrawFrame> frame);

  virtual void CaptionChanged() { Changed(nullptr); }
  virtual void DefaultChanged() { Invalidate(); }
  virtual void PushedChanged() { Invalidate(); }
  virtual void SetWidthMode(uint8_t mode);
  virtual void SetHeightMode(uint8_t mode);

  // Made on first use, with the ampersand filter and centred.
  TFrameCaption* GetCaption();
  void SetDefault(bool on);
  void SetCancel(bool on);
  bool IsDefault() const;
  // The button looks default: it has the focus, or no button has it and it is the default.
  bool IsDefaultLook() const;
  void SetPushed(bool on);

  void ActiveChanged() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameCaption* Caption = nullptr;  // a child control
  TButtonHelper* ButtonHelper = nullptr;  // in the root's tags
  uint8_t WidthMode = kSizeAtLeastDefault | kSizeAtMostDefault;
  uint8_t HeightMode = kSizeAtLeastDefault | kSizeAtMostDefault;
  bool Pushed = false;

 protected:
  void Dispose() override;
};

// One per root control: the buttons Enter and Esc click.
class TButtonHelper : public TEventHandler {
  QEL_CLASS(TButtonHelper, TEventHandler)
  void SetFocusedButton(TFrameButton* button);
  // Key-down records that reach the root: Enter clicks the focused or else the default button
  // and is handled; Esc clicks the cancel button and stays unhandled for the form.
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameButton* FocusedButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  TFrameButton* DefaultButton = nullptr;
};

// One per root control; controls subscribe to its event 1 and repaint their focus look.
class TFocusHelper : public TEvents {
  QEL_CLASS(TFocusHelper, TEvents)
  explicit TFocusHelper(TRefObject* owner) : TEvents(owner, 16) {}
  virtual bool ShowFocusCues() { return true; }
};

// The root's focus helper, made on first use; nil for nil.
TFocusHelper* GetFocusHelper(TFrameControl* control);

class TFrameScrollBar : public TFrameControl {
  QEL_CLASS(TFrameScrollBar, TFrameControl)
  // Kind 0 and 2 vertical, 1 and 3 horizontal.
  TFrameScrollBar(Ref<TDrawFrame> frame, int32_t kind);

  virtual void PositionChanged() = 0;
  // Both clamped to 0..1; with notify, event 1 tells the owner.
  virtual void SetPosition(float position, float pageSize, bool notify);
  void SetLineStep(float step);
  void SetPageStep(float step);
  bool IsVertical() const { return Kind == 0 || Kind == 2; }

  float Position = 0, PageSize = 0;
  float LineStep = 0.01f, PageStep = 0.1f;
  int32_t Kind;
};

// Check-box states.
constexpr uint8_t kCheckUnchecked = 0;
constexpr uint8_t kCheckGrayed = 1;
constexpr uint8_t kCheckChecked = 2;

class TFrameCheckBox : public TStdControl {
  QEL_CLASS(TFrameCheckBox, TStdControl)
  explicit TFrameCheckBox(Ref<TDrawFrame> frame);

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged() { Changed(nullptr); }

  void SetState(uint8_t state);
  void SetChecked(bool on) { SetState(on ? kCheckChecked : kCheckUnchecked); }
  bool IsChecked() const { return State == kCheckChecked; }
  // The next state of the cycle (when toggling is allowed), then the click.
  void Toggle();
  // The state after s in the cycle the flags choose.
  uint8_t NextState(uint8_t s) const;

  void KeyPress(TKeyboardData& key) override;
  void GetFontParams(TFontParams& font) override;
  void EnabledChanged() override;
  void ActiveChanged() override;
  void Resized() override;

  uint8_t State = kCheckUnchecked;
  bool AllowToggle = true;
  bool AllowGrayed = false;
  bool GrayedFirst = false;
  bool AutoSize = true;
};

class TFrameRadioButton : public TStdControl {
  QEL_CLASS(TFrameRadioButton, TStdControl)
  explicit TFrameRadioButton(Ref<TDrawFrame> frame);

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged() { Changed(nullptr); }

  // Checking unchecks the sibling radio buttons.
  void SetChecked(bool on);
  // Focuses and clicks; the focus checks it.
  void SelectByClick();

  // Tab reaches a group at its checked member; arrows reach every member.
  uint8_t GetNavigationKeys() override { return Checked ? 3 : 2; }
  void FocusChanged(bool focused) override;
  void GetFontParams(TFontParams& font) override;
  void EnabledChanged() override;
  void Resized() override;

  bool Checked = false;
  bool AutoSize = true;
};

class TFrameSpeedButton : public TStdControl {
  QEL_CLASS(TFrameSpeedButton, TStdControl)
  explicit TFrameSpeedButton(Ref<TDrawFrame> frame);

  virtual void SetFixedSize(bool on) { FixedSize = on; }
  virtual void SetFlat(bool on) { Flat = on; }
  virtual void DownChanged() { Changed(nullptr); }
  virtual void ContentChanged() {}
  // The drop-down part was pressed: event 13 with ClickPart 2.
  virtual void DropDownClick();
  virtual TFrameControl* GetContent() = 0;
  // The main part was clicked: toggles when allowed, then the click with ClickPart 1.
  virtual void MainClick();

  void SetDown(bool on);
  void Click() override;

  bool Down = false;
  bool Flat = false;
  bool DropDown = false;
  bool AllowToggle = false;
  bool AutoWidth = false;
  bool AutoHeight = false;
  bool FixedSize = false;
  // 1 main part, 2 drop-down part while event 13 runs; 0 otherwise.
  int32_t ClickPart = 0;

 private:
  void FireClick(int32_t part);
};

// A disabled control's font: the parent's, in the scheme's shadow colour.
void DisabledFont(TFrameControl* control, TFontParams& font);

// Every "&" goes, except one directly after a removed one ("&&" shows as "&").
UString StripAmpersands(UStringView text);
// The filter of the captions of push buttons, check boxes and radio buttons.
extern TCaptionTextFilter CaptionTextFilter;

// Factories of the standard controls on a frame of the parent; nil until the styled units start.
using TCreateButtonProc = TFrameButton* (*)(Ref<TDrawFrame> frame, UStringView name);
using TCreateSpeedButtonProc = TFrameSpeedButton* (*)(Ref<TDrawFrame> frame, UStringView name);
using TCreateCheckBoxProc = TFrameCheckBox* (*)(Ref<TDrawFrame> frame, UStringView name);
using TCreateRadioButtonProc = TFrameRadioButton* (*)(Ref<TDrawFrame> frame, UStringView name);
using TCreateScrollBarProc = TFrameScrollBar* (*)(Ref<TDrawFrame> frame, int32_t kind, UStringView name);
using TGetFocusHelperProc = TFocusHelper* (*)(TFrameControl* control);
extern TCreateButtonProc CreateButtonHook;
extern TCreateSpeedButtonProc CreateSpeedButtonHook;
extern TCreateCheckBoxProc CreateCheckBoxHook;
extern TCreateRadioButtonProc CreateRadioButtonHook;
extern TCreateScrollBarProc CreateScrollBarHook;
extern TGetFocusHelperProc GetFocusHelperHook;

// Start step: the bidirectional table, the focus helper hook and the caption filter.
void StdFrameControlsInit();
void StdFrameControlsDone();

}  // namespace qel
