// Feeds arbitrary bytes to the formula compiler, whole and in parts, with a variable of its own and
// the modifier's names: a formula that compiles must run to exactly one value without touching
// memory it does not own, and one that fails must leave an empty program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzUnits.h"
#include "slides/kvCalc.h"
#include "slides/kvCalcUtils.h"

namespace {

using namespace qel;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class TFuzzVar : public TCalcFunc {
  QEL_CLASS(TFuzzVar, TCalcFunc)
  TFuzzVar() : TCalcFunc(TByteString(std::string_view("value")), 0, false) {}
  void Execute(TCalcStack& stack) override { stack.Push(0.375); }
};

void CompileAndRun(TCalcCompiler& compiler, int32_t start, int32_t length, const TCalcResolver& resolver) {
  const bool ok = compiler.Compile(start, length, resolver);
  Check(ok == (compiler.ErrorCode == ce_None));
  if (!ok) {
    Check(compiler.Program.Count() == 0);
    return;
  }
  Check(compiler.Program.Count() > 0);
  TCalcStack stack;
  for (int run = 0; run < 2; run++) {
    stack.Clear();
    Execute(compiler.Program, stack);
    Check(stack.Count == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static Ref<TFuzzVar> variable = MakeRef<TFuzzVar>();
  const TCalcResolver resolver = [](const TByteString& text, int32_t start, int32_t length) -> Ref<TCalcFunc> {
    if (text.CompareUnicodeRangeCI(start, length, u"value", 1, 5) == 0) return variable;
    return nullptr;
  };
  TCalcCompiler compiler;
  compiler.Text = TByteString(std::string_view(reinterpret_cast<const char*>(data), size));
  CompileAndRun(compiler, 0, MaxInt, resolver);
  CompileAndRun(compiler, 0, MaxInt, nullptr);
  // A part of the text, as callers compile a range.
  if (size >= 2) CompileAndRun(compiler, int32_t(data[0] % size), int32_t(data[1]), resolver);
  return 0;
}
