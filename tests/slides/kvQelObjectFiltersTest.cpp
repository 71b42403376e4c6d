// Colour filters: every filter's ramp or lattice against its formula, chain order and kind,
// disabled members, revision texts, attaching and re-reading blocks, parameter descriptions, and
// the layout of the grade tables.
#include "slides/kvQelObjectFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/IniTestSupport.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/kvQelValues.h"

using namespace qel;

namespace {

class ObjectFilterTest : public testing::Test {
 protected:
  // The chain of a key point holding the blocks (each "Name" or "Name\nkey=value...").
  Ref<TObjectFilter> Chain(std::initializer_list<std::string> blocks) {
    std::string text = "[S]\nobject kp: KeyPoint\n";
    for (const std::string& b : blocks) {
      const size_t nl = b.find('\n');
      text += "object " + b.substr(0, nl) + ": Filter\n" + (nl == std::string::npos ? "" : b.substr(nl + 1) + "\n") + "end\n";
    }
    text += "end\n";
    doc = qeltest::ParseIni(text);
    Ref<TObjectFilter> chain;
    ReadFilterChain(chain, *KeyPointBlock());
    return chain;
  }
  TIniObject* KeyPointBlock() { return TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")); }

  // Row 0 of the ramp the chain makes, after checking that the other rows copy it.
  static std::vector<TFColorA> Ramp(TObjectFilter* chain) {
    Ref<TSysBitmap> ramp = CreateSysBitmap(kRampWidth, kRampRows, pfA8R8G8B8);
    BuildGradeTable(*ramp, false, chain, nullptr);
    for (int32_t y = 1; y < kRampRows; y++)
      EXPECT_EQ(std::memcmp(ramp->Row32(y), ramp->Row32(0), kRampWidth * 4), 0) << y;
    return {ramp->Row32(0), ramp->Row32(0) + kRampWidth};
  }

  static Ref<TSysBitmap> Lattice(TObjectFilter* chain) {
    Ref<TSysBitmap> lattice = CreateSysBitmap(kLatticeSteps, kLatticeSteps * kLatticeSteps, pfA8R8G8B8);
    BuildGradeTable(*lattice, true, chain, nullptr);
    return lattice;
  }

  // One pixel through the chain, as the lattice would hold it.
  static TFColorA Through(TObjectFilter* chain, TFColorA in) {
    Ref<TSysBitmap> one = CreateSysBitmap(1, 1, pfA8R8G8B8);
    one->Row32(0)[0] = in;
    ApplyFilterChain(chain, *one, 1, 1);
    return one->Row32(0)[0];
  }

  Ref<TIniFile> doc;
};

// A channel filter's ramp equals its formula at every entry, and its alpha is opaque.
TEST_F(ObjectFilterTest, ChannelFiltersFollowTheirFormulas) {
  // Levels scale by the reciprocal of the input range, so 255 * (in * (1 / 255)) may truncate one
  // below in; the slope of brightness alone is cot of a single-precision quarter turn, a hair
  // below 1. The tolerance says how many steps the simple formula may differ.
  const struct {
    const char* Block;
    int (*Formula)(int in);
    int Tolerance;
  } cases[] = {
      {"Invert", [](int in) { return 255 - in; }, 0},
      {"Levels", [](int in) { return int(255 * (in * (1.0 / 255))); }, 0},
      {"Levels\nMin=12\nMax=240", [](int in) { return std::min(int(255 * (std::max(in - 12, 0) * (1.0 / 228))), 255); }, 0},
      {"Levels\nMin=100\nMax=100", [](int in) { return in > 100 ? 255 : 0; }, 0},
      {"Levels\nMin=0\nMed=0\nMax=300", [](int in) { return int(255 * (in * (1.0 / 255))); }, 0},
      {"BrightContrast\nbright=20", [](int in) { return std::min(in + 20, 255); }, 1},
      {"BrightContrast\nbright=-300", [](int in) { return std::max(in - 100, 0); }, 1},
      {"BrightContrast\nbright=50\ncontrast=-100", [](int) { return 127; }, 0},
      {"BrightContrast\ncontrast=100", [](int in) { return in >= 128 ? 255 : 0; }, 0},
      // Gamma 0.5 (Med 33 gives 67 / 133 rounded to single precision); powers computed two ways.
      {"Levels\nMed=33", [](int in) { return int(255 * std::pow(in / 255.0, double(float(67.0 / 133)))); }, 1},
  };
  for (const auto& c : cases) {
    Ref<TObjectFilter> chain = Chain({c.Block});
    ASSERT_TRUE(chain) << c.Block;
    EXPECT_EQ(ChainKind(chain.get()), fk_Channel) << c.Block;
    const std::vector<TFColorA> ramp = Ramp(chain.get());
    int mismatches = 0;
    for (int x = 0; x < 256; x++) {
      const int expected = c.Formula(x);
      if (std::abs(ramp[size_t(x)].R - expected) > c.Tolerance || ramp[size_t(x)].G != ramp[size_t(x)].R ||
          ramp[size_t(x)].B != ramp[size_t(x)].R || ramp[size_t(x)].A != 255)
        mismatches++;
    }
    EXPECT_EQ(mismatches, 0) << c.Block;
  }
}

TEST_F(ObjectFilterTest, ParameterEdgesAndClamps) {
  auto levels = Chain({"Levels\nMed=-100"});
  EXPECT_EQ(static_cast<TLevelsGenerator*>(levels.get())->Gamma[0], 10.0);
  levels = Chain({"Levels\nMed=100\nMin=-5\nMax=999"});
  auto* l = static_cast<TLevelsGenerator*>(levels.get());
  EXPECT_DOUBLE_EQ(l->Gamma[1], double(0.1f));
  EXPECT_EQ(l->InMin, 0);
  EXPECT_DOUBLE_EQ(l->Scale[2], 1.0 / 255);
  levels = Chain({"Levels\nMin=200\nMax=100"});
  EXPECT_LT(static_cast<TLevelsGenerator*>(levels.get())->Scale[0], 0);
  EXPECT_EQ(Ramp(levels.get())[250].R, 0);  // a negative scale gives the floor

  auto contrast = Chain({"BrightContrast\ncontrast=100"});
  EXPECT_EQ(static_cast<TLinearGenerator*>(contrast.get())->KR, 10000.0f);
  contrast = Chain({"BrightContrast\ncontrast=-100"});
  EXPECT_EQ(static_cast<TLinearGenerator*>(contrast.get())->KG, 0.0f);

  const struct {
    const char* Block;
    int32_t H, S, L;
  } hsl[] = {{"HSL\nHue=180", 128, 0, 0},
             {"HSL\nHue=-180", -128, 0, 0},
             {"HSL\nHue=999\nSaturation=50\nLightness=-100", 128, 128, -256},
             {"HSL\nHue=1", 1, 0, 0}};
  for (const auto& c : hsl) {
    auto f = Chain({c.Block});
    auto* h = static_cast<THSLGenerator*>(f.get());
    EXPECT_EQ(h->HueShift, c.H) << c.Block;
    EXPECT_EQ(h->SaturationShift, c.S) << c.Block;
    EXPECT_EQ(h->LightnessShift, c.L) << c.Block;
  }
}

// Colour filters on the lattice: each lattice point is the pixel formula of its colour.
TEST_F(ObjectFilterTest, ColourFiltersFollowTheirFormulasOnTheLattice) {
  const struct {
    const char* Block;
    TFColorA (*Formula)(int r, int g, int b);
  } cases[] = {
      {"Colorization\nAmount=0\nColor=#FF0000", [](int r, int g, int b) { return TFColorA{uint8_t(b), uint8_t(g), uint8_t(r), 255}; }},
      {"Colorization\nColor=#808080",
       [](int r, int g, int b) {
         const uint8_t y = uint8_t(std::min((13933 * r + 46871 * g + 7471 * b) >> 16, 255));
         return TFColorA{y, y, y, 255};
       }},
      {"Colorisation2\nColor=255,128,0",
       [](int r, int g, int) { return TFColorA{0, uint8_t(128 * g >> 8), uint8_t(255 * r >> 8), 255}; }},
      {"Colorisation2\nAmount=50\nColor=0,0,0",
       [](int r, int g, int b) {
         auto mix = [](int in) { return uint8_t(in + ((128 * (0 - in)) >> 8)); };  // floor
         return TFColorA{mix(b), mix(g), mix(r), 255};
       }},
      {"Colorisation3\nColor=255,128,0",
       [](int r, int g, int) {
         return TFColorA{0, uint8_t(std::min(128 * g >> 7, 255)), uint8_t(std::min(255 * r >> 7, 255)), 255};
       }},
      {"HSL\nLightness=100", [](int, int, int) { return TFColorA{255, 255, 255, 255}; }},
      {"HSL\nHue=40\nSaturation=-20",
       [](int r, int g, int b) {
         TFColorA p{uint8_t(b), uint8_t(g), uint8_t(r), 255};
         ShiftPixelHSL(p, 28, -51, 0);
         return p;
       }},
  };
  for (const auto& c : cases) {
    Ref<TObjectFilter> chain = Chain({c.Block});
    ASSERT_TRUE(chain) << c.Block;
    EXPECT_EQ(ChainKind(chain.get()), fk_Color) << c.Block;
    Ref<TSysBitmap> lattice = Lattice(chain.get());
    int mismatches = 0;
    for (int b = 0; b < 32; b++)
      for (int g = 0; g < 32; g++)
        for (int r = 0; r < 32; r++) {
          const TFColorA expected = c.Formula(LatticeStep(r), LatticeStep(g), LatticeStep(b));
          if (!(lattice->Row32(b * 32 + g)[r] == expected)) mismatches++;
        }
    EXPECT_EQ(mismatches, 0) << c.Block;
  }
  // Hue turns a third of the circle; a negative turn wraps past 0.
  auto near = [](TFColorA p, TFColorA q) {
    return std::abs(p.R - q.R) <= 2 && std::abs(p.G - q.G) <= 2 && std::abs(p.B - q.B) <= 2 && p.A == q.A;
  };
  const TFColorA red{0, 0, 255, 255};
  EXPECT_TRUE(near(Through(Chain({"HSL\nHue=120"}).get(), red), TFColorA{0, 255, 0, 255}));
  // Half of the 256-step shift lands a little past the middle of the 255-step hue circle.
  const TFColorA turned = Through(Chain({"HSL\nHue=-180"}).get(), red);
  EXPECT_TRUE(turned.R <= 2 && turned.G >= 248 && turned.B == 255)
      << int(turned.R) << "," << int(turned.G) << "," << int(turned.B);
  EXPECT_TRUE(near(Through(Chain({"HSL\nSaturation=-100"}).get(), red), TFColorA{128, 128, 128, 255}));
  // Full amount gives the target, at most 255.
  auto tint = Chain({"Colorization\nColor=255,255,255"});
  const TFColorA white = Through(tint.get(), {255, 255, 255, 0});
  EXPECT_EQ(white, (TFColorA{255, 255, 255, 255}));
}

TEST_F(ObjectFilterTest, ChainsRunInBlockOrder) {
  auto chain = Chain({"Invert", "Levels\nMax=127"});
  EXPECT_EQ(chain->GetClassInfo().Name, std::string("TLevelsGenerator"));  // the last block heads
  std::vector<TFColorA> ramp = Ramp(chain.get());
  EXPECT_EQ(ramp[0].R, 255);  // inverted to 255, then lifted
  EXPECT_EQ(ramp[255].R, 0);
  EXPECT_EQ(ramp[200].R, std::min(255, int(255.0 * 55 / 127)));
  // Applied twice, an inversion restores the ramp.
  ramp = Ramp(Chain({"Invert", "Invert"}).get());
  for (int x = 0; x < 256; x++) EXPECT_EQ(ramp[size_t(x)].R, x);
}

TEST_F(ObjectFilterTest, TheChainChoosesTheGradeKind) {
  EXPECT_EQ(ChainKind(nullptr), fk_None);
  EXPECT_EQ(ChainKind(Chain({"Levels"}).get()), fk_Channel);
  auto mixed = Chain({"Levels\nMin=20", "Colorization\nAmount=0"});
  EXPECT_EQ(ChainKind(mixed.get()), fk_Color);
  // In a lattice the channel filter processes all 1,024 rows itself.
  Ref<TSysBitmap> lattice = Lattice(mixed.get());
  const TFColorA deep = lattice->Row32(1000)[31];  // b 31, g 8, r 31
  EXPECT_EQ(deep.R, 255);
  EXPECT_EQ(deep.G, uint8_t(255 * ((LatticeStep(8) - 20) * (1.0 / 235))));
  EXPECT_EQ(deep.B, 255);
  // A disabled colour filter in front of a channel filter leaves the ramp's kind.
  auto disabled = Chain({"Levels", "HSL\nDisable=1"});
  EXPECT_TRUE(disabled->Disabled);
  EXPECT_EQ(ChainKind(disabled.get()), fk_Channel);
  EXPECT_EQ(disabled->GetKind(), fk_Channel);
  // An unregistered block makes nothing and changes nothing.
  EXPECT_EQ(ChainKind(Chain({"Levels", "Sharpen"}).get()), fk_Channel);
  EXPECT_FALSE(Chain({"Sharpen"}));
}

// A value filter of the tests.
class TValueFilter : public TObjectFilter {
  QEL_CLASS(TValueFilter, TObjectFilter)
  bool ReadParams() override { return true; }
  uint8_t GetKind() override { return fk_Value; }
};

TEST_F(ObjectFilterTest, ValueFiltersDoNotCombineWithColourFilters) {
  auto chain = MakeRef<TValueFilter>();
  PutInFront(chain->Next, Chain({"Levels"}));
  try {
    ChainKind(chain.get());
    ADD_FAILURE() << "no assertion";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Error: Value filters can`t be combined (kvQelObjectFilters, line "),
              std::string::npos)
        << e.what();
  }
  // The other way round the larger kind wins.
  Ref<TObjectFilter> levels = Chain({"Levels"});
  levels->Next = MakeRef<TValueFilter>();
  EXPECT_EQ(ChainKind(levels.get()), fk_Channel);
}

TEST_F(ObjectFilterTest, AVeryLongChainIsReadAppliedAndReleased) {
  std::string text = "[S]\nobject kp: KeyPoint\n";
  for (int i = 0; i < 50000; i++) text += "object Invert: Filter\nid={" + std::to_string(i) + "}\nend\n";
  doc = qeltest::ParseIni(text + "end\n");
  Ref<TObjectFilter> chain;
  ReadFilterChain(chain, *KeyPointBlock());
  EXPECT_EQ(ChainKind(chain.get()), fk_Channel);
  EXPECT_EQ(Ramp(chain.get())[10].R, 10);  // an even number of inversions
  chain.reset();
}

TEST_F(ObjectFilterTest, DisabledMembersAreSkippedButTheirRevisionsCount) {
  auto chain = Chain({"Invert\n$rev=3\nDisable=1", "Levels\n$rev=4", "HSL\nDisable=true"});
  EXPECT_FALSE(chain->Disabled);  // only "1" disables
  EXPECT_EQ(ChainRevisionText(chain.get()).View(), "7");
  EXPECT_EQ(Ramp(chain->Next.get())[10].R, 10);  // the inversion is off
  EXPECT_TRUE(ChainRevisionText(Chain({"Levels", "Invert"}).get()).IsEmpty());
  EXPECT_TRUE(ChainRevisionText(nullptr).IsEmpty());
  // Revisions at the ends of the 64-bit range neither overflow nor wrap the sum.
  chain = Chain({"Invert\n$rev=9223372036854775807", "Levels\n$rev=9223372036854775807"});
  EXPECT_EQ(ChainRevisionText(chain.get()).View(), "9223372036854775807");
  EXPECT_EQ(chain->Rev, INT64_MAX);
  chain->BumpRevision();
  EXPECT_EQ(chain->Rev, INT64_MIN);
}

TEST_F(ObjectFilterTest, AttachingGivesIdentityAndRefusesOtherRevisions) {
  auto chain = Chain({"Levels\nMin=10", "Invert\nid={00000000-0000-0000-0000-000000000001}\n$rev=2"});
  TObjectFilter* levels = chain->Next.get();
  const UString id = TIniList::ReadString(levels->Node, u"id", u"");
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(levels->Id.ToUnicode(), id);
  EXPECT_EQ(levels->Caption, u"Levels");
  EXPECT_EQ(chain->Id.View(), "{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(chain->Rev, 2);
  EXPECT_EQ(chain->AppliedRev, 3);

  // A re-read keeps both; parameters changed without a new revision are not read again.
  TIniList::WriteString(levels->Node, u"Min", u"50");
  Ref<TObjectFilter> again = chain;
  ReadFilterChain(again, *KeyPointBlock());
  EXPECT_EQ(again.get(), chain.get());
  EXPECT_EQ(again->Next.get(), levels);
  EXPECT_EQ(static_cast<TLevelsGenerator*>(levels)->InMin, 10);

  // A new revision of the first block: it and everything after it are made again. The old filter
  // is kept alive, so that the new one cannot take its address.
  TIniList::WriteString(levels->Node, u"$rev", u"1");
  EXPECT_FALSE(TObjectFilter::Attach(levels, levels->Node));
  const Ref<TObjectFilter> oldLevels = Ref<TObjectFilter>::Share(levels);
  ReadFilterChain(again, *KeyPointBlock());
  EXPECT_NE(again->Next.get(), oldLevels.get());
  EXPECT_EQ(static_cast<TLevelsGenerator*>(again->Next.get())->InMin, 50);
  EXPECT_FALSE(TObjectFilter::Attach(nullptr, again->Node));
}

TEST_F(ObjectFilterTest, ParameterDescriptionsValuesAndPresets) {
  auto chain = Chain({"BrightContrast\nbright=5", "Colorization\nColor=#808080\nPreset=Sepia"});
  TObjectFilter* bc = chain->Next.get();
  TFilterParamInfoArray infos;
  bc->GetParamInfo(infos);
  ASSERT_TRUE(infos);
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ((*infos)[0].Key.View(), "Bright");
  EXPECT_EQ((*infos)[0].Caption, u"Brightness");
  EXPECT_EQ((*infos)[1].Min, -100);
  TFilterParamInfoArray again;
  bc->GetParamInfo(again);
  EXPECT_EQ(again.get(), infos.get());  // cached
  UString value;
  bc->GetParamValue(0, value);
  EXPECT_EQ(value, u"5");
  bc->GetParamValue(7, value);
  EXPECT_EQ(value, u"");
  EXPECT_EQ(bc->SetParamValue(0, u"5"), 0);
  EXPECT_EQ(bc->SetParamValue(1, u"40"), 1);
  EXPECT_EQ(bc->Rev, 1);
  EXPECT_EQ(TIniList::ReadString(bc->Node, u"Contrast", u""), u"40");

  UString name;
  chain->GetDisplayName(name);
  EXPECT_EQ(name, u"Colorization: Sepia");
  EXPECT_EQ(chain->SetParamValue(1, u"50"), 2);
  EXPECT_FALSE(TIniList::FindKey(chain->Node, u"Preset"));
  chain->GetDisplayName(name);
  EXPECT_EQ(name, u"Colorization");

  EXPECT_EQ(Chain({"Invert"})->GetParamCount(), 0);
  EXPECT_EQ(Chain({"HSL"})->GetParamCount(), 3);
  const std::vector<TColorPreset> presets = ColorizationPresets();
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[1].Color, u"155,130,99");
  EXPECT_EQ(presets[3].Key, u"Custom");
}

TEST(GradeTables, LatticeAndRampLayout) {
  EXPECT_EQ(LatticeStep(31), 255);
  EXPECT_EQ(LatticeStep(4), 33);
  Ref<TSysBitmap> l32 = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  FillLattice32(*l32);
  EXPECT_EQ(l32->Row32(33)[0], (TFColorA{8, 8, 0, 255}));
  EXPECT_EQ(l32->Row32(1023)[31], (TFColorA{255, 255, 255, 255}));
  Ref<TSysBitmap> l24 = CreateSysBitmap(32, 1024, pfR8G8B8);
  FillLattice24(*l24);
  EXPECT_EQ(l24->Row24(33)[4].R, 33);
  EXPECT_EQ(l24->Row24(33)[4].G, 8);
  // A table with no filters and no source is the identity.
  Ref<TSysBitmap> table = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  BuildGradeTable(*table, true, nullptr, nullptr);
  EXPECT_EQ(std::memcmp(table->Row32(0), l32->Row32(0), 32 * 4), 0);
  EXPECT_EQ(std::memcmp(table->Row32(777), l32->Row32(777), 32 * 4), 0);
  // A source is copied in before the chain runs.
  Ref<TSysBitmap> source = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  source->FillRect(source->BoundsRect(), 0xFF102030);
  BuildGradeTable(*table, true, nullptr, source.get());
  EXPECT_EQ(table->Row32(500)[9], (TFColorA{0x30, 0x20, 0x10, 0xFF}));
}

TEST(GradeTables, OutputLatticesAreCachedPerSlot) {
  Ref<TSysBitmap> a = GetOutputColorLattice(false, nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(GetOutputColorLattice(false, nullptr).get(), a.get());
  EXPECT_NE(GetOutputColorLattice(true, nullptr).get(), a.get());
  EXPECT_EQ(a->Row32(33)[0], (TFColorA{8, 8, 0, 255}));
  // Another profile replaces the slot's lattice; the one held stays valid.
  Ref<TSysBitmap> adobe = GetOutputColorLattice(false, AdobeRGBProfile());
  EXPECT_NE(adobe.get(), a.get());
  EXPECT_EQ(a->Row32(1023)[31], (TFColorA{255, 255, 255, 255}));
  EXPECT_NE(std::memcmp(adobe->Row32(600), a->Row32(600), 32 * 4), 0);
  // With colour management off, an identity lattice made for no profile.
  ColorManagementDisabled.store(true);
  Ref<TSysBitmap> off = GetOutputColorLattice(false, AdobeRGBProfile());
  EXPECT_EQ(std::memcmp(off->Row32(600), a->Row32(600), 32 * 4), 0);
  EXPECT_EQ(GetOutputColorLattice(false, nullptr).get(), off.get());
  ColorManagementDisabled.store(false);
}

}  // namespace
