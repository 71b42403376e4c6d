// Pools of off-screen render targets of one size and kind, so that a frame with group opacity,
// blur or masks makes no device texture once the pools are warm.
//
// UI thread only.
#pragma once

#include "render3d/Dev3DApp2.h"

namespace qel {

class TRenderTargetManager;

class TRenderTargetTexture : public TCustomTexture {
  QEL_CLASS(TRenderTargetTexture, TCustomTexture)
  TRenderTargetTexture(T3DScreen* screen, TSize size, bool premultiplied, bool deep, bool third);

  // The pool it is checked out from; nil while it waits in a free list or belongs to none.
  TRenderTargetManager* Pool = nullptr;

  // A render target has no content to paint.
  void Paint(TSysBitmap*) override {}
};

// Kind of the targets: 6 deep (16 bits per channel); else 1 straight; else 3 or 2 by `third`.
uint8_t RenderTargetKind(bool premultiplied, bool deep, bool third);

class TRenderTargetManager : public TRefObject {
  QEL_CLASS(TRenderTargetManager, TRefObject)
  TRenderTargetManager(bool premultiplied, bool deep, bool third);

  // Both lists hold a counted reference per entry. A checked-out target that its caller lets go
  // of without Release stays alive in CheckedOut and returns to the free list at the next
  // Acquire, so nothing in either list is ever freed under it.
  Ref<TList> FreeList;
  Ref<TList> CheckedOut;
  TSize Size{0, 0};  // powers of two
  uint8_t Premultiplied;
  uint8_t Deep;
  uint8_t Third;

  // Rounds up to powers of two; another size drops the free targets.
  void SetSize(TSize size);
  // The last freed target, or a new one; its device texture is made now. One reference for the
  // caller, who gives it back with Release (or by releasing it).
  Ref<TRenderTargetTexture> Acquire(T3DScreen* screen);
  // Takes the caller's reference into the free list; nil does nothing. A target of another size
  // or premultiply choice is an assertion failure; the target stays checked out.
  void Release(Ref<TRenderTargetTexture> target);
  void Clear();

 protected:
  // Moves the targets only this pool still holds from CheckedOut to the free list.
  void Reclaim();
  void Forget(TRenderTargetTexture* target);
  void Dispose() override;
};

}  // namespace qel
