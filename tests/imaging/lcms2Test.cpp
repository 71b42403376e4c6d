/*
 * Checks ICC colour conversion of bitmaps by comparing it byte for byte with a reference transform
 * that lcms builds directly from the same two profiles. Random bitmaps come from fixed seeds, so
 * equal seed, size and format give equal pixels, and a test can make a second copy instead of
 * saving one. Further tests cover the flag bits, opening a profile from a byte range, and the
 * shared lcms table and transform cache. That cache outlives a single test, so counting transforms
 * depends on which profile pairs the other tests use.
 */
#include "imaging/lcms2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/BoundedJoin.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/IccReference.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvICCColorProfile.h"

namespace qel {
namespace {

using iccref::LcmsTransform;

TByteString SRGBData() { return DefaultSRGBProfile()->Data; }
TByteString AdobeData() { return AdobeRGBProfile()->Data; }
TByteString FunkyData() { return FunkyRGBProfile()->Data; }

// What TransformBitmapIcc should give for the whole bitmap: each row through the reference.
std::vector<uint8_t> ReferencePixels(const TSysBitmap* b, const TByteString& source, const TByteString& dest,
                                     cmsUInt32Number layout) {
  // The reference takes the source profile first, while TransformBitmapIcc takes the destination
  // profile first; swapping them here would compare against the opposite conversion.
  LcmsTransform t(source, dest, layout);
  EXPECT_TRUE(t.Valid());
  std::vector<uint8_t> all = Pixels(b);
  const size_t rowBytes = size_t(b->Width) * size_t(b->BytesPerPixel());
  for (int32_t y = 0; y < b->Height; ++y) t.Run(&all[size_t(y) * rowBytes], &all[size_t(y) * rowBytes], b->Width);
  return all;
}

TEST(IccTransformFlags, CombineAsDocumented) {
  struct Case {
    bool Bpc;
    int32_t Precalc;
    bool Null;
    uint32_t Flags;
  };
  // The flags are separate bits joined by OR, so {true, 3, true} gives 0x2000 | 0x800 | 0x200 =
  // 0x2A00. Precalc is a choice and not a bit mask: 3 gives 0x800, not 0x100 | 0x400, and values
  // outside 1 to 3 add nothing.
  const Case cases[] = {{false, 0, false, 0},        {true, 0, false, 0x2000}, {false, 0, true, 0x200},
                        {false, 1, false, 0x100},    {false, 2, false, 0x400}, {false, 3, false, 0x800},
                        {true, 3, true, 0x2A00},     {false, 4, false, 0},     {false, -1, false, 0}};
  for (const Case& c : cases) EXPECT_EQ(IccTransformFlags(c.Bpc, c.Precalc, c.Null), c.Flags) << c.Precalc;
}

TEST(OpenProfileRange, ClampsTheRangeToTheData) {
  Ref<TLcmsDll> lcms = GetLcms();
  ASSERT_TRUE(lcms->Loaded());
  const TByteString data = SRGBData();
  const int32_t n = data.Length();
  struct Case {
    int64_t Start, Count;
    bool Opens;
  };
  // A start below zero becomes 0 and a count past the end is cut, so (-5, n) and (0, 4n) still
  // open. The refused ranges have no bytes left, as (n, 10), or hold no whole profile: (1, n)
  // loses the first byte, which shifts the header, and 100 bytes are fewer than the 128 of an ICC
  // header.
  const Case cases[] = {{0, n, true}, {-5, n, true}, {0, int64_t(n) * 4, true}, {0, 0, false},
                        {n, 10, false}, {int64_t(n) + 7, 10, false}, {1, n, false}, {0, 100, false}};
  for (const Case& c : cases) {
    cmsHPROFILE h = OpenProfileRange(lcms.get(), data, c.Start, c.Count);
    EXPECT_EQ(h != nullptr, c.Opens) << c.Start << " " << c.Count;
    if (h) lcms->CloseProfile(h);
  }
  EXPECT_EQ(OpenProfileRange(nullptr, data, 0, n), nullptr);
}

TEST(GetLcms, ReloadReplacesTheTableWhileHoldersKeepTheirs) {
  Ref<TLcmsDll> first = GetLcms();
  EXPECT_EQ(GetLcms().get(), first.get());
  // The first table stays held while the new one is made, so the two cannot share an address and
  // the inequality below proves a new object.
  Ref<TLcmsDll> second = GetLcms(true);
  EXPECT_NE(second.get(), first.get());
  EXPECT_TRUE(first->Loaded());
  EXPECT_TRUE(second->Loaded());
}

// Every qualifying layout, between built-in and installed profiles, agrees byte for byte with a
// transform built straight through lcms; a fourth byte stays as it was.
TEST(TransformBitmapIcc, MatchesLcmsOnRandomPixels) {
  const TByteString systemSRGB = iccref::ReadProfileFile(iccref::kSystemSRGB);
  const TByteString systemAdobe = iccref::ReadProfileFile(iccref::kSystemAdobeRGB);
  ASSERT_FALSE(systemSRGB.IsEmpty());
  ASSERT_FALSE(systemAdobe.IsEmpty());
  struct Case {
    const char* Name;
    TByteString Source, Dest;
    TPixelFormat* Format;
    cmsUInt32Number Layout;
  };
  // Pixel formats are named from the high byte down and lcms layouts in memory order, so pfR8G8B8
  // goes with TYPE_BGR_8 and pfA8B8G8R8 with TYPE_RGBA_8. A new case needs the reversed name, or
  // red and blue change places in the reference.
  const Case cases[] = {
      {"Adobe to sRGB, R8G8B8", AdobeData(), SRGBData(), pfR8G8B8, TYPE_BGR_8},
      {"installed Adobe to installed sRGB", systemAdobe, systemSRGB, pfR8G8B8, TYPE_BGR_8},
      {"sRGB to Funky, A8R8G8B8", SRGBData(), FunkyData(), pfA8R8G8B8, TYPE_BGRA_8},
      {"installed Adobe to built-in sRGB, B8G8R8", systemAdobe, SRGBData(), pfB8G8R8, TYPE_RGB_8},
      {"sRGB to Adobe, A8B8G8R8", SRGBData(), AdobeData(), pfA8B8G8R8, TYPE_RGBA_8},
      {"Adobe to sRGB, premultiplied A8r8g8b8", AdobeData(), SRGBData(), pfA8r8g8b8, TYPE_BGRA_8_PREMUL},
  };
  uint32_t seed = 7;
  for (const Case& c : cases) {
    Ref<TSysBitmap> b = RandomBitmap(37, 23, c.Format, ++seed);
    const std::vector<uint8_t> expected = ReferencePixels(b.get(), c.Source, c.Dest, c.Layout);
    const std::vector<uint8_t> before = Pixels(b.get());
    EXPECT_TRUE(TransformBitmapIcc(b.get(), b.get(), b->BoundsRect(), {0, 0}, c.Dest, c.Source, 0)) << c.Name;
    const std::vector<uint8_t> after = Pixels(b.get());
    EXPECT_EQ(after, expected) << c.Name;
    // Keeps a conversion that does nothing from passing against a reference that does nothing.
    EXPECT_NE(after, before) << c.Name;
    if (c.Format->BytesPerPixel == 4) {
      for (size_t i = 3; i < after.size(); i += 4) ASSERT_EQ(after[i], before[i]) << c.Name << " alpha " << i;
    }
  }
}

// A block of one bitmap into a clipped place of another: only the destination block changes.
TEST(TransformBitmapIcc, TransformsOnlyTheClippedBlock) {
  Ref<TSysBitmap> source = RandomBitmap(10, 8, pfR8G8B8, 1);
  Ref<TSysBitmap> dest = RandomBitmap(6, 5, pfR8G8B8, 2);
  const std::vector<uint8_t> destBefore = Pixels(dest.get());
  // (3, 2) .. (9, 7) of dest cut to (3, 2) .. (6, 5); the source moves from (1, 1) alike.
  ASSERT_TRUE(TransformBitmapIcc(dest.get(), source.get(), {3, 2, 9, 7}, {1, 1}, SRGBData(), AdobeData(), 0));
  LcmsTransform t(AdobeData(), SRGBData(), TYPE_BGR_8);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const TFColor got = dest->Row24(y)[x];
      TFColor want;
      // Inside the block the source pixel is (x - 3 + 1, y - 2 + 1): dest (3, 2) comes from source
      // (1, 1) and dest (5, 4) from (3, 3). Elsewhere the saved pixel must remain; for (2, 1) it
      // starts at byte (1 * 6 + 2) * 3 = 24.
      if (x >= 3 && y >= 2)
        t.Run(reinterpret_cast<const uint8_t*>(&source->Row24(y - 1)[x - 2]), reinterpret_cast<uint8_t*>(&want), 1);
      else
        std::memcpy(&want, &destBefore[size_t(y * 6 + x) * 3], 3);
      EXPECT_EQ(got, want) << x << "," << y;
    }
  EXPECT_FALSE(TransformBitmapIcc(dest.get(), source.get(), {6, 0, 9, 3}, {0, 0}, SRGBData(), AdobeData(), 0));
}

// Moving a block down and right within one bitmap reads every source pixel before it is
// overwritten, with and without a transform.
TEST(TransformBitmapIcc, OverlappingMoveWithinOneBitmapReadsTheOriginal) {
  for (bool transform : {true, false}) {
    // Equal seeds give three equal bitmaps. The expected result is drawn from a separate original,
    // so no overlap can disturb it. Within b, pixel (2, 1) is written from (0, 0) but is also the
    // source of (4, 2), so a plain top-down, left-to-right copy would spread wrong values.
    Ref<TSysBitmap> b = RandomBitmap(9, 9, pfA8R8G8B8, 3);
    Ref<TSysBitmap> original = RandomBitmap(9, 9, pfA8R8G8B8, 3);
    Ref<TSysBitmap> expected = RandomBitmap(9, 9, pfA8R8G8B8, 3);
    // Without a destination profile the call only copies the block and returns false, which is why
    // its answer is compared with transform below.
    const TByteString dest = transform ? FunkyData() : TByteString();
    if (transform)
      ASSERT_TRUE(TransformBitmapIcc(expected.get(), original.get(), {2, 1, 9, 8}, {0, 0}, dest, SRGBData(), 0));
    else
      expected->CopyRect({2, 1, 9, 8}, original.get(), {0, 0}, 0);
    EXPECT_EQ(TransformBitmapIcc(b.get(), b.get(), {2, 1, 9, 8}, {0, 0}, dest, SRGBData(), 0), transform);
    EXPECT_EQ(Pixels(b.get()), Pixels(expected.get())) << transform;
  }
}

TEST(TransformBitmapIcc, RefusesWhatItCannotTransform) {
  Ref<TSysBitmap> a = RandomBitmap(4, 4, pfA8R8G8B8, 4);
  Ref<TSysBitmap> rgb = RandomBitmap(4, 4, pfR8G8B8, 5);
  Ref<TSysBitmap> wide = RandomBitmap(4, 4, pfR5G6B5, 6);
  const auto aBefore = Pixels(a.get()), rgbBefore = Pixels(rgb.get()), wideBefore = Pixels(wide.get());
  // Different formats, or a format lcms is not given: false and nothing changed.
  EXPECT_FALSE(TransformBitmapIcc(a.get(), rgb.get(), a->BoundsRect(), {0, 0}, SRGBData(), AdobeData(), 0));
  EXPECT_FALSE(TransformBitmapIcc(rgb.get(), a.get(), rgb->BoundsRect(), {0, 0}, SRGBData(), AdobeData(), 0));
  EXPECT_FALSE(TransformBitmapIcc(wide.get(), wide.get(), wide->BoundsRect(), {0, 0}, SRGBData(), AdobeData(), 0));
  EXPECT_FALSE(TransformBitmapIcc(nullptr, rgb.get(), rgb->BoundsRect(), {0, 0}, SRGBData(), AdobeData(), 0));
  EXPECT_EQ(Pixels(a.get()), aBefore);
  EXPECT_EQ(Pixels(rgb.get()), rgbBefore);
  EXPECT_EQ(Pixels(wide.get()), wideBefore);

  // An empty or unreadable profile: the pixels are copied unchanged, and the answer is false.
  const TByteString garbage(std::string_view("not a profile at all, just some bytes of text"));
  // Here false goes with a full copy, unlike the refusals above, where nothing is written, so the
  // answer alone does not tell the two apart. Each bad profile is tried as destination and then as
  // source.
  for (const TByteString& bad : {TByteString(), garbage}) {
    Ref<TSysBitmap> source = RandomBitmap(4, 4, pfR8G8B8, 7);
    Ref<TSysBitmap> dest = RandomBitmap(4, 4, pfR8G8B8, 8);
    EXPECT_FALSE(TransformBitmapIcc(dest.get(), source.get(), dest->BoundsRect(), {0, 0}, bad, SRGBData(), 0));
    EXPECT_EQ(Pixels(dest.get()), Pixels(source.get()));
    EXPECT_FALSE(TransformBitmapIcc(dest.get(), dest.get(), dest->BoundsRect(), {0, 0}, SRGBData(), bad, 0));
    EXPECT_EQ(Pixels(dest.get()), Pixels(source.get()));
  }
}

// One lcms transform per pair of profile contents, however many profile objects and transform
// objects carry them.
TEST(TransformBitmapIcc, BuildsOneLcmsTransformPerProfilePair) {
  const TByteString systemAdobe = iccref::ReadProfileFile(iccref::kSystemAdobeRGB);
  ASSERT_FALSE(systemAdobe.IsEmpty());
  // A pair no other test uses, so that the cache starts without it.
  const int64_t before = IccTransformsBuilt();
  for (int i = 0; i < 3; ++i) {
    // Each round makes new profile objects with the same bytes, so a cache keyed on object
    // identity would build three transforms.
    Ref<TColorProfile> source = CreateColorProfileCopy(FunkyData().Span(), u"funky copy");
    Ref<TColorProfile> dest = CreateColorProfileCopy(systemAdobe.Span(), u"adobe copy");
    Ref<TColorTransform> t = ICCTransformFactory(source.get(), dest.get());
    Ref<TSysBitmap> b = RandomBitmap(5, 5, pfR8G8B8, 9);
    t->Apply(b.get());
  }
  EXPECT_EQ(IccTransformsBuilt() - before, 1);
}

// Threads share the cached transform: each gets what a transform of its own would give.
TEST(TransformBitmapIccThreaded, ConcurrentTransformsAgreeWithTheReference) {
  const TByteString systemSRGB = iccref::ReadProfileFile(iccref::kSystemSRGB);
  Ref<TSysBitmap> model = RandomBitmap(64, 64, pfR8G8B8, 10);
  const std::vector<uint8_t> expected = ReferencePixels(model.get(), AdobeData(), systemSRGB, TYPE_BGR_8);
  // Sized before the threads start, so no slot moves; each thread writes only its own slot, and no
  // lock is needed.
  std::vector<std::vector<uint8_t>> results(4);
  TestThreads threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.Start([&, i] {
      for (int round = 0; round < 20; ++round) {
        Ref<TSysBitmap> b = RandomBitmap(64, 64, pfR8G8B8, 10);
        TransformBitmapIcc(b.get(), b.get(), b->BoundsRect(), {0, 0}, systemSRGB, AdobeData(), 0);
        results[i] = Pixels(b.get());
        // A mismatch ends the thread with the wrong pixels left in its slot, so a later good round
        // cannot hide them from the comparison after the join.
        if (results[i] != expected) return;
      }
    });
  threads.JoinAll();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace qel
