/*
 * Exercises the tree of draw frames behind a recording device: the update pass, clipping, hit
 * testing, mouse capture, scheduled updates and painting. Handlers own their frames and write
 * their events into one log, while the device collects the invalid areas in root coordinates.
 * Changes to a frame take effect in the next pass, so the tests change something, run Pass and
 * then compare. Mouse records go in through the device, which keeps the current target and the
 * capture between calls, so the order of the records matters.
 */
#include "app/kvDrawFrames.h"

#include <gtest/gtest.h>

#include "FrameTestSupport.h"

using namespace qel;
using apptest::TLogHandler;
using apptest::TRecordingDevice;

namespace {

struct FrameTree : ::testing::Test {
  Ref<TRecordingDevice> device = MakeRef<TRecordingDevice>();
  Ref<TDrawFrame> root = device->CreateRootFrame();
  std::vector<std::string> log;

  // Returns the sole owner of the new frame: dropping the result takes the frame out of the tree,
  // which several tests use to remove one.
  Ref<TLogHandler> Add(TDrawFrame* parent, const char* name, int32_t x, int32_t y, TRect bounds) {
    Ref<TDrawFrame> f = parent->AddChild();
    f->SetPosition(x, y);
    auto h = MakeRef<TLogHandler>(name, log, bounds);
    // Bounds are in the handler's own coordinates; the position set on the frame moves them.
    h->SetFrame(std::move(f));
    return h;
  }
  void Pass() {
    // Cleared first, so the list holds the areas of this pass alone; the log is left to the tests.
    device->Invalid.clear();
    device->Pass(root.get());
  }
  // Kind 0 is a move, 1 a press and 2 a release. State holds the buttons that are down, 16 for the
  // left one, and button names the one that changed.
  int32_t Route(int32_t x, int32_t y, uint8_t state, uint8_t kind, int32_t button) {
    return device->DispatchMouse(root.get(), {x, y}, {x, y}, state, kind, button, true);
  }
};

TEST_F(FrameTree, UpdatePassInvalidatesOldThenNewAreaParentsBeforeChildren) {
  // P at (10, 10) with A at (5, 5) inside it gives A the root area {15, 15, 25, 25}.
  auto p = Add(root.get(), "P", 10, 10, {0, 0, 50, 50});
  auto a = Add(p->Frame(), "A", 5, 5, {0, 0, 10, 10});
  auto b = Add(p->Frame(), "B", 30, 5, {0, 0, 10, 10});
  Pass();
  // A frame not shown before has no old area, so each one is reported once.
  EXPECT_EQ(device->Invalid, (std::vector<TRect>{{10, 10, 60, 60}, {15, 15, 25, 25}, {40, 15, 50, 25}}));

  p->Frame()->SetPosition(20, 20);
  // The children report too, although their own positions are unchanged, because moving P moves
  // them in the root.
  Pass();
  EXPECT_EQ(device->Invalid, (std::vector<TRect>{{10, 10, 60, 60}, {20, 20, 70, 70}, {15, 15, 25, 25},
                                                 {25, 25, 35, 35}, {40, 15, 50, 25}, {50, 25, 60, 35}}));

  // Only the dirty path is walked: an invalidated child alone repaints, its sibling stays.
  b->Invalidate();
  Pass();
  // The area appears twice because the old and the new one are reported separately, here with the
  // same values.
  EXPECT_EQ(device->Invalid, (std::vector<TRect>{{50, 25, 60, 35}, {50, 25, 60, 35}}));
  Pass();
  // The pass before cleared the marks, so a second one finds nothing to do.
  EXPECT_TRUE(device->Invalid.empty());
}

TEST_F(FrameTree, ChildMovedOutOfItsClippingParentIsClippedAndOnlyItsOldAreaRepaints) {
  auto p = Add(root.get(), "P", 0, 0, {0, 0, 40, 40});
  // The clip is in the frame's own coordinates and applies to its children.
  p->Frame()->SetClip({0, 0, 40, 40}, true);
  auto c = Add(p->Frame(), "C", 10, 10, {0, 0, 10, 10});
  Pass();
  log.clear();
  // At (100, 100) the child lies wholly outside the clip of 40 x 40, so there is no new area to
  // report.
  c->Frame()->SetPosition(100, 100);
  Pass();
  EXPECT_EQ(device->Invalid, (std::vector<TRect>{{10, 10, 20, 20}}));
  // Clipped without showing marks a frame that is cut away completely, not one that was hidden by
  // a call.
  EXPECT_EQ(c->Frame()->Flags & (TDrawFrame::kShowing | TDrawFrame::kClipped), TDrawFrame::kClipped);
  EXPECT_EQ(log, (std::vector<std::string>{"C:hide"}));

  // Half inside: showing, clipped, and only the visible half is reported.
  c->Frame()->SetPosition(35, 0);
  Pass();
  // The child would reach from 35 to 45 and is cut at 40. It was not showing before, so no old
  // area comes with it.
  EXPECT_EQ(device->Invalid, (std::vector<TRect>{{35, 0, 40, 10}}));
  EXPECT_EQ(c->Frame()->Flags & (TDrawFrame::kShowing | TDrawFrame::kClipped), TDrawFrame::kShowing | TDrawFrame::kClipped);
}

TEST_F(FrameTree, HidingAParentHidesItsWholeSubtree) {
  auto p = Add(root.get(), "P", 0, 0, {0, 0, 50, 50});
  auto a = Add(p->Frame(), "A", 0, 0, {0, 0, 10, 10});
  // B lies outside the bounds of A but is still shown, as bounds alone don't clip children.
  auto b = Add(a->Frame(), "B", 20, 20, {0, 0, 5, 5});
  Pass();
  log.clear();
  // Only P is changed; the frames below lose their showing state in the pass, not through calls of
  // their own.
  p->Frame()->SetVisible(false);
  Pass();
  EXPECT_EQ(log, (std::vector<std::string>{"P:hide", "A:hide", "B:hide"}));
  // Just the old areas are listed, as nothing is shown afterwards.
  EXPECT_EQ(device->Invalid, (std::vector<TRect>{{0, 0, 50, 50}, {0, 0, 10, 10}, {20, 20, 25, 25}}));
  // Hidden frames take no hits and paint nothing; shown again, everything comes back.
  EXPECT_EQ(Route(1, 1, 0, 0, 0), 0);
  EXPECT_EQ(device->MouseTarget, nullptr);
  log.clear();
  p->Frame()->SetVisible(true);
  Pass();
  // Showing runs from parent to child, in the same order as hiding did.
  EXPECT_EQ(log, (std::vector<std::string>{"P:show", "A:show", "B:show"}));
}

TEST_F(FrameTree, HitTestingAsksTheLastChildFirstAndChildrenBeforeTheirParent) {
  auto under = Add(root.get(), "Under", 0, 0, {0, 0, 100, 100});
  auto over = Add(root.get(), "Over", 10, 10, {0, 0, 30, 30});
  auto inner = Add(over->Frame(), "Inner", 5, 5, {0, 0, 10, 10});
  Pass();
  // The position is rewritten into the coordinates of the target: 16 - 10 - 5 = 1 for Inner and 16
  // - 10 = 6 for Over. A miss leaves it as it was.
  struct Case {
    int32_t x, y;
    int32_t overCode, innerCode;
    TDrawFrame* expected;
    TPoint localPos;
  } cases[] = {
      {16, 16, 1, 1, inner->Frame(), {1, 1}},     // child before its parent
      {16, 16, 1, 0, over->Frame(), {6, 6}},      // a child that answers 0 passes the hit on
      {16, 16, 0, 0, under->Frame(), {16, 16}},   // down to the frame beneath
      {35, 35, 1, 1, over->Frame(), {25, 25}},    // outside the child's bounds
      {150, 150, 1, 1, nullptr, {150, 150}},
  };
  for (const Case& c : cases) {
    // The codes are what the handlers answer when asked; 0 means not hit, even inside their
    // bounds.
    over->HitCode = c.overCode;
    inner->HitCode = c.innerCode;
    TMouseData m;
    m.Pos = {c.x, c.y};
    TDrawFrame* target = nullptr;
    root->HitTestTree(m, target);
    EXPECT_EQ(target, c.expected) << c.x << "," << c.y << " " << c.overCode << c.innerCode;
    EXPECT_EQ(m.Pos, c.localPos);
  }
  // A clipping frame hides what lies outside its clip from the hit test.
  over->Frame()->SetClip({0, 0, 4, 4}, true);
  TMouseData m;
  m.Pos = {16, 16};
  TDrawFrame* target = nullptr;
  root->HitTestTree(m, target);
  // Both upper handlers still answer 1, but the point is (6, 6) in Over and its clip ends at 4, so
  // neither is asked.
  EXPECT_EQ(target, under->Frame());
}

TEST_F(FrameTree, CaptureKeepsThePressedHandlerUntilTheButtonIsReleased) {
  auto a = Add(root.get(), "A", 0, 0, {0, 0, 50, 50});
  auto b = Add(root.get(), "B", 100, 0, {0, 0, 50, 50});
  Pass();
  log.clear();
  Route(10, 10, 16, 1, 1);
  // The pointer is over B, yet A gets the move in its own coordinates while the button is held.
  Route(110, 10, 16, 0, 0);
  Route(120, 10, 0, 2, 1);
  // After the release the pointer is looked up again, which gives A its leave and B a move at 120
  // - 100 = 20.
  EXPECT_EQ(log, (std::vector<std::string>{"A:down1@10,10", "A:move@110,10", "A:up1@120,10", "A:leave", "B:move@20,10"}));
  EXPECT_FALSE(device->Mouse().Captured);
}

TEST_F(FrameTree, ALostButtonUpIsSynthesizedBeforeTheNextRecordIsRouted) {
  auto a = Add(root.get(), "A", 0, 0, {0, 0, 50, 50});
  auto b = Add(root.get(), "B", 100, 0, {0, 0, 50, 50});
  Pass();
  // Both cases begin with the left button held on A and then send a record whose state lacks 16,
  // which tells the device that the release was lost.
  struct Case {
    TPoint at;
    uint8_t state, kind;
    int32_t button;
    std::vector<std::string> expected;
    bool capturedAfter;
  } cases[] = {
      // The release never came; a move without the button ends the capture on A.
      {{110, 5}, 0, 0, 0, {"A:up1@110,5", "A:leave", "B:move@10,5"}, false},
      // A press of another button on the same handler, with the left one shown up: the release
      // comes first, then the press itself is routed and captures again.
      {{20, 5}, 32, 1, 4, {"A:up1@20,5", "A:down4@20,5"}, true},
  };
  for (const Case& c : cases) {
    Route(10, 10, 16, 1, 1);
    Route(10, 10, 16, 0, 0);
    log.clear();
    Route(c.at.X, c.at.Y, c.state, c.kind, c.button);
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(device->Mouse().Captured, c.capturedAfter);
    // Releases button 4 away from the frames and moves once more, so neither a capture nor a
    // target carries over into the next case.
    Route(300, 300, 0, 2, 4);
    Route(300, 300, 0, 0, 0);
  }
}

TEST_F(FrameTree, HandlersReleasedWhileRoutingEndTheRoutingCleanly) {
  auto a = Add(root.get(), "A", 0, 0, {0, 0, 50, 50});
  auto b = Add(root.get(), "B", 100, 0, {0, 0, 50, 50});
  auto c = Add(root.get(), "C", 200, 0, {0, 0, 50, 50});
  Pass();
  // A handler releases another one during its event.
  a->OnMouse = [&](TMouseData&) { b.reset(); };
  Route(10, 10, 0, 0, 0);
  // Releasing B removed its frame during the routing, so A and C are left.
  EXPECT_EQ(root->ChildCount(), 2);
  a->OnMouse = nullptr;

  // The old target's leave releases the new target: it hears nothing and is not kept as target.
  a->OnLeave = [&] { c.reset(); };
  log.clear();
  // Leaving A comes before C is told of the pointer, so C is already gone when its turn comes and
  // must not be called.
  Route(210, 10, 0, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"A:leave"}));
  EXPECT_EQ(device->MouseTarget, nullptr);
  EXPECT_EQ(root->ChildCount(), 1);
  a.reset();

  // A handler that releases itself under the pointer, also while it holds the capture.
  for (uint8_t kind : {0, 2}) {
    auto d = Add(root.get(), "D", 0, 0, {0, 0, 50, 50});
    Pass();
    if (kind == 2) Route(10, 10, 16, 1, 1);
    // A plain pointer, so that d holds the last reference and the reset inside the handler really
    // destroys it.
    TLogHandler* raw = d.get();
    raw->OnMouse = [&](TMouseData&) { d.reset(); };
    Route(11, 10, 0, kind, kind == 2 ? 1 : 0);
    EXPECT_FALSE(d) << int(kind);
    EXPECT_EQ(root->ChildCount(), 0) << int(kind);
    // Neither the target nor the capture may keep pointing at the destroyed handler.
    EXPECT_EQ(device->MouseTarget, nullptr) << int(kind);
    EXPECT_FALSE(device->Mouse().Captured) << int(kind);
  }
}

TEST_F(FrameTree, PendingUpdatesRunOncePerPassAndKeepTheDriverWhileRescheduled) {
  auto a = Add(root.get(), "A", 0, 0, {0, 0, 10, 10});
  auto b = Add(root.get(), "B", 0, 0, {0, 0, 10, 10});
  EXPECT_TRUE(a->ScheduleUpdate());
  EXPECT_TRUE(a->ScheduleUpdate());
  EXPECT_TRUE(b->ScheduleUpdate());
  // Three calls for two handlers request the driver once; a handler already pending isn't added
  // again.
  EXPECT_EQ(device->PassRequests, (std::vector<bool>{true}));
  // Lets B schedule itself again in its first update and not in the second.
  int again = 1;
  b->OnUpdate = [&] {
    if (again-- > 0) b->ScheduleUpdate();
  };
  log.clear();
  device->ProcessPendingUpdates();
  EXPECT_EQ(log, (std::vector<std::string>{"A:update", "B:update"}));
  // B is pending again, so the driver is neither stopped nor requested anew; its new update waits
  // for the next pass.
  EXPECT_EQ(device->PassRequests, (std::vector<bool>{true}));
  log.clear();
  device->ProcessPendingUpdates();
  EXPECT_EQ(log, (std::vector<std::string>{"B:update"}));
  // The queue is empty after this pass, so the driver is told to stop.
  EXPECT_EQ(device->PassRequests, (std::vector<bool>{true, false}));

  // An unscheduled handler, or one released while pending, is skipped.
  a->ScheduleUpdate();
  b->ScheduleUpdate();
  // The pending entry must go with the handler, or the next pass would call freed memory.
  b.reset();
  log.clear();
  device->ProcessPendingUpdates();
  EXPECT_EQ(log, (std::vector<std::string>{"A:update"}));
}

TEST_F(FrameTree, PaintingVisitsVisibleHandlersInIndexOrderInTheirOwnCoordinates) {
  auto a = Add(root.get(), "A", 10, 10, {0, 0, 10, 10});
  auto b = Add(a->Frame(), "B", 5, 5, {0, 0, 10, 10});
  auto c = Add(root.get(), "C", 100, 100, {0, 0, 10, 10});
  Pass();
  log.clear();
  // A surface that draws nothing; it only has to answer visibility and carry the origin and clip
  // that the painting sets.
  struct TStub : TDrawSurfaceEx {
    // The rectangle comes in the handler's coordinates, so it is moved by the origin before it is
    // compared with the clip.
    bool IsRectVisible(const TRect& r) override { return !IsRectEmpty(IntersectRect(Clip, OffsetRect(r, Origin))); }
    void FillRect(const TRect&, uint32_t) override {}
    void DrawTextElement(TTextElement*, TPoint, const TRect&) override {}
    void DrawImageAt(TImage*, const TRect&, int32_t, int32_t) override {}
    void DrawImage(TImage*, const TRect&, TDrawParams&) override {}
  };
  auto surface = MakeRef<TStub>();
  device->PaintTree(surface.get(), root.get(), {0, 0}, {0, 0, 50, 50});
  // The logged points are the origins: B is painted at 10 + 5 = 15. C at (100, 100) misses the 50
  // x 50 clip and is left out.
  EXPECT_EQ(log, (std::vector<std::string>{"A:paint@10,10", "B:paint@15,15"}));
  // The origin is moved for each handler and must be put back, or later drawing on this surface
  // would be shifted.
  EXPECT_EQ(surface->Origin, (TPoint{0, 0}));
}

}  // namespace
