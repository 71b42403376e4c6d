// What the windowing layer asks of the styled controls: the resolved styles of a form and the
// menu services of a form made through a factory hook. UI thread only.
#pragma once

#include <cstdint>

#include "app/winHooks.h"
#include "controls/kvFrameControlStyles.h"
#include "foundation/SysObj.h"

namespace qel {

class TMenuDesc;

// A form's menu services: popup menus posted to the UI thread and shown later.
class TMenuServices : public TRefObject {
  QEL_CLASS(TMenuServices, TRefObject)
  virtual void Popup(int32_t x, int32_t y, Ref<TMenuDesc> menu) = 0;
  virtual bool IsPopupOpen() = 0;

  // Told when the menu state changes (a popup opened or closed).
  TEventMethod<void(TRefObject* sender)> OnChange;
};

using TMenuServicesFactory = Ref<TMenuServices> (*)(TWindowHandle window, TControlStyles* styles);
// Nil until the menus are installed; forms then have no menu services.
extern TMenuServicesFactory MenuServicesFactoryHook;

// The style sheet's start and end steps: its hooks, the stores of both schemes and the raster
// helper of the box images.
void StylesInit();
void StylesDone();

}  // namespace qel
