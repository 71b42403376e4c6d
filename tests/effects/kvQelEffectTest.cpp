/*
 * Turns short catalogue entries into ini text, looks them up through TQELEffectManager and
 * compares the record ReadQelEffect builds with the expected arrays. The fixture makes a new ini
 * and manager for each case in the table. Separate tests cover the mapping from kind names to
 * types, and which parts of a record a clone copies or shares.
 */
#include "effects/kvQelEffect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/IniTestSupport.h"

using namespace qel;

namespace {

struct RecordCase {
  const char* kind;
  const char* keys;  // lines of the catalogue entry, "\n"-separated
  std::vector<uint8_t> flags;  // empty: no record
  std::vector<int32_t> ints;
  std::vector<float> floats;
  double smoothline;
  // Selected actions times selected directions where a type has both: action=11 with three
  // directions set gives 2 * 3 = 6. Dissolve has neither and counts 1.
  int32_t variants;
};

// One catalogue entry per case, named "e" plus the case's position.
class EffectRecords : public testing::Test {
 protected:
  // The object is named e in each case. Use the result before the next call, which replaces the
  // ini and the manager it was found through.
  TEffectProp* Entry(const RecordCase& c) {
    std::string text = "[Main]\nobject TheEffect: AnEffect\n  time=1000\n  object e: " + std::string(c.kind) + "\n";
    std::string keys = c.keys;
    size_t from = 0;
    // For "cols=4\nrows=x" the first break is at 6, so the next line starts at 7; no other break
    // is found, end becomes 13 and from 14, which stops the loop. An empty string adds no lines.
    while (from < keys.size()) {
      size_t end = keys.find('\n', from);
      if (end == std::string::npos) end = keys.size();
      text += "    " + keys.substr(from, end - from) + "\n";
      from = end + 1;
    }
    text += "  end\nend\n";
    ini = qeltest::ParseIni(text);
    manager = MakeRef<TQELEffectManager>(ini.get(), 800, 600);
    return manager->FindEffect(u"e");
  }
  Ref<TIniFile> ini;
  Ref<TQELEffectManager> manager;
};

TEST_F(EffectRecords, EachTypeFillsItsLayout) {
  // Flags hold actions, then directions, then switches such as usecolor. Directions may be stored
  // in another order than written: push turns 1000 into 0, 1, 0, 0. Text that is no number falls
  // back, so centerx=abc reads as 50 and rows=x as 1.
  const RecordCase cases[] = {
      {"dissolve", "", {1}, {}, {}, 0.001, 1},
      {"dissolve", "checked=0", {}, {}, {}, 0, 0},
      {"hourhand", "action=11\ndirection=100010001\noffset=0.25", {1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {0.25f}, 0.35, 6},
      {"hourhand", "action=11\ndirection=000000000", {}, {}, {}, 0, 0},
      {"hourhand", "action=01\ndirection=1\nsmoothline=0.05", {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {0}, 0.001, 1},
      {"shapes", "action=10\ndirection=011\ncenterx=abc\ncentery=20\nsmoothline=0.1", {1, 0, 0, 1, 1}, {50, 20}, {}, 0.1, 2},
      {"gates", "direction=10000001", {1, 0, 0, 0, 0, 0, 0, 1}, {}, {}, 0.001, 2},
      {"page", "direction=0001\nsmoothline=0.5", {0, 0, 0, 1, 0, 0, 0, 0}, {}, {}, 0.5, 1},
      {"mosaic", "cols=4\nrows=x\nappearence=30", {1}, {4, 1, 30}, {}, 0.001, 1},
      {"push", "direction=1000", {0, 1, 0, 0}, {}, {}, 0.001, 1},
      {"slide", "direction=0110", {1, 0, 1, 0}, {}, {}, 0.001, 2},
      {"curling", "action=01\ndirection=1\nusecolor=1\ncolor=#FF8000\npipe=2\nradius=0.2",
       {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, {2, 0x0080FF}, {0.2f, 0.125f}, 0.001, 1},
      {"curling", "action=11\ndirection=10000001\ncolor=nocolour", {1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {1, 0}, {0, 0.125f}, 0.001, 4},
      {"flip", "direction=0011\nspin_center=1\n3dvolume=x", {0, 0, 1, 1, 1, 0}, {}, {0.5f}, 0.001, 2},
      {"swap", "direction=1111\ndepth=2", {1, 1, 1, 1}, {}, {2, 1, 60}, 0.001, 4},
  };
  for (const RecordCase& c : cases) {
    const std::string label = std::string(c.kind) + " / " + c.keys;
    TEffectProp* entry = Entry(c);
    ASSERT_NE(entry, nullptr) << label;
    const int32_t type = EffectTypeOfName(entry->GetBaseName());
    Ref<TQelEffect> e = ReadQelEffect(type, entry);
    // Hourhand with action=11 but no direction selected gives no record. Leaving here keeps the
    // checks below from dereferencing null.
    if (c.flags.empty()) {
      EXPECT_EQ(e, nullptr) << label;
      continue;
    }
    ASSERT_NE(e, nullptr) << label;
    EXPECT_EQ(e->EffectType, type) << label;
    EXPECT_EQ(e->Flags, c.flags) << label;
    EXPECT_EQ(e->IntParams, c.ints) << label;
    EXPECT_EQ(e->FloatParams, c.floats) << label;
    EXPECT_DOUBLE_EQ(e->Smoothline, c.smoothline) << label;
    EXPECT_EQ(e->VariantCount, c.variants) << label;
  }
  EXPECT_EQ(ReadQelEffect(kEffectDissolve, nullptr), nullptr);
}

TEST(EffectRecordNames, KindNamesGiveTypes) {
  struct {
    const char16_t* name;
    int32_t type;
  } cases[] = {{u"dissolve", 1}, {u"Curling", 9}, {u"SWAP", 11}, {u"custom", 0}, {u"default", 0}, {u"quick", 0}, {u"", 0}};
  for (const auto& c : cases) EXPECT_EQ(EffectTypeOfName(c.name), c.type) << TByteString::FromUnicode(c.name).View();
}

TEST(EffectRecordClone, CopiesArraysAndSharesTheCustomSection) {
  Ref<TIniList> section = MakeRef<TIniSection>();
  {
    Ref<TQelEffect> custom = MakeCustomEffect(section);
    EXPECT_EQ(custom->EffectType, kEffectCustom);
    EXPECT_EQ(custom->Flags, (std::vector<uint8_t>{1}));
    EXPECT_EQ(custom->VariantCount, 1);
    Ref<TQelEffect> copy = custom->Clone();
    EXPECT_EQ(copy->CustomSection.get(), section.get());
    // The test, the original and the copy hold one reference each, so the section is shared. It
    // drops to 1 once both records are gone.
    EXPECT_EQ(section->RefCount(), 3);
    copy->Flags[0] = 0;
    EXPECT_EQ(custom->Flags[0], 1);
  }
  EXPECT_EQ(section->RefCount(), 1);

  Ref<TQelEffect> e = MakeRef<TQelEffect>(kEffectHourhand);
  EXPECT_EQ(e->Smoothline, 0.001);
  // The setter has a lower limit, as the reader does: 0.05 leaves 0.001, while 0.1 is taken.
  e->SetSmoothline(0.05);
  EXPECT_EQ(e->Smoothline, 0.001);
  e->SetSmoothline(0.1);
  EXPECT_EQ(e->Smoothline, 0.1);
  e->IntParams = {1, 2};
  e->FloatParams = {0.5f};
  e->VariantCount = 3;
  Ref<TQelEffect> copy = e->Clone();
  EXPECT_EQ(copy->IntParams, e->IntParams);
  EXPECT_EQ(copy->FloatParams, e->FloatParams);
  EXPECT_EQ(copy->Smoothline, 0.1);
  EXPECT_EQ(copy->VariantCount, 3);
}

}  // namespace
