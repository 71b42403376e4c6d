// File-system stand-in for the file API the foundation library is written against: entries and
// their attributes, folders, directory listing, and open files whose share modes are kept with
// advisory whole-file locks. Paths are native UTF-8; failures leave their code in LastError().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/os.h"

namespace plat {

// ---- error codes ------------------------------------------------------------------------------
// The codes the foundation tells apart by meaning; all are errno values, so SysErrorText reads
// them like any other.

// A search found no matching entry in a folder that exists (never shown to a user).
extern const int kErrorFileNotFound;
// The folder to search or a folder on the way does not exist.
extern const int kErrorPathNotFound;
extern const int kErrorAccessDenied;
// A search has no further entries.
extern const int kErrorNoMoreFiles;
// Another open of the file forbids this access, or deleting it while it is open.
extern const int kErrorSharingViolation;
// A write made no progress without the system naming a reason.
extern const int kErrorWriteFault;

void SetLastError(int code);

// ---- entries ----------------------------------------------------------------------------------

// Attribute bits numbered as the Windows file attributes the foundation speaks.
constexpr uint32_t kAttrReadOnly = 0x01;  // the owner may not write
constexpr uint32_t kAttrHidden = 0x02;    // the name begins with "."
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;  // a file with no other attribute
constexpr uint32_t kAttrReparsePoint = 0x400;  // a symbolic link
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

struct EntryInfo {
  uint32_t Attributes = 0;
  int64_t Size = 0;  // 0 for a folder
  // Nanoseconds since 1970-01-01 UTC. Creation falls back to the last write where the file
  // system keeps no birth time.
  int64_t CreationTime = 0;
  int64_t LastAccessTime = 0;
  int64_t LastWriteTime = 0;
};

// A symbolic link reports its target's attributes and size plus kAttrReparsePoint; a dangling
// link reports kAttrReparsePoint alone.
bool GetEntryInfo(const std::string& path, EntryInfo& info);
// True when the entry itself exists, a dangling link included.
bool EntryExists(const std::string& path);
// Only the read-only bit has a meaning here; a link is left as it is.
bool SetReadOnly(const std::string& path, bool readOnly);
bool MakeDirectory(const std::string& path, uint32_t mode);
// A link to a folder is removed as a link; its target is never touched.
bool RemoveDirectory(const std::string& path);
// Removes a file or a link. Fails with kErrorSharingViolation while another open holds the file.
bool DeleteFile(const std::string& path);
// Without replaceExisting an existing target makes it fail.
bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting);
// The link's target as stored (possibly relative to the link's folder).
bool ReadLink(const std::string& path, std::string& target);
bool GetCurrentDirectory(std::string& path);
bool SetCurrentDirectory(const std::string& path);

// The effective user's numeric id.
uint32_t CurrentUserId();
// Makes path a folder of this user that nobody else may enter: created with mode 0700 when
// missing (its parent must exist); refused when it is a symbolic link, not a folder, or owned by
// another user; group and other permissions are taken away when present.
bool MakePrivateFolder(const std::string& path);

// Lists a folder's names, "." and ".." left out.
class DirReader {
 public:
  DirReader();
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // False with kErrorPathNotFound when the folder is missing or not a folder,
  // kErrorAccessDenied when it may not be listed, else the system's code.
  bool Open(const std::string& folder);
  // False at the end (kErrorNoMoreFiles) or on a failure (its code).
  bool Next(std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- open files -------------------------------------------------------------------------------

constexpr uint32_t kAccessRead = 0x80000000u;
constexpr uint32_t kAccessWrite = 0x40000000u;
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;
constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4,
                   kTruncateExisting = 5;

// A descriptor of 3 or more, or -1. Only regular files and character devices open. Share modes:
// an open that lets others read and write, or that only reads and lets others read, takes a
// shared lock; any other takes an exclusive one; a conflicting lock fails the open with
// kErrorSharingViolation before anything (truncation included) happens to the file.
int64_t OpenFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition);
bool CloseFile(int64_t fd);
int64_t FileSize(int64_t fd);
// method: 0 from the start, 1 from the current position, 2 from the end. -1 on failure.
int64_t SeekFile(int64_t fd, int64_t distance, uint32_t method);
// The file ends at the current position.
bool TruncateFile(int64_t fd);
// Transfers until count bytes moved, the end of the file, or a failure; done holds what moved.
bool ReadFile(int64_t fd, void* buffer, int32_t count, int32_t& done);
bool WriteFile(int64_t fd, const void* buffer, int32_t count, int32_t& done);

// ---- drives ------------------------------------------------------------------------------------

// Drive types numbered as the Windows ones.
enum : uint32_t {
  kDriveUnknown = 0, kDriveNoRootDir = 1, kDriveRemovable = 2, kDriveFixed = 3, kDriveRemote = 4,
  kDriveCdRom = 5, kDriveRamDisk = 6,
};
// There are no drive letters here: "/" and every other mount point count as fixed disks, anything
// else (a folder inside a file system, a missing path, "C:/") as having no root folder.
uint32_t GetDriveType(const std::string& root);

// The file a loaded module came from; nullptr is the program itself.
std::string ModuleFileName(void* module);

// Tests: caps the size a file of this process may reach (writes beyond it fail instead of
// raising a signal); a negative size lifts the cap. Answers the previous cap, -1 for none.
int64_t SetFileSizeLimit(int64_t bytes);

}  // namespace plat
