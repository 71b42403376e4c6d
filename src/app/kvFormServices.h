// A top-level form as its controls see it: caption, bounds and placement, window states, modal
// showing over an owner, popups, menus, the text input client, the default cursor and layered
// images. New forms come from one factory hook; the services are tied to the form's root control
// by a tag, so any control finds them by walking up to its root. TFormComponent is the control
// application forms are built from: placed on an owner control, optionally following its size.
// UI thread only.
#pragma once

#include <cstdint>

#include "app/kvFrameControls.h"
#include "app/kvTextInput.h"

namespace qel {

class TFormServices;
class TMenuDesc;
class TBitmap;

// The tag in a root control's tag list that leads to its form's services. Disposing it (with the
// root control) makes the services forget it.
class TRootTag : public TRefObject {
  QEL_CLASS(TRootTag, TRefObject)
  TFormServices* Services = nullptr;

 protected:
  void Dispose() override;
};

using TCloseQueryMethod = TEventMethod<bool(TFormServices* sender)>;

// Indexes of GetState and SetState.
enum : int32_t {
  kFormStateVisible = 0, kFormStateMinimized = 1, kFormStateMaximized = 2, kFormStateFullScreen = 3,
  kFormStateAccelerated = 4,
};

struct TCaretInfo {
  bool Shown = false;
  TPoint Pos{0, 0};
  TFontParams Font{};
};

class TFormServices : public TRefObject {
  QEL_CLASS(TFormServices, TRefObject)
  explicit TFormServices(uint8_t kind);

  virtual void SetControl(TFrameControl* root);
  virtual void SetActiveState(bool on) { Active = on; }
  virtual UString GetCaption() = 0;
  virtual void SetCaption(const UString& text) = 0;
  // Names the kind of form ("MessageBox"); window managers and tools tell the forms apart by it.
  virtual void SetName(const UString& name) { Name = name; }
  virtual bool GetState(int32_t index) = 0;
  virtual void SetState(int32_t index, bool on) = 0;
  // Window bounds in screen coordinates.
  virtual void GetBounds(TRect& rect) = 0;
  virtual void SetBounds(const TRect& rect) = 0;
  virtual bool IsForeground() = 0;
  virtual TMenuServices* GetMenuServices() { return nullptr; }
  virtual void SetCursor(int32_t code) { Cursor = code; }
  virtual void SetSizeLimit(int32_t width, int32_t height) { MinSize = {width, height}; }
  // The modal result.
  virtual uint8_t DoShowModal(TFormServices* owner) = 0;
  virtual void SetInputClient(TTextInputClient* /*client*/) {}
  virtual TTextInputClient* GetInputClient() { return nullptr; }
  // Carries out pending frame updates and painting now.
  virtual void ProcessUpdates() = 0;
  virtual bool ShowPopup(TFormServices* owner) = 0;
  virtual void CloseWithResult(uint8_t result) = 0;
  // The bounds of the normal (not maximized) state.
  virtual void GetNormalBounds(TRect& rect) = 0;
  // The middle 70 % of the primary work area's width and 80 % of its height.
  virtual void SetDefaultBounds();
  virtual void MoveTo(int32_t x, int32_t y);
  virtual void Resize(int32_t w, int32_t h);
  // The window grows by the difference between the asked size and the root control's, and by
  // the height of a drawn menu bar above the client area.
  virtual void SetClientSize(int32_t w, int32_t h);
  // An empty rectangle centres on the primary work area.
  virtual void CenterInRect(const TRect& r);
  virtual void CenterOnWorkArea();
  // Brings a form that lies partly or wholly off the monitors' work areas back onto the monitor
  // that holds most of it.
  virtual void FitToMonitors(bool center);
  virtual bool IsKeyDown(uint16_t key) = 0;
  // alpha 0..1; the services take over the bitmap.
  virtual void SetLayeredImage(Ref<TBitmap> /*bitmap*/, float /*alpha*/) {}
  virtual void SetTaskbarProgress(int32_t /*state*/, int32_t /*value*/, int32_t /*maximum*/) {}
  // Where an editor's caret is (screen coordinates) and its font, so that an input method places
  // its composition and candidates there; Shown false when the caret went away.
  virtual void SetCaretInfo(const TCaretInfo& /*info*/) {}

  // Nil-safe; the zero rectangle for nil.
  static TRect GetBoundsRect(TFormServices* s);
  bool IsVisible() { return GetState(kFormStateVisible); }
  void Show() { SetState(kFormStateVisible, true); }
  bool IsFullScreen() { return GetState(kFormStateFullScreen); }
  void SetFullScreen(bool on);
  // Raises the owner's ModalCount for the run; the owner and count are restored however it ends.
  uint8_t ShowModal(TFormServices* owner);
  bool IsBlocked();
  // Posts the popup menu through the menu services; false (the menu released) without them.
  static bool PopupMenu(TFormServices* s, Ref<TMenuDesc> menu, int32_t x, int32_t y);

  TFrameControl* Control = nullptr;
  // Owned by the root control's tag list while bound.
  TRootTag* RootTag = nullptr;
  uint8_t Kind;
  TFormServices* Owner = nullptr;
  int32_t ModalCount = 0;
  TPoint MinSize{0, 0};
  int32_t Cursor = 0;
  // Event 0 fires when the services go.
  Ref<TEvents> Events;
  bool Active = true;
  bool IsMainForm = false;
  TCloseQueryMethod OnCloseQuery;
  // The height a drawn menu bar takes at the top of the root control: components that fill the
  // form lie below it, as a window's client area lies below its menu bar.
  int32_t MenuBarHeight = 0;
  UString Name;

 protected:
  void Dispose() override;
};

// Live services objects.
int32_t FormServicesCount();

// Makes the services of a new form of a kind with a window colour. Installed by the drawn-form
// services.
using TAllocFormFunc = Ref<TFormServices> (*)(uint8_t kind, uint32_t color);
extern TAllocFormFunc AllocFormFunc;
// 0 light, 1 dark: the scheme new forms take.
extern uint8_t ColorSchemeIndex;

// A new form in the colour scheme's background; with defaultBounds it takes the default bounds.
Ref<TFormServices> AllocFormServices(uint8_t kind, bool defaultBounds);
// The services of the form the control lies on; nil when there are none.
TFormServices* GetControlFormServices(TFrameControl* c);

class TFormComponent : public TFrameControl {
  QEL_CLASS(TFormComponent, TFrameControl)
  // On a new child frame of the owner, which holds the component. Setup and the focus come after
  // construction (NewFormComponent), when the subclass is whole.
  TFormComponent(TFrameControl* owner, bool fillOwner);

  virtual void Setup() {}
  // Follows the owner's size from event 8 on.
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void SetFillOwner(bool on);
  void ApplyFillOwner();
  TFormComponent* GetSelf() { return this; }

  TFrameControl* Owner;
  TFormServices* FormServices;
  TRect Margins{0, 0, 0, 0};
  bool FillOwner = false;
};

// A form component of class T (its constructor takes owner and fillOwner first), set up and
// focused as asked.
template <class T, class... A>
T* NewFormComponent(TFrameControl* owner, bool fillOwner, bool callSetup, bool takeFocus, A&&... args) {
  T* c = NewControl<T>(owner, fillOwner, std::forward<A>(args)...);
  if (callSetup) c->Setup();
  if (takeFocus) owner->SetFocusedChild(c);
  return c;
}

}  // namespace qel
