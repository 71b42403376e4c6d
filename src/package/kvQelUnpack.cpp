/*
 * Reads a show package from its tail towards its front: the trailer gives the directory's place,
 * the directory inflates into an ini document, and an index built once from its sections answers
 * name lookups. TQelUnpack's constructor runs this chain and closes the reader again when no
 * directory comes back, so an open reader has one. A lookup yields only position, size and method;
 * OpenPackedEntry turns such a triple into a stream, and the directory itself passes through it as
 * a deflated range.
 */
#include "package/kvQelUnpack.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "foundation/kvCaseFolding.h"
#include "foundation/winFileAPI.h"
#include "foundation/kvInflate.h"
#include "foundation/kvStreamUtils.h"

namespace qel {

namespace {

// ".dne" read as a little-endian 32-bit value.
constexpr uint32_t kTrailerMarker = 0x656E642Eu;
// Directory position (8 bytes) and marker (4 bytes) before EndPos.
constexpr int64_t kTrailerSize = 12;

// The limits are lone numbers that guard no other data, so relaxed order is enough. The hook is
// stored with release and loaded with acquire, so that what its setter prepared beforehand is
// visible when it runs.
std::atomic<int64_t> g_directoryLimit{kDefaultPackDirectoryLimit};
std::atomic<int64_t> g_entryLimit{kDefaultPackEntryLimit};
std::atomic<PackageLogHook> g_logHook{nullptr};

void PackageLog(const UString& line) {
  // Loaded once into a local, so a hook cleared by another thread cannot turn null between the
  // test and the call.
  if (PackageLogHook hook = g_logHook.load(std::memory_order_acquire)) hook(line);
}

// The index and the lookups both fold names here; keys folded in two different ways would not
// meet.
UString FoldedName(UStringView name) { return CaseFoldRange(name, 1, static_cast<int64_t>(name.size())); }

// Moves the stream, so callers set the position again before they read on.
bool MarkerAt(TStream& stream, int64_t position) {
  stream.SetPosition(position);
  return stream.ReadUInt32() == kTrailerMarker;
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------------

int64_t PackDirectorySizeLimit() { return g_directoryLimit.load(std::memory_order_relaxed); }

void SetPackDirectorySizeLimit(int64_t bytes) {
  g_directoryLimit.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed);
}

int64_t PackEntrySizeLimit() { return g_entryLimit.load(std::memory_order_relaxed); }

void SetPackEntrySizeLimit(int64_t bytes) {
  g_entryLimit.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed);
}

void SetPackageLogHook(PackageLogHook hook) { g_logHook.store(hook, std::memory_order_release); }

// ---- names ----------------------------------------------------------------------------------------

UString EscapePackName(UStringView name) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  UString escaped;
  escaped.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'[') {
      escaped += u'<';
    } else if (c == u']') {
      escaped += u'>';
    } else if (c < 32) {
      // A tab (9) becomes "#09", since 9 >> 4 is 0 and 9 & 15 is 9; character 31 becomes "#1F".
      escaped += u'#';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// ---- TUnpackStruc ---------------------------------------------------------------------------------

TUnpackStruc::TUnpackStruc(TStream& stream) : Document(MakeRef<TIniFile>()) {
  Document->LoadFromStream(stream);
  BuildIndex();
}

// List holds bare pointers to the document's sections, so it is emptied before the document goes.
void TUnpackStruc::Dispose() {
  Index.clear();
  List.clear();
  Document.reset();
  inherited::Dispose();
}

namespace {

// The values one key takes in a section: the document merges sections of equal names, so the
// keys of every copy end up in one section.
struct KeyValues {
  // Count tells how often a key occurs, Distinct whether the occurrences agree: 10 and 10 give a
  // count of 2 with one value, 10 and 20 give two values.
  int32_t Count = 0;
  std::set<int64_t> Distinct;
  void Add(int64_t v) {
    ++Count;
    Distinct.insert(v);
  }
};

}  // namespace

void TUnpackStruc::BuildIndex() {
  TSectionList* sections = Document->Sections();
  int32_t count = TObjectList::GetCount(sections);
  List.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TIniSection* section = TSectionList::GetSection(sections, i);
    KeyValues pos, size, method;
    for (int32_t k = 0; k < section->Count(); ++k) {
      TIniItem* item = section->Item(k);
      if (!item->IsKey()) continue;
      const TByteString& name = item->Name();
      // A malformed number is recorded as -1, so a broken copy disagrees with a good one and makes
      // the name ambiguous.
      if (name.CompareUnicodeCI(u"_ps") == 0) pos.Add(TIniItem::GetInt64(item, -1));
      if (name.CompareUnicodeCI(u"_sz") == 0) size.Add(TIniItem::GetInt64(item, -1));
      if (name.CompareUnicodeCI(u"_pm") == 0) method.Add(TIniItem::GetInt(item, kPackStored));
    }
    // Like every lookup of the document, the entry takes the last value of each key.
    TPackDirEntry entry;
    entry.Name = TIniItem::GetName(section);
    entry.Pos = TIniItem::GetInt64(TIniList::FindKey(section, u"_ps"), -1);
    entry.Size = TIniItem::GetInt64(TIniList::FindKey(section, u"_sz"), -1);
    entry.Method = TIniItem::GetInt(TIniList::FindKey(section, u"_pm"), kPackStored);
    entry.Section = section;

    int32_t copies = std::max({pos.Count, size.Count, method.Count, 1});
    // A copy without "_pm" means stored and has to take part in the comparison. With "_ps" and
    // "_sz" twice but "_pm" = 1 only once, copies is 2, the set grows from {1} to {0, 1}, and the
    // name is not handed out.
    if (method.Count < copies) method.Distinct.insert(kPackStored);
    bool disagree = pos.Distinct.size() > 1 || size.Distinct.size() > 1 || method.Distinct.size() > 1;
    auto at = static_cast<int32_t>(List.size());
    auto [slot, added] = Index.try_emplace(FoldedName(entry.Name), disagree ? -1 : at);
    if (copies > 1 || !added) DuplicateNames.push_back(entry.Name);
    // Reached when two separate sections fold to one name; the slot then answers for neither.
    if (!added) slot->second = -1;
    List.push_back(std::move(entry));
  }
}

// The asked name is escaped and then folded, while the directory's names are escaped already and
// only folded: "a[1]" is looked up as "a<1>". The result points into List and lives only as long
// as the directory.
const TPackDirEntry* TUnpackStruc::FindEntryRecord(UStringView name) const {
  auto found = Index.find(FoldedName(EscapePackName(name)));
  if (found == Index.end() || found->second < 0) return nullptr;
  return &List[static_cast<size_t>(found->second)];
}

TIniList* TUnpackStruc::FindEntry(UStringView name) const {
  const TPackDirEntry* entry = FindEntryRecord(name);
  return entry ? entry->Section : nullptr;
}

// ---- TQelUnpack -----------------------------------------------------------------------------------

TQelUnpack::TQelUnpack(const UString& fileName) {
  try {
    Key = ShowDataKey();
  } catch (const EStreamError&) {
    // Only enciphered entries need the key; opening one says what is missing.
  }
  try {
    File = MakeRef<TFileStream>(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (const Exception&) {
    // Name is assigned only after the file has opened, so it stays empty here.
    Error = kShowFileNotFound;
    return;
  }
  Name = fileName;
  if (!ReadPackDirectory(this)) Close();
}

void TQelUnpack::Dispose() {
  Close();
  inherited::Dispose();
}

// Only the directory and the file are released. Name, positions and length keep their last values,
// so IsOpen is the one to ask.
void TQelUnpack::Close() {
  Dir.reset();
  File.reset();
}

// A second handle beside File works because both only read and share reading.
Ref<TStream> TQelUnpack::OpenFileStream() {
  if (!IsOpen()) return nullptr;
  return MakeRef<TFileStream>(Name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

Ref<TStream> TQelUnpack::OpenEntryStream(int64_t pos, int64_t size, int32_t method, int64_t inflateLimit) {
  return OpenPackedEntry(File.get(), pos, size, method, Key, inflateLimit);
}

// ---- reading a package ----------------------------------------------------------------------------

bool FindShowTrailer(TStream& stream, int64_t& endPos, int64_t& base) {
  int64_t size = stream.GetSize();
  if (size < 4) return false;
  endPos = size;
  if (MarkerAt(stream, size - 4)) {
    base = 0;
  } else {
    if (size < kTrailerSize || !MarkerAt(stream, size - kTrailerSize)) return false;
    // A 1,000-byte player with a 500-byte package and the 8-byte length makes 1,508 bytes: endPos
    // is 1500, the length reads 500 and base becomes 1000.
    endPos = size - 8;
    stream.SetPosition(endPos);
    int64_t length = stream.ReadInt64();
    // Tested before subtracting: a damaged length must not overflow.
    if (length < 0 || length > endPos) return false;
    base = endPos - length;
  }
  // Also refuses a file too short for a trailer: one holding just the four marker bytes has endPos
  // 4, and 0 <= -8 fails.
  return base <= endPos - kTrailerSize;
}

Ref<TUnpackStruc> LoadPackDirectory(TStream& stream, int64_t& endPos, int64_t& base) {
  if (!FindShowTrailer(stream, endPos, base)) return nullptr;
  int64_t directoryEnd = endPos - kTrailerSize;
  stream.SetPosition(directoryEnd);
  int64_t directoryPos = stream.ReadInt64();
  // Subtracting base instead of adding it to directoryPos keeps a huge value from overflowing;
  // FindShowTrailer has made the difference at least zero.
  if (directoryPos < 0 || directoryPos > directoryEnd - base) return nullptr;
  int64_t start = base + directoryPos;
  Ref<TStream> block =
      OpenPackedEntry(&stream, start, directoryEnd - start, kPackDeflated, {}, PackDirectorySizeLimit());
  block->SetPosition(0);
  return MakeRef<TUnpackStruc>(*block);
}

bool ReadPackDirectory(TQelUnpack* unpack) {
  if (!unpack || !unpack->File) return false;
  int64_t endPos = 0, base = 0;
  Ref<TUnpackStruc> directory = LoadPackDirectory(*unpack->File, endPos, base);
  if (!directory) return false;
  unpack->End = endPos;
  unpack->PackBase = base;
  // Entry positions count from the start of the file, so the whole file's size is kept.
  // LookupPackedEntry can then test an entry without touching the shared stream.
  unpack->Length = unpack->File->GetSize();
  unpack->Dir = directory;
  for (const UString& name : directory->Duplicates())
    PackageLog(u"Show package \"" + unpack->Name + u"\": duplicate directory entry \"" + name + u"\"");
  return true;
}

Ref<TStream> OpenPackedEntry(RefOrBorrow<TStream> source, int64_t pos, int64_t size, int32_t method,
                             const std::string& key, int64_t inflateLimit) {
  if (!source) return nullptr;
  auto window = MakeRef<TPartialStream>(std::move(source), pos, size);
  if (method == kPackDeflated) {
    window->SetPosition(0);
    auto inflater = MakeRef<TInflateStream>(window.get(), -1);
    inflater->SetSizeLimit(std::max<int64_t>(inflateLimit, 0));
    auto content = MakeRef<TMemoryStream>();
    // The whole content is inflated here, so damaged data raises at opening and not halfway
    // through reading, and the result no longer needs the source.
    content->LoadFromStream(*inflater);
    return content;
  }
  if (method == kPackEnciphered) {
    // An empty key asks the setting once more, so a missing key raises here and not when the
    // package is opened.
    return MakeRef<TCryptStream>(std::move(window), key.empty() ? ShowDataKey() : key);
  }
  return window;
}

bool LookupPackedEntry(const TQelUnpack* unpack, UStringView name, int64_t& pos, int64_t& size, int32_t& method) {
  if (!unpack || !unpack->IsOpen() || !unpack->Directory()) return false;
  const TPackDirEntry* entry = unpack->Directory()->FindEntryRecord(name);
  if (!entry) return false;
  // The outputs are set before the range test, so after false they may hold refused values. A
  // missing "_ps" or "_sz" arrives as -1 and fails that test.
  pos = entry->Pos;
  size = entry->Size;
  method = entry->Method;
  return PackEntryFits(pos, size, unpack->FileSize());
}

// In a 100-byte file position 90 with size 10 fits, since 90 <= 90; size 11 does not, since 90 >
// 89. An empty entry at position 100 fits too.
bool PackEntryFits(int64_t pos, int64_t size, int64_t fileSize) {
  // Written so that no sum can overflow: a damaged directory may hold any value.
  return pos >= 0 && size >= 0 && size <= fileSize && pos <= fileSize - size;
}

// Does a full opening, index included, and drops it, so it costs as much as opening the show.
bool IsShowPackage(const UString& fileName) {
  try {
    auto unpack = MakeRef<TQelUnpack>(fileName);
    return unpack->IsOpen();
  } catch (...) {
    return false;
  }
}

}  // namespace qel
