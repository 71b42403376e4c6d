// The built player on a private X server, driven by real key presses (xdotool) and read back from
// the screen: the window at the show's design size, the first frame, pause, slide keys, Esc, and
// the refused shows in the player's own message box and their exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/ReviewFolder.h"
#include "common/XvfbServer.h"
#include "player/kvQelFormInput.h"
#include "qelpack/ShowPackWriter.h"

// After the player's headers: the macros of X11 (None, Bool) would replace names there.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a test waits for what the player is to show before it fails. Only a failing test waits
// this long: the full test run loads the machine, and the instrumented player can take many
// seconds to open a show or to answer a key there.
constexpr int kPatienceMs = 60000;

struct Rgb {
  int R, G, B;
};

std::string Shell(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The screen's pixel as the X server holds it; -1s when the server cannot be asked.
Rgb ScreenAt(int x, int y) {
  Rgb rgb{-1, -1, -1};
  Display* display = XOpenDisplay(qeltest::XvfbServer::Display().c_str());
  if (!display) return rgb;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
    const unsigned long pixel = XGetPixel(image, 0, 0);
    auto channel = [&](unsigned long mask) {
      if (!mask) return -1;
      unsigned long v = pixel & mask;
      while (!(mask & 1)) mask >>= 1, v >>= 1;
      return int(v * 255 / mask);
    };
    rgb = {channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return rgb;
}

struct Point {
  int X, Y;
};

Rgb ScreenAt(Point p) { return ScreenAt(p.X, p.Y); }

bool Near(Rgb a, Rgb b) { return std::abs(a.R - b.R) <= 8 && std::abs(a.G - b.G) <= 8 && std::abs(a.B - b.B) <= 8; }

bool WaitUntil(int ms, const std::function<bool()>& done) {
  const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (SteadyClock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Polls until the state is there; a failure names what was awaited.
testing::AssertionResult Eventually(const std::string& what, const std::function<bool()>& done,
                                    int ms = kPatienceMs) {
  if (WaitUntil(ms, done)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "not seen within " << ms / 1000 << " s: " << what;
}

// The pixel there comes to show the colour. When it does not, the screen is kept as a picture for
// a person to look at.
testing::AssertionResult Shows(const std::string& what, Point p, Rgb colour, int ms = kPatienceMs) {
  testing::AssertionResult result = Eventually(what, [&] { return Near(ScreenAt(p), colour); }, ms);
  if (!result) {
    static int failures = 0;
    const std::string file = qeltest::ReviewFolder("player-window") + "not-shown-" + std::to_string(getpid()) + "-" +
                             std::to_string(++failures) + ".png";
    Shell("import -display " + qeltest::XvfbServer::Display() + " -window root " + file + " 2>/dev/null");
    const Rgb seen = ScreenAt(p);
    result << " (" << seen.R << "," << seen.G << "," << seen.B << " at " << p.X << "," << p.Y << "; the screen in "
           << file << ")";
  }
  return result;
}

// Three solid slides of 3 s in a bordered 640 x 360 window that a double click puts full screen:
// red, green, blue; the show stops at its end. Sections after the slides (dialogs) may be added.
std::string SolidProjectText(const std::string& name, const std::string& firstSlide = "",
                             const std::string& mainExtra = "", const std::string& sections = "") {
  return "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_fcp=1\nopt_scr_width=640\n"
         "opt_scr_height=360\nopt_scr_caption=" + name + "\n" + mainExtra +
         "[Times]\nopt_slidescount=3\nopt_synchpos1=3000\nopt_synchpos2=6000\nopt_synchpos3=9000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n" + firstSlide + "[Slide2]\nbstyle=1\nbcolor=65280\n"
         "[Slide3]\nbstyle=1\nbcolor=16711680\n" + sections;
}

std::string WriteSolidProject(const std::string& name, const std::string& firstSlide = "",
                              const std::string& mainExtra = "", const std::string& sections = "") {
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/Project.qel") << SolidProjectText(name, firstSlide, mainExtra, sections);
  return dir;
}

// A button in the first slide's upper left corner, white, yellow under the pointer, its middle
// (96, 54) in the design's 640 x 360. Its face shows that the player still draws; its action is
// never taken, but a button without one does not change its face under the pointer.
const char* const kCornerButton =
    "object Container: Root\n  object b: Button\n    Action=nextslide\n"
    "    Theme=CustomBtn:{None:{FillColor:{FillType:0,Color1:\"FFFFFFFF\"}},"
    "Hot:{FillColor:{FillType:0,Color1:\"FF00FFFF\"}}}\n"
    "    object kp: KeyPoint\n      Time=0\n      grps=6\n      Position=-70,-70\n      ScaleX=15\n"
    "      ScaleY=15\n    end\n  end\nend\n";
constexpr Point kCornerButtonAt{96, 54};

// A help dialog: a yellow box of 300 x 120 in the middle of the window.
const char* const kYellowHelp =
    "[dialog_1_]\nhelp=1\nobject Container: Root\n  object d: Box\n    Size=300,120\n    Color1=#FFFF00\n"
    "  end\nend\n";

// The pointer's shape where it is now, as the X server draws it: "hidden" when every pixel is
// transparent, else its name (the window system's standard shapes have one), size and hot spot;
// empty when the server cannot be asked.
std::string PointerShape() {
  Display* display = XOpenDisplay(qeltest::XvfbServer::Display().c_str());
  if (!display) return {};
  std::string shape;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    bool blank = true;
    for (int i = 0; i < int(image->width) * int(image->height); ++i)
      if (image->pixels[i] >> 24) blank = false;
    shape = blank ? "hidden"
                  : std::string(image->name ? image->name : "") + " " + std::to_string(image->width) + "x" +
                        std::to_string(image->height) + "@" + std::to_string(image->xhot) + "," +
                        std::to_string(image->yhot);
    XFree(image);
  }
  XCloseDisplay(display);
  return shape;
}

// The keys the X server holds down, by name, space-separated; empty when none is.
std::string HeldKeys() {
  Display* display = XOpenDisplay(qeltest::XvfbServer::Display().c_str());
  if (!display) return "(no server)";
  char keys[32];
  XQueryKeymap(display, keys);
  std::string held;
  for (int code = 8; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) {
      const char* name = XKeysymToString(XkbKeycodeToKeysym(display, KeyCode(code), 0, 0));
      held += (held.empty() ? "" : " ") + std::string(name ? name : std::to_string(code));
    }
  XCloseDisplay(display);
  return held;
}

void MovePointer(int x, int y) { Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }
void MovePointer(Point p) { MovePointer(p.X, p.Y); }

// A jump and a step of a few pixels onto the place: whatever the player made of the jump, the
// step is a move it sees there.
void JiggleTo(Point p) {
  MovePointer(p.X - 4, p.Y);
  MovePointer(p);
}

void ClickAt(Point p) {
  Shell("xdotool mousemove " + std::to_string(p.X) + " " + std::to_string(p.Y) + " click 1");
}

// The player passes over mouse presses and moves in its first second (the click that started it).
// That second runs from before its window exists: once it has passed since the window was first
// seen, a click counts. Where the show has nothing that answers the pointer visibly, this is the
// one way to know.
void AfterStartupQuiet(SteadyClock::time_point windowSeen) {
  std::this_thread::sleep_until(windowSeen + std::chrono::milliseconds(qel::TQelFormInput::kStartupMouseQuietMs));
}

// The player as a child process on the test's X server, its stderr in a file.
class PlayerProcess {
 public:
  // Without a display the player runs as where no window system is up. env: more variables for it.
  explicit PlayerProcess(std::vector<std::string> args, bool withDisplay = true,
                         const std::string& exe = QEL_PLAYER_EXE, std::vector<std::string> env = {})
      : child_(WithExe(std::move(args), exe), Environment(std::move(env), withDisplay),
               {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_"}, ErrFile()) {}
  bool Started() const { return child_.Started(); }
  bool Running() { return child_.Running(); }
  // The exit code once the player ended within ms; -1 when it is still running or was killed.
  int WaitExit(int ms = kPatienceMs) { return child_.WaitExit(ms); }
  std::string Stderr() const { return child_.Stderr(); }
  // How often the player's stderr holds the text: with "-log" the engine writes there what it
  // does, such as taking a pause.
  int Count(const std::string& text) const { return child_.Count(text); }

 private:
  static std::vector<std::string> WithExe(std::vector<std::string> args, const std::string& exe) {
    args.insert(args.begin(), exe);
    return args;
  }
  static std::vector<std::string> Environment(std::vector<std::string> env, bool withDisplay) {
    env.insert(env.end(), {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
    if (withDisplay) env.push_back("DISPLAY=" + qeltest::XvfbServer::Display());
    return env;
  }
  static std::string ErrFile() {
    static int count = 0;
    return qeltest::ReviewFolder("player-window") + "stderr-" + std::to_string(getpid()) + "-" +
           std::to_string(++count) + ".txt";
  }
  qeltest::ChildProcess child_;
};

// The engine's log lines (the player runs with "-log") for a pause it has taken or ended, for its
// clock starting to run, and for the barrier at a slide's end that stops it.
const char* const kPauseTaken = "SetPauseEvent Direct: True";
const char* const kPauseEnded = "SetPauseEvent Direct: False";
const char* const kClockStarted = "SetActive(True)";
const char* const kBarrierReached = "Stop by Barrier";
// The overlay's line once the help dialog's fade out has ended and it is gone. The screen shows
// the slide before then, while F1 is still passed over.
const char* const kHelpClosed = "dialog help closed";

struct Geometry {
  int X = -1, Y = -1, W = 0, H = 0;
};

Geometry WindowGeometry(const std::string& name) {
  Geometry g;
  const std::string out = Shell("xdotool search --name '^" + name + "$' getwindowgeometry 2>/dev/null");
  const size_t pos = out.find("Position: ");
  const size_t geo = out.find("Geometry: ");
  if (pos != std::string::npos) std::sscanf(out.c_str() + pos, "Position: %d,%d", &g.X, &g.Y);
  if (geo != std::string::npos) std::sscanf(out.c_str() + geo, "Geometry: %dx%d", &g.W, &g.H);
  return g;
}

// The window's WM_WINDOW_ROLE as xprop gives it ("WM_WINDOW_ROLE(STRING) = \"MessageBox\""), or
// its answer that there is none.
std::string WindowRole(const std::string& name) {
  const std::string id = Shell("xdotool search --name '^" + name + "$' 2>/dev/null | head -n 1");
  if (id.empty()) return "no window";
  return Shell("xprop -id " + id.substr(0, id.find('\n')) + " WM_WINDOW_ROLE 2>&1");
}

// Waits for the show's window to be mapped; the time it was first seen is kept in seen.
testing::AssertionResult WindowShown(const std::string& name, Geometry& g, SteadyClock::time_point* seen = nullptr,
                                     int ms = kPatienceMs) {
  auto result = Eventually("the window \"" + name + "\" mapped", [&] { return (g = WindowGeometry(name)).W > 1; }, ms);
  if (seen) *seen = SteadyClock::now();
  return result;
}

// The screen's part under the geometry, written as a picture file for a person to look at.
void Screenshot(const Geometry& g, const std::string& file) {
  Shell("import -display " + qeltest::XvfbServer::Display() + " -window root -crop " + std::to_string(g.W) + "x" +
        std::to_string(g.H) + "+" + std::to_string(g.X) + "+" + std::to_string(g.Y) + " +repage " + file +
        " 2>/dev/null");
}

// The window takes the focus, then the key goes down and up as from the keyboard. Chained to the
// window, xdotool lets the key go by a message to the window once it has lost the focus: a key
// that closes the window stays down in the X server and repeats into whatever window next has the
// focus (the next test's player, which then ends on a stray Escape).
void Key(const std::string& name, const std::string& key) {
  Shell("xdotool search --name '^" + name + "$' windowfocus --sync 2>/dev/null");
  Shell("xdotool key " + key + " 2>/dev/null");
}

class PlayerWindowX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  }
};

// The show stays held for ms from now while the player goes on drawing: change asks for
// something new on the screen and awaits it, over and over, undoing it the next time; meanwhile
// the slide's colour at probe stays and the engine never starts its clock. A renderer that stopped
// would keep the colour too, but not the changes; a viewer that only stopped drawing the show
// would keep the colour while the show's clock ran on.
void ExpectHeldWhileDrawing(const PlayerProcess& player, int ms, Point probe, Rgb slide,
                            const std::function<testing::AssertionResult(bool)>& change) {
  const int starts = player.Count(kClockStarted);
  const auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
  bool on = false;
  do {
    on = !on;
    const testing::AssertionResult drawn = change(on);
    const bool stayed = Near(ScreenAt(probe), slide);
    ASSERT_TRUE(stayed) << "the show left its slide while held";
    ASSERT_TRUE(drawn) << "the player stopped drawing while the show was held";
  } while (SteadyClock::now() < end || on);
  EXPECT_TRUE(Near(ScreenAt(probe), slide)) << "the show left its slide within " << ms << " ms";
  EXPECT_EQ(player.Count(kClockStarted), starts) << "the show's clock ran while held";
}

// Space, and the player's log reporting the pause it took or ended. The player handles input in
// the order it came: everything sent before has been handled by then too.
testing::AssertionResult SpaceTaken(const PlayerProcess& player, const std::string& window, bool pausing) {
  const char* line = pausing ? kPauseTaken : kPauseEnded;
  const int before = player.Count(line);
  Key(window, "space");
  return Eventually(std::string("the player's log reporting that Space ") + (pausing ? "paused" : "resumed") +
                        " the show",
                    [&] { return player.Count(line) > before; });
}

// One run through the main paths: the window at the design size, the first slide drawn, Space
// holding the show on its slide past the slide's end and letting it go on, Right and Home moving
// between slides, the wheel seeking, a double click toggling full screen, and Esc ending the
// player with code 0.
TEST_F(PlayerWindowX11, PlaysPausesMovesAndEndsOnKeys) {
  const std::string name = "solid-keys";
  // SDL times a click when the player reads it: a player busy drawing after a switch to full screen
  // may read the two clicks of a double click further apart than SDL's usual half second.
  PlayerProcess player({WriteSolidProject(name, "", "", kYellowHelp), "-log"}, true, QEL_PLAYER_EXE,
                       {"SDL_MOUSE_DOUBLE_CLICK_TIME=5000"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  EXPECT_EQ(g.W, 640);
  EXPECT_EQ(g.H, 360);
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2}, corner{g.X + 20, g.Y + 20};
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
  ASSERT_TRUE(Shows("the first slide drawn", centre, red)) << player.Stderr();

  // Space holds the show wherever it is, and Home takes it back to its start, still held. It
  // stays there past the slide's 3 s, while the help dialog opened and closed over it shows that
  // the player goes on drawing.
  ASSERT_TRUE(SpaceTaken(player, name, true)) << player.Stderr();
  Key(name, "Home");
  ASSERT_TRUE(Shows("the first slide, held, after Home", centre, red)) << player.Stderr();
  ASSERT_NO_FATAL_FAILURE(ExpectHeldWhileDrawing(player, 4000, corner, red, [&](bool open) {
    const int closed = player.Count(kHelpClosed);
    Key(name, open ? "F1" : "Escape");
    if (open) return Shows("the help dialog over the held show", centre, yellow);
    testing::AssertionResult gone = Shows("the help dialog closed", centre, red);
    if (gone)
      gone = Eventually("the player's log reporting the help dialog closed",
                        [&] { return player.Count(kHelpClosed) > closed; });
    return gone;
  }));
  ASSERT_TRUE(SpaceTaken(player, name, false)) << player.Stderr();
  ASSERT_TRUE(Shows("the second slide once the show goes on", centre, green));

  // The keys move a held show, so that only they can have moved it.
  ASSERT_TRUE(SpaceTaken(player, name, true)) << player.Stderr();
  Key(name, "Home");
  ASSERT_TRUE(Shows("the first slide after Home", centre, red));
  Key(name, "Right");
  ASSERT_TRUE(Shows("the second slide after Right", centre, green));
  Key(name, "Right");
  ASSERT_TRUE(Shows("the third slide after Right", centre, blue));
  Key(name, "Left");
  ASSERT_TRUE(Shows("the second slide after Left", centre, green));
  Key(name, "End");
  ASSERT_TRUE(Shows("the last slide after End", centre, blue));
  Key(name, "Home");
  ASSERT_TRUE(Shows("the first slide after Home", centre, red));

  // Held at the start, five wheel steps towards the user go 3.5 s on, into the second slide, and
  // five away come back.
  Shell("xdotool mousemove " + std::to_string(centre.X) + " " + std::to_string(centre.Y) +
        " click --repeat 5 --delay 50 5");
  ASSERT_TRUE(Shows("the second slide after five wheel steps on", centre, green));
  Shell("xdotool click --repeat 5 --delay 50 4");
  ASSERT_TRUE(Shows("the first slide after five wheel steps back", centre, red));
  ASSERT_TRUE(SpaceTaken(player, name, false)) << player.Stderr();

  // Clicks close together in time and place count on (a third and fourth click): the second
  // double click is made a hundred pixels away from the first, once the show is drawn full screen
  // (beside the window as it was).
  Shell("xdotool mousemove " + std::to_string(centre.X) + " " + std::to_string(centre.Y) +
        " click --repeat 2 --delay 60 1");
  ASSERT_TRUE(Eventually("the show drawn full screen after a double click", [&] {
    const Rgb left = ScreenAt(40, qeltest::XvfbServer::kHeight / 2);
    return WindowGeometry(name).W == qeltest::XvfbServer::kWidth &&
           (Near(left, red) || Near(left, green) || Near(left, blue));
  }));
  Shell("xdotool mousemove " + std::to_string(centre.X + 100) + " " + std::to_string(centre.Y + 60) +
        " click --repeat 2 --delay 60 1");
  ASSERT_TRUE(Eventually("the window at its design size after a second double click",
                         [&] { return WindowGeometry(name).W == 640; }))
      << WindowGeometry(name).W << "x" << WindowGeometry(name).H;

  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
  // The key that closed the window was let go: held, it would repeat into the next window.
  EXPECT_EQ(HeldKeys(), "");
}

// A slide that ends in a pause holds the show on it until Space.
TEST_F(PlayerWindowX11, APauseBarrierHoldsUntilSpace) {
  const std::string name = "solid-barrier";
  PlayerProcess player({WriteSolidProject(name, "Pers_EndAction=pause\n" + std::string(kCornerButton)), "-log"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2};
  const Point button{g.X + kCornerButtonAt.X, g.Y + kCornerButtonAt.Y}, beside{button.X, button.Y + 70};
  const Rgb red{255, 0, 0}, white{255, 255, 255}, yellow{255, 255, 0};
  ASSERT_TRUE(Shows("the first slide drawn", centre, red)) << player.Stderr();
  // From the barrier at the slide's end the show stays, while the button's face following the
  // pointer shows that the player goes on drawing.
  ASSERT_TRUE(Eventually("the player's log reporting the barrier at the first slide's end",
                         [&] { return player.Count(kBarrierReached) > 0; }))
      << player.Stderr();
  ASSERT_NO_FATAL_FAILURE(ExpectHeldWhileDrawing(player, 3000, centre, red, [&](bool onto) {
    JiggleTo(onto ? button : beside);
    return Shows(onto ? "the button's face under the pointer" : "the button's face with the pointer beside it", button,
                 onto ? yellow : white);
  }));
  Key(name, "space");
  ASSERT_TRUE(Shows("the second slide after Space", centre, {0, 255, 0}));
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// A real click on a box whose action is the next slide moves on, and only that: the show's mapped
// left click (back one slide) does not also act. A click where no object is does what the map says.
TEST_F(PlayerWindowX11, AClickOnAnObjectRunsItsActionAndBesideItTheMappedClick) {
  const std::string name = "click-box";
  PlayerProcess player({std::string(QEL_TEST_DATA) + "/shows/click-box", "-log"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  SteadyClock::time_point seen;
  ASSERT_TRUE(WindowShown(name, g, &seen)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2};
  // A corner of the slide, away from the box.
  const Point corner{g.X + 40, g.Y + 40};
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
  ASSERT_TRUE(Eventually("the first slide drawn with its box", [&] {
    return Near(ScreenAt(corner), red) && Near(ScreenAt(centre), white);
  })) << player.Stderr();
  AfterStartupQuiet(seen);
  // Held, so that only the clicks move the show on. They land a hundred pixels apart: no two
  // make a double click, however close in time.
  ASSERT_TRUE(SpaceTaken(player, name, true)) << player.Stderr();
  ClickAt({centre.X - 50, centre.Y - 50});
  ASSERT_TRUE(Shows("the second slide after a click on the box", corner, green));
  // From the second slide a mapped click acting as well would end back on it.
  ClickAt({centre.X + 50, centre.Y + 50});
  ASSERT_TRUE(Shows("the third slide after a click on the box", corner, blue));
  ASSERT_TRUE(SpaceTaken(player, name, false)) << player.Stderr();
  EXPECT_TRUE(Near(ScreenAt(corner), blue)) << "the mapped click did not also act";
  ClickAt({centre.X - 50, centre.Y + 50});
  ASSERT_TRUE(Shows("the second slide after the mapped click", corner, green));
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// A show whose left click is mapped to help: a click anywhere opens the help dialog as F1 does,
// and a second click closes it again.
TEST_F(PlayerWindowX11, ALeftClickMappedToHelpOpensAndClosesTheHelpDialog) {
  const std::string name = "click-help";
  PlayerProcess player({WriteSolidProject(name, "", "opt_leftmouse=Help\n", kYellowHelp), "-log"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  SteadyClock::time_point seen;
  ASSERT_TRUE(WindowShown(name, g, &seen)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2}, corner{g.X + 20, g.Y + 20};
  const Rgb red{255, 0, 0}, yellow{255, 255, 0};
  ASSERT_TRUE(Shows("the first slide drawn", centre, red)) << player.Stderr();
  AfterStartupQuiet(seen);
  ClickAt(corner);
  ASSERT_TRUE(Shows("the help dialog after a left click", centre, yellow)) << player.Stderr();
  // Away from the first click: the two are no double click.
  ClickAt({corner.X + 100, corner.Y + 100});
  // The dialog held the show: the show goes on to its second slide only once the dialog is gone,
  // and Esc is then the player's again.
  ASSERT_TRUE(Shows("the second slide once a second click closed the help", centre, {0, 255, 0})) << player.Stderr();
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// While one of the player's message boxes is open its frames wait: a show held by Space, whose
// box opened on a click, stays on its slide when Space in the window lets it go while the box is
// open, and goes on once the box is closed.
TEST_F(PlayerWindowX11, TheShowDoesNotStepWhileAMessageBoxOfThePlayerIsOpen) {
  const std::string name = "box-holds";
  const std::string missing = qeltest::ReviewFolder("player-window") + "no-such-show.qlshow";
  const std::string box = "object Container: Root\n  object b: Box\n    Size=200,200\n    Color1=#FFFFFF\n"
                          "    Action=runpresentation(\"" + missing + "\")\n  end\nend\n";
  // The keys go to the window and the box in turn: the show must not pause for the focus it loses.
  PlayerProcess player({WriteSolidProject(name, box, "opt_pausewheninactive=0\n"), "-log"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  SteadyClock::time_point seen;
  ASSERT_TRUE(WindowShown(name, g, &seen)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2}, corner{g.X + 20, g.Y + 20};
  const Rgb red{255, 0, 0}, green{0, 255, 0};
  ASSERT_TRUE(Shows("the first slide drawn", corner, red)) << player.Stderr();
  AfterStartupQuiet(seen);
  ASSERT_TRUE(SpaceTaken(player, name, true)) << player.Stderr();
  ClickAt(centre);
  const std::string caption = "qelplayer Error";
  ASSERT_TRUE(Eventually("the box saying that the show was not found",
                         [&] { return WindowGeometry(caption).W > 1; }))
      << player.Stderr();
  EXPECT_NE(player.Stderr().find("show file not found"), std::string::npos) << player.Stderr();
  // Window managers and tools tell the box from the show by its role.
  EXPECT_NE(WindowRole(caption).find("= \"MessageBox\""), std::string::npos) << WindowRole(caption);
  EXPECT_EQ(WindowRole(name).find("MessageBox"), std::string::npos) << WindowRole(name);
  const int starts = player.Count(kClockStarted);
  ASSERT_TRUE(SpaceTaken(player, name, false)) << player.Stderr();
  // Longer than the rest of the slide's 3 s: a show that stepped would have left it.
  const auto until = SteadyClock::now() + std::chrono::seconds(4);
  while (SteadyClock::now() < until) {
    ASSERT_TRUE(Near(ScreenAt(corner), red)) << "the show left its slide while the box was open";
    ASSERT_EQ(player.Count(kClockStarted), starts) << "the show's clock ran while the box was open";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Key(caption, "Return");
  ASSERT_TRUE(Shows("the second slide once the box is closed", corner, green)) << player.Stderr();
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// The window keeps a client area of at least 320 x 180: a smaller size given from outside is
// taken back to the minimum, and a larger one is kept.
TEST_F(PlayerWindowX11, TheWindowKeepsItsMinimumSize) {
  const std::string name = "min-size";
  PlayerProcess player({WriteSolidProject(name)});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  ASSERT_TRUE(Shows("the first slide drawn", {g.X + g.W / 2, g.Y + g.H / 2}, {255, 0, 0})) << player.Stderr();
  const struct {
    int W, H, ExpectW, ExpectH;
  } cases[] = {{100, 50, 320, 180}, {400, 100, 400, 180}, {200, 300, 320, 300}, {500, 250, 500, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    Shell("xdotool search --name '^" + name + "$' windowsize " + std::to_string(c.W) + " " + std::to_string(c.H) +
          " 2>/dev/null");
    EXPECT_TRUE(Eventually("the window at " + std::to_string(c.ExpectW) + " x " + std::to_string(c.ExpectH), [&] {
      g = WindowGeometry(name);
      return g.W == c.ExpectW && g.H == c.ExpectH;
    })) << g.W << "x" << g.H;
  }
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// A wizard button on the first slide: white, yellow under the pointer with the hand over it, and a
// real click on it moves to the next slide (the show's mapped click, back one slide, does not also
// act).
TEST_F(PlayerWindowX11, AButtonShowsItsHoverFaceAndAClickRunsItsAction) {
  const std::string name = "click-button";
  // Away from where the window opens: a pointer resting on the button would give it its hover
  // face as soon as the player takes the pointer.
  MovePointer(5, 5);
  PlayerProcess player({std::string(QEL_TEST_DATA) + "/shows/click-button", "-log"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2}, corner{g.X + 40, g.Y + 40};
  const Rgb red{255, 0, 0}, green{0, 255, 0}, white{255, 255, 255}, yellow{255, 255, 0};
  ASSERT_TRUE(Eventually("the first slide drawn with its button", [&] {
    return Near(ScreenAt(corner), red) && Near(ScreenAt(centre), white);
  })) << player.Stderr();
  // The player passes over the pointer in its first second: the face turns once it takes a move.
  ASSERT_TRUE(Eventually("the hover face under the pointer", [&] {
    JiggleTo(centre);
    return Near(ScreenAt(centre), yellow);
  }));
  // Over the button the pointer is the window system's hand, beside it the arrow.
  EXPECT_TRUE(Eventually("the hand over the button", [] { return PointerShape().starts_with("hand2 "); }))
      << PointerShape();
  JiggleTo(corner);
  ASSERT_TRUE(Shows("the normal face again with the pointer beside the button", centre, white));
  EXPECT_TRUE(Eventually("the arrow beside the button", [] { return PointerShape().starts_with("left_ptr "); }))
      << PointerShape();
  JiggleTo(centre);
  ASSERT_TRUE(Shows("the hover face again", centre, yellow));
  const std::string dir = qeltest::ReviewFolder("player-window");
  Shell("import -display " + qeltest::XvfbServer::Display() + " -window root " + dir + "click-button-hover.png");
  // Held, so that only the click moves the show on.
  ASSERT_TRUE(SpaceTaken(player, name, true)) << player.Stderr();
  Shell("xdotool click 1");
  ASSERT_TRUE(Shows("the second slide after a click on the button", corner, green));
  ASSERT_TRUE(SpaceTaken(player, name, false)) << player.Stderr();
  EXPECT_TRUE(Near(ScreenAt(corner), green)) << "the mapped click did not also act";
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// A show with a logo in its lower right corner, a help dialog (a yellow box) and a white box in
// the middle of its red slide whose action prints. F1 opens the help over the held show and Esc
// closes it (not the player); a click on the white box hands a BMP of the slide at its design
// size to the print command (a stand-in first in PATH), and no copy of it stays behind.
TEST_F(PlayerWindowX11, HelpOpensOverTheShowAndPrintingHandsTheSlideToThePrintCommand) {
  const std::string name = "overlay-print";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  const std::string bin = dir + "/bin", received = dir + "/received", runtime = dir + "/runtime";
  std::filesystem::remove_all(dir);
  for (const std::string& d : {bin, received, runtime}) std::filesystem::create_directories(d);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::ofstream(bin + "/lp") << "#!/bin/sh\ncp \"$1\" \"" << received << "/\"\n";
  std::filesystem::permissions(bin + "/lp", std::filesystem::perms::owner_all);
  // A 160 x 90 orange BMP, 24-bit, bottom-up.
  {
    std::ofstream logo(dir + "/logo.bmp", std::ios::binary);
    const int w = 160, h = 90, row = w * 3, size = 54 + row * h;
    auto u32 = [&](uint32_t v) { logo.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { logo.write(reinterpret_cast<const char*>(&v), 2); };
    logo << "BM";
    u32(uint32_t(size)), u32(0), u32(54), u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(uint32_t(row * h));
    u32(2835), u32(2835), u32(0), u32(0);
    for (int i = 0; i < w * h; ++i) logo.write("\x00\x80\xFF", 3);
  }
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_logo=1\nopt_logo_fn=" << dir << "/logo.bmp\nopt_logo_pos=7\n"
         "opt_logo_size=20\n"
         "[Times]\nopt_slidescount=1\nopt_synchpos1=60000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\nobject Container: Root\n  object b: Box\n    Size=200,200\n"
         "    Color1=#FFFFFF\n    Action=print\n  end\nend\n"
         "[dialog_1_]\nhelp=1\nobject Container: Root\n  object d: Box\n    Size=300,120\n    Color1=#FFFF00\n"
         "  end\nend\n";
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string keptRuntime = oldRuntime ? oldRuntime : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  PlayerProcess player({dir});
  setenv("PATH", oldPath.c_str(), 1);
  if (oldRuntime)
    setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(player.Started());
  Geometry g;
  SteadyClock::time_point seen;
  ASSERT_TRUE(WindowShown(name, g, &seen)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2};
  const Rgb red{255, 0, 0}, white{255, 255, 255}, yellow{255, 255, 0}, orange{255, 128, 0};
  ASSERT_TRUE(Shows("the slide drawn", {g.X + 20, g.Y + 20}, red)) << player.Stderr();
  // The logo, 20 % of the design high, sits in the lower right corner.
  EXPECT_TRUE(Near(ScreenAt(g.X + g.W - 10, g.Y + g.H - 10), orange));
  EXPECT_TRUE(Near(ScreenAt(g.X + g.W - 120, g.Y + g.H - 60), orange));
  EXPECT_TRUE(Near(ScreenAt(g.X + g.W - 140, g.Y + g.H - 10), red));
  auto shot = [&](const std::string& png) { Screenshot(g, dir + "/" + png); };
  Key(name, "F1");
  ASSERT_TRUE(Shows("the help dialog after F1", centre, yellow)) << player.Stderr();
  shot("help-dialog.png");
  Key(name, "Escape");
  ASSERT_TRUE(Shows("the help dialog closed by Esc", centre, white)) << player.Stderr();

  // The window made larger than the design: the picture keeps the design size. The slide, drawn
  // again for the new size, brings the logo into the window's new lower right corner.
  Shell("xdotool search --name '^" + name + "$' windowsize 800 450 2>/dev/null");
  ASSERT_TRUE(Eventually("the show drawn again at the window's new size of 800 x 450", [&] {
    g = WindowGeometry(name);
    return g.W == 800 && g.H == 450 && Near(ScreenAt(g.X + g.W - 10, g.Y + g.H - 10), orange);
  })) << player.Stderr();
  EXPECT_TRUE(player.Running()) << "Esc closed the dialog, not the player";
  AfterStartupQuiet(seen);
  ClickAt({g.X + g.W / 2, g.Y + g.H / 2});
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(Eventually("the slide's picture handed to the print command", [&] {
    files.clear();
    for (const auto& e : std::filesystem::directory_iterator(received)) files.push_back(e.path());
    return !files.empty();
  })) << player.Stderr();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0], std::ios::binary);
  const std::string bmp((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bmp.size(), 54u);
  int32_t w = 0, h = 0, offset = 0;
  std::memcpy(&offset, bmp.data() + 10, 4);
  std::memcpy(&w, bmp.data() + 18, 4);
  std::memcpy(&h, bmp.data() + 22, 4);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  const int bytes = bmp[28] / 8;
  auto at = [&](int x, int y) {  // rows bottom-up, blue first
    const size_t p = size_t(offset) + size_t(h - 1 - y) * size_t((w * bytes + 3) / 4 * 4) + size_t(x * bytes);
    return Rgb{uint8_t(bmp[p + 2]), uint8_t(bmp[p + 1]), uint8_t(bmp[p])};
  };
  if (w == 640 && h == 360 && bmp.size() >= size_t(offset) + size_t(640 * 360 * bytes)) {
    EXPECT_TRUE(Near(at(10, 10), red));
    EXPECT_TRUE(Near(at(320, 180), white));
    EXPECT_TRUE(Near(at(630, 350), orange));
  }
  // The picture handed over is not left in the player's folders.
  std::filesystem::copy_file(files[0], dir + "/printed.bmp");
  bool leftBehind = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(runtime))
    if (e.path().extension() == ".bmp") leftBehind = true;
  EXPECT_FALSE(leftBehind);
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// The id of the window with this caption; empty when there is none.
std::string WindowId(const std::string& caption) {
  std::string id = Shell("xdotool search --name '^" + caption + "$' 2>/dev/null");
  if (const size_t end = id.find('\n'); end != std::string::npos) id.resize(end);
  return id;
}

// A box of the player with this caption, laid out (its place holds still) and holding the
// keyboard, so that a key pressed now is the box's.
testing::AssertionResult BoxReady(const std::string& caption, Geometry& g) {
  Geometry last;
  return Eventually("the box \"" + caption + "\" laid out and holding the keyboard", [&] {
    last = g;
    g = WindowGeometry(caption);
    const std::string id = WindowId(caption);
    return g.W > 1 && g.X == last.X && g.Y == last.Y && g.W == last.W && g.H == last.H && !id.empty() &&
           Shell("xdotool getwindowfocus 2>/dev/null") == id + "\n";
  });
}

testing::AssertionResult BoxGone(const std::string& caption) {
  return Eventually("the box \"" + caption + "\" closed", [&] { return WindowId(caption).empty(); });
}

// Clicks the place until the box with this caption opens: the window system at times reports a
// click after a jump at the pointer's previous place, and a click that lands beside the slide's
// box does nothing. Once the player has written the line it writes as it opens the box (`asked`),
// the click was taken and no second one is made, however long a busy machine takes to show the
// box: a second click would ask for a second box.
testing::AssertionResult ClickUntilBox(const PlayerProcess& player, Point p, const std::string& caption,
                                       const std::string& asked) {
  const int before = player.Count(asked);
  return Eventually("the box \"" + caption + "\" opened by a click", [&] {
    if (player.Count(asked) == before) {
      JiggleTo(p);
      Shell("xdotool click 1");
    }
    return WaitUntil(3000, [&] { return !WindowId(caption).empty(); });
  });
}

bool FileThere(const std::string& file) { return std::filesystem::exists(file); }

const char* const kConfirmCaption = "Run a program";
// The line the player writes on stderr as it asks.
const std::string kConfirmAsked = std::string(kConfirmCaption) + ": ";

// A white box of 200 x 200 in the middle of the slide whose action is the text.
std::string MiddleBox(const std::string& action) {
  return "object Container: Root\n  object b: Box\n    Size=200,200\n    Color1=#FFFFFF\n    Action=" + action +
         "\n  end\nend\n";
}

// A program of the test's own that makes the file its argument names.
std::string WriteTouchScript(const std::string& dir) {
  const std::string script = dir + "/touch.sh";
  std::ofstream(script) << "#!/bin/sh\n: > \"$1\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// Programs a show names run only when the person chooses "Run" in the confirmation box: the
// slide's timed program and a clicked runapp ask, Esc and Enter refuse (no file appears) with the
// show playing on, a click on "Run" runs, and run-and-exit waits for the answer: refused, the show
// plays on; Alt+R runs it and the player ends.
TEST_F(PlayerWindowX11, ProgramsTheShowNamesRunOnlyAfterThePersonChoosesRun) {
  const std::string name = "programs";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string touch = WriteTouchScript(dir);
  const std::string timed = dir + "/timed", clicked = dir + "/clicked", exited = dir + "/exited";
  // The show does not pause when its window loses the keyboard: only the box holds it.
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_pausewheninactive=0\n"
         "[Times]\nopt_slidescount=3\nopt_synchpos1=2000\nopt_synchpos2=600000\nopt_synchpos3=1200000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\nPers_RunApp=1\nRunAppFN=" << touch << " " << timed << "\n"
         "[Slide2]\nbstyle=1\nbcolor=65280\n" << MiddleBox("runapp(\"" + touch + " " + clicked + "\")") <<
         "[Slide3]\nbstyle=1\nbcolor=16711680\n" << MiddleBox("runappandexit(\"" + touch + " " + exited + "\")");
  PlayerProcess player({dir, "-log"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  SteadyClock::time_point seen;
  ASSERT_TRUE(WindowShown(name, g, &seen)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2}, corner{g.X + 20, g.Y + 20};
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};

  // The first slide's timed program asks at once, over the held show.
  Geometry box;
  ASSERT_TRUE(BoxReady(kConfirmCaption, box)) << player.Stderr();
  Screenshot(box, dir + "/confirm-box.png");
  EXPECT_NE(player.Stderr().find("run this program: " + touch + " with the arguments: " + timed), std::string::npos)
      << player.Stderr();
  EXPECT_TRUE(Eventually("the show held while the box is open", [&] { return player.Count(kPauseTaken) > 0; }))
      << player.Stderr();
  EXPECT_TRUE(Near(ScreenAt(corner), red));
  Shell("xdotool key Escape");
  ASSERT_TRUE(BoxGone(kConfirmCaption));
  ASSERT_TRUE(Shows("the show playing on to its second slide", corner, green)) << player.Stderr();
  EXPECT_FALSE(FileThere(timed)) << "Esc refuses";

  // A clicked program: Enter refuses, a click on "Run" runs it.
  // Clicks on the show land far apart: no two make a double click, however close in time.
  AfterStartupQuiet(seen);
  ASSERT_TRUE(ClickUntilBox(player, {centre.X - 70, centre.Y}, kConfirmCaption, kConfirmAsked)) << player.Stderr();
  ASSERT_TRUE(BoxReady(kConfirmCaption, box)) << player.Stderr();
  Shell("xdotool key Return");
  ASSERT_TRUE(BoxGone(kConfirmCaption));
  EXPECT_FALSE(FileThere(clicked)) << "Enter refuses";
  ASSERT_TRUE(ClickUntilBox(player, {centre.X + 70, centre.Y}, kConfirmCaption, kConfirmAsked)) << player.Stderr();
  ASSERT_TRUE(BoxReady(kConfirmCaption, box)) << player.Stderr();
  // "Run" sits left of "Cancel", at the right end of the strip along the bottom.
  ClickAt({box.X + box.W - 146, box.Y + box.H - 27});
  EXPECT_TRUE(Eventually("the file the program makes", [&] { return FileThere(clicked); })) << player.Stderr();
  ASSERT_TRUE(BoxGone(kConfirmCaption));

  // Run and exit: refused, the player stays; Alt+R runs the program and the player ends.
  Key(name, "Right");
  ASSERT_TRUE(Shows("the third slide after Right", corner, blue)) << player.Stderr();
  ASSERT_TRUE(ClickUntilBox(player, {centre.X, centre.Y - 70}, kConfirmCaption, kConfirmAsked)) << player.Stderr();
  ASSERT_TRUE(BoxReady(kConfirmCaption, box)) << player.Stderr();
  Shell("xdotool key Escape");
  ASSERT_TRUE(BoxGone(kConfirmCaption));
  ASSERT_TRUE(SpaceTaken(player, name, true)) << "the player goes on taking keys: " << player.Stderr();
  EXPECT_TRUE(player.Running());
  EXPECT_FALSE(FileThere(exited));
  ASSERT_TRUE(ClickUntilBox(player, {centre.X, centre.Y + 70}, kConfirmCaption, kConfirmAsked)) << player.Stderr();
  ASSERT_TRUE(BoxReady(kConfirmCaption, box)) << player.Stderr();
  EXPECT_TRUE(player.Running()) << "the player waits for the answer";
  Shell("xdotool key alt+r");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
  EXPECT_TRUE(Eventually("the file the program makes", [&] { return FileThere(exited); }));
}

// The launcher's refusals reach the person in the player's box: a prohibited program, and a
// print without the print command on the PATH.
TEST_F(PlayerWindowX11, RefusedProgramsAndPrintingWithoutAPrintCommandShowTheirMessage) {
  const std::string name = "refused-programs";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/bin");
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_pausewheninactive=0\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=600000\nopt_synchpos2=1200000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n" << MiddleBox("runapp(\"cmd /c del x\")") <<
         "[Slide2]\nbstyle=1\nbcolor=65280\n" << MiddleBox("print");
  // A PATH of one empty folder: no print command on it.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir + "/bin").c_str(), 1);
  PlayerProcess player({dir});
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(player.Started());
  Geometry g;
  SteadyClock::time_point seen;
  ASSERT_TRUE(WindowShown(name, g, &seen)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2}, corner{g.X + 20, g.Y + 20};
  ASSERT_TRUE(Shows("the first slide drawn", corner, {255, 0, 0})) << player.Stderr();
  AfterStartupQuiet(seen);
  const struct {
    const char* Caption;
    const char* Message;
    const char* Picture;
  } boxes[] = {{"Lumetrix Player", "Command line contains prohibited command and will not be performed.", "prohibited"},
               {"Print", "Printing is not available", "print"}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.Caption);
    ASSERT_TRUE(ClickUntilBox(player, centre, b.Caption, b.Message)) << player.Stderr();
    Geometry box;
    ASSERT_TRUE(BoxReady(b.Caption, box)) << player.Stderr();
    EXPECT_NE(player.Stderr().find(b.Message), std::string::npos) << player.Stderr();
    Screenshot(box, dir + "/" + b.Picture + ".png");
    Shell("xdotool key Return");
    ASSERT_TRUE(BoxGone(b.Caption));
    EXPECT_TRUE(player.Running());
    Key(name, "Right");
  }
  EXPECT_EQ(WindowId(kConfirmCaption), "") << "a prohibited program is not offered";
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// A repeating show's timed address opens once in a run of the player, however many passes it
// makes (a stand-in for xdg-open first on the PATH counts the calls).
TEST_F(PlayerWindowX11, ARepeatingShowOpensItsTimedAddressOncePerRun) {
  const std::string name = "timed-address";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/bin");
  const std::string calls = dir + "/calls";
  std::ofstream(dir + "/bin/xdg-open") << "#!/bin/sh\necho \"$1\" >> \"" << calls << "\"\n";
  std::filesystem::permissions(dir + "/bin/xdg-open", std::filesystem::perms::owner_all);
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=repeat\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_pausewheninactive=0\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=2000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\nPers_RunApp=1\nRunAppFN=https://example.com/news\n"
         "[Slide2]\nbstyle=1\nbcolor=65280\n";
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir + "/bin:" + oldPath).c_str(), 1);
  PlayerProcess player({dir});
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  const Point corner{g.X + 20, g.Y + 20};
  // Three passes seen on the screen, each starting with the slide that opens the address.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(Shows("the first slide of a pass", corner, {255, 0, 0})) << player.Stderr();
    ASSERT_TRUE(Shows("the second slide of a pass", corner, {0, 255, 0})) << player.Stderr();
  }
  ASSERT_TRUE(Shows("the first slide of the fourth pass", corner, {255, 0, 0})) << player.Stderr();
  std::ifstream in(calls);
  const std::string opened((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(opened, "https://example.com/news\n");
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// A show with a skinned navigation bar that hides itself: moving the pointer brings the bar in at
// the bottom of the window, a click on its "forward" button moves on, and the bar hides again
// once the pointer has rested for its interval.
TEST_F(PlayerWindowX11, TheNavigationBarShowsOnMovementMovesOnAndHidesAfterItsInterval) {
  const std::string name = "nav-bar";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::create_directories(dir);
  // The first slide lasts ten minutes: within the test's patience only the bar moves the show on.
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_fcp=1\nopt_nav_inifile=" << QEL_TEST_DATA << "/navskin/skin/bar.ini\n"
         "opt_cp=Bottom\nopt_hidenavbar=1\nopt_nav_hideinterval=2\nopt_newnavbuttons_count=3\n"
         "opt_newnavbutton1=home\nopt_newnavbutton2=backward\nopt_newnavbutton3=forward\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=600000\nopt_synchpos2=1200000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n[Slide2]\nbstyle=1\nbcolor=65280\n";
  // Away from where the window opens: the pointer rests until the test moves it.
  MovePointer(5, 5);
  PlayerProcess player({dir});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  const Rgb red{255, 0, 0}, green{0, 255, 0}, capBlue{40, 60, 200};
  // The bar, 36 pixels high (10 % of the window), 94 wide, at the bottom centre: its blue left cap
  // and its "forward" button.
  const Point cap{g.X + 276, g.Y + 345}, forward{g.X + 343, g.Y + 342}, slide{g.X + 20, g.Y + 20};
  ASSERT_TRUE(Shows("the first slide drawn", slide, red)) << player.Stderr();
  auto shot = [&](const std::string& png) { Screenshot(g, dir + "/" + png); };
  // The window system at times reports the first motion after a jump at the pointer's previous
  // place: every jump is followed by a small step.
  auto move = [](Point p) {
    Shell("xdotool mousemove " + std::to_string(p.X) + " " + std::to_string(p.Y) + " sleep 0.3 mousemove_relative 1 1");
  };
  // While the pointer rests the bar stays hidden: how long it stays is what is checked here.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(Near(ScreenAt(cap), red)) << "hidden until the pointer moves";
  // The player passes over the pointer in its first second: it is moved until the bar comes.
  int moves = 0;
  ASSERT_TRUE(Eventually("the bar brought in by moving the pointer", [&] {
    move(++moves % 2 ? Point{g.X + 100, g.Y + 100} : Point{g.X + 200, g.Y + 150});
    return Near(ScreenAt(cap), capBlue);
  })) << player.Stderr();
  shot("bar-shown.png");
  move(forward);
  Shell("xdotool click 1");
  ASSERT_TRUE(Shows("the second slide after a click on the bar's forward button", slide, green)) << player.Stderr();
  shot("bar-forward.png");
  // Moved off the bar, then left alone: 2 s, and 1 s of fading out. A reading that ends within the
  // 2 s after the move began shows the bar; one the machine held up past them tells nothing, and
  // the move and the reading are made again.
  bool readInTime = false;
  for (int attempt = 0; attempt < 5 && !readInTime; ++attempt) {
    const auto moved = SteadyClock::now();
    move({g.X + 100 + 20 * (attempt % 2), g.Y + 100});
    const bool shown = Near(ScreenAt(cap), capBlue);
    readInTime = SteadyClock::now() - moved < std::chrono::seconds(2);
    if (readInTime) {
      EXPECT_TRUE(shown) << "still within the interval";
    }
  }
  EXPECT_TRUE(readInTime) << "no reading came within 2 s of a move";
  ASSERT_TRUE(Shows("the bar hidden after its interval", cap, green)) << player.Stderr();
  shot("bar-hidden.png");
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// The player draws a frame only when something asks for one. With every presented frame written to
// its log (QEL_LOG_FRAMES), a show held at a pause barrier presents none while it stands, and the
// picture stays on screen; the pointer bringing the navigation bar in, the bar hiding again and
// Space ending the pause each draw again, and the show's end is another still screen.
TEST_F(PlayerWindowX11, AStillScreenPresentsNoFramesUntilSomethingChanges) {
  const std::string name = "still-screen";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_fcp=1\nopt_nav_inifile=" << QEL_TEST_DATA << "/navskin/skin/bar.ini\n"
         "opt_cp=Bottom\nopt_hidenavbar=1\nopt_nav_hideinterval=1\nopt_newnavbuttons_count=3\n"
         "opt_newnavbutton1=home\nopt_newnavbutton2=backward\nopt_newnavbutton3=forward\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=1500\nopt_synchpos2=3000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\nPers_EndAction=pause\n[Slide2]\nbstyle=1\nbcolor=65280\n";
  MovePointer(5, 5);
  PlayerProcess player({dir, "-log"}, true, QEL_PLAYER_EXE, {"QEL_LOG_FRAMES=1"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  const Rgb red{255, 0, 0}, green{0, 255, 0}, capBlue{40, 60, 200};
  const Point cap{g.X + 276, g.Y + 345}, slide{g.X + 20, g.Y + 20};
  const char* const presented = "TQelShowViewer: frame ";
  // At rest: over a whole second no frame is presented (the frames that finish a change may
  // still come first), and the picture stays on screen.
  auto rests = [&](const std::string& what) {
    return Eventually("the player resting " + what, [&] {
      const int before = player.Count(presented);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      return player.Count(presented) == before;
    });
  };
  ASSERT_TRUE(Shows("the first slide drawn", slide, red)) << player.Stderr();
  ASSERT_TRUE(Eventually("the barrier at the first slide's end", [&] { return player.Count(kBarrierReached) > 0; }))
      << player.Stderr();
  ASSERT_TRUE(rests("at the barrier")) << player.Stderr();
  const int starts = player.Count(kClockStarted);
  const int still = player.Count(presented);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(player.Count(presented), still) << "frames presented on a still screen";
  EXPECT_TRUE(Near(ScreenAt(slide), red)) << "the picture went with the frames";

  int moves = 0;
  ASSERT_TRUE(Eventually("the bar brought in by moving the pointer", [&] {
    JiggleTo(++moves % 2 ? Point{g.X + 100, g.Y + 100} : Point{g.X + 200, g.Y + 150});
    return Near(ScreenAt(cap), capBlue);
  })) << player.Stderr();
  EXPECT_GT(player.Count(presented), still) << "the bar came without a frame";
  ASSERT_TRUE(Shows("the bar hidden after its interval", cap, red)) << player.Stderr();
  ASSERT_TRUE(rests("with the bar hidden")) << player.Stderr();
  EXPECT_EQ(player.Count(kClockStarted), starts) << "the clock ran while held";

  const int beforeSpace = player.Count(presented);
  const int stops = player.Count("Stop by not NewActive");
  Key(name, "space");
  ASSERT_TRUE(Shows("the second slide after Space", slide, green)) << player.Stderr();
  EXPECT_GT(player.Count(presented), beforeSpace);
  ASSERT_TRUE(Eventually("the show's end", [&] { return player.Count("Stop by not NewActive") > stops; }))
      << player.Stderr();
  ASSERT_TRUE(rests("at the show's end")) << player.Stderr();
  EXPECT_TRUE(Near(ScreenAt(slide), green));
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// A show with a password asks for it in the input box before its window opens, and plays once
// its exact text is typed; nothing typed is written out. (Wrong texts and a cancelled box are
// refused: the password prompt's own tests.)
TEST_F(PlayerWindowX11, APasswordShowAsksInTheInputBoxAndPlaysForItsPassword) {
  const std::string name = "password-show";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_usepass=1\nopt_pass=Open Sesame\n"
         "opt_lng_password_caption=Show password\n[Times]\nopt_slidescount=1\nopt_synchpos1=60000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n";
  // With the log on the standard error: whatever the player logs, the typed text is not in it.
  PlayerProcess player({dir, "-log"});
  ASSERT_TRUE(player.Started());
  Geometry box, last;
  ASSERT_TRUE(Eventually("the password box laid out", [&] {
    last = box;
    box = WindowGeometry("Show password");
    return box.W > 1 && box.X == last.X && box.Y == last.Y && box.W == last.W && box.H == last.H;
  })) << player.Stderr();
  EXPECT_EQ(WindowGeometry(name).W, 0) << "no show window before the password";
  Shell("xdotool search --name '^Show password$' windowfocus --sync type --delay 50 'Open Sesame'");
  Screenshot(box, dir + "/password-box.png");
  Key("Show password", "Return");
  // The instrumented player opening its show takes long while the whole suite starts up.
  Geometry g;
  WaitUntil(kPatienceMs, [&] { return (g = WindowGeometry(name)).W > 1 || !player.Running(); });
  ASSERT_GT(g.W, 1) << "exit " << player.WaitExit(0) << ", box width " << WindowGeometry("Show password").W << ", "
                    << player.Stderr();
  ASSERT_TRUE(Shows("the show's slide drawn", {g.X + 20, g.Y + 20}, {255, 0, 0}));
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
  EXPECT_EQ(player.Stderr().find("Sesame"), std::string::npos) << "the typed text is never written out";
  EXPECT_EQ(HeldKeys(), "") << "the keys typed into the box and the one that closed it let go";
}

// Where the log goes: "-filelog" into a file named after the player in the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state; the folder made), "-log" onto the standard error, and
// without either nowhere. The lines are those of every part of the player: a picture that is
// missing, the clip FFmpeg opened, and never a hardware device asked for and refused.
TEST_F(PlayerWindowX11, TheLogGoesToTheStateFolderFileOrTheStandardErrorAsAsked) {
  const std::string name = "logged-show";
  const std::string dir = qeltest::ReviewFolder("player-window") + name + "/";
  std::filesystem::create_directories(dir);
  // A missing picture behind the slide, drawn as the grey placeholder of a missing file, and a
  // clip over it.
  std::ofstream(dir + "Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\n[Times]\nopt_slidescount=1\nopt_synchpos1=60000\n"
         "[Slide1]\nbstyle=2\nbsize=100\nbfn=" << dir << "missing.png\nobject Container: Root\n  object v: Video\n"
         "    FileName=" << QEL_TEST_DATA << "/shows/shot-video/clip.mp4\n    Duration=2000\n"
         "    object k0: KeyPoint\n      Time=0\n      ScaleX=20\n      ScaleY=20\n    end\n  end\nend\n";
  const std::string missingLine = "Picture \"" + dir + "missing.png\" not found";
  const std::string clipLine = "avcodec_find_decoder: LDecoder.name = h264";
  const std::string logName = std::filesystem::path(QEL_PLAYER_EXE).stem().string() + ".log";
  auto fileText = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    const char* What;
    std::vector<std::string> Switches;
    bool StateHome;            // XDG_STATE_HOME is given; else only HOME
    const char* File;          // where the log file must be, under the case's folder; empty: none
    bool Stderr;               // the log's lines on the standard error
  } cases[] = {
      {"-filelog in $XDG_STATE_HOME", {"-filelog"}, true, "state/lumetrix/", false},
      {"-filelog in ~/.local/state", {"-filelog"}, false, "home/.local/state/lumetrix/", false},
      {"-log", {"-log"}, true, "", true},
      {"no switch", {}, true, "", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.What);
    const std::string root = dir + "case" + std::to_string(i) + "/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "home");
    std::vector<std::string> args = c.Switches;
    args.insert(args.begin(), dir);
    PlayerProcess player(args, true, QEL_PLAYER_EXE,
                         {"HOME=" + root + "home", "XDG_STATE_HOME=" + (c.StateHome ? root + "state" : "")});
    ASSERT_TRUE(player.Started());
    Geometry g;
    ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
    ASSERT_TRUE(Shows("the missing picture's placeholder", {g.X + 4, g.Y + 4}, {100, 100, 100})) << player.Stderr();
    const std::string file = *c.File ? root + c.File + logName : "";
    auto logText = [&] { return *c.File ? fileText(file) : player.Stderr(); };
    if (*c.File || c.Stderr) {
      EXPECT_TRUE(Eventually("the missing picture logged", [&] { return logText().find(missingLine) != std::string::npos; }))
          << logText();
      EXPECT_TRUE(Eventually("the clip's opening logged", [&] { return logText().find(clipLine) != std::string::npos; }))
          << logText();
    }
    Key(name, "Escape");
    EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
    const std::string log = logText();
    EXPECT_EQ(log.find("HW device"), std::string::npos) << log;
    EXPECT_EQ(log.find("dxva2"), std::string::npos) << log;
    if (!c.Stderr) EXPECT_EQ(player.Stderr().find("missing.png"), std::string::npos) << player.Stderr();
    // Nothing else is written in the folders the player was given.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file()) written.push_back(entry.path().string());
    EXPECT_EQ(written, file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file});
  }
}

// A frame that fails costs that frame alone: the player logs it once, ends its draw and draws the
// frames after it, so the show plays on to its next slide and Esc ends the player as usual.
TEST_F(PlayerWindowX11, AFrameThatFailsIsLoggedAndTheFramesGoOn) {
  const std::string name = "solid-failing-frame";
  const char* const failure = "a frame made to fail";
  const char* const loggedByTheLoop = "TPlayAnimator: a frame failed: Exception: a frame made to fail";
  PlayerProcess player({WriteSolidProject(name), "-log"}, true, QEL_PLAYER_EXE, {"QEL_FAULT_FRAME=20"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
  const Point centre{g.X + g.W / 2, g.Y + g.H / 2};
  ASSERT_TRUE(Eventually("the frame failed", [&] { return player.Count(failure) > 0; })) << player.Stderr();
  ASSERT_TRUE(Shows("the second slide, drawn after the failed frame", centre, {0, 255, 0})) << player.Stderr();
  ASSERT_TRUE(Shows("the third slide", centre, {0, 0, 255})) << player.Stderr();
  EXPECT_EQ(player.Count(failure), 1);
  EXPECT_EQ(player.Count(loggedByTheLoop), 1) << player.Stderr();
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// Shows that cannot be played put their message in the player's own box; the box's Ok (Enter or
// a click) ends the player with code 1. Without a display the stderr line alone tells, and the
// code is the same.
TEST_F(PlayerWindowX11, RefusedShowsShowTheirMessageAndExitWithCode1) {
  const std::string dir = qeltest::ReviewFolder("player-window");
  const std::string shows = std::string(QEL_TEST_DATA) + "/shows/";
  const std::string newer = "[Main]\nminorversion=99\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[Slide1]\n";
  const qelpack::Bytes bytes = qelpack::BuildPackage({{"Project.qel", {newer.begin(), newer.end()}}});
  std::ofstream(dir + "newer.qlshow", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::filesystem::create_directories(dir + "no-password");
  std::ofstream(dir + "no-password/Project.qel") << "[Main]\nopt_usepass=1\nopt_scr_full=0\n[Times]\nopt_slidescount=1\n"
                                                    "opt_synchpos1=3000\n[Slide1]\nbstyle=1\n";
  const std::string error = "qelplayer Error";
  const struct {
    std::vector<std::string> Args;
    const char* Message;
    std::string Caption;
  } cases[] = {
      // Two buttons: the click lands on "Close", the last one.
      {{dir + "newer.qlshow"}, "out of date", "Lumetrix Player"},
      // A show file that is missing or not a show offers the chooser instead (below).
      {{shows + "no-slides"}, "no slides", error},
      {{shows + "no-length"}, "no length", error},
      // It asks for a password and names none: there is no password built into the player.
      {{dir + "no-password"}, "does not name one", "Password required"},
      // The description raises while the show opens.
      {{shows + "time-goes-back"}, "Incorrect time", error},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Args[0]);
    PlayerProcess player(c.Args);
    ASSERT_TRUE(player.Started());
    // The box is laid out and centred after its window first appears: it is ready once its place
    // holds still.
    Geometry g, last;
    ASSERT_TRUE(Eventually("the message box laid out", [&] {
      last = g;
      g = WindowGeometry(c.Caption);
      return g.W > 1 && g.X == last.X && g.Y == last.Y && g.W == last.W && g.H == last.H;
    })) << player.Stderr();
    EXPECT_NE(player.Stderr().find(c.Message), std::string::npos) << player.Stderr();
    EXPECT_TRUE(player.Running()) << "the box waits for its Ok";
    EXPECT_NE(WindowRole(c.Caption).find("= \"MessageBox\""), std::string::npos) << WindowRole(c.Caption);
    if (i == 0)
      Screenshot(g, dir + "refused-show-box.png");
    if (i + 1 < std::size(cases)) {
      // The last button sits at the right end of the strip along the bottom.
      Shell("xdotool mousemove " + std::to_string(g.X + g.W - 50) + " " + std::to_string(g.Y + g.H - 26) +
            " click 1");
    } else {
      // Enter only for the last box: a player started right after a box closed on Enter has at
      // times been handed an Enter of its own by the X server's key state.
      Key(c.Caption, "Return");
    }
    EXPECT_EQ(player.WaitExit(), 1) << player.Stderr();
  }
  PlayerProcess headless({dir + "missing.qlshow"}, false);
  ASSERT_TRUE(headless.Started());
  EXPECT_EQ(headless.WaitExit(), 1);
  EXPECT_NE(headless.Stderr().find("qelplayer Error: The window system cannot be started"), std::string::npos)
      << headless.Stderr();
}

}  // namespace

// The pointer over the show as "opt_hidecursor" asks: 0 never hidden; 1 hidden at once and for
// good; 2 hidden at once, back on a move, hidden again after "opt_hc2_hideinterval" seconds still.
TEST_F(PlayerWindowX11, ThePointerHidesAsTheShowAsks) {
  struct Case {
    int Mode;
    bool HiddenAtStart, HiddenAfterMove, HiddenAfterRest;
  };
  // The rest after which mode 2 hides the pointer again.
  constexpr int kRestSeconds = 5;
  for (const Case& c : {Case{0, false, false, false}, Case{1, true, true, true}, Case{2, true, false, true}}) {
    SCOPED_TRACE("opt_hidecursor=" + std::to_string(c.Mode));
    const std::string name = "pointer-" + std::to_string(c.Mode);
    // Where the middle of the window will be, so that its opening does not move the pointer for the
    // player.
    MovePointer(qeltest::XvfbServer::kWidth / 2, qeltest::XvfbServer::kHeight / 2);
    PlayerProcess player({WriteSolidProject(name, "",
                                            "opt_hidecursor=" + std::to_string(c.Mode) + "\nopt_hc2_hideinterval=" +
                                                std::to_string(kRestSeconds) + "\nopt_repeat=repeat\n"),
                          "-log"});
    ASSERT_TRUE(player.Started());
    Geometry g;
    ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
    const Point centre{g.X + g.W / 2, g.Y + g.H / 2};
    MovePointer(centre);
    auto hidden = [] { return PointerShape() == "hidden"; };
    // A key taken after the window opened comes after all the player does when a show opens:
    // hiding the pointer at once included. (Mode 2 hides it after a rest as well: a player slow to
    // take the key may have done so by then.)
    ASSERT_TRUE(SpaceTaken(player, name, true)) << player.Stderr();
    EXPECT_EQ(hidden(), c.HiddenAtStart) << "at the start: " << PointerShape();
    ASSERT_TRUE(Shows("the first slide drawn", centre, {255, 0, 0})) << player.Stderr();
    MovePointer(centre.X + 40, centre.Y + 20);
    if (c.HiddenAfterMove) {
      ASSERT_TRUE(SpaceTaken(player, name, false)) << player.Stderr();
      EXPECT_TRUE(hidden()) << "still hidden once the player has handled the move: " << PointerShape();
    } else {
      // Seen back before the rest of mode 2 hides it again.
      EXPECT_TRUE(Eventually("the pointer back after a move", [&] { return !hidden(); }));
    }
    if (c.HiddenAfterRest && !c.HiddenAfterMove) {
      EXPECT_TRUE(Eventually("the pointer hidden again after resting", hidden));
    } else {
      // The pointer stays as it is past the rest of mode 2: the stay is what is checked.
      std::this_thread::sleep_for(std::chrono::seconds(kRestSeconds) + std::chrono::milliseconds(500));
      EXPECT_EQ(hidden(), c.HiddenAfterRest) << PointerShape();
    }
    Key(name, "Escape");
    EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
  }
}

// An executable named with ".scr" and started with "/s" is a screen saver: its show full screen
// with the pointer hidden, a second one refused while it runs, and a key or a move of the mouse
// ending it with code 0.
TEST_F(PlayerWindowX11, AScreenSaverPlaysFullScreenAndEndsOnAKeyOrAMove) {
  const std::string name = "saver";
  const std::string exe = qeltest::ReviewFolder("player-window") + "saver.scr";
  {
    std::ifstream in(QEL_PLAYER_EXE, std::ios::binary);
    const qelpack::Bytes player((std::istreambuf_iterator<char>(in)), {});
    const std::string text = SolidProjectText(name, "", "QelVersion=9.1\nminorversion=34\n");
    const qelpack::Bytes bytes = qelpack::BuildPackage({{"Project.qel", {text.begin(), text.end()}}}, {}, player);
    std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  }
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "ended by a key" : "ended by the mouse");
    MovePointer(10, 10);
    PlayerProcess saver({"/s"}, true, exe);
    ASSERT_TRUE(saver.Started());
    Geometry g;
    // The saver is the whole instrumented player with its show behind it: on a loaded machine it
    // takes a while to come up.
    ASSERT_TRUE(Eventually("the saver's window full screen",
                           [&] { return (g = WindowGeometry(name)).W == qeltest::XvfbServer::kWidth; }, 90000))
        << g.W << " exit " << saver.WaitExit(0) << " " << saver.Stderr();
    ASSERT_TRUE(Shows("the saver's first slide drawn", {g.W / 2, g.H / 2}, {255, 0, 0})) << saver.Stderr();
    EXPECT_TRUE(Eventually("the pointer hidden over the saver", [] { return PointerShape() == "hidden"; }))
        << PointerShape();
    if (byKey) {
      PlayerProcess second({"/s"}, true, exe);
      EXPECT_EQ(second.WaitExit(90000), 1) << second.Stderr();
      Key(name, "a");
    } else {
      // The player passes over the pointer in its first second: the mouse goes on moving until the
      // saver ends.
      bool far = false;
      EXPECT_TRUE(Eventually("the saver ending on the mouse's moves", [&] {
        far = !far;
        MovePointer(far ? 300 : 200, far ? 250 : 200);
        return !saver.Running();
      }));
    }
    EXPECT_EQ(saver.WaitExit(), 0) << saver.Stderr();
  }
  std::filesystem::remove(exe);
}

namespace {

// The show as a package file, as a show names another it opens.
void WritePackagedShow(const std::string& path, const std::string& text) {
  const qelpack::Bytes bytes = qelpack::BuildPackage({{"Project.qel", {text.begin(), text.end()}}});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The window system's name for the hints a program gives the window manager about the frame. A
// window manager makes it; where none runs, the test does, or the windows would be given none.
void MakeFrameHintsAtom() {
  if (Display* display = XOpenDisplay(qeltest::XvfbServer::Display().c_str())) {
    XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XCloseDisplay(display);
  }
}

// Whether the window manager is asked to frame the window: a window without frame hints is
// framed. Empty when the window is not found.
std::string FrameAsked(const std::string& name) {
  const std::string ids = Shell("xdotool search --name '^" + name + "$' 2>/dev/null");
  if (ids.empty()) return {};
  const std::string hints = Shell("xprop -id " + ids.substr(0, ids.find('\n')) + " _MOTIF_WM_HINTS 2>/dev/null");
  unsigned flags = 0, functions = 0, decorations = 0;
  const size_t at = hints.find("= ");
  if (at == std::string::npos || std::sscanf(hints.c_str() + at, "= %x, %x, %x", &flags, &functions, &decorations) != 3)
    return "framed";
  return (flags & 2) && !decorations ? "frameless" : "framed";
}

}  // namespace

// A show that opens another on its way out hands the window over as the new show asks: a framed
// 640 x 360 window becomes full screen, and that a frameless 480 x 270 window, each with the new
// show's caption and slides; the last one ends the player.
TEST_F(PlayerWindowX11, AShowOpenedByAnotherGetsTheWindowItAsksFor) {
  const std::string dir = qeltest::ReviewFolder("player-window");
  const std::string first = "winmode-framed", second = "winmode-full", third = "winmode-frameless";
  // Esc leaves each show by command; its exit action then opens the next one.
  auto opensNext = [&](const std::string& next) {
    return "opt_runapponexit=2\nopt_runapponexitiflastslide=0\nopt_runapponexitfn=" + dir + next + ".qlshow\n";
  };
  auto solid = [](const std::string& name, const std::string& window, int colour, const std::string& extra) {
    return "[Main]\nminorversion=34\nopt_repeat=stop\n" + window + "opt_scr_caption=" + name + "\n" + extra +
           "[Times]\nopt_slidescount=1\nopt_synchpos1=60000\n[Slide1]\nbstyle=1\nbcolor=" + std::to_string(colour) +
           "\n";
  };
  WritePackagedShow(dir + second + ".qlshow", solid(second, "opt_scr_full=1\n", 65280, opensNext(third)));
  WritePackagedShow(dir + third + ".qlshow",
                    solid(third, "opt_scr_full=0\nopt_scr_width=480\nopt_scr_height=270\n", 16711680, ""));
  const std::string firstDir = dir + first;
  std::filesystem::create_directories(firstDir);
  std::ofstream(firstDir + "/Project.qel")
      << solid(first, "opt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n", 255,
               opensNext(second));

  MakeFrameHintsAtom();
  PlayerProcess player({firstDir});
  ASSERT_TRUE(player.Started());
  const int W = qeltest::XvfbServer::kWidth, H = qeltest::XvfbServer::kHeight;
  const Point middle{W / 2, H / 2}, left{40, H / 2};
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  Geometry g;
  ASSERT_TRUE(WindowShown(first, g)) << player.Stderr();
  EXPECT_EQ(g.W, 640);
  EXPECT_EQ(g.H, 360);
  EXPECT_EQ(FrameAsked(first), "framed");
  ASSERT_TRUE(Shows("the first show drawn", middle, red)) << player.Stderr();

  Key(first, "Escape");
  ASSERT_TRUE(Eventually("the second show's window full screen",
                         [&] { return (g = WindowGeometry(second)).W == W && g.H == H; }))
      << g.W << "x" << g.H << " " << player.Stderr();
  EXPECT_EQ(g.X, 0);
  EXPECT_EQ(g.Y, 0);
  EXPECT_EQ(FrameAsked(second), "frameless");
  ASSERT_TRUE(Shows("the second show drawn beside where the first window was", left, green)) << player.Stderr();
  Screenshot(g, dir + "winmode-full.png");

  Key(second, "Escape");
  ASSERT_TRUE(Eventually("the third show's window at its design size",
                         [&] { return (g = WindowGeometry(third)).W == 480 && g.H == 270; }))
      << g.W << "x" << g.H << " " << player.Stderr();
  EXPECT_EQ(g.X, (W - 480) / 2);
  EXPECT_EQ(g.Y, (H - 270) / 2);
  EXPECT_EQ(FrameAsked(third), "frameless");
  ASSERT_TRUE(Shows("the third show drawn in its window", middle, blue)) << player.Stderr();
  EXPECT_FALSE(Near(ScreenAt(left), blue)) << "the third show keeps drawing full screen";

  Key(third, "Escape");
  EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
}

// Without a show, or with one that cannot be found, the player offers the desktop's file chooser
// (here a script first on PATH that records what it was asked and answers as set): a show it
// answers plays, and a chooser cancelled, answering nothing or not there at all ends the player
// with code 1 and no message box.
TEST_F(PlayerWindowX11, WithoutAShowTheChooserIsOfferedAndWhatItAnswersPlays) {
  const std::string dir = qeltest::ReviewFolder("player-window") + "chooser/";
  std::filesystem::create_directories(dir + "bin");
  std::filesystem::create_directories(dir + "nobin");
  const std::string name = "chosen-show";
  WritePackagedShow(dir + name + ".qlshow",
                    "[Main]\nminorversion=34\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\n"
                    "opt_scr_height=360\nopt_scr_caption=" + name + "\n[Times]\nopt_slidescount=1\n"
                    "opt_synchpos1=60000\n[Slide1]\nbstyle=1\nbcolor=255\n");
  std::ofstream(dir + "broken.qlshow") << "not a show";
  auto chooser = [&](const std::string& answer, int code) {
    std::ofstream(dir + "bin/zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir + "asked'\nprintf '%s' '" + answer +
                                             "'\nexit " + std::to_string(code) + "\n";
    std::filesystem::permissions(dir + "bin/zenity", std::filesystem::perms::owner_all);
    std::filesystem::remove(dir + "asked");
  };
  auto asked = [&] {
    std::ifstream in(dir + "asked");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::string withChooser = "PATH=" + dir + "bin:" + path;
  const std::string filter =
      "--file-filter=Qel Slideshow | *.[qQ][eE][lL][aA][vV] *.[qQ][lL][sS][hH][oO][wW] *.[eE][xX][eE]\n";

  {
    SCOPED_TRACE("no show named, a show chosen");
    chooser(dir + name + ".qlshow\n", 0);
    PlayerProcess player({}, true, QEL_PLAYER_EXE, {withChooser});
    ASSERT_TRUE(player.Started());
    Geometry g;
    ASSERT_TRUE(WindowShown(name, g)) << player.Stderr();
    EXPECT_EQ(g.W, 640);
    ASSERT_TRUE(Shows("the chosen show drawn", {g.X + g.W / 2, g.Y + g.H / 2}, {255, 0, 0})) << player.Stderr();
    EXPECT_NE(asked().find(filter), std::string::npos) << asked();
    Key(name, "Escape");
    EXPECT_EQ(player.WaitExit(), 0) << player.Stderr();
  }
  const struct {
    const char* what;
    std::string show;
    std::string answer;
    int code;
    bool chooserThere;
  } cancelled[] = {
      {"a missing show, the chooser cancelled", dir + "missing.qlshow", "", 1, true},
      {"a file that is no show, nothing chosen", dir + "broken.qlshow", "\n", 0, true},
      {"no show named, no chooser", "", "", 0, false},
  };
  for (const auto& c : cancelled) {
    SCOPED_TRACE(c.what);
    chooser(c.answer, c.code);
    std::vector<std::string> args;
    if (!c.show.empty()) args.push_back(c.show);
    PlayerProcess player(args, true, QEL_PLAYER_EXE, {c.chooserThere ? withChooser : "PATH=" + dir + "nobin"});
    ASSERT_TRUE(player.Started());
    // A message box would wait for its Ok: the player ending shows there was none.
    EXPECT_EQ(player.WaitExit(), 1) << player.Stderr();
    if (c.chooserThere) EXPECT_NE(asked().find(filter), std::string::npos) << asked();
    // A terminal still learns why: the show named, once, or the usage of a player named none.
    if (c.show.empty())
      EXPECT_NE(player.Stderr().find("Usage: qelplayer"), std::string::npos) << player.Stderr();
    else
      EXPECT_EQ(player.Count(c.show), 1) << player.Stderr();
  }
}
