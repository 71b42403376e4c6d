// Which part of a picture an image shows, from its border, crop and aspect settings: the source
// rectangle in picture pixels and the border width around it. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"

namespace qel {

struct TBorderParams {
  uint8_t EnableBorder = 0, EnableCrop = 0, EnableAspect = 0;
  // Carried along for the caller; neither compared nor used here.
  UString Text;
  float BorderWidth = 1.5f;  // percent of the shown rectangle's height
  uint32_t BorderColor = 0xFFFFFFFF;
  float CropRect[4] = {0, 0, 0, 0};  // percent cut from the left, top, right and bottom
  float Aspect = 0;                  // width / height; 0.001 or less: the picture's own
  float Zoom = 100;                  // percent of the aspect rectangle
  TFloatPoint Offset{0, 0};          // percent, -100..100
};

// The source rectangle for a picture of pictureWidth x pictureHeight whose columns are stretched
// by scaleX (0.001 or less: 1), and the border width. Never empty: a layout that leaves nothing
// of the picture shows all of it.
void ComputeBorderLayout(TFloatRect& source, const TBorderParams& params, int32_t pictureWidth,
                         int32_t pictureHeight, float scaleX, float& borderWidth);
// Every field but the text equal.
bool BorderParamsEqual(const TBorderParams& a, const TBorderParams& b);

}  // namespace qel
