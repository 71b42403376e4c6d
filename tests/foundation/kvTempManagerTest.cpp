/*
 * Runs the temp-folder manager against a real directory tree: private folders with lock files,
 * removal of leftovers from ended programs, choice of the root, and failures. A typical test
 * plants files, triggers the first use through GetTempRoot or NewTempFolder, and inspects the
 * disk; some then call TempManagerDone to see the final deletion. A lock file that is held open
 * marks its folder as in use, and the clean-up tests turn on that.
 */
#include "foundation/kvTempManager.h"

#include <gtest/gtest.h>


#include "RuntimeFolderTest.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtilsEx.h"
#include "platform/os/files.h"

using namespace qel;
using qeltest::ScopedEnv;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCrashed = "[11111111-2222-3333-4444-555555555555]";
constexpr const char* kAlive = "[AAAAAAAA-2222-3333-4444-555555555555]";
constexpr const char* kOrphan = "[BBBBBBBB-2222-3333-4444-555555555555]";
constexpr const char* kLinked = "[CCCCCCCC-2222-3333-4444-555555555555]";
// Has the right shape, but Z is no hex digit, so the clean-up must treat the folder as foreign.
constexpr const char* kNotAGuid = "[ZZZZZZZZ-2222-3333-4444-555555555555]";

// "[" 8-4-4-4-12 upper-case hex digits "]".
bool IsGuidFolderName(const UString& name) {
  // 32 digits, 4 hyphens and 2 brackets make 38. Checking the size first also keeps front() and
  // back() from being called on an empty name.
  if (name.size() != 38 || name.front() != u'[' || name.back() != u']') return false;
  for (size_t i = 1; i < 37; ++i) {
    char16_t c = name[i];
    // With the bracket at index 0, groups of 8, 4, 4 and 4 digits put the hyphens at 9, 14, 19 and
    // 24.
    bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  }
  return true;
}

// Looks at a link itself rather than its target, and masks out special bits such as sticky so that
// the result can be compared with owner_all exactly.
fs::perms AccessBits(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

// Each test gets its own per-user folder and a temp manager that has not started yet.
class TempFolderTest : public qeltest::RuntimeFolderTest {
 protected:
  TempFolderTest() : RuntimeFolderTest(TempManagerInit, TempManagerDone) {}

  std::string InRoot(const std::string& name) const { return "run/ORVANTO_TEMP_ROOT1/" + name; }

  // A folder with a file in it and its lock file, as a program leaves them.
  void PlantFolder(const std::string& name) {
    MakeFile(InRoot(name) + "/data.bin");
    MakeFile(InRoot(name) + ".lock", "");
  }
};

TEST_F(TempFolderTest, FoldersArePrivateLockedAndDeletedAtTheEnd) {
  UString a, b;
  NewTempFolder(a, true);
  NewTempFolder(b, false);
  const UString root = GetTempRoot();
  EXPECT_EQ(root, At(InRoot("")));
  EXPECT_EQ(AccessBits(Native(InRoot(""))), fs::perms::owner_all);
  ASSERT_EQ(a.back(), u'/');
  ASSERT_NE(b.back(), u'/');
  // The delimiter is stripped first, as otherwise it alone would make the two names differ.
  EXPECT_NE(ExcludePathDelimiter(a), b);

  for (const UString& folder : {ExcludePathDelimiter(a), b}) {
    EXPECT_EQ(ExtractParentDir(folder, true), root);
    EXPECT_TRUE(IsGuidFolderName(ExtractNamePart(folder))) << UToUtf8(folder);
    EXPECT_TRUE(fs::is_empty(UToUtf8(folder)));
    const UString lock = folder + u".lock";
    ASSERT_TRUE(FileExists(lock));
    // Unshared: no other open gets in, in this process or another.
    EXPECT_THROW(MakeRef<TFileStream>(lock, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
                 EFileOpenError);
    if (qeltest::HaveFlockProgram()) {
      EXPECT_TRUE(qeltest::HeldForOtherProcesses(lock));
    }
  }
  fs::path readOnly = fs::path(UToUtf8(b)) / "ro.txt";
  std::ofstream(readOnly) << "x";
  // A read-only file inside must not keep the folder from being deleted at the end.
  fs::permissions(readOnly, fs::perms::owner_read);

  TempManagerDone();
  EXPECT_FALSE(fs::exists(UToUtf8(a)));
  EXPECT_FALSE(fs::exists(UToUtf8(b)));
  EXPECT_FALSE(fs::exists(UToUtf8(b + u".lock")));
  // The root itself stays behind, emptied of folders and lock files.
  EXPECT_TRUE(fs::is_empty(Native(InRoot(""))));
}

TEST_F(TempFolderTest, FirstUseDeletesOnlyUnheldFoldersOfItsOwnNames) {
  fs::create_directories(Native(InRoot("")));
  PlantFolder(kCrashed);
  PlantFolder(kAlive);
  PlantFolder(kNotAGuid);
  PlantFolder("notours");
  // A lock file whose folder is already gone; it has to be cleaned up as well.
  MakeFile(InRoot(kOrphan) + ".lock", "");
  // A directory that merely carries a lock file's name, which must survive.
  fs::create_directory(Native(InRoot("[DDDDDDDD-2222-3333-4444-555555555555].lock")));
  // Another running program holds its folder's lock.
  Ref<TFileStream> held = MakeRef<TFileStream>(At(InRoot(kAlive) + ".lock"), GENERIC_READ | GENERIC_WRITE, 0,
                                               OPEN_EXISTING);

  UString mine;
  // The first use cleans the root. The crashed folder and the orphaned lock go because nobody
  // holds them, while the open handle above protects kAlive.
  NewTempFolder(mine, false);
  EXPECT_FALSE(fs::exists(Native(InRoot(kCrashed))));
  EXPECT_FALSE(fs::exists(Native(InRoot(kCrashed) + ".lock")));
  EXPECT_FALSE(fs::exists(Native(InRoot(kOrphan) + ".lock")));
  EXPECT_TRUE(fs::exists(Native(InRoot(kAlive) + "/data.bin")));
  EXPECT_TRUE(fs::exists(Native(InRoot(kAlive) + ".lock")));
  for (const char* foreign : {kNotAGuid, "notours"}) {
    EXPECT_TRUE(fs::exists(Native(InRoot(foreign) + "/data.bin"))) << foreign;
    EXPECT_TRUE(fs::exists(Native(InRoot(foreign) + ".lock"))) << foreign;
  }
  EXPECT_TRUE(fs::is_directory(Native(InRoot("[DDDDDDDD-2222-3333-4444-555555555555].lock"))));

  // The other program ends without cleaning up (its lock goes with it): the next clean-up, like a
  // second instance starting now, takes its folder but leaves ours.
  held.reset();
  // Only the folder just let go is counted; ours is still locked by this process. The second call
  // below finds nothing more and returns 0.
  EXPECT_EQ(DeleteStaleTempFolders(GetTempRoot()), 1);
  EXPECT_FALSE(fs::exists(Native(InRoot(kAlive))));
  EXPECT_TRUE(DirExists(mine));
  EXPECT_EQ(DeleteStaleTempFolders(GetTempRoot()), 0);
}

TEST_F(TempFolderTest, SymbolicLinksAreRemovedWithoutFollowingThem) {
  MakeFile("outside/keep.txt");
  PlantFolder(kCrashed);
  fs::create_directory_symlink(Native("outside"), Native(InRoot(kCrashed) + "/link"));
  // Here the link stands in place of the whole temp folder, while the one above lies inside a
  // folder. In both cases only the link may go, not what it points to.
  fs::create_directory_symlink(Native("outside"), Native(InRoot(kLinked)));
  MakeFile(InRoot(kLinked) + ".lock", "");

  UString folder;
  NewTempFolder(folder, true);
  // symlink_status does not follow links, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Native(InRoot(kCrashed)))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Native(InRoot(kLinked)))));
  ASSERT_TRUE(fs::exists(Native("outside/keep.txt")));

  // The folder was requested with a trailing delimiter, so names can be appended directly.
  fs::create_directory_symlink(Native("outside"), UToUtf8(folder + u"dirlink"));
  fs::create_symlink(Native("outside/keep.txt"), UToUtf8(folder + u"filelink"));
  TempManagerDone();
  EXPECT_FALSE(fs::exists(fs::symlink_status(UToUtf8(folder))));
  EXPECT_TRUE(fs::exists(Native("outside/keep.txt")));
}

TEST_F(TempFolderTest, WithoutAPrivateRuntimeFolderTheTempFolderGetsOneForTheUser) {
  const std::string own = "lumetrix-" + std::to_string(plat::CurrentUserId());
  // A relative runtime path is not accepted, so the root is expected below TMPDIR, in a folder
  // named after the user's id.
  ScopedEnv relative("XDG_RUNTIME_DIR", "relative/run");
  ScopedEnv tmp("TMPDIR", Native("").string());
  EXPECT_EQ(GetTempRoot(), At(own + "/ORVANTO_TEMP_ROOT1/"));
  EXPECT_EQ(AccessBits(Native(own)), fs::perms::owner_all);

  // A per-user folder that is a link to somewhere else is never used.
  TempManagerDone();
  // Restarting the manager makes the next GetTempRoot choose its root afresh, now that the user's
  // folder is about to become a link.
  TempManagerInit();
  fs::remove_all(Native(own));
  fs::create_directory(Native("elsewhere"));
  fs::create_directory_symlink(Native("elsewhere"), Native(own));
  try {
    GetTempRoot();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Temp Path not Found (kvTempManager, line 62)");
  }
  EXPECT_TRUE(fs::is_empty(Native("elsewhere")));
}

TEST_F(TempFolderTest, ARuntimeFolderOpenToOthersIsClosedToThem) {
  fs::permissions(Native("run"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  EXPECT_EQ(GetTempRoot(), At(InRoot("")));
  EXPECT_EQ(AccessBits(Native("run")), fs::perms::owner_all);
}

TEST_F(TempFolderTest, ARootThatCannotBeMadeIsAnAssertion) {
  // A plain file occupies the root's path, so no directory can be made there.
  MakeFile("run/ORVANTO_TEMP_ROOT1");
  try {
    GetTempRoot();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"VendorTemp Create Error: " + At(InRoot("")) + u" (kvTempManager, line 57)");
  }
}

// Every folder creation fails, as in a root nobody may write.
class TNoFolderAPI : public TFileAPI {
 public:
  bool CreateDirectory(const UString&, uint32_t) override {
    ++Calls;
    return false;
  }
  int Calls = 0;
};

TEST_F(TempFolderTest, CreationGivesUpAfterBoundedAttempts) {
  // The root is made while the real API is still in place, so the failing one meets only the
  // creation of the new folder.
  GetTempRoot();
  TNoFolderAPI failing;
  // The replacement lives on the stack, so the saved pointer must be restored before the test
  // returns. EXPECT_THROW catches the exception, so the restoring line is reached.
  TFileAPI* saved = std::exchange(FileAPIClass, &failing);
  UString path = u"unchanged";
  EXPECT_THROW(NewTempFolder(path, false), EFolderError);
  FileAPIClass = saved;
  // A failed call leaves the caller's path untouched.
  EXPECT_EQ(path, u"unchanged");
  // More than one call proves that creation is retried; the next check caps the attempts at 100.
  EXPECT_GT(failing.Calls, 1);
  EXPECT_LE(failing.Calls, 100);
}

TEST_F(TempFolderTest, WithoutARootNameFoldersGoStraightIntoTheUserFolderUnlocked) {
  // The name has to be cleared before the first NewTempFolder, which settles where folders go.
  TempRootName.clear();
  UString folder;
  NewTempFolder(folder, false);
  EXPECT_EQ(ExtractParentDir(folder, true), At("run/"));
  EXPECT_FALSE(FileExists(folder + u".lock"));
  TempManagerDone();
  // Deletion at the end does not depend on a lock file.
  EXPECT_FALSE(DirExists(folder));
}

}  // namespace
