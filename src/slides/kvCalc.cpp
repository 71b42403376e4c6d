/*
 * Compiles arithmetic text into a flat postfix program and runs such programs on a value stack.
 * Compile drives a recursive descent, from Sum through Product and Unary to Primary, over the
 * tokens that Next reads one ahead; an operand's commands are appended before its operator's.
 * CompileBinary and CompileCall look back at the end of the program to fold constants or fuse them
 * into single commands, so they rely on the operands being complete. Fail leaves the descent by an
 * exception that Compile catches, clearing the program. Call commands own a reference to their
 * function, which the program list releases.
 */
#include "slides/kvCalc.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/zuExceptions.h"
#include "slides/kvCalcUtils.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvCalc";

// Fused constants this close to the neutral element are dropped.
constexpr double kNeutralTolerance = 0.00000001;

// How many values a command takes from the stack. The fused forms take one because their constant
// sits in the command; a call's opcode is cop_Call plus its parameter count.
int32_t OperandCount(int32_t opcode) {
  switch (opcode) {
    case cop_Load: return 0;
    case cop_Neg: return 1;
    case cop_Add:
    case cop_Sub:
    case cop_Mul:
    case cop_Div: return 2;
    case cop_AddC:
    case cop_MulC:
    case cop_CSub:
    case cop_CDiv: return 1;
    default: return opcode - cop_Call;
  }
}

bool IsLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'; }
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

std::string ShortNumber(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

}  // namespace

// ---- stack --------------------------------------------------------------------------------------

void TCalcStack::Grow() { Items.resize(Items.empty() ? 8 : Items.size() * 2); }

TFloatPair TCalcStack::PopPair() {
  QEL_ASSERT(Count >= 2, "TCalcStack.PopPair: fewer than two values");
  const float upper = float(Pop());
  const float lower = float(Pop());
  return {lower, upper};
}

// ---- program ------------------------------------------------------------------------------------

TCalcCmdList::TCalcCmdList(TCalcCmdList&& other) noexcept
    : Items(std::move(other.Items)), Used(std::exchange(other.Used, 0)) {
  other.Items.clear();
}

TCalcCmdList& TCalcCmdList::operator=(TCalcCmdList&& other) noexcept {
  if (this != &other) {
    Clear();
    Items = std::move(other.Items);
    Used = std::exchange(other.Used, 0);
    other.Items.clear();
  }
  return *this;
}

void TCalcCmdList::Clear() {
  for (int32_t i = 0; i < Used; i++)
    if (Items[size_t(i)].Opcode >= cop_Call) TRefObject::Release(Items[size_t(i)].Func);
  Used = 0;
}

// Slots past Used keep the fields of earlier commands, so the caller sets the opcode and whichever
// of Value and Func that opcode reads. The reference lasts until the next growth.
TCalcCmd& TCalcCmdList::Append() {
  if (size_t(Used) == Items.size()) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  return Items[size_t(Used++)];
}

void TCalcCmdList::AddValue(int32_t opcode, double value) {
  TCalcCmd& c = Append();
  c.Opcode = opcode;
  c.Value = value;
}

void TCalcCmdList::AddOp(int32_t opcode) { AddValue(opcode, 0); }

void TCalcCmdList::AddCall(Ref<TCalcFunc> func) {
  QEL_ASSERT(func, "TCalcCmdList.AddCall: no function");
  TCalcCmd& c = Append();
  c.Opcode = cop_Call + func->ParamCount;
  // The command takes over the reference. Detaching comes last: the parameter count is read
  // through func, and if Append fails to grow, func still releases it.
  c.Func = func.Detach();
}

void TCalcCmdList::Remove(int32_t index, int32_t count) {
  for (int32_t i = index; i < index + count; i++)
    if (Items[size_t(i)].Opcode >= cop_Call) TRefObject::Release(Items[size_t(i)].Func);
  // The tail moves down with its function pointers, without a change in references; the old copies
  // past Used are not released.
  for (int32_t i = index + count; i < Used; i++) Items[size_t(i - count)] = Items[size_t(i)];
  Used -= count;
}

std::string CalcOpcodeName(int32_t opcode) {
  static const char* const names[] = {"load", "neg", "add", "sub", "mul", "div", "addc", "mulc", "csub", "cdiv"};
  if (opcode >= 0 && opcode < cop_Call) return names[opcode];
  if (opcode == cop_Call) return "call";
  return "call(" + std::to_string(opcode - cop_Call) + ")";
}

// With a parameterless x that is not folded, x * 2 + 1 reads "call:x mulc:2 addc:1".
std::string CalcProgramText(const TCalcCmdList& program) {
  std::string text;
  for (int32_t i = 0; i < program.Count(); i++) {
    const TCalcCmd& c = program[i];
    if (i) text += ' ';
    text += CalcOpcodeName(c.Opcode);
    if (c.Opcode >= cop_Call)
      text += ":" + std::string(c.Func->Name.View());
    else if (OperandCount(c.Opcode) != 2 && c.Opcode != cop_Neg)
      text += ":" + ShortNumber(c.Value);
  }
  return text;
}

// ---- evaluation ---------------------------------------------------------------------------------

bool Execute(const TCalcCmdList& program, TCalcStack& stack) {
  if (program.Used == 0) return true;
  if (stack.Count == 0) stack.Top = 0;
  const TCalcCmd* c = program.Items.data();
  const TCalcCmd* const end = c + program.Used;
  for (; c != end; ++c) {
    switch (c->Opcode) {
      case cop_Load: stack.Push(c->Value); break;
      case cop_Neg: stack.Top = -stack.Top; break;
      case cop_Add: {
        // The right operand was pushed last, so Pop yields it and Top is then the left one.
        // Subtraction and division depend on this order.
        const double x = stack.Pop();
        stack.Top += x;
        break;
      }
      case cop_Sub: {
        const double x = stack.Pop();
        stack.Top -= x;
        break;
      }
      case cop_Mul: {
        const double x = stack.Pop();
        stack.Top *= x;
        break;
      }
      case cop_Div: {
        const double x = stack.Pop();
        stack.Top /= x;
        break;
      }
      case cop_AddC: stack.Top += c->Value; break;
      case cop_MulC: stack.Top *= c->Value; break;
      case cop_CSub: stack.Top = c->Value - stack.Top; break;
      case cop_CDiv: stack.Top = c->Value / stack.Top; break;
      default: c->Func->Execute(stack); break;
    }
  }
  return true;
}

// ---- compiler -----------------------------------------------------------------------------------

void TCalcCompiler::Fail(int32_t code, UString text) {
  ErrorCode = code;
  ErrorText = std::move(text);
  ErrorPos = TokenStart;
  throw TSyntaxFailure{};
}

// Leaves the token's first byte in TokenStart and the position after it in Pos. Signs are tokens
// of their own, so a number does not include a leading one; blanks and control characters are
// skipped.
void TCalcCompiler::Next() {
  const uint8_t* p = Text.Data();
  while (Pos < End && p[Pos] < '!') Pos++;
  TokenStart = Pos;
  if (Pos >= End) {
    Kind = tk_End;
    return;
  }
  const uint8_t b = p[Pos];
  switch (b) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
      Kind = tk_Op;
      OpByte = b;
      Pos++;
      return;
  }
  if (IsDigit(b)) {
    while (Pos < End && IsDigit(p[Pos])) Pos++;
    if (Pos < End && p[Pos] == '.') {
      Pos++;
      while (Pos < End && IsDigit(p[Pos])) Pos++;
    }
    if (Pos < End && (p[Pos] == 'E' || p[Pos] == 'e')) {
      Pos++;
      if (Pos < End && (p[Pos] == '+' || p[Pos] == '-')) Pos++;
      if (Pos >= End || !IsDigit(p[Pos])) Fail(ce_Number, Text.ToUnicode(TokenStart, Pos - TokenStart));
      while (Pos < End && IsDigit(p[Pos])) Pos++;
    }
    const char* first = reinterpret_cast<const char*>(p + TokenStart);
    const char* last = reinterpret_cast<const char*>(p + Pos);
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    // Out of range reads as the overflowed value, as a run-time conversion would give it.
    if (r.ec == std::errc::result_out_of_range) v = std::strtod(std::string(first, last).c_str(), nullptr);
    NumberValue = v;
    Kind = tk_Number;
    return;
  }
  if (IsLetter(b)) {
    Pos++;
    while (Pos < End && (IsLetter(p[Pos]) || IsDigit(p[Pos]) || p[Pos] == '.')) Pos++;
    Kind = tk_Name;
    return;
  }
  Kind = tk_Other;
  Pos++;
}

bool TCalcCompiler::Compile(int32_t start, int32_t length, const TCalcResolver& resolver) {
  Program.Clear();
  ErrorCode = ce_None;
  ErrorText.clear();
  ErrorPos = 0;
  if (start < 0) start = 0;
  if (start > Text.Length()) start = Text.Length();
  length = Text.ClampCount(start, length);
  Pos = start;
  End = start + length;
  Resolver = &resolver;
  // A failure skips the decrement in NestedSum, so the depth is reset for each run.
  Depth = 0;
  try {
    Next();
    Sum();
    if (Kind != tk_End) Fail(ce_Syntax, u"Operator");
  } catch (const TSyntaxFailure&) {
    Program.Clear();
  } catch (...) {
    Program.Clear();
    Resolver = nullptr;
    throw;
  }
  // Resolver points at the caller's argument and must not outlive the call.
  Resolver = nullptr;
  return ErrorCode == ce_None;
}

// Combines as it goes, which makes it left-associative: 8 - 3 - 2 is 5 - 2 = 3. The operator is
// saved because Next overwrites OpByte.
void TCalcCompiler::Sum() {
  Product();
  while (Kind == tk_Op && (OpByte == '+' || OpByte == '-')) {
    const uint8_t op = OpByte;
    Next();
    Product();
    CompileBinary(op);
  }
}

void TCalcCompiler::NestedSum() {
  // Recursion follows the brackets: a text of nothing but "(" must not exhaust the thread's stack.
  if (Depth >= kMaxNesting) Fail(ce_Syntax, u"Expression");
  Depth++;
  Sum();
  Depth--;
}

void TCalcCompiler::Product() {
  Unary();
  while (Kind == tk_Op && (OpByte == '*' || OpByte == '/')) {
    const uint8_t op = OpByte;
    Next();
    Unary();
    CompileBinary(op);
  }
}

// Signs are counted in a loop, without recursion, so a long run of them costs no stack depth;
// "--2" is 2.
void TCalcCompiler::Unary() {
  bool negate = false;
  while (Kind == tk_Op && (OpByte == '+' || OpByte == '-')) {
    if (OpByte == '-') negate = !negate;
    Next();
  }
  if (Kind == tk_Op && OpByte == '(') {
    Next();
    NestedSum();
    if (Kind != tk_Op || OpByte != ')') Fail(ce_Syntax, u"Operator or \")\"");
    Next();
  } else {
    Primary();
  }
  if (!negate) return;
  const int32_t last = Program.Count() - 1;
  // In postfix order an operand that ends in a load is nothing but that load, so its value can be
  // negated in place.
  if (IsLoad(last))
    Program.Items[size_t(last)].Value = -Program[last].Value;
  else
    Program.AddOp(cop_Neg);
}

void TCalcCompiler::Primary() {
  if (Kind == tk_Number) {
    Program.AddValue(cop_Load, NumberValue);
    Next();
  } else if (Kind == tk_Name) {
    Name();
  } else {
    Fail(ce_Syntax, u"Expression");
  }
}

void TCalcCompiler::Name() {
  const int32_t start = TokenStart, length = Pos - TokenStart;
  Ref<TCalcFunc> func;
  // The resolver is asked first, so its names hide those that FindFunction knows.
  if (Resolver && *Resolver) func = (*Resolver)(Text, start, length);
  if (!func) func = FindFunction(Text, start, length);
  if (!func) Fail(ce_UnknownName, Text.ToUnicode(start, length));
  Next();
  const int32_t n = func->ParamCount;
  if (n >= 1) {
    if (Kind != tk_Op || OpByte != '(') Fail(ce_Syntax, u"(");
    Next();
    NestedSum();
    for (int32_t i = 1; i < n; i++) {
      if (Kind != tk_Op || OpByte != ',') Fail(ce_Syntax, u",");
      Next();
      NestedSum();
    }
    if (Kind != tk_Op || OpByte != ')') Fail(ce_Syntax, u")");
    Next();
  }
  CompileCall(std::move(func));
}

void TCalcCompiler::CompileCall(Ref<TCalcFunc> func) {
  const int32_t n = func->ParamCount;
  if (func->Foldable) {
    // Trailing loads are the last arguments, one command each. For f(x, 2) the count is 1; for
    // f(2, 3) it is 2, and the call is run now and replaced by its result. A foldable function
    // without parameters is likewise run here and becomes a load.
    int32_t constants = 0;
    while (constants < n && IsLoad(Program.Count() - 1 - constants)) constants++;
    TCalcStack stack;
    for (int32_t i = Program.Count() - constants; i < Program.Count(); i++) stack.Push(Program[i].Value);
    if (constants == n) {
      func->Execute(stack);
      Program.Remove(Program.Count() - n, n);
      Program.AddValue(cop_Load, stack.Top);
      return;
    }
    Ref<TCalcFunc> replacement;
    if (constants > 0 && func->Optimize(stack, replacement) && replacement) {
      QEL_ASSERT(replacement->ParamCount < n, "TCalcCompiler: an optimised function must take fewer parameters");
      // Each dropped argument must be a single load, so a replacement may give up only trailing
      // constants: f(x, 2, 3) replaced by a one-parameter function drops 2 commands and keeps x.
      const int32_t drop = n - replacement->ParamCount;
      Program.Remove(Program.Count() - drop, drop);
      Program.AddCall(std::move(replacement));
      return;
    }
  }
  Program.AddCall(std::move(func));
}

// Walks back from end until one value is accounted for. For "call:x call:y mul" with end 3, need
// goes 1, 2, 1, 0 and the start is 0.
int32_t TCalcCompiler::SubtreeStart(int32_t end) const {
  int32_t need = 1, i = end;
  while (need > 0 && i > 0) {
    i--;
    need += OperandCount(Program[i].Opcode) - 1;
  }
  return i;
}

void TCalcCompiler::CompileBinary(uint8_t op) {
  const int32_t count = Program.Count();
  const bool rightConst = IsLoad(count - 1);
  const int32_t rightStart = SubtreeStart(count);
  // The command before the right operand ends the left one; if it is a load, it is the whole left
  // operand.
  const bool leftConst = IsLoad(rightStart - 1);
  const double right = rightConst ? Program[count - 1].Value : 0;
  const double left = leftConst ? Program[rightStart - 1].Value : 0;
  auto foldBoth = [this, count](double v) {
    Program.Remove(count - 2, 2);
    Program.AddValue(cop_Load, v);
  };
  // The constant must leave the program before AddConstant or MultiplyConstant runs, as they look
  // at the last command of the other operand.
  auto dropRight = [this, count] { Program.Remove(count - 1, 1); };
  auto dropLeft = [this, rightStart] { Program.Remove(rightStart - 1, 1); };
  switch (op) {
    case '+':
      if (rightConst && leftConst) foldBoth(left + right);
      else if (rightConst) dropRight(), AddConstant(right);
      else if (leftConst) dropLeft(), AddConstant(left);
      else Program.AddOp(cop_Add);
      break;
    case '-':
      if (rightConst && leftConst) foldBoth(left - right);
      else if (rightConst) dropRight(), AddConstant(-right);
      else if (leftConst) dropLeft(), Program.AddValue(cop_CSub, left);
      else Program.AddOp(cop_Sub);
      break;
    case '*':
      if (rightConst && leftConst) foldBoth(left * right);
      else if (rightConst) dropRight(), MultiplyConstant(right);
      else if (leftConst) dropLeft(), MultiplyConstant(left);
      else Program.AddOp(cop_Mul);
      break;
    case '/':
      // Tested before the reciprocal below is taken, even when the left side is unknown. With a
      // divisor of 4, x / 4 becomes mulc:0.25.
      if (rightConst && right == 0) Fail(ce_DivByZero, u"/");
      if (rightConst && leftConst) foldBoth(left / right);
      else if (rightConst) dropRight(), MultiplyConstant(1 / right);
      else if (leftConst) dropLeft(), Program.AddValue(cop_CDiv, left);
      else Program.AddOp(cop_Div);
      break;
  }
}

// Adds c to the value the program ends with by rewriting its last command: -x + 3 becomes csub:3,
// and 5 - x + 2 becomes csub:7.
void TCalcCompiler::AddConstant(double c) {
  int32_t opcode = cop_AddC;
  const int32_t last = Program.Count() - 1;
  const int32_t lastOp = last >= 0 ? Program[last].Opcode : -1;
  if (lastOp == cop_Neg) {
    Program.Remove(last, 1);
    opcode = cop_CSub;
  } else if (lastOp == cop_AddC || lastOp == cop_CSub) {
    c += Program[last].Value;
    opcode = lastOp;
    Program.Remove(last, 1);
  }
  // x + 2 - 2 adds up to 0 and leaves x alone; 3 - x - 3 also reaches 0 but still has to negate x.
  if (std::fabs(c) < kNeutralTolerance) {
    if (opcode == cop_CSub) Program.AddOp(cop_Neg);
    return;
  }
  Program.AddValue(opcode, c);
}

// Scales the value the program ends with: -x * 2 becomes mulc:-2, and 6 / x * 2 becomes cdiv:12.
void TCalcCompiler::MultiplyConstant(double c) {
  int32_t opcode = cop_MulC;
  const int32_t last = Program.Count() - 1;
  const int32_t lastOp = last >= 0 ? Program[last].Opcode : -1;
  if (lastOp == cop_Neg) {
    Program.Remove(last, 1);
    c = -c;
  } else if (lastOp == cop_MulC || lastOp == cop_CDiv) {
    c *= Program[last].Value;
    opcode = lastOp;
    Program.Remove(last, 1);
  }
  // Only a plain factor can be neutral, as cdiv:1 is still a reciprocal. x * 4 / 4 fuses to 4 *
  // 0.25 = 1 and vanishes.
  if (opcode == cop_MulC) {
    if (std::fabs(c - 1) < kNeutralTolerance) return;
    if (std::fabs(c + 1) < kNeutralTolerance) {
      Program.AddOp(cop_Neg);
      return;
    }
  }
  Program.AddValue(opcode, c);
}

}  // namespace qel
