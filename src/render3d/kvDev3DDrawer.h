// Drawn forms painted through the GPU. The factory installed here is asked before the plain one:
// when the 3D engine is available and acceleration is asked for, the form gets a TDev3DDrawer,
// a device drawer over a scene owner of the form's window; the plain factory then wraps it in
// the window surface. Rectangles made dirty in a frame are drawn again in the next one, so that
// both buffers of the swap chain get them.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "app/kvDrawForm.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DExt2.h"

namespace qel {

// The draw device of a drawn form's window.
class TDrawDevice2 : public TDrawDevice {
  QEL_CLASS(TDrawDevice2, TDrawDevice)
  // Makes the form's window when it has none yet.
  explicit TDrawDevice2(TDrawForm* form);
  TDrawForm* Form;  // not owned
};

class TDev3DDrawer : public TDevDrawer {
  QEL_CLASS(TDev3DDrawer, TDevDrawer)
  // A nil device is an assertion failure.
  explicit TDev3DDrawer(Ref<TDrawDevice> device);

  Ref<TDrawDevice> Device;
  Ref<T3DScreen> Screen;
  Ref<TTextureManager6> TextureManager;  // made on first use
  TRect ViewRect{0, 0, 0, 0};
  uint8_t KeepDirty = 0;
  TRect DirtyRect{0, 0, 0, 0};
  int32_t RepeatFrames = 0;

  bool IsAccelerated() override { return true; }
  void Init(TWindowHandle owner, const TRect& bounds) override;
  void AddDirtyRect(const TRect& rect) override;
  void BeginDraw(const TRect& rect) override;
  void FillRect(const TRect& rect, uint32_t color) override;
  void DrawImage(TImage* image, const TRect& visible, TDrawParams& params) override;
  void EndDraw(TRect& rect) override;
  bool Present(TRefreshParams& params) override;

  // Maps drawer coordinates one to one and clips to the rectangle; false when nothing of it lies
  // in the drawer.
  bool SetView(const TRect& rect);
  void ResetView();
  TTextureManager6* GetTextureManager();

 protected:
  void Dispose() override;
};

// The GPU drawer factory; hands on to the factory installed before it.
bool Create3DDrawer(TDrawForm* form, bool accelerated);

void Dev3DDrawerInit();
void Dev3DDrawerDone();

}  // namespace qel
