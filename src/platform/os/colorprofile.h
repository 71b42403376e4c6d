// Where the screen's ICC colour profile comes from, and the folders that hold ICC profiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Colour-space identifiers of the standard-profile lookup.
constexpr uint32_t kColorSpaceSRGB = 0x73524742;  // 'sRGB'
constexpr uint32_t kColorSpaceSystemDefault = 0x57696E20;  // 'Win ': the system's own, sRGB here

// The bytes of the ICC profile a colour manager publishes for the screen: the _ICC_PROFILE
// property of the X11 default screen's root window. Empty when there is none, no X server, or it
// is larger than kMaxScreenProfileBytes.
constexpr size_t kMaxScreenProfileBytes = 16u << 20;
std::string ScreenIccProfileData();

// A profile file name the screen reports, as a test source gives it; empty without one, and the
// window system then publishes profile bytes, not names.
using ScreenProfileSource = std::string (*)();
std::string ScreenIccProfileName();
// Tests replace the source to play a screen that names a profile file; nullptr removes it.
void SetScreenProfileSource(ScreenProfileSource source);

// The system's ICC folder, "/usr/share/color/icc"; empty when it does not exist.
std::string SystemColorDirectory();
// The user's ICC folder, "icc" under the data home (XDG_DATA_HOME, else ~/.local/share); empty
// when the home folder is unknown. It need not exist.
std::string UserColorDirectory();

// The file name of a colour space's standard profile, to be looked for in the ICC folders:
// "sRGB.icc" for sRGB and the system default; empty for any other colour space.
std::string StandardColorSpaceProfileName(uint32_t colorSpace);

}  // namespace plat
