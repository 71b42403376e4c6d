#include "media/zuFFLoad.h"

#include <string>

#include "foundation/kvFileUtils.h"
#include "foundation/kvLibUtils.h"
#include "foundation/zuFileUtils.h"

namespace qel {

TFFEntries FF;

namespace {

#define QEL_FF_STR2(x) #x
#define QEL_FF_STR(x) QEL_FF_STR2(x)
constexpr const char* kLibraryNames[] = {
    "libavutil.so." QEL_FF_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." QEL_FF_STR(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." QEL_FF_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." QEL_FF_STR(LIBAVFORMAT_VERSION_MAJOR),
    nullptr,
};
#undef QEL_FF_STR
#undef QEL_FF_STR2
constexpr int kLibraryCount = 4;

// Handles are never closed: decoders made earlier may still run code of the libraries.
TModuleHandle OpenLibrary(const UString& folder, const char* name) {
  if (folder.empty()) return LoadSystemLibrary(AsciiToU(name));
  return LoadDynLibrary(JoinPath(ExpandPath(folder), AsciiToU(name)));
}

bool VersionsMatch() {
  return int(FF.avutil_version() >> 16) == LIBAVUTIL_VERSION_MAJOR &&
         int(FF.swscale_version() >> 16) == LIBSWSCALE_VERSION_MAJOR &&
         int(FF.avcodec_version() >> 16) == LIBAVCODEC_VERSION_MAJOR &&
         int(FF.avformat_version() >> 16) == LIBAVFORMAT_VERSION_MAJOR;
}

}  // namespace

const char* const* FFMpegLibraryNames() { return kLibraryNames; }

bool LoadFFMpegLibraries(const UString& folder) {
  FF = {};
  TModuleHandle handles[kLibraryCount];
  for (int i = 0; i < kLibraryCount; ++i)
    if (!(handles[i] = OpenLibrary(folder, kLibraryNames[i]))) return false;
  TFFEntries entries;
  bool complete = true;
#define QEL_FF_RESOLVE(lib, name)                                                                    \
  entries.name = reinterpret_cast<decltype(entries.name)>(GetProcAddressOf(handles[lib], AsciiToU(#name))); \
  complete = complete && entries.name;
  QEL_FF_ENTRIES(QEL_FF_RESOLVE)
#undef QEL_FF_RESOLVE
  if (!complete) return false;
  FF = entries;
  if (!VersionsMatch()) {
    FF = {};
    return false;
  }
  // The libraries' own messages would go to the standard error stream; failures reach the
  // callers as results instead.
  FF.av_log_set_level(AV_LOG_QUIET);
  return true;
}

}  // namespace qel
