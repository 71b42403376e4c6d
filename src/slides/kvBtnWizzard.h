// The faces of buttons drawn by the authoring tool's button wizard: a small JSON description
// (border radius, width and colour, fill type and up to three fill colours, for the normal, hover
// and pressed states) painted as a 1202 x 402 picture of a 1200 x 400 face.
//
// A generator is used by one request at a time; the slide host serialises its requests.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvImage.h"

namespace qel {

// The face is painted at this size whatever the button's size.
constexpr int32_t kButtonBaseWidth = 1200;
constexpr int32_t kButtonBaseHeight = 400;
TPoint ButtonBaseSize();

enum TButtonFillType : uint8_t { bft_Solid = 0, bft_Vertical2, bft_Vertical3, bft_Horizontal2, bft_Horizontal3 };

struct TButtonStateParams {
  double Radius = 0.1;  // of half the base height
  double Width = 0.05;  // of a quarter of the base height
  TColor32 Color = 0xFF808080u;  // border, ARGB
  uint8_t FillType = bft_Solid;
  TColor32 Color1 = 0xFF808080u, Color2 = 0xFF808080u, Color3 = 0xFF808080u;
  // Set where the field differs from the normal state's (the fill flags together).
  bool RadiusDiffers = false, WidthDiffers = false, ColorDiffers = false, FillDiffers = false;
};

// "AABBGGRR": alpha, blue, green, red pairs; a pair that is missing or not hexadecimal is 0.
TColor32 ReadWizardColor(UStringView text);

class TButtonGenerator : public TRefObject {
  QEL_CLASS(TButtonGenerator, TRefObject)

 public:
  // Text that is not valid JSON leaves every state as it was.
  void LoadFromJSON(UStringView text);
  // The state index as given, other than 0..2 read as 0.
  const TButtonStateParams& State(int32_t index) const;
  // The painted face; indexes other than 0..2 paint the normal state.
  Ref<TImage> Render(int32_t index);
  // Inside the border and corners of the state's own record (no merge with the normal state).
  TRect GetContentRect(int32_t index) const;

  UString Name;
  TButtonStateParams Normal, Hover, Pressed;
};

}  // namespace qel
