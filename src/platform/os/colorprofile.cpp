/*
 * Answers where the screen's colour profile comes from: a file name from a replaceable source
 * function, raw bytes from the X11 root window, and the folders or standard file name to look
 * under. The source pointer is the one piece of shared state.
 */
#include "platform/os/colorprofile.h"

#include <sys/stat.h>

#include <atomic>

#include "platform/os/environment.h"
#include "platform/win/x11window.h"

namespace plat {

namespace {
std::atomic<ScreenProfileSource> g_screenSource{nullptr};
constexpr const char* kSystemColorDirectory = "/usr/share/color/icc";
}  // namespace

std::string ScreenIccProfileName() {
  // Loaded once, so a concurrent reset to nullptr cannot fall between the test and the call.
  ScreenProfileSource source = g_screenSource.load();
  return source ? source() : std::string();
}

std::string ScreenIccProfileData() { return x11win::RootIccProfile(kMaxScreenProfileBytes); }

void SetScreenProfileSource(ScreenProfileSource source) { g_screenSource.store(source); }

std::string SystemColorDirectory() {
  // stat follows symbolic links, so a link to a folder counts.
  struct stat st;
  if (stat(kSystemColorDirectory, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return kSystemColorDirectory;
}

std::string UserColorDirectory() {
  const std::string dataHome = SpecialFolderPath(kFolderLocalAppData);
  return dataHome.empty() ? std::string() : dataHome + "/icc";
}

std::string StandardColorSpaceProfileName(uint32_t colorSpace) {
  if (colorSpace == kColorSpaceSRGB || colorSpace == kColorSpaceSystemDefault) return "sRGB.icc";
  return {};
}

}  // namespace plat
