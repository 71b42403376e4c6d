/*
 * Turns a JSON rule into one time window per glyph and phase, then turns a time into each glyph's
 * draw parameters. Construction builds an animator and a chain of ordering rules for each active
 * phase. Glyphs are then added in reading order, and Relayout sends their whole range down the
 * chain, where the stages share out the phase's window until the glyphs store theirs. SetTime only
 * reads the stored windows, so a glyph added later stays untimed until Relayout or SetTimeRange
 * runs again.
 */
#include "text/kvTextTransformer.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/zuExceptions.h"

namespace qel {
namespace {

constexpr const char* kUnitName = "kvTextTransformer";
constexpr double kMinStep = 1e-6;

const char16_t* const kPhaseNames[2] = {u"in", u"out"};
const char16_t* const kLevelNames[3] = {u"gl", u"wd", u"ln"};

TJSONItem* Member(TJSONItem* item, UStringView name) { return JSONFindPath(item, name); }
int32_t IntMember(TJSONItem* item, UStringView name, int32_t def) {
  return JSONAsInteger(Member(item, name), def);
}

// Anything outside 0 to 4 becomes 4, so the result can index ReverseDir's five-entry table.
uint8_t ClampDir(int32_t dir) { return dir < 0 || dir > 4 ? 4 : static_cast<uint8_t>(dir); }
uint8_t ReverseDir(uint8_t dir) {
  static const uint8_t reversed[5] = {1, 0, 3, 2, 4};
  return reversed[dir];
}

// Step window of order index k with s steps of length L inside (t0, t1): the first step starts at
// t0, the last ends at t1.
void StepWindow(int32_t k, int32_t s, double L, double t0, double t1, double& start, double& end) {
  if (s <= 1) {
    start = t0;
    end = t1;
    return;
  }
  const double half = L * 0.5;
  const double a = t0 + half, b = t1 - L + half;
  // Starts are spread evenly, so steps longer than an even share overlap: four steps of 0.5 in 0
  // to 1 start at 0, 1/6, 1/3 and 1/2.
  start = a + k * (b - a) / (s - 1) - half;
  end = start + L;
}

}  // namespace

int32_t AnimateSteps(const TAnimateOrderParams& group, int32_t n) {
  switch (group.Dir) {
    case 0:
    case 1:
      return n;
    case 2:
    case 3:
      return (n + 1) / 2;
    default:
      return n > 1 ? 1 : n;
  }
}

double AnimateStepDuration(const TAnimateOrderParams& group, double duration, int32_t steps) {
  if (steps <= 0) return kMinStep;
  // Time 1 over 4 steps gives each a quarter of the duration; time 8 would give twice the duration
  // and is cut to all of it.
  const float r = group.Time / static_cast<float>(steps);
  const double length = r > 1 ? duration : r * duration;
  return std::max(length, kMinStep);
}

// Gives the step in which unit i of n runs, below the count AnimateSteps returns. For 5 units
// direction 2 yields 2, 1, 0, 1, 2 and direction 3 yields 0, 1, 2, 1, 0. An even count has two
// middle units, so 4 units in direction 2 yield 1, 0, 0, 1.
int32_t AnimateOrderIndex(uint8_t dir, int32_t i, int32_t n) {
  switch (dir) {
    case 0:
      return i;
    case 1:
      return n - i - 1;
    case 2:
    case 3: {
      const int32_t h = n / 2;
      int32_t d = i - h;
      if (n % 2 == 0) {
        if (d < 0) d = -d - 1;
      } else {
        d = std::abs(d);
      }
      if (dir == 3) d = (n + 1) / 2 - d - 1;
      return d;
    }
    default:
      return 0;
  }
}

// ---- glyphs -----------------------------------------------------------------------------------

void TGlyphTransform::SetPhaseWindow(double start, double end, int32_t phase) {
  QEL_ASSERT(phase == 0 || phase == 1, "Text animation phase out of range");
  TGlyphWindow& w = Windows[phase];
  w.Start = start;
  w.End = end;
  w.Inverse = end > start ? 1 / (end - start) : 0;
  // -1 makes the next time count as a change; an inactive in-phase counts as done, an inactive
  // out-phase as not begun.
  Progress[phase] = w.Inverse > 0 ? -1 : 1 - phase;
  ResetDrawParams(0);
}

void TGlyphTransform::ResetDrawParams(float opacity) {
  if (Owner) SetRestPlace(Owner->DrawParams[Index], Position, opacity);
}

void TGlyphTransform::Dispose() {
  Animators[0] = Animators[1] = nullptr;
  Owner = nullptr;
  inherited::Dispose();
}

// Growing leaves spare entries behind Count: index 5 on an empty list makes 10 items and a Count
// of 6. A later growth invalidates the returned reference.
TIntRange& TGlyphRangeList::Use(int32_t i) {
  QEL_ASSERT(i >= 0, "Negative glyph range index");
  if (i >= static_cast<int32_t>(Items.size()))
    Items.resize(std::max<size_t>(4, 2 * static_cast<size_t>(i)));
  Count = std::max(Count, i + 1);
  return Items[i];
}

void TGlyphRangeList::Clear() {
  Items.clear();
  Count = 0;
}

// ---- rules ------------------------------------------------------------------------------------

TAnimateRule::TAnimateRule(TTextTransformer* owner, int32_t sourcePhase, bool reverseOrder,
                           uint8_t level, TJSONItem* rule)
    : Owner(owner), Level(level) {
  TJSONItem* phaseObject = Member(rule, kPhaseNames[sourcePhase]);
  LevelRule = Member(phaseObject, kLevelNames[level]);
  const int32_t ord = IntMember(phaseObject, u"ord", 0);
  // ord is a bit mask over the levels: 5 turns on glyphs and lines, while a value above 7 turns on
  // none.
  Active = ord <= 7 && ((ord >> level) & 1) != 0;
  if (!Active) return;
  // A level without a group has nothing to time its units with: it is a level without a rule.
  const int32_t count = IntMember(LevelRule, u"gcnt", 1);
  if (count < 1) {
    Active = false;
    return;
  }
  GroupCount = std::min(count, kMaxAnimateGroups);
  // A split below the rule's own level is raised to it, so Dispatch sees either an equal level,
  // meaning interleaved groups, or a larger unit.
  SplitLevel = GroupCount < 2 ? Level
                              : std::max(static_cast<uint8_t>(IntMember(LevelRule, u"split", 0)), Level);
  Groups.resize(GroupCount);
  for (int32_t k = 0; k < GroupCount; ++k) {
    TJSONItem* g = Member(LevelRule, u"g" + IntToText(k + 1));
    uint8_t dir = ClampDir(IntMember(g, u"dir", 0));
    if (reverseOrder) dir = ReverseDir(dir);
    Groups[k].Dir = dir;
    Groups[k].Time = static_cast<float>(IntMember(g, u"time", 0) / 100.0);
  }
}

namespace {

// The first and last unit of a level among the glyphs.
void UnitBounds(TTextTransformer& owner, uint8_t level, TIntRange glyphs, int32_t& first,
                int32_t& last) {
  if (level == 0) {
    first = glyphs.Start;
    last = glyphs.Last();
  } else if (level == 1) {
    // Looking only at the two end glyphs, here and for lines below, relies on numbers that rise
    // with the glyph index and on a non-empty range inside the glyphs, since GlyphAt gives null
    // elsewhere.
    first = owner.GlyphAt(glyphs.Start)->Word;
    last = owner.GlyphAt(glyphs.Last())->Word;
  } else {
    first = owner.GlyphAt(glyphs.Start)->Line;
    last = owner.GlyphAt(glyphs.Last())->Line;
  }
}

}  // namespace

void TAnimateRule::TimeUnits(TIntRange glyphs, uint8_t level, const TAnimateOrderParams& group,
                             double start, double end, int32_t phase) {
  int32_t first = 0, last = -1;
  UnitBounds(*Owner, level, glyphs, first, last);
  const int32_t m = last - first + 1;
  if (m <= 0) return;
  const int32_t s = AnimateSteps(group, m);
  const double L = AnimateStepDuration(group, end - start, s);
  for (int32_t i = 0; i < m; ++i) {
    double a = 0, b = 0;
    StepWindow(AnimateOrderIndex(group.Dir, i, m), s, L, start, end, a, b);
    TIntRange unit = Owner->UnitGlyphs(level, first + i);
    // A word can run on into the next line; when a line stage came first, only the part inside
    // this line's glyphs may take this window.
    unit.Intersect(glyphs);
    Owner->ApplyStage(NextDispatch, unit, a, b, phase);
  }
}

void TAnimateRule::Dispatch(TIntRange glyphs, double start, double end, int32_t phase) {
  QEL_ASSERT(Active && GroupCount >= 1, "Text animation rule without groups");
  if (glyphs.IsEmpty()) return;
  const double D = end - start;
  if (SplitLevel == Level) {
    int32_t first = 0, last = -1;
    UnitBounds(*Owner, Level, glyphs, first, last);
    const int32_t n = last - first + 1;
    if (n <= 0) return;
    const int32_t c = std::min(GroupCount, n);
    // Units are dealt out to the groups in turn, and per is the rounded-up share: 7 units in 3
    // groups give 0, 3, 6 then 1, 4 then 2, 5, with per = 3. All groups are timed with per steps,
    // so shorter ones keep pace with the longest.
    const int32_t per = (n - 1) / c + 1;
    for (int32_t k = 0; k < c; ++k) {
      const TAnimateOrderParams& group = Groups[k];
      const int32_t s = AnimateSteps(group, per);
      const double L = AnimateStepDuration(group, D, s);
      for (int32_t l = k; l < n; l += c) {
        double a = 0, b = 0;
        StepWindow(AnimateOrderIndex(group.Dir, l / c, per), s, L, start, end, a, b);
        TIntRange unit = Owner->UnitGlyphs(Level, first + l);
        unit.Intersect(glyphs);
        Owner->ApplyStage(NextDispatch, unit, a, b, phase);
      }
    }
    return;
  }
  // Split units animate side by side, each with its group's order over the whole window. Lines
  // are the largest unit, so a "split" above 2 splits by lines.
  const uint8_t split = std::min<uint8_t>(SplitLevel, 2);
  int32_t first = 0, last = -1;
  UnitBounds(*Owner, split, glyphs, first, last);
  const int32_t count = last - first + 1;
  if (count <= 0) return;
  const int32_t f = std::min(GroupCount, count);
  for (int32_t h = 0; h < count; ++h) {
    const TAnimateOrderParams& group = Groups[(first + h % f) % GroupCount];
    TIntRange unit = Owner->UnitGlyphs(split, first + h);
    unit.Intersect(glyphs);
    if (!unit.IsEmpty()) TimeUnits(unit, Level, group, start, end, phase);
  }
}

// ---- transformer ------------------------------------------------------------------------------

TTextTransformer::TTextTransformer(Ref<TJSONItem> rule) {
  if (!rule) rule = ParseJSON(TByteString::FromUnicode(kBuiltInTextRule));
  Rule = std::move(rule);
  // Mode must be read before the phases are set up, as each tests its bit. No glyphs exist yet, so
  // SetTimeRange only stores the range here.
  Mode = IntMember(Rule.get(), u"mod", 0);
  DrawParams.reserve(16);
  SetupAnimatePhase(0);
  SetupAnimatePhase(1);
  SetTimeRange(0, 1);
}

void TTextTransformer::Dispose() {
  // Glyphs go before the phases because they hold unowned pointers to the phases' animators; Rule
  // goes after them because the ordering rules borrow parts of it.
  for (auto& glyph : Glyphs) glyph = nullptr;
  Glyphs.clear();
  GlyphCount = 0;
  Lines.Clear();
  Words.Clear();
  ClearPhase(Phases[0]);
  ClearPhase(Phases[1]);
  Rule = nullptr;
  inherited::Dispose();
}

void TTextTransformer::ClearPhase(TAnimatePhase& phase) {
  phase = TAnimatePhase{};
}

void TTextTransformer::SetupAnimatePhase(int32_t p) {
  TAnimatePhase& phase = Phases[p];
  ClearPhase(phase);
  phase.Index = p;
  if (((Mode >> p) & 1) == 0) return;
  int32_t source = p;
  bool reverseOrder = false, reverseStyle = false;
  if (p == 1) {
    const UString effect = JSONAsString(JSONFindPath(Rule.get(), u"out.effstl"));
    // The out-phase can borrow the in-phase's rule: .rev runs its order backwards with the style
    // as it is, .eq keeps the order and reverses the style. Otherwise out uses its own rule, with
    // the style reversed unless glrev is non-zero.
    if (effect == u".rev") {
      source = 0;
      reverseOrder = true;
    } else if (effect == u".eq") {
      source = 0;
      reverseStyle = true;
    } else {
      reverseStyle = IntMember(Member(Rule.get(), u"out"), u"glrev", 0) == 0;
    }
    if (source == 0 && (Mode & 1) == 0) return;
  }
  // The length is the phase's own even when the order is borrowed; it is a percentage, so 30
  // becomes 0.3 of the time range.
  const double duration = JSONAsFloat(Member(Member(Rule.get(), kPhaseNames[p]), u"dur"), 0);
  if (duration <= 0) return;
  phase.Duration = duration * 0.01;

  TJSONItem* sourceObject = Member(Rule.get(), kPhaseNames[source]);
  const UString style = JSONAsString(Member(sourceObject, u"glstl"));
  Ref<TJSONItem> styleObject;
  if (!style.empty()) styleObject = GetGlyphStyle(style, reverseStyle);
  TJSONItem* description = styleObject ? styleObject.get() : Member(sourceObject, u"ga");
  phase.Animator = MakeRef<TGlyphAnimator>(description);
  phase.Animator->Reverse = reverseStyle;

  phase.HasDispatch = true;
  // Each active level is put in front of the previous ones, so the chain starts at the largest
  // unit: ord 5 gives lines, then glyphs. With no active level Dispatch stays null and every glyph
  // gets the full phase window.
  for (uint8_t level = 0; level <= 2; ++level) {
    auto rule = MakeRef<TAnimateRule>(this, source, reverseOrder, level, Rule.get());
    if (!rule->Active) continue;
    rule->NextDispatch = phase.Dispatch;
    rule->Next = std::move(phase.Rules);
    phase.Dispatch = rule.get();
    phase.Rules = std::move(rule);
  }
}

TGlyphTransform* TTextTransformer::AddGlyph(TFloatPoint size, TPoint position, int32_t line,
                                            int32_t word) {
  auto glyph = MakeRef<TGlyphTransform>();
  glyph->Owner = this;
  glyph->Index = GlyphCount;
  glyph->Size = size;
  glyph->Position = position;
  glyph->Word = word;
  glyph->Line = line;
  if (GlyphCount > 0) {
    const TGlyphTransform& previous = *Glyphs[GlyphCount - 1];
    // Only the previous glyph is compared, so glyphs must arrive in reading order; a word number
    // that comes back after another one starts again at 0.
    glyph->IndexInWord = previous.Word == word ? previous.IndexInWord + 1 : 0;
    glyph->IndexInLine = previous.Line == line ? previous.IndexInLine + 1 : 0;
  }
  Lines.Use(line).Include(glyph->Index);
  Words.Use(word).Include(glyph->Index);
  DrawParams.emplace_back();
  Glyphs.push_back(glyph);
  ++GlyphCount;
  glyph->ResetDrawParams(0);
  return glyph.get();
}

TGlyphTransform* TTextTransformer::GlyphAt(int32_t i) const {
  return i >= 0 && i < GlyphCount ? Glyphs[i].get() : nullptr;
}

TIntRange TTextTransformer::UnitGlyphs(uint8_t level, int32_t u) {
  TIntRange r;
  if (level == 0) {
    r.Init(u, 1);
  } else {
    TGlyphRangeList& list = level == 1 ? Words : Lines;
    if (u >= 0 && u < list.Count) r = list.Items[u];
  }
  return r;
}

void TTextTransformer::ApplyStage(TAnimateRule* stage, TIntRange glyphs, double start, double end,
                                  int32_t phase) {
  if (stage)
    stage->Dispatch(glyphs, start, end, phase);
  else
    ApplyToAllGlyphs(glyphs, start, end, phase);
}

void TTextTransformer::ApplyToAllGlyphs(TIntRange glyphs, double start, double end, int32_t phase) {
  for (int32_t i = glyphs.Start; i < glyphs.Start + glyphs.Length; ++i)
    if (TGlyphTransform* glyph = GlyphAt(i)) glyph->SetPhaseWindow(start, end, phase);
}

void TTextTransformer::Relayout() {
  if (GlyphCount == 0) return;
  TIntRange all;
  all.Init(0, GlyphCount);
  for (int32_t p = 0; p < 2; ++p) {
    const TAnimatePhase& phase = Phases[p];
    if (phase.HasDispatch && phase.Duration > 0) {
      // With the built-in rule over 0 to 1 the in-phase fills 0 to 0.3 and the out-phase 0.7 to 1.
      // Durations that add up to more than 1 overlap, which UpdateGlyph settles.
      const double x = (EndTime - StartTime) * phase.Duration;
      if (p == 0)
        ApplyStage(phase.Dispatch, all, StartTime, StartTime + x, p);
      else
        ApplyStage(phase.Dispatch, all, EndTime - x, EndTime, p);
    } else {
      // The empty window fixes an unused phase at its resting progress, 1 for in and 0 for out, so
      // it never limits the other.
      ApplyToAllGlyphs(all, 0, 0, p);
    }
  }
}

void TTextTransformer::SetTimeRange(double start, double end) {
  StartTime = start;
  EndTime = end;
  InverseSpan = end > start ? 1 / (end - start) : 0;
  Relayout();
}

void TTextTransformer::SetTime(float time) {
  double t = time;
  if (t < StartTime) t = StartTime;
  if (t > EndTime) t = EndTime;
  if (t == CurrentTime) return;
  CurrentTime = t;
  for (int32_t i = 0; i < GlyphCount; ++i) UpdateGlyph(*Glyphs[i], t);
}

void TTextTransformer::UpdateGlyph(TGlyphTransform& glyph, double t) {
  bool changed = false;
  for (int32_t p = 0; p < 2; ++p) {
    const TGlyphWindow& w = glyph.Windows[p];
    if (w.Inverse <= 0) continue;
    const double progress = t <= w.Start ? 0 : t >= w.End ? 1 : (t - w.Start) * w.Inverse;
    if (progress != glyph.Progress[p]) {
      glyph.Progress[p] = progress;
      changed = true;
    }
  }
  if (!changed) return;
  // Neither value is -1 by now: the loop has replaced it for active phases. The smaller of the
  // in-progress and what is left of the out-phase wins: a = 0.8, b = 0.5 gives c = 0.5 in phase 1.
  const double a = glyph.Progress[0], b = glyph.Progress[1];
  double c = 0;
  int32_t phase = 0;
  if (a > 0 && b < 1) {
    c = a;
    if (1 - b < a) {
      c = 1 - b;
      phase = 1;
    }
  }
  if (c <= 0) {
    glyph.ResetDrawParams(0);
    return;
  }
  if (c >= 1) {
    glyph.ResetDrawParams(1);
    return;
  }
  TGlyphAnimator*& animator = glyph.Animators[phase];
  if (!animator) {
    animator = Phases[phase].Animator.get();
    if (!animator && phase == 1) animator = Phases[0].Animator.get();
  }
  if (!animator) {
    glyph.ResetDrawParams(static_cast<float>(c));
    return;
  }
  // The animator is shared by the glyphs, so its progress is set right before each use. In the
  // out-phase c falls from 1 to 0.
  animator->SetProgress(c);
  animator->ComputeDrawParams(DrawParams[glyph.Index], glyph.Position, glyph.Size);
}

Ref<TTextTransformer> CreateTextTransformer(UStringView ruleText, double durationScale) {
  Ref<TJSONItem> rule = ParseJSON(TByteString::FromUnicode(ruleText));
  // The built-in rule stands in before scaling, so a text's duration stretches it as well.
  if (!rule) rule = ParseJSON(TByteString::FromUnicode(kBuiltInTextRule));
  if (durationScale > 0 && durationScale != 1) {
    for (const char16_t* path : {u"in.dur", u"out.dur"}) {
      TJSONItem* item = JSONFindPath(rule.get(), path);
      const double value = JSONAsFloat(item, 0);
      if (item && value > 0) JSONSetPath(rule.get(), path, NewJSONNumber(value * durationScale, 8));
    }
  }
  return MakeRef<TTextTransformer>(std::move(rule));
}

}  // namespace qel
