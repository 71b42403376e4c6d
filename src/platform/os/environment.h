// Environment stand-in: variables, the program's arguments, and the special folders of the
// shell, found the XDG way.
#pragma once

#include <string>
#include <vector>

namespace plat {

bool GetEnv(const std::string& name, std::string& value);
std::vector<std::string> EnvironmentNames();
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

// The arguments the program was started with, the program's own name first.
std::vector<std::string> CommandLineArgs();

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

}  // namespace plat
