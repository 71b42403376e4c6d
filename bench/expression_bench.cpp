// Formula modifiers as every frame runs them: a modifier read from a show block, its compiled
// formula evaluated 10^6 times through TransformValue ("value*2", an ease curve, a lerp of sines),
// beside the same arithmetic written as plain C++ behind a std::function, the path a programmer
// would take with no formula language. Heap allocations inside the timed loops are counted through
// the global operator new; evaluation must make none once the stack has grown.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <string>

#include "AllocationCounter.h"
#include "UnitsMain.h"
#include "foundation/SysObj.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "slides/kvQelObjectMods.h"

using qel::bench::Allocations;

namespace {

using namespace qel;

constexpr int64_t kEvaluations = 1000000;

const char* const kFormulas[] = {
    "value*2",
    "QSplineGraph(value, x1/100, y1/100, x2/100, y2/100)",
    "Lerp(Sin(value * 6.28), Cos(value * 6.28), 0.5)",
};

struct TModifierShow {
  Ref<TIniFile> Description;
  Ref<TQelObjectProps> Props;
  TQelObjectMod* Mod = nullptr;
};

// An image with one key point whose "Mod" block holds the formula, as a show stores it.
TModifierShow MakeModifier(const char* formula) {
  const std::string text = std::string("[S]\nobject o: Image\nobject kp: KeyPoint\nTime=0\nobject Ease: Mod\ndst=Pos.t\nfn=") +
                           formula + "\nx1=42\ny1=0\nx2=58\ny2=100\nend\nend\nobject kp: KeyPoint\nTime=1000\nend\nend\n";
  TModifierShow show;
  show.Description = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(text);
  show.Description->LoadFromStream(*stream);
  show.Props = MakeRef<TQelObjectProps>();
  show.Props->Read(*TIniList::FirstObject(TIniList::FindSection(show.Description.get(), u"S")), {2000, 0, 0});
  show.Mod = As<TQelObjectMod>(show.Props->KeyFrames[0]->Modifiers[0].get());
  return show;
}

void Finish(benchmark::State& state, uint64_t allocationsBefore) {
  const uint64_t made = Allocations.load() - allocationsBefore;
  state.counters["allocs"] = benchmark::Counter(double(made));
  state.counters["s/eval"] = benchmark::Counter(double(state.iterations() * kEvaluations),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (made != 0) state.SkipWithError("evaluation allocated");
}

// The input runs steadily from 0 to 1 and round again, as a key frame's fraction does.
template <class F>
void Run(benchmark::State& state, F&& f) {
  const uint64_t before = Allocations.load();
  double sum = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kEvaluations; i++) sum += f(double(i & 1023) * (1.0 / 1023));
    benchmark::DoNotOptimize(sum);
  }
  Finish(state, before);
}

void BM_Formula_Qel(benchmark::State& state) {
  TModifierShow show = MakeModifier(kFormulas[state.range(0)]);
  if (!show.Mod || show.Mod->ParamsInvalid) {
    state.SkipWithError("formula did not compile");
    return;
  }
  TQelObjectMod& mod = *show.Mod;
  mod.TransformValue(0.5);  // the stack grows once
  Run(state, [&mod](double v) { return mod.TransformValue(v); });
}

void BM_Formula_Plain(benchmark::State& state) {
  Ref<TCubicBezier> curve = MakeRef<TCubicBezier>();
  curve->P0 = {0, 0};
  curve->P1 = {0.42f, 0};
  curve->P2 = {0.58f, 1};
  curve->P3 = {1, 1};
  curve->Linearise(0, 1, 0.000001);
  std::function<double(double)> plain;
  switch (state.range(0)) {
    case 0: plain = [](double v) { return v * 2; }; break;
    case 1: plain = [&curve](double v) { return curve->Evaluate(v); }; break;
    default: plain = [](double v) { return std::lerp(std::sin(v * 6.28), std::cos(v * 6.28), 0.5); }; break;
  }
  Run(state, plain);
}

}  // namespace

BENCHMARK(BM_Formula_Qel)->Name("Formula/Qel")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Formula_Plain)->Name("Formula/Plain")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return qel::bench::RunWithUnits(argc, argv); }
