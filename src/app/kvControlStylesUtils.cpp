/*
 * Hands out views, each standing for one size of a generator's picture, and paints the boxes
 * behind them. GetView finds a live view in a hash chain or links a new one; the chains hold bare
 * pointers, so a view takes itself out when its last reference goes, and a dying generator cuts
 * its views loose. The picture is made late: drawing and pixel hit tests go through GetImage,
 * which calls Render at most once.
 */
#include "app/kvControlStylesUtils.h"

#include <algorithm>
#include <cmath>

#include "app/kvDrawers.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/kvRasterizerUtils.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvControlStylesUtils";

// One render at a time on the UI thread, so every box generator can paint through one helper.
Ref<TRasterHelper> g_raster;

TRasterHelper& SharedRaster() {
  if (!g_raster) g_raster = MakeRef<TRasterHelper>();
  return *g_raster;
}

// The sum is taken in 64 bits, so two large sizes cannot overflow it. Different sizes share
// buckets: 100 x 20 and 20 x 100 both add up to 120 and land in 56, so a search must still compare
// both sides.
int32_t BucketOf(int32_t width, int32_t height) {
  return static_cast<int32_t>((int64_t(width) + int64_t(height)) % kStageBucketCount);
}

uint8_t AlphaOf(TColor32 c) { return uint8_t(c >> 24); }

}  // namespace

Ref<TStageView> TStageGenerator::GetView(int32_t width, int32_t height) {
  TStageView*& head = Buckets[BucketOf(width, height)];
  for (TStageView* v = head; v; v = v->NextView)
    if (v->Width == width && v->Height == height) return Ref<TStageView>::Share(v);
  Ref<TStageView> view = NewView(width, height);
  view->NextView = head;
  head = view.get();
  return view;
}

Ref<TStageView> TStageGenerator::NewView(int32_t width, int32_t height) {
  return MakeRef<TStageView>(this, width, height);
}

void TStageGenerator::Dispose() {
  for (TStageView*& head : Buckets) {
    while (TStageView* v = head) {
      head = v->NextView;
      // With Generator nil the view's own Dispose skips the unlinking, and GetImage keeps
      // answering what was rendered before, or nil.
      v->Generator = nullptr;
      v->NextView = nullptr;
    }
  }
  inherited::Dispose();
}

Ref<TStageView> TBoxGenerator::NewView(int32_t width, int32_t height) {
  Ref<TStageView> view = TStageGenerator::NewView(width, height);
  // Decided once, when the view is made, so Radius has to be set before the first GetView. Square
  // boxes then answer hit tests by bounds without being rendered.
  view->WholeRectHit = Radius == 0.0f;
  return view;
}

void BlendBand(TDirectBitmap& bitmap, TRect band, TColor32 color) {
  const bool premultiplied = bitmap.PixelFormat == pfA8r8g8b8;
  if (!premultiplied && bitmap.PixelFormat != pfR8G8B8) AssertFailed("Unsupported format", kUnitName, __LINE__);
  band = {std::max(band.Left, 0), std::max(band.Top, 0), std::min(band.Right, bitmap.Width),
          std::min(band.Bottom, bitmap.Height)};
  const int32_t a = AlphaOf(color);
  if (band.Left >= band.Right || band.Top >= band.Bottom || a == 0) return;
  if (a == 255) {
    bitmap.FillRect(band, color);
    return;
  }
  const TColor32 pm = PremultiplyColor32(color);
  const uint8_t cb = uint8_t(pm), cg = uint8_t(pm >> 8), cr = uint8_t(pm >> 16);
  const int32_t keep = 255 - a;
  // Source-over on premultiplied bytes, dividing by 256. With a = 128, keep is 127 and a channel
  // of 200 keeps 200 * 127 / 256 = 99 before c is added. As c is at most a, the sum tops out at
  // 254 and cannot wrap the byte.
  auto mix = [keep](uint8_t p, uint8_t c) { return uint8_t(p * keep / 256 + c); };
  for (int32_t y = band.Top; y < band.Bottom; ++y) {
    uint8_t* row = bitmap.RowBytes(y);
    for (int32_t x = band.Left; x < band.Right; ++x) {
      if (premultiplied) {
        auto* p = reinterpret_cast<TFColorA*>(row) + x;
        if (p->A == 0) {
          *p = {cb, cg, cr, uint8_t(a)};
        } else {
          *p = {mix(p->B, cb), mix(p->G, cg), mix(p->R, cr), uint8_t(p->A * keep / 256 + a)};
        }
      } else {
        auto* p = reinterpret_cast<TFColor*>(row) + x;
        *p = {mix(p->B, cb), mix(p->G, cg), mix(p->R, cr)};
      }
    }
  }
}

Ref<TImage> TBoxGenerator::Render(int32_t width, int32_t height) {
  if (AlphaOf(Fone) == 0 && AlphaOf(Color) == 0) return nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  const float s = Scale;
  if (Radius < 0.00001f && FrameWidth - std::trunc(FrameWidth) < 0.01f) {
    // Square corners and whole-pixel frames need no rasterizer: plain fills, and no alpha
    // channel at all when the fill is opaque.
    auto bitmap = MakeRef<TDirectBitmap>(width, height, AlphaOf(Fone) == 255 ? pfR8G8B8 : pfA8r8g8b8);
    bitmap->FillRect({0, 0, width, height}, Fone);
    // The branch was chosen by the width at 96 dpi; here it is scaled and rounded. A frame of 1 at
    // scale 1.25 gives 1 pixel, at 1.5 it gives 2.
    const int32_t w = static_cast<int32_t>(std::nearbyint(FrameWidth * s));
    BlendBand(*bitmap, {0, 0, width, w}, Color);
    BlendBand(*bitmap, {0, w, w, height - w}, Color);
    BlendBand(*bitmap, {width - w, w, width, height - w}, Color);
    BlendBand(*bitmap, {0, height - w, width, height}, Color);
    return ImageFromBitmap(Ref<TBitmap>(std::move(bitmap)), UString());
  }
  TRasterHelper& raster = SharedRaster();
  raster.ResetTransform();
  raster.BeginPaint(width, height);
  const float frame = FrameWidth * s;
  // A stroke lies half on each side of its path, so the path is set in by half the frame: a box
  // 100 wide with a frame of 2 gets a path from 1 to 99 and a stroke reaching 0 to 100.
  const float e = frame * 0.5f;
  const float bw = float(width) - 2 * e, bh = float(height) - 2 * e;
  TPath path;
  if (Radius > 0.0f) {
    // Limited by both sides, so a tall narrow box gets no self-intersecting outline.
    const float r = std::max(0.0f, std::min({Radius * s, (float(height) - frame) * 0.5f, (float(width) - frame) * 0.5f}));
    path.AddRoundRect(e, e, bw, bh, r);
    raster.Color = Fone;
    raster.FillPath(path, false);
    if (FrameWidth > 0.0f) {
      raster.Color = Color;
      raster.StrokePath(path, frame, true);
    }
  } else {
    path.AddRect(e, e, bw, bh);
    raster.Color = Fone;
    raster.FillPath(path, false);
    if (FrameWidth > 0.0f) {
      TPath ring;
      ring.AddRectFrame(e, e, bw, bh, e);
      raster.Color = Color;
      raster.FillPath(ring, false);
    }
  }
  return ImageFromBitmap(raster.EndPaint(), UString());
}

TImage* TStageView::GetImage() {
  if (!Rendered && Generator) {
    // Set before the call, so a nil result counts as the answer and is not rendered again at each
    // draw.
    Rendered = true;
    Image = Generator->Render(Width, Height);
  }
  return Image.get();
}

bool TStageView::HitTest(TStageView* view, int32_t x, int32_t y) {
  if (!view) return false;
  const TRect& b = view->Bounds;
  if (x < b.Left || x >= b.Right || y < b.Top || y >= b.Bottom) return false;
  if (view->WholeRectHit) return true;
  TImage* image = view->GetImage();
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap) return false;
  x -= b.Left;
  y -= b.Top;
  if (x >= bitmap->Width || y >= bitmap->Height) return false;
  // A bitmap without alpha is opaque everywhere.
  if (bitmap->BytesPerPixel() != 4) return true;
  TFColorA pixel{};
  bitmap->GetPixels32(std::span<TFColorA>(&pixel, 1), 0, x, y, 1);
  return pixel.A >= 128;
}

void TStageView::Draw(TDrawSurface* surface, int32_t x, int32_t y, const TRect& clip) {
  if (TImage* image = GetImage(); image && surface) surface->DrawImageAt(image, clip, x - Bounds.Left, y - Bounds.Top);
}

void TStageView::Dispose() {
  Image.reset();
  if (Generator) {
    // Width and Height choose the chain here just as in GetView, so they must stay unchanged for
    // the life of the view; otherwise the search may end at the assertion below.
    TStageView** link = &Generator->Buckets[BucketOf(Width, Height)];
    while (*link && *link != this) link = &(*link)->NextView;
    if (!*link) AssertFailed("No View in ImageGenerator", kUnitName, __LINE__);
    *link = NextView;
    Generator = nullptr;
  }
  inherited::Dispose();
}

void ControlStylesUtilsDone() { g_raster.reset(); }

}  // namespace qel
