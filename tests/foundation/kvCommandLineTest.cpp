/*
 * Checks how a command line is split into tokens, how arguments are joined into one, and how
 * tokens are filed as switches with their values. The splitting tests go through Split, while
 * Parsed runs the whole parse and keeps both results: the flat token list and the commands found
 * by name. Values turns a command into a plain vector, so a test compares it in one expression.
 * The last test works on process-wide state and therefore ends the previous start before it begins
 * a new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/kvCommandLine.h"
#include "platform/os/environment.h"

using namespace qel;

namespace {

std::vector<UString> Split(UStringView text, TQuoteRule rule = TQuoteRule::Plain) {
  auto list = MakeRef<TStringList>();
  SplitCommandLine(text, list.get(), rule);
  std::vector<UString> v;
  for (int32_t i = 0; i < list->GetCount(); ++i) v.push_back(list->GetString(i));
  return v;
}

// A null command gives an empty vector, just like a command without values; tests that must tell
// the two apart call FindCommand themselves.
std::vector<UString> Values(TCommand* command) {
  std::vector<UString> v;
  for (int32_t i = 0; command && i < command->Count(); ++i) v.push_back(command->GetItem(i)->Value);
  return v;
}

struct Parsed {
  Ref<TStringList> Params = MakeRef<TStringList>();
  Ref<TCommandsStorage> Commands = MakeRef<TCommandsStorage>();
  explicit Parsed(UStringView text) { ParseCommandLine(text, Params.get(), Commands.get()); }
  std::vector<UString> Of(UStringView name) { return Values(Commands->FindCommand(name)); }
};

using Tokens = std::vector<UString>;

}  // namespace

// A quote may open in the middle of a token: in a"b c"d e the quoted blank does not split, so the
// tokens are ab cd and e. An empty pair of quotes still makes a token, while blanks alone make
// none. The control character \x01 separates like a blank.
TEST(CommandLine, SplitsAtBlanksAndDropsQuotes) {
  struct Case {
    const char16_t* text;
    Tokens tokens;
  } cases[] = {
      {u"", {}},
      {u" \t\r\n ", {}},
      {u"prog", {u"prog"}},
      {u"  prog  -a\tb\x01 c ", {u"prog", u"-a", u"b", u"c"}},
      {u"\"C:\\Program Files\\Show\\player.exe\" -x", {u"C:\\Program Files\\Show\\player.exe", u"-x"}},
      {u"a\"b c\"d e", {u"ab cd", u"e"}},
      {u"\"\" x", {u"", u"x"}},
      {u"\"unclosed rest  of line", {u"unclosed rest  of line"}},
      {u"\"a\"\"b\"", {u"ab"}},
      // Backslashes are ordinary characters under the plain rule.
      {u"\"C:\\dir\\\" next", {u"C:\\dir\\", u"next"}},
      {u"a\\\"b c\"", {u"a\\b c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.tokens) << UToUtf8(c.text);
}

// In the fourth case the literal quote does not close the quoted part, so the blank after it stays
// inside the token.
TEST(CommandLine, BackslashEscapesFollowTheWindowsRules) {
  struct Case {
    const char16_t* text;
    Tokens tokens;
  } cases[] = {
      {u"a\\\\b \\c\\", {u"a\\\\b", u"\\c\\"}},  // no quote after them: literal
      {u"a\\\"b", {u"a\"b"}},                     // odd: literal quote
      {u"\"a\\\\\" b", {u"a\\", u"b"}},           // even: halved, the quote closes
      {u"\"a\\\\\\\" b\"", {u"a\\\" b"}},         // three: one backslash and a quote
      {u"\"\" \"x\"", {u"", u"x"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Split(c.text, TQuoteRule::BackslashEscapes), c.tokens) << UToUtf8(c.text);
}

TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
  const Tokens args = {
      u"/usr/bin/qel player",
      u"",
      u"plain",
      u"two words",
      u"say \"hi\"",
      u"\"",
      u"\"\"",
      u"trail\\",
      u"trail space\\",
      u"C:\\dir\\",
      u"back\\\"quote",
      u"back\\\\\"quote",
      u"\\\\server\\share",
      u"tab\there",
      u"new\nline",
      u"-Slide",
      u"\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600",
      u"\\",
      u"\\\\\\\"",
  };
  UString text = JoinCommandLine(args);
  // The split needs the escaping rule, because joining writes a quote inside an argument as a
  // backslash and a quote, which the plain rule would read as a quote mark.
  EXPECT_EQ(Split(text, TQuoteRule::BackslashEscapes), args) << UToUtf8(text);
  // Arguments that need no quotes are written as they are.
  const Tokens simple = {u"prog", u"-x", u"C:\\a\\b", u"/s"};
  EXPECT_EQ(JoinCommandLine(simple), u"prog -x C:\\a\\b /s");
  // The last backslash is doubled because the closing quote now follows it; a single one would
  // make that quote literal.
  EXPECT_EQ(JoinCommandLine(Tokens{u"a b\\"}), u"\"a b\\\\\"");
  EXPECT_EQ(JoinCommandLine(Tokens{}), u"");
}

TEST(CommandLine, ProgramAloneIsAValueOfTheEmptySwitch) {
  Parsed p(u"\"C:\\My Shows\\player.exe\"");
  EXPECT_EQ(p.Params->GetCount(), 1);
  EXPECT_EQ(p.Params->GetString(0), u"C:\\My Shows\\player.exe");
  EXPECT_EQ(p.Of(u""), (Tokens{u"C:\\My Shows\\player.exe"}));
  EXPECT_EQ(p.Commands->FindCommand(u"x"), nullptr);
}

TEST(CommandLine, SwitchesAreLowerCasedAndCollectFollowingValues) {
  Parsed p(u"prog show.qel -Slide 5 -TIME 3000 /s -log -log -x a -x b -- -  loose -Name=Value -\u00C4");
  // A lone dash is a switch with the empty name, so loose joins prog and show.qel here. A slash
  // starts no switch, which leaves /s as a value of time.
  EXPECT_EQ(p.Of(u""), (Tokens{u"prog", u"show.qel", u"loose"}));
  EXPECT_EQ(p.Of(u"slide"), (Tokens{u"5"}));
  EXPECT_EQ(p.Of(u"time"), (Tokens{u"3000", u"/s"}));
  // Lookup does not fold case: names are stored in lower case and must be asked for that way.
  EXPECT_EQ(p.Commands->FindCommand(u"Slide"), nullptr);
  ASSERT_NE(p.Commands->FindCommand(u"log"), nullptr);
  EXPECT_EQ(p.Commands->FindCommand(u"log")->Count(), 0);
  EXPECT_EQ(p.Of(u"x"), (Tokens{u"a", u"b"}));
  EXPECT_NE(p.Commands->FindCommand(u"-"), nullptr);
  EXPECT_NE(p.Commands->FindCommand(u"name=value"), nullptr);
  EXPECT_NE(p.Commands->FindCommand(u"\u00E4"), nullptr);
  // The flat list keeps each token in its place and spelling: prog is 0, show.qel 1, -Slide 2, 5
  // is 3, -TIME 4, 3000 is 5 and /s 6.
  EXPECT_EQ(p.Params->IndexOf(u"/s"), 6);
  EXPECT_EQ(p.Params->IndexOf(u"-Slide"), 2);
}

TEST(CommandLine, EmptyTokensAreListedButNotFiled) {
  Parsed p(u"prog \"\" -a \"\"");
  EXPECT_EQ(p.Params->GetCount(), 4);
  EXPECT_EQ(p.Params->GetString(1), u"");
  EXPECT_EQ(p.Of(u""), (Tokens{u"prog"}));
  EXPECT_EQ(p.Commands->FindCommand(u"a")->Count(), 0);
}

// The whole value must be a number that fits in 32 bits, otherwise the caller's default comes
// back: 12abc is not read as 12, and 99999999999 exceeds 2147483647.
TEST(CommandLine, ValuesReadAsIntegers) {
  struct Case {
    const char16_t* value;
    int32_t expected;
  } cases[] = {{u"3000", 3000}, {u"-7", -7}, {u"12abc", -1}, {u"", -1}, {u"99999999999", -1}};
  for (const Case& c : cases) EXPECT_EQ(TCommandItem(c.value).AsInteger(-1), c.expected) << UToUtf8(c.value);
}

TEST(CommandLine, RemovingACommandReleasesItsValuesAndEmptiesTheCache) {
  size_t live = LiveObjectCount();
  {
    Parsed p(u"-a 1 2 -b 3");
    // The storage takes over this list; nothing here frees it, yet the live count must return to
    // its start.
    p.Commands->Cache = new TList();
    p.Commands->Cache->Add(p.Commands->FindCommand(u"a"));
    EXPECT_TRUE(p.Commands->Remove(u"a"));
    EXPECT_EQ(p.Commands->Cache->Count(), 0);
    EXPECT_EQ(p.Commands->FindCommand(u"a"), nullptr);
    p.Commands->Cache->Add(p.Commands->FindCommand(u"b"));
    // Adding a command empties the cache just as removing one does.
    p.Commands->FindOrAdd(u"c");
    EXPECT_EQ(p.Commands->Cache->Count(), 0);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(CommandLine, StartStepParsesTheRecordedProgramArguments) {
  const char* argv[] = {"/opt/qel/qelplayer", "/home/u/My Shows/a.qel", "-Slide", "5", "say \"hi\"", ""};
  plat::SetProgramArguments(6, argv);
  CommandLineDone();
  CommandLineInit();
  EXPECT_FALSE(CmdLineExeName().empty());
  EXPECT_EQ(CmdLine(), u"/opt/qel/qelplayer \"/home/u/My Shows/a.qel\" -Slide 5 \"say \\\"hi\\\"\" \"\"");
  ASSERT_EQ(CmdLineParams()->GetCount(), 6);
  EXPECT_EQ(CmdLineParams()->GetString(1), u"/home/u/My Shows/a.qel");
  EXPECT_EQ(CmdLineParams()->GetString(4), u"say \"hi\"");
  EXPECT_EQ(Values(CmdLineCommands()->FindCommand(u"")), (Tokens{u"/opt/qel/qelplayer", u"/home/u/My Shows/a.qel"}));
  // The empty sixth argument is counted among the parameters above but is not filed as a value of
  // slide.
  EXPECT_EQ(Values(CmdLineCommands()->FindCommand(u"slide")), (Tokens{u"5", u"say \"hi\""}));

  // Without recorded arguments the executable stands alone.
  plat::SetProgramArguments(0, nullptr);
  CommandLineDone();
  CommandLineInit();
  ASSERT_EQ(CmdLineParams()->GetCount(), 1);
  EXPECT_EQ(CmdLineParams()->GetString(0), CmdLineExeName());
}
