#include "player/kvQelSlideLoader2.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "PlayerTestSupport.h"
#include "app/AppTestSupport.h"
#include "common/LogCapture.h"
#include "common/ScopedHook.h"
#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "imaging/zuLoadCallBack.h"

using namespace qel;

namespace {

Ref<TDrawContainer> Item(int32_t index, double start, double finish, double in, double out) {
  Ref<TDrawContainer> c = MakeRef<TDrawContainer>();
  c->Index = index;
  c->Start = start;
  c->Finish = finish;
  c->EffectIn = in;
  c->EffectOut = out;
  return c;
}

// Slide 0 from 0 to 3000, slide 1 entering at 3000 through 1000 ms and leaving at 6000.
TEST(SlidesCache, CoversTimeWhereASlideIsWholeOrBothOfATransition) {
  Ref<TDrawContainer> a = Item(0, 0, 3000, 0, 1000), b = Item(1, 3000, 6000, 1000, 500);
  auto both = MakeRef<TSlidesCache>(), entering = MakeRef<TSlidesCache>(), leaving = MakeRef<TSlidesCache>();
  Ref<TDrawContainer> ab[] = {a, b};
  both->AddSlides(ab, 2, 2);
  entering->AddSlides(&b, 2, 1);
  leaving->AddSlides(&a, 2, 1);
  struct {
    double t;
    bool both, entering, leaving;
  } cases[] = {
      {0, true, false, true},        {3000, true, false, true},     {3000.5, true, false, false},
      {3500, true, false, false},    {4000, true, true, false},     {6000, true, true, false},
      {6200, false, false, false},   {-1, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TSlidesCache::CoversTime(both.get(), c.t), c.both) << c.t;
    EXPECT_EQ(TSlidesCache::CoversTime(entering.get(), c.t), c.entering) << c.t;
    EXPECT_EQ(TSlidesCache::CoversTime(leaving.get(), c.t), c.leaving) << c.t;
  }
  EXPECT_FALSE(TSlidesCache::CoversTime(nullptr, 100));
}

TEST(SlidesCache, HoldsAtMostThreeAndMovesItsItems) {
  Ref<TDrawContainer> items[] = {Item(0, 0, 1, 0, 0), nullptr, Item(2, 2, 3, 0, 0), Item(3, 3, 4, 0, 0)};
  auto set = MakeRef<TSlidesCache>();
  // Only up to the high index, nil ones left out.
  set->AddSlides(items, 2, 4);
  ASSERT_EQ(TSlidesCache::GetCount(set.get()), 2);
  EXPECT_EQ(TSlidesCache::GetItem(set.get(), 1)->Index, 2);
  EXPECT_EQ(TSlidesCache::GetItem(set.get(), 2), nullptr);
  EXPECT_EQ(TSlidesCache::GetItem(nullptr, 0), nullptr);
  EXPECT_EQ(TSlidesCache::GetCount(nullptr), 0);
  EXPECT_EQ(items[0]->RefCount(), 2);
  EXPECT_THROW(set->AddSlides(items, 3, 4), EAssertionFailed);

  auto engine = MakeRef<TSlidesCache>();
  engine->CopyFrom(*set);
  EXPECT_EQ(items[0]->RefCount(), 3);
  engine->TakeFrom(*set);
  EXPECT_EQ(TSlidesCache::GetCount(set.get()), 0);
  EXPECT_EQ(TSlidesCache::GetCount(engine.get()), 2);
  EXPECT_EQ(items[0]->RefCount(), 2);
  engine->ReleaseAll();
  EXPECT_EQ(items[0]->RefCount(), 1);
}

// ---- the loader ---------------------------------------------------------------------------------

class TBrokenBox : public TQelObject {
  QEL_CLASS(TBrokenBox, TQelObject)

 public:
  using TQelObject::TQelObject;
  void ReadParams() override { throw std::runtime_error("broken picture"); }
};
TQelObject* MakeBrokenBox(TQelObject* parent, TQelObjectProps& props) {
  return TQelObject::Create<TBrokenBox>(parent, props);
}

// A loader over a show of five 3 s slides in a 640 x 360 view, on a running application whose
// messages the test processes itself.
class SlideLoaderThreaded : public testing::Test {
 protected:
  void TearDown() override {
    StopLoader();
    app->ProcessAllMessages();
    loader.reset();
  }

  // Before the test's hooks go back: the worker may be reading them.
  void StopLoader() {
    if (!loader) return;
    loader->Stop();
    loader->WaitFor();
  }

  void Open(const std::string& text, TSlidePreparedEvent prepared = {}) {
    show = std::make_unique<playertest::TestShow>(text);
    controller->SetViewRect({0, 0, 640, 360});
    loader = MakeRef<TQelSlideLoader>(show->source.get(), controller.get(), nullptr, std::move(prepared),
                                      [this](TSlidesCache* set) { Delivered(set); }, 0.0, 3);
  }

  void Delivered(TSlidesCache* set) {
    EXPECT_EQ(set->Owner, loader.get());
    std::vector<int> indexes;
    for (int32_t i = 0; i < set->Count; i++) indexes.push_back(set->Items[i]->Index);
    sets.push_back(indexes);
    last = MakeRef<TSlidesCache>();
    last->TakeFrom(*set);
  }

  // Processes messages until the condition holds; false after 10 s.
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; i++) {
      app->ProcessAllMessages();
      if (done()) return true;
      app->WaitForMessage(10);
    }
    return false;
  }

  // Waits without processing messages; false after 10 s.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; i++) {
      if (done()) return true;
      SysSleep(10);
    }
    return false;
  }

  apptest::AppHolder app;
  std::unique_ptr<playertest::TestShow> show;
  Ref<TQelDrawController> controller = MakeRef<TQelDrawController>(nullptr);
  Ref<TQelSlideLoader> loader;
  std::vector<std::vector<int>> sets;
  Ref<TSlidesCache> last;
};

TEST_F(SlideLoaderThreaded, SnapshotsArriveInProductionOrderOnceEach) {
  std::atomic<int> prepared{0};
  Open(playertest::SolidShowText(5), [&](TSlideCache*, TDrawContainer*) { prepared++; });
  // The three slides of the window are made before the UI thread looks: one message for all.
  ASSERT_TRUE(WaitUntil([&] { return loader->PendingCount() == 3; }));
  EXPECT_EQ(GetPostman()->PendingCount(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return sets.size() >= 3; }));
  EXPECT_EQ(sets, (std::vector<std::vector<int>>{{0}, {0, 1}, {0, 1, 2}}));
  EXPECT_EQ(prepared.load(), 3);
  EXPECT_EQ(loader->KeepCount, 3);
  EXPECT_EQ(loader->PendingCount(), 0);

  // Later the window follows the show time: slide 0 goes, slide 3 comes.
  sets.clear();
  loader->SetShowTime(3500);
  ASSERT_TRUE(PumpUntil([&] { return !sets.empty() && sets.back() == std::vector<int>{1, 2, 3}; }));
  EXPECT_EQ(sets, (std::vector<std::vector<int>>{{1, 2}, {1, 2, 3}}));
  ASSERT_EQ(TSlidesCache::GetCount(last.get()), 3);
  EXPECT_TRUE(TSlidesCache::CoversTime(last.get(), 3500));
  EXPECT_NE(last->Items[0]->Slide, nullptr);
  // Every item reads the show time the engine writes.
  EXPECT_EQ(last->Items[0]->Timing->GetValue(), 3500);
}

// The first slide is awaited on an empty screen: it is prepared without giving the processor
// away for playback, the slides after it as a playing show's background work.
TEST_F(SlideLoaderThreaded, OnlyTheFirstSlideIsPreparedAsUrgentWork) {
  SetLoadYieldMode(2);
  std::mutex m;
  std::vector<std::pair<int, bool>> prepared;
  Open(playertest::SolidShowText(5), [&](TSlideCache*, TDrawContainer* item) {
    std::lock_guard<std::mutex> g(m);
    prepared.emplace_back(item->Index, LoadIsUrgent());
  });
  ASSERT_TRUE(WaitUntil([&] { return loader->PendingCount() == 3; }));
  StopLoader();
  SetLoadYieldMode(0);
  EXPECT_EQ(prepared, (std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, false}}));
}

TEST_F(SlideLoaderThreaded, FailuresOnTheWorkerAreLoggedAndTheSlidesStillCome) {
  qeltest::LogCapture log;
  qeltest::ScopedHook<TObjectMaker> boxes{ObjectMakers[qot_Box], &MakeBrokenBox};
  std::string text = playertest::SolidShowText(3);
  text.insert(text.find("[Slide3]"), "object Container: Root\n  object b: Box\n  end\nend\n");
  // The preparation of the third slide fails too.
  Open(text, [](TSlideCache*, TDrawContainer* item) {
    if (item->Index == 2) throw std::runtime_error("no texture");
  });
  ASSERT_TRUE(PumpUntil([&] { return !sets.empty() && sets.back().size() == 3; }));
  EXPECT_EQ(sets.back(), (std::vector<int>{0, 1, 2}));
  EXPECT_NE(last->Items[0]->Slide, nullptr);
  EXPECT_EQ(last->Items[1]->Slide, nullptr);  // shown as a missing slide
  EXPECT_EQ(last->Items[1]->Start, 3000);
  EXPECT_NE(last->Items[2]->Slide, nullptr);
  EXPECT_EQ(log.Count(u"TSlideProducer.ProduceSlide 1"), 1);
  EXPECT_EQ(log.Count(u"TQelSlideLoader.OnSlidePrepared"), 1);
  StopLoader();
}

TEST_F(SlideLoaderThreaded, RenderSizeFollowsTheViewWithAFloor) {
  Open(playertest::SolidShowText(2));
  StopLoader();
  TSlideProducer& producer = *loader->Producer;
  EXPECT_EQ(producer.ViewSize.X, 640);
  EXPECT_EQ(producer.ViewSize.Y, 360);
  struct {
    TRect view;
    bool cover;
    TPoint size;
  } cases[] = {
      {{0, 0, 4, 3}, false, {10, 10}},
      {{0, 0, 0, 0}, false, {10, 10}},
      {{100, 50, 900, 500}, false, {800, 450}},
      // Only the cover switch changes: the view is set again.
      {{100, 50, 900, 500}, true, {800, 450}},
  };
  for (const auto& c : cases) {
    controller->SetViewRect(c.view);
    loader->SetCoverMode(c.cover);
    loader->UpdateRenderSize();
    EXPECT_EQ(producer.ViewSize.X, c.size.X);
    EXPECT_EQ(producer.ViewSize.Y, c.size.Y);
    EXPECT_EQ(producer.CoverMode, c.cover);
  }
  EXPECT_THROW(MakeRef<TQelSlideLoader>(show->source.get(), nullptr, nullptr, nullptr,
                                        [](TSlidesCache*) {}, 0.0, 3),
               EAssertionFailed);
}

}  // namespace
