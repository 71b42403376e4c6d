#include <gtest/gtest.h>

#include <filesystem>

#include "ShowFilesTestSupport.h"
#include "package/kvFileAccessor.h"
#include "package/kvVirtFileSystem.h"

namespace pkgtest {
namespace {

using qel::UString;

class StoreChainTest : public StoreFolderTest {
 protected:
  // Stores A (a mirror) and B (the main store), as a project's "storepaths" gives them.
  void SetUpStores() { qel::SetupStoreChain({At("A"), At("B")}, 1); }
};

TEST_F(StoreChainTest, StoreNamesResolveAlongTheChain) {
  MakeFile("A/only-in-a.jpg");
  MakeFile("B/only-in-b.jpg");
  MakeFile("A/both.jpg");
  MakeFile("B/both.jpg");
  MakeFile("B/sub/deep.jpg");
  SetUpStores();
  struct Case {
    const char16_t* name;
    std::string expected;
  } cases[] = {
      {u"only-in-a.jpg", "A\\only-in-a.jpg"},
      {u"only-in-b.jpg", "B\\only-in-b.jpg"},
      {u"both.jpg", "A\\both.jpg"},  // the mirror comes first
      {u"nowhere.jpg", "B\\nowhere.jpg"},  // where the main store would hold it
      {u"sub/deep.jpg", "B\\sub\\deep.jpg"},  // either separator
      {u"sub\\deep.jpg", "B\\sub\\deep.jpg"},
      {u"sub/../only-in-b.jpg", "B\\only-in-b.jpg"},  // worked out before the lookup
      {u"./sub/./deep.jpg", "B\\sub\\deep.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel::UToUtf8(qel::ResolveStorePath(c.name)), qel::UToUtf8(Back("") + qel::Utf8ToU(c.expected)))
        << qel::UToUtf8(c.name);
  // An absolute path under a store is kept when nothing is there.
  EXPECT_EQ(qel::ResolveStorePath(At("B/gone.jpg")), Back("B/gone.jpg"));
  // A ".." that would leave the store roots opens nothing, after the macro's expansion too.
  MakeFile("secret.jpg");
  for (const UString& name : {UString(u"../secret.jpg"), UString(u"sub/../../secret.jpg"), At("B/../secret.jpg"),
                              qel::ReplaceStoreMacro(u"%store%\\..\\secret.jpg")})
    EXPECT_EQ(qel::ResolveStorePath(name), u"") << qel::UToUtf8(name);
  EXPECT_EQ(qel::ResolveStorePath(u"%store%/sub/../only-in-b.jpg"), Back("B/only-in-b.jpg"));
}

TEST_F(StoreChainTest, WithoutAChainAStoreNameIsItsRelativePath) {
  EXPECT_EQ(qel::ResolveStorePath(u"a/b.jpg"), u"a\\b.jpg");
  EXPECT_EQ(qel::ExpandShowPath(u"%store%\\a\\b.jpg"), u"a\\b.jpg");
  EXPECT_EQ(qel::ExpandShowPath(u"%STORE%/a/b.jpg|2"), u"a\\b.jpg|2");
}

TEST_F(StoreChainTest, StoreMacrosNameTheirFolders) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"%store%\\x.jpg", u"\\x.jpg"},
      {u"%Styles%\\s.qss", u"Slide Styles\\\\s.qss"},
      {u"%effects%\\e.fx", u"Transitions\\\\e.fx"},
      {u"%other%\\x.jpg", u"%other%\\x.jpg"},
      {u"plain.jpg", u"plain.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(qel::ReplaceStoreMacro(c.in), c.out) << qel::UToUtf8(c.in);
  MakeFile("B/Slide Styles/s.qss");
  SetUpStores();
  EXPECT_EQ(qel::ExpandShowPath(u"%styles%\\s.qss"), Back("B/Slide Styles/s.qss"));
  EXPECT_EQ(qel::ExpandShowPath(u"%store%\\sub\\x.jpg|frame 2"), Back("B/sub/x.jpg") + u"|frame 2");
}

TEST_F(StoreChainTest, LinkFileLeadsToWhereTheFileWent) {
  MakeFile("B/new/place.jpg");
  MakeFile("B/old.jpg.qellnk", "item1=new/place.jpg\r\n");
  // Two hops: the first link names a file that moved again.
  MakeFile("B/older.jpg.qellnk", "item1=old.jpg\r\n");
  SetUpStores();
  EXPECT_EQ(qel::ResolveStorePath(u"old.jpg"), Back("B/new/place.jpg"));
  EXPECT_EQ(qel::ResolveStorePath(u"older.jpg"), Back("B/new/place.jpg"));

  auto linker = qel::MakeRef<qel::TFileLinker>(Back("B"), u"older.jpg", true);
  EXPECT_EQ(linker->GetPath(), Back("B/new/place.jpg"));
  // After more than one hop the name asked for is listed with the target.
  ASSERT_EQ(linker->Items.size(), 1u);
  EXPECT_EQ(linker->Items[0], u"older.jpg");
}

TEST_F(StoreChainTest, LoopingLinkFilesEndAsAMissingFile) {
  MakeFile("B/self.jpg.qellnk", "item1=self.jpg\r\n");
  MakeFile("B/ping.jpg.qellnk", "item1=pong.jpg\r\n");
  MakeFile("B/pong.jpg.qellnk", "item1=ping.jpg\r\n");
  SetUpStores();
  for (const char* name : {"self.jpg", "ping.jpg"}) {
    EXPECT_EQ(qel::ResolveStorePath(qel::Utf8ToU(name)), Back(std::string("B/") + name)) << name;
    int32_t count = 0;
    EXPECT_EQ(qel::FollowLinkFile(Back("B/"), Back(std::string("B/") + name), count), u"") << name;
    EXPECT_EQ(count, qel::kMaxLinkHops + 1);
  }
}

TEST_F(StoreChainTest, LookupsNeitherCreateNorDeleteLinkFiles) {
  MakeFile("B/empty.jpg");
  MakeFile("B/empty.jpg.qellnk", "");
  MakeFile("B/gone.jpg.qellnk", "item1=\r\n");
  SetUpStores();
  auto before = std::filesystem::last_write_time(Native("B/empty.jpg.qellnk"));
  for (const char16_t* name : {u"empty.jpg", u"gone.jpg", u"missing.jpg", u"A-only.jpg"}) qel::ResolveStorePath(name);
  EXPECT_TRUE(Exists("B/empty.jpg.qellnk"));
  EXPECT_TRUE(Exists("B/gone.jpg.qellnk"));
  EXPECT_FALSE(Exists("B/missing.jpg.qellnk"));
  EXPECT_FALSE(Exists("A/A-only.jpg.qellnk"));
  EXPECT_EQ(std::filesystem::last_write_time(Native("B/empty.jpg.qellnk")), before);

  // Only a writable linker keeps the store's link files: it makes a missing one while it lives
  // and removes one that lists nothing when it goes.
  MakeFile("B/kept.jpg");
  {
    auto linker = qel::MakeRef<qel::TFileLinker>(Back("B"), u"kept.jpg", false);
    EXPECT_TRUE(linker->Linked);
    EXPECT_TRUE(Exists("B/kept.jpg.qellnk"));
  }
  EXPECT_FALSE(Exists("B/kept.jpg.qellnk"));
}

TEST_F(StoreChainTest, LinkerOutsideItsStoreIsAnAssertion) {
  EXPECT_THROW(qel::MakeRef<qel::TFileLinker>(Back("B"), Back("A/x.jpg"), true), qel::EAssertionFailed);
}

}  // namespace
}  // namespace pkgtest
