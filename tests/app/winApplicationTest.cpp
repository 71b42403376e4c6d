/*
 * Drives the application's event queue and message loop and the window hook manager, and checks
 * order, threads and ownership. Events go in by Post or Send, on the test's thread or on workers,
 * and handlers run when the test pumps messages by Run, ProcessMessages or ProcessAllPostedEvents.
 * A posted object belongs to the queue, even when the post is refused, while a sent one may sit on
 * the sender's stack because Send returns only when the queue is done with it. The later tests
 * turn to calls posted through handles, to hooks that change their own chain, and to the numbering
 * of private messages.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/kvApplication.h"
#include "app/winApplication.h"
#include "app/winHooks.h"
#include "common/BoundedJoin.h"
#include "common/LogCapture.h"
#include "foundation/zuExceptions.h"

using namespace qel;
using apptest::AppHolder;

namespace {

// A payload with a number to recognise it by. Given a counter, it also tells when it is disposed
// of, so a test can check that a dropped or finished event released its object.
class TValue : public TRefObject {
  QEL_CLASS(TValue, TRefObject)
  explicit TValue(int v, std::atomic<int>* freed = nullptr) : Value(v), freed_(freed) {}
  int Value;

 protected:
  void Dispose() override {
    if (freed_) ++*freed_;
    inherited::Dispose();
  }

 private:
  std::atomic<int>* freed_;
};

// Records "id:value" as the UI thread runs the handlers.
struct Recorder {
  std::vector<std::string> Seen;
  // Latches: one handler call off the UI thread leaves it false for good.
  bool OnUiThread = true;
  void Handle(TRefObject*, uint32_t id, TRefObject* data) {
    OnUiThread = OnUiThread && IsMainThread();
    // Missing data, or data of another type, is recorded as -1, so it cannot pass for one of the
    // values the tests send.
    auto* v = As<TValue>(data);
    Seen.push_back(std::to_string(id) + ":" + std::to_string(v ? v->Value : -1));
  }
  TEventProc Proc() { return TEventProc::Method<&Recorder::Handle>(this); }
};

}  // namespace

TEST(MessageLoopThreaded, RunsPostedAndSentEventsFromWorkersInOrderAndEndsOnTerminate) {
  AppHolder app;
  Recorder rec;
  const uint32_t postId = app->RegisterNew(rec.Proc());
  const uint32_t sendId = app->RegisterNew(rec.Proc());
  std::atomic<int> sendResults{0};
  TestThreads workers;
  workers.Start([&] {
    // The worker may post before Run has been entered; such events wait in the queue and still
    // come first.
    for (int i = 0; i < 50; ++i) app->Post(postId, new TValue(i));
    // The sender waits until its handler has run, so it lands after the posts before it.
    TValue sent(1000);
    if (app->Send(sendId, &sent)) ++sendResults;
    // Send has returned by now, so all 51 handlers have run or been refused before the quit is
    // asked for.
    app->Terminate();
  });
  app->Run();
  workers.JoinAll();
  ASSERT_EQ(rec.Seen.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rec.Seen[size_t(i)], std::to_string(postId) + ":" + std::to_string(i));
  EXPECT_EQ(rec.Seen[50], std::to_string(sendId) + ":1000");
  EXPECT_EQ(sendResults.load(), 1);
  EXPECT_TRUE(rec.OnUiThread);
  EXPECT_TRUE(app->Terminated());
  EXPECT_TRUE(app->Finalized());
}

TEST(MessageLoopThreaded, LoopEndDispatchesIdZeroAndTerminateCallsOnTerminateOnce) {
  AppHolder app;
  int terminated = 0, endOfLoop = 0;
  auto onTerminate = [&](TRefObject*) { ++terminated; };
  auto onEnd = [&](TRefObject*, uint32_t, TRefObject*) { ++endOfLoop; };
  app->OnTerminate = TNotifyMethod::Callable(&onTerminate);
  app->Register(0, TEventProc::Callable(&onEnd));
  // The worker is joined before Run starts, so the loop finds the quit already asked for and must
  // still do its end-of-loop work and return.
  std::thread worker([&] {
    app->Terminate();
    app->Terminate();
  });
  worker.join();
  app->Run();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(endOfLoop, 1);
  // The application was declared first and so outlives the callable; the handler is taken out
  // while the callable still exists.
  app->Unregister(0, TEventProc::Callable(&onEnd));
}

TEST(MessageLoopThreaded, FinalizeWaitsForWorkersAndEndsTheProcessAfterThirtySeconds) {
  // In the first block this clock stands still, so Finalize can only return because the worker
  // left. The sleeps are in real time.
  apptest::FakeAppClock clock(1000);
  {
    AppHolder app;
    TValue worker(1);
    app->AddWorker(&worker);
    std::atomic<bool> removed{false};
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The flag is set before the worker is removed. The other way round, Finalize could return
      // between the two steps and the test would read false.
      removed = true;
      app->RemoveWorker(&worker);
    });
    app->Finalize();
    // Read before the join, which would make it true whatever Finalize did.
    const bool removedBeforeFinalizeReturned = removed.load();
    t.join();
    EXPECT_TRUE(removedBeforeFinalizeReturned);
    EXPECT_TRUE(app->Finalized());
  }
  {
    // Turns the end of the process into a ProcessEnded exception that the test can expect.
    apptest::EndProcessCatcher catcher;
    AppHolder app;
    TValue worker(2);
    app->AddWorker(&worker);
    std::atomic<bool> stop{false};
    // The clock jumps past the limit while the worker is still registered.
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      clock.Advance(TCustomWinApplication::kFinalizeLimitMs + 1);
    });
    EXPECT_THROW(app->Finalize(), apptest::ProcessEnded);
    t.join();
    EXPECT_TRUE(app->Finalized());
    // This worker never left by itself. It is a local that is destroyed before the application, so
    // its registration is withdrawn first.
    app->RemoveWorker(&worker);
  }
}

TEST(MessageLoopThreaded, AfterFinalizePostsAreDroppedAndSendsFail) {
  std::atomic<int> freed{0};
  AppHolder app;
  Recorder rec;
  const uint32_t id = app->RegisterNew(rec.Proc());
  app->Finalize();
  // A refused post still releases its object at once, so the caller must not free it as well.
  EXPECT_FALSE(app->Post(id, new TValue(1, &freed)));
  EXPECT_EQ(freed.load(), 1);
  // Starts as true so that only a failing Send can make it false.
  bool sent = true;
  std::thread t([&] {
    TValue v(2);
    sent = app->Send(id, &v);
  });
  t.join();
  EXPECT_FALSE(sent);
  EXPECT_TRUE(rec.Seen.empty());
}

namespace {
// The display hook is a plain function with no object to carry state, so the lines gather here and
// the test clears them first.
std::vector<UString> g_shown;
void RecordShown(const UString& line) { g_shown.push_back(line); }
}  // namespace

TEST(MessageLoopThreaded, ExceptionsOfPostedEventsAndWorkersAreLoggedAndShownOnTheUiThread) {
  qeltest::LogCapture log;
  g_shown.clear();
  SetExceptionDisplayHook(&RecordShown);
  {
    AppHolder app;
    auto fail = [](TRefObject*, uint32_t, TRefObject*) { throw TCommonException(u"handler broke"); };
    const uint32_t id = app->RegisterNew(TEventProc::Callable(&fail));
    EXPECT_TRUE(app->Post(id, nullptr));
    std::thread worker([] {
      try {
        throw TCommonException(u"worker broke");
      } catch (...) {
        // Called inside the catch block: it gets only a label, and the exception being handled is
        // the one it reports.
        HandleThreadException(u"Test worker");
      }
    });
    // Joining first ensures that the worker's exception is queued behind the posted event before
    // messages are pumped, which fixes the order of the two shown lines.
    worker.join();
    // Nothing of the worker's is handled on the worker itself.
    EXPECT_TRUE(g_shown.empty());
    app->ProcessMessages(0, 0);
    EXPECT_EQ(g_shown, (std::vector<UString>{u"TCommonException: handler broke", u"TCommonException: worker broke"}));
    EXPECT_TRUE(log.Has(u"Posted-event handler: TCommonException: handler broke"));
    EXPECT_TRUE(log.Has(u"Test worker: TCommonException: worker broke"));
    app->Unregister(id, TEventProc::Callable(&fail));
  }
  // With no application to take it, the log is where it goes.
  try {
    throw std::runtime_error("late");
  } catch (...) {
    HandleThreadException(u"After the loop");
  }
  EXPECT_TRUE(log.Has(u"After the loop: Exception: late"));
  // Still the two lines from before: the late exception was logged but not shown.
  EXPECT_EQ(g_shown.size(), 2u);
  SetExceptionDisplayHook(nullptr);
}

TEST(MessageLoop, AWakeUpWhoseEventWasDrainedIsIgnored) {
  AppHolder app;
  Recorder rec;
  const uint32_t id = app->RegisterNew(rec.Proc());
  app->Post(id, new TValue(7));
  // The drain runs the event; its wake-up message is still queued and must find nothing to do.
  app->ProcessAllPostedEvents();
  // The count is of messages taken, not events run: the wake-up counts as 1 although its event has
  // gone.
  EXPECT_EQ(app->ProcessMessages(0, 0), 1);
  EXPECT_EQ(rec.Seen, std::vector<std::string>{std::to_string(id) + ":7"});
}

TEST(MessageLoop, PostedCallsRunOnceAndCancelWhenTheirHandleGoesFirst) {
  AppHolder app;
  std::vector<int> calls;
  auto method = [&](void*, int32_t value, TRefObject* owned) {
    // Without an owned object only the value counts: the first call gives 1 + 100 = 101, the
    // second 2 + 0 = 2.
    calls.push_back(value + (As<TValue>(owned) ? As<TValue>(owned)->Value : 0));
  };
  std::atomic<int> freed{0};
  EXPECT_TRUE(PostCall(*app, TCallMethod::Callable(&method), nullptr, 1, MakeRef<TValue>(100, &freed)));
  Ref<TCallHandle> kept = PostCancellableCall(*app, TCallMethod::Callable(&method), nullptr, 2);
  Ref<TCallHandle> dropped = PostCancellableCall(*app, TCallMethod::Callable(&method), nullptr, 3);
  ASSERT_TRUE(kept && dropped);
  // Releasing the handle before any message is pumped cancels its call, so 3 does not appear
  // below.
  dropped.reset();
  app->ProcessMessages(0, 0);
  EXPECT_EQ(calls, (std::vector<int>{101, 2}));
  EXPECT_EQ(freed.load(), 1);
  EXPECT_TRUE(kept->Ran.load());
  app->Finalize();
  EXPECT_FALSE(PostCall(*app, TCallMethod::Callable(&method), nullptr, 4));
  EXPECT_FALSE(PostCancellableCall(*app, TCallMethod::Callable(&method), nullptr, 5));
}

TEST(MessageLoop, AQuitTakenInsideAHandlerEndsRunAfterThatMessage) {
  AppHolder app;
  std::vector<int> order;
  const uint32_t id = app->NewId();
  auto handler = [&](TRefObject*, uint32_t, TRefObject* data) {
    order.push_back(As<TValue>(data)->Value);
    // Only the first event quits and pumps. The nested pump runs event 2, where the size is
    // already 2, and then takes the quit, which the outer Run must still notice.
    if (order.size() == 1) {
      app->Terminate();
      app->ProcessAllMessages();
    }
  };
  app->Register(id, TEventProc::Callable(&handler));
  app->Post(id, new TValue(1));
  app->Post(id, new TValue(2));
  app->Run();
  // The second event ran inside the first handler's pump, before the quit message was taken.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(app->Terminated());
}

TEST(Hooks, DispatchOrderHandledAndRemovalDuringDispatch) {
  THookManager* hooks = GetHookManager();
  int owner = 0, other = 0;
  std::vector<std::string> order;
  struct Hook {
    std::vector<std::string>* order;
    std::string name;
    bool setHandled;
    std::function<void()> also;
    void Run(TWindowHandle, TMessageRec& msg, bool& handled) {
      order->push_back(name);
      if (setHandled) {
        handled = true;
        msg.Result = 42;
      }
      if (also) also();
    }
    // Binds this object's address, so a hook must stay in place while registered. Each call builds
    // a new value, and removal matches it to the one added.
    THookMethod M() { return THookMethod::Method<&Hook::Run>(this); }
  };
  Hook global{&order, "global", false, {}}, first{&order, "first", true, {}}, second{&order, "second", false, {}};
  Hook otherMsg{&order, "0x200", false, {}}, foreign{&order, "foreign", false, {}};
  hooks->AddGlobalHook(&owner, global.M());
  hooks->AddHooks(&owner, {0x100}, first.M());
  hooks->AddHooks(&owner, {0x100}, second.M());
  hooks->AddHooks(&owner, {0x200}, otherMsg.M());  // same chain (low 8 bits), other message
  // Same message but another owner: it must stay out of both dispatches below.
  hooks->AddHooks(&other, {0x100}, foreign.M());
  // The newest hook removes itself and the next one while running: only itself has run then.
  second.also = [&] {
    hooks->RemoveHooks(&owner, {0x100}, second.M());
    hooks->RemoveHooks(&owner, {0x100}, first.M());
  };
  TMessageRec msg{0x100, 0, 0, 0};
  bool handled = false;
  hooks->DispatchHooks(&owner, 0, msg, handled);
  EXPECT_EQ(order, (std::vector<std::string>{"global", "second"}));
  // The first hook is the one that sets handled, and it was removed before its turn.
  EXPECT_FALSE(handled);

  order.clear();
  second.also = nullptr;
  // Added again in the same order, so that second is once more the newer of the two.
  hooks->AddHooks(&owner, {0x100}, first.M());
  hooks->AddHooks(&owner, {0x100}, second.M());
  hooks->DispatchHooks(&owner, 0, msg, handled);
  // Handled by the older hook does not stop the others; newest first.
  EXPECT_EQ(order, (std::vector<std::string>{"global", "second", "first"}));
  EXPECT_TRUE(handled);
  EXPECT_EQ(msg.Result, 42);
  hooks->RemoveHooks(&owner, {0x100}, first.M());
  hooks->RemoveHooks(&owner, {0x100}, second.M());
  hooks->RemoveHooks(&owner, {0x200}, otherMsg.M());
  hooks->RemoveHooks(&other, {0x100}, foreign.M());
  hooks->RemoveGlobalHook(&owner, global.M());
  // Removing a hook that is no longer registered throws instead of passing silently.
  EXPECT_THROW(hooks->RemoveHooks(&owner, {0x100}, first.M()), std::exception);
}

TEST(Hooks, PrivateMessageNumbers) {
  // The application's wake-up took the first number at start-up.
  EXPECT_EQ(ApplicationWakeMessage(), 5120u);
  THookManager* hooks = GetHookManager();
  const uint32_t named = hooks->RegisterNamedMessage(u"LumetrixTestMessage");
  EXPECT_GT(named, 5120u);
  // Registering a name again gives the number it already has, while each AllocMessage call takes a
  // new one.
  EXPECT_EQ(hooks->RegisterNamedMessage(u"LumetrixTestMessage"), named);
  const uint32_t next = hooks->AllocMessage();
  EXPECT_GT(next, named);
  EXPECT_EQ(hooks->AllocMessage(), next + 1);
}
