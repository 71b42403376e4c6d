/*
 * Does the arithmetic of drawing a form in software: rectangles, image placement, blending into a
 * 24-bit back buffer, tiling and fractional-edge fills. Init must have made a back buffer before a
 * fill or image leaves a mark, and images also need a dirty rectangle, because DrawImage clips to
 * it. An image goes from its placement to a clipped destination, then to a source bitmap in a
 * matching format, and last to one of two blends or a plain copy. The surface routines know
 * nothing of pixels and reduce their work to FillRect and DrawImageAt calls.
 */
#include "app/kvDrawers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/SysBilinearUtils.h"

namespace qel {

static constexpr const char* kUnitName = "kvDrawers";

// Null until an installer sets it, so the first installer saves null as its previous value and
// must test that before calling on.
TDrawerFactory DrawerFactoryHook = nullptr;

namespace {

// Right and bottom are exclusive, and crossed edges count as empty too, which is how
// kInvertedEmptyRect is recognised.
bool IsEmpty(const TRect& r) { return r.Left >= r.Right || r.Top >= r.Bottom; }

// In double: a float sum with 1000000 would keep only a sixteenth of a pixel.
int32_t Floor(double v) { return int32_t(std::trunc(v + 1000000.0) - 1000000.0); }
// Mirrors Floor: Ceil(1.25) is -Floor(-1.25) = 2. The shift by 1000000 makes truncation round
// down, which holds for Floor from -1000000 upwards and for Ceil up to 1000000.
int32_t Ceil(double v) { return -Floor(-v); }
int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

// Integer division rounding down, so that a grid reaches left of and above its anchor too.
int32_t FloorDiv(int32_t a, int32_t b) {
  // C++ division truncates towards zero, so a quotient with a remainder and unlike signs is one
  // too high: -1 / 16 gives 0 and becomes -1, while -16 / 16 stays -1.
  int32_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct Span {
  int32_t From, To, Coverage;
};

// The pixel spans of one axis with how much of each pixel the edge covers (256 is all).
std::vector<Span> AxisSpans(float start, float end) {
  // From 1.25 to 3.5 touches pixels 1 to 3 and gives {1,2,192}, {2,3,256}, {3,4,128}. Whole pixels
  // in between share one span.
  const int32_t first = Floor(start), last = Ceil(end);
  if (first >= last) return {};
  const int32_t covFirst = 256 - Round((double(start) - first) * 256.0);
  int32_t covLast = Round((double(end) - Floor(end)) * 256.0);
  // An end on a pixel boundary leaves no fraction, yet the last pixel is then fully covered.
  if (covLast == 0) covLast = 256;
  if (last - first == 1) {
    // Both edges fall in one pixel, so the uncovered parts add up: 1.25 to 1.5 gives 192 + 128 -
    // 256 = 64, a quarter.
    const int32_t c = covFirst + covLast - 256;
    if (c <= 0) return {};
    return {{first, last, c}};
  }
  std::vector<Span> spans{{first, first + 1, covFirst}};
  if (covLast >= 256) {
    if (last > first + 1) spans.push_back({first + 1, last, 256});
  } else {
    if (last - 1 > first + 1) spans.push_back({first + 1, last - 1, 256});
    spans.push_back({last - 1, last, covLast});
  }
  return spans;
}

// A blend must stay inside both bitmaps.
void CheckBlendRects(const TRect& dest, const TSysBitmap& target, const TSysBitmap& source, TPoint sp) {
  const int32_t w = dest.Right - dest.Left, h = dest.Bottom - dest.Top;
  QEL_ASSERT(dest.Left >= 0 && dest.Top >= 0 && dest.Right <= target.Width && dest.Bottom <= target.Height, "");
  QEL_ASSERT(sp.X >= 0 && sp.Y >= 0 && sp.X + w <= source.Width && sp.Y + h <= source.Height, "");
}

}  // namespace

TRect UnionRect(const TRect& a, const TRect& b) {
  // Without these tests the initial zero Dirty would pull each union to (0, 0): adding
  // {10,10,20,20} would give {0,0,20,20}.
  if (IsEmpty(b)) return a;
  if (IsEmpty(a)) return b;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  return IsEmpty(r) ? kInvertedEmptyRect : r;
}

// ---- draw parameters ----------------------------------------------------------------------------

void InitDrawParams(TDrawParams& params) { params = TDrawParams{}; }

void FreeDrawParamsCache(TDrawParams& params) { params.Cache.reset(); }

void SetDrawMatrix(TDrawParams& params, TFloatPoint axisX, TFloatPoint axisY) {
  params.AxisX = axisX;
  params.AxisY = axisY;
  // Kind is derived here, and drawing and bounds choose their path by it, so axes changed directly
  // would leave it stale. Axes (2,0), (0,2) give 1; (0,1), (-1,0) give 2.
  const bool straight = std::fabs(axisX.Y) < 1e-6f && std::fabs(axisY.X) < 1e-6f;
  const bool unit = std::fabs(axisX.X - 1.0f) < 1e-6f && std::fabs(axisY.Y - 1.0f) < 1e-6f;
  params.Kind = straight ? (unit ? 0 : 1) : 2;
}

void ResetDrawMatrix(TDrawParams& params) { SetDrawMatrix(params, {1.0f, 0.0f}, {0.0f, 1.0f}); }

void OffsetDrawParams(TDrawParams& params, float dx, float dy) {
  params.Origin.X += dx;
  params.Origin.Y += dy;
}

TRect TransformSizeBounds(const TDrawParams& p, int32_t w, int32_t h) {
  const double x = p.Origin.X, y = p.Origin.Y;
  switch (p.Kind) {
    case 0: return {Floor(x), Floor(y), Ceil(x + w), Ceil(y + h)};
    case 1: {
      // A negative scale puts the far edge before the origin, hence min and max: x = 100, w = 50,
      // scale -1 covers 50 to 100.
      const double x2 = x + w * double(p.AxisX.X), y2 = y + h * double(p.AxisY.Y);
      return {Floor(std::min(x, x2)), Floor(std::min(y, y2)), Ceil(std::max(x, x2)), Ceil(std::max(y, y2))};
    }
    default: {
      // The four transformed corners; a linear transform has its extremes there, so their minimum
      // and maximum bound the image.
      const double xs[4] = {x, x + w * double(p.AxisX.X), x + h * double(p.AxisY.X),
                            x + w * double(p.AxisX.X) + h * double(p.AxisY.X)};
      const double ys[4] = {y, y + w * double(p.AxisX.Y), y + h * double(p.AxisY.Y),
                            y + w * double(p.AxisX.Y) + h * double(p.AxisY.Y)};
      return {Floor(*std::min_element(xs, xs + 4)), Floor(*std::min_element(ys, ys + 4)),
              Ceil(*std::max_element(xs, xs + 4)), Ceil(*std::max_element(ys, ys + 4))};
    }
  }
}

// ---- drawers ------------------------------------------------------------------------------------

void TDevDrawer::Init(TWindowHandle owner, const TRect& bounds) {
  Owner = owner;
  Origin = {bounds.Left, bounds.Top};
  Size = {bounds.Right - bounds.Left, bounds.Bottom - bounds.Top};
}

void TDevDrawer::EndDraw(TRect& rect) {
  rect = Dirty;
  Dirty = {0, 0, 0, 0};
}

// The channel order stays the same, so the blend loops can pair source and target bytes by index.
TPixelFormat* AlphaFormatOf(TPixelFormat* format) {
  if (format == pfR8G8B8) return pfA8R8G8B8;
  if (format == pfB8G8R8) return pfA8B8G8R8;
  AssertFailed("Usupported Pixel Format", kUnitName, 52);
}

void TSysDevDrawer::Dispose() {
  BackBuffer.reset();
  inherited::Dispose();
}

void TSysDevDrawer::Init(TWindowHandle owner, const TRect& bounds) {
  const TPoint origin{bounds.Left, bounds.Top};
  const TPoint size{bounds.Right - bounds.Left, bounds.Bottom - bounds.Top};
  // Must be compared before the inherited Init overwrites Origin and Size.
  const bool same = origin == Origin && size == Size;
  TDevDrawer::Init(owner, bounds);
  if (same) return;
  BackBuffer.reset();
  if (size.X < 1 || size.Y < 1) return;
  BackBuffer = CreateBackBuffer(size.X, size.Y);
  if (BackBuffer && BackBuffer->PixelFormat != pfR8G8B8 && BackBuffer->PixelFormat != pfB8G8R8) {
    // Dropped before the assertion, so that the drawer never keeps a buffer whose pixels its
    // three-byte steps would misread.
    BackBuffer.reset();
    AssertFailed("Usupported Pixel Format", kUnitName, 137);
  }
}

void TSysDevDrawer::FillRect(const TRect& rect, uint32_t color) {
  if (!BackBuffer) return;
  const uint32_t alpha = color >> 24;
  if (alpha == 255) {
    BackBuffer->FillRect(rect, color);
    return;
  }
  if (alpha == 0 || BackBuffer->PixelFormat != pfR8G8B8) return;
  // The loop below writes through raw row pointers, so the clip to the buffer has to come first.
  const TRect r = IntersectRect(rect, BackBuffer->BoundsRect());
  if (IsEmpty(r)) return;
  const int32_t c[3] = {int32_t(color & 0xFF), int32_t((color >> 8) & 0xFF), int32_t((color >> 16) & 0xFF)};
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* p = BackBuffer->Row8(y) + size_t(r.Left) * 3;
    for (int32_t x = r.Left; x < r.Right; ++x)
      for (int k = 0; k < 3; ++k, ++p) *p = uint8_t(*p + int32_t(alpha) * (c[k] - *p) / 256);
  }
}

void TSysDevDrawer::DrawImage(TImage* image, const TRect& visible, TDrawParams& params) {
  if (!BackBuffer || !image || !image->Store) return;
  int32_t x = Round(params.Origin.X), y = Round(params.Origin.Y);
  int32_t w = image->Params.Size.X, h = image->Params.Size.Y;
  if (params.Kind != 0) {
    w = Round(w * double(params.AxisX.X));
    h = Round(h * double(params.AxisY.Y));
  }
  if (w == 0 || h == 0) return;
  // A negative size places the image on the other side of its origin.
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  const TRect dest = IntersectRect(IntersectRect({x, y, x + w, y + h}, visible), Dirty);
  if (IsEmpty(dest)) return;
  // Where the clipped destination starts within the placed image: x = 50 and dest.Left = 60 skip
  // 10 source columns.
  const TPoint sourcePos{dest.Left - x, dest.Top - y};
  TBitmapStore* store = image->Store.get();
  const bool alpha = store->Params.PixelFormat && store->Params.PixelFormat->HasAlpha;
  TPixelFormat* format = alpha ? AlphaFormatOf(BackBuffer->PixelFormat) : BackBuffer->PixelFormat;
  const ClassInfo* sysClass = &TSysBitmap::StaticClassInfo();
  TSysBitmap* source = nullptr;
  if (params.Kind != 0) {
    // An empty cache, or one holding another class, gives null and is replaced by a fresh tag.
    auto* tag = As<TSysImageTag>(params.Cache.get());
    if (!tag) {
      params.Cache = MakeRef<TSysImageTag>();
      tag = static_cast<TSysImageTag*>(params.Cache.get());
    }
    // Images are compared by address. The tag holds a reference, so that address cannot pass to
    // another image while the copy is cached.
    if (tag->Image.get() != image || !tag->Bitmap || tag->Bitmap->Width != w || tag->Bitmap->Height != h ||
        tag->Bitmap->PixelFormat != format) {
      tag->Image = Ref<TImage>::Share(image);
      Ref<TSysDirectWrapper> scaled = CreateDirectSysBitmap(w, h, format);
      ResizeBilinear(scaled.get(), store->GetBitmap(0, format, sysClass));
      tag->Bitmap = std::move(scaled);
    }
    source = tag->Bitmap.get();
  } else {
    source = As<TSysBitmap>(store->GetBitmap(0, format, sysClass));
  }
  if (!source) return;
  // Full opacity becomes 256, not 255, which lets the plain copy below be chosen for opaque
  // images.
  const int32_t a = Round(double(params.Opacity) * 256.0);
  if (alpha)
    BlendAlpha(dest, source, sourcePos, a);
  else if (a < 256)
    BlendOpacity(dest, source, sourcePos, a);
  else
    BackBuffer->CopyRect(dest, source, sourcePos, 0);
}

void TSysDevDrawer::BlendAlpha(const TRect& dest, const TSysBitmap* source, TPoint sp, int32_t a) {
  const int32_t w = dest.Right - dest.Left, h = dest.Bottom - dest.Top;
  CheckBlendRects(dest, *BackBuffer, *source, sp);
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* s = source->Row8(sp.Y + row) + size_t(sp.X) * 4;
    uint8_t* d = BackBuffer->Row8(dest.Top + row) + size_t(dest.Left) * 3;
    for (int32_t col = 0; col < w; ++col, s += 4, d += 3) {
      // Pixel alpha times overall opacity: 200 at a = 128 gives 100. The source colour is weighted
      // by it here, so it is expected not to be premultiplied.
      const int32_t sa = a > 255 ? s[3] : s[3] * a / 256;
      if (sa < 1) continue;
      for (int k = 0; k < 3; ++k) d[k] = uint8_t(d[k] + sa * (s[k] - d[k]) / 256);
    }
  }
}

void TSysDevDrawer::BlendOpacity(const TRect& dest, const TSysBitmap* source, TPoint sp, int32_t a) {
  const int32_t w = dest.Right - dest.Left, h = dest.Bottom - dest.Top;
  CheckBlendRects(dest, *BackBuffer, *source, sp);
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* s = source->Row8(sp.Y + row) + size_t(sp.X) * 3;
    uint8_t* d = BackBuffer->Row8(dest.Top + row) + size_t(dest.Left) * 3;
    // One weight serves all channels, so the row is treated as w * 3 bytes. Differences are
    // signed: 200 towards 100 at a = 64 gives 175.
    for (int32_t k = 0; k < w * 3; ++k) d[k] = uint8_t(d[k] + a * (s[k] - d[k]) / 256);
  }
}

// ---- surfaces -----------------------------------------------------------------------------------

uint32_t ScaleAlpha(uint32_t color, int32_t n) {
  if (n >= 256) return color;
  // Alpha 0x80 at n = 128 becomes 0x40; a negative n counts as 0, and the colour bits stay.
  const uint32_t a = (color >> 24) * uint32_t(std::max(n, 0)) / 256;
  return (color & 0x00FFFFFFu) | (a << 24);
}

void TDrawSurface::TileImage(TImage* image, const TRect& rect, TPoint anchor) {
  if (!image) return;
  const int32_t w = image->Params.Size.X, h = image->Params.Size.Y;
  // A zero size would divide by zero in FloorDiv and keep the loops from advancing.
  if (w <= 0 || h <= 0) return;
  // Starts on the grid line at or before the edge: anchor 10, height 16, top 0 gives 10 - 16 = -6.
  // The clip trims the overhang.
  for (int32_t y = anchor.Y + h * FloorDiv(rect.Top - anchor.Y, h); y < rect.Bottom; y += h)
    for (int32_t x = anchor.X + w * FloorDiv(rect.Left - anchor.X, w); x < rect.Right; x += w)
      DrawImageAt(image, rect, x, y);
}

void TDrawSurface::FillRectF(float left, float top, float right, float bottom, uint32_t color) {
  // Spans of an axis do not overlap, so no pixel is blended twice. Coverages multiply at corners:
  // alpha 255 with two half-covered edges goes to 127, then 63.
  const std::vector<Span> columns = AxisSpans(left, right);
  if (columns.empty()) return;
  for (const Span& row : AxisSpans(top, bottom))
    for (const Span& col : columns)
      FillRect({col.From, row.From, col.To, row.To}, ScaleAlpha(ScaleAlpha(color, col.Coverage), row.Coverage));
}

}  // namespace qel
