// Opening a show in the player: finding the file, refusing formats this player does not play (with
// their messages), the show's own check of who may watch, and handing the show to the viewer with
// the options the form applies (input mapping, wheel, caption, pointer hiding, screen saver). A
// show that cannot be played is reported, never half opened. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "package/kvQelShowLocator.h"
#include "player/kvQelCommandLine.h"
#include "player/kvQelFormInput.h"

namespace qel {

// The show format versions this player plays.
constexpr int32_t kOldestShowVersion = 33;
constexpr int32_t kNewestShowVersion = 34;
// Where the "Download" button of the refusal of a newer show leads.
extern const char16_t kPlayerDownloadPage[];
constexpr char16_t kOpenDialogFilter[] = u"Qel Slideshow|*.qelav;*.qlshow;*.exe|All Files|*.*";

// What the opening needs of the main form, its viewer and the desktop.
class IQelOpenHost {
 public:
  virtual ~IQelOpenHost() = default;
  virtual bool IsPaused() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual void ShowErrorBox(const UString& text) = 0;
  // A refusal said without a box, where the person already had their say (a chooser they
  // cancelled): the standard error and the log.
  virtual void ReportRefusal(const UString& text) = 0;
  // A styled message box: the icon kind, caption, text and button captions; the index of the
  // button chosen, -1 when closed otherwise.
  virtual int32_t MessageBox(int32_t iconKind, const UString& caption, const UString& text,
                             const std::vector<UString>& buttons) = 0;
  // The open-file dialog; false when cancelled.
  virtual bool OpenFileDialog(const UString& filter, UString& fileName) = 0;
  // False where no dialog can be shown: a show that cannot be opened is then reported instead.
  virtual bool CanOfferOpenDialog() { return true; }
  // The show's password prompt; false refuses.
  virtual bool CheckShowAccess(TQelShowLocator& locator) = 0;
  virtual void SetCaption(const UString& caption) = 0;
  // The pointer: 1 hidden for good, 2 hidden while it rests intervalMs, else always shown.
  virtual void SetCursorHiding(int32_t mode, int32_t intervalMs) = 0;
  // Starts the screen-saver mode; false when it is already on or refused.
  virtual bool StartScreenSaver() = 0;
  virtual void KeepDisplayOn() = 0;
  // Hands the show to the viewer at the start time (ms); may raise for a show that cannot play.
  virtual void ViewerOpen(TQelShowLocator& locator, double startMs) = 0;
  // A web address or program of a message-box button.
  virtual void RunCommandLine(const UString& commandLine) = 0;
};

class TQelShowOpening : public TRefObject {
  QEL_CLASS(TQelShowOpening, TRefObject)

  TQelShowOpening(IQelOpenHost& host, TQelCommands& commands, TQelFormInput& input)
      : Host(host), Commands(commands), Input(input) {}

  // The show the command line names; on success the viewer plays. A command line that names none
  // plays the show appended to the executable; when there is none either, the chooser is
  // offered, and NoShowGiven tells why nothing plays when nothing was chosen.
  bool OpenShowFromCommandLine(const TParsedCommandLine& line, UStringView exeName, UStringView startFolder);
  // Opens name in place of the current show; true when it is ready to play. isPackage: a show
  // file or executable, else an unpacked project's description. start: a slide index, or with
  // isTime a show time in ms.
  bool LoadShow(const UString& name, bool isPackage, int32_t start, bool isTime, bool noDialog);

  // The raw parameters the screen-saver switches are looked for in.
  TParsedCommandLine CommandLine;
  // The show playing; nil before the first.
  Ref<TQelShowLocator> Locator;
  // The package file it was opened from; empty for a project.
  UString OpenedFile;
  // The last OpenShowFromCommandLine found no show named and none appended, and none was chosen.
  bool NoShowGiven = false;

 private:
  // What becomes of a show file that cannot be opened: reported (a show someone named), or left
  // to the caller (the executable's own show, which a bare player does not have).
  enum class TUnopened { Report, Quiet };
  bool LoadShow(const UString& name, bool isPackage, int32_t start, bool isTime, bool noDialog, TUnopened unopened);
  bool OfferOpenDialog(bool& dialogShown);
  // False (with the message shown) for a format version this player does not play.
  bool AcceptsVersion(const TQelShowLocator& locator);

  IQelOpenHost& Host;
  TQelCommands& Commands;
  TQelFormInput& Input;
};

}  // namespace qel
