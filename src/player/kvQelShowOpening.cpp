/*
 * Turns a command line or a file name into the show being played. Both entry points end in the
 * private LoadShow, which pauses playback, opens a locator for a project or a package, has the
 * show checked, and then hands it to the host's viewer. Locator, OpenedFile and the input mapping
 * change after the viewer has taken the show, so a refusal leaves the earlier values in place. The
 * command line is stored before loading because LoadShow searches it for the screen-saver
 * switches.
 */
#include "player/kvQelShowOpening.h"

#include "foundation/kvFileUtils.h"
#include "foundation/kvLocal.h"
#include "foundation/zuLog.h"
#include "player/kvQelWindowPlacement.h"
#include "slides/kvQelSource.h"

namespace qel {

const char16_t kPlayerDownloadPage[] = u"https://www.lumetrix.example/player/download";

namespace {

constexpr char16_t kProductName[] = u"Lumetrix Player";
constexpr int32_t kWarningIcon = 2;

}  // namespace

// StartupMode, NoMouse and FileNameOption are set before the load and keep their new values even
// when it fails. Whether the options name a show decides if an unopened file is reported or just
// noted in NoShowGiven.
bool TQelShowOpening::OpenShowFromCommandLine(const TParsedCommandLine& line, UStringView exeName,
                                              UStringView startFolder) {
  CommandLine = line;
  const TPlayerOptions options = ReadPlayerOptions(line, exeName, startFolder);
  Input.StartupMode = options.StartupMode;
  Input.NoMouse = options.NoMouse;
  Commands.FileNameOption = options.StartedByFileName ? options.ShowName : UString();
  // LoadShow sets this flag but does not clear it, so the result of an earlier call is wiped here.
  NoShowGiven = false;
  if (!LoadShow(options.ShowName, !options.StartedByFileName, options.Start, options.IsTime, false,
                options.ShowNamed ? TUnopened::Report : TUnopened::Quiet))
    return false;
  Host.SetPaused(false);
  return true;
}

// Both bounds are inclusive: 33 and 34 pass, 32 gets the plain refusal, and 35 gets the one that
// offers a download.
bool TQelShowOpening::AcceptsVersion(const TQelShowLocator& locator) {
  if (locator.MinorVersion < kOldestShowVersion) {
    Host.MessageBox(kWarningIcon, kProductName,
                    LocalizeRef(u"MSG:INVALID_FILE_VERSION:Lumetrix Show File version is out of date."),
                    {LocalizeRef(u"BTN:CLOSE:Close")});
    return false;
  }
  if (locator.MinorVersion > kNewestShowVersion) {
    const int32_t chosen = Host.MessageBox(
        kWarningIcon, kProductName,
        LocalizeRef(u"MSG:INVALID_PLAYER_VERSION:The \"Lumetrix Player\" version is out of date. Download new version."),
        {LocalizeRef(u"BTN:DOWNLOAD_PLAYER:Download QelPlayer"), LocalizeRef(u"BTN:CLOSE:Close")});
    // Index 0 is the download button; Close (1) and a dismissed box (-1) open nothing. The show is
    // refused in each case.
    if (chosen == 0) Host.RunCommandLine(kPlayerDownloadPage);
    return false;
  }
  return true;
}

// dialogShown tells the caller whether a chooser was offered, even if it was cancelled. The chosen
// file loads with noDialog set, so a second failure cannot bring up another chooser.
bool TQelShowOpening::OfferOpenDialog(bool& dialogShown) {
  dialogShown = Host.CanOfferOpenDialog();
  if (!dialogShown) return false;
  UString fileName;
  if (!Host.OpenFileDialog(kOpenDialogFilter, fileName)) return false;
  return LoadShow(fileName, true, 0, false, true);
}

bool TQelShowOpening::LoadShow(const UString& name, bool isPackage, int32_t start, bool isTime, bool noDialog) {
  return LoadShow(name, isPackage, start, isTime, noDialog, TUnopened::Report);
}

bool TQelShowOpening::LoadShow(const UString& name, bool isPackage, int32_t start, bool isTime, bool noDialog,
                               TUnopened unopened) {
  const bool wasPlaying = !Host.IsPaused();
  if (wasPlaying) Host.SetPaused(true);
  Ref<TQelShowLocator> locator;
  UString path;
  // The system's FFmpeg libraries serve every show: a package's own copies are never loaded.
  if (!isPackage) {
    try {
      locator = OpenMappedProject(NormalizeSlashes(name));
    } catch (const std::exception&) {
      // An exception is treated like a missing description: both end in the box below.
      locator.reset();
    }
    if (!locator || !locator->Description()) {
      Host.ShowErrorBox(u"Can`t Load .qel File\r\"" + name + u"\"");
      return false;
    }
  } else {
    path = ResolveShowPath(name, OpenedFile);
    UString errorText;
    try {
      locator = OpenShow(path, errorText);
    } catch (const std::exception& e) {
      errorText = Utf8ToU(e.what());
      locator.reset();
    }
    if (!locator || !locator->Description()) {
      bool dialogShown = false;
      // True here means the nested LoadShow has already opened the chosen file completely, so none
      // of the steps below may run again for the first name.
      if (!noDialog && OfferOpenDialog(dialogShown)) return true;
      if (unopened == TUnopened::Quiet) {
        NoShowGiven = true;
        return false;
      }
      // The file tried, once: the name as given when nothing of it was found.
      const UString text = (errorText.empty() ? UString(u"Can`t Load Show") : errorText) + u"\r\"" + path + u"\"";
      if (dialogShown)
        Host.ReportRefusal(text);
      else
        Host.ShowErrorBox(text);
      return false;
    }
    if (!AcceptsVersion(*locator)) return false;
  }
  TQelSource* source = nullptr;
  try {
    // A show that cannot be played (no slides, no length, times that go back) is refused here,
    // before anything of the running show is replaced.
    source = ShowSource(*locator);
  } catch (const std::exception& e) {
    Host.ShowErrorBox(Utf8ToU(e.what()));
    return false;
  }
  // Access is asked for after the source has proved playable, so no one is prompted for a show
  // that would then be refused.
  if (!Host.CheckShowAccess(*locator)) return false;

  TIniFile* description = locator->Description();
  if (source->ScreenSaver && (HasParam(CommandLine, u"/s") || HasParam(CommandLine, u"/S"))) {
    if (!Host.StartScreenSaver()) return false;
  } else {
    Host.KeepDisplayOn();
  }
  // The loader the viewer starts builds slides at once, and their pictures find the show's
  // colour transforms through the current locator: it names the new show before the loader runs.
  const Ref<TQelShowLocator> previous = CurrentShowLocator();
  SetCurrentShowLocator(locator.get());
  try {
    // With isTime, 1500 means 1500 ms; without it, 3 means the time of slide index 3, and zero or
    // less means the beginning.
    const double startMs = start <= 0 && !isTime ? 0 : isTime ? double(start) : double(SlideIndexToTime(source, start));
    Host.ViewerOpen(*locator, startMs);
  } catch (const std::exception& e) {
    // The previous locator was held by a reference, so it is still alive to be put back.
    SetCurrentShowLocator(previous.get());
    Host.ShowErrorBox(Utf8ToU(e.what()));
    return false;
  }
  Locator = locator;
  OpenedFile = isPackage ? path : UString();
  Input.Mapping = BuildInputMapping(description);
  Input.WindowOptions = ReadShowWindowOptions(description);
  Input.WheelEnabled = !IniReadBool(description, u"Main", u"opt_lockwheel", false);
  Host.SetCaption(IniReadString(description, u"Main", u"opt_scr_caption", kProductName));
  const int32_t hide = Input.WindowOptions.HideCursor;
  // Modes other than 1 and 2 become 0, and the interval is passed for mode 2 alone: mode 1 gives
  // (1, 0), mode 5 gives (0, 0).
  Host.SetCursorHiding(hide == 1 || hide == 2 ? hide : 0, hide == 2 ? Input.WindowOptions.HideIntervalMs : 0);
  if (wasPlaying) Host.SetPaused(false);
  Commands.NoteShowOpened(name, isPackage ? UString() : IniReadString(description, u"Main", u"opt_exefn", u""));
  GetLog()->WriteLine(u"Show opened: " + name);
  return true;
}

}  // namespace qel
