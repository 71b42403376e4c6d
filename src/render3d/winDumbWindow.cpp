/*
 * Makes the hidden window on the first SetBounds or EnsureHandle and destroys it with the object.
 */
#include "render3d/winDumbWindow.h"

#include "foundation/zuExceptions.h"
#include "platform/gpu/gpu.h"

namespace qel {

namespace {
constexpr const char* kUnit = "winDumbWindow";
}

void TDumbWindow::SetBounds(const TRect& rect) {
  EnsureHandle();
  // TRect holds edges, the platform call takes a size: Left 10 and Right 110 give width 100.
  plat::gpu::SetHiddenWindowBounds(Handle, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
}

void TDumbWindow::EnsureHandle() {
  if (Handle) return;
  Handle = CreatedHandle = plat::gpu::CreateHiddenWindow();
  if (!Handle) AssertFailed(std::string_view(), kUnit, 95);
}

void TDumbWindow::Dispose() {
  if (Handle) plat::gpu::DestroyHiddenWindow(Handle);
  Handle = CreatedHandle = 0;
  inherited::Dispose();
}

}  // namespace qel
