/*
 * Runs the command lines a show asks for: it opens web addresses, starts programs and prints
 * files. A line that is no address is split at commas, every program name is checked against a
 * list, every argument vector is confirmed, and only then does the first one start. Starting,
 * confirming and reporting go through replaceable handlers. Confirmations and the addresses opened
 * by timing are remembered until ForgetRunMemory. This state has no lock, so the calls must not
 * overlap on different threads.
 */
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

// An entry matches only when it equals the whole name ExtractCommandName returns: "net" does not
// stop "network".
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

// The prefix must be in lower case: only A to Z of the text are folded, so a capital in the prefix
// would never match.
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

// An empty handler selects the default: SystemStart for the starter, refusal for the confirmer,
// the log for messages.
TProgramStarter g_starter;
TProgramConfirmer g_confirmer;
TRunMessage g_message;
std::set<std::vector<UString>> g_confirmed;
std::set<UString> g_timedAddresses;

bool Start(const std::vector<UString>& argv) { return g_starter ? g_starter(argv) : SystemStart(argv); }

void Message(const UString& text, const UString& caption) {
  if (g_message)
    g_message(text, caption);
  else
    LogMessage(text, caption);
}

// The whole vector is what the person agreed to: a program confirmed with harmless arguments may
// do anything with others.
bool Confirmed(const std::vector<UString>& argv) {
  if (g_confirmed.count(argv)) return true;
  if (!g_confirmer) {
    // Without a confirmer the answer is no, so a program does not start merely because nobody was
    // asked.
    GetLog()->WriteLine(u"Not run, nobody to confirm it: " + argv[0]);
    return false;
  }
  if (!g_confirmer(argv[0], std::vector<UString>(argv.begin() + 1, argv.end()))) {
    GetLog()->WriteLine(u"Not run, refused: " + argv[0]);
    return false;
  }
  // Only a yes is remembered; a refused vector is asked about again the next time.
  g_confirmed.insert(argv);
  return true;
}

bool OpenAddress(const UString& address, TActionTrigger trigger) {
  // The insertion runs for Timer alone, so other triggers neither consult nor fill the set. The
  // address is recorded before the start, so one that failed to open is not tried again by timing
  // either.
  if (trigger == TActionTrigger::Timer && !g_timedAddresses.insert(address).second) {
    GetLog()->WriteLine(u"Opened once in this run already, not again by the show's timing: " + address);
    return false;
  }
  if (Start({u"xdg-open", address})) return true;
  GetLog()->WriteLine(u"Could not open " + address);
  return false;
}

// Expects a non-empty vector that is already confirmed. If the program does not start as given,
// its bare name is tried in baseFolder: "tools/show" with base "/data" becomes "/data/show".
bool StartProgram(std::vector<UString> argv, UStringView baseFolder) {
  if (Start(argv)) return true;
  if (!baseFolder.empty()) {
    argv[0] = JoinPath(baseFolder, ExtractNamePart(argv[0]));
    // The new path makes a different vector, which needs a confirmation of its own.
    if (!Confirmed(argv)) return false;
    if (Start(argv)) return true;
  }
  GetLog()->WriteLine(u"Could not run " + argv[0]);
  return false;
}

}  // namespace

// Commas inside double quotes do not split: a "x,y", b gives a "x,y" and b. A line without a comma
// comes back whole and untrimmed, even when empty.
std::vector<UString> SplitCommands(UStringView line) {
  std::vector<UString> commands;
  if (line.find(u',') == UStringView::npos) {
    commands.emplace_back(line);
    return commands;
  }
  bool quoted = false;
  size_t start = 0;
  // Runs one step past the end to push the last piece. After an unclosed quote, the rest of the
  // line stays one command.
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

// Also reports the refusal, once per line, since it stops at the first prohibited program.
bool IsProhibitedCommand(UStringView commandLine) {
  for (const UString& command : SplitCommands(commandLine)) {
    if (!IsAllowedProgram(command)) {
      Message(kProhibitedCommandMessage, u"");
      return true;
    }
  }
  return false;
}

// The first element is the program, the rest its arguments; a blank command gives an empty vector.
// The program may come out empty, as for a pair of quotes with nothing between, and RunCommands
// drops such commands.
std::vector<UString> CommandToArgs(UStringView command) {
  UString text = TrimBlanks(command);
  std::vector<UString> args;
  if (text.empty()) return args;
  // The program runs to its closing double quote, or when unquoted to the first blank or quote.
  size_t split;
  UString program;
  if (text[0] == u'"') {
    split = text.find(u'"', 1);
    // Without a closing quote the program takes the whole rest, and no arguments follow.
    if (split == UString::npos) split = text.size();
    program = text.substr(1, split - 1);
    if (split < text.size()) ++split;
  } else {
    // Starts at 1 because the text is trimmed and not empty, and its first character is no quote,
    // so it belongs to the program.
    split = 1;
    while (split < text.size() && !IsBlank(text[split]) && text[split] != u'"') ++split;
    program = text.substr(0, split);
  }
  program = TrimBlanks(program);
  // Only the program's path is converted; arguments keep their backslashes.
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

bool RunCommands(UStringView commandLine, UStringView baseFolder, TActionTrigger trigger) {
  const UString line = TrimBlanks(commandLine);
  if (IsWebAddress(line)) {
    // An address is one argument: commas belong to it, and no shell sees it.
    if (!IsAllowedProgram(line)) {
      Message(kProhibitedCommandMessage, u"");
      return false;
    }
    return OpenAddress(line, trigger);
  }
  if (IsProhibitedCommand(line)) return false;
  std::vector<std::vector<UString>> programs;
  for (const UString& command : SplitCommands(line)) {
    std::vector<UString> argv = CommandToArgs(command);
    // Drops the empty pieces, such as the middle one of "a,,b".
    if (!argv.empty() && !argv[0].empty()) programs.push_back(std::move(argv));
  }
  // All programs are confirmed before any starts, so refusing the second also keeps the first from
  // running.
  for (const std::vector<UString>& argv : programs)
    if (!Confirmed(argv)) return false;
  bool all = !programs.empty();
  // StartProgram stands before the && so that a failure does not keep the later programs from
  // starting. The result is true only if there was a program and all of them started.
  for (std::vector<UString>& argv : programs) all = StartProgram(std::move(argv), baseFolder) && all;
  return all;
}

bool RunCommandLine(UStringView commandLine, TActionTrigger trigger) { return RunCommands(commandLine, ExeDir, trigger); }

void RunCommandLineNoOwner(UStringView commandLine) { RunCommands(commandLine, u""); }

// Blocks until the print command ends, because success means exit code 0. With a starter installed
// there is nothing to wait for, and its answer counts as both started and done.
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
  // Failing to start is reported through Message, while a command that ran and failed is only
  // logged.
  if (!started)
    Message(u"Printing is not available: the print command \"lp\" cannot be started.", u"Print");
  else if (!done)
    GetLog()->WriteLine(u"Could not print " + name);
  return done;
}

// Gives an empty text when there are more than 32 arguments or more than 2000 characters in all,
// counted before escapes lengthen them. Line breaks in the text are "\r".
UString ProgramConfirmationText(const UString& program, const std::vector<UString>& args, bool cutWords) {
  // Beyond these the box would outgrow the screen, and nobody reads that far before choosing.
  constexpr size_t kMaxArgs = 32, kMaxChars = 2000;
  // About as many characters as the box shows on a line: longer words are cut, not widening it.
  const size_t piece = cutWords ? 56 : SIZE_MAX;
  size_t chars = program.size();
  for (const UString& a : args) chars += a.size();
  if (args.size() > kMaxArgs || chars > kMaxChars) return {};
  auto shown = [piece](const UString& text) {
    // An empty argument is shown as a pair of quotes, or its line would look blank.
    if (text.empty()) return UString(u"\"\"");
    UString out;
    static const char16_t kHex[] = u"0123456789ABCDEF";
    size_t word = 0;
    for (char16_t c : text) {
      if (c == u' ') {
        out += c;
        word = 0;
        continue;
      }
      // Tested before a character is added, so a word of exactly 56 stays whole and one of 60
      // becomes 56 and 4. Without cutWords the limit is SIZE_MAX, which is not reached.
      if (word >= piece) {
        out += u'\r';
        word = 0;
      }
      // Control characters are spelled out, so that a carriage return in an argument appears as
      // \x0D and not as a new line of the box. The escape counts as four characters and is not
      // split.
      if (c < 0x20 || c == 0x7F) {
        out += u"\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        word += 4;
      } else {
        out += c;
        ++word;
      }
    }
    return out;
  };
  UString text = u"The show asks to run this program:\r" + shown(program) + u"\r";
  if (args.empty()) {
    text += u"with no arguments.";
  } else {
    text += u"with the arguments:";
    for (const UString& a : args) text += u"\r" + shown(a);
  }
  return text + u"\rRun it only if you trust the show.";
}

// Each setter returns the handler it replaces, so a caller can put it back later.
TProgramStarter SetProgramStarter(TProgramStarter starter) { return std::exchange(g_starter, std::move(starter)); }
TProgramConfirmer SetProgramConfirmer(TProgramConfirmer confirmer) {
  return std::exchange(g_confirmer, std::move(confirmer));
}
TRunMessage SetRunMessage(TRunMessage message) { return std::exchange(g_message, std::move(message)); }
// Afterwards programs must be confirmed anew, and timing may open each address once more.
void ForgetRunMemory() {
  g_confirmed.clear();
  g_timedAddresses.clear();
}

}  // namespace qel
