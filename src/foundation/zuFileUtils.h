// File errors and the functions on open handles that raise them; path strings; existence tests,
// folder creation and deletion; environment expansion; and the program's own name and folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/UString.h"
#include "foundation/winFileAPI.h"
#include "foundation/zuExceptions.h"

namespace qel {

// ---- errors -------------------------------------------------------------------------------------

class EFileError : public Exception {
 public:
  // The calling thread's last system error: its code, and the system's text as the message.
  EFileError();
  // The given code and the system's text for it.
  explicit EFileError(uint32_t code);
  // A message of the caller's own; ErrorCode stays 0.
  explicit EFileError(UString message);
  const char* ClassName() const noexcept override { return "EFileError"; }

  uint32_t ErrorCode = 0;
};

#define QEL_FILE_ERROR_CLASS(Name, Base)                               \
  class Name : public Base {                                           \
   public:                                                             \
    using Base::Base;                                                  \
    Name() = default;                                                  \
    const char* ClassName() const noexcept override { return #Name; } \
  }

QEL_FILE_ERROR_CLASS(EFileOpenError, EFileError);
QEL_FILE_ERROR_CLASS(EFileSeekError, EFileError);
QEL_FILE_ERROR_CLASS(EFileReadError, EFileError);
QEL_FILE_ERROR_CLASS(EFileWriteError, EFileError);
QEL_FILE_ERROR_CLASS(EFileAccessError, EFileError);

// ---- open handles ---------------------------------------------------------------------------------
// Every failure raises; all but OpenFileHandle carry the last system error's code and text.

// EFileOpenError whose message is the file name (ErrorCode 0) when the file does not open.
THandle OpenFileHandle(const UString& name, uint32_t access, uint32_t shareMode, uint32_t disposition);
// The new position. EFileSeekError.
int64_t FileSeek(THandle handle, int64_t distance, uint32_t method);
// EFileError.
int64_t FileSizeOf(THandle handle);
// The file gets the size and keeps its position, even one now beyond the end. EFileAccessError.
void FileSetSize(THandle handle, int64_t size);
// Ends the file at size, then moves to newPosition. EFileAccessError.
void FileTruncate(THandle handle, int64_t size, int64_t newPosition);
// Up to count bytes into buffer[offset..]; fewer only at the end of the file; an offset or count
// outside the buffer moves nothing past it. EFileReadError.
int32_t FileReadBytes(THandle handle, std::span<uint8_t> buffer, int32_t offset, int32_t count);
// All count bytes from buffer[offset..] (cut to the buffer), or EFileWriteError: a write that
// stops short raises even when the system names no reason.
int32_t FileWriteBytes(THandle handle, std::span<const uint8_t> buffer, int32_t offset, int32_t count);
// EFileAccessError.
void FileCloseHandle(THandle handle);

// ---- path strings ---------------------------------------------------------------------------------
// Pure text functions. "\" and "/" are both separators; a separator that has to be added is the
// path's own (its first one), "/" when it has none. Positions count from 1.

inline bool IsPathDelimiter(char16_t c) { return c == u'\\' || c == u'/'; }
char16_t PathDelimiterFor(UStringView path);

// One trailing separator: added when missing, also to an empty path.
UString IncludePathDelimiter(UStringView path);
// One trailing separator removed; the root "/" alone keeps its separator.
UString ExcludePathDelimiter(UStringView path);
// 2 for a drive letter and ":"; the length of "\\server\share"; else 0.
int32_t GetDrivePartLength(UStringView path);
UString ExtractDrivePart(UStringView path);
// The text before the last separator, a trailing one not counted; the separator kept when asked.
// Empty for a bare name; the root itself ("/") for a name in the root.
UString ExtractParentDir(UStringView path, bool withDelimiter);
// The text after the last separator, one trailing separator dropped first.
UString ExtractNamePart(UStringView path);
// Position of the "." that starts the extension; length + 1 when there is none.
int32_t ExtensionDotPos(UStringView path);
// With its dot; empty when there is none or the dot ends the name.
UString ExtractFileExtension(UStringView path);
UString ChangeFileExtension(UStringView path, UStringView extension);
// The target relative to the base folder ("../c/d.txt"), or the target unchanged when the two do
// not share a drive, share or root.
UString ExtractRelativePath(UStringView baseFolder, UStringView target);
// Exactly one separator between folder and name; an empty folder gives the name.
UString JoinPath(UStringView folder, UStringView name);
// Case-insensitive by Unicode case folding; "\" and "/" count as the same.
bool SameFileName(UStringView a, UStringView b);

// ---- file system ----------------------------------------------------------------------------------
// Boolean functions answer false on any failure and leave the code in plat::LastError().

UString GetCurrentDirPath(bool withDelimiter);
bool SetCurrentDirPath(const UString& path);
bool DirExists(const UString& path);
bool FileExists(const UString& path);
// Creates the folder and every missing parent.
bool ForceDirectories(const UString& path);
// Deletes a file, clearing its read-only attribute when needed; EFileAccessError with the text
// "<code> <path>" (ErrorCode 0) when it cannot, the attributes put back.
void ForceDeleteFile(const UString& path);
// Deletes a folder and everything in it, stopping at the first entry that will not go. A symbolic
// link, the folder itself included, is removed as a link: nothing outside the tree is touched. A
// root is never deleted.
bool DeleteFolder(const UString& path);

// ---- environment ----------------------------------------------------------------------------------

// Replaces each %NAME% of a defined variable by its value; others stay as written. A name that is
// not defined exactly falls back to a variable whose name matches case-insensitively.
UString ExpandEnvironment(UStringView text);
// The value of NAME or %NAME%; empty when it is not defined.
UString GetEnvVar(UStringView name);

// ---- globals, set by the unit's start step ------------------------------------------------------

// The program's full file name.
extern UString ExeName;
// ExeName's folder with a trailing "/": the base of relative paths.
extern UString ExeDir;
// When set, environment text is re-decoded: taken as ANSI code-page bytes holding UTF-8. Off here,
// where the environment always arrives as UTF-8.
extern bool EnvironmentRedecode;
// Re-decodes text when EnvironmentRedecode is set; otherwise answers it unchanged.
UString RedecodeEnvironmentText(UString text);

void FileUtilsInit();
void FileUtilsDone();

}  // namespace qel
