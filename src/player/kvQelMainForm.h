// The player's one window: the main form with its show viewer. It hosts the commands, the input
// handling and the show opening, places the window as the show asks, and decides when the window
// may close. RunPlayer is the program's start-up after the units are initialised. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/kvForms.h"
#include "app/kvMouseMonitor.h"
#include "player/kvActions.h"
#include "player/kvQelCommands.h"
#include "player/kvQelFormInput.h"
#include "player/kvQelShowOpening.h"
#include "player/kvQelShowViewer.h"

namespace qel {

// The message kind of the player's error box.
constexpr int32_t kErrorIcon = 1;

// A message on stderr and, where a display is up, in the player's own modal box: the chosen
// button's index, buttons.size() when the box was closed otherwise, -1 when no box was shown.
int32_t ShowPlayerMessage(int32_t iconKind, const UString& caption, const UString& text,
                          const std::vector<UString>& buttons, int32_t defaultIndex);
// An error with one "Ok" button.
void ShowPlayerError(const UString& caption, const UString& text);

// Held while one of the player's modal boxes runs its own loop: the show's frames wait meanwhile,
// and come again once the last box has closed.
struct TPlayerModalRun {
  TPlayerModalRun();
  ~TPlayerModalRun();
  TPlayerModalRun(const TPlayerModalRun&) = delete;
  TPlayerModalRun& operator=(const TPlayerModalRun&) = delete;
};

class TMainForm : public TKvForm, public IQelFormHost, public IQelOpenHost {
  QEL_CLASS(TMainForm, TKvForm)

 public:
  TMainForm();

  // Opens the show the command line names and shows it; false (with the message shown) when
  // no show could be opened.
  bool OpenShowFromCommandLine(const TParsedCommandLine& line, UStringView exeName, UStringView startFolder);

  // ---- form events ----
  // A size the user gives keeps at least the minimum client size; the edge that moved gives way.
  void AdjustBounds(TRect& rect) override;
  void Key(uint8_t shift, uint16_t& key, uint8_t kind) override;
  void Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  void Wheel(uint8_t shift, int32_t x, int32_t y, TWheelDelta& wheel) override;
  void StateChanged(uint8_t kind) override;
  void CloseQuery(int32_t& action) override;
  // The window system lost the window's picture (exposed, uncovered): the viewer draws it again.
  void RepaintAll(const TRect* update) override;

  // ---- IQelCommandHost / IQelFormHost ----
  bool HasViewer() override { return Viewer && Viewer->Engine; }
  bool IsPaused() override { return Viewer->IsPaused(); }
  void SetPaused(bool paused) override { Viewer->SetPaused(paused); }
  double PositionMs() override { return Viewer->PositionMs; }
  void SetPosition(double ms) override { Viewer->SetPosition(ms); }
  bool IsHeldAtBarrier() override { return Viewer->IsHeldAtBarrier(); }
  void ReleaseBarrierHold() override { Viewer->ReleaseBarrierHold(); }
  void RequestPrint() override { Viewer->RequestPrint(); }
  void CloseForm() override;
  void ScheduleDeferredUpdate() override;
  void ShowErrorBox(const UString& text) override;
  void ReportRefusal(const UString& text) override;
  bool RunCommandLine(const UString& commandLine, TActionTrigger trigger) override;
  void RunCommandLine(const UString& commandLine) override;
  bool LoadShow(const UString& path, bool isPackage, int32_t start, bool isTime) override;
  TQelSource* CurrentSource() override;
  void WindowClosing() override;
  bool IsDialogShown() override { return Viewer->IsDialogShown(); }
  void RequestHelp() override { Viewer->RequestHelp(); }
  void RequestCloseDialog() override { Viewer->RequestCloseDialog(); }
  void ToggleFullScreen() override;
  bool MouseWithAction(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind,
                       const TQelActionInfo& action) override;
  bool MouseMove(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  bool IsMouseIdle() override { return MouseMonitor && MouseMonitor->Idle; }
  void UpdateCursorKind() override;
  int64_t TickMs() override;

  // ---- IQelOpenHost ----
  int32_t MessageBox(int32_t iconKind, const UString& caption, const UString& text,
                     const std::vector<UString>& buttons) override;
  // The desktop's file chooser, modal for the show's window once there is one.
  bool OpenFileDialog(const UString& filter, UString& fileName) override;
  // Where no box can be shown (no display) a chooser would wait for nobody: the refusal names the
  // show that was not found instead.
  bool CanOfferOpenDialog() override;
  bool CheckShowAccess(TQelShowLocator& locator) override;
  void SetCaption(const UString& caption) override { TKvForm::SetCaption(caption); }
  void SetCursorHiding(int32_t mode, int32_t intervalMs) override;
  bool StartScreenSaver() override;
  void KeepDisplayOn() override;
  void ViewerOpen(TQelShowLocator& locator, double startMs) override;

  // A modal box of the player, or a modal child of the window, runs: no frame may run inside its
  // loop.
  bool IsBlocked();
  void ModalRunEnded();
  // The application's message loop runs the show.
  bool LoopRunning = false;
  // The person's answer to a program the show would run, asked in the player's box with the
  // program and its arguments in full; the show holds while it waits.
  bool ConfirmProgram(const UString& program, const std::vector<UString>& args);
  // A message of the launcher (a refusal, printing not available) in the player's box over the
  // held show.
  void RunMessage(const UString& text, const UString& caption);

  Ref<TQelShowViewer> Viewer;
  Ref<TQelCommands> Commands;
  Ref<TQelFormInput> Input;
  Ref<TQelShowOpening> Opening;
  Ref<TMouseMonitor> MouseMonitor;
  Ref<TActionsSet> Actions;
  // The monitor and alignment switches of the command line, for the window's place.
  int32_t Display = 0;
  bool DesktopAlign = false;

 protected:
  void Dispose() override;

 private:
  // Makes the window for the show's request and the viewer's screen over it; raises when the
  // window cannot be drawn into.
  void MakeWindow(const TShowWindowOptions& options);
  // Gives the window the size, border and mode a show asks for once it opened: a show opened by
  // another one brings its own.
  void PlaceWindowFor(const TWindowRequest& request);
  void ClientSizeChanged();
  // Prints the captured frame; the show holds meanwhile.
  void OnViewerImage(TImage* image);
  void DeferredUpdate(void*, int32_t, TRefObject*);
  void MenuCommand(TActionsSet* set, TAction* action);
  // The pointer's shape over the show: kCursorNone, kCursorArrow or kCursorHand.
  void SetViewerCursor(int32_t kind);
  void MouseIdleChanged(TMouseMonitor* monitor);
  void MouseEnteredOrLeft(TMouseMonitor* monitor);
  void MonitorUpdate(TMouseMonitor* monitor);
  // Runs ask with the show held, and lets the show go on as it was.
  template <class F>
  auto WithShowHeld(F&& ask);

  bool windowMade_ = false;
  bool closing_ = false;
  bool updatePosted_ = false;
  // The frame loop found the form blocked and stopped.
  bool framesHeld_ = false;
  int32_t viewerCursor_ = 0;
};

// The smallest client area the window takes, 320 x 180 at 96 pixels per inch.
TPoint MinClientSize();
// True when the display shows 15 or fewer bits per pixel (on X11 the depth of the visual); the
// player then refuses with a warning. A depth that cannot be read does not refuse.
bool ColorDepthTooLow();

// The About box over the form (centred on it when it is visible): the product, its version and
// its maker, with a button to the maker's web site.
void AboutBox(TKvForm* owner);

// The program after the units' start: opens the show the arguments name (args[0] the program)
// and runs the message loop until the window closes. The exit code: 0 after a show was played,
// 1 when none could be opened.
int RunPlayer(const std::vector<std::string>& args);

}  // namespace qel
