#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/kvThreadTimer.h"
#include "app/kvTimer2.h"
#include "common/BoundedJoin.h"

using namespace qel;
using apptest::FakeAppClock;
using apptest::ManualTimerFactory;

namespace {

// Queues posted events for the test thread to dispatch when it chooses.
class THeldEventList : public TPostEventListEx {
  QEL_CLASS(THeldEventList, TPostEventListEx)
  THeldEventList() : TPostEventListEx(16, 1) {}
  bool Wake(int32_t) override {
    ++Wakes;
    return true;
  }
  std::atomic<int> Wakes{0};
};

struct Counter {
  int Calls = 0;
  std::vector<TMultiTimerEvent*> Seen;
  void OnEvent(TRefObject* sender) {
    ++Calls;
    Seen.push_back(As<TMultiTimerEvent>(sender));
  }
  TNotifyMethod M() { return TNotifyMethod::Method<&Counter::OnEvent>(this); }
};

}  // namespace

TEST(MultiTimer, ADelayedEventFiresOnceReportsMissedTicksAndStaysOnItsGrid) {
  FakeAppClock clock(1000);
  ManualTimerFactory factory;
  auto timer = MakeRef<TMultiTimer>();
  Counter counter;
  TMultiTimerEvent* event = timer->AddEvent(counter.M(), 100, 0);
  ASSERT_TRUE(event);
  EXPECT_TRUE(timer->BaseTimer()->Enabled);
  EXPECT_EQ(timer->BaseTimer()->Interval, 100u);

  clock.Set(1350);
  timer->OnBaseTimer(nullptr);
  EXPECT_EQ(counter.Calls, 1);
  EXPECT_EQ(event->Missed, 2);
  EXPECT_EQ(event->TickCount, 3);
  EXPECT_EQ(event->NextDue, event->StartTick + 400);

  clock.Set(1400);
  timer->OnBaseTimer(nullptr);
  EXPECT_EQ(counter.Calls, 2);
  EXPECT_EQ(event->Missed, 0);
  EXPECT_EQ(event->TickCount, 4);
  // Not due yet: nothing is called.
  clock.Set(1450);
  timer->OnBaseTimer(nullptr);
  EXPECT_EQ(counter.Calls, 2);
  timer->RemoveEvent(event);
  EXPECT_FALSE(timer->BaseTimer()->Enabled);
}

TEST(MultiTimer, BaseIntervalShrinksToTheShortestWaitAndAnEventMayRemoveItself) {
  FakeAppClock clock(0xFFFFFF00u);  // due times cross the 32-bit wrap
  ManualTimerFactory factory;
  auto timer = MakeRef<TMultiTimer>();
  Counter first, second;
  TMultiTimerEvent* a = timer->AddEvent(first.M(), 100, 0);
  TMultiTimerEvent* b = timer->AddEvent(second.M(), 30, 0);
  EXPECT_EQ(timer->BaseTimer()->Interval, 30u);
  EXPECT_EQ(timer->AddEvent(first.M(), 0, 0), nullptr);
  EXPECT_EQ(timer->AddEvent(TNotifyMethod{}, 10, 0), nullptr);

  auto removeSelf = [&](TRefObject*) { timer->RemoveEvent(a); };
  a->Callback = TNotifyMethod::Callable(&removeSelf);
  clock.Set(0xFFFFFF00u + 110);
  timer->OnBaseTimer(nullptr);
  // a removed itself in its own callback; b, next in the list, was still serviced in that pass.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(second.Calls, 1);
  EXPECT_EQ(b->Missed, 2);
  EXPECT_EQ(timer->EventCount(), 1u);
  EXPECT_LE(timer->BaseTimer()->Interval, 10u);
  timer->RemoveEvent(b);
  EXPECT_FALSE(timer->BaseTimer()->Enabled);
}

// A pass that comes just before a due time leaves a wait of 1 ms; once that due time is served the
// base timer waits the event's whole interval again instead of ticking every millisecond.
TEST(MultiTimer, BaseIntervalGrowsBackAfterAShortWait) {
  FakeAppClock clock(1000);
  ManualTimerFactory factory;
  auto timer = MakeRef<TMultiTimer>();
  Counter counter;
  TMultiTimerEvent* event = timer->AddEvent(counter.M(), 20, 0);
  clock.Set(1039);
  timer->OnBaseTimer(nullptr);
  EXPECT_EQ(counter.Calls, 1);
  EXPECT_EQ(timer->BaseTimer()->Interval, 1u);
  clock.Set(1040);
  timer->OnBaseTimer(nullptr);
  EXPECT_EQ(counter.Calls, 2);
  EXPECT_EQ(timer->BaseTimer()->Interval, 20u);
  timer->RemoveEvent(event);
}

TEST(TimerHandle, StartsOnceAndNotWithoutIntervalOrCallback) {
  ManualTimerFactory factory;
  Counter counter;
  TTimerHandle handle;
  handle.Interval = 50;
  handle.SetEnabled(true);
  EXPECT_FALSE(handle.IsEnabled());  // no callback
  handle.OnTimer = counter.M();
  handle.Interval = 0;
  handle.SetEnabled(true);
  EXPECT_FALSE(handle.IsEnabled());
  handle.Interval = 50;
  handle.SetEnabled(true);
  TMultiTimerEvent* first = handle.Event;
  handle.SetEnabled(true);
  EXPECT_EQ(handle.Event, first);
  EXPECT_EQ(GetMultiTimer(false)->EventCount(), 1u);
  handle.SetEnabled(false);
  handle.Stop();
  EXPECT_EQ(GetMultiTimer(false)->EventCount(), 0u);
}

TEST(ThreadTimerThreaded, OneTickQueuedAtATimeAndALostTickIsPostedAgainAcrossTheWrap) {
  FakeAppClock clock(0xFFFFFE00u);
  auto list = MakeRef<THeldEventList>();
  int ticks = 0;
  auto onTimer = [&](TRefObject*) { ++ticks; };
  {
    auto timer = MakeRef<TThreadTimer>(list.get(), -1, -1);
    timer->SetOnTimer(TNotifyMethod::Callable(&onTimer));
    timer->SetInterval(2);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return list->Wakes.load() >= 1; }));
    // The wait thread goes on ticking, but nothing more is queued while one tick waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(list->Wakes.load(), 1);
    // Past the wrap, 1280 ms later: the undelivered tick counts as lost.
    clock.Set(0x00000300u);
    ASSERT_TRUE(WaitUntil([&] { return list->Wakes.load() >= 2; }));
    // Dispatching lets the timer queue the next one; on a slow machine that one may already be
    // queued and run within the same dispatch.
    list->ProcessAllPostedEvents();
    EXPECT_GE(ticks, 2);
    ASSERT_TRUE(WaitUntil([&] { return list->Wakes.load() >= 3; }));
    timer->SetEnabled(false);
  }
  // The timer stopped with the release of its owner; a queued tick runs nothing.
  const int delivered = ticks;
  list->ProcessAllPostedEvents();
  EXPECT_EQ(ticks, delivered);
}

namespace {
// A tick source that holds the wait thread's next reading until the timer's last reference has
// gone, so that the tick is posted exactly while the owner's release waits to stop the thread.
std::atomic<TThreadTimer*> g_releasedTimer{nullptr};
std::atomic<bool> g_tickHeld{false};
std::thread::id g_ownerThread;
uint32_t TickHeldUntilReleased() {
  if (TThreadTimer* t = g_releasedTimer.load(); t && std::this_thread::get_id() != g_ownerThread) {
    g_tickHeld = true;
    WaitUntil([&] { return t->RefCount() == 0; });
    g_releasedTimer = nullptr;
  }
  return apptest::FakeTick();
}
}  // namespace

TEST(ThreadTimerThreaded, ATickMetByTheLastReleaseIsNotPosted) {
  FakeAppClock clock(0);
  plat::SetTickSource(&TickHeldUntilReleased);
  g_ownerThread = std::this_thread::get_id();
  auto list = MakeRef<THeldEventList>();
  int ticks = 0;
  auto onTimer = [&](TRefObject*) { ++ticks; };
  auto timer = MakeRef<TThreadTimer>(list.get(), -1, -1);
  timer->SetOnTimer(TNotifyMethod::Callable(&onTimer));
  g_releasedTimer = timer.get();
  timer->SetInterval(1);
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return g_tickHeld.load(); }));
  timer.reset();
  g_releasedTimer = nullptr;
  // Nothing was queued for the gone timer; before, the tick brought it back from count 0 and the
  // queue held it past its free.
  EXPECT_EQ(list->Wakes.load(), 0);
  list->ProcessAllPostedEvents();
  EXPECT_EQ(ticks, 0);
}

TEST(ThreadTimerThreaded, TheApplicationTimerTicksOnTheLoopAndStopsWhenItEnds) {
  apptest::AppHolder app;
  Ref<TCustomTimer> timer = NewApplicationTimer();
  auto* threadTimer = As<TThreadTimer>(timer.get());
  ASSERT_TRUE(threadTimer);
  const uint32_t tickId = threadTimer->TickId();
  int ticks = 0;
  bool onUi = true;
  auto onTimer = [&](TRefObject*) {
    onUi = onUi && IsMainThread();
    if (++ticks == 3) app->Terminate();
  };
  timer->SetOnTimer(TNotifyMethod::Callable(&onTimer));
  timer->SetInterval(5);
  timer->SetEnabled(true);
  app->Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(onUi);
  // The loop's end stopped the timer and gave its tick id back.
  EXPECT_EQ(app->NewId(), tickId);
}
