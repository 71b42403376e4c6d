/*
 * Feeds keys, clicks, wheel steps and window or viewer events into a TQelFormInput and checks what
 * reaches a fake host. Seeks, help, full screen and forwarded mouse events land in the host's text
 * log in call order, while pausing, closing and barrier holds show up as flags that a test sets
 * and reads directly. The input object works through a TQelCommands built on the same host, so the
 * host and the commands have to exist first. A true result from a key call means the key was
 * taken.
 */
#include "player/kvQelFormInput.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "player/PlayerTestHost.h"

using namespace qel;
using qeltest::FakeHost;

namespace {

class FormInput : public testing::Test {
 protected:
  void SetUp() override {
    commands = MakeRef<TQelCommands>(host);
    host.Commands = commands.get();
    input = MakeRef<TQelFormInput>(host, *commands);
    UseShow("");
  }
  // Swaps in a show and rebuilds both things the input derives from it; without that the old
  // mapping and window options would stay in force. Other input state, such as StartTick or
  // NoMouse, carries over. A test may pass opt_repeat again, and its value has to win over the
  // stop put in front.
  void UseShow(const std::string& main) {
    host.Source = qeltest::MakeSource(qeltest::ShowText("opt_repeat=stop\n" + main));
    input->Mapping = BuildInputMapping(host.Source->Description.get());
    input->WindowOptions = ReadShowWindowOptions(host.Source->Description.get());
  }

  FakeHost host;
  Ref<TQelCommands> commands;
  Ref<TQelFormInput> input;
};

}  // namespace

TEST_F(FormInput, KeysRunTheirCommands) {
  host.Position = 7000;
  EXPECT_TRUE(input->FormKeyEvent(0, 39, kKeyDown));  // Right
  EXPECT_TRUE(input->FormKeyEvent(0, 32, kKeyDown));  // Space
  EXPECT_TRUE(host.Paused);
  EXPECT_FALSE(input->FormKeyEvent(0, 32, kKeyUp));
  EXPECT_TRUE(input->FormKeyEvent(0, 112, kKeyDown));  // F1 asks the engine for help
  EXPECT_TRUE(input->FormKeyEvent(kShiftAlt, 13, kKeyDown));  // Alt+Enter, not mapped
  EXPECT_FALSE(input->FormKeyEvent(0, 13, kKeyDown));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"seek 9000", "help", "full screen"}));
  EXPECT_TRUE(input->FormKeyEvent(0, 27, kKeyDown));  // Esc
  EXPECT_TRUE(host.Closed);
}

TEST_F(FormInput, ADialogTakesTheKeysButF1) {
  host.DialogShown = true;
  // With a dialog open, Esc closes the dialog and not the player, and Right is reported as not
  // taken.
  EXPECT_TRUE(input->FormKeyEvent(0, 27, kKeyDown));
  EXPECT_FALSE(input->FormKeyEvent(0, 39, kKeyDown));
  EXPECT_TRUE(input->FormKeyEvent(0, 112, kKeyDown));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"close dialog", "help"}));
  EXPECT_FALSE(host.Closed);
}

TEST_F(FormInput, BarrierKeysGoOnEvenUnmapped) {
  UseShow("opt_synchpermitcontrol=0\n");
  for (uint32_t key : {19u, 32u, 34u, 39u, 167u, 176u, 179u}) {
    // Each accepted key releases the barrier, so it is set again on every round.
    host.Held = true;
    EXPECT_TRUE(input->FormKeyEvent(0, key, kKeyDown)) << key;
    EXPECT_FALSE(host.Held) << key;
  }
  host.Held = true;
  EXPECT_FALSE(input->FormKeyEvent(0, 37, kKeyDown));  // Left
  EXPECT_FALSE(input->FormKeyEvent(0, 39, kKeyUp));
  EXPECT_TRUE(host.Held);
  // A screen saver ends on any key instead (the show source sets the option only for a ".scr"
  // executable, so the mapping is built from the option alone).
  input->Mapping = BuildInputMapping(qeltest::ParseIni("[Main]\nopt_ssaver=1\n").get());
  // The barrier is still held from the Left key check, so this key could have released it; closing
  // comes first and leaves it held.
  EXPECT_TRUE(input->FormKeyEvent(0, 39, kKeyDown));
  EXPECT_TRUE(host.Held);
  EXPECT_TRUE(host.Closed);
}

TEST_F(FormInput, StartupModeClosesOnEnter) {
  input->StartupMode = true;
  EXPECT_TRUE(input->FormKeyEvent(0, 13, kKeyDown));
  EXPECT_TRUE(host.Closed);
}

TEST_F(FormInput, MouseClicks) {
  UseShow("opt_leftmouse=Next slide\nopt_fcp=1\n");
  // The limit is 1000 ticks: at 999 the click is dropped before the host sees it, at 1000 it
  // passes.
  input->StartTick = host.Tick - 999;
  EXPECT_FALSE(input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseUp));
  EXPECT_TRUE(host.Log.empty()) << "the click that started the player";
  input->StartTick = host.Tick - 1000;
  host.Position = 1000;
  input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseDown);
  input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseUp);
  // With the pointer hidden the mapped click acts at once.
  host.MouseIdle = true;
  input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseUp);
  // The visible click hands its mapped action to the host along with the event; only the
  // hidden-pointer click seeks by itself, from 1000 to 3000.
  EXPECT_EQ(host.Log, (std::vector<std::string>{"mouse 1/1", "mouse 1/2 action 3", "seek 3000"}));

  // A double click nobody took toggles full screen when the show allows it.
  host.Log.clear();
  host.MouseIdle = false;
  input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseDoubleClick);
  host.ShowConsumes = true;
  input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseDoubleClick);
  EXPECT_EQ(host.Log, (std::vector<std::string>{"mouse 1/3", "full screen", "mouse 1/3"}));
  host.ShowConsumes = false;
  for (const char* main : {"opt_fcp=0\n", "opt_fcp=1\nopt_hidecursor=1\n"}) {
    UseShow(main);
    host.Log.clear();
    input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseDoubleClick);
    EXPECT_EQ(host.Log, (std::vector<std::string>{"mouse 1/3"})) << main;
  }
  input->NoMouse = true;
  host.Log.clear();
  input->FormMouseEvent(0, 5, 5, kMouseLeft, kMouseUp);
  EXPECT_TRUE(host.Log.empty());
}

TEST_F(FormInput, TheWheelSeeks) {
  host.Position = 7000;
  // A positive step goes back: one step from 7000 is 700 ms, giving 6300.
  input->FormWheelEvent(0, 1);
  input->FormWheelEvent(0, -2);
  input->FormWheelEvent(kShiftCtrl, -1);
  input->FormWheelEvent(kShiftCtrl, 1);
  input->FormWheelEvent(0, 100);  // before the start: ignored
  input->WheelEnabled = false;
  input->FormWheelEvent(0, 1);
  EXPECT_EQ(host.Log, (std::vector<std::string>{"seek 6300", "seek 7700", "seek 9000", "seek 7000"}));
}

TEST_F(FormInput, LeavingTheWindowPausesAndComingBackRestores) {
  input->FormActiveChanged(false);
  EXPECT_TRUE(host.Paused);
  input->FormActiveChanged(true);
  EXPECT_FALSE(host.Paused);
  // A show already paused before the window is left must stay paused on return, since coming back
  // restores the earlier state.
  host.Paused = true;
  input->FormActiveChanged(false);
  input->FormActiveChanged(true);
  EXPECT_TRUE(host.Paused);
  UseShow("opt_pausewheninactive=0\n");
  host.Paused = false;
  input->FormActiveChanged(false);
  EXPECT_FALSE(host.Paused);
}

TEST_F(FormInput, TheEndClosesAShowThatAsksForIt) {
  input->OnViewerPosition(12000, 12000, true);
  EXPECT_FALSE(host.Closed);
  UseShow("opt_repeat=close\n");
  input->OnViewerPosition(11000, 12000, false);
  EXPECT_FALSE(host.Closed);
  input->OnViewerPosition(12000, 12000, true);
  EXPECT_TRUE(host.Closed);
  EXPECT_FALSE(commands->ExitByCommand) << "used by the exit decision";

  // Actions from the show run one at a time.
  host.Log.clear();
  host.Closed = false;
  // Stands for a command still running: the stop sent meanwhile leaves no log entry and is not
  // replayed once the flag clears.
  input->InCommand = true;
  input->OnViewerAction({kActStop, 0, {}});
  input->InCommand = false;
  input->OnViewerAction({kActGoToSlideIndex, 2500, {}});
  EXPECT_EQ(host.Log, (std::vector<std::string>{"seek 2500"}));
}

// A command that throws on its way (a seek the viewer cannot make) goes up to the loop's handler;
// the show's next action still runs.
TEST(FormInputCommands, AnActionAfterOneThatThrewStillRuns) {
  struct FailingSeekHost : FakeHost {
    void SetPosition(double ms) override {
      // The counter goes 1, 0, -1, so only the first seek throws, and it does so before the base
      // call can log it. Were the input still marked as busy after the throw, both later actions
      // would be dropped and the log would stay empty.
      if (Failures-- > 0) throw std::runtime_error("cannot seek");
      FakeHost::SetPosition(ms);
    }
    int Failures = 1;
  } host;
  auto commands = MakeRef<TQelCommands>(host);
  host.Commands = commands.get();
  host.Source = qeltest::MakeSource(qeltest::ShowText());
  auto input = MakeRef<TQelFormInput>(host, *commands);
  EXPECT_THROW(input->OnViewerAction({kActGoToSlideIndex, 1000, {}}), std::runtime_error);
  input->OnViewerAction({kActGoToSlideIndex, 2500, {}});
  input->OnViewerAction({kActNextSlide, 0, {}});
  EXPECT_EQ(host.Log, (std::vector<std::string>{"seek 2500", "seek 3000"}));
}
