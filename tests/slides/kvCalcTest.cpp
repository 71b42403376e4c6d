// The formula compiler (folding, fusion, errors with their positions), the evaluator and the
// function library.
#include "slides/kvCalc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "common/ScopedHook.h"
#include "slides/kvCalcUtils.h"

using namespace qel;

namespace {

// The variable "x" of the tests: not foldable, so it stays a call.
class TTestVar : public TCalcFunc {
  QEL_CLASS(TTestVar, TCalcFunc)
  TTestVar() : TCalcFunc(TByteString(std::string_view("x")), 0, false) {}
  // Value is read when the program runs, not when it is compiled, so one compiled program can be
  // run for several x by changing this field.
  void Execute(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

// The fixture owns one x, and each program compiled through it calls that same object. A test
// therefore sets x->Value after compiling and before each run, and programs compiled side by side
// see the same x.
class CalcTest : public testing::Test {
 protected:
  Ref<TTestVar> x = MakeRef<TTestVar>();

  // Only the one-character, lower-case name is answered here. For other names the null result
  // leaves the search to the compiler, which is how Sin and Pi still compile while foo ends as an
  // unknown name. The lambda holds the fixture pointer, so it must not outlive the test.
  TCalcResolver Resolver() {
    return [this](const TByteString& text, int32_t start, int32_t length) -> Ref<TCalcFunc> {
      if (length == 1 && text.ByteAt(start) == 'x') return x;
      return nullptr;
    };
  }

  bool Compile(TCalcCompiler& c, std::string_view formula) {
    c.Text = TByteString(formula);
    return c.Compile(0, MaxInt, Resolver());
  }

  // A failed compile comes back as "error" with its code, so in a table of expected programs it
  // shows up as a plain text mismatch.
  std::string Program(std::string_view formula) {
    TCalcCompiler c;
    if (!Compile(c, formula)) return "error " + std::to_string(c.ErrorCode);
    return CalcProgramText(c.Program);
  }

  // A complete formula has to leave exactly one value, hence the check of Count before Top is
  // read. A stack of its own keeps results of earlier formulas out of that count.
  double Value(std::string_view formula, double at = 0) {
    TCalcCompiler c;
    EXPECT_TRUE(Compile(c, formula)) << formula;
    x->Value = at;
    TCalcStack stack;
    Execute(c.Program, stack);
    EXPECT_EQ(stack.Count, 1) << formula;
    return stack.Top;
  }
};

// In the listings cdiv and csub have the constant on the left: cdiv:6 is 6 / top. So 3 - x + 1
// becomes 4 - x, and 2 / (x / 4) becomes x * 0.25 followed by 2 / top. Steps that end up neutral
// vanish, as in x * 0.5 * 2. x / x has to stay, because it is NaN at x = 0.
TEST_F(CalcTest, FoldsAndFusesConstants) {
  const struct {
    const char* Formula;
    const char* Program;
  } cases[] = {
      {"2 * 3 + 1", "load:7"},
      {"x * 2 * 3", "call:x mulc:6"},
      {"2 * (3 / x)", "call:x cdiv:6"},
      {"2 / (x / 4)", "call:x mulc:0.25 cdiv:2"},
      {"3 - x + 1", "call:x csub:4"},
      {"x * 0.5 * 2", "call:x"},
      {"-(-x)", "call:x neg neg"},
      {"--x", "call:x"},
      {"-2", "load:-2"},
      {"x * -1", "call:x neg"},
      {"-x + 5", "call:x csub:5"},
      {"x + 1 - 1", "call:x"},
      {"1 - x - 1", "call:x neg"},
      {"x + x", "call:x call:x add"},
      {"x / x", "call:x call:x div"},
      {"1.5e3", "load:1500"},
      {"Pi", "load:3.14159265358979"},
      {"Power(x, 2)", "call:x call(1):Sqr"},
      {"Power(2, 3)", "load:8"},
      {"Sin(x) + 0", "call:x call(1):Sin"},
      {"Rnd * 2", "call:Rnd mulc:2"},
      {"Lerp(Sin(x), Cos(x), 0.5)", "call:x call(1):Sin call:x call(1):Cos load:0.5 call(3):Lerp"},
      {" \t x\n*2 ", "call:x mulc:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Program(c.Formula), c.Program) << c.Formula;
}

// Positions count characters from 0. A bad number is reported at its start, 4 in "2 + 1e+", but a
// zero divisor just behind itself: "x / (1 - 1)" gives 11, the length of the text. For syntax
// errors the text names what was expected, not what was found.
TEST_F(CalcTest, ErrorsStopWithKindTextAndPosition) {
  const struct {
    const char* Formula;
    int32_t Code;
    const char16_t* Text;
    int32_t Pos;
  } cases[] = {
      {"x / 0", ce_DivByZero, u"/", 5},
      {"x / (1 - 1)", ce_DivByZero, u"/", 11},
      {"1e", ce_Number, u"1e", 0},
      {"2 + 1e+", ce_Number, u"1e+", 4},
      {".5", ce_Syntax, u"Expression", 0},
      {"Pi()", ce_Syntax, u"Operator", 2},
      {"Sin 1", ce_Syntax, u"(", 4},
      {"Min(1 2)", ce_Syntax, u",", 6},
      {"Min(1, 2", ce_Syntax, u")", 8},
      {"x +", ce_Syntax, u"Expression", 3},
      {"(x", ce_Syntax, u"Operator or \")\"", 2},
      {"x y", ce_Syntax, u"Operator", 2},
      {"x $ 1", ce_Syntax, u"Operator", 2},
      {"foo + 1", ce_UnknownName, u"foo", 0},
      {"", ce_Syntax, u"Expression", 0},
  };
  for (const auto& c : cases) {
    TCalcCompiler compiler;
    EXPECT_FALSE(Compile(compiler, c.Formula)) << c.Formula;
    EXPECT_EQ(compiler.ErrorCode, c.Code) << c.Formula;
    EXPECT_EQ(compiler.ErrorText, UString(c.Text)) << c.Formula;
    EXPECT_EQ(compiler.ErrorPos, c.Pos) << c.Formula;
    // No half-built program may remain after an error.
    EXPECT_EQ(compiler.Program.Count(), 0) << c.Formula;
  }
}

TEST_F(CalcTest, CompilesAPartOfTheTextAndDeepBracketsFailCleanly) {
  TCalcCompiler c;
  c.Text = TByteString(std::string_view("garbage x*3 garbage"));
  // Start 8 skips "garbage " and length 3 takes "x*3", so the words on both sides must not be
  // read.
  ASSERT_TRUE(c.Compile(8, 3, Resolver()));
  EXPECT_EQ(CalcProgramText(c.Program), "call:x mulc:3");
  // The compiler object is used again after a success, so the outcome and error code must come
  // from this call alone.
  EXPECT_TRUE(c.Compile(-5, 1, Resolver()) == false && c.ErrorCode == ce_UnknownName);
  // Brackets nested beyond any sensible formula are a syntax error, not a stack overflow.
  std::string deep(100000, '(');
  EXPECT_FALSE(Compile(c, deep));
  EXPECT_EQ(c.ErrorCode, ce_Syntax);
}

TEST_F(CalcTest, EvaluationFollowsFloatingPointRules) {
  EXPECT_DOUBLE_EQ(Value("x * 2 - 1", 3), 5);
  EXPECT_DOUBLE_EQ(Value("(x + 1) * (x - 1)", 3), 8);
  // Subtraction groups from the left: (10 - 3) - 3 is 4, while grouping from the right would give
  // 10.
  EXPECT_DOUBLE_EQ(Value("10 - x - x", 3), 4);
  // Division by zero is an error only when the divisor is constant at compile time. With a
  // variable divisor the program runs and yields infinity or NaN.
  EXPECT_TRUE(std::isinf(Value("1 / x", 0)));
  EXPECT_TRUE(std::isnan(Value("x / x", 0)));

  // The stack is not emptied first; an empty stack's top is reset.
  TCalcCompiler c;
  ASSERT_TRUE(Compile(c, "x + 1"));
  TCalcStack stack;
  stack.Top = 99;
  x->Value = 1;
  Execute(c.Program, stack);
  Execute(c.Program, stack);
  EXPECT_EQ(stack.Count, 2);
  EXPECT_EQ(stack.Pop(), 2);
  EXPECT_EQ(stack.Pop(), 2);
  EXPECT_EQ(stack.Count, 0);
  // An empty program leaves everything as it was.
  TCalcCmdList empty;
  stack.Top = 7;
  Execute(empty, stack);
  EXPECT_EQ(stack.Count, 0);
  EXPECT_EQ(stack.Top, 7);
}

TEST(CalcStack, PushPopAndPairs) {
  TCalcStack s;
  for (int i = 1; i <= 20; i++) s.Push(i);
  EXPECT_EQ(s.Count, 20);
  EXPECT_EQ(s.Items.size(), 32u);  // 8, 16, 32
  // X is the deeper value and Y the top one, so the operands keep their written order, which
  // matters for subtraction and division.
  const TFloatPair p = s.PopPair();
  EXPECT_EQ(p.X, 19);
  EXPECT_EQ(p.Y, 20);
  EXPECT_EQ(s.Top, 18);
  while (s.Count > 1) s.Pop();
  // The failed call must not consume the single value left, since the next Pop still expects 1.
  EXPECT_THROW(s.PopPair(), std::exception);
  EXPECT_EQ(s.Pop(), 1);
  EXPECT_EQ(s.Pop(), 1);  // empty: the count stays 0
  EXPECT_EQ(s.Count, 0);
}

// ---- the function library -----------------------------------------------------------------------

class CalcLibraryTest : public CalcTest {};

TEST_F(CalcLibraryTest, FindsFunctionsWithoutRegardToCase) {
  const TByteString sinName(std::string_view("sin"));
  Ref<TCalcFunc> a = FindFunction(sinName);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name.View(), "Sin");
  Ref<TCalcFunc> b = FindFunction(TByteString(std::string_view("SIN")));
  // Both spellings lead to the same object, not to two equal ones.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_FALSE(FindFunction(TByteString(std::string_view("Sinus"))));
  EXPECT_FALSE(FindFunction(TByteString()));
  const TByteString text(std::string_view("1+Cos(2)"));
  Ref<TCalcFunc> cos = FindFunction(text, 2, 3);
  ASSERT_TRUE(cos);
  EXPECT_EQ(cos->ParamCount, 1);
}

// Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Round and Trunc saturate at
// the 64-bit range, Ceil at the 32-bit one. Min and Max depend on argument order for NaN: Min(NaN,
// 1) is 1, but Min(1, NaN) is NaN, as when a failed comparison picks the second argument.
TEST_F(CalcLibraryTest, BuiltInValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* Formula;
    double At;
    double Expected;
  } cases[] = {
      {"Round(x)", 2.5, 2},          {"Round(x)", 3.5, 4},        {"Round(x)", -2.5, -2},
      {"Ceil(x)", 1.2, 2},           {"Ceil(x)", -1.2, -1},       {"Trunc(x)", -1.7, -1},
      {"Frac(x)", -1.25, -0.25},     {"Frac(x)", 1.75, 0.75},     {"Min(2, x)", 1, 1},
      {"Max(2, x)", 1, 2},           {"Min(x, 1)", nan, 1},       {"Sqr(x)", -3, 9},
      {"Abs(x)", -3, 3},             {"Hypot(x, 4)", 3, 5},       {"ArcTan2(x, -1)", 0, M_PI},
      {"Lerp(10, 20, x)", 0.25, 12.5}, {"Power(x, 0)", 0, 1},     {"Power(0, x)", 3, 0},
      {"Power(x, -2)", 2, 0.25},     {"Power(x, 0.5)", 16, 4},    {"Pow(x, 3)", -2, -8},
      {"Cotan(x)", M_PI / 4, 1},     {"Sqrt(x)", 9, 3},
      // Integral exponents at the ends of the range (their cost is counted below).
      {"Power(x, 2147483647)", 1, 1}, {"Power(x, -2147483647)", -1, -1},
      // NaN and values beyond the integer range saturate.
      {"Round(x)", nan, 0},          {"Round(x)", 1e300, 9223372036854775807.0},
      {"Trunc(x)", -1e300, -9223372036854775808.0}, {"Ceil(x)", 1e12, 2147483647},
      {"Ceil(x)", -1e12, -2147483648.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(Value(c.Formula, c.At), c.Expected, 1e-12) << c.Formula << " at " << c.At;
  // NaN results need their own checks, because NaN is not within a tolerance of anything.
  EXPECT_TRUE(std::isnan(Value("Min(1, x)", nan)));
  EXPECT_TRUE(std::isnan(Value("Max(1, x)", nan)));
  EXPECT_TRUE(std::isnan(Value("Power(x, 0.5)", -4)));
}

// An integral exponent costs at most two multiplications per bit of it: repeated multiplication
// would take two billion for the largest and still give the same values.
TEST_F(CalcLibraryTest, IntegralPowersSquareTheirWayUp) {
  // Declared before the hook and so destroyed after it: the hooked pointer does not outlive the
  // counter.
  std::atomic<int64_t> steps{0};
  qeltest::ScopedHook<std::atomic<std::atomic<int64_t>*>> counting(PowerStepCounter, &steps);
  // The limits are squarings plus one multiplication per set bit. 2147483647 has 31 set bits: 30 +
  // 31 = 61. 1073741824 is a single bit: 30 + 1 = 31. For 3 it is 1 + 2 = 3.
  const struct {
    const char* Formula;
    double At, Expected;
    int64_t MaxSteps;
  } cases[] = {
      {"Power(x, 2147483647)", 1, 1, 61},
      {"Power(x, -2147483647)", -1, -1, 61},
      {"Power(x, 1073741824)", 1, 1, 31},
      {"Pow(x, 3)", -2, -8, 3},
  };
  for (const auto& c : cases) {
    steps = 0;
    EXPECT_NEAR(Value(c.Formula, c.At), c.Expected, 1e-12) << c.Formula;
    // Without this a counter that is never reached would pass the upper limit unnoticed.
    EXPECT_GT(steps.load(), 0) << c.Formula;
    EXPECT_LE(steps.load(), c.MaxSteps) << c.Formula;
  }
}

// Folding would store one number in the program, and each run would then repeat it.
TEST_F(CalcLibraryTest, RandomIsNeverFoldedAndStaysBelowOne) {
  TCalcCompiler c;
  ASSERT_TRUE(Compile(c, "Rnd"));
  TCalcStack s;
  double seen[8];
  for (double& v : seen) {
    s.Clear();
    Execute(c.Program, s);
    v = s.Top;
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 1);
  }
  EXPECT_FALSE(seen[0] == seen[1] && seen[1] == seen[2] && seen[2] == seen[3]);
}

TEST_F(CalcLibraryTest, SplineGraphAndItsCompiledForm) {
  // A straight line, and the symmetric ease curve, solved at run time.
  EXPECT_NEAR(Value("QSplineGraph(x, 0, 0, 1, 1)", 0.5), 0.5, 1e-6);
  // x - x is 0 and 1 + x - x is 1, but neither is a constant to the compiler, so the curve cannot
  // be prepared in advance and has to be solved on each run.
  EXPECT_NEAR(Value("QSplineGraph(x, 0.42, x - x, 0.58, 1 + x - x)", 0.5), 0.5, 1e-4);

  TCalcCompiler c;
  ASSERT_TRUE(Compile(c, "QSplineGraph(x, 0.42, 0, 0.58, 1)"));
  // The four constant control values move into the function itself, which is left with one
  // parameter.
  EXPECT_EQ(CalcProgramText(c.Program), "call:x call(1):QSplineGraph-opt(0.42:0;0.58:1)");
  TCalcStack s;
  auto at = [&](double v) {
    x->Value = v;
    s.Clear();
    Execute(c.Program, s);
    return s.Top;
  };
  EXPECT_NEAR(at(0.5), 0.5, 1e-3);
  EXPECT_NEAR(at(0), 0, 1e-6);
  EXPECT_NEAR(at(1), 1, 1e-6);
  EXPECT_LT(at(0.2), 0.2);  // eases in
  EXPECT_GT(at(0.8), 0.8);  // and out
  // The compiled curve agrees with the solved one across the range.
  for (double v = 0; v <= 1; v += 0.05)
    EXPECT_NEAR(at(v), Value("QSplineGraph(x, 0.42, x - x, 0.58, 1 + x - x)", v), 2e-3) << v;
  // Beyond either end the first or last segment goes on.
  const double end = at(1), past = at(1.2), before = at(0.99);
  // The slope is measured over the last hundredth before 1 and carried on for 0.2. This holds only
  // while 0.99 and 1 lie on the same segment.
  EXPECT_NEAR(past - end, (end - before) / 0.01 * 0.2, 1e-6);
  EXPECT_NEAR(at(-0.2) - at(0), (at(0.01) - at(0)) / 0.01 * -0.2, 1e-6);

  // Control points far outside the square are cut into a bounded number of pieces.
  ASSERT_TRUE(Compile(c, "QSplineGraph(x, 1e30, -1e30, -1e30, 1e30)"));
  // The value itself is not checked here; what matters is that the run comes to an end.
  at(0.5);
  Value("QSplineGraph(x, 1e30, x, -1e30, x)", 0.5);
}

}  // namespace
