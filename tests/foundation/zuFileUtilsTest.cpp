/*
 * Checks path-string helpers, file operations and environment lookups against literal expected
 * results. The path tests handle strings alone, and several run tables of cases through one loop.
 * The file system tests share a fixture that maps short names to paths in its folder: At gives the
 * form the tested functions take, Native the form std::filesystem takes, so each effect is
 * confirmed independently of the code under test. The current directory, the environment and
 * EnvironmentRedecode are process-wide state, so tests that change them do it within a scope or
 * set the old value again.
 */
#include "foundation/zuFileUtils.h"

#include <gtest/gtest.h>

#include "FileTestFolder.h"
#include "foundation/kvBaseUtils.h"

using namespace qel;
using qeltest::FileTestFolder;
using qeltest::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// ---- path strings -------------------------------------------------------------------------------

TEST(PathStrings, DelimitersAreAddedInThePathsOwnStyleAndTheRootKeepsIts) {
  // A path without a delimiter gets "/", one with a backslash gets a backslash. Stripping leaves
  // "/" alone, since an empty string would no longer name the root; so adding and then stripping
  // turns "" into "/", not back into "".
  struct Case {
    UString Path, Included, Excluded;
  } cases[] = {
      {u"C:\\a", u"C:\\a\\", u"C:\\a"},  {u"C:\\a\\", u"C:\\a\\", u"C:\\a"},
      {u"/usr/a", u"/usr/a/", u"/usr/a"}, {u"/usr/a/", u"/usr/a/", u"/usr/a"},
      {u"name", u"name/", u"name"},       {u"", u"/", u""},
      {u"/", u"/", u"/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IncludePathDelimiter(c.Path), c.Included) << UToUtf8(c.Path);
    EXPECT_EQ(ExcludePathDelimiter(c.Path), c.Excluded) << UToUtf8(c.Path);
  }
}

TEST(PathStrings, PartsOfAPath) {
  // One trailing delimiter is ignored before the split, so the name in "C:\a\b\" is "b". Dots
  // count only in the name part: "C:\dir.x\file" has no extension, and neither has a name that
  // ends in its dot.
  struct Case {
    UString Path, ParentWithout, ParentWith, Name, Extension;
  } cases[] = {
      {u"C:\\a\\b\\", u"C:\\a", u"C:\\a\\", u"b", u""},
      {u"file.txt", u"", u"", u"file.txt", u".txt"},
      {u"C:\\dir.x\\file", u"C:\\dir.x", u"C:\\dir.x\\", u"file", u""},
      {u"/home/u/a.tar.gz", u"/home/u", u"/home/u/", u"a.tar.gz", u".gz"},
      {u"/home/u\\mixed.", u"/home/u", u"/home/u\\", u"mixed.", u""},
      // A name in the root has the root as its parent, with or without the delimiter.
      {u"/etc", u"/", u"/", u"etc", u""},
      {u"", u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.Path));
    EXPECT_EQ(ExtractParentDir(c.Path, false), c.ParentWithout);
    EXPECT_EQ(ExtractParentDir(c.Path, true), c.ParentWith);
    EXPECT_EQ(ExtractNamePart(c.Path), c.Name);
    EXPECT_EQ(ExtractFileExtension(c.Path), c.Extension);
  }
  // Positions count from 1. Without a dot in the name part the result is one past the end:
  // "dir.x/abc" has 9 characters, hence 10, and cutting before that position keeps the whole name.
  EXPECT_EQ(ExtensionDotPos(u"a.b.c"), 4);
  EXPECT_EQ(ExtensionDotPos(u"dir.x/abc"), 10);
}

TEST(PathStrings, ChangeFileExtension) {
  // The new extension may come with or without its dot, and an empty one takes the old dot away
  // too. A dot at the end is reused, so "a." does not become "a..png".
  EXPECT_EQ(ChangeFileExtension(u"a.txt", u"bmp"), u"a.bmp");
  EXPECT_EQ(ChangeFileExtension(u"a.txt", u".bmp"), u"a.bmp");
  EXPECT_EQ(ChangeFileExtension(u"a.txt", u""), u"a");
  EXPECT_EQ(ChangeFileExtension(u"dir.x/a", u"png"), u"dir.x/a.png");
  EXPECT_EQ(ChangeFileExtension(u"a.", u"png"), u"a.png");
}

TEST(PathStrings, JoinPathPutsExactlyOneSeparatorBetween) {
  // A missing separator follows the style of the left path. An empty left side adds none, because
  // "/b" would turn a relative name into one under the root.
  EXPECT_EQ(JoinPath(u"C:\\a\\", u"\\b"), u"C:\\a\\b");
  EXPECT_EQ(JoinPath(u"C:\\a", u"b"), u"C:\\a\\b");
  EXPECT_EQ(JoinPath(u"/a/", u"b"), u"/a/b");
  EXPECT_EQ(JoinPath(u"/a", u"/b"), u"/a/b");
  EXPECT_EQ(JoinPath(u"", u"b"), u"b");
}

TEST(PathStrings, DrivePart) {
  // A drive is a letter and a colon, length 2. For a network path the server and share both count:
  // 2 + 3 + 1 + 5 = 11 for "\\srv\share", without the delimiter after it.
  EXPECT_EQ(GetDrivePartLength(u"C:\\x"), 2);
  EXPECT_EQ(GetDrivePartLength(u"1:\\x"), 0);
  EXPECT_EQ(GetDrivePartLength(u"\\\\srv\\share\\more"), 11);
  EXPECT_EQ(GetDrivePartLength(u"//srv/share"), 11);
  EXPECT_EQ(GetDrivePartLength(u"\\\\\\srv\\share"), 0);  // no server name
  EXPECT_EQ(GetDrivePartLength(u"\\\\srv\\\\share"), 0);  // no share name
  EXPECT_EQ(GetDrivePartLength(u"/usr/lib"), 0);
  EXPECT_EQ(ExtractDrivePart(u"\\\\srv\\share\\x"), u"\\\\srv\\share");
}

TEST(PathStrings, RelativePath) {
  // Leading folders that match without regard to case are dropped, and each base folder left over
  // becomes one "..": from "C:\a\b" to "C:\a\c\d.txt" only "b" is left, giving "..\c\d.txt".
  // Targets on another drive, or paths with neither drive nor root, come back unchanged.
  struct Case {
    UString Base, Target, Result;
  } cases[] = {
      {u"C:\\a\\b", u"C:\\a\\c\\d.txt", u"..\\c\\d.txt"},
      {u"c:\\A\\b\\", u"C:\\a\\B\\x", u"x"},
      {u"C:\\a", u"D:\\x", u"D:\\x"},
      {u"a\\b", u"a\\c", u"a\\c"},
      {u"/home/u/shows", u"/home/u/pics/p.jpg", u"../pics/p.jpg"},
      {u"/home/u", u"/home/u", u""},
      {u"/home/u", u"C:\\x", u"C:\\x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtractRelativePath(c.Base, c.Target), c.Result) << UToUtf8(c.Base) << " " << UToUtf8(c.Target);
}

TEST(PathStrings, SameFileNameFoldsCaseAndSeparators) {
  // Simple lower-casing would not do here: it turns the last Σ into σ, while the other name ends
  // in ς. A trailing delimiter still makes two names differ.
  EXPECT_TRUE(SameFileName(u"C:\\Straße\\ΣΊΣΥΦΟΣ.txt", u"c:/straße/σίσυφος.TXT"));
  EXPECT_FALSE(SameFileName(u"a/b", u"a/c"));
  EXPECT_FALSE(SameFileName(u"a", u"a/"));
}

// ---- file system ----------------------------------------------------------------------------------

using FileSystemTest = FileTestFolder;

TEST_F(FileSystemTest, ExistenceTests) {
  MakeFile("f.txt");
  EXPECT_TRUE(FileExists(At("f.txt")));
  EXPECT_FALSE(DirExists(At("f.txt")));
  EXPECT_TRUE(DirExists(At("")));
  EXPECT_FALSE(FileExists(At("")));
  EXPECT_FALSE(FileExists(At("missing")));
  // An empty path is not taken to mean the current directory.
  EXPECT_FALSE(DirExists(u""));
}

TEST_F(FileSystemTest, ForceDirectoriesMakesEveryMissingParent) {
  EXPECT_FALSE(ForceDirectories(u""));
  EXPECT_TRUE(ForceDirectories(At("")));
  EXPECT_TRUE(ForceDirectories(At("a/b\\c/")));
  EXPECT_TRUE(fs::is_directory(Native("a/b/c")));
  MakeFile("file");
  // A file in the middle of the path cannot become a folder, so the call reports failure instead
  // of replacing it.
  EXPECT_FALSE(ForceDirectories(At("file/sub")));
}

TEST_F(FileSystemTest, ForceDeleteFile) {
  MakeFile("ro.txt");
  fs::permissions(Native("ro.txt"), fs::perms::owner_read);
  ForceDeleteFile(At("ro.txt"));
  EXPECT_FALSE(fs::exists(Native("ro.txt")));
  EXPECT_NO_THROW(ForceDeleteFile(At("missing.txt")));
}

TEST_F(FileSystemTest, ForceDeleteFileOfAnOpenFileRaisesWithCodeAndPath) {
  MakeFile("held.lock");
  // Share mode 0 asks for exclusive access, so the delete is refused for as long as this handle is
  // open.
  THandle held = OpenFileHandle(At("held.lock"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  try {
    ForceDeleteFile(At("held.lock"));
    ADD_FAILURE() << "no exception";
  } catch (const EFileAccessError& e) {
    // The system's code reaches the caller as text, followed by a space and the path; the
    // ErrorCode field stays 0.
    EXPECT_EQ(e.Message(), IntToText(plat::kErrorSharingViolation) + u" " + At("held.lock"));
    EXPECT_EQ(e.ErrorCode, 0u);
  }
  EXPECT_TRUE(fs::exists(Native("held.lock")));
  FileCloseHandle(held);
  ForceDeleteFile(At("held.lock"));
  EXPECT_FALSE(fs::exists(Native("held.lock")));
}

TEST_F(FileSystemTest, DeleteFolderRemovesReadOnlyEntries) {
  MakeFile("t/ro.txt");
  MakeFile("t/sub/deeper/f.bin");
  fs::permissions(Native("t/ro.txt"), fs::perms::owner_read);
  // Without write permission on "sub" its entries cannot be removed on POSIX systems, so the
  // permission has to be given back before going down into it.
  fs::permissions(Native("t/sub"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(DeleteFolder(At("t/")));
  EXPECT_FALSE(fs::exists(Native("t")));
  EXPECT_FALSE(DeleteFolder(At("t")));
  EXPECT_FALSE(DeleteFolder(u""));
}

TEST_F(FileSystemTest, DeleteFolderNeverFollowsSymbolicLinks) {
  MakeFile("outside/keep.txt");
  MakeFile("outside/sub/keep2.txt");
  MakeFile("outside.txt");
  MakeFile("t/own.txt");
  // Following any of these links would delete files outside "t". The dangling one has no target,
  // so a test that looks through links would miss it and leave "t" not empty.
  fs::create_directory_symlink(Native("outside"), Native("t/dirlink"));
  fs::create_symlink(Native("outside.txt"), Native("t/filelink"));
  fs::create_symlink(Native("gone"), Native("t/dangling"));
  fs::create_directory_symlink(Native("outside"), Native("toplink"));

  EXPECT_TRUE(DeleteFolder(At("t")));
  // symlink_status looks at the entry itself, so a link left behind would still be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Native("t"))));
  // Deleting a link to a folder removes the link alone.
  EXPECT_TRUE(DeleteFolder(At("toplink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Native("toplink"))));

  EXPECT_TRUE(fs::exists(Native("outside/keep.txt")));
  EXPECT_TRUE(fs::exists(Native("outside/sub/keep2.txt")));
  EXPECT_TRUE(fs::exists(Native("outside.txt")));
}

TEST_F(FileSystemTest, CurrentDirectoryRoundTrip) {
  UString before = GetCurrentDirPath(false);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(GetCurrentDirPath(true), IncludePathDelimiter(before));
  ASSERT_TRUE(SetCurrentDirPath(At("")));
  // The system may report the folder with symbolic links resolved, so the expected path is made
  // canonical first.
  EXPECT_TRUE(SameFileName(GetCurrentDirPath(true), IncludePathDelimiter(Utf8ToU(fs::canonical(Root).string()))));
  // Going back matters because the current directory belongs to the whole process, and the
  // fixture's folder is only this test's.
  EXPECT_TRUE(SetCurrentDirPath(before));
  EXPECT_FALSE(SetCurrentDirPath(At("missing")));
}

TEST(ProgramName, ExeDirIsTheFolderOfExeNameWithASlash) {
  ASSERT_FALSE(ExeName.empty());
  EXPECT_TRUE(FileExists(ExeName));
  EXPECT_EQ(ExeDir.back(), u'/');
  // ExeDir keeps its final slash, so folder and name join without adding anything.
  EXPECT_EQ(ExeDir + ExtractNamePart(ExeName), ExeName);
  EXPECT_EQ(ExtractNamePart(ExeName), u"test_foundation");
}

// ---- environment ----------------------------------------------------------------------------------

TEST(Environment, ExpandAndGetEnvVar) {
  ScopedEnv var("QEL_TEST_VAR", "abc");
  ScopedEnv undefined("QEL_UNDEFINED_VAR", std::nullopt);
  struct Case {
    UString Text, Expanded;
  } expansions[] = {
      {u"x%QEL_TEST_VAR%y", u"xabcy"},
      {u"%qel_test_var%", u"abc"},  // names match case-insensitively as a fallback
      {u"%QEL_UNDEFINED_VAR%", u"%QEL_UNDEFINED_VAR%"},
      // An unknown name's closing "%" can open the next name.
      {u"x%QEL_UNDEFINED_VAR%QEL_TEST_VAR%y", u"x%QEL_UNDEFINED_VARabcy"},
      {u"100%%QEL_TEST_VAR%", u"100%abc"},
      {u"50% off", u"50% off"},
  };
  // A "%" that opens no known name is copied, and the scan goes on from the next one. In
  // "100%%QEL_TEST_VAR%" the first pair encloses an empty name, so one "%" stays and the second
  // opens the real name: "100%abc".
  for (const Case& c : expansions) EXPECT_EQ(ExpandEnvironment(c.Text), c.Expanded) << UToUtf8(c.Text);

  EXPECT_EQ(GetEnvVar(u"QEL_TEST_VAR"), u"abc");
  // Percent signs are stripped only as a pair. A single "%" must not count as both opening and
  // closing sign, and an undefined name gives an empty string, not an error.
  EXPECT_EQ(GetEnvVar(u"%QEL_TEST_VAR%"), u"abc");
  EXPECT_EQ(GetEnvVar(u"%QEL_TEST_VAR"), u"");
  EXPECT_EQ(GetEnvVar(u"QEL_UNDEFINED_VAR"), u"");
  EXPECT_EQ(GetEnvVar(u"%"), u"");
  EXPECT_EQ(GetEnvVar(u""), u"");
}

TEST(Environment, RedecodingReadsWidenedUtf8) {
  ScopedEnv var("QEL_TEST_WIDE", "\xC3\x83\xC2\xA9");  // "é" as UTF-8 bytes, each widened on its own
  EXPECT_EQ(GetEnvVar(u"QEL_TEST_WIDE"), u"Ã©");
  // The four bytes first decode to U+00C3 and U+00A9. Taken as bytes again, C3 A9 is the UTF-8
  // form of "é". The flag affects other lookups too, so it is on for this one only.
  EnvironmentRedecode = true;
  UString redecoded = GetEnvVar(u"QEL_TEST_WIDE");
  EnvironmentRedecode = false;
  EXPECT_EQ(redecoded, u"é");
}

TEST(Environment, ValuesKeepBytesThatAreNotUtf8) {
  ScopedEnv var("QEL_TEST_PATH", "/tmp/\xff\xfe");
  UString value = GetEnvVar(u"QEL_TEST_PATH");
  // Each undecodable byte becomes the lone surrogate 0xDC00 + byte, so 0xFF is 0xDCFF.
  // NativeFileName reverses this, which keeps files with such names reachable.
  EXPECT_EQ(value, UString(u"/tmp/") + char16_t(0xDCFF) + char16_t(0xDCFE));
  EXPECT_EQ(NativeFileName(value), "/tmp/\xff\xfe");
}

}  // namespace
