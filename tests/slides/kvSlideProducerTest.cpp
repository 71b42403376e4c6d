#include "slides/kvSlideProducer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

class TFrameBox : public TQelObject {
  QEL_CLASS(TFrameBox, TQelObject)

 public:
  using TQelObject::TQelObject;
  void ReadParams() override {
    inherited::ReadParams();
    SetSize(float(TIniItem::GetFloat(Props->FindKey(u"W"), 0)), float(TIniItem::GetFloat(Props->FindKey(u"H"), 0)));
  }
};
TQelObject* MakeFrameBox(TQelObject* parent, TQelObjectProps& props) { return TQelObject::Create<TFrameBox>(parent, props); }

// Five slides of 2 s each; every slide holds a 1920 x 1080 box fitted or covering.
std::string FiveSlides() {
  std::string text = "[Main]\n[Times]\nopt_slidescount=5\n";
  for (int i = 1; i <= 5; i++) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 2000) + "\n";
  for (int i = 1; i <= 5; i++)
    text += "[Slide" + std::to_string(i) + "]\nobject Container: Root\n  object b: Box\n    W=1920\n    H=1080\n" +
            (i == 2 ? "    FitMode=Cover\n    W=1000\n" : "") + "  end\nend\n";
  text += "[dialog_1_]\n[dialog_2_]\nhelp=1\nDialogPause=0\n[dialog_3_]\nhelp=1\n[dialog_5_]\nhelp=1\n"
          "[dialog_7_]\n[dialog_x]\n";
  return text;
}

// A look at the view size well over the cache's 100 ms ago. Not 0: the tick count starts at 0
// with the process, and a fast test reaches its check within 100 ms of that.
int64_t LongAgo() { return GetTickCount64Ms() - 1000; }

class ProducerTest : public testing::Test {
 protected:
  ProducerTest() {
    description = qeltest::ParseIni(FiveSlides());
    IniWriteString(description.get(), u"Main", u"opt_customdialogscount", u"2");
    IniWriteString(description.get(), u"Main", u"custom_dialog2", u"Tour");
    source = MakeRef<TQelSource>(accessor.get(), description.get());
    producer = MakeRef<TSlideProducer>(source, nullptr, nullptr);
    producer->CurrentTiming = MakeRef<TTiming>();
  }

  Ref<TRealFileSource> files = MakeRef<TRealFileSource>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TIniFile> description;
  Ref<TQelSource> source;
  Ref<TSlideProducer> producer;
  qeltest::ScopedHook<TObjectMaker> boxes{ObjectMakers[qot_Box], &MakeFrameBox};
};

TEST_F(ProducerTest, SlideRectanglesInWindows) {
  struct {
    TPoint window;
    bool cover;
    TRect rect;
  } cases[] = {
      {{1000, 1000}, false, {0, 219, 1000, 781}},
      {{1000, 1000}, true, {-389, 0, 1389, 1000}},
      {{1920, 1080}, false, {0, 0, 1920, 1080}},
      {{800, 300}, false, {133, 0, 667, 300}},
      // Without a height the aspect is 4:3, and nothing is visible.
      {{400, 0}, false, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    producer->SetViewSize(c.window, 100, 100, c.cover);
    const TRect r = producer->GetSlideRect(c.window);
    EXPECT_EQ(r.Left, c.rect.Left) << c.window.X << "x" << c.window.Y << " " << c.cover;
    EXPECT_EQ(r.Top, c.rect.Top) << c.window.X << "x" << c.window.Y;
    EXPECT_EQ(r.Right, c.rect.Right) << c.window.X << "x" << c.window.Y;
    EXPECT_EQ(r.Bottom, c.rect.Bottom) << c.window.X << "x" << c.window.Y;
  }
  producer->SetViewSize({1000, 1000}, 100, 100, false);
  EXPECT_EQ(producer->SlideSize.X, 1000);
  EXPECT_EQ(producer->SlideSize.Y, 562);
  EXPECT_EQ(producer->Host->GetSlideAreaSize().Y, 562);
  // A slide that would be under 32 units wide is built at a stand-in size.
  producer->SetViewSize({20, 20}, 100, 100, false);
  TFloatPoint size;
  EXPECT_FALSE(producer->LayoutSlideSize(size));
  EXPECT_FLOAT_EQ(size.X, 32);
}

// The 1920 x 1080 design in a 1000 x 562 slide: the fitted box shrinks to it, the covering one
// (1000 x 1080) fills its width.
TEST_F(ProducerTest, DesignLaidOutInTheView) {
  producer->SetViewSize({1000, 1000}, 100, 100, false);
  Ref<TDrawContainer> first = producer->ProduceSlide(0);
  ASSERT_NE(first->Slide, nullptr);
  first->SetTime(0);
  TQelObject* box = first->Slide->GetChild(0);
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(first->Slide->Size.X, 1000);
  EXPECT_NEAR(box->Transform.U.X, 562.0 / 1080, 1e-6);  // fitted by height
  EXPECT_NEAR(box->Transform.Origin.X, 500, 1e-3);
  Ref<TDrawContainer> second = producer->ProduceSlide(1);
  second->SetTime(2000);
  EXPECT_NEAR(second->Slide->GetChild(0)->Transform.U.X, 1.0, 1e-6);
  EXPECT_EQ(second->Slide->BeginTime, 2000);
  ASSERT_NE(second->Transition, nullptr);
}

TEST_F(ProducerTest, PassesWrapAndAddTheShowLength) {
  producer->SetViewSize({640, 360}, 100, 100, false);
  Ref<TDrawContainer> c = producer->ProduceSlide(7);
  EXPECT_EQ(c->Index, 7);
  EXPECT_EQ(c->LoopOffset, 10000);
  EXPECT_EQ(c->Start, 14000);
  ASSERT_NE(c->Slide, nullptr);
  EXPECT_EQ(c->Slide->SlideIndex, 2);
  EXPECT_EQ(c->Slide->SlideNumber, 1);  // the pass
  Ref<TDrawContainer> blank = producer->ProduceSlide(-1);
  ASSERT_NE(blank->Slide, nullptr);
  EXPECT_EQ(blank->Slide->BeginTime, -1073741823);
  producer->CurrentTiming = nullptr;
  EXPECT_THROW(producer->ProduceSlide(0), EAssertionFailed);
}

TEST_F(ProducerTest, DialogsAndEffectSlides) {
  producer->SetViewSize({640, 360}, 100, 100, false);
  // "help": the first numbered section marked as help, stopping at the first gap.
  EXPECT_EQ(producer->FindDialogSection(u"help"), TIniList::FindSection(description.get(), u"dialog_2_"));
  EXPECT_EQ(producer->FindDialogSection(u"tour"), TIniList::FindSection(description.get(), u"dialog_2_"));
  EXPECT_EQ(producer->FindDialogSection(u"x"), TIniList::FindSection(description.get(), u"dialog_x"));
  EXPECT_EQ(producer->FindDialogSection(u"none"), nullptr);
  Ref<TQelDialog> help = producer->CreateDialog(u"help");
  ASSERT_NE(help, nullptr);
  EXPECT_FALSE(help->Pause);
  EXPECT_EQ(help->EndTime, 0);
  EXPECT_EQ(producer->CreateDialog(u"none"), nullptr);

  Ref<TIniFile> effect = qeltest::ParseIni("[E]\nCustomEffTime=1500\n");
  Ref<TQelSlide> a = producer->CreateEffectSlide(TIniList::FindSection(effect.get(), u"E"));
  Ref<TQelSlide> b = producer->CreateEffectSlide(TIniList::FindSection(effect.get(), u"E"));
  EXPECT_EQ(a->EndTime, 1500);
  EXPECT_EQ(b->SlideNumber, a->SlideNumber + 1);
  EXPECT_EQ(producer->CreateEffectSlide(nullptr), nullptr);
}

TEST_F(ProducerTest, CacheKeepsAWindowOfThree) {
  producer->SetViewSize({640, 360}, 100, 100, false);
  Ref<TSlideCache> cache = MakeRef<TSlideCache>(producer, 5);
  EXPECT_EQ(cache->WindowSize, 3);
  std::vector<int32_t> added;
  cache->OnAdd = [&](TSlideCache*, TDrawContainer* c) { added.push_back(c->Index); };
  auto indexes = [&] {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < cache->Count; i++) v.push_back(cache->Items[i]->Index);
    return v;
  };
  // One slide per step.
  EXPECT_TRUE(cache->Update(100));
  EXPECT_EQ(indexes(), (std::vector<int32_t>{0}));
  while (cache->Update(100)) {
  }
  EXPECT_EQ(indexes(), (std::vector<int32_t>{0, 1, 2}));
  // Moving on evicts the slide left behind and adds the next.
  EXPECT_TRUE(cache->Update(4500));
  EXPECT_EQ(indexes(), (std::vector<int32_t>{2, 3}));
  while (cache->Update(4500)) {
  }
  EXPECT_EQ(indexes(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(added, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // A lone item is never evicted.
  Ref<TSlideCache> single = MakeRef<TSlideCache>(producer, 0);
  single->Update(100);
  single->Update(6500);
  EXPECT_EQ(single->Count, 2);
  EXPECT_EQ(single->Items[0]->Index, 0);
}

// The slide shown at the asked time is built and handed on before any slide around it is built,
// at the start and when a new view size makes every slide stale: whoever waits for the first
// picture waits for one slide only.
TEST_F(ProducerTest, TheCurrentSlideIsPostedBeforeItsNeighboursAreBuilt) {
  producer->SetViewSize({640, 360}, 100, 100, false);
  Ref<TSlideCache> cache = MakeRef<TSlideCache>(producer, 3);
  std::vector<std::string> steps;
  cache->OnAdd = [&](TSlideCache*, TDrawContainer* c) { steps.push_back("build " + std::to_string(c->Index)); };
  cache->OnListChanged = [&](TSlideCache*, Ref<TDrawContainer>* items, int32_t count) {
    std::string line = "post";
    for (int32_t i = 0; i < count; i++) line += " " + std::to_string(items[i]->Index);
    steps.push_back(line);
  };
  while (cache->Update(2500)) {
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"build 1", "post 1", "build 2", "post 1 2", "build 3", "post 1 2 3"}));

  steps.clear();
  producer->SetViewSize({1280, 720}, 100, 100, false);
  cache->LastCheckTick = LongAgo();
  while (cache->Update(2500)) {
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"build 1", "post 1 2 3", "build 2", "post 1 2 3", "build 3", "post 1 2 3"}));
}

// Only a repeating show plays a later pass: a show that stops or closes at its end keeps no slide
// past its last, also once the clock has run past the end, and a one-slide show builds one.
TEST_F(ProducerTest, CacheOfAShowThatEndsKeepsNothingPastItsLastSlide) {
  const struct {
    const char16_t* Mode;
    double Time;
    std::vector<int32_t> Kept;
  } cases[] = {
      {u"repeat", 7000, {3, 4, 5}}, {u"repeat", 9000, {4, 5, 6}}, {u"stop", 7000, {3, 4}},
      {u"stop", 9000, {4}},         {u"close", 9000, {4}},        {u"stop", 25000, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UToUtf8(c.Mode) + " at " + std::to_string(c.Time));
    IniWriteString(description.get(), u"Main", u"opt_repeat", c.Mode);
    Ref<TSlideProducer> own = MakeRef<TSlideProducer>(MakeRef<TQelSource>(accessor.get(), description.get()), nullptr, nullptr);
    own->CurrentTiming = MakeRef<TTiming>();
    own->SetViewSize({640, 360}, 100, 100, false);
    Ref<TSlideCache> cache = MakeRef<TSlideCache>(own, 3);
    std::vector<int32_t> added;
    cache->OnAdd = [&](TSlideCache*, TDrawContainer* item) { added.push_back(item->Index); };
    while (cache->Update(c.Time)) {
    }
    EXPECT_EQ(added, c.Kept);
  }
  Ref<TIniFile> one = qeltest::ParseIni("[Main]\nopt_repeat=stop\n[Times]\nopt_slidescount=1\nopt_synchpos1=4000\n[Slide1]\n");
  Ref<TSlideProducer> own = MakeRef<TSlideProducer>(MakeRef<TQelSource>(accessor.get(), one.get()), nullptr, nullptr);
  own->CurrentTiming = MakeRef<TTiming>();
  own->SetViewSize({640, 360}, 100, 100, false);
  Ref<TSlideCache> cache = MakeRef<TSlideCache>(own, 3);
  int32_t built = 0;
  cache->OnAdd = [&](TSlideCache*, TDrawContainer*) { ++built; };
  for (double t : {0.0, 1000.0, 3999.0, 4000.0, 4001.0})
    while (cache->Update(t)) {
    }
  EXPECT_EQ(built, 1);
  EXPECT_EQ(cache->Count, 1);
}

// A slide whose build ended after its owner asked to stop is dropped: the owner, which may be gone
// by then, hears of neither the slide nor a change, whether the slide was new or built again for a
// new view size.
TEST_F(ProducerTest, ASlideBuiltAfterTheStopRequestIsDropped) {
  producer->SetViewSize({640, 360}, 100, 100, false);
  Ref<TSlideCache> cache = MakeRef<TSlideCache>(producer, 3);
  bool stop = false;
  int added = 0, changes = 0;
  cache->StopRequested = [&] { return stop; };
  cache->OnAdd = [&](TSlideCache*, TDrawContainer*) { ++added; };
  cache->OnListChanged = [&](TSlideCache*, Ref<TDrawContainer>*, int32_t) { ++changes; };

  stop = true;
  EXPECT_FALSE(cache->Update(100));
  EXPECT_EQ(cache->Count, 0);
  EXPECT_EQ(added + changes, 0);

  stop = false;
  while (cache->Update(100)) {
  }
  ASSERT_EQ(cache->Count, 3);
  const TDrawContainer* first = cache->Items[0].get();
  added = changes = 0;
  producer->SetViewSize({320, 180}, 100, 100, false);
  stop = true;
  EXPECT_FALSE(cache->Update(100));
  EXPECT_EQ(cache->Items[0].get(), first);
  EXPECT_EQ(added + changes, 0);
}

}  // namespace

namespace {

// A new view size makes the cached slides stale: each is built again in place at the new size,
// the owner hearing of each one; slides of the current size stay. The cache looks again only
// 100 ms after its last replacement.
TEST_F(ProducerTest, ACacheRebuildsItsSlidesForANewViewSize) {
  producer->SetViewSize({640, 360}, 100, 100, false);
  Ref<TSlideCache> cache = MakeRef<TSlideCache>(producer, 3);
  while (cache->Update(100)) {
  }
  ASSERT_EQ(cache->Count, 3);
  std::vector<TDrawContainer*> added;
  int changes = 0;
  cache->OnAdd = [&](TSlideCache*, TDrawContainer* c) { added.push_back(c); };
  cache->OnListChanged = [&](TSlideCache*, Ref<TDrawContainer>*, int32_t) { ++changes; };
  const TDrawContainer* before[3] = {cache->Items[0].get(), cache->Items[1].get(), cache->Items[2].get()};
  cache->LastCheckTick = LongAgo();
  EXPECT_FALSE(cache->Update(100));
  EXPECT_TRUE(added.empty());

  producer->SetViewSize({1280, 720}, 100, 100, false);
  // Not yet: the last look was just now.
  cache->LastCheckTick = GetTickCount64Ms() + 1000000;
  EXPECT_FALSE(cache->Update(100));
  EXPECT_EQ(cache->Items[0].get(), before[0]);
  cache->LastCheckTick = LongAgo();
  EXPECT_TRUE(cache->Update(100));
  ASSERT_EQ(cache->Count, 3);
  EXPECT_EQ(changes, 3);
  ASSERT_EQ(added.size(), 3u);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_NE(cache->Items[i].get(), before[i]) << i;
    EXPECT_EQ(cache->Items[i].get(), added[size_t(i)]) << i;
    EXPECT_EQ(cache->Items[i]->Index, i) << i;
    EXPECT_EQ(cache->Items[i]->SlideSize, (TFloatPoint{1280, 720})) << i;
    EXPECT_EQ(cache->Items[i]->Slide->Size, (TFloatPoint{1280, 720})) << i;
  }
  // All current now: nothing more to build.
  cache->LastCheckTick = LongAgo();
  EXPECT_FALSE(cache->Update(100));
  EXPECT_EQ(added.size(), 3u);
}

}  // namespace
