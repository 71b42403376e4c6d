#include "media/zuFFLoad.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/zuExceptions.h"
#include "media/FFMpegDll2.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

fs::path SystemLibrary(const std::string& name) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"})
    if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  return {};
}

// A folder holding links to the system's libraries, made and removed by the test. Each has a name
// of its own: the system hands out a library loaded before by the same path again.
struct LibraryFolder {
  LibraryFolder()
      : Path(fs::temp_directory_path() / ("qel-fflibs-" + std::to_string(getpid()) + "-" + std::to_string(++count))) {
    fs::create_directories(Path);
  }
  ~LibraryFolder() { fs::remove_all(Path); }
  void Link(const TFFLibraryEntry& e) {
    const std::string name = UToUtf8(GetLibraryFileName(e.Name, e.Version));
    fs::create_symlink(SystemLibrary(name), Path / name);
  }
  fs::path Path;
  static inline int count = 0;
};

TEST(FFLoader, LibraryTableAndFileNames) {
  Ref<TFFLoader> loader = MakeRef<TFFLoader>();
  const char16_t* names[] = {u"avutil", u"swscale", u"swresample", u"avcodec", u"avformat", u"avfilter", u"avdevice"};
  for (int i = 0; i < kLibraryCount; ++i) {
    EXPECT_EQ(loader->Libraries[i].Name, i < 7 ? UString(names[i]) : UString()) << i;
    EXPECT_EQ(loader->Libraries[i].Handle, nullptr);
  }
  EXPECT_EQ(loader->Libraries[int(TLibrary::avFilter)].CompanionName, u"postproc");
  EXPECT_EQ(GetLibraryFileName(u"avutil", LIBAVUTIL_VERSION_MAJOR), u"libavutil.so." + AsciiToU(std::to_string(LIBAVUTIL_VERSION_MAJOR)));
  EXPECT_EQ(GetLibraryFileName(u"", 3), u"");
  // Libraries of the mask that the loader cannot load are passed over.
  EXPECT_TRUE(loader->Load(LibraryBit(TLibrary::myUtil) | LibraryBit(TLibrary::SDL2) | LibraryBit(TLibrary::libMFX)));
}

// The libraries load in table order; the first that is missing stops the load with the earlier
// ones kept; once it is there, a later load adds only what is missing.
TEST(FFLoader, LoadsInOrderAndStopsAtTheFirstMissing) {
  Ref<TFFLoader> loader = MakeRef<TFFLoader>();
  LibraryFolder folder;
  for (TLibrary l : {TLibrary::avUtil, TLibrary::swScale, TLibrary::avCodec, TLibrary::avFormat})
    folder.Link(loader->Libraries[int(l)]);
  loader->Folder = Utf8ToU(folder.Path.string());
  EXPECT_FALSE(loader->Load(kFFMpegLibraries));
  const auto handle = [&](TLibrary l) { return loader->Libraries[int(l)].Handle; };
  EXPECT_NE(handle(TLibrary::avUtil), nullptr);
  EXPECT_NE(handle(TLibrary::swScale), nullptr);
  EXPECT_EQ(handle(TLibrary::swResample), nullptr);
  EXPECT_EQ(handle(TLibrary::avCodec), nullptr);
  EXPECT_EQ(handle(TLibrary::avFormat), nullptr);
  const TModuleHandle avutil = handle(TLibrary::avUtil);
  folder.Link(loader->Libraries[int(TLibrary::swResample)]);
  EXPECT_TRUE(loader->Load(kFFMpegLibraries));
  EXPECT_EQ(handle(TLibrary::avUtil), avutil);
  for (TLibrary l : {TLibrary::swResample, TLibrary::avCodec, TLibrary::avFormat}) EXPECT_NE(handle(l), nullptr);
  EXPECT_EQ(handle(TLibrary::avFilter), nullptr);
  EXPECT_TRUE(loader->Load(kFFMpegLibraries));
}

// avfilter brings its companion from the same folder first, and loads without it.
TEST(FFLoader, CompanionIsLoadedFirstAndMayBeMissing) {
  Ref<TFFLoader> loader = MakeRef<TFFLoader>();
  LibraryFolder folder;
  folder.Link(loader->Libraries[int(TLibrary::avFilter)]);
  loader->Folder = Utf8ToU(folder.Path.string());
  EXPECT_TRUE(loader->Load(LibraryBit(TLibrary::avFilter)));
  EXPECT_NE(FF.avfilter_graph_alloc, nullptr);
}

TEST(FFLoader, MissingEntryPointNamesIt) {
  Ref<TFFLoader> loader = MakeRef<TFFLoader>();
  ASSERT_TRUE(loader->Load(LibraryBit(TLibrary::avUtil)));
  const TModuleHandle avutil = loader->Libraries[int(TLibrary::avUtil)].Handle;
  void* entry = reinterpret_cast<void*>(1);
  try {
    LoadFunction(u"libavutil", avutil, "av_frame_alloc_gone", entry, false);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Load function av_frame_alloc_gone error (_MyUtils, line 49)");
  }
  EXPECT_EQ(entry, nullptr);
  // The names the libraries may lack are resolved when there and never required.
  LoadFunction(u"libavutil", avutil, "ffvcl_set_memory_protocol_callback", entry, true);
  EXPECT_EQ(entry, nullptr);
  LoadFunction(u"libavutil", avutil, "av_frame_alloc", entry, false);
  EXPECT_NE(entry, nullptr);
}

// A file of the library's name that lacks an entry point stops the load with the assertion
// naming the first name missing; the file stays loaded.
TEST(FFLoader, LibraryWithoutAnEntryPointRaises) {
  const TFFEntries saved = FF;
  Ref<TFFLoader> loader = MakeRef<TFFLoader>();
  LibraryFolder folder;
  const TFFLibraryEntry& avutil = loader->Libraries[int(TLibrary::avUtil)];
  fs::create_symlink(SystemLibrary("libz.so.1"), folder.Path / UToUtf8(GetLibraryFileName(avutil.Name, avutil.Version)));
  loader->Folder = Utf8ToU(folder.Path.string());
  try {
    loader->Load(kFFMpegLibraries);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Load function avutil_version error (_MyUtils, line 49)");
  }
  EXPECT_NE(avutil.Handle, nullptr);
  FF = saved;
}

}  // namespace
}  // namespace qel
