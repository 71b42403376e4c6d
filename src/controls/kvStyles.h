// What the windowing layer asks of the styled controls until they exist: a colour scheme's
// styles store with its blend between the scheme's minimum and maximum colour, the resolved
// styles of a form (DPI scale and the default font of its controls), and the menu services of a
// form made through a factory hook. UI thread only.
#pragma once

#include <cstdint>

#include "app/winHooks.h"
#include "foundation/SysObj.h"
#include "imaging/kvFontParams.h"

namespace qel {

class TMenuDesc;

class TStylesStore : public TRefObject {
  QEL_CLASS(TStylesStore, TRefObject)
  TStylesStore(uint32_t minColor, uint32_t maxColor) : MinColor(minColor), MaxColor(maxColor) {}
  // Per channel, alpha included: MinColor at 0, MaxColor at 1, rounded and clamped to 0..255.
  uint32_t BlendColor(double t) const;

  uint32_t MinColor, MaxColor;
};

// The store of scheme 0 (light) or 1 (dark), made once and kept; other values read as light.
TStylesStore* GetStylesStore(int32_t scheme);

struct TStyleItem {
  TFontParams Font{};
};

class TControlStyles : public TRefObject {
  QEL_CLASS(TControlStyles, TRefObject)
  // Scales from the DPI pair of the frame device the styles are made for.
  TControlStyles(TStylesStore* store, double dpiX, double dpiY);

  Ref<TStylesStore> Store;
  double ScaleX, ScaleY;
  TStyleItem DefaultItem;
};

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

void StylesDone();

}  // namespace qel
