// What the windowing layer asks of the styled controls: the resolved styles of a form and the
// menu services of a form made through a factory hook (kvMenuServices). UI thread only.
#pragma once

#include <cstdint>

#include "app/winHooks.h"
#include "app/kvFrameControlStyles.h"
#include "app/kvMenuServices.h"
#include "foundation/SysObj.h"

namespace qel {

// The style sheet's start and end steps: its hooks, the stores of both schemes and the raster
// helper of the box images.
void StylesInit();
void StylesDone();

}  // namespace qel
