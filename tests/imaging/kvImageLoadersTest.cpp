#include "imaging/kvImageLoaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/SysMusIcoLoader.h"
#include "imaging/kvBitmap.h"

namespace qel {
namespace {

// Registrations a test adds are dropped again when it ends, whatever it registered.
class ImageLoaderRegistry : public ::testing::Test {
 public:
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }

 protected:
  void SetUp() override {
    base_ = ImageLoaders().size();
    Calls().clear();
  }
  void TearDown() override { TruncateImageLoaders(base_); }
  size_t base_ = 0;
};

Ref<TBitmapStore> MakeStore(const UString& name) {
  auto bitmap = MakeRef<TDirectBitmap>(2, 2, GetPixelFormat(u"R8G8B8"));
  return MakeRef<TWrapperBitmapStore>(name, std::move(bitmap));
}

// Reads one byte before declining, so a loader that forgets to put the stream back shows.
Ref<TBitmapStore> DeclineA(TStream* s, const UString&, const TLevelHookFactory&) {
  ImageLoaderRegistry::Calls().push_back("A");
  int64_t at = s->GetPosition();
  s->ReadByte();
  s->SetPosition(at);
  return nullptr;
}
Ref<TBitmapStore> AcceptB(TStream*, const UString& name, const TLevelHookFactory&) {
  ImageLoaderRegistry::Calls().push_back("B");
  return MakeStore(name);
}
Ref<TBitmapStore> AcceptC(TStream*, const UString& name, const TLevelHookFactory&) {
  ImageLoaderRegistry::Calls().push_back("C");
  return MakeStore(name);
}
Ref<TBitmapStore> Throws(TStream*, const UString&, const TLevelHookFactory&) {
  ImageLoaderRegistry::Calls().push_back("T");
  throw TCommonException(u"damaged");
}

const char kPng[] = "\x89PNG\r\n\x1a\n....";

TEST_F(ImageLoaderRegistry, ExtensionsAreNormalised) {
  struct Case {
    UString in, out;
  } cases[] = {{u"gif", u".gif"}, {u"*.gif", u".gif"}, {u"  *gif", u".gif"}, {u".gif", u".gif"},
               {u"GIF", u".GIF"}, {u"", u""},         {u"   ", u""},      {u".gif|framesatlas", u".gif|framesatlas"}};
  for (const Case& c : cases) EXPECT_EQ(NormaliseImageExtension(c.in), c.out) << UToUtf8(c.in);
}

TEST_F(ImageLoaderRegistry, ExtensionIsTakenAfterTheLastDotUnlessABackslashFollows) {
  EXPECT_EQ(ImageLoaderExtension(u"a\\b.c\\photo.JPG"), u".JPG");
  EXPECT_EQ(ImageLoaderExtension(u"a.b\\photo"), u"");
  EXPECT_EQ(ImageLoaderExtension(u"a.b/photo"), u".b/photo");
  EXPECT_EQ(ImageLoaderExtension(u""), u"");
  EXPECT_EQ(ImageLoaderExtension(u"anim.gif|framesatlas"), u".gif|framesatlas");
}

TEST_F(ImageLoaderRegistry, LoadersAreTriedInOrderAndMatchedWithoutCase) {
  RegisterImageLoader(DeclineA, {u"xyz", u"*qq"});
  RegisterImageLoader(AcceptB, {u".XYZ"});
  auto stream = MakeRef<TStringStream>(std::string("abc"));
  Ref<TBitmapStore> store = LoadBitmapStore(stream.get(), u"pic.Xyz", {});
  ASSERT_TRUE(store);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(stream->GetPosition(), 0);

  // A name the loaders don't list is offered to no one; a name without one to everyone.
  Calls().clear();
  EXPECT_FALSE(LoadBitmapStore(stream.get(), u"pic.other", {}));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(LoadBitmapStore(stream.get(), u"noextension", {}));
  EXPECT_GE(Calls().size(), 2u);
}

TEST_F(ImageLoaderRegistry, PngUnderABmpNameReachesThePngLoadersInAnyCase) {
  RegisterImageLoader(AcceptB, {u"png"});
  auto stream = MakeRef<TStringStream>(std::string(kPng, sizeof kPng - 1));
  for (const char16_t* name : {u"photo.bmp", u"photo.BMP"}) {
    Calls().clear();
    EXPECT_TRUE(LoadBitmapStore(stream.get(), name, {})) << UToUtf8(name);
    EXPECT_EQ(Calls(), std::vector<std::string>{"B"});
    EXPECT_EQ(stream->GetPosition(), 0);
  }
  // Other data under a BMP name stays with the BMP loaders.
  auto other = MakeRef<TStringStream>(std::string("BM......"));
  Calls().clear();
  EXPECT_FALSE(LoadBitmapStore(other.get(), u"photo.BMP", {}));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ImageLoaderRegistry, OwnedStreamIsReleasedWhenNoLoaderAccepts) {
  RegisterImageLoader(DeclineA, {u"zz"});
  auto stream = MakeRef<TStringStream>(std::string("abc"));
  TRefObject::AddRef(stream.get());
  int32_t before = stream->RefCount();
  EXPECT_FALSE(LoadImageEx(Ref<TStream>::Adopt(stream.get()), u"a.zz"));
  EXPECT_EQ(stream->RefCount(), before - 1);
}

TEST_F(ImageLoaderRegistry, AStreamHandedOverOutlivesTheWalk) {
  RegisterImageLoader(AcceptC, {u"zz"});
  auto stream = MakeRef<TStringStream>(std::string("abc"));
  Ref<TImage> image = LoadImageEx(std::move(stream), u"a.zz");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Store->RefCount(), 1);
  EXPECT_EQ(image->Params.Name, u"a.zz");
}

TEST_F(ImageLoaderRegistry, ExceptionsPassLoadImageButNotTheStringEntry) {
  RegisterImageLoader(Throws, {u"zz"});
  auto stream = MakeRef<TStringStream>(std::string("abc"));
  EXPECT_THROW(LoadImage(stream.get(), u"a.zz"), TCommonException);
  EXPECT_FALSE(LoadImageFromString("abc", u"a.zz"));
}

TEST_F(ImageLoaderRegistry, PngSignatureCheckPutsTheStreamBack) {
  auto png = MakeRef<TStringStream>(std::string(kPng, sizeof kPng - 1));
  EXPECT_TRUE(IsPngStream(png.get()));
  EXPECT_EQ(png->GetPosition(), 0);
  auto shortStream = MakeRef<TStringStream>(std::string("\x89PN"));
  shortStream->SetPosition(1);
  EXPECT_FALSE(IsPngStream(shortStream.get()));
  EXPECT_EQ(shortStream->GetPosition(), 1);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Every loader the start-up registered, offered data none of them takes: each one declines, and
// the stream is the caller's still, with the reference count and the position it had. The heads
// look like the formats' own so that each loader reads some way in before it gives up.
TEST(ImageLoaderRefusal, ARefusedStreamStaysTheCallersAtItsPosition) {
  const std::string heads[] = {
      std::string(),
      std::string("not a picture at all, only words"),
      std::string("\x89PNG\r\n", 6),
      std::string("\xFF\xD8\xFF", 3),
      std::string("GIF89a\x01"),
      std::string("BM\x10\x00"),
      std::string("\0\0\1\0\1\0", 6),
  };
  ASSERT_FALSE(ImageLoaders().empty());
  for (size_t i = 0; i < ImageLoaders().size(); ++i) {
    const TImageLoader& loader = ImageLoaders()[i];
    for (const std::string& head : heads) {
      SCOPED_TRACE("loader " + std::to_string(i) + ", head of " + std::to_string(head.size()) + " bytes");
      auto stream = MakeRef<TStringStream>("pre" + head);
      stream->SetPosition(3);
      EXPECT_FALSE(loader.Load(stream.get(), u"refused.dat", {}));
      EXPECT_EQ(stream->GetPosition(), 3);
      EXPECT_EQ(stream->RefCount(), 1);
      // The registry walk under each name the loader serves leaves it the same way.
      for (const UString& extension : loader.Extensions) {
        if (extension.find(u'|') != UString::npos) continue;
        bool music = false;
        for (const char16_t* m : kMusicIconExtensions) music |= extension == u"." + UString(m);
        if (music) continue;  // a music name is a picture of its own, whatever the bytes
        EXPECT_FALSE(LoadBitmapStore(stream.get(), u"refused" + extension, {}));
        EXPECT_EQ(stream->GetPosition(), 3);
        EXPECT_EQ(stream->RefCount(), 1);
      }
    }
  }
}

}  // namespace
}  // namespace qel
