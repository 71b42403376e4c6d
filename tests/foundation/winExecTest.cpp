/*
 * Starts real programs and checks their arguments, exit codes and side effects, along with
 * command-line parsing and the lock that reveals another running copy. RunProgram takes a single
 * command line, so tests with several arguments build it with JoinCommandLine and look at what the
 * program did with them. ExecDone starts the queued exit commands and gives up the lock, and
 * ExecInit sets the unit up again, so a test that calls the first must call the second afterwards.
 */
#include "foundation/winExec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RuntimeFolderTest.h"
#include "foundation/kvCommandLine.h"
#include "foundation/kvTempManager.h"
#include "foundation/zuFileStream.h"

using namespace qel;
using qeltest::FileTestFolder;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAwk = "/usr/bin/awk";

// A program started without waiting shows its work within a few seconds or not at all.
bool AppearsWithin5s(const fs::path& path) {
  // Up to 500 checks, 10 ms apart, ending at the first one that finds the file.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CommandNameTest, ReducesACommandLineToTheBareProgramName) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  // Folder and extension fall away, as do leading blanks, quotes, @ and |. A redirection sign wins
  // over the word before it, so the first line gives > and not dir. Only ASCII letters are
  // lowered: ÄBC becomes Äbc.
  const Case cases[] = {
      {u"dir > out.txt", u">"},
      {u"\"C:\\Program Files\\Tool\\Prog.EXE\" /x \"a b\"", u"prog"},
      {u"cmd /c del", u"cmd"},
      {u"@FORMAT c:", u"format"},
      {u"  \t/usr/bin/Rm.sh -rf", u"rm"},
      {u"|\"\"notepad", u"notepad"},
      {u"-opt x", u"-opt"},
      {u"ÄBC.exe", u"Äbc"},
      {u"", u""},
      {u" \t ", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractCommandName(c.In), c.Out) << UToUtf8(c.In);
}

TEST(CommandLineArgsTest, SplitsByTheWindowsRules) {
  struct Case {
    const char16_t* In;
    std::vector<UString> Out;
  };
  // In a quoted program name backslashes are literal and the next quote ends it, so its final
  // backslash stays. In later arguments they matter only before a quote: two give one backslash
  // and let the quote open or close, a single one gives a literal quote. An empty pair of quotes
  // is an empty argument, and an unclosed quote runs to the end.
  const Case cases[] = {
      {u"  prog a  b", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x\\\" a", {u"C:\\Program Files\\x\\", u"a"}},
      {u"p \"a b\" c\\\\\"d e\" f\\\"g \"\"", {u"p", u"a b", u"c\\d e", u"f\"g", u""}},
      {u"p back\\slash\\ \"quoted\\\\\"", {u"p", u"back\\slash\\", u"quoted\\"}},
      {u"\"unclosed prog", {u"unclosed prog"}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    std::vector<UString> args;
    CommandLineToArgs(c.In, args);
    EXPECT_EQ(args, c.Out) << UToUtf8(c.In);
  }
}

using RunProgramTest = FileTestFolder;

TEST_F(RunProgramTest, ArgumentsArriveExactlyWithNoShellInBetween) {
  ASSERT_TRUE(fs::exists(kAwk)) << "no awk; run tools/setup.sh";
  const std::vector<UString> awkward = {
      u"two words", u"", u"quote\"inside", u"trailing\\", u"back\\\\\"slashes", u"$HOME", u"`id`",
      u"; touch injected", u"| cat", u"> out", u"*", u"ünïcödé €", u"tab\there", u"%PATH%",
  };
  // With nothing but a BEGIN block, awk does not read its operands as files. ARGV[1] is the output
  // file and the awkward arguments start at ARGV[2], each printed in brackets so that empty ones
  // show.
  std::vector<UString> args = {Utf8ToU(kAwk),
                               u"BEGIN { for (i = 2; i < ARGC; i++) print \"[\" ARGV[i] \"]\" > ARGV[1] }",
                               At("out.txt")};
  args.insert(args.end(), awkward.begin(), awkward.end());
  uint32_t code = 99;
  ASSERT_TRUE(RunProgram(JoinCommandLine(args), true, kShowHidden, &code));
  EXPECT_EQ(code, 0u);
  std::string expected;
  for (const UString& a : awkward) expected += "[" + UToUtf8(a) + "]\n";
  EXPECT_EQ(ReadAll("out.txt"), expected);
  // Either file would be a sign that a shell had carried out the touch or the redirection.
  EXPECT_FALSE(fs::exists(Native("injected")));
  EXPECT_FALSE(fs::exists(Native("out")));
}

TEST_F(RunProgramTest, WaitingGivesTheExitCode) {
  uint32_t code = 99;
  ASSERT_TRUE(RunProgram(u"/bin/false", true, kShowDefault, &code));
  EXPECT_EQ(code, 1u);
  // A bare name is enough; the program is found without its folder.
  ASSERT_TRUE(RunProgram(u"true --ignored", true, kShowMinimized, &code));
  EXPECT_EQ(code, 0u);
  // The program's name may use either separator and falls back to a case-insensitive match.
  ASSERT_TRUE(RunProgram(u"\\BIN\\False", true, kShowDefault, &code));
  EXPECT_EQ(code, 1u);
}

TEST_F(RunProgramTest, ProgramsThatCannotStartAnswerFalse) {
  MakeFile("not-executable.sh", "#!/bin/sh\n");
  // An empty line, a missing file, an unknown name, a script that is not executable and a folder
  // all give false, not an exception.
  for (const UString& line : {UString(), UString(u"   "), UString(u"\"\" a"), At("missing-program"),
                              UString(u"qel-no-such-program-anywhere"), At("not-executable.sh"), At("")})
    EXPECT_FALSE(RunProgram(line, true, kShowDefault)) << UToUtf8(line);

  UString longest = u"/bin/true ";
  // Pads the argument to exactly the permitted length, which still runs because /bin/true ignores
  // its arguments; one unit more is refused.
  longest.resize(kMaxCommandLineLength, u'x');
  EXPECT_TRUE(RunProgram(longest, true, kShowDefault));
  longest += u'x';
  EXPECT_FALSE(RunProgram(longest, true, kShowDefault));
}

TEST_F(RunProgramTest, WithoutWaitingTheProgramRunsOnItsOwn) {
  std::vector<UString> args = {u"/usr/bin/touch", At("touched")};
  ASSERT_TRUE(RunProgram(JoinCommandLine(args), false, kShowDefault));
  EXPECT_TRUE(AppearsWithin5s(Native("touched")));
}

TEST_F(RunProgramTest, ExitCommandsStartWhenTheUnitEnds) {
  std::vector<UString> first = {u"/usr/bin/touch", At("first")};
  std::vector<UString> second = {u"/usr/bin/touch", At("second")};
  // This one cannot start, and it must not keep the two after it from starting.
  AddExitCommand(u"qel-no-such-program-anywhere");
  AddExitCommand(JoinCommandLine(first));
  AddExitCommand(JoinCommandLine(second));
  ExecDone();
  // Sets the unit up again for tests that follow in the same process.
  ExecInit();
  EXPECT_TRUE(AppearsWithin5s(Native("first")));
  EXPECT_TRUE(AppearsWithin5s(Native("second")));
}

TEST(InstanceLockNameTest, DependsOnTheProgramsPathAndFitsAFileName) {
  const UString name = InstanceLockName(u"/opt/app/player");
  EXPECT_EQ(name.rfind(u"Instance_ID", 0), 0u);
  // The name ends in the program's own, yet the same program in another folder gets a different
  // one, so the folder counts too.
  EXPECT_EQ(name.substr(name.size() - 6), u"player");
  EXPECT_EQ(InstanceLockName(u"/opt/app/player"), name);
  EXPECT_NE(InstanceLockName(u"/opt/other/player"), name);
  EXPECT_NE(InstanceLockName(u"/opt/app/player2"), name);

  // 300 such letters take 600 bytes in UTF-8, far over the 255 that common file systems allow for
  // a name, so it has to be shortened. Paths with 299 and 300 letters must still get different
  // names.
  const UString longName = InstanceLockName(u"/opt/" + UString(300, u'é'));
  EXPECT_LE(UToUtf8(longName).size(), 255u);
  EXPECT_NE(InstanceLockName(u"/opt/" + UString(299, u'é')), longName);
}

// The unit's lock lives in a per-user folder of the test's own, so that other copies of this test
// binary running at the same time do not share it.
class SingleInstanceTest : public qeltest::RuntimeFolderTest {
 protected:
  SingleInstanceTest() : RuntimeFolderTest(ExecInit, ExecDone) {}

  UString LockPath() const { return At("run/" + UToUtf8(InstanceLockName(ExeName))); }
};

TEST_F(SingleInstanceTest, TheFirstCopyHoldsTheLockForOthers) {
  EXPECT_FALSE(IsAnotherInstanceRunning());
  ASSERT_TRUE(FileExists(LockPath()));
  if (qeltest::HaveFlockProgram()) {
    EXPECT_TRUE(qeltest::HeldForOtherProcesses(LockPath()));
  }
  // The lock also works inside the process: share mode 0 asks for sole use, and the open fails
  // while the unit has the file.
  EXPECT_THROW(MakeRef<TFileStream>(LockPath(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING), EFileOpenError);
}

TEST_F(SingleInstanceTest, ALaterCopySeesTheHolderUntilItEnds) {
  // Gives up this process's lock, so that the stream opened below can take it and play the other
  // copy.
  ExecDone();
  if (qeltest::HaveFlockProgram()) {
    EXPECT_FALSE(qeltest::HeldForOtherProcesses(LockPath()));
  }
  // Another copy holds the lock when this one starts.
  Ref<TFileStream> other = MakeRef<TFileStream>(LockPath(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  ExecInit();
  EXPECT_TRUE(IsAnotherInstanceRunning());
  EXPECT_TRUE(IsAnotherInstanceRunning());
  other.reset();
  // The answer is not fixed at start-up: it changes once the holder has gone, and the failing open
  // below shows that the unit has the lock from then on.
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_THROW(MakeRef<TFileStream>(LockPath(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING), EFileOpenError);
}

}  // namespace
