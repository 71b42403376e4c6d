#include "foundation/zuLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/zuExceptions.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuThreads2.h"

namespace qel {

namespace {

std::atomic<TLog*> g_currentLog{nullptr};
// Held while the log is swapped and while a hook takes its own reference to the log, so that a
// message from another thread never reaches a log being released.
std::mutex g_swapLock;
// A log that fails an assertion while it writes must not write that assertion into itself.
thread_local bool t_inLogHook = false;

void WriteToLog(const UString& line) {
  if (t_inLogHook) return;
  t_inLogHook = true;
  Ref<TLog> log;
  {
    std::lock_guard guard(g_swapLock);
    log = Ref<TLog>::Share(g_currentLog.load());
  }
  try {
    if (log) log->WriteLine(line);
  } catch (...) {
    // An output routine of the caller's own that throws loses the line, nothing more.
  }
  t_inLogHook = false;
}

// Points the thread unit's messages, the assertion failures and the leak report at the log.
void RouteToLog(TLog* log) {
  bool keepsLines = log && !log->Is<TDumpLog>();
  SetThreadLogHook(keepsLines ? &WriteToLog : nullptr);
  SetAssertionHook(keepsLines ? &WriteToLog : nullptr);
  if (TFileLog* file = As<TFileLog>(log); file && !file->FileName.empty())
    SetLeakReportFolder(NativeFileName(ExtractParentDir(file->FileName, false)));
}

// Installs the log (nil included) and hands back the one it replaced.
TLog* SwapLog(TLog* log) {
  std::lock_guard guard(g_swapLock);
  return g_currentLog.exchange(log);
}

}  // namespace

TLog* GetLog() { return g_currentLog.load(); }

void LogCurrentException(UStringView where) { WriteToLog(UString(where) + u": " + CurrentExceptionText()); }

void SetLog(Ref<TLog> log) {
  if (!log) log = MakeRef<TDumpLog>();
  if (log.get() == GetLog()) return;
  TLog* installed = log.Detach();
  TLog* old = SwapLog(installed);
  RouteToLog(installed);
  TRefObject::Free(old);
}

void ResetLog() { SetLog(MakeRef<TDumpLog>()); }

void DebugOut(UStringView text, int32_t value) {
  std::string line = UToUtf8(text);
  if (value != kNoLogValue) line += std::to_string(value);
  // The standard error is a stream: without a line end each message would run into the next.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void TStdLog::Output(const UString& line) { DebugOut(line); }

void LogUnitInit() { ResetLog(); }

void LogUnitDone() {
  RouteToLog(nullptr);
  TRefObject::Free(SwapLog(nullptr));
}

}  // namespace qel
