// How the main form turns the viewer's keys, mouse buttons, wheel, window activation and engine
// callbacks into player commands or hands them on to the show. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "player/kvQelCommands.h"
#include "player/kvQelWindowPlacement.h"
#include "slides/kvQelInputMapping.h"

namespace qel {

// What the input handling needs of the main form and its viewer beyond the commands' needs.
class IQelFormHost : public IQelCommandHost {
 public:
  // The overlay shows a dialog.
  virtual bool IsDialogShown() = 0;
  // Engine events 16 (help dialog) and 15 (close the dialog).
  virtual void RequestHelp() = 0;
  virtual void RequestCloseDialog() = 0;
  virtual void ToggleFullScreen() = 0;
  // The pointer through the show: with the action the mapping gave, or plain. True when the show
  // consumed it.
  virtual bool MouseWithAction(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind,
                               const TQelActionInfo& action) = 0;
  virtual bool MouseMove(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) = 0;
  // The mouse monitor has hidden the resting pointer.
  virtual bool IsMouseIdle() = 0;
  virtual void UpdateCursorKind() = 0;
  virtual int64_t TickMs() = 0;
};

class TQelFormInput : public TRefObject {
  QEL_CLASS(TQelFormInput, TRefObject)

  // A press this soon after start is the click that started the player, not one for the show.
  static constexpr int64_t kStartupMouseQuietMs = 1000;
  static constexpr double kWheelStepMs = 700;

  TQelFormInput(IQelFormHost& host, TQelCommands& commands) : Host(host), Commands(commands) {}

  // kind as the mapping's (key down, key up, character); true when the key was handled.
  bool FormKeyEvent(uint32_t shift, uint32_t key, uint8_t kind);
  // True when the show consumed the event.
  bool FormMouseEvent(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind);
  // delta in wheel steps, positive away from the user.
  void FormWheelEvent(uint32_t shift, double delta);
  void FormActiveChanged(bool active);
  // An action an object of the show or the navigation bar produced.
  void OnViewerAction(const TQelActionInfo& action);
  // The engine's position report; the end of a show that closes when it ends closes the window.
  void OnViewerPosition(double position, double duration, bool ended);

  Ref<TInputMappingClass> Mapping;
  TShowWindowOptions WindowOptions;
  bool StartupMode = false;
  bool NoMouse = false;
  bool WheelEnabled = true;
  int64_t StartTick = 0;
  bool PausedBeforeDeactivation = false;
  bool InCommand = false;

 private:
  IQelFormHost& Host;
  TQelCommands& Commands;
};

}  // namespace qel
