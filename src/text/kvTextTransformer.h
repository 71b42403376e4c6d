// Text animation rules: glyphs of a text appear (the in-phase) and disappear (the out-phase)
// glyph by glyph, word by word or line by line, as a JSON rule orders. Every glyph gets one time
// window per phase; for a time the transformer gives each glyph its draw parameters through the
// phase's glyph animator. Times run over the transformer's range, 0 to 1 for a text object.
//
// The phases' animators are shared by all glyphs and hold the progress being computed: one thread
// at a time calls SetTime (the text object's drawing).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvJSON.h"
#include "text/kvGlyphAnimator.h"

namespace qel {

// Used when a text's rule is empty or not valid JSON: both phases 30 % of the span, glyphs
// fading in one after another in reading order and leaving the same way.
inline constexpr UStringView kBuiltInTextRule =
    u"{mod:3,in:{ord:1,effstl:\"Linear_Dissolve\",dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}},"
    u"out:{effstl:\".eq\",dur:30}}";

// Groups a level may have; more would only be unused entries.
constexpr int32_t kMaxAnimateGroups = 1024;

class TTextTransformer;

struct TGlyphWindow {
  double Start = 0, End = 0;
  double Inverse = 0;  // 1 / (End - Start); 0 for an empty window
};

class TGlyphTransform : public TRefObject {
  QEL_CLASS(TGlyphTransform, TRefObject)
  // phase 0 (in) or 1 (out); anything else is an internal error.
  void SetPhaseWindow(double start, double end, int32_t phase);
  void ResetDrawParams(float opacity);

  TTextTransformer* Owner = nullptr;
  int32_t Index = 0;
  TFloatPoint Size;
  TPoint Position{0, 0};  // of the glyph bitmap in the text bitmap
  int32_t Word = 0, IndexInWord = 0;
  int32_t Line = 0, IndexInLine = 0;
  TGlyphWindow Windows[2];
  double Progress[2] = {1, 0};
  TGlyphAnimator* Animators[2] = {nullptr, nullptr};  // found on first use, not owned

 protected:
  void Dispose() override;
};

// The glyph indices of every line or word. Using an index widens the list to it.
struct TGlyphRangeList {
  std::vector<TIntRange> Items;
  int32_t Count = 0;

  // A negative index is an internal error.
  TIntRange& Use(int32_t i);
  void Clear();
};

struct TAnimateOrderParams {
  uint8_t Dir = 0;  // 0 first first, 1 last first, 2 middle outwards, 3 ends inwards, 4 together
  float Time = 0;   // one unit's window relative to an even share
};

// The ordering rule of one level (glyphs, words or lines) of a phase; one stage of the phase's
// pipeline, which runs lines, then words, then glyphs.
class TAnimateRule : public TRefObject {
  QEL_CLASS(TAnimateRule, TRefObject)
  TAnimateRule(TTextTransformer* owner, int32_t sourcePhase, bool reverseOrder, uint8_t level,
               TJSONItem* rule);
  // Times the units of Level inside the glyphs and passes each unit's glyphs on.
  void Dispatch(TIntRange glyphs, double start, double end, int32_t phase);

  TTextTransformer* Owner = nullptr;
  Ref<TAnimateRule> Next;
  uint8_t Level = 0;  // 0 glyphs, 1 words, 2 lines
  bool Active = false;
  TJSONItem* LevelRule = nullptr;  // borrowed from the owner's rule
  uint8_t SplitLevel = 0;
  std::vector<TAnimateOrderParams> Groups;
  int32_t GroupCount = 0;
  TAnimateRule* NextDispatch = nullptr;  // nil: the glyphs take the window

 private:
  void TimeUnits(TIntRange glyphs, uint8_t level, const TAnimateOrderParams& group, double start,
                 double end, int32_t phase);
};

struct TAnimatePhase {
  int32_t Index = 0;
  double Duration = 0;  // fraction of the time range
  Ref<TAnimateRule> Rules;
  bool HasDispatch = false;
  TAnimateRule* Dispatch = nullptr;  // first stage; nil with HasDispatch: straight to the glyphs
  Ref<TGlyphAnimator> Animator;
};

class TTextTransformer : public TRefObject {
  QEL_CLASS(TTextTransformer, TRefObject)
  // Nil gives the built-in rule.
  explicit TTextTransformer(Ref<TJSONItem> rule);

  TGlyphTransform* AddGlyph(TFloatPoint size, TPoint position, int32_t line, int32_t word);
  void Relayout();
  void SetTimeRange(double start, double end);
  void SetTime(float time);
  bool InTimeRange(float time) const { return StartTime <= time && time <= EndTime; }
  TGlyphTransform* GlyphAt(int32_t i) const;
  // Windows go to every glyph of the range; used as the pipeline's last stage.
  void ApplyToAllGlyphs(TIntRange glyphs, double start, double end, int32_t phase);
  // The glyphs of unit u of a level.
  TIntRange UnitGlyphs(uint8_t level, int32_t u);
  // Runs a pipeline stage; nil is the last one, ApplyToAllGlyphs.
  void ApplyStage(TAnimateRule* stage, TIntRange glyphs, double start, double end, int32_t phase);

  int32_t GlyphCount = 0;
  std::vector<Ref<TGlyphTransform>> Glyphs;
  std::vector<TGlyphDrawParams> DrawParams;
  TGlyphRangeList Lines, Words;
  Ref<TJSONItem> Rule;
  double StartTime = 0, EndTime = 0;
  double InverseSpan = 0;
  double CurrentTime = 0;
  int32_t Mode = 0;
  TAnimatePhase Phases[2];

 protected:
  void Dispose() override;

 private:
  void SetupAnimatePhase(int32_t p);
  void ClearPhase(TAnimatePhase& phase);
  void UpdateGlyph(TGlyphTransform& glyph, double t);
};

// The rule text parsed (the built-in rule when it is empty or malformed), its phase durations
// scaled when 0 < durationScale != 1, and the windows laid out over 0 to 1.
Ref<TTextTransformer> CreateTextTransformer(UStringView ruleText, double durationScale);

// The timing formulas of an ordering rule.
int32_t AnimateSteps(const TAnimateOrderParams& group, int32_t n);
double AnimateStepDuration(const TAnimateOrderParams& group, double duration, int32_t steps);
int32_t AnimateOrderIndex(uint8_t dir, int32_t i, int32_t n);

}  // namespace qel
