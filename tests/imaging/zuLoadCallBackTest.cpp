#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/zuLoadCallBack.h"
#include "platform/os/os.h"

using namespace qel;

namespace {

std::atomic<uint32_t> g_fakeTick{0};
uint32_t FakeTick() { return g_fakeTick.load(); }

std::vector<uint32_t> g_sleeps;
void RecordSleep(uint32_t ms) { g_sleeps.push_back(ms); }

// Drives the millisecond clock by hand and records the sleeps instead of sleeping.
class LoadPolicy : public testing::Test {
 protected:
  void SetUp() override {
    // Start from the real reading so that the clock does not appear to go back afterwards.
    g_fakeTick = plat::TimeGetTime();
    plat::SetTickSource(&FakeTick);
    SetLoadSleepProc(&RecordSleep);
    g_sleeps.clear();
  }
  void TearDown() override {
    SetLoadYieldMode(0);
    SetLoadSleepProc(nullptr);
    plat::SetTickSource(nullptr);
  }
};

}  // namespace

TEST_F(LoadPolicy, YieldsAtMostOnceEverySixMilliseconds) {
  struct Case {
    uint8_t policy;
    uint32_t sleepMs;
  } cases[] = {{1, 0}, {2, 1}};
  for (const Case& c : cases) {
    SetLoadYieldMode(0);
    SetLoadYieldMode(c.policy);  // choosing a policy counts as a yield
    g_sleeps.clear();
    // Milliseconds since the policy was chosen, and whether that call yields.
    const std::pair<uint32_t, bool> calls[] = {{0, false}, {3, false}, {5, false}, {6, true},
                                               {9, false}, {11, false}, {12, true}, {30, true}};
    uint32_t start = g_fakeTick;
    size_t expected = 0;
    for (auto [at, yields] : calls) {
      g_fakeTick = start + at;
      EXPECT_TRUE(LoadCallBack());
      if (yields) ++expected;
      ASSERT_EQ(g_sleeps.size(), expected) << "policy " << int(c.policy) << " at " << at;
    }
    for (uint32_t ms : g_sleeps) EXPECT_EQ(ms, c.sleepMs);
  }
}

TEST_F(LoadPolicy, FullSpeedNeverYieldsAndStopSaysStop) {
  g_fakeTick += 100;
  EXPECT_TRUE(LoadCallBack());
  SetLoadYieldMode(3);
  g_fakeTick += 100;
  EXPECT_FALSE(LoadCallBack());
  EXPECT_TRUE(g_sleeps.empty());
}

// A pause between pieces of work is taken only where a playing show needs the room: under the
// yielding policies, and not on a thread doing work the viewer waits for on an empty screen.
TEST_F(LoadPolicy, PausesAndYieldsOnlyWherePlaybackNeedsTheRoom) {
  struct Case {
    uint8_t policy;
    bool urgent;
    size_t sleeps;  // recorded by one pause and one due check
  } cases[] = {{0, false, 0}, {1, false, 2}, {2, false, 2}, {1, true, 0}, {2, true, 0}};
  for (const Case& c : cases) {
    SetLoadYieldMode(0);
    SetLoadYieldMode(c.policy);
    g_sleeps.clear();
    std::optional<TLoadUrgent> urgent;
    if (c.urgent) urgent.emplace();
    EXPECT_EQ(LoadIsUrgent(), c.urgent);
    LoadPause(1);
    g_fakeTick += 100;
    EXPECT_TRUE(LoadCallBack());
    EXPECT_EQ(g_sleeps.size(), c.sleeps) << "policy " << int(c.policy) << (c.urgent ? " urgent" : "");
    if (!g_sleeps.empty()) EXPECT_EQ(g_sleeps.front(), 1u);
  }
  EXPECT_FALSE(LoadIsUrgent());
  // Urgent work is still stopped, and another thread still yields meanwhile.
  SetLoadYieldMode(2);
  g_sleeps.clear();
  {
    TLoadUrgent outer;
    {
      TLoadUrgent inner;
    }
    EXPECT_TRUE(LoadIsUrgent());
    std::thread([] { LoadPause(1); }).join();
    EXPECT_EQ(g_sleeps.size(), 1u);
    SetLoadYieldMode(3);
    EXPECT_FALSE(LoadCallBack());
  }
}

TEST_F(LoadPolicy, OnlyPolicyTwoRaisesTheProcessPriority) {
  using plat::PriorityClass;
  const std::pair<uint8_t, PriorityClass> steps[] = {
      {1, PriorityClass::Normal}, {2, PriorityClass::High},   {2, PriorityClass::High},
      {1, PriorityClass::Normal}, {2, PriorityClass::High},   {3, PriorityClass::Normal},
      {2, PriorityClass::High},   {0, PriorityClass::Normal}, {3, PriorityClass::Normal},
  };
  for (auto [policy, cls] : steps) {
    SetLoadYieldMode(policy);
    EXPECT_EQ(plat::GetProcessPriorityClass(), cls) << "after policy " << int(policy);
  }
}

TEST_F(LoadPolicy, PolicyAboveThreeIsAnAssertionAndChangesNothing) {
  SetLoadYieldMode(3);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      SetLoadYieldMode(4);
      FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(UToUtf8(e.Message()).rfind("Assertion failed (zuLoadCallBack, line ", 0), 0u)
          << UToUtf8(e.Message());
    }
    EXPECT_FALSE(LoadCallBack());
  }
  SetLoadYieldMode(2);
  EXPECT_EQ(plat::GetProcessPriorityClass(), plat::PriorityClass::High);
}

TEST(LoadPolicyThreaded, StopReachesEveryWorkerAtItsNextCheck) {
  SetLoadYieldMode(1);  // the workers yield as they would in a show
  std::atomic<int> stoppedByPolicy{0};
  std::atomic<int> running{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      ++running;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        if (!LoadCallBack()) {
          ++stoppedByPolicy;
          return;
        }
      }
    });
  while (running < 4) std::this_thread::yield();
  SetLoadYieldMode(3);
  for (auto& w : workers) w.join();
  EXPECT_EQ(stoppedByPolicy, 4);
  SetLoadYieldMode(0);
}

// A first frame that never comes holds a worker up no longer than the bound, counted from when
// the frame became owed; nothing owed, nothing waits.
TEST(FirstFrameGate, AWorkerWaitsForAnOwedFrameAtMostTheBound) {
  SetFirstFrameOwed(false);
  WaitForFirstFrame();
  const auto start = std::chrono::steady_clock::now();
  SetFirstFrameOwed(true);
  EXPECT_TRUE(FirstFrameOwed());
  WaitForFirstFrame();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kFirstFrameWaitMs));
  // Still owed as the engine said, though nobody waits for it any more.
  EXPECT_TRUE(FirstFrameOwed());
  SetFirstFrameOwed(false);
  EXPECT_FALSE(FirstFrameOwed());
}

TEST(FirstFrameGateThreaded, TheDrawnFrameReleasesEveryWaitingWorker) {
  SetFirstFrameOwed(true);
  std::atomic<int> released{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      WaitForFirstFrame();
      ++released;
    });
  SetFirstFrameOwed(false);
  for (auto& w : workers) w.join();
  EXPECT_EQ(released, 4);
}
