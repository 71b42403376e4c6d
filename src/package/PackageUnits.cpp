/*
 * Lists the start and end steps of the package units; the table is static, so the returned span
 * stays valid, and nil marks a unit without a start step.
 */
#include "foundation/Units.h"
#include "package/kvFileAccessor.h"
#include "package/kvImageCache.h"
#include "package/kvQelShowLocator.h"
#include "package/kvVirtFileSystem.h"

namespace qel {

std::span<const UnitSteps> PackageUnits() {
  static const UnitSteps table[] = {
      {"kvVirtFileSystem", nullptr, VirtFileSystemDone},
      {"kvFileAccessor", FileAccessorInit, FileAccessorDone},
      {"kvImageCache", nullptr, ImageCacheDone},
      {"kvQelShowLocator", ShowLocatorInit, ShowLocatorDone},
  };
  return table;
}

}  // namespace qel
