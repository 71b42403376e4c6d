#include "app/kvFrameForm.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>

#include "app/FrameFormFixtures.h"
#include "app/kvFrameControls.h"
#include "app/kvKeyInput.h"
#include "app/winForms.h"
#include "imaging/BitmapTestUtils.h"

using namespace qel;

namespace {

using apptest::TBox;

// A drawn form with a root control sized to its client area.
struct FrameFormHost {
  Ref<TDrawFrameForm> form;
  Ref<TFrameControl> root;
  TBox* a = nullptr;
  TBox* b = nullptr;
  std::vector<std::string> log;
  std::vector<std::pair<uint16_t, uint8_t>> keys;
  bool handleKeys = false;
  std::function<void(int32_t, int32_t)> onResize;

  FrameFormHost() {
    struct TForm : TDrawFrameForm {
      TForm() : TDrawFrameForm(false) {}
    };
    form = Ref<TDrawFrameForm>::Adopt(new TForm);
    root = MakeRef<TFrameControl>(Ref<TDrawFrame>::Share(form->RootFrame()));
    form->OnResize = TFormResizeMethod::Method<&FrameFormHost::Resize>(this);
    form->OnKey = TFormKeyMethod::Method<&FrameFormHost::KeyIn>(this);
    a = NewControl<TBox>(root->AddChildFrame(), 0xFFFF0000u, log, "A");
    a->SetBoundsRect({10, 10, 60, 60});
    b = NewControl<TBox>(root->AddChildFrame(), 0xFF0000FFu, log, "B");
    b->SetBoundsRect({100, 10, 150, 60});
    form->SetBorderStyle(0);
    form->SetBounds({50, 50, 250, 150});
    form->SetVisible(true);
  }
  ~FrameFormHost() {
    form->OnResize = {};
    form->OnKey = {};
    root.reset();
    form->Hide();
    form.reset();
  }
  void Resize(int32_t w, int32_t h) {
    if (onResize) onResize(w, h);
    root->SetSize(w, h);
  }
  // Routes a move to the frame under p, as if the mouse rested there.
  void Hover(TPoint p) { form->Device()->DispatchMouse(form->RootFrame(), p, p, 0, 0, 0, true); }
  TDevDrawer* Drawer() const { return form->Surface()->Drawer.get(); }
  void KeyIn(TKeyboardData& k) {
    keys.push_back({k.Code, k.Kind});
    k.Handled = handleKeys;
  }
};

class FrameForm : public apptest::FormFixture {};
class FrameFormX11 : public apptest::FormFixtureX11 {};

TEST_F(FrameFormX11, AnUpdateScheduledInAMouseHandlerRunsAtTheEndOfItsBracketAndRepaintsOnlyWhatIsDirty) {
  FrameFormHost host;
  ASSERT_TRUE(host.form->Surface());
  EXPECT_EQ(host.root->Width, 200);
  Pump(200);
  // The pointer over the window; the records then come straight, without the window system's
  // own repaints in between.
  Xdotool("mousemove 70 70");
  host.form->RepaintAll(nullptr);
  const int paintsA = host.a->Paints, paintsB = host.b->Paints;
  host.log.clear();
  host.form->Mouse(kShiftLeft, 20, 20, 1, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:down", "A:update"}));
  EXPECT_EQ(host.form->UpdateCount, 0);
  EXPECT_EQ(host.a->Paints, paintsA + 1);
  EXPECT_EQ(host.b->Paints, paintsB);
  EXPECT_FALSE(host.form->FrameTimer() && host.form->FrameTimer()->Enabled);
  auto* drawer = As<TSysDevDrawer>(host.form->Surface()->Drawer.get());
  ASSERT_TRUE(drawer && drawer->BackBuffer);
  EXPECT_EQ(drawer->BackBuffer->Row24(20)[20], (TFColor{0, 0xFF, 0}));
  EXPECT_EQ(drawer->BackBuffer->Row24(20)[110], (TFColor{0xFF, 0, 0}));

  // Held and moved outside, the press stays with A; released there, A gets the release first.
  host.log.clear();
  host.form->Mouse(kShiftLeft, 120, 20, 0, 0);
  host.form->Mouse(0, 120, 20, 1, 2);
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:move", "A:up", "A:leave", "B:move"}));
  EXPECT_FALSE(host.form->MouseCaptured);

  // A modifier key changes the mouse record's state and routes the mouse again.
  host.log.clear();
  uint16_t shift = 16;
  host.form->Key(kShiftShift, shift, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"B:move"}));
  EXPECT_EQ(host.form->Device()->Mouse().State & kShiftShift, kShiftShift);
}

TEST_F(FrameForm, KeysReachTheKeyCallbackAndHandledKeysComeBackConsumed) {
  FrameFormHost host;
  struct Case {
    bool handled;
    uint16_t code;
    uint16_t after;
  } cases[] = {{false, 65, 65}, {true, 65, 0}};
  for (const Case& c : cases) {
    host.handleKeys = c.handled;
    uint16_t key = c.code;
    host.form->Key(0, key, 1);
    EXPECT_EQ(key, c.after);
  }
}

TEST_F(FrameFormX11, InputWhileAModalFormRunsIsIgnoredAndTheOwnersBracketsComeBack) {
  FrameFormHost owner;
  FrameFormHost dialog;
  dialog.form->SetBounds({300, 300, 400, 400});
  Pump(200);
  Xdotool("mousemove 70 70");
  ASSERT_FALSE(owner.log.empty());
  owner.log.clear();
  dialog.form->Hide();
  owner.form->BeginUpdate(2);
  struct Script {
    FrameFormHost* Owner;
    FrameFormHost* Dialog;
    int OwnerBrackets = -1;
    void Step(void*, int32_t, TRefObject*) {
      OwnerBrackets = Owner->form->UpdateCount;
      Owner->form->Mouse(kShiftLeft, 20, 20, 1, 1);
      uint16_t key = 65;
      Owner->form->Key(0, key, 1);
      Dialog->form->Hide();
    }
  } script{&owner, &dialog};
  PostCall(**app_, TCallMethod::Method<&Script::Step>(&script), nullptr, 0);
  dialog.form->ShowModal(owner.form.get());
  EXPECT_EQ(script.OwnerBrackets, 0);
  EXPECT_TRUE(owner.log.empty());
  EXPECT_TRUE(owner.keys.empty());
  EXPECT_EQ(owner.form->UpdateCount, 2);
  EXPECT_EQ(owner.form->EventDepth, 0);
  owner.form->EndUpdate();
  owner.form->EndUpdate();
  EXPECT_EQ(owner.form->UpdateCount, 0);
}

// ---- brackets, the frame timer and the post-man ---------------------------------------------------

TEST_F(FrameForm, UnbalancedEndsAssertAndAFlushClosesEveryBracketAtOnce) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  EXPECT_EQ(AssertionText([&] { f.EndUpdate(); }), "Assertion failed (kvFrameForm, line 449)");
  for (int32_t open : {0, 1, 3}) {
    if (open > 0) f.BeginUpdate(open);
    host.a->ScheduleUpdate();
    host.log.clear();
    EXPECT_EQ(f.FlushUpdates(), open);
    EXPECT_EQ(f.UpdateCount, 0);
    // Only a flush that closed a bracket ran the pending update.
    EXPECT_EQ(host.log, open > 0 ? std::vector<std::string>{"A:update"} : std::vector<std::string>{}) << open;
    f.FlushUpdates();
    f.BeginUpdate();
    f.EndUpdate();
  }
}

TEST_F(FrameForm, TheFrameTimerTicksAtTheDisplayRefreshPeriodOnlyWhileUpdatesWait) {
  struct Case {
    int32_t refreshRate;
    uint32_t period;
  } cases[] = {{0, 16}, {30, 16}, {60, 16}, {75, 13}, {144, 6}, {1000, 1}, {2400, 1}};
  for (const Case& c : cases) {
    apptest::InjectedMonitors monitors(c.refreshRate);
    FrameFormHost host;
    ASSERT_TRUE(host.form->FrameTimer());
    EXPECT_EQ(host.form->FrameTimer()->Interval, c.period) << c.refreshRate;
  }

  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  TCustomTimer& timer = *f.FrameTimer();
  f.FlushUpdates();
  EXPECT_FALSE(timer.Enabled);
  // A handler that asks again from its own update is served on the next tick; the timer stops
  // once nobody waits.
  host.a->Reschedules = 1;
  host.a->ScheduleUpdate();
  host.log.clear();
  for (bool runsOn : {true, false}) {
    EXPECT_TRUE(timer.Enabled);
    f.OnFrameTimer(nullptr);
    EXPECT_EQ(timer.Enabled, runsOn);
  }
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:update", "A:update"}));
}

TEST_F(FrameForm, AFrameIsDueOnceMoreThanHalfAPeriodPassedSinceTheLastUpdate) {
  apptest::FakeAppClock clock(1000);
  apptest::InjectedMonitors monitors(60);
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  f.FlushUpdates();
  struct Case {
    uint32_t last;
    uint32_t now;
    bool due;
  } cases[] = {{1000, 1008, false}, {1000, 1009, true}, {0xFFFFFFF0u, 0xFFFFFFF8u, false}, {0xFFFFFFF0u, 0xFFFFFFF9u, true},
               // A long idle spell: the doubled distance must not wrap round to a small one.
               {1000, 1000 + 0x80000004u, true}};
  for (const Case& c : cases) {
    f.LastUpdateTick = c.last;
    clock.Set(c.now);
    f.OnFrameTimer(nullptr);
    // A due frame runs an update round, which stamps the tick and clears the mark.
    EXPECT_EQ(f.LastUpdateTick, c.due ? TimerTick() : c.last) << c.now - c.last;
    EXPECT_FALSE(f.FrameDue);
  }
}

TEST_F(FrameForm, PostmanDeliveriesRunInsideABracketAndOtherNoticesAssert) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  f.FlushUpdates();
  struct Handler {
    FrameFormHost* host;
    int32_t brackets = -1;
    void Handle(uint32_t, Ref<TRefObject>&) {
      brackets = host->form->UpdateCount;
      host->a->ScheduleUpdate();
    }
  } handler{&host};
  Ref<TAppPostBox> box = GetPostman()->CreateBox(TPostHandler::Method<&Handler::Handle>(&handler));
  ASSERT_TRUE(box->Post(7, nullptr));
  host.log.clear();
  (*app_)->ProcessMessages(0, 0);
  EXPECT_EQ(handler.brackets, 1);
  // The frame timer never ticked: the update ran at the end of the delivery.
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:update"}));
  EXPECT_EQ(f.UpdateCount, 0);
  EXPECT_FALSE(f.FrameTimer()->Enabled);
  box->Close();

  f.OnPostman(0, 0, nullptr);
  EXPECT_EQ(f.UpdateCount, 1);
  f.OnPostman(1, 0, nullptr);
  EXPECT_EQ(f.UpdateCount, 0);
  EXPECT_EQ(AssertionText([&] { f.OnPostman(2, 0, nullptr); }), "Unknown Notifier event (kvFrameForm, line 309)");
  EXPECT_EQ(f.UpdateCount, 0);
}

// ---- window events ---------------------------------------------------------------------------

TEST_F(FrameForm, MovesRunInABracketAndResizesInvalidateTheClientAreaBeforeTheCallback) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  ASSERT_TRUE(f.Surface() && host.Drawer());
  f.FlushUpdates();
  int32_t bracketsInMove = -1;
  auto moved = [&] { bracketsInMove = f.UpdateCount; };
  f.OnMoved = TFormMovedMethod::Callable(&moved);
  f.Moved();
  EXPECT_EQ(bracketsInMove, 1);
  EXPECT_EQ(f.UpdateCount, 0);
  f.OnMoved = {};

  TRect dirtyInResize{};
  bool updateAsked = false;
  int32_t bracketsInResize = -1;
  host.onResize = [&](int32_t, int32_t) {
    dirtyInResize = host.Drawer()->Dirty;
    updateAsked = f.Device()->UpdateRequested;
    bracketsInResize = f.UpdateCount;
  };
  f.SetBounds({50, 50, 330, 210});
  (*app_)->ProcessMessages(0, 0);
  EXPECT_EQ(dirtyInResize, (TRect{0, 0, 280, 160}));
  EXPECT_TRUE(updateAsked);
  EXPECT_EQ(bracketsInResize, 1);
  // The callback's layout was painted when the bracket ended.
  EXPECT_EQ(host.root->Width, 280);
  EXPECT_TRUE(IsRectEmpty(host.Drawer()->Dirty));
  EXPECT_FALSE(f.Device()->UpdateRequested || f.Device()->RepaintRequested);
}

TEST_F(FrameForm, InvalidationsArrivingWhileTheTreePaintsAreDropped) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  f.FlushUpdates();
  TFormDevice& d = *f.Device();
  // What the surface and the device look like before and after A asks for more in its paint.
  struct Seen {
    TRect dirty;
    TPoint origin;
    bool update;
  } before{}, after{};
  auto look = [&](TDrawSurfaceEx* s) { return Seen{host.Drawer()->Dirty, s->Origin, d.UpdateRequested}; };
  host.a->OnPaint = [&](TDrawSurfaceEx* s) {
    before = look(s);
    d.InvalidateRect({100, 10, 150, 60});
    d.InvalidateRect(kZeroRect);
    after = look(s);
  };
  f.RepaintAll(nullptr);
  EXPECT_EQ(after.dirty, before.dirty);
  EXPECT_EQ(after.origin, (TPoint{10, 10}));
  EXPECT_EQ(after.update, before.update);
  EXPECT_FALSE(d.RepaintRequested || d.UpdateRequested);
  // Outside a paint the same calls count.
  host.a->OnPaint = nullptr;
  d.InvalidateRect({100, 10, 150, 60});
  d.InvalidateRect(kZeroRect);
  EXPECT_EQ(host.Drawer()->Dirty, (TRect{100, 10, 150, 60}));
  EXPECT_TRUE(d.RepaintRequested && d.UpdateRequested);
  f.FlushUpdates();
}

// ---- wheel and keys --------------------------------------------------------------------------

TEST_F(FrameForm, TheWheelGoesToTheFrameUnderTheMouseUnlessInputIsBlocked) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  host.Hover({120, 20});
  struct Case {
    bool disabled;
    int32_t depth;
    bool routed;
  } cases[] = {{false, 0, true}, {true, 0, false}, {false, 1, false}};
  for (const Case& c : cases) {
    f.InputDisabled = c.disabled;
    f.EventDepth = c.depth;
    host.log.clear();
    TWheelDelta delta = MakeWheelDelta(1, 0);
    f.Wheel(0, 120, 20, delta);
    EXPECT_EQ(host.log, c.routed ? std::vector<std::string>{"B:wheel"} : std::vector<std::string>{})
        << c.disabled << c.depth;
    EXPECT_EQ(f.UpdateCount, 0);
  }
  f.InputDisabled = false;
  f.EventDepth = 0;
}

// A touchpad's parts of a notch travel from the window system through the form's window to the
// control as they came, while the whole notches they complete still count in Lines.
TEST_F(FrameForm, PartsOfAWheelNotchReachTheControlAsFractions) {
  FrameFormHost host;
  host.Hover({120, 20});
  struct Seen {
    float delta;
    int32_t lines;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  host.b->OnMouse = [&](TMouseData& m) {
    if (m.Kind == 4) seen.push_back({m.Wheel.DeltaY, m.Wheel.Lines});
  };
  auto* controller = As<TWinFormController>(host.form->Controller());
  ASSERT_TRUE(controller);
  WheelAccumulator() = 0;
  const float parts[] = {0.25f, 0.25f, 0.5f, -1.5f};
  for (float part : parts) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = uint32_t(controller->Handle);
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.preciseY = part;
    e.wheel.mouseX = 120;
    e.wheel.mouseY = 20;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 4; }));
  EXPECT_EQ(seen, (std::vector<Seen>{{0.25f, 0}, {0.25f, 0}, {0.5f, 1}, {-1.5f, -1}}));
  host.b->OnMouse = {};
}

TEST_F(FrameForm, ModifierKeysRouteTheRestingMouseAgainWithTheNewState) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  host.Hover({120, 20});
  struct Case {
    uint16_t key;
    uint8_t kind;
    uint8_t state;  // the mouse record's modifiers afterwards
    bool rerouted;
  } cases[] = {
      {16, 1, kShiftShift, true},
      {16, 1, kShiftShift, false},  // held: nothing changed
      {17, 1, kShiftShift | kShiftCtrl, true},
      {65, 1, kShiftShift | kShiftCtrl, false},
      {65, 2, kShiftShift | kShiftCtrl, false},
      {16, 0, kShiftCtrl, true},
      {17, 0, 0, true},
      {18, 1, kShiftAlt, true},
      {18, 0, 0, true},
      {91, 1, kShiftCmd, true},
      {92, 0, 0, true},
  };
  for (const Case& c : cases) {
    host.log.clear();
    uint16_t key = c.key;
    f.Key(c.state, key, c.kind);
    EXPECT_EQ(f.Device()->Mouse().State, c.state) << c.key << "/" << int(c.kind);
    EXPECT_EQ(host.log, c.rerouted ? std::vector<std::string>{"B:move"} : std::vector<std::string>{})
        << c.key << "/" << int(c.kind);
    if (c.rerouted) {
      EXPECT_EQ(host.b->LastState, c.state);
    }
  }
}

TEST_F(FrameForm, AFailingKeyCallbackOrRerouteLeavesTheBracketsClosed) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  host.Hover({120, 20});
  // The key callback fails: the mouse still follows the modifier.
  auto failingKey = [](TKeyboardData&) { throw std::runtime_error("key"); };
  f.OnKey = TFormKeyMethod::Callable(&failingKey);
  host.log.clear();
  uint16_t shift = 16;
  EXPECT_THROW(f.Key(kShiftShift, shift, 1), std::runtime_error);
  EXPECT_EQ(host.log, (std::vector<std::string>{"B:move"}));
  EXPECT_EQ(f.UpdateCount, 0);
  // The control under the mouse fails while the mouse is routed again.
  f.OnKey = TFormKeyMethod::Method<&FrameFormHost::KeyIn>(&host);
  host.b->OnMouse = [](TMouseData&) { throw std::runtime_error("mouse"); };
  shift = 16;
  EXPECT_THROW(f.Key(0, shift, 0), std::runtime_error);
  EXPECT_EQ(f.UpdateCount, 0);
  EXPECT_EQ(host.keys.size(), 1u);
  host.b->OnMouse = nullptr;
}

// ---- the mouse under a real pointer ------------------------------------------------------------

// The records of a log without the updates and repeated moves a real pointer may bring.
std::vector<std::string> Routed(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& e : log)
    if (e.find(":update") == std::string::npos && (out.empty() || out.back() != e)) out.push_back(e);
  return out;
}

TEST_F(FrameFormX11, ThePollRunsWhileThePointerIsInsideAndItsEndTellsTheLastTargetTheMouseLeft) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  Pump(200);
  Park();
  host.log.clear();
  Glide(-530, -530);
  EXPECT_TRUE(f.MousePolling());
  EXPECT_EQ(Routed(host.log), (std::vector<std::string>{"A:move"}));
  // Inside, a poll changes nothing.
  f.OnMousePoll(nullptr);
  EXPECT_TRUE(f.MousePolling());
  host.log.clear();
  Glide(530, 530);
  EXPECT_TRUE(host.log.empty());
  // While input is blocked the poll leaves everything as it is.
  for (int blocked = 0; blocked < 2; ++blocked) {
    f.InputDisabled = blocked == 0;
    f.EventDepth = blocked;
    f.OnMousePoll(nullptr);
    EXPECT_TRUE(f.MousePolling());
    EXPECT_TRUE(host.log.empty());
  }
  f.InputDisabled = false;
  f.EventDepth = 0;
  f.OnMousePoll(nullptr);
  EXPECT_FALSE(f.MousePolling());
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:leave"}));
  EXPECT_EQ(f.UpdateCount, 0);
  EXPECT_EQ(f.EventDepth, 0);
}

TEST_F(FrameFormX11, APressInsideHoldsTheMouseForItsTargetUntilTheRelease) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  Pump(200);
  struct Case {
    const char* xButton;
    int32_t button;
  } cases[] = {{"1", 1}, {"3", 4}, {"2", 5}};
  Park();
  for (const Case& c : cases) {
    Glide(-530, -530);
    host.log.clear();
    Xdotool(std::string("mousedown ") + c.xButton);
    EXPECT_TRUE(f.MouseCaptured);
    EXPECT_EQ(f.CaptureButton, c.button);
    EXPECT_TRUE(f.HasCapture());
    // Outside the window, over B's side and beyond: the moves still reach A, and the poll keeps
    // running.
    Glide(100, 0);
    Glide(430, 530);
    EXPECT_EQ(host.a->LastPos, (TPoint{540, 540}));
    f.OnMousePoll(nullptr);
    EXPECT_TRUE(f.MousePolling());
    Xdotool(std::string("mouseup ") + c.xButton);
    EXPECT_FALSE(f.MouseCaptured);
    EXPECT_EQ(Routed(host.log), (std::vector<std::string>{"A:down", "A:move", "A:up", "A:leave"})) << c.xButton;
    f.OnMousePoll(nullptr);
    EXPECT_FALSE(f.MousePolling());
  }
}

TEST_F(FrameFormX11, ACaptureTheWindowLostEndsWithAButtonUpForItsTarget) {
  FrameFormHost host;
  TDrawFrameForm& f = *host.form;
  Pump(200);
  Park();
  Glide(-530, -530);
  Xdotool("mousedown 3");
  ASSERT_TRUE(f.MouseCaptured);
  host.log.clear();
  // Another window took the mouse; the release never reaches this one.
  plat::ReleaseCapture();
  EXPECT_FALSE(f.HasCapture());
  f.OnMousePoll(nullptr);
  EXPECT_FALSE(f.MouseCaptured);
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:up"}));
  EXPECT_EQ(host.a->LastState, 0);
  EXPECT_FALSE(f.Device()->Mouse().Captured);
  // Still inside: hovering goes on.
  EXPECT_TRUE(f.MousePolling());
  Xdotool("mouseup 3");
}

}  // namespace
