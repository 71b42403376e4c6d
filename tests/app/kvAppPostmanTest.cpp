#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/kvAppPostman.h"
#include "common/BoundedJoin.h"

using namespace qel;

namespace {

class TPayload : public TRefObject {
  QEL_CLASS(TPayload, TRefObject)
  TPayload(int v, std::atomic<int>* freed) : Value(v), freed_(freed) {}
  int Value;

 protected:
  void Dispose() override {
    ++*freed_;
    inherited::Dispose();
  }

 private:
  std::atomic<int>* freed_;
};

struct BoxLog {
  std::vector<std::string>* log;
  std::string name;
  bool keep = false;
  Ref<TRefObject> kept;
  void Handle(uint32_t code, Ref<TRefObject>& data) {
    auto* p = As<TPayload>(data.get());
    log->push_back(name + std::to_string(code) + ":" + std::to_string(p ? p->Value : -1));
    if (keep) kept = std::move(data);
  }
  TPostHandler M() { return TPostHandler::Method<&BoxLog::Handle>(this); }
};

}  // namespace

TEST(PostmanThreaded, DeliversInPostingOrderAcrossBoxesAndReleasesUntakenData) {
  apptest::AppHolder app;
  std::vector<std::string> log;
  std::atomic<int> freed{0};
  BoxLog a{&log, "a"}, b{&log, "b", true};
  Ref<TAppPostBox> boxA = GetPostman()->CreateBox(a.M());
  Ref<TAppPostBox> boxB = GetPostman()->CreateBox(b.M());
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    boxA->Post(1, MakeRef<TPayload>(10, &freed));
    boxB->Post(2, MakeRef<TPayload>(20, &freed));
    boxA->Post(3, MakeRef<TPayload>(30, &freed));
    sent = boxB->Send(4, MakeRef<TPayload>(40, &freed));
    app->Terminate();
  });
  app->Run();
  worker.join();
  EXPECT_EQ(log, (std::vector<std::string>{"a1:10", "b2:20", "a3:30", "b4:40"}));
  EXPECT_TRUE(sent.load());
  // b took its data over (only the last one stays with it); a's were released after delivery.
  EXPECT_EQ(freed.load(), 3);
  ASSERT_TRUE(b.kept);
  EXPECT_EQ(As<TPayload>(b.kept.get())->Value, 40);
  EXPECT_EQ(GetPostman()->PendingCount(), 0u);
}

TEST(Postman, SendOnTheUiThreadRunsAtOnceAndNotifiersSeeDeliveries) {
  apptest::AppHolder app;
  std::vector<std::string> log;
  std::atomic<int> freed{0};
  BoxLog a{&log, "a"};
  Ref<TAppPostBox> box = GetPostman()->CreateBox(a.M());
  auto notifier = MakeRef<TPostmanEventNotifier>(GetPostman());
  auto note = [&](int32_t kind, int32_t, TRefObject*) { log.push_back(kind == 0 ? "begin" : "end"); };
  notifier->Callback = TNotifyCallback::Callable(&note);
  EXPECT_TRUE(box->Post(1, MakeRef<TPayload>(1, &freed)));
  EXPECT_TRUE(box->Send(2, MakeRef<TPayload>(2, &freed)));
  EXPECT_EQ(log, (std::vector<std::string>{"begin", "a2:2", "end"}));
  app->ProcessMessages(0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"begin", "a2:2", "end", "begin", "a1:1", "end"}));
  EXPECT_EQ(freed.load(), 2);
}

TEST(Postman, ClosedBoxesAndAFinishedLoopRefuse) {
  std::atomic<int> freed{0};
  std::vector<std::string> log;
  BoxLog a{&log, "a"};
  {
    apptest::AppHolder app;
    Ref<TAppPostBox> box = GetPostman()->CreateBox(a.M());
    // Closed after posting: the queued message reaches no handler.
    EXPECT_TRUE(box->Post(1, MakeRef<TPayload>(1, &freed)));
    box->Close();
    EXPECT_FALSE(box->Post(2, MakeRef<TPayload>(2, &freed)));
    EXPECT_EQ(freed.load(), 1);
    // A send to a closed box runs no handler and says so.
    EXPECT_FALSE(box->Send(3, MakeRef<TPayload>(3, &freed)));
    app->ProcessMessages(0, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(freed.load(), 3);
  }
  apptest::AppHolder app;
  Ref<TAppPostBox> box = GetPostman()->CreateBox(a.M());
  app->Terminate();
  app->Run();
  EXPECT_FALSE(box->Post(4, MakeRef<TPayload>(4, &freed)));
  EXPECT_FALSE(box->Send(5, MakeRef<TPayload>(5, &freed)));
  EXPECT_EQ(freed.load(), 5);
  EXPECT_TRUE(log.empty());
}

// A box closed from another thread while its handler runs: Close returns only after the handler
// has, so that nothing the handler touches may be gone under it.
TEST(PostmanThreaded, CloseWaitsForAHandlerUnderWay) {
  apptest::AppHolder app;
  Ref<TAppPostBox> box;
  std::atomic<bool> started{false}, closing{false}, closeReturned{false};
  bool closedUnderHandler = false;
  struct Handler {
    std::atomic<bool>* started;
    std::atomic<bool>* closing;
    std::atomic<bool>* closeReturned;
    bool* closedUnderHandler;
    void Handle(uint32_t, Ref<TRefObject>&) {
      *started = true;
      ASSERT_TRUE(WaitUntil([&] { return closing->load(); }));
      // Long enough for a Close that does not wait to have returned.
      *closedUnderHandler = WaitUntil([&] { return closeReturned->load(); }, 200);
    }
  } handler{&started, &closing, &closeReturned, &closedUnderHandler};
  box = GetPostman()->CreateBox(TPostHandler::Method<&Handler::Handle>(&handler));
  std::atomic<int> freed{0};
  ASSERT_TRUE(box->Post(1, MakeRef<TPayload>(1, &freed)));
  std::thread closer([&] {
    if (!WaitUntil([&] { return started.load(); })) return;
    closing = true;
    box->Close();
    closeReturned = true;
  });
  app->ProcessMessages(0, 0);
  closer.join();
  EXPECT_FALSE(closedUnderHandler);
  EXPECT_TRUE(closeReturned.load());
  EXPECT_EQ(freed.load(), 1);
}

// Applications made one after the other (the allocator may put one where the last was freed):
// each gets the messages posted while it runs.
TEST(Postman, EachApplicationInTurnGetsTheMessages) {
  std::vector<std::string> log;
  std::atomic<int> freed{0};
  BoxLog a{&log, "a"};
  for (int i = 0; i < 4; i++) {
    apptest::AppHolder app;
    Ref<TAppPostBox> box = GetPostman()->CreateBox(a.M());
    ASSERT_TRUE(box->Post(1, MakeRef<TPayload>(i, &freed)));
    app->ProcessAllMessages();
    EXPECT_EQ(GetPostman()->PendingCount(), 0u) << i;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a1:0", "a1:1", "a1:2", "a1:3"}));
}
