// Formula modifiers of key frames ("Mod" blocks): "fn" is compiled once when the block is read and
// then reshapes a group's time fraction (dst "Pos.t") or a parameter's value (dst "Pos.X") on every
// evaluation, with "value" bound to the input. Also the variables formulas read from the
// animation state: a group's fraction and a parameter's current value.
//
// Thread rules: a modifier is read on the thread that builds its slide and evaluated by the thread
// that updates it (the UI thread), one at a time; it keeps its own stack and variable.
#pragma once

#include <cstdint>
#include <vector>

#include "slides/kvCalc.h"
#include "slides/kvCalcUtils.h"
#include "slides/kvQelObjectProps.h"

namespace qel {

// The variable "value": the modifier's input.
class TValueGetter : public TCalcFunc {
  QEL_CLASS(TValueGetter, TCalcFunc)
  TValueGetter() : TCalcFunc(TByteString(), 0, false) {}
  void Execute(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

// "Pos.t": the fraction of a group's cursor.
class TTimeGetter : public TCalcFunc {
  QEL_CLASS(TTimeGetter, TCalcFunc)
  TTimeGetter(TByteString name, TQelObjectProps& props, int32_t group)
      : TCalcFunc(std::move(name), 0, false), Props(&props), Group(group) {}
  void Execute(TCalcStack& stack) override { stack.Push(Props->GroupFraction(Group)); }
  TQelObjectProps* Props;  // not counted: the record owns the key frames that own the program
  int32_t Group;
};

// "Pos.X": a parameter's current value.
class TFieldGetter : public TCalcFunc {
  QEL_CLASS(TFieldGetter, TCalcFunc)
  TFieldGetter(TByteString name, TQelObjectProps& props, int32_t row)
      : TCalcFunc(std::move(name), 0, false), Props(&props), Row(row) {}
  void Execute(TCalcStack& stack) override { stack.Push(Props->Values[Row]); }
  TQelObjectProps* Props;  // not counted, as above
  int32_t Row;
};

// With isTime, a group's name gives its fraction; without, a parameter's expression name
// ("Pos.X", "Opacity") gives its value; anything else nil.
Ref<TCalcFunc> ResolveVariable(TQelObjectProps& props, UStringView name, bool isTime);

class TQelObjectMod : public TKeyFrameModifier {
  QEL_CLASS(TQelObjectMod, TKeyFrameModifier)
  explicit TQelObjectMod(TQelObjectProps* props) : Props(props) {}

  bool Accepts(TIniObject& block) override { return Matches(block); }
  bool ReadBlock(TIniObject& block) override { return Attach(this, &block); }
  // The formula's one result; the input unchanged when the formula did not compile or leaves
  // other than one value.
  double TransformValue(double v) override;
  bool ReadParams() override;
  int32_t GetParamCount() override;
  void GetParamInfo(TFilterParamInfoArray& infos) override;
  void GetDisplayName(UString& text) override;
  int32_t SetParamValue(int32_t index, UStringView text) override;

  TCalcCmdList Program;
  TCalcStack Stack;
  int32_t ParamCount = -1;  // -1 until the descriptions are read
  TFilterParamInfoArray ParamInfos;
  Ref<TValueGetter> ValueVar;
  TByteString Target;
  // The variable factory's record; nil gives no animation variables.
  TQelObjectProps* Props;

 protected:
  void Dispose() override;

 private:
  Ref<TCalcFunc> Resolve(const TByteString& text, int32_t start, int32_t length);
  void ReadDescriptions();
};

// The factory the key-frame reader calls for "Mod" blocks.
Ref<TKeyFrameModifier> CreateObjectMod(TQelObjectProps& props, TIniObject& block);

// The index of the last "." within bytes start .. start + count of text, or the end of that part.
int32_t LastDot(const TByteString& text, int32_t start, int32_t count);

// The unit's start and end steps: "QSplineGraph", the "pinfo" parser and the modifier factory.
void ObjectModsInit();
void ObjectModsDone();

}  // namespace qel
