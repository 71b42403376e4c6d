// The replaceable table of file-system calls through which all file access passes, with the
// Windows vocabulary (access rights, share modes, dispositions, attributes) the rest of the system
// speaks, and the conversion of the system's file names to the names on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/UString.h"
#include "platform/os/files.h"

namespace qel {

using THandle = int64_t;
constexpr THandle INVALID_HANDLE_VALUE = -1;

constexpr uint32_t GENERIC_READ = plat::kAccessRead;
constexpr uint32_t GENERIC_WRITE = plat::kAccessWrite;
constexpr uint32_t FILE_SHARE_READ = plat::kShareRead;
constexpr uint32_t FILE_SHARE_WRITE = plat::kShareWrite;
constexpr uint32_t FILE_SHARE_DELETE = plat::kShareDelete;
constexpr uint32_t CREATE_NEW = plat::kCreateNew;
constexpr uint32_t CREATE_ALWAYS = plat::kCreateAlways;
constexpr uint32_t OPEN_EXISTING = plat::kOpenExisting;
constexpr uint32_t OPEN_ALWAYS = plat::kOpenAlways;
constexpr uint32_t TRUNCATE_EXISTING = plat::kTruncateExisting;

constexpr uint32_t FILE_ATTRIBUTE_READONLY = plat::kAttrReadOnly;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = plat::kAttrHidden;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = plat::kAttrDirectory;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = plat::kAttrNormal;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = plat::kAttrReparsePoint;
constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = plat::kInvalidAttributes;

constexpr uint32_t FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2;
constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 1;

// Mode of folders made without a stated one (the process's file-creation mask applies).
constexpr uint32_t kDefaultFolderMode = 0777;

// One entry of a folder search.
struct TFindData {
  uint32_t FileAttributes = 0;
  // Nanoseconds since 1970-01-01 UTC.
  int64_t CreationTime = 0;
  int64_t LastAccessTime = 0;
  int64_t LastWriteTime = 0;
  int64_t FileSize = 0;
  UString FileName;
  // Empty: this system keeps no alternate short names.
  UString AlternateFileName;
};

// The file-system calls. Never used as an object of its own: FileAPIClass names the one
// implementation in force; a replacement derives from this class and is installed by pointing
// FileAPIClass at an instance of it during start-up. None of the operations raises; failures
// answer false, -1, an empty text or all ones and leave the code in plat::LastError().
// Every path may use "\" or "/" and falls back to a case-insensitive match on disk.
class TFileAPI {
 public:
  virtual ~TFileAPI() = default;

  // nullptr is the program itself.
  virtual UString GetModuleFileName(void* module);
  // The program's arguments quoted so that the Windows splitting rules give them back.
  virtual UString GetCommandLine();
  virtual UString GetCurrentDirectory();
  virtual bool SetCurrentDirectory(const UString& path);
  // A path or a folder with a name mask ("*" and "?", compared case-insensitively; "*.*" is
  // every name). INVALID_HANDLE_VALUE when nothing matches (plat::kErrorFileNotFound), the
  // folder is missing (plat::kErrorPathNotFound) or may not be listed.
  virtual THandle FindFirstFile(const UString& pattern, TFindData& data);
  // False at the end with plat::kErrorNoMoreFiles.
  virtual bool FindNextFile(THandle handle, TFindData& data);
  virtual bool FindClose(THandle handle);
  virtual uint32_t GetFileAttributes(const UString& path);
  // Only FILE_ATTRIBUTE_READONLY has a meaning here.
  virtual bool SetFileAttributes(const UString& path, uint32_t attributes);
  virtual bool CreateDirectory(const UString& path, uint32_t mode = kDefaultFolderMode);
  virtual bool RemoveDirectory(const UString& path);
  virtual THandle CreateFile(const UString& path, uint32_t access, uint32_t shareMode, uint32_t disposition);
  virtual int64_t GetFileSize(THandle handle);
  virtual bool CloseHandle(THandle handle);
  // Moves within one file system; MOVEFILE_REPLACE_EXISTING allows replacing the target.
  virtual bool MoveFileEx(const UString& from, const UString& to, uint32_t flags);
  virtual bool DeleteFile(const UString& path);
  // Executables here carry no version block: always all ones.
  virtual uint32_t GetFileVersion(const UString& path);
  // The 8-bit name that C libraries open the file by: its name on disk. False (with the name
  // converted all the same) when nothing of that name exists.
  virtual bool GetShortPathName(const UString& path, std::string& shortPath);

  // -1 on failure.
  static int64_t SetFilePointer(THandle handle, int64_t distance, uint32_t method);
  static bool SetEndOfFile(THandle handle);
  // Transfer until count bytes moved or the end of the file; false on a failure.
  static bool ReadHandle(THandle handle, void* buffer, int32_t count, int32_t& transferred);
  static bool WriteHandle(THandle handle, const void* buffer, int32_t count, int32_t& transferred);
};

// Written only during start-up; read by every file operation.
extern TFileAPI* FileAPIClass;

// The name on disk of a path: separators become "/", and where the exact name does not exist, each
// missing part falls back to an entry of its folder that matches case-insensitively (by Unicode
// case folding). Lone UTF-16 units U+DC80..U+DCFF stand for bytes that are not UTF-8.
std::string NativeFileName(UStringView path);
// A name from the disk as text; bytes that are not UTF-8 become U+DC80..U+DCFF, so the name
// converts back to the same bytes.
UString FileNameFromNative(std::string_view name);

}  // namespace qel
