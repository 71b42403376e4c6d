// The transition runner of a screen and the Direct3D side of the tile geometry.
//
// TCustomD3DEffecter owns the off-screen targets into which the slides of a transition are
// rendered, the two vertex batches the tiles fill, and the one-cell tile controller that
// transition filters draw into. A tile turns every triangle it receives into vertices that sample
// the slide rendered into the first target, with the triangle's per-vertex alpha.
//
// UI thread only, inside the screen's frame (T3DScreen::BeginDraw .. EndDraw).
#pragma once

#include <cstdint>

#include "foundation/kvEventUtils.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DRTPool.h"
#include "render3d/kvTriController.h"

namespace qel {

class TCustomD3DEffecter;
class TD3DTriController;

// Draws a slide into the runner's current target; area is the part of the target that may be
// drawn (the inverted empty rectangle when none may).
using TEffectRenderCallback = TEventMethod<void(const TRect& area)>;

class TD3DTriTile : public TEffTile {
  QEL_CLASS(TD3DTriTile, TEffTile)
  TD3DTriTile(TD3DTriController* controller, const TRect& tileRect, int32_t column, int32_t row);

  // Opens the runner's textured batch (sampling the first target) or its plain one.
  void BeginDraw(bool textured, bool modulate) override;
  // A point on the effect rectangle's left or top edge moves 2 pixels outward, so that the edge
  // row and column of the target are covered too.
  void DrawTriangle(std::span<const TPointInfo, 3> points) override;
  void DrawColorTriangle(std::span<const TPointInfo, 3> points, std::span<const TColor32, 3> colors) override;
  void DrawTexTriangle(std::span<const TPointInfo, 3> source, std::span<const TPointInfo, 3> dest) override;
  void DrawColorTriangle3D(std::span<const T3DPointInfo, 3> points, std::span<const TColor32, 3> colors) override;
  void DrawTexTriangle3D(std::span<const TPointInfo, 3> source, std::span<const T3DPointInfo, 3> dest) override;
  // Draws what the batch holds.
  void EndDraw() override;

  TCustomD3DEffecter* Effecter;   // not owned
  TVertexBuffer* Buffer = nullptr;  // the runner's, open between BeginDraw and EndDraw

 private:
  void AddShaded(const T3DPoint (&positions)[3], std::span<const TPointInfo, 3> source);
};

// One cell over the whole effect rectangle once the runner has a rectangle.
class TD3DTriController : public TEffController {
  QEL_CLASS(TD3DTriController, TEffController)
  explicit TD3DTriController(TCustomD3DEffecter* effecter) : Effecter(effecter) {}

  // The runner's clip rectangle.
  TRect GetClipRect() override;

  TCustomD3DEffecter* Effecter;  // not owned: the runner owns its controller

 protected:
  Ref<TEffTile> CreateTile(const TRect& tileRect, int32_t column, int32_t row) override;
};

class TCustomD3DEffecter : public TRefObject {
  QEL_CLASS(TCustomD3DEffecter, TRefObject)
  // A nil screen is an assertion failure. The private pool takes the size of the screen's
  // viewport.
  TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool);

  // The private pool's size, the effect rectangle and the controller's one-cell grid; the
  // controller's tiles are dropped.
  virtual void SetRect(const TRect& rect);
  void SetClipRect(const TRect& rect) { ClipRect = rect; }

  // Target1 and Target2 from the shared pool, or Target1 alone from the private pool; a target
  // already held is kept.
  void AcquireTargets(bool two);
  // Every held target goes back to the pool it came from.
  void ReleaseTargets();
  // 0: Target1, 1: Target2; any other index is an assertion failure.
  TRenderTargetTexture* GetSlideTarget(int32_t index) const;
  void ToggleSlideTarget() { UseSecondTarget = !UseSecondTarget; }
  // Clears the current slide target (Target2 while toggled) to transparent black and lets the
  // callback draw into it, the area clipped by ClipRect; the previous target is restored.
  void RenderToSlideTarget(const TEffectRenderCallback& callback);
  // As above into Target1, cleared to transparent grey; with extend, the drawn area's last
  // column and row are repeated outward. Returns the controller to draw the filter into.
  TD3DTriController* RenderToTexture(const TEffectRenderCallback& callback, bool extend);

  // The textured batch with Target1 as its texture, or the plain one, opened for triangles.
  TVertexBuffer* LockTileVertices(int32_t column, int32_t row, bool textured);
  void UnlockTileVertices(TVertexBuffer* buffer);

  // Repeats the last column and row of area in t outward: by one pixel, or (doubling) over up to
  // 32 pixels. Through CopyRect, so only with a renderer that copies rectangles.
  void ExtendEdges(TRenderTargetTexture* t, const TRect& area, bool doubling);
  // Copies (x, y, w, h) of t's level 0 to (dx, dy) of the same surface through the 256 x 256
  // staging target, in pieces of at most 256 x 256 and batches of at most 20 pieces.
  void CopyRect(TRenderTargetTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t dx, int32_t dy);

  T3DScreen* Screen;                   // not owned
  TRenderTargetManager* SharedPool;    // not owned
  Ref<TRenderTargetManager> PrivatePool;
  TRect EffectRect{0, 0, 0, 0};
  TRect ClipRect{0, 0, 0, 0};
  Ref<TVertexBuffer> TexturedBuffer;
  Ref<TVertexBuffer> PlainBuffer;
  Ref<TD3DTriController> Controller;
  Ref<TRenderTargetTexture> Target1;
  Ref<TRenderTargetTexture> Target2;
  Ref<TRenderTargetTexture> StagingTarget;
  bool UseSecondTarget = false;

 protected:
  void Dispose() override;

 private:
  // The target area from the effect rectangle's corner clipped by ClipRect, or the inverted
  // empty rectangle.
  TRect ClippedArea(const TRenderTargetTexture& target) const;
};

}  // namespace qel
