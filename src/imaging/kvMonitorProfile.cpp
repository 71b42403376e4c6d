#include "imaging/kvMonitorProfile.h"

#include "foundation/zuFileUtils.h"
#include "platform/os/colorprofile.h"

namespace qel {

TMonitorProfileFileNameProc MonitorProfileFileNameHook = nullptr;

static UString g_colorDirectory;

void GetColorDirectory(UString& dir) {
  if (g_colorDirectory.empty()) {
    const std::string system = plat::SystemColorDirectory();
    if (!system.empty()) g_colorDirectory = IncludePathDelimiter(Utf8ToU(system));
  }
  dir = g_colorDirectory;
}

bool ResolveProfilePath(UString& fileName) {
  if (fileName.empty()) return false;
  if (FileExists(fileName)) return true;
  if (IsPathDelimiter(fileName[0])) return false;
  UString systemDir;
  GetColorDirectory(systemDir);
  for (const UString& folder : {Utf8ToU(plat::UserColorDirectory()), systemDir}) {
    if (folder.empty()) continue;
    UString joined = JoinPath(folder, fileName);
    if (FileExists(joined)) {
      fileName = std::move(joined);
      return true;
    }
  }
  return false;
}

bool GetStandardColorSpaceProfile(uint32_t colorSpace, UString& fileName) {
  fileName = Utf8ToU(plat::StandardColorSpaceProfileName(colorSpace));
  return !fileName.empty();
}

void GetMonitorProfileFileName(UString& fileName, uint32_t colorSpace) {
  if (colorSpace == 0) {
    fileName = Utf8ToU(plat::ScreenIccProfileName());
    if (ResolveProfilePath(fileName)) return;
  }
  if (!GetStandardColorSpaceProfile(colorSpace, fileName) || !ResolveProfilePath(fileName)) fileName.clear();
}

void MonitorProfileInit() { MonitorProfileFileNameHook = GetMonitorProfileFileName; }

void MonitorProfileDone() {
  MonitorProfileFileNameHook = nullptr;
  g_colorDirectory.clear();
}

}  // namespace qel
