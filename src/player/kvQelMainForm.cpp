#include "player/kvQelMainForm.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "app/kvApplication.h"
#include "app/kvFileDialogs.h"
#include "app/kvScreenSaverUtils.h"
#include "app/winCursors.h"
#include "app/zuScreen.h"
#include "controls/kvFrameInputBox.h"
#include "controls/kvFrameMessageBox.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvCommandLine.h"
#include "foundation/kvLocal.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvTime.h"
#include "foundation/zuLog.h"
#include "player/kvQelDialogUtils.h"
#include "player/kvQelFormWindow.h"
#include "player/kvQelStartup.h"
#include "player/kvQelWindowPlacement.h"
#include "player/kvRunCommands.h"
#include "platform/win/win.h"
#include "slides/kvQelSource.h"

namespace qel {

namespace {

constexpr char16_t kProductName[] = u"Lumetrix Player";
constexpr char16_t kProductVersion[] = u"11";
constexpr char16_t kProductBetaTag[] = u"";
constexpr char16_t kMakerLine[] = u"Made by the Lumetrix team";
constexpr char16_t kMakerSite[] = u"https://www.lumetrix.example/";
constexpr int32_t kAboutIcon = 4;
constexpr int32_t kWarningBoxIcon = 2;
// Where a pointer that left the window is said to be, so that no object stays in its hover state.
constexpr int32_t kPointerAway = 2147483647;

// The player's modal boxes running, and the form whose frames wait for them.
int32_t g_modalRuns = 0;
TMainForm* g_mainForm = nullptr;

// The caption of error messages: the executable's name without its extension and " Error".
UString ErrorCaption() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string stem = ec ? std::string("qelplayer") : exe.stem().string();
  return Utf8ToU(stem) + u" Error";
}

// Without a display (or on a driver that shows nothing) a modal box would wait for nobody.
bool CanShowModalBox() {
  const std::string driver = plat::VideoDriver();
  return GetApplication() && !driver.empty() && driver != "dummy" && driver != "offscreen";
}

// The show's password, asked before its window exists.
bool AskPassword(const TPasswordBoxTexts& texts, UString& text) {
  UString value;
  TPlayerModalRun run;
  if (!InputBox(nullptr, value, u"", texts.Label, texts.Caption, texts.Ok, texts.Cancel, true)) return false;
  text = std::move(value);
  return true;
}

}  // namespace

TPlayerModalRun::TPlayerModalRun() { ++g_modalRuns; }

TPlayerModalRun::~TPlayerModalRun() {
  if (--g_modalRuns == 0 && g_mainForm) g_mainForm->ModalRunEnded();
}

namespace {

// A message for the standard error and a log that is not written there.
void WriteMessageLine(const UString& caption, const UString& text) {
  UString line = text;
  // Messages written for a box break lines with a carriage return.
  for (char16_t& c : line)
    if (c == u'\r') c = u'\n';
  std::cerr << UToUtf8(caption) << ": " << UToUtf8(line) << std::endl;
  // A log on the standard error has the line already.
  if (TLog* log = GetLog(); log && !log->Is<TStdLog>()) log->WriteLine(caption + u": " + line);
}

}  // namespace

int32_t ShowPlayerMessage(int32_t iconKind, const UString& caption, const UString& text,
                          const std::vector<UString>& buttons, int32_t defaultIndex) {
  // The line also goes out with a box on screen: logs and runs nobody watches still tell.
  WriteMessageLine(caption, text);
  if (!CanShowModalBox()) return -1;
  TIconImageRef icon;
  GetMessageBoxIcon(icon, iconKind);
  TPlayerModalRun run;
  return ShowFrameMessageBoxEx(nullptr, text, caption, nullptr, buttons, nullptr, icon, defaultIndex,
                               int32_t(buttons.size()));
}

void ShowPlayerError(const UString& caption, const UString& text) {
  ShowPlayerMessage(kErrorIcon, caption, text, {u"Ok"}, 0);
}

TMainForm::TMainForm() {
  g_mainForm = this;
  Viewer = MakeRef<TQelShowViewer>(GetApplication(), this);
  Viewer->Animator->FormBlocked = [this] { return framesHeld_ = LoopRunning && IsBlocked(); };
  Commands = MakeRef<TQelCommands>(static_cast<IQelCommandHost&>(*this));
  Input = MakeRef<TQelFormInput>(static_cast<IQelFormHost&>(*this), *Commands);
  Opening = MakeRef<TQelShowOpening>(static_cast<IQelOpenHost&>(*this), *Commands, *Input);
  Input->StartTick = TickMs();
  Viewer->OnPositionChanged = [this](double p, double d, bool ended) { Input->OnViewerPosition(p, d, ended); };
  Viewer->OnAction = [this](const TQelActionInfo& action) { Input->OnViewerAction(action); };
  Actions = BuildApplicationActions();
  Actions->SetHandlers([this](TActionsSet* set, TAction* action) { MenuCommand(set, action); }, nullptr);
  MouseMonitor = MakeRef<TMouseMonitor>(this);
  MouseMonitor->SetOnEnter(TMouseMonitorMethod::Method<&TMainForm::MouseEnteredOrLeft>(this));
  MouseMonitor->SetOnLeave(TMouseMonitorMethod::Method<&TMainForm::MouseEnteredOrLeft>(this));
  MouseMonitor->OnIdleChanged = TMouseMonitorMethod::Method<&TMainForm::MouseIdleChanged>(this);
  MouseMonitor->OnUpdate = TMouseMonitorMethod::Method<&TMainForm::MonitorUpdate>(this);
  Viewer->OnImage = [this](TImage* image) { OnViewerImage(image); };
  Viewer->OnWindowRequest = [this](const TWindowRequest& request) { PlaceWindowFor(request); };
}

void TMainForm::OnViewerImage(TImage* image) {
  const bool paused = Viewer->IsPaused();
  Viewer->SetPaused(true);
  PrintSlideImage(image);
  Viewer->SetPaused(paused);
}

bool TMainForm::IsBlocked() { return g_modalRuns > 0 || (Controller() && Controller()->ModalChild); }

void TMainForm::ModalRunEnded() {
  // Only frames that a modal run held are started again, and only for the message loop that runs
  // them: the box of an open that failed comes before the loop, which then never runs.
  if (!framesHeld_ || closing_ || !Viewer || !LoopRunning) return;
  framesHeld_ = false;
  Viewer->FormUnblocked();
}

void TMainForm::Dispose() {
  if (g_mainForm == this) g_mainForm = nullptr;
  if (Viewer) Viewer->Close();
  MouseMonitor.reset();
  Actions.reset();
  Opening.reset();
  Input.reset();
  Commands.reset();
  Viewer.reset();
  inherited::Dispose();
}

bool TMainForm::OpenShowFromCommandLine(const TParsedCommandLine& line, UStringView exeName, UStringView startFolder) {
  const TPlayerOptions options = ReadPlayerOptions(line, exeName, startFolder);
  Display = options.Display;
  DesktopAlign = options.DesktopAlign;
  Viewer->CoverSwitch = options.Cover;
  MouseMonitor->IgnoreMouseEvents = options.NoMouse;
  return Opening->OpenShowFromCommandLine(line, exeName, startFolder);
}

// ---- the window ---------------------------------------------------------------------------------

void TMainForm::MakeWindow(const TShowWindowOptions& options) {
  TScreen& screen = *GetScreen();
  // The monitors the screen object met before the window system was up may be none.
  screen.RefreshMonitors();
  const TRect area = WindowArea(screen, Display, DesktopAlign);
  const TWindowRequest request = options.Request(area.Right - area.Left, area.Bottom - area.Top);
  RequestGLWindow(this);
  SetBorderStyle(request.Mode == TWindowMode::Bordered ? 1 : 0);
  // The window manager draws the frame outside the client area, so the bounds are the client's.
  SetBounds(PlaceWindow(area, request, 0, 0));
  SetVisible(true);
  if (request.Mode == TWindowMode::FullScreen) SetFullScreen(true);
  TRect client;
  GetClientRect(client);
  if (!Viewer->AttachWindow(Controller()->GetHandle(), client.Right - client.Left, client.Bottom - client.Top))
    throw std::runtime_error("The show cannot be drawn: no GPU device for the window");
  windowMade_ = true;
}

void TMainForm::PlaceWindowFor(const TWindowRequest& request) {
  if (!windowMade_ || closing_) return;
  TScreen& screen = *GetScreen();
  screen.RefreshMonitors();
  const TRect area = WindowArea(screen, Display, DesktopAlign);
  const TRect target = PlaceWindow(area, request, 0, 0);
  if (request.Mode == TWindowMode::FullScreen) {
    TRect moved;
    if (MoveBeforeFullScreen(Bounds, target, moved)) {
      SetFullScreen(false);
      SetBounds(moved);
    }
    SetFullScreen(true);
  } else {
    SetFullScreen(false);
    SetBorderStyle(request.Mode == TWindowMode::Bordered ? 1 : 0);
  }
  SetBounds(target);
  ClientSizeChanged();
}

void TMainForm::ClientSizeChanged() {
  if (!windowMade_) return;
  TRect client;
  GetClientRect(client);
  Viewer->Resize(client.Right - client.Left, client.Bottom - client.Top, IsFullScreen());
}

void TMainForm::ViewerOpen(TQelShowLocator& locator, double startMs) {
  TQelSource* source = ShowSource(locator);
  if (!source) throw std::runtime_error("The show cannot be played");
  if (!windowMade_) MakeWindow(ReadShowWindowOptions(locator.Description()));
  Viewer->Open(*source, startMs);
}

void TMainForm::ToggleFullScreen() { SetFullScreen(!IsFullScreen()); }

TPoint MinClientSize() {
  int32_t dpiX = 96, dpiY = 96;
  GetScreen()->PixelsPerInch(dpiX, dpiY);
  return {int32_t(std::nearbyint(320.0 * std::max(dpiX, 96) / 96)), int32_t(std::nearbyint(180.0 * std::max(dpiY, 96) / 96))};
}

bool ColorDepthTooLow() {
  const int32_t bits = GetScreen()->ColorDepth();
  return bits > 0 && bits <= 15;
}

void TMainForm::AdjustBounds(TRect& rect) {
  inherited::AdjustBounds(rect);
  // The bounds are the client area's: the window manager draws the frame outside it.
  KeepMinimumSize(rect, MinClientSize());
}

// ---- form events --------------------------------------------------------------------------------

void TMainForm::Key(uint8_t shift, uint16_t& key, uint8_t kind) {
  if (closing_) return;
  if (Input->FormKeyEvent(shift, key, kind)) key = 0;
  inherited::Key(shift, key, kind);
}

void TMainForm::Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (!closing_) Input->FormMouseEvent(shift, x, y, button, kind);
  inherited::Mouse(shift, x, y, button, kind);
}

void TMainForm::Wheel(uint8_t shift, int32_t x, int32_t y, TWheelDelta& wheel) {
  if (!closing_) {
    // Ctrl alone steps whole slides, so only completed notches count; the position follows every
    // part of one.
    const double steps = shift == kShiftCtrl ? double(wheel.Lines) : double(wheel.DeltaY);
    if (steps != 0) Input->FormWheelEvent(shift, steps);
  }
  inherited::Wheel(shift, x, y, wheel);
}

void TMainForm::StateChanged(uint8_t kind) {
  inherited::StateChanged(kind);
  if (closing_) return;
  if (kind == kUpdSize || kind == kUpdWindowState) ClientSizeChanged();
  if (kind == kUpdActivated || kind == kUpdDeactivated) Input->FormActiveChanged(kind == kUpdActivated);
  // A modal child gives the activation back as it closes.
  if (kind == kUpdActivated && !IsBlocked()) ModalRunEnded();
}

void TMainForm::RepaintAll(const TRect* update) {
  inherited::RepaintAll(update);
  if (!closing_ && Viewer) Viewer->Redraw();
}

void TMainForm::CloseQuery(int32_t& action) {
  // The window manager's close asks the same question as the exit command.
  if (closing_ || Commands->OnShowExit()) {
    action = 1;
    WindowClosing();
  } else {
    action = 0;
  }
}

// ---- command host -------------------------------------------------------------------------------

void TMainForm::CloseForm() {
  if (closing_) return;
  if (Commands->OnShowExit()) WindowClosing();
}

void TMainForm::WindowClosing() {
  if (closing_) return;
  closing_ = true;
  Viewer->Close();
  if (TApplication* app = GetApplication()) app->Terminate();
}

void TMainForm::ScheduleDeferredUpdate() {
  if (updatePosted_ || closing_) return;
  if (TApplication* app = GetApplication())
    updatePosted_ = PostCall(*app, TCallMethod::Method<&TMainForm::DeferredUpdate>(this), nullptr, 0,
                             Ref<TRefObject>::Share(this));
}

void TMainForm::DeferredUpdate(void*, int32_t, TRefObject*) {
  updatePosted_ = false;
  if (closing_ || !Commands->ResumeAfterGoTo) return;
  TQelEngine* engine = Viewer->Engine.get();
  if (engine && engine->SlidesCoverTime()) {
    Commands->ResumeAfterGoTo = false;
    Viewer->SetPaused(false);
  } else {
    ScheduleDeferredUpdate();
  }
}

void TMainForm::ShowErrorBox(const UString& text) { ShowPlayerError(ErrorCaption(), text); }

void TMainForm::ReportRefusal(const UString& text) { WriteMessageLine(ErrorCaption(), text); }

bool TMainForm::RunCommandLine(const UString& commandLine, TActionTrigger trigger) {
  return qel::RunCommandLine(commandLine, trigger);
}

void TMainForm::RunCommandLine(const UString& commandLine) { qel::RunCommandLine(commandLine, TActionTrigger::Person); }

bool TMainForm::LoadShow(const UString& path, bool isPackage, int32_t start, bool isTime) {
  return Opening->LoadShow(path, isPackage, start, isTime, false);
}

TQelSource* TMainForm::CurrentSource() { return Viewer->Engine ? Viewer->Engine->Source.get() : nullptr; }

bool TMainForm::MouseWithAction(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind,
                                const TQelActionInfo& action) {
  // The engine runs the mapped click unless an object of the show took it, as it runs the keys'
  // help and closes the dialogs that a move to another slide closes.
  return Viewer->MouseWithAction(shift, x, y, button, kind, action) || action.Code != kActNone;
}

bool TMainForm::MouseMove(uint32_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  return Viewer->MouseWithAction(shift, x, y, button, kind, {});
}

int64_t TMainForm::TickMs() { return TimeGetTime64(); }

// ---- open host ----------------------------------------------------------------------------------

int32_t TMainForm::MessageBox(int32_t iconKind, const UString& caption, const UString& text,
                              const std::vector<UString>& buttons) {
  // Enter takes the last button, the one that only closes: a choice that starts something (a
  // download page) is never taken by a key pressed in passing.
  return ShowPlayerMessage(iconKind, caption, text, buttons, int32_t(buttons.size()) - 1);
}

bool TMainForm::OpenFileDialog(const UString& filter, UString& fileName) {
  if (!AllocOpenDialogFunc) return false;
  Ref<TFrameFormOpenDialog> dialog = AllocOpenDialogFunc(nullptr);
  if (!dialog) return false;
  dialog->OwnerWindow = windowMade_ ? TWindowHandle(Controller()->GetHandle()) : 0;
  dialog->Filter = filter;
  dialog->FilterIndex = 1;
  if (!dialog->Execute()) return false;
  fileName = dialog->FileName;
  return true;
}

bool TMainForm::CanOfferOpenDialog() { return AllocOpenDialogFunc && CanShowModalBox(); }

bool TMainForm::CheckShowAccess(TQelShowLocator& locator) { return qel::CheckShowAccess(locator.Description()); }

void TMainForm::SetCursorHiding(int32_t mode, int32_t intervalMs) {
  MouseMonitor->SetIdleInterval(mode == 2 ? intervalMs : 0);
  MouseMonitor->SetIdleState(mode == 1 || mode == 2);
}

bool TMainForm::StartScreenSaver() {
  TScreenSaverUtils* saver = GetScreenSaverUtils();
  // A second screen saver over the first would fight it for the screen.
  if (saver->IsScreenSaverModeActive()) return false;
  return saver->StartScreenSaverMode();
}

void TMainForm::KeepDisplayOn() { GetScreen()->SetKeepDisplayOn(true); }

// ---- pointer ------------------------------------------------------------------------------------

void TMainForm::SetViewerCursor(int32_t kind) {
  if (kind == viewerCursor_) return;
  viewerCursor_ = kind;
  // The form's controller applies it at once where the pointer is.
  SetCursor(kind);
}

void TMainForm::UpdateCursorKind() {
  if (viewerCursor_ == kCursorNone) return;
  const TQelEngine* engine = Viewer ? Viewer->Engine.get() : nullptr;
  const bool overButton = engine && engine->PointerOverClickable && engine->HitClassName == u"TQelButton";
  SetViewerCursor(overButton ? kCursorHand : kCursorArrow);
}

void TMainForm::MonitorUpdate(TMouseMonitor*) { UpdateCursorKind(); }

void TMainForm::MouseIdleChanged(TMouseMonitor* monitor) {
  if (!monitor->Idle) {
    SetViewerCursor(kCursorArrow);
    UpdateCursorKind();
    return;
  }
  const TQelEngine* engine = Viewer ? Viewer->Engine.get() : nullptr;
  // The navigation panel is used with the pointer: it stays while it rests there.
  if (engine && engine->HitClassName == u"NavPanel")
    monitor->SetIdleState(false);
  else
    SetViewerCursor(kCursorNone);
}

void TMainForm::MouseEnteredOrLeft(TMouseMonitor* monitor) {
  if (monitor->Inside || closing_ || !Viewer->Engine) return;
  Viewer->MouseWithAction(0, kPointerAway, kPointerAway, 0, kMouseMove, {});
}

// ---- boxes over the show ------------------------------------------------------------------------

namespace {

constexpr char16_t kConfirmCaption[] = u"Run a program";
constexpr int32_t kConfirmIcon = 2;
constexpr int32_t kRunButton = 0, kCancelButton = 1;
constexpr uint16_t kVkR = 'R';

// Alt+R clicks "Run": the one key that runs, and not one a person presses in passing.
class TRunKey : public TEventHandler {
  QEL_CLASS(TRunKey, TEventHandler)
  explicit TRunKey(TFrameButton* run) : Run(run) {}
  void HandleEvent(TRefObject*, int32_t, TRefObject* data) override {
    auto* key = As<TKeyboardData>(data);
    if (!key || key->Kind != 1 || key->Code != kVkR) return;
    if ((key->State & (kShiftShift | kShiftAlt | kShiftCtrl)) != kShiftAlt) return;
    key->Handled = true;
    if (Run && Run->IsEnabled()) Run->Click();
  }
  TFrameButton* Run;
};

}  // namespace

template <class F>
auto TMainForm::WithShowHeld(F&& ask) {
  const bool held = HasViewer() && !closing_;
  const bool paused = held && IsPaused();
  if (held) SetPaused(true);
  // The show's window takes no input meanwhile: a key or click there would act under the box.
  const uint64_t window = windowMade_ ? Controller()->GetHandle() : 0;
  if (window) plat::EnableWindow(plat::WindowId(window), false);
  struct Resume {
    TMainForm* Form;
    uint64_t Window;
    bool Held, Paused;
    ~Resume() {
      if (Window) {
        plat::EnableWindow(plat::WindowId(Window), true);
        // The keyboard comes back to the show, wherever the box left it.
        if (!Form->closing_) Form->Activate();
      }
      if (Held && !Form->closing_ && Form->HasViewer()) Form->SetPaused(Paused);
    }
  } resume{this, window, held, paused};
  // The box runs a loop of its own: the show's frames wait for it as for the player's other boxes.
  TPlayerModalRun run;
  return ask();
}

bool TMainForm::ConfirmProgram(const UString& program, const std::vector<UString>& args) {
  const UString text = ProgramConfirmationText(program, args);
  if (text.empty()) {
    std::cerr << UToUtf8(kConfirmCaption) << ": not offered, too long to show: " << UToUtf8(program) << std::endl;
    return false;
  }
  UString line = ProgramConfirmationText(program, args, false);
  for (char16_t& c : line)
    if (c == u'\r') c = u' ';
  std::cerr << UToUtf8(kConfirmCaption) << ": " << UToUtf8(line) << std::endl;
  if (!CanShowModalBox()) return false;
  return WithShowHeld([&] {
    TIconImageRef icon;
    GetMessageBoxIcon(icon, kConfirmIcon);
    Ref<TFormServices> services;
    // Cancel is the default and the cancel button: Enter, Esc and closing the box all refuse.
    TFrameMessageBox* box =
        BuildFrameMessageBox(services, text, kConfirmCaption, nullptr, {u"Run", u"Cancel"}, false, icon, kCancelButton,
                             kCancelButton);
    if (TFrameButton* cancel = box->GetButton(kCancelButton)) cancel->SetCancel(true);
    if (TFrameButton* run = box->GetButton(kRunButton)) {
      TFrameControl* root = GetRootControl(box);
      auto key = MakeRef<TRunKey>(run);
      TFrameControl::GetEvents(root)->Subscribe(kCtrlEvKeyDown, key.get());
      root->GetTags()->Add(key.Detach());
    }
    const TRect bounds = Bounds;
    const int32_t chosen = RunFrameMessageBox(std::move(services), box, nullptr, kCancelButton, nullptr,
                                              Visible ? &bounds : nullptr);
    std::cerr << UToUtf8(kConfirmCaption) << ": " << (chosen == kRunButton ? "run" : "refused") << std::endl;
    return chosen == kRunButton;
  });
}

void TMainForm::RunMessage(const UString& text, const UString& caption) {
  // A message without a caption of its own is the player's.
  WithShowHeld([&] { ShowPlayerMessage(0, caption.empty() ? UString(kProductName) : caption, text, {u"Ok"}, 0); });
}

// ---- menu commands ------------------------------------------------------------------------------

void TMainForm::MenuCommand(TActionsSet*, TAction* action) {
  if (!action) return;
  if (action->Id == kActionMainMenuAbout) AboutBox(this);
  else if (action->Id == kActionMainMenuQuit) CloseForm();
}

void AboutBox(TKvForm* owner) {
  UString version = kProductVersion;
  if (version.find(u'.') == UString::npos) version += u".0";
  UString caption = UString(kProductName) + u" " + version;
  if (kProductBetaTag[0]) caption += UString(u" Beta ") + kProductBetaTag;
  const UString text = LocalizeRef(u"MSG:About:Lumetrix Player") + u"\r\r" + kMakerLine;
  const std::vector<UString> buttons = {LocalizeRef(u"BTN:VISIT_SITE:Visit Site"), LocalizeRef(u"BTN:OK:Ok")};
  if (!CanShowModalBox()) return;
  TIconImageRef icon;
  GetMessageBoxIcon(icon, kAboutIcon);
  TPlayerModalRun run;
  Ref<TFormServices> services;
  TFrameMessageBox* box = BuildFrameMessageBox(services, text, caption, nullptr, buttons, false, icon, 1, 1);
  const TRect bounds = owner ? owner->Bounds : TRect{};
  const bool centreOnOwner = owner && owner->Visible;
  if (RunFrameMessageBox(std::move(services), box, nullptr, 1, nullptr, centreOnOwner ? &bounds : nullptr) == 0)
    RunCommandLineNoOwner(kMakerSite);
}

// ---- start-up -----------------------------------------------------------------------------------

namespace {

// A folder or a project description named as the show is an unpacked project: it is opened as
// the "filename" switch opens one.
std::vector<UString> ProjectArgsAsFileName(const std::vector<UString>& args) {
  std::vector<UString> out = args;
  for (const UString& a : args)
    if (!a.empty() && a[0] == u'-' && (SameTextFolded(a, u"-filename") || SameTextFolded(a, u"-exename"))) return out;
  const int32_t i = ShowParameterIndex(out);
  if (i < 0) return out;
  std::error_code ec;
  const std::filesystem::path p(UToUtf8(out[size_t(i)]));
  if (std::filesystem::is_directory(p, ec) || SameTextFolded(Utf8ToU(p.extension().string()), u".qel"))
    out.insert(out.begin() + i, u"-filename");
  return out;
}

}  // namespace

int RunPlayer(const std::vector<std::string>& args) {
  std::vector<UString> wide;
  for (const std::string& a : args) wide.push_back(Utf8ToU(a));
  if (wide.empty()) wide.push_back(u"qelplayer");
  wide = ProjectArgsAsFileName(wide);
  TParsedCommandLine line{MakeRef<TStringList>(), MakeRef<TCommandsStorage>()};
  ParseCommandLine(JoinCommandLine(wide), line.Params.get(), line.Commands.get(), TQuoteRule::BackslashEscapes);

  std::error_code ec;
  const UString exeName = Utf8ToU(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  const UString startFolder = Utf8ToU(std::filesystem::current_path(ec).string());
  SetupLogging(ReadPlayerOptions(line, exeName, startFolder));
  RegisterStillImageLoaders();
  TApplication* app = GetApplication();
  if (!app) {
    ShowPlayerError(ErrorCaption(), u"The window system cannot be started");
    return 1;
  }
  if (ColorDepthTooLow()) {
    ShowPlayerMessage(kWarningBoxIcon, ErrorCaption(),
                      u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.",
                      {u"Ok"}, 0);
    return 1;
  }
  SetAccessMessage([](const UString& text, const UString& caption) { ShowPlayerError(caption, text); });
  auto form = MakeRef<TMainForm>();
  // The launcher's hooks reach the form only while it lives.
  struct LauncherHooks {
    explicit LauncherHooks(TMainForm* form) {
      SetProgramConfirmer([form](const UString& program, const std::vector<UString>& args) {
        return form->ConfirmProgram(program, args);
      });
      SetRunMessage([form](const UString& text, const UString& caption) { form->RunMessage(text, caption); });
    }
    ~LauncherHooks() {
      SetProgramConfirmer(nullptr);
      SetRunMessage(nullptr);
    }
  } launcherHooks(form.get());
  // Where nobody can answer, a show that asks is refused with a message saying so.
  if (CanShowModalBox()) SetPasswordBox(AskPassword);
  form->SetCaption(kProductName);
  bool opened = false;
  try {
    opened = form->OpenShowFromCommandLine(line, exeName, startFolder);
  } catch (const std::exception& e) {
    // A show that raises while it opens is reported like any refused show.
    form->ShowErrorBox(Utf8ToU(e.what()));
  }
  if (opened) {
    form->LoopRunning = true;
    app->Run();
  }
  // A player started bare, from a terminal or a desktop that had nothing to offer, says how it
  // is used.
  if (!opened && form->Opening->NoShowGiven) std::cerr << UToUtf8(PlayerUsage());
  form->Viewer->Close();
  // The show's workers are stopped, but their last references to what they drew with go on
  // their own threads: the window goes after them, or the device that draws into it would be
  // let go of on a worker once its window and the window system's GL are gone.
  WaitForStoppedWorkers(kWorkersEndMs);
  form->Hide();
  form.reset();
  return opened ? 0 : 1;
}

}  // namespace qel
