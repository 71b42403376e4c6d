#include "media/SysFFMpegLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/BitmapTestUtils.h"
#include "imaging/kvImageLoaders.h"
#include "media/FFMpegDll2.h"
#include "media/zuFFLoad.h"

namespace qel {
namespace {

std::string DataPath(const std::string& name) { return std::string(QEL_TEST_DATA) + "/ffmpeg/" + name; }

std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A WAV file of a few silent samples: a container FFmpeg opens that holds no video.
std::string SilentWav() {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string samples(64, '\0');
  return "RIFF" + le(36 + uint32_t(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
         le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(uint32_t(samples.size()), 4) + samples;
}

class FFMpegStills : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = ImageLoaders().size();
    RegisterFFMpegImageLoader({u"tif", u"tiff", u"webp"});
  }
  void TearDown() override { TruncateImageLoaders(base_); }
  size_t base_ = 0;
};

// Each picture as Pillow reads it: "A8R8G8B8" where FFmpeg's pixel format has alpha (the
// lossless WebP decoder always answers with one), "R8G8B8" elsewhere. Lossy WebP is compared
// within a tolerance of 16 per channel: the readers upsample its colour planes differently.
TEST_F(FFMpegStills, PicturesDecodeAsPillowReadsThem) {
  ASSERT_TRUE(InitFFMpeg());
  const struct {
    const char* Name;
    bool Alpha;
    int Tolerance;
  } cases[] = {{"rgb.tif", false, 0},  {"rgba.tif", true, 0}, {"palette.tif", true, 0},
               {"rgba.webp", true, 0}, {"rgb.webp", true, 0}, {"lossy.webp", false, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TStream> s = MakeRef<TStringStream>(Bytes(DataPath(c.Name)));
    Ref<TBitmapStore> store = LoadBitmapStore(s.get(), Utf8ToU(std::string("pics\\") + c.Name), {});
    ASSERT_TRUE(store);
    TBitmap* decoded = store->GetBitmap(0, nullptr, nullptr);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->PixelFormat, c.Alpha ? pfA8R8G8B8 : pfR8G8B8);
    TBitmap* bitmap = store->GetBitmap(0, pfA8R8G8B8, nullptr);
    const std::string want = Bytes(DataPath(std::string(c.Name) + ".bgra"));
    ASSERT_EQ(want.size(), size_t(bitmap->Width) * size_t(bitmap->Height) * 4);
    int worst = 0;
    std::vector<TFColorA> row(size_t(bitmap->Width));
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      bitmap->GetPixels32(row, 0, 0, y, bitmap->Width);
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(want.data()) + (size_t(y) * size_t(bitmap->Width) + x) * 4;
        const TFColorA& p = row[size_t(x)];
        for (auto [got, ref] : {std::pair{p.B, w[0]}, {p.G, w[1]}, {p.R, w[2]}, {p.A, w[3]}})
          worst = std::max(worst, std::abs(int(got) - int(ref)));
      }
    }
    EXPECT_LE(worst, c.Tolerance);
  }
}

// What FFmpeg cannot make a picture of is declined with the stream back where it was and still
// the caller's: bytes of no known format, a container without video, a truncated picture, and a
// picture whose header claims more pixels than any frame may have (refused before its memory is
// taken).
TEST_F(FFMpegStills, DeclinesWithTheStreamWhereItWas) {
  ASSERT_TRUE(InitFFMpeg());
  const std::string tif = Bytes(DataPath("rgb.tif"));
  for (const std::string& body :
       {std::string(300, 'x'), SilentWav(), tif.substr(0, 40), std::string(), Bytes(DataPath("huge.tif"))}) {
    Ref<TStream> s = MakeRef<TStringStream>("head" + body);
    s->SetPosition(4);
    TRefObject::AddRef(s.get());
    const int32_t refs = s->RefCount();
    EXPECT_FALSE(LoadFFMpegStill(s.get(), u"a.tif", {}));
    EXPECT_EQ(s->GetPosition(), 4);
    EXPECT_EQ(s->RefCount(), refs);
    TRefObject::Release(s.get());
  }
}

// The container starts at the stream's position; an accepted owned stream is released.
TEST_F(FFMpegStills, ContainerIsReadFromTheStreamPosition) {
  Ref<TStream> s = MakeRef<TStringStream>("prefix" + Bytes(DataPath("rgba.webp")));
  s->SetPosition(6);
  TRefObject::AddRef(s.get());
  const int32_t refs = s->RefCount();
  // The extra reference goes when the call ends, as a caller that lets go right after the load.
  Ref<TBitmapStore> store = LoadFFMpegStill(Ref<TStream>::Adopt(s.get()).get(), u"x.webp", {});
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size, (TPoint{23, 17}));
  EXPECT_EQ(store->Params.Name, u"x.webp");
  EXPECT_EQ(s->RefCount(), refs - 1);
}

// A picture file may name other files for FFmpeg to read (here a concatenation list naming a
// picture beside it): the loader reads the stream it was given and nothing else.
TEST_F(FFMpegStills, ContainerCannotOpenOtherFiles) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(DataPath(""));
  Ref<TStream> s = MakeRef<TStringStream>(std::string("ffconcat version 1.0\nfile rgb.tif\n"));
  Ref<TBitmapStore> store = LoadFFMpegStill(s.get(), u"list.tif", {});
  std::filesystem::current_path(before);
  EXPECT_FALSE(store);
  EXPECT_EQ(s->GetPosition(), 0);
}

TEST(FFMpegFrameBitmap, SizedFromTheFrameAndKeptWhileItFits) {
  Ref<TSysBitmap> bitmap;
  EXPECT_TRUE(PrepareFrameBitmap(bitmap, {-1, 5, 3}));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Width, 5);
  EXPECT_EQ(bitmap->Height, 3);
  EXPECT_EQ(bitmap->PixelFormat, pfR8G8B8);
  TSysBitmap* first = bitmap.get();
  EXPECT_TRUE(PrepareFrameBitmap(bitmap, {-1, 5, 3}));
  EXPECT_EQ(bitmap.get(), first);
  EXPECT_TRUE(PrepareFrameBitmap(bitmap, {-1, 4, 3}));
  EXPECT_EQ(bitmap->Width, 4);
  for (TFFMpegFrameFormat none : {TFFMpegFrameFormat{-1, 0, 3}, TFFMpegFrameFormat{-1, 3, -2}}) {
    EXPECT_FALSE(PrepareFrameBitmap(bitmap, none));
    EXPECT_FALSE(bitmap);
    bitmap = CreateSysBitmap(1, 1, pfR8G8B8);
  }
}

// Run in a process of its own, so that FFmpeg has not been loaded before: without the libraries
// every picture is declined without the stream being touched; once the folder setting changes,
// the next picture makes a new attempt.
TEST(FFMpegStillsWithoutFFMpeg, DeclinedUntilTheLibrariesLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string tif = Bytes(DataPath("rgb.tif"));
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qel-ffmpeg-" + std::to_string(getpid()));
  EXPECT_EXIT(
      {
        Ref<TStream> s = MakeRef<TStringStream>(tif);
        FFMpegFolder = u"/nonexistent/ffmpeg";
        if (LoadFFMpegStill(s.get(), u"a.tif", {}) || s->GetPosition() != 0) std::exit(1);
        if (InitFFMpeg()) std::exit(2);
        // The same libraries through a folder of their own.
        std::filesystem::create_directories(folder);
        for (int i = 0; i < 5; ++i) {
          const std::string name = UToUtf8(GetLibraryFileName(FFLoader->Libraries[i].Name, FFLoader->Libraries[i].Version));
          for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"})
            if (std::filesystem::exists(std::filesystem::path(dir) / name)) {
              std::filesystem::create_symlink(std::filesystem::path(dir) / name, folder / name);
              break;
            }
        }
        FFMpegFolder = Utf8ToU(folder.string());
        Ref<TBitmapStore> store = LoadFFMpegStill(s.get(), u"a.tif", {});
        std::filesystem::remove_all(folder);
        std::exit(store ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qel
