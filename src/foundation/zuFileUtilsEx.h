// Folder search into file records, the targets of symbolic links, and the special folders: the
// user's data folders, the system folder and the temporary folder.
#pragma once

#include <cstdint>

#include "foundation/kvTime.h"
#include "foundation/zuFileUtils.h"

namespace qel {

// One folder entry.
struct TFileParams {
  UString Name;
  // 1-based position of the last "." of Name; length + 1 when there is none.
  int32_t ExtPos = 0;
  // Name itself: this system keeps no short names.
  UString ShortName;
  uint16_t Attributes = 0;
  bool IsDirectory = false;
  int64_t Size = 0;  // 0 for a folder
  // Size: no file system here reports a compressed size.
  int64_t CompressedSize = 0;
  TSystemTime CreationTime{};  // local time, as all three
  TSystemTime LastAccessTime{};
  TSystemTime LastWriteTime{};
};

QEL_FILE_ERROR_CLASS(EFolderError, EFileError);
QEL_FILE_ERROR_CLASS(EFolderAccessDenied, EFolderError);
QEL_FILE_ERROR_CLASS(EFolderNotFound, EFolderError);

// Called for each entry with the number accepted so far; true accepts the entry; setting stop
// ends the search.
using TFindFilesCallback = bool (*)(void* context, int32_t index, const TFileParams& params, bool& stop);

// Enumerates the entries of folder matching mask ("." and ".." never reported) and answers the
// number accepted; without a callback every entry counts. No match gives 0. A missing folder
// raises EFolderNotFound; one that may not be listed is searched through its link target, else
// EFolderAccessDenied; other failures EFolderError. The callback's exceptions pass through.
int32_t FindFiles(void* context, const UString& folder, const UString& mask, TFindFilesCallback callback);
// The record of one file or folder named by its full path; false when missing or "." or "..".
bool GetFileParams(const UString& path, TFileParams& params);
// The low 16 attribute bits, from the attributes or else from a one-entry search.
bool GetFileAttributesSafe(const UString& path, uint16_t& attributes);
// The target of a symbolic link, made absolute against the link's folder when stored relative.
// The junction flag stays false: this system has no junctions. False for anything else.
bool ReadReparseTarget(const UString& path, UString& target, bool& junction);

// A special folder by its shell identifier (CSIDL number); empty when it has no place here.
UString GetSpecialFolderPath(int32_t csidl);

constexpr int32_t kUserDataCommon = 0;   // data shared by all users
constexpr int32_t kUserDataLocal = 1;    // the user's data on this machine
constexpr int32_t kUserDataRoaming = 2;  // the user's settings
UString GetUserDataFolder(int32_t kind, bool withDelimiter);
// The system's root folder ("%SYSTEMROOT%" when set); never empty.
UString GetWindowsDir(bool withDelimiter);
// The first existing of %TMPDIR%, %TEMP%, %TMP% and the system temporary folder; else TEMP beside
// the program, made when missing; else the program's folder. Never empty.
UString GetTempDir(bool withDelimiter);
// Adds a missing trailing separator or removes one; an empty path stays empty.
void SetPathDelimiter(UString& path, bool include);

}  // namespace qel
