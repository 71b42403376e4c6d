#include <gtest/gtest.h>

#include <vector>

#include "app/AppTestSupport.h"
#include "app/FormTestController.h"
#include "app/kvFormPlacement.h"
#include "app/kvMouseMonitor.h"
#include "app/zuScreen.h"

using namespace qel;
using apptest::MakeWindowlessController;

namespace {

// The cursor where the test puts it.
TPoint g_cursor{0, 0};
bool ScriptedCursor(int32_t& x, int32_t& y) {
  x = g_cursor.X;
  y = g_cursor.Y;
  return true;
}

class ScriptedCursorSource {
 public:
  explicit ScriptedCursorSource(TPoint at) : previous_(SetCursorSource(&ScriptedCursor)) { g_cursor = at; }
  ~ScriptedCursorSource() { SetCursorSource(previous_); }

 private:
  TCursorSource previous_;
};

// Everything a monitor reports, in order: 'E'nter, 'L'eave, 'I'dle, 'A'ctive (busy again),
// 'C'apture lost.
struct MonitorLog {
  std::string Seen;
  void Enter(TMouseMonitor*) { Seen += 'E'; }
  void Leave(TMouseMonitor*) { Seen += 'L'; }
  void IdleChanged(TMouseMonitor* m) { Seen += m->Idle ? 'I' : 'A'; }
  void CaptureLost(TMouseMonitor*) { Seen += 'C'; }
  void Attach(TMouseMonitor& m) {
    m.SetOnEnter(TMouseMonitorMethod::Method<&MonitorLog::Enter>(this));
    m.SetOnLeave(TMouseMonitorMethod::Method<&MonitorLog::Leave>(this));
    m.OnIdleChanged = TMouseMonitorMethod::Method<&MonitorLog::IdleChanged>(this);
    m.OnCaptureLost = TMouseMonitorMethod::Method<&MonitorLog::CaptureLost>(this);
  }
};

// A visible windowless form whose client area is (0, 0)-(200, 100) in screen coordinates.
Ref<TKvForm> ShownForm() {
  auto form = MakeRef<TKvForm>(&MakeWindowlessController);
  form->SetBounds({0, 0, 200, 100});
  form->SetVisible(true);
  return form;
}

void MoveMouse(TKvForm& form, TPoint to) {
  g_cursor = to;
  form.Mouse(0, to.X, to.Y, 0, 0);
}

// A shown form with a monitor whose reports go to the log, the cursor outside the form, and the
// clock and the polls in the test's hands.
struct WatchedForm {
  explicit WatchedForm(uint32_t startTick) : Clock(startTick) { Log.Attach(*Monitor); }
  // Runs the polls due after `ms` more milliseconds.
  void PassTime(uint32_t ms) {
    Clock.Advance(ms);
    GetMultiTimer(true)->OnBaseTimer(nullptr);
  }
  apptest::FakeAppClock Clock;
  apptest::ManualTimerFactory Timers;
  ScriptedCursorSource Cursor{{500, 500}};
  Ref<TKvForm> Form = ShownForm();
  Ref<TMouseMonitor> Monitor = MakeRef<TMouseMonitor>(Form.get());
  MonitorLog Log;
};

}  // namespace

TEST(MouseMonitor, LeavingIsReportedWithinOnePollWithoutAnyMessage) {
  WatchedForm w(1000);
  EXPECT_FALSE(w.Monitor->PollTimer.IsEnabled());

  MoveMouse(*w.Form, {50, 50});
  EXPECT_EQ(w.Log.Seen, "E");
  EXPECT_TRUE(w.Monitor->PollTimer.IsEnabled());
  // Over another window now: the form hears nothing, the poll finds it out.
  g_cursor = {250, 50};
  w.PassTime(TMouseMonitor::kPollInterval - 1);
  EXPECT_EQ(w.Log.Seen, "E");
  w.PassTime(1);
  EXPECT_EQ(w.Log.Seen, "EL");
  EXPECT_FALSE(w.Monitor->PollTimer.IsEnabled());

  // The right and bottom edges are outside; hiding the form is leaving it.
  MoveMouse(*w.Form, {199, 99});
  MoveMouse(*w.Form, {200, 99});
  MoveMouse(*w.Form, {10, 10});
  w.Form->SetVisible(false);
  EXPECT_EQ(w.Log.Seen, "ELELEL");
}

TEST(MouseMonitor, SettingTheLeaveHandlerInsideStartsPollingAndAGoneFormIsLeft) {
  apptest::FakeAppClock clock(1000);
  apptest::ManualTimerFactory timers;
  ScriptedCursorSource cursor({20, 20});
  auto form = ShownForm();
  const size_t timersBefore = GetMultiTimer(true)->EventCount();
  // Frees itself with the form; the test only borrows it.
  TMouseMonitor* monitor = TMouseMonitor::CreateFreedWithForm(form.get());
  MonitorLog log;
  monitor->SetOnLeave(TMouseMonitorMethod::Method<&MonitorLog::Leave>(&log));
  EXPECT_TRUE(monitor->Inside);
  EXPECT_TRUE(monitor->PollTimer.IsEnabled());
  EXPECT_EQ(log.Seen, "");
  form.reset();
  EXPECT_EQ(log.Seen, "L");
  // The poll went with the monitor.
  EXPECT_EQ(GetMultiTimer(true)->EventCount(), timersBefore);
}

TEST(MouseMonitor, IdleAfterItsTimeUntilTheMouseMovesMoreThanFourPixels) {
  WatchedForm w(0xFFFFF000u);  // the idle time crosses the 32-bit wrap
  w.Monitor->SetIdleInterval(3000);
  MoveMouse(*w.Form, {60, 40});
  constexpr int32_t poll = TMouseMonitor::kPollInterval;
  w.PassTime(3000);
  EXPECT_EQ(w.Log.Seen, "E");
  w.PassTime(poll);
  EXPECT_EQ(w.Log.Seen, "EI");
  struct Step {
    TPoint To;
    const char* Seen;
  };
  // Distances count from where the mouse stood when it became idle.
  for (const Step& s : {Step{{64, 40}, "EI"}, Step{{64, 44}, "EI"}, Step{{56, 36}, "EI"}, Step{{65, 40}, "EIA"}}) {
    SCOPED_TRACE(testing::Message() << s.To.X << "," << s.To.Y);
    w.PassTime(poll);
    MoveMouse(*w.Form, s.To);
    EXPECT_EQ(w.Log.Seen, s.Seen);
  }
  // With the mouse switched off for the show, moving it never ends idleness.
  w.PassTime(3000 + poll);
  EXPECT_EQ(w.Log.Seen, "EIAI");
  w.Monitor->IgnoreMouseEvents = true;
  MoveMouse(*w.Form, {150, 90});
  EXPECT_EQ(w.Log.Seen, "EIAI");
  EXPECT_TRUE(w.Monitor->Idle);
  // A negative interval switches detection off.
  w.Monitor->SetIdleInterval(-5);
  EXPECT_EQ(w.Monitor->IdleInterval, 0);
}

TEST(MouseMonitor, ActivationAndALostCaptureAreReported) {
  WatchedForm w(1000);
  std::vector<bool> active;
  auto onActive = [&](TMouseMonitor*, bool on, TRefObject*) { active.push_back(on); };
  w.Monitor->OnActiveChanged = TMouseActiveMethod::Callable(&onActive);
  TFormUpdate activated, deactivated;
  activated.Kind = kUpdActivated;
  deactivated.Kind = kUpdDeactivated;
  w.Form->ApplyUpdates({&activated, 1});
  w.Form->ApplyUpdates({&deactivated, 1});
  EXPECT_EQ(active, (std::vector<bool>{true, false}));
  // The windowless form never holds the capture, so any capture change is a loss.
  w.Form->Events()->Fire(kFormEvCapture);
  EXPECT_EQ(w.Log.Seen, "C");
}

TEST(FormPosHelper, RestoringFromMaximizedReturnsToTheLastNormalRectangle) {
  auto form = MakeRef<TKvForm>(&MakeWindowlessController);
  form->SetBounds({100, 100, 500, 400});
  auto helper = MakeRef<TFormPosHelper>(form.get());
  auto batch = [&](TRect r, uint8_t state) {
    TFormUpdate u[3];
    u[0].Kind = kUpdPosition, u[0].Left = r.Left, u[0].Top = r.Top;
    u[1].Kind = kUpdSize, u[1].Width = r.Right - r.Left, u[1].Height = r.Bottom - r.Top;
    u[2].Kind = kUpdWindowState, u[2].Value = state;
    form->ApplyUpdates(u);
  };
  // Maximized at once, before any move: the rectangle of creation comes back.
  batch({0, 0, 1920, 1040}, 2);
  batch({10, 10, 310, 210}, 0);
  EXPECT_EQ(form->Bounds, (TRect{100, 100, 500, 400}));
  // A move while normal is remembered; the system's own restore rectangle does not count.
  form->SetBounds({300, 200, 700, 500});
  batch({0, 0, 1920, 1040}, 2);
  EXPECT_EQ(helper->SavedBounds, (TRect{300, 200, 700, 500}));
  batch({0, 0, 640, 480}, 0);
  EXPECT_EQ(form->Bounds, (TRect{300, 200, 700, 500}));
  form.reset();
  EXPECT_EQ(helper->Form, nullptr);
}

namespace {

std::vector<plat::DisplayInfo> TwoMonitors() {
  plat::DisplayInfo a, b;
  a.Right = 1920, a.Bottom = 1080, a.WorkRight = 1920, a.WorkBottom = 1040, a.Primary = true;
  b.Left = 1920, b.Right = 3840, b.Bottom = 1080, b.WorkLeft = 1920, b.WorkRight = 3840, b.WorkBottom = 1080;
  return {a, b};
}

std::vector<plat::DisplayInfo> NoMonitors() { return {}; }

class InjectedMonitors {
 public:
  explicit InjectedMonitors(TMonitorSource source) : previous_(SetMonitorSource(source)) {
    GetScreen()->RefreshMonitors();
  }
  ~InjectedMonitors() {
    SetMonitorSource(previous_);
    GetScreen()->RefreshMonitors();
  }

 private:
  TMonitorSource previous_;
};

}  // namespace

TEST(FormPlacement, DefaultBoundsTakeTheMiddleOfThePrimaryWorkArea) {
  InjectedMonitors monitors(&TwoMonitors);
  TRect work{};
  ASSERT_TRUE(GetScreen()->GetWorkArea(work));
  EXPECT_EQ(DefaultFormBounds(work), (TRect{288, 104, 1632, 936}));
  EXPECT_EQ(DefaultFormBounds({1920, 0, 3840, 1080}), (TRect{2208, 108, 3552, 972}));
  // Centring: an empty rectangle means the primary work area; halves truncate towards zero.
  EXPECT_EQ(CenterBoundsInRect({0, 0, 401, 301}, {0, 0, 0, 0}), (TRect{759, 369, 1160, 670}));
  EXPECT_EQ(CenterBoundsInRect({0, 0, 100, 100}, {-301, -301, 0, 0}), (TRect{-200, -200, -100, -100}));
}

TEST(FormPlacement, FittingBringsAFormBackOntoTheMonitorSharingMostWithIt) {
  InjectedMonitors monitors(&TwoMonitors);
  struct Case {
    const char* Name;
    TRect Bounds;
    bool Center;
    TRect Fitted;
  };
  const Case cases[] = {
      {"wholly on the primary work area", {100, 100, 500, 400}, false, {100, 100, 500, 400}},
      {"wholly on the second, centring asked", {2000, 100, 2400, 400}, true, {2000, 100, 2400, 400}},
      {"half below the primary work area", {100, 900, 500, 1200}, false, {100, 740, 500, 1040}},
      {"half left of every monitor", {-200, 100, 200, 400}, false, {0, 100, 400, 400}},
      {"taller than the work area", {100, -100, 500, 1300}, false, {100, -180, 500, 1220}},
      {"mostly on the second monitor", {1800, 100, 2300, 400}, false, {1920, 100, 2420, 400}},
      {"mostly on the second, centred", {1800, 100, 2300, 400}, true, {2630, 390, 3130, 690}},
      {"outside every monitor", {5000, 5000, 5400, 5300}, false, {760, 370, 1160, 670}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FitBoundsToMonitors(c.Bounds, c.Center), c.Fitted);
  }
}

TEST(FormPlacement, WithoutMonitorsNothingMoves) {
  InjectedMonitors monitors(&NoMonitors);
  EXPECT_EQ(FitBoundsToMonitors({5000, 5000, 5400, 5300}, false), (TRect{5000, 5000, 5400, 5300}));
}
