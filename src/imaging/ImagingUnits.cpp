/*
 * Supplies the imaging part of the program's start-up and shut-down as one ordered table. Each row
 * names a unit and gives the function that starts it and the one that ends it; a null stands where
 * a unit has nothing to do at that end. The functions live in the units themselves, so only their
 * order is decided here. That order is the point of the table: a new row has to be placed with
 * care.
 */
#include "foundation/Units.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapAlphaUtils.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysGifLoader.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/SysImage.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/SysPngLoader.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvBmpFile.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvFloatColorUtils.h"
#include "imaging/kvGfxImage.h"
#include "imaging/kvICCColorProfile.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvMonitorProfile.h"
#include "imaging/kvResUtils.h"
#include "imaging/lcms2.h"

namespace qel {

std::span<const UnitSteps> ImagingUnits() {
  // The span returned refers straight to this array, so the array must be static; an ordinary
  // local one would be gone when the caller reads it.
  static const UnitSteps table[] = {
      // The program resources outlive every picture loader of this room.
      {"kvResUtils", ResUtilsInit, ResUtilsDone},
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
      // Image loaders register in their order of trial: packed graphics, BMP, JPEG, PNG, music
      // icons, GIF.
      {"kvGfxImage", GfxImageInit, nullptr},
      {"kvBmpFile", BmpFileInit, nullptr},
      {"SysJpegLoader", RegisterJpegLoader, nullptr},
      {"SysPngLoader", RegisterPngLoader, nullptr},
      {"SysMusIcoLoader", MusIconLoaderInit, MusIconLoaderDone},
      {"SysGifLoader", GifLoaderInit, nullptr},
      {"SysBitmapUtils", nullptr, ReleaseBlendTable},
      {"FastDIB", FastDIBInit, FastDIBDone},
  };
  return table;
}

}  // namespace qel
