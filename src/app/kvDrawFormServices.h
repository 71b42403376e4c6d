// The form services of every form of the program: a drawn frame-control form with a root control
// on its root frame, and each services operation mapped onto that form. Caption, bounds and window
// states; modal runs with a result byte; popups shown over an owner, which take the keys while
// they are open and close on any press in the owner; key routing into the root control's focus
// chain; the text input client, whose edits open update brackets; layered images, taskbar
// progress and lazily made menu services. The unit's start step installs CreateDrawFormServices
// as the factory of new forms. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/kvFormServices.h"
#include "app/kvFrameForm.h"
#include "app/kvMouseMonitor.h"
#include "app/winDesktops.h"

namespace qel {

class TDirectBitmap;
class TDrawFormServices;

// 1 (the start value): new service forms get the accelerated drawer; 0: plain drawing. Code that
// makes popups lowers it for the time it makes them.
extern uint8_t DrawFormAccelerated;

// The control on a service form's root frame. It paints nothing itself and supplies the styles
// that the controls below it inherit.
class TRootControl : public TFrameControl {
  QEL_CLASS(TRootControl, TFrameControl)
  explicit TRootControl(Ref<TDrawFrame> frame);

  void GetPaintBounds(TRect&) override {}
  // The process-wide styles of the root's scheme, made on first need for the root frame's DPI.
  TControlStyles* GetStyles() override;
  // Empties the tree, lets go of the frame and releases the styles.
  void Detach();

  // 0 light, 1 dark.
  uint8_t SchemeIndex = 0;
  Ref<TControlStyles> Styles;
};

class TServiceForm : public TDrawFrameForm {
  QEL_CLASS(TServiceForm, TDrawFrameForm)
  explicit TServiceForm(bool accelerated) : TDrawFrameForm(accelerated) {}

  // With a minimum size larger than the proposed one, the edge that moved gives way.
  void AdjustBounds(TRect& rect) override;
  // 0 when the services' OnCloseQuery says no; else 2 (hide and free) for the main form and 1
  // (hide) for the others.
  void CloseQuery(int32_t& action) override;
  // A press first closes the popups shown over this form.
  void Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  void StateChanged(uint8_t kind) override;
  void ReleaseShadow();

  Ref<TRootControl> RootControl;
  // Not counted: the services own the form.
  TDrawFormServices* Services = nullptr;
  Ref<TKvForm> Shadow;

 protected:
  void Dispose() override;
};

class TDrawFormServices : public TFormServices {
  QEL_CLASS(TDrawFormServices, TFormServices)
  explicit TDrawFormServices(uint8_t kind);

  void SetActiveState(bool on) override;
  UString GetCaption() override;
  void SetCaption(const UString& text) override;
  // The form's window takes the name as its role.
  void SetName(const UString& name) override;
  bool GetState(int32_t index) override;
  void SetState(int32_t index, bool on) override;
  void GetBounds(TRect& rect) override;
  void SetBounds(const TRect& rect) override;
  bool IsForeground() override;
  TMenuServices* GetMenuServices() override;
  void SetCursor(int32_t code) override;
  uint8_t DoShowModal(TFormServices* owner) override;
  void SetInputClient(TTextInputClient* client) override;
  TTextInputClient* GetInputClient() override;
  void ProcessUpdates() override;
  bool ShowPopup(TFormServices* owner) override;
  void CloseWithResult(uint8_t result) override;
  void GetNormalBounds(TRect& rect) override;
  bool IsKeyDown(uint16_t key) override;
  void SetLayeredImage(Ref<TBitmap> bitmap, float alpha) override;
  void SetTaskbarProgress(int32_t state, int32_t value, int32_t maximum) override;
  void SetCaretInfo(const TCaretInfo& info) override;

  // Closes the popups shown over this form, newest first; true when there was one.
  bool ClosePopups();
  int32_t PopupCount() const { return int32_t(Popups.size()); }

  // The form's key records: the newest popup takes them while one is open.
  void OnFormKey(TKeyboardData& key);
  void OnDesktopChange(TRefObject* sender);
  void OnMenuServicesChange(TRefObject* sender);
  // The form's components that fill it move below the drawn menu bar at its new height.
  void OnMenuBarHeightChanged(TRefObject* sender);
  void OnInputClientNotify(TTextInputClient* client, int32_t kind, intptr_t data);

  // The services' reference is the form's one reference, unless closing the main form handed it
  // to the window's pending free: the form's end then empties this without a release.
  Ref<TServiceForm> Form;
  Ref<TFormPosHelper> Placement;
  uint8_t ModalResult = 0;
  // The popups shown over this form, oldest first; each one's PopupOwner is this.
  std::vector<TDrawFormServices*> Popups;
  TDrawFormServices* PopupOwner = nullptr;
  Ref<TMenuServices> MenuServices;
  Ref<TDesktopChangeHook> DesktopHook;
  TFormKeyMethod KeyHandler;
  TInputClientHandler SavedClientNotify;
  int32_t ClientUpdateDepth = 0;

 protected:
  void Dispose() override;

 private:
  friend class TServiceForm;
  // Out of the owner's Popups, when it is in them.
  void LeavePopupOwner();
};

// Records the window colour for new forms and makes the services of a form of the kind.
Ref<TFormServices> CreateDrawFormServices(uint8_t kind, uint32_t color);
// The form of drawn-form services; nil for anything else.
TServiceForm* FormOfServices(TRefObject* services);

// The shadow under a popup: a border-less form 8 pixels larger on every side, showing the shadow
// bitmap at alpha 64 of 256. Nil where windows cannot show a per-pixel-alpha picture.
Ref<TKvForm> CreateShadowForm(const TRect& bounds);
// An "A8R8G8B8" bitmap in the colour whose alpha rises over r pixels from each edge; the inside
// of the rows below the top edge and above the bottom one stays transparent.
Ref<TDirectBitmap> CreateShadowBitmap(int32_t w, int32_t h, int32_t r, uint32_t color);

void DrawFormServicesInit();
void DrawFormServicesDone();

}  // namespace qel
