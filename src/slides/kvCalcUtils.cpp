/*
 * Keeps named functions in hash buckets of linked chains and supplies the arithmetic behind them.
 * The first lookup or registration links the built-ins; later registrations go to the head of a
 * chain, so a new function hides an older one of the same name. Lookups walk the chains without a
 * lock, which works because a node is complete before it is published. The optimising functions
 * receive the trailing constant arguments and answer with a cheaper function of one parameter.
 * CalcUtilsDone empties the chains and must not overlap a lookup.
 */
#include "slides/kvCalcUtils.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvCalcUtils";
// BucketOf masks with this value minus one, so it must stay a power of two.
constexpr int32_t kBucketCount = 16;
constexpr double kSplineTolerance = 0.000001;

std::atomic<TMathFunc*> Buckets[kBucketCount];
std::mutex RegistryLock;
std::atomic<bool> BuiltinsRegistered{false};

// Values beyond the target range, and NaN, saturate: a show's formula must not reach an undefined
// float-to-integer conversion. NaN gives 0.
template <class Int>
double Saturated(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = double(std::numeric_limits<Int>::min());
  // For int64_t this rounds up to 2^63, one more than the type holds, so the test below must be >=
  // to keep that value away from the cast.
  constexpr double hi = double(std::numeric_limits<Int>::max());
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return double(Int(v));
}

// nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double x) { return Saturated<int64_t>(std::nearbyint(x)); }
double TruncValue(double x) { return Saturated<int64_t>(std::trunc(x)); }
// Saturates at 32 bits, where Round and Trunc use 64: 3e9 gives 2147483647.
double CeilValue(double x) { return Saturated<int32_t>(std::ceil(x)); }
double FracValue(double x) { return x - std::trunc(x); }
double SqrValue(double x) { return x * x; }
double CotanValue(double x) { return 1 / std::tan(x); }
// With a NaN the comparison fails and b is the answer: (NaN, 1) gives 1, (1, NaN) gives NaN.
// MaxValue behaves the same way.
double MinValue(double a, double b) { return b > a ? a : b; }
double MaxValue(double a, double b) { return b < a ? a : b; }
// t is not limited to 0..1: (10, 20, 1.5) gives 25.
double LerpValue(double a, double b, double t) { return a + (b - a) * t; }

double RandomValue() {
  // One generator per thread, seeded on first use, so concurrent evaluations need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int32_t> below(0, 2147483646);
  return below(generator) * 4.656612877414201e-10;
}

uint32_t BucketOf(const TByteString& name, int32_t start, int32_t length) {
  return name.HashCI(start, length) & (kBucketCount - 1);
}

void Link(TMathFunc* func) {
  std::atomic<TMathFunc*>& bucket = Buckets[BucketOf(func->Name, 0, MaxInt)];
  TMathFunc* head = bucket.load(std::memory_order_acquire);
  // Next is set before the exchange publishes the function, so a reader without the lock finds an
  // intact chain. A failed exchange loads the current head into head, and Next must follow it or
  // the node that got in between would drop out.
  func->Next = head;
  while (!bucket.compare_exchange_weak(head, func, std::memory_order_acq_rel)) {
    func->Next = head;
    std::this_thread::yield();
  }
}

TByteString Bytes(const char* text) { return TByteString(std::string_view(text)); }

// The flag is tested again under the lock, since another thread may have filled the registry
// during the wait. It is set last, so a thread that sees it also sees the linked built-ins.
void RegisterBuiltins() {
  if (BuiltinsRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(RegistryLock);
  if (BuiltinsRegistered.load(std::memory_order_relaxed)) return;
  auto add = [](TMathFunc* f) { Link(f); };
  add(new TMathConst(Bytes("Pi"), 3.141592653589793));
  add(new TMathWrapper1Ext(Bytes("Sin"), [](double x) { return std::sin(x); }, true));
  add(new TMathWrapper1Ext(Bytes("Cos"), [](double x) { return std::cos(x); }, true));
  add(new TMathWrapper1Ext(Bytes("Tan"), [](double x) { return std::tan(x); }, true));
  add(new TMathWrapper1Ext(Bytes("Cotan"), CotanValue, true));
  add(new TMathWrapper1Ext(Bytes("ArcSin"), [](double x) { return std::asin(x); }, true));
  add(new TMathWrapper1Ext(Bytes("ArcCos"), [](double x) { return std::acos(x); }, true));
  add(new TMathWrapper1Ext(Bytes("ArcTan"), [](double x) { return std::atan(x); }, true));
  add(new TMathWrapper2Ext(Bytes("ArcTan2"), [](double y, double x) { return std::atan2(y, x); }, true));
  add(new TMathWrapper2Ext(Bytes("Hypot"), [](double a, double b) { return std::hypot(a, b); }, true));
  add(new TMathWrapper1Ext(Bytes("Sqrt"), [](double x) { return std::sqrt(x); }, true));
  // Two names need two objects, because an object has one Next and can sit in one chain.
  add(new TPowerOptFunc(Bytes("Power")));
  add(new TPowerOptFunc(Bytes("Pow")));
  add(new TMathWrapper1(Bytes("Sqr"), SqrValue, true));
  add(new TMathWrapper1(Bytes("Abs"), [](double x) { return std::fabs(x); }, true));
  add(new TMathWrapper1Ext(Bytes("Frac"), FracValue, true));
  add(new TMathWrapper1(Bytes("Round"), RoundHalfEven, true));
  add(new TMathWrapper1(Bytes("Trunc"), TruncValue, true));
  add(new TMathWrapper1(Bytes("Ceil"), CeilValue, true));
  add(new TMathWrapper3(Bytes("Lerp"), LerpValue, true));
  // Not foldable: folding would draw one number while compiling and repeat it in every run.
  add(new TMathWrapper0(Bytes("Rnd"), RandomValue, false));
  add(new TMathWrapper2(Bytes("Min"), MinValue, true));
  add(new TMathWrapper2(Bytes("Max"), MaxValue, true));
  BuiltinsRegistered.store(true, std::memory_order_release);
}

// At most 5 decimals, trailing zeros dropped.
UString ShortDecimal(double v) { return FloatToTextTrim(v, 5); }

}  // namespace

TMathWrapper0::TMathWrapper0(TByteString name, TMathRoutine0 routine, bool foldable)
    : TMathFunc(std::move(name), 0, foldable), Routine(routine) {
  QEL_ASSERT(routine, "TMathWrapper: no routine");
}
TMathWrapper1::TMathWrapper1(TByteString name, TMathRoutine1 routine, bool foldable)
    : TMathFunc(std::move(name), 1, foldable), Routine(routine) {
  QEL_ASSERT(routine, "TMathWrapper: no routine");
}
TMathWrapper2::TMathWrapper2(TByteString name, TMathRoutine2 routine, bool foldable)
    : TMathFunc(std::move(name), 2, foldable), Routine(routine) {
  QEL_ASSERT(routine, "TMathWrapper: no routine");
}
TMathWrapper3::TMathWrapper3(TByteString name, TMathRoutine3 routine, bool foldable)
    : TMathFunc(std::move(name), 3, foldable), Routine(routine) {
  QEL_ASSERT(routine, "TMathWrapper: no routine");
}

// Nil switches the counting off. PowerOf reads the pointer once per call, so a counter must
// outlive the calls that started while it was set.
std::atomic<std::atomic<int64_t>*> PowerStepCounter{nullptr};

// The order of the tests matters: 0 to the power 0 gives 1 because the exponent is tested first. A
// negative base needs the integral branch, as its logarithm is NaN. A negative integral exponent
// inverts the finished product: (2, -2) gives 1 / 4.
double PowerOf(double base, double exponent) {
  if (exponent == 0) return 1;
  if (base == 0 && exponent > 0) return 0;
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0) {
    // By squaring: a formula's exponent of two billion costs 31 steps, not two billion.
    uint64_t n = uint64_t(std::fabs(exponent));
    double result = 1, factor = base;
    std::atomic<int64_t>* const steps = PowerStepCounter.load(std::memory_order_relaxed);
    // The second parameter is a copy, so counted(factor, factor) squares the old value.
    auto counted = [steps](double& into, double by) {
      into *= by;
      if (steps) steps->fetch_add(1, std::memory_order_relaxed);
    };
    // For 3 to the power 5 (binary 101): result 3, factor 9, factor 81, result 243, four
    // multiplications in all. The test before squaring saves a square that no remaining bit would
    // use.
    while (n) {
      if (n & 1) counted(result, factor);
      n >>= 1;
      if (n) counted(factor, factor);
    }
    return exponent < 0 ? 1 / result : result;
  }
  return std::exp(exponent * std::log(base));
}

void TPowerOptFunc::Execute(TCalcStack& stack) {
  const double e = stack.Pop();
  stack.Top = PowerOf(stack.Top, e);
}

// The last argument, the exponent, is on top. Exponents within a millionth of 2 count as 2; the
// negated comparison also turns NaN away. Sqr takes one parameter, so the base alone remains to be
// computed at run time.
bool TPowerOptFunc::Optimize(TCalcStack& constants, Ref<TCalcFunc>& replacement) {
  if (constants.Count < 1 || !(std::fabs(constants.Top - 2) < 0.000001)) return false;
  replacement = FindFunction(Bytes("Sqr"));
  return bool(replacement);
}

// The arguments come off in reverse: first (x2, y2), then (x1, y1), which leaves x on top to be
// replaced by the result. Swapping the two PopPair lines would exchange the control points.
void TQSplineGraph::Execute(TCalcStack& stack) {
  auto curve = MakeRef<TCubicBezier>();
  curve->P0 = {0, 0};
  curve->P3 = {1, 1};
  curve->P2 = stack.PopPair();
  curve->P1 = stack.PopPair();
  stack.Top = curve->Solve(0, 1, stack.Top, kSplineTolerance);
}

bool TQSplineGraph::Optimize(TCalcStack& constants, Ref<TCalcFunc>& replacement) {
  // Tested before anything is popped, since PopPair on too few values is an assertion failure.
  if (constants.Count < 4) return false;
  auto curve = MakeRef<TCubicBezier>();
  curve->P0 = {0, 0};
  curve->P3 = {1, 1};
  curve->P2 = constants.PopPair();
  curve->P1 = constants.PopPair();
  // Done before the curve is handed over, because the replacement evaluates it from several
  // threads without building anything.
  curve->Linearise(0, 1, kSplineTolerance);
  // Built while curve still holds the points, as it is moved away below. Points (0.25, 0.5) and
  // (0.75, 1) give "QSplineGraph-opt(0.25:0.5;0.75:1)".
  const UString name = u"QSplineGraph-opt(" + ShortDecimal(curve->P1.X) + u":" + ShortDecimal(curve->P1.Y) + u";" +
                       ShortDecimal(curve->P2.X) + u":" + ShortDecimal(curve->P2.Y) + u")";
  TByteString text = TByteString::FromUnicode(name);
  replacement = MakeRef<TQSplineGraph_opt>(std::move(text), std::move(curve));
  return true;
}

// Hashes and compares the range within the caller's text, so a compiler can look up a name without
// cutting it out. A negative start becomes 0 and the length is clipped to the text; nothing left
// gives nil.
Ref<TCalcFunc> FindFunction(const TByteString& name, int32_t start, int32_t length) {
  RegisterBuiltins();
  if (start < 0) start = 0;
  length = name.ClampCount(start, length);
  if (length <= 0) return nullptr;
  for (TMathFunc* f = Buckets[BucketOf(name, start, length)].load(std::memory_order_acquire); f; f = f->Next)
    if (f->Name.Length() > 0 && f->Name.CompareRangeCI(name, start, length) == 0) return Ref<TCalcFunc>::Share(f);
  return nullptr;
}

void RegisterFunction(Ref<TMathFunc> func) {
  // Must come before the lock: RegisterBuiltins takes the same mutex, which is not recursive. It
  // also puts the built-ins in first, so the caller's function ends up ahead of them.
  RegisterBuiltins();
  if (!func || func->Name.IsEmpty()) return;
  std::lock_guard<std::mutex> lock(RegistryLock);
  Link(func.Detach());
}

// Nothing to prepare: the registry fills itself on first use.
void CalcUtilsInit() {}

void CalcUtilsDone() {
  std::lock_guard<std::mutex> lock(RegistryLock);
  for (std::atomic<TMathFunc*>& bucket : Buckets) {
    TMathFunc* f = bucket.exchange(nullptr);
    while (f) {
      // Read before the release, which may destroy f. Next is cleared because a program may still
      // hold a reference to the function and outlive the chain.
      TMathFunc* next = f->Next;
      f->Next = nullptr;
      TRefObject::Release(f);
      f = next;
    }
  }
  // Lets a later lookup fill the registry again.
  BuiltinsRegistered.store(false);
}

}  // namespace qel
