// Mouse cursors by the program's ids (system shapes, hidden, and registered ones from names or
// pictures), the per-pixel-alpha layer of a window and the dark title bar. UI thread only: the
// cursor table and its name cache are not locked.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/SysBitmap.h"
#include "platform/win/win.h"

namespace qel {

class TImage;

// Cursor ids: -1 hidden, 0 and unknown ids the arrow, 1..9 the system shapes, 1000 and up
// registered cursors.
enum : int32_t {
  kCursorNone = -1, kCursorArrow = 0, kCursorSizeWE = 1, kCursorSizeNS = 2, kCursorIBeam = 3, kCursorHand = 4,
  kCursorCross = 5, kCursorSizeNESW = 6, kCursorSizeNWSE = 7, kCursorSizeAll = 8, kCursorWait = 9,
  kFirstRegisteredCursor = 1000,
};

// The cursor of an id; a registered id outside the table gives the arrow, -1 nullptr.
plat::CursorHandle CursorHandle(int32_t id);
// Shows the cursor of the id (hides it for -1); false when there is no such cursor to show.
bool SetCursorById(int32_t id);
// Has the window under the mouse, when it is ours, set its cursor again (WM_SETCURSOR).
void RefreshCursor();
// The cached id of a name loaded before; else "@name" (a cursor resource, of which the program
// has none) or a picture file whose top left is the hot spot. 0 on failure.
int32_t LoadCursorByName(const UString& name);
// A cursor from level 0 of the image; 0 on failure.
int32_t CreateCursorFromImage(TImage* image, TPoint hotSpot);
// Destroys the cursors made here and empties the table and the name cache.
void ClearCursors();
int32_t RegisteredCursorCount();

// The hooks through which platform-neutral code asks for cursors; they answer 0 until the cursor
// unit has started.
using TCursorFromNameProc = int32_t (*)(const UString& name);
using TCursorFromImageProc = int32_t (*)(TImage* image, TPoint hotSpot);
extern TCursorFromNameProc CursorFromNameHook;
extern TCursorFromImageProc CursorFromImageHook;

// The face of a layered window: the bitmap's pixels as 0xAARRGGBB with every alpha scaled by
// alpha / 256 (0..256; 256 keeps the bitmap's own) and the colours of pixels below 255 then
// premultiplied by it, both rounding down. Empty for a missing or empty bitmap.
std::vector<uint32_t> LayeredWindowPixels(const TBitmap* bitmap, int32_t alpha);
// Marks the window layered (and click-through when asked) on top of its other extended style
// bits, then shows the bitmap through LayeredWindowPixels as its per-pixel-alpha face, sized to
// the bitmap. False when the window does not exist, or (the style set all the same) when it was
// not made for per-pixel alpha (plat::HasPerPixelAlpha).
bool SetLayeredAlpha(plat::WindowId window, const TBitmap* bitmap, int32_t alpha, bool clickThrough);
// No window manager here takes the request: always false.
bool SetDarkTitleBar(plat::WindowId window, bool on);

void CursorsInit();
void CursorsDone();

}  // namespace qel
