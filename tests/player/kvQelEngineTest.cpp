// The engine headless: a recording painter in place of the GPU, a music recorder whose clock the
// test moves, the real slide loader on its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestSupport.h"
#include "app/AppTestSupport.h"
#include "common/ScopedHook.h"
#include "player/kvQelEngine2.h"
#include "slides/kvQelButton.h"
#include "qelmix/ShowMusicRecorder.h"

namespace {

using namespace qel;

struct TEngineEvents {
  std::vector<std::tuple<int32_t, int32_t, bool>> Positions;
  std::vector<std::pair<int32_t, std::string>> Actions;
  std::vector<TActionTrigger> Triggers;
  std::vector<int32_t> Window;
  int Opened = 0;
  int Redraws = 0;
  void OnPosition(TCustomQelEngine*, int32_t p, int32_t d, bool ended) { Positions.emplace_back(p, d, ended); }
  void OnEvent(TCustomQelEngine*, TQelEventData* data) {
    if (data->Kind == kEngineOpened) ++Opened;
    if (data->Kind == kEngineWindow) Window = data->Params;
    if (data->Kind == kEngineAction) {
      auto* text = As<TStrValue>(data->Obj.get());
      Actions.emplace_back(data->Param(0), text ? UToUtf8(text->Value) : "");
      Triggers.push_back(TActionTrigger(data->Param(2)));
    }
  }
  void OnNeedRedraw(TRefObject*) { ++Redraws; }
  int Ended() const {
    return int(std::count_if(Positions.begin(), Positions.end(), [](auto& p) { return std::get<2>(p); }));
  }
};

// Slides of 3 s with solid backgrounds; extra[i] is appended to slide i's section.
std::string ShowText(int slides, const std::string& main, const std::vector<std::string>& extra = {}) {
  std::string text = "[Main]\nopt_scr_width=640\nopt_scr_height=360\n" + main + "[Times]\nopt_slidescount=" +
                     std::to_string(slides) + "\n";
  for (int i = 1; i <= slides; i++) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 3000) + "\n";
  for (int i = 1; i <= slides; i++) {
    text += "[Slide" + std::to_string(i) + "]\nbstyle=1\nbcolor=" + std::to_string(i * 40) + "\n";
    if (size_t(i - 1) < extra.size()) text += extra[size_t(i - 1)];
  }
  return text;
}

class EngineThreaded : public ::testing::Test {
 protected:
  void Open(const std::string& text, double start = 0) {
    show = std::make_unique<playertest::TestShow>(text);
    // No screen here: the clock must not wait for one.
    show->source->PauseWhenInactive = false;
    recorder = MakeRef<qelmix::TRecordingPlayer>();
    qelmix::CurrentRecorder() = recorder.get();
    engine = MakeRef<TQelEngine>(app.get(), nullptr, true, 0);
    engine->ManualMusicSteps = true;
    engine->DrawController->Painter = &painter;
    engine->DrawController->SetViewRect({0, 0, 640, 360});
    engine->OnPosition = TEnginePositionProc::Method<&TEngineEvents::OnPosition>(&events);
    engine->OnEvent = TEngineEventProc::Method<&TEngineEvents::OnEvent>(&events);
    engine->OnNeedRedraw = TNotifyMethod::Method<&TEngineEvents::OnNeedRedraw>(&events);
    engine->EngineOpen(show->source, start);
    engine->SetPause(false);
  }

  // Stopping the engine only hands its loader to the kill thread, which may still be waiting for
  // the worker's last slide: a hook the worker reads must outlive the worker itself.
  void StopWithTheLoader() {
    const Ref<TQelSlideLoader> loader = engine->SlideLoader;
    engine->StopAndWait();
    if (loader) loader->WaitFor();
  }
  void TearDown() override {
    if (engine) engine->StopAndWait();
    engine.reset();
    app->ProcessAllMessages();
    qelmix::CurrentRecorder() = nullptr;
  }

  void Frame(bool music = true) {
    if (music) engine->StepMusic();
    app->ProcessAllMessages();
    engine->MainLoop(false);
    app->ProcessAllMessages();
  }

  // Frames without moving the clock until the engine runs.
  bool RunWhenReady() {
    for (int i = 0; i < 5000 && !engine->Active; ++i) {
      Frame();
      if (!engine->Active) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (engine->Active) Frame();  // the music player takes the start
    return engine->Active;
  }

  // Moves the clock by ms per frame for n frames.
  void Play(double ms, int n) {
    for (int i = 0; i < n; ++i) {
      recorder->Now = recorder->Now.load() + ms;
      Frame();
    }
  }

  // Plays in steps until the engine's show time reaches t or the clock stops.
  void PlayTo(double t, double step = 16) {
    for (int i = 0; i < 100000 && engine->Active && engine->LoaderTime() < t; ++i) Play(step, 1);
  }

  // Freed last: the engine posts to it until it stops.
  apptest::AppHolder app;
  qeltest::ScopedHook<TPlayerFactoryFunc> factory{DefaultPlayerFactory, &qelmix::MakeCurrentRecorder};
  std::unique_ptr<playertest::TestShow> show;
  Ref<qelmix::TRecordingPlayer> recorder;
  Ref<TQelEngine> engine;
  playertest::TRecordingPainter painter;
  TEngineEvents events;
};

TEST_F(EngineThreaded, TheClockStartsOnlyOnceSlidesAndMusicAreReady) {
  Open(ShowText(3, ""));
  Frame(false);
  EXPECT_FALSE(engine->Active) << "no slides yet";
  // The slides arrive, but the music player has not taken its place: still waiting.
  for (int i = 0; i < 5000 && engine->Slides->Count < 3; ++i) {
    Frame(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(engine->Slides->Count, 3);
  Frame(false);
  EXPECT_FALSE(engine->Active) << "music not ready";
  ASSERT_TRUE(RunWhenReady());
  Play(16, 10);
  EXPECT_EQ(engine->LoaderTime(), 160);
  EXPECT_EQ(events.Opened, 1) << "the first drawn frame";
}

// The open asks the viewer for the show's window: its size and whether it has a border.
TEST_F(EngineThreaded, TheOpenAsksForTheShowsWindow) {
  const struct {
    std::string keys;
    int32_t mode;
  } cases[] = {{"opt_scr_full=0\nopt_withoutborder=0\n", 1}, {"opt_scr_full=0\n", 2}, {"opt_scr_full=2\n", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Open(ShowText(2, c.keys));
    app->ProcessAllMessages();
    EXPECT_EQ(events.Window, (std::vector<int32_t>{640, 360, c.mode}));
    TearDown();
  }
}

TEST_F(EngineThreaded, APauseBarrierHoldsExactlyAtTheSlideEndUntilReleased) {
  Open(ShowText(3, "", {"Pers_EndAction=pause\n"}));
  ASSERT_TRUE(RunWhenReady());
  PlayTo(3100);
  EXPECT_FALSE(engine->Active);
  EXPECT_TRUE(engine->HeldAtBarrier);
  EXPECT_EQ(engine->LoaderTime(), 3000);
  Play(16, 20);
  EXPECT_EQ(engine->LoaderTime(), 3000) << "held while the clock moves";
  // Released by the viewer: the same barrier is not found again.
  engine->HeldAtBarrier = false;
  ASSERT_TRUE(RunWhenReady());
  PlayTo(3200);
  EXPECT_TRUE(engine->Active);
  EXPECT_GE(engine->LoaderTime(), 3200);
}

TEST_F(EngineThreaded, ALoopBarrierJumpsBackByItsLength) {
  Open(ShowText(3, "", {"", "Pers_EndAction=loop\n"}));
  ASSERT_TRUE(RunWhenReady());
  PlayTo(6000 - 40, 40);
  ASSERT_EQ(engine->LoaderTime(), 5960);
  // The music clock stops at the barrier: the show time reaches it exactly and goes back 3000.
  Play(45, 1);
  EXPECT_FALSE(engine->Active);
  EXPECT_FALSE(engine->HeldAtBarrier);
  EXPECT_EQ(engine->LoaderTime(), 3000);
  ASSERT_TRUE(RunWhenReady());
  Play(40, 5);
  EXPECT_GT(engine->LoaderTime(), 3100);
  PlayTo(6100, 40);
  EXPECT_FALSE(engine->Active) << "looped again";
  // This time the smoothed clock overshot the barrier a little: the overshoot is kept.
  EXPECT_GE(engine->LoaderTime(), 3000);
  EXPECT_LT(engine->LoaderTime(), 3040);
}

TEST_F(EngineThreaded, ALoopOfNoLengthHoldsInsteadOfLooping) {
  // The transition into slide 2 lasts the whole slide: nothing is left to loop.
  const std::string main = "object TheEffect: AnEffect\n  time=3000\n  object f: dissolve\n    checked=1\n  end\nend\n";
  Open(ShowText(3, main, {"", "Pers_EndAction=loop\nobject TheEffect: AnEffect\n  ref=f\nend\n"}));
  ASSERT_TRUE(RunWhenReady());
  PlayTo(6100, 20);
  EXPECT_FALSE(engine->Active);
  EXPECT_TRUE(engine->HeldAtBarrier);
  EXPECT_EQ(engine->LoaderTime(), 6000);
}

TEST_F(EngineThreaded, StopModeReportsTheEndOnceAndRepeatNever) {
  for (const char* mode : {"stop", "repeat"}) {
    SCOPED_TRACE(mode);
    events = {};
    Open(ShowText(2, std::string("opt_repeat=") + mode + "\n"));
    ASSERT_TRUE(RunWhenReady());
    PlayTo(7000, 20);
    Play(20, 30);
    if (std::string(mode) == "stop") {
      EXPECT_EQ(events.Ended(), 1);
      EXPECT_EQ(events.Positions.back(), std::make_tuple(6000, 6000, true));
      EXPECT_EQ(engine->LoaderTime(), 6000);
    } else {
      EXPECT_EQ(events.Ended(), 0);
      EXPECT_GT(engine->LoaderTime(), 7000);
    }
    TearDown();
  }
}

// The music may run on before the engine's first reading (a few ms, more on a busy machine), which
// the engine keeps as its offset; at the show's end the music clock holds at the end, and the show
// must end there too instead of waiting short of it for ever.
TEST_F(EngineThreaded, AShowWhoseMusicRanAheadOfItsStartStillEnds) {
  Open(ShowText(2, "opt_repeat=stop\n"));
  // The engine asks for its start; the music takes it and starts before the engine looks again.
  auto musicReady = [&] { return engine->IsMusicReady(); };
  for (int i = 0; i < 5000 && !musicReady(); ++i) {
    Frame(false);
    engine->StepMusic();
    app->ProcessAllMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(musicReady());
  engine->MusicPlayer->SetPlaying(true);
  engine->StepMusic();
  recorder->Now = recorder->Now.load() + 250;
  for (int i = 0; i < 5000 && !engine->Active; ++i) {
    Frame(false);
    if (!engine->Active) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(engine->Active);
  ASSERT_EQ(engine->TimeBase, 250);
  PlayTo(7000, 20);
  Play(20, 30);
  EXPECT_EQ(events.Ended(), 1);
  EXPECT_EQ(engine->LoaderTime(), 6000);
}

// An ended show stays stopped: its clock is not started again for a frame only to be stopped by
// the next, which would play and pause its music every other frame.
TEST_F(EngineThreaded, AnEndedStopShowStaysInactive) {
  std::mutex linesLock;
  std::vector<std::string> lines;
  qeltest::ScopedHook<std::function<void(const UString&)>> log{EngineLog()->OutputProc, [&](const UString& line) {
    std::lock_guard hold(linesLock);
    lines.push_back(UToUtf8(line));
  }};
  Open(ShowText(2, "opt_repeat=stop\n"));
  ASSERT_TRUE(RunWhenReady());
  PlayTo(7000, 20);
  ASSERT_EQ(events.Ended(), 1);
  {
    std::lock_guard hold(linesLock);
    lines.clear();
  }
  int flips = 0;
  bool wasActive = engine->Active;
  for (int i = 0; i < 40; ++i) {
    Play(20, 1);
    if (engine->Active != wasActive) ++flips;
    wasActive = engine->Active;
  }
  EXPECT_EQ(flips, 0);
  EXPECT_FALSE(engine->Active);
  std::lock_guard hold(linesLock);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("SetActive(") != std::string::npos; }), 0)
      << "the log tells no start or stop after the end";
  EXPECT_EQ(events.Ended(), 1);
}

// Without the smoothing's overshoot (its first frames pass the clock through) the time only
// reaches the end, never passes it: that ends the show too.
TEST_F(EngineThreaded, AShortShowReportsItsEnd) {
  std::string text = ShowText(1, "opt_repeat=stop\n");
  text.replace(text.find("opt_synchpos1=3000"), 18, "opt_synchpos1=300");
  Open(text);
  ASSERT_TRUE(RunWhenReady());
  PlayTo(400, 20);
  Play(20, 5);
  EXPECT_EQ(events.Ended(), 1);
  EXPECT_FALSE(engine->Active);
  EXPECT_EQ(engine->LoaderTime(), 300);
}

class TThrowingBox : public TQelObject {
  QEL_CLASS(TThrowingBox, TQelObject)

 public:
  using TQelObject::TQelObject;
  void ReadParams() override { throw std::runtime_error("broken picture"); }
};
TQelObject* MakeThrowingBox(TQelObject* parent, TQelObjectProps& props) {
  return TQelObject::Create<TThrowingBox>(parent, props);
}

// A slide whose building fails on the loader's thread arrives without its slide: the clock
// still starts and runs through it.
TEST_F(EngineThreaded, ASlideThatFailsToBuildDoesNotHoldTheShow) {
  qeltest::ScopedHook<TObjectMaker> boxes{ObjectMakers[qot_Box], &MakeThrowingBox};
  Open(ShowText(3, "", {"", "object Container: Root\n  object b: Box\n    Size=10,10\n  end\nend\n"}));
  ASSERT_TRUE(RunWhenReady());
  PlayTo(4500, 40);
  EXPECT_TRUE(engine->Active);
  EXPECT_GE(engine->LoaderTime(), 4500);
  // The worker reads the hook: it ends before the hook goes back.
  StopWithTheLoader();
}

// A box whose building waits until the test lets it go: a slide that takes as long to build as
// the test wants, on the loader's worker.
struct TBuildHold {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Entered = false, Released = false;

  void Hold() {
    std::unique_lock lock(Lock);
    Entered = true;
    Changed.notify_all();
    Changed.wait(lock, [&] { return Released; });
  }
  bool WaitEntered() {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(30), [&] { return Entered; });
  }
  void Release() {
    std::lock_guard lock(Lock);
    Released = true;
    Changed.notify_all();
  }
};
TBuildHold* g_buildHold = nullptr;

class THeldBox : public TQelObject {
  QEL_CLASS(THeldBox, TQelObject)

 public:
  using TQelObject::TQelObject;
  void ReadParams() override {
    g_buildHold->Hold();
    TQelObject::ReadParams();
  }
};
TQelObject* MakeHeldBox(TQelObject* parent, TQelObjectProps& props) { return TQelObject::Create<THeldBox>(parent, props); }

// An engine closed while its loader's worker still builds a slide: the engine gives the worker a
// second and goes, and the worker, let go after that, must call nothing of it; the loader it
// leaves behind is freed once the worker ends.
TEST_F(EngineThreaded, AnEngineClosedDuringASlowSlideBuildIsLeftAloneByTheWorker) {
  static TBuildHold hold;
  hold.Entered = hold.Released = false;
  g_buildHold = &hold;
  qeltest::ScopedHook<TObjectMaker> boxes{ObjectMakers[qot_Box], &MakeHeldBox};
  const int32_t monitors = ActiveMonitorCount();
  Open(ShowText(2, "", {"object Container: Root\n  object b: Box\n    Size=10,10\n  end\nend\n"}));
  ASSERT_TRUE(hold.WaitEntered());
  engine->StopAndWait();
  // Returns once the kill thread has given up waiting for the worker.
  engine.reset();
  hold.Release();
  // The worker ends its build, then its loop; the loader goes with it.
  bool freed = false;
  for (int i = 0; i < 30000 && !freed; ++i) {
    freed = ActiveMonitorCount() == monitors;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(freed) << ActiveMonitorCount() - monitors << " monitors left";
}

// The clock starts once the slide shown now is ready, while the loader still builds the next
// one, as long as that one begins far enough ahead; a next slide due at once is waited for.
TEST_F(EngineThreaded, TheFirstSlideRunsWithoutWaitingForTheNextUnlessItIsDueSoon) {
  const struct {
    int32_t slideMs;
    bool startsWhileBuilding;
  } cases[] = {{3000, true}, {1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slideMs);
    static TBuildHold hold;
    hold.Entered = hold.Released = false;
    g_buildHold = &hold;
    qeltest::ScopedHook<TObjectMaker> boxes{ObjectMakers[qot_Box], &MakeHeldBox};
    std::string text = ShowText(3, "", {"", "object Container: Root\n  object b: Box\n    Size=10,10\n  end\nend\n"});
    for (int i = 1; i <= 3; i++) {
      const std::string key = "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 3000);
      text.replace(text.find(key), key.size(), "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * c.slideMs));
    }
    Open(text);
    ASSERT_TRUE(hold.WaitEntered());
    if (c.startsWhileBuilding) {
      EXPECT_TRUE(RunWhenReady());
      EXPECT_EQ(engine->Slides->Count, 1);
      EXPECT_EQ(engine->Slides->Items[0]->Index, 0);
      EXPECT_EQ(events.Opened, 1) << "the first slide drawn";
    } else {
      for (int i = 0; i < 200; ++i) Frame();
      EXPECT_FALSE(engine->Active) << "started without the slide due in " << c.slideMs << " ms";
    }
    hold.Release();
    ASSERT_TRUE(RunWhenReady());
    // The next slide follows into the running show.
    for (int i = 0; i < 5000 && engine->Slides->Count < 2; ++i) {
      Frame(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(engine->Slides->Count, 2);
    EXPECT_EQ(engine->Slides->Items[1]->Index, 1);
    PlayTo(c.slideMs + 500.0, 40);
    EXPECT_TRUE(engine->Active);
    // The worker reads the hook: it ends before the hook goes back.
    StopWithTheLoader();
    TearDown();
    events = TEngineEvents{};
  }
}

TEST_F(EngineThreaded, TheTimedActionFiresOnceAndAgainAfterASeekToItsStart) {
  Open(ShowText(3, "", {"", "Pers_RunApp=1\nRunAppFN=notes.txt\n"}));
  ASSERT_TRUE(RunWhenReady());
  PlayTo(4000);
  ASSERT_EQ(events.Actions, (std::vector<std::pair<int32_t, std::string>>{{10, "notes.txt"}}));
  engine->SetPositionAsync(3000);
  ASSERT_TRUE(RunWhenReady());
  PlayTo(3500);
  EXPECT_EQ(events.Actions.size(), 2u);
  engine->SetPositionAsync(3400);
  ASSERT_TRUE(RunWhenReady());
  PlayTo(3800);
  EXPECT_EQ(events.Actions.size(), 2u) << "a seek further into the slide does not fire it";
  EXPECT_EQ(events.Triggers, std::vector<TActionTrigger>(2, TActionTrigger::Timer)) << "nobody asked for them";
}

TEST_F(EngineThreaded, PositionsGoOutWhenTheTimeMovedMoreThan20Ms) {
  Open(ShowText(3, ""));
  ASSERT_TRUE(RunWhenReady());
  events.Positions.clear();
  Play(16, 20);
  ASSERT_EQ(events.Positions.size(), 10u) << "every second frame at 16 ms";
  for (size_t i = 1; i < events.Positions.size(); ++i)
    EXPECT_EQ(std::get<0>(events.Positions[i]) - std::get<0>(events.Positions[i - 1]), 32);
}

TEST_F(EngineThreaded, SeeksWhilePlayingAndWhilePaused) {
  Open(ShowText(3, ""));
  ASSERT_TRUE(RunWhenReady());
  Play(16, 10);
  // Positions measured before the seek and handled after it are dropped.
  engine->MainLoop(true);
  engine->SetPositionAsync(6500);
  EXPECT_FALSE(engine->Active);
  EXPECT_EQ(engine->LoaderTime(), 6500);
  events.Positions.clear();
  app->ProcessAllMessages();
  EXPECT_TRUE(events.Positions.empty());
  ASSERT_TRUE(RunWhenReady());
  Play(20, 5);
  EXPECT_EQ(engine->LoaderTime(), 6600);
  ASSERT_FALSE(events.Positions.empty());
  EXPECT_EQ(std::get<0>(events.Positions.front()), 6500);
  EXPECT_EQ(std::get<0>(events.Positions.back()), 6580);

  engine->SetPause(true);
  Frame();
  EXPECT_FALSE(engine->Active);
  const int redraws = events.Redraws;
  engine->SetPositionAsync(1500);
  EXPECT_TRUE(engine->Paused) << "a seek keeps the pause";
  EXPECT_EQ(events.Redraws, redraws + 1);
  for (int i = 0; i < 50; ++i) Play(20, 1);
  EXPECT_FALSE(engine->Active);
  EXPECT_EQ(engine->LoaderTime(), 1500);
}

// While paused, a set of slides that does not cover the show time is dropped: the frame keeps the
// old slides until a set that covers the new time arrives.
TEST_F(EngineThreaded, WhilePausedOnlyASetThatCoversTheTimeReplacesTheSlides) {
  Open(ShowText(6, ""));
  ASSERT_TRUE(RunWhenReady());
  engine->SetPause(true);
  Frame();
  auto indexes = [&] {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < engine->Slides->Count; ++i) v.push_back(engine->Slides->Items[i]->Index);
    return v;
  };
  const std::vector<int32_t> before = indexes();
  engine->SetPositionAsync(13500);
  bool covered = false;
  for (int i = 0; i < 5000 && !covered; ++i) {
    Frame();
    const std::vector<int32_t> now = indexes();
    covered = TSlidesCache::CoversTime(engine->Slides.get(), 13500);
    ASSERT_TRUE(covered || now == before) << "a set that does not cover the time was taken";
    if (!covered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(covered);
  EXPECT_FALSE(engine->Active);
}

TEST_F(EngineThreaded, ALostDeviceStopsTheClockAndTheFirstFrameIsSentAgain) {
  Open(ShowText(3, ""));
  ASSERT_TRUE(RunWhenReady());
  Play(16, 3);
  EXPECT_EQ(events.Opened, 1);
  engine->DrawController->OnScreenEvent(nullptr, 1, 0);
  Play(16, 1);
  EXPECT_FALSE(engine->Active) << "stopped by the recovery";
  ASSERT_TRUE(RunWhenReady());
  Play(16, 2);
  EXPECT_EQ(events.Opened, 2);
}

// Help and dialogs live on the overlay: a help request opens the show's help dialog, which holds
// the clock while it is open; moving to another slide closes it; a close request with no dialog
// open reaches the main form as its action.
TEST_F(EngineThreaded, TheHelpDialogHoldsTheShowUntilItClosesAndSlideMovesCloseIt) {
  Open(ShowText(3, "opt_customdialogscount=1\ncustom_dialog1=quiz\n") +
       "[dialog_2_]\nhelp=1\n[dialog_1_]\nDialogPause=0\n");
  ASSERT_TRUE(RunWhenReady());
  ASSERT_TRUE(engine->Overlay);
  engine->EventList()->ThreadEventPost(kEngineHelp, nullptr);
  Frame();
  ASSERT_TRUE(engine->IsDialogShown());
  EXPECT_EQ(engine->Overlay->LastDialog()->DialogName, u"help");
  EXPECT_FALSE(engine->Active) << "a pausing dialog holds the clock";
  const double held = engine->LoaderTime();
  Play(16, 5);
  EXPECT_EQ(engine->LoaderTime(), held);

  // A custom dialog that does not pause opens over it; the next slide closes only the help.
  engine->ExecuteAction(kActOpenDialog, 0, u"quiz");
  ASSERT_EQ(engine->Overlay->Dialogs.size(), 2u);
  engine->ExecuteAction(kActNextSlide, 0, u"");
  EXPECT_TRUE(engine->Overlay->Closing);
  EXPECT_EQ(engine->Overlay->CurrentDialog, 0);
  app->ProcessAllMessages();
  ASSERT_EQ(events.Actions.size(), 1u);
  EXPECT_EQ(events.Actions[0].first, kActNextSlide);
  EXPECT_EQ(events.Triggers[0], TActionTrigger::Person);

  // Closing while a dialog is open stays on the overlay; with none it is the main form's.
  engine->Overlay->RemoveDialog(0);
  engine->ExecuteAction(kActCloseDialog, 0, u"");
  EXPECT_TRUE(engine->Overlay->Closing);
  engine->Overlay->RemoveDialog(-1);
  engine->ExecuteAction(kActCloseDialog, 0, u"");
  app->ProcessAllMessages();
  ASSERT_EQ(events.Actions.size(), 2u);
  EXPECT_EQ(events.Actions[1].first, kActCloseDialog);
  ASSERT_TRUE(RunWhenReady()) << "no dialog holds the clock any more";

  // Without a drawer there is nothing to capture.
  engine->EventList()->ThreadEventPost(kEngineCapture, nullptr);
  Frame();
  EXPECT_FALSE(engine->Overlay->HidePanelImages);
}

// A button that slides across the first slide's middle, from the left third to the right third
// over the slide's 3 s, and a help dialog that holds the show.
std::string MovingButtonShow() {
  return ShowText(3, "",
                  {"object Container: Root\n  object b: Button\n    Action=nextslide\n"
                   "    Theme=CustomBtn:{None:{FillColor:{FillType:0,Color1:\"FFFFFFFF\"}},"
                   "Hot:{FillColor:{FillType:0,Color1:\"FF00FFFF\"}}}\n"
                   "    object kp: KeyPoint\n      Time=0\n      grps=6\n      Position=-70,0\n      ScaleX=15\n"
                   "      ScaleY=15\n    end\n"
                   "    object kp: KeyPoint\n      Time=3000\n      grps=6\n      Position=70,0\n      ScaleX=15\n"
                   "      ScaleY=15\n    end\n  end\nend\n"}) +
         "[dialog_1_]\nhelp=1\n";
}

TQelButton* ButtonIn(TQelObject* object) {
  if (auto* b = As<TQelButton>(object)) return b;
  for (TQelObject* child : object->Children)
    if (TQelButton* b = ButtonIn(child)) return b;
  return nullptr;
}

TQelButton* FirstButton(TQelEngine& engine) {
  for (int32_t i = 0; i < engine.Slides->Count; ++i)
    if (TDrawContainer* item = engine.Slides->Items[i].get(); item->Index == 0 && item->Slide)
      return ButtonIn(item->Slide.get());
  return nullptr;
}

// The pointer rests in the middle of the view while the button passes under it: the frames alone
// give the button its hover look and take it away again.
TEST_F(EngineThreaded, AButtonMovingUnderAPointerAtRestTakesAndLeavesItsHoverLook) {
  Open(MovingButtonShow());
  ASSERT_TRUE(RunWhenReady());
  TQelButton* button = FirstButton(*engine);
  ASSERT_TRUE(button);
  EXPECT_FALSE(engine->PointerEvent({0, 320, 180, 0, kMouseMove}));
  EXPECT_EQ(button->State, bs_Normal) << "the button starts to the left of the pointer";
  PlayTo(1500);
  EXPECT_EQ(button->State, bs_Hover) << "under the pointer at " << engine->LoaderTime();
  EXPECT_TRUE(engine->PointerOverClickable);
  PlayTo(2600);
  EXPECT_EQ(button->State, bs_Normal) << "passed on at " << engine->LoaderTime();
  EXPECT_FALSE(engine->PointerOverClickable);
}

// A mapped click acts through the engine, as a key would: help opens the show's help dialog, a
// move to another slide closes a pausing dialog, and where an object takes the click the mapped
// action does not run.
TEST_F(EngineThreaded, AMappedClickRunsThroughTheEngineUnlessAnObjectTakesIt) {
  Open(MovingButtonShow());
  ASSERT_TRUE(RunWhenReady());
  ASSERT_TRUE(engine->Overlay);
  const TQelActionInfo help{kActHelp, 0, {}}, next{kActNextSlide, 0, {}};
  const int32_t corner = 20;
  EXPECT_FALSE(engine->PointerEvent({0, corner, corner, kMouseLeft, kMouseUp}, help));
  ASSERT_TRUE(engine->IsDialogShown()) << "help opened by the mapped click";
  EXPECT_EQ(engine->Overlay->LastDialog()->DialogName, u"help");
  Frame();
  EXPECT_FALSE(engine->Active) << "the help dialog holds the show";

  engine->PointerEvent({0, corner, corner, kMouseLeft, kMouseUp}, next);
  EXPECT_TRUE(engine->Overlay->Closing) << "a mapped move to the next slide closes the dialog";
  app->ProcessAllMessages();
  ASSERT_EQ(events.Actions.size(), 1u);
  EXPECT_EQ(events.Actions[0].first, kActNextSlide);
  engine->Overlay->RemoveDialog(-1);

  // A press and release on the button at the show's start: its own action runs, the mapped one not.
  ASSERT_TRUE(RunWhenReady());
  events.Actions.clear();
  const int32_t x = 320 - 224, y = 180;
  engine->PointerEvent({0, x, y, kMouseLeft, kMouseDown}, {});
  EXPECT_TRUE(engine->PointerEvent({0, x, y, kMouseLeft, kMouseUp}, help));
  EXPECT_FALSE(engine->IsDialogShown());
  app->ProcessAllMessages();
  ASSERT_EQ(events.Actions.size(), 1u);
  EXPECT_EQ(events.Actions[0].first, kActNextSlide) << "the button's own action";
}

}  // namespace
