#include "platform/win/x11window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <string>


namespace plat::x11win {

namespace {

class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {}
  ~Connection() {
    if (display_) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }

 private:
  Display* display_;
};

}  // namespace

uint64_t ArgbVisualId() {
  Connection c;
  XVisualInfo visual;
  if (!c.get() || !XMatchVisualInfo(c.get(), DefaultScreen(c.get()), 32, TrueColor, &visual)) return 0;
  return visual.visualid;
}

std::string RootIccProfile(size_t maxBytes) {
  Connection c;
  if (!c.get()) return {};
  const Atom property = XInternAtom(c.get(), "_ICC_PROFILE", True);
  if (property == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // One item more than allowed, so that an oversized profile shows as bytes left over.
  const long longs = static_cast<long>(maxBytes / 4 + 1);
  if (XGetWindowProperty(c.get(), DefaultRootWindow(c.get()), property, 0, longs, False, AnyPropertyType, &type,
                         &format, &count, &remaining, &data) != Success)
    return {};
  std::string bytes;
  if (data && format == 8 && remaining == 0 && count <= maxBytes)
    bytes.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return bytes;
}

bool CompositorRunning() {
  Connection c;
  if (!c.get()) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(c.get()));
  return XGetSelectionOwner(c.get(), XInternAtom(c.get(), name.c_str(), False)) != 0;
}

bool PointerPosition(int32_t& x, int32_t& y) {
  // Opened once and kept for the process: the pointer is polled while the cursor is watched.
  static Display* const display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
    return false;
  x = rootX;
  y = rootY;
  return true;
}

bool SyncWindowConnection(void* sdlWindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdlWindow || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) ||
      info.subsystem != SDL_SYSWM_X11)
    return false;
  XSync(info.info.x11.display, False);
  return true;
}

uint64_t WindowXid(void* sdlWindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdlWindow || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) ||
      info.subsystem != SDL_SYSWM_X11)
    return 0;
  return uint64_t(info.info.x11.window);
}

}  // namespace plat::x11win
