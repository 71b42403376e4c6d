#include "text/kvTextServices.h"

#include "app/zuScreen.h"

namespace qel {

TFontUtils* FontUtils = nullptr;

void GetScreenDpi(int32_t& dpiX, int32_t& dpiY) {
  dpiX = dpiY = 96;
  if (TScreen* screen = GetScreen()) screen->PixelsPerInch(dpiX, dpiY);
}

}  // namespace qel
