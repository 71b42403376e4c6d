#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <type_traits>

#include "foundation/SysLock.h"
#include "foundation/SysObj.h"
#include "foundation/ThreadTestSupport.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuThreads2.h"

using namespace qel;
using namespace qel::test;

namespace {

class TTestThread : public TThread {
  QEL_CLASS(TTestThread, TThread)
  using Body = std::function<void(TTestThread&)>;
  TTestThread(UString name, Body body) : TThread(std::move(name)), body_(std::move(body)) {}

 protected:
  void Execute() override {
    // A copy on this thread's stack: an abandoned thread outlives the object and its members.
    Body body = body_;
    body(*this);
  }

 private:
  Body body_;
};

Ref<TTestThread> MakeThread(const char16_t* name, TTestThread::Body body) {
  return MakeRef<TTestThread>(name, std::move(body));
}

uint32_t ExitCodeOf(TThread& t) {
  uint32_t code = 0xDEAD;
  EXPECT_TRUE(plat::GetExitCodeThread(t.ThreadHandle(), code));
  return code;
}

// What a thread that ignores Terminated waits for; only globals, since it outlives its object.
std::atomic<bool> g_letGo{false};
std::atomic<bool> g_stubbornStarted{false};

void IgnoreTerminateUntilLetGo(TTestThread&) {
  g_stubbornStarted = true;
  while (!g_letGo.load()) plat::SleepMs(5);
}

std::mutex g_shownLock;
std::vector<std::string> g_shown;
void CaptureShown(const UString& line) {
  std::lock_guard guard(g_shownLock);
  g_shown.push_back(UToUtf8(line));
}

// The process-wide shutting-down state of SysLock, for the life of the scope; the main
// thread's own apartment is given back and taken anew so that the counts stay as they were.
struct ProcessShuttingDown {
  ProcessShuttingDown() { SysLockShutdown(0); }
  ~ProcessShuttingDown() {
    ThreadCoUninit();
    SysLockInit();
  }
};

}  // namespace

TEST(ThreadThreaded, NeverStartedIsNotRunningAndReleasesAtOnce) {
  ThreadLogCapture log;
  auto t = MakeThread(u"idle", [](TTestThread&) {});
  EXPECT_FALSE(t->IsRunning());
  EXPECT_TRUE(t->WaitForMs(0));
  EXPECT_EQ(t->ThreadHandle(), nullptr);
  EXPECT_EQ(t->Name(), u"idle");
  int64_t start = GetTickCount64Ms();
  t.reset();
  // Well below the stop wait of 3 seconds, with room for a loaded machine under a sanitizer.
  EXPECT_LT(GetTickCount64Ms() - start, 2500);
  EXPECT_TRUE(log.Taken().empty());
}

TEST(ThreadThreaded, RunsUntilExecuteReturnsAndCanStartAgain) {
  std::atomic<int> runs{0};
  std::atomic<bool> terminatedAtStart{true};
  plat::Event go(true);
  auto t = MakeThread(u"worker", [&](TTestThread& self) {
    terminatedAtStart = self.Terminated();
    ++runs;
    go.Wait(5000);
  });
  EXPECT_EQ(t->GetPriority(), 0);
  ASSERT_TRUE(t->Start());
  // Running whether or not the new thread has got going yet.
  EXPECT_TRUE(t->IsRunning());
  EXPECT_FALSE(t->Start());
  EXPECT_FALSE(t->WaitForMs(0));
  t->SetPriority(-1);
  EXPECT_EQ(t->GetPriority(), -1);
  go.Set();
  ASSERT_TRUE(t->WaitForMs(5000));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(ExitCodeOf(*t), 0u);
  EXPECT_FALSE(terminatedAtStart);

  t->Terminate();
  EXPECT_TRUE(t->Terminated());
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->WaitForMs(5000));
  EXPECT_EQ(runs, 2);
  // Every start clears the stop request of the run before.
  EXPECT_FALSE(terminatedAtStart);
}

TEST(ThreadThreaded, ExecuteThatRaisesIsReportedAndEndsWithExitCodeOne) {
  static_assert(std::is_base_of_v<TCommonException, EThreadError>);
  static_assert(std::is_base_of_v<EThreadError, EMutexTakeOwnershipError>);
  EXPECT_EQ(UToUtf8(EMutexTakeOwnershipError().Message()), "Orvanto Exception: \"EMutexTakeOwnershipError\"");

  g_shown.clear();
  SetExceptionDisplayHook(&CaptureShown);
  auto t = MakeThread(u"raiser", [](TTestThread&) { throw EThreadError(); });
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitForMs(5000));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(ExitCodeOf(*t), 1u);
  SetExceptionDisplayHook(nullptr);
  std::lock_guard guard(g_shownLock);
  EXPECT_EQ(g_shown, std::vector<std::string>{"EThreadError: Orvanto Exception: \"EThreadError\""});
}

// Takes about 3 s: the stop wait of a released thread.
TEST(ThreadThreaded, IgnoringTerminateIsAbandonedAfterTheStopWait) {
  ThreadLogCapture log;
  g_letGo = false;
  g_stubbornStarted = false;
  size_t before = LiveObjectCount();
  auto* t = new TTestThread(u"stubborn", &IgnoreTerminateUntilLetGo);
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(BecomesTrueWithin(5000, [] { return g_stubbornStarted.load(); }));

  int64_t start = GetTickCount64Ms();
  TRefObject::Release(t);
  int64_t took = GetTickCount64Ms() - start;
  EXPECT_GE(took, 2900);
  EXPECT_LT(took, 8000);
  auto lines = log.Taken();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"stubborn\""), std::string::npos);

  // The thread goes on alone; once it returns it gives back its mutex and event itself.
  g_letGo = true;
  EXPECT_TRUE(BecomesTrueWithin(5000, [&] { return LiveObjectCount() == before; }));
}

TEST(ThreadThreaded, KillAbandonsTheThreadAndNoNewRunStartsBeforeItEnds) {
  ThreadLogCapture log;
  g_letGo = false;
  g_stubbornStarted = false;
  auto t = MakeThread(u"killed", &IgnoreTerminateUntilLetGo);
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(BecomesTrueWithin(5000, [] { return g_stubbornStarted.load(); }));
  t->Kill();
  EXPECT_EQ(log.Taken().size(), 1u);
  EXPECT_FALSE(t->IsRunning());
  EXPECT_TRUE(t->WaitForMs(0));
  EXPECT_EQ(t->ThreadHandle(), nullptr);
  // The abandoned thread still runs Execute on this object.
  EXPECT_FALSE(t->Start());
  g_letGo = true;
  EXPECT_TRUE(BecomesTrueWithin(5000, [&] { return t->Start(); }));
  EXPECT_TRUE(t->WaitForMs(5000));
  t->Kill();
  EXPECT_EQ(log.Taken().size(), 1u);
}

TEST(ThreadThreaded, ReleasedFromItsOwnExecuteEndsWithoutWaitingForItself) {
  ThreadLogCapture log;
  size_t before = LiveObjectCount();
  plat::Event go(true);
  auto* t = new TTestThread(u"self", [&go](TTestThread& self) {
    go.Wait(5000);
    TRefObject::Release(&self);
  });
  ASSERT_TRUE(t->Start());
  // The owner's reference now belongs to the thread.
  int64_t start = GetTickCount64Ms();
  go.Set();
  EXPECT_TRUE(BecomesTrueWithin(5000, [&] { return LiveObjectCount() == before; }));
  EXPECT_LT(GetTickCount64Ms() - start, 2500);
  EXPECT_TRUE(log.Taken().empty());
}

TEST(ThreadThreaded, EntrySkippedWhileShuttingDownStillEnds) {
  std::atomic<bool> ran{false};
  auto t = MakeThread(u"late", [&](TTestThread&) { ran = true; });
  {
    ProcessShuttingDown shuttingDown;
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(t->WaitForMs(5000));
  }
  EXPECT_FALSE(t->IsRunning());
  EXPECT_FALSE(ran);
  EXPECT_EQ(ExitCodeOf(*t), 0u);
}
