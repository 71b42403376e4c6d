/*
 * Checks the way from a command line to player options, from a show name to the file that is
 * opened, and from the colour switches to the profile used for drawing. The option tests are
 * tables whose rows run through Read, which fixes the program path and current folder so that
 * expected paths are constant. The colour tests work on process-wide settings: the screen profile
 * source has to be in place before SetupColorManagement runs, and the settings are put back at the
 * end so that later tests do not inherit them.
 */
#include "player/kvQelCommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/FileTestFolder.h"
#include "imaging/kvColorProfile.h"
#include "package/kvQelShowLocator.h"
#include "platform/os/colorprofile.h"
#include "qelpack/ShowPackWriter.h"

using namespace qel;

namespace {

// The defaults describe a run without switches, so a row lists fields only up to the last one that
// differs. Rows are filled by position, so the order of the fields matters. Show has no default:
// when no show is named, it is the player's own path.
struct Expected {
  const char* Show;
  bool ByFileName = false;
  int32_t Start = 0;
  bool IsTime = false;
  int32_t Display = 0;
  bool Cover = false;
  TIccChoice Icc = TIccChoice::Default;
  const char* IccFile = "";
};

// Relative show names are resolved against the current folder given here, so "..\other\b.qlshow"
// becomes "/home/anna/other/b.qlshow". Nothing has to exist on disk.
TPlayerOptions Read(const char* commandLine) {
  return ReadPlayerOptions(ParsePlayerArgs(Utf8ToU(commandLine)), u"/opt/lumetrix/qelplayer", u"/home/anna/shows/");
}

}  // namespace

TEST(PlayerCommandLine, SwitchesTable) {
  struct Case {
    const char* Line;
    Expected E;
  } cases[] = {
      {"qelplayer", {"/opt/lumetrix/qelplayer"}},
      {"qelplayer trip.qlshow", {"/home/anna/shows/trip.qlshow"}},
      {"qelplayer Trip.QELAV -cover", {"/home/anna/shows/Trip.QELAV", false, 0, false, 0, true}},
      {"qelplayer /media/usb/talk.exe", {"/media/usb/talk.exe"}},
      // Whatever its extension: the opening knows a show by its bytes and names a file that is none.
      {"qelplayer notes.txt", {"/home/anna/shows/notes.txt"}},
      {"qelplayer talk -log", {"/home/anna/shows/talk"}},
      // Only the first parameter that is no switch nor a switch's value is looked at.
      {"qelplayer /s show.qlshow", {"/opt/lumetrix/qelplayer"}},
      {"qelplayer -slide 3 show.qlshow", {"/home/anna/shows/show.qlshow", false, 2}},
      {"qelplayer -log show.dat", {"/home/anna/shows/show.dat"}},
      {"qelplayer -icc sRGB -display 2 show.dat a.qlshow",
       {"/home/anna/shows/show.dat", false, 0, false, 2, false, TIccChoice::SRGB}},
      {"qelplayer -slide -log show.dat", {"/home/anna/shows/show.dat"}},
      {"qelplayer show.qlshow -slide 3", {"/home/anna/shows/show.qlshow", false, 2}},
      {"qelplayer -exename ..\\other\\b.qlshow", {"/home/anna/other/b.qlshow"}},
      {"qelplayer -filename \"/work/My Show/Project.qel\" x.qlshow", {"/work/My Show/Project.qel", true}},
      {"qelplayer -FileName p.qel -exename b.qlshow", {"/home/anna/shows/p.qel", true}},
      {"qelplayer -slide 1", {"/opt/lumetrix/qelplayer", false, 0}},
      {"qelplayer -slide 0", {"/opt/lumetrix/qelplayer", false, 0}},
      {"qelplayer -slide intro", {"/opt/lumetrix/qelplayer", false, 0}},
      {"qelplayer -slide 5 -time 1000", {"/opt/lumetrix/qelplayer", false, 4, false}},
      {"qelplayer -time 1", {"/opt/lumetrix/qelplayer", false, 0, true}},
      {"qelplayer -time 1000", {"/opt/lumetrix/qelplayer", false, 999, true}},
      {"qelplayer -time", {"/opt/lumetrix/qelplayer", false, 0, true}},
      {"qelplayer -display 2", {"/opt/lumetrix/qelplayer", false, 0, false, 2}},
      {"qelplayer -display two", {"/opt/lumetrix/qelplayer", false, 0, false, 0}},
      {"qelplayer -noicc -icc sRGB", {"/opt/lumetrix/qelplayer", false, 0, false, 0, false, TIccChoice::Off}},
      {"qelplayer -icc", {"/opt/lumetrix/qelplayer", false, 0, false, 0, false, TIccChoice::Monitor}},
      {"qelplayer -icc AUTO", {"/opt/lumetrix/qelplayer", false, 0, false, 0, false, TIccChoice::Monitor}},
      {"qelplayer -icc srgb", {"/opt/lumetrix/qelplayer", false, 0, false, 0, false, TIccChoice::SRGB}},
      {"qelplayer -icc AdobeRGB", {"/opt/lumetrix/qelplayer", false, 0, false, 0, false, TIccChoice::AdobeRGB}},
      {"qelplayer -icc funkyrgb", {"/opt/lumetrix/qelplayer", false, 0, false, 0, false, TIccChoice::FunkyRGB}},
      {"qelplayer -icc \"C:\\Profiles\\wide gamut.icc\"",
       {"/opt/lumetrix/qelplayer", false, 0, false, 0, false, TIccChoice::File, "C:/Profiles/wide gamut.icc"}},
  };
  for (const Case& c : cases) {
    TPlayerOptions o = Read(c.Line);
    EXPECT_EQ(UToUtf8(o.ShowName), c.E.Show) << c.Line;
    // Derived from the expected path: a show counts as named unless the path is the player's own.
    // The std::string makes this a comparison of text, not of pointers.
    EXPECT_EQ(o.ShowNamed, c.E.Show != std::string("/opt/lumetrix/qelplayer")) << c.Line;
    // Only -filename sets this, in whatever case it is written, and it wins over both -exename and
    // a bare show name.
    EXPECT_EQ(o.StartedByFileName, c.E.ByFileName) << c.Line;
    // Switches count from 1 and Start from 0: "-slide 3" gives 2 and "-time 1000" gives 999. Zero,
    // a word or a missing number gives 0. A switch is not taken as the number, so "-slide -log
    // show.dat" still finds its show.
    EXPECT_EQ(o.Start, c.E.Start) << c.Line;
    // When both are given the slide wins: "-slide 5 -time 1000" starts at 4 with IsTime false. A
    // bare "-time" still selects time, at 0.
    EXPECT_EQ(o.IsTime, c.E.IsTime) << c.Line;
    EXPECT_EQ(o.Display, c.E.Display) << c.Line;
    EXPECT_EQ(o.Cover, c.E.Cover) << c.Line;
    // "-noicc" beats an "-icc" beside it. A bare "-icc" means the same as "auto", and the built-in
    // names match in any case.
    EXPECT_EQ(o.Icc, c.E.Icc) << c.Line;
    // A value that is no known name is taken as a file; its backslashes become slashes, and a path
    // with a drive letter is not put under the current folder.
    EXPECT_EQ(UToUtf8(o.IccFile), c.E.IccFile) << c.Line;
  }
}

// Unlike -filename and the profile names, these switches must match in case: "-NoMouse" and
// "-STARTUP" are ignored. The screen saver switch is the exception, taken as "/s" or "/S", but
// "/sx" is not it.
TEST(PlayerCommandLine, ParametersCompareWholeAndWithCase) {
  struct Case {
    const char* Line;
    bool NoMouse, Startup, ScreenSaver, FileLog, Log, DesktopAlign;
  } cases[] = {
      {"qelplayer", false, false, false, false, false, false},
      {"qelplayer -nomouse -startup /s", true, true, true, false, false, false},
      {"qelplayer /S -NoMouse -STARTUP", false, false, true, false, false, false},
      {"qelplayer /sx -log", false, false, false, false, true, false},
      {"qelplayer -log -filelog -desktopalign", false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    TPlayerOptions o = Read(c.Line);
    EXPECT_EQ(o.NoMouse, c.NoMouse) << c.Line;
    EXPECT_EQ(o.StartupMode, c.Startup) << c.Line;
    EXPECT_EQ(o.ScreenSaverParam, c.ScreenSaver) << c.Line;
    EXPECT_EQ(o.FileLog, c.FileLog) << c.Line;
    // File logging replaces plain logging: with both "-log" and "-filelog" given, only FileLog is
    // set.
    EXPECT_EQ(o.Log, c.Log) << c.Line;
    EXPECT_EQ(o.DesktopAlign, c.DesktopAlign) << c.Line;
  }
}

TEST(PlayerCommandLine, ExtensionHelpers) {
  // The answer is a position in the list, found without regard to case, or -1.
  EXPECT_EQ(ExtensionIndex(u"a.QLSHOW", kShowExtensions), 1);
  // The dot belongs to the folder name, so the file itself has no extension.
  EXPECT_EQ(ExtensionIndex(u"dir.qelav/a", kShowExtensions), -1);
  EXPECT_EQ(ExtensionIndex(u"a", kShowExtensions), -1);
  // Only the last extension counts, so a show extension in the middle does not match.
  EXPECT_EQ(ExtensionIndex(u"a.exe.bak", kShowExtensions), -1);
  EXPECT_TRUE(HasExtensionIn(u"x.Exe", u"  exe\tqelav "));
  // Extra blanks yield no empty entries, and the order of the list is kept.
  EXPECT_EQ(SplitExtensions(u" qelav  qlshow exe", u"*."), (std::vector<UString>{u"*.qelav", u"*.qlshow", u"*.exe"}));
  EXPECT_EQ(NormalizeSlashes(u"a\\b/c\\"), u"a/b/c/");
  size_t position = 0, start = 0, length = 0;
  // The literal is split because a hex escape takes in every hex digit after it: written as one,
  // the "a" and "b" would become part of the character. Control characters separate tokens just as
  // blanks do.
  UString text = u" \x01" u"ab\tc ";
  ASSERT_TRUE(NextToken(text, position, start, length));
  EXPECT_EQ(text.substr(start, length), u"ab");
  ASSERT_TRUE(NextToken(text, position, start, length));
  EXPECT_EQ(text.substr(start, length), u"c");
  // The trailing blank does not produce an empty token. The position carries over between calls,
  // so each call goes on after the token before it.
  EXPECT_FALSE(NextToken(text, position, start, length));
}

class ShowPath : public qeltest::FileTestFolder {};

// Files beside the named one are tried as .qelav, .qlshow, then .exe, even if the name already has
// an extension. So "all.exe" gives all.qelav, and "two.exe" gives two.qlshow because there is no
// two.qelav. A bundle leads to the slideshow.dat in its Resources folder; without one, as for
// "empty.app", or when nothing is found, the path comes back unchanged.
TEST_F(ShowPath, ExtensionsAreTriedInTheirOrderAndBundlesOpenTheirData) {
  MakeFile("all.qelav");
  MakeFile("all.qlshow");
  MakeFile("all.exe");
  MakeFile("two.qlshow");
  MakeFile("two.exe");
  MakeFile("Deck.app/Contents/Resources/slideshow.dat");
  MakeFile("empty.app/Contents/other.dat");
  struct Case {
    std::string Name;
    UString Expected;
  } cases[] = {
      {"all", At("all.qelav")},
      {"all.exe", At("all.qelav")},
      {"two.exe", At("two.qlshow")},
      {"two", At("two.qlshow")},
      {"Deck", At("Deck.app/Contents/Resources/slideshow.dat")},
      {"Deck.app", At("Deck.app/Contents/Resources/slideshow.dat")},
      {"empty.app", At("empty.app")},
      {"missing.qlshow", At("missing.qlshow")},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveShowPath(At(c.Name)), c.Expected) << c.Name;
  // The file the locator already opened stays as it is.
  EXPECT_EQ(ResolveShowPath(At("all.exe"), At("all.exe")), At("all.exe"));
}

namespace {

// The path ScreenProfile reports. It is read at each call, so a test sets it before the colour
// setup asks for it.
std::string g_screenProfile;
std::string ScreenProfile() { return g_screenProfile; }

}  // namespace

// The command line's colour choice: the monitor's profile (here one the screen names) becomes the
// name a show's automatic choice takes, and "-icc" overrides every show's choice with a built-in
// profile, the monitor's, or a file; a named file that is missing asks for nothing, one that is
// there but unreadable gets sRGB.
TEST(PlayerCommandLine, ColourManagementFollowsTheSwitches) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("qel-icc-" + std::to_string(getpid()));
  // A folder in place of the file: the path exists but cannot be read as a profile, which is the
  // case that falls back to sRGB.
  fs::create_directories(dir / "locked.icc");
  const std::string screen = (dir / "screen.icc").string();
  {
    // The screen gets the Adobe RGB bytes rather than sRGB ones, so that a profile really read
    // from the file differs from the sRGB fallback.
    const std::string_view bytes = AdobeRGBProfile()->Data.View();
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything reads it.
    std::ofstream(screen, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  g_screenProfile = screen;
  plat::SetScreenProfileSource(ScreenProfile);
  const std::string locked = "qelplayer -icc \"" + (dir / "locked.icc").string() + "\"";
  const std::string missing = "qelplayer -icc \"" + (dir / "missing.icc").string() + "\"";
  const std::string file = "qelplayer -icc \"" + screen + "\"";
  // None means that no override is set. FromScreen means a profile loaded from the screen's file,
  // whether it was found through the monitor or named as a file.
  enum Want { None, SRGB, Adobe, FromScreen };
  const struct {
    std::string Line;
    bool Off;
    Want Target;
  } cases[] = {
      {"qelplayer", false, None},          {"qelplayer -noicc -icc sRGB", true, None},
      {"qelplayer -icc srgb", false, SRGB}, {"qelplayer -icc AdobeRGB", false, Adobe},
      {"qelplayer -icc", false, FromScreen}, {"qelplayer -icc auto", false, FromScreen},
      {file, false, FromScreen},           {missing, false, None},
      {locked, false, SRGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    // Both settings outlive a case; without the reset, the "-noicc" row would leave colour
    // management off for the rows after it.
    ColorManagementOff = false;
    SetOverrideOutputProfile(nullptr);
    SetupColorManagement(Read(c.Line.c_str()));
    // The monitor's profile is noted in every case, even with "-noicc" or when an override is
    // chosen.
    EXPECT_EQ(MonitorProfileName, Utf8ToU(screen));
    EXPECT_EQ(bool(ColorManagementOff), c.Off);
    Ref<TColorProfile> target = OverrideOutputProfile();
    switch (c.Target) {
      case None: EXPECT_FALSE(target); break;
      case SRGB: EXPECT_EQ(target.get(), DefaultSRGBProfile()); break;
      case Adobe: EXPECT_EQ(target.get(), AdobeRGBProfile()); break;
      case FromScreen:
        ASSERT_TRUE(target);
        // The bytes are compared because a profile read from a file is a different object from the
        // built-in one; the built-in choices above can be compared by pointer.
        EXPECT_EQ(target->Data.View(), AdobeRGBProfile()->Data.View());
        break;
    }
  }
  // These settings belong to the whole process, so they are put back before the next test.
  ColorManagementOff = false;
  SetOverrideOutputProfile(nullptr);
  MonitorProfileName = u"sRGB";
  plat::SetScreenProfileSource(nullptr);
  fs::remove_all(dir);
}

// A packed show that leaves its colours to the player ("?") is drawn in the monitor's profile,
// though that file lies outside the show: the player found it on this machine. The same file
// named by the show itself stays unread, as any file outside a packed show does.
TEST(PlayerCommandLine, APackedShowsAutomaticChoiceReadsTheMonitorsProfile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qel-icc-auto-" + std::to_string(getpid()));
  // The show in a folder of its own: the monitor's profile is not beside it.
  fs::create_directories(dir / "shows");
  const std::string screen = (dir / "screen.icc").string();
  {
    const std::string_view bytes = AdobeRGBProfile()->Data.View();
    std::ofstream(screen, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  g_screenProfile = screen;
  plat::SetScreenProfileSource(ScreenProfile);
  ColorManagementOff = false;
  SetOverrideOutputProfile(nullptr);
  // Without "-icc" there is no override, so the show's own choice decides the output profile.
  SetupColorManagement(Read("qelplayer"));
  ASSERT_EQ(MonitorProfileName, Utf8ToU(screen));
  const struct {
    std::string Choice;
    bool Monitor;
  } cases[] = {{"?", true}, {screen, false}, {"sRGB", false}};
  // The second case names the very file the first one ends up using, so only who named it can make
  // the difference.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Choice);
    const std::string description = "[Main]\r\nColorManagement=" + c.Choice + "\r\n";
    // A package with the project description as its single entry, just enough for the show to open
    // and its colour choice to be read.
    const qelpack::Bytes bytes = qelpack::BuildPackage(
        {{"Project.qel", qelpack::Bytes(description.begin(), description.end()), qelpack::kDeflated}});
    const std::string path = (dir / "shows" / "show.qlshow").string();
    // The same path is written anew for each case, so the old content is cut off first.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    UString error;
    Ref<TQelShowLocator> show = OpenShow(Utf8ToU(path), error);
    ASSERT_TRUE(show) << UToUtf8(error);
    // The rule about files outside the show concerns packed shows, so the case would prove nothing
    // if this one opened unpacked.
    ASSERT_TRUE(show->Packed);
    // For the show that names the path itself, the bytes must differ: equal ones would mean that
    // the outside file had been read.
    EXPECT_EQ(GetOutputColorProfile()->Data.View() == AdobeRGBProfile()->Data.View(), c.Monitor);
    // The automatic choice also turns embedded transforms off; a choice the show names leaves them
    // on.
    EXPECT_EQ(bool(EmbeddedTransformsOff), c.Monitor);
  }
  // Opening the shows changed the output profile and the transform setting for the whole process,
  // so both are undone along with the monitor's name and source.
  SetOutputColorProfile(nullptr);
  EmbeddedTransformsOff = false;
  MonitorProfileName = u"sRGB";
  plat::SetScreenProfileSource(nullptr);
  fs::remove_all(dir);
}
