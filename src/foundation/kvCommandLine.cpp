/*
 * Splits command-line text into tokens, files them as switches with values, and joins arguments
 * back into one text. SplitTokens does the scanning for both public splitters, and
 * ParseCommandLine then walks the tokens while remembering the current switch. CommandLineInit
 * takes the platform's arguments through the full circle, joining them and parsing the result into
 * the process-wide globals. The accessors hand out those globals directly, so the pointers are
 * null before CommandLineInit and after CommandLineDone.
 */
#include "foundation/kvCommandLine.h"

#include <string>
#include <vector>

#include "foundation/kvStringUtils.h"
#include "foundation/zuStringUtils.h"
#include "platform/os/environment.h"
#include "platform/os/os.h"

namespace qel {

int32_t TCommandItem::AsInteger(int32_t def) const { return StrToIntDef(Value, def); }

void TCommand::Dispose() {
  Clear();
  inherited::Dispose();
}

// Creating a TCommand for each key is what makes the downcast in FindCommand valid.
TKeyItem* TCommandsStorage::CreateKeyItem(THashItem* bucket, UStringView key) {
  if (Cache) Cache->ClearNoRelease();
  return new TCommand(bucket, key);
}

void TCommandsStorage::KeyItemRemoved(TKeyItem* item) {
  // Emptied before the base class handles the removal, so the cache holds no pointer to the
  // departing item; its entries carry no references, hence no release.
  if (Cache) Cache->ClearNoRelease();
  inherited::KeyItemRemoved(item);
}

TCommand* TCommandsStorage::FindCommand(UStringView name) {
  TKeyItem* item = nullptr;
  return Find(name, item) ? static_cast<TCommand*>(item) : nullptr;
}

void TCommandsStorage::Dispose() {
  Clear(true);
  if (Cache) {
    Cache->ClearNoRelease();
    TRefObject::Release(std::exchange(Cache, nullptr));
  }
  inherited::Dispose();
}

// ---- splitting and filing -----------------------------------------------------------------------

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool IsBlank(char16_t c) { return c <= 32; }

// Quotes toggle a state and do not delimit tokens, so quoted and bare parts join: a "b c"d ""
// gives three tokens, a, b cd and an empty one.
std::vector<UString> SplitTokens(UStringView text, TQuoteRule rule) {
  std::vector<UString> tokens;
  size_t i = 0;
  const size_t n = text.size();
  bool quoted = false;
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    UString token;
    while (i < n && (quoted || !IsBlank(text[i]))) {
      char16_t c = text[i];
      if (c == kBackslash && rule == TQuoteRule::BackslashEscapes) {
        size_t run = 0;
        while (i + run < n && text[i + run] == kBackslash) ++run;
        i += run;
        // The meaning of a backslash run depends on what follows it, so the whole run is measured
        // first. Three before a quote give one backslash and a literal quote; two give one
        // backslash and leave the quote for the next pass to toggle on.
        if (i < n && text[i] == kQuote) {
          token.append(run / 2, kBackslash);
          if (run % 2 == 1) {
            token += kQuote;
            ++i;
          }
        } else {
          // Away from a quote backslashes stand for themselves, so a path such as C:\dir needs no
          // escaping.
          token.append(run, kBackslash);
        }
        continue;
      }
      if (c == kQuote)
        quoted = !quoted;
      else
        token += c;
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

void AppendTokens(TStringList* list, const std::vector<UString>& tokens) {
  if (!list) return;
  for (const UString& token : tokens) list->Add(token);
}

// Backslashes alone call for no quotes, as the splitter keeps them unchanged. An empty argument
// must be quoted or it would vanish from the joined text.
bool NeedsQuotes(UStringView arg) {
  if (arg.empty()) return true;
  for (char16_t c : arg)
    if (IsBlank(c) || c == kQuote) return true;
  return false;
}

}  // namespace

void SplitCommandLine(UStringView text, TStringList* list, TQuoteRule rule) {
  AppendTokens(list, SplitTokens(text, rule));
}

void ParseCommandLine(UStringView text, TStringList* list, TCommandsStorage* storage, TQuoteRule rule) {
  std::vector<UString> tokens = SplitTokens(text, rule);
  AppendTokens(list, tokens);
  if (!storage) return;
  UString current;
  for (const UString& token : tokens) {
    if (token.empty()) continue;
    // Tested after the quotes are gone, so a quoted "-x" is a switch as well, and -5 is the switch
    // "5", not a negative value. A lone "-" leads back to the empty name.
    if (token[0] == u'-') {
      current = LowerCaseStr(UStringView(token).substr(1));
      storage->FindOrAdd(current);
      continue;
    }
    // For prog -Size 10 20 -v, prog lands under the empty name, 10 and 20 under "size", and "v"
    // has no values.
    TKeyItem* command = storage->FindOrAdd(current);
    auto* value = new TCommandItem(token);
    // A negative index means the command did not take the value, so the reference from new is
    // given up here.
    if (command->Add(value) < 0) TRefObject::Release(value);
  }
}

UString JoinCommandLine(std::span<const UString> args) {
  UString text;
  for (const UString& arg : args) {
    // Works as the "not first" test because each argument writes something, an empty one its two
    // quotes.
    if (!text.empty()) text += u' ';
    if (!NeedsQuotes(arg)) {
      text += arg;
      continue;
    }
    text += kQuote;
    for (size_t i = 0; i < arg.size();) {
      size_t run = 0;
      while (i + run < arg.size() && arg[i + run] == kBackslash) ++run;
      i += run;
      if (i == arg.size()) {
        // Doubled so that the closing quote stays a quote.
        text.append(run * 2, kBackslash);
      } else if (arg[i] == kQuote) {
        // Twice the run plus one escapes both the backslashes and the quote: one backslash before
        // a quote is written as three, which SplitTokens reads back as one and a literal quote.
        text.append(run * 2 + 1, kBackslash);
        text += kQuote;
        ++i;
      } else {
        text.append(run, kBackslash);
        text += arg[i++];
      }
    }
    text += kQuote;
  }
  return text;
}

// ---- the process's command line ---------------------------------------------------------------

namespace {

UString g_exeName;
UString g_cmdLine;
TStringList* g_params = nullptr;
TCommandsStorage* g_commands = nullptr;

}  // namespace

const UString& CmdLineExeName() { return g_exeName; }
const UString& CmdLine() { return g_cmdLine; }
TStringList* CmdLineParams() { return g_params; }
TCommandsStorage* CmdLineCommands() { return g_commands; }

void CommandLineInit() {
  g_exeName = Utf8ToU(plat::ExecutablePath());
  std::vector<UString> args;
  for (const std::string& arg : plat::ProgramArguments()) args.push_back(Utf8ToU(arg));
  // Guarantees a token 0; g_exeName must already be set at this point.
  if (args.empty()) args.push_back(g_exeName);
  g_cmdLine = JoinCommandLine(args);
  g_params = new TStringList();
  g_commands = new TCommandsStorage(TCommandsStorage::kBucketCount);
  // The rule has to match the quoting of JoinCommandLine; under Plain, escaped quotes would toggle
  // and backslashes would stay doubled.
  ParseCommandLine(g_cmdLine, g_params, g_commands, TQuoteRule::BackslashEscapes);
}

void CommandLineDone() {
  // The exchange clears each global before its object is freed, so the accessors never answer a
  // freed pointer.
  TRefObject::Free(std::exchange(g_commands, nullptr));
  TRefObject::Free(std::exchange(g_params, nullptr));
  g_cmdLine.clear();
  g_exeName.clear();
}

}  // namespace qel
