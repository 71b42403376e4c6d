/*
 * Carries out the player's actions by translating them into calls on the host, with free functions
 * that work out show times from the slide table. Opening another show goes through OpenShow, which
 * can leave a return entry on RunStack; OnShowExit later pops it and feeds its stored command line
 * back through ExecuteCommand. ExitByCommand links the two ends: it is set before CloseForm and
 * read by the close query, which decides between closing, running an exit program and returning to
 * an earlier show.
 */
#include "player/kvQelCommands.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvFileUtils.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "package/kvQelUnpack.h"
#include "player/kvQelCommandLine.h"

namespace qel {

namespace {

// With this RepeatMode a show has no end: IsPastLastSlide is false for it, and NextSlideTime lets
// slide indexes run on past SlideCount.
constexpr uint8_t kRepeatMode = 0;
// One below the largest int32_t, so the first ++i in NextSlideTime cannot overflow even after the
// cap.
constexpr int32_t kEndlessLast = 2147483646;
// "Previous" within this long after a slide is fully in goes one slide further back.
constexpr int64_t kPreviousGrace = 500;

int64_t RoundMs(double ms) { return static_cast<int64_t>(std::nearbyint(ms)); }

TSlideTime TimeOf(const TQelSource& source, int32_t index) {
  TSlideTime r;
  GetSlideTime(source, index, r);
  return r;
}

}  // namespace

// Indexes are 0-based, so in a show of 10 slides this is index 10, the position after slide 9.
bool IsPastLastSlide(const TQelSource* source, int32_t index) {
  return source && source->RepeatMode != kRepeatMode && index == source->SlideCount;
}

// A negative index counts as 0. A slide without an entry effect is entered 1 ms after its start:
// one starting at 5000 gives 5001, but 5000 if it has an effect.
int64_t SlideIndexToTime(const TQelSource* source, int32_t index) {
  if (!source) return 0;
  index = std::max(index, 0);
  const TSlideTime r = TimeOf(*source, index);
  if (r.EffectIn != 0 || IsPastLastSlide(source, index)) return RoundMs(r.Start);
  return RoundMs(r.Start) + 1;
}

// The match is exact, case included, and the first of several equal names wins.
int32_t FindSlideByName(const TQelSource* source, UStringView name) {
  if (!source) return -1;
  for (size_t i = 0; i < source->SlideTimes.size(); ++i)
    if (source->SlideTimes[i].SlideId == name) return static_cast<int32_t>(i);
  return -1;
}

// Moves on at least one slide, then skips slides whose rounded start is not later than position,
// stopping at last. From the last slide of a 5-slide show that does not repeat, i becomes 5 and
// the result is the start of the position past the end.
int64_t NextSlideTime(const TQelSource& source, double position, bool paused) {
  const int32_t last = source.RepeatMode != kRepeatMode ? source.SlideCount - 1 : kEndlessLast;
  int32_t i = std::min(last, SlideAtTime(source, position));
  TSlideTime r;
  int64_t d = 0;
  do {
    ++i;
    r = TimeOf(source, i);
    d = RoundMs(r.Start);
  } while (!(d > position || i >= last));
  // When paused, the target is the end of the entry effect, so the slide stands complete: start
  // 8000 with an effect of 1000 gives 9000 paused and 8000 playing.
  if (r.EffectIn != 0 || IsPastLastSlide(&source, i)) return paused ? d + RoundMs(r.EffectIn) : d;
  return d + 1;
}

// Inside slide 3, with slide 2 starting at 4000 and its effect lasting 1000, the candidate is
// 5000. From position 5600 that is the result; from 5300 it is only 300 ms back, less than
// kPreviousGrace, so slide 1 is taken instead.
int64_t PrevSlideTime(const TQelSource& source, double position) {
  int32_t k = SlideAtTime(source, position);
  TSlideTime r = TimeOf(source, k);
  if (position < r.Finish) {
    if (k < 2) return 0;
    r = TimeOf(source, --k);
  }
  const int64_t result = RoundMs(r.Start + r.EffectIn);
  if (position - result >= kPreviousGrace) return result;
  // Before the second slide there is only the start (the record before the first slide is no
  // place to seek to).
  if (k <= 1) return 0;
  r = TimeOf(source, k - 1);
  return RoundMs(r.Start + r.EffectIn);
}

// prefixes must not be empty, since its first entry is what an unprefixed text gets.
UString AddUrlPrefix(UStringView text, std::initializer_list<UStringView> prefixes) {
  for (UStringView p : prefixes)
    if (text.substr(0, p.size()) == p) return UString(text);
  return UString(*prefixes.begin()) + UString(text);
}

int32_t TQelCommands::CurrentSlideIndex() {
  TQelSource* source = Host.CurrentSource();
  if (!source || !Host.HasViewer()) return 0;
  return SlideAtTime(*source, Host.PositionMs());
}

// OpenedPath stays the file really opened, which a return entry needs, while ShowPath may become
// the executable the project stands for. ShowFolder follows ShowPath, so it is set last.
void TQelCommands::NoteShowOpened(const UString& name, const UString& exeFileName) {
  ShowPath = OpenedPath = name;
  if (!exeFileName.empty()) ShowPath = exeFileName;
  ShowFolder = ExtractParentDir(NormalizeSlashes(ShowPath), true);
}

bool TQelCommands::ExecuteCommand(const TQelActionInfo& command) {
  if (!Host.HasViewer()) return false;
  TQelSource* source = Host.CurrentSource();
  switch (command.Code) {
    case kActExit:
    case kActCloseDialog:
      // Must come before CloseForm, whose close query runs OnShowExit and reads the flag.
      ExitByCommand = true;
      Host.CloseForm();
      return true;
    case kActPrevSlide:
      if (source) Host.SetPosition(double(PrevSlideTime(*source, Host.PositionMs())));
      return true;
    case kActNextSlide:
      // At a barrier the command just releases the hold; no seek is made.
      if (Host.IsHeldAtBarrier())
        Host.ReleaseBarrierHold();
      else if (source)
        Host.SetPosition(double(NextSlideTime(*source, Host.PositionMs(), Host.IsPaused())));
      return true;
    case kActPause:
      if (Host.IsHeldAtBarrier())
        Host.ReleaseBarrierHold();
      else
        Host.SetPaused(!Host.IsPaused());
      return true;
    case kActPrint:
      Host.RequestPrint();
      return true;
    case kActGoToSlide: {
      // Read before pausing, or the show would look paused in every case and would not resume
      // after the jump.
      ResumeAfterGoTo = !Host.IsPaused();
      Host.SetPaused(true);
      // Param is a 1-based slide number, or -1 to search by name. An unknown name gives -1, which
      // SlideIndexToTime turns into the first slide.
      const int32_t index = command.Param == -1 ? FindSlideByName(source, command.Text) : command.Param - 1;
      Host.SetPosition(double(SlideIndexToTime(source, index)));
      if (ResumeAfterGoTo) Host.ScheduleDeferredUpdate();
      return true;
    }
    case kActOpenWebSite:
    case kActWriteEmail:
    case kActRunApp:
    case kActRunAppAndExit: {
      UString text = command.Text;
      if (command.Code == kActOpenWebSite) text = AddUrlPrefix(text, {u"http://", u"https://"});
      if (command.Code == kActWriteEmail) text = AddUrlPrefix(text, {u"mailto:"});
      // The player stays until the program is under way: a refused or failed program leaves the
      // show playing instead of closing it for nothing.
      if (Host.RunCommandLine(text, command.Trigger) && command.Code == kActRunAppAndExit) Host.CloseForm();
      return true;
    }
    case kActRunShow:
    case kActRunShowAndReturn:
      return OpenShow(command);
    case kActStop:
      Host.SetPaused(true);
      Host.SetPosition(0);
      return true;
    case kActGoToSlideIndex:
      // Param goes to SetPosition unchanged, so it is a show time in ms, not a slide index.
      Host.SetPosition(command.Param);
      return true;
    default:
      return false;
  }
}

// command.Text is itself a command line, a path with optional start switches. The path is tried as
// given, then in the running show's folder, then by its place relative to the authoring folder. A
// failed package check returns before the current show is touched.
bool TQelCommands::OpenShow(const TQelActionInfo& command) {
  TParsedCommandLine line = ParsePlayerArgs(command.Text);
  DebugOut(u"Info.URI " + ExtractNamePart(NormalizeSlashes(command.Text)));
  UString path;
  GetOptionValue(line, u"", 0, path);
  bool isTime = false;
  const int32_t start = GetStartPosition(line, isTime);
  path = NormalizeSlashes(path);

  if (!FileExists(path)) {
    UString beside = JoinPath(ExtractParentDir(NormalizeSlashes(ShowPath), true), ExtractNamePart(path));
    if (FileExists(beside)) path = beside;
  }
  TQelSource* source = Host.CurrentSource();
  const UString exeFn = source ? TIniList::ReadString(source->MainSection, u"opt_exefn", u"") : UString();
  if (!FileExists(ResolveShowPath(path)) && !exeFn.empty()) {
    // A show that links to another by its authoring location finds it beside or relative to the
    // running show.
    const UString authored = ExtractParentDir(NormalizeSlashes(exeFn), true);
    // If the running show was authored in /work/main and links to /work/extra/b.exe, the relative
    // part is ../extra; with ShowFolder /media/main the candidate is /media/extra/b.exe.
    const UString rel = ExtractRelativePath(authored, ExtractParentDir(path, true));
    UString candidate = JoinPath(CombinePath(ShowFolder, rel, u'/'), ExtractNamePart(path));
    if (FileExists(ResolveShowPath(candidate))) {
      path = candidate;
    } else {
      candidate = JoinPath(ShowFolder, ExtractNamePart(path));
      if (FileExists(ResolveShowPath(candidate))) path = candidate;
    }
  }
  // A path equal to FileNameOption is opened as an unpacked project, so the package check does not
  // apply to it.
  const bool isPackage = path != FileNameOption;
  if (isPackage && !IsShowPackage(ResolveShowPath(path))) {
    Host.ShowErrorBox(FileExists(ResolveShowPath(path)) ? u"Not a Lumetrix Studio show or file corrupted:\r" + path
                                                        : u"Lumetrix Studio show file not found:\r" + path);
    return false;
  }
  GetLog()->WriteLine(u"Open show: " + path);
  // Built before LoadShow, because a successful load changes OpenedPath and the current slide. The
  // slide number is 1-based: index 3 is stored as 4, and GetStartPosition turns it back into 3.
  // The quotes keep a path with blanks together.
  Ref<TRunStackItem> item;
  if (command.Code == kActRunShowAndReturn)
    item = MakeRef<TRunStackItem>(u"\"" + OpenedPath + u"\" -slide " + IntToText(CurrentSlideIndex() + 1));
  const bool paused = Host.IsPaused();
  if (Host.LoadShow(path, isPackage, start, isTime)) {
    // Pushed after success, so a failed open leaves no entry to return to.
    if (item) RunStack.push_back(std::move(item));
    Host.SetPaused(false);
    return true;
  }
  // With a return wanted, the old show carries on in its former paused state; otherwise the
  // failure counts as an exit by command.
  if (item) {
    Host.SetPaused(paused);
  } else {
    ExitByCommand = true;
    Host.CloseForm();
  }
  return false;
}

bool TQelCommands::OnShowExit() {
  // The commands run below can call CloseForm, whose close query comes back here. The nested call
  // answers false and leaves the decision to the outer one.
  if (Exiting) return false;
  Exiting = true;
  bool close = true;
  if (TQelSource* source = Host.CurrentSource()) {
    int32_t mode = TIniItem::GetInt(TIniList::FindKey(source->MainSection, u"opt_runapponexit"), 0);
    // Unless the show turns this condition off, its exit program runs only after the last slide
    // was reached.
    if (TIniList::ReadBool(source->MainSection, u"opt_runapponexitiflastslide", true) && !LastSlideReached) mode = 0;
    LastSlideReached = false;
    // Kept in a local because the flag is cleared before a command runs, and a failed OpenShow may
    // set it again.
    const bool byCommand = ExitByCommand;
    if (!byCommand) mode = 0;
    ExitByCommand = false;
    const UString exitProgram = TIniList::ReadString(source->MainSection, u"opt_runapponexitfn", u"");
    if (mode > 0 && !exitProgram.empty()) {
      const bool opened = ExecuteCommand({mode == 2 ? kActRunShow : kActRunApp, 0, exitProgram});
      // Mode 2 opens the program as a show, and success keeps the window; other positive modes run
      // it as an application and the window closes.
      close = !(mode == 2 && opened);
    } else if (byCommand && !RunStack.empty()) {
      // The entry is removed before opening, and kActRunShow adds no new one, so the stack shrinks
      // with each return. If the show cannot be opened, the window closes.
      Ref<TRunStackItem> item = std::move(RunStack.back());
      RunStack.pop_back();
      DebugOut(u"RunItem.URI " + ExtractNamePart(NormalizeSlashes(item->URI)));
      close = !ExecuteCommand({kActRunShow, 0, item->URI});
    }
  }
  Exiting = false;
  if (close) Host.WindowClosing();
  return close;
}

}  // namespace qel
