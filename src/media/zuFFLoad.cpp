/*
 * Loads the FFmpeg shared libraries at run time and fills the global table FF with their entry
 * points, so the rest of the program calls FFmpeg through FF. TFFLoader keeps one record per
 * library, with its name, major version and a pair of generated functions that fill or empty its
 * part of FF. Load walks the records chosen by a bit mask, opens each file, resolves its names and
 * accepts it only if its readiness check passes. FFLoadInit creates the shared loader and
 * FFLoadDone tears it down.
 */
#include "media/zuFFLoad.h"

#include <cfenv>
#include <string>

#include "foundation/zuExceptions.h"
#include "foundation/kvFileUtils.h"
#include "foundation/zuFileUtils.h"

namespace qel {

TFFEntries FF;
// Holds an owning reference from FFLoadInit until FFLoadDone; outside that span it is null.
TFFLoader* FFLoader = nullptr;

namespace {

// The floating-point environment before the libraries' code could run; decoding runs with every
// floating-point exception masked.
std::fenv_t g_savedFpEnv;
// Tells whether g_savedFpEnv holds a real environment, so that FFLoadDone never installs one that
// was not saved.
bool g_fpSaved = false;

template <class F>
void Resolve(const UString& path, TModuleHandle handle, const char* name, F*& entry, bool optional) {
  // A void*& cannot bind to a typed function pointer, so the address arrives in a local and is
  // cast to the type of the table's field.
  void* p = nullptr;
  LoadFunction(path, handle, name, p, optional);
  entry = reinterpret_cast<F*>(p);
}
// Chosen for fields that are plain void*, which need no cast.
void Resolve(const UString& path, TModuleHandle handle, const char* name, void*& entry, bool optional) {
  LoadFunction(path, handle, name, entry, optional);
}

// The field's name, turned into text, is also the symbol looked up, so a field in FF must be
// spelled exactly as the library exports it. path and handle come from the function the macro
// expands in.
#define QEL_FF_REQUIRED(name) Resolve(path, handle, #name, FF.name, false);
#define QEL_FF_OPTIONAL(name) Resolve(path, handle, #name, FF.name, true);
#define QEL_FF_CLEAR(name) FF.name = nullptr;

// The major version the library reports must be the one the headers describe.
template <class V>
bool SameMajor(V versionEntry, int major) {
  // FFmpeg packs a version as major << 16 | minor << 8 | micro: 58.8.100 is 0x3A0864, and shifting
  // by 16 leaves 0x3A = 58. An unresolved entry counts as a mismatch instead of being called.
  return versionEntry && int(versionEntry() >> 16) == major;
}

bool AvUtilReady() {
  // The version is checked before any other call into the library.
  if (!SameMajor(FF.avutil_version, LIBAVUTIL_VERSION_MAJOR)) return false;
  // The libraries' own messages would go to the standard error; failures reach callers as results.
  FF.av_log_set_level(AV_LOG_QUIET);
  return true;
}

// Unlike the other libraries this one has no version comparison; being ready means its devices are
// registered, which must happen before FFmpeg can find them by name.
bool AvDeviceReady() {
  FF.avdevice_register_all();
  return true;
}

// Load<Lib> resolves the library's names and answers whether it can be used; Clear<Lib> empties
// its names.
#define QEL_FF_LIBRARY(Lib, LIST, READY)                                  \
  bool Load##Lib(const UString& path, TModuleHandle handle) {             \
    LIST(QEL_FF_REQUIRED, QEL_FF_OPTIONAL)                                \
    return READY;                                                         \
  }                                                                       \
  void Clear##Lib() { LIST(QEL_FF_CLEAR, QEL_FF_CLEAR) }
QEL_FF_LIBRARY(AvUtil, QEL_FF_AVUTIL, AvUtilReady())
QEL_FF_LIBRARY(SwScale, QEL_FF_SWSCALE, SameMajor(FF.swscale_version, LIBSWSCALE_VERSION_MAJOR))
QEL_FF_LIBRARY(SwResample, QEL_FF_SWRESAMPLE, SameMajor(FF.swresample_version, LIBSWRESAMPLE_VERSION_MAJOR))
QEL_FF_LIBRARY(AvCodec, QEL_FF_AVCODEC, SameMajor(FF.avcodec_version, LIBAVCODEC_VERSION_MAJOR))
QEL_FF_LIBRARY(AvFormat, QEL_FF_AVFORMAT, SameMajor(FF.avformat_version, LIBAVFORMAT_VERSION_MAJOR))
QEL_FF_LIBRARY(AvFilter, QEL_FF_AVFILTER, SameMajor(FF.avfilter_version, LIBAVFILTER_VERSION_MAJOR))
QEL_FF_LIBRARY(AvDevice, QEL_FF_AVDEVICE, AvDeviceReady())

#undef QEL_FF_LIBRARY
#undef QEL_FF_CLEAR
#undef QEL_FF_OPTIONAL
#undef QEL_FF_REQUIRED

TModuleHandle OpenLibrary(const UString& folder, const UString& fileName) {
  // Without a folder the system's own library search applies; with one, the file is taken from
  // exactly that place.
  if (folder.empty()) return LoadSystemLibrary(fileName);
  return LoadDynLibrary(JoinPath(folder, fileName));
}

}  // namespace

UString GetLibraryFileName(const UString& name, int32_t version) {
  if (name.empty()) return {};
  // The name "avutil" with version 58 gives "libavutil.so.58". The major version is part of the
  // file name, so another major is normally not even found.
  return u"lib" + name + u".so." + AsciiToU(std::to_string(version));
}

void LoadFunction(const UString& path, TModuleHandle handle, const char* name, void*& entry, bool optional) {
  (void)path;
  // The entry is overwritten even when the lookup fails, so a missing optional function reads as
  // null and callers must test for that before using it.
  entry = GetProcAddressOf(handle, AsciiToU(name));
  if (!entry && !optional) AssertFailed("Load function " + std::string(name) + " error", "_MyUtils", 49);
}

TFFLoader::TFFLoader() {
  const struct {
    TLibrary Library;
    const char16_t* Name;
    int32_t Version;
    bool (*Load)(const UString&, TModuleHandle);
    void (*Clear)();
  } table[] = {
      {TLibrary::avUtil, u"avutil", LIBAVUTIL_VERSION_MAJOR, LoadAvUtil, ClearAvUtil},
      {TLibrary::swScale, u"swscale", LIBSWSCALE_VERSION_MAJOR, LoadSwScale, ClearSwScale},
      {TLibrary::swResample, u"swresample", LIBSWRESAMPLE_VERSION_MAJOR, LoadSwResample, ClearSwResample},
      {TLibrary::avCodec, u"avcodec", LIBAVCODEC_VERSION_MAJOR, LoadAvCodec, ClearAvCodec},
      {TLibrary::avFormat, u"avformat", LIBAVFORMAT_VERSION_MAJOR, LoadAvFormat, ClearAvFormat},
      {TLibrary::avFilter, u"avfilter", LIBAVFILTER_VERSION_MAJOR, LoadAvFilter, ClearAvFilter},
      {TLibrary::avDevice, u"avdevice", LIBAVDEVICE_VERSION_MAJOR, LoadAvDevice, ClearAvDevice},
  };
  for (const auto& t : table) {
    // Records are placed by enum value, so the order of the table's rows does not matter; the
    // enum's order is the order in which Load goes through them.
    TFFLibraryEntry& e = Libraries[int(t.Library)];
    e.Name = t.Name;
    e.Version = t.Version;
    e.LoadEntries = t.Load;
    e.ClearEntries = t.Clear;
  }
  Libraries[int(TLibrary::avFilter)].CompanionName = u"postproc";
  Libraries[int(TLibrary::avFilter)].CompanionVersion = LIBPOSTPROC_VERSION_MAJOR;
}

bool TFFLoader::Load(TLibraryMask mask) {
  const UString folder = Folder.empty() ? UString() : ExpandPath(Folder);
  for (int i = 0; i < kLibraryCount; ++i) {
    TFFLibraryEntry& e = Libraries[i];
    // Bit i of the mask stands for the library with enum value i. One that already has a handle is
    // skipped, so repeated calls with overlapping masks load only what is new.
    if (!(mask & (1u << i)) || e.Handle) continue;
    const UString fileName = GetLibraryFileName(e.Name, e.Version);
    if (fileName.empty()) continue;
    // The companion's handle is not kept: loading it first only lets the library find it.
    if (!e.CompanionName.empty()) OpenLibrary(folder, GetLibraryFileName(e.CompanionName, e.CompanionVersion));
    const TModuleHandle handle = OpenLibrary(folder, fileName);
    // Stopping here leaves the libraries loaded earlier in this call in use; a later call picks up
    // at those still without a handle.
    if (!handle) return false;
    e.Handle = handle;
    const UString path = folder.empty() ? fileName : JoinPath(folder, fileName);
    if (!e.LoadEntries(path, handle)) {
      // Another major version: its structs are not the ones the headers describe.
      e.ClearEntries();
      // With the handle empty again, the next Load tries this library afresh instead of taking it
      // as ready.
      e.Handle = nullptr;
      return false;
    }
  }
  return true;
}

void FFLoadInit() {
  // feholdexcept saves the environment and masks the exceptions in one step. It acts on the
  // calling thread, so FFLoadDone should run on the same one to restore it.
  g_fpSaved = std::feholdexcept(&g_savedFpEnv) == 0;
  if (!FFLoader) FFLoader = MakeRef<TFFLoader>().Detach();
}

void FFLoadDone() {
  if (FFLoader) {
    FFLoader->Unload(0x7FF);
    // Balances the reference that Detach handed over in FFLoadInit; unloading comes first because
    // it needs the loader alive.
    TRefObject::Release(FFLoader);
    FFLoader = nullptr;
  }
  // The old environment returns last, so the unloading above still runs with exceptions masked.
  if (g_fpSaved) std::fesetenv(&g_savedFpEnv);
  g_fpSaved = false;
}

}  // namespace qel
