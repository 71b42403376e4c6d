/*
 * Checks the ways TLib loads a shared library and looks up its entry points. LoadSystem takes a
 * bare name and finds the file itself, while an ordinary load wants an absolute path, or a name
 * that expands to one. The later tests get such a path from SystemLibraryPath and stop at once if
 * it is empty.
 */
#include "foundation/kvLibUtils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/kvFileUtils.h"
#include "foundation/zuFileUtils.h"

using namespace qel;

namespace {

// zlib is linked into every test binary, so the system surely has it.
constexpr const char16_t* kSystemLibrary = u"libz.so.1";

using ZlibVersionProc = const char* (*)();

// Loads the library only to learn where it was found; a failed load gives an empty path, which
// callers must check for.
UString SystemLibraryPath() {
  auto lib = MakeRef<TLib>(u"", false);
  return lib->LoadSystem(kSystemLibrary) ? lib->FullPath : UString();
}

TEST(LibraryTest, SystemLibraryLoadsByBareNameOnlyThroughItsOwnEntryPoint) {
  auto lib = MakeRef<TLib>(u"", false);
  ASSERT_TRUE(lib->LoadSystem(kSystemLibrary));
  // FileName keeps the name as it was asked for, while FullPath holds the place where it was
  // found.
  EXPECT_EQ(lib->FileName, kSystemLibrary);
  EXPECT_TRUE(IsPathDelimiter(lib->FullPath[0])) << UToUtf8(lib->FullPath);
  auto version = reinterpret_cast<ZlibVersionProc>(TLib::GetProc(lib.get(), u"zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(TLib::GetProc(lib.get(), u"noSuchEntryPoint"), nullptr);

  // A name with a folder in it is refused, whichever delimiter it uses.
  EXPECT_EQ(LoadSystemLibrary(u"/usr/lib/libz.so.1"), nullptr);
  EXPECT_EQ(LoadSystemLibrary(u"sub\\libz.so.1"), nullptr);
}

TEST(LibraryTest, OrdinaryLoadsTakeAbsolutePathsOnly) {
  const UString path = SystemLibraryPath();
  ASSERT_FALSE(path.empty());

  // The bare name would be found by the system's search; it is not searched for.
  EXPECT_EQ(LoadDynLibrary(kSystemLibrary), nullptr);
  auto bare = MakeRef<TLib>(kSystemLibrary, false);
  EXPECT_EQ(bare->Handle, nullptr);
  // Without expansion the name stays in FullPath as given, although nothing was loaded.
  EXPECT_EQ(bare->FullPath, kSystemLibrary);
  // Expanded, the bare name means a file beside the program, which does not exist.
  auto expanded = MakeRef<TLib>(kSystemLibrary, true);
  EXPECT_EQ(expanded->Handle, nullptr);
  EXPECT_EQ(expanded->FullPath, ExeDir + kSystemLibrary);

  auto lib = MakeRef<TLib>(path, false);
  ASSERT_NE(lib->Handle, nullptr);
  EXPECT_NE(TLib::GetProc(lib.get(), u"zlibVersion"), nullptr);
  // Unloading clears the handle and both names. Lookups then answer null, as they do for a null
  // library or handle.
  lib->Unload();
  EXPECT_EQ(lib->Handle, nullptr);
  EXPECT_TRUE(lib->FileName.empty());
  EXPECT_TRUE(lib->FullPath.empty());
  EXPECT_EQ(TLib::GetProc(lib.get(), u"zlibVersion"), nullptr);
  EXPECT_EQ(TLib::GetProc(nullptr, u"zlibVersion"), nullptr);
  EXPECT_EQ(GetProcAddressOf(nullptr, u"zlibVersion"), nullptr);
}

TEST(LibraryTest, ExpandedNamesResolveMacrosAndMustExist) {
  const UString path = SystemLibraryPath();
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(RegisterPathMacro(u"QELLIBTEST", ExtractParentDir(path, false), true));
  // The macro stands for the library's folder. The backslash after it must still lead to the same
  // FullPath as the path found by the system load.
  UString name = u"%QELLIBTEST%\\" + ExtractNamePart(path);

  Ref<TLib> lib = MakeRef<TLib>(name, true);
  EXPECT_NE(lib->Handle, nullptr);
  EXPECT_EQ(lib->FileName, name);
  EXPECT_EQ(lib->FullPath, path);
  // A failed load does not keep the library that was loaded before: the handle is null afterwards.
  EXPECT_FALSE(lib->Load(u"%QELLIBTEST%/missing-library.so", true));
  EXPECT_EQ(lib->Handle, nullptr);

  ReleaseLib(lib);
  EXPECT_FALSE(lib);
  // The macro was registered beyond this test's scope, so the macros are torn down and set up
  // again.
  PathMacrosDone();
  PathMacrosInit();
}

}  // namespace
