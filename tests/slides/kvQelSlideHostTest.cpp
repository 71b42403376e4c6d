#include "slides/kvQelSlideHost.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/ScopedHook.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextImageTasks.h"

using namespace qel;

namespace {

// No files; pictures come from the test's own generator, registered before any host.
class TNoFiles : public TFileSource {
  QEL_CLASS(TNoFiles, TFileSource)

 public:
  Ref<TStream> OpenStream(const UString&) override { return nullptr; }
};

// "grey.rgb": 4 x 2 opaque grey without alpha; "half.argb": 4 x 2 white at alpha 128;
// "res.rgb": 2 x 2 red.
Ref<TImage> TestPictures(void*, TFileSource*, const UString& name) {
  if (name == u"grey.rgb" || name == u"res.rgb") {
    Ref<TSysBitmap> b = CreateSysBitmap(name == u"grey.rgb" ? 4 : 2, 2, pfR8G8B8);
    const TFColor c = name == u"grey.rgb" ? TFColor{100, 100, 100} : TFColor{0, 0, 255};
    for (int32_t y = 0; y < b->Height; y++)
      for (int32_t x = 0; x < b->Width; x++) reinterpret_cast<TFColor*>(b->Row8(y))[x] = c;
    return ImageFromBitmap(Ref<TBitmap>(std::move(b)), name);
  }
  if (name == u"half.argb") {
    Ref<TSysBitmap> b = CreateSysBitmap(4, 2, pfA8R8G8B8);
    for (int32_t y = 0; y < 2; y++)
      for (int32_t x = 0; x < 4; x++) reinterpret_cast<TFColorA*>(b->Row8(y))[x] = {128, 128, 128, 128};
    return ImageFromBitmap(Ref<TBitmap>(std::move(b)), name);
  }
  return nullptr;
}

class SlideHostTest : public testing::Test {
 protected:
  SlideHostTest() {
    source = MakeRef<TNoFiles>();
    pictures = source->AddGenerator(&TestPictures, nullptr);
    accessor = MakeRef<TFileAccessor>(source.get());
    host = MakeRef<TQelSlideHost>(
        accessor, u"/skins", [this] { return area; }, [](UStringView) { return nullptr; },
        [this](int32_t index) {
          asked.push_back(index);
          return TestPictures(nullptr, nullptr, u"res.rgb");
        });
  }

  TFColorA Pixel(TImage* image, int32_t x, int32_t y) {
    TSysBitmap* b = As<TSysBitmap>(image->GetBitmap());
    if (b->PixelFormat == pfR8G8B8) {
      const TFColor c = reinterpret_cast<const TFColor*>(b->Row8(y))[x];
      return {c.B, c.G, c.R, 255};
    }
    return reinterpret_cast<const TFColorA*>(b->Row8(y))[x];
  }

  Ref<TNoFiles> source;
  Ref<TCallbackHandle> pictures;
  Ref<TFileAccessor> accessor;
  Ref<TQelSlideHost> host;
  TPoint area{8, 6};
  std::vector<int32_t> asked;
};

TEST_F(SlideHostTest, PrefixesRouteToTheirGenerators) {
  std::vector<UString> made;
  auto record = [](TQelSlideHost&, const UString& rest) -> Ref<TImage> {
    return TestPictures(nullptr, nullptr, rest == u"x" ? u"grey.rgb" : u"");
  };
  // Every prefix reaches its own slot with the rest of the name; an empty slot answers nil.
  for (int32_t kind = 0; kind < nik_Count; kind++) {
    if (kind == nik_CustomButton || kind == nik_Mask || kind == nik_PresetMask || kind == nik_SlideEffectBuffer ||
        kind == nik_EffectResource || kind == nik_Text)
      continue;
    const UString name = UString(NamedImagePrefixes[kind]) + u"x";
    EXPECT_EQ(host->GetNamedImage(name), nullptr) << kind;
    qeltest::ScopedHook<TNamedImageGenerator> plugged(NamedImageGenerators[kind], record);
    EXPECT_NE(host->GetNamedImage(name), nullptr) << kind;
  }
  // "CustomBtn:" never reaches the button slot; names are matched case-sensitively.
  qeltest::ScopedHook<TNamedImageGenerator> buttons(NamedImageGenerators[nik_Button], record);
  qeltest::ScopedHook<TNamedImageGenerator> wizard(NamedImageGenerators[nik_CustomButton], nullptr);
  EXPECT_EQ(host->GetNamedImage(u"CustomBtn:x"), nullptr);
  EXPECT_EQ(host->GetNamedImage(u"button: x"), nullptr);
  EXPECT_EQ(host->GetNamedImage(u"plain.png"), nullptr);
  // Through the accessor the host answers generated names.
  EXPECT_NE(TFileAccessor::GetImage(accessor.get(), u"Button: x"), nullptr);
}

TEST_F(SlideHostTest, MasksKeepRealAlphaAndMakeAlphaFromBrightness) {
  Ref<TImage> real = host->GetNamedImage(u"Mask: half.argb");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->GetBitmap()->PixelFormat, pfA8R8G8B8);
  EXPECT_EQ(Pixel(real.get(), 1, 1).A, 128);
  Ref<TImage> grey = host->GetNamedImage(u"Mask: grey.rgb");
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(Pixel(grey.get(), 3, 1).A, 100);
}

TEST_F(SlideHostTest, EffectBuffersAndResources) {
  Ref<TImage> buffer = host->GetNamedImage(u"SlideEffectBuffer:");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetBitmap()->Width, 8);
  EXPECT_EQ(buffer->GetBitmap()->PixelFormat, pfR8G8B8);
  Ref<TImage> resource = host->GetNamedImage(u"EffectResource:7anything");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(asked, std::vector<int32_t>{7});
  EXPECT_EQ(resource->GetBitmap()->Height, 6);
  EXPECT_EQ(Pixel(resource.get(), 7, 5).R, 255);
  EXPECT_EQ(host->GetNamedImage(u"EffectResource:x"), nullptr);
  // Areas beyond the generated-picture limits answer nil rather than allocating.
  area = {40000, 10};
  EXPECT_EQ(host->GetNamedImage(u"SlideEffectBuffer:"), nullptr);
  area = {9000, 9000};
  EXPECT_EQ(host->GetNamedImage(u"EffectResource:1"), nullptr);
  EXPECT_TRUE(GeneratedSizeAllowed(32768, 2048));
  EXPECT_FALSE(GeneratedSizeAllowed(32769, 1));
  EXPECT_FALSE(GeneratedSizeAllowed(0, 1));
}

TEST_F(SlideHostTest, ExtractorsAndRequiredCallbacks) {
  Ref<TAbstractExtractorWrapper> w = MakeRef<TAbstractExtractorWrapper>();
  w->Name = u"clip";
  host->AddExtractor(w);
  EXPECT_EQ(host->FindExtractor(u"clip"), w);
  EXPECT_EQ(host->FindExtractor(u"Clip"), nullptr);
  EXPECT_EQ(host->RemoveExtractor(w.get()), w);
  EXPECT_EQ(host->FindExtractor(u"clip"), nullptr);
  EXPECT_THROW(MakeRef<TQelSlideHost>(accessor, u"", nullptr, [](UStringView) { return nullptr; }, nullptr),
               EAssertionFailed);
  // Releasing the host takes its provider off the source.
  qeltest::ScopedHook<TNamedImageGenerator> buttons(
      NamedImageGenerators[nik_Button], [](TQelSlideHost&, const UString&) { return TestPictures(nullptr, nullptr, u"res.rgb"); });
  host.reset();
  EXPECT_EQ(source->RunGenerators(u"Button: x"), nullptr);
}

// The loader and the UI thread ask at once: one request runs at a time per host.
TEST_F(SlideHostTest, GeneratorsRunOneAtATimeThreaded) {
  static std::atomic<int32_t> inside{0}, most{0};
  inside = 0;
  most = 0;
  qeltest::ScopedHook<TNamedImageGenerator> text(NamedImageGenerators[nik_Text], [](TQelSlideHost&, const UString&) {
    most = std::max(most.load(), ++inside);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --inside;
    return TestPictures(nullptr, nullptr, u"res.rgb");
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([this] {
      for (int i = 0; i < 5; i++) EXPECT_NE(host->GetNamedImage(u"Text: a"), nullptr);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace

namespace {
// A show whose only entry is its identity.
class TIdentityFiles : public TFileSource {
  QEL_CLASS(TIdentityFiles, TFileSource)

 public:
  Ref<TStream> OpenStream(const UString& name) override {
    if (name != u"ExeGUID" || identity.empty()) return nullptr;
    auto s = MakeRef<TMemoryStream>();
    s->WriteInt32(count);
    s->WriteUnicodeString(identity);
    s->SetPosition(0);
    return s;
  }
  UString identity;
  int32_t count = 0;
};
}  // namespace

TEST_F(SlideHostTest, TextNamesBecomeTextPictures) {
  auto lines = MakeRef<TStringList>();
  lines->Add(u"Hello");
  TTextParams params = DefaultTextParams;
  params.Scale = 0.5;
  Ref<TImage> text = host->GetNamedImage(MakeTextImageKey(lines.get(), params, false));
  ASSERT_NE(text, nullptr);
  auto* store = As<TTextBitmapStore>(text->Store.get());
  ASSERT_NE(store, nullptr);
  EXPECT_GT(store->Text.Size.X, store->Text.Size.Y);
  EXPECT_EQ(text->GetBitmap()->Width, store->Text.Size.X);
}

TEST_F(SlideHostTest, TheShowsIdentityNamesTheGlyphCache) {
  auto files = MakeRef<TIdentityFiles>();
  auto open = [&](UString identity, int32_t count) {
    files->identity = std::move(identity);
    files->count = count;
    return MakeRef<TQelSlideHost>(
        MakeRef<TFileAccessor>(files.get()), u"", [] { return TPoint{8, 6}; }, [](UStringView) { return nullptr; },
        nullptr);
  };
  open(u"{show-1}", 8);
  EXPECT_EQ(FontCache->CacheName, u"{show-1}");
  // A count beyond the entry, or none at all, names no show.
  open(u"{show-2}", 100);
  EXPECT_EQ(FontCache->CacheName, u"");
  open(u"{show-1}", 8);
  open(u"", 0);
  EXPECT_EQ(FontCache->CacheName, u"");
}
