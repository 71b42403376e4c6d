// The log classes: the base that builds lines and the header and footer frames, the discarding
// log, the locked stream log and the log file named after the program.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvStream.h"
#include "foundation/kvTime.h"
#include "foundation/zuThreads2.h"

namespace qel {

class TLog : public TRefObject {
  QEL_CLASS(TLog, TRefObject)

 public:
  TLog();

  // Where each finished line goes: the object's own Output unless replaced.
  std::function<void(const UString&)> OutputProc;
  // Put in front of every line.
  UString Prefix;
  // "#", the calling thread's id in hexadecimal (4 digits at least) and a blank before the text.
  bool ShowThreadId = false;
  // "[", LogElapsedMs and "] " before the text.
  bool ShowTime = false;

  virtual void Output(const UString& line);
  // Any thread may write; whether lines from several threads can interleave depends on the class.
  virtual void WriteLine(UStringView text);

  void LogInt(UStringView text, int32_t value, UStringView tail);
  // The value with up to 16 decimals, trailing zeros dropped.
  void LogFloat(UStringView text, double value, UStringView tail);
  // The values joined by ", ".
  void LogFloats(UStringView text, std::span<const double> values, UStringView tail);
  // Each slot written as the signed 32-bit integer in its low half; joined by ", ".
  void LogInts(UStringView text, std::span<const int64_t> values, UStringView tail);
  void LogPoint(UStringView text, const TPoint& point, UStringView tail);
  void LogBool(UStringView text, bool flag, UStringView tail);
  // The low 32 bits of the millisecond clock, for LogElapsed.
  static void StartTimer(uint32_t& tick);
  void LogElapsed(UStringView text, uint32_t tick, UStringView tail);

  // The start and end frames, written without thread id and time whatever the switches say.
  void WriteHeader();
  void WriteFooter();

 private:
  void WriteFrame(char16_t rule, std::initializer_list<UString> middle);
};

// Every line is discarded: the log in force until the start-up asks for another.
class TDumpLog : public TLog {
  QEL_CLASS(TDumpLog, TLog)

 public:
  void WriteLine(UStringView text) override;
};

// Lines are built and written whole under LogLock, so lines of several threads never mix.
class TExclLog : public TLog {
  QEL_CLASS(TExclLog, TLog)

 public:
  TExclLog();
  void WriteLine(UStringView text) override;

 protected:
  void Dispose() override;

  Ref<TCriticalSection> LogLock;
};

// Lines go into a stream as UTF-8 with CR LF; an empty stream first gets the byte-order mark.
// A line that cannot be written is dropped: logging never raises into its caller.
class TStreamLog : public TExclLog {
  QEL_CLASS(TStreamLog, TExclLog)

 public:
  // A different stream replaces the current one (let go of first). A stream handed over as a Ref
  // is the log's; a pointer is lent, and the caller keeps it alive. The same stream lent again
  // changes nothing; handed over again, the log keeps one reference of it, never two.
  void SetStream(RefOrBorrow<TStream> stream);
  // Lets go of the stream; no stream afterwards.
  virtual void ReleaseStream();
  void Output(const UString& line) override;

  RefOrBorrow<TStream> Stream;

 protected:
  void Dispose() override;
};

// The log file. It stays open, shared for reading, until the log is released. When the file
// cannot be opened where asked, the log goes into the user's state folder under "lumetrix" (and
// says so on the standard error); only when that fails too does it stay in memory.
class TFileLog : public TStreamLog {
  QEL_CLASS(TFileLog, TStreamLog)

 public:
  // An empty name is LogFileName. Without append an existing file is replaced.
  explicit TFileLog(const UString& fileName = {}, bool append = false);

  // The file written; empty while the log is kept in memory.
  UString FileName;
};

// The local time and the clock reading when the log unit started.
extern TSystemTime StartDateTime;
extern int64_t StartTick;

// Milliseconds since the log unit started.
int32_t LogElapsedMs();
// The program's file name with the extension ".log".
UString LogFileName();
// "05.03.2024 14:07:09.042".
UString FormatLogTime(const TSystemTime& time);
// The file opened for reading and writing with reading shared, at its end (append, made when
// missing) or made anew; nil when it cannot be opened or written.
Ref<TStream> OpenLogFile(const UString& name, bool append);
// The folder a log falls back to: "lumetrix" in the user's state folder; empty when unknown.
UString LogFallbackFolder();
// The program's log file in that folder, named as LogFileName names it; the folder is made, for
// the user alone, when missing. Empty when there is no state folder or it cannot be made.
UString StateLogFileName();

void LogClockInit();

}  // namespace qel
