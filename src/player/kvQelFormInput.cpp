/*
 * Turns keyboard, mouse, wheel, activation and playback events into host calls or commands. Key
 * and mouse events are looked up in the input mapping, if there is one, and fall back to built-in
 * behaviour such as toggling full screen. The order of the tests in each handler decides which
 * meaning of an event wins. Actions coming back from the viewer run under a flag that drops any
 * further ones until the command ends.
 */
#include "player/kvQelFormInput.h"

namespace qel {

namespace {

constexpr uint32_t kVkReturn = 13;
constexpr uint32_t kVkEscape = 27;
constexpr uint32_t kVkF1 = 112;

// Keys that let a show held at a barrier go on, whether the mapping binds them or not.
constexpr uint32_t kBarrierKeys[] = {19, 32, 34, 39, 167, 176, 179};

constexpr uint8_t kCloseRepeatMode = 1;

// Raised while a command runs and lowered however it ends: a command that throws (a program that
// cannot be started, a show that fails to open) must not leave every later action refused.
class TCommandRunning {
 public:
  explicit TCommandRunning(bool& flag) : flag_(flag) { flag_ = true; }
  ~TCommandRunning() { flag_ = false; }
  // A copy's destructor would lower the flag while the command is still running.
  TCommandRunning(const TCommandRunning&) = delete;
  TCommandRunning& operator=(const TCommandRunning&) = delete;

 private:
  bool& flag_;
};

}  // namespace

bool TQelFormInput::FormKeyEvent(uint32_t shift, uint32_t key, uint8_t kind) {
  const bool keyDown = kind == kKeyDown;
  if (StartupMode && keyDown && key == kVkReturn) {
    Commands.ExecuteCommand({kActCloseDialog, 0, {}});
    return true;
  }
  if (Host.IsDialogShown()) {
    if (keyDown && key == kVkEscape) Host.RequestCloseDialog();
    // An open dialog keeps keys from the mapping and the barrier; only F1 goes on, so that its
    // mapped action can still run. Escape counts as handled only on its press.
    if (key != kVkF1) return keyDown && key == kVkEscape;
  }
  bool handled = false;
  if (Mapping) {
    if (TKeyMap* map = Mapping->FindKeyAction(shift, key, kind); map && map->Action.Code != kActNone) {
      if (map->Action.Code == kActHelp && Host.HasViewer()) {
        Host.RequestHelp();
        return true;
      }
      Commands.ExecuteCommand(map->Action);
      handled = true;
    } else if (keyDown && key == kVkReturn && shift == kShiftAlt) {
      Host.ToggleFullScreen();
      handled = true;
    }
  }
  // Tested even after a mapped command has run, so one key press can do both.
  if (!(Mapping && Mapping->ScreenSaver) && keyDown && Host.IsHeldAtBarrier()) {
    for (uint32_t k : kBarrierKeys)
      if (k == key) {
        Host.ReleaseBarrierHold();
        handled = true;
      }
  }
  return handled;
}

bool TQelFormInput::FormMouseEvent(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (NoMouse) return false;
  if (Host.TickMs() - StartTick < kStartupMouseQuietMs) return false;
  Host.UpdateCursorKind();
  const TQelActionInfo action = Mapping ? Mapping->FindMouseAction(shift, x, y, button, kind) : TQelActionInfo{};
  bool consumed = false;
  if (Host.IsMouseIdle() && action.Code != kActNone && action.Code != kActHelp) {
    // The pointer is hidden: the click acts for the whole show, not for what lies under it.
    Commands.ExecuteCommand(action);
  } else if (action.Code != kActNone) {
    // The action goes along with the pointer event because an object under the pointer takes
    // precedence over the mapping.
    consumed = Host.MouseWithAction(shift, x, y, button, kind, action);
  } else {
    consumed = Host.MouseMove(shift, x, y, button, kind);
  }
  // Full screen is the last resort for a double click: neither the slides nor the mapping may have
  // claimed it.
  if (!consumed && kind == kMouseDoubleClick && action.Code == kActNone && Host.CurrentSource() &&
      WindowOptions.HideCursor != 1 && WindowOptions.FullScreenControl)
    Host.ToggleFullScreen();
  return consumed;
}

void TQelFormInput::FormWheelEvent(uint32_t shift, double delta) {
  if (!WheelEnabled || delta == 0) return;
  TQelSource* source = Host.CurrentSource();
  if (shift == kShiftCtrl) {
    if (!source) return;
    const double position = Host.PositionMs();
    Host.SetPosition(double(delta < 0 ? NextSlideTime(*source, position, Host.IsPaused()) : PrevSlideTime(*source, position)));
    return;
  }
  // A positive delta moves back in time: with delta 2 the target is two steps before the current
  // position.
  Host.SetPosition(Host.PositionMs() - delta * kWheelStepMs);
}

void TQelFormInput::FormActiveChanged(bool active) {
  TQelSource* source = Host.CurrentSource();
  if (!Host.HasViewer() || !source || !source->PauseWhenInactive) return;
  if (!active) {
    // Read before pausing, so that a show the user had already paused stays paused on
    // reactivation.
    PausedBeforeDeactivation = Host.IsPaused();
    Host.SetPaused(true);
  } else {
    Host.SetPaused(PausedBeforeDeactivation);
  }
}

void TQelFormInput::OnViewerAction(const TQelActionInfo& action) {
  if (!Host.HasViewer() || InCommand) return;
  TCommandRunning running(InCommand);
  Commands.ExecuteCommand(action);
}

void TQelFormInput::OnViewerPosition(double, double, bool ended) {
  if (Commands.Exiting || !ended) return;
  TQelSource* source = Host.CurrentSource();
  if (source && source->RepeatMode == kCloseRepeatMode) {
    // Both flags are set before the close request, so they already hold while the form closes.
    Commands.LastSlideReached = true;
    Commands.ExitByCommand = true;
    Host.CloseForm();
  }
}

}  // namespace qel
