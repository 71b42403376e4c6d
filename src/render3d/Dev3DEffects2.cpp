/*
 * Renders the slides of a transition into off-screen targets and draws them back as triangles.
 * SetRect fixes the area, AcquireTargets must then supply the targets, and a callback draws a
 * slide into one of them. RenderToTexture returns the controller, whose tiles turn a filter's
 * triangles into vertices that sample Target1. The tiles have no buffers of their own: they borrow
 * one of the runner's two between BeginDraw and EndDraw, and EndDraw flushes it to the screen.
 */
#include "render3d/Dev3DEffects2.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/zuScreen.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvBitmap.h"

namespace qel {

static constexpr const char* kUnitName = "Dev3DEffects2";

namespace {

constexpr int32_t kStagingSize = 256;
constexpr int32_t kCopyBatch = 20;

// The low 8 bits of the value truncated toward zero. NaN and values beyond the int32 range give
// the invalid-integer result, whose low byte is 0, instead of an undefined conversion.
uint32_t TruncatedByte(float v) {
  // Written as a negated test because a comparison with NaN is false, so NaN also returns 0 here.
  // Values in range wrap rather than clamp: 300 gives 44 and -1 gives 255.
  if (!(std::fabs(v) < 2147483648.0f)) return 0;
  return uint32_t(int32_t(v)) & 0xFF;
}

uint32_t WhiteWithAlpha(float alpha) { return TruncatedByte(alpha) << 24 | 0x00FFFFFFu; }

uint32_t OpaqueGrey(float shade) {
  const uint32_t g = TruncatedByte(shade);
  return 0xFF000000u | g << 16 | g << 8 | g;
}

TVertexBuffer* OpenBuffer(TD3DTriTile& tile) {
  QEL_ASSERT(tile.Buffer, "");
  return tile.Buffer;
}

}  // namespace

// ---- tiles ---------------------------------------------------------------------------------------

TD3DTriTile::TD3DTriTile(TD3DTriController* controller, const TRect& tileRect, int32_t column, int32_t row)
    : TEffTile(controller, tileRect, column, row), Effecter(controller->Effecter) {}

void TD3DTriTile::BeginDraw(bool textured, bool modulate) {
  QEL_ASSERT(!Buffer && Effecter, "");
  Buffer = Effecter->LockTileVertices(Column(), Row(), textured);
  Buffer->ModulateColour = modulate;
}

void TD3DTriTile::DrawTriangle(std::span<const TPointInfo, 3> points) {
  TVertexBuffer* buffer = OpenBuffer(*this);
  // Edge points are found by exact comparison: with the left edge at 100, x = 100 becomes 98 while
  // 100.5 stays. Position and texture coordinate both take the moved value, so the picture is not
  // stretched by it.
  const float left = float(Effecter->EffectRect.Left), top = float(Effecter->EffectRect.Top);
  T3DPoint p[3];
  TFloatPoint uv[3][1];
  uint32_t c[3];
  for (int k = 0; k < 3; ++k) {
    float x = points[size_t(k)].X, y = points[size_t(k)].Y;
    if (x == left) x -= 2;
    if (y == top) y -= 2;
    p[k] = {x, y, 0};
    uv[k][0] = {x, y};
    c[k] = WhiteWithAlpha(points[size_t(k)].Value);
  }
  buffer->AddTriangle(p[0], p[1], p[2], uv[0], uv[1], uv[2], c[0], c[1], c[2], 1);
}

void TD3DTriTile::DrawColorTriangle(std::span<const TPointInfo, 3> points, std::span<const TColor32, 3> colors) {
  TVertexBuffer* buffer = OpenBuffer(*this);
  const T3DPoint p[3] = {{points[0].X, points[0].Y, 0}, {points[1].X, points[1].Y, 0}, {points[2].X, points[2].Y, 0}};
  buffer->AddTriangle(p[0], p[1], p[2], {}, {}, {}, colors[0], colors[1], colors[2], 0);
}

// Shared by the flat and the 3D textured triangles: the source points say where to sample, the
// positions where to draw. Value becomes an opaque grey here, not an alpha as in DrawTriangle, so
// 128 gives 0xFF808080.
void TD3DTriTile::AddShaded(const T3DPoint (&positions)[3], std::span<const TPointInfo, 3> source) {
  TVertexBuffer* buffer = OpenBuffer(*this);
  TFloatPoint uv[3][1];
  uint32_t c[3];
  for (int k = 0; k < 3; ++k) {
    uv[k][0] = {source[size_t(k)].X, source[size_t(k)].Y};
    c[k] = OpaqueGrey(source[size_t(k)].Value);
  }
  buffer->AddTriangle(positions[0], positions[1], positions[2], uv[0], uv[1], uv[2], c[0], c[1], c[2], 1);
}

void TD3DTriTile::DrawTexTriangle(std::span<const TPointInfo, 3> source, std::span<const TPointInfo, 3> dest) {
  const T3DPoint p[3] = {{dest[0].X, dest[0].Y, 0}, {dest[1].X, dest[1].Y, 0}, {dest[2].X, dest[2].Y, 0}};
  AddShaded(p, source);
}

void TD3DTriTile::DrawColorTriangle3D(std::span<const T3DPointInfo, 3> points, std::span<const TColor32, 3> colors) {
  TVertexBuffer* buffer = OpenBuffer(*this);
  const T3DPoint p[3] = {{points[0].X, points[0].Y, points[0].Z},
                         {points[1].X, points[1].Y, points[1].Z},
                         {points[2].X, points[2].Y, points[2].Z}};
  buffer->AddTriangle(p[0], p[1], p[2], {}, {}, {}, colors[0], colors[1], colors[2], 0);
}

void TD3DTriTile::DrawTexTriangle3D(std::span<const TPointInfo, 3> source, std::span<const T3DPointInfo, 3> dest) {
  const T3DPoint p[3] = {
      {dest[0].X, dest[0].Y, dest[0].Z}, {dest[1].X, dest[1].Y, dest[1].Z}, {dest[2].X, dest[2].Y, dest[2].Z}};
  AddShaded(p, source);
}

void TD3DTriTile::EndDraw() {
  QEL_ASSERT(Buffer && Effecter, "");
  TVertexBuffer* buffer = Buffer;
  // Closed before drawing: a failing draw must not leave the tile unable to open again.
  Buffer = nullptr;
  Effecter->UnlockTileVertices(buffer);
  // The batch chose its shader by the flag while drawing; the buffer serves other tiles next.
  buffer->ModulateColour = 0;
}

// ---- controller ----------------------------------------------------------------------------------

TRect TD3DTriController::GetClipRect() { return Effecter ? Effecter->ClipRect : TRect{0, 0, 0, 0}; }

// Returning this kind of tile is what sends a filter's triangles into the runner's vertex batches.
Ref<TEffTile> TD3DTriController::CreateTile(const TRect& tileRect, int32_t column, int32_t row) {
  return MakeRef<TD3DTriTile>(this, tileRect, column, row);
}

// ---- the runner ----------------------------------------------------------------------------------

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool)
    : Screen(screen), SharedPool(sharedPool) {
  QEL_ASSERT(screen, "");
  PrivatePool = MakeRef<TRenderTargetManager>(false, false, false);
  PrivatePool->SetSize({Screen->Viewport.Right - Screen->Viewport.Left, Screen->Viewport.Bottom - Screen->Viewport.Top});
  TexturedBuffer = MakeRef<TVertexBuffer>(Screen);
  PlainBuffer = MakeRef<TVertexBuffer>(Screen);
  Controller = MakeRef<TD3DTriController>(this);
}

void TCustomD3DEffecter::Dispose() {
  // Comes first, while the private pool still exists to take its target back.
  ReleaseTargets();
  TexturedBuffer.reset();
  PlainBuffer.reset();
  StagingTarget.reset();
  // The controller is reference counted and may outlive the runner; with the pointer cleared,
  // GetClipRect returns an empty rectangle instead of reaching for it.
  if (Controller) Controller->Effecter = nullptr;
  Controller.reset();
  PrivatePool.reset();
  inherited::Dispose();
}

void TCustomD3DEffecter::SetRect(const TRect& rect) {
  // Targets already held keep their old size, and AcquireTargets does not replace them; call
  // ReleaseTargets first to get targets of the new size.
  PrivatePool->SetSize({rect.Right - rect.Left, rect.Bottom - rect.Top});
  EffectRect = rect;
  // Two lines per axis bound one cell: a rectangle {100, 50, 740, 530} gives the columns 100 and
  // 740 and the rows 50 and 530.
  const float xs[2] = {float(rect.Left), float(rect.Right)};
  const float ys[2] = {float(rect.Top), float(rect.Bottom)};
  Controller->SetGrid(xs, 1, ys, 1);
}

void TCustomD3DEffecter::AcquireTargets(bool two) {
  // Without a shared pool the slide targets come from the private one rather than from nowhere.
  TRenderTargetManager* pool = two && SharedPool ? SharedPool : PrivatePool.get();
  // A Target1 held from an earlier one-target call stays, so the two targets can come from
  // different pools. ReleaseTargets copes with that by going by each target's own Pool.
  if (!Target1) Target1 = pool->Acquire(Screen);
  if (two && !Target2) Target2 = pool->Acquire(Screen);
}

void TCustomD3DEffecter::ReleaseTargets() {
  for (Ref<TRenderTargetTexture>* slot : {&Target1, &Target2}) {
    // Moved out first, so that the slot is already nil when the pool gets the target and the next
    // AcquireTargets fills it anew.
    Ref<TRenderTargetTexture> target = std::move(*slot);
    if (!target) continue;
    // A pool that changed size meanwhile takes it back at its next Acquire and drops it there.
    TRenderTargetManager* pool = target->Pool;
    if (pool && target->Size == pool->Size && target->Premultiplied == pool->Premultiplied)
      pool->Release(std::move(target));
  }
}

TRenderTargetTexture* TCustomD3DEffecter::GetSlideTarget(int32_t index) const {
  QEL_ASSERT(index == 0 || index == 1, "");
  // Nil while the slot has not been filled by AcquireTargets.
  return index == 0 ? Target1.get() : Target2.get();
}

TRect TCustomD3DEffecter::ClippedArea(const TRenderTargetTexture& target) const {
  // Summed in 64 bits and capped, since a corner near the int32 limit plus the target's size would
  // overflow. With the effect at (100, 50), a 640 x 480 target and ClipRect {0, 0, 400, 400}, the
  // result is {100, 50, 400, 400}.
  const int64_t right = int64_t(EffectRect.Left) + target.Size.Width;
  const int64_t bottom = int64_t(EffectRect.Top) + target.Size.Height;
  const TRect area{EffectRect.Left, EffectRect.Top, int32_t(std::min<int64_t>(right, INT32_MAX)),
                   int32_t(std::min<int64_t>(bottom, INT32_MAX))};
  const TRect clip = IntersectRects(area, ClipRect);
  return RectIsEmpty(clip) ? kEmptyRect : clip;
}

void TCustomD3DEffecter::RenderToSlideTarget(const TEffectRenderCallback& callback) {
  TRenderTargetTexture* target = UseSecondTarget ? Target2.get() : Target1.get();
  QEL_ASSERT(target, "");
  const TRect area = ClippedArea(*target);
  // With nothing to draw the origin stays at the effect's corner: the inverted empty
  // rectangle's corner would overflow every offset taken from it.
  const bool empty = RectIsEmpty(area);
  // The origin is the clipped area's corner, unlike in RenderToTexture: with the effect at x = 0
  // and the clip starting at 200, x = 200 falls on column 0 of the target.
  Screen->SetRenderTarget(target, empty ? EffectRect.Left : area.Left, empty ? EffectRect.Top : area.Top, true);
  Screen->Clear(0x00000000, true);
  if (callback) callback(area);
  Screen->SetRenderTarget(nullptr, 0, 0, true);
}

TD3DTriController* TCustomD3DEffecter::RenderToTexture(const TEffectRenderCallback& callback, bool extend) {
  // Target1 is used whatever UseSecondTarget says, because LockTileVertices binds Target1 as the
  // texture of the batch.
  QEL_ASSERT(Target1, "");
  TRect clip = ClippedArea(*Target1);
  Screen->SetRenderTarget(Target1.get(), EffectRect.Left, EffectRect.Top, false);
  Screen->Clear(0x00808080, true);
  if (callback) callback(clip);
  Screen->SetRenderTarget(nullptr, 0, 0, true);
  if (extend && !RectIsEmpty(clip)) {
    // ExtendEdges works in pixels of the target, whose origin is the effect's corner: with that
    // corner at (100, 50), a clip starting at (150, 70) becomes one starting at (50, 20).
    RectOffset(clip, -EffectRect.Left, -EffectRect.Top);
    ExtendEdges(Target1.get(), clip, false);
  }
  return Controller.get();
}

TVertexBuffer* TCustomD3DEffecter::LockTileVertices(int32_t, int32_t, bool textured) {
  if (textured) {
    TCustomTexture* textures[1] = {Target1.get()};
    // Set at every lock, as Target1 may have been released and acquired again since the last one.
    TexturedBuffer->SetTextures(textures, 1);
    return TexturedBuffer.get();
  }
  PlainBuffer->SetTextures({}, 0);
  return PlainBuffer.get();
}

void TCustomD3DEffecter::UnlockTileVertices(TVertexBuffer* buffer) {
  if (buffer) buffer->Flush();
}

void TCustomD3DEffecter::ExtendEdges(TRenderTargetTexture* t, const TRect& a, bool doubling) {
  QEL_ASSERT(t, "");
  const int32_t tw = t->Size.Width, th = t->Size.Height;
  if (!doubling) {
    // The row copy is one pixel wider once the column has been copied, which fills the corner too.
    // For an area {0, 0, 100, 80} in a larger target, column 99 goes to column 100, then 101
    // pixels of row 79 go to row 80.
    int32_t rowWidth = a.Right - a.Left;
    if (a.Right < tw) {
      CopyRect(t, a.Right - 1, a.Top, 1, a.Bottom - a.Top, a.Right, a.Top);
      ++rowWidth;
    }
    if (a.Bottom < th) CopyRect(t, a.Left, a.Bottom - 1, rowWidth, 1, a.Left, a.Bottom);
    return;
  }
  const int32_t f = std::min(32, tw - a.Right + 1);
  // Each pass copies the last column together with the columns already added, doubling the width.
  // With Right = 100 and ample room, 1, 2, 4, 8 and 16 columns go to 100, 101, 103, 107 and 115,
  // filling 100 to 130. This relies on CopyRect flushing before it returns, so that the next pass
  // reads finished pixels.
  for (int32_t k = 0; (2 << k) - 1 <= f; ++k)
    CopyRect(t, a.Right - 1, a.Top, 1 << k, a.Bottom - a.Top, a.Right + (1 << k) - 1, a.Top);
  const int32_t g = std::min(32, th - a.Bottom + 1);
  for (int32_t k = 0; (2 << k) - 1 <= g; ++k)
    CopyRect(t, a.Left, a.Bottom - 1, (a.Right - a.Left) + f, 1 << k, a.Left, a.Bottom + (1 << k) - 1);
}

void TCustomD3DEffecter::CopyRect(TRenderTargetTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t dx,
                                  int32_t dy) {
  QEL_ASSERT(t, "");
  if (w <= 0 || h <= 0 || !Screen->CanRender()) return;
  // Made at the first copy and kept until Dispose.
  if (!StagingTarget) {
    StagingTarget = MakeRef<TRenderTargetTexture>(Screen, TSize{kStagingSize, kStagingSize}, true, false, false);
  }
  T3DTexture* texture = t->GetTexture();
  T3DTexture* staging = StagingTarget->GetTexture();
  if (!texture || !staging) return;
  T3DSurface* surface = texture->GetSurface(0);
  T3DSurface* stagingSurface = staging->GetSurface(0);
  std::vector<TRect> sources, stages, targets;
  // Width and height still free in the staging target; the next piece goes to (256 - fw, 256 -
  // fh).
  int32_t fw = kStagingSize, fh = kStagingSize;
  auto flush = [&] {
    if (!sources.empty()) {
      // Within a batch, all sources reach the staging target before any destination is written. A
      // later batch reads what earlier ones wrote, which does not matter to ExtendEdges, whose
      // source and destination touch but do not overlap.
      Screen->Renderer->CopyRects(surface, stagingSurface, sources, stages, int32_t(sources.size()));
      Screen->Renderer->CopyRects(stagingSurface, surface, stages, targets, int32_t(sources.size()));
    }
    sources.clear();
    stages.clear();
    targets.clear();
    fw = fh = kStagingSize;
  };
  for (int32_t by = y; by < y + h; by += kStagingSize) {
    const int32_t ph = std::min(kStagingSize, y + h - by);
    for (int32_t bx = x; bx < x + w; bx += kStagingSize) {
      const int32_t pw = std::min(kStagingSize, x + w - bx);
      // A piece that does not fit the free part empties the staging target first, which makes all
      // of it free again.
      if (pw > fw || ph > fh) flush();
      const int32_t sx = kStagingSize - fw, sy = kStagingSize - fh;
      // A piece taller than wide uses up a strip of the free width, any other a strip of the free
      // height, so pieces in a batch do not overlap. A 600 x 1 row splits into widths 256, 256 and
      // 88, stacked in staging rows 0, 1 and 2 and copied in one batch.
      if (ph > pw)
        fw -= pw;
      else
        fh -= ph;
      sources.push_back({bx, by, bx + pw, by + ph});
      stages.push_back({sx, sy, sx + pw, sy + ph});
      // Each piece keeps its offset within the rectangle: with x = 0 and dx = 10, the piece at 256
      // lands at 266.
      const int32_t tx = dx + bx - x, ty = dy + by - y;
      targets.push_back({tx, ty, tx + pw, ty + ph});
      if (int32_t(sources.size()) == kCopyBatch) flush();
    }
  }
  // Copies the last, partly filled batch; when the loop has just flushed, the lists are empty and
  // nothing is copied.
  flush();
}

}  // namespace qel
