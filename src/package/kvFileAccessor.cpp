/*
 * Opens a show's files by name and turns names with macros into paths. A request enters the
 * accessor, goes to its source, which opens one file at a time and wraps the stream in a yielding
 * window, and comes back through the accessor's event hooks. Image generators sit in the source as
 * bare pointers, unhooked under a lock that source and handles share. The macro table and the
 * default accessor are process-wide: the unit's start step fills them and its end step empties
 * them.
 */
#include "package/kvFileAccessor.h"

#include <algorithm>
#include <atomic>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvFileUtils.h"
#include "foundation/zuFileUtils.h"
#include "imaging/zuLoadCallBack.h"
#include "package/kvVirtFileSystem.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvFileAccessor";

// Incremented before use, so the first source gets 1. The image cache tells equal file names of
// different sources apart by this number.
std::atomic<int32_t> g_nextSourceId{0};

// Not recursive, and held by ExpandShowPath through its file checks and store lookups: nothing
// called from there may expand a name or install a table.
std::mutex g_pathMacroLock;
TPathModifierTable g_pathModifiers;

Ref<TFileAccessor> g_defaultAccessor;

void YieldAfterChunk(void*, TRefObject*) { LoadCallBack(); }
bool YieldDuringStoreWork(void*, float) { return LoadCallBack(); }

// Table macros are stored folded because ExpandShowPath compares them by plain equality.
UString FoldedMacro(UStringView macro) { return CaseFoldRange(macro, 1, static_cast<int64_t>(macro.size())); }

// The rest of a name after a store macro and the one separator that follows it.
UString AfterMacro(const UString& name, size_t after) {
  // For "%store%\a.png" after is 7, the separator moves it to 8 and "a.png" remains; a macro that
  // ends the name leaves an empty rest.
  if (after < name.size() && IsPathDelimiter(name[after])) ++after;
  return name.substr(std::min(after, name.size()));
}

UString ResolveStoreName(const UString& relative) {
  UString before, suffix;
  SplitAtBar(relative, before, suffix);
  return ResolveStorePath(before) + suffix;
}

}  // namespace

TStreamProgress LoadYieldStreamProgress() { return {YieldAfterChunk, nullptr}; }
TProgressMethod LoadYieldStoreProgress() { return {YieldDuringStoreWork, nullptr}; }

// ---- TCallbackHandle ------------------------------------------------------------------------------

void TCallbackHandle::Dispose() {
  // A handle that never went through AddGenerator has no lock and nothing to unhook.
  if (Lock) {
    // The source clears Owner under this lock before it goes: seen set here, the source is alive.
    TLockGuard guard(*Lock);
    if (TFileSource* owner = Owner) {
      auto& list = owner->Generators;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      Owner = nullptr;
    }
  }
  // Done after the guard's scope: with the source gone this may be the last reference, and a lock
  // must not be freed while held.
  Lock.reset();
  inherited::Dispose();
}

// ---- TFileSource ----------------------------------------------------------------------------------

TFileSource::TFileSource() : GeneratorLock(MakeRef<TCriticalSection>()), Id(++g_nextSourceId) {}

void TFileSource::Dispose() {
  {
    TLockGuard guard(*GeneratorLock);
    // Handles may outlive the source; with Owner cleared, their own Dispose leaves the vanished
    // list alone.
    for (TCallbackHandle* handle : Generators) {
      QEL_ASSERT(handle->Owner == this, "TFileSource.Dispose: generator of another source");
      handle->Owner = nullptr;
    }
    Generators.clear();
  }
  inherited::Dispose();
}

Ref<TStream> TFileSource::OpenStreamWithProgress(const UString& name) {
  Ref<TStream> stream;
  {
    // This mutex is not re-entrant, so an OpenStream override must not call OpenStreamWithProgress
    // on its own source.
    std::lock_guard guard(OpenLock);
    stream = OpenStream(name);
  }
  if (!stream) return nullptr;
  // Read before the move below, which leaves stream empty.
  int64_t size = stream->GetSize();
  auto window = MakeRef<TPartialStream>(std::move(stream), 0, size);
  window->SetProgress(LoadYieldStreamProgress(), kLoadYieldChunk);
  return window;
}

Ref<TCallbackHandle> TFileSource::AddGenerator(TImageGenerator generator, void* data) {
  auto handle = MakeRef<TCallbackHandle>();
  handle->Owner = this;
  handle->Generator = generator;
  handle->Data = data;
  handle->Lock = GeneratorLock;
  TLockGuard guard(*GeneratorLock);
  // The list takes no reference, so the caller must keep the returned handle: dropping it
  // unregisters the generator at once.
  Generators.push_back(handle.get());
  return handle;
}

Ref<TImage> TFileSource::RunGenerators(const UString& name) {
  // Generators run under the lock: a handle being released waits in its Dispose until the call
  // has returned, so a generator is never called after its handle is gone.
  TLockGuard guard(*GeneratorLock);
  // Goes by index and reads the size anew each round, because a generator may re-enter the lock
  // and change the list, which would invalidate iterators.
  for (size_t i = 0; i < Generators.size(); ++i) {
    TCallbackHandle* handle = Generators[i];
    if (Ref<TImage> image = handle->Generator(handle->Data, this, name)) return image;
  }
  return nullptr;
}

// ---- the disk -------------------------------------------------------------------------------------

int32_t TFileStreamEx::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  // Only a read error becomes 0, which the caller cannot tell from the end of the file; other
  // exceptions go on up.
  try {
    return TFileStream::ReadBytes(buffer, offset, count);
  } catch (const EFileReadError&) {
    return 0;
  }
}

Ref<TStream> OpenSharedFileStream(const UString& path, bool endOnReadError) {
  // Only a missing file gives nil; one that exists but does not open raises from the stream's
  // constructor.
  if (!FileExists(path)) return nullptr;
  constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (endOnReadError) return MakeRef<TFileStreamEx>(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  return MakeRef<TFileStream>(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
}

Ref<TStream> TRealFileSource::OpenStream(const UString& name) {
  // The suffix goes before expansion, so "a.gif|framesatlas" opens "a.gif".
  return OpenSharedFileStream(ExpandShowPath(CutAtBar(name)), true);
}

// ---- TFileAccessor --------------------------------------------------------------------------------

TFileAccessor::TFileAccessor(TFileSource* source) : FileSource(Ref<TFileSource>::Share(source)) {
  QEL_ASSERT(source, "TFileAccessor.Create: no file source");
}

void TFileAccessor::Dispose() {
  FileSource.reset();
  inherited::Dispose();
}

// The copy shares the source itself, while MipLevel and both event hooks start at their defaults.
Ref<TFileAccessor> TFileAccessor::Clone() {
  auto copy = MakeRef<TFileAccessor>(FileSource.get());
  copy->LocalFolder = LocalFolder;
  return copy;
}

Ref<TStream> TFileAccessor::OpenStream(const UString& name) {
  Ref<TStream> stream = FileSource->OpenStreamWithProgress(name);
  if (stream && OpenedFile) OpenedFile(name, stream);
  // Also asked when OpenedFile has set the stream to nil; its own answer does not pass through
  // OpenedFile.
  if (!stream && MissingFile) stream = MissingFile(name);
  return stream;
}

// The path is changed only on success, so after false the caller still has the name it passed.
bool TFileAccessor::ResolveLocalFile(UString& path) {
  if (!FileSource->KeepsToItsFolder()) {
    for (const UString& candidate : {FileSource->OnDisk(path), FileSource->OnDisk(ExpandShowPath(path))})
      if (FileExists(candidate)) {
        path = candidate;
        return true;
      }
  }
  if (LocalFolder.empty()) return false;
  // Only the last element is joined to LocalFolder: "x\..\a.png" is looked up there as "a.png",
  // and a bare ".." is refused.
  const UString name = ExtractNamePart(path);
  if (name.empty() || name == u"." || name == u"..") return false;
  UString local = LocalFolder + name;
  if (!FileExists(local)) return false;
  path = local;
  return true;
}

Ref<TStream> TFileAccessor::OpenLocalFile(const UString& name) {
  UString path = name;
  if (!ResolveLocalFile(path)) return nullptr;
  return OpenSharedFileStream(path, false);
}

TFileAccessor* DefaultFileAccessor() { return g_defaultAccessor.get(); }

Ref<TFileAccessor> CreateDefaultAccessor() {
  auto source = MakeRef<TRealFileSource>();
  auto accessor = MakeRef<TFileAccessor>(source.get());
  // Without a default accessor, before the unit's start or after its end, the local folder stays
  // empty.
  if (g_defaultAccessor) accessor->LocalFolder = g_defaultAccessor->LocalFolder;
  return accessor;
}

// ---- names with a "|" suffix ----------------------------------------------------------------------

UString CutAtBar(UStringView name) { return UString(name.substr(0, name.find(u'|'))); }

void SplitAtBar(UStringView name, UString& before, UString& suffix) {
  size_t bar = name.find(u'|');
  before = UString(name.substr(0, bar));
  // The test is needed because substr from npos would throw. "a.gif|framesatlas" splits into
  // "a.gif" and "|framesatlas".
  suffix = bar == UStringView::npos ? UString() : UString(name.substr(bar));
}

// ---- show path macros -----------------------------------------------------------------------------

void AddPathModifier(TPathModifierTable& table, UStringView macro, UStringView path, bool isDefault) {
  UString folder = ExcludePathDelimiter(path);
  // Must come before the absolute test: a path that begins with "%LOCALAPPDATA%" is absolute only
  // once expanded.
  ExpandPathMacros(folder, false);
  if (!IsAbsoluteStorePath(folder)) folder = CombineWithBaseDir(folder, kNativePathDelimiter);
  table.push_back({FoldedMacro(macro), folder, isDefault});
}

void ClearPathModifiers(TPathModifierTable& table) { table.clear(); }

void InstallPathModifiers(TPathModifierTable table) {
  // The caller has built the whole table by now, so a reader sees the old one or the new one,
  // never a mixture.
  std::lock_guard guard(g_pathMacroLock);
  g_pathModifiers = std::move(table);
}

TPathModifierTable DefaultPathModifiers() {
  TPathModifierTable table;
  AddPathModifier(table, u"%styles%", u"All\\Themes", false);
  AddPathModifier(table, u"%styles%", u"%LOCALAPPDATA%\\Orvanto\\Styles", true);
  AddPathModifier(table, u"%effects%", u"All\\Effects", false);
  AddPathModifier(table, u"%effects%", u"%LOCALAPPDATA%\\Orvanto\\Effects", true);
  return table;
}

UString ExpandShowPath(UStringView name) {
  std::lock_guard guard(g_pathMacroLock);
  UString out(name);
  int32_t position = 1;
  UString macro;
  while (FindPathMacro(out, position, macro, true, true)) {
    // Position counts from 1 and stands just past the macro: for "%proj%\a.png" it is 7, which
    // makes after 6 and start 0.
    const size_t after = static_cast<size_t>(position) - 1;
    const size_t start = after - macro.size();
    // A store macro ends the expansion: the resolved name is returned at once, without a search
    // for further macros.
    if (macro == u"%store%") return ResolveStoreName(AfterMacro(out, after));
    if (macro == u"%styles%") return ResolveStoreName(u"Slide Styles\\" + AfterMacro(out, after));
    if (macro == u"%effects%") return ResolveStoreName(u"Transitions\\" + AfterMacro(out, after));

    // An entry whose file exists wins at once; a default one holds the place until then.
    const TPathModifier* chosen = nullptr;
    for (const TPathModifier& entry : g_pathModifiers) {
      if (entry.Macro != macro) continue;
      UString candidate = out.substr(0, start) + entry.Path + out.substr(after);
      // The suffix is cut for this check only, as the file on disk does not carry it; the result
      // keeps it.
      if (FileExists(CutAtBar(candidate))) {
        chosen = &entry;
        break;
      }
      if (entry.Default) chosen = &entry;
    }
    if (chosen) {
      out = out.substr(0, start) + chosen->Path + out.substr(after);
      // The search resumes behind the inserted path, so macros inside it are not expanded. With
      // "C:\P" put in at start 0, position becomes 5. A macro without a chosen entry stays, and
      // the search goes on past it.
      position = static_cast<int32_t>(start + chosen->Path.size()) + 1;
    }
  }
  return out;
}

bool ShowFileExists(UStringView name) { return FileExists(ExpandShowPath(name)); }

// ---- unit -----------------------------------------------------------------------------------------

void FileAccessorInit() {
  InstallPathModifiers(DefaultPathModifiers());
  auto source = MakeRef<TRealFileSource>();
  g_defaultAccessor = MakeRef<TFileAccessor>(source.get());
}

void FileAccessorDone() {
  // Clones keep working, as each holds its own reference to the source.
  g_defaultAccessor.reset();
  InstallPathModifiers({});
}

}  // namespace qel
