/*
 * Turns the results of the platform file layer into the forms callers work with. Functions on open
 * handles raise an exception when a call fails, while most folder functions hand failure back as a
 * Boolean. Creating and deleting folders is recursive and takes paths apart with the text
 * functions here, so their separator and drive rules also decide what DeleteFolder refuses.
 * Environment lookups run from GetEnvVar through ExpandEnvironment to LookupEnvironment, and the
 * result passes through RedecodeEnvironmentText. FileUtilsInit sets the shared globals ExeName,
 * ExeDir and EnvironmentRedecode, so it has to run before code that reads them.
 */
#include "foundation/zuFileUtils.h"

#include <algorithm>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuStringUtils.h"
#include "platform/os/environment.h"

namespace qel {

// ---- errors -------------------------------------------------------------------------------------

EFileError::EFileError() : EFileError(static_cast<uint32_t>(plat::LastError())) {}

EFileError::EFileError(uint32_t code) : Exception(SysErrorText(static_cast<int>(code))), ErrorCode(code) {}

EFileError::EFileError(UString message) : Exception(std::move(message)) {}

// ---- open handles ---------------------------------------------------------------------------------

namespace {

// The part of count that fits buffer[offset..]; a negative offset counts as 0.
int32_t FitTransfer(size_t length, int32_t& offset, int32_t count) {
  // Changes the caller's variable too, because the caller then adds offset to the buffer pointer.
  // The count is not reduced to match.
  if (offset < 0) offset = 0;
  if (count <= 0 || static_cast<size_t>(offset) >= length) return 0;
  // Subtracts in 64 bits so that a buffer longer than int32_t can count does not wrap. Length 10,
  // offset 7 and count 5 give 3.
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(length) - offset));
}

void SeekOrAccessError(THandle handle, int64_t position) {
  if (TFileAPI::SetFilePointer(handle, position, FILE_BEGIN) < 0) throw EFileAccessError();
}

}  // namespace

THandle OpenFileHandle(const UString& name, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  THandle handle;
  try {
    handle = FileAPIClass->CreateFile(name, access, shareMode, disposition);
  } catch (...) {
    // Whatever the platform layer throws is replaced, so callers have one exception type to catch
    // for a failed open.
    throw EFileOpenError(name);
  }
  // Zero counts as a failure as well, so a handle that is returned is neither of the two values.
  if (handle == 0 || handle == INVALID_HANDLE_VALUE) throw EFileOpenError(name);
  return handle;
}

// A distance of 0 with FILE_CURRENT moves nothing and answers the current position.
int64_t FileSeek(THandle handle, int64_t distance, uint32_t method) {
  int64_t position = TFileAPI::SetFilePointer(handle, distance, method);
  if (position < 0) throw EFileSeekError();
  return position;
}

int64_t FileSizeOf(THandle handle) {
  int64_t size = FileAPIClass->GetFileSize(handle);
  if (size < 0) throw EFileError();
  return size;
}

void FileSetSize(THandle handle, int64_t size) {
  // SetEndOfFile works at the current position, so the position is saved here, moved to size and
  // put back at the end. With position 500 and size 100 the file ends at 100 and the position is
  // 500 again.
  int64_t position = TFileAPI::SetFilePointer(handle, 0, FILE_CURRENT);
  if (position < 0) throw EFileAccessError();
  SeekOrAccessError(handle, size);
  if (!TFileAPI::SetEndOfFile(handle)) throw EFileAccessError();
  SeekOrAccessError(handle, position);
}

void FileTruncate(THandle handle, int64_t size, int64_t newPosition) {
  // The seek has to come first, since the file is cut or extended at the position it sets.
  SeekOrAccessError(handle, size);
  if (!TFileAPI::SetEndOfFile(handle)) throw EFileAccessError();
  SeekOrAccessError(handle, newPosition);
}

int32_t FileReadBytes(THandle handle, std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  int32_t n = FitTransfer(buffer.size(), offset, count);
  // Returns before the pointer is formed, so an offset beyond the buffer is never added to it. A
  // result of 0 therefore means either that nothing fits or that the file has ended.
  if (n == 0) return 0;
  int32_t got = 0;
  if (!TFileAPI::ReadHandle(handle, buffer.data() + offset, n, got)) throw EFileReadError();
  return got;
}

int32_t FileWriteBytes(THandle handle, std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  // The check for a short write compares with n, the count after cutting, so a request larger than
  // the buffer is not an error in itself.
  int32_t n = FitTransfer(buffer.size(), offset, count);
  if (n == 0) return 0;
  int32_t written = 0;
  if (!TFileAPI::WriteHandle(handle, buffer.data() + offset, n, written)) throw EFileWriteError();
  // A short count would otherwise leave a silently truncated file behind.
  if (written != n) throw EFileWriteError(static_cast<uint32_t>(plat::kErrorWriteFault));
  return written;
}

void FileCloseHandle(THandle handle) {
  if (!FileAPIClass->CloseHandle(handle)) throw EFileAccessError();
}

// ---- path strings ---------------------------------------------------------------------------------

namespace {

UString WithSlashes(UStringView path) {
  UString s(path);
  // One character replaces one, so a position in the result is also valid in the original path.
  std::replace(s.begin(), s.end(), u'\\', u'/');
  return s;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Searches backwards below index before, which itself is not looked at. Answers npos when there is
// no separator.
size_t LastDelimiter(UStringView path, size_t before) {
  size_t i = std::min(before, path.size());
  while (i > 0)
    if (IsPathDelimiter(path[--i])) return i;
  return UStringView::npos;
}

// "/" alone, a drive ("C:") or a share ("\\server\share"): what DeleteFolder refuses.
bool IsRoot(UStringView path) {
  if (path.size() == 1) return IsPathDelimiter(path[0]);
  // DeleteFolder trims a trailing separator first, so "C:\" arrives here as "C:", whose drive
  // length 2 equals its size.
  return !path.empty() && GetDrivePartLength(path) == static_cast<int32_t>(path.size());
}

}  // namespace

char16_t PathDelimiterFor(UStringView path) {
  for (char16_t c : path)
    if (IsPathDelimiter(c)) return c;
  return u'/';
}

UString IncludePathDelimiter(UStringView path) {
  if (!path.empty() && IsPathDelimiter(path.back())) return UString(path);
  return UString(path) + PathDelimiterFor(path);
}

UString ExcludePathDelimiter(UStringView path) {
  // The size test keeps "/" whole. Only one separator goes, so "a//" becomes "a/".
  if (path.size() > 1 && IsPathDelimiter(path.back())) path.remove_suffix(1);
  return UString(path);
}

int32_t GetDrivePartLength(UStringView path) {
  size_t len = path.size();
  if (len >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') return 2;
  // The shortest share, "\\a\b", has five characters.
  if (len > 4 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1])) {
    size_t p = 2;
    while (p < len && !IsPathDelimiter(path[p])) ++p;
    // An empty server name, a missing share name or a doubled separator after the server means
    // this is no share.
    if (p == 2 || p + 1 >= len || IsPathDelimiter(path[p + 1])) return 0;
    size_t q = p + 1;
    while (q < len && !IsPathDelimiter(path[q])) ++q;
    // The separator after the share is not counted: "\\srv\data\x" has p = 5 and q = 10, so the
    // length is 10.
    return static_cast<int32_t>(q);
  }
  return 0;
}

UString ExtractDrivePart(UStringView path) { return UString(path.substr(0, GetDrivePartLength(path))); }

UString ExtractParentDir(UStringView path, bool withDelimiter) {
  if (path.size() < 2) return {};
  // Starting below the last character skips a trailing separator: "a/b/" finds the one at index 1
  // and gives "a".
  size_t p = LastDelimiter(path, path.size() - 1);
  if (p == UStringView::npos) return {};
  // A name in the root: its parent is the root, which keeps its separator.
  if (p == 0) return UString(1, path[0]);
  return UString(path.substr(0, withDelimiter ? p + 1 : p));
}

UString ExtractNamePart(UStringView path) {
  if (!path.empty() && IsPathDelimiter(path.back())) path.remove_suffix(1);
  size_t p = LastDelimiter(path, path.size());
  return UString(p == UStringView::npos ? path : path.substr(p + 1));
}

int32_t ExtensionDotPos(UStringView path) {
  for (size_t i = path.size(); i > 0; --i) {
    // i is already the 1-based position of the character at i - 1.
    if (path[i - 1] == u'.') return static_cast<int32_t>(i);
    // Stops at the last separator, so the dot of a folder does not count: "a.b/c" gives 6, its
    // length plus 1.
    if (IsPathDelimiter(path[i - 1])) break;
  }
  return static_cast<int32_t>(path.size()) + 1;
}

UString ExtractFileExtension(UStringView path) {
  size_t pos = static_cast<size_t>(ExtensionDotPos(path));
  // One test covers both empty cases: no dot gives length + 1, and a dot at the end gives length.
  // "a.txt" gives 2, so the cut starts at index 1 with the dot.
  return pos >= path.size() ? UString() : UString(path.substr(pos - 1));
}

UString ChangeFileExtension(UStringView path, UStringView extension) {
  // Keeps what stands before the dot, or the whole path when there is none, as the position is
  // then length + 1. An empty extension therefore removes the old one with its dot.
  UString result(path.substr(0, static_cast<size_t>(ExtensionDotPos(path)) - 1));
  if (!extension.empty() && extension[0] != u'.') result += u'.';
  return result + UString(extension);
}

UString ExtractRelativePath(UStringView baseFolder, UStringView target) {
  // The folded copies serve only for comparing. Positions found in them are applied to target
  // below, so folding has to keep the length.
  UString base = CaseFoldRange(WithSlashes(IncludePathDelimiter(baseFolder)), 1, INT64_MAX);
  UString folded = CaseFoldRange(WithSlashes(target), 1, INT64_MAX);
  size_t drive = static_cast<size_t>(GetDrivePartLength(base));
  if (drive == 0) {
    // A path from the root without a drive ("/home/...") shares the root with another such path.
    bool rooted = base[0] == u'/' && !folded.empty() && folded[0] == u'/' && GetDrivePartLength(folded) == 0;
    if (!rooted) return UString(target);
  } else if (static_cast<size_t>(GetDrivePartLength(folded)) != drive ||
             base.compare(0, drive, folded, 0, drive) != 0) {
    return UString(target);
  }
  // Index of the last separator both paths share. It starts on the root slash, or on the last
  // character of the drive, so that lastCommon + 1 is where the rest begins. For base "c:/a/b/"
  // and target "c:/a/d.txt" it moves from 1 to 2 to 4; one separator remains in the base, which
  // gives "../d.txt".
  size_t lastCommon = drive == 0 ? 0 : drive - 1;
  size_t i = drive;
  for (; i < base.size() && i < folded.size() && base[i] == folded[i]; ++i)
    if (base[i] == u'/') lastCommon = i;
  // The target ended exactly where a base folder name ends, so that folder is shared too. Base
  // "/a/b/" with target "/a" gives "../" and with target "/a/b" an empty text.
  if (i == folded.size() && i < base.size() && base[i] == u'/') lastCommon = i;
  UString up;
  UString step = UString(u"..") + PathDelimiterFor(baseFolder);
  for (size_t k = lastCommon + 1; k < base.size(); ++k)
    if (base[k] == u'/') up += step;
  // The limit matters when the target is such a folder: lastCommon + 1 is then past its end, where
  // substr would throw.
  return up + UString(target.substr(std::min(lastCommon + 1, target.size())));
}

UString JoinPath(UStringView folder, UStringView name) {
  if (folder.empty()) return UString(name);
  bool folderEnds = IsPathDelimiter(folder.back());
  bool nameStarts = !name.empty() && IsPathDelimiter(name[0]);
  if (folderEnds && nameStarts) folder.remove_suffix(1);
  UString result(folder);
  // An empty name also gets here, so "a" joined with it gives "a/".
  if (!folderEnds && !nameStarts) result += PathDelimiterFor(folder);
  return result + UString(name);
}

bool SameFileName(UStringView a, UStringView b) {
  // Names of different length never match, even where folding might make them equal.
  return a.size() == b.size() && SameTextFolded(WithSlashes(a), WithSlashes(b));
}

// ---- file system ----------------------------------------------------------------------------------

UString GetCurrentDirPath(bool withDelimiter) {
  UString dir = FileAPIClass->GetCurrentDirectory();
  // Adding a separator to an empty answer would turn a failure into "/", the root.
  if (dir.empty()) return dir;
  return withDelimiter ? IncludePathDelimiter(dir) : ExcludePathDelimiter(dir);
}

bool SetCurrentDirPath(const UString& path) { return FileAPIClass->SetCurrentDirectory(path); }

bool DirExists(const UString& path) {
  uint32_t a = FileAPIClass->GetFileAttributes(path);
  // INVALID_FILE_ATTRIBUTES has all bits set in the Windows API, so without the first test a
  // missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const UString& path) {
  uint32_t a = FileAPIClass->GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const UString& path) {
  if (path.empty()) return false;
  if (DirExists(path)) return true;
  UString folder = ExcludePathDelimiter(path);
  UString parent = ExtractParentDir(folder, false);
  // Ends the recursion: a bare name or a root has no parent to build on, so a missing one is
  // refused.
  if (parent.empty()) return false;
  // A parent that another process creates meanwhile serves as well as one made here.
  if (!DirExists(parent) && !ForceDirectories(parent) && !DirExists(parent)) return false;
  return FileAPIClass->CreateDirectory(folder);
}

void ForceDeleteFile(const UString& path) {
  // No file left at the path counts as success, whoever removed it.
  if (FileAPIClass->DeleteFile(path) || !FileExists(path)) return;
  uint32_t attributes = FileAPIClass->GetFileAttributes(path);
  FileAPIClass->SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (FileAPIClass->DeleteFile(path)) return;
  // Read before the attributes are put back, since that call can replace the last error.
  int err = plat::LastError();
  if (attributes != INVALID_FILE_ATTRIBUTES) FileAPIClass->SetFileAttributes(path, attributes);
  throw EFileAccessError(IntToText(err) + u" " + path);
}

namespace {

// Declared ahead because DeleteTree and DeleteEntry call each other.
bool DeleteEntry(const UString& path, uint32_t attributes);

// Entries go before the folder. A folder we may not write keeps its entries here, so it is made
// writable first.
bool DeleteTree(const UString& folder, uint32_t attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !FileAPIClass->SetFileAttributes(folder, FILE_ATTRIBUTE_DIRECTORY))
    return false;
  TFindData entry;
  THandle search = FileAPIClass->FindFirstFile(JoinPath(folder, u"*.*"), entry);
  if (search == INVALID_HANDLE_VALUE) {
    // A search without any match means an empty folder, which can still be removed.
    if (plat::LastError() != plat::kErrorFileNotFound) return false;
  } else {
    do {
      // Entering these would lead the recursion back into the folder itself or up to its parent.
      // The jump goes to the loop condition, so the search still advances.
      if (entry.FileName == u"." || entry.FileName == u"..") continue;
      if (!DeleteEntry(JoinPath(folder, entry.FileName), entry.FileAttributes)) {
        FileAPIClass->FindClose(search);
        return false;
      }
    } while (FileAPIClass->FindNextFile(search, entry));
    FileAPIClass->FindClose(search);
  }
  return FileAPIClass->RemoveDirectory(folder);
}

bool DeleteEntry(const UString& path, uint32_t attributes) {
  // A link goes as a link: what it points to lies outside the tree being deleted.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileAPIClass->RemoveDirectory(path)
                                                   : FileAPIClass->DeleteFile(path);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return DeleteTree(path, attributes);
  // The result is not tested here; the deletion that follows decides.
  if (attributes & FILE_ATTRIBUTE_READONLY) FileAPIClass->SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  return FileAPIClass->DeleteFile(path);
}

}  // namespace

bool DeleteFolder(const UString& path) {
  if (path.empty()) return false;
  // Trimmed before the root test and the attribute query. On POSIX systems a trailing slash after
  // a link names its target, not the link.
  UString folder = ExcludePathDelimiter(path);
  if (IsRoot(folder)) return false;
  uint32_t attributes = FileAPIClass->GetFileAttributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Has to come before DeleteTree, which would list and delete the entries of the link's target.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileAPIClass->RemoveDirectory(folder);
  return DeleteTree(folder, attributes);
}

// ---- environment ----------------------------------------------------------------------------------

namespace {

bool LookupEnvironment(const UString& name, UString& value) {
  std::string native;
  if (!plat::GetEnv(UToUtf8(name), native)) {
    bool found = false;
    // Reached only when the exact name is not defined. If several names differ just in case, the
    // first one listed wins, and its own spelling is used to read the value.
    for (const std::string& candidate : plat::EnvironmentNames()) {
      if (SameTextFolded(FileNameFromNative(candidate), name) && plat::GetEnv(candidate, native)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // Values are often paths, which keep their exact bytes.
  value = FileNameFromNative(native);
  return true;
}

}  // namespace

UString ExpandEnvironment(UStringView text) {
  UString out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(u'%', i);
    if (open == UStringView::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    size_t close = text.find(u'%', open + 1);
    if (close == UStringView::npos) {
      out += text.substr(open);
      break;
    }
    UString value;
    // With only B defined, "%A%B%" first fails on A and writes "%A", then starts again at the
    // second "%" and finds B. "%%" has no name to look up and stays as written.
    if (close > open + 1 && LookupEnvironment(UString(text.substr(open + 1, close - open - 1)), value)) {
      out += value;
      // Continues behind the closing "%", so a "%" inside the inserted value is not expanded
      // again.
      i = close + 1;
    } else {
      // Not a variable: its closing "%" may still open the next one.
      out += text.substr(open, close - open);
      i = close;
    }
  }
  return RedecodeEnvironmentText(std::move(out));
}

UString GetEnvVar(UStringView name) {
  // A lone "%" would count as opening and closing at once.
  if (name.empty() || name == u"%") return {};
  bool opens = name.front() == u'%', closes = name.back() == u'%';
  if (opens != closes) return {};
  UString wrapped = opens ? UString(name) : u"%" + UString(name) + u"%";
  UString value = ExpandEnvironment(wrapped);
  // ExpandEnvironment leaves an undefined variable as written, so an unchanged text means there is
  // no value.
  return SameTextFolded(value, wrapped) ? UString() : value;
}

// ---- globals --------------------------------------------------------------------------------------

UString ExeName;
UString ExeDir;
bool EnvironmentRedecode = false;

UString RedecodeEnvironmentText(UString text) {
  if (!EnvironmentRedecode) return text;
  // In code page 1252, for example, "Ã©" becomes the bytes C3 A9, which read as UTF-8 give "é".
  return Utf8ToU(UnicodeToAnsi(text));
}

void FileUtilsInit() {
  ExeName = FileAPIClass->GetModuleFileName(nullptr);
  // Derived from ExeName, so it has to follow the line above.
  ExeDir = ExtractParentDir(ExeName, true);
  EnvironmentRedecode = false;
}

void FileUtilsDone() {
  // EnvironmentRedecode is not reset here; it keeps its value until the next FileUtilsInit.
  ExeName.clear();
  ExeDir.clear();
}

}  // namespace qel
