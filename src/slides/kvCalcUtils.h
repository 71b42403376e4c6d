// The function library of the formula language: the process-wide registry of named functions
// with the built-in mathematics, and the spline function "QSplineGraph" (an ease curve through
// two control points) with the one-parameter form it compiles to when its control points are
// constants.
//
// Thread rules: the registry is filled at start-up and then only read (lookups take no lock;
// registration takes the registry's lock). A spline function object keeps its control points and
// curve in itself, so it is evaluated by one thread at a time (the thread that updates slides).
#pragma once

#include <atomic>
#include <cstdint>

#include "slides/CurveLinearInterpolation.h"
#include "slides/kvCalc.h"

namespace qel {

// A function of the registry, chained through Next.
class TMathFunc : public TCalcFunc {
  QEL_CLASS(TMathFunc, TCalcFunc)
  using TCalcFunc::TCalcFunc;

  TMathFunc* Next = nullptr;  // owned by the registry while registered
};

class TMathConst : public TMathFunc {
  QEL_CLASS(TMathConst, TMathFunc)
  TMathConst(TByteString name, double value) : TMathFunc(std::move(name), 0, true), Value(value) {}
  void Execute(TCalcStack& stack) override { stack.Push(Value); }

  double Value;
};

using TMathRoutine0 = double (*)();
using TMathRoutine1 = double (*)(double);
using TMathRoutine2 = double (*)(double, double);
using TMathRoutine3 = double (*)(double, double, double);

class TMathWrapper0 : public TMathFunc {
  QEL_CLASS(TMathWrapper0, TMathFunc)
  TMathWrapper0(TByteString name, TMathRoutine0 routine, bool foldable);
  void Execute(TCalcStack& stack) override { stack.Push(Routine()); }
  TMathRoutine0 Routine;
};

class TMathWrapper1 : public TMathFunc {
  QEL_CLASS(TMathWrapper1, TMathFunc)
  TMathWrapper1(TByteString name, TMathRoutine1 routine, bool foldable);
  void Execute(TCalcStack& stack) override { stack.Top = Routine(stack.Top); }
  TMathRoutine1 Routine;
};

class TMathWrapper1Ext : public TMathWrapper1 {
  QEL_CLASS(TMathWrapper1Ext, TMathWrapper1)
  using TMathWrapper1::TMathWrapper1;
};

class TMathWrapper2 : public TMathFunc {
  QEL_CLASS(TMathWrapper2, TMathFunc)
  TMathWrapper2(TByteString name, TMathRoutine2 routine, bool foldable);
  void Execute(TCalcStack& stack) override {
    const double b = stack.Pop();
    stack.Top = Routine(stack.Top, b);
  }
  TMathRoutine2 Routine;
};

class TMathWrapper2Ext : public TMathWrapper2 {
  QEL_CLASS(TMathWrapper2Ext, TMathWrapper2)
  using TMathWrapper2::TMathWrapper2;
};

class TMathWrapper3 : public TMathFunc {
  QEL_CLASS(TMathWrapper3, TMathFunc)
  TMathWrapper3(TByteString name, TMathRoutine3 routine, bool foldable);
  void Execute(TCalcStack& stack) override {
    const double c = stack.Pop();
    const double b = stack.Pop();
    stack.Top = Routine(stack.Top, b, c);
  }
  TMathRoutine3 Routine;
};

// "Power" and "Pow": compiled as "Sqr" when the exponent is the constant 2.
class TPowerOptFunc : public TMathFunc {
  QEL_CLASS(TPowerOptFunc, TMathFunc)
  explicit TPowerOptFunc(TByteString name) : TMathFunc(std::move(name), 2, true) {}
  void Execute(TCalcStack& stack) override;
  bool Optimize(TCalcStack& constants, Ref<TCalcFunc>& replacement) override;
};

// QSplineGraph(x, x1, y1, x2, y2): y over x of the Bezier (0, 0), (x1, y1), (x2, y2), (1, 1).
// One instance is registered for the process and run by the loader and the UI thread at once:
// each run solves on a curve of its own.
class TQSplineGraph : public TMathFunc {
  QEL_CLASS(TQSplineGraph, TMathFunc)
  explicit TQSplineGraph(TByteString name) : TMathFunc(std::move(name), 5, true) {}
  void Execute(TCalcStack& stack) override;
  // With the four control coordinates constant: a TQSplineGraph_opt on the linearised curve.
  bool Optimize(TCalcStack& constants, Ref<TCalcFunc>& replacement) override;
};

// A compiled program may run on several threads: the curve is only read, and the segment used
// last is a hint that any run may move.
class TQSplineGraph_opt : public TCalcFunc {
  QEL_CLASS(TQSplineGraph_opt, TCalcFunc)
  TQSplineGraph_opt(TByteString name, Ref<TCubicBezier> curve)
      : TCalcFunc(std::move(name), 1, true), Curve(std::move(curve)) {}
  void Execute(TCalcStack& stack) override {
    int32_t cursor = Cursor.load(std::memory_order_relaxed);
    stack.Top = Curve->EvaluateFrom(stack.Top, cursor);
    Cursor.store(cursor, std::memory_order_relaxed);
  }

  Ref<TCubicBezier> Curve;
  std::atomic<int32_t> Cursor{0};
};

// base to the power exponent: exponent 0 gives 1, base 0 with a positive exponent 0, an integral
// exponent by repeated squaring, any other exp(exponent * ln base).
double PowerOf(double base, double exponent);
// While set, every multiplication of an integral power adds one to the counter it names: the
// squaring's cost is a count of steps, which a test can ask for without timing anything.
extern std::atomic<std::atomic<int64_t>*> PowerStepCounter;

// The function of that name (case-insensitive), with a reference for the caller; nil when none.
// Registers the built-ins first when that has not happened.
Ref<TCalcFunc> FindFunction(const TByteString& name, int32_t start = 0, int32_t length = MaxInt);
// Puts the function at the head of its bucket; an empty name registers nothing.
void RegisterFunction(Ref<TMathFunc> func);

// The unit's start and end steps: the registry's lock, and the release of every function.
void CalcUtilsInit();
void CalcUtilsDone();

}  // namespace qel
