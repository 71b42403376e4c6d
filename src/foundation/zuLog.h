// The one global log, the debugger output (the standard error here) and the log that writes to it.
#pragma once

#include <cstdint>

#include "foundation/kvLog.h"

namespace qel {

// Never nil while the units run. Any thread may write to it.
TLog* GetLog();
// Installs the log, taking over the reference; the one it replaces is released. Installing the
// current log again changes nothing; nil installs a new TDumpLog. Only the start-up calls it,
// before other threads write.
//
// Installing a log that keeps lines (anything but a TDumpLog) also routes the thread unit's
// messages and every assertion failure into it, and a file log's folder becomes the folder of
// the leak report; a TDumpLog hands the messages back to the standard error and the assertions
// to no one.
void SetLog(Ref<TLog> log);
void ResetLog();

// DebugOut's value for "no value".
constexpr int32_t kNoLogValue = INT32_MIN;
// The text, then the value in decimal unless it is kNoLogValue, as one line of the standard
// error. Safe from any thread: a line is written in one piece.
void DebugOut(UStringView text, int32_t value = kNoLogValue);

// Any thread, inside a catch handler: one line of the log, where the exception was caught and
// its text, for an exception that goes no further.
void LogCurrentException(UStringView where);

// Each line goes to DebugOut; no lock of its own.
class TStdLog : public TLog {
  QEL_CLASS(TStdLog, TLog)

 public:
  void Output(const UString& line) override;
};

// Start: a TDumpLog. End: the hooks are let go and the last log released.
void LogUnitInit();
void LogUnitDone();

}  // namespace qel
