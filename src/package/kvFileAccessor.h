// How every subsystem reads the files of a show: a file source opens a file by name (the disk,
// an unpacked project or a show package), a file accessor wraps the source for background
// loading and hands out decoded images from the process-wide image cache, and the show path
// macros ("%store%", "%styles%", "%effects%" and the project's own) turn names into paths.
//
// A name may carry a suffix after "|" (a part or variant of the file); files are opened by the
// part before it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/zuFileStream.h"
#include "imaging/SysImage.h"
#include "foundation/kvStreamUtils.h"

namespace qel {

// Streams handed out by the sources give way to the background-load policy after this many bytes.
constexpr int32_t kLoadYieldChunk = 32768;

// The background-load policy as the progress of a stream window, and as the progress of a store.
TStreamProgress LoadYieldStreamProgress();
TProgressMethod LoadYieldStoreProgress();

class TFileSource;

// Asked for an image by name before the file of that name is opened; nil to pass.
using TImageGenerator = Ref<TImage> (*)(void* data, TFileSource* source, const UString& name);

// A registered generator; releasing the last reference removes it from its source.
class TCallbackHandle : public TRefObject {
  QEL_CLASS(TCallbackHandle, TRefObject)

 public:
  TFileSource* Owner = nullptr;  // nil once the source is gone; read and written under Lock
  TImageGenerator Generator = nullptr;
  void* Data = nullptr;
  // The source's generator lock, held by the handle too: a handle released on one thread while
  // its source goes away on another still has a lock to take.
  Ref<TCriticalSection> Lock;

 protected:
  void Dispose() override;
};

// Opens the files of one show by name. Thread-safe: opening is serialised per source, reading is
// not (every stream has its own file handle or memory).
class TFileSource : public TRefObject {
  QEL_CLASS(TFileSource, TRefObject)

 public:
  TFileSource();

  // The file's stream, or nil when there is none. Called under the source's lock.
  virtual Ref<TStream> OpenStream(const UString& name) = 0;
  // True for a source of files that came from anyone (a packed show): its names reach no file of
  // the machine outside the show's own folder.
  virtual bool KeepsToItsFolder() const { return false; }
  // Where a path of the show lies on disk: a relative one from the working folder, unless the
  // source has a folder of its own.
  virtual UString OnDisk(const UString& path) const { return path; }

  // OpenStream under the source's lock, wrapped in a window that yields to the background-load
  // policy every kLoadYieldChunk bytes; nil when there is no file.
  Ref<TStream> OpenStreamWithProgress(const UString& name);

  // Generators are asked in order of registration; the first image wins.
  Ref<TCallbackHandle> AddGenerator(TImageGenerator generator, void* data);
  Ref<TImage> RunGenerators(const UString& name);

  int32_t SourceId() const { return Id; }

  // Handed to the image loaders with every image the cache decodes from this source. Set before
  // the source is shared between threads.
  TLevelHookFactory ImageLoadMethod;

 protected:
  void Dispose() override;

 private:
  friend class TCallbackHandle;

  std::mutex OpenLock;
  // Re-entrant: a generator may open files of its own source, or drop its own handle.
  Ref<TCriticalSection> GeneratorLock;
  std::vector<TCallbackHandle*> Generators;  // no references: a handle leaves when released
  int32_t Id = 0;
};

// The disk.
class TRealFileSource : public TFileSource {
  QEL_CLASS(TRealFileSource, TFileSource)

 public:
  // The part before a "|", with the show path macros expanded; a TFileStreamEx when that file
  // exists, else nil.
  Ref<TStream> OpenStream(const UString& name) override;
};

// A file stream whose read failures end the stream (0 bytes) instead of raising.
class TFileStreamEx : public TFileStream {
  QEL_CLASS(TFileStreamEx, TFileStream)

 public:
  using TFileStream::TFileStream;
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
};

// Opens an existing file for reading, sharing read, write and delete; nil when there is no file.
Ref<TStream> OpenSharedFileStream(const UString& path, bool endOnReadError);

// The handle through which slides, player, audio, video and overlay read the show's files.
class TFileAccessor : public TRefObject {
  QEL_CLASS(TFileAccessor, TRefObject)

 public:
  using TMissingFileMethod = TEventMethod<Ref<TStream>(const UString& name)>;
  using TOpenedFileProc = TEventMethod<void(const UString& name, Ref<TStream>& stream)>;

  // A nil source is an assertion failure.
  explicit TFileAccessor(TFileSource* source);

  // Another accessor on the same source with the same local folder.
  virtual Ref<TFileAccessor> Clone();

  // The source's stream (yielding to the background-load policy), passed to OpenedFile, which may
  // replace it; when nothing opened, MissingFile's answer. Nil when there is none.
  Ref<TStream> OpenStream(const UString& name);

  // True when the path exists as it is, with the show path macros expanded, or as its last
  // element in the local folder; the path then holds what was found. The first two are where the
  // source says they lie on disk (OnDisk). A source that keeps to its folder is looked up in the
  // local folder only.
  bool ResolveLocalFile(UString& path);
  // The file ResolveLocalFile finds, opened for reading (sharing read, write and delete); nil.
  Ref<TStream> OpenLocalFile(const UString& name);

  // The decoded image from the cache (a placeholder for a missing or undecodable file), nil only
  // when even the placeholder failed. A nil accessor is an assertion failure naming the file.
  // Any thread.
  static Ref<TImage> GetImage(TFileAccessor* accessor, const UString& name);

  TFileSource* Source() const { return FileSource.get(); }

  // Set by the owner before the accessor is shared between threads.
  int32_t MipLevel = 0;
  TMissingFileMethod MissingFile;
  TOpenedFileProc OpenedFile;
  // With a trailing separator; empty for none.
  UString LocalFolder;

 protected:
  void Dispose() override;

 private:
  Ref<TFileSource> FileSource;
};

// Made at the unit's start over the disk; no reference added.
TFileAccessor* DefaultFileAccessor();
// A new accessor over a new disk source, with the default accessor's local folder.
Ref<TFileAccessor> CreateDefaultAccessor();

// ---- names with a "|" suffix ----------------------------------------------------------------------

// The part before the first "|".
UString CutAtBar(UStringView name);
// Before: the part before the first "|"; suffix: the rest from the "|" on (empty without one).
void SplitAtBar(UStringView name, UString& before, UString& suffix);

// ---- show path macros -----------------------------------------------------------------------------

struct TPathModifier {
  UString Macro;  // case-folded, with both "%"
  UString Path;   // absolute, without a trailing separator
  bool Default = false;
};
using TPathModifierTable = std::vector<TPathModifier>;

// Appends an entry: the path loses a trailing separator, has its system macros expanded and, when
// relative, is taken below the program's folder.
void AddPathModifier(TPathModifierTable& table, UStringView macro, UStringView path, bool isDefault);
void ClearPathModifiers(TPathModifierTable& table);
// Replaces the table in force.
void InstallPathModifiers(TPathModifierTable table);
// The table the unit installs at its start.
TPathModifierTable DefaultPathModifiers();

// The name with its show path macros replaced: "%store%", "%styles%" and "%effects%" resolve the
// rest of the name through the media store chain (keeping a "|" suffix); any other macro takes
// the path of the first table entry whose file exists, else of the last default entry, else
// stays. Any thread.
UString ExpandShowPath(UStringView name);
bool ShowFileExists(UStringView name);

void FileAccessorInit();
void FileAccessorDone();

}  // namespace qel
