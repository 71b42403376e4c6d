/*
 * Builds each line in TLog::WriteLine and passes it to OutputProc, which by default calls the
 * virtual Output. The typed Log methods and the frames end in WriteLine, so an override there,
 * such as the lock of TExclLog or the discard of TDumpLog, covers them too. TStreamLog turns
 * finished lines into bytes, and TFileLog picks its stream while it is constructed. LogClockInit
 * has to run before elapsed times and the start time in the header mean anything.
 */
#include "foundation/kvLog.h"

#include <string>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvDateUtils.h"
#include "foundation/kvUTF8.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "platform/os/environment.h"
#include "platform/os/files.h"

namespace qel {

TSystemTime StartDateTime{};
int64_t StartTick = 0;

// Taking 64 bits lets the unsigned 32-bit value of LogElapsed print without turning negative.
static UString DecimalText(int64_t value) { return AsciiToU(std::to_string(value)); }

// ---- TLog ---------------------------------------------------------------------------------------

TLog::TLog() : OutputProc([this](const UString& line) { Output(line); }) {}

void TLog::Output(const UString& /*line*/) {}

// The order is Prefix, thread id, time, text: with both switches on, thread 0x1234 at 1530 ms
// writes "#1234 [1530] text" after the prefix.
void TLog::WriteLine(UStringView text) {
  UString line = Prefix;
  if (ShowThreadId) {
    line += u'#';
    line += IntToHexStr(plat::CurrentThreadId(), 4);
    line += u' ';
  }
  if (ShowTime) {
    line += u'[';
    line += DecimalText(LogElapsedMs());
    line += u"] ";
  }
  line += text;
  // Calling an empty std::function would throw, so a cleared OutputProc simply drops the line.
  if (OutputProc) OutputProc(line);
}

void TLog::LogInt(UStringView text, int32_t value, UStringView tail) {
  WriteLine(UString(text) + DecimalText(value) + UString(tail));
}

void TLog::LogFloat(UStringView text, double value, UStringView tail) {
  WriteLine(UString(text) + FloatToTextTrim(value, 16) + UString(tail));
}

void TLog::LogFloats(UStringView text, std::span<const double> values, UStringView tail) {
  UString line(text);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line += u", ";
    line += FloatToTextTrim(values[i], 16);
  }
  WriteLine(line + UString(tail));
}

void TLog::LogInts(UStringView text, std::span<const int64_t> values, UStringView tail) {
  UString line(text);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line += u", ";
    // The mask drops the high half and the cast gives the rest its sign: a slot holding 4294967295
    // is written as -1.
    line += DecimalText(static_cast<int32_t>(static_cast<uint64_t>(values[i]) & 0xFFFFFFFFu));
  }
  WriteLine(line + UString(tail));
}

void TLog::LogPoint(UStringView text, const TPoint& point, UStringView tail) {
  const int64_t xy[2] = {point.X, point.Y};
  LogInts(text, xy, tail);
}

void TLog::LogBool(UStringView text, bool flag, UStringView tail) {
  WriteLine(UString(text) + (flag ? u"True" : u"False") + UString(tail));
}

void TLog::StartTimer(uint32_t& tick) { tick = static_cast<uint32_t>(GetTickCount64Ms()); }

void TLog::LogElapsed(UStringView text, uint32_t tick, UStringView tail) {
  // 32-bit arithmetic keeps the difference right across the wrap of the low half.
  uint32_t elapsed = static_cast<uint32_t>(GetTickCount64Ms()) - tick;
  // A timer started at 4294967290 and read at 10 gives 16. An interval of 2^32 ms (about 49.7
  // days) or more comes out short by whole wraps.
  WriteLine(UString(text) + DecimalText(elapsed) + UString(tail));
}

// The switches are members that WriteLine reads, so they are turned off for the frame and put back
// after it. Prefix still applies. A locked log takes its lock for each line here, not for the
// frame as a whole.
void TLog::WriteFrame(char16_t rule, std::initializer_list<UString> middle) {
  bool showThreadId = ShowThreadId, showTime = ShowTime;
  ShowThreadId = ShowTime = false;
  UString line(64, rule);
  WriteLine(u"");
  WriteLine(line);
  for (const UString& text : middle) WriteLine(text);
  WriteLine(line);
  ShowThreadId = showThreadId;
  ShowTime = showTime;
}

void TLog::WriteHeader() {
  WriteFrame(u'=', {u"Program : " + ExeName, u"started : " + FormatLogTime(StartDateTime)});
}

void TLog::WriteFooter() {
  TSystemTime now;
  GetLocalTimeNow(now);
  WriteFrame(u'-', {u"Program stoped : " + FormatLogTime(now) + u" (work time : " + DecimalText(LogElapsedMs()) +
                    u" ms)"});
}

// ---- the family -----------------------------------------------------------------------------------

void TDumpLog::WriteLine(UStringView /*text*/) {}

TExclLog::TExclLog() : LogLock(MakeRef<TCriticalSection>()) {}

void TExclLog::WriteLine(UStringView text) {
  // Held through the base call, the lock also covers OutputProc and the Output behind it, which is
  // why TStreamLog::Output can use Stream without locking again.
  TLockGuard guard(*LogLock);
  TLog::WriteLine(text);
}

void TExclLog::Dispose() {
  LogLock.reset();
  inherited::Dispose();
}

// ReleaseStream takes LogLock again while it is held here, so the lock must let the same thread
// enter twice. The current stream is let go of first only when the new one differs.
void TStreamLog::SetStream(RefOrBorrow<TStream> stream) {
  TLockGuard guard(*LogLock);
  if (stream.get() == Stream.get() && !stream.Holds()) return;
  if (stream.get() != Stream.get()) ReleaseStream();
  Stream = std::move(stream);
}

void TStreamLog::ReleaseStream() {
  TLockGuard guard(*LogLock);
  Stream.reset();
}

void TStreamLog::Output(const UString& line) {
  if (!Stream) return;
  try {
    // The size decides about the mark, so a file opened for appending that already has text does
    // not get a second one in the middle.
    std::string bytes = Stream->GetSize() == 0 ? "\xEF\xBB\xBF" : "";
    bytes += UnicodeToUtf8(line);
    bytes += "\r\n";
    Stream->WriteBytes(AsBytes(bytes), 0, static_cast<int32_t>(bytes.size()));
  } catch (const std::exception&) {
    // A full disk or a vanished file must not turn a log line into a failure of the caller.
  }
}

void TStreamLog::Dispose() {
  // The stream has to go before the inherited Dispose, which drops the lock that ReleaseStream
  // dereferences.
  if (LogLock) ReleaseStream();
  inherited::Dispose();
}

// Missing folders on the way are made for the user alone, as the state folder itself should be;
// the log's own folder must be a folder of the user (never a link planted there).
static bool ForceFolderPath(const UString& folder) {
  if (DirExists(folder)) return true;
  UString parent = ExtractParentDir(folder, false);
  if (!parent.empty() && !ForceFolderPath(parent)) return false;
  FileAPIClass->CreateDirectory(folder, 0700);
  // Asking whether the folder exists, instead of relying on the creation call, also accepts one
  // that another process made in the meantime.
  return DirExists(folder);
}

// Parents only need to exist or be creatable; the last folder goes through the stricter
// MakePrivateFolder.
static bool ForcePrivateFolder(const UString& folder) {
  UString parent = ExtractParentDir(folder, false);
  return (parent.empty() || ForceFolderPath(parent)) && plat::MakePrivateFolder(NativeFileName(folder));
}

// Tries three places in turn: the file asked for, a file of the same name in the fallback folder,
// and a memory stream. FileName is set only for the first two, so an empty one tells that no file
// is written.
TFileLog::TFileLog(const UString& fileName, bool append) {
  UString name = fileName.empty() ? LogFileName() : fileName;
  Ref<TStream> stream = OpenLogFile(name, append);
  if (stream) {
    FileName = name;
  } else {
    UString folder = LogFallbackFolder();
    UString fallback = folder.empty() ? UString() : JoinPath(folder, ExtractNamePart(name));
    if (!fallback.empty() && ForcePrivateFolder(folder)) stream = OpenLogFile(fallback, append);
    if (stream) {
      FileName = fallback;
      DebugOut(u"Log file \"" + name + u"\" cannot be opened; logging to \"" + fallback + u"\"");
    } else {
      stream = MakeRef<TMemoryStream>();
      DebugOut(u"Log file \"" + name + u"\" cannot be opened; the log is kept in memory");
    }
  }
  // Moving the Ref in makes the log the owner, so the stream lives until it is replaced or the log
  // is disposed of.
  SetStream(std::move(stream));
}

// ---- helpers --------------------------------------------------------------------------------------

int32_t LogElapsedMs() { return static_cast<int32_t>(GetTickCount64Ms() - StartTick); }

UString LogFileName() { return ChangeFileExtension(ExeName, u".log"); }

UString FormatLogTime(const TSystemTime& time) { return SystemTimeToText(time, u"DD.MM.YYYY", 15); }

Ref<TStream> OpenLogFile(const UString& name, bool append) {
  try {
    Ref<TStream> stream = OpenFileStreamWrite(name, !append);
    if (append) stream->SetPosition(stream->GetSize());
    // One blank written and taken back proves the file takes writes before the log relies on it.
    int64_t position = stream->GetPosition();
    stream->WriteByte(0x20);
    stream->SetPosition(position);
    // Cutting the blank off again matters beyond tidiness: a new file returns to size 0, which is
    // what makes TStreamLog::Output begin with the byte-order mark.
    stream->SetSize(position);
    return stream;
  } catch (const std::exception&) {
    // Nil instead of an exception lets TFileLog go on to its next place.
    return nullptr;
  }
}

UString LogFallbackFolder() {
  std::string state = plat::UserStateFolder();
  return state.empty() ? UString() : JoinPath(FileNameFromNative(state), u"lumetrix");
}

UString StateLogFileName() {
  const UString folder = LogFallbackFolder();
  if (folder.empty() || !ForcePrivateFolder(folder)) return {};
  return JoinPath(folder, ExtractNamePart(LogFileName()));
}

// The two readings belong together: StartDateTime is for display, StartTick is the zero point of
// LogElapsedMs.
void LogClockInit() {
  GetLocalTimeNow(StartDateTime);
  StartTick = GetTickCount64Ms();
}

}  // namespace qel
