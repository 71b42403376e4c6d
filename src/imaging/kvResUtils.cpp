/*
 * Reads named resources out of a container file and serves them as byte arrays, streams, name
 * lists and icons. Opening a container checks its magic and loads an INI index from its tail;
 * lookups then go from type and name to an offset in that index, and from there to a
 * length-prefixed block. Icon groups work on top of a source: a directory is loaded first, then
 * the best entry's image is fetched by its id. The program's own container is opened on first need
 * under a lock, and bytes handed out from it outlive later resets.
 */
#include "imaging/kvResUtils.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvFileUtils.h"
#include "foundation/kvStringUtils.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtils.h"
#include "imaging/kvBmpFile.h"
#include "imaging/kvIcoFile.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

namespace {

constexpr char kUnitName[] = "kvResUtils";
constexpr std::array<uint8_t, 6> kResMagic{'K', 'V', 'R', 'E', 'S', '0'};
constexpr int64_t kResMinFileSize = 14;
constexpr int32_t kIconGroupEntrySize = 14;
constexpr int32_t kResListFirstCapacity = 16;

TModuleSourceHook g_moduleSourceHook = nullptr;

// The index section that lists a type's resources. Kinds 0 and 1 have fixed sections and ignore
// Name; other kinds use Name itself, so ResTypeRCData is looked up in section "10".
UString SectionOf(const TResType& type) {
  if (type.Kind == 0) return u"icogrp";
  if (type.Kind == 1) return u"icon";
  return type.Name;
}

// Keys may not begin with a digit or "_", so such names get a "_" in front.
UString KeyOf(UStringView name) {
  // The first character is read below, so an empty name must stop here. Names starting with "_"
  // are prefixed too, which lets GetNames strip exactly one: "7" is stored as "_7" and "_a" as
  // "__a".
  QEL_ASSERT(!name.empty(), "Empty resource name");
  if ((name[0] >= u'0' && name[0] <= u'9') || name[0] == u'_') return u"_" + UString(name);
  return UString(name);
}

// Little-endian, whatever the host's byte order. Moves the stream to just after the four bytes; on
// a short read value is left unset.
bool ReadInt32At(TStream& stream, int64_t at, int32_t& value) {
  uint8_t b[4];
  stream.SetPosition(at);
  if (stream.ReadBytes(b, 0, 4) != 4) return false;
  value = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return true;
}

}  // namespace

const TResType ResTypeIconGroup{0, u""};
const TResType ResTypeIcon{1, u""};
const TResType ResTypeRCData{2, u"10"};

// ---- lists and streams ----------------------------------------------------------------------------

void TResList::Add(UString name) {
  QEL_ASSERT(Count < INT32_MAX / 2, "Resource name list cannot grow");
  if (Names.capacity() == 0) Names.reserve(kResListFirstCapacity);
  Names.push_back(std::move(name));
  Count = int32_t(Names.size());
}

// The size is taken before the move, which gives the vector's contents away.
TMemStream::TMemStream(TByteDynArray bytes) {
  Size = int64_t(bytes.size());
  Data = std::move(bytes);
  Position = 0;
}

// ---- sources --------------------------------------------------------------------------------------

bool TResSource::GetName(UString& name, const TResType& type, int32_t index) {
  // Cleared first, so a false answer comes with an empty name. index + 1 tells the source how many
  // names are needed; a source may return more or fewer, hence the check against Count.
  name.clear();
  if (index < 0) return false;
  Ref<TResList> list = GetNames(type, index + 1);
  if (!list || index >= list->Count) return false;
  name = list->Names[size_t(index)];
  return true;
}

// A resource of length 0 gives nullptr just as a missing one does, since GetData reports both as
// empty bytes.
Ref<TMemStream> TResSource::OpenStream(const TResType& type, UStringView name) {
  TByteDynArray bytes;
  GetData(bytes, type, name);
  if (bytes.empty()) return nullptr;
  return MakeRef<TMemStream>(std::move(bytes));
}

// Closes the previous container even when the new stream is nil. A refusal at a later step closes
// again, so Index is set only after a full success and the other methods can test it alone.
bool TKvResSource::Open(Ref<TStream> stream) {
  Close();
  if (!stream) return false;
  Stream = std::move(stream);
  auto fail = [this] {
    Close();
    return false;
  };
  const int64_t size = Stream->GetSize();
  if (size < kResMinFileSize) return fail();
  std::array<uint8_t, 6> magic{};
  Stream->SetPosition(0);
  if (Stream->ReadBytes(magic, 0, 6) != 6 || magic != kResMagic) return fail();
  int32_t indexLength;
  if (!ReadInt32At(*Stream, size - 4, indexLength)) return fail();
  // The file ends with the index text and then its 4-byte length. With size 100 and length 20 the
  // index starts at 76 and ends before 96. A negative length puts the start past size - 4, and one
  // that is too large puts it inside the 6 magic bytes; both are refused.
  const int64_t indexStart = size - 4 - indexLength;
  if (indexStart < 6 || indexStart > size - 4) return fail();
  auto text = MakeRef<TMemoryStream>();
  Stream->SetPosition(indexStart);
  if (indexLength > 0 && text->CopyFrom(*Stream, indexLength) != indexLength) return fail();
  text->SetPosition(0);
  Index = MakeRef<TIniFile>();
  if (!Index->LoadFromStream(*text)) return fail();
  return true;
}

void TKvResSource::Close() {
  Index.reset();
  Stream.reset();
}

void TKvResSource::Dispose() {
  Close();
  inherited::Dispose();
}

// Nil means no container is open; an open container without the section gives an empty list. The
// requested number of names is ignored and the whole section is listed.
Ref<TResList> TKvResSource::GetNames(const TResType& type, int32_t) {
  if (!Index) return nullptr;
  auto list = MakeRef<TResList>(type);
  TIniList* section = TIniList::FindSection(Index.get(), SectionOf(type));
  for (int32_t i = 0; section && i < section->Count(); ++i) {
    TIniItem* item = section->Item(i);
    if (!item->IsKey()) continue;
    UString name = TIniItem::GetName(item);
    if (!name.empty() && name[0] == u'_') name.erase(0, 1);
    list->Add(std::move(name));
  }
  return list;
}

// Leaves bytes empty on every failure, including a short read, so callers never see partial data.
void TKvResSource::GetData(TByteDynArray& bytes, const TResType& type, UStringView name) {
  bytes.clear();
  if (!Index) return;
  const UString key = KeyOf(name);
  // 0 can stand for "no such key" because the magic occupies the start of the file.
  const int64_t offset = IniReadInteger(Index.get(), SectionOf(type), key, 0);
  const int64_t size = Stream->GetSize();
  int32_t length;
  if (offset <= 0 || offset + 4 >= size || !ReadInt32At(*Stream, offset, length)) return;
  // Checked before resize, so a damaged length cannot ask for more memory than the file has bytes.
  // With size 100 and offset 6, length 89 passes (99) and 90 is refused (100).
  if (length < 0 || offset + length + 4 >= size) return;
  bytes.resize(size_t(length));
  if (length > 0 && Stream->ReadBytes(bytes, 0, length) != length) bytes.clear();
}

// Answers the previous hook, so that a caller can put it back.
TModuleSourceHook SetModuleSourceHook(TModuleSourceHook hook) { return std::exchange(g_moduleSourceHook, hook); }

// A ".kvres" file that cannot be opened or is refused is still offered to the module hook.
Ref<TResSource> OpenResSource(const UString& fileName) {
  if (SameTextFolded(ExtractFileExtension(fileName), u".kvres")) {
    if (Ref<TStream> stream = ReadFile(fileName)) {
      auto source = MakeRef<TKvResSource>();
      source->FileName = fileName;
      if (source->Open(std::move(stream))) return source;
    }
  }
  return g_moduleSourceHook ? g_moduleSourceHook(fileName) : nullptr;
}

// ---- icon groups ----------------------------------------------------------------------------------

TResIconGroup::TResIconGroup(RefOrBorrow<TResSource> source) {
  if (!source) AssertFailed("", kUnitName, __LINE__);
  Source = std::move(source);
}

void TResIconGroup::Dispose() {
  Entries.clear();
  Source.reset();
  inherited::Dispose();
}

// The data must be exactly a 6-byte header and 14 bytes per entry: 34 bytes for two icons. Count
// is set only at the end, so after a failure the group is empty and GetBestIcon answers nil.
bool TResIconGroup::Load(UStringView name) {
  Entries.clear();
  Count = 0;
  if (name.empty()) return false;
  Ref<TMemStream> stream = Source->OpenStream(ResTypeIconGroup, name);
  if (!stream || stream->GetSize() <= 5) return false;
  stream->ReadWord();  // reserved
  const uint16_t type = stream->ReadWord(), count = stream->ReadWord();
  if (type != 1 || count == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (stream->Remaining() < kIconGroupEntrySize) {
      Entries.clear();
      return false;
    }
    auto e = MakeRef<TIconDirEntry>();
    e->Width = stream->ReadByte();
    e->Height = stream->ReadByte();
    e->ColorCount = stream->ReadByte();
    e->Reserved = stream->ReadByte();
    e->Planes = stream->ReadWord();
    if (e->Planes == 0) e->Planes = 1;
    e->BitCount = stream->ReadWord();
    e->BytesInRes = stream->ReadUInt32();
    e->Id = stream->ReadWord();
    Entries.push_back(std::move(e));
  }
  if (stream->Remaining() != 0) {
    Entries.clear();
    return false;
  }
  Count = int32_t(Entries.size());
  return true;
}

Ref<TImage> TResIconGroup::GetBestIcon(int32_t width, int32_t height) {
  if (Count == 0) return nullptr;
  // Width and height are stored in one byte each, where 0 means 256. Candidates keep the order of
  // Entries, so the chosen index serves for both.
  std::vector<TIconCandidate> candidates;
  for (const auto& e : Entries)
    candidates.push_back({e->Width ? e->Width : 256, e->Height ? e->Height : 256, e->BitCount});
  const int32_t chosen = ChooseIconEntry(candidates, width, height);
  // Icons are named by their decimal id: id 3 is looked up as "3", which KeyOf turns into the key
  // "_3" in section "icon".
  const std::string id = std::to_string(Entries[size_t(chosen)]->Id);
  Ref<TMemStream> stream = Source->OpenStream(ResTypeIcon, Utf8ToU(id));
  if (!stream) return nullptr;
  if (IsPngStream(stream.get())) return LoadImage(stream.get(), u".png");
  Ref<TDirectBitmap> bitmap = LoadDibFromStream(stream.get());
  if (!bitmap) return nullptr;
  return ImageFromBitmap(std::move(bitmap), {});
}

// ---- shell icons ----------------------------------------------------------------------------------

void SplitIconLocation(UStringView location, UString& path, int32_t& index) {
  // Splits at the last comma, so "a,b.dll,3" gives "a,b.dll" and 3. Without a comma the whole text
  // is the path and the index stays 0.
  index = 0;
  const size_t comma = location.rfind(u',');
  path = UString(location.substr(0, comma));
  if (comma != UStringView::npos && !TryStrToDecimal32(location.substr(comma + 1), index)) index = 0;
  if (!path.empty()) NormalizePath(path);
}

Ref<TImage> LoadIconFromLocation(UStringView location, int32_t width, int32_t height) {
  UString path;
  int32_t index;
  SplitIconLocation(location, path, index);
  if (std::max(width, height) >= 65536) return nullptr;
  // No shell here extracts icons from files.
  return nullptr;
}

// ---- the program's embedded resources ---------------------------------------------------------------

namespace {

// The container beside the program, opened on first need. Bytes handed out stay valid for the
// life of the process, as the finder promises: they are never changed or freed once kept.
struct ProgramResources {
  std::mutex Lock;
  UString File;
  // Tells a file name that was set, even an empty one, from the default beside the program.
  bool FileSet = false;
  // One attempt to open is made until the next Reset, whether or not it succeeds.
  bool Tried = false;
  Ref<TKvResSource> Source;
  std::map<std::pair<uint32_t, UString>, TByteDynArray> Kept;
  std::vector<TByteDynArray> Retired;

  void Reset() {
    Source.reset();
    Tried = false;
    // Moving a vector hands over its buffer without copying, so spans given out earlier still
    // point at live bytes.
    for (auto& [key, bytes] : Kept) Retired.push_back(std::move(bytes));
    Kept.clear();
  }
};

ProgramResources& Program() {
  static ProgramResources* resources = new ProgramResources;  // outlives every static user
  return *resources;
}

UString DefaultResourceFile() { return ChangeFileExtension(ExeName, u".kvres"); }

bool FindProgramResource(UStringView name, uint32_t type, std::span<const uint8_t>& bytes) {
  if (name.empty()) return false;
  ProgramResources& p = Program();
  std::lock_guard<std::mutex> hold(p.Lock);
  if (!p.Tried) {
    // Set before the attempt, so that a throwing open is not repeated on each lookup either.
    p.Tried = true;
    auto source = MakeRef<TKvResSource>();
    try {
      Ref<TStream> file = OpenFileStreamRead(p.FileSet ? p.File : DefaultResourceFile());
      if (file && source->Open(std::move(file))) p.Source = source;
    } catch (const Exception&) {
    }
  }
  if (!p.Source) return false;
  // The folded name makes spellings that differ only in case share one kept copy.
  auto key = std::make_pair(type, CaseFoldRange(name, 1, int64_t(name.size())));
  auto it = p.Kept.find(key);
  if (it == p.Kept.end()) {
    TByteDynArray data;
    p.Source->GetData(data, TResType{2, Utf8ToU(std::to_string(type))}, name);
    // Misses are not kept; the same name is looked up in the container again next time.
    if (data.empty()) return false;
    it = p.Kept.emplace(std::move(key), std::move(data)).first;
  }
  bytes = it->second;
  return true;
}

}  // namespace

void SetProgramResourceFile(const UString& fileName) {
  ProgramResources& p = Program();
  std::lock_guard<std::mutex> hold(p.Lock);
  p.File = fileName;
  p.FileSet = true;
  p.Reset();
}

UString ProgramResourceFile() {
  ProgramResources& p = Program();
  std::lock_guard<std::mutex> hold(p.Lock);
  return p.FileSet ? p.File : DefaultResourceFile();
}

void ResUtilsInit() { SetEmbeddedResourceFinder(FindProgramResource); }

void ResUtilsDone() {
  // The finder goes first: Reset clears Tried, so a lookup arriving afterwards would open the
  // container again.
  SetEmbeddedResourceFinder(nullptr);
  ProgramResources& p = Program();
  std::lock_guard<std::mutex> hold(p.Lock);
  p.Reset();
}

}  // namespace qel
