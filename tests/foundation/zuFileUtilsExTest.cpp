/*
 * Tests folder searches, the details of single entries and the lookup of well-known folders, using
 * real files and temporary environment settings. A search calls back for each matching entry with
 * a caller's context; the callback decides whether the entry counts and whether the search goes
 * on. The folder lookups read the environment, so those tests set up the variables they depend on
 * first and have them restored when the ScopedEnv objects go out of scope.
 */
#include "foundation/zuFileUtilsEx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "FileTestFolder.h"
#include "platform/os/files.h"

using namespace qel;
using qeltest::FileTestFolder;
using qeltest::ScopedEnv;
namespace fs = std::filesystem;

namespace {

using FolderSearchTest = FileTestFolder;

struct TCollect {
  std::vector<UString> Names;
  // A negative value means that the search is never stopped.
  int StopAfter = -1;
  bool AcceptFiles = true;
};

// Each visited entry is recorded, also those that are then rejected, so the number of names can
// exceed the count that FindFiles returns. The index starts at 0, so StopAfter = 1 stops at the
// first call.
bool Collect(void* context, int32_t index, const TFileParams& params, bool& stop) {
  auto* c = static_cast<TCollect*>(context);
  c->Names.push_back(params.Name);
  if (c->StopAfter >= 0 && index + 1 >= c->StopAfter) stop = true;
  return c->AcceptFiles || params.IsDirectory;
}

TEST_F(FolderSearchTest, CountsAcceptedEntries) {
  MakeFile("a.jpg");
  MakeFile("b.jpg");
  MakeFile("c.png");
  fs::create_directory(Native("d.jpg"));
  // Without a callback each match counts, and the folder d.jpg matches like a file: a.jpg, b.jpg
  // and d.jpg make 3.
  EXPECT_EQ(FindFiles(nullptr, At(""), u"*.jpg", nullptr), 3);
  EXPECT_EQ(FindFiles(nullptr, At(""), u"*.gif", nullptr), 0);

  TCollect folders;
  folders.AcceptFiles = false;
  EXPECT_EQ(FindFiles(&folders, At(""), u"*.*", Collect), 1);
  EXPECT_EQ(folders.Names.size(), 4u);

  TCollect first;
  first.StopAfter = 1;
  // The entry at which the callback asks to stop still counts if it was accepted.
  EXPECT_EQ(FindFiles(&first, At(""), u"*.*", Collect), 1);
  EXPECT_EQ(first.Names.size(), 1u);
}

TEST_F(FolderSearchTest, MissingFolderRaisesFolderNotFound) {
  try {
    // A folder that does not exist raises, unlike one without matches, which gives 0. A file in
    // the folder's place is treated as a missing folder as well.
    FindFiles(nullptr, At("missing"), u"*.*", nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EFolderNotFound& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<uint32_t>(plat::kErrorPathNotFound));
    EXPECT_EQ(e.Message(), SysErrorText(plat::kErrorPathNotFound));
  }
  MakeFile("file");
  EXPECT_THROW(FindFiles(nullptr, At("file"), u"*.*", nullptr), EFolderNotFound);
}

TEST_F(FolderSearchTest, UnlistableFolderRaisesAccessDenied) {
  fs::create_directory(Native("locked"));
  MakeFile("locked/x");
  fs::permissions(Native("locked"), fs::perms::none);
  plat::DirReader probe;
  // A privileged user such as root can list the folder despite its permissions, and then the error
  // under test cannot occur.
  if (probe.Open(Native("locked").string())) GTEST_SKIP() << "permissions do not bind this user";
  EXPECT_THROW(FindFiles(nullptr, At("locked"), u"*.*", nullptr), EFolderAccessDenied);
}

TEST_F(FolderSearchTest, ALinkedFolderIsSearchedThroughItsTarget) {
  MakeFile("real/one.txt");
  MakeFile("real/two.txt");
  fs::create_directory_symlink("real", Native("link"));
  EXPECT_EQ(FindFiles(nullptr, At("link"), u"*.txt", nullptr), 2);
  UString target;
  // Starting from true shows that the call really sets the flag for a symbolic link.
  bool junction = true;
  EXPECT_TRUE(ReadReparseTarget(At("link"), target, junction));
  EXPECT_EQ(target, At("real"));  // the relative target is taken beside the link
  EXPECT_FALSE(junction);
  EXPECT_FALSE(ReadReparseTarget(At("real"), target, junction));
  // A failed call clears the target, so the path from the call before does not linger.
  EXPECT_TRUE(target.empty());
}

TEST_F(FolderSearchTest, CallbackExceptionsPassThrough) {
  MakeFile("a");
  auto throwing = [](void*, int32_t, const TFileParams&, bool&) -> bool { throw std::runtime_error("stop"); };
  EXPECT_THROW(FindFiles(nullptr, At(""), u"*", throwing), std::runtime_error);
}

TEST_F(FolderSearchTest, FileParamsOfOneEntry) {
  MakeFile("pic.v2.jpg", "12345");
  MakeFile("noext", "1");
  fs::create_directory(Native("folder"));
  TFileParams p;
  ASSERT_TRUE(GetFileParams(At("pic.v2.jpg"), p));
  EXPECT_EQ(p.Name, u"pic.v2.jpg");
  // The position counts from 1 and belongs to the last dot: in pic.v2.jpg that is the seventh
  // character. A name without a dot gives its length plus one, so noext gives 6.
  EXPECT_EQ(p.ExtPos, 7);
  EXPECT_EQ(p.ShortName, p.Name);
  EXPECT_EQ(p.Size, 5);
  EXPECT_EQ(p.CompressedSize, 5);
  EXPECT_FALSE(p.IsDirectory);
  EXPECT_GE(p.LastWriteTime.Year, 2020);
  EXPECT_LE(p.LastWriteTime.Month, 12);
  ASSERT_TRUE(GetFileParams(At("noext"), p));
  EXPECT_EQ(p.ExtPos, 6);
  ASSERT_TRUE(GetFileParams(At("folder"), p));
  EXPECT_TRUE(p.IsDirectory);
  EXPECT_EQ(p.Size, 0);
  EXPECT_EQ(p.Attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetFileParams(At("missing"), p));
  // The path exists on disk, but an entry named by a dot is refused.
  EXPECT_FALSE(GetFileParams(At("folder/."), p));

  uint16_t attributes = 0;
  EXPECT_TRUE(GetFileAttributesSafe(At("folder"), attributes));
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetFileAttributesSafe(At("missing"), attributes));
}

// ---- special folders ------------------------------------------------------------------------------

TEST_F(FolderSearchTest, UserFoldersFollowTheXdgSettings) {
  ScopedEnv home("HOME", Native("home").string());
  ScopedEnv config("XDG_CONFIG_HOME", Native("cfg").string());
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  // Entries that are not absolute are skipped, so the common folder is /opt/shared, the first one
  // that qualifies.
  ScopedEnv dirs("XDG_DATA_DIRS", "relative/ignored:/opt/shared:/usr/share");
  // The settings file gives music relative to $HOME, which must be expanded, and pictures as a
  // fixed path. Documents is not listed and falls back to a folder below the home folder.
  MakeFile("cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                                 "XDG_PICTURES_DIR=\"/srv/pictures\"\n");
  EXPECT_EQ(GetUserDataFolder(kUserDataRoaming, true), At("cfg/"));
  EXPECT_EQ(GetUserDataFolder(kUserDataLocal, false), At("home/.local/share"));
  EXPECT_EQ(GetUserDataFolder(kUserDataCommon, false), u"/opt/shared");
  EXPECT_EQ(GetSpecialFolderPath(plat::kFolderMusic), At("home/Tunes"));
  EXPECT_EQ(GetSpecialFolderPath(plat::kFolderPictures), u"/srv/pictures");
  EXPECT_EQ(GetSpecialFolderPath(plat::kFolderDocuments), At("home/Documents"));
  EXPECT_EQ(GetSpecialFolderPath(plat::kFolderProfile), At("home"));
  EXPECT_EQ(GetSpecialFolderPath(0x0024), u"");  // the Windows folder has no place here
}

TEST_F(FolderSearchTest, TempDirIsTheFirstExistingCandidate) {
  ScopedEnv tmpdir("TMPDIR", Native("mytemp").string());
  ScopedEnv temp("TEMP", Native("missing").string());
  ScopedEnv tmp("TMP", std::nullopt);
  // Neither TMPDIR nor TEMP names an existing folder yet, so /tmp is the answer. Once mytemp
  // exists the same call returns it, which shows that the candidates are checked anew each time.
  EXPECT_EQ(GetTempDir(true), u"/tmp/");
  fs::create_directory(Native("mytemp"));
  EXPECT_EQ(GetTempDir(true), At("mytemp/"));
  EXPECT_EQ(GetTempDir(false), At("mytemp"));
}

TEST(SpecialFolders, WindowsDirIsNeverEmpty) {
  {
    ScopedEnv root("SYSTEMROOT", std::nullopt);
    // The root keeps its slash even when no trailing delimiter is wanted, since removing it would
    // leave an empty path.
    EXPECT_EQ(GetWindowsDir(false), u"/");
    EXPECT_EQ(GetWindowsDir(true), u"/");
  }
  ScopedEnv root("SYSTEMROOT", "/opt/sys");
  EXPECT_EQ(GetWindowsDir(true), u"/opt/sys/");
}

TEST(SpecialFolders, SetPathDelimiter) {
  struct Case {
    UString Path;
    bool Include;
    UString Result;
  } cases[] = {
      {u"/a", true, u"/a/"}, {u"/a/", true, u"/a/"}, {u"/a/", false, u"/a"},
      {u"C:\\x", true, u"C:\\x\\"}, {u"", true, u""}, {u"/", false, u"/"},
  };
  // Each case is copied, because SetPathDelimiter changes the path it is given in place.
  for (Case c : cases) {
    SetPathDelimiter(c.Path, c.Include);
    EXPECT_EQ(c.Path, c.Result);
  }
}

}  // namespace
