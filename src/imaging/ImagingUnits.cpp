#include "foundation/Units.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapAlphaUtils.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/SysPngLoader.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvFloatColorUtils.h"
#include "imaging/kvICCColorProfile.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvMonitorProfile.h"
#include "imaging/lcms2.h"

namespace qel {

std::span<const UnitSteps> ImagingUnits() {
  static const UnitSteps table[] = {
      {"SysPixelFormat", RegisterPixelFormats, ReleasePixelFormats},
      {"kvBitmap", kvBitmapInit, kvBitmapDone},
      {"SysBitmap", SysBitmapInit, SysBitmapDone},
      {"SysBitmapAlphaUtils", SysBitmapAlphaUtilsInit, nullptr},
      {"kvFloatColorUtils", FloatColorUtilsInit, FloatColorUtilsDone},
      {"lcms2", Lcms2Init, Lcms2Done},
      {"kvColorProfile", ColorProfileInit, ColorProfileDone},
      {"kvICCColorProfile", ICCColorProfileInit, ICCColorProfileDone},
      {"kvMonitorProfile", MonitorProfileInit, MonitorProfileDone},
      {"SysImage", SysImageInit, SysImageDone},
      {"kvImageLoaders", nullptr, ImageLoadersDone},
      {"SysPngLoader", RegisterPngLoader, nullptr},
      {"SysBitmapUtils", nullptr, ReleaseBlendTable},
      {"FastDIB", FastDIBInit, FastDIBDone},
  };
  return table;
}

}  // namespace qel
