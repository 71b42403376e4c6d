/*
 * Ties a form to its platform window. Requests from the form go to the window, and for bounds,
 * caption, visibility and state the result is read back and handed to the form through
 * ApplyUpdates, so its fields follow what the window really became. Messages come in through
 * WindowProc and MessageMethod: hooks first, then FormWindowProc, then AfterDefault for what was
 * left unhandled, then the hooks again. The window is made on demand by HandleNeeded and made
 * again by RecreateHandle for properties fixed at its creation, so Handle may change during a
 * call.
 */
#include "app/winForms.h"

#include <algorithm>
#include <cmath>

#include "app/winApplication.h"
#include "app/winCursors.h"
#include "app/zuScreen.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "platform/win/win.h"

namespace qel {

static constexpr const char* kUnitName = "winForms";

namespace {

enum : uint32_t {
  WM_MOVE = 0x0003, WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_PAINT = 0x000F, WM_CLOSE = 0x0010,
  WM_SHOWWINDOW = 0x0018, WM_CANCELMODE = 0x001F, WM_SETCURSOR = 0x0020, WM_CAPTURECHANGED = 0x0215,
};
constexpr int64_t HTCLIENT = 1;
// The window colour without one set: the usual face of dialogs.
constexpr uint32_t kButtonFaceColor = 0xFFF0F0F0u;

uint32_t g_freeMessage = 0;

TFormUpdate Update(uint8_t kind, uint8_t value = 0) {
  TFormUpdate u;
  u.Kind = kind;
  u.Value = value;
  return u;
}

void NewWinFormController(TKvForm* form) { form->SetController(MakeRef<TWinFormController>(form)); }

}  // namespace

void BorderStyleTraits(uint8_t style, bool& bordered, bool& resizable) {
  // Styles 0 and 4 have no border, 1 and 2 have one that can be resized, and 3, 5 and 6 a fixed
  // one.
  QEL_ASSERT(style <= 6, "");
  bordered = style != 0 && style != 4;
  resizable = style == 1 || style == 2;
}

uint32_t FormFreeMessage() { return g_freeMessage; }

// ---- construction and the window's life ---------------------------------------------------------

TWinFormController::TWinFormController(TKvForm* form) : TCustomWinFormController(form) {
  TRect r;
  GetDefaultBounds(r);
  form->Bounds = r;
}

void TWinFormController::Dispose() {
  DestroyHandle();
  inherited::Dispose();
}

void TWinFormController::DestroyHandle() {
  if (!Handle) return;
  // Handle is cleared first, so that methods run by messages during the teardown find no window
  // when they test it and leave the dying one alone.
  TWindowHandle window = std::exchange(Handle, 0);
  if (plat::GetCapture() == window) plat::ReleaseCapture();
  if (CaptureWindow == window) CaptureWindow = 0;
  plat::DestroyWindow(window);
}

bool TWinFormController::WantsTaskbarButton() const {
  // Popups (border style 4, or shown as a popup) never get a button of their own.
  return Form->ShowInTaskbar && Form->BorderStyle != 4 && !Form->PopupShown && !showingPopup_ && !ModalOwner;
}

void TWinFormController::HandleNeeded() {
  if (Handle) return;
  bool bordered, resizable;
  BorderStyleTraits(Form->BorderStyle, bordered, resizable);
  plat::WindowParams p;
  p.Title = Form->Caption;
  p.Role = Form->Name;
  p.X = Form->Bounds.Left;
  p.Y = Form->Bounds.Top;
  p.Width = Form->GetWidth();
  p.Height = Form->GetHeight();
  p.Borderless = !bordered;
  p.Resizable = resizable;
  p.AlwaysOnTop = Form->FormLevel == 1 || Form->FormLevel == 3;
  p.SkipTaskbar = !WantsTaskbarButton();
  p.OpenGL = OpenGLWindow;
  p.PerPixelAlpha = PerPixelAlphaWindow;
  Handle = plat::CreateWindow(p, &TWinFormController::WindowProc, this);
  if (!Handle) throw EOSError(0, u"The window of a form cannot be made");
  Painted = false;
  if (ModalOwner && ModalOwner->Handle) plat::SetWindowModalFor(Handle, ModalOwner->Handle);
  const uint32_t c = Form->Color;
  // The plain mean of red, green and blue: 0x202020 gives 32 and counts as dark, 0xF0F0F0 gives
  // 240 and does not. SetDarkTitleBar answers false on this platform, so DarkTitleBar ends up
  // false either way.
  const uint32_t mean = (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
  DarkTitleBar = mean < 128 && SetDarkTitleBar(Handle, true);
  // The frame is known only now: place the outer rectangle where the form wants it.
  plat::SetWindowBounds(Handle, Form->Bounds.Left, Form->Bounds.Top, Form->Bounds.Right, Form->Bounds.Bottom);
  if (Form->Visible) {
    plat::ShowWindow(Handle, true);
    ShowWithState(Form->WindowState);
  }
  // The window manager may have placed the window otherwise than asked; the form takes over what
  // came out.
  ApplyWindowPos();
}

void TWinFormController::RecreateHandle() {
  // A visible form is shown again by HandleNeeded. Copies of the old handle must not be used
  // afterwards.
  DestroyHandle();
  HandleNeeded();
  Painted = false;
}

uint64_t TWinFormController::GetHandle() {
  HandleNeeded();
  return Handle;
}

// ---- reading the window back --------------------------------------------------------------------

uint8_t TWinFormController::ReadWindowState() {
  // The state is two bits, 1 for minimized and 2 for maximized; 3 is a minimized window that goes
  // back to maximized when restored.
  switch (plat::GetWindowShowState(Handle)) {
    case plat::kShowMinimized: return plat::GetRestoreToMaximized(Handle) ? 3 : 1;
    case plat::kShowMaximized: return 2;
    default: return 0;
  }
}

void TWinFormController::ApplyWindowPos() {
  int32_t l, t, r, b;
  if (!Handle || !plat::GetWindowRect(Handle, l, t, r, b)) return;
  // The outer rectangle is split in two: edges 100, 50, 500, 350 become position 100, 50 and size
  // 400 by 300. All four updates go in one call.
  TFormUpdate batch[4];
  batch[0].Kind = kUpdPosition;
  batch[0].Left = l;
  batch[0].Top = t;
  batch[1].Kind = kUpdSize;
  batch[1].Width = r - l;
  batch[1].Height = b - t;
  // Levels 1 and 3 both keep the window on top; each reads back as itself.
  const bool top = (plat::GetWindowExStyle(Handle) & plat::kExTopmost) != 0;
  const uint8_t level = Form->FormLevel;
  // The window knows only on top or not. On top keeps a level of 3 and turns every other into 1;
  // not on top keeps 2 and turns every other into 0.
  batch[2] = Update(kUpdLevel, top ? (level == 3 ? 3 : 1) : (level == 2 ? 2 : 0));
  batch[3] = Update(kUpdWindowState, ReadWindowState());
  Form->ApplyUpdates(batch);
}

void TWinFormController::ApplyVisibility() {
  TFormUpdate u = Update(kUpdVisible, plat::IsWindowVisible(Handle));
  Form->ApplyUpdates({&u, 1});
}

void TWinFormController::ShowWithState(uint8_t state) {
  // Bit 1 is tested before bit 2, so state 3 minimizes; the restore mark set beforehand is what
  // later brings the window back maximized.
  plat::SetRestoreToMaximized(Handle, state == 3);
  plat::SetWindowShowState(Handle, (state & 1) ? plat::kShowMinimized : (state & 2) ? plat::kShowMaximized
                                                                                     : plat::kShowNormal);
}

// ---- the controller's operations ----------------------------------------------------------------

void TWinFormController::GetDefaultBounds(TRect& rect) {
  TRect work{0, 0, 0, 0};
  if (!GetScreen() || !GetScreen()->GetWorkArea(work)) work = {0, 0, 1024, 768};
  // The frame's size is unknown before a window exists; the work area alone decides.
  const int64_t ww = work.Right - work.Left, wh = work.Bottom - work.Top;
  // Three quarters of the work area, centred: 1024 by 768 gives 768 by 576 at 128, 96.
  const int32_t w = int32_t(ww * 3 / 4), h = int32_t(wh * 3 / 4);
  const int32_t x = work.Left + int32_t((ww - w) / 2), y = work.Top + int32_t((wh - h) / 2);
  rect = {x, y, x + w, y + h};
}

bool TWinFormController::HasCapture() { return Handle && plat::GetCapture() == Handle; }

TPoint TWinFormController::ClientToScreen(TPoint p) {
  HandleNeeded();
  int32_t x = 0, y = 0;
  plat::GetClientOrigin(Handle, x, y);
  return {p.X + x, p.Y + y};
}

TPoint TWinFormController::ScreenToClient(TPoint p) {
  HandleNeeded();
  int32_t x = 0, y = 0;
  plat::GetClientOrigin(Handle, x, y);
  return {p.X - x, p.Y - y};
}

bool TWinFormController::IsPointOverWindow(TPoint screen) {
  // Passing the base test is not enough: another window may lie on top at that point.
  if (!Handle || !TFormController::IsPointOverWindow(screen)) return false;
  return plat::WindowFromPoint(screen.X, screen.Y) == Handle;
}

bool TWinFormController::SetBounds(const TRect& rect) {
  if (!Handle) return false;
  TRect r = rect;
  Form->AdjustBounds(r);
  plat::SetWindowBounds(Handle, r.Left, r.Top, r.Right, r.Bottom);
  ApplyWindowPos();
  return true;
}

bool TWinFormController::SetCaption(const UString& text) {
  if (!Handle) return false;
  plat::SetWindowTitle(Handle, text);
  TFormUpdate u;
  u.Kind = kUpdCaption;
  u.Caption = plat::GetWindowTitle(Handle);
  Form->ApplyUpdates({&u, 1});
  return true;
}

bool TWinFormController::SetName(const UString& name) {
  return Handle && plat::SetWindowRole(Handle, name);
}

bool TWinFormController::SetCursor(int32_t id) {
  TFormUpdate u;
  // The form learns the id first, since a WM_SETCURSOR that arrives later shows Form->Cursor.
  u.Kind = kUpdCursor;
  u.Cursor = id;
  Form->ApplyUpdates({&u, 1});
  int32_t x, y;
  if (Handle && plat::GetCursorPos(x, y)) {
    const plat::WindowId under = plat::WindowFromPoint(x, y);
    if (under == Handle) {
      TRect c;
      GetClientRect(c);
      TPoint p = ScreenToClient({x, y});
      // Only over the client area: elsewhere in the window the frame's own cursors apply. The new
      // shape shows at once, without waiting for the mouse to move.
      if (p.X >= 0 && p.Y >= 0 && p.X < c.Right && p.Y < c.Bottom) SetCursorById(id);
    } else if (under) {
      RefreshCursor();
    }
  }
  return true;
}

bool TWinFormController::SetVisible(bool show) {
  if (show == Form->Visible) return false;
  if (show) {
    HandleNeeded();
    plat::ShowWindow(Handle, true);
    ShowWithState(Form->WindowState);
  } else {
    if (!Handle) return false;
    // ShowModal disabled the owner; it is enabled here, before this window goes, so that it can
    // take the activation.
    if (ModalOwner && ModalOwner->Handle) {
      // The owner, not some other program, takes over.
      plat::EnableWindow(ModalOwner->Handle, true);
      plat::ActivateWindow(ModalOwner->Handle);
    }
    plat::ShowWindow(Handle, false);
  }
  ApplyVisibility();
  return true;
}

bool TWinFormController::SetShowInTaskbar(bool on) {
  if (!Handle) return false;
  TFormUpdate u = Update(kUpdTaskbar, on);
  Form->ApplyUpdates({&u, 1});
  // The form must hold the new value before the window is made again, because WantsTaskbarButton
  // reads it there.
  RecreateHandle();
  return true;
}

bool TWinFormController::SetFormLevel(uint8_t level) {
  if (!Handle) return false;
  TFormUpdate u = Update(kUpdLevel, level);
  // Levels 1 and 3 look alike on the window, so ApplyWindowPos below reads the difference from the
  // form, which must know the level by then.
  Form->ApplyUpdates({&u, 1});
  uint32_t ex = plat::GetWindowExStyle(Handle) & ~uint32_t(plat::kExTopmost);
  if (level == 1 || level == 3) ex |= plat::kExTopmost;
  plat::SetWindowExStyle(Handle, ex);
  ApplyWindowPos();
  return true;
}

bool TWinFormController::SetWindowState(uint8_t state) {
  // A hidden window is left alone; SetVisible applies the form's own WindowState when it is shown.
  if (!Handle || !plat::IsWindowVisible(Handle)) return false;
  TFormUpdate u = Update(kUpdWindowState, state);
  Form->ApplyUpdates({&u, 1});
  ShowWithState(state);
  ApplyWindowPos();
  return true;
}

bool TWinFormController::SetBorderStyle(uint8_t style) {
  if (!Handle) return false;
  bool bordered, resizable;
  BorderStyleTraits(style, bordered, resizable);
  // Asked before the update, since the new style can rule a button out: going from 1 to 4 on a
  // form with a button makes the window anew.
  const bool hadButton = plat::HasTaskbarButton(Handle);
  TFormUpdate u = Update(kUpdBorderStyle, style);
  Form->ApplyUpdates({&u, 1});
  // While this bit is set AdjustUserResize stays out, so a size change caused by the new border is
  // not taken for one by the user.
  StyleUpdating |= 1;
  if (hadButton != WantsTaskbarButton()) {
    // The window manager hears of a taskbar button only when a window is made.
    RecreateHandle();
  } else {
    plat::SetWindowBordered(Handle, bordered);
    plat::SetWindowResizable(Handle, resizable);
    ApplyWindowPos();
  }
  StyleUpdating &= uint8_t(~1);
  Form->StateChanged(kUpdBorderStyle);
  return true;
}

bool TWinFormController::SetBorderIcons(uint8_t icons) {
  if (!Handle) return false;
  TFormUpdate u = Update(kUpdBorderIcons, icons);
  Form->ApplyUpdates({&u, 1});
  // The window manager draws the boxes it likes; nothing to tell it.
  Form->StateChanged(kUpdBorderIcons);
  return true;
}

bool TWinFormController::SetFullScreen(bool on) {
  if (on == FullScreen) return true;
  if (on) {
    TScreen* screen = GetScreen();
    if (!screen) return true;
    screen->RefreshMonitors();
    const TDisplayMonitor* monitor = screen->MonitorFromRect(Form->Bounds);
    // Bounds off every monitor go full screen on the primary one.
    if (!monitor) monitor = screen->GetMonitor(0);
    if (!monitor) return true;
    // The flag and the old values are stored before the first change, as the calls below alter the
    // form's bounds, style and state. Without a screen or monitor the method has returned true
    // above, with FullScreen still false.
    FullScreen = true;
    SavedBounds = Form->Bounds;
    SavedBorderStyle = Form->BorderStyle;
    SavedMaximized = (Form->WindowState & 2) != 0;
    Form->SetBorderStyle(0);
    Form->SetWindowState(Form->WindowState | 2);
    TRect r;
    GetBoundsRect(monitor, r);
    Form->SetBounds(r);
  } else {
    FullScreen = false;
    // The maximized bit goes only if the form did not have it before full screen. The bounds come
    // last, since leaving the maximized state or changing the border can move the window.
    if (!SavedMaximized) Form->SetWindowState(Form->WindowState & uint8_t(~2));
    Form->SetBorderStyle(SavedBorderStyle);
    Form->SetBounds(SavedBounds);
  }
  return true;
}

void TWinFormController::Flash() { plat::FlashWindow(TWindowHandle(GetHandle())); }

void TWinFormController::Activate() {
  QEL_ASSERT(Handle, "");
  plat::ActivateWindow(Handle);
}

void TWinFormController::Close() {
  // 0 keeps the form open, 1 hides it, 2 hides and releases it, 3 minimizes it.
  switch (GetCloseAction(this)) {
    case 0: break;
    case 1: SetVisible(false); break;
    case 2:
      SetVisible(false);
      // Posted, not done here: Close can run inside one of the form's own messages, and the
      // release has to wait until that one is finished.
      plat::PostMessage(Handle, g_freeMessage, 0, 0);
      break;
    case 3: SetWindowState(1); break;
    default: AssertFailed(UStringView(), kUnitName, __LINE__);
  }
}

void TWinFormController::SetCapture() {
  QEL_ASSERT(Handle, "");
  plat::SetCapture(Handle);
  // The capture may be refused; the form is told only when the window really has it.
  if (plat::GetCapture() == Handle) {
    CaptureWindow = Handle;
    Form->StateChanged(kUpdCapture);
  }
}

void TWinFormController::ReleaseCapture() {
  QEL_ASSERT(Handle, "");
  if (plat::GetCapture() == Handle) plat::ReleaseCapture();
}

void TWinFormController::Invalidate() {
  QEL_ASSERT(Handle, "");
  plat::InvalidateRect(Handle, nullptr);
}

void TWinFormController::InvalidateRect(const TRect& rect) {
  QEL_ASSERT(Handle, "");
  plat::PaintRect r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  plat::InvalidateRect(Handle, &r);
}

void TWinFormController::GetClientRect(TRect& rect) {
  HandleNeeded();
  int32_t w = 0, h = 0;
  plat::GetClientSize(Handle, w, h);
  rect = {0, 0, w, h};
}

TPoint TWinFormController::GetClientOffset() {
  TPoint origin = ClientToScreen({0, 0});
  // The width of the frame at left and top: bounds starting at 100, 50 with the client area at
  // 104, 80 give 4, 30.
  return {origin.X - Form->Bounds.Left, origin.Y - Form->Bounds.Top};
}

bool TWinFormController::IsForeground() { return Handle && plat::GetActiveWindow() == Handle; }

uint32_t TWinFormController::GetWindowColor() {
  uint8_t r, g, b;
  if (!GetWindowColorRGB(r, g, b)) return kButtonFaceColor;
  return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

void TWinFormController::ShowModal(TFormController* owner) {
  // The window holding the mouse is told to cancel first, so that no drag goes on underneath the
  // modal form.
  if (plat::GetCapture()) plat::SendMessage(plat::GetCapture(), 0x001F /* WM_CANCELMODE */, 0, 0);
  plat::ReleaseCapture();
  auto* winOwner = As<TWinFormController>(owner);
  if (!winOwner) {
    TFormController::ShowModal(owner);
    return;
  }
  if (owner->ModalChild) return;
  // ModalOwner must be set before the window is made anew: HandleNeeded ties the window to it, and
  // WantsTaskbarButton denies a button because of it.
  TWinFormController* saved = std::exchange(ModalOwner, winOwner);
  RecreateHandle();
  if (winOwner->Handle) plat::EnableWindow(winOwner->Handle, false);
  struct Restore {
    TWinFormController* self;
    TWinFormController* owner;
    TWinFormController* saved;
    // Runs on return and on an exception alike. The owner's handle is read anew, as its window may
    // have been made again or destroyed meanwhile.
    ~Restore() {
      if (owner->Handle) plat::EnableWindow(owner->Handle, true);
      self->ModalOwner = saved;
    }
  } restore{this, winOwner, saved};
  TFormController::ShowModal(owner);
}

void TWinFormController::ShowNoActivate(TFormController*) {
  // Makes WantsTaskbarButton answer no while the window is made. A window that already has a
  // button is replaced; one without is kept.
  showingPopup_ = true;
  try {
    if (Handle && plat::HasTaskbarButton(Handle)) RecreateHandle();
    else HandleNeeded();
  } catch (...) {
    showingPopup_ = false;
    throw;
  }
  showingPopup_ = false;
  plat::ShowWindowNoActivate(Handle);
  if (Form->BorderStyle == 4) plat::SetWindowExStyle(Handle, plat::GetWindowExStyle(Handle) | plat::kExTopmost);
  ApplyVisibility();
}

void TWinFormController::InputClientNotify(TTextInputClient* client, int32_t kind, intptr_t data) {
  // Remembered for KeyEvent, which then routes the character of this key to the client.
  if (kind == kInputCharOffered) CharOffered = true;
  TFormController::InputClientNotify(client, kind, data);
}

void TWinFormController::SetImeParams(const TImeParams& params) {
  bool changed = false;
  if (params.HasCaret) {
    if (params.CaretPos != ImePos) {
      ImePos = params.CaretPos;
      changed = true;
    }
    if (!SameFont(params.Font, ImeFont)) {
      ImeFont = params.Font;
      changed = true;
    }
  } else {
    // This pair stands for no caret; ApplyImeParams sends nothing while it is set.
    ImePos = {-2147483647, -2147483647};
    changed = true;
  }
  if (changed) ApplyImeParams();
}

void TWinFormController::ApplyImeParams() {
  // No composition font: the input method picks its own; only the caret's place is told.
  if (!Handle || ImePos.X == -2147483647) return;
  // Points to pixels at 96 per inch: a font of 12 gives 16 pixels. At least 1, so that the
  // rectangle is never empty.
  const int32_t height = std::max(1, int32_t(std::lround(ImeFont.Size * 96.0f / 72.0f)));
  plat::SetTextInputRect(Handle, ImePos.X, ImePos.Y, 1, height);
}

bool TWinFormController::IsKeyDown(uint8_t virtualKey) { return plat::IsKeyDown(virtualKey); }

bool TWinFormController::SetTaskbarProgress(int32_t state, float progress) {
  static constexpr uint8_t kFlags[] = {0, 2, 4, 8};
  if (state < 0 || state > 3) return false;
  // Only recorded: states 0 to 3 are stored as 0, 2, 4 and 8, and the answer is false even for a
  // valid state.
  ProgressState = kFlags[state];
  Progress = progress;
  // No taskbar list to show it on.
  return false;
}

bool TWinFormController::SetLayeredImage(TBitmap* bitmap, int32_t alpha) {
  HandleNeeded();
  // A per-pixel-alpha face needs a window made for it; where the screen offers one (a 32-bit
  // visual and a compositor), the window is made again that way.
  if (!plat::HasPerPixelAlpha(Handle) && plat::PerPixelAlphaAvailable()) {
    // Stays set, so that later windows of this form are made with per-pixel alpha too.
    PerPixelAlphaWindow = true;
    RecreateHandle();
  }
  return SetLayeredAlpha(Handle, bitmap, alpha, false);
}

// ---- messages -----------------------------------------------------------------------------------

int64_t TWinFormController::WindowProc(void* self, const plat::Msg& msg) {
  return static_cast<TWinFormController*>(self)->MessageMethod(msg);
}

int64_t TWinFormController::Perform(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!Handle) return 0;
  return MessageMethod(plat::Msg{Handle, message, wParam, lParam, plat::KeyboardModifiers()});
}

int64_t TWinFormController::MessageMethod(const plat::Msg& m) {
  // Handled before the form is shared below: the release may end the form and this controller with
  // it, so no member is touched afterwards.
  if (m.Message == g_freeMessage) {
    TRefObject::Release(Form);
    return 0;
  }
  // The form may go while its message runs (a handler closes and frees it).
  Ref<TKvForm> keep = Ref<TKvForm>::Share(Form);
  TMessageRec rec{m.Message, m.WParam, m.LParam, 0};
  bool handled = false;
  THookManager* hooks = GetHookManager();
  if (hooks) hooks->DispatchHooks(this, m.Window, rec, handled);
  if (!handled) {
    try {
      FormWindowProc(rec, handled);
    } catch (...) {
      HandleMessageException();
    }
  }
  // An exception caught above leaves handled as it was, so AfterDefault can still run for that
  // message.
  if (!handled) AfterDefault(rec);
  if (hooks) hooks->RunAfterHooks(this, m.Window, rec);
  return rec.Result;
}

void TWinFormController::MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  // With the capture, the button's release still arrives when the pointer has left the window.
  // Kinds 1 and 3 take it, kind 2 gives it back.
  if (AutoCapture && (kind == 1 || kind == 3) && !HasCapture()) SetCapture();
  // The event's own position: the pointer may have moved on by the time a busy window reads it.
  Form->Mouse(shift, x, y, button, kind);
  // Held until the last button is up.
  if (AutoCapture && kind == 2 && Handle && (shift & (kShiftLeft | kShiftRight | kShiftMiddle)) == 0 && HasCapture())
    plat::ReleaseCapture();
}

void TWinFormController::KeyEvent(uint8_t shift, uint16_t& key, uint8_t kind) {
  TTextInputClient* client = InputClient;
  if (!client) {
    Form->Key(shift, key, kind);
    return;
  }
  Notify(client, kInputKeyBegin);
  // CharOffered is set through InputClientNotify, and a key event of another kind resets it before
  // the form sees the key. Codes below 32, such as Enter (13), are dropped.
  if (kind == 2 && CharOffered) {
    // The offered key's character goes into the client as text, not to the form.
    if (key >= 32) InsertText(client, UString(1, char16_t(key)));
  } else {
    CharOffered = false;
    Form->Key(shift, key, kind);
  }
  // InputClient is read again, because handling the key may have changed it.
  Notify(InputClient, kInputKeyEnd);
}

void TWinFormController::FormWindowProc(TMessageRec& msg, bool& handled) {
  auto mouse = [this](uint8_t s, int32_t x, int32_t y, int32_t b, uint8_t k) { MouseEvent(s, x, y, b, k); };
  if (TranslateMouseMessage(msg, TMouseMethod::Callable(&mouse))) return;
  auto wheel = [this](uint8_t s, int32_t x, int32_t y, int32_t steps, float notches) {
    TWheelDelta d = MakeWheelDelta(steps, 0);
    d.DeltaY = notches;
    Form->Wheel(s, x, y, d);
  };
  if (TranslateWheelMessage(Handle, msg, TWheelMethod::Callable(&wheel))) return;
  auto key = [this](uint8_t s, uint16_t& k, uint8_t kind) { KeyEvent(s, k, kind); };
  if (TranslateKeyMessage(msg, TKeyMethod::Callable(&key), KeyState)) {
    handled = KeyState.Swallowed;
    return;
  }
  switch (msg.Msg) {
    case WM_ACTIVATE: {
      // handled stays false, so that AfterDefault then reports the activation itself.
      TFormUpdate batch[2] = {Update(kUpdVisible, plat::IsWindowVisible(Handle)),
                              Update(kUpdWindowState, ReadWindowState())};
      Form->ApplyUpdates(batch);
      break;
    }
    case WM_PAINT:
      if (PaintHandler) {
        PaintHandler(this, Handle, msg, handled);
      } else {
        plat::PaintRect r;
        if (plat::BeginPaint(Handle, r)) {
          TRect update{r.Left, r.Top, r.Right, r.Bottom};
          Form->RepaintAll(&update);
        }
        handled = true;
      }
      Painted = true;
      break;
    case WM_CLOSE:
      handled = true;
      Close();
      break;
    case WM_SETCURSOR:
      if ((msg.LParam & 0xFFFF) == HTCLIENT) {
        SetCursorById(Form->Cursor);
        msg.Result = 1;
        handled = true;
      }
      break;
    case WM_SIZE:
      // 0 is a plain resize, neither minimized nor maximized. The adjustment must come before
      // ApplyWindowPos, which overwrites the form's old size that it compares with.
      if (msg.WParam == 0) AdjustUserResize();
      ApplyWindowPos();
      break;
    case WM_MOVE:
      ApplyWindowPos();
      break;
    case WM_CAPTURECHANGED:
      if (!plat::GetCapture()) CaptureWindow = 0;
      Form->StateChanged(kUpdCapture);
      break;
    default:
      break;
  }
}

void TWinFormController::AdjustUserResize() {
  int32_t l, t, r, b;
  if (!Handle || StyleUpdating || !plat::GetWindowRect(Handle, l, t, r, b)) return;
  // Sizes the controller set itself went through the form's adjustment already; only a size the
  // user (or the window manager) gave is offered, against the form's bounds from before it.
  if (r - l == Form->GetWidth() && b - t == Form->GetHeight()) return;
  TRect proposed{l, t, r, b};
  Form->AdjustBounds(proposed);
  if (proposed != TRect{l, t, r, b})
    plat::SetWindowBounds(Handle, proposed.Left, proposed.Top, proposed.Right, proposed.Bottom);
}

void TWinFormController::AfterDefault(TMessageRec& msg) {
  switch (msg.Msg) {
    case WM_CANCELMODE: {
      // What the default handling of the notice does: the window lets go of the mouse.
      if (Handle && plat::GetCapture() == Handle) plat::ReleaseCapture();
      TFormUpdate u = Update(IsForeground() ? kUpdActivated : kUpdDeactivated);
      Form->ApplyUpdates({&u, 1});
      break;
    }
    case WM_ACTIVATE: {
      TFormUpdate u = Update(msg.WParam != 0 ? kUpdActivated : kUpdDeactivated);
      Form->ApplyUpdates({&u, 1});
      break;
    }
    case WM_SHOWWINDOW:
      // What the window is now; a late report of an earlier show or hide changes nothing.
      if (Handle) ApplyVisibility();
      break;
    default:
      break;
  }
}

// ---- unit ---------------------------------------------------------------------------------------

void WinFormsInit() {
  // Allocated once and kept after WinFormsDone, so a second start uses the same number.
  if (!g_freeMessage) g_freeMessage = GetHookManager()->AllocMessage();
  SetFormControllerFactory(&NewWinFormController);
}

void WinFormsDone() { SetFormControllerFactory(nullptr); }

}  // namespace qel
