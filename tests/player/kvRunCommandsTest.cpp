/*
 * Runs command lines the way a show does and checks what is started, what the person is asked and
 * what is refused. The Launcher fixture replaces the process-wide starter, confirmer and message
 * hooks with recorders, so its tests compare lists of argument vectors and start nothing real.
 * Agreed programs and addresses already opened by timing are remembered between calls, so the
 * fixture forgets them before and after each test. The confirmation text is checked directly, and
 * the last test puts a real program through the default starter.
 */
#include "player/kvRunCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qel;

namespace {

using Argv = std::vector<std::string>;

std::vector<std::string> Utf8(const std::vector<UString>& list) {
  std::vector<std::string> out;
  for (const UString& s : list) out.push_back(UToUtf8(s));
  return out;
}

// Records what would be started instead of starting it; programs listed in missing fail to start.
class Launcher : public testing::Test {
 protected:
  // Each setter hands back the hook it replaces, which is kept for TearDown. Forgetting first
  // keeps an agreement given in an earlier test from hiding a question here.
  void SetUp() override {
    ForgetRunMemory();
    oldStarter_ = SetProgramStarter([this](const std::vector<UString>& argv) {
      Argv a = Utf8(argv);
      // Noted before the missing check, so a program that cannot start appears in tried but not in
      // started.
      tried.push_back(a);
      for (const std::string& m : missing)
        if (a[0] == m) return false;
      started.push_back(a);
      return true;
    });
    oldConfirmer_ = SetProgramConfirmer([this](const UString& program, const std::vector<UString>& args) {
      Argv a = Utf8(args);
      // With the program put in front, an entry in asked has the same shape as one in tried and
      // the two lists can be compared directly.
      a.insert(a.begin(), UToUtf8(program));
      asked.push_back(a);
      return confirm && !refused.count(a[0]);
    });
    oldMessage_ = SetRunMessage([this](const UString& text, const UString& caption) {
      messages.push_back(UToUtf8(text) + "|" + UToUtf8(caption));
    });
  }
  // The recorders capture the fixture, so they must be out of the hooks before it is destroyed.
  void TearDown() override {
    SetProgramStarter(std::move(oldStarter_));
    SetProgramConfirmer(std::move(oldConfirmer_));
    SetRunMessage(std::move(oldMessage_));
    ForgetRunMemory();
  }

  std::vector<Argv> tried, started, asked;
  std::vector<std::string> messages, missing;
  bool confirm = true;
  std::set<std::string> refused;  // programs the person refuses

 private:
  TProgramStarter oldStarter_;
  TProgramConfirmer oldConfirmer_;
  TRunMessage oldMessage_;
};

// The bar at the end is the separator the message recorder adds; the caption after it is empty.
const std::string kRefusal = "Command line contains prohibited command and will not be performed.|";

}  // namespace

// Commas, blanks inside and shell syntax stay within one argument, outer blanks are trimmed, and
// the scheme is matched in either case but passed on as written.
TEST_F(Launcher, AddressesGoWholeToXdgOpenWithoutConfirmation) {
  struct Case {
    const char16_t* Line;
    const char* Address;
  } cases[] = {
      {u"http://example.com/a,b?c=1,2", "http://example.com/a,b?c=1,2"},
      {u"  HTTPS://example.com/x y ", "HTTPS://example.com/x y"},
      {u"mailto:a@example.com,b@example.com", "mailto:a@example.com,b@example.com"},
      {u"https://example.com/$(rm -rf ~);`id`", "https://example.com/$(rm -rf ~);`id`"},
  };
  for (const Case& c : cases) {
    // Only started is cleared here, so the checks after the loop cover the questions and messages
    // of all four lines.
    started.clear();
    RunCommandLineNoOwner(c.Line);
    ASSERT_EQ(started.size(), 1u) << c.Address;
    EXPECT_EQ(started[0], (Argv{"xdg-open", c.Address}));
  }
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(messages.empty());
}

// A comma outside quotes separates commands, while quotes keep blanks and commas together. Text
// straight after a closing quote joins the same argument: "my file.txt";ls becomes my file.txt;ls.
// Backslashes in the program name become slashes.
TEST_F(Launcher, ProgramsRunFromAnArgumentVectorAfterConfirmation) {
  struct Case {
    const char16_t* Line;
    std::vector<Argv> Expected;
  } cases[] = {
      {u"notepad readme.txt", {{"notepad", "readme.txt"}}},
      {u"\"/opt/My App/run\" --size 2 \"a b\"", {{"/opt/My App/run", "--size", "2", "a b"}}},
      {u"viewer \"my file.txt\";ls", {{"viewer", "my file.txt;ls"}}},
      {u"tools\\conv.exe  x", {{"tools/conv.exe", "x"}}},
      {u"first a, second \"b,c\"", {{"first", "a"}, {"second", "b,c"}}},
      {u"ftp.example.com", {}},  // the program name is "ftp"
  };
  for (const Case& c : cases) {
    started.clear();
    messages.clear();
    RunCommands(c.Line, u"");
    EXPECT_EQ(started, c.Expected) << UToUtf8(c.Line);
  }
}

// The name is compared without its folder, extension, quotes, leading @ or case, so
// C:\Windows\System32\format.com counts as format. One bad command stops its neighbours too: in
// "notepad a.txt, regedit" notepad does not start either. A redirection sign and an address ending
// in a prohibited name are refused as well.
TEST_F(Launcher, ProhibitedProgramsRefuseTheWholeLine) {
  const char16_t* refused[] = {
      u"CMD /c dir",
      u"C:\\Windows\\System32\\format.com c:",
      u"/usr/bin/format.exe /dev/sda",
      u"notepad a.txt, regedit",
      u"notepad a.txt > out.txt",
      u"\"C:\\Program Files\\Tools\\Del.exe\" x",
      u"@start x",
      u"http://example.com/format.exe",
  };
  for (const char16_t* line : refused) {
    messages.clear();
    RunCommands(line, u"/base");
    EXPECT_EQ(messages, std::vector<std::string>{kRefusal}) << UToUtf8(line);
  }
  // Neither list is cleared in the loop, so this holds for every refused line: the refusal comes
  // before any question or start.
  EXPECT_TRUE(tried.empty());
  EXPECT_TRUE(asked.empty());

  // Names that only resemble prohibited ones are allowed.
  for (const char16_t* line : {u"formatter x", u"notepad delete.txt", u"/bin/starter"}) {
    started.clear();
    RunCommands(line, u"");
    EXPECT_EQ(started.size(), 1u) << UToUtf8(line);
  }
  EXPECT_TRUE(IsAllowedProgram(u"notepad c:\\a.txt"));
  EXPECT_TRUE(IsAllowedProgram(u"\"Run As\" x"));  // a quoted blank belongs to the name: "run_as"
  EXPECT_FALSE(IsAllowedProgram(u"\"RunAs\" x"));
}

// A no to the first command ends the line, so second is not even asked about. The refusal is not
// remembered: the same command asks again.
TEST_F(Launcher, RefusedConfirmationRunsNothingAndIsAskedAgain) {
  confirm = false;
  RunCommands(u"first, second x", u"");
  EXPECT_TRUE(tried.empty());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Argv{"first"}));
  RunCommands(u"first", u"");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(tried.empty());
}

// What the person agreed to is the whole argument vector: the same program with other
// arguments may do anything else.
TEST_F(Launcher, ConfirmationCoversTheWholeArgumentVector) {
  EXPECT_TRUE(RunCommands(u"python3 helper.py", u""));
  // Two blanks split into the same vector as one, so this raises no new question.
  EXPECT_TRUE(RunCommands(u"python3  helper.py", u""));
  EXPECT_TRUE(RunCommands(u"python3 -c \"import os\"", u""));
  EXPECT_TRUE(RunCommands(u"python3", u""));
  EXPECT_TRUE(RunCommands(u"python3 helper.py, python3 -c \"import os\"", u""));
  EXPECT_EQ(asked, (std::vector<Argv>{{"python3", "helper.py"}, {"python3", "-c", "import os"}, {"python3"}}));
  // Four single commands and one pair give 4 + 2 = 6 starts from only three questions.
  EXPECT_EQ(started.size(), 6u);
  confirm = false;
  EXPECT_FALSE(RunCommands(u"python3 -c \"import shutil\"", u""));
  EXPECT_EQ(started.size(), 6u);
  ForgetRunMemory();
  confirm = true;
  RunCommands(u"python3 helper.py", u"");
  // Three agreed, one refused, and one repeated after the memory was cleared: 3 + 1 + 1 = 5.
  EXPECT_EQ(asked.size(), 5u) << "a new run asks again";
}

// Having no confirmer counts as a refusal for programs, while an address still opens because it
// needs no confirmation.
TEST_F(Launcher, WithoutAConfirmerNoProgramRuns) {
  TProgramConfirmer mine = SetProgramConfirmer(nullptr);
  RunCommands(u"viewer a", u"");
  RunCommands(u"https://example.com", u"");
  SetProgramConfirmer(std::move(mine));
  EXPECT_EQ(started, (std::vector<Argv>{{"xdg-open", "https://example.com"}}));
}

// A program not found as named is tried in the base folder, which for a show's command line is
// the player's own folder; that is another program, and the person is asked about it too.
TEST_F(Launcher, AProgramNotFoundIsTriedInThePlayersFolderAfterAnotherConfirmation) {
  // Only the name as given fails. The second try drops its folder and joins the bare file name to
  // the base: /shows/demo/ plus helper.
  missing = {"tools/helper"};
  EXPECT_TRUE(RunCommands(u"tools\\helper -v", u"/shows/demo/"));
  EXPECT_EQ(tried, (std::vector<Argv>{{"tools/helper", "-v"}, {"/shows/demo/helper", "-v"}}));
  EXPECT_EQ(asked, tried);

  std::error_code ec;
  // The link names the running binary, here the test program, whose folder RunCommandLine takes as
  // the base.
  const std::string exeDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string() + "/";
  tried.clear();
  asked.clear();
  EXPECT_TRUE(RunCommandLine(u"tools\\helper -v", TActionTrigger::Person));
  EXPECT_EQ(tried, (std::vector<Argv>{{"tools/helper", "-v"}, {exeDir + "helper", "-v"}}));
  EXPECT_EQ(asked, (std::vector<Argv>{{exeDir + "helper", "-v"}})) << "the name as given was confirmed before";

  // Refused in its resolved place, it does not run there.
  tried.clear();
  // The new argument -w makes both vectors unknown: the first is asked about and agreed to but is
  // missing, the second is refused before it is tried.
  refused = {exeDir + "helper"};
  EXPECT_FALSE(RunCommandLine(u"tools\\helper -w", TActionTrigger::Person));
  EXPECT_EQ(tried, (std::vector<Argv>{{"tools/helper", "-w"}}));

  tried.clear();
  // This entry point has no fallback folder, so the failed name is the only attempt.
  RunCommandLineNoOwner(u"tools\\helper");
  EXPECT_EQ(tried, (std::vector<Argv>{{"tools/helper"}}));
}

// A show that repeats sets off its timed actions on every pass: an address opens the first time
// only, while a person's click opens it every time. Timed programs ask as before.
TEST_F(Launcher, TheShowsTimingOpensAnAddressOncePerRunAndAClickEveryTime) {
  const Argv news{"xdg-open", "https://example.com/news"}, other{"xdg-open", "https://example.com/other"};
  for (int pass = 0; pass < 3; ++pass) {
    // The result is true only on the pass that really opens the address; later timed passes return
    // false.
    EXPECT_EQ(RunCommands(u"https://example.com/news", u"", TActionTrigger::Timer), pass == 0);
    RunCommandLine(u"https://example.com/other", TActionTrigger::Timer);
  }
  EXPECT_EQ(started, (std::vector<Argv>{news, other}));
  started.clear();
  EXPECT_TRUE(RunCommands(u"https://example.com/news", u"", TActionTrigger::Person));
  // Without a trigger the call behaves like a click and opens the address again.
  EXPECT_TRUE(RunCommands(u"https://example.com/news", u""));
  RunCommands(u"viewer a", u"", TActionTrigger::Timer);
  RunCommands(u"viewer a", u"", TActionTrigger::Timer);
  EXPECT_EQ(started, (std::vector<Argv>{news, news, {"viewer", "a"}, {"viewer", "a"}}));
  started.clear();
  ForgetRunMemory();
  RunCommands(u"https://example.com/news", u"", TActionTrigger::Timer);
  EXPECT_EQ(started, (std::vector<Argv>{news})) << "a new run";
}

// The box shows every character that will be passed, each argument on its own line.
TEST(ProgramConfirmation, TheTextShowsTheProgramAndEveryArgument) {
  const std::u16string intro = u"The show asks to run this program:\r";
  const std::u16string outro = u"\rRun it only if you trust the show.";
  // Long words are cut every 56 characters: 130 gives lines of 56, 56 and 18.
  const std::u16string longWord(130, u'a');
  // An empty argument is shown as a pair of quotes and control characters as hex codes, so a line
  // feed inside an argument cannot pass for the start of another one.
  struct Case {
    std::u16string Program;
    std::vector<UString> Args;
    std::u16string Middle;
  } cases[] = {
      {u"viewer", {}, u"viewer\rwith no arguments."},
      {u"/opt/My App/run", {u"a b", u"", u"x\ny\x7F", u"-c"},
       u"/opt/My App/run\rwith the arguments:\ra b\r\"\"\rx\\x0Ay\\x7F\r-c"},
      {u"viewer", {longWord}, u"viewer\rwith the arguments:\r" + longWord.substr(0, 56) + u"\r" + longWord.substr(56, 56) +
                                 u"\r" + longWord.substr(112)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgramConfirmationText(c.Program, c.Args), intro + c.Middle + outro) << UToUtf8(c.Program);
  // Too long to read in a box: not offered at all.
  EXPECT_EQ(ProgramConfirmationText(u"viewer", std::vector<UString>(33, u"x")), u"");
  EXPECT_EQ(ProgramConfirmationText(u"viewer", {UString(2001, u'x')}), u"");
  // The limit itself is still offered: 32 arguments pass, 33 do not.
  EXPECT_NE(ProgramConfirmationText(u"viewer", std::vector<UString>(32, u"x")), u"");
}

// A name starting with a dash would be read by lp as an option; the ./ in front makes it a path.
TEST_F(Launcher, PrintingNamesTheFileAsOneArgument) {
  PrintFile(u"/tmp/slide 1.png");
  PrintFile(u"-slide.png");
  EXPECT_EQ(started, (std::vector<Argv>{{"lp", "/tmp/slide 1.png"}, {"lp", "./-slide.png"}}));
}

// A real start: the default starter reaps the program on a thread of its own.
TEST(RunCommandsThreaded, TheProgramGetsShellSyntaxAsPlainArguments) {
  const std::string plain = testing::TempDir() + "run_commands_plain";
  // A shell would act on the semicolon, the substitutions and the star; here they must end up
  // literally in the name of the created file.
  const std::string odd = testing::TempDir() + "run_commands;false $(id) `id` *";
  // Files left by an earlier run would make the existence checks pass without a start.
  for (const std::string& f : {plain, odd}) std::remove(f.c_str());
  ForgetRunMemory();
  TProgramConfirmer old = SetProgramConfirmer([](const UString&, const std::vector<UString>&) { return true; });
  RunCommands(Utf8ToU("/usr/bin/touch \"" + plain + "\" \"" + odd + "\""), u"");
  SetProgramConfirmer(std::move(old));
  ForgetRunMemory();
  auto exists = [](const std::string& f) { return std::ifstream(f).good(); };
  // The program runs on its own after RunCommands returns, so its files are polled for, up to 500
  // x 10 ms = 5 seconds.
  for (int i = 0; i < 500 && !(exists(plain) && exists(odd)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(exists(plain));
  EXPECT_TRUE(exists(odd));
  for (const std::string& f : {plain, odd}) std::remove(f.c_str());
}
