#include "player/kvQelDrawController.h"

#include <gtest/gtest.h>

#include "PlayerTestSupport.h"

using namespace qel;
using playertest::TRecordingPainter;
using Calls = std::vector<std::string>;

namespace {

class TTestOverlay : public TDrawItem {
  QEL_CLASS(TTestOverlay, TDrawItem)

 public:
  void Draw(T3DDrawer*) override {}
  void DrawDone() override { Changed = 0; }
};

// Three slides A, B, C of 3 s each; B and C enter through a 1 s cross-fade. The window is
// 800 x 400 with the 640 x 360 slide rectangle in its middle.
class RootItemTest : public testing::Test {
 protected:
  RootItemTest() {
    producer->CurrentTiming = clock;
    producer->SetViewSize({640, 360}, 100, 100, false);
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; i++) {
      slides[i] = producer->ProduceSlide(i);
      TDrawContainer& c = *slides[i];
      c.Start = 3000 * i;
      c.Finish = 3000 * (i + 1);
      c.EffectIn = i > 0 ? 1000 : 0;
      c.EffectOut = i < 2 ? 1000 : 0;
      c.Transition->Effect = MakeRef<TQelEffect>(kEffectDissolve);
      c.Transition->Duration = 1000;
      painter.Names[c.Slide.get()] = names[i];
    }
    painter.Names[overlay.get()] = "overlay";
    root->View.Viewport = {0, 0, 800, 400};
    root->View.DrawRect = {80, 20, 720, 380};
  }

  // Prepares and paints the frame for show time t; the calls it made.
  Calls Frame(double t, TDrawItem* over, int count = 3, int first = 0) {
    clock->Value = t;
    painter.Take();
    if (root->Prepare(slides + first, count, over)) painter.DrawWithView(root.get(), root->View);
    return painter.Take();
  }
  Calls Frame(double t) { return Frame(t, overlay.get()); }

  playertest::TestShow show{playertest::SolidShowText(3)};
  Ref<TSlideProducer> producer = MakeRef<TSlideProducer>(show.source, nullptr, nullptr);
  Ref<TTiming> clock = MakeRef<TTiming>();
  Ref<TDrawContainer> slides[3];
  Ref<TRootItem> root = MakeRef<TRootItem>(true);
  Ref<TTestOverlay> overlay = MakeRef<TTestOverlay>();
  TRecordingPainter painter;
};

TEST_F(RootItemTest, DrawsTheSlidesVisibleAtTheTime) {
  struct {
    double t;
    Calls calls;
    double current;
  } cases[] = {
      {-5, {}, 0},
      {1500, {"draw A", "draw overlay"}, 1500},
      {3500, {"transition A B", "draw overlay"}, 3500},
      // A has fully left at 4000.
      {4500, {"draw B", "draw overlay"}, 4500},
      {6200, {"transition B C", "draw overlay"}, 6200},
      // The newest slide's time stops where it has fully left.
      {20000, {"draw C", "draw overlay"}, 9000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Frame(c.t), c.calls) << c.t;
    if (!c.calls.empty()) {
      EXPECT_EQ(root->CurrentTime, c.current) << c.t;
    }
  }
  // The cross-fade's record: half way through at 3500, kept while the same transition runs.
  Frame(3500);
  TTransitionState* record = painter.Record;
  ASSERT_NE(record, nullptr);
  EXPECT_DOUBLE_EQ(painter.RecordTime, 0.5);
  EXPECT_DOUBLE_EQ(record->Duration, 1.0);
  EXPECT_TRUE(root->InTransition);
  Frame(3700);
  EXPECT_EQ(painter.Record, record);
  EXPECT_DOUBLE_EQ(painter.RecordTime, 0.7);
  Frame(6500);
  EXPECT_NE(painter.Record, record);
  Frame(7500);
  EXPECT_FALSE(root->InTransition);
  EXPECT_EQ(root->Transition, nullptr);
}

TEST_F(RootItemTest, NothingBeforeTheFirstPreparedSlideBegins) {
  // Only B is prepared and the show is at 1 s.
  EXPECT_FALSE(root->Prepare(slides + 1, 1, overlay.get()));
  clock->Value = 1000;
  EXPECT_FALSE(root->Prepare(slides + 1, 1, overlay.get()));
  EXPECT_TRUE(root->Items.empty());
  EXPECT_FALSE(root->Prepare(slides, 0, overlay.get()));
}

TEST_F(RootItemTest, TransitionsWithoutFilterOrWhoseOutgoingSlideHasLeft) {
  // The outgoing slide has left before the entering one is fully in: the entering one alone.
  slides[0]->EffectOut = 300;
  EXPECT_EQ(Frame(3500), (Calls{"draw B", "draw overlay"}));
  EXPECT_EQ(Frame(3200), (Calls{"transition A B", "draw overlay"}));
  // No effect: a cut at the transition's start, never the outgoing slide held still.
  slides[1]->Transition->Effect = nullptr;
  EXPECT_EQ(Frame(2999), (Calls{"draw A", "draw overlay"}));
  EXPECT_EQ(Frame(3001), (Calls{"draw B", "draw overlay"}));
  EXPECT_EQ(Frame(3200), (Calls{"draw B", "draw overlay"}));
  EXPECT_EQ(root->Transition, nullptr);
  // No transition item at all: the entering slide at once.
  slides[1]->Transition = nullptr;
  EXPECT_EQ(Frame(3200), (Calls{"draw B", "draw overlay"}));
}

TEST_F(RootItemTest, BarsAreFilledOnlyWithoutOverlay) {
  root->HiderColor = {30, 20, 10};  // blue, green, red
  EXPECT_EQ(Frame(1500, nullptr), (Calls{"draw A", "bars 10,20,30"}));
  EXPECT_EQ(Frame(3500, nullptr), (Calls{"transition A B", "bars 10,20,30"}));
  EXPECT_EQ(Frame(1500), (Calls{"draw A", "draw overlay"}));
  root->FillBars = false;
  EXPECT_EQ(Frame(1500, nullptr), (Calls{"draw A"}));
}

TEST_F(RootItemTest, SlidesAreCentredAtTheirDesignSize) {
  Frame(1500);
  const TViewSettings& a = painter.Views["A"];
  EXPECT_EQ(a.DrawSize.X, 640);
  EXPECT_EQ(a.DrawSize.Y, 360);
  EXPECT_EQ(a.Origin.X, 80);
  EXPECT_EQ(a.Origin.Y, 20);
  EXPECT_EQ(a.DrawRect.Left, 80);
  // The overlay takes the frame's view as it is.
  const TViewSettings& o = painter.Views["overlay"];
  EXPECT_EQ(o.DrawSize.X, 0);
  EXPECT_EQ(o.Origin.X, 0);
}

TEST_F(RootItemTest, RedrawOnlyWhenTheFrameOrAnItemChanged) {
  Frame(3500);
  EXPECT_TRUE(root->ListChanged);
  EXPECT_TRUE(root->TransitionChanged);
  Frame(3500);
  EXPECT_FALSE(root->ListChanged);
  EXPECT_FALSE(root->TransitionChanged);
  EXPECT_FALSE(root->NeedsRedraw());
  overlay->Changed = 1;
  EXPECT_TRUE(root->NeedsRedraw());
  Frame(3600);
  EXPECT_FALSE(root->ListChanged);
  EXPECT_TRUE(root->TransitionChanged);
  Frame(4500);
  EXPECT_TRUE(root->ListChanged);
  EXPECT_FALSE(root->TransitionChanged);
}

TEST_F(RootItemTest, TimeOffsetShowsAnEarlierMoment) {
  root->TimeOffset = -1000;
  EXPECT_EQ(Frame(4500), (Calls{"transition A B", "draw overlay"}));
  EXPECT_EQ(root->CurrentTime, 3500);
  EXPECT_DOUBLE_EQ(painter.RecordTime, 0.5);
}

TEST_F(RootItemTest, UnsharpPassHoldsTheSlidesButNotTheOverlay) {
  root->UnsharpAmount = 50;
  EXPECT_EQ(Frame(1500), (Calls{"draw A", "draw overlay"}));  // no full off-screen support
  painter.OffScreen = true;
  EXPECT_EQ(Frame(1500), (Calls{"unsharp begin", "draw A", "unsharp end 50", "draw overlay"}));
  EXPECT_EQ(painter.Views["A"].Viewport.Left, 0);
  EXPECT_EQ(Frame(3500, nullptr), (Calls{"unsharp begin", "transition A B", "unsharp end 50", "bars 0,0,0"}));
  EXPECT_EQ(painter.Subviews, 2);
}

// ---- the draw controller ------------------------------------------------------------------------

TEST(DrawController, StateBitsAndDeviceLoss) {
  auto controller = MakeRef<TQelDrawController>(nullptr);
  controller->Log = MakeRef<TLog>();
  std::vector<std::u16string> lines;
  controller->Log->OutputProc = [&](const UString& line) { lines.push_back(line); };
  EXPECT_EQ(controller->GetState(), 0u);
  controller->RequestRedraw();
  EXPECT_EQ(controller->GetState(), uint32_t(kDrawRedrawRequested));
  EXPECT_EQ(controller->GetState(), 0u);
  auto root = MakeRef<TRootItem>(true);
  EXPECT_FALSE(controller->Draw(root.get(), {}));

  TRecordingPainter painter;
  controller->Painter = &painter;
  // A drawer that can draw is no request to draw: only what asks for a redraw is.
  EXPECT_EQ(controller->GetState(), uint32_t(kDrawScreenCanRender | kDrawDeviceReady));
  controller->RequestRedraw();
  EXPECT_EQ(controller->GetState(), uint32_t(kDrawScreenCanRender | kDrawRedrawRequested | kDrawDeviceReady));
  int opened = 0;
  controller->BeforeDraw = [&] { ++opened; };
  EXPECT_TRUE(controller->Draw(root.get(), {}));
  EXPECT_EQ(painter.Frames, 1);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(controller->Draws, 1);
  controller->BeforeDraw = nullptr;
  // Lost: reported while the device is away, then once with the device ready again.
  controller->OnScreenEvent(nullptr, kScreenRendererReleased, 0);
  painter.Renders = false;
  EXPECT_EQ(controller->GetState(), uint32_t(kDrawDeviceWasLost));
  EXPECT_EQ(controller->GetState(), uint32_t(kDrawDeviceWasLost));
  painter.Renders = true;
  EXPECT_EQ(controller->GetState(), uint32_t(kDrawScreenCanRender | kDrawDeviceWasLost | kDrawDeviceReady));
  EXPECT_EQ(controller->GetState(), uint32_t(kDrawScreenCanRender | kDrawDeviceReady));
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"TQelDrawController.RndLost",
                                                 u"TQelDrawController.GetState: Inited, not Reinited"}));
  // Other screen events are not losses.
  controller->OnScreenEvent(nullptr, 7, 0);
  EXPECT_FALSE(controller->DeviceLost);
  controller->Painter = nullptr;
}

TEST(DrawController, ViewRectangleRoundTrips) {
  auto controller = MakeRef<TQelDrawController>(nullptr);
  controller->SetViewRect({1, 2, 641, 362});
  const TRect r = controller->GetViewRect();
  EXPECT_EQ(r.Right, 641);
  EXPECT_EQ(r.Bottom, 362);
}

}  // namespace
