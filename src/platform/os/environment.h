// What the process was started with: environment variables, the program's arguments, the
// user's locale, and the special folders of the shell, found the XDG way.
#pragma once

#include <string>
#include <vector>

namespace plat {

bool GetEnv(const std::string& name, std::string& value);
std::vector<std::string> EnvironmentNames();
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

// The program start records its argv here (UTF-8) before the units start. Until it does, the
// arguments are those the kernel started the process with; the program's own name comes first.
void SetProgramArguments(int argc, const char* const* argv);
std::vector<std::string> ProgramArguments();

// The user's locale for messages and names: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty, as the C library chooses; empty when none is.
std::string UserLocaleName();

// Day and month names of a locale, UTF-8, Sunday first. An entry the locale does not give stays
// empty.
struct LocaleDateNames {
  std::string ShortMonths[12];
  std::string LongMonths[12];
  std::string ShortDays[7];
  std::string LongDays[7];
};
// False (names untouched) when the locale is not installed.
bool ReadLocaleDateNames(const std::string& locale, LocaleDateNames& names);

// Shell special-folder identifiers (CSIDL numbers) that have a place on this system.
constexpr int kFolderDesktop = 0x0000;
constexpr int kFolderDocuments = 0x0005;
constexpr int kFolderMusic = 0x000D;
constexpr int kFolderVideos = 0x000E;
constexpr int kFolderDesktopDirectory = 0x0010;
constexpr int kFolderFonts = 0x0014;
constexpr int kFolderRoamingAppData = 0x001A;
constexpr int kFolderLocalAppData = 0x001C;
constexpr int kFolderCommonAppData = 0x0023;
constexpr int kFolderPictures = 0x0027;
constexpr int kFolderProfile = 0x0028;

// The folder of a special-folder identifier, without a trailing "/"; empty for one that has no
// place here or when the home folder is unknown.
std::string SpecialFolderPath(int csidl);

// The system's shared temporary folder.
std::string SystemTempFolder();

// The user's XDG base folders, without a trailing "/": state ($XDG_STATE_HOME, else
// ~/.local/state) and configuration ($XDG_CONFIG_HOME, else ~/.config). Empty when the home folder
// is unknown.
std::string UserStateFolder();
std::string UserConfigFolder();
// The machine-wide configuration folders ($XDG_CONFIG_DIRS, else /etc/xdg), most important first.
std::vector<std::string> SystemConfigFolders();

}  // namespace plat
