// Where the screen's ICC colour profile comes from, and the folders that hold ICC profiles.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Colour-space identifiers of the standard-profile lookup.
constexpr uint32_t kColorSpaceSRGB = 0x73524742;  // 'sRGB'
constexpr uint32_t kColorSpaceSystemDefault = 0x57696E20;  // 'Win ': the system's own, sRGB here

// STAND-IN until the window layer exists: it will answer the file name of the profile the
// window system gives the screen. Without a window layer there is none, so it answers "".
std::string ScreenIccProfileStandIn();

// The screen's profile file name, as the current source gives it; empty for none.
using ScreenProfileSource = std::string (*)();
std::string ScreenIccProfileName();
// Tests replace the source to play a screen with a profile; nullptr restores the stand-in.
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
