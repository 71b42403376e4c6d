// The engine's channel to the UI thread and the kill thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/AppTestSupport.h"
#include "media/kvQelThreads.h"

namespace {

using namespace qel;

// Sets a flag when it is freed.
class TFreedFlag : public TRefObject {
  QEL_CLASS(TFreedFlag, TRefObject)

 public:
  explicit TFreedFlag(std::atomic<bool>& freed) : freed_(freed) {}

 protected:
  void Dispose() override {
    freed_ = true;
    inherited::Dispose();
  }

 private:
  std::atomic<bool>& freed_;
};

// A monitor whose worker runs until told to end.
class TSlowWorker : public TActiveMonitor {
  QEL_CLASS(TSlowWorker, TActiveMonitor)

 public:
  explicit TSlowWorker(std::atomic<bool>& freed) : freed_(freed) {
    Run([this] {
      while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }, false);
  }
  std::atomic<bool> Release{false};

 protected:
  void Dispose() override {
    freed_ = true;
    inherited::Dispose();
  }

 private:
  std::atomic<bool>& freed_;
};

template <class F>
bool WaitUntil(F&& done, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

struct EngineEventsRecord {
  int Opened = 0;
  std::vector<int32_t> Kinds;
  std::vector<std::tuple<int32_t, int32_t, bool>> Positions;
  void OnOpened(TCustomQelEngine*) { ++Opened; }
  void OnPosition(TCustomQelEngine*, int32_t p, int32_t d, bool ended) { Positions.emplace_back(p, d, ended); }
  void OnEvent(TCustomQelEngine*, TQelEventData* data) { Kinds.push_back(data->Kind); }
};

TEST(EngineEvents, KindsReachTheirHandlersAndStalePositionsAreDropped) {
  apptest::AppHolder app;
  auto engine = MakeRef<TCustomQelEngine>(app.get());
  EngineEventsRecord r;
  engine->OnOpened = TEngineOpenedProc::Method<&EngineEventsRecord::OnOpened>(&r);
  engine->OnPosition = TEnginePositionProc::Method<&EngineEventsRecord::OnPosition>(&r);
  engine->OnEvent = TEngineEventProc::Method<&EngineEventsRecord::OnEvent>(&r);

  engine->PostEngineEvent(kEngineOpened);
  engine->PostEngineEvent(kEnginePosition, {0, 100, 5000, 0});
  // A seek: the position measured before it belongs to the old place.
  engine->PostEngineEvent(kEnginePosition, {0, 120, 5000, 0});
  const uint32_t id = engine->NextRequestId();
  engine->PostEngineEvent(kEnginePosition, {int32_t(id), 3000, 5000, 1});
  engine->PostEngineEvent(kEngineAction, {10, 0}, MakeRef<TStrValue>(u"run.exe"));
  app->ProcessAllMessages();

  EXPECT_EQ(r.Opened, 1);
  EXPECT_EQ(r.Kinds, (std::vector<int32_t>{kEngineOpened, kEngineAction}));
  ASSERT_EQ(r.Positions.size(), 1u);
  EXPECT_EQ(r.Positions[0], std::make_tuple(3000, 5000, true));
}

TEST(QelThread, StopAndWaitOfANeverStartedThreadReturnsAtOnce) {
  auto thread = MakeRef<TQelThread>(u"idle");
  const auto t0 = std::chrono::steady_clock::now();
  thread->StopAndWait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_FALSE(thread->EventList()->ThreadEventPost(1, nullptr));
}

// A thread whose every step naps for a minute: a posted event and the stop each end the nap, so
// it answers and ends without sitting the minute out.
class TNappingThread : public TQelThread {
  QEL_CLASS(TNappingThread, TQelThread)

 public:
  TNappingThread() : TQelThread(u"Napping") {}
  void HandleEvent(uint32_t id, TRefObject*) override { Handled = int32_t(id); }
  void Step() override {
    Events->ThreadEventProcessAll();
    Nap(60000);
  }
  std::atomic<int32_t> Handled{0};
};

TEST(QelThreadThreaded, AnEventOrTheStopEndsANap) {
  auto thread = MakeRef<TNappingThread>();
  ASSERT_TRUE(thread->StartThread());
  for (int32_t id : {7, 8}) {
    thread->EventList()->ThreadEventPost(uint32_t(id), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return thread->Handled.load() == id; }, 20000)) << id;
  }
  const auto asked = std::chrono::steady_clock::now();
  thread->StopAndWait();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "the stop sat the nap out";
}

// Remembers the thread it was freed on.
class TFreedOn : public TRefObject {
  QEL_CLASS(TFreedOn, TRefObject)

 public:
  explicit TFreedOn(std::atomic<std::thread::id>& freedOn) : freedOn_(freedOn) {}

 protected:
  void Dispose() override {
    freedOn_ = std::this_thread::get_id();
    inherited::Dispose();
  }

 private:
  std::atomic<std::thread::id>& freedOn_;
};

// Objects handed over from two threads are freed by one thread, neither of theirs: a loader freed
// on the UI thread would hold up a frame for as long as its worker takes to end.
TEST(KillThreadThreaded, FreesQueuedObjectsOnItsOwnThread) {
  auto kill = MakeRef<TKillThread>(1000);
  std::atomic<std::thread::id> fromHere, fromOther;
  std::thread::id other;
  kill->AddAndFree(MakeRef<TFreedOn>(fromHere));
  std::thread adder([&] {
    other = std::this_thread::get_id();
    kill->AddAndFree(MakeRef<TFreedOn>(fromOther));
  });
  adder.join();
  const std::thread::id none;
  ASSERT_TRUE(WaitUntil([&] { return fromHere.load() != none && fromOther.load() != none; }));
  EXPECT_NE(fromHere.load(), std::this_thread::get_id());
  EXPECT_NE(fromHere.load(), other);
  EXPECT_EQ(fromOther.load(), fromHere.load());
  kill->StopAndWait();
}

// A worker that outlives the time-out waits in the wait list and is freed by a later turn's
// sweep once it has ended, not by the first wait.
TEST(KillThreadThreaded, ASlowWorkerIsFreedByALaterSweep) {
  auto kill = MakeRef<TKillThread>(50);
  std::atomic<bool> slowFreed{false}, otherFreed{false};
  auto slow = MakeRef<TSlowWorker>(slowFreed);
  TSlowWorker* worker = slow.get();
  kill->AddAndWait(std::move(slow));
  ASSERT_TRUE(WaitUntil([&] { return kill->WaitListCount() == 1; }));
  EXPECT_FALSE(slowFreed.load());
  EXPECT_EQ(kill->PendingWaits(), 0);

  worker->Release = true;
  ASSERT_TRUE(WaitUntil([&] { return worker->State() == TActiveMonitor::kWorkerFinished; }));
  EXPECT_FALSE(slowFreed.load());
  kill->AddAndFree(MakeRef<TFreedFlag>(otherFreed));
  EXPECT_TRUE(WaitUntil([&] { return slowFreed.load() && otherFreed.load(); }));
  EXPECT_EQ(kill->WaitListCount(), 0);
  kill->StopAndWait();
}

}  // namespace
