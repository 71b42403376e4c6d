/*
 * Reads a show's window options, turns them into a request, and computes where a window of that
 * request goes on the screen. PlaceWindow fits the request into an area such as WindowArea finds,
 * and MoveBeforeFullScreen brings a window over to another monitor first. No state is kept between
 * calls; each result depends on the arguments and, for WindowArea, on the screen's monitors.
 */
#include "player/kvQelWindowPlacement.h"

#include <algorithm>
#include <cmath>

#include "slides/kvQelSource.h"

namespace qel {

TWindowRequest TShowWindowOptions::Request(int32_t screenWidth, int32_t screenHeight) const {
  if (FullScreenKey == 1) return {screenWidth, screenHeight, TWindowMode::FullScreen};
  const bool bordered = FullScreenKey == 0 && !WithoutBorder;
  // A key other than 0 or 1, such as 2, gives a borderless window whatever "opt_withoutborder"
  // says.
  return {Width, Height, bordered ? TWindowMode::Bordered : TWindowMode::Borderless};
}

TShowWindowOptions ReadShowWindowOptions(TIniList* description) {
  TIniList* main = TIniList::FindSection(description, u"Main");
  auto integer = [main](UStringView key, int32_t def) { return TIniItem::GetInt(TIniList::FindKey(main, key), def); };
  TShowWindowOptions o;
  // Each option passes its own initial value as the default, so the defaults stay in the struct.
  o.HideCursor = integer(u"opt_hidecursor", o.HideCursor);
  o.HideIntervalMs = integer(u"opt_hc2_hideinterval", 0) * 1000;
  o.FullScreenKey = integer(u"opt_scr_full", o.FullScreenKey);
  o.WithoutBorder = TIniList::ReadBool(main, u"opt_withoutborder", o.WithoutBorder);
  const TPoint design = ReadDesignSize(main);
  o.Width = design.X;
  o.Height = design.Y;
  o.FullScreenControl = TIniList::ReadBool(main, u"opt_fcp", o.FullScreenControl);
  return o;
}

int32_t FramePeriodMs(int32_t refreshRate) {
  if (refreshRate <= 60) return 15;
  // 144 Hz gives 1000 / 144 = 6, less 1 = 5 ms. At 1000 Hz the subtraction gives 0, which the
  // lower bound raises to 1.
  return std::max(1000 / refreshRate - 1, 1);
}

TRect WindowArea(TScreen& screen, int32_t display, bool desktopAlign) {
  TRect area{};
  if (desktopAlign) {
    screen.GetDesktopRect(area);
    return area;
  }
  const int32_t count = screen.MonitorCount();
  int32_t index = 0;
  if (display >= 1 && display <= count) {
    index = display - 1;
  } else {
    // Index 0 needs no test, being the fallback already. This also catches a display number out of
    // range, such as 3 with two monitors.
    for (int32_t i = count - 1; i >= 1; --i)
      if (IsPrimary(screen.GetMonitor(i))) {
        index = i;
        break;
      }
  }
  GetBoundsRect(screen.GetMonitor(index), area);
  return area;
}

TRect PlaceWindow(const TRect& area, const TWindowRequest& request, int32_t borderWidth, int32_t borderHeight) {
  const int32_t areaWidth = area.Right - area.Left;
  const int32_t areaHeight = area.Bottom - area.Top;
  int32_t width = request.Width, height = request.Height;
  if (request.Mode == TWindowMode::FullScreen || width <= 0 || height <= 0) {
    width = areaWidth;
    height = areaHeight;
    // Without a border the bounds match the area exactly. Taking the area's size also keeps a zero
    // width or height out of the divisions below.
    borderWidth = borderHeight = 0;
  }
  if (width + borderWidth > areaWidth || height + borderHeight > areaHeight) {
    // The border does not scale, so it comes off the area first, and the smaller ratio fits both
    // ways. A 1920 x 1080 client with a 16 x 39 border in a 1920 x 1080 area gets s = 1041 / 1080,
    // so 1851 x 1041, and 1867 x 1080 with its border.
    const double s = std::min(double(areaHeight - borderHeight) / height, double(areaWidth - borderWidth) / width);
    width = int32_t(std::nearbyint(width * s));
    height = int32_t(std::nearbyint(height * s));
  }
  const int32_t outerWidth = width + borderWidth, outerHeight = height + borderHeight;
  const int32_t left = area.Left + (areaWidth - outerWidth) / 2;
  const int32_t top = area.Top + (areaHeight - outerHeight) / 2;
  return {left, top, left + outerWidth, top + outerHeight};
}

bool MoveBeforeFullScreen(const TRect& bounds, const TRect& target, TRect& moved) {
  // Edges that only touch do not meet: bounds from 1920 to 2720 beside a target from 0 to 1920
  // compare 1920 < 1920, so the window moves, to left (0 + 1920 - 800) / 2 = 560.
  const bool meet = std::max(bounds.Left, target.Left) < std::min(bounds.Right, target.Right) &&
                    std::max(bounds.Top, target.Top) < std::min(bounds.Bottom, target.Bottom);
  if (meet) return false;
  const int32_t w = bounds.Right - bounds.Left, h = bounds.Bottom - bounds.Top;
  const int32_t left = (target.Left + target.Right - w) / 2, top = (target.Top + target.Bottom - h) / 2;
  moved = {left, top, left + w, top + h};
  return true;
}

}  // namespace qel
