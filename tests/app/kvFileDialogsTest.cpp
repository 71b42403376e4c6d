/*
 * Tests file dialogs from the request objects that controls use down to the external chooser
 * program. The lowest tests cover running a program, building the chooser's arguments and parsing
 * its answer. Above them, dialogs run against a fake "zenity" script found through PATH, or
 * against a runner function installed in-process when a test must observe or disturb the process
 * while the chooser is open. The last tests replace the dialog itself to check how requests fill
 * it and read it back. Creators, runner and pump are global hooks, so tests set them through
 * scoped objects.
 */
#include "app/kvFileDialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/AppTestSupport.h"
#include "app/winApplication.h"
#include "app/winFileDialogs.h"
#include "common/ScopedHook.h"
#include "foundation/FileTestFolder.h"
#include "foundation/zuFileUtils.h"
#include "platform/os/process.h"
#include "platform/win/filechooser.h"

using namespace qel;
using qeltest::ScopedEnv;
using qeltest::ScopedHook;
using qeltest::ScopedSetHook;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// ---- capturing a program's output --------------------------------------------------------------

TEST(ProcessOutput, CapturesTheOutputAndExitCodeOfAnArgumentVector) {
  std::string out;
  uint32_t code = 99;
  // The vector goes to the program without a shell: a shell would run the $(z) and `w` parts and
  // split "x y" in two.
  ASSERT_TRUE(plat::RunProcessOutput({"printf", "%s|%s", "x y", "$(z);`w`"}, out, code));
  EXPECT_EQ(out, "x y|$(z);`w`");
  EXPECT_EQ(code, 0u);

  // A non-zero exit code still counts as a successful run; true means the program ran and its
  // output was captured, so callers must check the code themselves.
  ASSERT_TRUE(plat::RunProcessOutput({"sh", "-c", "printf abc; exit 3"}, out, code));
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(code, 3u);

  EXPECT_FALSE(plat::RunProcessOutput({"/nonexistent/program"}, out, code));
  EXPECT_FALSE(plat::RunProcessOutput({}, out, code));
}

// "yes" writes without end, so only the limit of 4096 bytes can stop it. The call then fails and
// hands back no partial output, and the code is 128 plus the signal number, which is 141 where
// SIGPIPE is 13.
TEST(ProcessOutput, AProgramThatWritesPastTheLimitEndsOnTheClosedPipe) {
  std::string out;
  uint32_t code = 0;
  EXPECT_FALSE(plat::RunProcessOutput({"yes"}, out, code, 4096));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(code, 128u + SIGPIPE);
}

// ---- the chooser's argument vector and answer ---------------------------------------------------

struct ArgsCase {
  const char* name;
  plat::FileChooserRequest request;
  Args expected;
};

// Fills only the common fields; title, multiple choice, overwrite confirmation and owner keep
// their defaults until a case sets them.
plat::FileChooserRequest Request(plat::FileChooserMode mode, std::string dir, std::string file, std::string filter,
                                 int32_t index = 0) {
  plat::FileChooserRequest r;
  r.Mode = mode;
  r.InitialDir = std::move(dir);
  r.FileName = std::move(file);
  r.Filter = std::move(filter);
  r.FilterIndex = index;
  return r;
}

TEST(FileChooser, ArgumentVectorsOfRequests) {
  using M = plat::FileChooserMode;
  // Filters are caption|patterns pairs. Each letter becomes a two-case class, so "*.a" turns into
  // "*.[aA]", and "*.*" becomes "*". A space inside a pattern becomes "?", because spaces separate
  // patterns in the argument, and "[" becomes "[[]" to be matched literally. Pairs without a
  // usable pattern and a caption without a partner are dropped. The filter index counts from 1,
  // and the chosen filter moves to the front. A folder gets a trailing slash, and an absolute file
  // name overrides the folder.
  std::vector<ArgsCase> cases = {
      {"open in a folder", Request(M::Open, "/home/u/shows", "", "Shows|*.qel|All Files|*.*", 1),
       {"--filename=/home/u/shows/", "--file-filter=Shows | *.[qQ][eE][lL]", "--file-filter=All Files | *"}},
      {"the filter index comes first", Request(M::Open, "/d/", "a.qel", "Shows|*.qel|All Files|*.*", 2),
       {"--filename=/d/a.qel", "--file-filter=All Files | *", "--file-filter=Shows | *.[qQ][eE][lL]"}},
      {"shell metacharacters stay literal", Request(M::Open, "", "", "$(x);`y`|*.a"),
       {"--file-filter=$(x);`y` | *.[aA]"}},
      {"patterns: spaces, brackets, empties, an unpaired caption",
       Request(M::Open, "", "/abs/f", "Pics|*.jpg; *.my pic;;|Odd[1]|x[1]|Empty| ; |Tail"),
       {"--filename=/abs/f", "--file-filter=Pics | *.[jJ][pP][gG] *.[mM][yY]?[pP][iI][cC]",
        "--file-filter=Odd[1] | [xX][[]1]"}},
      {"save", Request(M::Save, "/d", "/x/y.txt", ""), {"--save", "--filename=/x/y.txt"}},
      {"folder: no filters", Request(M::Folder, "/m", "", "A|*.a"), {"--directory", "--filename=/m/"}},
  };
  plat::FileChooserRequest multi = Request(M::Open, "", "", "");
  // With "/" as separator, two absolute paths meet in "//", which is what the answer parser splits
  // at.
  multi.Multiple = true;
  cases.push_back({"multiple", multi, {"--multiple", "--separator=/"}});
  plat::FileChooserRequest confirm = Request(M::Save, "", "", "");
  confirm.ConfirmOverwrite = true;
  // Set on purpose although the mode is Save: the expected vector has no "--multiple".
  confirm.Multiple = true;
  confirm.Title = "Save as";
  cases.push_back({"save confirms, never multiple", confirm, {"--save", "--confirm-overwrite", "--title=Save as"}});
  plat::FileChooserRequest owned = Request(M::Open, "", "", "");
  // The owner's id is passed as a decimal number, and having an owner also makes the chooser
  // modal.
  owned.OwnerSystemId = 4194311;
  cases.push_back({"modal over its owner", owned, {"--modal", "--attach=4194311"}});

  for (const ArgsCase& c : cases) {
    // The expected lists leave out the program and the option common to all cases, which are put
    // in front here.
    SCOPED_TRACE(c.name);
    Args expected{"zenity", "--file-selection"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(plat::FileChooserArguments(c.request), expected);
  }
}

// In a multiple answer "/a/b//c d/e|f", the first slash of "//" is the separator and the second
// starts the next path. A single answer is not split, so "/a//b" stays whole. Just one final
// newline is removed, since a file name may itself contain or end with newlines.
TEST(FileChooser, AnswersSplitOnlyWhereAPathCannotHoldTheSeparator) {
  struct Case {
    std::string output;
    bool multiple;
    Args paths;
  } cases[] = {
      {"/a/b\n", false, {"/a/b"}},
      {"/a/b\n\n", false, {"/a/b\n"}},
      {"/a//b\n", false, {"/a//b"}},
      {"/a/b//c d/e|f\n", true, {"/a/b", "/c d/e|f"}},
      {"/a\nb//c\n", true, {"/a\nb", "/c"}},
      {"/only\n", true, {"/only"}},
      {"\n", true, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(plat::ParseFileChooserAnswer(c.output, c.multiple), c.paths);
  }
}

// ---- the dialog objects over a fake chooser ----------------------------------------------------

// A "zenity" first in PATH that records its arguments (NUL-separated) and prints a set answer.
class FileDialogs : public qeltest::FileTestFolder {
 protected:
  // Writes the script and the answer as separate files, so the answer may hold newlines or quotes
  // without escaping. The script calls cat by its full path because PATH will hold nothing but the
  // bin folder. It records "$@", which leaves out the program name, so recorded lists start at
  // "--file-selection".
  void InstallChooser(const std::string& answer, int exitCode = 0) {
    fs::create_directories(Native("bin"));
    MakeFile("answer", answer);
    MakeFile("bin/zenity", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + Native("argv").string() + "'\n/bin/cat '" +
                               Native("answer").string() + "'\nexit " + std::to_string(exitCode) + "\n");
    chmod(Native("bin/zenity").c_str(), 0755);
    // Calling this again in one test ends the earlier override before the new one is made, so
    // overrides do not stack up.
    path_.emplace("PATH", Native("bin").string());
  }

  // Splits at the NUL written after each argument, so arguments with spaces or newlines come back
  // whole. Text after the last NUL would be ignored.
  Args RecordedArgs() const {
    std::string log = ReadAll("argv");
    Args args;
    size_t start = 0;
    for (size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(log.substr(start, end - start));
    return args;
  }

  // Empty until a chooser is installed; as a member of the derived class it is destroyed before
  // the base class that holds the test folder.
  std::optional<ScopedEnv> path_;
};

TEST_F(FileDialogs, OpenDialogHandsItsTextsLiterallyToTheChooserAndTakesTheFiles) {
  InstallChooser("/r/one//r/t w o\n");
  auto d = MakeRef<TOpenDialog>();
  d->Options |= plat::kOfnAllowMultiSelect;
  d->Filter = u"$(touch pwned);`y`|*.a";
  d->InitialDir = At("start");
  // An entry left from earlier use: the count of 2 below shows that the answer replaces the list
  // and is not appended to it.
  d->Files->Add(u"stale");
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(RecordedArgs(), (Args{"--file-selection", "--multiple", "--separator=/",
                                  "--filename=" + Native("start").string() + "/",
                                  "--file-filter=$(touch pwned);`y` | *.[aA]"}));
  ASSERT_EQ(d->Files->GetCount(), 2);
  EXPECT_EQ(d->Files->GetString(1), u"/r/t w o");
  EXPECT_EQ(d->FileName, u"/r/one");
  // Had a shell expanded the filter text, touch would have created this file in the current
  // folder.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FileDialogs, FolderModeAsksForAFolder) {
  InstallChooser("/music\n");
  auto d = MakeRef<TOpenDialog>();
  d->FolderMode = 1;
  d->InitialDir = u"/home";
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(RecordedArgs(), (Args{"--file-selection", "--directory", "--filename=/home/"}));
  EXPECT_EQ(d->FileName, u"/music");
}

TEST_F(FileDialogs, CancelledOrEmptyAnswersAreNoChoice) {
  // Three ways to get no choice: a path printed with exit code 1, success with an empty line, and
  // a path with some other failure code. The exit code outweighs whatever was printed.
  for (auto [answer, exitCode] : {std::pair{"/r/x\n", 1}, std::pair{"\n", 0}, std::pair{"/r/x\n", 5}}) {
    InstallChooser(answer, exitCode);
    auto d = MakeRef<TSaveDialog>();
    d->FileName = u"kept";
    EXPECT_FALSE(d->Execute());
    EXPECT_EQ(d->FileName, u"kept");
    EXPECT_EQ(d->Files->GetCount(), 0);
  }
}

TEST_F(FileDialogs, SaveAddsTheDefaultExtensionUnlessThatOverwritesUnasked) {
  InstallChooser(Native("name").string() + "\n");
  auto d = MakeRef<TSaveDialog>();
  // Given with its dot here and without it in other tests; both must give a single dot in the
  // saved name.
  d->DefaultExt = u".qel";
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(d->FileName, At("name.qel"));

  // Now the extended name exists. Without the overwrite prompt the extension is still added; with
  // it, the typed name stays, because the user confirmed "name" and was never asked about
  // "name.qel".
  MakeFile("name.qel");
  EXPECT_TRUE(d->Execute());
  EXPECT_EQ(d->FileName, At("name.qel")) << "no confirmation asked";
  d->Options |= plat::kOfnOverwritePrompt;
  ASSERT_TRUE(d->Execute());
  // Index 2 follows "--file-selection" and "--save".
  EXPECT_EQ(RecordedArgs()[2], "--confirm-overwrite");
  EXPECT_EQ(d->FileName, At("name")) << "the chooser confirmed only the name as typed";
}

// A name typed with an extension keeps it, whatever the default; a dot in a folder's name is no
// extension of the file.
TEST_F(FileDialogs, ASavedNameKeepsTheExtensionItWasTypedWith) {
  const struct {
    const char* typed;
    const char* saved;
  } cases[] = {
      {"show.qlshow", "show.qlshow"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"my.shows/name", "my.shows/name.qel"},
  };
  // For "my.shows/name" the only dot is in the folder part, so the default extension is added; the
  // other two names already end in one and stay as typed, even though the filter asks for "*.qel".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    InstallChooser(Native(c.typed).string() + "\n");
    auto d = MakeRef<TSaveDialog>();
    d->DefaultExt = u"qel";
    d->Filter = u"Shows|*.qel";
    ASSERT_TRUE(d->Execute());
    EXPECT_EQ(d->FileName, At(c.saved));
  }
}

TEST_F(FileDialogs, WithoutTheChooserEveryDialogIsCancelled) {
  fs::create_directories(Native("empty"));
  // PATH names one empty folder, so the chooser cannot be found even on a machine that has it
  // installed.
  ScopedEnv path("PATH", Native("empty").string());
  auto open = MakeRef<TOpenDialog>();
  EXPECT_FALSE(open->Execute());
  auto save = MakeRef<TSaveDialog>();
  EXPECT_FALSE(save->Execute());
  EXPECT_EQ(NativeModalCount.load(), 0);
}

// The requests as a control makes them, through the installed creators, down to the chooser.
TEST_F(FileDialogs, RequestsReachTheChooserWithTheirFiltersAndTakeItsAnswer) {
  // The creators are process-wide variables; the scoped hooks put them back even when an ASSERT
  // leaves the test early.
  ScopedHook<TAllocOpenDialogFunc> openHook(AllocOpenDialogFunc);
  ScopedHook<TAllocSaveDialogFunc> saveHook(AllocSaveDialogFunc);
  ScopedHook<TAllocFolderDialogFunc> folderHook(AllocFolderDialogFunc);
  ScopedSetHook<plat::FileChooserPump> pump(&plat::SetFileChooserPump, nullptr);
  WinFileDialogsInit();

  InstallChooser("/shows/a.qlshow\n");
  Ref<TFrameFormOpenDialog> open = AllocOpenDialogFunc(nullptr);
  open->Filter = u"Qel Slideshow|*.qelav;*.qlshow;*.exe|All Files|*.*";
  open->FilterIndex = 1;
  open->InitialDir = u"/shows";
  ASSERT_TRUE(open->Execute());
  EXPECT_EQ(RecordedArgs(),
            (Args{"--file-selection", "--filename=/shows/",
                  "--file-filter=Qel Slideshow | *.[qQ][eE][lL][aA][vV] *.[qQ][lL][sS][hH][oO][wW] *.[eE][xX][eE]",
                  "--file-filter=All Files | *"}));
  EXPECT_EQ(open->FileName, u"/shows/a.qlshow");

  InstallChooser("/out/copy\n");
  Ref<TFrameFormSaveDialog> save = AllocSaveDialogFunc(nullptr);
  // The request has its own option constants; the recorded "--confirm-overwrite" shows that this
  // one reaches the chooser.
  save->Options = kSaveDialogOverwritePrompt;
  save->FileName = u"copy.qel";
  save->InitialDir = u"/out";
  save->DefaultExt = u"qel";
  save->Filter = u"Shows|*.qel";
  ASSERT_TRUE(save->DoExecute(nullptr));
  EXPECT_EQ(RecordedArgs(), (Args{"--file-selection", "--save", "--confirm-overwrite", "--filename=/out/copy.qel",
                                  "--file-filter=Shows | *.[qQ][eE][lL]"}));
  // The answer has no extension, so the default is added. As the overwrite prompt is on, this
  // relies on /out/copy.qel not existing on the machine.
  EXPECT_EQ(save->FileName, u"/out/copy.qel");

  InstallChooser("/music\n");
  Ref<TFrameFormFolderDialog> folder = AllocFolderDialogFunc(nullptr);
  // The same field gives the starting folder and receives the chosen one.
  folder->Folder = u"/home";
  ASSERT_TRUE(folder->DoExecute(nullptr));
  EXPECT_EQ(RecordedArgs(), (Args{"--file-selection", "--directory", "--filename=/home/"}));
  EXPECT_EQ(folder->Folder, u"/music");

  // Cancelled: every request keeps what it held.
  InstallChooser("", 1);
  open->FileName = u"/kept";
  EXPECT_FALSE(open->Execute());
  EXPECT_EQ(open->Files->GetCount(), 0);
  save->FileName = u"kept.qel";
  EXPECT_FALSE(save->DoExecute(nullptr));
  EXPECT_EQ(save->FileName, u"kept.qel");
  EXPECT_FALSE(folder->DoExecute(nullptr));
  // Still the folder from the successful run above, as the cancelled one wrote nothing.
  EXPECT_EQ(folder->Folder, u"/music");
  WinFileDialogsDone();
}

// ---- current folder and modal count, with a chooser scripted in-process -------------------------

struct ScriptedChooser {
  // State is static because the runner is installed as a plain function and cannot carry an
  // object.
  static inline std::string MoveTo;
  static inline bool Throw = false;
  static inline int32_t ModalCountInside = -1;
  static bool Run(const Args&, std::string& output, uint32_t& exitCode) {
    ModalCountInside = NativeModalCount.load();
    // Moves the whole process to another folder, as a chooser might, so that the dialog has
    // something to restore. The throw comes after this, so the failing path has the same change to
    // undo.
    if (chdir(MoveTo.c_str()) != 0) ADD_FAILURE() << "chdir " << MoveTo;
    if (Throw) throw std::runtime_error("chooser failed");
    output = "/chosen\n";
    exitCode = 0;
    return true;
  }
};

TEST_F(FileDialogs, CurrentFolderAndModalCountComeBackHoweverTheDialogEnds) {
  ScopedSetHook<plat::FileChooserRunner> runner(&plat::SetFileChooserRunner, &ScriptedChooser::Run);
  ScopedHook<std::string> moveTo(ScriptedChooser::MoveTo, Native("").string());
  ScopedHook<bool> shouldThrow(ScriptedChooser::Throw);
  const UString before = GetCurrentDirPath(true);
  // Taken as a baseline, so the test does not depend on the count starting at zero.
  const int32_t modal = NativeModalCount.load();
  Ref<TSaveDialog> dialogs[] = {MakeRef<TSaveDialog>(), MakeRef<TOpenDialog>()};
  for (bool throws : {false, true}) {
    for (Ref<TSaveDialog>& d : dialogs) {
      SCOPED_TRACE(std::string(d->GetClassInfo().Name) + (throws ? " throwing" : ""));
      ScriptedChooser::Throw = throws;
      // A value of -1 means the runner was not reached; resetting it each round keeps an earlier
      // round's count from passing the check.
      ScriptedChooser::ModalCountInside = -1;
      if (throws) {
        EXPECT_THROW(d->Execute(), std::runtime_error);
      } else {
        EXPECT_TRUE(d->Execute());
        EXPECT_EQ(d->FileName, u"/chosen");
      }
      // The count must be raised before the chooser starts and lowered again on both the normal
      // and the throwing path.
      EXPECT_EQ(ScriptedChooser::ModalCountInside, modal + 1);
      EXPECT_EQ(NativeModalCount.load(), modal);
      EXPECT_EQ(GetCurrentDirPath(true), before);
    }
  }
}

// The same exception ends differently by request: save and folder turn it into false and keep
// their old value, while open lets it reach the caller.
TEST_F(FileDialogs, SaveAndFolderRequestsAnswerFalseWhenTheChooserFailsAndOpenPassesItOn) {
  ScopedSetHook<plat::FileChooserRunner> runner(&plat::SetFileChooserRunner, &ScriptedChooser::Run);
  ScopedHook<std::string> moveTo(ScriptedChooser::MoveTo, Native("").string());
  ScopedHook<bool> shouldThrow(ScriptedChooser::Throw, true);
  auto save = MakeRef<TWinSaveDialog>(nullptr, nullptr);
  save->FileName = u"kept";
  EXPECT_FALSE(save->DoExecute(nullptr));
  EXPECT_EQ(save->FileName, u"kept");
  auto folder = MakeRef<TWinFolderDialog>(nullptr, nullptr);
  folder->Folder = u"/kept";
  EXPECT_FALSE(folder->DoExecute(nullptr));
  EXPECT_EQ(folder->Folder, u"/kept");
  auto open = MakeRef<TWinOpenDialog>(nullptr, nullptr);
  EXPECT_THROW(open->Execute(), std::runtime_error);
}

// A chooser that answers only once the UI thread has served a message posted before the dialog
// opened, or, should that never come, after a bound; the test then fails instead of hanging.
struct WaitingChooser {
  // Guards Served, which is written by the thread that serves messages and read by the waiting
  // chooser.
  static inline std::mutex Lock;
  static inline std::condition_variable Changed;
  static inline bool Served = false;
  static inline bool SawServed = false;
  static bool Run(const Args&, std::string& output, uint32_t& exitCode) {
    std::unique_lock lock(Lock);
    // The wait releases the lock, so Serve can get in. The predicate also covers a Serve that came
    // before the wait began, and its value is returned, so a timeout after 20 seconds leaves
    // SawServed false.
    SawServed = Changed.wait_for(lock, std::chrono::seconds(20), [] { return Served; });
    output = "/chosen\n";
    exitCode = 0;
    return true;
  }
  static void Serve() {
    {
      std::lock_guard guard(Lock);
      Served = true;
    }
    Changed.notify_all();
  }
};

// While the chooser is open, the UI thread goes on with its messages, as under a system's modal
// dialog: posted calls run, and the owner window takes no input until the chooser has answered.
TEST_F(FileDialogs, WhileTheChooserIsOpenTheThreadServesItsMessagesAndTheOwnerTakesNoInput) {
  apptest::AppHolder app;
  ScopedSetHook<plat::FileChooserRunner> runner(&plat::SetFileChooserRunner, &WaitingChooser::Run);
  // The flags are static and outlive a test run, so they are cleared before a chooser can read
  // them.
  WaitingChooser::Served = WaitingChooser::SawServed = false;
  plat::WindowParams params;
  params.Title = u"Lumetrix chooser owner";
  params.Width = 64, params.Height = 48;
  auto proc = [](void*, const plat::Msg&) -> int64_t { return 0; };
  const plat::WindowId owner = plat::CreateWindow(params, proc, nullptr);
  ASSERT_NE(owner, 0u);
  // Neither 0 nor 1, so a posted call that never ran cannot pass for a disabled window.
  int ownerEnabledInside = -1;
  auto served = [&](void*, int32_t, TRefObject*) {
    ownerEnabledInside = plat::IsWindowEnabled(owner);
    WaitingChooser::Serve();
  };
  // Must be posted before Execute, which does not return until the chooser has answered. The call
  // can then run in time only if the dialog's wait handles messages; it reads the owner's state
  // first and lets the chooser finish after that.
  ASSERT_TRUE(PostCall(*app, TCallMethod::Callable(&served), nullptr, 0));
  auto d = MakeRef<TOpenDialog>(owner);
  EXPECT_TRUE(d->Execute());
  EXPECT_EQ(d->FileName, u"/chosen");
  EXPECT_TRUE(WaitingChooser::SawServed) << "the posted call waited for the chooser";
  EXPECT_EQ(ownerEnabledInside, 0);
  // The owner must take input again once the dialog is over.
  EXPECT_TRUE(plat::IsWindowEnabled(owner));
  plat::DestroyWindow(owner);
}

// ---- the requests --------------------------------------------------------------------------------

// An open request whose dialog answers from a script.
class TScriptedOpenRequest : public TFrameFormOpenDialog {
  QEL_CLASS(TScriptedOpenRequest, TFrameFormOpenDialog)
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool DoExecute(TFrameControl*) override {
    // Counts the list before adding to it, which shows whether Execute emptied it before calling
    // here.
    FilesOnEntry = Files->GetCount();
    for (const char16_t* f : Answer) Files->Add(f);
    return Confirm;
  }
  // Has the signature of the creator hook, so it can be installed there directly.
  static Ref<TFrameFormOpenDialog> Make(TFormServices* s) { return MakeRef<TScriptedOpenRequest>(s, nullptr); }

  bool Confirm = true;
  std::vector<const char16_t*> Answer;
  int32_t FilesOnEntry = -1;
};

// Confirmation alone is not enough: with an empty list Execute still returns false. With "/a" and
// "/b" the name becomes "/a".
TEST(FileDialogRequests, OpenRequestTakesTheFirstFileOfAConfirmedChoice) {
  ScopedHook<TAllocOpenDialogFunc> hook(AllocOpenDialogFunc, &TScriptedOpenRequest::Make);
  struct Case {
    bool confirm;
    std::vector<const char16_t*> answer;
    bool result;
    UString fileName;
  } cases[] = {
      {true, {u"/a", u"/b"}, true, u"/a"},
      {true, {}, false, u""},
      {false, {u"/a"}, false, u""},
  };
  for (const Case& c : cases) {
    Ref<TFrameFormOpenDialog> request = AllocOpenDialogFunc(nullptr);
    // The cast holds because the hook above makes requests of this type only.
    auto* scripted = static_cast<TScriptedOpenRequest*>(request.get());
    scripted->Confirm = c.confirm;
    scripted->Answer = c.answer;
    // After a failed run the open request ends with an empty name, not this one, unlike the save
    // and folder requests, which keep theirs.
    request->FileName = u"previous";
    request->Files->Add(u"stale");
    EXPECT_EQ(request->Execute(), c.result);
    EXPECT_EQ(request->FileName, c.fileName);
    EXPECT_EQ(scripted->FilesOnEntry, 0);
  }
}

// Platform requests whose dialog is not run: the test sees how it was filled and answers for it.
template <class Base, class Dialog>
class TRecordingRequest : public Base {
 public:
  using Base::Base;
  // Takes the place of showing the dialog: copies out what the request put in, then fills both the
  // name and the list, so one template serves all three kinds of request.
  bool RunDialog(Dialog& d) override {
    DialogOptions = d.Options;
    DialogInitialDir = d.InitialDir;
    DialogDefaultExt = d.DefaultExt;
    // Compiled for TOpenDialog only, so the template can also be used with TSaveDialog.
    if constexpr (std::is_same_v<Dialog, TOpenDialog>) DialogFolderMode = d.FolderMode;
    d.FileName = u"/answer";
    d.Files->Add(u"/answer");
    d.Files->Add(u"/second");
    return true;
  }
  int32_t DialogOptions = -1;
  UString DialogInitialDir, DialogDefaultExt;
  uint8_t DialogFolderMode = 0;
};

TEST(FileDialogRequests, PlatformRequestsTranslateTheirOptions) {
  using plat::kOfnAllowMultiSelect, plat::kOfnEnableSizing, plat::kOfnNoChangeDir, plat::kOfnOverwritePrompt;
  // Bit 1 means multiple selection in an open request but the overwrite prompt in a save request,
  // so both are run with it clear and set.
  for (int32_t bits : {0, 1}) {
    SCOPED_TRACE(bits);
    auto open = MakeRef<TRecordingRequest<TWinOpenDialog, TOpenDialog>>(nullptr, nullptr);
    open->Options = bits;
    open->InitialDir = u"/shows";
    ASSERT_TRUE(open->Execute());
    EXPECT_EQ(open->DialogInitialDir, u"/shows");
    // Sizing and keeping the current folder are requested whatever the caller's options; only
    // multiple selection depends on the bit.
    EXPECT_EQ(open->DialogOptions, kOfnEnableSizing | kOfnNoChangeDir | (bits ? kOfnAllowMultiSelect : 0));
    EXPECT_EQ(open->Files->GetCount(), 2);
    EXPECT_EQ(open->FileName, u"/answer");

    auto save = MakeRef<TRecordingRequest<TWinSaveDialog, TSaveDialog>>(nullptr, nullptr);
    save->Options = bits;
    save->DefaultExt = u"qel";
    ASSERT_TRUE(save->DoExecute(nullptr));
    EXPECT_EQ((save->DialogOptions & kOfnOverwritePrompt) != 0, bits == 1);
    EXPECT_EQ(save->DialogDefaultExt, u"qel");
    EXPECT_EQ(save->FileName, u"/answer");
  }
  auto folder = MakeRef<TRecordingRequest<TWinFolderDialog, TOpenDialog>>(nullptr, nullptr);
  folder->Folder = u"/start";
  ASSERT_TRUE(folder->DoExecute(nullptr));
  // The recorder starts at -1, so 0 proves that the dialog was run and given no options.
  EXPECT_EQ(folder->DialogOptions, 0);
  EXPECT_EQ(folder->DialogFolderMode, 1);
  EXPECT_EQ(folder->DialogInitialDir, u"/start");
  EXPECT_EQ(folder->Folder, u"/answer");
}

TEST(FileDialogRequests, StartUpInstallsThePlatformCreators) {
  ScopedHook<TAllocOpenDialogFunc> open(AllocOpenDialogFunc);
  ScopedHook<TAllocSaveDialogFunc> save(AllocSaveDialogFunc);
  ScopedHook<TAllocFolderDialogFunc> folder(AllocFolderDialogFunc);
  // Starts with no pump, so a non-null one found later must come from the initialisation.
  ScopedSetHook<plat::FileChooserPump> pump(&plat::SetFileChooserPump, nullptr);
  WinFileDialogsInit();
  EXPECT_NE(dynamic_cast<TWinOpenDialog*>(AllocOpenDialogFunc(nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<TWinSaveDialog*>(AllocSaveDialogFunc(nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<TWinFolderDialog*>(AllocFolderDialogFunc(nullptr).get()), nullptr);
  // The setter returns the previous pump, so reading it means swapping in null; it is put back
  // below before shutting down.
  const plat::FileChooserPump installed = plat::SetFileChooserPump(nullptr);
  EXPECT_NE(installed, nullptr) << "the chooser's wait serves the UI thread's messages";
  plat::SetFileChooserPump(installed);
  WinFileDialogsDone();
  EXPECT_EQ(AllocOpenDialogFunc, nullptr);
}

}  // namespace
