/*
 * Keeps draw devices and their renderers linked, and holds the defaults of the engine hooks and
 * the choice of monitor. A renderer enters its device's list when made and leaves it when
 * disposed; a device that goes first clears the pointer in each renderer still listed.
 */
#include "render3d/Dev3DCore.h"

namespace qel {

TIs3DEngineAvailableProc Is3DEngineAvailableHook = [] { return false; };
TCreate3DEngineProc Create3DEngineHook = nullptr;

T3DRenderer::T3DRenderer(TDrawDevice* device) : Device(device) {
  if (Device) Device->Renderers->Add(this);
}

void T3DRenderer::Dispose() {
  if (Device) Device->Renderers->Remove(this);
  Device = nullptr;
  inherited::Dispose();
}

TDrawDevice::TDrawDevice(T3DWindowHandle windowHandle)
    : Renderers(MakeRef<TList>()), WindowHandle(windowHandle), ownedObjects_(MakeRef<TList>()) {}

void TDrawDevice::AddOwned(Ref<TRefObject> obj) {
  // The reference passes to the list only when Add returns an index; otherwise obj keeps it and
  // releases it on return.
  if (obj && ownedObjects_ && ownedObjects_->Add(obj.get()) >= 0) obj.Detach();
}

Ref<TRefObject> TDrawDevice::TakeOwned(TRefObject* obj) {
  if (!obj || !ownedObjects_ || ownedObjects_->Remove(obj) < 0) return nullptr;
  return Ref<TRefObject>::Adopt(obj);
}

void TDrawDevice::Dispose() {
  if (ownedObjects_) ownedObjects_->Clear();
  ownedObjects_.reset();
  if (Renderers)
    for (int32_t i = 0; i < Renderers->Count(); ++i)
      if (auto* r = static_cast<T3DRenderer*>(Renderers->Get(i))) r->Device = nullptr;
  Renderers.reset();
  inherited::Dispose();
}

void TDrawDevice::SetBounds(const TRect& rect, TPoint origin, uint8_t fullScreen) {
  // Two empty rectangles count as equal whatever their coordinates, so going from {0, 0, 0, 0} to
  // {5, 5, 5, 5} alone resizes nothing.
  const bool sameBounds = rect == Bounds || (RectIsEmpty(rect) && RectIsEmpty(Bounds));
  if (sameBounds && origin == Origin && fullScreen == FullScreen) return;
  Bounds = rect;
  Origin = origin;
  FullScreen = fullScreen;
  for (int32_t i = 0; i < Renderers->Count(); ++i)
    if (auto* r = static_cast<T3DRenderer*>(Renderers->Get(i))) r->Resize();
}

void TDrawDevice::GetScreenRect(TRect& rect) const {
  // Bounds gives the size and Origin the place: Bounds {10, 10, 810, 610} at Origin (100, 50)
  // yields {100, 50, 900, 650}.
  rect = {Origin.X, Origin.Y, Origin.X + (Bounds.Right - Bounds.Left), Origin.Y + (Bounds.Bottom - Bounds.Top)};
}

int32_t MonitorForRect(const TRect& rect, std::span<const TRect> monitors) {
  int32_t best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const TRect r = IntersectRects(rect, monitors[i]);
    if (RectIsEmpty(r)) continue;
    // Widened before multiplying, as 65536 x 65536 would overflow 32 bits.
    const int64_t area = int64_t(r.Right - r.Left) * int64_t(r.Bottom - r.Top);
    if (area > bestArea) {
      bestArea = area;
      best = int32_t(i);
    }
  }
  return best;
}

}  // namespace qel
