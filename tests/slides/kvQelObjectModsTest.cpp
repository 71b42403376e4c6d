// Formula modifiers on key frames: value and time targets, block keys as constants, animation
// variables, the descriptions of user parameters, display names and re-reads.
#include "slides/kvQelObjectMods.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/IniTestSupport.h"

using namespace qel;

namespace {

std::string KeyPoint(const std::string& time, const std::string& keys = "") {
  return "  object kp: KeyPoint\n    Time=" + time + "\n" + keys + "  end\n";
}

std::string Mod(const std::string& dst, const std::string& fn, const std::string& more = "",
                const std::string& caption = "Ease") {
  return "    object " + caption + ": Mod\n      dst=" + dst + "\n      fn=" + fn + "\n" + more + "    end\n";
}

class ObjectModTest : public testing::Test {
 protected:
  // An image moving from x 10 to 30 (and scaling from 0 to 100) between 1000 and 2000 ms; the
  // first key point carries the modifiers.
  Ref<TQelObjectProps> Read(const std::string& mods) {
    text = "[S]\nobject o: Image\n" + KeyPoint("1000", "    Position=10,5\n    ScaleX=0\n" + mods) +
           KeyPoint("2000", "    Position=30,5\n    ScaleX=100\n") + "end\n";
    doc = qeltest::ParseIni(text);
    Ref<TQelObjectProps> props = MakeRef<TQelObjectProps>();
    props->Read(*Block(), {3000, 0, 0});
    return props;
  }
  TIniObject* Block() { return TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")); }

  static TQelObjectMod* ModOf(TQelObjectProps& props, size_t i = 0) {
    EXPECT_LT(i, props.KeyFrames[0]->Modifiers.size());
    if (i >= props.KeyFrames[0]->Modifiers.size()) return nullptr;
    return As<TQelObjectMod>(props.KeyFrames[0]->Modifiers[i].get());
  }

  std::string text;
  Ref<TIniFile> doc;
};

TEST_F(ObjectModTest, ValueFormulaOnAParameter) {
  Ref<TQelObjectProps> props = Read(Mod("Pos.X", "value * 2"));
  props->Evaluate(1500, false);
  EXPECT_FLOAT_EQ(props->Values[kRowPosX], 40);
  EXPECT_FLOAT_EQ(props->Values[kRowPosY], 5);
  TQelObjectMod* mod = ModOf(*props);
  ASSERT_TRUE(mod);
  EXPECT_EQ(CalcProgramText(mod->Program), "call: mulc:2");
  EXPECT_FALSE(mod->ParamsInvalid);
  EXPECT_EQ(mod->GetKind(), fk_Value);
}

TEST_F(ObjectModTest, TimeFormulaReshapesTheGroupsProgress) {
  Ref<TQelObjectProps> props = Read(Mod("Pos.t", "1 - value"));
  props->Evaluate(1250, false);
  EXPECT_FLOAT_EQ(props->Values[kRowPosX], 25);  // three quarters of the way
  EXPECT_FLOAT_EQ(props->Values[4], 25);         // another group keeps its own time
}

TEST_F(ObjectModTest, BlockKeysAreConstantsAndTheSplineIsCompiledAway) {
  Ref<TQelObjectProps> props =
      Read(Mod("Pos.t", "QSplineGraph(value, x1/100, y1/100, x2/100, y2/100)",
               "      x1=42\n      y1=0\n      x2=58\n      y2=100\n      k=3\n") +
           Mod("Pos.Y", "value * K + bad", "      K=3\n      bad=x\n"));
  TQelObjectMod* ease = ModOf(*props, 0);
  ASSERT_TRUE(ease);
  EXPECT_EQ(CalcProgramText(ease->Program), "call: call(1):QSplineGraph-opt(0.42:0;0.58:1)");
  // A key that is not a number reads 0.
  EXPECT_EQ(CalcProgramText(ModOf(*props, 1)->Program), "call: mulc:3");
  props->Evaluate(1500, false);
  EXPECT_NEAR(props->Values[kRowPosX], 20, 0.02);
  EXPECT_FLOAT_EQ(props->Values[kRowPosY], 15);
  props->Evaluate(1200, false);
  EXPECT_LT(props->Values[kRowPosX], 14);  // eased in
}

TEST_F(ObjectModTest, AnimationVariablesReadFractionsAndValues) {
  // "t" alone is the fraction of the modifier's own group (Scale here), "Pos.T" another group's,
  // "Pos.Y" a parameter's current value.
  Ref<TQelObjectProps> props =
      Read(Mod("Scale.X", "t * 1000") + Mod("Pos.X", "value + Opacity.T * 0 + Pos.T * 100 + Pos.Y"));
  props->Evaluate(1250, false);
  EXPECT_FLOAT_EQ(props->Values[4], 250);
  EXPECT_FLOAT_EQ(props->Values[kRowPosX], 15 + 25 + 5);
}

TEST_F(ObjectModTest, AFailedFormulaChangesNothing) {
  const char* formulas[] = {"value * speed", "value +", "", "Pos.Q", "value / 0"};
  for (const char* fn : formulas) {
    Ref<TQelObjectProps> props = Read(Mod("Pos.X", fn));
    TQelObjectMod* mod = ModOf(*props);
    ASSERT_TRUE(mod) << fn;
    EXPECT_TRUE(mod->ParamsInvalid) << fn;
    EXPECT_EQ(mod->Program.Count(), 0) << fn;
    props->Evaluate(1500, false);
    EXPECT_FLOAT_EQ(props->Values[kRowPosX], 20) << fn;
  }
  // Longer than 256 bytes: refused.
  std::string longFormula = "value";
  while (longFormula.size() <= 256) longFormula += " + 0";
  Ref<TQelObjectProps> props = Read(Mod("Pos.X", longFormula));
  EXPECT_TRUE(ModOf(*props)->ParamsInvalid);
  // A program that leaves two values is no answer either.
  TQelObjectMod* mod = ModOf(*props);
  mod->Program.AddValue(cop_Load, 1);
  mod->Program.AddValue(cop_Load, 2);
  EXPECT_EQ(mod->TransformValue(7), 7);
}

TEST_F(ObjectModTest, ParameterDescriptionsAndSettingAValue) {
  Ref<TQelObjectProps> props = Read(Mod("Pos.t", "QSplineGraph(value, x1/100, 0, 0.58, 1)",
                                        "      x1=42\n      Preset=Curves#EaseIn\n      pcount=4\n"
                                        "      pinfo0=name:Speed;id:x1;type:Float;range:0,200,50\n"
                                        "      pinfo1=name:Broken\n"
                                        "      pinfo2=name:Kind;id:k;type:Unknown\n"
                                        "      pinfo3=name:Label;id:lbl;type:string\n"));
  TQelObjectMod* mod = ModOf(*props);
  ASSERT_TRUE(mod);
  ASSERT_EQ(mod->GetParamCount(), 2);
  TFilterParamInfoArray infos;
  mod->GetParamInfo(infos);
  ASSERT_TRUE(infos);
  const TFilterParamInfo& speed = (*infos)[0];
  EXPECT_EQ(speed.Caption, u"Speed");
  EXPECT_EQ(speed.Key.View(), "x1");
  EXPECT_EQ(speed.Kind, 2);
  EXPECT_EQ(speed.Min, 0);
  EXPECT_EQ(speed.Max, 200);
  EXPECT_EQ(speed.Default, 50);
  EXPECT_EQ((*infos)[1].Kind, 0);
  EXPECT_EQ((*infos)[1].Caption, u"Label");

  UString name;
  mod->GetDisplayName(name);
  EXPECT_EQ(name, u"Ease: EaseIn");
  UString value;
  mod->GetParamValue(0, value);
  EXPECT_EQ(value, u"42");

  const int64_t rev = mod->Rev;
  EXPECT_EQ(mod->SetParamValue(0, u"42"), 0);  // unchanged
  EXPECT_EQ(mod->SetParamValue(0, u"60"), 2);
  EXPECT_EQ(mod->Rev, rev + 1);
  EXPECT_FALSE(TIniList::FindKey(mod->Node, u"Preset"));
  EXPECT_EQ(TIniList::ReadString(mod->Node, u"$rev", u""), u"1");
  EXPECT_EQ(mod->SetParamValue(5, u"1"), 0);
}

TEST_F(ObjectModTest, DisplayNamesOfValueModifiers) {
  Ref<TQelObjectProps> props = Read(Mod("Pos.X", "value", "", "Wave") + Mod("Opacity", "value", "", "Wave"));
  UString name;
  ModOf(*props, 0)->GetDisplayName(name);
  EXPECT_EQ(name, u"X: Wave");
  ModOf(*props, 1)->GetDisplayName(name);
  EXPECT_EQ(name, u"Opacity: Wave");
}

TEST_F(ObjectModTest, ReReadingKeepsTheModifierUntilItsRevisionChanges) {
  Ref<TQelObjectProps> props = Read(Mod("Pos.X", "value * 2"));
  TQelObjectMod* before = ModOf(*props);
  // Attaching gave the block an identity.
  EXPECT_EQ(TIniList::ReadString(before->Node, u"id", u"").size(), 38u);
  props->Read(*Block(), {3000, 0, 0});
  EXPECT_EQ(ModOf(*props), before);

  TIniList::WriteString(before->Node, u"fn", u"value * 3");
  TIniList::WriteString(before->Node, u"$rev", u"5");
  props->Read(*Block(), {3000, 0, 0});
  TQelObjectMod* after = ModOf(*props);
  EXPECT_NE(after, before);
  props->Evaluate(1500, false);
  EXPECT_FLOAT_EQ(props->Values[kRowPosX], 60);
}

TEST(ObjectModHelpers, LastDotAndVariables) {
  const TByteString text(std::string_view("Pos.X.t"));
  EXPECT_EQ(LastDot(text, 0, MaxInt), 5);
  EXPECT_EQ(LastDot(text, 0, 5), 3);
  EXPECT_EQ(LastDot(text, 0, 3), 3);
  EXPECT_EQ(LastDot(text, -4, 2), 2);
  Ref<TQelObjectProps> props = MakeRef<TQelObjectProps>();
  EXPECT_TRUE(As<TTimeGetter>(ResolveVariable(*props, u"scale", true).get()));
  EXPECT_TRUE(As<TFieldGetter>(ResolveVariable(*props, u"Center.Y", false).get()));
  EXPECT_FALSE(ResolveVariable(*props, u"Pos", false));
  EXPECT_FALSE(ResolveVariable(*props, u"Pos.X", true));
  EXPECT_FALSE(ResolveVariable(*props, u"Nothing", true));
}

// The loader builds slides while the UI thread draws others, both through the one registered
// spline function, and one compiled ease curve may be run by both: every value comes out as one
// thread alone computes it.
class ObjectModsThreaded : public ObjectModTest {};

TEST_F(ObjectModsThreaded, SplinesEvaluateOnTwoThreadsAtOnce) {
  // Control points that depend on the value are solved at run time, by the registered function.
  Ref<TQelObjectProps> props[2] = {
      Read(Mod("Pos.t", "QSplineGraph(value, 0.42, value - value, 0.58, 1 + value - value)")),
      Read(Mod("Pos.t", "QSplineGraph(value, 0.05, 0.9 + value - value, 0.1, 1 + value - value)"))};
  // Constant ones are compiled into a curve of their own, which both threads run here.
  Ref<TCalcFunc> spline = FindFunction(TByteString(std::string_view("QSplineGraph")));
  ASSERT_TRUE(As<TMathFunc>(spline.get()));
  TCalcStack constants;
  for (double v : {0.05, 0.9, 0.1, 1.0}) constants.Push(v);
  Ref<TCalcFunc> curve;
  ASSERT_TRUE(As<TMathFunc>(spline.get())->Optimize(constants, curve));

  constexpr int kSteps = 40;
  auto solve = [&](int k, int step) {
    props[k]->Evaluate(1000 + 1000.0 * step / kSteps, false);
    return props[k]->Values[kRowPosX];
  };
  auto compiled = [&](int step) {
    TCalcStack stack;
    stack.Push(double(step) / kSteps);
    curve->Execute(stack);
    return stack.Top;
  };
  std::vector<float> expected[2];
  std::vector<double> expectedCompiled;
  for (int step = 0; step <= kSteps; step++) {
    for (int k = 0; k < 2; k++) expected[k].push_back(solve(k, step));
    expectedCompiled.push_back(compiled(step));
  }
  ASSERT_NE(expected[0][kSteps / 4], expected[1][kSteps / 4]) << "the two curves differ";
  std::atomic<int> wrong[2] = {0, 0};
  auto work = [&](int k) {
    for (int round = 0; round < 200; round++)
      for (int step = 0; step <= kSteps; step++) {
        // The threads walk the compiled curve in opposite directions.
        const int at = k ? kSteps - step : step;
        if (solve(k, step) != expected[k][size_t(step)]) wrong[k]++;
        if (compiled(at) != expectedCompiled[size_t(at)]) wrong[k]++;
      }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
