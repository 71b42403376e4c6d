#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ShowFilesTestSupport.h"
#include "package/kvImageCache.h"

namespace pkgtest {
namespace {

using qel::MakeRef;
using qel::Ref;
using qel::UString;

class ImageCacheTest : public StoreFolderTest {
 protected:
  void SetUp() override {
    // The pixel converter a placeholder's fill makes stays cached for the process: make it
    // before the leak check counts.
    qel::CreatePlaceholderImage(u"warm-up", false, false);
    StoreFolderTest::SetUp();
    entries_ = qel::LiveImageEntryCount();
  }
  void TearDown() override {
    EXPECT_EQ(qel::LiveImageEntryCount(), entries_) << "a cache entry outlived its images";
    StoreFolderTest::TearDown();
  }

  TpxLoaderScope Loader;

 private:
  int32_t entries_ = 0;
};

TEST_F(ImageCacheTest, FileIsDecodedOncePerSourceAndShared) {
  MakeFile("pic.tpx", TpxBytes(3, 2, 10));
  auto accessor = qel::CreateDefaultAccessor();
  auto sameSource = accessor->Clone();
  auto otherSource = qel::CreateDefaultAccessor();

  Ref<qel::TImage> first = qel::TFileAccessor::GetImage(accessor.get(), At("pic.tpx"));
  Ref<qel::TImage> second = qel::TFileAccessor::GetImage(sameSource.get(), At("PIC.TPX"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Store, second->Store);  // another letter case, another accessor: one entry
  EXPECT_EQ(g_tpxDecodes, 1);
  EXPECT_EQ(first->Params.Size.X, 3);
  EXPECT_EQ(GreyAt(*first, 1, 1), 14);

  Ref<qel::TImage> separate = qel::TFileAccessor::GetImage(otherSource.get(), At("pic.tpx"));
  EXPECT_NE(separate->Store, first->Store);  // another show decodes on its own
  EXPECT_EQ(g_tpxDecodes, 2);

  Ref<qel::TImage> clone = first->Clone();
  EXPECT_EQ(clone->Store, first->Store);
  first.reset();
  second.reset();
  separate.reset();
  EXPECT_EQ(g_tpxDecodes, 2);
  clone.reset();
  // Every image of the file released: the next request decodes again.
  Ref<qel::TImage> again = qel::TFileAccessor::GetImage(accessor.get(), At("pic.tpx"));
  EXPECT_EQ(g_tpxDecodes, 3);
}

TEST_F(ImageCacheTest, MissingAndUndecodableFilesGetPlaceholders) {
  MakeFile("broken.tpx", "TPX1\x05\x05 too short");
  auto accessor = qel::CreateDefaultAccessor();
  struct Case {
    std::string file;
    bool loadError;
  } cases[] = {{"absent.tpx", false}, {"broken.tpx", true}};
  for (const Case& c : cases) {
    Ref<qel::TImage> image = qel::TFileAccessor::GetImage(accessor.get(), At(c.file));
    ASSERT_TRUE(image) << c.file;
    EXPECT_TRUE(IsPlaceholder(*image)) << c.file;
    EXPECT_EQ(image->Params.Name, At(c.file));
    EXPECT_EQ(qel::PlaceholderLines(At(c.file), c.loadError, false),
              (std::vector<UString>{c.loadError ? u" Image load error: " : u" Image not found ",
                                    u" " + qel::Utf8ToU(c.file) + u" "}));
  }
  EXPECT_EQ(g_tpxDecodes, 0);
  EXPECT_EQ(qel::PlaceholderLines(u"C:\\clips\\movie.mp4\\", true, true),
            (std::vector<UString>{u" Video load error: ", u" movie.mp4 "}));
}

qel::Ref<qel::TImage> GenerateForStar(void* data, qel::TFileSource*, const UString& name) {
  ++*static_cast<int*>(data);
  if (name.find(u'*') == UString::npos) return nullptr;
  auto bitmap = qel::CreateSysBitmap(4, 4, qel::pfA8R8G8B8);
  return qel::ImageFromBitmap(std::move(bitmap), name);
}

TEST_F(ImageCacheTest, GeneratorsComeBeforeFilesUntilTheirHandleGoes) {
  MakeFile("*.tpx", TpxBytes(2, 2));
  auto accessor = qel::CreateDefaultAccessor();
  int asked = 0;
  Ref<qel::TCallbackHandle> handle = accessor->Source()->AddGenerator(GenerateForStar, &asked);
  {
    Ref<qel::TImage> generated = qel::TFileAccessor::GetImage(accessor.get(), At("*.tpx"));
    EXPECT_EQ(generated->Params.Size.X, 4);
    EXPECT_EQ(g_tpxDecodes, 0);
  }
  handle.reset();
  Ref<qel::TImage> decoded = qel::TFileAccessor::GetImage(accessor.get(), At("*.tpx"));
  EXPECT_EQ(decoded->Params.Size.X, 2);
  EXPECT_EQ(asked, 1);

  // A handle that outlives its source is detached, not left pointing at it.
  auto source = MakeRef<qel::TRealFileSource>();
  Ref<qel::TCallbackHandle> orphan = source->AddGenerator(GenerateForStar, &asked);
  source.reset();
  EXPECT_EQ(orphan->Owner, nullptr);
}

TEST_F(ImageCacheTest, MipLevelGivesASmallImageThatKeepsTheCachedOne) {
  MakeFile("big.tpx", TpxBytes(8, 4));
  auto accessor = qel::CreateDefaultAccessor();
  accessor->MipLevel = 1;
  Ref<qel::TImage> small = qel::TFileAccessor::GetImage(accessor.get(), At("big.tpx"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Params.Size.X, 4);
  EXPECT_EQ(small->Params.Size.Y, 2);
  ASSERT_EQ(small->GetTags()->Count(), 1);
  EXPECT_TRUE(small->GetTags()->Get(0)->Is<qel::TCachedQelImage>());
}

// Many threads take and drop images of a few files at once, so that the last release of an entry
// races with lookups of the same file; every image must stay whole and every entry go at the end.
// The same fixture for the tests that start threads (the ThreadSanitizer run takes them).
class ImageCacheTestThreaded : public ImageCacheTest {};

TEST_F(ImageCacheTestThreaded, LookupsRacingWithTheLastReleaseStaySound) {
  constexpr int kFiles = 3, kThreads = 6, kRounds = 300;
  for (int f = 0; f < kFiles; ++f) MakeFile("r" + std::to_string(f) + ".tpx", TpxBytes(2, 1, static_cast<uint8_t>(f * 10)));
  auto accessor = qel::CreateDefaultAccessor();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        int f = (i + t) % kFiles;
        Ref<qel::TImage> image = qel::TFileAccessor::GetImage(accessor.get(), At("r" + std::to_string(f) + ".tpx"));
        Ref<qel::TImage> copy = image ? image->Clone() : nullptr;
        image.reset();
        if (!copy || GreyAt(*copy, 1, 0) != f * 10 + 1) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(g_tpxDecodes, kFiles);
}

// A picture generated from another one, asked for while another thread loads that one: the
// generator holds the source's generator lock while it waits for the file's entry, so the file's
// loader must not wait for the generator lock while it holds that entry (a deadlock before).
qel::Ref<qel::TImage> GenerateFromFile(void* data, qel::TFileSource*, const UString& name) {
  constexpr std::u16string_view kPrefix = u"from:";
  if (name.rfind(kPrefix, 0) != 0) return nullptr;
  Ref<qel::TImage> file = qel::TFileAccessor::GetImage(static_cast<qel::TFileAccessor*>(data), name.substr(kPrefix.size()));
  if (!file) return nullptr;
  auto bitmap = qel::CreateSysBitmap(file->Params.Size.X + 1, 1, qel::pfA8R8G8B8);
  return qel::ImageFromBitmap(std::move(bitmap), name);
}

TEST_F(ImageCacheTestThreaded, GeneratorsLoadingFilesRaceWithThoseFilesLoads) {
  constexpr int kFiles = 40;
  for (int f = 0; f < kFiles; ++f) MakeFile("d" + std::to_string(f) + ".tpx", TpxBytes(2, 1));
  auto accessor = qel::CreateDefaultAccessor();
  Ref<qel::TCallbackHandle> handle = accessor->Source()->AddGenerator(GenerateFromFile, accessor.get());
  std::atomic<int> wrong{0};
  // The images are kept, so that both threads meet the same cache entries.
  std::vector<Ref<qel::TImage>> kept[2];
  auto load = [&](bool generated) {
    for (int f = 0; f < kFiles; ++f) {
      const UString file = At("d" + std::to_string(f) + ".tpx");
      Ref<qel::TImage> image = qel::TFileAccessor::GetImage(accessor.get(), generated ? u"from:" + file : file);
      if (!image || image->Params.Size.X != (generated ? 3 : 2)) ++wrong;
      kept[generated].push_back(std::move(image));
    }
  };
  std::thread files(load, false), made(load, true);
  files.join();
  made.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace pkgtest
