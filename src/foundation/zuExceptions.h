// The exception base of the system's own units, the assertion exception and the OS error helpers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/UString.h"

namespace qel {

// The run time's message-carrying exception; every exception of the system descends from it.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(UString message);
  explicit Exception(std::string_view utf8Message);
  explicit Exception(const char* utf8Message) : Exception(std::string_view(utf8Message)) {}

  const UString& Message() const noexcept { return message_; }
  void SetMessage(UString message);
  const char* what() const noexcept override { return utf8_.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  UString message_;
  std::string utf8_;
};

// Declares an exception class whose plain constructor carries the default message naming the
// class itself; the message constructors of the base stay available.
#define QEL_EXCEPTION_CLASS(Name, Base)                                    \
  class Name : public Base {                                               \
   public:                                                                 \
    using Base::Base;                                                      \
    Name() { SetDefaultMessage(#Name); }                                   \
    const char* ClassName() const noexcept override { return #Name; }      \
  }

class TCommonException : public Exception {
 public:
  using Exception::Exception;
  TCommonException() { SetDefaultMessage("TCommonException"); }
  const char* ClassName() const noexcept override { return "TCommonException"; }

 protected:
  void SetDefaultMessage(const char* className);
};

class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
};

// The run-time class check: an object was used as a class it is not ("Invalid class typecast").
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
  const char* ClassName() const noexcept override { return "EInvalidCast"; }
};

// Operating-system failure with its error code.
class EOSError : public Exception {
 public:
  EOSError(int code, UString message) : Exception(std::move(message)), ErrorCode(code) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  int ErrorCode;
};

// Raises the assertion exception: text, " (", unit, ", line ", line, ")". Empty text reads
// "Assertion failed". The assertion hook (the log, once it exists) sees the text first.
[[noreturn]] void AssertFailed(UStringView text, const char* unit, int line);
[[noreturn]] void AssertFailed(std::string_view text, const char* unit, int line);
using AssertionHook = void (*)(const UString& fullText);
void SetAssertionHook(AssertionHook hook);

// Checks stay on in release builds. kUnitName is a constant the calling file declares.
#define QEL_ASSERT(cond, text)                                   \
  do {                                                           \
    if (!(cond)) ::qel::AssertFailed((text), kUnitName, __LINE__); \
  } while (0)

[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseOSError(int code);
// The system's text for an error code, without a trailing line end; empty when unknown.
UString SysErrorText(int code);

// The exception being handled, for code that reports it; null outside a handler.
std::exception_ptr GetExceptObject();
// Hands "ClassName: message" to the installed display hook; with no hook nothing is shown.
using ExceptionDisplayHook = void (*)(const UString& line);
void SetExceptionDisplayHook(ExceptionDisplayHook hook);
void ShowExceptionInfo(const std::exception& e);
// "ClassName: message" of an exception, as ShowExceptionInfo shows it.
UString ExceptionText(const std::exception& e);
// The same for the exception being handled; "Unknown exception" for one that is no
// std::exception. Only inside a catch handler.
UString CurrentExceptionText();

}  // namespace qel
