#include "player/kvRunCommands.h"

#include <set>

#include "foundation/kvCommandLine.h"
#include "foundation/kvStrings.h"
#include "foundation/winExec.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "platform/os/process.h"

namespace qel {

const char16_t kProhibitedCommandMessage[] = u"Command line contains prohibited command and will not be performed.";

namespace {

constexpr const char16_t* kProhibitedPrograms[] = {
    u">",       u"at",     u"attrib",  u"call",     u"cmd",     u"command",  u"copy",    u"del",
    u"deltree", u"erase",  u"for",     u"format",   u"fdisk",   u"runonce",  u"move",    u"net",
    u"runas",   u"net1",   u"ren",     u"rename",   u"replace", u"rmdir",    u"rd",      u"recover",
    u"regedit", u"rundll", u"qstart",  u"start",    u"sys",     u"type",     u"xcopy",   u"regsrv",
    u"regedt32", u"regsvr32", u"rcp",  u"ftp",      u"tftp",
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

UString TrimBlanks(UStringView text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return UString(text.substr(b, e - b));
}

bool StartsWithNoCase(UStringView text, UStringView prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

std::vector<std::string> Utf8Argv(const std::vector<UString>& argv) {
  std::vector<std::string> utf8;
  for (const UString& a : argv) utf8.push_back(UToUtf8(a));
  return utf8;
}

bool SystemStart(const std::vector<UString>& argv) {
  plat::ProcessId pid = 0;
  if (!plat::SpawnProcess(Utf8Argv(argv), pid)) return false;
  // The started program lives on its own; it is reaped when it ends.
  plat::ReleaseProcess(pid);
  return true;
}

void LogMessage(const UString& text, const UString&) { GetLog()->WriteLine(text); }

TProgramStarter g_starter;
TProgramConfirmer g_confirmer;
TRunMessage g_message;
std::set<UString> g_confirmed;

bool Start(const std::vector<UString>& argv) { return g_starter ? g_starter(argv) : SystemStart(argv); }

void Message(const UString& text, const UString& caption) {
  if (g_message)
    g_message(text, caption);
  else
    LogMessage(text, caption);
}

bool Confirmed(const std::vector<UString>& argv) {
  if (g_confirmed.count(argv[0])) return true;
  if (!g_confirmer) {
    GetLog()->WriteLine(u"Not run, nobody to confirm it: " + argv[0]);
    return false;
  }
  if (!g_confirmer(argv[0], std::vector<UString>(argv.begin() + 1, argv.end()))) return false;
  g_confirmed.insert(argv[0]);
  return true;
}

void OpenAddress(const UString& address) {
  if (!Start({u"xdg-open", address})) GetLog()->WriteLine(u"Could not open " + address);
}

void StartProgram(std::vector<UString> argv, UStringView baseFolder) {
  if (Start(argv)) return;
  if (!baseFolder.empty()) {
    argv[0] = JoinPath(baseFolder, ExtractNamePart(argv[0]));
    if (Start(argv)) return;
  }
  GetLog()->WriteLine(u"Could not run " + argv[0]);
}

}  // namespace

std::vector<UString> SplitCommands(UStringView line) {
  std::vector<UString> commands;
  if (line.find(u',') == UStringView::npos) {
    commands.emplace_back(line);
    return commands;
  }
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] == u'"') quoted = !quoted;
    if (i == line.size() || (line[i] == u',' && !quoted)) {
      commands.push_back(TrimBlanks(line.substr(start, i - start)));
      start = i + 1;
    }
  }
  return commands;
}

bool IsAllowedProgram(UStringView command) {
  const UString name = ExtractCommandName(command);
  for (const char16_t* p : kProhibitedPrograms)
    if (name == p) return false;
  return true;
}

bool IsProhibitedCommand(UStringView commandLine) {
  for (const UString& command : SplitCommands(commandLine)) {
    if (!IsAllowedProgram(command)) {
      Message(kProhibitedCommandMessage, u"");
      return true;
    }
  }
  return false;
}

std::vector<UString> CommandToArgs(UStringView command) {
  UString text = TrimBlanks(command);
  std::vector<UString> args;
  if (text.empty()) return args;
  // The program runs to its closing double quote, or when unquoted to the first blank or quote.
  size_t split;
  UString program;
  if (text[0] == u'"') {
    split = text.find(u'"', 1);
    if (split == UString::npos) split = text.size();
    program = text.substr(1, split - 1);
    if (split < text.size()) ++split;
  } else {
    split = 1;
    while (split < text.size() && !IsBlank(text[split]) && text[split] != u'"') ++split;
    program = text.substr(0, split);
  }
  program = TrimBlanks(program);
  for (char16_t& c : program)
    if (c == u'\\') c = u'/';
  args.push_back(std::move(program));
  Ref<TStringList> params = MakeRef<TStringList>();
  SplitCommandLine(UStringView(text).substr(split), params.get());
  for (int32_t i = 0; i < params->GetCount(); ++i) args.push_back(params->GetString(i));
  return args;
}

bool IsWebAddress(UStringView text) {
  return StartsWithNoCase(text, u"http://") || StartsWithNoCase(text, u"https://") || StartsWithNoCase(text, u"mailto:");
}

void RunCommands(UStringView commandLine, UStringView baseFolder) {
  const UString line = TrimBlanks(commandLine);
  if (IsWebAddress(line)) {
    // An address is one argument: commas belong to it, and no shell sees it.
    if (!IsAllowedProgram(line)) {
      Message(kProhibitedCommandMessage, u"");
      return;
    }
    OpenAddress(line);
    return;
  }
  if (IsProhibitedCommand(line)) return;
  std::vector<std::vector<UString>> programs;
  for (const UString& command : SplitCommands(line)) {
    std::vector<UString> argv = CommandToArgs(command);
    if (!argv.empty() && !argv[0].empty()) programs.push_back(std::move(argv));
  }
  for (const std::vector<UString>& argv : programs)
    if (!Confirmed(argv)) return;
  for (std::vector<UString>& argv : programs) StartProgram(std::move(argv), baseFolder);
}

void RunCommandLineNoOwner(UStringView commandLine) { RunCommands(commandLine, u""); }

bool PrintFile(UStringView fileName) {
  // A name beginning with "-" would read as an option of the print command.
  UString name(fileName);
  if (!name.empty() && name[0] == u'-') name = u"./" + name;
  const std::vector<UString> argv{u"lp", name};
  bool started = false, done = false;
  if (g_starter) {
    started = done = g_starter(argv);
  } else {
    plat::ProcessId pid = 0;
    uint32_t code = 1;
    started = plat::SpawnProcess(Utf8Argv(argv), pid);
    // The print command has taken its own copy of the file once it ends.
    done = started && plat::WaitProcess(pid, code) && code == 0;
  }
  if (!started)
    Message(u"Printing is not available: the print command \"lp\" cannot be started.", u"Print");
  else if (!done)
    GetLog()->WriteLine(u"Could not print " + name);
  return done;
}

TProgramStarter SetProgramStarter(TProgramStarter starter) { return std::exchange(g_starter, std::move(starter)); }
TProgramConfirmer SetProgramConfirmer(TProgramConfirmer confirmer) {
  return std::exchange(g_confirmer, std::move(confirmer));
}
TRunMessage SetRunMessage(TRunMessage message) { return std::exchange(g_message, std::move(message)); }
void ForgetConfirmedPrograms() { g_confirmed.clear(); }

}  // namespace qel
