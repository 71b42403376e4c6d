/*
 * Checks where icons and display names of folders and file types come from. For a folder,
 * LoadFolderDesktopIni yields its desktop.ini, and the icon location and localized name are read
 * from that. For a file type the way leads through the registry: the extension's default value
 * names an identifier, whose DefaultIcon key holds the location. The fixture supplies both kinds
 * of source by writing ini files and class keys.
 */
#include "foundation/winFileUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RegistryTestFolder.h"
#include "foundation/winRegistry2.h"

using namespace qel;
using qeltest::RegistryTestFolder;
namespace fs = std::filesystem;

namespace {

// File types get a fresh extension per test, since found locations are kept for the life of the
// process.
class ShellIconTest : public RegistryTestFolder {
 protected:
  void SetUp() override {
    RegistryTestFolder::SetUp();
    // Gives something like .qel4711, with a number from 0 to 999999; tests append letters or
    // digits to get several types from it.
    Ext = u".qel" + AsciiToU(std::to_string(std::random_device()() % 1000000));
  }

  // Sets the default value of a key below HKEY_CLASSES_ROOT, making the key.
  static void SetClassDefault(UStringView path, UStringView value) {
    Ref<TRegistry> reg = NewRegistry();
    HKEY key = 0;
    ASSERT_TRUE(reg->CreateKey(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, key));
    std::vector<uint8_t> data;
    // Stores the text as UTF-16, low byte first, with a closing zero unit: x becomes the four
    // bytes 78 00 00 00. The size passed on counts bytes, not units.
    for (char16_t u : UString(value) + u'\0') data.insert(data.end(), {uint8_t(u & 0xFF), uint8_t(u >> 8)});
    ASSERT_TRUE(reg->SetValue(key, u"", REG_SZ, data.data(), static_cast<uint32_t>(data.size())));
    reg->CloseKey(key);
  }

  // A folder holding a desktop.ini; customised folders are the ones the owner may not write.
  UString CustomFolder(const std::string& name, const std::string& ini, bool customised = true) {
    MakeFile(name + "/desktop.ini", ini);
    // Has to follow the writing of the file, since a folder without write permission takes no new
    // files.
    if (customised) fs::permissions(Native(name), fs::perms::owner_write, fs::perm_options::remove);
    return At(name);
  }

  UString IconOfFolder(const std::string& name, const std::string& ini) {
    // ASSERT cannot be used in a function that returns a value. A missing file is therefore only
    // reported, and the null pointer goes on to GetDesktopIniIconLocation, which answers it with
    // an empty string.
    Ref<TIniFile> doc = LoadFolderDesktopIni(CustomFolder(name, ini));
    EXPECT_TRUE(doc);
    return GetDesktopIniIconLocation(doc.get());
  }

  UString Ext;
};

TEST_F(ShellIconTest, DesktopIniCountsOnlyInACustomisedFolder) {
  const std::string ini = "[.ShellClassInfo]\r\nIconResource=C:\\icons\\a.dll,-5\r\n";
  // The same ini text counts further down; here it is passed over because the folder is still
  // writable.
  EXPECT_FALSE(LoadFolderDesktopIni(CustomFolder("plain", ini, false)));
  EXPECT_FALSE(LoadFolderDesktopIni(At("missing")));
  EXPECT_FALSE(LoadFolderDesktopIni(At("plain/desktop.ini")));
  // This folder is customised but holds no desktop.ini, which gives null as well.
  fs::create_directories(Root / "empty");
  fs::permissions(Root / "empty", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_FALSE(LoadFolderDesktopIni(At("empty")));
  Ref<TIniFile> doc = LoadFolderDesktopIni(CustomFolder("custom", ini));
  ASSERT_TRUE(doc);
  EXPECT_EQ(GetDesktopIniIconLocation(doc.get()), u"C:\\icons\\a.dll,-5");
}

TEST_F(ShellIconTest, DesktopIniIconSourcesInTheirOrder) {
  SetClassDefault(u"CLSID\\{11111111-2222-3333-4444-555555555555}\\DefaultIcon", u"shell.dll,12");
  struct Case {
    const char* Name;
    const char* Ini;
    const char16_t* Expected;
  };
  // IconResource comes first, then IconFile with IconIndex, then the DefaultIcon key of the class
  // named by CLSID. An empty entry counts as missing: an empty IconResource falls through to
  // IconFile, and an empty IconIndex adds neither comma nor number.
  const Case cases[] = {
      {"resource-first", "[.ShellClassInfo]\nIconFile=b.ico\nIconIndex=2\nIconResource=a.dll,3\n", u"a.dll,3"},
      {"file-and-index", "[.ShellClassInfo]\nIconFile=/pics/b.ico\nIconIndex=2\n", u"/pics/b.ico,2"},
      {"file-empty-index", "[.ShellClassInfo]\nIconFile=b.ico\nIconIndex=\n", u"b.ico"},
      {"empty-resource", "[.ShellClassInfo]\nIconResource=\nIconFile=b.ico\n", u"b.ico"},
      {"clsid", "[.ShellClassInfo]\nCLSID={11111111-2222-3333-4444-555555555555}\n", u"shell.dll,12"},
      {"unknown-clsid", "[.ShellClassInfo]\nCLSID={00000000-0000-0000-0000-000000000000}\n", u""},
      // The identifier is one key name; it cannot lead to another key.
      {"clsid-path", "[.ShellClassInfo]\nCLSID=..\\CLSID\\{11111111-2222-3333-4444-555555555555}\n", u""},
      {"other-section", "[Other]\nIconResource=a.dll,3\n", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IconOfFolder(c.Name, c.Ini), c.Expected);
  }
  EXPECT_EQ(GetDesktopIniIconLocation(nullptr), u"");
}

TEST_F(ShellIconTest, LocalizedNameIsPlainTextOrNothing) {
  Ref<TIniFile> plain = LoadFolderDesktopIni(CustomFolder("plain", "[.ShellClassInfo]\nLocalizedResourceName=Holiday Shows\n"));
  Ref<TIniFile> module =
      LoadFolderDesktopIni(CustomFolder("module", "[.ShellClassInfo]\nLocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-21770\n"));
  EXPECT_EQ(GetDesktopIniLocalizedName(plain.get()), u"Holiday Shows");
  // A value starting with @ refers to a text inside a module instead of holding one, so no name is
  // given.
  EXPECT_EQ(GetDesktopIniLocalizedName(module.get()), u"");
  EXPECT_EQ(GetDesktopIniLocalizedName(nullptr), u"");
}

TEST_F(ShellIconTest, FileTypeLocationsAreQualifiedAndCached) {
  const UString types[] = {Ext + u"a", Ext + u"b", Ext + u"c", Ext + u"d"};
  // Quotes around the program are dropped, with or without an index behind them. A bare file name
  // gets %SystemRoot%\system32 in front, while one that already has a folder stays as it is.
  const UString icons[] = {u"qelicons.dll,3", u"\"C:\\Program Files\\Lumetrix\\player.exe\",0",
                           u"/usr/share/icons/show.png", u"\"viewer.exe\""};
  for (int i = 0; i < 4; ++i) {
    UString id = u"Lumetrix.Type" + types[i];
    SetClassDefault(types[i], id);
    SetClassDefault(id + u"\\DefaultIcon", icons[i]);
  }
  // A file name, a path with folders and a bare extension all lead to the same lookup by
  // extension.
  EXPECT_EQ(GetFileTypeIconLocation(u"show" + types[0]), u"%SystemRoot%\\system32\\qelicons.dll,3");
  EXPECT_EQ(GetFileTypeIconLocation(types[1]), u"C:\\Program Files\\Lumetrix\\player.exe,0");
  EXPECT_EQ(GetFileTypeIconLocation(u"a/b/c" + types[2]), u"/usr/share/icons/show.png");
  EXPECT_EQ(GetFileTypeIconLocation(types[3]), u"%SystemRoot%\\system32\\viewer.exe");

  // Once found, a type is answered from memory, in any letter case.
  Ref<TRegistry> reg = NewRegistry();
  // With the extension's key gone the registry no longer leads from it to the icon, so a right
  // answer has to be a remembered one.
  ASSERT_TRUE(reg->DeleteKey(HKEY_CLASSES_ROOT, types[0]));
  UString upper = u"SHOW" + types[0];
  // Shifts only a to z, by 32; the dot and the digits stay as they are.
  for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  EXPECT_EQ(GetFileTypeIconLocation(upper), u"%SystemRoot%\\system32\\qelicons.dll,3");
}

TEST_F(ShellIconTest, ProgrammaticIdentifiersAndTheMachineClassesAreLookedUp) {
  // An extension key without a default value names itself.
  SetClassDefault(Ext + u"self\\DefaultIcon", u"self.dll,1");
  EXPECT_EQ(GetFileTypeIconLocation(Ext + u"self"), u"%SystemRoot%\\system32\\self.dll,1");
  // So does an identifier given instead of a file name.
  UString id = u"LumetrixShow" + Ext.substr(1);
  // The dot was cut off above, so the identifier does not look like a file name with an extension.
  SetClassDefault(id + u"\\DefaultIcon", u"show.dll,4");
  EXPECT_EQ(GetFileTypeIconLocation(id), u"%SystemRoot%\\system32\\show.dll,4");

  std::string ext = UToUtf8(Ext);
  // Writes machine-wide classes straight into the file behind the registry. Backslashes are
  // doubled there: four in this source are two in the file and one in the location read back.
  MakeFile("machine/lumetrix/registry.ini",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\" + ext + "m]\n@=sz:Machine.Type\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Machine.Type\\DefaultIcon]\n@=sz:C:\\\\m.dll,-7\n");
  EXPECT_EQ(GetFileTypeIconLocation(u"x" + Ext + u"m"), u"C:\\m.dll,-7");

  // An unregistered type and an empty name both give an empty string, not an error.
  EXPECT_EQ(GetFileTypeIconLocation(u"nothing" + Ext + u"none"), u"");
  EXPECT_EQ(GetFileTypeIconLocation(u""), u"");
  // A location of one character is answered as it is.
  SetClassDefault(Ext + u"1\\DefaultIcon", u"x");
  // Longer bare names get the %SystemRoot% prefix; this one does not.
  EXPECT_EQ(GetFileTypeIconLocation(Ext + u"1"), u"x");
}

TEST(ShellIconDriveTest, SystemDriveIsCWithoutADriveLetterFolder) {
  EXPECT_EQ(GetSystemDriveLetter(), u'C');
  // A repeated call must give the same letter.
  EXPECT_EQ(GetSystemDriveLetter(), u'C');
}

}  // namespace
