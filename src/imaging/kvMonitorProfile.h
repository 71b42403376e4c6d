// The file name of the monitor's ICC profile: the screen's own when the window system gives
// one, else the standard profile of a colour space, each taken as given or found in the user's
// or the system's ICC folder. When nothing is found the caller uses the default sRGB profile.
//
// Called from the UI thread at start-up; the cached colour directory is not locked.
#pragma once

#include <cstdint>

#include "foundation/UString.h"

namespace qel {

// The full path of an existing profile file, or empty. With colorSpace 0 the screen's profile is
// tried first; otherwise only the standard profile of that colour space is looked up.
void GetMonitorProfileFileName(UString& fileName, uint32_t colorSpace);
// Installed by the unit's start-up.
using TMonitorProfileFileNameProc = void (*)(UString& fileName, uint32_t colorSpace);
extern TMonitorProfileFileNameProc MonitorProfileFileNameHook;

// The system's ICC folder ending with "/", cached after the first success; empty when missing.
void GetColorDirectory(UString& dir);
// True when fileName names an existing file as given; otherwise, for a name that is not an
// absolute path, when it names one in the user's or the system's ICC folder (in that order),
// whose path then replaces it.
bool ResolveProfilePath(UString& fileName);
// The standard profile's file name of a colour space (not yet resolved); false when it has none.
bool GetStandardColorSpaceProfile(uint32_t colorSpace, UString& fileName);

void MonitorProfileInit();
void MonitorProfileDone();

}  // namespace qel
