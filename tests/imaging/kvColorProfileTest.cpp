/*
 * Pins down the colour profile code by using lcms as an outside reference: profile bytes are
 * opened with lcms to read their tags, and converted colours are compared with what an lcms
 * transform gives. Other tests check object identity, reference counts and shared buffers, because
 * callers are handed process-wide objects. The output profile, the built-in profiles and the
 * transform factory are shared state, so a test that changes the output profile declares a reset
 * object first, and lattices are filled by hand on private copies.
 */
#include "imaging/kvColorProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/BoundedJoin.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/IccReference.h"
#include "imaging/kvICCColorProfile.h"
#include "imaging/lcms2.h"
#include "common/ScopedHook.h"

namespace qel {
namespace {

using iccref::LcmsTransform;

// Opens a profile's bytes in lcms for the duration of a test.
class OpenedProfile {
 public:
  // lcms returns a null handle for bytes it cannot read as a profile, so a test checks get()
  // before relying on the rest.
  explicit OpenedProfile(const TByteString& data)
      : h_(cmsOpenProfileFromMem(data.Data(), cmsUInt32Number(data.Length()))) {}
  ~OpenedProfile() {
    if (h_) cmsCloseProfile(h_);
  }
  cmsHPROFILE get() const { return h_; }
  // The buffer starts zeroed, so a profile without a readable description yields an empty string
  // and not stray bytes.
  std::string Description() const {
    char text[256] = {};
    cmsGetProfileInfoASCII(h_, cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
  }
  // The tag must be present, because the pointer from cmsReadTag is dereferenced directly. The
  // value is copied out since lcms owns the tag's memory and frees it with the profile.
  cmsCIEXYZ Colorant(cmsTagSignature sig) const { return *static_cast<const cmsCIEXYZ*>(cmsReadTag(h_, sig)); }
  // The red curve stands for the profile here. The pointer belongs to the open profile and dies
  // with this object.
  const cmsToneCurve* Curve() const { return static_cast<const cmsToneCurve*>(cmsReadTag(h_, cmsSigRedTRCTag)); }

 private:
  cmsHPROFILE h_;
};

// Puts the output profile back when a test that sets it ends.
struct OutputProfileReset {
  // Setting nil makes the getter fall back to sRGB. Being a destructor, it also runs when a failed
  // ASSERT leaves the test early, so later tests do not inherit a foreign output profile.
  ~OutputProfileReset() { SetOutputColorProfile(nullptr); }
};

TEST(BuiltinProfiles, AreDisplayProfilesOfTheirVersionsDescriptionsAndCurves) {
  struct Case {
    TColorProfile* Profile;
    const char16_t* Name;
    double Version;
    const char* Description;
    cmsUInt32Number CurvePoints;  // 0: a single gamma value
  };
  const Case cases[] = {{DefaultSRGBProfile(), u"sRGB", 2.1, "sRGB IEC61966-2.1", 1024},
                        {AdobeRGBProfile(), u"AdobeRGB", 2.1, "Adobe RGB (1998)", 0},
                        {FunkyRGBProfile(), u"FunkyRGB", 2.4, "FunkyRGB", 129}};
  for (const Case& c : cases) {
    ASSERT_NE(c.Profile, nullptr);
    EXPECT_EQ(c.Profile->Name, c.Name);
    OpenedProfile p(c.Profile->Data);
    ASSERT_NE(p.get(), nullptr) << c.Description;
    EXPECT_NEAR(cmsGetProfileVersion(p.get()), c.Version, 1e-9) << c.Description;
    EXPECT_EQ(cmsGetDeviceClass(p.get()), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(p.get()), cmsSigRgbData);
    EXPECT_EQ(p.Description(), c.Description);
    ASSERT_NE(p.Curve(), nullptr);
    // A table curve is checked by its number of entries, a single gamma by its parameter, since
    // lcms presents the latter as a parametric curve.
    if (c.CurvePoints) {
      EXPECT_EQ(cmsGetToneCurveEstimatedTableEntries(p.Curve()), c.CurvePoints) << c.Description;
    } else {
      // Type 1 is the plain power curve, whose first parameter is the gamma. ICC stores a lone
      // gamma in 8.8 fixed point, so 563/256 = 2.19921875 is exact and needs no tolerance.
      EXPECT_EQ(cmsGetToneCurveParametricType(p.Curve()), 1);
      EXPECT_DOUBLE_EQ(cmsGetToneCurveParams(p.Curve())[0], 563.0 / 256.0);
    }
  }
  // The white points: D65 for the version 2.1 profiles, D50 for FunkyRGB.
  OpenedProfile srgb(DefaultSRGBProfile()->Data);
  // Z tells the two whites apart best: about 1.089 for D65 against about 0.825 for D50.
  const auto* srgbWhite = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), cmsSigMediaWhitePointTag));
  ASSERT_NE(srgbWhite, nullptr);
  EXPECT_NEAR(srgbWhite->X, 0.9505, 0.001);
  EXPECT_NEAR(srgbWhite->Z, 1.089, 0.001);
}

// Each pair names a FunkyRGB colorant and the sRGB colorant it must equal: red holds sRGB's green,
// green its blue and blue its red. The tolerance of 2e-4 is about 13 steps of the 1/65536
// fixed-point unit in which ICC stores XYZ values.
TEST(BuiltinProfiles, FunkyColorantsAreTheSRGBColorantsRotated) {
  OpenedProfile srgb(DefaultSRGBProfile()->Data), funky(FunkyRGBProfile()->Data);
  const std::pair<cmsTagSignature, cmsTagSignature> pairs[] = {{cmsSigRedColorantTag, cmsSigGreenColorantTag},
                                                               {cmsSigGreenColorantTag, cmsSigBlueColorantTag},
                                                               {cmsSigBlueColorantTag, cmsSigRedColorantTag}};
  for (auto [funkySig, srgbSig] : pairs) {
    const cmsCIEXYZ f = funky.Colorant(funkySig), s = srgb.Colorant(srgbSig);
    EXPECT_NEAR(f.X, s.X, 2e-4);
    EXPECT_NEAR(f.Y, s.Y, 2e-4);
    EXPECT_NEAR(f.Z, s.Z, 2e-4);
  }
}

// Detection needs the complete text inside the window. It is 17 bytes long, so at 495 it ends
// exactly at byte 512 and is found, while at 496 its last character falls outside and an ordinary
// profile with the given name results.
TEST(CreateColorProfile, FindsTheStandardSRGBTextOnlyInTheFirst512Bytes) {
  auto bytesWithTextAt = [](size_t pos) {
    std::string bytes(1024, 'x');
    bytes.replace(pos, 17, "sRGB IEC61966-2.1");
    return TByteString(std::string_view(bytes));
  };
  struct Case {
    size_t Pos;
    bool IsDefault;
  };
  for (const Case& c : {Case{100, true}, Case{495, true}, Case{496, false}, Case{600, false}}) {
    Ref<TColorProfile> p = CreateColorProfile(bytesWithTextAt(c.Pos), u"picture.jpg");
    ASSERT_TRUE(p);
    EXPECT_EQ(p.get() == DefaultSRGBProfile(), c.IsDefault) << c.Pos;
    if (!c.IsDefault) {
      EXPECT_EQ(p->Name, u"picture.jpg");
    }
  }
  // Empty data gives nil, not a profile without bytes.
  EXPECT_FALSE(CreateColorProfile(TByteString(), u"empty"));

  // The new profile shares the bytes; the copying form copies them and never detects.
  const TByteString data = bytesWithTextAt(600);
  // Comparing the data pointers, not the contents, is what proves that the buffer is shared.
  EXPECT_EQ(CreateColorProfile(data, u"a")->Data.Data(), data.Data());
  // Text at position 0 would be recognised by CreateColorProfile, so getting a separate object
  // below shows that the copying form skips detection.
  const TByteString standard = bytesWithTextAt(0);
  Ref<TColorProfile> copy = CreateColorProfileCopy(standard.Span(), u"copy");
  EXPECT_NE(copy.get(), DefaultSRGBProfile());
  EXPECT_NE(copy->Data.Data(), standard.Data());
  EXPECT_EQ(copy->Data, standard);
}

TEST(CreateColorProfile, DefaultSRGBComesWithAReference) {
  TColorProfile* srgb = DefaultSRGBProfile();
  // The count is taken as a baseline because other holders of the built-in profile may exist.
  const int32_t refs = srgb->RefCount();
  {
    // The bytes are recognised as standard sRGB, so the shared object comes back and the name
    // "again" plays no part. The returned reference must be counted, or releasing it at the end of
    // the block would take away someone else's.
    Ref<TColorProfile> p = CreateColorProfile(srgb->Data, u"again");
    EXPECT_EQ(p.get(), srgb);
    EXPECT_EQ(srgb->RefCount(), refs + 1);
  }
  EXPECT_EQ(srgb->RefCount(), refs);
}

TEST(OutputColorProfile, DefaultsToSRGBAndHoldsOneReference) {
  OutputProfileReset reset;
  EXPECT_EQ(GetOutputColorProfile(), DefaultSRGBProfile());
  TColorProfile* adobe = AdobeRGBProfile();
  const int32_t refs = adobe->RefCount();
  // Share adds the one reference that the setter then keeps. A count of refs + 1 shows that the
  // setter neither adds a second nor drops it.
  SetOutputColorProfile(Ref<TColorProfile>::Share(adobe));
  EXPECT_EQ(GetOutputColorProfile(), adobe);
  EXPECT_EQ(adobe->RefCount(), refs + 1);
  Ref<TColorProfile> own = CreateColorProfileCopy(adobe->Data.Span(), u"mine");
  // Replacing the output profile must release the previous one, which brings the Adobe count back
  // to its baseline.
  SetOutputColorProfile(std::move(own));
  EXPECT_EQ(adobe->RefCount(), refs);
  EXPECT_EQ(GetOutputColorProfile()->Name, u"mine");
  SetOutputColorProfile(nullptr);
  EXPECT_EQ(GetOutputColorProfile(), DefaultSRGBProfile());
}

TEST(GetDefaultColorTransform, IsTheSharedEmptyTransform) {
  Ref<TColorTransform> a = GetDefaultColorTransform(), b = GetDefaultColorTransform();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(a->Is<TEmptyColorTransform>());
  EXPECT_FALSE(a->SourceProfile);
  Ref<TSysBitmap> bitmap = RandomBitmap(3, 3, pfR8G8B8, 1);
  const auto before = Pixels(bitmap.get());
  // Applying the empty transform must leave the pixels as they were, so callers can use it where
  // no conversion is wanted.
  a->Apply(bitmap.get());
  EXPECT_EQ(Pixels(bitmap.get()), before);
}

// A nil source stands for sRGB and a nil destination for the current output profile. When both
// resolve to the same profile the result is nil, meaning there is nothing to convert. The first
// checks therefore depend on the output profile still being sRGB.
TEST(CreateColorTransform, ResolvesNilProfilesAndSkipsNeedlessTransforms) {
  OutputProfileReset reset;
  TColorProfile* srgb = DefaultSRGBProfile();
  TColorProfile* adobe = AdobeRGBProfile();
  EXPECT_FALSE(CreateColorTransform(nullptr, nullptr));
  EXPECT_FALSE(CreateColorTransform(srgb, nullptr));
  EXPECT_FALSE(CreateColorTransform(adobe, adobe));

  Ref<TColorTransform> t = CreateColorTransform(nullptr, adobe);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->Is<TICCColorTransform>());
  EXPECT_EQ(t->SourceProfile.get(), srgb);
  EXPECT_EQ(t->DestProfile.get(), adobe);

  // With another output profile, the same nil pair that gave no transform above now runs from sRGB
  // to FunkyRGB.
  SetOutputColorProfile(Ref<TColorProfile>::Share(FunkyRGBProfile()));
  Ref<TColorTransform> toOutput = CreateColorTransform(nullptr, nullptr);
  ASSERT_TRUE(toOutput);
  EXPECT_EQ(toOutput->DestProfile.get(), FunkyRGBProfile());
}

TEST(CreateColorTransform, AnEmptyTransformOrNoFactoryGivesNil) {
  qeltest::ScopedHook<TColorTransformFactoryProc> factory(
      ColorTransformFactory,
      [](TColorProfile*, TColorProfile*) -> Ref<TColorTransform> { return MakeRef<TEmptyColorTransform>(); });
  // The nil source resolves to sRGB, which differs from Adobe RGB, so the factory is really asked.
  // Its empty transform is turned into nil, so callers need to test for just one kind of "nothing
  // to do".
  EXPECT_FALSE(CreateColorTransform(nullptr, AdobeRGBProfile()));
  ColorTransformFactory = nullptr;
  EXPECT_FALSE(CreateColorTransform(nullptr, AdobeRGBProfile()));
}

// The factory is called directly because CreateColorTransform replaces nil profiles before it gets
// there. The line number is part of the expected text, so a change in the reported number fails
// this test.
TEST(ICCTransformFactory, ANilProfileIsAnAssertion) {
  EXPECT_EQ(AssertionText([] { ICCTransformFactory(nullptr, AdobeRGBProfile()); }),
            "Assertion failed (kvICCColorProfile, line 62)");
  EXPECT_EQ(AssertionText([] { ICCTransformFactory(AdobeRGBProfile(), nullptr); }),
            "Assertion failed (kvICCColorProfile, line 62)");
}

TEST(TICCColorTransform, AppliesToDirectBitmapsToo) {
  Ref<TColorTransform> t = ICCTransformFactory(DefaultSRGBProfile(), AdobeRGBProfile());
  Ref<TSysBitmap> sys = RandomBitmap(7, 5, pfR8G8B8, 2);
  auto direct = MakeRef<TDirectBitmap>(7, 5, pfR8G8B8);
  // Both bitmaps start from the same pixels, so any later difference comes from the way the
  // transform walks each bitmap kind.
  direct->Assign(sys.get());
  t->Apply(sys.get());
  t->Apply(direct.get());
  auto view = MakeRef<TSysDirectWrapper>(direct.get());
  EXPECT_EQ(Pixels(view.get()), Pixels(sys.get()));
  // Without this check the equality above would also hold if neither Apply changed anything.
  EXPECT_NE(Pixels(view.get()), Pixels(RandomBitmap(7, 5, pfR8G8B8, 2).get()));
}

// ---- single colours -----------------------------------------------------------------------------

TEST(ConvertColorToProfile, ToSRGBOrWithoutOutputProfileIsExact) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const TFColor in{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    // The output starts with other values, so a conversion that forgets to write it is noticed.
    TFColor out{1, 2, 3};
    ConvertColorToProfile(DefaultSRGBProfile(), out, in);
    EXPECT_EQ(out, in);
    out = {1, 2, 3};
    ConvertColorToProfile(nullptr, out, in);
    EXPECT_EQ(out, in);
  }
  // The exact path must not build a lattice on the shared sRGB profile. This holds for the whole
  // process, so a test that needs an sRGB lattice has to work on a copy.
  EXPECT_EQ(DefaultSRGBProfile()->Lattice.get(), nullptr);
}

// The corners of the colour cube are exactly what lcms gives; colours between come within a few
// steps.
TEST(ConvertColorToProfile, FollowsLcmsThroughTheLattice) {
  // The BGR layout matches the order of the fields in TFColor, which lets a colour be passed to
  // lcms as three raw bytes.
  LcmsTransform t(DefaultSRGBProfile()->Data, AdobeRGBProfile()->Data, TYPE_BGR_8);
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the corner number switch blue, green and red: corner 5 is {255, 0, 255}.
    const TFColor in{uint8_t(corner & 1 ? 255 : 0), uint8_t(corner & 2 ? 255 : 0), uint8_t(corner & 4 ? 255 : 0)};
    TFColor out, want;
    ConvertColorToProfile(AdobeRGBProfile(), out, in);
    t.Run(reinterpret_cast<const uint8_t*>(&in), reinterpret_cast<uint8_t*>(&want), 1);
    EXPECT_EQ(out, want) << corner;
  }
  // Straight interpolation across a 32-step lattice strays most where the curves bend, near black.
  std::mt19937 rng(12);
  int worst = 0;
  for (int k = 0; k < 2000; ++k) {
    // Braced initialisers are evaluated left to right, so the fixed seed gives the same colours on
    // each run and the limit below is stable.
    const TFColor in{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    TFColor out, want;
    ConvertColorToProfile(AdobeRGBProfile(), out, in);
    t.Run(reinterpret_cast<const uint8_t*>(&in), reinterpret_cast<uint8_t*>(&want), 1);
    worst = std::max({worst, std::abs(out.R - want.R), std::abs(out.G - want.G), std::abs(out.B - want.B)});
  }
  EXPECT_LE(worst, 6);
}

TEST(ConvertColorToProfile, FunkyMovesRedIntoAnotherChannel) {
  TFColor out;
  // Pure red goes in. FunkyRGB's blue colorant is sRGB's red, so the value must come out mainly in
  // blue.
  ConvertColorToProfile(FunkyRGBProfile(), out, {0, 0, 255});
  EXPECT_LT(out.R, 40);
  EXPECT_GT(out.B, 200);
}

TEST(ConvertColorToProfile, NilMeansTheOutputProfile) {
  OutputProfileReset reset;
  SetOutputColorProfile(Ref<TColorProfile>::Share(FunkyRGBProfile()));
  TFColor viaOutput, direct;
  ConvertColorToProfile(nullptr, viaOutput, {10, 20, 230});
  ConvertColorToProfile(FunkyRGBProfile(), direct, {10, 20, 230});
  EXPECT_EQ(viaOutput, direct);
  // Guards against both calls passing the colour through unchanged, which would satisfy the
  // equality too.
  EXPECT_NE(viaOutput, (TFColor{10, 20, 230}));
}

// A lattice put in by hand shows the lookup: 0 and 255 read the end nodes alone, an identity
// lattice gives every value back within one step, and between nodes the rounding truncates
// toward zero.
TEST(ConvertColorToProfile, LatticeLookupReadsTheEndNodesAndRoundsTowardZero) {
  // Copies keep the hand-made lattices away from the shared sRGB profile, whose lattice must stay
  // nil.
  auto identity = CreateColorProfileCopy(DefaultSRGBProfile()->Data.Span(), u"identity");
  auto inverse = CreateColorProfileCopy(DefaultSRGBProfile()->Data.Span(), u"inverse");
  // Spreads 32 nodes over the byte range, from node 0 at 0 to node 31 at 248 + 7 = 255. Node 12 is
  // 96 + 3 = 99 and its inverse 156.
  auto node = [](int i) { return uint8_t(i * 8 + i / 4); };
  for (auto* p : {identity.get(), inverse.get()}) {
    p->Lattice = CreateSysBitmap(32, 1024, pfR8G8B8);
    const bool inv = p == inverse.get();
    for (int b = 0; b < 32; ++b)
      for (int g = 0; g < 32; ++g)
        for (int r = 0; r < 32; ++r) {
          const TFColor c{node(b), node(g), node(r)};
          const TFColor flipped{uint8_t(255 - c.B), uint8_t(255 - c.G), uint8_t(255 - c.R)};
          // Red runs along a row, and blue and green together pick the row, which gives 32 * 32 =
          // 1024 rows.
          p->Lattice->Row24(b * 32 + g)[r] = inv ? flipped : c;
        }
    // Marks the lattice as ready, so that the conversion uses these nodes and does not build its
    // own.
    p->LatticeBuilt = true;
  }
  TFColor out;
  for (int v = 0; v < 256; ++v) {
    // The channels take different values, so a lookup that mixes up the axes shows.
    const TFColor in{uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)};
    ConvertColorToProfile(identity.get(), out, in);
    EXPECT_NEAR(out.B, in.B, 1) << v;
    EXPECT_NEAR(out.G, in.G, 1) << v;
    EXPECT_NEAR(out.R, in.R, 1) << v;
  }
  // Marked end nodes: reading them alone shows.
  identity->Lattice->Row24(0)[0] = {1, 2, 3};
  // The last node: row 31 * 32 + 31 = 1023, column 31.
  identity->Lattice->Row24(31 * 32 + 31)[31] = {251, 252, 253};
  ConvertColorToProfile(identity.get(), out, {0, 0, 0});
  EXPECT_EQ(out, (TFColor{1, 2, 3}));
  ConvertColorToProfile(identity.get(), out, {255, 255, 255});
  EXPECT_EQ(out, (TFColor{251, 252, 253}));
  // 100 lies 10,280/65,536 of the way from node 12 (156) to node 13 (148): the step of -0.75
  // truncates toward zero, keeping 156 (flooring would give 155).
  ConvertColorToProfile(inverse.get(), out, {100, 100, 100});
  EXPECT_EQ(out, (TFColor{156, 156, 156}));
}

TEST(ConvertColorToProfileThreaded, BuildsTheLatticeOnceUnderConcurrentUse) {
  // A fresh copy has no lattice yet, so the threads compete for the first build. The shared Adobe
  // profile may already carry one from another test.
  Ref<TColorProfile> profile = CreateColorProfileCopy(AdobeRGBProfile()->Data.Span(), u"shared");
  std::vector<TFColor> results(4);
  TestThreads threads;
  // Each thread writes its own element and the vector is not resized, so the results need no lock.
  // They are read after JoinAll.
  for (size_t i = 0; i < results.size(); ++i)
    threads.Start([&, i] { ConvertColorToProfile(profile.get(), results[i], {40, 140, 240}); });
  threads.JoinAll();
  for (const TFColor& c : results) EXPECT_EQ(c, results[0]);
  ASSERT_TRUE(profile->Lattice);
  EXPECT_TRUE(profile->LatticeBuilt);
}

TEST(RegisterProfileLoader, KeepsACopyOfTheExtensions) {
  // The list is shared by the process and nothing here removes the entry, so the test counts from
  // what it found.
  const int32_t before = ProfileLoaders().Count;
  std::vector<UString> extensions{u".abc", u".abcd"};
  auto loader = [](TStream&, const UString&) -> Ref<TColorProfile> { return nullptr; };
  RegisterProfileLoader(loader, extensions);
  // Changing the caller's vector after registering shows whether the list kept its own copy.
  extensions[0] = u".changed";
  const TProfileLoadersList& list = ProfileLoaders();
  ASSERT_EQ(list.Count, before + 1);
  EXPECT_GE(list.Items.size(), 8u);
  // Count says how many entries are in use while Items can be longer, so the newest entry is at
  // Count - 1 and not at the back of the vector.
  const TLoaderItem& item = list.Items[size_t(list.Count - 1)];
  // The unary plus turns the captureless lambda into a plain function pointer, the form that the
  // list stores.
  EXPECT_EQ(item.Loader, +loader);
  EXPECT_EQ(item.Extensions, (std::vector<UString>{u".abc", u".abcd"}));
}

}  // namespace
}  // namespace qel
