// Display facts: the monitors with their bounds and work areas, the monitor that best covers a
// rectangle, the desktop, refresh rate, colour depth, resolution and the keep-display-on request.
// UI thread only.
#pragma once

#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "platform/win/win.h"

namespace qel {

// Unites with any rectangle to that rectangle.
constexpr TRect kEmptyRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// One monitor as it was when the list was read.
struct TDisplayMonitor {
  int32_t Index = 0;
  TRect Bounds{};
  TRect Work{};
  bool Primary = false;
};

// Where the monitor list comes from: the window stand-in, or a list a test injects.
using TMonitorSource = std::vector<plat::DisplayInfo> (*)();
TMonitorSource SetMonitorSource(TMonitorSource source);
// Where the cursor position comes from: the window stand-in, or a position a test sets.
using TCursorSource = bool (*)(int32_t& x, int32_t& y);
TCursorSource SetCursorSource(TCursorSource source);

class TScreen : public TRefObject {
  QEL_CLASS(TScreen, TRefObject)
  TScreen();

  void RefreshMonitors();
  int32_t MonitorCount() const { return int32_t(monitors_.size()); }
  const TDisplayMonitor* GetMonitor(int32_t index) const;
  // The primary screen's size and work area; false when there is no monitor.
  void GetScreenSize(int32_t& width, int32_t& height);
  bool GetWorkArea(TRect& rect);
  // Unites rect with every monitor; (0, 0, 0, 0) when there are none.
  void GetDesktopRect(TRect& rect);
  // The monitor with the largest share of the rectangle (ties to the earlier); nil for an empty
  // rectangle or one outside every monitor.
  const TDisplayMonitor* MonitorFromRect(const TRect& rect);
  int32_t FindMonitorIndex(const TRect& rect);
  int32_t RefreshRate();
  int32_t ColorDepth();
  void PixelsPerInch(int32_t& dpiX, int32_t& dpiY);
  double ScaleFactor() const { return 1.0; }
  TPoint GetCursorPos();
  // Asks again only when the state changes; a refused request is tried again next time.
  void SetKeepDisplayOn(bool on);
  bool KeepDisplayOn() const { return keepDisplayOn_; }

 private:
  std::vector<plat::DisplayInfo> Read();

  bool keepDisplayOn_ = false;
  std::vector<TDisplayMonitor> monitors_;
  int32_t dpiX_ = 0, dpiY_ = 0;
};

TScreen* GetScreen();

// A nil monitor gives the empty rectangle.
void GetBoundsRect(const TDisplayMonitor* monitor, TRect& rect);
void GetWorkRect(const TDisplayMonitor* monitor, TRect& rect);
bool IsPrimary(const TDisplayMonitor* monitor);

// Keep-display-on requests that reached the system, for tests.
int32_t KeepDisplayOnRequests();

void ScreenDone();

}  // namespace qel
