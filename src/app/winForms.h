// The form controller over the window stand-in: every TKvForm gets an SDL window made from its
// fields, the window's messages become form updates and key, mouse and wheel events, and the
// window side of modal showing, closing, full screen, mouse capture and IME placement runs here.
// SDL draws no caption of ours, so border styles come down to bordered or not and resizable or
// not; minimise and maximise boxes, the taskbar progress and the dark title bar are the window
// manager's business and answer false. Layered images show with per-pixel alpha where the X
// server has a 32-bit visual and a compositor runs. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvForms.h"
#include "app/kvKeyInput.h"
#include "app/winHooks.h"

namespace qel {

class TCustomWinFormController : public TFormController {
  QEL_CLASS(TCustomWinFormController, TFormController)
  using TFormController::TFormController;

  virtual bool HasHandle() = 0;
  virtual void HandleNeeded() = 0;
  virtual void RecreateHandle() = 0;
};

class TWinFormController;
// Takes over the window's paint messages; sets handled when it painted.
using TPaintHandler = TEventMethod<void(TWinFormController* controller, TWindowHandle window, TMessageRec& msg,
                                        bool& handled)>;

class TWinFormController : public TCustomWinFormController {
  QEL_CLASS(TWinFormController, TCustomWinFormController)
  explicit TWinFormController(TKvForm* form);

  // The window is made for a GL swap chain (asked for by the GPU drawer before the window exists).
  bool OpenGLWindow = false;
  // The window is made for a per-pixel-alpha face (asked for by the first layered image).
  bool PerPixelAlphaWindow = false;

  bool HasHandle() override { return Handle != 0; }
  void HandleNeeded() override;
  void RecreateHandle() override;

  void GetDefaultBounds(TRect& rect) override;
  bool HasCapture() override;
  TPoint ClientToScreen(TPoint p) override;
  TPoint ScreenToClient(TPoint p) override;
  bool IsPointOverWindow(TPoint screen) override;
  bool SetBounds(const TRect& rect) override;
  bool SetCaption(const UString& text) override;
  bool SetName(const UString& name) override;
  bool SetCursor(int32_t id) override;
  bool SetVisible(bool show) override;
  bool SetShowInTaskbar(bool on) override;
  bool SetFormLevel(uint8_t level) override;
  bool SetWindowState(uint8_t state) override;
  bool SetBorderStyle(uint8_t style) override;
  bool SetBorderIcons(uint8_t icons) override;
  bool SetFullScreen(bool on) override;
  void Flash() override;
  void Activate() override;
  void Close() override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void Invalidate() override;
  void InvalidateRect(const TRect& rect) override;
  void GetClientRect(TRect& rect) override;
  TPoint GetClientOffset() override;
  uint64_t GetHandle() override;
  bool IsForeground() override;
  bool IsFullScreen() override { return FullScreen; }
  uint32_t GetWindowColor() override;
  void ShowModal(TFormController* owner) override;
  void ShowNoActivate(TFormController* owner) override;
  void InputClientNotify(TTextInputClient* client, int32_t kind, intptr_t data) override;
  void SetImeParams(const TImeParams& params) override;
  bool IsKeyDown(uint8_t virtualKey) override;
  bool SetTaskbarProgress(int32_t state, float progress) override;
  bool SetLayeredImage(TBitmap* bitmap, int32_t alpha) override;

  // Runs a message through the controller as if the window had received it.
  int64_t Perform(uint32_t message, uint64_t wParam, int64_t lParam);

  TWindowHandle Handle = 0;
  uint8_t StyleUpdating = 0;
  uint8_t ProgressState = 0;
  float Progress = 0.0f;
  TKeyState KeyState;
  bool Painted = false;
  TPoint ImePos{0, 0};
  TFontParams ImeFont{};
  bool DarkTitleBar = false;
  bool CharOffered = false;
  bool FullScreen = false;
  uint8_t SavedBorderStyle = 0;
  bool SavedMaximized = false;
  TRect SavedBounds{0, 0, 0, 0};
  TWinFormController* ModalOwner = nullptr;
  bool AutoCapture = true;
  TPaintHandler PaintHandler;

 protected:
  void Dispose() override;

 private:
  static int64_t WindowProc(void* self, const plat::Msg& msg);
  int64_t MessageMethod(const plat::Msg& msg);
  void FormWindowProc(TMessageRec& msg, bool& handled);
  void AfterDefault(TMessageRec& msg);
  // Offers a size the controller did not set to the form's AdjustBounds, and puts the window
  // to the size the form answers.
  void AdjustUserResize();
  void DestroyHandle();
  // What the window says of its place, size, level and state, as one batch.
  void ApplyWindowPos();
  void ApplyVisibility();
  void ShowWithState(uint8_t state);
  uint8_t ReadWindowState();
  bool WantsTaskbarButton() const;
  void ApplyImeParams();
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind);
  void KeyEvent(uint8_t shift, uint16_t& key, uint8_t kind);

  // Set while a window is made for a popup showing.
  bool showingPopup_ = false;
};

// Whether a border style gives the window a frame and lets the user resize it; a style above 6
// is an internal error.
void BorderStyleTraits(uint8_t style, bool& bordered, bool& resizable);
// The window message that frees a closed form (action 2).
uint32_t FormFreeMessage();

void WinFormsInit();
void WinFormsDone();

}  // namespace qel
