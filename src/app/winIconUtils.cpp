/*
 * Turns paths, folders, drives and file types into icon location strings of the form
 * "library,index", and loads the image such a string names. Lookups go from the special case to
 * the general one: a root, then a folder, then a file that carries its own icon, then the
 * extension, each writing its result into the caller's string. LoadIconImage takes the string
 * apart again and falls back to the shell when it finds no image itself. The drive type source is
 * process-wide and atomic, while the library source belongs to the service object that
 * WinIconUtilsInit installs.
 */
#include "app/winIconUtils.h"

#include <atomic>
#include <string>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvFileUtils.h"
#include "foundation/winFileAPI.h"
#include "foundation/winFileUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuFileUtils.h"
#include "imaging/kvIcoFile.h"
#include "imaging/kvImage.h"
#include "platform/os/files.h"

namespace qel {

static constexpr const char* kUnitName = "winIconUtils";

const UStringView kImageResLibrary = u"%SystemRoot%\\system32\\imageres.dll";

namespace {

// Resource ids in the icon library.
constexpr int32_t kIconFile = -2, kIconFolder = -4, kIconProgram = -15;
constexpr int32_t kIconShare = -143, kIconNoRootDir = -75, kIconRemovable = -35, kIconSystemDrive = -36,
                  kIconFixedDisk = -32, kIconRemote = -33, kIconCdRom = -30, kIconRamDisk = -34;

uint32_t StandInDriveType(const UString& root) { return plat::GetDriveType(NativeFileName(root)); }

std::atomic<TDriveTypeSource> g_driveTypeSource{&StandInDriveType};

// The extensions are given with their dot, and case is folded, so "A.ICO" matches u".ico".
bool HasExtension(const UString& path, std::initializer_list<UStringView> extensions) {
  const UString ext = ExtractFileExtension(path);
  for (UStringView e : extensions)
    if (SameTextFolded(ext, e)) return true;
  return false;
}

// Changes a to z only, which is enough to treat "c:" and "C:" as the same drive; other characters
// come back as they are.
char16_t UpperLetter(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

}  // namespace

UString ImageResLocation(int32_t index) { return UString(kImageResLibrary) + u"," + IntToText(index); }

// Null is replaced before the exchange, so DriveIconLocation can call whatever it loads without a
// check.
TDriveTypeSource SetDriveTypeSource(TDriveTypeSource source) {
  return g_driveTypeSource.exchange(source ? source : &StandInDriveType);
}

UString DriveIconLocation(const UString& root) {
  const int32_t drivePart = GetDrivePartLength(root);
  // The shortest share root, such as "\\a\b", has five characters and a drive like "C:" has two,
  // so the length alone tells them apart. Shares return before the drive type source is asked.
  if (drivePart >= 5) return ImageResLocation(kIconShare);
  // This preset is also the answer for a drive type the switch does not list.
  int32_t index = kIconFixedDisk;
  switch (g_driveTypeSource.load()(root)) {
    case plat::kDriveUnknown:
    case plat::kDriveNoRootDir: index = kIconNoRootDir; break;
    case plat::kDriveRemovable: index = kIconRemovable; break;
    case plat::kDriveFixed: {
      // A root without a letter is "/", where the system folder lives on this platform.
      const char16_t letter = drivePart == 2 ? root[0] : GetSystemDriveLetter();
      index = UpperLetter(letter) == UpperLetter(GetSystemDriveLetter()) ? kIconSystemDrive : kIconFixedDisk;
      break;
    }
    case plat::kDriveRemote: index = kIconRemote; break;
    case plat::kDriveCdRom: index = kIconCdRom; break;
    case plat::kDriveRamDisk: index = kIconRamDisk; break;
    default: break;
  }
  return ImageResLocation(index);
}

TWinIconUtils::TWinIconUtils(Ref<TResSource> imageRes) : ImageRes(std::move(imageRes)) {}

void TWinIconUtils::Dispose() {
  ImageRes.reset();
  inherited::Dispose();
}

void TWinIconUtils::GetStockIconLocation(UString& location, int32_t kind) {
  // Indexed by kind, so the order matters: kind 1 gives "-98" and kind 4 gives "-81". Entry 0 only
  // keeps the positions aligned, since kind 0 returns an empty location.
  static constexpr int32_t kIds[] = {0, -98, -84, -99, -81, kIconFile, kIconFolder};
  if (kind < 0 || kind >= int32_t(std::size(kIds))) AssertFailed("", kUnitName, __LINE__);
  location = kind == kStockIconNone ? UString() : ImageResLocation(kIds[kind]);
}

// For a root, name is left as the caller passed it, and for a folder it is written only when a
// desktop.ini loads, so set it beforehand if a default is needed.
void TWinIconUtils::FolderLookup(const UString& path, UString& location, UString* name) {
  if (IsPathRoot(path)) {
    location = DriveIconLocation(path);
    return;
  }
  // Cleared first so that the emptiness test below covers both a folder without desktop.ini and
  // one whose file names no icon.
  location.clear();
  if (Ref<TIniFile> ini = LoadFolderDesktopIni(path)) {
    if (name) *name = GetDesktopIniLocalizedName(ini.get());
    location = GetDesktopIniIconLocation(ini.get());
  }
  if (location.empty()) location = ImageResLocation(kIconFolder);
}

bool TWinIconUtils::GetFolderIconLocation(const UString& path, UString& location) {
  FolderLookup(path, location, nullptr);
  return true;
}

bool TWinIconUtils::GetFolderIconAndName(const UString& path, UString& location, UString& name) {
  FolderLookup(path, location, &name);
  return true;
}

// The root test comes first because a root can also pass DirExists and would then get a folder
// icon. A file that does not exist falls through to its extension, so "old.ico" still gets an icon
// by type.
void TWinIconUtils::GetPathIconLocation(UString& location, const UString& path) {
  if (IsPathRoot(path)) {
    location = DriveIconLocation(path);
  } else if (DirExists(path)) {
    GetFolderIconLocation(path, location);
  } else if (HasExtension(path, {u".exe", u".scr", u".ico", u".cur"}) && FileExists(path)) {
    // A location is split at its last comma: a path holding one needs the index written out.
    location = path.find(u',') == UString::npos ? path : path + u",0";
  } else {
    GetExtIconLocation(location, ExtractFileExtension(path));
  }
}

void TWinIconUtils::GetExtIconLocation(UString& location, const UString& extension) {
  if (SameTextFolded(extension, u".exe") || SameTextFolded(extension, u".scr")) {
    location = ImageResLocation(kIconProgram);
    return;
  }
  // An empty extension skips the registry lookup and takes the plain file icon below.
  location = extension.empty() ? UString() : GetFileTypeIconLocation(extension);
  if (location.empty()) location = ImageResLocation(kIconFile);
}

Ref<TImage> TWinIconUtils::LoadIconImage(const UString& location, int32_t width, int32_t height) {
  UString path;
  // Index 0 stays in force if the location has no index to split off.
  int32_t index = 0;
  SplitIconLocation(location, path, index);
  if (HasExtension(path, {u".ico", u".cur"})) {
    Ref<TStream> stream;
    try {
      stream = ReadFile(path);
    } catch (const Exception&) {
      // A file that exists but cannot be read has no icon to give, as a missing one.
    }
    if (stream) {
      auto file = MakeRef<TIcoFile>(std::move(stream), path);
      if (Ref<TImage> image = TIcoFile::GetBestImage(file.get(), width, height, true)) return image;
    }
  } else {
    // The library source is only borrowed from this object, while a source opened from a path is
    // held here and passed on to the icon group.
    RefOrBorrow<TResSource> source;
    if (path.empty())
      source = ImageRes.get();
    else
      source = OpenResSource(path);
    UString group;
    // A negative index is a resource id with its sign turned, so -4 asks for group "4". Widening
    // to 64 bits first keeps the negation of -2147483648 from overflowing.
    if (source && index < 0)
      group = Utf8ToU(std::to_string(-int64_t(index)));
    else if (source)
      source->GetName(group, ResTypeIconGroup, index);
    // The group stays empty when no source opened, which leads to the shell fallback below.
    if (!group.empty()) {
      auto icons = MakeRef<TResIconGroup>(source);
      if (icons->Load(group))
        if (Ref<TImage> image = icons->GetBestIcon(width, height)) return image;
    }
  }
  // Reached whenever an earlier step gave no image: an unreadable icon file, a source that did not
  // open, or a group that failed to load or had no fitting icon.
  return LoadIconFromLocation(location, width, height);
}

void WinIconUtilsInit() {
  // The constant holds an environment variable, so it is expanded before the library is opened.
  if (Ref<TResSource> library = OpenResSource(ExpandPath(kImageResLibrary)))
    SetIconUtils(MakeRef<TWinIconUtils>(std::move(library)));
}

}  // namespace qel
