/*
 * Checks in what order an event table calls its handlers and what happens when subscriptions,
 * handlers or the table itself change during a firing. Each test builds a Fixture, subscribes its
 * three logging handlers under integer ids and fires. The handlers append to one shared log, so
 * comparing that log with an expected list proves both who was called and when. Actions attached
 * to handlers make the changes from inside a running firing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/kvEvents.h"

using namespace qel;

namespace {

class TOwner : public TRefObject {
  QEL_CLASS(TOwner, TRefObject)
};

// Appends "name:param" to the log and runs an optional action.
class TLogHandler : public TEventHandler {
  QEL_CLASS(TLogHandler, TEventHandler)
  TLogHandler(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  void HandleEvent(TRefObject*, int32_t param, TRefObject*) override {
    // Logging comes before the action, so a nested firing's entries follow the entry of the
    // handler that started it.
    log_->push_back(name_ + ":" + std::to_string(param));
    if (Action) Action();
  }
  std::function<void()> Action;

 private:
  // Not owned: the log must outlive the handler.
  std::vector<std::string>* log_;
  std::string name_;
};

// Members are destroyed in reverse order, so the handlers go before the log they point to and
// before the table they are subscribed to.
struct Fixture {
  Ref<TOwner> owner = MakeRef<TOwner>();
  Ref<TEvents> events = MakeRef<TEvents>(owner.get(), 16);
  std::vector<std::string> log;
  Ref<TLogHandler> a = MakeRef<TLogHandler>(&log, "A");
  Ref<TLogHandler> b = MakeRef<TLogHandler>(&log, "B");
  Ref<TLogHandler> c = MakeRef<TLogHandler>(&log, "C");
};

}  // namespace

TEST(Events, FiresNewestFirstWithParamsAndKeepsIdsApart) {
  Fixture f;
  f.events->Subscribe(5, f.a.get());
  f.events->Subscribe(5, f.b.get());
  f.events->SubscribeParam(5, 77, f.c.get());
  f.events->Subscribe(21, f.a.get());  // same bucket as 5
  EXPECT_TRUE(f.events->Fire(5));
  EXPECT_EQ(f.log, (std::vector<std::string>{"C:77", "B:5", "A:5"}));
  f.log.clear();
  EXPECT_TRUE(f.events->Fire(21));
  EXPECT_EQ(f.log, (std::vector<std::string>{"A:21"}));
  EXPECT_FALSE(f.events->Fire(6));
}

TEST(Events, UnsubscribingDuringAFiring) {
  Fixture f;
  f.events->Subscribe(5, f.a.get());
  f.events->Subscribe(5, f.b.get());
  f.events->Subscribe(5, f.c.get());
  // C removes B, due next: A is called after C.
  f.c->Action = [&] { f.events->Unsubscribe(5, f.b.get()); };
  f.events->Fire(5);
  EXPECT_EQ(f.log, (std::vector<std::string>{"C:5", "A:5"}));
  // A handler that removes itself does not disturb the firing.
  f.log.clear();
  f.c->Action = [&] { f.events->Unsubscribe(5, f.c.get()); };
  // B was removed above; subscribing it again makes it the newest, so it now runs before C.
  f.events->Subscribe(5, f.b.get());
  f.events->Fire(5);
  EXPECT_EQ(f.log, (std::vector<std::string>{"B:5", "C:5", "A:5"}));
}

TEST(Events, NestedFiringsResumeTheOuterOne) {
  Fixture f;
  f.events->Subscribe(5, f.a.get());
  f.events->Subscribe(5, f.b.get());
  f.events->Subscribe(5, f.c.get());
  int depth = 0;
  // The counter lets only the first call of C fire again; without it the nesting would never end.
  f.c->Action = [&] {
    if (depth++ == 0) f.events->Fire(5);
  };
  f.events->Fire(5);
  EXPECT_EQ(f.log, (std::vector<std::string>{"C:5", "C:5", "B:5", "A:5", "B:5", "A:5"}));
  // The outer firing's next subscription removed inside the nested one: the outer ends there.
  f.log.clear();
  depth = 0;
  f.c->Action = [&] {
    if (depth++ == 0) f.events->Fire(5);
  };
  // The nested A removes B, where the outer firing was to resume, so the outer one calls neither B
  // nor A.
  f.a->Action = [&] { f.events->Unsubscribe(5, f.b.get()); };
  f.events->Fire(5);
  EXPECT_EQ(f.log, (std::vector<std::string>{"C:5", "C:5", "B:5", "A:5"}));
}

TEST(Events, SubscribedDuringAFiringIsNotCalledByIt) {
  Fixture f;
  f.events->Subscribe(5, f.a.get());
  f.a->Action = [&] { f.events->Subscribe(5, f.b.get()); };
  f.events->Fire(5);
  EXPECT_EQ(f.log, (std::vector<std::string>{"A:5"}));
}

TEST(Events, DisposingHandlersAndTablesUnsubscribesEverywhere) {
  Fixture f;
  Ref<TEvents> second = MakeRef<TEvents>(f.owner.get(), 16);
  Ref<TEvents> third = MakeRef<TEvents>(f.owner.get(), 16);
  for (TEvents* t : {f.events.get(), second.get(), third.get()}) {
    t->Subscribe(1, f.a.get());
    t->Subscribe(1, f.b.get());
  }
  // Drops the fixture's reference; the tables must then no longer call A.
  f.a.reset();
  for (TEvents* t : {f.events.get(), second.get(), third.get()}) {
    f.log.clear();
    t->Fire(1);
    EXPECT_EQ(f.log, (std::vector<std::string>{"B:1"}));
  }
  second.reset();
  EXPECT_TRUE(f.b->HasSubscriptions());
  EXPECT_TRUE(f.events->UnsubscribeHandler(f.b.get()));
  EXPECT_TRUE(third->UnsubscribeHandler(f.b.get()));
  EXPECT_FALSE(f.b->HasSubscriptions());
}

TEST(Events, EntriesGrowByDoublingAndAreReused) {
  Fixture f;
  for (int i = 0; i < 5; ++i) f.events->Subscribe(i, f.a.get());
  EXPECT_EQ(f.events->EntryCapacity(), 8u);
  EXPECT_TRUE(f.events->UnsubscribeHandler(f.a.get()));
  // Eight entries fit in the capacity of 8 only if the five freed ones are reused; 13 would not.
  for (int i = 0; i < 8; ++i) f.events->Subscribe(i, f.b.get());
  EXPECT_EQ(f.events->EntryCapacity(), 8u);
  f.events->Fire(3);
  EXPECT_EQ(f.log, (std::vector<std::string>{"B:3"}));
}

TEST(Events, AHandlerMayReleaseTheTableWhileItFires) {
  Fixture f;
  f.events->Subscribe(5, f.a.get());
  f.events->Subscribe(5, f.b.get());
  // Drops the fixture's reference in mid-firing, yet A must still be called afterwards.
  f.b->Action = [&] { f.events.reset(); };
  TEvents* raw = f.events.get();
  raw->Fire(5);
  EXPECT_EQ(f.log, (std::vector<std::string>{"B:5", "A:5"}));
}
