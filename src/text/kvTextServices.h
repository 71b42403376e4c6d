// The font services the windowing layer measures and draws text through. One instance at most is
// installed (FontUtils); until the text subsystem installs its own, there is none, and callers
// fall back to empty fonts and zero metrics.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "imaging/kvFontParams.h"

namespace qel {

struct TFontMetrics {
  int32_t Ascent = 0, Descent = 0, Height = 0;
  int32_t Reserved[3] = {0, 0, 0};
};

class TFontUtils : public TRefObject {
  QEL_CLASS(TFontUtils, TRefObject)
  virtual void GetDefaultFont(TFontParams& font) = 0;
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;
};

// Set by the unit that installs the services; nil without them. UI thread.
extern TFontUtils* FontUtils;

// The screen's dots per inch (96 where the display tells none).
void GetScreenDpi(int32_t& dpiX, int32_t& dpiY);

}  // namespace qel
