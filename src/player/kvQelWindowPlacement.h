// The window a show asks for and where it goes: the show's window options (each read in this one
// place, with one default), the frame period that follows the display's refresh rate, and the
// placement of the player window on a monitor. UI thread only.
#pragma once

#include <cstdint>

#include "app/zuScreen.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvIni.h"

namespace qel {

enum class TWindowMode : uint8_t { FullScreen = 0, Bordered = 1, Borderless = 2 };

struct TWindowRequest {
  int32_t Width = 0;
  int32_t Height = 0;
  TWindowMode Mode = TWindowMode::FullScreen;
};

// The window keys of a show's "Main" section.
struct TShowWindowOptions {
  // "opt_hidecursor": 0 never hide the pointer, 1 hide it for good, 2 hide it while it rests.
  int32_t HideCursor = 0;
  // "opt_hidecursor" 2: the rest in ms before it hides ("opt_hc2_hideinterval" seconds).
  int32_t HideIntervalMs = 0;
  // "opt_scr_full" as read (1 full screen, 0 a window with a border unless "opt_withoutborder").
  int32_t FullScreenKey = 1;
  bool WithoutBorder = true;
  // "opt_scr_width" x "opt_scr_height": the show's design size, the size of its window.
  int32_t Width = 1920;
  int32_t Height = 1080;
  // "opt_fcp": a double click toggles full screen (and the navigation panel may show).
  bool FullScreenControl = false;

  // Full screen at the screen's size for "opt_scr_full" 1; otherwise the design size, with a
  // border only for "opt_scr_full" 0 without "opt_withoutborder".
  TWindowRequest Request(int32_t screenWidth, int32_t screenHeight) const;
};

// A nil description reads every default.
TShowWindowOptions ReadShowWindowOptions(TIniList* description);

// 15 ms up to 60 Hz (and for an unknown rate); above, 1000 / rate - 1, at least 1.
int32_t FramePeriodMs(int32_t refreshRate);

// The area the window goes into: every monitor with desktopAlign; else the monitor the 1-based
// display switch names when it exists; else the primary one (index 0 when none says so).
TRect WindowArea(TScreen& screen, int32_t display, bool desktopAlign);
// The window's bounds (its client size plus border) for a request: full screen fills the area; a
// window keeps the asked size unless it does not fit, when it shrinks to fit keeping its aspect.
// Centred in the area. A request without a size counts as one for the whole area.
TRect PlaceWindow(const TRect& area, const TWindowRequest& request, int32_t borderWidth, int32_t borderHeight);
// Full screen takes the monitor the window is on: a window whose bounds do not meet the target
// first moves there, keeping its size, centred on the target. False (nothing to move) when the
// bounds meet the target.
bool MoveBeforeFullScreen(const TRect& bounds, const TRect& target, TRect& moved);

}  // namespace qel
