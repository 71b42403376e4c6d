/*
 * Builds exception messages, raises assertion and system errors, and turns caught exceptions back
 * into display lines. Each message is held as UTF-16 and as UTF-8, and SetMessage keeps the two in
 * step. Two process-wide hooks, nil until installed, receive assertion texts and exception lines;
 * they are atomic, so one thread can replace a hook while another raises.
 */
#include "foundation/zuExceptions.h"

#include <atomic>

#include "platform/os/os.h"

namespace qel {

Exception::Exception(UString message) { SetMessage(std::move(message)); }

Exception::Exception(std::string_view utf8Message) { SetMessage(Utf8ToU(utf8Message)); }

// A pointer obtained from what() points into utf8_, so it must not be used after this call.
void Exception::SetMessage(UString message) {
  message_ = std::move(message);
  utf8_ = UToUtf8(message_);
}

void TCommonException::SetDefaultMessage(const char* className) {
  SetMessage(u"Orvanto Exception: \"" + AsciiToU(className) + u"\"");
}

static std::atomic<AssertionHook> g_assertionHook{nullptr};

void SetAssertionHook(AssertionHook hook) { g_assertionHook = hook; }

void AssertFailed(UStringView text, const char* unit, int line) {
  UString full = text.empty() ? UString(u"Assertion failed") : UString(text);
  full += u" (" + AsciiToU(unit) + u", line " + AsciiToU(std::to_string(line)) + u")";
  // Loaded once, so the hook tested is the hook called. A hook that throws replaces the assertion
  // exception.
  if (AssertionHook hook = g_assertionHook.load()) hook(full);
  throw EAssertionFailed(std::move(full));
}

void AssertFailed(std::string_view text, const char* unit, int line) { AssertFailed(Utf8ToU(text), unit, line); }

UString SysErrorText(int code) { return Utf8ToU(plat::ErrorText(code)); }

void RaiseOSError(int code) {
  UString text = u"System Error.  Code: " + AsciiToU(std::to_string(code)) + u".";
  UString sys = SysErrorText(code);
  if (!sys.empty()) text += u"\r\n" + sys;
  throw EOSError(code, std::move(text));
}

void RaiseLastOSError() { RaiseOSError(plat::LastError()); }

std::exception_ptr GetExceptObject() { return std::current_exception(); }

static std::atomic<ExceptionDisplayHook> g_displayHook{nullptr};

void SetExceptionDisplayHook(ExceptionDisplayHook hook) { g_displayHook = hook; }

UString ExceptionText(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  return own ? AsciiToU(own->ClassName()) + u": " + own->Message() : u"Exception: " + Utf8ToU(e.what());
}

UString CurrentExceptionText() {
  try {
    // Rethrows the current exception to learn its type; outside a handler this ends in
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return ExceptionText(e);
  } catch (...) {
    return u"Unknown exception";
  }
}

void ShowExceptionInfo(const std::exception& e) {
  ExceptionDisplayHook hook = g_displayHook.load();
  if (!hook) return;
  hook(ExceptionText(e));
}

}  // namespace qel
