/*
 * Checks a queue through which threads hand events to one consumer, either posting them without
 * waiting or sending them and blocking until they are processed. Events gather in the list and
 * reach OnEvent, then the handler registered for their id, when ThreadEventProcessAll runs. The
 * fixture holds the list, a log of what OnEvent saw and a global count of disposed arguments, from
 * which the tests read order and ownership. Tests with blocked senders wait until the subclass's
 * counters show the sends as queued before they process, close or release the list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/BoundedJoin.h"
#include "foundation/kvThreadEventList.h"

using namespace qel;

namespace {

// Atomic because arguments may be disposed on the consumer's thread while producers run. SetUp
// puts it back to zero, so each test counts only its own.
std::atomic<int> g_argsDisposed{0};

class TArg : public TRefObject {
  QEL_CLASS(TArg, TRefObject)
  TArg(int producer = 0, int seq = 0) : Producer(producer), Seq(seq) {}
  int Producer, Seq;
  // Set on the consumer's thread and read by the sender after its send has returned.
  std::atomic<bool> Seen{false};

 protected:
  void Dispose() override {
    ++g_argsDisposed;
    inherited::Dispose();
  }
};

// Counts what was queued and signals the consumer, as a subclass with a sleeping consumer does.
class TWakingEvents : public TThreadEventList {
  QEL_CLASS(TWakingEvents, TThreadEventList)
  TWakingEvents() : Signal(MakeRef<TEvent>()) {}
  Ref<TEvent> Signal;
  std::atomic<int> QueuedPosts{0}, QueuedSends{0};

 protected:
  // The conditional yields one of the two counters itself, not a copy, so the increment reaches
  // the member. Events that a closed queue refuses do not come here.
  void Wake(bool isSend) override {
    ++(isSend ? QueuedSends : QueuedPosts);
    Signal->SetEvent();
  }
};

struct ThreadEventFixture : testing::Test {
  void SetUp() override {
    baseline = LiveObjectCount();
    g_argsDisposed = 0;
    list = MakeRef<TWakingEvents>();
  }
  void TearDown() override {
    // The list was made after the baseline was taken, so it must go before the counts are
    // compared; an object still alive then has been leaked.
    list.reset();
    EXPECT_EQ(LiveObjectCount(), baseline);
  }
  // Records "id:seq" for every event that reaches OnEvent.
  void WatchEvents(bool handled) {
    watchHandled = handled;
    list->OnEvent = TThreadEventHandler::Method<&ThreadEventFixture::OnEvent>(this);
  }
  // Runs on whichever thread calls ThreadEventProcessAll, so the log is locked. An argument that
  // is not a TArg is logged with -1 as its number, for example "3:-1".
  void OnEvent(TRefObject* sender, uint32_t id, TRefObject* arg, bool& handled) {
    EXPECT_EQ(sender, list.get());
    auto* a = As<TArg>(arg);
    std::lock_guard guard(lock);
    seen.push_back(std::to_string(id) + ":" + std::to_string(a ? a->Seq : -1));
    handled = watchHandled;
  }
  // Hands over the log and leaves it empty, so each call returns only what came since the last
  // one.
  std::vector<std::string> Seen() {
    std::lock_guard guard(lock);
    return std::exchange(seen, {});
  }

  size_t baseline = 0;
  Ref<TWakingEvents> list;
  std::mutex lock;
  std::vector<std::string> seen;
  bool watchHandled = true;
};

using ThreadEventList = ThreadEventFixture;
using Strings = std::vector<std::string>;

}  // namespace

TEST_F(ThreadEventList, PostsAreProcessedOnceInOrderAndTheirArgumentsFreed) {
  WatchEvents(true);
  for (int i = 1; i <= 3; ++i) list->ThreadEventPost(7, new TArg(0, i));
  // Posting only queues: three wake-ups have come, but no event has reached OnEvent and no
  // argument has been freed.
  EXPECT_EQ(list->QueuedPosts, 3);
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(g_argsDisposed, 0);
  list->ThreadEventProcessAll();
  EXPECT_EQ(Seen(), (Strings{"7:1", "7:2", "7:3"}));
  EXPECT_EQ(g_argsDisposed, 3);
  list->ThreadEventProcessAll();
  EXPECT_TRUE(Seen().empty());
}

// A long queue, with events posted while it is being worked off, keeps its order.
TEST_F(ThreadEventList, LongQueueKeepsItsOrder) {
  int expected = 1, errors = 0;
  auto onEvent = [&](TRefObject*, uint32_t, TRefObject* arg, bool& handled) {
    int seq = As<TArg>(arg)->Seq;
    if (seq != expected++) ++errors;
    // Every third of the first 5,000 events posts one more from inside the handler, numbered to
    // follow on: 3 posts 5001, 6 posts 5002 and 4998 posts 6666. The running ThreadEventProcessAll
    // must work these off too, behind everything queued earlier.
    if (seq % 3 == 0 && seq < 5000) list->ThreadEventPost(1, new TArg(0, 5000 + seq / 3));
    handled = true;
  };
  list->OnEvent = TThreadEventHandler::Callable(&onEvent);
  for (int i = 1; i <= 5000; ++i) list->ThreadEventPost(1, new TArg(0, i));
  list->ThreadEventProcessAll();
  EXPECT_EQ(errors, 0);
  // The next number awaited is 5000 + 1666 + 1 = 6667, so 6,666 events ran and as many arguments
  // were freed.
  EXPECT_EQ(expected, 5000 + 5000 / 3 + 1);
  EXPECT_EQ(g_argsDisposed, expected - 1);
}

TEST_F(ThreadEventList, OnEventDecidesWhetherRegisteredHandlersRun) {
  // An exception from OnEvent cancels its handled flag: in the last case the registered handler
  // runs although OnEvent set handled before it threw. That exception does not leave
  // ThreadEventProcessAll, unlike one thrown by a registered handler.
  struct Case {
    const char* name;
    bool setHandled, raise, handlerRuns;
  } cases[] = {
      {"not handled", false, false, true},
      {"handled", true, false, false},
      {"handled, then raised", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int handlerRuns = 0;
    auto handler = [&](TRefObject* sender, uint32_t, TRefObject*) {
      EXPECT_EQ(sender, list.get());
      ++handlerRuns;
    };
    auto onEvent = [&](TRefObject*, uint32_t, TRefObject*, bool& handled) {
      handled = c.setHandled;
      if (c.raise) throw std::runtime_error("owner failed");
    };
    uint32_t id = list->RegisterNew(TEventProc::Callable(&handler));
    list->OnEvent = TThreadEventHandler::Callable(&onEvent);
    list->ThreadEventPost(id, nullptr);
    list->ThreadEventProcessAll();
    EXPECT_EQ(handlerRuns, c.handlerRuns ? 1 : 0);
    // Takes the handler off while the lambda it points to still exists, since each round makes its
    // own.
    list->Unregister(id, TEventProc::Callable(&handler));
  }
}

// The same fixture for the tests that start threads (the ThreadSanitizer run takes them).
class ThreadEventListThreaded : public ThreadEventList {};

TEST_F(ThreadEventListThreaded, SendWaitsForTheConsumerAndKeepsItsArgument) {
  WatchEvents(true);
  auto arg = MakeRef<TArg>(0, 5);
  std::atomic<int> result{-1};
  TestThreads threads;
  threads.Start([&] { result = list->ThreadEventSend(3, arg.get()); });
  // Without this wait ThreadEventProcessAll could run on an empty queue and leave the sender
  // blocked.
  ASSERT_TRUE(WaitUntil([&] { return list->QueuedSends == 1; }));
  EXPECT_FALSE(threads.WaitAll(50));
  EXPECT_EQ(result, -1);
  list->ThreadEventProcessAll();
  threads.JoinAll(10000);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Seen(), (Strings{"3:5"}));
  // A send leaves the argument with its caller: only the local reference remains. A post, by
  // contrast, hands its argument over to the list.
  EXPECT_EQ(arg->RefCount(), 1);
  EXPECT_EQ(g_argsDisposed, 0);
}

TEST_F(ThreadEventList, ClosedQueueFreesPostsAndRefusesSends) {
  WatchEvents(true);
  list->ThreadEventPost(1, new TArg(0, 1));
  list->ThreadEventClose();
  EXPECT_TRUE(list->ThreadEventIsClosed());
  EXPECT_EQ(g_argsDisposed, 1);  // the queued post went with the queue

  // A post to a closed queue frees its argument at once, so the caller has nothing to clean up.
  list->ThreadEventPost(1, new TArg(0, 2));
  EXPECT_EQ(g_argsDisposed, 2);
  auto arg = MakeRef<TArg>(0, 3);
  EXPECT_FALSE(list->ThreadEventSend(1, arg.get()));
  EXPECT_EQ(arg->RefCount(), 1);
  list->ThreadEventProcessAll();
  EXPECT_TRUE(Seen().empty());
  // Only the post made before closing was counted as queued; the refused post and send were not.
  EXPECT_EQ(list->QueuedPosts + list->QueuedSends, 1);

  list->ThreadEventOpen();
  EXPECT_FALSE(list->ThreadEventIsClosed());
  list->ThreadEventPost(1, new TArg(0, 4));
  list->ThreadEventProcessAll();
  EXPECT_EQ(Seen(), (Strings{"1:4"}));
}

// Closing, or releasing the list, wakes every blocked sender; none of them was processed.
TEST_F(ThreadEventListThreaded, ClosingWakesBlockedSendersAsNotProcessed) {
  for (bool releaseList : {false, true}) {
    SCOPED_TRACE(releaseList ? "list released" : "queue closed");
    // Needed in each round, because the previous one ended by replacing the list.
    WatchEvents(true);
    list->ThreadEventPost(9, new TArg(9, 1));
    std::atomic<int> notProcessed{0};
    std::vector<Ref<TArg>> args;
    for (int i = 0; i < 4; ++i) args.push_back(MakeRef<TArg>(i, i));
    TestThreads threads;
    for (int i = 0; i < 4; ++i) {
      threads.Start([&, i] {
        if (!list->ThreadEventSend(2, args[i].get())) ++notProcessed;
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return list->QueuedSends == 4; }));
    EXPECT_FALSE(threads.WaitAll(20));
    if (releaseList)
      list.reset();
    else
      list->ThreadEventClose();
    threads.JoinAll(10000);
    EXPECT_EQ(notProcessed, 4);
    // The one disposed argument belongs to the queued post; the four that were sent are still held
    // by args.
    EXPECT_EQ(g_argsDisposed, 1);
    for (auto& a : args) EXPECT_EQ(a->RefCount(), 1);
    if (list) list->ThreadEventProcessAll();
    EXPECT_TRUE(Seen().empty());
    // Clearing args disposes four arguments, so the counter is reset only afterwards and the next
    // round can again expect exactly one.
    args.clear();
    list = MakeRef<TWakingEvents>();
    g_argsDisposed = 0;
  }
}

TEST_F(ThreadEventListThreaded, HandlerExceptionCompletesItsEventAndLeavesTheRestQueued) {
  auto failing = [](TRefObject*, uint32_t, TRefObject*) { throw std::runtime_error("handler failed"); };
  uint32_t bad = list->RegisterNew(TEventProc::Callable(&failing));
  std::atomic<int> result{-1};
  TestThreads threads;
  threads.Start([&] { result = list->ThreadEventSend(bad, nullptr); });
  ASSERT_TRUE(WaitUntil([&] { return list->QueuedSends == 1; }));
  // Queued behind the failing send under an id that has no handler. The exception must leave it in
  // the queue with its argument alive.
  list->ThreadEventPost(bad + 1, new TArg(0, 1));
  EXPECT_THROW(list->ThreadEventProcessAll(), std::runtime_error);
  threads.JoinAll(10000);
  // The sender gets true although the handler threw: the event counts as processed, and the sender
  // does not stay blocked.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_argsDisposed, 0);
  WatchEvents(true);
  list->ThreadEventProcessAll();
  EXPECT_EQ(Seen(), (Strings{std::to_string(bad + 1) + ":1"}));
  EXPECT_EQ(g_argsDisposed, 1);
}

// 8 producers post 100,000 events and 4 senders send 1,000 each into one queue with one
// consumer: every producer's events arrive in its order, every posted argument is freed once,
// and every send returns after its event was processed.
TEST_F(ThreadEventListThreaded, StressManyProducersOneConsumer) {
  constexpr int kPosters = 8, kPostsEach = 12500, kSenders = 4, kSendsEach = 1000;
  constexpr uint32_t kPostId = 1000;
  // Last number seen per producer, posters at 0 to 7 and senders at 8 to 11. It needs no lock, as
  // only the consumer's thread runs the handlers that touch it.
  std::vector<int> lastSeq(kPosters + kSenders, 0);
  std::atomic<int> postsSeen{0}, sendsSeen{0}, orderErrors{0};
  auto check = [&](TArg* a) {
    if (!a || a->Seq != lastSeq[a->Producer] + 1) ++orderErrors;
    if (a) lastSeq[a->Producer] = a->Seq;
  };
  // Posts are taken by the owner's handler, sends by a registered one.
  auto onEvent = [&](TRefObject*, uint32_t id, TRefObject* arg, bool& handled) {
    if (id != kPostId) return;
    check(As<TArg>(arg));
    ++postsSeen;
    handled = true;
  };
  auto onSend = [&](TRefObject*, uint32_t, TRefObject* arg) {
    auto* a = As<TArg>(arg);
    check(a);
    if (a) a->Seen = true;
    ++sendsSeen;
  };
  list->OnEvent = TThreadEventHandler::Callable(&onEvent);
  uint32_t sendId = list->RegisterNew(TEventProc::Callable(&onSend));
  ASSERT_NE(sendId, kPostId);

  std::atomic<bool> producersDone{false};
  std::atomic<int> sendsProcessed{0}, sendsUnseen{0};
  TestThreads consumer, producers;
  consumer.Start([&] {
    for (;;) {
      // Read before the queue is worked off: if the flag is set by now, no producer is left to add
      // events and this pass empties the queue. Read afterwards, it could end the loop with late
      // events still queued.
      bool last = producersDone.load();
      list->Signal->WaitFor(20);
      // Reset before processing, so that an event queued during the pass sets the signal again and
      // the next wait ends early.
      list->Signal->ResetEvent();
      list->ThreadEventProcessAll();
      if (last) break;
    }
  });
  for (int p = 0; p < kPosters; ++p) {
    producers.Start([&, p] {
      for (int i = 1; i <= kPostsEach; ++i) list->ThreadEventPost(kPostId, new TArg(p, i));
    });
  }
  for (int s = 0; s < kSenders; ++s) {
    producers.Start([&, s] {
      for (int i = 1; i <= kSendsEach; ++i) {
        auto arg = MakeRef<TArg>(kPosters + s, i);
        if (list->ThreadEventSend(sendId, arg.get())) ++sendsProcessed;
        if (!arg->Seen) ++sendsUnseen;
      }
    });
  }
  producers.JoinAll(120000);
  producersDone = true;
  consumer.JoinAll(30000);

  EXPECT_EQ(orderErrors, 0);
  EXPECT_EQ(postsSeen, kPosters * kPostsEach);
  EXPECT_EQ(sendsSeen, kSenders * kSendsEach);
  EXPECT_EQ(sendsProcessed, kSenders * kSendsEach);
  EXPECT_EQ(sendsUnseen, 0);
  // 8 x 12,500 posted and 4 x 1,000 sent arguments make 104,000; a sent one goes when its loop
  // round drops the reference.
  EXPECT_EQ(g_argsDisposed, kPosters * kPostsEach + kSenders * kSendsEach);
  list->Unregister(sendId, TEventProc::Callable(&onSend));
}
