/*
 * Checks the slide time arithmetic on its own, then the viewer actions run against a fake host.
 * The Commands tests hand action codes to a TQelCommands, which reads the show, position and pause
 * state from the host and acts by calling back into it. The host writes what reaches it to Log,
 * and the tests compare those lines in order. A seek also moves the host's position, so a command
 * in a test depends on the ones before it. Shows have to be known to the host by their native path
 * before LoadShow accepts them.
 */
#include "player/kvQelCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/FileTestFolder.h"
#include "player/PlayerTestHost.h"

using namespace qel;
using qeltest::FakeHost;
using qeltest::MakeSource;
using qeltest::ShowText;

namespace {

class Commands : public qeltest::FileTestFolder {
 protected:
  void SetUp() override {
    // The base goes first because the test folder has to stand before any show is written into it.
    // The host and the commands then refer to each other, the host through a plain pointer that
    // does not keep the commands alive.
    FileTestFolder::SetUp();
    commands = MakeRef<TQelCommands>(host);
    host.Commands = commands.get();
  }
  // A show package in the test folder whose LoadShow opens the description.
  std::string MakeShow(const std::string& name, const std::string& description) {
    // The package on disk satisfies the checks made before loading, and the entry in Shows is what
    // LoadShow opens. Removing one without the other lets a test fail either step separately.
    qeltest::WriteShowPackage(Native(name), description);
    host.Shows[Native(name).string()] = description;
    return Native(name).string();
  }
  // The trigger is left at its default here; an action started by a timer has to be built by hand.
  bool Run(int32_t code, int32_t param = 0, const std::string& text = {}) {
    return commands->ExecuteCommand({code, param, Utf8ToU(text)});
  }

  // Declared before commands and so destroyed after it: the host outlives the commands that were
  // built on it.
  FakeHost host;
  Ref<TQelCommands> commands;
};

}  // namespace

TEST(SlideTimes, NextPreviousAndGoTo) {
  Ref<TQelSource> show = MakeSource(ShowText());
  // Fully in at 1 ms after its start without a transition; at its start with one.
  EXPECT_EQ(SlideIndexToTime(show.get(), -3), 1);
  // The slides start at 0, 3000, 6000 and 9000 and the show ends at 12000. Slide 0 has no
  // transition, so its time is 0 + 1; slide 1 has one, so its time is its plain start. Negative
  // indexes count as slide 0.
  EXPECT_EQ(SlideIndexToTime(show.get(), 0), 1);
  EXPECT_EQ(SlideIndexToTime(show.get(), 1), 3000);
  EXPECT_EQ(SlideIndexToTime(show.get(), 4), 12000) << "past the last slide";
  EXPECT_EQ(SlideIndexToTime(nullptr, 2), 0);
  EXPECT_EQ(FindSlideByName(show.get(), u"Middle"), 2);
  // Names are compared with their case, so the two spellings find two different slides; -1 means
  // that no slide has the name.
  EXPECT_EQ(FindSlideByName(show.get(), u"middle"), 1);
  EXPECT_EQ(FindSlideByName(show.get(), u"nowhere"), -1);
  EXPECT_TRUE(IsPastLastSlide(show.get(), 4));
  EXPECT_FALSE(IsPastLastSlide(show.get(), 3));

  struct Next {
    double Position;
    bool Paused;
    int64_t Expected;
  } nexts[] = {
      {1000, false, 3000}, {1000, true, 4000},   // paused: the slide fully in
      {3000, false, 6000},                       // a synchronisation point belongs to the slide before
      {7000, false, 9000}, {10000, false, 12000}, {10000, true, 12000},  // past the last slide
  };
  // A playing show jumps to the start of the next slide, so that its transition is seen. A paused
  // one jumps behind the 1 s transition: from 1000 to 3000 + 1000 = 4000.
  for (const Next& n : nexts) EXPECT_EQ(NextSlideTime(*show, n.Position, n.Paused), n.Expected) << n.Position;

  struct Prev {
    double Position;
    int64_t Expected;
  } prevs[] = {{500, 0}, {4200, 0}, {5999, 0}, {7000, 4000}, {9000, 7000}, {10300, 7000}, {12000, 10000}};
  // Going back lands where the earlier slide is fully in: from 7000, in the slide that starts at
  // 6000, to 3000 + 1000 = 4000. From the end at 12000 the target is the last slide itself, at
  // 9000 + 1000 = 10000.
  for (const Prev& p : prevs) EXPECT_EQ(PrevSlideTime(*show, p.Position), p.Expected) << p.Position;

  Ref<TQelSource> repeating = MakeSource(ShowText("opt_repeat=repeat\n"));
  EXPECT_FALSE(IsPastLastSlide(repeating.get(), 4));
  // One pass lasts 12000 ms and the first slide is fully in 1 ms after its start, hence 12001.
  EXPECT_EQ(NextSlideTime(*repeating, 10000, false), 12001) << "the first slide of the next pass";

  EXPECT_EQ(AddUrlPrefix(u"www.example.com", {u"http://", u"https://"}), u"http://www.example.com");
  EXPECT_EQ(AddUrlPrefix(u"https://example.com", {u"http://", u"https://"}), u"https://example.com");
  // The first prefix of the list is put in front unless the text already begins with one of them,
  // and that comparison respects case.
  EXPECT_EQ(AddUrlPrefix(u"HTTP://example.com", {u"http://", u"https://"}), u"http://HTTP://example.com");
  EXPECT_EQ(AddUrlPrefix(u"anna@example.com", {u"mailto:"}), u"mailto:anna@example.com");
}

TEST_F(Commands, MovingThroughTheShow) {
  host.Source = MakeSource(ShowText());
  host.Position = 7000;
  EXPECT_TRUE(Run(kActNextSlide));
  // Gives 7000 and not 4000, because the previous command has already moved the position to 9000.
  EXPECT_TRUE(Run(kActPrevSlide));
  // At a barrier next and pause only release the hold; the second press moves on.
  host.Held = true;
  EXPECT_TRUE(Run(kActNextSlide));
  EXPECT_TRUE(Run(kActNextSlide));
  host.Held = true;
  EXPECT_TRUE(Run(kActPause));
  EXPECT_FALSE(host.Paused);
  EXPECT_TRUE(Run(kActPause));
  EXPECT_TRUE(host.Paused);
  // The parameter is taken as a time in milliseconds and goes into the seek unchanged.
  EXPECT_TRUE(Run(kActGoToSlideIndex, 4321));
  EXPECT_TRUE(Run(kActPrint));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"seek 9000", "seek 7000", "release", "seek 9000", "release",
                                                "seek 4321", "print"}));
  EXPECT_TRUE(host.Paused);

  // Go to: the viewer pauses, seeks and resumes once the slides are ready when it was playing.
  host.Log.clear();
  host.Paused = false;
  // Slides are counted from 1 here: 3 is index 2, which starts at 6000. The show was playing, so
  // the resume is noted as "deferred" in the log.
  EXPECT_TRUE(Run(kActGoToSlide, 3));
  EXPECT_TRUE(commands->ResumeAfterGoTo);
  EXPECT_TRUE(host.Paused);
  // With -1 the text names the slide. The show is already paused by the command before, so nothing
  // is left to resume and no second "deferred" appears.
  EXPECT_TRUE(Run(kActGoToSlide, -1, "Middle"));
  EXPECT_FALSE(commands->ResumeAfterGoTo);
  EXPECT_TRUE(Run(kActGoToSlide, -1, "nowhere"));
  // An unknown name and a number below 1 both end at the first slide, at 1 ms.
  EXPECT_TRUE(Run(kActGoToSlide, 0));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"seek 6000", "deferred", "seek 6000", "seek 1", "seek 1"}));

  host.Log.clear();
  host.Paused = false;
  // Stop seeks to 0, not to the 1 ms that going to the first slide uses.
  EXPECT_TRUE(Run(kActStop));
  EXPECT_TRUE(host.Paused);
  EXPECT_EQ(host.Log, (std::vector<std::string>{"seek 0"}));

  for (int32_t code : std::initializer_list<int32_t>{kActNone, kActHelp, kActOpenDialog, kActSaveSlide, kActChangePrinter, kActNavBarNoCommand, 99})
    EXPECT_FALSE(Run(code)) << code;
  host.Viewer = false;
  EXPECT_FALSE(Run(kActNextSlide));
}

TEST_F(Commands, AddressesAndProgramsGoToTheLauncher) {
  host.Source = MakeSource(ShowText());
  EXPECT_TRUE(Run(kActOpenWebSite, 0, "www.example.com/a,b"));
  EXPECT_TRUE(Run(kActOpenWebSite, 0, "https://example.com"));
  EXPECT_TRUE(Run(kActWriteEmail, 0, "anna@example.com"));
  EXPECT_TRUE(Run(kActRunApp, 0, "viewer notes.txt"));
  EXPECT_TRUE(commands->ExecuteCommand({kActRunApp, 0, u"https://example.com/news", TActionTrigger::Timer}));
  EXPECT_FALSE(host.Closed);
  // Run and exit leaves only once the program is under way: after a refusal the show plays on.
  host.RunsStart = false;
  // The command counts as handled even when the program is refused; only Closed tells the two
  // outcomes apart.
  EXPECT_TRUE(Run(kActRunAppAndExit, 0, "viewer"));
  EXPECT_FALSE(host.Closed);
  host.RunsStart = true;
  EXPECT_TRUE(Run(kActRunAppAndExit, 0, "viewer"));
  EXPECT_TRUE(host.Closed);
  // The comma in the first address survives, and the timer trigger reaches the launcher as
  // "(timed)". The refused start also leaves its "run viewer" line, so that line appears twice but
  // "close" once.
  EXPECT_EQ(host.Log, (std::vector<std::string>{"run http://www.example.com/a,b", "run https://example.com",
                                                "run mailto:anna@example.com", "run viewer notes.txt",
                                                "run https://example.com/news (timed)", "run viewer", "run viewer",
                                                "close", "window closing"}));
}

TEST_F(Commands, AShowOpenedToReturnToComesBackOnExit) {
  const std::string first = MakeShow("shows/first.qlshow", ShowText());
  const std::string second = MakeShow("shows/second.qlshow", ShowText());
  ASSERT_TRUE(host.LoadShow(Utf8ToU(first), true, 0, false));
  host.Log.clear();
  host.Position = 7000;  // the third slide
  host.Paused = true;
  EXPECT_TRUE(Run(kActRunShowAndReturn, 0, "second.qlshow"));  // found beside the running show
  EXPECT_FALSE(host.Paused);
  ASSERT_EQ(commands->RunStack.size(), 1u);
  // The way back is stored as a command line, with the path in quotes ahead of the option.
  // Position 7000 lies in index 2, written as -slide 3 since the option counts from 1, and loading
  // turns it back into start 2.
  EXPECT_EQ(UToUtf8(commands->RunStack[0]->URI), "\"" + first + "\" -slide 3");

  // Leaving the second show by a command returns to that slide of the first.
  EXPECT_TRUE(Run(kActExit));
  EXPECT_FALSE(host.Closed);
  EXPECT_TRUE(commands->RunStack.empty());
  EXPECT_EQ(UToUtf8(commands->OpenedPath), first);
  // "close" without "window closing" after it shows that the exit was asked for and then turned
  // into a load of the stacked show.
  EXPECT_EQ(host.Log, (std::vector<std::string>{"load " + second + " package start 0", "close",
                                                "load " + first + " package start 2"}));
  // With nothing left to return to the player ends.
  EXPECT_TRUE(Run(kActExit));
  EXPECT_TRUE(host.Closed);
}

TEST_F(Commands, TheWindowsCloseButtonEndsThePlayerWhateverIsStacked) {
  const std::string first = MakeShow("first.qlshow", ShowText());
  const std::string second = MakeShow("second.qlshow", ShowText());
  ASSERT_TRUE(host.LoadShow(Utf8ToU(first), true, 0, false));
  EXPECT_TRUE(Run(kActRunShowAndReturn, 0, "\"" + second + "\" -time 2500"));
  // The -time option counts from 1 as well, so 2500 becomes a start at 2499 ms.
  EXPECT_EQ(host.Log.back(), "load " + second + " package start 2499 ms");
  // Closes the window directly instead of through kActExit, so the stacked first show is not
  // reopened.
  host.CloseForm();
  EXPECT_TRUE(host.Closed);
}

TEST_F(Commands, OnlyShowsOpen) {
  const std::string first = MakeShow("first.qlshow", ShowText());
  ASSERT_TRUE(host.LoadShow(Utf8ToU(first), true, 0, false));
  // The extension is right but the content is no package, so the name alone must not be enough.
  MakeFile("notes.qlshow", "just text");
  host.Log.clear();
  host.Paused = true;
  EXPECT_FALSE(Run(kActRunShowAndReturn, 0, Native("notes.qlshow").string()));
  EXPECT_FALSE(Run(kActRunShow, 0, Native("missing.qlshow").string()));
  // There is no "load" line: both files are turned down before LoadShow, which is why even the
  // command without return leaves the player open.
  EXPECT_EQ(host.Log, (std::vector<std::string>{"error Not a Lumetrix Studio show or file corrupted:\r" +
                                                    Native("notes.qlshow").string(),
                                                "error Lumetrix Studio show file not found:\r" +
                                                    Native("missing.qlshow").string()}));
  EXPECT_FALSE(host.Closed);

  // The project named on the command line opens as a project.
  MakeFile("project/Project.qel", ShowText());
  commands->FileNameOption = At("project/Project.qel");
  host.Shows[Native("project/Project.qel").string()] = ShowText();
  host.Log.clear();
  EXPECT_TRUE(Run(kActRunShow, 0, Native("project/Project.qel").string()));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"load " + Native("project/Project.qel").string() + " project start 0"}));
}

TEST_F(Commands, AShowThatFailsToOpen) {
  const std::string first = MakeShow("first.qlshow", ShowText());
  const std::string broken = MakeShow("broken.qlshow", ShowText());
  ASSERT_TRUE(host.LoadShow(Utf8ToU(first), true, 0, false));
  // The package stays on disk, so the file checks pass and the failure comes only from loading,
  // after the running show has been put on the stack.
  host.Shows.erase(broken);  // LoadShow refuses it
  host.Paused = true;
  // To return from: the first show goes on, paused as it was.
  EXPECT_FALSE(Run(kActRunShowAndReturn, 0, broken));
  EXPECT_TRUE(host.Paused);
  EXPECT_TRUE(commands->RunStack.empty());
  EXPECT_FALSE(host.Closed);
  // Without return: the player ends.
  EXPECT_FALSE(Run(kActRunShow, 0, broken));
  // Nothing was stacked to fall back on, unlike in the attempt with return.
  EXPECT_TRUE(host.Closed);
}

TEST_F(Commands, TheExitActionRunsOnlyWhenAsked) {
  const std::string next = MakeShow("next.qlshow", ShowText());
  struct Case {
    std::string Main;
    bool ByCommand, LastSlide;
    std::string Expected;  // the last log line
    bool Closed;
  } cases[] = {
      {"opt_runapponexit=1\nopt_runapponexitfn=viewer notes.txt\n", true, false, "window closing", true},
      {"opt_runapponexit=1\nopt_runapponexitfn=viewer notes.txt\n", true, true, "window closing", true},
      {"opt_runapponexit=1\nopt_runapponexitfn=viewer notes.txt\n", false, true, "window closing", true},
      {"opt_runapponexit=1\nopt_runapponexitiflastslide=0\nopt_runapponexitfn=viewer\n", true, false, "window closing",
       true},
      {"opt_runapponexit=2\nopt_runapponexitiflastslide=0\nopt_runapponexitfn=" + next + "\n", true, false,
       "load " + next + " package start 0", false},
  };
  // Only the last log line is compared, and a plain close ends in "window closing" whether or not
  // a program ran before it. In the last row the exit action is a show, which loads instead and
  // keeps the window open.
  for (const Case& c : cases) {
    host.Log.clear();
    host.Closed = false;
    host.Source = MakeSource(ShowText("opt_repeat=stop\n" + c.Main));
    commands->LastSlideReached = c.LastSlide;
    commands->ExitByCommand = c.ByCommand;
    host.CloseForm();
    EXPECT_EQ(host.Log.back(), c.Expected) << c.Main;
    EXPECT_EQ(host.Closed, c.Closed) << c.Main;
  }
  // The program ran only when the last slide was reached or the show does not ask for it.
  host.Log.clear();
  host.Source = MakeSource(ShowText("opt_runapponexit=1\nopt_runapponexitfn=viewer notes.txt\n"));
  commands->LastSlideReached = true;
  EXPECT_TRUE(Run(kActExit));
  // The exit program runs between the request to close and the closing itself.
  EXPECT_EQ(host.Log, (std::vector<std::string>{"close", "run viewer notes.txt", "window closing"}));

  // A close asked for while deciding is refused.
  commands->Exiting = true;
  EXPECT_FALSE(commands->OnShowExit());
  commands->Exiting = false;
}

TEST_F(Commands, ALinkByTheAuthoringLocationIsFoundBesideTheRunningShow) {
  const std::string first = MakeShow("dist/first.qlshow", ShowText("opt_exefn=C:\\Authoring\\Shows\\first.exe\n"));
  const std::string part2 = MakeShow("dist/part2/b.qlshow", ShowText());
  MakeShow("dist/c.qlshow", ShowText());
  host.Shows[Native("dist/c.exe").string()] = ShowText();
  ASSERT_TRUE(host.LoadShow(Utf8ToU(first), true, 0, false));
  host.Log.clear();
  // The running show's opt_exefn gives the folder it was authored in. What follows that folder in
  // the link, part2\b.qlshow, is looked up in dist, where the running show lies now.
  EXPECT_TRUE(Run(kActRunShow, 0, "C:\\Authoring\\Shows\\part2\\b.qlshow"));
  EXPECT_EQ(host.Log.back(), "load " + part2 + " package start 0");
  // The first show has to run again, since links are resolved against the running show and that is
  // now the one in part2.
  ASSERT_TRUE(host.LoadShow(Utf8ToU(first), true, 0, false));
  // Another extension of the same name beside the show will do.
  EXPECT_TRUE(Run(kActRunShow, 0, "C:\\Authoring\\Shows\\c.exe -slide 2"));
  EXPECT_EQ(host.Log.back(), "load " + Native("dist/c.exe").string() + " package start 1");
}
