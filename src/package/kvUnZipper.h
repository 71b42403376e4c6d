// Reading ZIP archives and extracting their entries into a folder: single-disk archives with
// stored and deflated entries, the zip64 records included. The player extracts only archives it
// carries itself, but every size, offset and name read from an archive is checked as if it came
// from anyone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"
#include "foundation/kvStrings.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

namespace qel {

// Every refusal of an archive or an entry.
QEL_EXCEPTION_CLASS(EZipError, TCommonException);

// ---- settings -------------------------------------------------------------------------------------

// The most bytes one entry may extract to. An entry that states more is refused before anything
// is written, and no entry is decoded past its stated size, so a hostile archive cannot fill the
// disk or run the decoder without end. Thread-safe; values below 0 count as 0. Taken when an
// entry is extracted.
constexpr int64_t kDefaultZipEntrySizeLimit = int64_t{1} << 30;
int64_t ZipEntrySizeLimit();
void SetZipEntrySizeLimit(int64_t bytes);

// ---- entries --------------------------------------------------------------------------------------

// Host systems of the version-made-by field that the attribute conversion tells apart.
constexpr uint8_t kZipHostFat = 0;
constexpr uint8_t kZipHostUnix = 3;
constexpr uint8_t kZipHostHpfs = 6;
constexpr uint8_t kZipHostNtfs = 10;
constexpr uint8_t kZipHostVfat = 14;
constexpr uint8_t kZipHostDarwin = 19;

// Unix file types in the high bits of a Unix host's mode.
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixFolder = 0x4000;
constexpr uint32_t kUnixSymbolicLink = 0xA000;

class TZipFileEntry {
 public:
  // The name as stored (with "/"); bytes that are not UTF-8 are kept as U+DC80..U+DCFF, so the
  // name on disk is made of the very bytes the archive holds.
  UString ArchiveFileName;
  // The same with "\" for "/".
  UString DiskFileName;
  int64_t Size = 0;
  // The DOS date and time as a calendar time (local, as DOS stamps are).
  TSystemTime DateTime{};
  // The high byte of the version-made-by field.
  uint8_t OS = 0;
  // For a Unix or Darwin host the mode (the high 16 bits of the external attributes), else all
  // 32 bits.
  uint32_t Attributes = 0;

  bool IsDirectory() const;
  bool IsSymbolicLink() const;
};

class TFullZipFileEntry : public TZipFileEntry {
 public:
  int64_t CompressedSize = 0;
  int64_t HeaderPosition = 0;
  uint32_t CRC32 = 0;
  uint16_t BitFlags = 0;
  uint16_t CompressMethod = 0;
};

using TFullZipFileEntries = std::vector<TFullZipFileEntry>;

// The file attributes an entry's external attributes stand for (0 when the host's are not
// understood). Only the read-only bit reaches the disk here; hidden follows from the name itself.
uint32_t ZipEntryFileAttributes(const TZipFileEntry& entry);

// A DOS date and time as a calendar time: month and day 0 read as 1, seconds count in twos.
TSystemTime DosDateTimeToSystemTime(uint16_t date, uint16_t time);

// Whether a disk name stays inside the folder it is extracted into: not empty of meaning in the
// ways that leave it (a leading separator, a drive or share, a ".." part) and no NUL, which would
// cut the name short on disk. Both "\" and "/" separate parts.
bool IsSafeZipEntryName(UStringView diskName);

// ---- decoding ---------------------------------------------------------------------------------------

// Copies an entry's bytes from input to output in blocks, keeping the CRC-32 of what passed and
// never writing more than the expected size.
class TDeCompressor {
 public:
  TDeCompressor(TStream* input, TStream* output, int64_t expectedSize);
  virtual ~TDeCompressor() = default;
  TDeCompressor(const TDeCompressor&) = delete;
  TDeCompressor& operator=(const TDeCompressor&) = delete;

  // Stored data: the input as it is, until it ends. A source that holds more than the expected
  // size raises EZipError naming entryName.
  virtual void DeCompress(const UString& entryName);
  uint32_t Crc32() const { return Crc; }
  int64_t Produced() const { return Total; }

  int32_t BufferSize = 16384;

 protected:
  // Reads blocks from source until it ends, each checked against the expected size, added to the
  // CRC and written to the output whole (EStreamWriteError when the output takes less).
  void Pump(TStream& source, const UString& entryName);

  TStream* Input;
  TStream* Output;
  int64_t Expected;
  uint32_t Crc = 0;
  int64_t Total = 0;
};

// Raw deflate data (method 8). Damaged data raises the deflate decoder's EZDecompressionError,
// and so does data that inflates past the expected size.
class TInflater : public TDeCompressor {
 public:
  static constexpr uint16_t kMethod = 8;
  using TDeCompressor::TDeCompressor;
  void DeCompress(const UString& entryName) override;
};

// ---- the reader -----------------------------------------------------------------------------------

// Events through which the owner supplies the streams. Without them the archive is opened as a
// file for reading and outputs are created as files.
using TZipOpenArchiveEvent = TEventMethod<Ref<TStream>(const UString& archiveName)>;
using TZipCloseArchiveEvent = TEventMethod<void(Ref<TStream>& archive)>;
// disposition is CREATE_ALWAYS: an existing file is truncated, never left with a stale tail.
using TZipCreateOutputEvent = TEventMethod<Ref<TStream>(const UString& fileName, uint32_t disposition)>;
using TZipDoneOutputEvent = TEventMethod<void(Ref<TStream>& output, const TFullZipFileEntry& entry)>;

// One extraction at a time, on the calling thread; the reader is not shared.
class TUnZipper {
 public:
  static constexpr int32_t kBufferSize = 16384;
  // The tail searched for the end record: the record, the longest comment and some slack.
  static constexpr int64_t kEndRecordSearchSize = 65686;
  static constexpr int64_t kMaxEntries = 2147483647;

  TUnZipper();
  ~TUnZipper();
  TUnZipper(const TUnZipper&) = delete;
  TUnZipper& operator=(const TUnZipper&) = delete;

  const UString& ArchiveName() const { return Archive; }
  const UString& OutputFolder() const { return Folder; }
  // Both raise EZipError while an extraction runs.
  void SetArchiveName(const UString& name);
  void SetOutputFolder(const UString& folder);

  // The names to extract, compared ignoring case with the names as stored; empty means all.
  TStringList* Files() const { return Names.get(); }
  const TFullZipFileEntries& Entries() const { return List; }
  const std::string& ArchiveComment() const { return Comment; }
  bool Extracting() const { return Busy; }

  // Reads the central directory, then extracts the chosen entries in directory order. The first
  // refusal ends the extraction with EZipError; entries extracted before it stay, the one being
  // decoded is deleted. Folders are made with their parents; symbolic-link entries are left out
  // (nothing is written for them). Each file gets the entry's date and, from its attributes, the
  // read-only mark.
  void ExtractAllEntries();

  TZipOpenArchiveEvent OnOpenArchive;
  TZipCloseArchiveEvent OnCloseArchive;
  TZipCreateOutputEvent OnCreateOutput;
  TZipDoneOutputEvent OnDoneOutput;

 private:
  void OpenArchiveStream();
  void CloseArchiveStream();
  void ReadCentralDirectory();
  void ExtractEntry(const TFullZipFileEntry& entry);
  void DecodeEntry(const TFullZipFileEntry& entry, int64_t dataStart, TStream& output);
  bool IsWanted(const TFullZipFileEntry& entry) const;

  UString Archive;
  UString Folder;
  Ref<TStringList> Names;
  TFullZipFileEntries List;
  std::string Comment;
  bool Busy = false;
  Ref<TStream> Stream;
  int64_t StreamSize = 0;
};

}  // namespace qel
