/*
 * Narrows a picture step by step to the rectangle to be shown. The work is done in a space whose
 * columns are already stretched, so that aspect and zoom apply to what the viewer sees; the result
 * is divided back to picture pixels at the end. The order matters: aspect, zoom and offset first,
 * then the border width, then the crop. A last check replaces an unusable rectangle by the whole
 * picture.
 */
#include "text/kvBorderLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

// A rectangle thinner than 0.001 is widened to one pixel, towards the picture's inside; false
// when what remains lies outside the picture.
bool FitFloatRect(TFloatRect& r, float w, float h) {
  const bool thinX = std::fabs(r.Right - r.Left) < 0.001f, thinY = std::fabs(r.Bottom - r.Top) < 0.001f;
  // One pixel plus a small margin must be free on the far side; otherwise the rectangle grows back
  // towards the left or top.
  const bool roomX = w - r.Right >= 1.01f, roomY = h - r.Bottom >= 1.01f;
  if (thinX) {
    if (roomX)
      r.Right = r.Left + 1;
    else
      r.Left = r.Right - 1;
  }
  if (thinY) {
    if (roomY)
      r.Bottom = r.Top + 1;
    else
      r.Top = r.Bottom - 1;
  }
  if (FloatRectIsEmpty(r)) return false;
  return IntersectFloatRect(r, r, TFloatRect{0, 0, w, h});
}

}  // namespace

void ComputeBorderLayout(TFloatRect& source, const TBorderParams& params, int32_t pictureWidth,
                         int32_t pictureHeight, float scaleX, float& borderWidth) {
  const double w = pictureWidth, h = pictureHeight;
  const double k = scaleX <= 0.001f ? 1.0 : scaleX;
  const double a = w * k;
  double left = 0, top = 0, right = a, bottom = h, cw = a, ch = h;
  if (params.EnableAspect) {
    const double r = h != 0 ? a / h : 0;
    // Not a usable ratio (NaN included): the picture's own.
    const double aspect = params.Aspect > 0.001f && std::isfinite(params.Aspect) ? double(params.Aspect) : r;
    // A picture wider than the aspect loses its sides, a taller one its top and bottom. 200 x 100
    // at aspect 1 keeps columns 50 to 150.
    if (r >= aspect) {
      left = (a - h * aspect) * 0.5;
      right = (a + h * aspect) * 0.5;
    } else {
      top = (h - a / aspect) * 0.5;
      bottom = (h + a / aspect) * 0.5;
    }
    const double zoom = params.Zoom >= 0.001f && params.Zoom <= 100 ? double(params.Zoom) : 100;
    cw = (right - left) * zoom / 100;
    ch = (bottom - top) * zoom / 100;
    const double cx = (left + right) * 0.5, cy = (top + bottom) * 0.5;
    // NaN differs from itself and becomes 0, since std::clamp would let it through.
    auto clampOffset = [](float o) { return o == o ? std::clamp(double(o), -100.0, 100.0) : 0.0; };
    const double ox = clampOffset(params.Offset.X), oy = clampOffset(params.Offset.Y);
    // The offset is a share of the free space, so 100 reaches the edge. With a = 200, cw = 50 and
    // cx = 100, left is 75 + 75 = 150 and right is 200.
    left = cx - cw * 0.5 + (a - cw) * 0.5 * ox / 100;
    right = left + cw;
    top = cy - ch * 0.5 + (h - ch) * 0.5 * oy / 100;
    bottom = top + ch;
  }
  // Taken before the crop, so cropping does not change the border.
  borderWidth = params.EnableBorder ? float((bottom - top) * params.BorderWidth / 100) : 0.0f;
  if (params.EnableCrop) {
    // All four cuts are percentages of the size before cropping, not of what an earlier cut left.
    left += params.CropRect[0] / 100 * cw;
    top += params.CropRect[1] / 100 * ch;
    right -= params.CropRect[2] / 100 * cw;
    bottom -= params.CropRect[3] / 100 * ch;
  }
  source = {float(left / k), float(top), float(right / k), float(bottom)};
  const bool finite = std::isfinite(source.Left) && std::isfinite(source.Top) && std::isfinite(source.Right) &&
                      std::isfinite(source.Bottom);
  if (!finite || !FitFloatRect(source, float(w), float(h))) source = {0, 0, float(w), float(h)};
  if (!std::isfinite(borderWidth)) borderWidth = 0;
}

bool BorderParamsEqual(const TBorderParams& a, const TBorderParams& b) {
  return a.BorderWidth == b.BorderWidth && std::equal(a.CropRect, a.CropRect + 4, b.CropRect) &&
         a.Aspect == b.Aspect && a.Zoom == b.Zoom && a.Offset.X == b.Offset.X && a.Offset.Y == b.Offset.Y &&
         a.BorderColor == b.BorderColor && a.EnableBorder == b.EnableBorder && a.EnableCrop == b.EnableCrop &&
         a.EnableAspect == b.EnableAspect;
}

}  // namespace qel
