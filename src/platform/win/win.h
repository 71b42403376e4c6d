// The window-manager stand-in over SDL2: the UI thread's message queue, windows that each
// dispatch to their own handler, input translated into the Windows vocabulary the framework is
// written in (message numbers, virtual-key codes, MK_ flags, wheel notches of 120), the displays
// and the screen-saver switch. Everything here belongs to the UI thread except PostMessage and
// PostQuit, which any thread may call.
#pragma once

#include <cstdint>
#include <string>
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
// restart. False when the driver cannot start.
bool VideoInit(const char* driver = nullptr);
void VideoQuit();
// Name of the running video driver; empty when video is not running.
std::string VideoDriver();

// ---- the message queue ------------------------------------------------------------------------

constexpr uint32_t kQuitMessage = 0x0012;

// Waits for the next message; false when it is the quit message (which is consumed).
bool GetMessage(Msg& msg);
// The first queued message whose number lies in first..last (0, 0: any), without waiting.
bool PeekMessage(Msg& msg, uint32_t first, uint32_t last, bool remove);
// Hands a window message to its window's handler; 0 for thread messages and unknown windows.
int64_t DispatchMessage(const Msg& msg);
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
  // For a GL swap chain on the window; the stand-in itself never draws.
  bool OpenGL = false;
};

// Created hidden. 0 when SDL refuses.
WindowId CreateWindow(const WindowParams& params, WindowProc proc, void* context);
bool DestroyWindow(WindowId window);
bool IsWindow(WindowId window);
bool ShowWindow(WindowId window, bool show);
bool RaiseWindow(WindowId window);
bool SetWindowTitle(WindowId window, const std::u16string& title);
std::u16string GetWindowTitle(WindowId window);
// Outer rectangle in screen coordinates (right and bottom exclusive).
bool GetWindowRect(WindowId window, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
bool SetWindowRect(WindowId window, int32_t left, int32_t top, int32_t width, int32_t height);
bool GetClientSize(WindowId window, int32_t& width, int32_t& height);
// Screen position of the client area's top left corner.
bool GetClientOrigin(WindowId window, int32_t& x, int32_t& y);
// The SDL_Window behind a window, for the GPU stand-in; nullptr when there is none.
void* NativeWindow(WindowId window);

// ---- input state ------------------------------------------------------------------------------

// Keyboard modifiers as shift-state bits (1 Win key, 2 Shift, 4 Alt, 8 Ctrl) as they were when
// the message last taken from the queue was queued, so that a handler sees the state that went
// with its message, not whatever the keyboard has done since.
uint8_t KeyboardModifiers();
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
// The system clipboard through the window system, UI thread only. Text goes both ways; bitmaps
// cannot be exchanged with other programs here, so those calls answer "not available".

// False when video is not running: the clipboard cannot be opened then.
bool ClipboardAvailable();
// False when video is not running or the window system refused the text. Text after a zero
// character does not reach the clipboard.
bool SetClipboardText(const std::u16string& text);
// False, with text empty, when the clipboard holds no text or cannot be read.
bool GetClipboardText(std::u16string& text);
// Always false: the block is released.
bool SetClipboardDib(std::vector<uint8_t> block);
// Always false, with the block empty.
bool GetClipboardDib(std::vector<uint8_t>& block);
// Changes whenever the clipboard is seen to change: with each put of ours, and whenever the text
// read now differs from the text seen last (the window system does not report every change, so
// each call looks).
uint32_t ClipboardSequenceNumber();

}  // namespace plat
