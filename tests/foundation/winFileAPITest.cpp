/*
 * Exercises file functions that take Windows-style names, flags and error codes on native files.
 * Calls go through the table that FileAPIClass points to, and names are matched against the disk
 * exactly first, then in any letter case. The tests create files by native path, reach them
 * through names from At and compare the two views. Search runs one whole find sequence, from first
 * match to closed handle, for the tests on masks and odd names.
 */
#include "foundation/winFileAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "FileTestFolder.h"
#include "foundation/zuFileUtils.h"

using namespace qel;
using qeltest::FileTestFolder;
namespace fs = std::filesystem;

namespace {

using FileAPITest = FileTestFolder;

std::vector<UString> Search(const UString& pattern) {
  std::vector<UString> names;
  TFindData data;
  THandle h = FileAPIClass->FindFirstFile(pattern, data);
  // There is no handle to close when nothing matches, so the empty list is returned right here.
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFile has already filled data with the first match, so its name is stored before the
  // next one is asked for.
  do names.push_back(data.FileName);
  while (FileAPIClass->FindNextFile(h, data));
  // Tells a search that ran out from one that broke off. It is read before FindClose gets a chance
  // to change the code.
  EXPECT_EQ(plat::LastError(), plat::kErrorNoMoreFiles);
  EXPECT_TRUE(FileAPIClass->FindClose(h));
  // Makes the result independent of directory order. Capitals sort before small letters, so
  // ABD.TXT precedes a.b.c.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileAPITest, NamesThatDoNotMatchExactlyFallBackToAnyCase) {
  MakeFile("Shows/Holiday/Photo.JPG", "jpeg");
  EXPECT_TRUE(FileExists(At("shows/HOLIDAY/photo.jpg")));
  EXPECT_TRUE(FileExists(At("Shows\\Holiday\\Photo.JPG")));
  // Both separators are accepted, and the result carries the letter case found on disk.
  EXPECT_EQ(NativeFileName(At("SHOWS\\holiday/PHOTO.jpg")), Native("Shows/Holiday/Photo.JPG").string());
  // A new name inside a folder written in another case lands in the existing folder.
  ASSERT_TRUE(ForceDirectories(At("shows/holiday/new")));
  EXPECT_TRUE(fs::is_directory(Native("Shows/Holiday/new")));
  // What matches in no case stays as written.
  EXPECT_EQ(NativeFileName(At("shows/nothing/x")), Native("Shows/nothing/x").string());
  // An exact name wins over one that differs only in case.
  MakeFile("Shows/holiday/other.txt");
  EXPECT_TRUE(FileExists(At("Shows/holiday/other.txt")));
  // Holiday exists exactly as written, so the lookup stays in it and does not try its sibling
  // holiday, where the file is.
  EXPECT_FALSE(FileExists(At("Shows/Holiday/other.txt")));
}

TEST_F(FileAPITest, NamesThatAreNotUtf8SurviveTheRoundTrip) {
  MakeFile("\xff\xfe.bin", "raw");
  std::vector<UString> names = Search(At("*"));
  ASSERT_EQ(names.size(), 1u);
  // A byte that is not valid UTF-8 becomes the unit 0xDC00 plus the byte, so 0xFF gives 0xDCFF.
  // That keeps the name reversible: the file can be found and deleted by it.
  EXPECT_EQ(names[0], UString(1, char16_t(0xDCFF)) + char16_t(0xDCFE) + u".bin");
  EXPECT_TRUE(FileExists(JoinPath(At(""), names[0])));
  EXPECT_TRUE(FileAPIClass->DeleteFile(JoinPath(At(""), names[0])));
  EXPECT_FALSE(fs::exists(Native("\xff\xfe.bin")));
}

TEST_F(FileAPITest, SearchMasks) {
  for (const char* name : {"abc.txt", "ABD.TXT", "abc", "x.jpeg", "a.b.c"}) MakeFile(name);
  fs::create_directory(Native("sub"));
  // The mask *.* also matches names without a dot, here abc and sub, but ab?.* requires the dot
  // and leaves abc out. The star in *.c may cover dots, as a.b.c shows. Case is ignored, and
  // folders are found like files.
  struct Case {
    const char16_t* Mask;
    std::vector<UString> Names;
  } cases[] = {
      {u"*.*", {u"ABD.TXT", u"a.b.c", u"abc", u"abc.txt", u"sub", u"x.jpeg"}},
      {u"*", {u"ABD.TXT", u"a.b.c", u"abc", u"abc.txt", u"sub", u"x.jpeg"}},
      {u"*.txt", {u"ABD.TXT", u"abc.txt"}},
      {u"ab?.*", {u"ABD.TXT", u"abc.txt"}},
      {u"*.c", {u"a.b.c"}},
      {u"abc", {u"abc"}},
      {u"ABC.TXT", {u"abc.txt"}},
      {u"*.gif", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(JoinPath(At(""), c.Mask)), c.Names) << UToUtf8(c.Mask);
}

TEST_F(FileAPITest, SearchErrorsTellAMissingFolderFromNoMatch) {
  TFindData data;
  EXPECT_EQ(FileAPIClass->FindFirstFile(At("*.gif"), data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::LastError(), plat::kErrorFileNotFound);
  EXPECT_EQ(FileAPIClass->FindFirstFile(At("missing.gif"), data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::LastError(), plat::kErrorFileNotFound);
  // A missing folder gives kErrorPathNotFound for masks and plain names alike, while an existing
  // folder without a match gives kErrorFileNotFound.
  EXPECT_EQ(FileAPIClass->FindFirstFile(At("nofolder/*.*"), data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::LastError(), plat::kErrorPathNotFound);
  EXPECT_EQ(FileAPIClass->FindFirstFile(At("nofolder/x.gif"), data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::LastError(), plat::kErrorPathNotFound);
  // A number that belongs to no open search is answered with false.
  EXPECT_FALSE(FileAPIClass->FindClose(987654321));
  EXPECT_FALSE(FileAPIClass->FindNextFile(987654321, data));
}

TEST_F(FileAPITest, AttributesAndMoves) {
  MakeFile("a.txt", "A");
  MakeFile("b.txt", "B");
  MakeFile(".hidden");
  EXPECT_EQ(FileAPIClass->GetFileAttributes(At("a.txt")), FILE_ATTRIBUTE_NORMAL);
  // The leading dot is what makes the file hidden.
  EXPECT_EQ(FileAPIClass->GetFileAttributes(At(".hidden")), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(FileAPIClass->GetFileAttributes(At("missing")), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(FileAPIClass->SetFileAttributes(At("a.txt"), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FileAPIClass->GetFileAttributes(At("a.txt")), FILE_ATTRIBUTE_READONLY);
  // Setting the normal attribute takes read-only off again.
  EXPECT_TRUE(FileAPIClass->SetFileAttributes(At("a.txt"), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(FileAPIClass->GetFileAttributes(At("a.txt")), FILE_ATTRIBUTE_NORMAL);

  // Without the replace flag an existing target is refused and keeps its content.
  EXPECT_FALSE(FileAPIClass->MoveFileEx(At("a.txt"), At("b.txt"), 0));
  EXPECT_EQ(ReadAll("b.txt"), "B");
  EXPECT_TRUE(FileAPIClass->MoveFileEx(At("a.txt"), At("b.txt"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll("b.txt"), "A");
  EXPECT_TRUE(FileAPIClass->MoveFileEx(At("b.txt"), At("c.txt"), 0));
  EXPECT_TRUE(fs::exists(Native("c.txt")));
}

TEST_F(FileAPITest, ShortPathNameIsTheNameOnDisk) {
  MakeFile("Übung/Datei.txt");
  std::string shortName;
  // Ignoring case goes beyond ASCII, matching ü with Ü, and the name returned is the full one on
  // disk.
  EXPECT_TRUE(FileAPIClass->GetShortPathName(At("übung\\DATEI.TXT"), shortName));
  EXPECT_EQ(shortName, Native("Übung/Datei.txt").string());
  EXPECT_FALSE(FileAPIClass->GetShortPathName(At("none.txt"), shortName));
  // The output is filled even though the call failed.
  EXPECT_EQ(shortName, Native("none.txt").string());
  EXPECT_EQ(FileAPIClass->GetFileVersion(ExeName), 0xFFFFFFFFu);
}

TEST(FileAPIProgram, ModuleAndCommandLine) {
  EXPECT_EQ(FileAPIClass->GetModuleFileName(nullptr), ExeName);
  UString line = FileAPIClass->GetCommandLine();
  // Depends on the test program being started under a name that contains test_foundation.
  EXPECT_NE(line.find(u"test_foundation"), UString::npos);
}

// A replacement table is installed by pointing FileAPIClass at it; every file function follows.
class TCountingFileAPI : public TFileAPI {
 public:
  // Counts the call and lets the base class answer, so callers still get real results.
  uint32_t GetFileAttributes(const UString& path) override {
    ++Calls;
    return TFileAPI::GetFileAttributes(path);
  }
  int Calls = 0;
};

TEST(FileAPIProgram, AReplacementTableServesEveryCaller) {
  TCountingFileAPI counting;
  TFileAPI* saved = FileAPIClass;
  FileAPIClass = &counting;
  // EXPECT is needed here: a failed ASSERT would return before the old table is put back and leave
  // FileAPIClass pointing at a dead local.
  EXPECT_TRUE(FileExists(ExeName));
  EXPECT_TRUE(DirExists(ExeDir));
  FileAPIClass = saved;
  // One call from each function, so both ask for the attributes exactly once.
  EXPECT_EQ(counting.Calls, 2);
}

}  // namespace
