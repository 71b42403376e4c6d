// The player's command handler: every action (keys, mouse, the navigation bar, objects on slides,
// timed and end actions) is carried out here: moving through the show, pausing, printing, web
// sites and programs, opening other shows with a stack to return to, and the decision whether the
// window may close. Also the slide-time operations that turn next, previous and go-to into show
// times. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "slides/kvQelInputMapping.h"
#include "slides/kvQelSource.h"

namespace qel {

// What the command handler needs of the main form, its show viewer and the show opening.
class IQelCommandHost {
 public:
  virtual ~IQelCommandHost() = default;
  virtual bool HasViewer() = 0;
  virtual bool IsPaused() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual double PositionMs() = 0;
  // Moves the show to ms; the paused state stays as it is. A negative time is ignored.
  virtual void SetPosition(double ms) = 0;
  virtual bool IsHeldAtBarrier() = 0;
  virtual void ReleaseBarrierHold() = 0;
  // Asks the engine for the current frame; it comes back to be printed.
  virtual void RequestPrint() = 0;
  // Closes the form with result true; the form's close query runs OnShowExit.
  virtual void CloseForm() = 0;
  // The deferred update that un-pauses after a go-to once the slides are ready.
  virtual void ScheduleDeferredUpdate() = 0;
  virtual void ShowErrorBox(const UString& text) = 0;
  // Runs a command line of web addresses or programs (the launcher); true when all it names was
  // started (false after a refusal, by the check or by the person).
  virtual bool RunCommandLine(const UString& commandLine, TActionTrigger trigger) = 0;
  // Opens a show in place of the current one; on success the host calls NoteShowOpened.
  virtual bool LoadShow(const UString& path, bool isPackage, int32_t start, bool isTime) = 0;
  // The open show; nil when none.
  virtual TQelSource* CurrentSource() = 0;
  // The window closes: the viewer's callbacks are cleared, the viewer paused and the application
  // told to end.
  virtual void WindowClosing() = 0;
};

class TRunStackItem : public TRefObject {
  QEL_CLASS(TRunStackItem, TRefObject)

  explicit TRunStackItem(UString uri) : URI(std::move(uri)) {}
  // A double quote, the show path, "\" -slide " and the 1-based slide number.
  UString URI;
};

// The slide-time operations over an open show (nil: none open).
bool IsPastLastSlide(const TQelSource* source, int32_t index);
int64_t SlideIndexToTime(const TQelSource* source, int32_t index);
int32_t FindSlideByName(const TQelSource* source, UStringView name);
int64_t NextSlideTime(const TQelSource& source, double position, bool paused);
int64_t PrevSlideTime(const TQelSource& source, double position);
// The text when it begins with one of the prefixes, else the first prefix and the text.
UString AddUrlPrefix(UStringView text, std::initializer_list<UStringView> prefixes);

class TQelCommands : public TRefObject {
  QEL_CLASS(TQelCommands, TRefObject)

  explicit TQelCommands(IQelCommandHost& host) : Host(host) {}

  // True when the command was carried out; help, dialogs and unknown codes are not handled here.
  bool ExecuteCommand(const TQelActionInfo& command);
  // The close query: true lets the window close.
  bool OnShowExit();
  // The slide index at the viewer's position; 0 without a show or viewer.
  int32_t CurrentSlideIndex();
  // After a successful open of name: the show's paths. exeFileName is [Main] "opt_exefn" of a
  // project file (empty otherwise), which the show stands for.
  void NoteShowOpened(const UString& name, const UString& exeFileName);

  UString FileNameOption;
  UString ShowPath;
  UString OpenedPath;
  UString ShowFolder;
  bool LastSlideReached = false;
  bool ExitByCommand = false;
  bool Exiting = false;
  bool ResumeAfterGoTo = false;
  // The last added is taken first.
  std::vector<Ref<TRunStackItem>> RunStack;

 private:
  bool OpenShow(const TQelActionInfo& command);
  IQelCommandHost& Host;
};

}  // namespace qel
