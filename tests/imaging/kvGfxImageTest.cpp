#include "imaging/kvGfxImage.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "imaging/BmpTestBytes.h"
#include "imaging/GfxTestBytes.h"
#include "imaging/kvBmpFile.h"
#include "imaging/kvImageLoaders.h"

namespace qel {
namespace {

using namespace bmptest;

TFields PlainFields(const std::string& width = "2", const std::string& height = "2") {
  return {{"File", "pic.bmp"}, {"Width", width}, {"Height", height}, {"OriginalSize", "1234"}};
}

// 2 x 2, 24 bits: top row red, green; bottom row blue, white.
std::string SmallBmp() {
  const std::string bottom = std::string("\xFF\x00\x00\xFF\xFF\xFF", 6) + std::string(2, '\0');
  const std::string top = std::string("\x00\x00\xFF\x00\xFF\x00", 6) + std::string(2, '\0');
  return BmpBytes({.Pixels = bottom + top});
}

std::vector<uint8_t> Level0(TBitmapStore* store) { return RgbaOf(store->GetBitmap(0, nullptr, nullptr)); }

TEST(GfxImage, RegisteredFirstForItsNamesAndBeforeTheBmpLoader) {
  const std::vector<TImageLoader>& loaders = ImageLoaders();
  ASSERT_GE(loaders.size(), 2u);
  EXPECT_EQ(loaders[0].Load, LoadGfxImage);
  EXPECT_EQ(loaders[0].Extensions, (std::vector<UString>{u".kvgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"}));
  EXPECT_EQ(loaders[1].Load, LoadBmpFile);
  EXPECT_EQ(loaders[1].Extensions, (std::vector<UString>{u".bmp", u".dib"}));
}

// The declared size is the store's; level 0 is the picture as decoded, even of another size.
TEST(GfxImage, ContainerLoadsThroughTheRegistryWithItsHeader) {
  TFields fields = PlainFields("3", "3");
  fields.push_back({"File", "second.bmp"});
  fields.push_back({"Comment", "kept"});
  auto stream = StreamOf(GfxBytes(fields, RawDeflate(SmallBmp())));
  Ref<TBitmapStore> store = LoadBitmapStore(stream.get(), u"pictures/p.kvgfx", {});
  ASSERT_TRUE(store);
  auto* gfx = As<TGfxBitmapStore>(store.get());
  ASSERT_TRUE(gfx);
  EXPECT_EQ(store->Params.Size, (TPoint{3, 3}));
  EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
  ASSERT_TRUE(As<TDumpColorProfile>(store->ColorProfile.get()));
  EXPECT_EQ(store->ColorProfile->Name, u"pictures/p.kvgfx");
  EXPECT_TRUE(store->ColorProfile->Data.View().empty());
  EXPECT_EQ(gfx->Image->FileName, u"pic.bmp");
  EXPECT_EQ(gfx->Image->OriginalSize, 1234);
  UString comment;
  EXPECT_TRUE(gfx->Image->ReadField(u"Comment", comment));
  EXPECT_EQ(comment, u"kept");

  EXPECT_EQ(Level0(store.get()), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
  // Decoded once; the compressed copy is gone.
  EXPECT_FALSE(gfx->Image->Data);
}

TEST(GfxImage, HeadersThatDoNotServeDeclineWithTheStreamBack) {
  TFields noWidth = PlainFields();
  noWidth.erase(noWidth.begin() + 1);
  TFields badUtf8 = PlainFields();
  badUtf8.push_back({"\xC3", "x"});
  const std::string payload = RawDeflate(SmallBmp());
  struct Case {
    const char* Why;
    std::string Bytes;
  } cases[] = {
      {"wrong magic", "KVGX" + GfxBytes(PlainFields(), payload).substr(4)},
      {"Width not a number", GfxBytes(PlainFields("2x"), payload)},
      {"Width missing", GfxBytes(noWidth, payload)},
      {"Height 0", GfxBytes(PlainFields("2", "0"), payload)},
      {"Width negative", GfxBytes(PlainFields("-2"), payload)},
      {"more pixels than the cap", GfxBytes(PlainFields("65536", "65536"), payload)},
      {"Width past 32 bits", GfxBytes(PlainFields("4294967298"), payload)},
      {"key not UTF-8", GfxBytes(badUtf8, payload)},
      {"fields cut short", GfxBytes(PlainFields(), "").substr(0, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    auto stream = StreamOf("pre" + c.Bytes);
    stream->SetPosition(3);
    EXPECT_FALSE(LoadGfxImage(stream.get(), u"a.kvgfx", {}));
    EXPECT_EQ(stream->GetPosition(), 3);
  }
}

// A payload that cannot give a picture never fails the load or the draw: level 0 is opaque green
// of the declared size.
TEST(GfxImage, UndecodablePayloadGivesTheGreenPlaceholder) {
  std::string big = BmpBytes({.Width = 100, .Height = 100});
  struct Case {
    const char* Why;
    std::string Payload;
  } cases[] = {
      {"not deflate", "\xFF\xFF\xFF\xFF garbage"},
      {"deflate cut short", RawDeflate(SmallBmp()).substr(0, 10)},
      {"not a BMP inside", RawDeflate("just some text, no picture")},
      {"more than the declared size allows", RawDeflate(big)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    auto stream = StreamOf(GfxBytes(PlainFields("3", "2"), c.Payload));
    Ref<TBitmapStore> store = LoadGfxImage(stream.get(), u"a.kvgfx", {});
    ASSERT_TRUE(store);
    TBitmap* level0 = store->GetBitmap(0, nullptr, nullptr);
    ASSERT_EQ(level0->Width, 3);
    ASSERT_EQ(level0->Height, 2);
    std::vector<uint8_t> green;
    for (int i = 0; i < 6; ++i) green.insert(green.end(), {0, 255, 0, 255});
    EXPECT_EQ(RgbaOf(level0), green);
    // Deeper levels are made from the placeholder like from any picture.
    EXPECT_EQ(store->GetBitmap(1, nullptr, nullptr)->Width, 2);
  }
}

// Under a PNG name a 32-bit picture whose alpha is all 0 stays transparent; under other names it
// is read as an opaque picture whose writer left the alpha bytes empty.
TEST(GfxImage, PngNameKeepsAnEmptyAlphaTransparent) {
  const std::string pixel{char(10), char(20), char(30), char(0)};
  const std::string payload = RawDeflate(BmpBytes({.Width = 1, .Height = 1, .Bits = 32, .Pixels = pixel}));
  for (const auto& [name, alpha] : {std::pair<UString, uint8_t>{u"a.PNG", 0}, {u"a.bmp", 255}, {u"a.kvgfx", 255}}) {
    SCOPED_TRACE(UToUtf8(name));
    auto stream = StreamOf(GfxBytes(PlainFields("1", "1"), payload));
    Ref<TBitmapStore> store = LoadBitmapStore(stream.get(), name, {});
    ASSERT_TRUE(As<TGfxBitmapStore>(store.get()));
    EXPECT_EQ(Level0(store.get()), (std::vector<uint8_t>{30, 20, 10, alpha}));
  }
}

TEST(GfxImage, HeaderOnlyLoadAcceptsAStringRunningPastTheEnd) {
  std::string bytes = GfxBytes(PlainFields(), "");
  bytes[4] = 5;
  // A fifth key of 100 bytes where 2 are left reads as empty text; its value is empty.
  bytes += std::string("\x64\x00\x00\x00", 4);
  auto image = MakeRef<TGfxImage>();
  auto stream = StreamOf(bytes);
  EXPECT_TRUE(image->Load(stream.get(), u"n.kvgfx", true));
  EXPECT_EQ(image->Size, (TPoint{2, 2}));
  EXPECT_FALSE(image->Data);
  UString value = u"unchanged";
  EXPECT_TRUE(image->ReadField(u"", value));
  EXPECT_EQ(value, u"");
}

}  // namespace
}  // namespace qel
