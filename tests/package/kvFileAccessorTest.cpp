#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ShowFilesTestSupport.h"
#include "foundation/kvFileUtils.h"
#include "package/kvFileAccessor.h"
#include "package/kvQelShowLocator.h"

namespace pkgtest {
namespace {

using qel::MakeRef;
using qel::Ref;
using qel::UString;

class FileAccessorTest : public StoreFolderTest {
 protected:
  void TearDown() override {
    qel::InstallPathModifiers(qel::DefaultPathModifiers());
    StoreFolderTest::TearDown();
  }

  static std::string ReadAllOf(qel::TStream* stream) {
    if (!stream) return "<nil>";
    Bytes bytes = ReadToEnd(*stream);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(FileAccessorTest, PathMacroTakesTheEntryWhoseFileExistsElseTheDefault) {
  MakeFile("second/pic.jpg");
  qel::TPathModifierTable table;
  qel::AddPathModifier(table, u"%Media%", At("first") + u"/", true);
  qel::AddPathModifier(table, u"%media%", At("second"), false);
  qel::InstallPathModifiers(table);
  EXPECT_EQ(table[0].Macro, u"%media%");
  EXPECT_EQ(table[0].Path, At("first"));  // the trailing separator dropped

  // Only the second entry's file exists: it wins over the default before it.
  EXPECT_EQ(qel::ExpandShowPath(u"%MEDIA%/pic.jpg"), At("second") + u"/pic.jpg");
  // Neither exists: the default's path; the "|" suffix does not count for existence.
  EXPECT_EQ(qel::ExpandShowPath(u"%media%/none.jpg|3"), At("first") + u"/none.jpg|3");
  EXPECT_TRUE(qel::ShowFileExists(u"%media%/pic.jpg"));
  // A macro without entries stays, and the scan goes on past it.
  EXPECT_EQ(qel::ExpandShowPath(u"%unknown%/%media%/x"), u"%unknown%/" + At("first") + u"/x");
  // A relative path is taken below the program's folder.
  qel::TPathModifierTable relative;
  qel::AddPathModifier(relative, u"%rel%", u"All\\Themes", false);
  EXPECT_EQ(relative[0].Path, qel::CombineWithBaseDir(u"All\\Themes", qel::kNativePathDelimiter));
}

TEST_F(FileAccessorTest, DiskSourceOpensThePartBeforeTheBarWithYieldingStreams) {
  MakeFile("pic.jpg", "picture bytes");
  auto accessor = qel::CreateDefaultAccessor();
  Ref<qel::TStream> stream = accessor->OpenStream(At("pic.jpg") + u"|page 2");
  ASSERT_TRUE(stream);
  auto* window = qel::As<qel::TPartialStream>(stream.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->ChunkSize(), qel::kLoadYieldChunk);
  EXPECT_TRUE(window->ProgressMethod());
  EXPECT_EQ(ReadAllOf(stream.get()), "picture bytes");
  EXPECT_FALSE(accessor->OpenStream(At("none.jpg")));
}

TEST_F(FileAccessorTest, OwnerHooksSeeOpenedAndMissingFiles) {
  MakeFile("here.txt", "original");
  auto accessor = qel::CreateDefaultAccessor();
  std::vector<UString> opened;
  auto replace = [&](const UString& name, Ref<qel::TStream>& stream) {
    opened.push_back(name);
    stream = MakeRef<qel::TStringStream>("replaced");
  };
  auto missing = [](const UString& name) -> Ref<qel::TStream> {
    return MakeRef<qel::TStringStream>("stand-in for " + qel::UToUtf8(qel::ExtractNamePart(name)));
  };
  accessor->OpenedFile = qel::TFileAccessor::TOpenedFileProc::Callable(&replace);
  accessor->MissingFile = qel::TFileAccessor::TMissingFileMethod::Callable(&missing);
  EXPECT_EQ(ReadAllOf(accessor->OpenStream(At("here.txt")).get()), "replaced");
  EXPECT_EQ(ReadAllOf(accessor->OpenStream(At("gone.txt")).get()), "stand-in for gone.txt");
  EXPECT_EQ(opened, std::vector<UString>{At("here.txt")});
}

TEST_F(FileAccessorTest, LocalFilesAreFoundBesideTheShow) {
  MakeFile("show/music.mp3", "tune");
  auto accessor = qel::CreateDefaultAccessor();
  accessor->LocalFolder = At("show/");
  auto clone = accessor->Clone();
  EXPECT_EQ(clone->Source(), accessor->Source());

  UString path = u"C:\\Users\\someone\\Music\\music.mp3";
  EXPECT_TRUE(clone->ResolveLocalFile(path));
  EXPECT_EQ(path, At("show/music.mp3"));
  EXPECT_EQ(ReadAllOf(clone->OpenLocalFile(u"D:\\music.mp3").get()), "tune");
  UString absent = u"nothing.mp3";
  EXPECT_FALSE(clone->ResolveLocalFile(absent));
  EXPECT_EQ(absent, u"nothing.mp3");
  EXPECT_FALSE(clone->OpenLocalFile(u"nothing.mp3"));
}

// A packed show reaches only files beside it: a path of the machine it names (absolute, rooted or
// climbing out with "..") opens nothing, its last element beside the show still does. An
// unpacked project keeps opening its author's own paths.
TEST_F(FileAccessorTest, APackedShowOpensLocalFilesOnlyBesideItself) {
  MakeFile("show/music.mp3", "tune");
  MakeFile("elsewhere/secret.txt", "private");
  auto packed = MakeRef<qel::TFileAccessor>(MakeRef<qel::TPackedFileSource>(nullptr).get());
  packed->LocalFolder = At("show/");
  for (const UString& name : {At("elsewhere/secret.txt"), At("show/../elsewhere/secret.txt"), At("show/.."),
                              UString(u"..\\elsewhere\\secret.txt"), UString(u"\\elsewhere\\secret.txt")}) {
    UString path = name;
    EXPECT_FALSE(packed->ResolveLocalFile(path)) << qel::UToUtf8(name);
    EXPECT_FALSE(packed->OpenLocalFile(name)) << qel::UToUtf8(name);
  }
  UString beside = At("elsewhere/music.mp3");
  EXPECT_TRUE(packed->ResolveLocalFile(beside));
  EXPECT_EQ(beside, At("show/music.mp3"));

  auto project = qel::CreateDefaultAccessor();
  project->LocalFolder = At("show/");
  EXPECT_EQ(ReadAllOf(project->OpenLocalFile(At("elsewhere/secret.txt")).get()), "private");
}

TEST_F(FileAccessorTest, NilSourceOrAccessorIsAnAssertionNamingTheFile) {
  EXPECT_THROW(MakeRef<qel::TFileAccessor>(nullptr), qel::EAssertionFailed);
  std::string message = RaisedMessage<qel::EAssertionFailed>([] { qel::TFileAccessor::GetImage(nullptr, u"a.jpg"); });
  EXPECT_TRUE(Contains(message, "TFileAccessor not Assigned for fn: \"a.jpg\"")) << message;
}

TEST(BarSuffixTest, NamesSplitAtTheFirstBar) {
  struct Case {
    const char16_t *name, *before, *suffix;
  } cases[] = {{u"a.jpg", u"a.jpg", u""}, {u"a.jpg|2", u"a.jpg", u"|2"}, {u"a|b|c", u"a", u"|b|c"}, {u"|x", u"", u"|x"}};
  for (const Case& c : cases) {
    UString before, suffix;
    qel::SplitAtBar(c.name, before, suffix);
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(suffix, c.suffix);
    EXPECT_EQ(qel::CutAtBar(c.name), c.before);
  }
}

qel::Ref<qel::TImage> GenerateNothing(void*, qel::TFileSource*, const UString&) { return nullptr; }

// A slide host drops its generator on the loader's thread while the show's source may be going
// away on the UI thread; ThreadSanitizer sees the handle and the source meet.
TEST(FileSourceThreaded, AHandleAndItsSourceReleasedOnTwoThreadsAtOnce) {
  for (int round = 0; round < 200; ++round) {
    auto source = MakeRef<qel::TRealFileSource>();
    Ref<qel::TCallbackHandle> handle = source->AddGenerator(GenerateNothing, nullptr);
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go.load()) std::this_thread::yield();
      handle.reset();
    });
    go.store(true);
    source.reset();
    other.join();
  }
}

}  // namespace
}  // namespace pkgtest
