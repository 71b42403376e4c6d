#include "imaging/SysPngLoader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imaging/PngFixtures.h"
#include "imaging/SysPngUtils.h"
#include "foundation/zuLog.h"
#include "imaging/kvImageLoaders.h"

namespace qel {
namespace {

using namespace pngtest;

// CRC-32 of the bitmap's rows top-down, each Width × bytes-per-pixel long.
std::string BitmapCrc(const TSysBitmap* b) {
  uint32_t crc = 0;
  for (int32_t y = 0; y < b->Height; ++y)
    crc = Crc32(crc, {b->Row8(y), size_t(b->Width) * size_t(b->BytesPerPixel())});
  return CrcText(crc);
}

TSysBitmap* Level(TBitmapStore* store, int32_t level) {
  return As<TSysBitmap>(store->GetBitmap(level, nullptr, nullptr));
}

// Through the registry, as the file access opens a picture.
Ref<TBitmapStore> Open(const std::string& bytes, const UString& name, const TLevelHookFactory& hooks = {}) {
  Ref<TStream> s = StreamOf(bytes);
  return LoadBitmapStore(s.get(), name, hooks);
}

std::string FormatName(TPixelFormat* f) { return f ? std::string(f->Name.View()) : "nil"; }

// ---- the generated set ---------------------------------------------------------------------------

// Every colour type and depth, interlaced and not, every filter type, split image data, gamma,
// transparency and profiles, opened by name through the registry: the picture must equal the
// reference decoder's, the embedded profile must reach the store, and every damaged file must be
// declined quietly with the stream where it was.
TEST(SysPngLoader, GeneratedSetOpensThroughTheRegistryLikeTheReference) {
  std::ifstream list(PngPath("expected.txt"));
  ASSERT_TRUE(list.good());
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string name, verdict;
    fields >> name >> verdict;
    SCOPED_TRACE(name);
    Ref<TStream> s = StreamOf("lead" + FileBytes(name));
    s->SetPosition(4);
    Ref<TBitmapStore> store = LoadBitmapStore(s.get(), Utf8ToU(name), {});
    if (verdict == "fail") {
      EXPECT_FALSE(store);
      EXPECT_EQ(s->GetPosition(), 4);
      continue;
    }
    int32_t width = 0, height = 0;
    std::string image, alpha, palette, profile, format, pixels;
    fields >> width >> height >> image >> alpha >> palette >> profile >> format >> pixels;
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->Is<TPngBitmapStore>());
    EXPECT_EQ(store->Params.Size, (TPoint{width, height}));
    EXPECT_EQ(FormatName(store->Params.PixelFormat), format);
    EXPECT_EQ(store->Params.Name, Utf8ToU(name));
    EXPECT_EQ(store->ColorProfile ? Crc(store->ColorProfile->Data.Span()) : "-", profile);
    if (store->ColorProfile) {
      EXPECT_EQ(store->ColorProfile->Name, Utf8ToU(name));
    }
    TSysBitmap* bitmap = Level(store.get(), 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(FormatName(bitmap->PixelFormat), format);
    EXPECT_EQ(BitmapCrc(bitmap), pixels);
  }
}

// A file cut anywhere, or damaged anywhere inside a chunk whose CRC is then made to match again
// (so that the decoder itself meets the damage), is declined or opens at its own size; nothing
// escapes and nothing is read out of bounds.
TEST(SysPngLoader, CutAndDamagedFilesAreDeclinedQuietly) {
  for (const char* name : {"full_ct3_d2_i1.png", "full_ct6_d16_i0.png", "full_ct0_d1_i1.png"}) {
    SCOPED_TRACE(name);
    const std::string whole = FileBytes(name);
    for (size_t n = 0; n < whole.size(); ++n) ASSERT_FALSE(Open(whole.substr(0, n), u"a.png")) << n;

    for (size_t at = 8; at + 12 <= whole.size();) {
      const size_t length = (uint8_t(whole[at]) << 24 | uint8_t(whole[at + 1]) << 16 | uint8_t(whole[at + 2]) << 8 |
                             uint8_t(whole[at + 3]));
      for (size_t i = at + 8; i < at + 8 + length; ++i) {
        std::string bad = whole;
        bad[i] = char(bad[i] ^ (1 << (i % 8)));
        const std::string body = bad.substr(at + 4, length + 4);
        bad.replace(at + 8 + length, 4, Be32(Crc32(0, Bytes(body))));
        if (Ref<TBitmapStore> store = Open(bad, u"a.png")) {
          const TSysBitmap* bitmap = Level(store.get(), 0);
          ASSERT_NE(bitmap, nullptr) << i;
          EXPECT_EQ((TPoint{bitmap->Width, bitmap->Height}), store->Params.Size) << i;
        }
      }
      at += 12 + length;
    }
  }
}

// ---- the hand-over -------------------------------------------------------------------------------

// The palette file's tRNS gives entries 3 and 7 alpha 0 and entry 5 alpha 128: every entry keeps
// its own alpha, and the last clear entry is cleared altogether. A tRNS of one partly clear entry
// is partial transparency, not an opaque picture.
TEST(SysPngLoader, PaletteEntriesTakeTheirAlphaFromTheTransparencyChunk) {
  const struct {
    const char* File;
    uint8_t Index;
    TFColorA Want;  // nil colour: the palette entry's
    bool KeepsColour;
  } cases[] = {
      {"trns_palette.png", 7, {0, 0, 0, 0}, false}, {"trns_palette.png", 3, {0, 0, 0, 0}, true},
      {"trns_palette.png", 5, {0, 0, 0, 128}, true}, {"trns_palette.png", 0, {0, 0, 0, 255}, true},
      {"trns_palette.png", 9, {0, 0, 0, 255}, true}, {"trns_palette_single.png", 1, {0, 0, 0, 128}, true},
      {"trns_palette_single.png", 4, {0, 0, 0, 255}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " index " + std::to_string(c.Index));
    TPNGObject png;
    Ref<TStream> s = StreamOf(FileBytes(c.File));
    png.LoadPngFromStream(*s);
    Ref<TSysBitmap> bitmap = CreateSysBitmap(12, 8, pfA8R8G8B8);
    ASSERT_TRUE(CopyPngToBitmap(png, bitmap.get()));
    const TPngRGBQuad entry = png.GetPngHeader().BitmapInfo.Colors[c.Index];
    const TFColorA want = c.KeepsColour ? TFColorA{entry.Blue, entry.Green, entry.Red, c.Want.A} : c.Want;
    int seen = 0;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x)
        if (png.PngScanLine(y)[x] == c.Index) {
          EXPECT_EQ(bitmap->Row32(y)[x], want) << x << "," << y;
          ++seen;
        }
    EXPECT_GT(seen, 0);
  }
}

// A tRNS colour key makes that colour transparent in grey and RGB pictures alike; the colour
// itself stays. Without a key such pictures stay 24-bit, or opaque when 32 bits are asked for.
TEST(SysPngLoader, ColourKeyBecomesTransparency) {
  for (const char* name : {"trns_key_ct2_d8_i0.png", "trns_key_ct0_d8_i1.png", "trns_key_ct2_d16_i0.png"}) {
    SCOPED_TRACE(name);
    Ref<TBitmapStore> store = Open(FileBytes(name), u"key.png");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
    const TSysBitmap* bitmap = Level(store.get(), 0);
    EXPECT_EQ(bitmap->Row32(3)[4].A, 0);
    EXPECT_NE(bitmap->Row32(3)[4], (TFColorA{0, 0, 0, 0}));
    EXPECT_EQ(bitmap->Row32(0)[0].A, 255);
  }

  TPNGObject plain;
  Ref<TStream> s = StreamOf(FileBytes("ct2_d8_i0.png"));
  plain.LoadPngFromStream(*s);
  EXPECT_EQ(ChoosePngPixelFormat(plain, false), pfR8G8B8);
  EXPECT_EQ(ChoosePngPixelFormat(plain, true), pfA8R8G8B8);
  Ref<TSysBitmap> wide = CreateSysBitmap(13, 11, pfA8R8G8B8);
  ASSERT_TRUE(CopyPngToBitmap(plain, wide.get()));
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      const uint8_t* bgr = plain.PngScanLine(y) + 3 * x;
      ASSERT_EQ(wide->Row32(y)[x], (TFColorA{bgr[0], bgr[1], bgr[2], 255})) << x << "," << y;
    }
}

TEST(SysPngLoader, CopyRefusesABitmapOfAnotherSizeOrFormat) {
  TPNGObject png;
  Ref<TStream> s = StreamOf(FileBytes("ct6_d8_i0.png"));
  png.LoadPngFromStream(*s);
  EXPECT_FALSE(CopyPngToBitmap(png, nullptr));
  EXPECT_FALSE(CopyPngToBitmap(png, CreateSysBitmap(12, 11, pfA8R8G8B8).get()));
  EXPECT_FALSE(CopyPngToBitmap(png, CreateSysBitmap(13, 11, pfR8G8B8).get()));
  EXPECT_TRUE(CopyPngToBitmap(png, CreateSysBitmap(13, 11, pfA8R8G8B8).get()));
  EXPECT_EQ(ChoosePngPixelFormat(TPNGObject(), false), nullptr);
}

// ---- the store -----------------------------------------------------------------------------------

// Palette pictures the hand-over cannot colour (an index past the palette, no palette at all)
// still open, as a blank picture of their size and format; an orientation hook turns that blank
// like any other level 0, so it must start at the file's own size.
TEST(SysPngLoader, PictureThatCannotBeHandedOverOpensBlank) {
  const std::string indexes = std::string(1, '\0') + "\x01\x23" + std::string(1, '\0') + "\x45\x67";
  const std::string twoEntries = Chunk("PLTE", std::string("\xff\0\0\0\xff\0", 6));
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"index past the palette", MakePng(4, 2, 4, 3, twoEntries, indexes)},
      {"no palette", MakePng(4, 2, 4, 3, "", indexes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Ref<TBitmapStore> store = Open(c.Bytes, u"p.png");
    ASSERT_TRUE(store);
    const TSysBitmap* bitmap = Level(store.get(), 0);
    EXPECT_EQ((TPoint{bitmap->Width, bitmap->Height}), (TPoint{4, 2}));
    EXPECT_EQ(bitmap->PixelFormat, pfA8R8G8B8);
    Ref<TSysBitmap> blank = CreateSysBitmap(4, 2, pfA8R8G8B8);
    EXPECT_EQ(BitmapCrc(bitmap), BitmapCrc(blank.get()));

    auto quarterTurn = [](TImageParams& params) {
      std::swap(params.Size.X, params.Size.Y);
      return Rotate90CWHook;
    };
    Ref<TBitmapStore> turned = Open(c.Bytes, u"p.png", TLevelHookFactory::Callable(&quarterTurn));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->Params.Size, (TPoint{2, 4}));
    const TSysBitmap* level0 = Level(turned.get(), 0);
    EXPECT_EQ((TPoint{level0->Width, level0->Height}), (TPoint{2, 4}));
  }
}

TEST(SysPngLoader, LevelZeroIsMadeOnceAndThenTheDecodedFileIsLetGo) {
  Ref<TBitmapStore> store = Open(FileBytes("many_idat.png"), u"many.png");
  ASSERT_TRUE(store);
  auto* png = static_cast<TPngBitmapStore*>(store.get());
  EXPECT_NE(png->Png, nullptr);
  TBitmap* first = store->GetBitmap(0, nullptr, nullptr);
  EXPECT_EQ(png->Png, nullptr);
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), first);
  const TBitmap* half = store->GetBitmap(1, nullptr, nullptr);
  EXPECT_EQ((TPoint{half->Width, half->Height}), (TPoint{35, 25}));
}

// A declined stream is the caller's still, wherever the caller says it belongs; an accepted one
// that the loader was given is let go once the store is made.
TEST(SysPngLoader, StreamIsLeftOrReleasedAsTheRegistryExpects) {
  for (const std::string& bytes : {FileBytes("crc_idat.png"), std::string("GIF89a...")}) {
    Ref<TStream> s = StreamOf(bytes);
    EXPECT_FALSE(LoadPngStore(s.get(), u"x.png", {}));
    EXPECT_EQ(s->RefCount(), 1);
    EXPECT_EQ(s->GetPosition(), 0);
  }
  Ref<TStream> s = StreamOf(FileBytes("iccp.png"));
  TRefObject::AddRef(s.get());
  // The extra reference goes when the call ends, as a caller that lets go right after the load.
  Ref<TBitmapStore> store = LoadPngStore(Ref<TStream>::Adopt(s.get()).get(), u"x.png", {});
  ASSERT_TRUE(store);
  EXPECT_EQ(s->RefCount(), 1);
  EXPECT_TRUE(store->ColorProfile);
}

// A damaged PNG is declined as before, and the reader's own error text now reaches the log.
TEST(SysPngLoader, ADeclinedPngSaysWhyInTheLog) {
  auto log = MakeRef<TStreamLog>();
  auto memory = MakeRef<TMemoryStream>();
  log->SetStream(memory.get());
  SetLog(log);
  Ref<TStream> s = StreamOf(FileBytes("crc_idat.png"));
  EXPECT_FALSE(LoadPngStore(s.get(), u"x.png", {}));
  ResetLog();
  const std::string text(memory->Memory().begin(), memory->Memory().end());
  EXPECT_NE(text.find("Picture \"x.png\" not read: "), std::string::npos) << text;
}

// A PNG saved under a ".bmp" name, and one opened through the image entry points, are pictures
// like any other.
TEST(SysPngLoader, PngUnderOtherNamesAndThroughTheImageEntryPoints) {
  EXPECT_TRUE(Open(FileBytes("ct3_d4_i1.png"), u"photo.BMP"));
  Ref<TImage> image = LoadImageFromString(FileBytes("ct4_d16_i1.png"), u"g.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TPoint{13, 11}));
  EXPECT_EQ(image->GetBitmap()->PixelFormat, pfA8R8G8B8);
}

// ---- colour profiles ------------------------------------------------------------------------------

TEST(SysPngLoader, EmbeddedProfileIsReadThroughTheProfileLoaders) {
  const TProfileLoadersList& loaders = ProfileLoaders();
  TProfileLoader png = nullptr;
  for (int32_t i = 0; i < loaders.Count; ++i)
    for (const UString& e : loaders.Items[size_t(i)].Extensions)
      if (e == u".png") png = loaders.Items[size_t(i)].Loader;
  ASSERT_EQ(png, &ReadPngColorProfile);

  Ref<TStream> s = StreamOf(FileBytes("iccp_long_name.png"));
  Ref<TColorProfile> profile = png(*s, u"long.png");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->Name, u"long.png");
  EXPECT_EQ(profile->Data.Length(), 3000);
  Ref<TStream> none = StreamOf(FileBytes("iccp_method1.png"));
  EXPECT_FALSE(png(*none, u"m.png"));

  // A profile that says it is sRGB is the built-in one.
  const std::string srgb = "lead sRGB IEC61966-2.1 trail" + std::string(200, 'x');
  const std::string iccp = Chunk("iCCP", std::string("sRGB") + std::string(2, '\0') + Deflated(srgb));
  const std::string file = MakePng(1, 1, 8, 0, iccp, std::string("\0\x80", 2));
  Ref<TBitmapStore> store = Open(file, u"s.png");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->ColorProfile.get(), DefaultSRGBProfile());
}

}  // namespace
}  // namespace qel
