// A controller without a window, so that every setter falls back to the form, or one over a real
// window of the window stand-in that feeds the form its input, for the tests.
#pragma once

#include "app/kvForms.h"
#include "app/kvKeyInput.h"
#include "platform/win/win.h"

namespace apptest {

// Each setter that returns bool answers false, so whatever a form sets through this controller
// stays with the form alone. Screen and client coordinates are the same here. Activate and Close
// do nothing but count, so a test can check that the form asked for them.
class TWindowlessController : public qel::TFormController {
  QEL_CLASS(TWindowlessController, qel::TFormController)
  using TFormController::TFormController;
  void GetDefaultBounds(qel::TRect& r) override { r = {0, 0, 100, 100}; }
  bool HasCapture() override { return false; }
  qel::TPoint ClientToScreen(qel::TPoint p) override { return p; }
  qel::TPoint ScreenToClient(qel::TPoint p) override { return p; }
  bool SetBounds(const qel::TRect&) override { return false; }
  bool SetCaption(const qel::UString&) override { return false; }
  bool SetCursor(int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetFormLevel(uint8_t) override { return false; }
  bool SetWindowState(uint8_t) override { return false; }
  bool SetBorderStyle(uint8_t) override { return false; }
  bool SetBorderIcons(uint8_t) override { return false; }
  bool SetFullScreen(bool) override { return false; }
  void Activate() override { ++Activations; }
  void Close() override { ++Closes; }
  void SetCapture() override {}
  void ReleaseCapture() override {}
  void Invalidate() override {}
  void InvalidateRect(const qel::TRect&) override {}
  // SetBounds stores nothing here, so the client area is worked out from the form's current size
  // on each call and follows a resize at once.
  void GetClientRect(qel::TRect& r) override { r = {0, 0, Form->GetWidth(), Form->GetHeight()}; }
  qel::TPoint GetClientOffset() override { return {0, 0}; }
  uint64_t GetHandle() override { return 0; }
  bool IsFullScreen() override { return false; }

  int Activations = 0;
  int Closes = 0;
};

inline void MakeWindowlessController(qel::TKvForm* form) {
  form->SetController(qel::MakeRef<TWindowlessController>(form));
}

// Shows a real window whose messages reach the form as keys, mouse records and wheel steps.
class TInputWindowController : public TWindowlessController {
  QEL_CLASS(TInputWindowController, TWindowlessController)
  using TWindowlessController::TWindowlessController;

  // True only when the window was both made and shown. After a failed show Window still holds the
  // id, so Shut is needed then too. The window gets a bare pointer to this controller, which must
  // outlive it.
  bool Open(int32_t x, int32_t y, int32_t w, int32_t h) {
    plat::WindowParams p;
    p.Title = u"Lumetrix input test";
    p.X = x, p.Y = y, p.Width = w, p.Height = h;
    Window = plat::CreateWindow(p, &Proc, this);
    return Window != 0 && plat::ShowWindow(Window, true);
  }
  // std::exchange sets Window to 0 before DestroyWindow runs, so a message handled during the
  // destruction already sees no window, and a second Shut does nothing.
  void Shut() {
    if (Window) plat::DestroyWindow(std::exchange(Window, 0));
  }
  uint64_t GetHandle() override { return Window; }

  plat::WindowId Window = 0;

 private:
  // The translators are tried in the order key, mouse, wheel, and the first of the first two to
  // take the message ends the search. They receive the address of a local lambda, so the callbacks
  // are valid only during this call.
  static int64_t Proc(void* self, const plat::Msg& m) {
    auto* c = static_cast<TInputWindowController*>(self);
    qel::TMessageRec rec{m.Message, m.WParam, m.LParam, 0};
    qel::TKvForm* form = c->Form;
    auto key = [form](uint8_t shift, uint16_t& k, uint8_t kind) { form->Key(shift, k, kind); };
    auto mouse = [form](uint8_t shift, int32_t x, int32_t y, int32_t b, uint8_t kind) { form->Mouse(shift, x, y, b, kind); };
    auto wheel = [form](uint8_t shift, int32_t x, int32_t y, int32_t steps, float notches) {
      qel::TWheelDelta d = qel::MakeWheelDelta(steps, 0);
      // The record is built from whole steps, then its vertical delta is replaced by the
      // fractional notches, so the form sees those.
      d.DeltaY = notches;
      form->Wheel(shift, x, y, d);
    };
    if (qel::TranslateKeyMessage(rec, qel::TKeyMethod::Callable(&key), c->keys_)) return 0;
    if (qel::TranslateMouseMessage(rec, qel::TMouseMethod::Callable(&mouse))) return 0;
    qel::TranslateWheelMessage(c->Window, rec, qel::TWheelMethod::Callable(&wheel));
    return 0;
  }
  // Lives in the controller because key translation needs the same state from one message to the
  // next.
  qel::TKeyState keys_;
};

}  // namespace apptest
