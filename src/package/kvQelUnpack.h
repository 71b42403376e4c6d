// The show package: the files of a show stored one after another at the end of a file (the
// player's executable or a show file), then a raw-deflated ini directory naming each entry's
// place, size and pack method, then a trailer that locates the directory. The reader finds the
// trailer, loads the directory and opens entries as streams.
//
// End of a package file (all integers little-endian int64):
//   show file:   ... directory, directory position, ".dne"           EndPos = size, Base = 0
//   executable:  ... directory, directory position, ".dne", length L  EndPos = size - 8,
//                                                                     Base = EndPos - L
// The directory starts at Base + directory position and ends at EndPos - 12. Entry positions
// count from the start of the file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "foundation/kvIniParser2.h"
#include "foundation/kvStream.h"
#include "foundation/zuFileStream.h"

namespace qel {

// Pack methods of the directory's "_pm" key; any other value reads as stored.
constexpr int32_t kPackStored = 0;
constexpr int32_t kPackDeflated = 1;
constexpr int32_t kPackEnciphered = 2;

// The error text of a reader whose file did not open.
constexpr const char16_t* kShowFileNotFound = u"Slideshow File not Found";

// ---- settings -------------------------------------------------------------------------------------

// The most bytes the directory, respectively one deflated entry, may inflate to; more is
// EZDecompressionError, so a hostile package cannot exhaust memory. The directory's default is
// the largest text the ini reader takes; the entries' is far above any show description.
// Thread-safe; values below 0 count as 0. A reader takes them when it inflates.
constexpr int64_t kDefaultPackDirectoryLimit = kMaxIniTextSize;
constexpr int64_t kDefaultPackEntryLimit = int64_t{256} << 20;
int64_t PackDirectorySizeLimit();
void SetPackDirectorySizeLimit(int64_t bytes);
int64_t PackEntrySizeLimit();
void SetPackEntrySizeLimit(int64_t bytes);

// Where the reader's warnings go, one line each; until the log connects its writer here they
// are dropped. Thread-safe.
using PackageLogHook = void (*)(const UString& line);
void SetPackageLogHook(PackageLogHook hook);

// ---- the directory --------------------------------------------------------------------------------

// One section of the directory as the reader took it: "_ps" and "_sz" are -1 when missing or
// malformed, "_pm" 0 when missing.
struct TPackDirEntry {
  UString Name;  // the section name: the entry name escaped by EscapePackName
  int64_t Pos = -1;
  int64_t Size = -1;
  int32_t Method = kPackStored;
  TIniList* Section = nullptr;
};

// The directory document and, made once when it is read, the index by which lookups find
// entries. Nothing changes afterwards, so lookups may run on any thread without a lock (the
// document itself builds its hashes on first use and is not touched by lookups).
class TUnpackStruc : public TRefObject {
  QEL_CLASS(TUnpackStruc, TRefObject)

 public:
  // Loads the ini text from the stream's position; text that cannot be decoded leaves an empty
  // directory.
  explicit TUnpackStruc(TStream& stream);

  TIniFile* Ini() const { return Document.get(); }
  // In directory order.
  const std::vector<TPackDirEntry>& Entries() const { return List; }
  // Section names that occur more than once (ignoring case), each once. The escaping is not
  // one-to-one ("a[1]" and "a<1>" share a section), so packages may hold such pairs. The
  // document merges them into one section, which then holds each key several times.
  const std::vector<UString>& Duplicates() const { return DuplicateNames; }

  // The entry for the name (escaped here), ignoring case. Nil when absent, and for a name whose
  // copies disagree on place, size or method: handing out one of them could give another file's
  // bytes. Copies that repeat the same values are one entry.
  const TPackDirEntry* FindEntryRecord(UStringView name) const;
  // Its section.
  TIniList* FindEntry(UStringView name) const;

 protected:
  void Dispose() override;

 private:
  void BuildIndex();

  Ref<TIniFile> Document;
  std::vector<TPackDirEntry> List;
  // Folded section name to its entry in List; -1 for a name whose copies disagree.
  std::unordered_map<UString, int32_t> Index;
  std::vector<UString> DuplicateNames;
};

// ---- the reader -----------------------------------------------------------------------------------

// An open package: from a construction that found and read the directory until Close or the
// release. Lookups and OpenFileStream may run on any thread; the reader's own file stream is used
// only while it is made and by OpenEntryStream, which belongs to one thread at a time.
class TQelUnpack : public TRefObject {
  QEL_CLASS(TQelUnpack, TRefObject)

 public:
  // A file that does not open leaves the reader closed with ErrorText "Slideshow File not
  // Found"; a file that is no package leaves it closed with an empty ErrorText. A directory that
  // does not inflate raises EZDecompressionError. The show-data key is taken from its setting;
  // without it the reader opens, and only enciphered entries fail.
  explicit TQelUnpack(const UString& fileName);

  bool IsOpen() const { return File != nullptr; }
  // A new stream of its own on the package file, for one entry; nil while closed.
  Ref<TStream> OpenFileStream();
  // OpenPackedEntry over the reader's own file stream, which the entry does not own; nil while
  // closed.
  Ref<TStream> OpenEntryStream(int64_t pos, int64_t size, int32_t method, int64_t inflateLimit = PackEntrySizeLimit());
  void Close();

  const UString& FileName() const { return Name; }
  const UString& ErrorText() const { return Error; }
  int64_t EndPos() const { return End; }
  int64_t Base() const { return PackBase; }
  int64_t FileSize() const { return Length; }
  // Nil while closed.
  TUnpackStruc* Directory() const { return Dir.get(); }
  // Empty when the setting is missing or malformed.
  const std::string& ShowKey() const { return Key; }

 protected:
  void Dispose() override;

 private:
  friend bool ReadPackDirectory(TQelUnpack* unpack);

  Ref<TFileStream> File;
  int64_t End = 0;
  Ref<TUnpackStruc> Dir;
  UString Name;
  UString Error;
  std::string Key;
  int64_t PackBase = 0;
  int64_t Length = 0;
};

// Finds the trailer at the end of the stream: true with EndPos and Base when the file ends in one
// of the two forms and 0 <= Base <= EndPos - 12 (the trailer lies inside the file and the package
// starts at or after the file's start). A file whose last four bytes are ".dne" is always read
// as a show file.
bool FindShowTrailer(TStream& stream, int64_t& endPos, int64_t& base);

// The directory of the package at the end of the stream, with its EndPos and Base: nil when
// there is no trailer or the directory position lies outside Base .. EndPos - 12.
// EZDecompressionError for a directory that does not inflate or inflates to more than the
// directory limit.
Ref<TUnpackStruc> LoadPackDirectory(TStream& stream, int64_t& endPos, int64_t& base);

// LoadPackDirectory over the reader's file stream, kept in the reader; false when it has no file
// stream or no directory. Duplicate entries are logged.
bool ReadPackDirectory(TQelUnpack* unpack);

// The stored bytes [pos, pos + size) of the source as the method hands them out: stored (and
// unknown methods) as a window, deflated as a memory stream holding the inflated content
// (EZDecompressionError for damaged data or more than inflateLimit bytes), enciphered as a
// deciphering stream over a window (EStreamError naming the setting when the key is empty and
// the setting gives none). Nil for a nil source. EStreamError "Insufficient Source Size" when the
// range does not lie inside the source. A source handed over as a Ref belongs to the result (and
// goes when this fails); a pointer is only lent, for as long as the result lives.
Ref<TStream> OpenPackedEntry(RefOrBorrow<TStream> source, int64_t pos, int64_t size, int32_t method,
                             const std::string& key, int64_t inflateLimit = PackEntrySizeLimit());

// The place, size and method of a named entry: false when the reader is closed, the name is not
// found or ambiguous, or the entry does not lie inside the file (a negative position or size
// included).
bool LookupPackedEntry(const TQelUnpack* unpack, UStringView name, int64_t& pos, int64_t& size, int32_t& method);

// Whether [pos, pos + size) lies inside a file of fileSize bytes.
bool PackEntryFits(int64_t pos, int64_t size, int64_t fileSize);

// The section name of an entry name: "[" becomes "<", "]" becomes ">", and each character below
// 32 becomes "#" and its code in two upper-case hexadecimal digits.
UString EscapePackName(UStringView name);

// Whether the file is a package whose directory reads; any exception gives false.
bool IsShowPackage(const UString& fileName);

}  // namespace qel
