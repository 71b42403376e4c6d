/*
 * Turns folder searches into TFileParams records and finds the special folders. FindFiles and
 * GetFileParams both fill their records through FillFileParams, and both ask ReadReparseTarget for
 * another path when access is denied. GetUserDataFolder, GetWindowsDir and GetTempDir try their
 * sources in order and let SetPathDelimiter shape the result. GetTempDir may fall back on ExeName
 * and ExeDir, so FileUtilsInit has to run before it.
 */
#include "foundation/zuFileUtilsEx.h"

#include "platform/os/environment.h"

namespace qel {

namespace {

// A chain of links longer than this is a loop.
constexpr int kMaxLinkHops = 40;

void FillFileParams(const TFindData& data, TFileParams& params) {
  params.Name = data.FileName;
  // Computed from params.Name, so the name has to be set first.
  params.ExtPos = ExtensionDotPos(params.Name);
  params.ShortName = data.AlternateFileName.empty() ? data.FileName : data.AlternateFileName;
  // Only the low 16 bits are kept, which is why the folder test below reads the full value in
  // data.
  params.Attributes = static_cast<uint16_t>(data.FileAttributes);
  params.IsDirectory = data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  params.Size = params.IsDirectory ? 0 : data.FileSize;
  params.CompressedSize = params.Size;
  params.CreationTime = plat::LocalTimeOf(data.CreationTime);
  params.LastAccessTime = plat::LocalTimeOf(data.LastAccessTime);
  params.LastWriteTime = plat::LocalTimeOf(data.LastWriteTime);
}

bool IsDotName(const UString& name) { return name == u"." || name == u".."; }

// Closes the search on each way out of FindFilesIn after a successful start, including an
// exception from the callback. Copying is disabled because two owners would close the same handle
// twice.
class TSearchCloser {
 public:
  explicit TSearchCloser(THandle handle) : handle_(handle) {}
  ~TSearchCloser() { FileAPIClass->FindClose(handle_); }
  TSearchCloser(const TSearchCloser&) = delete;
  TSearchCloser& operator=(const TSearchCloser&) = delete;

 private:
  THandle handle_;
};

int32_t FindFilesIn(void* context, const UString& folder, const UString& mask, TFindFilesCallback callback,
                    int hops) {
  TFindData data;
  THandle search = FileAPIClass->FindFirstFile(JoinPath(folder, mask), data);
  if (search == INVALID_HANDLE_VALUE) {
    // Read at once, before another system call can replace it.
    auto err = static_cast<uint32_t>(plat::LastError());
    if (err == static_cast<uint32_t>(plat::kErrorFileNotFound)) return 0;
    if (err == static_cast<uint32_t>(plat::kErrorPathNotFound)) throw EFolderNotFound(err);
    if (err == static_cast<uint32_t>(plat::kErrorAccessDenied)) {
      UString target;
      bool junction;
      // The first call has hops 0, so at most 40 targets are followed; after that the access error
      // stands. The trailing separator is dropped so that the link itself is examined.
      if (hops < kMaxLinkHops && ReadReparseTarget(ExcludePathDelimiter(folder), target, junction))
        return FindFilesIn(context, target, mask, callback, hops + 1);
      throw EFolderAccessDenied(err);
    }
    // Carries the folder as its message and leaves ErrorCode 0, unlike the errors raised with err.
    throw EFolderError(folder);
  }
  // Created only once the handle is known to be valid.
  TSearchCloser closer(search);
  int32_t count = 0;
  bool stop = false;
  do {
    if (IsDotName(data.FileName)) continue;
    TFileParams params;
    FillFileParams(data, params);
    // The callback gets the count before this entry is added: after two accepted entries it sees
    // 2. An entry accepted together with stop still counts.
    if (!callback || callback(context, count, params, stop)) ++count;
    if (stop) return count;
  } while (FileAPIClass->FindNextFile(search, data));
  // FindNextFile answers false at the end and on an error alike, so the code tells them apart; 0
  // is taken as the end too.
  auto err = static_cast<uint32_t>(plat::LastError());
  if (err == 0 || err == static_cast<uint32_t>(plat::kErrorNoMoreFiles)) return count;
  if (err == static_cast<uint32_t>(plat::kErrorPathNotFound)) throw EFolderNotFound(err);
  if (err == static_cast<uint32_t>(plat::kErrorAccessDenied)) throw EFolderAccessDenied(err);
  throw EFolderError(err);
}

}  // namespace

int32_t FindFiles(void* context, const UString& folder, const UString& mask, TFindFilesCallback callback) {
  return FindFilesIn(context, folder, mask, callback, 0);
}

bool GetFileParams(const UString& path, TFileParams& params) {
  TFindData data;
  THandle search = FileAPIClass->FindFirstFile(path, data);
  if (search == INVALID_HANDLE_VALUE && plat::LastError() == plat::kErrorAccessDenied) {
    UString target;
    bool junction;
    // Follows one link only, where FindFiles goes on through a chain. If this fails, search stays
    // invalid and the result is false.
    if (ReadReparseTarget(path, target, junction)) search = FileAPIClass->FindFirstFile(target, data);
  }
  if (search == INVALID_HANDLE_VALUE) return false;
  FileAPIClass->FindClose(search);
  if (IsDotName(data.FileName)) return false;
  FillFileParams(data, params);
  return true;
}

bool GetFileAttributesSafe(const UString& path, uint16_t& attributes) {
  uint32_t a = FileAPIClass->GetFileAttributes(path);
  if (a != INVALID_FILE_ATTRIBUTES) {
    attributes = static_cast<uint16_t>(a);
    return true;
  }
  // A search can still deliver attributes when the direct query fails. If it fails too, the
  // caller's variable is left untouched.
  TFindData data;
  THandle search = FileAPIClass->FindFirstFile(path, data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FileAPIClass->FindClose(search);
  attributes = static_cast<uint16_t>(data.FileAttributes);
  return true;
}

bool ReadReparseTarget(const UString& path, UString& target, bool& junction) {
  // Cleared first, so a false result leaves no old target behind.
  target.clear();
  junction = false;
  uint32_t a = FileAPIClass->GetFileAttributes(path);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  std::string stored;
  // An empty link text counts as a failure, since the first character of the target is examined
  // below.
  if (!plat::ReadLink(NativeFileName(path), stored) || stored.empty()) return false;
  // ".." parts are not resolved: "../c" stored in the link "/a/b/l" gives "/a/b/../c".
  target = FileNameFromNative(stored);
  // A relative target names a place beside the link, not in the current folder.
  if (!IsPathDelimiter(target[0])) target = JoinPath(ExtractParentDir(ExcludePathDelimiter(path), true), target);
  return true;
}

UString GetSpecialFolderPath(int32_t csidl) {
  return RedecodeEnvironmentText(FileNameFromNative(plat::SpecialFolderPath(csidl)));
}

UString GetUserDataFolder(int32_t kind, bool withDelimiter) {
  // Indexed by kind, so the order has to follow kUserDataCommon, kUserDataLocal and
  // kUserDataRoaming.
  static constexpr int32_t kFolderOfKind[] = {plat::kFolderCommonAppData, plat::kFolderLocalAppData,
                                              plat::kFolderRoamingAppData};
  UString path = kind >= 0 && kind <= 2 ? GetSpecialFolderPath(kFolderOfKind[kind]) : UString();
  // Also serves a kind outside 0 to 2, which reads %APPDATA%. The path stays empty when the
  // variable is not defined.
  if (path.empty()) path = GetEnvVar(kind == kUserDataLocal ? u"%LOCALAPPDATA%" : u"%APPDATA%");
  SetPathDelimiter(path, withDelimiter);
  return path;
}

UString GetWindowsDir(bool withDelimiter) {
  UString path = GetEnvVar(u"%SYSTEMROOT%");
  if (path.empty()) path = u"/";
  // "/" stays "/" with either setting.
  SetPathDelimiter(path, withDelimiter);
  return path;
}

UString GetTempDir(bool withDelimiter) {
  UString path;
  for (const char16_t* name : {u"%TMPDIR%", u"%TEMP%", u"%TMP%"}) {
    path = GetEnvVar(name);
    if (!path.empty() && DirExists(path)) break;
    // Otherwise a name whose folder does not exist would pass for a find after the last round.
    path.clear();
  }
  if (path.empty()) {
    path = FileNameFromNative(plat::SystemTempFolder());
    if (!DirExists(path)) {
      // The parent ends in its separator, so "/opt/app/run" gives "/opt/app/TEMP".
      path = ExtractParentDir(ExeName, true) + u"TEMP";
      if (!ForceDirectories(path) || !DirExists(path)) path = ExeDir;
    }
  }
  SetPathDelimiter(path, withDelimiter);
  return path;
}

void SetPathDelimiter(UString& path, bool include) {
  // Without this, including a separator would turn an empty path into "/", the root.
  if (path.empty()) return;
  path = include ? IncludePathDelimiter(path) : ExcludePathDelimiter(path);
}

}  // namespace qel
