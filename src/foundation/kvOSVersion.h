// Which Windows the program runs on, recorded once by the unit's start step and only read
// afterwards. Everything stays 0 (empty) when the system does not say.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// 1 the Windows 9x family, 2 the NT family.
extern int32_t OSPlatformId;
extern int32_t OSMajorVersion;
extern int32_t OSMinorVersion;
// On the 9x family only the low 16 bits, where that family keeps the build.
extern int32_t OSBuildNumber;
// At most 127 bytes.
extern std::string OSServicePack;

void OSVersionInit();
void OSVersionDone();

}  // namespace qel
