/*
 * Keeps one lazily created screen object that holds a snapshot of the monitors and answers
 * questions about it. Monitor data and the cursor position come through two replaceable function
 * pointers, so all platform reads except the keep-display-on request can be redirected. Bounds,
 * work areas and rectangle matching use the snapshot until RefreshMonitors runs again, whereas
 * refresh rate and colour depth are read anew on every call.
 */
#include "app/zuScreen.h"

#include <algorithm>

namespace qel {

namespace {

TMonitorSource g_monitorSource = &plat::Displays;
TCursorSource g_cursorSource = &plat::GetCursorPos;
TScreen* g_screen = nullptr;
int32_t g_keepOnRequests = 0;

bool IsRectEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

}  // namespace

TMonitorSource SetMonitorSource(TMonitorSource source) {
  return std::exchange(g_monitorSource, source ? source : &plat::Displays);
}

TCursorSource SetCursorSource(TCursorSource source) {
  return std::exchange(g_cursorSource, source ? source : &plat::GetCursorPos);
}

// The constructor reads the monitors at once, so a replaced source must be set before the first
// call here or be followed by RefreshMonitors.
TScreen* GetScreen() {
  if (!g_screen) g_screen = new TScreen;
  return g_screen;
}

// The global is cleared before the object is freed, so it never points at a released screen; a
// later GetScreen builds a new one.
void ScreenDone() { TRefObject::Free(std::exchange(g_screen, nullptr)); }

int32_t KeepDisplayOnRequests() { return g_keepOnRequests; }

TScreen::TScreen() { RefreshMonitors(); }

std::vector<plat::DisplayInfo> TScreen::Read() { return g_monitorSource(); }

// Clearing the list ends the life of every pointer GetMonitor or MonitorFromRect gave out, so
// callers must not keep them across a refresh.
void TScreen::RefreshMonitors() {
  monitors_.clear();
  for (const plat::DisplayInfo& d : Read()) {
    TDisplayMonitor m;
    // The index equals the position in the list, which lets FindMonitorIndex pass it straight to
    // GetMonitor.
    m.Index = int32_t(monitors_.size());
    m.Bounds = {d.Left, d.Top, d.Right, d.Bottom};
    m.Work = {d.WorkLeft, d.WorkTop, d.WorkRight, d.WorkBottom};
    m.Primary = d.Primary;
    monitors_.push_back(m);
  }
}

const TDisplayMonitor* TScreen::GetMonitor(int32_t index) const {
  return index >= 0 && index < MonitorCount() ? &monitors_[size_t(index)] : nullptr;
}

void TScreen::GetScreenSize(int32_t& width, int32_t& height) {
  width = height = 0;
  for (const TDisplayMonitor& m : monitors_)
    if (m.Primary) {
      width = m.Bounds.Right - m.Bounds.Left;
      height = m.Bounds.Bottom - m.Bounds.Top;
    }
}

bool TScreen::GetWorkArea(TRect& rect) {
  for (const TDisplayMonitor& m : monitors_)
    if (m.Primary) {
      rect = m.Work;
      return true;
    }
  // Without a primary monitor the caller's rect is left untouched.
  return false;
}

// The caller's rect takes part in the union, so start from kEmptyRect to get the desktop alone.
// Monitors {0, 0, 1920, 1080} and {-1280, 0, 0, 1024} then give {-1280, 0, 1920, 1080}.
void TScreen::GetDesktopRect(TRect& rect) {
  if (monitors_.empty()) {
    rect = {0, 0, 0, 0};
    return;
  }
  for (const TDisplayMonitor& m : monitors_) {
    rect.Left = std::min(rect.Left, m.Bounds.Left);
    rect.Top = std::min(rect.Top, m.Bounds.Top);
    rect.Right = std::max(rect.Right, m.Bounds.Right);
    rect.Bottom = std::max(rect.Bottom, m.Bounds.Bottom);
  }
}

int32_t TScreen::FindMonitorIndex(const TRect& rect) {
  if (IsRectEmpty(rect)) return -1;
  int32_t best = -1, bestArea = -1;
  for (const TDisplayMonitor& m : monitors_) {
    int32_t w = std::min(rect.Right, m.Bounds.Right) - std::max(rect.Left, m.Bounds.Left);
    int32_t h = std::min(rect.Bottom, m.Bounds.Bottom) - std::max(rect.Top, m.Bounds.Top);
    // Both sides must be positive, since two negative ones would multiply to a positive area. For
    // {1800, 0, 2100, 100} over two monitors 1920 wide side by side, the areas are 12000 and
    // 18000, so the second wins.
    if (w > 0 && h > 0 && int32_t(int64_t(w) * h) > bestArea) {
      bestArea = int32_t(int64_t(w) * h);
      best = m.Index;
    }
  }
  return best;
}

const TDisplayMonitor* TScreen::MonitorFromRect(const TRect& rect) { return GetMonitor(FindMonitorIndex(rect)); }

int32_t TScreen::RefreshRate() {
  std::vector<plat::DisplayInfo> d = Read();
  return d.empty() ? 0 : d.front().RefreshRate;
}

int32_t TScreen::ColorDepth() {
  std::vector<plat::DisplayInfo> d = Read();
  return d.empty() ? 0 : d.front().BitsPerPixel;
}

void TScreen::PixelsPerInch(int32_t& dpiX, int32_t& dpiY) {
  // Zero marks the resolution as not read yet; once read it is reused, with 96 standing in when no
  // display is listed.
  if (dpiX_ == 0) {
    std::vector<plat::DisplayInfo> d = Read();
    dpiX_ = d.empty() ? 96 : d.front().DpiX;
    dpiY_ = d.empty() ? 96 : d.front().DpiY;
  }
  dpiX = dpiX_;
  dpiY = dpiY_;
}

TPoint TScreen::GetCursorPos() {
  // Preset so that a source that fails without writing gives (0, 0); its result is not looked at.
  TPoint p{0, 0};
  g_cursorSource(p.X, p.Y);
  return p;
}

void TScreen::SetKeepDisplayOn(bool on) {
  if (on == keepDisplayOn_) return;
  // Counted before the system answers, so refused requests count too. The flag below changes only
  // on success, which is what lets the next call through after a refusal.
  ++g_keepOnRequests;
  if (plat::SetDisplayKeptOn(on)) keepDisplayOn_ = on;
}

// Null is a normal argument here, as MonitorFromRect returns it when nothing overlaps.
void GetBoundsRect(const TDisplayMonitor* monitor, TRect& rect) { rect = monitor ? monitor->Bounds : kEmptyRect; }
void GetWorkRect(const TDisplayMonitor* monitor, TRect& rect) { rect = monitor ? monitor->Work : kEmptyRect; }
bool IsPrimary(const TDisplayMonitor* monitor) { return monitor && monitor->Primary; }

}  // namespace qel
