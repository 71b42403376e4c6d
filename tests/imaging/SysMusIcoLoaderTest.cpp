#include "imaging/SysMusIcoLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/ReviewFolder.h"
#include "imaging/BitmapTestUtils.h"
#include "qelfx/PngFile.h"
#include "imaging/SysPng.h"
#include "imaging/kvImageLoaders.h"

namespace qel {
namespace {

// The built-in artwork decoded by the PNG reader, as the reference the icon's pixels start from.
Ref<TDirectBitmap> DecodeRgbaPng(TStream& stream) {
  TPNGObject png;
  png.LoadPngFromStream(stream);
  const TChunkIHDR& h = png.GetPngHeader();
  if (h.ColorType != 6 || h.BitDepth != 8) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(int32_t(h.Width), int32_t(h.Height), pfA8R8G8B8);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const uint8_t* bgr = png.PngScanLine(y);
    const uint8_t* alpha = png.PngAlphaScanLine(y);
    for (int32_t x = 0; x < bitmap->Width; ++x)
      bitmap->ColorARows[size_t(y)][size_t(x)] = {bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2], alpha[x]};
  }
  return bitmap;
}

Ref<TDirectBitmap> ArtworkPixels() {
  auto stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(kMusicIconPng), kMusicIconPngSize));
  return DecodeRgbaPng(*stream);
}

// Where the program has no PNG loader yet, one over the PNG reader serves the base icon.
Ref<TBitmapStore> TestPngLoader(TStream* s, const UString& name, const TLevelHookFactory& hooks) {
  const int64_t at = s->GetPosition();
  Ref<TDirectBitmap> bitmap;
  try {
    bitmap = DecodeRgbaPng(*s);
  } catch (...) {
  }
  if (!bitmap) {
    s->SetPosition(at);
    return nullptr;
  }
  return MakeRef<TWrapperBitmapStore>(name, std::move(bitmap), hooks);
}

class MusicIcons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string png(reinterpret_cast<const char*>(kMusicIconPng), kMusicIconPngSize);
    if (!LoadImageFromString(png, u".png")) RegisterImageLoader(TestPngLoader, {u"png"});
  }

  static Ref<TBitmapStore> Load(const UString& name, TStream* stream = nullptr) {
    Ref<TStream> own = MakeRef<TStringStream>(std::string("ID3...."));
    return LoadBitmapStore(stream ? stream : own.get(), name, {});
  }
};

TEST_F(MusicIcons, EachMusicExtensionGetsThePageIcon) {
  for (const char16_t* name : {u"song.mp3", u"a.wma", u"b.OGG", u"c.wav", u"d.m4a", u"e.flac", u"dir\\x.Mp3"}) {
    SCOPED_TRACE(UToUtf8(name));
    Ref<TBitmapStore> store = Load(name);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->Is<TMusIcoStore>());
    EXPECT_EQ(store->Params.Size, (TPoint{256, 256}));
    EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
  }
}

// Any other name is declined with the stream untouched, so that the loaders after this one (and
// for a name without an extension, every later loader) still get it.
TEST_F(MusicIcons, OtherNamesAreDeclined) {
  auto stream = MakeRef<TStringStream>(std::string("not a picture"));
  stream->SetPosition(3);
  TRefObject::AddRef(stream.get());
  const int32_t refs = stream->RefCount();
  for (const char16_t* name : {u"a.txt", u"noextension", u"", u"mp3", u"a.mp3\\b", u"a.mp3x", u"a."}) {
    SCOPED_TRACE(UToUtf8(name));
    EXPECT_FALSE(LoadMusIcon(stream.get(), name, {}));
    EXPECT_EQ(stream->GetPosition(), 3);
    EXPECT_EQ(stream->RefCount(), refs);
  }
  EXPECT_FALSE(Load(u"noextension", stream.get()));
  TRefObject::Release(stream.get());
}

TEST_F(MusicIcons, OwnedStreamIsReleasedUnread) {
  auto stream = MakeRef<TStringStream>(std::string("ID3...."));
  TRefObject::AddRef(stream.get());
  const int32_t refs = stream->RefCount();
  // The extra reference goes when the call ends, as a caller that lets go right after the load.
  Ref<TBitmapStore> store = LoadMusIcon(Ref<TStream>::Adopt(stream.get()).get(), u"a.mp3", {});
  ASSERT_TRUE(store);
  EXPECT_EQ(stream->RefCount(), refs - 1);
  EXPECT_EQ(stream->GetPosition(), 0);
}

// One store per extension whatever its case, while any holder keeps it; once all have let go,
// the next request makes a new one in the same slot.
TEST_F(MusicIcons, StoreIsSharedPerExtensionWhileInUse) {
  Ref<TBitmapStore> a = Load(u"a.mp3");
  Ref<TBitmapStore> b = Load(u"b.MP3");
  Ref<TBitmapStore> flac = Load(u"c.flac");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), flac.get());
  EXPECT_EQ(a->Params.Name, u"a.mp3");
  const int32_t slot = static_cast<TMusIcoStore*>(a.get())->Index;
  a.reset();
  b.reset();
  Ref<TBitmapStore> c = Load(u"c.mp3");
  EXPECT_EQ(c->Params.Name, u"c.mp3");
  EXPECT_EQ(static_cast<TMusIcoStore*>(c.get())->Index, slot);
}

// The page icon with the extension written on it in grey: the artwork everywhere but in the
// text's box above the page's bottom edge, and there the letters' grey. Written as a PNG for a
// person to look at ("music_icon/flac.png" under the test run's temporary folder).
TEST_F(MusicIcons, IconIsTheArtworkWithItsExtensionWritten) {
  Ref<TBitmapStore> store = Load(u"a.flac");
  TBitmap* level0 = store->GetBitmap(0, nullptr, nullptr);
  ASSERT_TRUE(level0);
  EXPECT_EQ(level0, store->GetBitmap(0, nullptr, nullptr));
  auto* sys = As<TSysBitmap>(level0);
  ASSERT_TRUE(sys);
  Ref<TDirectBitmap> art = ArtworkPixels();
  ASSERT_TRUE(art);
  // The text room hands the loader its text at start-up.
  ASSERT_TRUE(MusIconTextRenderer);
  Ref<TImage> text = MusIconTextRenderer(u"FLAC");
  ASSERT_TRUE(text);
  TBitmap* glyphs = text->GetBitmap();
  EXPECT_NEAR(glyphs->Height, 50, 4);  // measured at scale 1, its margin and rounding scale too
  const int32_t left = (256 - glyphs->Width) / 2, top = 256 - glyphs->Height - 21;
  Ref<TSysBitmap> expected = MakeRef<TSysDirectWrapper>(art.get());
  int inkDiffers = 0;
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      const bool inBox = x >= left && x < left + glyphs->Width && y >= top && y < top + glyphs->Height;
      if (!inBox)
        ASSERT_EQ(PixelAt(*sys, x, y), PixelAt(*expected, x, y)) << x << "," << y;
      else if (PixelAt(*sys, x, y) != PixelAt(*expected, x, y))
        ++inkDiffers;
    }
  // The four letters ink a good part of their box, in the icon's grey.
  EXPECT_GT(inkDiffers, glyphs->Width * glyphs->Height / 5);
  EXPECT_EQ(PixelAt(*sys, 0, 0) >> 24, 0u);  // transparent around the page
  EXPECT_EQ(PixelAt(*sys, 128, 200) >> 24, 0xFFu);
  // Smaller levels are reductions of it.
  TBitmap* level1 = store->GetBitmap(1, nullptr, nullptr);
  ASSERT_TRUE(level1);
  EXPECT_EQ(level1->Width, 128);

  std::string rgba;
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      const uint32_t p = PixelAt(*sys, x, y);
      rgba += {char(p >> 16), char(p >> 8), char(p), char(p >> 24)};
    }
  EXPECT_TRUE(qelfx::WritePngFile(qeltest::ReviewFolder("music_icon") + "flac.png", 256, 256, 4, rgba));
}

// A store released on one thread while another asks for the same extension: the asker gets
// either that store, still alive, or a new one, never one that is being freed.
// The same fixture for the tests that start threads (the ThreadSanitizer run takes them).
class MusicIconsThreaded : public MusicIcons {};

TEST_F(MusicIconsThreaded, ReleaseAndLookupRaceSafely) {
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  auto worker = [&] {
    for (int i = 0; i < kRounds; ++i) {
      Ref<TBitmapStore> s = Load(u"race.wav");
      if (!s || s->RefCount() < 1) ++failures;
    }
  };
  std::thread t1(worker), t2(worker);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(MusicIcons, ClearingTheCacheLeavesLiveStoresUsable) {
  Ref<TBitmapStore> held = Load(u"kept.ogg");
  ClearMusIconCache();
  Ref<TBitmapStore> fresh = Load(u"new.ogg");
  EXPECT_NE(held.get(), fresh.get());
  EXPECT_EQ(held->GetBitmap(0, nullptr, nullptr)->Width, 256);
  held.reset();  // its slot is gone; letting go must not disturb the new cache
  EXPECT_EQ(Load(u"again.ogg").get(), fresh.get());
}

}  // namespace
}  // namespace qel
