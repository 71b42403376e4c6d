// Resource sources: named byte resources of several types from one container, and the icon
// groups on top of them, whose best image for a wanted size is loaded as a picture.
//
// The program's own container (".kvres"): "KVRES0", blobs (a 32-bit length and the bytes), then
// an ini index, then the index's 32-bit length. The index has a section per type ("icogrp",
// "icon", or the type's name) and a key per resource (the name, with "_" put in front of a name
// that begins with a digit or "_") whose value is the offset of the blob's length field.
//
// On this platform the program's embedded resources ("RES:" names of the ReadFile hook) live in
// such a container beside the program: the executable's name with the extension ".kvres". Module
// sources (resources of .dll and .exe files) do not exist here: OpenResSource gives them to the
// module-source hook, which nothing installs, and shell icon extraction answers nil.
//
// No locks: callers that share a source between threads serialise their use of it. The embedded
// resource finder is the exception: any thread may open "RES:" names.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"

namespace qel {

class TImage;

// Kind 0 icon group, 1 icon, 2 and above a type given by Name.
struct TResType {
  int32_t Kind = 0;
  UString Name;
};
extern const TResType ResTypeIconGroup;
extern const TResType ResTypeIcon;
// The type of the program's embedded data, the "RES:" names: the section "10".
extern const TResType ResTypeRCData;

// The names of one type, in index order. Grows from 16 names by doubling; a list that cannot
// grow is an assertion failure.
class TResList : public TRefObject {
  QEL_CLASS(TResList, TRefObject)
  explicit TResList(TResType type) : ResType(std::move(type)) {}
  void Add(UString name);

  std::vector<UString> Names;
  int32_t Count = 0;
  TResType ResType;
};

// A memory stream that takes over a byte array as its whole contents, positioned at 0.
class TMemStream : public TMemoryStream {
  QEL_CLASS(TMemStream, TMemoryStream)
  explicit TMemStream(TByteDynArray bytes);
};

class TResSource : public TRefObject {
  QEL_CLASS(TResSource, TRefObject)
  // The index-th name of the type (it asks GetNames for index + 1 names); empty when there are
  // fewer. False when there is none.
  bool GetName(UString& name, const TResType& type, int32_t index);
  // Nil when the source cannot list the type.
  virtual Ref<TResList> GetNames(const TResType& type, int32_t maxCount) = 0;
  // Empty when missing.
  virtual void GetData(TByteDynArray& bytes, const TResType& type, UStringView name) = 0;
  // A stream over the data; nil when it is empty.
  virtual Ref<TMemStream> OpenStream(const TResType& type, UStringView name);

  UString FileName;
};

// The program's resource container.
class TKvResSource : public TResSource {
  QEL_CLASS(TKvResSource, TResSource)
  // Whether the container is valid; closes what was open first. The source keeps the reference
  // it is handed (a caller that keeps the stream too passes a copy). A failed open leaves the
  // source closed.
  bool Open(Ref<TStream> stream);
  void Close();

  // Every key of the type's section, without a leading "_"; nil while closed. maxCount is not used.
  Ref<TResList> GetNames(const TResType& type, int32_t maxCount) override;
  // An empty name is an assertion failure. A blob whose offset or length points outside the file
  // gives empty data.
  void GetData(TByteDynArray& bytes, const TResType& type, UStringView name) override;

  Ref<TStream> Stream;
  Ref<TIniFile> Index;

 protected:
  void Dispose() override;
};

// Opens a source by file name: a ".kvres" container through the ReadFile hook, anything else (or
// a container that fails) through the module-source hook; nil when neither gives one.
Ref<TResSource> OpenResSource(const UString& fileName);
// Installed by the unit of module sources, which keeps the earlier value for names it does not
// take. Answers the previous hook.
using TModuleSourceHook = Ref<TResSource> (*)(const UString& fileName);
TModuleSourceHook SetModuleSourceHook(TModuleSourceHook hook);

// One entry of an icon group (the group-icon layout, 14 bytes).
class TIconDirEntry : public TRefObject {
  QEL_CLASS(TIconDirEntry, TRefObject)
  uint8_t Width = 0, Height = 0;  // 0 means 256
  uint8_t ColorCount = 0, Reserved = 0;
  uint16_t Planes = 1;  // 0 is read as 1
  uint16_t BitCount = 0;
  uint32_t BytesInRes = 0;
  uint16_t Id = 0;  // the icon resource holding the image
};

class TResIconGroup : public TRefObject {
  QEL_CLASS(TResIconGroup, TRefObject)
  // A nil source is an assertion failure. A source handed over as a Ref is the group's, a
  // pointer is lent.
  explicit TResIconGroup(RefOrBorrow<TResSource> source);

  // Whether a complete, non-empty group of that name was read; on false there are no entries.
  bool Load(UStringView name);
  // The entry that best serves the size (size first, depth as the tie-break, see
  // ChooseIconEntry), loaded as an image: a PNG through the image loaders, else a DIB with its
  // mask. Nil for an empty group, a missing icon or one that does not decode.
  Ref<TImage> GetBestIcon(int32_t width, int32_t height);

  RefOrBorrow<TResSource> Source;
  std::vector<Ref<TIconDirEntry>> Entries;
  int32_t Count = 0;

 protected:
  void Dispose() override;
};

// "path,index": the text after the last comma is a 32-bit decimal index (0 when malformed or
// missing); a non-empty path is normalised.
void SplitIconLocation(UStringView location, UString& path, int32_t& index);
// An icon the shell extracts from a file at the wanted size. This platform's shell has none to
// give: nil, as for a file without icons (and for a size of 65536 or more).
Ref<TImage> LoadIconFromLocation(UStringView location, int32_t width, int32_t height);

// The container the "RES:" names read; by default the executable's name with ".kvres". Setting it
// drops the container opened so far. Thread-safe.
void SetProgramResourceFile(const UString& fileName);
UString ProgramResourceFile();

// Start step: installs the embedded-resource finder. End step: removes it and closes the container.
void ResUtilsInit();
void ResUtilsDone();

}  // namespace qel
