// The window-manager stand-in over SDL2: the UI thread's message queue, windows that each
// dispatch to their own handler, input translated into the Windows vocabulary the framework is
// written in (message numbers, virtual-key codes, MK_ flags, wheel notches of 120), the displays
// and the screen-saver switch. Everything here belongs to the UI thread except PostMessage and
// PostQuit, which any thread may call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// 0 is no window: messages for it are thread messages, handled by the loop's owner.
using WindowId = uint32_t;

struct Msg {
  WindowId Window = 0;
  uint32_t Message = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  // Keyboard modifiers as they were when the message was queued (shift-state bits).
  uint8_t Modifiers = 0;
};

// The handler of one window; answers the message's result.
using WindowProc = int64_t (*)(void* context, const Msg& msg);

// Starts SDL's video and event subsystems with the driver SDL picks (SDL_VIDEODRIVER), or with
// the named one, restarting video when another driver runs. Every window must be gone before a
// restart. False when the driver cannot start, and without a driver named (here or in
// SDL_VIDEODRIVER) when no display is there to show a window on (neither DISPLAY nor
// WAYLAND_DISPLAY is set): SDL would pick a driver that shows nothing and the program would run
// unseen. VideoInitError then says why.
bool VideoInit(const char* driver = nullptr);
// Why the last VideoInit failed, in one line; empty after one that succeeded.
std::string VideoInitError();
void VideoQuit();
// Name of the running video driver; empty when video is not running.
std::string VideoDriver();

// ---- the message queue ------------------------------------------------------------------------

constexpr uint32_t kQuitMessage = 0x0012;

// Waits for the next message; false when it is the quit message (which is consumed).
bool GetMessage(Msg& msg);
// The first queued message whose number lies in first..last (0, 0: any), without waiting.
bool PeekMessage(Msg& msg, uint32_t first, uint32_t last, bool remove);
// Waits up to timeoutMs until a message is queued, without taking it; false when none came.
// Without a running queue nothing can come: it pauses a millisecond, so a polling caller does
// not spin.
bool WaitMessage(uint32_t timeoutMs);
// Hands a window message to its window's handler; 0 for thread messages and unknown windows.
int64_t DispatchMessage(const Msg& msg);
// Hands the message to the window's handler now and answers its result; 0 for unknown windows.
int64_t SendMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam);
// Any thread. Queues a message behind those already queued; false when the queue refuses it.
bool PostMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam);
// Any thread. Queues the quit message; false when the queue refuses it.
bool PostQuit();

// ---- windows ----------------------------------------------------------------------------------

struct WindowParams {
  std::u16string Title;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  bool Resizable = true;
  bool Borderless = false;
  bool AlwaysOnTop = false;
  // No taskbar button; the window manager is told at creation only.
  bool SkipTaskbar = false;
  // For a GL swap chain on the window; the plain drawer's windows present through PresentBgr24.
  bool OpenGL = false;
  // Made on the screen's 32-bit visual, for a face with per-pixel alpha (PresentPremultiplied);
  // X11 only, where PerPixelAlphaAvailable answers true.
  bool PerPixelAlpha = false;
  // The window's role among the program's windows (X11's WM_WINDOW_ROLE), by which window
  // managers and tools tell them apart; none when empty.
  std::u16string Role;
};

// Created hidden. 0 when SDL refuses.
WindowId CreateWindow(const WindowParams& params, WindowProc proc, void* context);
bool DestroyWindow(WindowId window);
bool IsWindow(WindowId window);
// The SDL window behind a window, for a GL swap chain on it; nil when there is none.
void* SdlWindowOf(WindowId window);
// Waits until the window system has carried out everything sent to it so far (X11: a round trip
// on SDL's connection); false when there is no window to reach it through.
bool SyncWindowSystem();
// Whether the window was made for a GL swap chain.
bool IsOpenGLWindow(WindowId window);
bool ShowWindow(WindowId window, bool show);
// Shown without taking the focus from the active window (popups).
bool ShowWindowNoActivate(WindowId window);
bool RaiseWindow(WindowId window);
bool SetWindowTitle(WindowId window, const std::u16string& title);
// As WindowParams::Role; false where the window system keeps no roles (the offscreen driver).
bool SetWindowRole(WindowId window, const std::u16string& role);
std::u16string GetWindowTitle(WindowId window);
// Outer rectangle in screen coordinates (right and bottom exclusive).
bool GetWindowRect(WindowId window, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
bool SetWindowRect(WindowId window, int32_t left, int32_t top, int32_t width, int32_t height);
bool GetClientSize(WindowId window, int32_t& width, int32_t& height);
// Screen position of the client area's top left corner.
bool GetClientOrigin(WindowId window, int32_t& x, int32_t& y);
// The SDL_Window behind a window, for the GPU stand-in; nullptr when there is none.
void* NativeWindow(WindowId window);
// The window system's own id of the window, for another program to place its windows over it
// (X11); 0 for a window of any other driver, or none.
uint64_t SystemWindowId(WindowId window);

// Outer rectangle (frame included) in screen coordinates, right and bottom exclusive.
bool SetWindowBounds(WindowId window, int32_t left, int32_t top, int32_t right, int32_t bottom);
bool SetWindowBordered(WindowId window, bool bordered);
bool SetWindowResizable(WindowId window, bool resizable);
bool IsWindowVisible(WindowId window);
bool HasTaskbarButton(WindowId window);

// Show states as the stand-in last knew them: its own requests and the window manager's reports,
// so that a state reads back the same with or without a window manager.
enum : uint8_t { kShowNormal = 0, kShowMinimized = 1, kShowMaximized = 2 };
bool SetWindowShowState(WindowId window, uint8_t state);
uint8_t GetWindowShowState(WindowId window);
// When a minimised window is restored, it comes back maximised.
bool SetRestoreToMaximized(WindowId window, bool on);
bool GetRestoreToMaximized(WindowId window);

// Extended style bits that the framework reads back. Only kExTopmost changes anything on screen
// (the window stays above others); the rest are kept for whoever asks.
enum : uint32_t { kExTopmost = 0x8, kExTransparent = 0x20, kExLayered = 0x80000 };
bool SetWindowExStyle(WindowId window, uint32_t exStyle);
uint32_t GetWindowExStyle(WindowId window);

// 24 x 24 or any size, 0xAARRGGBB pixels row by row.
bool SetWindowIcon(WindowId window, const uint32_t* argb, int32_t width, int32_t height);
// Draws the user's attention until the window is focused; false where the driver cannot.
bool FlashWindow(WindowId window);
// Raises the window and gives it the keyboard.
bool ActivateWindow(WindowId window);
// The window with the keyboard, 0 for none of ours.
WindowId GetActiveWindow();
// Our window under a screen point (the mouse's window when it lies inside it), else 0.
WindowId WindowFromPoint(int32_t x, int32_t y);
// A disabled window gets no keyboard or mouse messages and no close requests; nothing else of
// it changes (SDL knows no disabled windows).
bool EnableWindow(WindowId window, bool enable);
bool IsWindowEnabled(WindowId window);
// Makes one window modal for another where the driver knows such a relation (X11); else false.
bool SetWindowModalFor(WindowId modal, WindowId owner);

// ---- mouse capture ----------------------------------------------------------------------------

// The window keeps getting the mouse, also outside it, until ReleaseCapture. Releasing sends the
// losing window WM_CAPTURECHANGED (0x0215) at once.
bool SetCapture(WindowId window);
WindowId GetCapture();
void ReleaseCapture();

// ---- painting ---------------------------------------------------------------------------------

struct PaintRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// Adds the client rectangle (nullptr: the whole client area) to the window's update area and
// queues one WM_PAINT for it when none is waiting. Exposure and resizing invalidate the whole
// client area.
bool InvalidateRect(WindowId window, const PaintRect* rect);
// When the update area is not empty, hands the window its WM_PAINT now.
bool UpdateWindow(WindowId window);
// Takes the update area (the client area's part of it) and empties it; false when it was empty.
bool BeginPaint(WindowId window, PaintRect& rect);
// Copies a w x h block of 24-bit pixels (blue, green, red bytes; rows pitch bytes apart, which
// may be negative for bottom-up memory) to the client area at (x, y) and shows it. Clipped to
// the client area; false for a GL window or when the window has no surface.
bool PresentBgr24(WindowId window, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels,
                  int64_t pitch);

// Whether windows can show per-pixel alpha now: the X11 driver runs, its screen has a 32-bit
// visual and a compositing manager runs to blend such windows with what lies below.
bool PerPixelAlphaAvailable();
// Whether the window was made with PerPixelAlpha on a screen that has the visual for it.
bool HasPerPixelAlpha(WindowId window);
// Sizes the window's client area to w x h and shows the pixels (0xAARRGGBB, colours premultiplied
// by alpha, rows top down) as its face, shown again whenever the window is exposed. False, with
// nothing shown, for a window without per-pixel alpha, a GL window or no pixels.
bool PresentPremultiplied(WindowId window, const uint32_t* argb, int32_t w, int32_t h);
// How many times a face's pixels were copied other than by presenting it, since the start: none is
// made on the way to a message's handler, however large the face.
uint64_t FacePixelCopies();

// ---- cursors ----------------------------------------------------------------------------------

using CursorHandle = void*;
enum class SystemCursorKind : uint8_t {
  Arrow, SizeWE, SizeNS, IBeam, Hand, Cross, SizeNESW, SizeNWSE, SizeAll, Wait,
};
// Shared: made once and kept until VideoQuit. Nullptr where the driver has no cursors.
CursorHandle SystemCursor(SystemCursorKind kind);
// A cursor of 0xAARRGGBB pixels; destroy it with DestroyCursor. Nullptr when it cannot be made.
CursorHandle CreateColorCursor(const uint32_t* argb, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
void DestroyCursor(CursorHandle cursor);
// Shows the cursor; nullptr hides the mouse cursor.
bool SetCursor(CursorHandle cursor);
// The cursor shown now; nullptr while hidden.
CursorHandle GetCursor();

// ---- text input -------------------------------------------------------------------------------

// Where the input method shows its candidates: a caret rectangle in client coordinates.
bool SetTextInputRect(WindowId window, int32_t x, int32_t y, int32_t w, int32_t h);

// ---- input state ------------------------------------------------------------------------------

// Keyboard modifiers as shift-state bits (1 Win key, 2 Shift, 4 Alt, 8 Ctrl) as they were when
// the message last taken from the queue was queued, so that a handler sees the state that went
// with its message, not whatever the keyboard has done since.
uint8_t KeyboardModifiers();
// Whether the key of the virtual-key code (1, 2 and 4: the mouse buttons) is held now.
bool IsKeyDown(uint8_t virtualKey);
// Mouse position in screen coordinates.
bool GetCursorPos(int32_t& x, int32_t& y);
// The virtual-key code of an SDL scancode (the key's place), else of its keycode (the key's
// meaning under the layout); 0 for a key with no virtual-key code.
uint8_t VirtualKeyFromSdl(int scancode, int32_t keycode);

// ---- displays ---------------------------------------------------------------------------------

struct DisplayInfo {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t WorkLeft = 0, WorkTop = 0, WorkRight = 0, WorkBottom = 0;
  int32_t RefreshRate = 0;
  int32_t BitsPerPixel = 0;
  int32_t DpiX = 96, DpiY = 96;
  bool Primary = false;
};

// The first is the primary display. Empty when video is not running.
std::vector<DisplayInfo> Displays();
// Keeps the display from blanking while on; false when video is not running.
bool SetDisplayKeptOn(bool on);

// ---- clipboard --------------------------------------------------------------------------------
// The system clipboard through the window system, UI thread only. Text goes both ways wherever
// SDL has a clipboard; other data (pictures) only under X11, as the CLIPBOARD selection, where it
// is served by a thread of the stand-in while the process runs with the X11 driver.

// False when video is not running: the clipboard cannot be opened then.
bool ClipboardAvailable();
// False when video is not running or the window system refused the text. Text after a zero
// character does not reach the clipboard.
bool SetClipboardText(const std::u16string& text);
// False, with text empty, when the clipboard holds no text or cannot be read.
bool GetClipboardText(std::u16string& text);

// Data in one format: its MIME type ("image/png") and the bytes of a file of that type.
struct ClipboardFormat {
  std::string Type;
  std::vector<uint8_t> Bytes;
};
// Puts the formats on the clipboard in place of whatever it held, text included; false, with the
// clipboard unchanged, where the window system has no clipboard for them (any driver but X11).
bool SetClipboardFormats(std::vector<ClipboardFormat> formats);
// The first of the types, in the order given, that the clipboard offers, with its bytes; false,
// with both empty, when it offers none of them or its owner does not answer within a second.
bool GetClipboardFormat(std::span<const std::string_view> types, std::string& type, std::vector<uint8_t>& bytes);

// Changes whenever the clipboard is seen to change: with each put of ours, whenever another
// window takes the selection (X11), and whenever the text read now differs from the text seen
// last (the window system does not report every change, so each call looks).
uint32_t ClipboardSequenceNumber();

}  // namespace plat
