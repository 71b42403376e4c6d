/*
 * Checks how object records are read from slide descriptions and how their key frames become
 * parameter values at a given time. Most tests build a description as text, let ReadObject parse
 * it and fill a TQelObjectProps, then call Evaluate and compare Values, which holds one float per
 * row of the KeyFrameParams table. Rows belong to groups, and a key frame's GroupMask tells which
 * groups it defines. Modifier blocks are answered by a test modifier that the fixture hooks into
 * ModifierFactory, and MadeModifiers gives the tests access to what those modifiers recorded. The
 * later tests re-read, retime and edit existing records, where object identity and the lifetime of
 * the parsed file matter.
 */
#include "slides/kvQelObjectProps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// A modifier of the tests: "fn" names what it does to its input; it remembers what it was given.
class TTestModifier : public TKeyFrameModifier {
  QEL_CLASS(TTestModifier, TKeyFrameModifier)

 public:
  bool Accepts(TIniObject&) override { return true; }
  bool ReadBlock(TIniObject& block) override {
    // Both keys are read before the answer is given. Returning false for "refuse" keeps the
    // modifier out of its key frame's list, while a disabled one stays in the list without effect.
    Fn = TIniList::ReadString(&block, u"fn", u"");
    Disabled = TIniList::ReadBool(&block, u"Disabled", false);
    return Fn != u"refuse";
  }
  double TransformValue(double v) override {
    // The input is stored before it is changed, so a test sees the raw fraction or value, such as
    // 0.5 where "square" then returns 0.25.
    Inputs.push_back(v);
    if (Fn == u"square") return v * v;
    if (Fn == u"half") return v / 2;
    return v;
  }
  // Records the index of the key frame before the current time together with the fraction as the
  // time modifiers left it.
  void SetGroupState(int32_t prev, double fraction) override { States.push_back({double(prev), fraction}); }

  UString Fn;
  std::vector<double> Inputs;
  std::vector<std::pair<double, double>> States;
};

// These pointers own nothing and stay usable only while something else holds the modifiers. They
// stand in the order in which the factory was called, which follows the order of the blocks in the
// text, so tests can pick them by index.
std::vector<TTestModifier*> MadeModifiers;

// Ignores the owner and the block; what the modifier does is settled later, when its ReadBlock
// reads "fn".
Ref<TKeyFrameModifier> MakeTestModifier(TQelObjectProps&, TIniObject&) {
  Ref<TTestModifier> m = MakeRef<TTestModifier>();
  MadeModifiers.push_back(m.get());
  return m;
}

class KeyFrameTest : public testing::Test {
 protected:
  // The list is global, so pointers left by an earlier test must go before the next one counts or
  // indexes them.
  void SetUp() override { MadeModifiers.clear(); }

  // Reads the first object block of a "[S]" section written as lines of text.
  Ref<TQelObjectProps> ReadObject(const std::string& block, TSlideTiming timing = {3000, 0, 0}) {
    // The fixture keeps the parsed file because a record goes on pointing to its block after
    // reading. Each call replaces doc with a new file.
    doc = qeltest::ParseIni("[S]\n" + block);
    Ref<TQelObjectProps> props = MakeRef<TQelObjectProps>();
    props->Read(*TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")), timing);
    return props;
  }

  Ref<TIniFile> doc;
  // Puts MakeTestModifier in the place of the real factory while the fixture lives, so "fn" names
  // unknown to the real modifiers can be used.
  qeltest::ScopedHook<TModifierFactory> factory_{ModifierFactory, &MakeTestModifier};
};

// The copy into a std::string is needed because the TByteString is a temporary that ends with the
// statement.
std::string Utf8Name(int32_t row) { return std::string(TByteString::FromUnicode(KeyFrameParams[row].ExprName).View()); }

// A key point block at a time with extra key lines.
std::string KeyPoint(const std::string& time, const std::string& keys = "") {
  // The extra keys must bring their own indentation and a line break after each one, since "end"
  // follows them directly.
  return "  object kp: KeyPoint\n    Time=" + time + "\n" + keys + "  end\n";
}

TEST(KeyFrameTable, StartUpChecksRefuseBadTables) {
  TKeyFrameTables tables;
  // Besides checking the rows, the call fills the lookup tables that the next lines compare.
  CheckKeyFrameParams(KeyFrameParams, tables);
  // A group covers the rows from first up to but not including end: group 1 has rows 1 to 3. Group
  // 6 has no rows, so both its bounds are 0. The sizes 1, 3, 2, 3, 2, 3, 0 and 3 add up to the 17
  // rows.
  const int32_t first[8] = {0, 1, 4, 6, 9, 11, 0, 14}, end[8] = {1, 4, 6, 9, 11, 14, 0, 17};
  for (int32_t g = 0; g < 8; g++) {
    EXPECT_EQ(tables.GroupFirst[g], first[g]) << g;
    EXPECT_EQ(tables.GroupEnd[g], end[g]) << g;
  }
  // A pair is two neighbouring rows that share one key, such as "Position=10,20". Pair 0 starts at
  // row 1 and pair 1 at row 9; PairBase leads from the second row back to the first, and a row
  // outside the pairs, such as 3, has -1.
  EXPECT_EQ(tables.PairBaseRow[0], 1);
  EXPECT_EQ(tables.PairBaseRow[1], 9);
  EXPECT_EQ(tables.PairBase[2], 1);
  EXPECT_EQ(tables.PairNumber[10], 1);
  EXPECT_EQ(tables.PairBase[3], -1);

  // Each case breaks one rule. For "split group", row 3 joins group 0 although rows 1 and 2 of
  // group 1 lie between. The second row of a pair may not have a key of its own, and making row 5
  // the second half of row 4 would add a third pair, which is refused.
  struct Case {
    const char* what;
    void (*spoil)(TKeyFrameParam*);
    const char* message;
  } cases[] = {
      {"index", [](TKeyFrameParam* t) { t[3].Index = 4; }, "Invalid qel keyframe param index"},
      {"multiplier", [](TKeyFrameParam* t) { t[5].Multiplier = 0; }, "Invalid keyframe Value multiplier"},
      {"group", [](TKeyFrameParam* t) { t[0].Group = 8; }, "Invalid Group Range"},
      {"split group", [](TKeyFrameParam* t) { t[3].Group = 0; }, "Invalid Group Range"},
      {"pair with a key", [](TKeyFrameParam* t) { t[2].IniKey = u"PosY"; }, "Invalid Group Range"},
      {"third pair", [](TKeyFrameParam* t) { t[5].PairOffset = 1, t[5].IniKey = {}; }, "Invalid Group Range"},
  };
  for (const Case& c : cases) {
    TKeyFrameParam table[kKeyFrameParamCount];
    // Every case spoils a fresh copy, so the damage neither adds up nor reaches the table that the
    // other tests use.
    std::copy(std::begin(KeyFrameParams), std::end(KeyFrameParams), table);
    c.spoil(table);
    try {
      CheckKeyFrameParams(table, tables);
      // Reached only when the check accepted the spoiled table, as a refusal leaves the block by
      // exception.
      ADD_FAILURE() << c.what << " passed";
    } catch (const EAssertionFailed& e) {
      // rfind with position 0 can match only at the start, so this compares the beginning of the
      // message and leaves open what follows it.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
    }
  }
}

// Letter case does not count. A path ending in a dot means the whole group and gives row -1, and
// ".t" means the group's time. "Pos" without a dot names nothing, whereas "Opacity" and "angle"
// are rows by themselves. "Color." is accepted although group 6 has no rows.
TEST(KeyFrameTable, ParamPaths) {
  struct {
    const char16_t* path;
    int32_t group, row;
    bool isTime;
  } cases[] = {
      {u"Pos.t", 1, -1, true},   {u"pos.T", 1, -1, true},   {u"Pos.", 1, -1, false}, {u"Pos.X", 1, 1, false},
      {u"pos.y", 1, 2, false},   {u"Pos", -1, -1, false},   {u"Scale.Z", -1, -1, false}, {u"Opacity", 0, 0, false},
      {u"angle", 3, 6, false},   {u"Blur.t", 5, -1, true},
      {u"Frame.S", 7, 14, false}, {u"Color.", 6, -1, false}, {u"Size.X", -1, -1, false}, {u"", -1, -1, false},
  };
  for (const auto& c : cases) {
    // Both outputs start with values that an unknown path must overwrite: for "Pos" the row has to
    // become -1 and isTime false, not stay as they were.
    int32_t row = 99;
    bool isTime = true;
    EXPECT_EQ(ParseParamPath(c.path, row, isTime), c.group) << TByteString::FromUnicode(c.path).View();
    EXPECT_EQ(row, c.row) << TByteString::FromUnicode(c.path).View();
    EXPECT_EQ(isTime, c.isTime) << TByteString::FromUnicode(c.path).View();
  }
}

// Bit g of the mask stands for group g. 255 has all eight groups, 127 lacks group 7 (rows 14 to
// 16), 63 lacks groups 6 and 7, and 0 has none. An Image with AnimEnable=1 gets the mask of an
// AniImage.
TEST_F(KeyFrameTest, GroupMasksFollowTheOwnerType) {
  struct {
    const char* type;
    const char* keys;
    int32_t mask;
  } cases[] = {
      {"Image", "", 255},          {"Video", "", 255},      {"Image", "  AnimEnable=1\n", 127}, {"AniImage", "", 127},
      {"Box", "", 127},            {"Text", "", 127},       {"Frame", "", 127},                 {"ViewPort", "", 127},
      {"Root", "", 63},            {"MaskStencil", "", 0},  {"Splitter", "", 0},                {"MaskContent", "", 0},
  };
  for (const auto& c : cases) {
    Ref<TQelObjectProps> props = ReadObject(std::string("object o: ") + c.type + "\n" + c.keys + KeyPoint("0") + "end\n");
    ASSERT_EQ(props->KeyFrames.size(), 1u) << c.type;
    EXPECT_EQ(props->KeyFrames[0]->GroupMask, c.mask) << c.type << c.keys;
  }
  // A "grps" key replaces the mask that the type would give: 3 is bits 0 and 1.
  Ref<TQelObjectProps> own = ReadObject("object o: Image\n" + KeyPoint("0", "    grps=3\n") + "end\n");
  EXPECT_EQ(own->KeyFrames[0]->GroupMask, 3);
}

// The timing is a slide of 5000 ms with 800 at its start and 1000 at its end. NextEffectBegin is
// therefore 5000 - 1000 = 4000, and 1500.75 after it gives 5500, the fraction being dropped.
// PrevEffectEnd is 800, so 1500 becomes 2300. An unknown origin counts from the slide's beginning,
// and a missing or unreadable time counts as 0.
TEST_F(KeyFrameTest, KeyPointTimesCountFromTheirOrigin) {
  struct {
    const char* keys;
    double time;
  } cases[] = {
      {"Time=1500.75\n    Origin=NextEffectBegin\n", 5500},
      {"Time=1500\n    Origin=slidebegin\n", 1500},
      {"Time=1500\n    Origin=PrevEffectEnd\n", 2300},
      {"Time=-200\n    Origin=SlideEnd\n", 4800},
      {"Time=1500\n    Origin=Elsewhere\n", 1500},
      {"Time=abc\n    Origin=SlideEnd\n", 5000},
      {"Origin=NextEffectBegin\n", 4000},
  };
  for (const auto& c : cases) {
    Ref<TQelObjectProps> props =
        ReadObject(std::string("object o: Image\n  object kp: KeyPoint\n    ") + c.keys + "  end\nend\n", {5000, 800, 1000});
    EXPECT_EQ(props->KeyFrames[0]->Time, c.time) << c.keys;
  }
}

// Two key points of an image that set every parameter, a quarter of the way between them.
TEST_F(KeyFrameTest, EveryGroupInterpolatesBetweenKeyFrames) {
  // Each parameter except Zoom and the Y of Position grows by 40 up to the second key point, or by
  // 100 for Opacity. Zoom stays at 140 because frame offsets do not move evenly while the zoom
  // changes.
  const std::string a = "    Opacity=0\n    Position=10,20\n    ZPos=30\n    ScaleX=40\n    ScaleY=50\n    Angle=60\n"
                        "    AngleX=70\n    AngleY=80\n    CenterPos=90,100\n    Blur=110\n    BlurDir=120\n    Bokeh=130\n"
                        "    Zoom=140\n    OffsX=150\n    OffsY=160\n";
  const std::string b = "    Opacity=100\n    Position=50,-20\n    ZPos=70\n    ScaleX=80\n    ScaleY=90\n    Angle=100\n"
                        "    AngleX=110\n    AngleY=120\n    CenterPos=130,140\n    Blur=150\n    BlurDir=160\n    Bokeh=170\n"
                        "    Zoom=140\n    OffsX=190\n    OffsY=200\n";
  Ref<TQelObjectProps> props = ReadObject("object o: Image\n" + KeyPoint("1000", a) + KeyPoint("2000", b) + "end\n");
  // In row order, not in the order of the keys above. At 1250 a quarter of the way is done:
  // Opacity is 25, X goes from 10 to 20, and Y from 20 down to 10.
  const float expected[kKeyFrameParamCount] = {25, 20, 10, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 140, 160, 170};
  props->Evaluate(1250, false);
  for (int32_t r = 0; r < kKeyFrameParamCount; r++)
    EXPECT_FLOAT_EQ(props->Values[r], expected[r]) << Utf8Name(r);
  // Before the first stop the first key frame holds, after the last the last.
  props->Evaluate(500, false);
  EXPECT_FLOAT_EQ(props->Values[0], 0);
  props->Evaluate(2500, false);
  EXPECT_FLOAT_EQ(props->Values[0], 100);
}

// The slide lasts 3000 ms by default, so -50 and 3500 lie outside it. They give the values of the
// first and the last key frame instead of running the ramp on.
TEST_F(KeyFrameTest, OpacityRampClampsToTheSlide) {
  Ref<TQelObjectProps> props =
      ReadObject("object o: Box\n" + KeyPoint("0", "    Opacity=0\n") + KeyPoint("1000", "    Opacity=100\n") + "end\n");
  const struct {
    double t;
    float opacity;
  } cases[] = {{250, 25}, {2000, 100}, {-50, 0}, {999, 99.9f}, {1000, 100}, {3500, 100}};
  for (const auto& c : cases) {
    props->Evaluate(c.t, false);
    EXPECT_FLOAT_EQ(props->Values[kRowOpacity], c.opacity) << c.t;
  }
}

TEST_F(KeyFrameTest, OutOfOrderKeyPointsAreSortedStably) {
  Ref<TQelObjectProps> props = ReadObject("object o: Box\n" + KeyPoint("1000", "    Opacity=10\n") +
                                          KeyPoint("0", "    Opacity=0\n") + KeyPoint("1000", "    Opacity=50\n") + "end\n");
  ASSERT_EQ(props->KeyFrames.size(), 3u);
  // The two key points at 1000 keep their order in the text, 10 before 50, and Index is numbered
  // after the sorting.
  const float order[3] = {0, 10, 50};
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(props->KeyFrames[size_t(i)]->Index, i);
    EXPECT_EQ(props->KeyFrames[size_t(i)]->Value(kRowOpacity), order[i]);
  }
  // At two stops of one time the later one applies.
  const struct {
    double t;
    float opacity;
  } cases[] = {{500, 5}, {1000, 50}, {999.5, 9.995f}, {2000, 50}};
  for (const auto& c : cases) {
    props->Evaluate(c.t, false);
    EXPECT_FLOAT_EQ(props->Values[kRowOpacity], c.opacity) << c.t;
  }
}

TEST_F(KeyFrameTest, CursorsSkipKeyFramesWithoutTheirGroup) {
  // The middle key point defines only Opacity (bit 0): Scale runs straight from the first to the last.
  Ref<TQelObjectProps> props = ReadObject("object o: Image\n" + KeyPoint("0", "    ScaleX=100\n    Opacity=0\n") +
                                          KeyPoint("1000", "    grps=1\n    ScaleX=900\n    Opacity=100\n") +
                                          KeyPoint("2000", "    ScaleX=300\n    Opacity=0\n") + "end\n");
  // Scale goes from 100 to 300 over 2000 ms, so a quarter of the way gives 150; the written
  // ScaleX=900 has no effect because grps=1 leaves its group out. Opacity uses the middle key
  // point and is halfway to 100.
  props->Evaluate(500, false);
  EXPECT_FLOAT_EQ(props->Values[4], 150);
  EXPECT_FLOAT_EQ(props->Values[kRowOpacity], 50);
  props->Evaluate(1500, false);
  EXPECT_FLOAT_EQ(props->Values[4], 250);
  EXPECT_FLOAT_EQ(props->Values[kRowOpacity], 50);
}

TEST_F(KeyFrameTest, EvaluationDependsOnlyOnTheTime) {
  Ref<TQelObjectProps> props = ReadObject(
      "object o: Image\n" + KeyPoint("0", "    Opacity=0\n    Position=0,0\n") +
      KeyPoint("700", "    grps=2\n    Position=70,10\n") + KeyPoint("1500", "    Opacity=100\n    Position=5,5\n") +
      KeyPoint("1500", "    Opacity=20\n") + KeyPoint("2600", "    ScaleX=50\n    Position=-10,40\n") + "end\n");
  // The first and last time of each row are the same. The calls between move forwards, backwards
  // or stay, so a position kept from an earlier evaluation would show if it affected the result.
  const double sequences[][5] = {{2000, 500, 2000, 2000, 2000}, {100, 2900, 100, 1500, 100}, {1500, 0, 1500, 700, 1500}};
  for (const auto& seq : sequences) {
    props->Evaluate(seq[0], false);
    std::vector<float> first(props->Values, props->Values + kKeyFrameParamCount);
    for (int i = 1; i < 4; i++) props->Evaluate(seq[i], false);
    props->Evaluate(seq[4], false);
    // The floats are compared exactly, so even a rounding difference between two ways to the same
    // time fails.
    EXPECT_EQ(std::vector<float>(props->Values, props->Values + kKeyFrameParamCount), first) << seq[0];
    // A fresh record evaluated once agrees with the one that moved about.
    Ref<TQelObjectProps> fresh = MakeRef<TQelObjectProps>();
    // Reads the same block again with the same timing, which works only while doc still holds that
    // block.
    fresh->Read(*props->Node, props->Timing);
    fresh->Evaluate(seq[0], false);
    EXPECT_EQ(std::vector<float>(fresh->Values, fresh->Values + kKeyFrameParamCount), first) << seq[0];
  }
}

TEST_F(KeyFrameTest, ChildrenKeepTheirRecordsByGuid) {
  auto child = [](const std::string& guid, const std::string& name) {
    // An empty guid leaves the key out altogether, so that reading has to supply one.
    return "  object " + name + ": Box\n" + (guid.empty() ? "" : "    GUID=" + guid + "\n") + "  end\n";
  };
  Ref<TQelObjectProps> root = ReadObject("object Container: Root\n" + child("{A}", "a") + child("{B}", "b") +
                                         child("{C}", "c") + child("{D}", "d") + child("{E}", "e") + child("", "x") +
                                         "end\n");
  ASSERT_EQ(root->Children.size(), 6u);
  std::vector<TQelObjectProps*> before;
  for (auto& c : root->Children) before.push_back(c.get());
  // The block without a GUID was given one, written into the description.
  const TByteString given = root->Children[5]->GUID;
  // The usual text form of a GUID: 32 hexadecimal digits, 4 hyphens and 2 braces.
  EXPECT_EQ(given.Length(), 38);
  EXPECT_EQ(TIniItem::GetValueBytes(TIniList::FindKey(root->Children[5]->Node, u"GUID")), given);
  // Holding C here lets the test look at it after the root has let it go. It also keeps C's
  // address in use, so the new record for F cannot get that address and pass for an old one.
  Ref<TQelObjectProps> dropped = root->Children[2];

  // Reversed, without C, with a new F: the same records by GUID, C let go, F new.
  TIniList* section = TIniList::FindSection(doc.get(), u"S");
  Ref<TIniFile> second = qeltest::ParseIni(
      "[S]\nobject Container: Root\n" + child(std::string(given.View()), "x") + child("{E}", "e") + child("{D}", "d") +
      child("{F}", "f") + child("{B}", "b") + child("{A}", "a") + "end\n");
  (void)section;
  // Reading into the same root is what makes it match the new blocks with its present children.
  // The first read object of a new root would have nothing to keep.
  root->Read(*TIniList::FirstObject(TIniList::FindSection(second.get(), u"S")), root->Timing);
  ASSERT_EQ(root->Children.size(), 6u);
  // One entry per block of the second text, as places in the first order; the null marks F, which
  // must be none of the earlier records.
  const TQelObjectProps* expected[6] = {before[5], before[4], before[3], nullptr, before[1], before[0]};
  for (size_t i = 0; i < 6; i++) {
    if (expected[i])
      EXPECT_EQ(root->Children[i].get(), expected[i]) << i;
    else
      EXPECT_TRUE(std::find(before.begin(), before.end(), root->Children[i].get()) == before.end());
    // Reused records must take their new place too: A moves from index 0 to 5.
    EXPECT_EQ(root->Children[i]->Parent, root.get()) << i;
    EXPECT_EQ(root->Children[i]->ParentIndex, int32_t(i)) << i;
  }
  EXPECT_EQ(dropped->Parent, nullptr);
  // The count of 1 is this test's own reference, so the root keeps none.
  EXPECT_EQ(dropped->RefCount(), 1);
  // The records now point into the second file. Without this, that file would be released before
  // root, as locals end in reverse order of their declaration.
  doc = second;
}

// Reversing the blocks sends record i to place n - 1 - i: with n = 4 the record of GUID {0} moves
// from 0 to 3. With an odd count the middle one keeps its place.
TEST_F(KeyFrameTest, ManyReorderedChildrenGoThroughTheHashIndex) {
  for (int32_t n : {4, 5, 7, 9, 17}) {
    std::string first = "object Container: Root\n", reversed = first;
    for (int32_t i = 0; i < n; i++) first += "  object c: Text\n    GUID={" + std::to_string(i) + "}\n  end\n";
    for (int32_t i = n - 1; i >= 0; i--) reversed += "  object c: Text\n    GUID={" + std::to_string(i) + "}\n  end\n";
    Ref<TQelObjectProps> root = ReadObject(first + "end\n");
    std::vector<TQelObjectProps*> before;
    for (auto& c : root->Children) before.push_back(c.get());
    Ref<TIniFile> again = qeltest::ParseIni("[S]\n" + reversed + "end\n");
    root->Read(*TIniList::FirstObject(TIniList::FindSection(again.get(), u"S")), root->Timing);
    ASSERT_EQ(root->Children.size(), size_t(n));
    for (int32_t i = 0; i < n; i++) EXPECT_EQ(root->Children[size_t(i)].get(), before[size_t(n - 1 - i)]) << n << " " << i;
    // The fixture takes over the new file so that it outlives root, which is declared earlier in
    // the loop and therefore ends later.
    doc = again;
  }
}

TEST_F(KeyFrameTest, RetimingScalesKeyFramesOfTheWholeTree) {
  Ref<TQelObjectProps> root = ReadObject("object Container: Root\n" + KeyPoint("1000", "    Opacity=0\n") +
                                         KeyPoint("2001", "    Opacity=100\n") + "  object c: Box\n    GUID={C}\n" +
                                         "    object kp: KeyPoint\n      Time=500\n    end\n  end\nend\n");
  root->Retime({6000, 0, 0}, 1.5, true);
  EXPECT_EQ(root->KeyFrames[0]->Time, 1500);
  EXPECT_EQ(root->KeyFrames[1]->Time, 3002);  // 3001.5 rounds to even
  EXPECT_EQ(root->Children[0]->KeyFrames[0]->Time, 750);
  EXPECT_FALSE(root->FrozenTiming);
  EXPECT_EQ(root->Children[0]->Timing.SlideDuration, 6000);
  // Halfway between the new times: (1500 + 3002) / 2 = 2251.
  root->Evaluate(2251, false);
  EXPECT_FLOAT_EQ(root->Values[kRowOpacity], 50);
  root->Retime({9000, 0, 0}, 2, false);  // compounds
  EXPECT_EQ(root->KeyFrames[0]->Time, 3000);
  EXPECT_TRUE(root->FrozenTiming);
  // The last factor given, not the product 1.5 * 2 = 3, although the key frame times themselves
  // have been multiplied by both.
  EXPECT_EQ(root->TimeScale, 2);
  root->Retime({9000, 0, 0}, 0, false);  // a scale of nothing keeps the times
  EXPECT_EQ(root->KeyFrames[0]->Time, 3000);
}

TEST_F(KeyFrameTest, SmoothedPositionsBendThePath) {
  // Builds the same three positions with or without a "Smooth" block on the middle key point. The
  // value is a percentage: 100 is read as a Smoothness of 1.
  auto path = [this](const std::string& smooth) {
    const std::string mod = smooth.empty() ? "" : "    object s: Mod\n      dst=Pos.\n      fn=smooth\n      Smooth=" + smooth + "\n    end\n";
    return ReadObject("object o: Image\n" + KeyPoint("0", "    Position=0,0\n") +
                      KeyPoint("1000", "    Position=100,0\n" + mod) + KeyPoint("2000", "    Position=100,100\n") + "end\n");
  };
  Ref<TQelObjectProps> straight = path("");
  Ref<TQelObjectProps> bent = path("100");
  EXPECT_EQ(bent->KeyFrames[1]->Smoothness, 1.0f);
  // Smoothing bends the path between the key frames but must still pass through each of them.
  for (double t : {0.0, 1000.0, 2000.0}) {
    straight->Evaluate(t, false);
    bent->Evaluate(t, false);
    EXPECT_FLOAT_EQ(bent->Values[kRowPosX], straight->Values[kRowPosX]) << t;
    EXPECT_FLOAT_EQ(bent->Values[kRowPosY], straight->Values[kRowPosY]) << t;
  }
  straight->Evaluate(500, false);
  // In the middle of a cubic Bezier curve the ends weigh 1/8 and the control points 3/8. X is
  // 0.375 * 83.33 + 0.125 * 100 = 43.75 instead of 50. Y dips to -6.25 although both ends are at
  // 0, because the path already turns towards (100,100).
  bent->Evaluate(500, false);
  EXPECT_FLOAT_EQ(straight->Values[kRowPosX], 50);
  // Control points 0 and 100 - (100 - 0) / 6 at the middle of the segment.
  EXPECT_FLOAT_EQ(bent->Values[kRowPosX], 0.375f * (100 - 100.0f / 6) + 12.5f);
  EXPECT_FLOAT_EQ(bent->Values[kRowPosY], 0.375f * (0 - 100.0f / 6));
}

TEST_F(KeyFrameTest, FrameOffsetsMoveInZoomedSpace) {
  Ref<TQelObjectProps> props = ReadObject("object o: Image\n" + KeyPoint("0", "    Zoom=100\n    OffsX=0\n    OffsY=0\n") +
                                          KeyPoint("1000", "    Zoom=200\n    OffsX=40\n    OffsY=0\n") + "end\n");
  const struct {
    double t;
    float zoom, x;
  } cases[] = {{0, 100, 0}, {500, 150, 40}, {250, 125, 40}, {1000, 200, 40}};
  // The offset does not follow the time evenly while the zoom changes: at 250 ms, with zoom 125, X
  // is already 40, where an even run from 0 to 40 would give 10.
  for (const auto& c : cases) {
    props->Evaluate(c.t, false);
    EXPECT_FLOAT_EQ(props->Values[kRowZoom], c.zoom) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kRowFrameX], c.x) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kRowFrameY], 0) << c.t;
  }
}

TEST_F(KeyFrameTest, SingleKeyFrameTimeModifiers) {
  Ref<TQelObjectProps> props = ReadObject(
      "object o: Box\n" +
          KeyPoint("1000", "    Opacity=80\n    object m: Mod\n      dst=Opacity.t\n      fn=square\n    end\n"
                           "    object v: Mod\n      dst=Opacity\n      fn=half\n    end\n"),
      {5000, 0, 0});
  ASSERT_EQ(MadeModifiers.size(), 2u);
  TTestModifier& time = *MadeModifiers[0];
  // The ".t" in dst sets TimeFlag and makes the modifier one of the group. A plain "Opacity" gives
  // a modifier of the single row, so GroupLevel is false.
  EXPECT_TRUE(time.TimeFlag && time.GroupLevel && time.ApplyToValue);
  EXPECT_TRUE(!MadeModifiers[1]->GroupLevel && MadeModifiers[1]->ApplyToValue);
  // Drops whatever was recorded before, so that the count below belongs to the one evaluation.
  time.Inputs.clear();
  props->Evaluate(3000, false);
  ASSERT_EQ(time.Inputs.size(), 1u);
  // A single key frame measures its fraction up to the end of the slide: (3000 - 1000) / (5000 -
  // 1000) = 0.5, which "square" turns into 0.25.
  EXPECT_DOUBLE_EQ(time.Inputs[0], 0.5);
  EXPECT_DOUBLE_EQ(props->GroupFraction(0), 0.25);
  EXPECT_FLOAT_EQ(props->Values[kRowOpacity], 40);  // the value modifier halves it
  EXPECT_FLOAT_EQ(props->Values[4], 100);           // a row the key point leaves out keeps its default
  props->Evaluate(1000, false);
  // At the key frame's own time and before it the value modifier is not applied, so the 80 stays
  // whole.
  EXPECT_FLOAT_EQ(props->Values[kRowOpacity], 80);
  props->Evaluate(500, false);
  EXPECT_FLOAT_EQ(props->Values[kRowOpacity], 80);

  // Without modifiers the one key frame's values hold at every time.
  Ref<TQelObjectProps> plain = ReadObject("object o: Box\n" + KeyPoint("1000", "    Opacity=80\n    ScaleX=30\n"), {5000, 0, 0});
  for (double t : {0.0, 3000.0, 6000.0}) {
    plain->Evaluate(t, false);
    EXPECT_FLOAT_EQ(plain->Values[kRowOpacity], 80) << t;
    EXPECT_FLOAT_EQ(plain->Values[4], 30) << t;
  }
}

TEST_F(KeyFrameTest, GroupModifiersHearTheirKeyFrameAndFraction) {
  Ref<TQelObjectProps> props = ReadObject(
      "object o: Box\n" + KeyPoint("0", "    Opacity=0\n    object m: Mod\n      dst=Opacity.t\n      fn=square\n    end\n") +
      KeyPoint("1000", "    Opacity=100\n") + "end\n");
  ASSERT_EQ(MadeModifiers.size(), 1u);
  props->Evaluate(500, false);
  EXPECT_FLOAT_EQ(props->Values[kRowOpacity], 25);  // an ease: the fraction squared
  // An assertion that stops the test, because back() on an empty vector is undefined.
  ASSERT_FALSE(MadeModifiers[0]->States.empty());
  EXPECT_EQ(MadeModifiers[0]->States.back(), (std::pair<double, double>{0, 0.25}));
  // A refused or disabled modifier does nothing.
  MadeModifiers.clear();
  Ref<TQelObjectProps> off = ReadObject(
      "object o: Box\n" +
      KeyPoint("0", "    Opacity=0\n    object m: Mod\n      dst=Opacity.t\n      fn=square\n      Disabled=1\n    end\n"
                    "    object r: Mod\n      dst=Opacity.t\n      fn=refuse\n    end\n"
                    "    object u: Mod\n      dst=Nothing.t\n      fn=square\n    end\n") +
      KeyPoint("1000", "    Opacity=100\n") + "end\n");
  // The disabled modifier is the one that stays. The refused one and the one whose dst names no
  // parameter are left out, and the plain fraction 0.5 gives 50 below.
  EXPECT_EQ(off->KeyFrames[0]->Modifiers.size(), 1u);
  off->Evaluate(500, false);
  EXPECT_FLOAT_EQ(off->Values[kRowOpacity], 50);
}

TEST_F(KeyFrameTest, WritingAValueIntoAKeyFrame) {
  Ref<TQelObjectProps> props = ReadObject("object o: Image\n" + KeyPoint("0", "    grps=1\n    Opacity=10\n") +
                                          KeyPoint("1000", "    Opacity=10\n    Position=5\n") + "end\n");
  // Evaluating before the edits makes sure that later evaluations pick up new values and a new
  // group even when the record has already been in use.
  props->Evaluate(500, false);
  TQelKeyFrame& k = *props->KeyFrames[1];
  k.SetValue(kRowOpacity, 12.25);
  k.SetValue(kRowPosY, 0.1);
  EXPECT_EQ(TIniList::ReadString(k.Node.get(), u"Opacity", u""), u"12.25");
  // Both rows of a pair share one key, so writing Y rewrites the whole text: X keeps its 5 and 0.1
  // is added after the comma.
  EXPECT_EQ(TIniList::ReadString(k.Node.get(), u"Position", u""), u"5,0.1");
  props->KeyFrames[0]->SetValue(4, 300);
  // Row 4 belongs to group 2, so writing it adds bit 2 to the mask: 1 + 4 = 5. Without that bit,
  // evaluation would pass over the new value.
  EXPECT_EQ(TIniList::ReadString(props->KeyFrames[0]->Node.get(), u"grps", u""), u"5");
  float v = 0;
  EXPECT_TRUE(props->KeyFrames[0]->GetValue(4, v));
  EXPECT_EQ(v, 300);
  EXPECT_FALSE(props->KeyFrames[0]->GetValue(kRowPosX, v));
  // A row whose group is not in the mask gives false and sets the output to 0, overwriting the 300
  // left from the call before.
  EXPECT_EQ(v, 0);
  props->Evaluate(1000, false);
  EXPECT_FLOAT_EQ(props->Values[kRowOpacity], 12.25f);
  EXPECT_FLOAT_EQ(props->Values[kRowPosY], 0.1f);
  props->Evaluate(0, false);
  EXPECT_FLOAT_EQ(props->Values[4], 300);
  // Rows run from 0 to 16, so 17 is the first one refused.
  EXPECT_THROW(k.SetValue(17, 1), EAssertionFailed);
}

// Pairs and single values fail differently: a missing half of a pair is 0, so "7" is read as 7 and
// 0, while an empty or unreadable single value falls back to its default, here 100.
TEST_F(KeyFrameTest, PairsAndMalformedValues) {
  Ref<TQelObjectProps> props = ReadObject("object o: Image\n" +
                                          KeyPoint("0", "    Position=\n    CenterPos=7\n    Opacity=x\n    ScaleX=\n") + "end\n");
  float v = -1;
  const struct {
    int32_t row;
    float value;
  } cases[] = {{kRowPosX, 0}, {kRowPosY, 0}, {9, 7}, {10, 0}, {kRowOpacity, 100}, {4, 100}};
  for (const auto& c : cases) {
    EXPECT_TRUE(props->KeyFrames[0]->GetValue(c.row, v));
    EXPECT_EQ(v, c.value) << Utf8Name(c.row);
  }
  double first = -1, span = -1;
  props->GetTimeSpan(first, span);
  EXPECT_EQ(first, 0);
  // With its one key point at 0, the span runs to the end of the 3000 ms slide.
  EXPECT_EQ(span, 3000);
}

TEST_F(KeyFrameTest, ObjectKeysReadForTheObjectClasses) {
  struct {
    const char* keys;
    int32_t width, height;
    float x, y;
  } aspects[] = {
      {"  EnableAspect=1\n  Aspect=1\n", 200, 100, 0.02f, 0.01f},  // narrower than the picture: X grows
      {"  EnableAspect=1\n  Aspect=4\n", 200, 100, 0.01f, 0.02f},
      {"  EnableAspect=0\n  Aspect=4\n", 200, 100, 0.01f, 0.01f},
      {"  EnableAspect=1\n  Aspect=0\n", 200, 100, 0.01f, 0.01f},
      {"  EnableAspect=1\n  Aspect=4\n", 0, 100, 0.01f, 0.01f},
  };
  for (const auto& c : aspects) {
    Ref<TQelObjectProps> props = ReadObject(std::string("object o: Image\n") + c.keys + "end\n");
    // A picture of 200 by 100 has the aspect 2, and 0.01 is the plain factor for percentages. A
    // wanted aspect of 1 doubles X (2 / 1), and 4 doubles Y (4 / 2). With the key off, or with a
    // zero aspect or width, both factors stay plain.
    props->ReadAspect(c.width, c.height);
    EXPECT_FLOAT_EQ(props->AspectX, c.x) << c.keys;
    EXPECT_FLOAT_EQ(props->AspectY, c.y) << c.keys;
  }

  Ref<TQelObjectProps> text = ReadObject(
      "object t: Text\n  TextTransform=1\n  TextParams={a:1}\n  TextBaseTime=1234567890123\n  DeltaTime1=250\n"
      "  DeltaTime2=x\n  TreeNode=4\nend\n");
  TByteString params;
  int64_t base = 0;
  text->GetTextParams(params, base);
  EXPECT_EQ(params.View(), "{a:1}");
  // The number is too large for 32 bits, which is why the base time is read as int64_t.
  EXPECT_EQ(base, 1234567890123);
  EXPECT_EQ(text->TreeNode, 4);
  text->Retime({3000, 0, 0}, 2, true);
  // Retiming scales these times along with the key frames, 250 * 2 = 500; the unreadable second
  // one counts as 0.
  EXPECT_EQ(text->GetDeltaTime(0), 500);
  EXPECT_EQ(text->GetDeltaTime(1), 0);
  Ref<TQelObjectProps> plain = ReadObject("object t: Text\n  TextParams={a:1}\nend\n");
  plain->GetTextParams(params, base);
  // Without TextTransform the parameters come back empty. params still holds the text of the
  // earlier call, so this also shows that it is cleared, while the key itself stays in the
  // description.
  EXPECT_TRUE(params.IsEmpty());
  EXPECT_EQ(plain->FindKey(u"TextParams")->Value.View(), "{a:1}");

  // Splitters keep no values in their key points.
  Ref<TQelObjectProps> splitter = ReadObject("object s: Splitter\n" + KeyPoint("0") + "end\n");
  // A splitter's key point has the mask 0, and here SetValue adds no key to the block instead of
  // taking in a new group.
  splitter->KeyFrames[0]->SetValue(kRowOpacity, 5);
  EXPECT_EQ(TIniList::FindKey(splitter->KeyFrames[0]->Node.get(), u"Opacity"), nullptr);
}

}  // namespace
