/*
 * Hands out GUID-named folders under one per-user root and removes them again at shutdown. The
 * first GetTempRoot creates g_tempList, clears stale folders and caches the root; NewTempFolder
 * records each folder there with its lock stream, and TempManagerDone walks the list to undo it
 * all. TempManagerInit has to come before the first request, because the root name decides both
 * the location and whether lock files are used.
 */
#include "foundation/kvTempManager.h"

#include <string>
#include <vector>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvFileUtils.h"
#include "foundation/kvStrings.h"
#include "foundation/zuFileStream.h"
#include "platform/os/environment.h"
#include "platform/os/files.h"

namespace qel {

static constexpr const char* kUnitName = "kvTempManager";

UString TempRootName;

namespace {

constexpr const char16_t* kDefaultTempRootName = u"ORVANTO_TEMP_ROOT1";
constexpr const char16_t* kLockExtension = u".lock";
// A root we may not write would otherwise be retried for ever.
constexpr int kMaxCreateAttempts = 16;
constexpr size_t kGuidNameLength = 38;  // "[" + 36 + "]"

// Stays empty until GetTempRoot has succeeded once; from then on a change of TempRootName no
// longer moves the root.
UString g_tempRoot;
// Texts are the folders' paths (without a trailing separator); objects their open lock streams.
TStringList* g_tempList = nullptr;

bool IsTempFolderName(UStringView name) {
  if (name.size() != kGuidNameLength || name.front() != u'[' || name.back() != u']') return false;
  // The parser expects braces, so the 36 characters between the brackets are wrapped again before
  // it judges them.
  TGUID guid;
  return TryTextToGUID(u"{" + UString(name.substr(1, kGuidNameLength - 2)) + u"}", guid);
}

UString NewTempFolderName() {
  TGUID guid;
  NewGUID(guid);
  return u"[" + GUIDToText(guid).substr(1, kGuidNameLength - 2) + u"]";
}

// Empty, closed at once: an unheld lock file marks the folder for a later clean-up.
void RecreateLockFile(const UString& lockPath) {
  // Clean-up finds folders through their lock files alone, so a folder left without one would not
  // be picked up by a later run.
  try {
    Ref<TStream> lock = OpenFileStreamWrite(lockPath, true);
  } catch (const Exception&) {
  }
}

bool DeleteStaleFolder(const UString& root, const UString& lockName) {
  UString lockPath = JoinPath(root, lockName);
  try {
    // Fails while the owning program holds the file open: its folder is in use.
    ForceDeleteFile(lockPath);
  } catch (const Exception&) {
    return false;
  }
  // Dropping the extension turns "[GUID].lock" into the folder beside it. A lock file without a
  // folder is simply gone by now and does not count as a deletion.
  UString folder = ChangeFileExtension(lockPath, u"");
  if (!DirExists(folder)) return false;
  if (DeleteFolder(folder)) return true;
  RecreateLockFile(lockPath);
  return false;
}

// FindFiles callback whose context is the vector of names. It accepts only plain files of 38 + 5 =
// 43 characters, a bracketed GUID followed by the extension in either case, so foreign files that
// match "*.lock" are left alone.
bool CollectLockName(void* context, int32_t, const TFileParams& params, bool&) {
  bool plainFile = !(params.Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  UStringView name = params.Name;
  UStringView ext(kLockExtension);
  if (!plainFile || name.size() != kGuidNameLength + ext.size()) return false;
  if (!SameTextFolded(name.substr(kGuidNameLength), ext) || !IsTempFolderName(name.substr(0, kGuidNameLength)))
    return false;
  static_cast<std::vector<UString>*>(context)->push_back(params.Name);
  return true;
}

void ReleaseTempFolder(const UString& folder, TRefObject* lockStream) {
  UString lockPath = folder + kLockExtension;
  if (lockStream) {
    // The stream goes first because its file is open unshared. The list does not own attached
    // objects, so this is the one release of the reference NewTempFolder detached.
    TRefObject::Release(lockStream);
    try {
      ForceDeleteFile(lockPath);
    } catch (const Exception&) {
      // If the lock file is still there, the folder stays with it for a later clean-up; if it has
      // vanished, deleting the folder goes on.
      if (FileExists(lockPath)) return;
    }
  }
  if (DirExists(folder) && !DeleteFolder(folder) && lockStream) RecreateLockFile(lockPath);
}

}  // namespace

UString GetUserRuntimeDir(bool withDelimiter) {
  UString dir;
  UString xdg = GetEnvVar(u"XDG_RUNTIME_DIR");
  // Only an absolute path is accepted here; anything else falls through to the temporary folder.
  if (!xdg.empty() && xdg[0] == u'/' && plat::MakePrivateFolder(NativeFileName(xdg))) {
    dir = xdg;
  } else {
    UString temp = GetTempDir(true);
    // A relative temporary folder is anchored to the current directory, so the result stays valid
    // when that directory changes later.
    if (!IsPathDelimiter(temp[0])) temp = CombinePath(GetCurrentDirPath(true), temp, kNativePathDelimiter);
    UString own = IncludePathDelimiter(temp) + u"lumetrix-" + Utf8ToU(std::to_string(plat::CurrentUserId()));
    if (plat::MakePrivateFolder(NativeFileName(own))) dir = own;
  }
  SetPathDelimiter(dir, withDelimiter);
  return dir;
}

int32_t DeleteStaleTempFolders(const UString& root) {
  // Names first, deletions after: a lock file made again must not turn up in the same listing.
  std::vector<UString> lockNames;
  try {
    FindFiles(&lockNames, root, UString(u"*") + kLockExtension, CollectLockName);
  } catch (const Exception&) {
    return 0;
  }
  int32_t deleted = 0;
  for (const UString& name : lockNames)
    if (DeleteStaleFolder(root, name)) ++deleted;
  return deleted;
}

UString GetTempRoot() {
  if (!g_tempRoot.empty()) return g_tempRoot;
  // The list may already exist from an earlier call that failed further down.
  if (!g_tempList) {
    g_tempList = new TStringList;
    g_tempList->SetIgnoreCase(true);
    g_tempList->SetSorted(true);
  }
  UString root = GetUserRuntimeDir(true);
  if (root.empty()) AssertFailed("Temp Path not Found", kUnitName, 62);
  if (!TempRootName.empty()) {
    root = IncludePathDelimiter(root + TempRootName);
    if (!plat::MakePrivateFolder(NativeFileName(ExcludePathDelimiter(root))))
      AssertFailed(u"VendorTemp Create Error: " + root.substr(0, 255), kUnitName, 57);
    DeleteStaleTempFolders(root);
  }
  if (!DirExists(root)) AssertFailed("Temp Path not Found", kUnitName, 62);
  // Cached last, so that a call which failed above starts over next time instead of answering an
  // unusable root.
  g_tempRoot = root;
  return root;
}

void NewTempFolder(UString& path, bool withDelimiter) {
  UString root = GetTempRoot();
  bool useLock = !TempRootName.empty();
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    UString folder = root + NewTempFolderName();
    // A name already taken costs one attempt, and the next round draws a new GUID.
    if (FileAPIClass->GetFileAttributes(folder) != INVALID_FILE_ATTRIBUTES) continue;
    if (!FileAPIClass->CreateDirectory(folder, 0700)) continue;
    Ref<TFileStream> lock;
    if (useLock) {
      UString lockPath = folder + kLockExtension;
      // Share mode 0 is what makes another program's ForceDeleteFile fail while this stream is
      // open.
      lock = MakeRef<TFileStream>(lockPath, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
      // Another program's clean-up may have come between making the folder and locking its file;
      // once the lock is held nothing can take either away.
      if (!FileExists(lockPath) || !DirExists(folder)) continue;
    }
    // Detach passes the stream's reference to the list entry, which keeps the file open until
    // ReleaseTempFolder; without locks the object is nil.
    g_tempList->AddObject(folder, lock.Detach());
    path = withDelimiter ? IncludePathDelimiter(folder) : folder;
    return;
  }
  throw EFolderError(u"Cannot create a temporary folder in " + root);
}

void TempManagerInit() { TempRootName = kDefaultTempRootName; }

void TempManagerDone() {
  if (g_tempList) {
    // Each folder has its own try block, so one that fails does not keep the rest from being
    // released.
    for (int32_t i = 0; i < g_tempList->GetCount(); ++i) {
      try {
        ReleaseTempFolder(g_tempList->GetString(i), g_tempList->GetObject(i));
      } catch (const Exception&) {
      }
    }
    g_tempList->Clear();
    TRefObject::Release(g_tempList);
    g_tempList = nullptr;
  }
  // With both cleared, a later request works out its root afresh, directly in the per-user folder
  // and without lock files unless TempManagerInit runs again.
  g_tempRoot.clear();
  TempRootName.clear();
}

}  // namespace qel
