/*
 * Checks how path texts are expanded, searched for macros, joined and classified. The macro tests
 * run under a fixture that swaps the global program name and folder for fixed ones and empties the
 * user macros, so the expected texts do not depend on where the test program lies. Joining, roots
 * and delimiters are plain text in and text out and need no fixture.
 */
#include "foundation/kvFileUtils.h"

#include <gtest/gtest.h>

#include "FileTestFolder.h"

using namespace qel;
using qeltest::FileTestFolder;
using qeltest::ScopedEnv;

namespace {

// The program is taken to be /P/prog.exe, and the user macros start empty.
class PathMacroTest : public FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    savedName_ = ExeName;
    savedDir_ = ExeDir;
    ExeName = u"/P/prog.exe";
    ExeDir = u"/P/";
    PathMacrosDone();
  }
  void TearDown() override {
    // Registered macros are shared state: left in place, they would reach the tests that run
    // later.
    PathMacrosDone();
    PathMacrosInit();
    ExeName = savedName_;
    ExeDir = savedDir_;
    FileTestFolder::TearDown();
  }

 private:
  UString savedName_, savedDir_;
};

// Macro names match in any case, backslashes come out as slashes, and a result that is still
// relative is resolved against ExeDir. So %APPNAME% becomes prog and then /P/prog, while
// ..\lib\a.so climbs out of /P to /lib/a.so.
TEST_F(PathMacroTest, ExpandPathResolvesBuiltinsAndRelativeNames) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  const Case cases[] = {
      {u"%APPPATH%\\x", u"/P/x"},
      {u"%apppath%/sub\\x.dat", u"/P/sub/x.dat"},
      {u"%APPNAME%", u"/P/prog"},
      {u"%EXENAME%", u"/P/prog.exe"},
      {u"x.dat", u"/P/x.dat"},
      {u"..\\lib\\a.so", u"/lib/a.so"},
      {u"/usr/lib/a.so", u"/usr/lib/a.so"},
      {u"C:/a/b", u"C:/a/b"},
      {u"C:\\a\\b", u"C:/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPath(c.In), c.Out) << UToUtf8(c.In);
  // No folder is put in front here, and true as second argument asks for a trailing delimiter.
  EXPECT_EQ(ExpandPathMacro(u"%APPNAME%", false), u"prog");
  EXPECT_EQ(ExpandPathMacro(u"TARGETOS", false), u"Win64");
  EXPECT_EQ(ExpandPathMacro(u"%APPPATH%", true), u"/P/");
  EXPECT_EQ(ExpandPathMacro(u"%TEMP%", false), GetTempDir(false));
}

TEST_F(PathMacroTest, UnknownMacrosFallBackToTheEnvironmentOrStay) {
  ScopedEnv env("QEL_PATH_MACRO_TEST", "/env/folder/");
  ScopedEnv gone("QEL_PATH_MACRO_MISSING", std::nullopt);
  EXPECT_EQ(ExpandPath(u"%QEL_PATH_MACRO_TEST%\\z"), u"/env/folder/z");
  EXPECT_EQ(ExpandPathMacro(u"qel_path_macro_test", false), u"/env/folder");

  UString text = u"a%QEL_PATH_MACRO_MISSING%b%%c%";
  EXPECT_FALSE(ExpandPathMacros(text, false));
  EXPECT_EQ(text, u"a%QEL_PATH_MACRO_MISSING%b%%c%");
  EXPECT_EQ(ExpandPathMacro(u"%QEL_PATH_MACRO_MISSING%", true), u"");

  // A user macro comes before the environment; a built-in before both.
  ASSERT_TRUE(RegisterPathMacro(u"QEL_PATH_MACRO_TEST", u"/user", false));
  // Registering under a built-in name succeeds although the value is then not used, so true does
  // not mean the macro takes effect.
  ASSERT_TRUE(RegisterPathMacro(u"%TEMP%", u"/not/temp", false));
  EXPECT_EQ(ExpandPathMacro(u"%Qel_Path_Macro_Test%", false), u"/user");
  EXPECT_EQ(ExpandPathMacro(u"%TEMP%", false), GetTempDir(false));
}

TEST_F(PathMacroTest, ExpansionIsSinglePassAndCanStopAtTheStart) {
  ASSERT_TRUE(RegisterPathMacro(u"A", u"/a", false));
  ASSERT_TRUE(RegisterPathMacro(u"B", u"%A%", false));
  // %B% turns into %A%, which is not looked at again. Each %A% of the input becomes /a behind a
  // slash already there, hence the double slashes, which this step does not merge.
  UString text = u"%B%/%A%/%A%";
  EXPECT_TRUE(ExpandPathMacros(text, false));
  EXPECT_EQ(text, u"%A%//a//a");

  text = u"%A%/%A%";
  EXPECT_TRUE(ExpandPathMacros(text, true));
  EXPECT_EQ(text, u"/a/%A%");
  text = u"x%A%";
  EXPECT_FALSE(ExpandPathMacros(text, true));
  EXPECT_EQ(text, u"x%A%");
}

// Positions count from 1. In ab%Cd%ef the closing percent sign is character 6, so the next
// position is 7; a failed search ends one past the text, at 9 for eight characters. A start of -5
// acts like 1.
TEST_F(PathMacroTest, FindPathMacroReportsNameAndNextPosition) {
  struct Case {
    const char16_t* Text;
    int32_t From;
    bool Search;
    bool Found;
    const char16_t* Name;
    int32_t Next;
  };
  const Case cases[] = {
      {u"ab%Cd%ef", 1, true, true, u"%cd%", 7},
      {u"ab%Cd%ef", -5, true, true, u"%cd%", 7},
      {u"ab%Cd%ef", 7, true, false, u"", 9},
      {u"ab%cd", 1, true, false, u"", 6},
      {u"%%x", 1, true, true, u"%%", 3},
      {u"ab%c%", 1, false, false, u"", 1},
      {u"%c%ab", 1, false, true, u"%c%", 4},
      {u"", 1, true, false, u"", 1},
  };
  for (const Case& c : cases) {
    int32_t position = c.From;
    UString name;
    EXPECT_EQ(FindPathMacro(c.Text, position, name, true, c.Search), c.Found) << UToUtf8(c.Text);
    EXPECT_EQ(name, c.Name) << UToUtf8(c.Text);
    if (c.Found || c.Search) {
      EXPECT_EQ(position, c.Next) << UToUtf8(c.Text);
    }
  }
}

TEST_F(PathMacroTest, RegisterPathMacroChecksExpandedFolders) {
  EXPECT_FALSE(RegisterPathMacro(u"", u"/x", false));
  EXPECT_FALSE(RegisterPathMacro(u"QELDATA", At("missing"), true));
  UString value;
  EXPECT_FALSE(GetUserMacro(u"QELDATA", value));

  MakeFile("data/f.txt");
  // The folder must exist when the last argument is true. Its trailing slash is cut before
  // storing.
  ASSERT_TRUE(RegisterPathMacro(u"QELDATA", At("data") + u"/", true));
  ASSERT_TRUE(GetUserMacro(u"%qeldata%", value));
  EXPECT_EQ(value, At("data"));
  EXPECT_EQ(ExpandPath(u"%QelData%\\f.txt"), At("data/f.txt"));

  // Registering again updates the one entry.
  ASSERT_TRUE(RegisterPathMacro(u"%QELDATA", u"/other", false));
  ASSERT_TRUE(GetUserMacro(u"QELDATA%", value));
  EXPECT_EQ(value, u"/other");
}

TEST(CombinePathTest, LeadingGroupsWalkUpTheBaseButNotPastItsRoot) {
  struct Case {
    const char16_t* Base;
    const char16_t* Relative;
    char16_t Delimiter;
    const char16_t* Out;
  };
  const Case cases[] = {
      {u"C:\\a\\b\\", u"..\\..\\c", u'\\', u"C:\\c"},
      {u"C:\\a\\b", u"..\\c", u'\\', u"C:\\a\\c"},
      {u"C:\\a\\b", u"x\\y", u'\\', u"C:\\a\\b\\x\\y"},
      // More groups than folders: clamped at the root, never a bare "c".
      {u"C:\\a", u"..\\..\\..\\c", u'\\', u"C:\\c"},
      {u"C:", u"..\\c", u'\\', u"C:\\c"},
      {u"/a/b/", u"../../../../c", u'/', u"/c"},
      {u"\\\\srv\\share\\a", u"..\\..\\x", u'\\', u"\\\\srv\\share\\x"},
      {u"/a/b/", u"../", u'/', u"/a"},
      {u"/a/b/", u"../../", u'/', u"/"},
      {u"/a/b/", u"", u'/', u"/a/b"},
      {u"/a/b", u"..//c", u'/', u"/a/c"},
      // Mixed separators come out in the one asked for.
      {u"C:\\a/b", u"c\\d", u'/', u"C:/a/b/c/d"},
      {u"/a/b", u"..", u'/', u"/a/b/.."},
      {u"", u"x", u'/', u"x"},
      // Absolute paths stay as they are.
      {u"C:\\a", u"D:\\x", u'\\', u"D:\\x"},
      {u"/base", u"/etc/x", u'/', u"/etc/x"},
      {u"/base", u"\\\\srv\\share\\x", u'\\', u"\\\\srv\\share\\x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CombinePath(c.Base, c.Relative, c.Delimiter), c.Out) << UToUtf8(c.Base) << " + " << UToUtf8(c.Relative);
}

TEST(PathStringTest, RootsDelimitersAndCharacterReplacement) {
  for (const char16_t* root : {u"C:", u"c:\\", u"\\\\srv\\share", u"\\\\srv\\share\\", u"/"})
    EXPECT_TRUE(IsPathRoot(root)) << UToUtf8(root);
  for (const char16_t* other : {u"", u"C:\\a", u"\\\\srv\\share\\x", u"/a", u"a", u"1:"})
    EXPECT_FALSE(IsPathRoot(other)) << UToUtf8(other);

  // The start of the path decides: C:/usr gives a backslash despite its slash.
  EXPECT_EQ(PathDelimiterOf(u"/usr"), u'/');
  EXPECT_EQ(PathDelimiterOf(u"C:/usr"), u'\\');
  EXPECT_EQ(PathDelimiterOf(u""), u'\\');

  // The replacement is passed before the character sought. Without a match the result is not
  // written, so it says nothing after false.
  UString result = u"untouched";
  EXPECT_FALSE(ReplaceChar(u"abc", u'x', u'/', result));
  EXPECT_EQ(result, u"untouched");
  EXPECT_TRUE(ReplaceChar(u"a/b/c", u'\\', u'/', result));
  EXPECT_EQ(result, u"a\\b\\c");
}

}  // namespace
