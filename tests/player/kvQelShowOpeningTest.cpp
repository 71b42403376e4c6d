/*
 * Opens shows written to a test folder and checks what reaches the desktop, with a recording host
 * in its place. Each test writes packages or projects, calls LoadShow or OpenShowFromCommandLine,
 * then compares the host's Log, whose order is the order of the calls. What an opening leaves
 * behind is read from the opening itself, the commands, the input and the current show locator.
 * That locator and ExeName outlive a single test, so they are put back at the end.
 */
#include "player/kvQelShowOpening.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/FileTestFolder.h"
#include "player/PlayerTestHost.h"

using namespace qel;

namespace {

// The desktop side of opening: message boxes answered as set, the viewer recorded.
class FakeOpenHost : public IQelOpenHost {
 public:
  bool IsPaused() override { return Paused; }
  void SetPaused(bool paused) override { Paused = paused; }
  void ShowErrorBox(const UString& text) override { Log.push_back("error " + UToUtf8(text)); }
  void ReportRefusal(const UString& text) override { Log.push_back("refused " + UToUtf8(text)); }
  int32_t MessageBox(int32_t icon, const UString& caption, const UString& text,
                     const std::vector<UString>& buttons) override {
    std::string line = "box " + std::to_string(icon) + " " + UToUtf8(caption) + ": " + UToUtf8(text);
    for (const UString& b : buttons) line += " [" + UToUtf8(b) + "]";
    Log.push_back(line);
    return Button;
  }
  bool OpenFileDialog(const UString& filter, UString& fileName) override {
    Log.push_back("dialog " + UToUtf8(filter));
    // An empty DialogAnswer plays a cancelled chooser: the name is still overwritten, with an
    // empty one, and false is returned.
    fileName = Utf8ToU(DialogAnswer);
    return !DialogAnswer.empty();
  }
  bool CheckShowAccess(TQelShowLocator&) override { return Access; }
  void SetCaption(const UString& caption) override { Log.push_back("caption " + UToUtf8(caption)); }
  void SetCursorHiding(int32_t mode, int32_t intervalMs) override {
    Log.push_back("cursor " + std::to_string(mode) + " " + std::to_string(intervalMs));
  }
  bool StartScreenSaver() override {
    Log.push_back("screen saver");
    return ScreenSaverStarts;
  }
  void KeepDisplayOn() override { Log.push_back("awake"); }
  void ViewerOpen(TQelShowLocator& locator, double startMs) override {
    // The viewer starts the slide loader here: what it may look up must already be published.
    LocatorAtOpen = CurrentShowLocator().get();
    // Thrown after the locator is noted but before the log line, so a failed open still shows
    // which locator was current and leaves no "open" entry.
    if (ViewerFails) throw std::runtime_error("the viewer failed");
    // The start is cut to whole milliseconds, so 999.9 would be logged as 999.
    Log.push_back("open " + UToUtf8(ExtractNamePart(locator.Accessor() ? locator.DescriptionName : u"")) + " at " +
                  std::to_string(int64_t(startMs)));
  }
  void RunCommandLine(const UString& line) override { Log.push_back("run " + UToUtf8(line)); }

  bool Paused = true, Access = true, ViewerFails = false, ScreenSaverStarts = true;
  int32_t Button = -1;
  TQelShowLocator* LocatorAtOpen = nullptr;
  std::string DialogAnswer;
  std::vector<std::string> Log;
};

class ShowOpening : public qeltest::FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    commands = MakeRef<TQelCommands>(form);
    form.Commands = commands.get();
    input = MakeRef<TQelFormInput>(form, *commands);
    opening = MakeRef<TQelShowOpening>(host, *commands, *input);
  }
  void TearDown() override {
    SetCurrentShowLocator(nullptr);
    FileTestFolder::TearDown();
  }
  std::string Package(const std::string& name, const std::string& description) {
    qeltest::WriteShowPackage(Native(name), description);
    return Native(name).string();
  }
  // Version 34 is one the player accepts (33 opens too, 32 and 35 are refused), so a test that is
  // not about versions gets past that check.
  static std::string Show(const std::string& main) { return qeltest::ShowText("minorversion=34\n" + main); }

  // Members are destroyed in reverse order, so the host and the form outlive the objects below
  // that are made over them.
  FakeOpenHost host;
  qeltest::FakeHost form;
  Ref<TQelCommands> commands;
  Ref<TQelFormInput> input;
  Ref<TQelShowOpening> opening;
};

}  // namespace

TEST_F(ShowOpening, APlayableShowOpensWithItsOptions) {
  const std::string show = Package("a.qlshow", Show("opt_scr_caption=Holiday\nopt_hidecursor=2\nopt_hc2_hideinterval=4\n"
                                                    "opt_lockwheel=1\nopt_synchpermitcontrol=0\n"));
  // The slide index counts from 0: index 2 starts at 6000, the place that "-slide 3" gives on the
  // command line.
  EXPECT_TRUE(opening->LoadShow(Utf8ToU(show), true, 2, false, false));
  // The whole log is compared, which fixes the order too: the display is kept on before the viewer
  // opens, and the caption and cursor follow. The hide interval of 4 reaches the host as 4000 ms.
  EXPECT_EQ(host.Log, (std::vector<std::string>{"awake", "open Project.qel at 6000", "caption Holiday", "cursor 2 4000"}));
  ASSERT_TRUE(opening->Locator);
  EXPECT_EQ(CurrentShowLocator().get(), opening->Locator.get());
  EXPECT_EQ(host.LocatorAtOpen, opening->Locator.get()) << "published before the viewer's loader starts";
  ASSERT_TRUE(input->Mapping);
  EXPECT_FALSE(input->Mapping->PermitControl);
  EXPECT_FALSE(input->WheelEnabled);
  EXPECT_EQ(UToUtf8(commands->ShowPath), show);
  EXPECT_TRUE(host.Paused) << "opening leaves the paused state as it was";
}

// The accepted versions are tried from both sides: 32 and a missing number count as too old, 35 as
// too new, and 33 at the end opens.
TEST_F(ShowOpening, FormatVersionsOutsideThePlayersAreRefused) {
  struct Case {
    const char* Version;
    std::string Box;
  } cases[] = {
      {"minorversion=32\n", "box 2 Lumetrix Player: Lumetrix Show File version is out of date. [Close]"},
      {"", "box 2 Lumetrix Player: Lumetrix Show File version is out of date. [Close]"},
      {"minorversion=35\n",
       "box 2 Lumetrix Player: The \"Lumetrix Player\" version is out of date. Download new version. "
       "[Download QelPlayer] [Close]"},
  };
  for (const Case& c : cases) {
    host.Log.clear();
    // ShowText is called directly because Show would put minorversion=34 in front of the version
    // under test.
    const std::string show = Package("v.qlshow", qeltest::ShowText(c.Version));
    EXPECT_FALSE(opening->LoadShow(Utf8ToU(show), true, 0, false, false)) << c.Version;
    // A single entry means that the refusal comes before the display is kept on or the viewer
    // opened. With Button at -1 no button counts as pressed, so no page is run either.
    EXPECT_EQ(host.Log, std::vector<std::string>{c.Box}) << c.Version;
  }
  host.Log.clear();
  host.Button = 0;
  EXPECT_FALSE(opening->LoadShow(Utf8ToU(Package("v.qlshow", qeltest::ShowText("minorversion=35\n"))), true, 0, false, false));
  EXPECT_EQ(host.Log.back(), "run " + UToUtf8(kPlayerDownloadPage));
  EXPECT_FALSE(opening->Locator);
  EXPECT_TRUE(opening->LoadShow(Utf8ToU(Package("ok.qlshow", qeltest::ShowText("minorversion=33\n"))), true, 0, false, false));
}

TEST_F(ShowOpening, ShowsThatCannotPlayAreReportedAndLeaveTheRunningShow) {
  const std::string good = Package("good.qlshow", Show(""));
  ASSERT_TRUE(opening->LoadShow(Utf8ToU(good), true, 0, false, false));
  TQelShowLocator* running = opening->Locator.get();
  // The descriptions fail on their times: slide 2 at 3000 lies before slide 1 at 5000, the second
  // has no slides, and the third gives no positions, so its slides have no length.
  struct Case {
    std::string Description;
    std::string Error;
  } cases[] = {
      {"[Main]\nminorversion=34\n[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=3000\n", "error Incorrect time: slide 2 is timed at 3000 ms"},
      {"[Main]\nminorversion=34\n[Times]\nopt_slidescount=0\n", "error The show has no slides."},
      {"[Main]\nminorversion=34\n[Times]\nopt_slidescount=2\n", "error The show's slides have no length"},
  };
  for (const Case& c : cases) {
    host.Log.clear();
    EXPECT_FALSE(opening->LoadShow(Utf8ToU(Package("bad.qlshow", c.Description)), true, 0, false, false));
    ASSERT_EQ(host.Log.size(), 1u) << c.Description;
    // Only the start of the message is compared, so it may go on after the expected text.
    EXPECT_EQ(host.Log[0].rfind(c.Error, 0), 0u) << host.Log[0];
    EXPECT_EQ(opening->Locator.get(), running);
  }
  // A refused password and a viewer that cannot open change nothing either.
  host.Access = false;
  EXPECT_FALSE(opening->LoadShow(Utf8ToU(Package("p.qlshow", Show(""))), true, 0, false, false));
  host.Access = true;
  host.ViewerFails = true;
  host.Log.clear();
  EXPECT_FALSE(opening->LoadShow(Utf8ToU(Package("p.qlshow", Show(""))), true, 0, false, false));
  EXPECT_EQ(host.Log.back(), "error the viewer failed");
  EXPECT_EQ(opening->Locator.get(), running);
  // The viewer saw the new show's locator as current, so it had been published and was then taken
  // back when the viewer threw.
  EXPECT_NE(host.LocatorAtOpen, running);
  EXPECT_EQ(CurrentShowLocator().get(), running) << "a failed open leaves the running show's locator";
}

TEST_F(ShowOpening, AMissingShowOffersTheOpenDialog) {
  const UString missing = At("missing.qlshow");
  // The chooser cancelled: no box over it, but the show is named where a terminal shows it.
  EXPECT_FALSE(opening->LoadShow(missing, true, 0, false, false));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"dialog Qel Slideshow|*.qelav;*.qlshow;*.exe|All Files|*.*",
                                                "refused Slideshow File not Found\r\"" + UToUtf8(missing) + "\""}));
  host.Log.clear();
  // With the last argument true no chooser is offered, and the message goes to an error box
  // instead of a refusal.
  EXPECT_FALSE(opening->LoadShow(missing, true, 0, false, true));
  EXPECT_EQ(host.Log, std::vector<std::string>{"error Slideshow File not Found\r\"" + UToUtf8(missing) + "\""});
  MakeFile("text.qlshow", "not a show");
  host.Log.clear();
  EXPECT_FALSE(opening->LoadShow(At("text.qlshow"), true, 0, false, true));
  EXPECT_EQ(host.Log, std::vector<std::string>{"error Can`t Load Show\r\"" + UToUtf8(At("text.qlshow")) + "\""});
  // The show picked in the dialog opens.
  host.Log.clear();
  host.DialogAnswer = Package("picked.qlshow", Show(""));
  EXPECT_TRUE(opening->LoadShow(missing, true, 0, false, false));
  EXPECT_EQ(UToUtf8(commands->OpenedPath), host.DialogAnswer);
}

TEST_F(ShowOpening, ProjectsOpenFromTheirDescription) {
  // False as the second argument takes the path as a project description. A missing one goes
  // straight to an error, with no chooser, though the last argument is false.
  EXPECT_FALSE(opening->LoadShow(At("nowhere/Project.qel"), false, 0, false, false));
  EXPECT_EQ(host.Log, std::vector<std::string>{"error Can`t Load .qel File\r\"" + UToUtf8(At("nowhere/Project.qel")) + "\""});
  // No version check for a project; its "opt_exefn" names the show it stands for.
  MakeFile("project/Project.qel", qeltest::ShowText("opt_exefn=C:\\Shows\\Trip.exe\n"));
  host.Log.clear();
  EXPECT_TRUE(opening->LoadShow(At("project/Project.qel"), false, 0, false, false));
  EXPECT_EQ(UToUtf8(commands->ShowPath), "C:\\Shows\\Trip.exe");
  EXPECT_EQ(UToUtf8(commands->OpenedPath), UToUtf8(At("project/Project.qel")));
}

// File names are resolved against the directory passed last, here dir/. Slides count from 1 on the
// command line: "-slide 3" is index 2 and starts at 6000.
TEST_F(ShowOpening, TheCommandLineNamesTheShowAndWhereItStarts) {
  const std::string show = Package("dir/trip.qlshow", Show(""));
  struct Case {
    std::string Line;
    std::string Open;
  } cases[] = {
      {"qelplayer trip.qlshow", "open Project.qel at 0"},
      {"qelplayer trip.qlshow -slide 3", "open Project.qel at 6000"},
      {"qelplayer trip.qlshow -time 1000", "open Project.qel at 999"},
      {"qelplayer trip.qlshow /s", "open Project.qel at 0"},
  };
  for (const Case& c : cases) {
    host.Log.clear();
    // Set again each time, because a successful open clears it; left alone, the check below would
    // pass on the state of the case before.
    host.Paused = true;
    EXPECT_TRUE(opening->OpenShowFromCommandLine(ParsePlayerArgs(Utf8ToU(c.Line)), u"/opt/qelplayer",
                                                 At("dir/")))
        << c.Line;
    EXPECT_FALSE(host.Paused) << "the show starts";
    ASSERT_GE(host.Log.size(), 2u);
    // Not a screen-saver executable: "/s" changes nothing and the display stays awake.
    EXPECT_EQ(host.Log[0], "awake") << c.Line;
    EXPECT_EQ(host.Log[1], c.Open) << c.Line;
  }
  EXPECT_EQ(UToUtf8(commands->OpenedPath), show);
  EXPECT_TRUE(commands->FileNameOption.empty());
}

// The show named on the command line is known by its bytes and named once when it is none; a
// bare player offers the chooser and, with nothing chosen, tells its caller so, with no message
// naming the player itself.
TEST_F(ShowOpening, TheCommandLineShowOrTheExecutablesOwn) {
  const std::string bare = UToUtf8(At("bin/qelplayer"));
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // run on and take the E into the same character.
  MakeFile("bin/qelplayer", "\x7f" "ELF not a show");
  const std::string withShow = Package("bin/talk", Show(""));
  Package("dir/trip.dat", Show(""));
  MakeFile("dir/notes.txt", "a note");
  struct Case {
    const char* What;
    std::string Line, Exe;
    bool Opens, NoShowGiven;
    std::vector<std::string> Log;
  } cases[] = {
      {"a bare player", "qelplayer", bare, false, true, {"dialog " + UToUtf8(kOpenDialogFilter)}},
      {"a player with its show", "talk", withShow, true, false, {"awake", "open Project.qel at 0"}},
      {"a show file of another extension", "qelplayer trip.dat", bare, true, false, {"awake", "open Project.qel at 0"}},
      {"a file that is no show",
       "qelplayer notes.txt",
       bare,
       false,
       false,
       {"dialog " + UToUtf8(kOpenDialogFilter), "refused Can`t Load Show\r\"" + UToUtf8(At("dir/notes.txt")) + "\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    host.Log.clear();
    EXPECT_EQ(opening->OpenShowFromCommandLine(ParsePlayerArgs(Utf8ToU(c.Line)), Utf8ToU(c.Exe), At("dir/")), c.Opens);
    // One opening serves all the cases, so the flag has to go back: true after the bare player,
    // false after the next.
    EXPECT_EQ(opening->NoShowGiven, c.NoShowGiven);
    // A show that opens goes on with its options; what came before them is what counts.
    if (c.Opens) host.Log.resize(std::min(host.Log.size(), c.Log.size()));
    EXPECT_EQ(host.Log, c.Log);
  }
}

TEST_F(ShowOpening, AScreenSaverExecutableWithSlashSStartsTheScreenSaverMode) {
  const UString exeName = ExeName;
  ExeName = u"/opt/lumetrix/Holiday.scr";
  const std::string show = Package("saver.qlshow", Show(""));
  for (const char* line : {"Holiday.scr /s", "Holiday.scr /S"}) {
    host.Log.clear();
    opening->CommandLine = ParsePlayerArgs(Utf8ToU(line));
    EXPECT_TRUE(opening->LoadShow(Utf8ToU(show), true, 0, false, false)) << line;
    EXPECT_EQ(host.Log[0], "screen saver") << line;
    // The show source turns the show into a screen saver: any key ends it.
    EXPECT_TRUE(input->Mapping->ScreenSaver);
  }
  // Already running, or refused: the show does not open.
  host.ScreenSaverStarts = false;
  // CommandLine still holds "/S" from the last turn of the loop, so the screen saver is asked for
  // again and its refusal stops the opening.
  EXPECT_FALSE(opening->LoadShow(Utf8ToU(show), true, 0, false, false));
  // Without the switch it plays as a show, keeping the display awake.
  host.Log.clear();
  opening->CommandLine = ParsePlayerArgs(u"Holiday.scr");
  // ScreenSaverStarts is still false, so this open could not succeed if the screen saver were
  // asked for.
  EXPECT_TRUE(opening->LoadShow(Utf8ToU(show), true, 0, false, false));
  EXPECT_EQ(host.Log[0], "awake");
  ExeName = exeName;
}

TEST_F(ShowOpening, TheFileOpenedLastIsNotResolvedAgain) {
  // The two packages differ in extension and caption, so the caption in the log tells which one
  // was opened.
  const std::string exe = Package("x.exe", Show("opt_scr_caption=exe\n"));
  Package("x.qelav", Show("opt_scr_caption=qelav\n"));
  // A name is opened with the first show extension that exists.
  EXPECT_TRUE(opening->LoadShow(Utf8ToU(exe), true, 0, false, false));
  // Entry 2 comes after "awake" and "open". The .qelav file wins although the .exe was named.
  EXPECT_EQ(host.Log[2], "caption qelav");
  // The file already open stays the one named.
  opening->OpenedFile = Utf8ToU(exe);
  host.Log.clear();
  EXPECT_TRUE(opening->LoadShow(Utf8ToU(exe), true, 0, false, false));
  EXPECT_EQ(host.Log[2], "caption exe");
}
