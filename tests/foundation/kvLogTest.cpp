/*
 * Checks the log classes from the making of a line to the place it ends in. TLog puts prefix,
 * thread id and time before the text and passes the line on: to a callback, to nowhere (TDumpLog),
 * to the debug output (TStdLog), to a stream (TStreamLog) or to a file (TFileLog). The first group
 * of tests looks at the lines alone. The LogTest fixture adds a test folder for the files, the
 * fallback when a file cannot be opened, and the process-wide log set by SetLog. The last test
 * writes from several threads at once.
 */
#include "foundation/kvLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FileTestFolder.h"
#include "common/BoundedJoin.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "foundation/zuThreads2.h"

using namespace qel;
using qeltest::FileTestFolder;
using qeltest::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// A log whose lines are collected instead of written anywhere.
Ref<TLog> CollectingLog(std::vector<UString>& lines) {
  // The callback refers to the caller's vector, which therefore has to outlive the log.
  auto log = MakeRef<TLog>();
  log->OutputProc = [&lines](const UString& line) { lines.push_back(line); };
  return log;
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kEquals(64, '=');
const std::string kDashes(64, '-');

// Whether text has the shape of pattern, in which "%" stands for a run of decimal digits and "^"
// for a run of upper-case hexadecimal digits; every other character stands for itself.
bool Like(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  char p = pattern[0];
  // An ordinary character must match exactly, and the rest is matched by recursion.
  if (p != '%' && p != '^') return !text.empty() && text[0] == p && Like(text.substr(1), pattern.substr(1));
  auto inRun = [p](char c) { return (c >= '0' && c <= '9') || (p == '^' && c >= 'A' && c <= 'F'); };
  // Tries ever longer runs of at least one digit until the rest fits. For "123" against "%3", a
  // run of "1" leaves "23" and fails; a run of "12" leaves "3" and matches.
  for (size_t n = 1; n <= text.size() && inRun(text[n - 1]); ++n)
    if (Like(text.substr(n), pattern.substr(1))) return true;
  return false;
}

// The number after the first occurrence of marker.
int32_t NumberAfter(const std::string& text, const std::string& marker) {
  // The marker must be present, so callers check the shape of the text with Like first. Otherwise
  // npos plus the marker's length wraps to a small offset and the wrong place is read.
  return std::stoi(text.substr(text.find(marker) + marker.size()));
}

const std::string kTimePattern = "%.%.% %:%:%.%";

std::string Utf8(UStringView text) { return UToUtf8(text); }

// Keeps fallback logs inside the test's folder and puts the default log back afterwards.
class LogTest : public FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    // Needs Root, so it comes after the base class's SetUp.
    state_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (Root / "state").string());
  }
  // Undoes things in reverse. ResetLog comes first, so that an installed file log is let go before
  // the base class finishes with the folder.
  void TearDown() override {
    ResetLog();
    SetLeakReportFolder(leakFolder_);
    state_.reset();
    FileTestFolder::TearDown();
  }

 private:
  // Read when the fixture is built, before a test can install a log that changes the folder.
  std::string leakFolder_ = GetLeakReportFolder();
  std::unique_ptr<ScopedEnv> state_;
};

TEST(LogLineTest, DefaultLogDiscardsAndNilInstallsADumpLog) {
  TLog* log = GetLog();
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->Is<TDumpLog>());
  testing::internal::CaptureStderr();
  log->WriteLine(u"nothing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The same log again changes nothing; nil puts a fresh discarding log in.
  SetLog(Ref<TLog>::Share(log));
  EXPECT_EQ(GetLog(), log);
  // The reference that came with the repeated SetLog was given back, not kept.
  EXPECT_EQ(log->RefCount(), 1);
  // This drops the last reference to the old log, so the pointer is not used from here on.
  SetLog(nullptr);
  ASSERT_NE(GetLog(), nullptr);
  EXPECT_TRUE(GetLog()->Is<TDumpLog>());
}

TEST(LogLineTest, TypedWritersFormatTheirLines) {
  std::vector<UString> lines;
  Ref<TLog> log = CollectingLog(lines);
  const int64_t ints[] = {3, -4};
  // Only the low 32 bits of a slot are logged, as a signed number: they are all ones here, hence
  // -1.
  const int64_t wideSlot[] = {0x1'FFFFFFFFLL};
  const double floats[] = {2.5, -0.125, 1.0 / 3};
  log->LogBool(u"Ready: ", true, u"");
  log->LogBool(u"Ready: ", false, u".");
  log->LogInts(u"p=", ints, u";");
  // Without values, only the text before and the text after remain.
  log->LogInts(u"none", {}, u"!");
  log->LogInts(u"low=", wideSlot, u"");
  log->LogPoint(u"at ", TPoint{7, -8}, u" px");
  // Written as a difference because 2147483648 does not fit in an int.
  log->LogInt(u"n=", -2147483647 - 1, u"");
  log->LogFloat(u"x=", 2.5, u"");
  log->LogFloats(u"f=", floats, u")");
  EXPECT_THAT(lines, testing::ElementsAre(u"Ready: True", u"Ready: False.", u"p=3, -4;", u"none!", u"low=-1",
                                          u"at 7, -8 px", u"n=-2147483648", u"x=2.5",
                                          u"f=2.5, -0.125, 0.3333333333333333)"));
}

TEST(LogLineTest, PrefixThreadIdAndTimeLeadTheLine) {
  std::vector<UString> lines;
  Ref<TLog> log = CollectingLog(lines);
  log->Prefix = u"P:";
  log->WriteLine(u"plain");
  // The switches act from the next line on. The order is fixed: prefix, "#" and thread id, time in
  // brackets, text.
  log->ShowThreadId = true;
  log->WriteLine(u"id");
  log->ShowTime = true;
  log->WriteLine(u"Slide 4 ready.");
  log->ShowThreadId = false;
  log->WriteLine(u"time");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], u"P:plain");
  UString id = IntToHexStr(plat::CurrentThreadId(), 4);
  EXPECT_EQ(lines[1], u"P:#" + id + u" id");
  EXPECT_TRUE(Like(Utf8(lines[2]), "P:#" + Utf8(id) + " [%] Slide 4 ready.")) << Utf8(lines[2]);
  EXPECT_TRUE(Like(Utf8(lines[3]), "P:[%] time")) << Utf8(lines[3]);
}

TEST(LogLineTest, ElapsedCountsFromTheTimerTick) {
  std::vector<UString> lines;
  Ref<TLog> log = CollectingLog(lines);
  uint32_t tick = 0;
  TLog::StartTimer(tick);
  // A tick taken just before the low half wrapped still gives a small positive time.
  log->LogElapsed(u"took ", tick - 5, u" ms");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(Like(Utf8(lines[0]), "took % ms")) << Utf8(lines[0]);
  // If tick is 3, tick - 5 wraps to 4294967294, and the unsigned difference back to 3 is still 5.
  // The bound is wide so that a slow machine passes too.
  EXPECT_LT(NumberAfter(Utf8(lines[0]), "took "), 10000);
}

TEST(LogLineTest, DebugOutAppendsTheValueUnlessItIsTheNoValueMark) {
  testing::internal::CaptureStderr();
  DebugOut(u"count ", 7);
  // The mark is an ordinary number with a special meaning, so it cannot itself be logged as a
  // value.
  DebugOut(u"done", kNoLogValue);
  DebugOut(u"naïve");
  // The text goes out as UTF-8: the one character U+00EF becomes the two bytes C3 AF.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "count 7\ndone\nna\xC3\xAFve\n");
}

TEST(LogLineTest, StdLogSendsEachLineToTheDebugOutput) {
  auto log = MakeRef<TStdLog>();
  log->Prefix = u"> ";
  testing::internal::CaptureStderr();
  log->WriteLine(u"one");
  log->WriteHeader();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.substr(0, 6), "> one\n");
  // The prefix stands before every line of the header, not just before the first.
  EXPECT_NE(out.find("> " + kEquals + "\n> Program : " + Utf8(ExeName) + "\n"), std::string::npos) << out;
}

TEST_F(LogTest, FileLogWritesBomHeaderLinesAndFooterWithCrLf) {
  UString name = At("run.log");
  auto log = MakeRef<TFileLog>(name);
  EXPECT_EQ(log->FileName, name);
  log->ShowTime = true;
  log->WriteHeader();
  // The header lines are expected without a time although ShowTime is on, and the setting must be
  // unchanged afterwards.
  EXPECT_TRUE(log->ShowTime);
  log->ShowTime = false;
  log->WriteLine(u"Slide 4 ready");
  // The footer reads the clock itself, so its work time is only known to lie between this reading
  // and the one after it.
  int32_t before = LogElapsedMs();
  log->WriteFooter();
  int32_t after = LogElapsedMs();
  // Lets go of the file before it is read back.
  log.reset();

  std::string text = ReadAll("run.log");
  std::string head = kBom + "\r\n" + kEquals + "\r\nProgram : " + Utf8(ExeName) + "\r\nstarted : " +
                     Utf8(FormatLogTime(StartDateTime)) + "\r\n" + kEquals + "\r\nSlide 4 ready\r\n\r\n" + kDashes +
                     "\r\n";
  // The fixed part is compared exactly; the footer has a changing time in it and is only matched
  // by its shape.
  ASSERT_EQ(text.substr(0, head.size()), head);
  std::string rest = text.substr(head.size());
  ASSERT_TRUE(Like(rest, "Program stoped : " + kTimePattern + " (work time : % ms)\r\n" + kDashes + "\r\n")) << rest;
  // The work time counts from the start of the log unit, not from the log's creation.
  int32_t workTime = NumberAfter(rest, "(work time : ");
  EXPECT_GE(workTime, before);
  EXPECT_LE(workTime, after);
}

TEST_F(LogTest, AppendingKeepsTheOldLinesAndAddsNoSecondMark) {
  { MakeRef<TFileLog>(At("a.log"))->WriteLine(u"first"); }
  { MakeRef<TFileLog>(At("a.log"), true)->WriteLine(u"second"); }
  // Each log is a temporary that ends with its statement, so the file is free before the next one
  // opens it. Appending finds the mark already there and writes none.
  EXPECT_EQ(ReadAll("a.log"), kBom + "first\r\n" + "second\r\n");
  { MakeRef<TFileLog>(At("a.log"), false)->WriteLine(u"third"); }
  // Without appending, the file starts anew, byte order mark included.
  EXPECT_EQ(ReadAll("a.log"), kBom + "third\r\n");
}

TEST_F(LogTest, DefaultFileIsTheProgramNameWithLog) {
  EXPECT_EQ(LogFileName(), ChangeFileExtension(ExeName, u".log"));
  // Holds only while the test program is called test_foundation.
  EXPECT_EQ(ExtractNamePart(LogFileName()), u"test_foundation.log");
}

TEST_F(LogTest, LockedFileFallsBackToTheStateFolderAndSaysSo) {
  MakeFile("busy.log", "kept");
  // Another open that shares nothing keeps the log out of the file.
  auto holder = MakeRef<TFileStream>(At("busy.log"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);

  // The constructor itself reports the fallback, so the capture has to start before it.
  testing::internal::CaptureStderr();
  auto log = MakeRef<TFileLog>(At("busy.log"));
  std::string said = testing::internal::GetCapturedStderr();
  UString fallback = At("state/lumetrix/busy.log");
  // FileName names the file really in use, not the one that was asked for.
  EXPECT_EQ(log->FileName, fallback);
  EXPECT_NE(said.find(Utf8(At("busy.log"))), std::string::npos) << said;
  EXPECT_NE(said.find(Utf8(fallback)), std::string::npos) << said;
  // The fallback folder is open to its owner alone.
  EXPECT_EQ(fs::status(Root / "state/lumetrix").permissions() & fs::perms::all, fs::perms::owner_all);

  log->WriteHeader();
  // Both go before the files are read: the log lets go of its own file, and the holder frees
  // busy.log.
  log.reset();
  holder.reset();
  EXPECT_EQ(ReadAll("busy.log"), "kept");
  // The 5 is the three bytes of the mark plus the CR LF that starts the header.
  EXPECT_EQ(ReadAll("state/lumetrix/busy.log").substr(0, 5 + kEquals.size()), kBom + "\r\n" + kEquals);
}

TEST_F(LogTest, ALinkPlantedAsTheFallbackFolderIsNotFollowed) {
  fs::create_directories(Root / "elsewhere");
  fs::create_directories(Root / "state");
  // The fallback folder's name already exists here as a link to another folder.
  fs::create_directory_symlink(Root / "elsewhere", Root / "state/lumetrix");
  MakeFile("busy.log");
  auto holder = MakeRef<TFileStream>(At("busy.log"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);

  testing::internal::CaptureStderr();
  auto log = MakeRef<TFileLog>(At("busy.log"));
  testing::internal::GetCapturedStderr();
  // An empty name says that no file is in use; the link's target must stay empty as well.
  EXPECT_TRUE(log->FileName.empty());
  EXPECT_TRUE(fs::is_empty(Root / "elsewhere"));
}

TEST_F(LogTest, WithoutAnyWritableFileTheLogKeepsItsLinesInMemory) {
  MakeFile("plain-file");
  // No folder can be made beneath a plain file, so the fallback fails too. This setting replaces
  // the fixture's until the test ends.
  ScopedEnv state("XDG_STATE_HOME", (Root / "plain-file").string());
  MakeFile("busy.log");
  auto holder = MakeRef<TFileStream>(At("busy.log"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);

  testing::internal::CaptureStderr();
  auto log = MakeRef<TFileLog>(At("busy.log"));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("in memory"), std::string::npos) << said;
  EXPECT_TRUE(log->FileName.empty());
  log->WriteLine(u"kept");
  // As gives null for a stream of another class, so this also checks where the lines are kept.
  auto* memory = As<TMemoryStream>(log->Stream.get());
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(std::string(memory->Memory().begin(), memory->Memory().end()), kBom + "kept\r\n");
}

// A stream that refuses every write, as a full disk does.
class TFullStream : public TMemoryStream {
  QEL_CLASS(TFullStream, TMemoryStream)
  int32_t WriteBytes(std::span<const uint8_t>, int32_t, int32_t) override { throw EStreamWriteError(); }
};

TEST_F(LogTest, ALineThatCannotBeWrittenIsDroppedQuietly) {
  auto log = MakeRef<TStreamLog>();
  log->SetStream(MakeRef<TFullStream>());
  // The stream's write error must not reach the code that logs; the line is lost instead.
  EXPECT_NO_THROW(log->WriteLine(u"lost"));
  log->ReleaseStream();
  EXPECT_EQ(log->Stream.get(), nullptr);
  // With no stream at all, a line is dropped in the same quiet way.
  EXPECT_NO_THROW(log->WriteLine(u"after release"));
}

TEST_F(LogTest, SetStreamKeepsOneReferencePerStream) {
  auto log = MakeRef<TStreamLog>();
  auto stream = MakeRef<TMemoryStream>();
  log->SetStream(stream.get());
  // A plain pointer adds no reference, so the caller has to keep the stream alive.
  EXPECT_EQ(stream->RefCount(), 1);
  log->SetStream(stream);
  // A Ref makes the log a co-owner, even of the stream it already has. Setting it once more adds
  // nothing.
  EXPECT_EQ(stream->RefCount(), 2);
  log->SetStream(stream);
  EXPECT_EQ(stream->RefCount(), 2);
  log->SetStream(nullptr);
  // Nil gives the log's reference back.
  EXPECT_EQ(stream->RefCount(), 1);
}

TEST_F(LogTest, AnInstalledLogReceivesThreadMessagesAssertionsAndTheLeakReport) {
  fs::create_directories(Root / "logs");
  // Installing a file log also moves the leak report to that file's folder.
  SetLog(MakeRef<TFileLog>(At("logs/wired.log")));
  ThreadLog(u"thread message");
  // The assertion is written to the log before the exception leaves, as the file shows at the end.
  EXPECT_THROW(AssertFailed(std::string_view("bad state"), "kvSomething", 42), EAssertionFailed);
  EXPECT_EQ(GetLeakReportFolder(), (Root / "logs").string());

  // The discarding log hands the thread messages back to the standard error.
  ResetLog();
  testing::internal::CaptureStderr();
  ThreadLog(u"back on stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "back on stderr\n");
  // Read only after ResetLog, once the installed log has been replaced. The message sent later is
  // not in it.
  EXPECT_EQ(ReadAll("logs/wired.log"), kBom + "thread message\r\nbad state (kvSomething, line 42)\r\n");
}

// Named for the ThreadSanitizer run.
using ThreadLogTest = LogTest;

// The same fixture for the tests that start threads (the ThreadSanitizer run takes them).
class ThreadLogTestThreaded : public ThreadLogTest {};

TEST_F(ThreadLogTestThreaded, LinesOfManyThreadsStayWhole) {
  auto log = MakeRef<TStreamLog>();
  auto memory = MakeRef<TMemoryStream>();
  // The log only borrows the stream, so the bytes can still be read once the log is gone.
  log->SetStream(memory.get());
  log->ShowThreadId = true;
  constexpr int kThreads = 4, kLines = 200;
  {
    // The inner block ends the threads object before the log is reset, because the threads use log
    // by reference.
    TestThreads threads;
    for (int t = 0; t < kThreads; ++t)
      threads.Start([&log, t] {
        // t is captured by value, since the loop goes on changing it while the threads run.
        for (int i = 0; i < kLines; ++i) log->LogInt(u"thread " + IntToText(t) + u" line ", i, u" end");
      });
  }
  log.reset();
  std::string text(memory->Memory().begin(), memory->Memory().end());
  // The mark stands once at the very start and is cut off, so that the first line has the same
  // shape as the others.
  ASSERT_EQ(text.substr(0, kBom.size()), kBom);
  text.erase(0, kBom.size());
  int count = 0;
  for (size_t start = 0; start < text.size(); ++count) {
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // Had two threads mixed their output, a piece between two line ends would no longer fit this
    // shape.
    EXPECT_TRUE(Like(text.substr(start, end - start), "#^ thread % line % end")) << text.substr(start, end - start);
    start = end + 2;
  }
  // 4 threads with 200 lines each make 800, so no line was lost or split.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
