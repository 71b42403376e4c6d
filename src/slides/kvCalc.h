// The formula language of modifiers: a small arithmetic language over doubles with named
// functions and variables, compiled once into a flat postfix program (constants folded, constant
// operands fused into single commands) and run for every object on every frame by a stack
// machine that allocates nothing once its stack has grown.
//
// Thread rules: a compiler is used by one thread at a time; a program and its stack belong to one
// modifier and run on the thread that evaluates its slide. Function objects are shared between
// programs and keep no per-evaluation state (the spline function's lazily built curve aside).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

struct TFloatPair {
  float X = 0, Y = 0;
};

using TCalcFloatArray = std::vector<double>;

// With n values, values 1 .. n - 1 sit in Items and value n is Top, so that the unary and
// constant-operand commands touch one double.
struct TCalcStack {
  TCalcFloatArray Items;
  int32_t Count = 0;
  double Top = 0;

  void Push(double v) {
    if (Count > 0) {
      if (size_t(Count) > Items.size()) Grow();
      Items[size_t(Count) - 1] = Top;
    }
    Count++;
    Top = v;
  }
  // An empty stack stays empty and answers its top.
  double Pop() {
    const double v = Top;
    if (Count > 0 && --Count > 0) Top = Items[size_t(Count) - 1];
    return v;
  }
  // The two topmost values, the lower one first; fewer than two is an assertion failure.
  TFloatPair PopPair();
  void Clear() { Count = 0; }

 private:
  void Grow();
};

// A function object of the language: built-ins, constants and the caller's variables.
class TCalcFunc : public TRefObject {
  QEL_CLASS(TCalcFunc, TRefObject)
  TCalcFunc(TByteString name, int32_t paramCount, bool foldable)
      : Name(std::move(name)), ParamCount(paramCount), Foldable(foldable) {}

  // Takes its ParamCount arguments from the stack and leaves its result there.
  virtual void Execute(TCalcStack& stack) = 0;
  // Given the trailing constant arguments (in program order), a function with fewer parameters
  // that does the same for the rest; false when there is none.
  virtual bool Optimize(TCalcStack& constants, Ref<TCalcFunc>& replacement) {
    (void)constants;
    (void)replacement;
    return false;
  }

  TByteString Name;
  int32_t ParamCount;
  // The result depends only on the arguments: constant calls are computed while compiling.
  bool Foldable;
};

enum TCalcOpcode : int32_t {
  cop_Load = 0,
  cop_Neg = 1,
  cop_Add = 2,
  cop_Sub = 3,
  cop_Mul = 4,
  cop_Div = 5,
  cop_AddC = 6,
  cop_MulC = 7,
  cop_CSub = 8,
  cop_CDiv = 9,
  cop_Call = 10,  // + the number of arguments
};

struct TCalcCmd {
  int32_t Opcode = cop_Load;
  union {
    double Value;
    TCalcFunc* Func;  // one reference, held by the program
  };
};

// The program: its commands own one reference to the function of every call.
class TCalcCmdList {
 public:
  TCalcCmdList() = default;
  TCalcCmdList(const TCalcCmdList&) = delete;
  TCalcCmdList& operator=(const TCalcCmdList&) = delete;
  TCalcCmdList(TCalcCmdList&& other) noexcept;
  TCalcCmdList& operator=(TCalcCmdList&& other) noexcept;
  ~TCalcCmdList() { Clear(); }

  void Clear();
  void AddValue(int32_t opcode, double value);
  void AddOp(int32_t opcode);
  void AddCall(Ref<TCalcFunc> func);
  // Removes commands [index, index + count), releasing their functions.
  void Remove(int32_t index, int32_t count);
  int32_t Count() const { return Used; }
  const TCalcCmd& operator[](int32_t i) const { return Items[size_t(i)]; }

  std::vector<TCalcCmd> Items;
  int32_t Used = 0;

 private:
  TCalcCmd& Append();
};

// "load", "neg", "add", ... "call", "call(2)".
std::string CalcOpcodeName(int32_t opcode);
// The program as words, one command each, blank-separated: "call:x mulc:6" (operands of
// constant commands in shortest form, calls by function name).
std::string CalcProgramText(const TCalcCmdList& program);

enum TCalcError : int32_t {
  ce_None = 0,
  ce_Syntax = 1,
  ce_Number = 2,
  ce_DivByZero = 3,
  ce_UnknownName = 4,
};

// Names in a formula: the text, the name's byte start and length; nil means "not mine" (the
// function registry is asked next).
using TCalcResolver = std::function<Ref<TCalcFunc>(const TByteString& text, int32_t start, int32_t length)>;

class TCalcCompiler {
 public:
  // The formula, UTF-8.
  TByteString Text;
  TCalcCmdList Program;
  int32_t ErrorCode = ce_None;
  // For syntax errors what was expected ("Operator", "Expression", "(", ...), else the text at
  // fault.
  UString ErrorText;
  // Byte position of the token at fault.
  int32_t ErrorPos = 0;

  // Compiles bytes start .. start + length of Text (both clipped to it); on failure the program
  // is empty and the error fields say why.
  bool Compile(int32_t start, int32_t length, const TCalcResolver& resolver);

 private:
  enum TokenKind : uint8_t { tk_End, tk_Op, tk_Number, tk_Name, tk_Other };
  struct TSyntaxFailure {};

  void Next();
  [[noreturn]] void Fail(int32_t code, UString text);
  void Sum();
  void NestedSum();
  void Product();
  void Unary();
  void Primary();
  void Name();
  void CompileCall(Ref<TCalcFunc> func);
  void CompileBinary(uint8_t op);
  void AddConstant(double c);
  void MultiplyConstant(double c);
  int32_t SubtreeStart(int32_t end) const;
  bool IsLoad(int32_t index) const { return index >= 0 && index < Program.Count() && Program[index].Opcode == cop_Load; }

  static constexpr int32_t kMaxNesting = 500;
  const TCalcResolver* Resolver = nullptr;
  int32_t Depth = 0;
  int32_t TokenStart = 0, Pos = 0, End = 0;
  TokenKind Kind = tk_End;
  uint8_t OpByte = 0;
  double NumberValue = 0;
};

// Runs the program over the stack (not emptied first; an empty stack's top is reset to 0). Always
// true: callers judge by the number of values left, one for a well-formed formula.
bool Execute(const TCalcCmdList& program, TCalcStack& stack);

}  // namespace qel
