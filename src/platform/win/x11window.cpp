#include "platform/win/x11window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

bool CompositorRunning() {
  Connection c;
  if (!c.get()) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(c.get()));
  return XGetSelectionOwner(c.get(), XInternAtom(c.get(), name.c_str(), False)) != 0;
}

}  // namespace plat::x11win
