/*
 * Drives a re-entrant monitor, a monitor that runs one worker thread, and a post box that takes
 * ownership of accepted messages. Worker tests hold the worker on an event, look at state and
 * counts while it runs, then set the event and wait for the end. Small subclasses make hidden
 * steps visible by counting disposals and closes or by slowing down the release. Worker and object
 * counts reach beyond a single test, so they are compared with a value taken beforehand or waited
 * down to zero first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ThreadTestSupport.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

using namespace qel;
using namespace qel::test;

namespace {

class TWorkerMonitor : public TActiveMonitor {
  QEL_CLASS(TWorkerMonitor, TActiveMonitor)
};

// Shared by the post box tests, which set it to 0 before they post. It is atomic because refused
// messages are disposed on the posting threads.
std::atomic<int> g_messagesDisposed{0};

class TMessage : public TRefObject {
  QEL_CLASS(TMessage, TRefObject)
 protected:
  void Dispose() override {
    ++g_messagesDisposed;
    inherited::Dispose();
  }
};

// Accepts every id but 0, raises for 99.
class TTestBox : public TPostBox {
  QEL_CLASS(TTestBox, TPostBox)
  std::vector<std::pair<uint32_t, Ref<TRefObject>>> Accepted;
  int Closes = 0;

 protected:
  // Moving out of the reference is what takes ownership. Returning false or raising before the
  // move leaves the message with Post, which has to release it.
  bool DoPost(uint32_t id, Ref<TRefObject>& message) override {
    if (id == 99) throw std::runtime_error("refused loudly");
    if (id == 0) return false;
    Accepted.emplace_back(id, std::move(message));
    return true;
  }
  void DoClose() override { ++Closes; }
  bool DoSend(uint32_t, Ref<TRefObject>&) override { return false; }
  void Dispose() override {
    Accepted.clear();
    inherited::Dispose();
  }
};

// Gives the assertion's text, or a fixed phrase if nothing was raised, so a comparison fails with
// readable output. Exceptions of other types pass through.
std::string AssertionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return UToUtf8(e.Message());
  }
  return "no assertion";
}

}  // namespace

TEST(MonitorThreaded, NestedEntriesHoldTheLockOnceAndWaitRestoresTheDepth) {
  MustFinishWithin(5000, [] {
    auto m = MakeRef<TMonitor>();
    m->Enter();
    m->Enter();
    m->Enter();
    EXPECT_EQ(m->Depth(), 3);
    std::atomic<bool> otherWasIn{false};
    // This thread blocks in Enter until Wait below gives up all three levels; releasing just one
    // would leave both threads stuck.
    std::thread other([&] {
      m->Enter();
      otherWasIn = true;
      m->Leave();
    });
    // Gives the monitor up in one step although entered three times, and wakes when the other
    // thread merely enters.
    m->Wait();
    EXPECT_EQ(m->Depth(), 3);
    m->Leave();
    m->Leave();
    m->Leave();
    other.join();
    EXPECT_TRUE(otherWasIn);
    // A fresh thread can enter only if the three Leave calls really freed the monitor; otherwise
    // the join would hang.
    std::thread third([&] {
      m->Enter();
      m->Leave();
    });
    third.join();
  });
}

TEST(MonitorThreaded, SleepLetsOthersInAndTakesTheMonitorBack) {
  MustFinishWithin(5000, [] {
    auto m = MakeRef<TMonitor>();
    m->Enter();
    m->Enter();
    std::atomic<bool> otherWasIn{false};
    std::thread other([&] {
      m->Enter();
      otherWasIn = true;
      m->Leave();
    });
    while (!otherWasIn) m->Sleep(5);
    // Sleep released both levels, or the other thread could not have entered, and it must restore
    // both for the two Leave calls to balance.
    EXPECT_EQ(m->Depth(), 2);
    m->Leave();
    m->Leave();
    other.join();
  });
}

TEST(ActiveMonitorThreaded, RunsItsWorkerOnceAndWaitForReturnsWhenItEnds) {
  MustFinishWithin(10000, [] {
    int32_t workersBefore = ActiveMonitorCount();
    auto m = MakeRef<TWorkerMonitor>();
    EXPECT_EQ(m->State(), TActiveMonitor::kNoWorker);
    // Nothing to wait for yet.
    m->WaitFor();
    // Without a worker the result is true at once. Waiting out either time-out would exceed the
    // 10000 ms limit of the test.
    EXPECT_TRUE(m->WaitForTimeout(0xFFFFFFFFu));
    EXPECT_TRUE(m->WaitForTimeout(100000));

    std::atomic<int> calls{0};
    plat::Event go(true);
    ASSERT_TRUE(m->Run([&] {
      ++calls;
      go.Wait(5000);
    }, false));
    EXPECT_EQ(m->Thread()->Name(), u"ActiveThread:TWorkerMonitor");
    EXPECT_EQ(m->State(), TActiveMonitor::kWorkerRunning);
    // Refused while the worker runs, and again below after it has finished: a monitor runs one
    // worker in its life. The call count of 1 shows that neither refused method ran.
    EXPECT_FALSE(m->Run([&] { ++calls; }, false));
    EXPECT_EQ(ActiveMonitorCount(), workersBefore + 1);

    go.Set();
    m->WaitFor();
    EXPECT_EQ(m->State(), TActiveMonitor::kWorkerFinished);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m->Thread()->Monitor(), nullptr);
    EXPECT_FALSE(m->Run([&] { ++calls; }, false));
    // The worker may still hold its reference for a moment after recording its end.
    m.reset();
    EXPECT_TRUE(BecomesTrueWithin(5000, [&] { return ActiveMonitorCount() == workersBefore; }));
  });
}

TEST(ActiveMonitorThreaded, LockedWorkerHasTheMonitorBeforeOthersGetIn) {
  MustFinishWithin(10000, [] {
    auto m = MakeRef<TWorkerMonitor>();
    // A plain pointer is enough for the worker, because m stays in scope until WaitFor has
    // returned.
    TWorkerMonitor* monitor = m.get();
    std::atomic<bool> workerIn{false};
    ASSERT_TRUE(m->Run([&workerIn, monitor] {
      workerIn = true;
      while (!monitor->StopRequested()) monitor->Sleep(5);
    }, true));
    // The worker owns the monitor first and gives it up only in Sleep, after setting workerIn.
    // Getting in here therefore proves that its method has started.
    m->Enter();
    EXPECT_TRUE(workerIn);
    EXPECT_EQ(m->State(), TActiveMonitor::kWorkerRunning);
    m->Leave();
    // This only raises the stop request; the worker ends because its loop tests the request
    // between sleeps.
    m->Terminate();
    EXPECT_TRUE(m->StopRequested());
    m->WaitFor();
    EXPECT_EQ(m->State(), TActiveMonitor::kWorkerFinished);
  });
}

TEST(ActiveMonitorThreaded, WaitForTimeoutEndsWhenTheWorkerEnds) {
  MustFinishWithin(10000, [] {
    auto m = MakeRef<TWorkerMonitor>();
    plat::Event go(true);
    ASSERT_TRUE(m->Run([&go] { go.Wait(5000); }, false));
    int64_t start = GetTickCount64Ms();
    EXPECT_FALSE(m->WaitForTimeout(100));
    EXPECT_GE(GetTickCount64Ms() - start, 90);

    go.Set();
    // If setting the event did not wake the worker, its own 5000 ms wait would run out roughly
    // 4900 ms from here, still above the 4500 ms bound.
    start = GetTickCount64Ms();
    EXPECT_TRUE(m->WaitForTimeout(5000));
    // Woken by the worker's end, not by the end of the time-out (generous for a loaded machine).
    EXPECT_LT(GetTickCount64Ms() - start, 4500);
    EXPECT_EQ(m->State(), TActiveMonitor::kWorkerFinished);
  });
}

TEST(ActiveMonitorThreaded, WorkerExceptionIsDroppedAndTheWorkerStillEnds) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    MustFinishWithin(10000, [locked] {
      auto m = MakeRef<TWorkerMonitor>();
      ASSERT_TRUE(m->Run([] { throw std::runtime_error("worker failed"); }, locked));
      m->WaitFor();
      EXPECT_EQ(m->State(), TActiveMonitor::kWorkerFinished);
    });
  }
}

TEST(ActiveMonitorThreaded, OwnerMayLetGoWhileTheWorkerRuns) {
  ThreadLogCapture log;
  MustFinishWithin(10000, [] {
    // Both baselines are taken before the monitor exists, so they can be reached again only when
    // the monitor, its thread object and the worker are gone.
    size_t objectsBefore = LiveObjectCount();
    int32_t workersBefore = ActiveMonitorCount();
    plat::Event go(true);
    {
      auto m = MakeRef<TWorkerMonitor>();
      ASSERT_TRUE(m->Run([&go] { go.Wait(5000); }, false));
    }
    // The worker's reference keeps the monitor, and the unit's end wait, going.
    EXPECT_EQ(ActiveMonitorCount(), workersBefore + 1);
    // Returns the number of workers still running when the 20 ms are over, so the held worker is
    // still counted.
    EXPECT_EQ(WaitForActiveWorkers(20), workersBefore + 1);
    go.Set();
    // The worker drops the last reference: the monitor and the worker's own object go with it.
    EXPECT_EQ(WaitForActiveWorkers(5000), workersBefore);
    EXPECT_TRUE(BecomesTrueWithin(5000, [&] { return LiveObjectCount() == objectsBefore; }));
  });
  EXPECT_TRUE(log.Taken().empty());
}

namespace {
// Frees slowly, as a slide loader does with its slides: what it frees still needs the units.
class TSlowFreeMonitor : public TActiveMonitor {
  QEL_CLASS(TSlowFreeMonitor, TActiveMonitor)
  explicit TSlowFreeMonitor(std::atomic<bool>& freed) : Freed(freed) {}
  std::atomic<bool>& Freed;

 protected:
  void Dispose() override {
    // The delay comes before the flag is set, so a wait that ended with the worker's method, and
    // not with the release of its monitor, would return while the flag is still false.
    plat::SleepMs(100);
    Freed = true;
    inherited::Dispose();
  }
};
}  // namespace

TEST(ActiveMonitorThreaded, TheProcessEndWaitsForWorkersAskedToStopUntilTheyHaveFreedTheirMonitor) {
  MustFinishWithin(10000, [] {
    // Workers stopped by earlier tests would be counted too, so they must be gone before the exact
    // counts below mean anything.
    ASSERT_EQ(WaitForStoppedWorkers(5000), 0);
    plat::Event go(true);
    std::atomic<bool> freed{false};
    {
      auto m = MakeRef<TSlowFreeMonitor>(freed);
      ASSERT_TRUE(m->Run([&go] { go.Wait(5000); }, false));
      // A worker nobody asked to stop is its unit's to end.
      EXPECT_EQ(WaitForStoppedWorkers(0), 0);
      m->Terminate();
      EXPECT_EQ(WaitForStoppedWorkers(20), 1);
    }
    // The owner let go: the worker's reference is the last, and its release frees the monitor.
    go.Set();
    EXPECT_EQ(WaitForStoppedWorkers(5000), 0);
    EXPECT_TRUE(freed);
  });
}

TEST(ActiveMonitorThreaded, ProgrammingErrorsAreAssertions) {
  auto m = MakeRef<TWorkerMonitor>();
  auto noMethod = MakeRef<TActiveThread>(u"idle", nullptr);
  // The texts are compared in full, number included, so they have to change together with the
  // assertions they quote.
  EXPECT_EQ(AssertionText([&] { m->Run(nullptr, false); }), "Assertion failed (kvMonitors, line 378)");
  EXPECT_EQ(AssertionText([&] { TActiveThread::Attach(nullptr, m.get()); }), "Assertion failed (kvMonitors, line 253)");
  EXPECT_EQ(AssertionText([&] { TActiveThread::Attach(noMethod.get(), nullptr); }),
            "Assertion failed (kvMonitors, line 254)");
  EXPECT_EQ(m->State(), TActiveMonitor::kNoWorker);
  // A thread without a method does not attach.
  EXPECT_FALSE(TActiveThread::Attach(noMethod.get(), m.get()));
  EXPECT_EQ(m->Thread(), nullptr);
  // The refused attach took no reference, which leaves the local one.
  EXPECT_EQ(m->RefCount(), 1);
}

TEST(PostBox, KeepsWhatItAcceptsAndReleasesWhatItRefuses) {
  g_messagesDisposed = 0;
  auto box = MakeRef<TTestBox>();
  EXPECT_TRUE(box->Post(1, MakeRef<TMessage>()));
  EXPECT_EQ(g_messagesDisposed, 0);
  EXPECT_FALSE(box->Post(0, MakeRef<TMessage>()));
  EXPECT_EQ(g_messagesDisposed, 1);
  EXPECT_THROW(box->Post(99, MakeRef<TMessage>()), std::runtime_error);
  EXPECT_EQ(g_messagesDisposed, 2);
  // Left on the way out of the raise as well.
  EXPECT_EQ(box->Depth(), 0);

  box->Close();
  box->Close();
  EXPECT_TRUE(box->Closed());
  EXPECT_EQ(box->Closes, 1);
  // DoPost would accept id 2, so the refusal comes from the closed state, and the message is still
  // released.
  EXPECT_FALSE(box->Post(2, MakeRef<TMessage>()));
  EXPECT_EQ(g_messagesDisposed, 3);
  EXPECT_FALSE(box->Post(3, nullptr));
  ASSERT_EQ(box->Accepted.size(), 1u);
  EXPECT_EQ(box->Accepted[0].first, 1u);
  // The box still owned the message with id 1; its release brings the disposals to four, one for
  // each message made.
  box.reset();
  EXPECT_EQ(g_messagesDisposed, 4);
}

TEST(PostBoxThreaded, PostsFromManyThreadsRacingCloseLoseNothing) {
  constexpr int kThreads = 4, kPerThread = 200;
  g_messagesDisposed = 0;
  auto box = MakeRef<TTestBox>();
  MustFinishWithin(10000, [&] {
    std::atomic<int> accepted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
      posters.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i)
          if (box->Post(1, MakeRef<TMessage>())) ++accepted;
      });
    plat::SleepMs(1);
    box->Close();
    for (auto& p : posters) p.join();
    // Read without entering the box, which is fine once the posters are joined. Of the 800
    // messages, those not stored here must already have been disposed.
    EXPECT_EQ(static_cast<int>(box->Accepted.size()), accepted.load());
    EXPECT_EQ(g_messagesDisposed, kThreads * kPerThread - accepted.load());
  });
  box.reset();
  EXPECT_EQ(g_messagesDisposed, kThreads * kPerThread);
}
