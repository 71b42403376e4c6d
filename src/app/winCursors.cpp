/*
 * Turns cursor ids into platform cursors and shows them. Ids from 1000 up index a table filled
 * from picture files or images; a name cache lets a file be loaded once, and ClearCursors empties
 * table and cache together. CursorsInit puts the two registering functions into the hooks, which
 * answer 0 before that. The same conversion of a bitmap to ARGB pixels also feeds the
 * per-pixel-alpha face of layered windows.
 */
#include "app/winCursors.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/kvImage.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

static constexpr const char* kUnitName = "winCursors";

TCursorFromNameProc CursorFromNameHook = [](const UString&) { return int32_t(0); };
TCursorFromImageProc CursorFromImageHook = [](TImage*, TPoint) { return int32_t(0); };

namespace {

constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr int64_t HTCLIENT = 1;

struct CursorEntry {
  plat::CursorHandle Handle = nullptr;
  bool Destroy = false;
};

std::vector<CursorEntry> g_table;
std::unordered_map<UString, int32_t> g_names;
TCursorFromNameProc g_previousNameHook = nullptr;
TCursorFromImageProc g_previousImageHook = nullptr;

// The id is the entry's index plus 1000: the first cursor gets 1000, the third 1002. Entries are
// never removed singly, so an id stays valid until ClearCursors.
int32_t AddCursor(plat::CursorHandle handle, bool destroy) {
  // Capacity 16 at first, doubled whenever full.
  if (g_table.capacity() == 0) g_table.reserve(16);
  if (g_table.size() == g_table.capacity()) g_table.reserve(g_table.capacity() * 2);
  QEL_ASSERT(g_table.size() < g_table.capacity(), "");
  g_table.push_back({handle, destroy});
  return int32_t(g_table.size() - 1) + kFirstRegisteredCursor;
}

// The pixels as 0xAARRGGBB, rows top down; a format other than the working 32-bit one is
// converted first.
std::vector<uint32_t> ArgbPixels(const TBitmap* bitmap) {
  // Holds the converted copy until the function returns; without it bitmap would point at a freed
  // object after the block.
  Ref<TBitmap> converted;
  if (bitmap->PixelFormat != pfA8R8G8B8) {
    converted = TBitmap::CreateCopy(const_cast<TBitmap*>(bitmap), pfA8R8G8B8, nullptr, {});
    bitmap = converted.get();
  }
  std::vector<uint32_t> argb(size_t(bitmap->Width) * size_t(bitmap->Height));
  std::vector<TFColorA> row(size_t(bitmap->Width));
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    bitmap->GetPixels32(row, 0, 0, y, bitmap->Width);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      const TFColorA& c = row[size_t(x)];
      argb[size_t(y) * size_t(bitmap->Width) + size_t(x)] =
          (uint32_t(c.A) << 24) | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
    }
  }
  return argb;
}

plat::CursorHandle CursorOfBitmap(const TBitmap* bitmap, TPoint hotSpot) {
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;
  const std::vector<uint32_t> argb = ArgbPixels(bitmap);
  return plat::CreateColorCursor(argb.data(), bitmap->Width, bitmap->Height, hotSpot.X, hotSpot.Y);
}

}  // namespace

plat::CursorHandle CursorHandle(int32_t id) {
  using K = plat::SystemCursorKind;
  if (id == kCursorNone) return nullptr;
  // The id is cast straight to the platform's kind, so ids 1 to 9 must keep the same numbers as
  // SystemCursorKind.
  if (id >= 1 && id <= 9) return plat::SystemCursor(K(id));
  if (id >= kFirstRegisteredCursor && size_t(id - kFirstRegisteredCursor) < g_table.size())
    return g_table[size_t(id - kFirstRegisteredCursor)].Handle;
  return plat::SystemCursor(K::Arrow);
}

bool SetCursorById(int32_t id) {
  plat::CursorHandle handle = CursorHandle(id);
  // A null handle matches a cursor that is already hidden, but that counts as success only when
  // hiding was asked for; for another id a null handle means failure and the shown cursor stays.
  if (handle == plat::GetCursor() && (handle || id == kCursorNone)) return true;
  if (!handle && id != kCursorNone) return false;
  return plat::SetCursor(handle);
}

void RefreshCursor() {
  int32_t x, y;
  if (!plat::GetCursorPos(x, y)) return;
  plat::WindowId window = plat::WindowFromPoint(x, y);
  if (!window) return;
  int32_t cx, cy, cw, ch;
  int64_t hit = 0;  // outside the client area: the frame's own cursors
  if (plat::GetClientOrigin(window, cx, cy) && plat::GetClientSize(window, cw, ch) && x >= cx && y >= cy &&
      x < cx + cw && y < cy + ch)
    hit = HTCLIENT;
  plat::SendMessage(window, WM_SETCURSOR, window, hit & 0xFFFF);
}

// Only successes enter the cache: a name that failed is tried again on the next call.
int32_t LoadCursorByName(const UString& name) {
  if (auto it = g_names.find(name); it != g_names.end()) return it->second;
  plat::CursorHandle handle = nullptr;
  if (name.size() > 1 && name[0] == u'@') {
    // The executable carries no cursor resources.
  } else if (!name.empty()) {
    try {
      Ref<TImage> image = LoadImageFromFile(name);
      if (image && image->Store) handle = CursorOfBitmap(image->Store->GetBitmap(0, pfA8R8G8B8, nullptr), {0, 0});
    } catch (const std::exception&) {
      handle = nullptr;
    }
  }
  if (!handle) return 0;
  const int32_t id = AddCursor(handle, true);
  g_names[name] = id;
  return id;
}

int32_t CreateCursorFromImage(TImage* image, TPoint hotSpot) {
  if (!image || !image->Store) return 0;
  plat::CursorHandle handle = CursorOfBitmap(image->Store->GetBitmap(0, pfA8R8G8B8, nullptr), hotSpot);
  return handle ? AddCursor(handle, true) : 0;
}

void ClearCursors() {
  for (const CursorEntry& e : g_table)
    if (e.Destroy) plat::DestroyCursor(e.Handle);
  // Ids given out earlier now yield the arrow, until new registrations start again at 1000 and
  // take the same numbers.
  g_table.clear();
  g_table.shrink_to_fit();
  g_names.clear();
}

int32_t RegisteredCursorCount() { return int32_t(g_table.size()); }

std::vector<uint32_t> LayeredWindowPixels(const TBitmap* bitmap, int32_t alpha) {
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return {};
  std::vector<uint32_t> pixels = ArgbPixels(bitmap);
  const uint32_t scale = uint32_t(std::clamp(alpha, 0, 256));
  for (uint32_t& p : pixels) {
    // With alpha 128 an opaque pixel gets 255 * 128 / 256 = 127, and a red of 200 then becomes 200
    // * 127 / 256 = 99. A result of 255 needs an opaque pixel and a scale of 256, so the other
    // branch leaves the colours as they are.
    const uint32_t a = (p >> 24) * scale / 256;
    if (a < 255) {
      const uint32_t r = ((p >> 16) & 0xFF) * a / 256, g = ((p >> 8) & 0xFF) * a / 256, b = (p & 0xFF) * a / 256;
      p = (a << 24) | (r << 16) | (g << 8) | b;
    } else {
      p = (a << 24) | (p & 0xFFFFFF);
    }
  }
  return pixels;
}

bool SetLayeredAlpha(plat::WindowId window, const TBitmap* bitmap, int32_t alpha, bool clickThrough) {
  if (!plat::IsWindow(window)) return false;
  // Added to the window's bits: replacing them would drop its level and the rest.
  uint32_t ex = plat::GetWindowExStyle(window) | plat::kExLayered;
  if (clickThrough) ex |= plat::kExTransparent;
  if (!plat::SetWindowExStyle(window, ex)) return false;
  const std::vector<uint32_t> pixels = LayeredWindowPixels(bitmap, alpha);
  // The pixels are empty for a null bitmap too, so this test must come before bitmap is read for
  // its size.
  return !pixels.empty() && plat::PresentPremultiplied(window, pixels.data(), bitmap->Width, bitmap->Height);
}

bool SetDarkTitleBar(plat::WindowId, bool) { return false; }

void CursorsInit() {
  // The earlier hooks are kept for CursorsDone; a second start without a stop between would save
  // these functions as their own predecessors.
  g_previousNameHook = std::exchange(CursorFromNameHook, &LoadCursorByName);
  g_previousImageHook = std::exchange(CursorFromImageHook, &CreateCursorFromImage);
}

void CursorsDone() {
  ClearCursors();
  if (g_previousNameHook) CursorFromNameHook = g_previousNameHook;
  if (g_previousImageHook) CursorFromImageHook = g_previousImageHook;
}

}  // namespace qel
