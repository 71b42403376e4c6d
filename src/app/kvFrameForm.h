// The drawn form that hosts a frame tree and, through its root control, a control tree. Its
// device turns the form's paint, resize, move, key, mouse, wheel and modal events into frame-layer
// work: update passes and painting over the dirty area, mouse routing with capture and hover
// polling, key records for the form's key callback, and deferred updates driven by a frame timer
// at the display's refresh rate. Every event runs inside an update bracket; the outermost
// bracket's end runs the pending updates, repaints what came out dirty and frees the handlers
// released meanwhile. UI thread only.
#pragma once

#include <cstdint>
#include <exception>

#include "app/kvAppPostman.h"
#include "app/kvDrawForm.h"
#include "app/kvDrawFrames.h"
#include "app/kvTimer2.h"

namespace qel {

class TDrawFrameForm;

class TFormDevice : public TFrameDevice {
  QEL_CLASS(TFormDevice, TFrameDevice)
  TFormDevice(TDrawFrameForm* form, float dpiX, float dpiY) : TFrameDevice(dpiX, dpiY), Form(form) {}

  void RequestUpdatePass(bool on) override;
  int32_t UpdateMouse(TDrawFrame* root) override;
  TPoint GetScreenOrigin() override;
  void InvalidateRect(const TRect& rect) override;
  Ref<TImageTextElement> CreateTextElement(const UString& text, int32_t start, int32_t count, const TFontParams& font,
                                           uint8_t flags) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override;

  // Not counted: the form owns the device.
  TDrawFrameForm* Form;
  bool UpdateRequested = false;
  bool RepaintRequested = false;
  int32_t PaintDepth = 0;
  bool ModifiersChanged = false;
};

using TFormMovedMethod = TEventMethod<void()>;
using TFormResizeMethod = TEventMethod<void(int32_t width, int32_t height)>;
using TFormKeyMethod = TEventMethod<void(TKeyboardData& key)>;

class TDrawFrameForm : public TDrawForm {
  QEL_CLASS(TDrawFrameForm, TDrawForm)
  explicit TDrawFrameForm(bool accelerated);

  void BeginUpdate(int32_t n = 1);
  // The outermost end runs pending updates and repaints what is dirty.
  void EndUpdate();
  // Closes every open bracket at once; answers how many there were.
  int32_t FlushUpdates();
  void OnPostman(int32_t kind, int32_t id, TRefObject* data);
  // The frame timer's tick and the mouse poll, on the UI thread.
  void OnFrameTimer(TRefObject* sender);
  void OnMousePoll(TRefObject* sender);
  // Not negative, inside the client rectangle and over this window.
  bool IsPointInside(TPoint pos, TPoint screen);

  void Key(uint8_t shift, uint16_t& key, uint8_t kind) override;
  void Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  void Wheel(uint8_t shift, int32_t x, int32_t y, TWheelDelta& wheel) override;
  void ShowModal(TKvForm* owner) override;
  void Moved() override;
  void ClientResized(bool repaint) override;
  void Paint(TDevDrawSurface* surface) override;

  TFormDevice* Device() const { return device_.get(); }
  TDrawFrame* RootFrame() const { return rootFrame_.get(); }
  TCustomTimer* FrameTimer() const { return frameTimer_.get(); }
  bool MousePolling() const { return mousePoll_.IsEnabled(); }

  int32_t UpdateCount = 0;
  bool FrameDue = false;
  uint32_t LastUpdateTick = 0;
  bool MouseCaptured = false;
  int32_t CaptureButton = 0;
  int32_t EventDepth = 0;
  bool InputDisabled = false;
  TFormMovedMethod OnMoved;
  TFormResizeMethod OnResize;
  TFormKeyMethod OnKey;
  int32_t DefaultCursor = 0;

 protected:
  void Dispose() override;

 private:
  // Routes a button-up of the capture button after the window lost the mouse.
  void RouteLostCapture(TPoint pos, TPoint screen, bool inside);
  // Routes the mouse again after a key changed the modifier state.
  void FollowModifiers();

  Ref<TFormDevice> device_;
  Ref<TDrawFrame> rootFrame_;
  Ref<TCustomTimer> frameTimer_;
  TTimerHandle mousePoll_;
  Ref<TKeyboardData> keyRecord_;
  Ref<TPostmanEventNotifier> notifier_;
};

// Brackets a scope on a form.
class TFormUpdateBracket {
 public:
  explicit TFormUpdateBracket(TDrawFrameForm* form) : form_(form), exceptions_(std::uncaught_exceptions()) {
    form_->BeginUpdate();
  }
  // While another exception unwinds, a failure of the bracket's end gives way to it.
  ~TFormUpdateBracket() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      form_->EndUpdate();
      return;
    }
    try {
      form_->EndUpdate();
    } catch (...) {
    }
  }
  TFormUpdateBracket(const TFormUpdateBracket&) = delete;
  TFormUpdateBracket& operator=(const TFormUpdateBracket&) = delete;

 private:
  TDrawFrameForm* form_;
  int exceptions_;
};

}  // namespace qel
