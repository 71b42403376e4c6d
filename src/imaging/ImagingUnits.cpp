#include "foundation/Units.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapAlphaUtils.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvFloatColorUtils.h"

namespace qel {

std::span<const UnitSteps> ImagingUnits() {
  static const UnitSteps table[] = {
      {"SysPixelFormat", RegisterPixelFormats, ReleasePixelFormats},
      {"kvBitmap", kvBitmapInit, kvBitmapDone},
      {"SysBitmap", SysBitmapInit, SysBitmapDone},
      {"SysBitmapAlphaUtils", SysBitmapAlphaUtilsInit, nullptr},
      {"kvFloatColorUtils", FloatColorUtilsInit, FloatColorUtilsDone},
      {"SysBitmapUtils", nullptr, ReleaseBlendTable},
      {"FastDIB", FastDIBInit, FastDIBDone},
  };
  return table;
}

}  // namespace qel
