#include "platform/win/x11window.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <memory>
#include <string>

#include "platform/win/x11connection.h"


namespace plat::x11win {

namespace {

// The questions of the UI thread share one connection, kept until the window system stops or the
// server drops it (the pointer is asked for many times a second while the cursor is watched).
std::unique_ptr<x11conn::Connection> g_query;

Display* Query() {
  if (g_query && g_query->Lost()) g_query.reset();
  if (!g_query) g_query = x11conn::Connection::Open();
  return g_query ? g_query->get() : nullptr;
}

}  // namespace

uint64_t ArgbVisualId() {
  Display* d = Query();
  XVisualInfo visual;
  if (!d || !XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &visual)) return 0;
  return visual.visualid;
}

std::string RootIccProfile(size_t maxBytes) {
  // A connection of its own: the profile may be asked for by any thread.
  const std::unique_ptr<x11conn::Connection> c = x11conn::Connection::Open();
  if (!c) return {};
  const Atom property = XInternAtom(c->get(), "_ICC_PROFILE", True);
  if (property == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // One item more than allowed, so that an oversized profile shows as bytes left over.
  const long longs = static_cast<long>(maxBytes / 4 + 1);
  if (XGetWindowProperty(c->get(), DefaultRootWindow(c->get()), property, 0, longs, False, AnyPropertyType, &type,
                         &format, &count, &remaining, &data) != Success)
    return {};
  std::string bytes;
  if (data && format == 8 && remaining == 0 && count <= maxBytes)
    bytes.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return bytes;
}

bool CompositorRunning() {
  Display* d = Query();
  if (!d) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != 0;
}

bool PointerPosition(int32_t& x, int32_t& y) {
  Display* display = Query();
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

bool SetWindowRole(void* sdlWindow, const std::string& role) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdlWindow || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) ||
      info.subsystem != SDL_SYSWM_X11)
    return false;
  // On SDL's own connection, so the property is in place before SDL maps the window.
  Display* d = info.info.x11.display;
  const Atom atom = XInternAtom(d, "WM_WINDOW_ROLE", False);
  if (role.empty()) {
    XDeleteProperty(d, info.info.x11.window, atom);
  } else {
    XChangeProperty(d, info.info.x11.window, atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(role.data()), int(role.size()));
  }
  XFlush(d);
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

void Shutdown() { g_query.reset(); }

}  // namespace plat::x11win
