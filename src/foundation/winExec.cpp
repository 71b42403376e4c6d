#include "foundation/winExec.h"

#include <string>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCommandLine.h"
#include "foundation/kvHashUtils.h"
#include "foundation/kvSysLocale.h"
#include "foundation/kvTempManager.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuStringUtils.h"
#include "platform/os/process.h"

namespace qel {

namespace {

// Version classes from here on pass the command line as UTF-16 text.
constexpr int32_t kWideVersionClass = 7;
// The longest file name most file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;

bool IsBlank(char16_t c) { return c <= 32; }
bool IsSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

std::vector<UString> g_exitCommands;
UString g_instanceName;
THandle g_instanceLock = INVALID_HANDLE_VALUE;

std::string ProgramForSystem(const UString& program) {
  for (char16_t c : program)
    if (IsPathDelimiter(c)) return NativeFileName(program);
  // A bare name is left to the PATH search.
  return UToUtf8(program);
}

// The lock is a file that stays: deleting it could let a second holder lock a new file of the
// same name while the first still holds the old one.
THandle TakeInstanceLock() {
  if (g_instanceName.empty()) return INVALID_HANDLE_VALUE;
  UString folder = GetUserRuntimeDir(true);
  if (folder.empty()) return INVALID_HANDLE_VALUE;
  return FileAPIClass->CreateFile(folder + g_instanceName, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
}

}  // namespace

void CommandLineToArgs(UStringView commandLine, std::vector<UString>& args) {
  args.clear();
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n && IsBlank(commandLine[i])) ++i;
  if (i >= n) return;
  // The program's name knows no escapes: a path may end in a backslash.
  UString program;
  if (commandLine[i] == u'"') {
    size_t close = commandLine.find(u'"', i + 1);
    if (close == UStringView::npos) close = n;
    program = UString(commandLine.substr(i + 1, close - i - 1));
    i = close < n ? close + 1 : n;
  } else {
    while (i < n && !IsBlank(commandLine[i])) program += commandLine[i++];
  }
  args.push_back(std::move(program));
  Ref<TStringList> rest = MakeRef<TStringList>();
  SplitCommandLine(commandLine.substr(i), rest.get(), TQuoteRule::BackslashEscapes);
  for (int32_t k = 0; k < rest->GetCount(); ++k) args.push_back(rest->GetString(k));
}

bool RunProgram(const UString& commandLine, bool wait, uint8_t showMode, uint32_t* exitCode) {
  (void)showMode;
  UString line = commandLine;
  if (GetWindowsVersionClass() >= kWideVersionClass) {
    if (line.size() > kMaxCommandLineLength) return false;
  } else {
    line = AnsiToUnicode(UnicodeToAnsi(line));
  }
  std::vector<UString> args;
  CommandLineToArgs(line, args);
  if (args.empty() || args[0].empty()) return false;
  std::vector<std::string> argv;
  argv.reserve(args.size());
  argv.push_back(ProgramForSystem(args[0]));
  for (size_t k = 1; k < args.size(); ++k) argv.push_back(UToUtf8(args[k]));
  plat::ProcessId pid = 0;
  if (!plat::SpawnProcess(argv, pid)) return false;
  if (!wait) {
    plat::ReleaseProcess(pid);
    return true;
  }
  uint32_t code = 0;
  if (plat::WaitProcess(pid, code) && exitCode) *exitCode = code;
  return true;
}

void AddExitCommand(const UString& commandLine) { g_exitCommands.push_back(commandLine); }

UString ExtractCommandName(UStringView commandLine) {
  if (commandLine.find(u'>') != UStringView::npos) return u">";
  UString text;
  bool quoted = false;
  for (char16_t c : commandLine) {
    if (c == u'"') quoted = !quoted;
    if (quoted && IsSpaceOrTab(c)) c = u'_';
    if (c != u'@' && c != u'"' && c != u'|') text += c;
  }
  size_t start = 0;
  while (start < text.size() && IsSpaceOrTab(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !IsSpaceOrTab(text[end])) ++end;
  UString word = text.substr(start, end - start);
  if (word.empty()) return word;
  for (char16_t& c : word)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  if (size_t p = word.rfind(u'\\'); p != UString::npos) word.erase(0, p + 1);
  if (size_t p = word.rfind(u'/'); p != UString::npos) word.erase(0, p + 1);
  if (size_t p = word.find(u'.'); p != UString::npos) word.erase(p);
  return word;
}

UString InstanceLockName(const UString& programPath) {
  UString folder = ExtractParentDir(programPath, false);
  UString name = ExtractNamePart(programPath);
  UString lockName = u"Instance_ID" + IntToText(HashUnicodeString(programPath)) + IntToText(HashUnicodeString(folder)) +
                     IntToText(HashUnicodeString(name));
  // The hashes already tell programs apart; a long file name is cut to what a file name may hold.
  size_t bytes = UToUtf8(lockName).size();
  size_t keep = 0;
  for (size_t used = bytes; keep < name.size();) {
    size_t unit = IsHighSurrogate(name[keep]) && keep + 1 < name.size() ? 2 : 1;
    size_t more = UToUtf8(UStringView(name).substr(keep, unit)).size();
    if (used + more > kMaxNameBytes) break;
    used += more;
    keep += unit;
  }
  return lockName + name.substr(0, keep);
}

bool IsAnotherInstanceRunning() {
  if (g_instanceLock == INVALID_HANDLE_VALUE) g_instanceLock = TakeInstanceLock();
  return g_instanceLock == INVALID_HANDLE_VALUE;
}

void ExecInit() {
  g_instanceName = InstanceLockName(FileAPIClass->GetModuleFileName(nullptr));
  g_instanceLock = TakeInstanceLock();
}

void ExecDone() {
  std::vector<UString> commands = std::move(g_exitCommands);
  g_exitCommands.clear();
  for (const UString& command : commands) {
    try {
      RunProgram(command, false, kShowDefault);
    } catch (const std::exception&) {
    }
  }
  // The system would let go of the lock when the process ends; a new start of the units (tests)
  // must find it free.
  if (g_instanceLock != INVALID_HANDLE_VALUE) FileAPIClass->CloseHandle(g_instanceLock);
  g_instanceLock = INVALID_HANDLE_VALUE;
  g_instanceName.clear();
}

}  // namespace qel
