/*
 * Exercises a registry that keeps its keys in text files below a per-test folder:
 * config/lumetrix/registry.ini for the current user and machine/lumetrix/registry.ini for the
 * local machine. The tests write values through an open key as raw bytes, then look at them
 * through the same registry object, through a second object on the same files, or in the text
 * itself. That covers both the behaviour of the calls and the file format. Store files prepared by
 * hand show what is refused or left alone, and the final test lets several writers share one
 * store.
 */
#include "foundation/winRegistry2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryTestFolder.h"
#include "common/BoundedJoin.h"

using namespace qel;
using qeltest::RegistryTestFolder;
namespace fs = std::filesystem;

namespace {

// The bytes of a string value as the registry keeps them: UTF-16LE with a terminating zero.
std::vector<uint8_t> Sz(UStringView text, bool terminated = true) {
  std::vector<uint8_t> bytes;
  for (char16_t u : text) {
    // The low byte goes first, so u"2" becomes 32 00 and, with its terminator, takes four bytes.
    // KeysAndValuesEnumerateAndDelete relies on that size.
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// The base is set up before the registry is created, and the registry is released before the base
// is torn down. Keep this nesting, so that the object never outlives what the base prepared for
// it.
class RegistryTest : public RegistryTestFolder {
 protected:
  void SetUp() override {
    RegistryTestFolder::SetUp();
    reg = NewRegistry();
    ASSERT_TRUE(reg);
  }
  void TearDown() override {
    reg.reset();
    RegistryTestFolder::TearDown();
  }

  // Creates the key below HKEY_CURRENT_USER and leaves it open for writing.
  HKEY CreateUserKey(UStringView path) {
    // Zero is what the caller gets if the creation leaves the handle alone. The check has to be
    // EXPECT_TRUE, because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    HKEY key = 0;
    EXPECT_TRUE(reg->CreateKey(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, key));
    return key;
  }

  // An empty vector is passed on as size 0 with a pointer that may be null, which is how the
  // "Empty" value of the round trip is stored.
  bool Set(HKEY key, UStringView name, uint32_t type, const std::vector<uint8_t>& data) {
    return reg->SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
  }

  std::string UserStoreText() const { return ReadAll("config/lumetrix/registry.ini"); }

  Ref<TRegistry> reg;
};

TEST_F(RegistryTest, ValuesSurviveTheRoundTripThroughTheStoreFile) {
  HKEY key = CreateUserKey(u"Software\\Lumetrix\\Player");
  // The text gathers what could break a format of one value per line: backslashes, quotes, a line
  // break, brackets, an equals sign, characters beyond ASCII, one of them a surrogate pair, and
  // blanks at the end that trimming would lose.
  const UString tricky = u"C:\\Shows\\\"Summer\" 2024\r\nnaïve 😀 ]=[ \t ";
  ASSERT_TRUE(Set(key, u"Title", REG_SZ, Sz(tricky)));
  ASSERT_TRUE(Set(key, u"", REG_SZ, Sz(u"default")));
  ASSERT_TRUE(Set(key, u"Path", REG_EXPAND_SZ, Sz(u"%APPDATA%\\x")));
  // The four bytes are a little-endian number: 2A 00 00 80 reads as 0x8000002A, which the file
  // must show as dword:8000002a.
  ASSERT_TRUE(Set(key, u"Count", REG_DWORD, {0x2A, 0, 0, 0x80}));
  ASSERT_TRUE(Set(key, u"Blob", REG_BINARY, {1, 0, 0xFF}));
  // Half a surrogate pair has no valid UTF-8 form, so a plain conversion to UTF-8 would lose it.
  // The value must still come back unit for unit.
  ASSERT_TRUE(Set(key, u"Lone half", REG_SZ, Sz(u"a\xD800z")));
  ASSERT_TRUE(Set(key, u"Empty", REG_NONE, {}));
  ASSERT_TRUE(reg->CloseKey(key));

  // The file is the user's store, readable as text.
  std::string text = UserStoreText();
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Lumetrix\\Player]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Count\"=dword:8000002a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@=sz:default\n"), std::string::npos) << text;

  // A store written by hand as well is read back the same, whatever the letter case.
  fs::copy_file(Root / "config/lumetrix/registry.ini", Root / "copy.ini");
  // The rename puts a different file with the same text in the store's place, so the second
  // registry has to get everything from the text.
  fs::rename(Root / "copy.ini", Root / "config/lumetrix/registry.ini");
  auto other = NewRegistry();
  ASSERT_TRUE(other->Open(HKEY_CURRENT_USER, u"software\\LUMETRIX\\player", kRegistryRead));
  EXPECT_EQ(other->ReadStringDef(u"title", u"?"), tricky);
  EXPECT_EQ(other->ReadStringDef(u"", u"?"), u"default");
  EXPECT_EQ(other->ReadStringDef(u"Path", u"?"), u"%APPDATA%\\x");
  EXPECT_EQ(other->ReadStringDef(u"Lone half", u"?"), u"a\xD800z");
  struct Expected {
    const char16_t* Name;
    uint32_t Type;
    std::vector<uint8_t> Data;
  };
  for (const Expected& e : {Expected{u"Count", REG_DWORD, {0x2A, 0, 0, 0x80}}, Expected{u"Blob", REG_BINARY, {1, 0, 0xFF}},
                            Expected{u"Empty", REG_NONE, {}}}) {
    SCOPED_TRACE(UToUtf8(e.Name));
    // REG_NONE is 0, so starting from 99 proves that the call really writes the type.
    uint32_t type = 99, size = 0;
    // The first query passes no buffer and only learns the type and the size; the second fills a
    // buffer of exactly that size. For "Empty" the size is 0 and both calls must still succeed,
    // since a value without data is not a missing one.
    ASSERT_TRUE(other->QueryValue(other->Key, e.Name, &type, nullptr, size));
    EXPECT_EQ(type, e.Type);
    std::vector<uint8_t> data(size);
    ASSERT_TRUE(other->QueryValue(other->Key, e.Name, nullptr, data.data(), size));
    EXPECT_EQ(data, e.Data);
  }
}

// The reader takes whole 16-bit units and drops the last one without looking whether it is zero.
// Unterminated "abc" has three units and gives "ab"; the five bytes of "odd" hold two units, A and
// B, and give "A"; a single byte holds none and gives an empty string. The value's type is not
// checked either, so a dword is read in the same way.
TEST_F(RegistryTest, ReadStringTakesTheLastCharacterForTheTerminator) {
  HKEY key = CreateUserKey(u"Software\\Strings");
  struct Case {
    const char16_t* Name;
    std::vector<uint8_t> Data;
    const char16_t* Expected;
  };
  const Case cases[] = {
      {u"terminated", Sz(u"abc"), u"abc"},
      {u"only the zero", Sz(u""), u""},
      {u"one byte", {0x41}, u""},
      {u"unterminated", Sz(u"abc", false), u"ab"},
      // An odd size: the buffer must hold every byte the value has.
      {u"odd", {0x41, 0, 0x42, 0, 0x43}, u"A"},
      {u"dword", {0x41, 0, 0x42, 0}, u"A"},
  };
  for (const Case& c : cases) ASSERT_TRUE(Set(key, c.Name, c.Name == UStringView(u"dword") ? REG_DWORD : REG_SZ, c.Data));
  reg->CloseKey(key);

  ASSERT_TRUE(reg->Open(HKEY_CURRENT_USER, u"Software\\Strings", kRegistryRead));
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.Name));
    // The old content must be replaced even where the result is empty, which a string that started
    // out empty could not show.
    UString text = u"junk";
    EXPECT_TRUE(reg->ReadString(c.Name, text));
    EXPECT_EQ(text, c.Expected);
    // The size is in stored bytes, terminator and odd byte included: 8 for "terminated", 5 for
    // "odd".
    EXPECT_EQ(reg->ValueSize(c.Name), static_cast<int32_t>(c.Data.size()));
  }
}

TEST_F(RegistryTest, MissingKeysAndValuesGiveTheDefault) {
  // No key has been opened yet. The size is -1 here, because 0 is a valid size for a value without
  // data.
  EXPECT_EQ(reg->ValueSize(u"x"), -1);
  EXPECT_EQ(reg->ReadStringDef(u"x", u"def"), u"def");
  EXPECT_FALSE(reg->Open(HKEY_CURRENT_USER, u"Software\\Nowhere", kRegistryRead));
  EXPECT_FALSE(reg->Opened);
  EXPECT_EQ(reg->ReadStringDef(u"", u"def"), u"def");

  HKEY key = CreateUserKey(u"Software\\Somewhere");
  reg->CloseKey(key);
  // Backslashes around the path are ignored, so this opens the key created as Software\Somewhere.
  ASSERT_TRUE(reg->Open(HKEY_CURRENT_USER, u"\\Software\\Somewhere\\", kRegistryRead));
  UString text = u"junk";
  EXPECT_FALSE(reg->ReadString(u"missing", text));
  EXPECT_EQ(reg->ReadStringDef(u"missing", u"def"), u"def");
  // Opening another key closes the first even when the second does not open.
  EXPECT_FALSE(reg->Open(HKEY_CURRENT_USER, u"Software\\Nowhere", kRegistryRead));
  EXPECT_FALSE(reg->Opened);
  EXPECT_EQ(reg->Key, 0u);
}

TEST_F(RegistryTest, KeysAndValuesEnumerateAndDelete) {
  const UString longName(300, u'k');
  HKEY parent = CreateUserKey(u"Software\\Enum");
  HKEY child = 0;
  // Creating A\deeper creates A on the way. The long name checks that enumeration does not cut
  // names to a fixed length.
  for (UStringView name : {UStringView(u"b"), UStringView(u"A\\deeper"), UStringView(longName)}) {
    ASSERT_TRUE(reg->CreateKey(parent, name, KEY_ALL_ACCESS, child));
    reg->CloseKey(child);
  }
  ASSERT_TRUE(Set(parent, u"second", REG_SZ, Sz(u"2")));
  ASSERT_TRUE(Set(parent, u"first", REG_SZ, Sz(u"1")));

  std::vector<UString> names;
  UString name;
  for (uint32_t i = 0; reg->EnumKey(parent, i, name); ++i) names.push_back(name);
  // Subkeys come in name order although b was created first, while the values below come in the
  // order they were set.
  EXPECT_THAT(names, testing::ElementsAre(u"A", u"b", longName));

  names.clear();
  uint32_t type = 0, size = 0;
  for (uint32_t i = 0; reg->EnumValue(parent, i, name, type, size, nullptr); ++i) names.push_back(name);
  EXPECT_THAT(names, testing::ElementsAre(u"second", u"first"));
  uint8_t small[2];
  // The size goes in as the room in the buffer and comes out as the room needed. The string "2"
  // with its terminator takes 4 bytes, so 2 are too few and the call fails.
  size = sizeof small;
  EXPECT_FALSE(reg->EnumValue(parent, 0, name, type, size, small));
  EXPECT_EQ(size, 4u);

  EXPECT_TRUE(reg->DeleteValue(parent, u"SECOND"));
  EXPECT_FALSE(reg->DeleteValue(parent, u"second"));
  // A key with subkeys stays; one without goes.
  EXPECT_FALSE(reg->DeleteKey(parent, u"A"));
  EXPECT_TRUE(reg->DeleteKey(parent, u"A\\deeper"));
  // A can go now that its only subkey is gone, and the lower-case name still finds it.
  EXPECT_TRUE(reg->DeleteKey(parent, u"a"));
  EXPECT_FALSE(reg->DeleteKey(parent, u"a"));
  names.clear();
  for (uint32_t i = 0; reg->EnumKey(parent, i, name); ++i) names.push_back(name);
  EXPECT_THAT(names, testing::ElementsAre(u"b", longName));
  reg->CloseKey(parent);

  // Changes replace the whole file; no temporary file is left behind.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(Root / "config/lumetrix")) files.push_back(entry.path().filename());
  EXPECT_THAT(files, testing::ElementsAre("registry.ini"));
  // The folder that holds the user's store must be open to its owner alone.
  EXPECT_EQ(fs::status(Root / "config/lumetrix").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RegistryTest, LocalMachineIsReadFromTheMachineStoreOnly) {
  MakeFile("machine/lumetrix/registry.ini",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumetrix]\r\n"
           "\"Edition\"=sz:Site licence\r\n");
  // The file spells the key SOFTWARE and ends its lines with CR LF; neither may keep the value
  // from being found or show up in its text.
  ASSERT_TRUE(reg->Open(HKEY_LOCAL_MACHINE, u"Software\\Lumetrix", kRegistryRead));
  EXPECT_EQ(reg->ReadStringDef(u"Edition", u""), u"Site licence");
  EXPECT_FALSE(Set(reg->Key, u"Edition", REG_SZ, Sz(u"mine")));

  EXPECT_FALSE(reg->Open(HKEY_LOCAL_MACHINE, u"Software\\Lumetrix", kRegistryWrite));
  EXPECT_FALSE(reg->Open(HKEY_LOCAL_MACHINE, u"Software\\Lumetrix", kRegistryAllAccess));
  HKEY key = 0;
  // Read access does not help here, because creating a missing key would itself change the machine
  // store.
  EXPECT_FALSE(reg->CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Other", KEY_READ, key));
  EXPECT_FALSE(reg->DeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Lumetrix"));
  // Reading the machine store and being refused must not create a user store as a side effect.
  EXPECT_FALSE(fs::exists(Root / "config"));
  EXPECT_EQ(ReadAll("machine/lumetrix/registry.ini"),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumetrix]\r\n\"Edition\"=sz:Site licence\r\n");
}

TEST_F(RegistryTest, LinesTheStoreCannotReadAreKept) {
  const std::string original =
      "; settings of the player\n"
      "[HKEY_CURRENT_USER\\Software\\Kept]\n"
      "# a note\n"
      "\"Good\"=sz:yes\n"
      "\"Bad\"=dword:12\n"
      "[Somewhere else]\n"
      "odd=line\n";
  MakeFile("config/lumetrix/registry.ini", original);
  HKEY key = 0;
  ASSERT_TRUE(reg->CreateKey(HKEY_CURRENT_USER, u"Software\\Kept", KEY_ALL_ACCESS, key));
  // Setting a value rewrites the file, which is the moment when lines that were not understood
  // could get lost.
  ASSERT_TRUE(Set(key, u"New", REG_SZ, Sz(u"added")));
  reg->CloseKey(key);

  std::string text = UserStoreText();
  // The pieces are looked for one by one, so their order is left open. Only the foreign section is
  // searched together with its line, since odd=line must not end up below another key.
  for (const char* line : {"; settings of the player\n", "# a note\n", "\"Bad\"=dword:12\n", "[Somewhere else]\nodd=line\n",
                           "\"Good\"=sz:yes\n", "\"New\"=sz:added\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing from\n" << text;
}

TEST_F(RegistryTest, AStoreThatCannotBeReadIsNeverOverwritten) {
  // A folder in the file's place makes reading fail. That must not be taken for a store that does
  // not exist yet, because the next change would then replace it with a nearly empty one.
  fs::create_directories(Root / "config/lumetrix/registry.ini");
  HKEY key = 0;
  EXPECT_FALSE(reg->CreateKey(HKEY_CURRENT_USER, u"Software\\X", KEY_ALL_ACCESS, key));
  EXPECT_FALSE(reg->Open(HKEY_CURRENT_USER, u"Software\\X", kRegistryRead));
  EXPECT_TRUE(fs::is_directory(Root / "config/lumetrix/registry.ini"));
}

TEST_F(RegistryTest, SaveKeyWritesTheSubtreeToANewFile) {
  HKEY key = CreateUserKey(u"Software\\Saved\\Inner");
  ASSERT_TRUE(Set(key, u"v", REG_SZ, Sz(u"1")));
  reg->CloseKey(key);
  // SavedNot begins with the same letters as Saved but is not below it, so choosing keys by a bare
  // text prefix would wrongly include it.
  ASSERT_TRUE(Set(CreateUserKey(u"Software\\SavedNot"), u"w", REG_SZ, Sz(u"2")));
  ASSERT_TRUE(reg->Open(HKEY_CURRENT_USER, u"Software\\Saved", kRegistryRead));
  ASSERT_TRUE(reg->SaveKey(reg->Key, At("saved.ini")));
  EXPECT_EQ(ReadAll("saved.ini"),
            "[HKEY_CURRENT_USER\\Software\\Saved]\n\n[HKEY_CURRENT_USER\\Software\\Saved\\Inner]\n\"v\"=sz:1\n\n");
  // The target exists by now, and saving over an existing file is refused.
  EXPECT_FALSE(reg->SaveKey(reg->Key, At("saved.ini")));
}

// Named for the ThreadSanitizer run.
using ThreadRegistryTest = RegistryTest;

// The same fixture for the tests that start threads (the ThreadSanitizer run takes them).
class ThreadRegistryTestThreaded : public ThreadRegistryTest {};

// Each thread has its own registry object on the one store file. As a change replaces the whole
// file, a writer that started from an outdated copy would wipe out the values of the others.
TEST_F(ThreadRegistryTestThreaded, ConcurrentWritersLoseNoValue) {
  reg->CloseKey(CreateUserKey(u"Software\\Shared"));
  constexpr int kThreads = 4, kValues = 20;
  {
    TestThreads threads;
    for (int t = 0; t < kThreads; ++t)
      threads.Start([t] {
        Ref<TRegistry> own = NewRegistry();
        ASSERT_TRUE(own->Open(HKEY_CURRENT_USER, u"Software\\Shared", kRegistryWrite));
        for (int i = 0; i < kValues; ++i) {
          // The numbers never collide as long as kValues stays at 100 or below: thread 3 writes
          // v300 to v319. A missing value therefore means a lost write, not an overwritten one.
          std::vector<uint8_t> data = Sz(AsciiToU(std::to_string(t * 100 + i)));
          EXPECT_TRUE(own->SetValue(own->Key, AsciiToU("v" + std::to_string(t * 100 + i)), REG_SZ, data.data(),
                                    static_cast<uint32_t>(data.size())));
        }
      });
  }
  ASSERT_TRUE(reg->Open(HKEY_CURRENT_USER, u"Software\\Shared", kRegistryRead));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(reg->ReadStringDef(AsciiToU("v" + std::to_string(t * 100 + i)), u""),
                AsciiToU(std::to_string(t * 100 + i)));
}

}  // namespace
