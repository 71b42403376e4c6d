/*
 * Asks the platform layer for the system version and copies the answer into the globals. They are
 * cleared first, so a failed query leaves zeros and an empty service pack, not values from an
 * earlier call.
 */
#include "foundation/kvOSVersion.h"

#include "platform/os/sysinfo.h"

namespace qel {

int32_t OSPlatformId = 0;
int32_t OSMajorVersion = 0;
int32_t OSMinorVersion = 0;
int32_t OSBuildNumber = 0;
std::string OSServicePack;

static constexpr size_t kMaxServicePackLength = 127;

void OSVersionInit() {
  OSVersionDone();
  plat::OsVersionInfo info;
  if (!plat::GetVersionInfo(info)) return;
  OSPlatformId = static_cast<int32_t>(info.PlatformId);
  OSMajorVersion = static_cast<int32_t>(info.MajorVersion);
  OSMinorVersion = static_cast<int32_t>(info.MinorVersion);
  // For example, 0x040A08AE on the 9x family is recorded as 0x08AE, which is 2222.
  OSBuildNumber = static_cast<int32_t>(info.PlatformId == plat::kPlatformWin9x ? info.BuildNumber & 0xFFFF
                                                                               : info.BuildNumber);
  OSServicePack = info.ServicePack.substr(0, kMaxServicePackLength);
}

void OSVersionDone() {
  OSPlatformId = OSMajorVersion = OSMinorVersion = OSBuildNumber = 0;
  OSServicePack.clear();
}

}  // namespace qel
