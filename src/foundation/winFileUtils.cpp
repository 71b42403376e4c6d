/*
 * Finds the icon locations and display names that folders state in their desktop.ini and that file
 * types state in the registry. A file-type lookup asks the cache first, then two registry roots in
 * turn, completes the module's path and stores the result. The cache is shared by all threads
 * under a lock that exists only between WinFileUtilsInit and WinFileUtilsDone; without it lookups
 * miss and inserts do nothing, so each call reads the registry.
 */
#include "foundation/winFileUtils.h"

#include <atomic>
#include <vector>

#include "foundation/kvByteString.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/winRegistry2.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuFileUtilsEx.h"
#include "foundation/zuThreads2.h"

namespace qel {

static constexpr const char* kUnitName = "winFileUtils";

namespace {

// Read-only or system: the attributes that mark a folder as customised.
constexpr uint16_t kFolderCustomisationMask = 0x05;
// No drive letter has this value, so it can mark the letter as not yet determined.
constexpr char16_t kDriveUnset = 0xFFFF;
constexpr UStringView kShellClassInfo = u".ShellClassInfo";
constexpr UStringView kSystemModuleFolder = u"%SystemRoot%\\system32\\";

std::atomic<char16_t> g_systemDrive{kDriveUnset};

// ---- the icon-location cache ----------------------------------------------------------------------

constexpr int32_t kCacheBuckets = 4096;
constexpr size_t kFirstCacheSize = 64;

// Chains are linked by index because growing the vector moves the entries, which would break
// pointers.
struct CacheEntry {
  TByteString Key;
  UString Value;
  int32_t Next = 0;  // 1-based, 0 ends the chain
};

// Indexes start at 1 so that zero-filled buckets are empty chains. Count is the number of entries
// in use, while the size of Entries is the room available.
struct IconCache {
  int32_t Buckets[kCacheBuckets] = {};  // 1-based index of the chain's first entry
  std::vector<CacheEntry> Entries;
  int32_t Count = 0;
};

Ref<TCriticalSection> g_cacheLock;
IconCache g_cache;

// The mask works because the bucket count is a power of two: 4096 - 1 keeps the low 12 bits. The
// hash has to ignore case, since lookups pass the name as given and inserts the folded one.
uint32_t BucketOf(const TByteString& key) { return key.HashCI() & (kCacheBuckets - 1); }

bool CacheLookup(UStringView name, UString& value) {
  if (!g_cacheLock) return false;
  TLockGuard guard(*g_cacheLock);
  for (int32_t i = g_cache.Buckets[BucketOf(TByteString::FromUnicode(name))]; i; i = g_cache.Entries[i - 1].Next) {
    const CacheEntry& entry = g_cache.Entries[i - 1];
    if (entry.Key.CompareUnicodeCI(name) == 0) {
      // The value is copied while the lock is held, because an insert on another thread may move
      // the entries.
      value = entry.Value;
      return true;
    }
  }
  return false;
}

void CacheInsert(UStringView key, const UString& value) {
  if (!g_cacheLock) return;
  TLockGuard guard(*g_cacheLock);
  if (static_cast<size_t>(g_cache.Count) == g_cache.Entries.size())
    g_cache.Entries.resize(g_cache.Entries.empty() ? kFirstCacheSize : g_cache.Entries.size() * 2);
  if (static_cast<size_t>(g_cache.Count) >= g_cache.Entries.size()) AssertFailed(std::string_view(), kUnitName, 202);
  CacheEntry& entry = g_cache.Entries[g_cache.Count];
  entry.Key = TByteString::FromUnicode(key);
  entry.Value = value;
  uint32_t bucket = BucketOf(entry.Key);
  // The new entry goes to the front of its chain. The first insert takes slot 0, gets Next 0 and
  // sets its bucket to 1. If two threads miss the same name and both insert it, the later entry is
  // found first.
  entry.Next = g_cache.Buckets[bucket];
  g_cache.Buckets[bucket] = ++g_cache.Count;
}

// ---- registry lookups -------------------------------------------------------------------------------

UString ReadDefaultValue(TRegistry& reg, HKEY root, const UString& path) {
  if (!reg.Open(root, path, kRegistryRead)) return {};
  UString value = reg.ReadStringDef(u"", u"");
  reg.Close();
  return value;
}

// The extension's key names the programmatic identifier (the key itself when it names none), whose
// DefaultIcon holds the location.
UString FileTypeDefaultIcon(TRegistry& reg, HKEY root, UStringView prefix, const UString& key) {
  UString path = UString(prefix) + ExtractFileExtension(key);
  if (!reg.Open(root, path, kRegistryRead)) return {};
  UString id = reg.ReadStringDef(u"", u"");
  // The same registry object opens the DefaultIcon key next, so this key is closed first.
  reg.Close();
  if (id.empty()) id = key;
  return ReadDefaultValue(reg, root, UString(prefix) + id + u"\\DefaultIcon");
}

// A module named without a folder lives in the system folder.
UString QualifyModule(UStringView module) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (module.size() >= 2 && module.front() == u'"' && module.back() == u'"') module = module.substr(1, module.size() - 2);
  for (char16_t c : module)
    if (IsPathDelimiter(c)) return UString(module);
  return UString(kSystemModuleFolder) + UString(module);
}

UString QualifyIconLocation(const UString& location) {
  // The last comma separates the icon index: "shell32.dll,3" becomes
  // "%SystemRoot%\system32\shell32.dll,3". A comma inside a full path does no harm, as both halves
  // are joined again unchanged.
  size_t comma = location.rfind(u',');
  if (comma == UString::npos) return QualifyModule(location);
  return QualifyModule(UStringView(location).substr(0, comma)) + location.substr(comma);
}

}  // namespace

char16_t GetSystemDriveLetter() {
  // Threads arriving together may each work out the letter; the atomic only has to keep each load
  // and store whole.
  char16_t letter = g_systemDrive.load();
  if (letter != kDriveUnset) return letter;
  UString dir = GetWindowsDir(false);
  bool hasDrive = dir.size() >= 2 && dir[1] == u':' &&
                  ((dir[0] >= u'A' && dir[0] <= u'Z') || (dir[0] >= u'a' && dir[0] <= u'z'));
  // "D:\Windows" gives D; a folder without a drive, such as "/usr", falls back to C.
  letter = hasDrive ? dir[0] : u'C';
  g_systemDrive = letter;
  return letter;
}

Ref<TIniFile> LoadFolderDesktopIni(const UString& folder) {
  uint16_t attributes = 0;
  // Either attribute bit is enough. Testing them first spares ordinary folders the search for a
  // desktop.ini.
  if (!GetFileAttributesSafe(folder, attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & kFolderCustomisationMask))
    return nullptr;
  UString file = JoinPath(folder, u"desktop.ini");
  if (!FileExists(file)) return nullptr;
  try {
    auto ini = MakeRef<TIniFile>();
    if (ini->LoadFromFile(file)) return ini;
  } catch (const std::exception&) {
    // A file that cannot be opened is no customisation.
  }
  return nullptr;
}

// The first source that is filled wins: IconResource, then IconFile with its index, then the class
// identifier's registry icon. IconFile "a.dll" with IconIndex 2 gives "a.dll,2".
UString GetDesktopIniIconLocation(TIniFile* ini) {
  UString resource = IniReadString(ini, kShellClassInfo, u"IconResource", u"");
  if (!resource.empty()) return resource;
  UString file = IniReadString(ini, kShellClassInfo, u"IconFile", u"");
  if (!file.empty()) {
    UString index = IniReadString(ini, kShellClassInfo, u"IconIndex", u"");
    return index.empty() ? file : file + u"," + index;
  }
  UString clsid = IniReadString(ini, kShellClassInfo, u"CLSID", u"");
  return clsid.empty() ? UString() : GetClsidIconLocation(clsid);
}

UString GetDesktopIniLocalizedName(TIniFile* ini) {
  UString name = IniReadString(ini, kShellClassInfo, u"LocalizedResourceName", u"");
  // A leading "@" marks a reference to a string resource, not a text to show, so it counts as no
  // name.
  return !name.empty() && name[0] == u'@' ? UString() : name;
}

UString GetClsidIconLocation(UStringView clsid) {
  // The identifier comes from a folder's own file: it may name one key, never a path to another.
  if (clsid.empty() || clsid.find(u'\\') != UStringView::npos) return {};
  Ref<TRegistry> reg = NewRegistry();
  if (!reg) return {};
  return ReadDefaultValue(*reg, HKEY_CLASSES_ROOT, u"\\CLSID\\" + UString(clsid) + u"\\DefaultIcon");
}

UString GetFileTypeIconLocation(UStringView name) {
  if (name.empty()) return {};
  UString location;
  if (CacheLookup(name, location)) return location;
  Ref<TRegistry> reg = NewRegistry();
  if (!reg) return {};
  UString key = CaseFoldRange(name, 1, static_cast<int64_t>(name.size()));
  location = FileTypeDefaultIcon(*reg, HKEY_CLASSES_ROOT, u"\\", key);
  // The machine-wide classes are asked only when the first root gave nothing.
  if (location.empty()) location = FileTypeDefaultIcon(*reg, HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\", key);
  // Such short answers are neither completed nor cached, so a type without an icon is looked up
  // again on every call.
  if (location.size() <= 1) return location;
  location = QualifyIconLocation(location);
  CacheInsert(key, location);
  return location;
}

void WinFileUtilsInit() { g_cacheLock = MakeRef<TCriticalSection>(); }

void WinFileUtilsDone() {
  if (!g_cacheLock) return;
  {
    // The guard lives in its own block so that it releases the lock before reset() drops it.
    TLockGuard guard(*g_cacheLock);
    // Entries, count and buckets are cleared together, because a bucket left over would index an
    // entry that is gone.
    g_cache.Entries = {};
    g_cache.Count = 0;
    std::fill(std::begin(g_cache.Buckets), std::end(g_cache.Buckets), 0);
  }
  g_cacheLock.reset();
}

}  // namespace qel
