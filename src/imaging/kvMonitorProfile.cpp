#include "imaging/kvMonitorProfile.h"

#include "foundation/kvStream.h"
#include "foundation/kvTempManager.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "platform/os/colorprofile.h"

namespace qel {

TMonitorProfileFileNameProc MonitorProfileFileNameHook = nullptr;

static UString g_colorDirectory;
// The temporary folder the screen's published profile is written to, made on first need.
static UString g_screenProfileFolder;

// The profile the window system publishes comes as bytes; the colour management reads profiles
// from files, so it is written to "screen.icc" in the program's temporary folder. Empty when none
// is published or it cannot be written.
static UString PublishedScreenProfileFile() {
  const std::string data = plat::ScreenIccProfileData();
  if (data.empty()) return {};
  try {
    if (g_screenProfileFolder.empty()) NewTempFolder(g_screenProfileFolder, true);
    const UString fileName = g_screenProfileFolder + u"screen.icc";
    Ref<TStringStream> bytes = MakeRef<TStringStream>(data);
    SaveStreamToFile(*bytes, fileName);
    return fileName;
  } catch (const std::exception&) {
    LogCurrentException(u"Screen colour profile");
    return {};
  }
}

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
    if (fileName.empty()) fileName = PublishedScreenProfileFile();
    if (ResolveProfilePath(fileName)) return;
  }
  if (!GetStandardColorSpaceProfile(colorSpace, fileName) || !ResolveProfilePath(fileName)) fileName.clear();
}

void MonitorProfileInit() { MonitorProfileFileNameHook = GetMonitorProfileFileName; }

void MonitorProfileDone() {
  MonitorProfileFileNameHook = nullptr;
  g_colorDirectory.clear();
  g_screenProfileFolder.clear();
}

}  // namespace qel
