/*
 * Reads and changes the process environment under one lock, and derives from it the user and
 * system folders, the program arguments and the locale's date names. Folder lookups take an
 * absolute environment value first and otherwise build on the home folder or a fixed system path.
 * They cache nothing, so a change made through SetEnv shows in the next answer. The argument list
 * is kept apart, and is read from the kernel while none has been set.
 */
#include "platform/os/environment.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <vector>

extern char** environ;

namespace plat {

namespace {
// getenv may not run beside setenv or unsetenv: the C library moves the environment under it.
// Every access of the program's goes through here, readers together, writers alone.
std::shared_mutex g_environmentLock;
}  // namespace

// A variable that is set but empty answers true with an empty value; when it is unset, value keeps
// what it held.
bool GetEnv(const std::string& name, std::string& value) {
  std::shared_lock guard(g_environmentLock);
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  // Copied while the lock is held, because a later setenv may move or free what v points to.
  value = v;
  return true;
}

std::vector<std::string> EnvironmentNames() {
  std::shared_lock guard(g_environmentLock);
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    // Entries without "=" or with nothing before it have no usable name and are left out.
    if (eq != std::string_view::npos && eq > 0) names.emplace_back(entry.substr(0, eq));
  }
  return names;
}

bool SetEnv(const std::string& name, const std::string& value) {
  std::unique_lock guard(g_environmentLock);
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

// Removing a variable that is not set counts as success.
bool UnsetEnv(const std::string& name) {
  std::unique_lock guard(g_environmentLock);
  return unsetenv(name.c_str()) == 0;
}

// The kernel gives the arguments end to end, each closed by a NUL. "app\0\0-x\0" yields "app", ""
// and "-x": empty arguments are kept, and the closing NUL adds none, since start then equals the
// size.
static std::vector<std::string> KernelArguments() {
  std::vector<std::string> args;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A signal may interrupt the read before any byte arrives; without the retry the list would be
    // cut short.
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

// HOME wins over the user database, so a caller can redirect every folder derived from it. Empty
// when neither gives a folder.
std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf(4096);
  // getpwuid_r also answers 0 when the user has no entry, leaving found null, so both are tested.
  // pw_dir points into buf and is copied into the result before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// The size test keeps the root folder: "/a//" becomes "/a", but "/" stays "/".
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

// The absolute entries of a colon-separated XDG folder list, in order.
std::vector<std::string> AbsoluteEnvList(const char* name) {
  std::vector<std::string> folders;
  std::string dirs;
  if (!GetEnv(name, dirs)) return folders;
  // "/a/:b::/c" gives "/a" and "/c": the relative entry and the empty one are dropped. After the
  // last entry start is size + 1, which ends the loop.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start && dirs[start] == '/') folders.push_back(StripTrailingSlashes(dirs.substr(start, end - start)));
    start = end + 1;
  }
  return folders;
}

std::string FirstDataDir() {
  std::vector<std::string> dirs = AbsoluteEnvList("XDG_DATA_DIRS");
  return dirs.empty() ? "/usr/local/share" : dirs.front();
}

// A user folder from the user-dirs file ("XDG_MUSIC_DIR=\"$HOME/Music\""), else home/fallback.
std::string UserDir(const std::string& home, const std::string& key, const char* fallback) {
  std::ifstream file(ConfigHome(home) + "/user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    // Comparing with the "=" included keeps a longer key that begins the same from matching;
    // commented-out lines fail here too.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home "/home/u", "$HOME/Music" becomes "/home/u/Music"; substr(5) keeps the slash.
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    // A value that is still relative is passed over, and a later line for the same key may yet
    // supply one.
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/" + fallback;
}

}  // namespace

// Without a home folder every id answers empty, as does an unknown id.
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
  // An entry of "$HOME/" would otherwise come out as the home folder with a slash at its end.
  return StripTrailingSlashes(path);
}

std::string SystemTempFolder() { return "/tmp"; }

std::string UserStateFolder() {
  // Asked before the home folder, so an absolute XDG_STATE_HOME is enough without one.
  std::string v = AbsoluteEnv("XDG_STATE_HOME");
  if (!v.empty()) return StripTrailingSlashes(v);
  std::string home = HomeFolder();
  return home.empty() ? std::string() : StripTrailingSlashes(home + "/.local/state");
}

std::string UserConfigFolder() {
  std::string home = HomeFolder();
  std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
  // ConfigHome needs home only when the variable is missing; with both empty it would answer
  // "/.config" at the root.
  if (v.empty() && home.empty()) return {};
  return StripTrailingSlashes(ConfigHome(home));
}

std::vector<std::string> SystemConfigFolders() {
  std::vector<std::string> folders = AbsoluteEnvList("XDG_CONFIG_DIRS");
  if (folders.empty()) folders.push_back("/etc/xdg");
  return folders;
}

// No lock guards this list, so it must be set before other threads ask for it.
static std::vector<std::string> g_arguments;

void SetProgramArguments(int argc, const char* const* argv) {
  g_arguments.clear();
  // Stops at argc or at the first null pointer, whichever comes first; a null argv leaves the list
  // empty.
  for (int i = 0; i < argc && argv && argv[i]; ++i) g_arguments.emplace_back(argv[i]);
}

std::vector<std::string> ProgramArguments() { return g_arguments.empty() ? KernelArguments() : g_arguments; }

std::string UserLocaleName() {
  // In the C library's order of precedence: LC_ALL overrides the category, and LANG is the
  // default. An empty value counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value;
    if (GetEnv(name, value) && !value.empty()) return value;
  }
  return {};
}

namespace {

// The names are wanted in UTF-8 whatever character set the locale name asks for, so the set is
// replaced ("de_CH.ISO-8859-1@euro" is read as "de_CH.UTF-8@euro").
std::string Utf8LocaleName(const std::string& locale) {
  size_t at = locale.find('@');
  std::string base = locale.substr(0, at);
  std::string modifier = at == std::string::npos ? std::string() : locale.substr(at);
  // find gives npos when there is no ".", and substr then keeps the whole name: "de_DE" becomes
  // "de_DE.UTF-8".
  base = base.substr(0, base.find('.'));
  return base + ".UTF-8" + modifier;
}

// Where a language declines month names, the date formats take the genitive and the stand-alone
// (nominative) form is the alternative one; the date unit makes its own genitive from the
// nominative. Locales without an alternative form answer the plain names there.
#ifdef ALTMON_1
constexpr nl_item kLongMonth1 = ALTMON_1;
#else
constexpr nl_item kLongMonth1 = MON_1;
#endif

}  // namespace

// False when the name is empty or the system lacks the locale in UTF-8; names is then untouched.
// The locale object is private to the call, so the process locale never changes.
bool ReadLocaleDateNames(const std::string& locale, LocaleDateNames& names) {
  if (locale.empty()) return false;
  locale_t loc = newlocale(LC_TIME_MASK, Utf8LocaleName(locale).c_str(), static_cast<locale_t>(0));
  if (!loc) return false;
  // The items are numbered consecutively, so m = 0 is January and m = 11 December.
  for (int m = 0; m < 12; ++m) {
    names.ShortMonths[m] = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + m), loc);
    names.LongMonths[m] = nl_langinfo_l(static_cast<nl_item>(kLongMonth1 + m), loc);
  }
  // DAY_1 and ABDAY_1 are Sunday, so index 0 is Sunday whatever day the locale starts its week on.
  for (int d = 0; d < 7; ++d) {
    names.ShortDays[d] = nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + d), loc);
    names.LongDays[d] = nl_langinfo_l(static_cast<nl_item>(DAY_1 + d), loc);
  }
  // Freed only after both loops, since the strings nl_langinfo_l returns belong to loc.
  freelocale(loc);
  return true;
}

}  // namespace plat
