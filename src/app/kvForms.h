// The platform-neutral model of a top-level window and the interface of the controller that
// drives the window behind it. Every setter offers the value to the controller first; either the
// controller's window reports the resulting state back or the form stores it itself, and both go
// through ApplyUpdates, which fires the change events. UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/kvEvents.h"
#include "app/kvTextInput.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvFontParams.h"

namespace qel {

class TKvForm;
class TBitmap;

// Where the input method's composition goes: the caret in client coordinates and the font.
struct TImeParams {
  uint8_t HasCaret = 0;
  TPoint CaretPos{0, 0};
  TFontParams Font{};
};

// Event ids of a form's table. Kind k of a TFormUpdate fires k + 1.
enum : int32_t {
  kFormEvDestroy = 0, kFormEvActivate = 1, kFormEvDeactivate = 2, kFormEvCaption = 3, kFormEvCapture = 4,
  kFormEvCursor = 5, kFormEvVisible = 6, kFormEvPosition = 7, kFormEvSize = 8, kFormEvTaskbar = 9,
  kFormEvLevel = 10, kFormEvWindowState = 11, kFormEvBorderStyle = 12, kFormEvBorderIcons = 13,
  kFormEvNcMouseDown = 14, kFormEvKey = 20, kFormEvMouse = 21, kFormEvWheel = 22, kFormEvAdjustBounds = 23,
};

enum : uint8_t {
  kUpdActivated = 0, kUpdDeactivated = 1, kUpdCaption = 2, kUpdCapture = 3, kUpdCursor = 4, kUpdVisible = 5,
  kUpdPosition = 6, kUpdSize = 7, kUpdTaskbar = 8, kUpdLevel = 9, kUpdWindowState = 10, kUpdBorderStyle = 11,
  kUpdBorderIcons = 12, kUpdNcMouseDown = 13,
};

// Key kinds: 0 up, 1 down, 2 character. Subscribers may change Key; the form hands it back.
class TKeybordData : public TRefObject {
  QEL_CLASS(TKeybordData, TRefObject)
  uint8_t Shift = 0;
  uint16_t Key = 0;
  uint8_t Kind = 0;
};

// Buttons: 0 none, 1 left, 4 right, 5 middle. Kinds: 0 move, 1 down, 2 up, 3 double click.
class TFormMouseData : public TRefObject {
  QEL_CLASS(TFormMouseData, TRefObject)
  uint8_t Shift = 0;
  int32_t X = 0, Y = 0;
  int32_t Button = 0;
  uint8_t Kind = 0;
};

struct TWheelDelta {
  void* Claimer = nullptr;
  int32_t Lines = 0;
  int32_t Columns = 0;
  uint8_t Flag = 0;
  float DeltaX = 0.0f, DeltaY = 0.0f;
};

TWheelDelta MakeWheelDelta(int32_t lines, int32_t columns, void* claimer = nullptr);
// The first control that asks owns the whole step: true when control is (now) the claimer or nil.
bool ClaimWheelDelta(TWheelDelta& delta, void* control);
// The vertical step offered to a control: DeltaY when its claim succeeds, else 0.
float ClaimedDeltaY(TWheelDelta& delta, void* control);

class TMouseWheelData : public TRefObject {
  QEL_CLASS(TMouseWheelData, TRefObject)
  uint8_t Shift = 0;
  int32_t X = 0, Y = 0;
  TWheelDelta Wheel;
};

class TAdjustBoundsData : public TRefObject {
  QEL_CLASS(TAdjustBoundsData, TRefObject)
  TRect Rect{};
};

struct TFormUpdate {
  uint8_t Kind = 0;
  int32_t Left = 0, Top = 0;      // kind 6
  int32_t Width = 0, Height = 0;  // kind 7
  UString Caption;                // kind 2
  int32_t Cursor = 0;             // kind 4
  uint8_t Value = 0;              // kinds 5, 8, 9, 10, 11, 12
};

class TFormController : public TRefObject {
  QEL_CLASS(TFormController, TRefObject)
  explicit TFormController(TKvForm* form) : Form(form) {}

  virtual void AfterAttach() {}
  virtual void BeforeDetach() {}
  virtual void GetDefaultBounds(TRect& rect) = 0;
  virtual bool HasCapture() = 0;
  virtual TPoint ClientToScreen(TPoint p) = 0;
  virtual TPoint ScreenToClient(TPoint p) = 0;
  virtual bool IsPointOverWindow(TPoint screen);
  // Each setter answers true when it took the value (a live window); false leaves it to the form.
  virtual bool SetBounds(const TRect& rect) = 0;
  virtual bool SetCaption(const UString& text) = 0;
  // The form's name as its window's role; forms without a window keep it to themselves.
  virtual bool SetName(const UString& /*name*/) { return false; }
  virtual bool SetCursor(int32_t id) = 0;
  virtual bool SetVisible(bool on) = 0;
  virtual bool SetShowInTaskbar(bool on) = 0;
  virtual bool SetFormLevel(uint8_t level) = 0;
  virtual bool SetWindowState(uint8_t state) = 0;
  virtual bool SetBorderStyle(uint8_t style) = 0;
  virtual bool SetBorderIcons(uint8_t icons) = 0;
  virtual bool SetFullScreen(bool on) = 0;
  virtual void Flash() {}
  virtual void Activate() = 0;
  virtual void Close() = 0;
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual void Invalidate() = 0;
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual void GetClientRect(TRect& rect) = 0;
  virtual TPoint GetClientOffset() = 0;
  virtual uint64_t GetHandle() = 0;
  virtual bool IsForeground();
  virtual bool IsFullScreen() = 0;
  virtual uint32_t GetWindowColor();
  // Shows the form and runs the loop until it is hidden again; returns at once when the owner
  // already has a modal child.
  virtual void ShowModal(TFormController* owner);
  virtual void ShowNoActivate(TFormController* owner);
  // Put into the current input client as its handler; chains to the handler it displaced.
  virtual void InputClientNotify(TTextInputClient* client, int32_t kind, intptr_t data);
  virtual void InputClientChanged(TTextInputClient*) {}
  // Hands the keyboard's text to the client (nil: to nobody).
  virtual void SetInputClient(TTextInputClient* client);
  virtual void SetImeParams(const TImeParams&) {}
  virtual bool IsKeyDown(uint8_t) { return false; }
  virtual bool SetTaskbarProgress(int32_t, float) { return false; }
  // A per-pixel-alpha picture in place of the painted client area.
  virtual bool SetLayeredImage(TBitmap*, int32_t) { return false; }

  TTextInputClient* InputClient = nullptr;
  TInputClientHandler PrevInputHandler;
  TKvForm* Form;
  TFormController* ModalChild = nullptr;
};

// Receives a new form and must create its controller (TKvForm::SetController).
using TFormControllerFactory = void (*)(TKvForm* form);

class TKvForm : public TRefObject {
  QEL_CLASS(TKvForm, TRefObject)
  // With a nil factory the installed one is used; either must give the form a controller.
  explicit TKvForm(TFormControllerFactory factory = nullptr);

  // The factory's step: the form owns the controller from here on.
  void SetController(Ref<TFormController> controller) { controller_ = std::move(controller); }

  virtual void RepaintAll(const TRect*) {}
  virtual void StateChanged(uint8_t kind);
  virtual void AdjustBounds(TRect& rect);
  // Keeps a new client rectangle at least min in size: the edge that moved from Bounds gives way.
  void KeepMinimumSize(TRect& rect, TPoint min) const;
  // Close actions: 0 none, 1 hide, 2 hide and free, 3 minimise.
  virtual void CloseQuery(int32_t& action) { action = 1; }
  virtual void SizeChanged() {}
  virtual void Key(uint8_t shift, uint16_t& key, uint8_t kind);
  virtual void Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind);
  virtual void Wheel(uint8_t shift, int32_t x, int32_t y, TWheelDelta& wheel);
  virtual void ShowModal(TKvForm* owner);
  virtual void ShowPopup(TKvForm* owner);

  void SetCaption(const UString& text);
  void SetName(const UString& name);
  void SetCursor(int32_t id);
  void SetVisible(bool on);
  void Hide() { SetVisible(false); }
  void SetShowInTaskbar(bool on);
  void SetWindowState(uint8_t state);
  void SetBorderStyle(uint8_t style);
  void SetBorderIcons(uint8_t icons);
  void SetFormLevel(uint8_t level);
  void SetBounds(const TRect& rect);
  void Close();

  // At least one record; kind 3 and kinds above 12 are internal errors. Values are stored last
  // record first, then the change events fire in batch order.
  void ApplyUpdates(std::span<const TFormUpdate> updates);

  bool IsFullScreen() { return controller_->IsFullScreen(); }
  void SetFullScreen(bool on) { controller_->SetFullScreen(on); }
  bool IsForeground() { return controller_->IsForeground(); }
  bool HasCapture() { return controller_->HasCapture(); }
  void GetClientRect(TRect& rect) { controller_->GetClientRect(rect); }
  void Activate() { controller_->Activate(); }
  TPoint ClientToScreen(TPoint p) { return controller_->ClientToScreen(p); }
  TPoint ScreenToClient(TPoint p) { return controller_->ScreenToClient(p); }
  bool IsPointOverWindow(int32_t x, int32_t y) { return controller_->IsPointOverWindow({x, y}); }
  int32_t GetWidth() const { return Bounds.Right - Bounds.Left; }
  int32_t GetHeight() const { return Bounds.Bottom - Bounds.Top; }

  TFormController* Controller() const { return controller_.get(); }
  TEvents* Events() const { return events_.get(); }

  TKvForm* Next = nullptr;
  TRect Bounds{0, 0, 0, 0};
  UString Caption;
  // What kind of window the form is ("MessageBox"); its window carries it as its role.
  UString Name;
  int32_t Cursor = 0;
  bool Visible = false;
  uint8_t FormLevel = 0;
  uint8_t WindowState = 0;
  uint8_t BorderStyle = 1;
  bool Active = false;
  bool ShowInTaskbar = false;
  uint8_t BorderIcons = 7;
  uint32_t Color = 0xFFFFFFFFu;
  bool PopupShown = false;

 protected:
  void Dispose() override;

 private:
  void ApplyOne(const TFormUpdate& update);

  Ref<TFormController> controller_;
  Ref<TEvents> events_;
  Ref<TKeybordData> keyData_;
  Ref<TFormMouseData> mouseData_;
  Ref<TMouseWheelData> wheelData_;
  Ref<TAdjustBoundsData> adjustData_;
};

TKvForm* FirstForm();
TKvForm* NextForm(TKvForm* form);
int32_t FormCount();
TKvForm* FindFormByHandle(uint64_t handle);

// Installing a second factory is an internal error; nullptr removes the installed one.
void SetFormControllerFactory(TFormControllerFactory factory);
void SetWindowColor(uint8_t r, uint8_t g, uint8_t b);
bool GetWindowColorRGB(uint8_t& r, uint8_t& g, uint8_t& b);
// 0 for a nil controller or one with a modal child; else the form's CloseQuery answer.
int32_t GetCloseAction(TFormController* controller);

}  // namespace qel
