#include <gtest/gtest.h>

#include <thread>

#include "foundation/SysLock.h"
#include "foundation/kvTime.h"
#include "foundation/zuThreads2.h"

using namespace qel;

namespace {

uint32_t g_fakeTick = 0;
uint32_t FakeTick() { return g_fakeTick; }

// Drives the clock from a scripted 32-bit counter and restores the real one afterwards.
struct FakeClock {
  explicit FakeClock(uint32_t start) {
    g_fakeTick = start;
    plat::SetTickSource(&FakeTick);
    TimeBaseInit();
  }
  ~FakeClock() {
    plat::SetTickSource(nullptr);
    TimeBaseInit();
  }
};

}  // namespace

TEST(Clock, StartsAtZeroAndExtendsPastTheWrap) {
  struct Step {
    uint32_t tick;
    int64_t expected;
  };
  // From 4294967000: forward, a wrap to 5, a small step back (not a wrap), a second wrap.
  const Step steps[] = {
      {4294967000u, 0},         {4294967280u, 280},          {5u, 301},
      {4u, 300},                {1004u, 1300},               {4u, 300},
      {3000000000u, 3000000296}, {5u, 4294967296ll + 301},
  };
  FakeClock clock(4294967000u);
  for (const Step& s : steps) {
    g_fakeTick = s.tick;
    EXPECT_EQ(GetTickCount64Ms(), s.expected) << "tick " << s.tick;
  }
}

TEST(Clock, RealClockStartsNearZeroAndNeverGoesBack) {
  TimeBaseInit();
  int64_t first = GetTickCount64Ms();
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 1000);
  int64_t last = first;
  for (int i = 0; i < 1000; ++i) {
    int64_t now = GetTickCount64Ms();
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(LockThreaded, MutexWhoseOwnerEndedStaysAbandoned) {
  auto m = MakeRef<TMutex>();
  std::thread([&] { EXPECT_TRUE(m->Lock()); }).join();  // ends while holding it
  bool abandoned = false;
  EXPECT_FALSE(m->WaitFor(1000, abandoned));
  EXPECT_TRUE(abandoned);
  // It was released again at once: another thread could take the handle now, but the object
  // answers false without waiting for the rest of its life.
  abandoned = false;
  EXPECT_FALSE(m->WaitFor(INFINITE, abandoned));
  EXPECT_TRUE(abandoned);
}

TEST(LockThreaded, SafeCriticalSectionSurvivesAnEndedOwner) {
  auto cs = MakeRef<TSafeCriticalSection>();
  std::thread([&] { cs->Enter(); }).join();
  cs->Enter();
  EXPECT_TRUE(cs->Abandoned());
  cs->Enter();  // re-entrant
  cs->Leave();
  cs->Leave();
}

TEST(LockThreaded, MutexTimesOutWhileAnotherThreadHoldsIt) {
  auto m = MakeRef<TMutex>();
  ASSERT_TRUE(m->Lock());
  bool got = true, abandoned = true;
  std::thread([&] { got = m->WaitFor(20, abandoned); }).join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(abandoned);
  EXPECT_TRUE(m->Release());
}

TEST(LockThreaded, ManualResetEventStaysSignalled) {
  auto e = MakeRef<TEvent>();
  EXPECT_FALSE(e->WaitFor(0));
  EXPECT_FALSE(e->WaitFor(10));
  std::thread([&] { e->SetEvent(); }).join();
  EXPECT_TRUE(e->WaitFor(0));
  EXPECT_TRUE(e->WaitFor(INFINITE));
  e->ResetEvent();
  EXPECT_FALSE(e->WaitFor(0));
}

TEST(Lock, SysLockTableGrowsBySixteenThenDoubles) {
  // Other units may already hold handles; fill up to the next boundary and one past it.
  size_t capacity = SysLockHandleCapacity();
  std::vector<TSysLock> locks;
  while (SysLockHandleCount() < std::max<size_t>(capacity, 16)) locks.emplace_back().Init();
  size_t full = SysLockHandleCapacity();
  locks.emplace_back().Init();
  EXPECT_EQ(SysLockHandleCapacity(), full * 2);
  locks.back().Enter();
  locks.back().Enter();
  locks.back().Leave();
  locks.back().Leave();
}

TEST(LockThreaded, CountersAndProcessorCount) {
  auto c = MakeRef<TInterlockedCounter>(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) c->Increment();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(c->Increment(), 4002);
  EXPECT_GE(ProcessorCount(), 1u);
  EXPECT_TRUE(IsMainThread());
  bool other = true;
  std::thread([&] { other = IsMainThread(); }).join();
  EXPECT_FALSE(other);
  void* target = &other;
  EXPECT_EQ(AtomicCmpExchPointer(target, nullptr, &other), &other);
  EXPECT_EQ(target, nullptr);
}
