// Where a form goes on the monitors: the default rectangle on the primary work area, centring in
// a rectangle, and bringing a form that sticks out of the monitors back onto one. The arithmetic
// of the form services' placement operations, which read the bounds, ask here and write the
// answer back. Monitors come from the process screen. UI thread only.
#pragma once

#include "foundation/kvFloatTypes.h"

namespace qel {

// The middle 70 % of the work area's width and 80 % of its height.
TRect DefaultFormBounds(const TRect& workArea);
// The bounds' size centred in r (halves truncated towards zero); an empty r means the primary
// monitor's work area. Unchanged when there is no monitor.
TRect CenterBoundsInRect(const TRect& bounds, const TRect& r);
// Bounds that lie wholly on one monitor's work area stay. Otherwise the monitor sharing the most
// with them wins (the first on ties): with center they are centred on its work area; without,
// each axis on which they are at least as large as the work area is centred and each other axis
// is pushed back inside. Sharing nothing with any monitor, they are centred on the primary one.
TRect FitBoundsToMonitors(const TRect& bounds, bool center);

}  // namespace qel
