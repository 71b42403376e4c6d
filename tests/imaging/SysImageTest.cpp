/*
 * Checks how bitmap stores build, convert, cache and release the levels of a picture, and how an
 * image is made around an existing bitmap. GetBitmap takes a level, a wished pixel format and a
 * wished class, where null means no preference; LevelBitmapCount then tells how many variants the
 * level holds. Passing a raw pointer leaves the bitmap with the caller, while moving a Ref in
 * hands it over, and the lifetime tests rely on that difference. The last part runs the
 * orientation hooks, which turn level 0 before smaller levels are derived from it.
 */
#include "imaging/SysImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/BoundedJoin.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/SysBitmapUtils.h"

namespace qel {
namespace {

TPoint SizeOf(const TBitmap* b) { return {b->Width, b->Height}; }

// The pixel at (x, y) of a 24- or 32-bit system bitmap as bytes.
std::vector<uint8_t> PixelAt(const TSysBitmap* b, int32_t x, int32_t y) {
  const size_t bpp = size_t(b->BytesPerPixel());
  const uint8_t* p = b->Row8(y) + size_t(x) * bpp;
  return {p, p + bpp};
}

TEST(SysBitmapStore, LevelsHalveDownToOnePixel) {
  Ref<TSysBitmap> source = RandomBitmap(5, 3, pfR8G8B8, 1);
  auto store = MakeRef<TWrapperBitmapStore>(u"five by three", source.get());
  // Halving rounds up and stops at one pixel: 5 gives 3, then 2, then 1. Asking beyond the 1 x 1
  // level is allowed and gives 1 x 1 again.
  const TPoint sizes[] = {{5, 3}, {3, 2}, {2, 1}, {1, 1}, {1, 1}};
  for (int32_t level = 0; level < 5; ++level) {
    TBitmap* b = store->GetBitmap(level, nullptr, nullptr);
    EXPECT_EQ(SizeOf(b), sizes[level]) << level;
    EXPECT_EQ(b->PixelFormat, pfR8G8B8);
    EXPECT_TRUE(b->Is<TSysBitmap>());
  }
  // Each level is the 2:1 reduction of the one above.
  for (int32_t level = 1; level < 3; ++level) {
    auto* parent = static_cast<TSysBitmap*>(store->GetBitmap(level - 1, nullptr, nullptr));
    Ref<TSysBitmap> expected = CreateSysBitmap(sizes[level].X, sizes[level].Y, pfR8G8B8);
    HalveBitmap24(parent, expected.get());
    EXPECT_EQ(Pixels(static_cast<TSysBitmap*>(store->GetBitmap(level, nullptr, nullptr))), Pixels(expected.get()));
  }
  EXPECT_THAT(AssertionText([&] { store->GetBitmap(-1, nullptr, nullptr); }),
              ::testing::StartsWith("TSysBitmapStore.GetMipLevel - Index<0 (SysImage, line "));
}

// Transparent pixels lend no colour to the levels below: the reduction runs premultiplied.
TEST(SysBitmapStore, LevelsWithAlphaReduceColoursPremultiplied) {
  Ref<TSysBitmap> source = CreateSysBitmap(2, 2, pfA8R8G8B8);
  source->FillRect({0, 0, 2, 2}, 0x0000FF00u);  // transparent green
  // Reducing the plain colours would mix the hidden green into the result. Premultiplied, the
  // three transparent pixels count as zero, so red and alpha both come to 255 * 9 / 16 = 143.
  source->Row32(0)[0] = {0, 0, 255, 255};  // opaque red
  struct Case {
    TPixelFormat* Asked;
    TPixelFormat* Given;
    TFColorA Pixel;
  };
  // (0, 0) weighs 9/16 in the clamped kernel: alpha 143, colour red alone (143 premultiplied,
  // which the registry's unpremultiplying turns into 254).
  const Case cases[] = {{nullptr, pfA8R8G8B8, {0, 0, 254, 143}},
                        {pfA8R8G8B8, pfA8R8G8B8, {0, 0, 254, 143}},
                        {pfA8r8g8b8, pfA8r8g8b8, {0, 0, 143, 143}}};
  for (const Case& c : cases) {
    auto store = MakeRef<TWrapperBitmapStore>(u"alpha", source.get());
    auto* level = As<TSysBitmap>(store->GetBitmap(1, c.Asked, nullptr));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->PixelFormat, c.Given);
    EXPECT_EQ(level->Row32(0)[0], c.Pixel);
    // A count of one shows that the premultiplied working copy does not stay in the level beside
    // the bitmap that was handed out.
    EXPECT_EQ(store->LevelBitmapCount(1), 1);
  }
  // Level 0 itself is never replaced by a premultiplied copy.
  auto store = MakeRef<TWrapperBitmapStore>(u"alpha", source.get());
  store->GetBitmap(2, nullptr, nullptr);
  EXPECT_EQ(store->LevelBitmapCount(0), 1);
  // Premultiplying would have wiped the green of this alpha 0 pixel, so finding it intact proves
  // that the source was not converted in place.
  EXPECT_EQ(source->Row32(1)[1], (TFColorA{0, 255, 0, 0}));
}

TEST(SysBitmapStore, ClassWishesAreHonouredAndDirectBitmapsServedFromTheirViews) {
  auto direct = MakeRef<TDirectBitmap>(6, 4, pfR8G8B8);
  Ref<TImage> image = ImageFromBitmap(direct.get(), u"direct");
  TBitmapStore* store = image->Store.get();
  // Level 0 is held as a view on the direct bitmap. A wish for the direct class must return the
  // wrapped object itself, not a converted copy, hence the pointer comparison and the count that
  // stays at one.
  EXPECT_EQ(store->GetBitmap(0, nullptr, &TDirectBitmap::StaticClassInfo()), direct.get());
  EXPECT_EQ(store->GetBitmap(0, pfR8G8B8, &TDirectBitmap::StaticClassInfo()), direct.get());
  EXPECT_EQ(store->LevelBitmapCount(0), 1);
  TBitmap* level1 = store->GetBitmap(1, nullptr, &TSysDirectWrapper::StaticClassInfo());
  EXPECT_TRUE(level1->Is<TSysDirectWrapper>());
  EXPECT_EQ(SizeOf(level1), (TPoint{3, 2}));
}

TEST(SysBitmapStore, LevelBitmapsCarryTheStoresProgress) {
  Ref<TSysBitmap> source = RandomBitmap(8, 8, pfR8G8B8, 2);
  auto store = MakeRef<TWrapperBitmapStore>(u"progress", source.get());
  TProgressRecorder recorder(true);
  // The handler is set after the store was built and before any level is asked for. Level 0, a
  // reduced level and a converted variant must all carry it.
  store->Progress = recorder.Method();
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr)->OnProgress, store->Progress);
  EXPECT_EQ(store->GetBitmap(1, nullptr, nullptr)->OnProgress, store->Progress);
  EXPECT_EQ(store->GetBitmap(1, pfA8R8G8B8, nullptr)->OnProgress, store->Progress);
  // Making the smaller level has to report through the handler, not merely store it.
  EXPECT_FALSE(recorder.Seen.empty());
}

// Two threads asking one store for the same missing variant get the same bitmap, made once.
TEST(SysBitmapStoreThreaded, VariantsAreMadeOnceUnderConcurrentRequests) {
  // A race shows up only now and then, so each round starts with a fresh store in which the wanted
  // levels are still missing.
  for (int round = 0; round < 40; ++round) {
    Ref<TSysBitmap> source = RandomBitmap(64, 48, pfR8G8B8, uint32_t(round));
    auto store = MakeRef<TWrapperBitmapStore>(u"shared", source.get());
    std::atomic<int> ready{0};
    TBitmap* got[2] = {};
    TestThreads threads;
    for (int i = 0; i < 2; ++i)
      threads.Start([&, i] {
        ready.fetch_add(1);
        // Spinning until both threads have arrived makes the two requests overlap as closely as
        // possible; without it the first thread could finish before the second starts.
        while (ready.load() < 2) {
        }
        got[i] = store->GetBitmap(2, pfA8R8G8B8, &TSysBitmap::StaticClassInfo());
      });
    threads.JoinAll(20000);
    // The threads write separate array elements, and these are read only after the join, so the
    // array needs no lock.
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->PixelFormat, pfA8R8G8B8);
    EXPECT_EQ(store->LevelBitmapCount(2), 2);  // the level as made, and the one variant
    // Level 1 is needed on the way to level 2 by both requests, yet it must exist once and without
    // a converted variant.
    EXPECT_EQ(store->LevelBitmapCount(1), 1);
  }
}

TEST(WrapperBitmapStore, ReleasesOnlyABitmapItOwns) {
  // A store cannot exist without a bitmap, so the constructor asserts. ImageFromBitmap treats null
  // differently and returns no image.
  EXPECT_THAT(AssertionText([] { TWrapperBitmapStore store(u"nil", nullptr); }),
              ::testing::StartsWith("Assertion failed (SysImage, line "));
  Ref<TSysBitmap> kept = RandomBitmap(4, 4, pfR8G8B8, 3);
  const auto keptPixels = Pixels(kept.get());
  {
    auto store = MakeRef<TWrapperBitmapStore>(u"kept", kept.get());
    // These requests fill the store with a converted format, another class and a smaller level, so
    // its teardown has something to free besides the bitmap it does not own.
    store->GetBitmap(0, pfA8R8G8B8, nullptr);
    store->GetBitmap(0, nullptr, &TDirectBitmap::StaticClassInfo());
    store->GetBitmap(1, nullptr, nullptr);
  }
  // Only the test's own reference may be left: a higher count would mean that the store leaked
  // one, and changed pixels that a conversion wrote into the source.
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_EQ(Pixels(kept.get()), keptPixels);

  // The count is taken before the bitmap is created. Once it is moved into the store the test
  // holds no reference, so returning to this number requires the store to free the bitmap along
  // with its variants.
  const size_t live = LiveObjectCount();
  {
    Ref<TSysBitmap> owned = RandomBitmap(4, 4, pfR8G8B8, 4);
    auto store = MakeRef<TWrapperBitmapStore>(u"owned", std::move(owned));
    store->GetBitmap(0, pfA8R8G8B8, nullptr);
    store->GetBitmap(1, nullptr, nullptr);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(ImageFromBitmap, WrapsEveryKindOfBitmap) {
  EXPECT_FALSE(ImageFromBitmap(nullptr, u"nothing"));

  // A direct bitmap the caller keeps stays alive and unchanged after the image goes.
  auto direct = MakeRef<TDirectBitmap>(3, 3, pfA8R8G8B8);
  direct->FillRect({0, 0, 3, 3}, 0x80102030u);
  {
    Ref<TImage> image = ImageFromBitmap(direct.get(), u"kept");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Params.Name, u"kept");
    // The image must be the only holder of its store, otherwise the store and its levels would
    // outlive the image.
    EXPECT_EQ(image->Store->RefCount(), 1);
    auto* view = As<TSysDirectWrapper>(image->GetBitmap());
    ASSERT_NE(view, nullptr);
    // The image serves a system bitmap view whose Source is the caller's bitmap, so no pixels are
    // copied at this point.
    EXPECT_EQ(view->Source.get(), direct.get());
    image->Store->GetBitmap(1, nullptr, nullptr);
  }
  EXPECT_EQ(direct->RefCount(), 1);
  EXPECT_EQ(direct->ColorARows[2][2], (TFColorA{0x30, 0x20, 0x10, 0x80}));

  // Owned bitmaps, direct or system, go with the image.
  const size_t live = LiveObjectCount();
  {
    Ref<TImage> a = ImageFromBitmap(MakeRef<TDirectBitmap>(2, 2, pfR8G8B8), u"a");
    Ref<TSysBitmap> sys = RandomBitmap(2, 2, pfR8G8B8, 5);
    // The Ref is empty after the move, so the address is noted first. The image keeps the object
    // alive, and the match shows that a system bitmap is served as it is, without a wrapper.
    TSysBitmap* raw = sys.get();
    Ref<TImage> b = ImageFromBitmap(std::move(sys), u"b");
    EXPECT_EQ(b->GetBitmap(), raw);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

// ---- orientation hooks ------------------------------------------------------------------------

struct TOrientationCase {
  const char* Name;
  TLevelHook* Hook;
  bool Quarter;
  // The source position that target (x, y) shows, for a source of size (w, h).
  std::function<TPoint(int32_t x, int32_t y, int32_t w, int32_t h)> From;
};

// For the clockwise turn, a source of height h puts its top-left pixel at target (h - 1, 0): the
// formula gives (0, h - 1 - (h - 1)) = (0, 0). The counter-clockwise one finds it at (0, w - 1).
const TOrientationCase kOrientations[] = {
    {"180", &Rotate180Hook, false,
     [](int32_t x, int32_t y, int32_t w, int32_t h) { return TPoint{w - 1 - x, h - 1 - y}; }},
    {"90 clockwise", &Rotate90CWHook, true,
     [](int32_t x, int32_t y, int32_t, int32_t h) { return TPoint{y, h - 1 - x}; }},
    {"90 counter-clockwise", &Rotate90CCWHook, true,
     [](int32_t x, int32_t y, int32_t w, int32_t) { return TPoint{w - 1 - y, x}; }},
};

// Plays the show's orientation factory: one hook, and a swapped size for quarter turns.
struct TOrientationFactory {
  const TOrientationCase* Case;
  TLevelHook operator()(TImageParams& params) {
    // The size has to be swapped here, while the store is being set up, because Params.Size is
    // expected to be right before any bitmap has been asked for.
    if (Case->Quarter) std::swap(params.Size.X, params.Size.Y);
    return *Case->Hook;
  }
};

TEST(OrientationHooks, TurnLevelZeroAndSwapTheSizeForQuarterTurns) {
  struct Source {
    TPixelFormat* Format;
    TPixelFormat* Turned;
  };
  // B8G8R8 is not a layout the turns keep: its result is expected as R8G8B8, while the other two
  // formats come back unchanged.
  const Source sources[] = {{pfR8G8B8, pfR8G8B8}, {pfA8R8G8B8, pfA8R8G8B8}, {pfB8G8R8, pfR8G8B8}};
  uint32_t seed = 20;
  for (const TOrientationCase& c : kOrientations)
    for (const Source& s : sources) {
      SCOPED_TRACE(std::string(c.Name) + " " + std::string(s.Format->Name.View()));
      Ref<TSysBitmap> original = RandomBitmap(5, 3, s.Format, ++seed);
      const auto originalPixels = Pixels(original.get());
      // Only the factory's address is handed on, so it is declared before the store and therefore
      // outlives it.
      TOrientationFactory factory{&c};
      auto store = MakeRef<TWrapperBitmapStore>(u"photo.jpg", original.get(),
                                                TLevelHookFactory::Callable(&factory));
      EXPECT_EQ(store->Params.Size, c.Quarter ? (TPoint{3, 5}) : (TPoint{5, 3}));

      auto* turned = As<TSysBitmap>(store->GetBitmap(0, nullptr, nullptr));
      ASSERT_NE(turned, nullptr);
      EXPECT_NE(turned, original.get());
      EXPECT_EQ(turned->PixelFormat, s.Turned);
      EXPECT_EQ(SizeOf(turned), store->Params.Size);
      // An unturned copy in the result's format removes the format change from the comparison, so
      // a mismatch below can only come from the position of a pixel.
      Ref<TBitmap> plain = TBitmap::CreateCopy(original.get(), s.Turned, &TSysBitmap::StaticClassInfo(), {});
      auto* expected = static_cast<TSysBitmap*>(plain.get());
      for (int32_t y = 0; y < turned->Height; ++y)
        for (int32_t x = 0; x < turned->Width; ++x) {
          const TPoint from = c.From(x, y, 5, 3);
          ASSERT_EQ(PixelAt(turned, x, y), PixelAt(expected, from.X, from.Y)) << x << "," << y;
        }
      // The picture the store does not own is never turned in place; deeper levels follow.
      EXPECT_EQ(Pixels(original.get()), originalPixels);
      // Level 1 must be reduced from the turned picture: 3 x 5 gives 2 x 3, whereas halving the
      // original 5 x 3 would give 3 x 2.
      EXPECT_EQ(SizeOf(store->GetBitmap(1, nullptr, nullptr)), c.Quarter ? (TPoint{2, 3}) : (TPoint{3, 2}));
    }
}

}  // namespace
}  // namespace qel
