/*
 * Exercises the event registry, the notifier chains and the queue that passes events to an owner
 * thread. Handlers write to a Recorder, so a test can compare the exact order of calls. For the
 * queue, TTestPostList stores accepted wake-up numbers, and the test thread, acting as owner,
 * decides when to hand one to ProcessPostedEvent. Posted data belongs to the queue while sent data
 * stays with its sender; the count of disposed objects shows the difference. Waits for wake-ups
 * are bounded, so a missing one fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/kvEventList.h"
#include "common/BoundedJoin.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// Atomic because the last reference may go on a thread other than the test's; PostFixture sets it
// back to 0 before each test.
std::atomic<int> g_dataDisposed{0};

class TTrackedData : public TRefObject {
  QEL_CLASS(TTrackedData, TRefObject)
  explicit TTrackedData(int value = 0) : Value(value) {}
  int Value;

 protected:
  void Dispose() override {
    ++g_dataDisposed;
    inherited::Dispose();
  }
};

// Data that is missing or of another type reads as 0.
int ValueOf(TRefObject* data) {
  auto* d = As<TTrackedData>(data);
  return d ? d->Value : 0;
}

// Records every call as "name:id" in the order the handlers ran.
struct Recorder {
  // Handlers can run on started threads while the test thread reads, so calls is touched only
  // under this lock.
  std::mutex lock;
  std::vector<std::string> calls;

  void Add(const std::string& s) {
    std::lock_guard guard(lock);
    calls.push_back(s);
  }
  // Hands over the calls so far and leaves the list empty, so the next check sees only what ran
  // since.
  std::vector<std::string> Take() {
    std::lock_guard guard(lock);
    return std::exchange(calls, {});
  }
};

// A handler with a name; each instance is a distinct method binding.
struct NamedHandler {
  using Extra = std::function<void(TRefObject*, uint32_t, TRefObject*)>;
  NamedHandler(Recorder* rec, std::string name, Extra extra = nullptr)
      : rec(rec), name(std::move(name)), extra(std::move(extra)) {}

  Recorder* rec;
  std::string name;
  Extra extra;

  // Tracked data adds its value as a third part: id 5 with value 42 under the name H gives H:5:42.
  // The call is recorded before extra runs, so a handler that throws still shows up.
  void operator()(TRefObject*, uint32_t id, TRefObject* data) {
    rec->Add(name + ":" + std::to_string(id) + (As<TTrackedData>(data) ? ":" + std::to_string(ValueOf(data)) : ""));
    if (extra) extra(nullptr, id, data);
  }
  // The binding refers to this object itself, so the handler must not move or end while it can
  // still be called. A later change to extra takes effect without registering again.
  TEventProc Bind() { return TEventProc::Callable(this); }
};

using Strings = std::vector<std::string>;

Ref<TEventList> NewList(int32_t buckets = 16, uint32_t firstId = 1) { return MakeRef<TEventList>(buckets, firstId); }

}  // namespace

// ---- TEventList ---------------------------------------------------------------------------------

TEST(EventList, BucketCountIsClamped) {
  struct Case {
    int32_t asked, expected;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {1024, 1024}, {4096, 4096}, {4097, 4096}, {10000, 4096}};
  for (const Case& c : cases) EXPECT_EQ(NewList(c.asked)->BucketCount(), c.expected) << c.asked;
}

TEST(EventList, ReleasedIdsAreReusedLastReleasedFirst) {
  auto list = NewList(16, 1);
  EXPECT_EQ(list->NewId(), 1u);
  EXPECT_EQ(list->NewId(), 2u);
  EXPECT_EQ(list->NewId(), 3u);
  // Free ids work as a stack: 3 was released last and returns first, and the counter goes on to 4
  // only once both are used up.
  list->ReleaseId(2);
  list->ReleaseId(3);
  EXPECT_EQ(list->NewId(), 3u);
  EXPECT_EQ(list->NewId(), 2u);
  EXPECT_EQ(list->NewId(), 4u);
}

TEST(EventList, ManyReleasedIdsAllComeBack) {
  auto list = NewList(16, 100);
  for (int i = 0; i < 40; ++i) list->NewId();
  for (uint32_t id = 100; id < 140; ++id) list->ReleaseId(id);
  // 139 was released last, so the ids return in falling order, and 140 is new only after all forty
  // have come back.
  for (uint32_t id = 139; id >= 100; --id) EXPECT_EQ(list->NewId(), id);
  EXPECT_EQ(list->NewId(), 140u);
}

TEST(EventList, HandlersRunOldestRegistrationFirst) {
  Recorder rec;
  NamedHandler a{&rec, "A"}, b{&rec, "B"};
  auto list = NewList();
  list->Register(7, a.Bind());
  list->Register(7, b.Bind());
  // The same binding may stand twice under one id and then runs twice.
  list->Register(7, a.Bind());
  list->Call(list.get(), 7, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"A:7", "B:7", "A:7"}));

  // Only the newest registration of A goes.
  list->Unregister(7, a.Bind());
  list->Call(list.get(), 7, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"A:7", "B:7"}));

  // Another id, or a handler never registered, removes nothing.
  NamedHandler c{&rec, "C"};
  list->Unregister(8, a.Bind());
  list->Unregister(7, c.Bind());
  list->Call(list.get(), 7, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"A:7", "B:7"}));
}

TEST(EventList, MethodBindingsCompareByObjectAndCode) {
  struct Target {
    int hits = 0;
    void On(TRefObject*, uint32_t, TRefObject*) { ++hits; }
    void Other(TRefObject*, uint32_t, TRefObject*) { hits += 100; }
  } t1, t2;
  auto list = NewList();
  list->Register(1, TEventProc::Method<&Target::On>(&t1));
  list->Register(1, TEventProc::Method<&Target::On>(&t2));
  // Same object but another method, so nothing matches. If the object alone counted, t1 would lose
  // its handler and its hits would stay at 0.
  list->Unregister(1, TEventProc::Method<&Target::Other>(&t1));
  list->Call(nullptr, 1, nullptr);
  EXPECT_EQ(t1.hits, 1);
  EXPECT_EQ(t2.hits, 1);
  list->Unregister(1, TEventProc::Method<&Target::On>(&t1));
  list->Call(nullptr, 1, nullptr);
  EXPECT_EQ(t1.hits, 1);
  EXPECT_EQ(t2.hits, 2);
}

TEST(EventList, DispatchSetIsFixedWhenTheCallStarts) {
  Recorder rec;
  auto list = NewList();
  NamedHandler b{&rec, "B"}, c{&rec, "C"};
  NamedHandler a{&rec, "A", [&](TRefObject*, uint32_t id, TRefObject*) {
                   // B was registered after A and has not run yet; C is new.
                   list->Unregister(id, b.Bind());
                   list->Register(id, c.Bind());
                 }};
  list->Register(3, a.Bind());
  list->Register(3, b.Bind());
  list->Call(list.get(), 3, nullptr);
  // A removal counts at once, even for a handler that was there when the call began, while an
  // addition waits for the next call.
  EXPECT_EQ(rec.Take(), (Strings{"A:3"}));

  a.extra = nullptr;
  list->Call(list.get(), 3, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"A:3", "C:3"}));
}

TEST(EventList, HandlerMayDispatchOnTheSameList) {
  Recorder rec;
  auto list = NewList();
  NamedHandler inner{&rec, "inner"};
  // The inner call comes while the outer dispatch is still running, so the list must let the same
  // thread enter it again.
  NamedHandler outer{&rec, "outer", [&](TRefObject*, uint32_t, TRefObject*) { list->Call(list.get(), 2, nullptr); }};
  list->Register(1, outer.Bind());
  list->Register(2, inner.Bind());
  list->Call(list.get(), 1, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"outer:1", "inner:2"}));
}

TEST(EventList, IdsSharingABucketKeepTheirOwnHandlers) {
  Recorder rec;
  NamedHandler a{&rec, "A"}, b{&rec, "B"}, c{&rec, "C"};
  auto list = NewList(4);
  // 1, 5 and 4294967293 all fall in bucket 1 (unsigned modulo).
  list->Register(1, a.Bind());
  list->Register(5, b.Bind());
  list->Register(4294967293u, c.Bind());
  list->Call(nullptr, 5, nullptr);
  list->Call(nullptr, 1, nullptr);
  list->Call(nullptr, 4294967293u, nullptr);
  // 9 falls in bucket 1 as well but has no handler, so sharing a bucket must not be enough to run
  // one.
  list->Call(nullptr, 9, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"B:5", "A:1", "C:4294967293"}));
}

TEST(EventList, UnregisteringKeepsOtherBucketsWorking) {
  Recorder rec;
  std::vector<NamedHandler> hs;
  // All handlers are in the vector before the first Bind, since growth would move them and leave
  // the bindings pointing at their old places.
  for (const char* name : {"H0", "H1", "H2", "H3", "H4", "H5"}) hs.emplace_back(&rec, name);
  auto list = NewList(8);
  for (uint32_t i = 0; i < 6; ++i) list->Register(i, hs[i].Bind());
  // The last bucket in use, then a middle one, then the first.
  for (uint32_t i : {5u, 3u, 0u}) list->Unregister(i, hs[i].Bind());
  for (uint32_t i = 0; i < 8; ++i) list->Call(nullptr, i, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"H1:1", "H2:2", "H4:4"}));
  // Buckets that were emptied must take registrations again.
  list->Register(5, hs[5].Bind());
  list->Register(3, hs[3].Bind());
  for (uint32_t i = 0; i < 8; ++i) list->Call(nullptr, i, nullptr);
  EXPECT_EQ(rec.Take(), (Strings{"H1:1", "H2:2", "H3:3", "H4:4", "H5:5"}));
}

TEST(EventListThreaded, HandlerExceptionStopsNewerHandlersAndFreesTheLock) {
  size_t baseline = LiveObjectCount();
  Recorder rec;
  NamedHandler a{&rec, "A"}, c{&rec, "C"};
  NamedHandler b{&rec, "B", [](TRefObject*, uint32_t, TRefObject*) { throw std::runtime_error("handler failed"); }};
  {
    auto list = NewList();
    list->Register(1, a.Bind());
    list->Register(1, b.Bind());
    list->Register(1, c.Bind());
    // The exception leaves Call and reaches the caller; C was registered after B and is not
    // reached.
    EXPECT_THROW(list->Call(nullptr, 1, nullptr), std::runtime_error);
    EXPECT_EQ(rec.Take(), (Strings{"A:1", "B:1"}));

    // Another thread can still take the list's lock.
    TestThreads threads;
    // This needs a second thread: the first may enter the list again even while holding its lock,
    // so it would not notice a lock left behind.
    threads.Start([&] {
      list->Unregister(1, b.Bind());
      list->Call(nullptr, 1, nullptr);
    });
    threads.JoinAll(10000);
    EXPECT_EQ(rec.Take(), (Strings{"A:1", "C:1"}));
  }
  EXPECT_EQ(LiveObjectCount(), baseline);
}

TEST(EventList, ClearAndReleaseDropEveryRegistration) {
  size_t baseline = LiveObjectCount();
  Recorder rec;
  NamedHandler a{&rec, "A"};
  auto list = NewList(4);
  // Twenty ids in four buckets make five registrations in each, so clearing must empty whole
  // chains and not just their first entries.
  for (uint32_t id = 0; id < 20; ++id) list->Register(id, a.Bind());
  list->Clear();
  for (uint32_t id = 0; id < 20; ++id) list->Call(nullptr, id, nullptr);
  EXPECT_TRUE(rec.Take().empty());
  // Filled again so that releasing the list has registrations to drop.
  for (uint32_t id = 0; id < 20; ++id) list->Register(id, a.Bind());
  list.reset();
  EXPECT_EQ(LiveObjectCount(), baseline);
}

TEST(EventListThreaded, ConcurrentRegisterAndCallAreSafe) {
  auto list = NewList(8);
  std::atomic<int> hits{0};
  auto count = [&](TRefObject*, uint32_t, TRefObject*) { ++hits; };
  auto counter = TEventProc::Callable(&count);
  TestThreads threads;
  for (int t = 0; t < 4; ++t) {
    threads.Start([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Thread t uses ids t * 1000 to t * 1000 + 9, so no two threads share an id although they
        // do share the eight buckets.
        uint32_t id = static_cast<uint32_t>(t * 1000 + i % 10);
        list->Register(id, counter);
        list->Call(nullptr, id, nullptr);
        list->Unregister(id, counter);
        // Taking an id and returning it puts the store of free ids under the same load.
        list->ReleaseId(list->NewId());
      }
    });
  }
  threads.JoinAll();
  // Each thread's own registration was in place when it called.
  EXPECT_GE(hits.load(), 4 * 500);
}

// ---- notify chains ------------------------------------------------------------------------------

TEST(EventNotifyChain, ItemsAreToldOldestFirstUnlessSilent) {
  std::vector<std::string> told;
  auto cb = [&](int32_t kind, int32_t id, TRefObject*) { told.push_back(std::to_string(kind) + ":" + std::to_string(id)); };
  auto n1 = MakeRef<TCallbackNotifyItem>(TNotifyCallback::Callable(&cb));
  auto n2 = MakeRef<TCallbackNotifyItem>(TNotifyCallback::Callable(&cb));
  // This item has no callback and is passed over, so three items on the chain give only two
  // records.
  auto n3 = MakeRef<TCallbackNotifyItem>();
  TNotifyItem* head = nullptr;
  // An empty chain answers false, as nobody was told.
  EXPECT_FALSE(NotifyItems(head, 0, 1, nullptr));
  AddNotifyItem(n1.get(), head);
  AddNotifyItem(n2.get(), head);
  AddNotifyItem(n3.get(), head);
  // Items go in at the head but are told oldest first, so the links run against the order of
  // telling. Serial rises with each addition and keeps that order.
  EXPECT_EQ(head, n3.get());
  EXPECT_LT(n1->Serial, n2->Serial);
  EXPECT_LT(n2->Serial, n3->Serial);

  EXPECT_TRUE(NotifyItems(head, 0, 9, nullptr));
  EXPECT_EQ(told, (Strings{"0:9", "0:9"}));
  auto silent = MakeRef<TSilentData>();
  // Silent data tells nobody and gives the same answer as an empty chain.
  EXPECT_FALSE(NotifyItems(head, 0, 9, silent.get()));
  EXPECT_EQ(told.size(), 2u);

  EXPECT_TRUE(RemoveNotifyItem(n2.get(), head));
  // Removing an item that has already left the chain changes nothing and answers false.
  EXPECT_FALSE(RemoveNotifyItem(n2.get(), head));
  EXPECT_EQ(n3->Next, n1.get());
  EXPECT_TRUE(RemoveNotifyItem(n3.get(), head));
  EXPECT_TRUE(RemoveNotifyItem(n1.get(), head));
  EXPECT_EQ(head, nullptr);
  EXPECT_THROW(AddNotifyItem(nullptr, head), EAssertionFailed);
}

// ---- TPostEventListEx ---------------------------------------------------------------------------

namespace {

// Plays the owner thread's message queue: every accepted wake-up is recorded, and the test
// decides when to process it. The test thread is the owner thread (the process main thread).
class TTestPostList : public TPostEventListEx {
  QEL_CLASS(TTestPostList, TPostEventListEx)
  TTestPostList() : TPostEventListEx(16, 1) {}

  // Stands in for the real wake-up; false means it could not be delivered. The call is counted
  // before the gate, so a test can see that a sender has arrived here while it is still held.
  bool Wake(int32_t seq) override {
    std::unique_lock guard(lock_);
    ++wakeCalls_;
    changed_.notify_all();
    // A gated wake-up stalls until the test opens the gate.
    changed_.wait_for(guard, std::chrono::seconds(20), [&] { return !gated_; });
    // Read after the gate, so a refusal set while the call was held still applies.
    if (refuse_) return false;
    wakes_.push_back(seq);
    changed_.notify_all();
    return true;
  }

  void SetRefuse(bool on) {
    std::lock_guard guard(lock_);
    refuse_ = on;
  }
  // Opening the gate lets held calls go on; without that they continue by themselves after twenty
  // seconds.
  void SetGate(bool closed) {
    std::lock_guard guard(lock_);
    gated_ = closed;
    changed_.notify_all();
  }
  // Counts calls, not accepted wake-ups, so it also works while they are refused or held at the
  // gate.
  bool WaitWakeCalls(int n, int ms = 10000) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return wakeCalls_ >= n; });
  }
  // The next wake-up, waiting for it up to ms; -1 when none came.
  int32_t NextWake(int ms = 10000) {
    // With ms at 0 this only looks at what has already arrived.
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !wakes_.empty(); })) return -1;
    int32_t seq = wakes_.front();
    wakes_.pop_front();
    return seq;
  }
  // Returns a copy and takes nothing, so NextWake still delivers the same numbers.
  std::deque<int32_t> Wakes() {
    std::lock_guard guard(lock_);
    return wakes_;
  }
  // Takes no lock, so call it while no other thread is posting.
  void SetNextSeq(int32_t seq) { nextSeq_ = seq; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<int32_t> wakes_;
  int wakeCalls_ = 0;
  bool refuse_ = false;
  bool gated_ = false;
};

struct PostFixture : testing::Test {
  void SetUp() override {
    baseline = LiveObjectCount();
    g_dataDisposed = 0;
    list = MakeRef<TTestPostList>();
  }
  // References local to the test body are gone by now, so once the list is released too, a count
  // above the baseline means that something was leaked.
  void TearDown() override {
    list.reset();
    EXPECT_EQ(LiveObjectCount(), baseline);
  }
  // Registers a recording handler for the id.
  NamedHandler& Handle(uint32_t id, std::string name = "H") {
    // Each handler has its own allocation, so growth of the vector leaves the bound address and
    // the returned reference valid.
    handlers.push_back(std::make_unique<NamedHandler>(&rec, std::move(name)));
    list->Register(id, handlers.back()->Bind());
    return *handlers.back();
  }

  size_t baseline = 0;
  Recorder rec;
  std::vector<std::unique_ptr<NamedHandler>> handlers;
  Ref<TTestPostList> list;
};

using PostEventList = PostFixture;

}  // namespace

TEST_F(PostEventList, PostedEventRunsWhenItsWakeUpIsProcessed) {
  Handle(5);
  list->Post(5, new TTrackedData(42));
  EXPECT_TRUE(rec.Take().empty());
  int32_t seq = list->NextWake(0);
  ASSERT_GE(seq, 0);
  // The queue keeps the posted object alive until its handlers have run, then releases it before
  // ProcessPostedEvent returns.
  EXPECT_EQ(g_dataDisposed, 0);
  EXPECT_TRUE(list->ProcessPostedEvent(seq));
  EXPECT_EQ(rec.Take(), (Strings{"H:5:42"}));
  EXPECT_EQ(g_dataDisposed, 1);
  // The event left the queue on the first pass, so its number finds nothing and the data is not
  // released twice.
  EXPECT_FALSE(list->ProcessPostedEvent(seq));
  EXPECT_EQ(g_dataDisposed, 1);
}

TEST_F(PostEventList, WakeUpsChooseTheOrderOfDispatch) {
  Handle(1);
  for (int v : {10, 11, 12}) list->Post(1, new TTrackedData(v));
  std::deque<int32_t> wakes = list->Wakes();
  ASSERT_EQ(wakes.size(), 3u);
  // A number picks its own event wherever that stands in the queue, so the newest can run first.
  EXPECT_TRUE(list->ProcessPostedEvent(wakes[2]));
  EXPECT_TRUE(list->ProcessPostedEvent(wakes[0]));
  EXPECT_TRUE(list->ProcessPostedEvent(wakes[1]));
  EXPECT_EQ(rec.Take(), (Strings{"H:1:12", "H:1:10", "H:1:11"}));
  EXPECT_EQ(g_dataDisposed, 3);
}

TEST_F(PostEventList, RefusedPostReleasesItsDataAtOnce) {
  Handle(1);
  list->SetRefuse(true);
  // Post takes over the new object even when the wake-up is refused, so the list has to release
  // it; the caller kept no reference.
  list->Post(1, new TTrackedData(1));
  list->Post(1, nullptr);
  EXPECT_EQ(g_dataDisposed, 1);
  list->ProcessAllPostedEvents();
  EXPECT_TRUE(rec.Take().empty());
}

TEST_F(PostEventList, SequenceNumbersWrapToZero) {
  Handle(1);
  // The highest value is still used and the next is 0, so numbers never turn negative here and -1
  // stays free to mean that no wake-up came.
  list->SetNextSeq(INT32_MAX);
  list->Post(1, new TTrackedData(1));
  list->Post(1, new TTrackedData(2));
  EXPECT_EQ(list->Wakes(), (std::deque<int32_t>{INT32_MAX, 0}));
  EXPECT_TRUE(list->ProcessPostedEvent(0));
  EXPECT_TRUE(list->ProcessPostedEvent(INT32_MAX));
  EXPECT_EQ(rec.Take(), (Strings{"H:1:2", "H:1:1"}));
}

TEST_F(PostEventList, SendOnTheOwnerThreadRunsAtOnce) {
  Handle(1, "posted");
  Handle(2, "sent");
  list->Post(1, new TTrackedData(1));
  auto data = MakeRef<TTrackedData>(7);
  // On the owner thread Send runs the handlers itself and does not queue, so it overtakes the post
  // that is still waiting.
  EXPECT_TRUE(list->Send(2, data.get()));
  EXPECT_EQ(rec.Take(), (Strings{"sent:2:7"}));
  EXPECT_EQ(list->Wakes().size(), 1u);  // only the post asked for a wake-up
  EXPECT_EQ(data->RefCount(), 1);

  NamedHandler& bad = Handle(3);
  bad.extra = [](TRefObject*, uint32_t, TRefObject*) { throw TCommonException("from handler"); };
  // A direct send lets the handler's exception through to the caller, unlike a dispatch from the
  // queue.
  EXPECT_THROW(list->Send(3, nullptr), TCommonException);
  list->ProcessAllPostedEvents();
  EXPECT_EQ(rec.Take(), (Strings{"H:3", "posted:1:1"}));
}

// The same fixture for the tests that start threads (the ThreadSanitizer run takes them).
class PostEventListThreaded : public PostEventList {};

TEST_F(PostEventListThreaded, CrossThreadSendWaitsUntilItsHandlersRan) {
  Handle(1, "posted");
  Handle(2, "sent");
  list->Post(1, new TTrackedData(1));
  auto data = MakeRef<TTrackedData>(9);
  std::atomic<bool> returned{false};
  std::atomic<bool> result{false};
  TestThreads threads;
  threads.Start([&] {
    result = list->Send(2, data.get());
    returned = true;
  });
  // One call belongs to the post and one to the send. The post was made before the thread started,
  // so its number comes first.
  ASSERT_TRUE(list->WaitWakeCalls(2));
  int32_t postSeq = list->NextWake();
  int32_t sendSeq = list->NextWake();
  ASSERT_GE(sendSeq, 0);
  // Nothing has processed the sent event yet, so its sender must still be blocked after 50 ms.
  EXPECT_FALSE(threads.WaitAll(50));
  EXPECT_FALSE(returned);

  EXPECT_TRUE(list->ProcessPostedEvent(sendSeq));
  threads.JoinAll(10000);
  EXPECT_TRUE(result);
  EXPECT_EQ(rec.Take(), (Strings{"sent:2:9"}));
  // The sent data is still the sender's.
  EXPECT_EQ(data->RefCount(), 1);
  EXPECT_EQ(g_dataDisposed, 0);
  // The posted object was still queued until here, which is why the count was 0 and now becomes 1.
  EXPECT_TRUE(list->ProcessPostedEvent(postSeq));
  EXPECT_EQ(g_dataDisposed, 1);
}

TEST_F(PostEventListThreaded, QueuedSendGoesAheadOfQueuedPosts) {
  Handle(1, "posted");
  Handle(2, "sent");
  list->Post(1, new TTrackedData(1));
  list->Post(1, new TTrackedData(2));
  std::atomic<bool> result{false};
  TestThreads threads;
  threads.Start([&] { result = list->Send(2, nullptr); });
  // A send is queued before it asks for its wake-up, so after the third call it is there to be
  // taken.
  ASSERT_TRUE(list->WaitWakeCalls(3));
  list->ProcessAllPostedEvents();
  threads.JoinAll(10000);
  EXPECT_TRUE(result);
  EXPECT_EQ(rec.Take(), (Strings{"sent:2", "posted:1:1", "posted:1:2"}));
  // The wake-ups that arrive afterwards find nothing.
  for (int32_t seq; (seq = list->NextWake(0)) >= 0;) EXPECT_FALSE(list->ProcessPostedEvent(seq));
}

TEST_F(PostEventListThreaded, RefusedCrossThreadSendReportsNotProcessed) {
  Handle(2);
  list->SetRefuse(true);
  auto data = MakeRef<TTrackedData>(3);
  // Starts as true so that the false below can only come from Send.
  std::atomic<bool> result{true};
  TestThreads threads;
  threads.Start([&] { result = list->Send(2, data.get()); });
  threads.JoinAll(10000);
  EXPECT_FALSE(result);
  // The refused event must have been taken off the queue again, so nothing is left to run.
  list->ProcessAllPostedEvents();
  EXPECT_TRUE(rec.Take().empty());
  EXPECT_EQ(data->RefCount(), 1);
}

// The owner thread may take a sent event off the queue before the sender's wake-up has been
// answered; it is still a sent event, and the sender learns that it ran.
TEST_F(PostEventListThreaded, SendTakenBeforeItsWakeUpIsAnsweredCountsAsProcessed) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "accepted");
    Handle(2);
    auto data = MakeRef<TTrackedData>(4);
    // The closed gate holds the sender inside Wake with its event already queued, which lets the
    // owner run it first.
    list->SetGate(true);
    list->SetRefuse(refuse);
    std::atomic<bool> result{false};
    TestThreads threads;
    threads.Start([&] { result = list->Send(2, data.get()); });
    ASSERT_TRUE(list->WaitWakeCalls(1));
    list->ProcessAllPostedEvents();
    EXPECT_EQ(rec.Take(), (Strings{"H:2:4"}));
    // Only now does Wake answer. Even a refusal makes Send return true, because the handlers have
    // already run.
    list->SetGate(false);
    threads.JoinAll(10000);
    EXPECT_TRUE(result);
    EXPECT_EQ(data->RefCount(), 1);
    EXPECT_EQ(g_dataDisposed, 0);
    // An accepted wake-up is recorded once the gate opens, although its event is gone; a refused
    // one is never recorded, so there is none to fetch.
    if (!refuse) {
      EXPECT_FALSE(list->ProcessPostedEvent(list->NextWake()));
    }
    data.reset();
    // A new list carries no handler from the first round; otherwise two would answer id 2 in the
    // second.
    list = MakeRef<TTestPostList>();
    // Must follow data.reset(), which raised the count to 1; the next round expects 0 again.
    g_dataDisposed = 0;
  }
}

TEST_F(PostEventListThreaded, OneCrossThreadSenderWaitsAtATime) {
  Handle(2);
  std::atomic<int> done{0};
  TestThreads threads;
  for (int i = 0; i < 3; ++i) {
    threads.Start([&, i] {
      auto data = MakeRef<TTrackedData>(i);
      if (list->Send(2, data.get())) ++done;
    });
  }
  for (int i = 0; i < 3; ++i) {
    int32_t seq = list->NextWake();
    ASSERT_GE(seq, 0);
    // The others are held before they queue anything.
    EXPECT_TRUE(list->Wakes().empty());
    // Running this event releases its sender, and only then can the next one queue its own.
    EXPECT_TRUE(list->ProcessPostedEvent(seq));
  }
  threads.JoinAll(10000);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(rec.Take().size(), 3u);
}

TEST_F(PostEventListThreaded, HandlerExceptionIsSwallowedAndTheSenderReleased) {
  NamedHandler& h = Handle(2);
  h.extra = [](TRefObject*, uint32_t, TRefObject*) { throw std::runtime_error("handler failed"); };
  // Registered after h, so the exception keeps it from running and its name must not appear in the
  // record.
  NamedHandler& newer = Handle(2, "newer");
  std::vector<std::string> told;
  auto cb = [&](int32_t kind, int32_t id, TRefObject*) { told.push_back(std::to_string(kind) + ":" + std::to_string(id)); };
  auto notifier = MakeRef<TEventNotifier>(TNotifyCallback::Callable(&cb));
  list->AddNotifier(notifier.get());

  list->Post(2, new TTrackedData(1));
  // The event counts as processed although its handler threw, and its data is released all the
  // same.
  EXPECT_TRUE(list->ProcessPostedEvent(list->NextWake()));
  EXPECT_EQ(g_dataDisposed, 1);

  std::atomic<bool> result{false};
  TestThreads threads;
  threads.Start([&] { result = list->Send(2, nullptr); });
  EXPECT_TRUE(list->ProcessPostedEvent(list->NextWake()));
  threads.JoinAll(10000);
  EXPECT_TRUE(result);
  EXPECT_EQ(rec.Take(), (Strings{"H:2:1", "H:2"}));
  // Kind 0 is the begin and 1 the end; the end is told even after a handler threw, once for the
  // post and once for the send.
  EXPECT_EQ(told, (Strings{"0:2", "1:2", "0:2", "1:2"}));
  (void)newer;
}

TEST_F(PostEventList, NotifiersFrameEachQueuedDispatch) {
  std::vector<std::string> told;
  auto record = [&](const char* who) {
    return [&told, who](int32_t kind, int32_t id, TRefObject* data) {
      told.push_back(std::string(who) + (kind == kNotifyBegin ? " begin " : " end ") + std::to_string(id) +
                     (data ? " data" : ""));
    };
  };
  // These need names because the bindings take their addresses and are used until the list is
  // gone.
  auto cbOld = record("old");
  auto cbNew = record("new");
  auto cbLate = record("late");
  auto oldN = MakeRef<TEventNotifier>(TNotifyCallback::Callable(&cbOld));
  auto newN = MakeRef<TEventNotifier>(TNotifyCallback::Callable(&cbNew));
  auto lateN = MakeRef<TEventNotifier>(TNotifyCallback::Callable(&cbLate));
  list->AddNotifier(oldN.get());
  list->AddNotifier(newN.get());

  // Event 1 dispatches event 2 from inside its handler and adds a notifier meanwhile.
  NamedHandler& outer = Handle(1, "outer");
  Handle(2, "inner");
  list->Post(1, new TTrackedData(1));
  list->Post(2, nullptr);
  // Both numbers are fetched first, so the outer handler can process the second event while the
  // first is still being dispatched.
  int32_t seq1 = list->NextWake(), seq2 = list->NextWake();
  outer.extra = [&](TRefObject*, uint32_t, TRefObject*) {
    EXPECT_TRUE(list->ProcessPostedEvent(seq2));
    list->AddNotifier(lateN.get());
  };
  EXPECT_TRUE(list->ProcessPostedEvent(seq1));
  EXPECT_EQ(rec.Take(), (Strings{"outer:1:1", "inner:2"}));
  // The frames nest like the dispatches, but within each one the older notifier speaks first at
  // the end as well. The late one joined after event 1 had begun, so it does not hear that event's
  // end.
  EXPECT_EQ(told, (Strings{"old begin 1 data", "new begin 1 data", "old begin 2", "new begin 2", "old end 2",
                           "new end 2", "old end 1", "new end 1"}));
  told.clear();

  // Silent data: dispatched, nobody told. An owner-thread send: nobody told either.
  list->Post(1, new TSilentData);
  // Otherwise outer would process seq2 again and add the late notifier a second time.
  outer.extra = nullptr;
  EXPECT_TRUE(list->ProcessPostedEvent(list->NextWake()));
  EXPECT_TRUE(list->Send(1, nullptr));
  EXPECT_EQ(rec.Take(), (Strings{"outer:1", "outer:1"}));
  EXPECT_TRUE(told.empty());

  // A disposed notifier leaves the chain; the list's end clears the owner of the rest.
  newN.reset();
  list->Post(2, nullptr);
  EXPECT_TRUE(list->ProcessPostedEvent(list->NextWake()));
  EXPECT_EQ(told, (Strings{"old begin 2", "late begin 2", "old end 2", "late end 2"}));
  list.reset();
  // Both notifiers outlive the list, so their link to it must be cleared or it would point at a
  // released object.
  EXPECT_EQ(oldN->Owner, nullptr);
  EXPECT_EQ(lateN->Owner, nullptr);
}

TEST_F(PostEventList, NotifierExceptionsDoNotStopTheDispatch) {
  Handle(1);
  // Throws whenever it is told anything; the handler must still run and the data still be
  // released.
  auto boom = [](int32_t, int32_t, TRefObject*) { throw std::runtime_error("notifier failed"); };
  auto n = MakeRef<TEventNotifier>(TNotifyCallback::Callable(&boom));
  list->AddNotifier(n.get());
  list->Post(1, new TTrackedData(5));
  EXPECT_TRUE(list->ProcessPostedEvent(list->NextWake()));
  EXPECT_EQ(rec.Take(), (Strings{"H:1:5"}));
  EXPECT_EQ(g_dataDisposed, 1);
}

TEST_F(PostEventList, ReleasingTheListReleasesUndispatchedPostedData) {
  list->Post(1, new TTrackedData(1));
  list->Post(1, new TTrackedData(2));
  // No event was processed, so only the end of the list can release the two objects.
  list.reset();
  EXPECT_EQ(g_dataDisposed, 2);
}

TEST_F(PostEventListThreaded, PostsFromManyThreadsEachRunOnce) {
  std::atomic<int> sum{0};
  auto add = [&](TRefObject*, uint32_t, TRefObject* data) { sum += ValueOf(data); };
  list->Register(1, TEventProc::Callable(&add));
  TestThreads threads;
  for (int t = 0; t < 4; ++t)
    threads.Start([&] {
      for (int i = 1; i <= 250; ++i) list->Post(1, new TTrackedData(i));
    });
  int processed = 0;
  // Four threads post 250 events each. Processing starts while they are still posting, so NextWake
  // may have to wait for the next number.
  while (processed < 1000) {
    int32_t seq = list->NextWake();
    ASSERT_GE(seq, 0) << "wake-up missing after " << processed;
    EXPECT_TRUE(list->ProcessPostedEvent(seq));
    ++processed;
  }
  threads.JoinAll();
  // Each thread posts the values 1 to 250, which add up to 31375, so four threads give 125500; a
  // lost or repeated event would change the sum.
  EXPECT_EQ(sum, 4 * 250 * 251 / 2);
  EXPECT_EQ(g_dataDisposed, 1000);
}
