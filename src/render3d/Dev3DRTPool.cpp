/*
 * Hands out off-screen render targets of one size and kind and takes them back for reuse. A target
 * moves from the free list to the checked-out list in Acquire, and back again in Release, or in
 * Reclaim once the pool's reference is the last one left. Each list entry carries one counted
 * reference, which moves along with the target. SetSize has to run before the first Acquire, since
 * new targets take the pool's current size.
 */
#include "render3d/Dev3DRTPool.h"

#include "foundation/kvBitUtils.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {
constexpr const char* kUnit = "Dev3DRTPool";
}

uint8_t RenderTargetKind(bool premultiplied, bool deep, bool third) {
  if (deep) return 6;
  if (!premultiplied) return 1;
  return third ? 3 : 2;
}

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* screen, TSize size, bool premultiplied, bool deep, bool third)
    : TCustomTexture(screen) {
  ContentValid = 1;
  SetSize(size);
  SetTextureKind(RenderTargetKind(premultiplied, deep, third));
  SetPremultiplied(premultiplied);
}

TRenderTargetManager::TRenderTargetManager(bool premultiplied, bool deep, bool third)
    : FreeList(MakeRef<TList>()), CheckedOut(MakeRef<TList>()), Premultiplied(premultiplied), Deep(deep), Third(third) {}

void TRenderTargetManager::SetSize(TSize size) {
  const TSize aligned{int32_t(CeilPowerOfTwo(uint32_t(std::max(size.Width, 0)))),
                      int32_t(CeilPowerOfTwo(uint32_t(std::max(size.Height, 0))))};
  // A request for 1920 x 1080 becomes 2048 x 2048, so a later 1900 x 1050 rounds to the same size
  // and keeps the free targets.
  if (!(aligned == Size)) Clear();
  Size = aligned;
}

Ref<TRenderTargetTexture> TRenderTargetManager::Acquire(T3DScreen* screen) {
  Reclaim();
  Ref<TRenderTargetTexture> t;
  if (FreeList->Count() > 0)
    t = Ref<TRenderTargetTexture>::Adopt(static_cast<TRenderTargetTexture*>(FreeList->Extract(FreeList->Count() - 1)));
  else
    t = MakeRef<TRenderTargetTexture>(screen, Size, Premultiplied != 0, Deep != 0, Third != 0);
  t->Pool = this;
  CheckedOut->Add(Ref<TRenderTargetTexture>(t).Detach());
  t->GetTexture();
  return t;
}

void TRenderTargetManager::Reclaim() {
  // Runs backwards because entries are deleted on the way.
  for (int32_t i = CheckedOut->Count() - 1; i >= 0; --i) {
    auto* t = static_cast<TRenderTargetTexture*>(CheckedOut->Get(i));
    // A count above one means somebody besides the list still holds the target.
    if (t->RefCount() > 1) continue;
    CheckedOut->Delete(i);
    t->Pool = nullptr;
    // One that no longer fits the pool (the size changed meanwhile) goes away.
    if (t->Size == Size && t->Premultiplied == Premultiplied)
      FreeList->Add(t);
    else
      TRefObject::Release(t);
  }
}

void TRenderTargetManager::Forget(TRenderTargetTexture* target) {
  // Drops the list's own reference; Release still holds the caller's, so the target lives on.
  if (CheckedOut->Remove(target) >= 0) TRefObject::Release(target);
  target->Pool = nullptr;
}

void TRenderTargetManager::Release(Ref<TRenderTargetTexture> target) {
  if (!target) return;
  if (!(target->Size == Size)) AssertFailed(std::string_view(), kUnit, 140);
  if (target->Premultiplied != Premultiplied) AssertFailed(std::string_view(), kUnit, 141);
  if (TRenderTargetManager* owner = target->Pool) owner->Forget(target.get());
  FreeList->Add(target.Detach());
}

void TRenderTargetManager::Clear() { FreeList->Clear(); }

void TRenderTargetManager::Dispose() {
  // Targets still checked out outlive the pool: they must not point back at it.
  if (CheckedOut) {
    for (int32_t i = 0; i < CheckedOut->Count(); ++i) static_cast<TRenderTargetTexture*>(CheckedOut->Get(i))->Pool = nullptr;
    CheckedOut->Clear();
  }
  CheckedOut.reset();
  if (FreeList) Clear();
  FreeList.reset();
  inherited::Dispose();
}

}  // namespace qel
