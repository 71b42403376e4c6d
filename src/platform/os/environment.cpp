#include "platform/os/environment.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

extern char** environ;

namespace plat {

bool GetEnv(const std::string& name, std::string& value) {
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  value = v;
  return true;
}

std::vector<std::string> EnvironmentNames() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos && eq > 0) names.emplace_back(entry.substr(0, eq));
  }
  return names;
}

bool SetEnv(const std::string& name, const std::string& value) { return setenv(name.c_str(), value.c_str(), 1) == 0; }

bool UnsetEnv(const std::string& name) { return unsetenv(name.c_str()) == 0; }

std::vector<std::string> CommandLineArgs() {
  std::vector<std::string> args;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

namespace {

// XDG variables count only when they hold an absolute path.
std::string AbsoluteEnv(const char* name) {
  std::string v;
  return GetEnv(name, v) && !v.empty() && v[0] == '/' ? v : std::string();
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf(4096);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ConfigHome(const std::string& home) {
  std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
  return v.empty() ? home + "/.config" : v;
}

std::string DataHome(const std::string& home) {
  std::string v = AbsoluteEnv("XDG_DATA_HOME");
  return v.empty() ? home + "/.local/share" : v;
}

std::string FirstDataDir() {
  std::string dirs;
  if (GetEnv("XDG_DATA_DIRS", dirs)) {
    for (size_t start = 0; start <= dirs.size();) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      if (end > start && dirs[start] == '/') return dirs.substr(start, end - start);
      start = end + 1;
    }
  }
  return "/usr/local/share";
}

// A user folder from the user-dirs file ("XDG_MUSIC_DIR=\"$HOME/Music\""), else home/fallback.
std::string UserDir(const std::string& home, const std::string& key, const char* fallback) {
  std::ifstream file(ConfigHome(home) + "/user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/" + fallback;
}

}  // namespace

std::string SpecialFolderPath(int csidl) {
  std::string home = HomeFolder();
  if (home.empty()) return {};
  std::string path;
  switch (csidl) {
    case kFolderDesktop:
    case kFolderDesktopDirectory: path = UserDir(home, "XDG_DESKTOP_DIR", "Desktop"); break;
    case kFolderDocuments: path = UserDir(home, "XDG_DOCUMENTS_DIR", "Documents"); break;
    case kFolderMusic: path = UserDir(home, "XDG_MUSIC_DIR", "Music"); break;
    case kFolderVideos: path = UserDir(home, "XDG_VIDEOS_DIR", "Videos"); break;
    case kFolderPictures: path = UserDir(home, "XDG_PICTURES_DIR", "Pictures"); break;
    case kFolderFonts: path = DataHome(home) + "/fonts"; break;
    case kFolderRoamingAppData: path = ConfigHome(home); break;
    case kFolderLocalAppData: path = DataHome(home); break;
    case kFolderCommonAppData: path = FirstDataDir(); break;
    case kFolderProfile: path = home; break;
    default: return {};
  }
  return StripTrailingSlashes(path);
}

std::string SystemTempFolder() { return "/tmp"; }

}  // namespace plat
