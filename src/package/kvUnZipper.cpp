/*
 * Unpacks the wanted entries of a zip archive into a folder. ExtractAllEntries opens the archive,
 * reads the whole central directory into List, then takes the entries in that order: ExtractEntry
 * lays the local header's values over the directory's, checks them, creates the output, has it
 * filled and stamps its time and attributes. Decoding is one loop, TDeCompressor::Pump, which
 * counts, checksums and writes; stored data reaches it straight from a window over the archive,
 * deflated data through an inflating stream. The first error ends the run, and files finished
 * before it stay on disk.
 */
#include "package/kvUnZipper.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>

#include "foundation/winFileAPI.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuFileUtilsEx.h"
#include "foundation/kvInflate.h"
#include "foundation/kvStreamUtils.h"
#include "platform/os/filetimes.h"

namespace qel {

namespace {

std::atomic<int64_t> g_entrySizeLimit{kDefaultZipEntrySizeLimit};

// Signatures as Le32 reads them: 0x04034B50 lies in the file as the bytes 50 4B 03 04, that is
// "PK" and two numbers.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
// Sizes of the fixed parts only; names, extra fields and comments of varying length follow them.
constexpr int32_t kLocalHeaderSize = 30;
constexpr int32_t kCentralHeaderSize = 46;
constexpr int32_t kEndRecordSize = 22;
constexpr int32_t kZip64EndRecordSize = 56;
constexpr int32_t kZip64LocatorSize = 20;
constexpr uint16_t kZip64ExtraId = 1;
// A 32-bit field holding all ones: the real value is in the zip64 extra block.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagPatchData = 0x0020;

constexpr uint16_t kMethodStored = 0;

// Built byte by byte, so the fields may lie at odd addresses and the machine's byte order does not
// matter: 50 4B reads as 0x4B50.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift; a 16-bit value promotes to a signed int, and 0x8000
// or more shifted by 16 would not fit one.
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

UString Decimal(uint64_t v) { return Utf8ToU(std::to_string(v)); }

// Positions and sizes past the signed 64-bit range cannot be reached by any stream.
int64_t CheckedPosition(uint64_t value) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (value > kMax)
    throw EZipError(u"Position/offset " + Decimal(value) + u" is larger than maximum supported " + Decimal(kMax) +
                    u".");
  return static_cast<int64_t>(value);
}

[[noreturn]] void RaiseForItem(const UString& name, UStringView reason) {
  throw EZipError(u"Cannot unzip item \"" + name + u"\" : " + UString(reason));
}

[[noreturn]] void RaiseSizeMismatch(const UString& name) {
  throw EZipError(u"Invalid size while unzipping " + name + u".");
}

// The zip64 block of an extra field replaces each value whose 32-bit field held the marker, in
// the fixed order uncompressed size, compressed size, header position; a block too short for a
// value leaves it as it was. Other blocks are skipped, and so is a block that claims more bytes
// than the field holds.
void ApplyZip64Extra(std::span<const uint8_t> extra, std::initializer_list<int64_t*> markedValues) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    uint16_t id = Le16(&extra[at]);
    size_t length = Le16(&extra[at + 2]);
    at += 4;
    if (length > extra.size() - at) return;
    if (id == kZip64ExtraId) {
      size_t p = at;
      for (int64_t* value : markedValues) {
        // An unmarked value takes no room in the block, so it is passed over without moving p.
        // With only the compressed size marked, the block's first 8 bytes are that size.
        if (!value) continue;
        if (p + 8 > at + length) break;
        *value = CheckedPosition(Le64(&extra[p]));
        p += 8;
      }
      return;
    }
    at += length;
  }
}

// Parent folders are made on the way, since an archive need not list a folder before the files in
// it. Share mode 0 keeps other openers out until the stream is released.
Ref<TStream> CreateOutputFile(const UString& fileName, uint32_t disposition) {
  UString folder = ExtractParentDir(fileName, false);
  if (!folder.empty() && !ForceDirectories(folder)) throw EFolderError(folder);
  return MakeRef<TFileStream>(fileName, GENERIC_READ | GENERIC_WRITE, 0, disposition);
}

}  // namespace

int64_t ZipEntrySizeLimit() { return g_entrySizeLimit.load(std::memory_order_relaxed); }
void SetZipEntrySizeLimit(int64_t bytes) { g_entrySizeLimit.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed); }

// ---- entries --------------------------------------------------------------------------------------

bool TZipFileEntry::IsDirectory() const {
  // A trailing separator settles it for every host; the test for a backslash is enough because
  // ReadCentralDirectory has turned each "/" into one. For hosts not named below it is the only
  // sign of a folder.
  if (!DiskFileName.empty() && DiskFileName.back() == u'\\') return true;
  if (OS == kZipHostFat) return (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (OS == kZipHostUnix || OS == kZipHostDarwin) return (Attributes & kUnixTypeMask) == kUnixFolder;
  return false;
}

bool TZipFileEntry::IsSymbolicLink() const {
  // Attributes already holds the Unix mode here: ReadCentralDirectory shifts it down from the
  // upper 16 bits for these two hosts.
  return (OS == kZipHostUnix || OS == kZipHostDarwin) && (Attributes & kUnixTypeMask) == kUnixSymbolicLink;
}

// The result 0 means there is nothing to set, and ExtractEntry then leaves the file's attributes
// alone.
uint32_t ZipEntryFileAttributes(const TZipFileEntry& entry) {
  switch (entry.OS) {
    case kZipHostFat:
    case kZipHostHpfs:
    case kZipHostNtfs:
    case kZipHostVfat:
      return entry.Attributes;
    case kZipHostUnix:
    case kZipHostDarwin: {
      uint32_t result = 0x20;
      // A folder's trailing separator goes first, so that the last part is the folder's own name
      // and a dot folder is hidden like a dot file.
      UString name = ExtractNamePart(ExcludePathDelimiter(entry.DiskFileName));
      if (!name.empty() && name[0] == u'.' && name != u"." && name != u"..") result |= FILE_ATTRIBUTE_HIDDEN;
      switch (entry.Attributes & kUnixTypeMask) {
        case 0x1000:  // FIFO
        case 0x2000:  // character device
        case 0x6000:  // block device
        case 0xC000:  // socket
          result |= 0x04;
          break;
        case kUnixFolder: result |= FILE_ATTRIBUTE_DIRECTORY; break;
        case kUnixSymbolicLink: result |= FILE_ATTRIBUTE_REPARSE_POINT; break;
        default: break;
      }
      // 0x80 is octal 0200, the owner's write permission: a file of mode 0444 becomes read-only,
      // one of mode 0644 does not.
      if ((entry.Attributes & 0x80) == 0) result |= FILE_ATTRIBUTE_READONLY;
      return result;
    }
    default:
      return 0;
  }
}

// Date 0x5A21 splits into 45, 1 and 1, which is 1 January 2025; time 0x6BC5 splits into 13, 30 and
// 5, which is 13:30:10, as seconds are stored in steps of two. A month or day of zero is raised to
// 1, so an all-zero date reads as 1 January 1980.
TSystemTime DosDateTimeToSystemTime(uint16_t date, uint16_t time) {
  TSystemTime t{};
  t.Year = static_cast<uint16_t>((date >> 9) + 1980);
  t.Month = static_cast<uint16_t>(std::max((date >> 5) & 15, 1));
  t.Day = static_cast<uint16_t>(std::max(date & 31, 1));
  t.Hour = static_cast<uint16_t>(time >> 11);
  t.Minute = static_cast<uint16_t>((time >> 5) & 63);
  t.Second = static_cast<uint16_t>((time & 31) * 2);
  return t;
}

// The name must stay relative to the folder it is appended to. A NUL is refused because a call
// taking a zero-terminated path would see a shorter name than the one tested here.
bool IsSafeZipEntryName(UStringView diskName) {
  if (diskName.find(u'\0') != UStringView::npos) return false;
  if (!diskName.empty() && IsPathDelimiter(diskName[0])) return false;
  if (GetDrivePartLength(diskName) > 0) return false;
  size_t start = 0;
  while (start <= diskName.size()) {
    size_t end = start;
    while (end < diskName.size() && !IsPathDelimiter(diskName[end])) ++end;
    // Whole components are compared, so "a..b" passes while "a\..\b" is refused at its second
    // part.
    if (diskName.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

// ---- decoding ---------------------------------------------------------------------------------------

TDeCompressor::TDeCompressor(TStream* input, TStream* output, int64_t expectedSize)
    : Input(input), Output(output), Expected(expectedSize) {}

void TDeCompressor::DeCompress(const UString& entryName) { Pump(*Input, entryName); }

// BufferSize must be set before the call, as the buffer is sized once. Total never passes
// Expected, so each request is for at least one byte.
void TDeCompressor::Pump(TStream& source, const UString& entryName) {
  TByteDynArray buffer(static_cast<size_t>(BufferSize));
  Crc = crc32(0, nullptr, 0);
  for (;;) {
    // One byte past the stated size is enough to tell an overlong entry, and keeps the decoder
    // from producing more.
    auto want = static_cast<int32_t>(std::min<int64_t>(BufferSize, Expected - Total + 1));
    // With 10 bytes expected and a buffer of 4 the requests are 4, 4 and 3; the third brings 2,
    // and a last request for 1 byte brings nothing and ends the loop.
    int32_t got = source.Read(buffer, want);
    // Input that ends early is not an error here; DecodeEntry compares the amount produced with
    // the stated size.
    if (got <= 0) break;
    if (got > Expected - Total) RaiseSizeMismatch(entryName);
    Crc = crc32(Crc, buffer.data(), static_cast<uInt>(got));
    if (Output->Write(buffer, got) != got) throw EStreamWriteError();
    Total += got;
  }
}

// Only the source differs from a stored entry, so the size test and the CRC see uncompressed
// bytes. Capping Expected one below the maximum keeps the extra byte of the limit from
// overflowing.
void TInflater::DeCompress(const UString& entryName) {
  auto inflate = MakeRef<TInflateStream>(Input, Expected);
  // Pump never asks for more than one byte past the stated size; the stream's own limit backs it.
  inflate->SetSizeLimit(std::min(Expected, std::numeric_limits<int64_t>::max() - 1) + 1);
  Pump(*inflate, entryName);
}

// ---- the reader -----------------------------------------------------------------------------------

TUnZipper::TUnZipper() : Names(MakeRef<TStringList>()) { Names->SetIgnoreCase(true); }

TUnZipper::~TUnZipper() = default;

void TUnZipper::SetArchiveName(const UString& name) {
  // Can be met from inside a hook such as OnCreateOutput or OnDoneOutput, which runs while Busy is
  // set.
  if (Busy) throw EZipError("Changing output file name is not allowed while (un)zipping.");
  Archive = name;
}

void TUnZipper::SetOutputFolder(const UString& folder) {
  if (Busy) throw EZipError("Changing output file name is not allowed while (un)zipping.");
  Folder = folder;
}

void TUnZipper::ExtractAllEntries() {
  Busy = true;
  try {
    OpenArchiveStream();
    // The directory is read to its end before anything is written, so a corrupt one leaves no
    // output behind.
    ReadCentralDirectory();
    for (const TFullZipFileEntry& entry : List)
      if (IsWanted(entry)) ExtractEntry(entry);
  } catch (...) {
    // The refusal is what the caller needs to hear; a failing close must not replace it.
    try {
      CloseArchiveStream();
    } catch (...) {
    }
    // Needed when the close hook raises: CloseArchiveStream is then left before it clears the
    // stream itself.
    Stream = nullptr;
    Busy = false;
    throw;
  }
  // Cleared before closing, so that a raising close hook does not leave the object busy for good.
  Busy = false;
  CloseArchiveStream();
}

void TUnZipper::OpenArchiveStream() {
  Stream = OnOpenArchive ? OnOpenArchive(Archive)
                         : Ref<TStream>(MakeRef<TFileStream>(Archive, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  if (!Stream) throw EFileOpenError(Archive);
  // Taken once; the range tests on headers and entry data measure against this size.
  StreamSize = Stream->GetSize();
}

void TUnZipper::CloseArchiveStream() {
  if (Stream && OnCloseArchive) OnCloseArchive(Stream);
  Stream = nullptr;
}

// An empty list wants everything. Names are matched, ignoring case, against the name as the
// archive gives it and not against DiskFileName with its backslashes; a listed name the archive
// lacks raises nothing.
bool TUnZipper::IsWanted(const TFullZipFileEntry& entry) const {
  return Names->GetCount() == 0 || Names->IndexOf(entry.ArchiveFileName) >= 0;
}

namespace {

// Reads exactly count bytes at pos of an archive of the given size; anything outside the archive,
// or a stream that gives less, is a corrupt archive.
struct ArchiveReader {
  TStream& Stream;
  int64_t Size;
  const UString& Name;

  [[noreturn]] void Corrupt() const { throw EZipError(u"Corrupt ZIP file " + Name + u"."); }

  void Read(int64_t pos, uint8_t* buffer, int64_t count) const {
    // Count is compared with what is left after pos, because pos may be a 64-bit value from a
    // zip64 field and pos + count could overflow.
    if (pos < 0 || count < 0 || Size < 0 || pos > Size || count > Size - pos) Corrupt();
    Stream.SetPosition(pos);
    std::span<uint8_t> span(buffer, static_cast<size_t>(count));
    int64_t done = 0;
    // ReadBytes may give less than asked for, so the loop goes on until the count is complete.
    while (done < count) {
      int32_t got = Stream.ReadBytes(span, static_cast<int32_t>(done), static_cast<int32_t>(count - done));
      if (got <= 0) Corrupt();
      done += got;
    }
  }

  TByteDynArray Bytes(int64_t pos, int64_t count) const {
    // Tested before the allocation, so a count beyond the archive reserves no memory.
    if (pos < 0 || count < 0 || pos > Size || count > Size - pos) Corrupt();
    TByteDynArray bytes(static_cast<size_t>(count));
    Read(pos, bytes.data(), count);
    return bytes;
  }
};

}  // namespace

void TUnZipper::ReadCentralDirectory() {
  List.clear();
  Comment.clear();
  ArchiveReader in{*Stream, StreamSize, Archive};
  if (StreamSize < kEndRecordSize) in.Corrupt();

  // The end record: at the very end when there is no comment, else searched for backwards where
  // its comment reaches exactly the end of the file.
  uint8_t end[kEndRecordSize];
  int64_t endPos = StreamSize - kEndRecordSize;
  in.Read(endPos, end, kEndRecordSize);
  // A record at the very end that claims a comment cannot be the real one, as nothing follows it;
  // the search below then decides.
  if (Le32(end) != kEndRecordSignature || Le16(end + 20) != 0) {
    int64_t tailSize = std::min(StreamSize, kEndRecordSearchSize);
    int64_t tailPos = StreamSize - tailSize;
    TByteDynArray tail = in.Bytes(tailPos, tailSize);
    endPos = -1;
    for (int64_t i = tailSize - kEndRecordSize; i >= 0; --i) {
      const uint8_t* p = &tail[static_cast<size_t>(i)];
      // Requiring the comment to reach the end rejects a signature that merely occurs in data or
      // in the comment. With a whole 1,000-byte file in tail and a 5-byte comment, the record is
      // at 973: 973 + 22 + 5 = 1000.
      if (Le32(p) == kEndRecordSignature && i + kEndRecordSize + Le16(p + 20) == tailSize) {
        endPos = tailPos + i;
        std::copy(p, p + kEndRecordSize, end);
        Comment.assign(reinterpret_cast<const char*>(p + kEndRecordSize), Le16(p + 20));
        break;
      }
    }
    if (endPos < 0) in.Corrupt();
  }

  uint64_t entriesHere = Le16(end + 8);
  uint64_t entriesTotal = Le16(end + 10);
  int64_t directoryPos = Le32(end + 16);

  // A zip64 locator stands directly before the end record. Without the test a small archive, such
  // as an empty one with endPos 0, would be read at a negative position and called corrupt; a
  // missing signature just means there is no zip64 record.
  if (endPos >= kZip64LocatorSize) {
    uint8_t locator[kZip64LocatorSize];
    in.Read(endPos - kZip64LocatorSize, locator, kZip64LocatorSize);
    if (Le32(locator) == kZip64LocatorSignature) {
      int64_t recordPos = CheckedPosition(Le64(locator + 8));
      uint8_t record[kZip64EndRecordSize];
      in.Read(recordPos, record, kZip64EndRecordSize);
      if (Le32(record) != kZip64EndRecordSignature) in.Corrupt();
      entriesHere = Le64(record + 24);
      entriesTotal = Le64(record + 32);
      int64_t zip64DirectoryPos = CheckedPosition(Le64(record + 48));
      if (zip64DirectoryPos != 0) directoryPos = zip64DirectoryPos;
    }
  }

  // The two counts are the entries on this disk and on all disks, so they differ when part of the
  // directory lies elsewhere.
  if (entriesHere != entriesTotal) throw EZipError("A central directory split over multiple disks is unsupported.");
  if (entriesTotal > static_cast<uint64_t>(kMaxEntries))
    throw EZipError(u"Encountered " + Decimal(entriesTotal) + u" file entries; maximum supported is " +
                    Decimal(kMaxEntries) + u".");
  // Each entry takes at least a header's bytes, so a count the file cannot hold is refused before
  // anything is read for it.
  if (directoryPos > StreamSize ||
      entriesTotal > static_cast<uint64_t>((StreamSize - directoryPos) / kCentralHeaderSize))
    in.Corrupt();

  int64_t pos = directoryPos;
  uint8_t header[kCentralHeaderSize];
  for (uint64_t i = 0; i < entriesTotal; ++i) {
    in.Read(pos, header, kCentralHeaderSize);
    if (Le32(header) != kCentralHeaderSignature) in.Corrupt();
    uint16_t nameLength = Le16(header + 28);
    uint16_t extraLength = Le16(header + 30);
    uint16_t commentLength = Le16(header + 32);
    TByteDynArray name = in.Bytes(pos + kCentralHeaderSize, nameLength);
    TByteDynArray extra = in.Bytes(pos + kCentralHeaderSize + nameLength, extraLength);

    TFullZipFileEntry& e = List.emplace_back();
    e.ArchiveFileName = FileNameFromNative({reinterpret_cast<const char*>(name.data()), name.size()});
    e.DiskFileName = e.ArchiveFileName;
    // ArchiveFileName keeps its form for IsWanted and the error texts; DiskFileName is what the
    // folder test, the name check and the output path use.
    std::replace(e.DiskFileName.begin(), e.DiskFileName.end(), u'/', u'\\');
    // The byte at offset 5 names the host system, which decides how the attributes are to be read.
    e.OS = header[5];
    e.BitFlags = Le16(header + 8);
    e.CompressMethod = Le16(header + 10);
    e.DateTime = DosDateTimeToSystemTime(Le16(header + 14), Le16(header + 12));
    e.CRC32 = Le32(header + 16);
    // The raw 32-bit values are kept beside the entry, since the marker has to be recognised in
    // them before the zip64 block replaces it.
    uint32_t compressed = Le32(header + 20), uncompressed = Le32(header + 24), offset = Le32(header + 42);
    e.CompressedSize = compressed;
    e.Size = uncompressed;
    e.HeaderPosition = offset;
    uint32_t external = Le32(header + 38);
    // Unix hosts keep the file mode in the upper half: 0x81A40000 becomes 0x81A4, a regular file
    // with permissions 0644.
    e.Attributes = e.OS == kZipHostUnix || e.OS == kZipHostDarwin ? external >> 16 : external;
    ApplyZip64Extra(extra, {uncompressed == kZip64Marker ? &e.Size : nullptr,
                            compressed == kZip64Marker ? &e.CompressedSize : nullptr,
                            offset == kZip64Marker ? &e.HeaderPosition : nullptr});
    // Steps over the entry's comment unread; a wrong length shows at the next header, whose
    // signature or range then fails.
    pos += kCentralHeaderSize + nameLength + extraLength + commentLength;
  }
}

void TUnZipper::ExtractEntry(const TFullZipFileEntry& entry) {
  ArchiveReader in{*Stream, StreamSize, Archive};
  uint8_t header[kLocalHeaderSize];
  in.Read(entry.HeaderPosition, header, kLocalHeaderSize);
  if (Le32(header) != kLocalHeaderSignature) in.Corrupt();
  uint16_t flags = Le16(header + 6);
  uint16_t nameLength = Le16(header + 26);
  uint16_t extraLength = Le16(header + 28);
  // The local name is stepped over, not compared; the central directory's name is the one used.
  // Its length is still needed, as it may differ from the directory's.
  TByteDynArray extra = in.Bytes(entry.HeaderPosition + kLocalHeaderSize + nameLength, extraLength);
  int64_t dataStart = entry.HeaderPosition + kLocalHeaderSize + nameLength + extraLength;

  // A copy, so that List keeps the central directory's values while the local header's are laid
  // over them.
  TFullZipFileEntry e = entry;
  e.CompressMethod = Le16(header + 8);
  e.DateTime = DosDateTimeToSystemTime(Le16(header + 12), Le16(header + 10));
  // With a data descriptor the local sizes and CRC are zeros written before they were known; the
  // central directory's then hold.
  if ((flags & kFlagDataDescriptor) == 0) {
    uint32_t crc = Le32(header + 14), compressed = Le32(header + 18), uncompressed = Le32(header + 22);
    // A zero CRC keeps the directory's value.
    if (crc != 0) e.CRC32 = crc;
    e.CompressedSize = compressed;
    e.Size = uncompressed;
    ApplyZip64Extra(extra, {uncompressed == kZip64Marker ? &e.Size : nullptr,
                            compressed == kZip64Marker ? &e.CompressedSize : nullptr});
  }

  // A flag in either header is enough to refuse the entry. These refusals come before the output
  // path is formed, so nothing has been created yet.
  if ((e.BitFlags | flags) & kFlagEncrypted) RaiseForItem(e.ArchiveFileName, u"encryption is not supported.");
  if ((e.BitFlags | flags) & kFlagPatchData) RaiseForItem(e.ArchiveFileName, u"Patch sets are not supported.");
  if (!IsSafeZipEntryName(e.DiskFileName))
    RaiseForItem(e.ArchiveFileName, u"the name leads outside the output folder.");
  UString outputName = IncludePathDelimiter(Folder) + e.DiskFileName;

  // A link could point anywhere, and later entries would be written through it.
  if (e.IsSymbolicLink()) return;
  bool folder = e.IsDirectory();
  if (folder) {
    if (!ForceDirectories(outputName)) throw EFolderError(outputName);
  } else {
    if (e.CompressMethod != kMethodStored && e.CompressMethod != TInflater::kMethod)
      throw EZipError(u"Unsupported compression format " + Decimal(e.CompressMethod));
    // Tested on the stated size before the output is created. Pump holds the decoder to that size,
    // so the limit also bounds what is written.
    if (e.Size > ZipEntrySizeLimit())
      RaiseForItem(e.ArchiveFileName, u"its size of " + Decimal(e.Size) + u" bytes exceeds the limit of " +
                                          Decimal(ZipEntrySizeLimit()) + u" bytes.");
    if (dataStart > StreamSize || e.CompressedSize > StreamSize - dataStart) in.Corrupt();

    // CREATE_ALWAYS replaces an existing file, so its former content is gone even when decoding
    // fails afterwards.
    Ref<TStream> output = OnCreateOutput ? OnCreateOutput(outputName, CREATE_ALWAYS)
                                         : CreateOutputFile(outputName, CREATE_ALWAYS);
    if (!output) throw EFileOpenError(outputName);
    try {
      DecodeEntry(e, dataStart, *output);
    } catch (...) {
      // A half-written file would pass for the entry later on.
      output = nullptr;
      // The stream is released first, because a file opened by CreateOutputFile with share mode 0
      // cannot be deleted while it is open.
      FileAPIClass->DeleteFile(outputName);
      throw;
    }
    // The hook gets the stream still open and complete, but before the file has its time and
    // attributes.
    if (OnDoneOutput) OnDoneOutput(output, e);
    // Closed before the time is set, so that no later write through this handle moves it again.
    output = nullptr;
  }

  plat::SetEntryWriteTime(NativeFileName(outputName), plat::UnixTimeOfLocal(e.DateTime));
  // A folder made read-only here would refuse the entries that follow into it.
  if (!folder && e.Attributes != 0)
    if (uint32_t attributes = ZipEntryFileAttributes(e)) FileAPIClass->SetFileAttributes(outputName, attributes);
}

void TUnZipper::DecodeEntry(const TFullZipFileEntry& e, int64_t dataStart, TStream& output) {
  // The window ends with the entry's compressed bytes, so a decoder cannot run on into the next
  // header. It borrows the archive stream and moves its position; ArchiveReader sets its own
  // before each read.
  auto data = MakeRef<TPartialStream>(Stream.get(), dataStart, e.CompressedSize);
  std::unique_ptr<TDeCompressor> decoder = e.CompressMethod == TInflater::kMethod
                                               ? std::make_unique<TInflater>(data.get(), &output, e.Size)
                                               : std::make_unique<TDeCompressor>(data.get(), &output, e.Size);
  decoder->BufferSize = kBufferSize;
  decoder->DeCompress(e.ArchiveFileName);
  // Pump refuses too much data and this refuses too little, so an entry stated as 10 bytes has to
  // give exactly 10. A failure here or in the CRC test makes ExtractEntry delete the output.
  if (decoder->Produced() != e.Size) RaiseSizeMismatch(e.ArchiveFileName);
  if (decoder->Crc32() != e.CRC32) throw EZipError(u"Invalid CRC checksum while unzipping " + e.ArchiveFileName + u".");
}

}  // namespace qel
