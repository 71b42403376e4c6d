#include "platform/win/win.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/os/utf8.h"
#include "platform/os/codepage.h"
#include "platform/os/leakcheck.h"
#include "platform/win/x11clipboard.h"
#include "platform/win/x11window.h"

namespace plat {

namespace {

// Windows message numbers the translation produces.
enum : uint32_t {
  WM_MOVE = 0x0003, WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_PAINT = 0x000F, WM_CLOSE = 0x0010,
  WM_SHOWWINDOW = 0x0018, WM_SETCURSOR = 0x0020, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_SYSCHAR = 0x0106,
  WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201,
  WM_RBUTTONDOWN = 0x0204, WM_MBUTTONDOWN = 0x0207, WM_MOUSEWHEEL = 0x020A,
  WM_XBUTTONDOWN = 0x020B, WM_XBUTTONUP = 0x020C, WM_MOUSEHWHEEL = 0x020E,
  WM_MOUSELEAVE = 0x02A3, WM_CLIPBOARDUPDATE = 0x031D, WM_CAPTURECHANGED = 0x0215,
};
enum : uint64_t { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10 };

std::atomic<uint64_t> g_facePixelCopies{0};

// A layered window's face: a whole window's pixels, copied only by presenting a new face. A copy
// made anywhere else (a message copying the window's entry cost 232 us at 1280 x 960) is counted
// for the tests to see.
struct FacePixels {
  std::vector<uint32_t> Pixels;
  FacePixels() = default;
  FacePixels(FacePixels&&) = default;
  FacePixels& operator=(FacePixels&&) = default;
  FacePixels(const FacePixels& other) : Pixels(other.Pixels) { Counted(); }
  FacePixels& operator=(const FacePixels& other) {
    Pixels = other.Pixels;
    Counted();
    return *this;
  }

 private:
  void Counted() const {
    if (!Pixels.empty()) g_facePixelCopies.fetch_add(1, std::memory_order_relaxed);
  }
};

struct WindowEntry {
  WindowProc Proc;
  void* Context;
  // The update area in client coordinates; empty when Right <= Left.
  PaintRect Update{};
  bool PaintQueued = false;
  bool Enabled = true;
  uint8_t ShowState = kShowNormal;
  bool RestoreToMaximized = false;
  uint32_t ExStyle = 0;
  bool PerPixelAlpha = false;
  // The premultiplied face last presented, shown again on exposure.
  FacePixels Face;
  int32_t FaceWidth = 0, FaceHeight = 0;
};

// Set once the event queue runs; any thread may then push.
std::atomic<bool> g_queueReady{false};
std::atomic<uint32_t> g_postType{0};
std::atomic<uint32_t> g_quitType{0};

// UI thread only, like everything below.
std::deque<Msg> g_queue;
std::unordered_map<WindowId, WindowEntry> g_windows;
uint8_t g_modifiers = 0;
uint8_t g_currentModifiers = 0;
uint64_t g_buttons = 0;
WindowId g_capture = 0;
std::unordered_map<uint8_t, SDL_Cursor*> g_systemCursors;
bool g_cursorHidden = false;

WindowEntry* Entry(WindowId window) {
  auto it = g_windows.find(window);
  return it == g_windows.end() ? nullptr : &it->second;
}

// Calls the window's handler with what it needs copied out of the entry, never the entry itself
// (whose face holds the pixels of a whole window): the handler may destroy the window, and with
// it the entry, while it runs.
int64_t CallProc(const WindowEntry& e, const Msg& msg) {
  const WindowProc proc = e.Proc;
  void* const context = e.Context;
  return proc(context, msg);
}

void Invalidate(WindowId window, const PaintRect* rect);
bool ShowFace(WindowId window);

uint8_t ModifierBits(uint16_t mod) {
  uint8_t bits = 0;
  if (mod & KMOD_GUI) bits |= 1;
  if (mod & KMOD_SHIFT) bits |= 2;
  if (mod & KMOD_ALT) bits |= 4;
  if (mod & KMOD_CTRL) bits |= 8;
  return bits;
}

int64_t PackPoint(int32_t x, int32_t y) {
  return int64_t((uint32_t(uint16_t(int16_t(y))) << 16) | uint16_t(int16_t(x)));
}

uint64_t MouseKeyFlags() {
  uint64_t flags = g_buttons;
  if (g_modifiers & 2) flags |= MK_SHIFT;
  if (g_modifiers & 8) flags |= MK_CONTROL;
  return flags;
}

void Queue(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  g_queue.push_back(Msg{window, message, wParam, lParam, g_modifiers});
}

std::u16string FromUtf8(const char* text) { return text ? plat::Utf8ToUtf16(text) : std::u16string(); }

void TranslateKey(const SDL_KeyboardEvent& k) {
  g_modifiers = ModifierBits(k.keysym.mod);
  uint8_t vk = VirtualKeyFromSdl(k.keysym.scancode, k.keysym.sym);
  if (vk == 0) return;
  const bool down = k.type == SDL_KEYDOWN;
  const bool alt = (g_modifiers & 4) != 0;
  // As Windows does: keys pressed with Alt, and F10, are system keys.
  const bool sys = alt || vk == 121;
  int64_t lParam = 1 | (int64_t(k.keysym.scancode & 0xFF) << 16);
  if (alt) lParam |= int64_t(1) << 29;
  if (!down || k.repeat) lParam |= int64_t(1) << 30;
  if (!down) lParam |= int64_t(1) << 31;
  uint32_t message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  Queue(k.windowID, message, vk, lParam);
  // Text input brings no characters for these keys; edit controls expect them as on Windows.
  if (down && !(g_modifiers & (4 | 8)) && (vk == 8 || vk == 9 || vk == 13 || vk == 27))
    Queue(k.windowID, WM_CHAR, vk, lParam);
  // Alt+Backspace is a system character there (an editor's undo).
  else if (down && (g_modifiers & (4 | 8)) == 4 && vk == 8)
    Queue(k.windowID, WM_SYSCHAR, vk, lParam);
}

void TranslateButton(const SDL_MouseButtonEvent& b) {
  const bool down = b.type == SDL_MOUSEBUTTONDOWN;
  uint32_t base = 0;
  uint64_t bit = 0;
  switch (b.button) {
    case SDL_BUTTON_LEFT: base = WM_LBUTTONDOWN; bit = MK_LBUTTON; break;
    case SDL_BUTTON_RIGHT: base = WM_RBUTTONDOWN; bit = MK_RBUTTON; break;
    case SDL_BUTTON_MIDDLE: base = WM_MBUTTONDOWN; bit = MK_MBUTTON; break;
    case SDL_BUTTON_X1:
    case SDL_BUTTON_X2: {
      uint64_t which = b.button == SDL_BUTTON_X1 ? 1 : 2;
      Queue(b.windowID, down ? WM_XBUTTONDOWN : WM_XBUTTONUP, (which << 16) | MouseKeyFlags(), PackPoint(b.x, b.y));
      return;
    }
    default: return;
  }
  if (down) g_buttons |= bit; else g_buttons &= ~bit;
  // The second press of a double click comes as the double-click message, as on Windows.
  uint32_t message = !down ? base + 1 : (b.clicks == 2 ? base + 2 : base);
  Queue(b.windowID, message, MouseKeyFlags(), PackPoint(b.x, b.y));
}

void TranslateWheel(const SDL_MouseWheelEvent& w) {
  float sign = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
  int wx = 0, wy = 0;
  if (SDL_Window* win = SDL_GetWindowFromID(w.windowID)) SDL_GetWindowPosition(win, &wx, &wy);
  int64_t point = PackPoint(wx + w.mouseX, wy + w.mouseY);
  long dy = std::lround(w.preciseY * sign * 120.0f);
  long dx = std::lround(w.preciseX * sign * 120.0f);
  if (dy != 0) Queue(w.windowID, WM_MOUSEWHEEL, (uint64_t(uint16_t(int16_t(dy))) << 16) | MouseKeyFlags(), point);
  if (dx != 0) Queue(w.windowID, WM_MOUSEHWHEEL, (uint64_t(uint16_t(int16_t(dx))) << 16) | MouseKeyFlags(), point);
}

void TranslateWindowEvent(const SDL_WindowEvent& w) {
  switch (w.event) {
    case SDL_WINDOWEVENT_SHOWN: Queue(w.windowID, WM_SHOWWINDOW, 1, 0); break;
    case SDL_WINDOWEVENT_HIDDEN: Queue(w.windowID, WM_SHOWWINDOW, 0, 0); break;
    case SDL_WINDOWEVENT_EXPOSED:
      ShowFace(w.windowID);
      Invalidate(w.windowID, nullptr);
      break;
    case SDL_WINDOWEVENT_MOVED: Queue(w.windowID, WM_MOVE, 0, PackPoint(w.data1, w.data2)); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      Queue(w.windowID, WM_SIZE, 0, PackPoint(w.data1, w.data2));
      Invalidate(w.windowID, nullptr);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      if (WindowEntry* e = Entry(w.windowID)) e->ShowState = kShowMinimized;
      Queue(w.windowID, WM_SIZE, 1, 0);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      if (WindowEntry* e = Entry(w.windowID)) e->ShowState = kShowMaximized;
      Queue(w.windowID, WM_SIZE, 2, 0);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      if (WindowEntry* e = Entry(w.windowID)) e->ShowState = kShowNormal;
      Queue(w.windowID, WM_SIZE, 0, 0);
      break;
    case SDL_WINDOWEVENT_LEAVE: Queue(w.windowID, WM_MOUSELEAVE, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: Queue(w.windowID, WM_ACTIVATE, 1, 0); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: Queue(w.windowID, WM_ACTIVATE, 0, 0); break;
    case SDL_WINDOWEVENT_CLOSE: Queue(w.windowID, WM_CLOSE, 0, 0); break;
    default: break;
  }
}

void Translate(const SDL_Event& e) {
  if (e.type == g_postType.load()) {
    Queue(e.user.windowID, uint32_t(e.user.code), uint64_t(reinterpret_cast<uintptr_t>(e.user.data1)),
          int64_t(reinterpret_cast<intptr_t>(e.user.data2)));
    return;
  }
  if (e.type == g_quitType.load()) {
    Queue(0, kQuitMessage, 0, 0);
    return;
  }
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(e.key); break;
    case SDL_TEXTINPUT:
      for (char16_t c : FromUtf8(e.text.text)) Queue(e.text.windowID, WM_CHAR, c, 1);
      break;
    case SDL_MOUSEMOTION: {
      // Every move first asks the window for its cursor, so that a window's shape (or its
      // hidden pointer) follows the pointer in; only the client area is the window's to shape.
      int32_t w = 0, h = 0;
      if (SDL_Window* window = SDL_GetWindowFromID(e.motion.windowID)) SDL_GetWindowSize(window, &w, &h);
      const bool client = e.motion.x >= 0 && e.motion.y >= 0 && e.motion.x < w && e.motion.y < h;
      Queue(e.motion.windowID, WM_SETCURSOR, e.motion.windowID, (int64_t(WM_MOUSEMOVE) << 16) | (client ? 1 : 0));
      Queue(e.motion.windowID, WM_MOUSEMOVE, MouseKeyFlags(), PackPoint(e.motion.x, e.motion.y));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: TranslateButton(e.button); break;
    case SDL_MOUSEWHEEL: TranslateWheel(e.wheel); break;
    case SDL_WINDOWEVENT: TranslateWindowEvent(e.window); break;
    case SDL_CLIPBOARDUPDATE: Queue(0, WM_CLIPBOARDUPDATE, 0, 0); break;
    default: break;  // SDL_QUIT included: only PostQuit ends the loop.
  }
}

// Everything SDL holds, in order, into our queue.
void Drain() {
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) Translate(e);
}

bool Take(Msg& msg) {
  msg = g_queue.front();
  g_queue.pop_front();
  g_currentModifiers = msg.Modifiers;
  return msg.Message != kQuitMessage;
}

SDL_Window* Find(WindowId window) { return window ? SDL_GetWindowFromID(window) : nullptr; }

void Invalidate(WindowId window, const PaintRect* rect) {
  WindowEntry* e = Entry(window);
  SDL_Window* w = Find(window);
  if (!e || !w) return;
  int cw, ch;
  SDL_GetWindowSize(w, &cw, &ch);
  PaintRect r = rect ? *rect : PaintRect{0, 0, cw, ch};
  r.Left = std::max(r.Left, 0), r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, cw), r.Bottom = std::min(r.Bottom, ch);
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  PaintRect& u = e->Update;
  if (u.Right <= u.Left || u.Bottom <= u.Top) {
    u = r;
  } else {
    u.Left = std::min(u.Left, r.Left), u.Top = std::min(u.Top, r.Top);
    u.Right = std::max(u.Right, r.Right), u.Bottom = std::max(u.Bottom, r.Bottom);
  }
  if (!e->PaintQueued) {
    e->PaintQueued = true;
    Queue(window, WM_PAINT, 0, 0);
  }
}

bool IsInputMessage(uint32_t message) {
  return (message >= WM_KEYDOWN && message <= 0x0109) || (message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL) ||
         message == WM_CLOSE;
}

SDL_Cursor* LoadSystemCursor(SystemCursorKind kind) {
  static constexpr SDL_SystemCursor kIds[] = {
      SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_IBEAM,
      SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_WAIT,
  };
  auto& slot = g_systemCursors[uint8_t(kind)];
  if (!slot) slot = SDL_CreateSystemCursor(kIds[uint8_t(kind)]);
  return slot;
}

SDL_Surface* ArgbSurface(const uint32_t* argb, int32_t width, int32_t height) {
  if (!argb || width <= 0 || height <= 0) return nullptr;
  return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32, width * 4,
                                            SDL_PIXELFORMAT_ARGB8888);
}

}  // namespace

namespace {

std::string g_videoInitError;

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::string VideoInitError() { return g_videoInitError; }

bool VideoInit(const char* driver) {
  g_videoInitError.clear();
  if (!driver && !EnvSet("SDL_VIDEODRIVER") && !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) {
    g_videoInitError = "no display: DISPLAY is not set (SDL_VIDEODRIVER=offscreen runs without one, unseen)";
    return false;
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The plain drawer's pixels go to the window's own framebuffer (shared memory on X11), not
  // through a GL texture that SDL would otherwise make for every such window.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  {
    // SDL's start opens a session bus connection (for the input method and the screen saver)
    // that libdbus keeps for the process, with read buffers the leak check cannot trace back to
    // a holder.
    LibraryLoadUnchecked unchecked;
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
      g_videoInitError = SDL_GetError();
      return false;
    }
  }
  if (g_postType.load() == 0) {
    uint32_t first = SDL_RegisterEvents(2);
    if (first == uint32_t(-1)) return false;
    g_postType.store(first);
    g_quitType.store(first + 1);
  }
  g_queueReady.store(true);
  const char* current = SDL_GetCurrentVideoDriver();
  if (current && (!driver || SDL_strcmp(current, driver) == 0)) return true;
  if (current) {
    // The selection's connections belong to the display going away.
    x11clip::Shutdown();
    x11win::Shutdown();
    // SDL frees every cursor with the video subsystem.
    g_systemCursors.clear();
    g_cursorHidden = false;
    SDL_VideoQuit();
  }
  // SDL's X11 driver puts back, when it stops, the error handler it found at its start; were that
  // Xlib's own, whose answer to any failed request is to end the process, a wake-up sent to a
  // window that had just closed after a restart of the window system would end the player.
  x11clip::GuardAgainstGoneRequestors();
  // After a VideoQuit SDL still counts the subsystem as started, and starting it again would do
  // nothing: the video part is started by itself then.
  bool ok = driver || SDL_WasInit(SDL_INIT_VIDEO) ? SDL_VideoInit(driver) == 0 : SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (ok && !SDL_GetCurrentVideoDriver()) {
    SDL_SetError("no video driver started");
    ok = false;
  }
  if (!ok) g_videoInitError = SDL_GetError();
  // SDL wakes a thread waiting for events by sending an event to a window of ours; when the UI
  // thread has just destroyed that window (a box that closed), the send fails, and Xlib's default
  // for that failure is to end the process.
  if (ok && SDL_strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) x11clip::GuardAgainstGoneRequestors();
  g_modifiers = g_currentModifiers = ok ? ModifierBits(SDL_GetModState()) : 0;
  g_buttons = 0;
  return ok;
}

void VideoQuit() {
  for (auto& [id, entry] : g_windows)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) SDL_DestroyWindow(w);
  g_windows.clear();
  g_capture = 0;
  for (auto& [kind, cursor] : g_systemCursors)
    if (cursor) SDL_FreeCursor(cursor);
  g_systemCursors.clear();
  g_cursorHidden = false;
  x11clip::Shutdown();
  x11win::Shutdown();
  if (SDL_GetCurrentVideoDriver()) SDL_VideoQuit();
}

std::string VideoDriver() {
  const char* name = SDL_GetCurrentVideoDriver();
  return name ? name : "";
}

bool GetMessage(Msg& msg) {
  while (g_queue.empty()) {
    SDL_Event e;
    if (SDL_WaitEvent(&e) != 1) {
      // The queue is not running: nothing could ever arrive, so the loop must end.
      g_queue.push_back(Msg{0, kQuitMessage, 0, 0, 0});
      break;
    }
    Translate(e);
  }
  return Take(msg);
}

bool WaitMessage(uint32_t timeoutMs) {
  if (!g_queue.empty()) return true;
  if (!g_queueReady.load()) {
    SDL_Delay(1);
    return false;
  }
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, int(std::min<uint32_t>(timeoutMs, INT32_MAX))) != 1) return false;
  Translate(e);
  return !g_queue.empty();
}

bool PeekMessage(Msg& msg, uint32_t first, uint32_t last, bool remove) {
  Drain();
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
    if ((first | last) != 0 && (it->Message < first || it->Message > last)) continue;
    if (!remove) {
      msg = *it;
      return true;
    }
    msg = *it;
    g_queue.erase(it);
    g_currentModifiers = msg.Modifiers;
    return true;
  }
  return false;
}

int64_t DispatchMessage(const Msg& msg) {
  auto it = g_windows.find(msg.Window);
  if (msg.Window == 0 || it == g_windows.end()) return 0;
  if (msg.Message == WM_PAINT) {
    it->second.PaintQueued = false;
    // Painted already (UpdateWindow): nothing is left for this one.
    const PaintRect& u = it->second.Update;
    if (u.Right <= u.Left || u.Bottom <= u.Top) return 0;
  }
  if (!it->second.Enabled && IsInputMessage(msg.Message)) return 0;
  return CallProc(it->second, msg);
}

int64_t SendMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  WindowEntry* e = Entry(window);
  if (!e) return 0;
  return CallProc(*e, Msg{window, message, wParam, lParam, g_currentModifiers});
}

bool PostMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!g_queueReady.load()) return false;
  SDL_Event e{};
  e.type = g_postType.load();
  e.user.windowID = window;
  e.user.code = int32_t(message);
  e.user.data1 = reinterpret_cast<void*>(uintptr_t(wParam));
  e.user.data2 = reinterpret_cast<void*>(intptr_t(lParam));
  return SDL_PushEvent(&e) == 1;
}

bool PostQuit() {
  if (!g_queueReady.load()) return false;
  SDL_Event e{};
  e.type = g_quitType.load();
  return SDL_PushEvent(&e) == 1;
}

WindowId CreateWindow(const WindowParams& params, WindowProc proc, void* context) {
  std::string title;
  if (!Utf16ToCharset("UTF-8", params.Title, title)) title.clear();
  // SDL makes an X11 window on the visual the hint names; the hint goes back at once so that no
  // other window gets it.
  const uint64_t visual = params.PerPixelAlpha && VideoDriver() == "x11" ? x11win::ArgbVisualId() : 0;
  if (visual) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(visual).c_str());
  uint32_t flags = SDL_WINDOW_HIDDEN;
  if (params.Resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (params.Borderless) flags |= SDL_WINDOW_BORDERLESS;
  if (params.OpenGL) flags |= SDL_WINDOW_OPENGL;
  if (params.AlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (params.SkipTaskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
  SDL_Window* w = SDL_CreateWindow(title.c_str(), params.X, params.Y, params.Width > 0 ? params.Width : 1,
                                   params.Height > 0 ? params.Height : 1, flags);
  if (visual) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (!w) return 0;
  WindowId id = SDL_GetWindowID(w);
  WindowEntry entry{proc, context};
  entry.PerPixelAlpha = visual != 0;
  if (params.AlwaysOnTop) entry.ExStyle = kExTopmost;
  g_windows[id] = entry;
  if (!params.Role.empty()) SetWindowRole(id, params.Role);
  return id;
}

bool DestroyWindow(WindowId window) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  g_windows.erase(window);
  if (g_capture == window) {
    g_capture = 0;
    SDL_CaptureMouse(SDL_FALSE);
  }
  SDL_DestroyWindow(w);
  // Whatever was queued for it has nobody to go to.
  std::erase_if(g_queue, [window](const Msg& m) { return m.Window == window; });
  return true;
}

bool IsWindow(WindowId window) { return Find(window) != nullptr; }

bool SyncWindowSystem() {
  for (const auto& [id, entry] : g_windows)
    if (SDL_Window* w = Find(id)) return x11win::SyncWindowConnection(w);
  return false;
}

void* SdlWindowOf(WindowId window) { return Find(window); }

bool IsOpenGLWindow(WindowId window) {
  SDL_Window* w = Find(window);
  return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL) != 0;
}

bool ShowWindow(WindowId window, bool show) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  if (show) SDL_ShowWindow(w); else SDL_HideWindow(w);
  return true;
}

bool ShowWindowNoActivate(WindowId window) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
  SDL_ShowWindow(w);
  SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
  // Without a window manager the X11 driver gives every window it shows the focus. It goes back
  // to the window that had it, and the focus events of that exchange are dropped, so the active
  // window never hears that it lost the focus to a popup.
  if (!focus || focus == w || SDL_SetWindowInputFocus(focus) != 0) return true;
  // A round trip to the server: the focus events of the exchange are in now. (SDL's own queries
  // answer from a cache and need not ask the server.)
  x11win::SyncWindowConnection(w);
  SDL_PumpEvents();
  const uint32_t ids[] = {SDL_GetWindowID(w), SDL_GetWindowID(focus)};
  std::vector<SDL_Event> kept;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    const bool focusEvent = e.type == SDL_WINDOWEVENT &&
                            (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) &&
                            (e.window.windowID == ids[0] || e.window.windowID == ids[1]);
    if (!focusEvent) kept.push_back(e);
  }
  if (!kept.empty()) SDL_PeepEvents(kept.data(), int(kept.size()), SDL_ADDEVENT, 0, 0);
  return true;
}

bool RaiseWindow(WindowId window) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  SDL_RaiseWindow(w);
  return true;
}

bool SetWindowTitle(WindowId window, const std::u16string& title) {
  SDL_Window* w = Find(window);
  std::string text;
  if (!w || !Utf16ToCharset("UTF-8", title, text)) return false;
  SDL_SetWindowTitle(w, text.c_str());
  return true;
}

bool SetWindowRole(WindowId window, const std::u16string& role) {
  SDL_Window* w = Find(window);
  std::string text;
  if (!w || !Utf16ToCharset("UTF-8", role, text)) return false;
  return x11win::SetWindowRole(w, text);
}

std::u16string GetWindowTitle(WindowId window) {
  SDL_Window* w = Find(window);
  return w ? FromUtf8(SDL_GetWindowTitle(w)) : std::u16string();
}

bool GetWindowRect(WindowId window, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  int x, y, cw, ch, bt = 0, bl = 0, bb = 0, br = 0;
  SDL_GetWindowPosition(w, &x, &y);
  SDL_GetWindowSize(w, &cw, &ch);
  SDL_GetWindowBordersSize(w, &bt, &bl, &bb, &br);
  left = x - bl;
  top = y - bt;
  right = x + cw + br;
  bottom = y + ch + bb;
  return true;
}

bool SetWindowRect(WindowId window, int32_t left, int32_t top, int32_t width, int32_t height) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  SDL_SetWindowPosition(w, left, top);
  SDL_SetWindowSize(w, width > 0 ? width : 1, height > 0 ? height : 1);
  return true;
}

bool GetClientSize(WindowId window, int32_t& width, int32_t& height) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  int cw, ch;
  SDL_GetWindowSize(w, &cw, &ch);
  width = cw;
  height = ch;
  return true;
}

bool GetClientOrigin(WindowId window, int32_t& x, int32_t& y) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  int cx, cy;
  SDL_GetWindowPosition(w, &cx, &cy);
  x = cx;
  y = cy;
  return true;
}

void* NativeWindow(WindowId window) { return Find(window); }

uint64_t SystemWindowId(WindowId window) { return x11win::WindowXid(Find(window)); }

bool SetWindowBounds(WindowId window, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  int bt = 0, bl = 0, bb = 0, br = 0;
  SDL_GetWindowBordersSize(w, &bt, &bl, &bb, &br);
  SDL_SetWindowPosition(w, left + bl, top + bt);
  SDL_SetWindowSize(w, std::max(right - left - bl - br, 1), std::max(bottom - top - bt - bb, 1));
  return true;
}

bool SetWindowBordered(WindowId window, bool bordered) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  SDL_SetWindowBordered(w, bordered ? SDL_TRUE : SDL_FALSE);
  return true;
}

bool SetWindowResizable(WindowId window, bool resizable) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
  return true;
}

bool IsWindowVisible(WindowId window) {
  SDL_Window* w = Find(window);
  return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN) != 0;
}

bool HasTaskbarButton(WindowId window) {
  SDL_Window* w = Find(window);
  return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_SKIP_TASKBAR) == 0;
}

bool SetWindowShowState(WindowId window, uint8_t state) {
  SDL_Window* w = Find(window);
  WindowEntry* e = Entry(window);
  if (!w || !e) return false;
  if (state == kShowMinimized) SDL_MinimizeWindow(w);
  else if (state == kShowMaximized) SDL_MaximizeWindow(w);
  else SDL_RestoreWindow(w);
  e->ShowState = state <= kShowMaximized ? state : uint8_t(kShowNormal);
  return true;
}

uint8_t GetWindowShowState(WindowId window) {
  WindowEntry* e = Entry(window);
  return e ? e->ShowState : uint8_t(kShowNormal);
}

bool SetRestoreToMaximized(WindowId window, bool on) {
  WindowEntry* e = Entry(window);
  if (!e) return false;
  e->RestoreToMaximized = on;
  return true;
}

bool GetRestoreToMaximized(WindowId window) {
  WindowEntry* e = Entry(window);
  return e && e->RestoreToMaximized;
}

bool SetWindowExStyle(WindowId window, uint32_t exStyle) {
  SDL_Window* w = Find(window);
  WindowEntry* e = Entry(window);
  if (!w || !e) return false;
  if ((e->ExStyle ^ exStyle) & kExTopmost) SDL_SetWindowAlwaysOnTop(w, (exStyle & kExTopmost) ? SDL_TRUE : SDL_FALSE);
  e->ExStyle = exStyle;
  return true;
}

uint32_t GetWindowExStyle(WindowId window) {
  WindowEntry* e = Entry(window);
  return e ? e->ExStyle : 0;
}

bool SetWindowIcon(WindowId window, const uint32_t* argb, int32_t width, int32_t height) {
  SDL_Window* w = Find(window);
  SDL_Surface* s = w ? ArgbSurface(argb, width, height) : nullptr;
  if (!s) return false;
  SDL_SetWindowIcon(w, s);
  SDL_FreeSurface(s);
  return true;
}

bool FlashWindow(WindowId window) {
  SDL_Window* w = Find(window);
  return w && SDL_FlashWindow(w, SDL_FLASH_UNTIL_FOCUSED) == 0;
}

bool ActivateWindow(WindowId window) {
  SDL_Window* w = Find(window);
  if (!w) return false;
  SDL_RaiseWindow(w);
  // The raise only asks a window manager for the focus; without one (a box that had it closed,
  // and the focus went to nobody) an activated window takes the keyboard itself. SDL's own idea
  // of the focus lags behind the server's, so it is not asked first.
  if (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN) SDL_SetWindowInputFocus(w);
  return true;
}

WindowId GetActiveWindow() {
  SDL_Window* w = SDL_GetCurrentVideoDriver() ? SDL_GetKeyboardFocus() : nullptr;
  return w && Entry(SDL_GetWindowID(w)) ? SDL_GetWindowID(w) : 0;
}

WindowId WindowFromPoint(int32_t x, int32_t y) {
  if (!SDL_GetCurrentVideoDriver()) return 0;
  SDL_Window* w = SDL_GetMouseFocus();
  if (!w) return 0;
  WindowId id = SDL_GetWindowID(w);
  int32_t l, t, r, b;
  if (!Entry(id) || !GetWindowRect(id, l, t, r, b)) return 0;
  return x >= l && x < r && y >= t && y < b ? id : 0;
}

bool EnableWindow(WindowId window, bool enable) {
  WindowEntry* e = Entry(window);
  if (!e) return false;
  e->Enabled = enable;
  return true;
}

bool IsWindowEnabled(WindowId window) {
  WindowEntry* e = Entry(window);
  return e && e->Enabled;
}

bool SetWindowModalFor(WindowId modal, WindowId owner) {
  SDL_Window* m = Find(modal);
  SDL_Window* o = Find(owner);
  return m && o && SDL_SetWindowModalFor(m, o) == 0;
}

bool SetCapture(WindowId window) {
  if (!Entry(window)) return false;
  if (g_capture == window) return true;
  ReleaseCapture();
  g_capture = window;
  // Drivers without a global grab (offscreen) still route the mouse to the focused window.
  SDL_CaptureMouse(SDL_TRUE);
  return true;
}

WindowId GetCapture() { return g_capture; }

void ReleaseCapture() {
  WindowId lost = std::exchange(g_capture, 0);
  if (!lost) return;
  SDL_CaptureMouse(SDL_FALSE);
  if (WindowEntry* e = Entry(lost)) CallProc(*e, Msg{lost, WM_CAPTURECHANGED, 0, 0, g_currentModifiers});
}

bool InvalidateRect(WindowId window, const PaintRect* rect) {
  if (!Entry(window)) return false;
  Invalidate(window, rect);
  return true;
}

bool UpdateWindow(WindowId window) {
  WindowEntry* e = Entry(window);
  if (!e) return false;
  if (e->Update.Right <= e->Update.Left || e->Update.Bottom <= e->Update.Top) return true;
  // The queued WM_PAINT then finds nothing left to paint.
  CallProc(*e, Msg{window, WM_PAINT, 0, 0, g_currentModifiers});
  return true;
}

bool BeginPaint(WindowId window, PaintRect& rect) {
  WindowEntry* e = Entry(window);
  rect = PaintRect{};
  if (!e) return false;
  rect = std::exchange(e->Update, PaintRect{});
  return rect.Right > rect.Left && rect.Bottom > rect.Top;
}

bool PresentBgr24(WindowId window, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels,
                  int64_t pitch) {
  SDL_Window* win = Find(window);
  if (!win || !pixels || (SDL_GetWindowFlags(win) & SDL_WINDOW_OPENGL)) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(win);
  if (!surface) return false;
  // Clip to the surface, moving the source start along.
  if (x < 0) pixels += int64_t(-x) * 3, w += x, x = 0;
  if (y < 0) pixels += int64_t(-y) * pitch, h += y, y = 0;
  w = std::min(w, surface->w - x);
  h = std::min(h, surface->h - y);
  if (w <= 0 || h <= 0) return true;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  const int bpp = surface->format->BytesPerPixel;
  auto* dst = static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch + int64_t(x) * bpp;
  if (pitch > 0 && pitch <= INT32_MAX) {
    // One conversion for the block: SDL's converter pays its set-up once, not per row.
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_BGR24, pixels, int(pitch), surface->format->format, dst, surface->pitch);
  } else {
    // A bottom-up source: SDL takes no negative pitch.
    for (int32_t row = 0; row < h; ++row)
      SDL_ConvertPixels(w, 1, SDL_PIXELFORMAT_BGR24, pixels + row * pitch, w * 3, surface->format->format,
                        dst + int64_t(row) * surface->pitch, surface->pitch);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_Rect r{x, y, w, h};
  return SDL_UpdateWindowSurfaceRects(win, &r, 1) == 0;
}

namespace {

bool ShowFace(WindowId window) {
  WindowEntry* e = Entry(window);
  SDL_Window* win = Find(window);
  if (!e || !win || e->Face.Pixels.empty()) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(win);
  // The surface's layout is the visual's (8 bits a channel, alpha in the fourth byte).
  if (!surface || surface->format->BytesPerPixel != 4) return false;
  const int32_t w = std::min(e->FaceWidth, surface->w), h = std::min(e->FaceHeight, surface->h);
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  for (int32_t y = 0; y < h; ++y)
    std::copy_n(e->Face.Pixels.data() + size_t(y) * size_t(e->FaceWidth), w,
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch));
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return SDL_UpdateWindowSurface(win) == 0;
}

}  // namespace

bool PerPixelAlphaAvailable() {
  return VideoDriver() == "x11" && x11win::ArgbVisualId() != 0 && x11win::CompositorRunning();
}

bool HasPerPixelAlpha(WindowId window) {
  WindowEntry* e = Entry(window);
  return e && e->PerPixelAlpha;
}

bool PresentPremultiplied(WindowId window, const uint32_t* argb, int32_t w, int32_t h) {
  WindowEntry* e = Entry(window);
  SDL_Window* win = Find(window);
  if (!e || !win || !e->PerPixelAlpha || !argb || w < 1 || h < 1 || (SDL_GetWindowFlags(win) & SDL_WINDOW_OPENGL))
    return false;
  int cw, ch;
  SDL_GetWindowSize(win, &cw, &ch);
  if (cw != w || ch != h) SDL_SetWindowSize(win, w, h);
  e->Face.Pixels.assign(argb, argb + size_t(w) * size_t(h));
  e->FaceWidth = w;
  e->FaceHeight = h;
  return ShowFace(window);
}

uint64_t FacePixelCopies() { return g_facePixelCopies.load(std::memory_order_relaxed); }

CursorHandle SystemCursor(SystemCursorKind kind) {
  if (!SDL_GetCurrentVideoDriver() || uint8_t(kind) > uint8_t(SystemCursorKind::Wait)) return nullptr;
  return LoadSystemCursor(kind);
}

CursorHandle CreateColorCursor(const uint32_t* argb, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  if (!SDL_GetCurrentVideoDriver()) return nullptr;
  SDL_Surface* s = ArgbSurface(argb, width, height);
  if (!s) return nullptr;
  SDL_Cursor* c = SDL_CreateColorCursor(s, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1));
  SDL_FreeSurface(s);
  return c;
}

void DestroyCursor(CursorHandle cursor) {
  if (cursor) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor));
}

bool SetCursor(CursorHandle cursor) {
  if (!SDL_GetCurrentVideoDriver()) return false;
  if (!cursor) {
    g_cursorHidden = true;
    return SDL_ShowCursor(SDL_DISABLE) >= 0;
  }
  SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
  g_cursorHidden = false;
  return SDL_ShowCursor(SDL_ENABLE) >= 0;
}

CursorHandle GetCursor() {
  if (!SDL_GetCurrentVideoDriver() || g_cursorHidden) return nullptr;
  return SDL_GetCursor();
}

bool SetTextInputRect(WindowId window, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!Find(window)) return false;
  SDL_Rect r{x, y, std::max(w, 1), std::max(h, 1)};
  SDL_SetTextInputRect(&r);
  return true;
}

uint8_t KeyboardModifiers() { return g_currentModifiers; }

bool IsKeyDown(uint8_t virtualKey) {
  if (!SDL_GetCurrentVideoDriver() || virtualKey == 0) return false;
  if (virtualKey == 1 || virtualKey == 2 || virtualKey == 4) {
    const uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
    const int button = virtualKey == 1 ? SDL_BUTTON_LEFT : virtualKey == 2 ? SDL_BUTTON_RIGHT : SDL_BUTTON_MIDDLE;
    return (buttons & SDL_BUTTON(button)) != 0;
  }
  int count = 0;
  const uint8_t* state = SDL_GetKeyboardState(&count);
  for (int s = 1; s < count; ++s)
    if (state[s] && VirtualKeyFromSdl(s, SDL_GetKeyFromScancode(SDL_Scancode(s))) == virtualKey) return true;
  return false;
}

bool GetCursorPos(int32_t& x, int32_t& y) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  // SDL keeps the global position from raw input events, which a pointer moved by another
  // program (a warp, a synthetic event) does not always send: the server's own answer is current.
  if (std::string_view(driver) == "x11" && x11win::PointerPosition(x, y)) return true;
  int gx, gy;
  SDL_GetGlobalMouseState(&gx, &gy);
  x = gx;
  y = gy;
  return true;
}

std::vector<DisplayInfo> Displays() {
  std::vector<DisplayInfo> list;
  if (!SDL_GetCurrentVideoDriver()) return list;
  int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_Rect b, u;
    if (SDL_GetDisplayBounds(i, &b) != 0) continue;
    if (SDL_GetDisplayUsableBounds(i, &u) != 0) u = b;
    DisplayInfo d;
    d.Left = b.x, d.Top = b.y, d.Right = b.x + b.w, d.Bottom = b.y + b.h;
    d.WorkLeft = u.x, d.WorkTop = u.y, d.WorkRight = u.x + u.w, d.WorkBottom = u.y + u.h;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
      d.RefreshRate = mode.refresh_rate;
      d.BitsPerPixel = int32_t(SDL_BITSPERPIXEL(mode.format));
    }
    float dx = 0, dy = 0;
    // Drivers that know no size in inches (Xvfb, offscreen) read as the usual 96.
    if (SDL_GetDisplayDPI(i, nullptr, &dx, &dy) == 0 && dx > 0 && dy > 0) {
      d.DpiX = int32_t(std::lround(dx));
      d.DpiY = int32_t(std::lround(dy));
    }
    d.Primary = list.empty();
    list.push_back(d);
  }
  return list;
}

bool SetDisplayKeptOn(bool on) {
  if (!SDL_GetCurrentVideoDriver()) return false;
  if (on) SDL_DisableScreenSaver(); else SDL_EnableScreenSaver();
  return true;
}

}  // namespace plat
