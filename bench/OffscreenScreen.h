// A renderer screen over an off-screen device of a given size, for benchmarks that draw without a
// window: the video layer is started with the off-screen driver unless one already runs.
#pragma once

#include <cstdint>

#include "platform/win/win.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DCore.h"

namespace qel::bench {

struct OffscreenScreen {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;

  OffscreenScreen(int32_t w, int32_t h) {
    if (plat::VideoDriver().empty() && !plat::VideoInit("offscreen")) return;
    if (!Is3DEngineAvailableHook() || !Get3DEngine()) return;
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.get());
  }
  bool Ready() const { return Screen && Screen->CanRender(); }
};

}  // namespace qel::bench
