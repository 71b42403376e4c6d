// The plain drawer and the window surface: a 24-bit DIB back buffer shown in the form's SDL
// window, and the surface that answers the window's paint messages, presenting what a paint
// finished and painting anew what was exposed. The plain factory wraps whatever drawer a form
// got from the factories ahead of it into that surface. UI thread only.
#pragma once

#include "app/kvDrawForm.h"
#include "app/winForms.h"
#include "imaging/FastDIB.h"

namespace qel {

class TWinRefreshParams : public TRefreshParams {
  QEL_CLASS(TWinRefreshParams, TRefreshParams)
  // Set while a paint message runs, whose presenting goes straight to the window.
  bool InPaint = false;
};

class TWinDevDrawer : public TSysDevDrawer {
  QEL_CLASS(TWinDevDrawer, TSysDevDrawer)
  Ref<TSysBitmap> CreateBackBuffer(int32_t width, int32_t height) override;
  // Copies the rectangle (window coordinates) from the back buffer to the window; false unless
  // the request is for the drawer's window and the back buffer is its DIB.
  bool Present(TRefreshParams& params) override;

  TDibBitmap* Dib = nullptr;  // the back buffer, when it is the drawer's own DIB

 protected:
  void Dispose() override;
};

class TWinDrawSurface : public TDevDrawSurface {
  QEL_CLASS(TWinDrawSurface, TDevDrawSurface)
  TWinDrawSurface(Ref<TDevDrawer> drawer, TWinFormController* controller);

  // Invalidates the rectangle with a margin and has the window paint it now.
  void Refresh(const TRect& rect) override;
  // The controller's paint handler.
  void PaintFormWindow(TWinFormController* controller, TWindowHandle window, TMessageRec& msg, bool& handled);

  static constexpr int32_t kRefreshMargin = 32;

  Ref<TWinRefreshParams> RefreshParams;
  int32_t PaintDepth = 0;
  int32_t RefreshDepth = 0;
  // Borrowed: the controller outlives the surface of its form.
  TWinFormController* Controller = nullptr;

 protected:
  void Dispose() override;
};

bool CreateGdiDrawer(TDrawForm* form, bool accelerated);

void WinDrawersInit();
void WinDrawersDone();

}  // namespace qel
