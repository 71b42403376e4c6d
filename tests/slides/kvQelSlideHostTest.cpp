#include "slides/kvQelSlideHost.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/ScopedHook.h"
#include "foundation/kvBaseUtils.h"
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

  TFColorA Pixel(TImage* image, int32_t x, int32_t y) { return PixelAt(image, x, y); }

 public:
  TFColorA PixelAt(TImage* image, int32_t x, int32_t y) {
    TSysBitmap* b = As<TSysBitmap>(image->GetBitmap());
    if (b->PixelFormat == pfR8G8B8) {
      const TFColor c = reinterpret_cast<const TFColor*>(b->Row8(y))[x];
      return {c.B, c.G, c.R, 255};
    }
    return reinterpret_cast<const TFColorA*>(b->Row8(y))[x];
  }


 protected:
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
        kind == nik_EffectResource || kind == nik_Text || kind == nik_TextWithSize)
      continue;
    const UString name = UString(NamedImagePrefixes[kind]) + u"x";
    EXPECT_EQ(host->GetNamedImage(name), nullptr) << kind;
    qeltest::ScopedHook<TNamedImageGenerator> plugged(NamedImageGenerators[kind], record);
    EXPECT_NE(host->GetNamedImage(name), nullptr) << kind;
  }
  // The host fills the placeholder slot itself.
  EXPECT_NE(host->GetNamedImage(u"TextWithSize:320:240:Hello"), nullptr);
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

// The ink of a placeholder panel: the bounds of its light text inside the dark inner rectangle.
struct TInk {
  int32_t Left = INT32_MAX, Top = INT32_MAX, Right = -1, Bottom = -1;
  int32_t Width() const { return Right - Left + 1; }
  int32_t Height() const { return Bottom - Top + 1; }
};

TInk InkOf(SlideHostTest& test, TImage* image, int32_t inset) {
  TInk ink;
  const TBitmap* b = image->GetBitmap();
  for (int32_t y = inset; y < b->Height - inset; y++)
    for (int32_t x = inset; x < b->Width - inset; x++)
      if (test.PixelAt(image, x, y).R > 135) {
        ink.Left = std::min(ink.Left, x), ink.Right = std::max(ink.Right, x);
        ink.Top = std::min(ink.Top, y), ink.Bottom = std::max(ink.Bottom, y);
      }
  return ink;
}

// A panel of the asked size: light grey, a dark inner rectangle inset by 2 % of the height, and
// the text in light grey in its middle, as large as 90 % of the width and 20 % of the height let
// it be: a long text's width follows the panel's width, a short one's height the panel's height.
TEST_F(SlideHostTest, SizedTextPanelsScaleTheirTextToTheNarrowerLimit) {
  Ref<TImage> panel = host->GetNamedImage(u"TextWithSize:320:240:Hello");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Params.Name, u"Sized Text Zaglushka");
  ASSERT_EQ(panel->GetBitmap()->PixelFormat, pfR8G8B8);
  EXPECT_EQ(panel->GetBitmap()->Width, 320);
  EXPECT_EQ(panel->GetBitmap()->Height, 240);
  // round(240 x 0.02) = 5.
  for (auto [x, y, grey] : {std::tuple{0, 0, 170}, {4, 120, 170}, {319, 239, 170}, {5, 5, 100}, {314, 234, 100}})
    EXPECT_EQ(Pixel(panel.get(), x, y), (TFColorA{uint8_t(grey), uint8_t(grey), uint8_t(grey), 255})) << x << "," << y;

  const struct {
    const char16_t* text;
    int32_t w, h;
    bool wide;  // the width is the limit
  } cases[] = {
      {u"A long line of placeholder text, longer than any panel is wide", 320, 240, true},
      {u"A long line of placeholder text, longer than any panel is wide", 640, 240, true},
      {u"A long line of placeholder text, longer than any panel is wide", 640, 480, true},
      {u"Hi", 320, 240, false},
      {u"Hi", 640, 240, false},
      {u"Hi", 640, 480, false},
  };
  TInk first[2];
  for (const auto& c : cases) {
    const UString name = u"TextWithSize:" + IntToText(c.w) + u":" + IntToText(c.h) + u":" + c.text;
    Ref<TImage> p = host->GetNamedImage(name);
    ASSERT_NE(p, nullptr) << UToUtf8(name);
    const TInk ink = InkOf(*this, p.get(), int32_t(std::nearbyint(c.h * 0.02)));
    ASSERT_GT(ink.Width(), 0) << UToUtf8(name);
    // Centred: as much room left as right, above as below, within the letters' own bearings.
    EXPECT_NEAR(ink.Left, c.w - 1 - ink.Right, c.w / 20) << UToUtf8(name);
    EXPECT_NEAR(ink.Top, c.h - 1 - ink.Bottom, c.h / 8) << UToUtf8(name);
    EXPECT_LE(ink.Width(), c.w * 0.9) << UToUtf8(name);
    EXPECT_LE(ink.Height(), c.h * 0.2) << UToUtf8(name);
    if (c.wide) {
      EXPECT_GE(ink.Width(), c.w * 0.8) << UToUtf8(name);
    } else {
      EXPECT_GE(ink.Height(), c.h * 0.1) << UToUtf8(name);
      EXPECT_LT(ink.Width(), c.w * 0.5) << UToUtf8(name);
    }
    // The other side's size does not matter: the same ink for a panel as wide and twice as high
    // (long text), or as high and twice as wide (short text); twice the limiting side, twice the ink.
    TInk& base = first[c.wide ? 0 : 1];
    if (base.Right < 0) {
      base = ink;
      continue;
    }
    const double grow = c.wide ? double(c.w) / 320 : double(c.h) / 240;
    EXPECT_NEAR(ink.Width(), base.Width() * grow, 2 * grow) << UToUtf8(name);
    EXPECT_NEAR(ink.Height(), base.Height() * grow, 2 * grow) << UToUtf8(name);
  }
  // Sizes a show writes: none is an assertion; one beyond any picture answers nil unmade.
  EXPECT_THROW(host->GetNamedImage(u"TextWithSize:0:240:x"), EAssertionFailed);
  EXPECT_THROW(host->GetNamedImage(u"TextWithSize:320::x"), EAssertionFailed);
  EXPECT_EQ(host->GetNamedImage(u"TextWithSize:40000:240:x"), nullptr);
  EXPECT_EQ(host->GetNamedImage(u"TextWithSize:20000:20000:x"), nullptr);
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
