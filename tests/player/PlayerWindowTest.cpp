// The built player on a private X server, driven by real key presses (xdotool) and read back from
// the screen: the window at the show's design size, the first frame, pause, slide keys, Esc, and
// the refused shows in the player's own message box and their exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "common/ReviewFolder.h"
#include "common/XvfbServer.h"
#include "qelpack/ShowPackWriter.h"

extern char** environ;

namespace {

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

Rgb ScreenAt(int x, int y) {
  const std::string cmd = "import -display " + qeltest::XvfbServer::Display() + " -window root -crop 1x1+" +
                          std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:- 2>/dev/null | od -An -tu1";
  int r = -1, g = -1, b = -1;
  std::sscanf(Shell(cmd).c_str(), "%d %d %d", &r, &g, &b);
  return {r, g, b};
}

bool Near(Rgb a, Rgb b) { return std::abs(a.R - b.R) <= 8 && std::abs(a.G - b.G) <= 8 && std::abs(a.B - b.B) <= 8; }

bool WaitUntil(int ms, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Three solid slides of 3 s in a bordered 640 x 360 window that a double click puts full screen:
// red, green, blue; the show stops at its end.
std::string SolidProjectText(const std::string& name, const std::string& firstSlide = "",
                             const std::string& mainExtra = "") {
  return "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_fcp=1\nopt_scr_width=640\n"
         "opt_scr_height=360\nopt_scr_caption=" + name + "\n" + mainExtra +
         "[Times]\nopt_slidescount=3\nopt_synchpos1=3000\nopt_synchpos2=6000\nopt_synchpos3=9000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n" + firstSlide + "[Slide2]\nbstyle=1\nbcolor=65280\n"
         "[Slide3]\nbstyle=1\nbcolor=16711680\n";
}

std::string WriteSolidProject(const std::string& name, const std::string& firstSlide = "",
                              const std::string& mainExtra = "") {
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/Project.qel") << SolidProjectText(name, firstSlide, mainExtra);
  return dir;
}

// The pointer's shape where it is now, as the X server draws it: "hidden" when every pixel is
// transparent, else its size and hot spot; empty when the server cannot be asked.
std::string PointerShape() {
  Display* display = XOpenDisplay(qeltest::XvfbServer::Display().c_str());
  if (!display) return {};
  std::string shape;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    bool blank = true;
    for (int i = 0; i < int(image->width) * int(image->height); ++i)
      if (image->pixels[i] >> 24) blank = false;
    shape = blank ? "hidden"
                  : std::to_string(image->width) + "x" + std::to_string(image->height) + "@" +
                        std::to_string(image->xhot) + "," + std::to_string(image->yhot);
    XFree(image);
  }
  XCloseDisplay(display);
  return shape;
}

void MovePointer(int x, int y) { Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }

// The player as a child process on the test's X server, its stderr in a file.
class PlayerProcess {
 public:
  // Without a display the player runs as where no window system is up.
  explicit PlayerProcess(std::vector<std::string> args, bool withDisplay = true,
                         const std::string& exe = QEL_PLAYER_EXE) {
    static int count = 0;
    errFile_ = qeltest::ReviewFolder("player-window") + "stderr-" + std::to_string(getpid()) + "-" +
               std::to_string(++count) + ".txt";
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"};
    if (withDisplay) env.push_back("DISPLAY=" + qeltest::XvfbServer::Display());
    for (char** e = environ; *e; ++e) {
      const std::string s(*e);
      if (!s.starts_with("DISPLAY=") && !s.starts_with("WAYLAND_DISPLAY=") && !s.starts_with("SDL_")) env.push_back(s);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PlayerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // The exit code once the player ended within ms; -1 when it is still running or was killed.
  int WaitExit(int ms) {
    int status = 0;
    const bool ended = WaitUntil(ms, [&] { return exited_ || waitpid(pid_, &status, WNOHANG) == pid_ ? (exited_ = true) : false; });
    if (!ended) return -1;
    if (status_ < 0) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  std::string Stderr() const {
    std::ifstream in(errFile_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string errFile_;
};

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

// The screen's part under the geometry, written as a picture file for a person to look at.
void Screenshot(const Geometry& g, const std::string& file) {
  Shell("import -display " + qeltest::XvfbServer::Display() + " -window root -crop " + std::to_string(g.W) + "x" +
        std::to_string(g.H) + "+" + std::to_string(g.X) + "+" + std::to_string(g.Y) + " +repage " + file +
        " 2>/dev/null");
}

void Key(const std::string& name, const std::string& key) {
  Shell("xdotool search --name '^" + name + "$' windowfocus --sync key " + key + " 2>/dev/null");
}

class PlayerWindowX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  }
};

// One run through the main paths: the window at the design size, the first slide drawn, Space
// holding the show on its slide past the slide's end and letting it go on, Right and Home moving
// between slides, the wheel seeking, a double click toggling full screen, and Esc ending the
// player with code 0.
TEST_F(PlayerWindowX11, PlaysPausesMovesAndEndsOnKeys) {
  const std::string name = "solid-keys";
  PlayerProcess player({WriteSolidProject(name)});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WaitUntil(15000, [&] { return (g = WindowGeometry(name)).W > 1; })) << player.Stderr();
  EXPECT_EQ(g.W, 640);
  EXPECT_EQ(g.H, 360);
  const int cx = g.X + g.W / 2, cy = g.Y + g.H / 2;
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(cx, cy), red); })) << player.Stderr();

  Key(name, "space");
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_TRUE(Near(ScreenAt(cx, cy), red)) << "a paused show stays on its slide";
  Key(name, "space");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), green); }));

  Key(name, "Right");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), blue); }));
  Key(name, "Left");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), green); }));
  Key(name, "End");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), blue); }));
  Key(name, "Home");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), red); }));

  // Paused near the start, five wheel steps towards the user go 3.5 s on, into the second slide,
  // and five away come back.
  Key(name, "space");
  Shell("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click --repeat 5 --delay 50 5");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), green); }));
  Shell("xdotool click --repeat 5 --delay 50 4");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), red); }));
  Key(name, "space");

  Shell("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click --repeat 2 --delay 60 1");
  EXPECT_TRUE(WaitUntil(5000, [&] { return WindowGeometry(name).W == qeltest::XvfbServer::kWidth; }));
  // Clicks in quick succession count on (a third and fourth click): the next double click waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Shell("xdotool click --repeat 2 --delay 60 1");
  EXPECT_TRUE(WaitUntil(5000, [&] { return WindowGeometry(name).W == 640; }))
      << WindowGeometry(name).W << "x" << WindowGeometry(name).H;

  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(10000), 0) << player.Stderr();
}

// A slide that ends in a pause holds the show on it until Space.
TEST_F(PlayerWindowX11, APauseBarrierHoldsUntilSpace) {
  const std::string name = "solid-barrier";
  PlayerProcess player({WriteSolidProject(name, "Pers_EndAction=pause\n")});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WaitUntil(15000, [&] { return (g = WindowGeometry(name)).W > 1; })) << player.Stderr();
  const int cx = g.X + g.W / 2, cy = g.Y + g.H / 2;
  ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(cx, cy), {255, 0, 0}); })) << player.Stderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_TRUE(Near(ScreenAt(cx, cy), {255, 0, 0})) << "held past the slide's end";
  Key(name, "space");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), {0, 255, 0}); }));
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(10000), 0) << player.Stderr();
}

// A real click on a box whose action is the next slide moves on, and only that: the show's mapped
// left click (back one slide) does not also act. A click where no object is does what the map says.
TEST_F(PlayerWindowX11, AClickOnAnObjectRunsItsActionAndBesideItTheMappedClick) {
  const std::string name = "click-box";
  PlayerProcess player({std::string(QEL_TEST_DATA) + "/shows/click-box"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WaitUntil(15000, [&] { return (g = WindowGeometry(name)).W > 1; })) << player.Stderr();
  const int cx = g.X + g.W / 2, cy = g.Y + g.H / 2;
  // A corner of the slide, away from the box.
  const int bx = g.X + 40, by = g.Y + 40;
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
  ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(bx, by), red) && Near(ScreenAt(cx, cy), white); }))
      << player.Stderr();
  // Clicks right after the start are not taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto click = [](int x, int y) {
    Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    // Apart enough not to make a double click with the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  };
  click(cx, cy);
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(bx, by), green); }));
  // From the second slide a mapped click acting as well would end back on it.
  click(cx, cy);
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(bx, by), blue); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Near(ScreenAt(bx, by), blue)) << "the mapped click did not also act";
  click(cx, cy);
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(bx, by), green); }));
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(10000), 0) << player.Stderr();
}

// A wizard button on the first slide: white, yellow under the pointer with the hand over it, and a
// real click on it moves to the next slide (the show's mapped click, back one slide, does not also
// act).
TEST_F(PlayerWindowX11, AButtonShowsItsHoverFaceAndAClickRunsItsAction) {
  const std::string name = "click-button";
  PlayerProcess player({std::string(QEL_TEST_DATA) + "/shows/click-button"});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WaitUntil(15000, [&] { return (g = WindowGeometry(name)).W > 1; })) << player.Stderr();
  const int cx = g.X + g.W / 2, cy = g.Y + g.H / 2;
  const int bx = g.X + 40, by = g.Y + 40;
  const Rgb red{255, 0, 0}, green{0, 255, 0}, white{255, 255, 255}, yellow{255, 255, 0};
  ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(bx, by), red) && Near(ScreenAt(cx, cy), white); }))
      << player.Stderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  MovePointer(bx, by);
  MovePointer(bx + 5, by);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string arrow = PointerShape();
  MovePointer(cx - 10, cy);
  MovePointer(cx, cy);
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), yellow); })) << "the hover face";
  // Over the button the pointer is the hand, beside it the arrow.
  std::string hand;
  EXPECT_TRUE(WaitUntil(3000, [&] { return (hand = PointerShape()) != arrow; })) << arrow;
  EXPECT_FALSE(arrow.empty() || arrow == "hidden") << arrow;
  EXPECT_FALSE(hand.empty() || hand == "hidden") << hand;
  MovePointer(bx, by);
  EXPECT_TRUE(WaitUntil(3000, [&] { return PointerShape() == arrow; })) << "the arrow again beside the button";
  EXPECT_TRUE(WaitUntil(3000, [&] { return Near(ScreenAt(cx, cy), white); })) << "the normal face again";
  MovePointer(cx, cy);
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), yellow); }));
  const std::string dir = qeltest::ReviewFolder("player-window");
  Shell("import -display " + qeltest::XvfbServer::Display() + " -window root " + dir + "click-button-hover.png");
  Shell("xdotool click 1");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(bx, by), green); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Near(ScreenAt(bx, by), green)) << "the mapped click did not also act";
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(10000), 0) << player.Stderr();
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
  ASSERT_TRUE(WaitUntil(15000, [&] { return (g = WindowGeometry(name)).W > 1; })) << player.Stderr();
  const int cx = g.X + g.W / 2, cy = g.Y + g.H / 2;
  const Rgb red{255, 0, 0}, white{255, 255, 255}, yellow{255, 255, 0}, orange{255, 128, 0};
  ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(g.X + 20, g.Y + 20), red); })) << player.Stderr();
  // The logo, 20 % of the design high, sits in the lower right corner.
  EXPECT_TRUE(Near(ScreenAt(g.X + g.W - 10, g.Y + g.H - 10), orange));
  EXPECT_TRUE(Near(ScreenAt(g.X + g.W - 120, g.Y + g.H - 60), orange));
  EXPECT_TRUE(Near(ScreenAt(g.X + g.W - 140, g.Y + g.H - 10), red));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto shot = [&](const std::string& png) { Screenshot(g, dir + "/" + png); };
  Key(name, "F1");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), yellow); })) << player.Stderr();
  shot("help-dialog.png");
  Key(name, "Escape");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(cx, cy), white); })) << player.Stderr();
  EXPECT_EQ(player.WaitExit(500), -1) << "Esc closed the dialog, not the player";

  // The window made larger than the design: the picture keeps the design size.
  Shell("xdotool search --name '^" + name + "$' windowsize 800 450 2>/dev/null");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  g = WindowGeometry(name);
  Shell("xdotool mousemove " + std::to_string(g.X + g.W / 2) + " " + std::to_string(g.Y + g.H / 2) + " click 1");
  std::vector<std::filesystem::path> files;
  EXPECT_TRUE(WaitUntil(10000, [&] {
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
  EXPECT_EQ(player.WaitExit(10000), 0) << player.Stderr();
}

// A show with a skinned navigation bar that hides itself: moving the pointer brings the bar in at
// the bottom of the window, a click on its "forward" button moves on, and the bar hides again
// once the pointer has rested for its interval.
TEST_F(PlayerWindowX11, TheNavigationBarShowsOnMovementMovesOnAndHidesAfterItsInterval) {
  const std::string name = "nav-bar";
  const std::string dir = qeltest::ReviewFolder("player-window") + name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/Project.qel")
      << "[Main]\nopt_repeat=stop\nopt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=640\nopt_scr_height=360\n"
         "opt_scr_caption=" << name << "\nopt_fcp=1\nopt_nav_inifile=" << QEL_TEST_DATA << "/navskin/skin/bar.ini\n"
         "opt_cp=Bottom\nopt_hidenavbar=1\nopt_nav_hideinterval=2\nopt_newnavbuttons_count=3\n"
         "opt_newnavbutton1=home\nopt_newnavbutton2=backward\nopt_newnavbutton3=forward\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=60000\nopt_synchpos2=120000\n"
         "[Slide1]\nbstyle=1\nbcolor=255\n[Slide2]\nbstyle=1\nbcolor=65280\n";
  PlayerProcess player({dir});
  ASSERT_TRUE(player.Started());
  Geometry g;
  ASSERT_TRUE(WaitUntil(15000, [&] { return (g = WindowGeometry(name)).W > 1; })) << player.Stderr();
  const Rgb red{255, 0, 0}, green{0, 255, 0}, capBlue{40, 60, 200};
  // The bar, 36 pixels high (10 % of the window), 94 wide, at the bottom centre: its blue left cap
  // and its "forward" button.
  const int capX = g.X + 276, capY = g.Y + 345, forwardX = g.X + 343, forwardY = g.Y + 342;
  ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(g.X + 20, g.Y + 20), red); })) << player.Stderr();
  auto shot = [&](const std::string& png) { Screenshot(g, dir + "/" + png); };
  // The window system at times reports the first motion after a jump at the pointer's previous
  // place: every jump is followed by a small step.
  auto move = [](int x, int y) {
    Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.3 mousemove_relative 1 1");
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(Near(ScreenAt(capX, capY), red)) << "hidden until the pointer moves";
  move(g.X + 100, g.Y + 100);
  move(g.X + 200, g.Y + 150);
  EXPECT_TRUE(WaitUntil(3000, [&] { return Near(ScreenAt(capX, capY), capBlue); })) << player.Stderr();
  shot("bar-shown.png");
  move(forwardX, forwardY);
  Shell("xdotool click 1");
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(g.X + 20, g.Y + 20), green); })) << player.Stderr();
  shot("bar-forward.png");
  // Moved off the bar, then left alone: 2 s, and 1 s of fading out.
  move(g.X + 100, g.Y + 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Near(ScreenAt(capX, capY), capBlue)) << "still within the interval";
  EXPECT_TRUE(WaitUntil(6000, [&] { return Near(ScreenAt(capX, capY), green); })) << player.Stderr();
  shot("bar-hidden.png");
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(10000), 0) << player.Stderr();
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
  PlayerProcess player({dir});
  ASSERT_TRUE(player.Started());
  Geometry box, last;
  ASSERT_TRUE(WaitUntil(20000, [&] {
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
  WaitUntil(60000, [&] { return (g = WindowGeometry(name)).W > 1 || player.WaitExit(0) >= 0; });
  ASSERT_GT(g.W, 1) << "exit " << player.WaitExit(0) << ", box width " << WindowGeometry("Show password").W << ", "
                    << player.Stderr();
  EXPECT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(g.X + 20, g.Y + 20), Rgb{255, 0, 0}); }));
  Key(name, "Escape");
  EXPECT_EQ(player.WaitExit(15000), 0) << player.Stderr();
  EXPECT_EQ(player.Stderr().find("Sesame"), std::string::npos) << "the typed text is never written out";
  // The keys typed into the box, released whatever window had them, so that later tests start
  // from a clean key state.
  Shell("xdotool keyup Shift_L keyup Return 2>/dev/null");
}

// Shows that cannot be played put their message in the player's own box; the box's Ok (Enter or
// a click) ends the player with code 1. Without a display the stderr line alone tells, and the
// code is the same.
TEST_F(PlayerWindowX11, RefusedShowsShowTheirMessageAndExitWithCode1) {
  const std::string dir = qeltest::ReviewFolder("player-window");
  const std::string shows = std::string(QEL_TEST_DATA) + "/shows/";
  std::ofstream(dir + "broken.qlshow") << "not a show";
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
      {{dir + "missing.qlshow"}, "missing.qlshow", error},
      {{dir + "broken.qlshow"}, "broken.qlshow", error},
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
    ASSERT_TRUE(WaitUntil(20000, [&] {
      last = g;
      g = WindowGeometry(c.Caption);
      return g.W > 1 && g.X == last.X && g.Y == last.Y && g.W == last.W && g.H == last.H;
    })) << player.Stderr();
    EXPECT_NE(player.Stderr().find(c.Message), std::string::npos) << player.Stderr();
    EXPECT_EQ(player.WaitExit(0), -1) << "the box waits for its Ok";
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
    EXPECT_EQ(player.WaitExit(10000), 1) << player.Stderr();
  }
  PlayerProcess headless({dir + "missing.qlshow"}, false);
  ASSERT_TRUE(headless.Started());
  EXPECT_EQ(headless.WaitExit(15000), 1);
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
  for (const Case& c : {Case{0, false, false, false}, Case{1, true, true, true}, Case{2, true, false, true}}) {
    SCOPED_TRACE("opt_hidecursor=" + std::to_string(c.Mode));
    const std::string name = "pointer-" + std::to_string(c.Mode);
    MovePointer(qeltest::XvfbServer::kWidth / 2, qeltest::XvfbServer::kHeight / 2);
    PlayerProcess player({WriteSolidProject(name, "", "opt_hidecursor=" + std::to_string(c.Mode) +
                                                          "\nopt_hc2_hideinterval=3\nopt_repeat=repeat\n")});
    ASSERT_TRUE(player.Started());
    Geometry g;
    ASSERT_TRUE(WaitUntil(15000, [&] { return (g = WindowGeometry(name)).W > 1; })) << player.Stderr();
    const int cx = g.X + g.W / 2, cy = g.Y + g.H / 2;
    MovePointer(cx, cy);
    ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(cx, cy), {255, 0, 0}); })) << player.Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PointerShape() == "hidden", c.HiddenAtStart) << PointerShape();
    // A pointer that is to come back is waited for (the player under a full test run can take
    // a while to hear the move), within the 3 s after which mode 2 hides it again.
    MovePointer(cx + 40, cy + 20);
    if (c.HiddenAfterMove)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    else
      WaitUntil(2000, [] { return PointerShape() != "hidden"; });
    EXPECT_EQ(PointerShape() == "hidden", c.HiddenAfterMove) << PointerShape();
    if (c.HiddenAfterRest && !c.HiddenAfterMove)
      WaitUntil(10000, [] { return PointerShape() == "hidden"; });
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(PointerShape() == "hidden", c.HiddenAfterRest) << PointerShape();
    Key(name, "Escape");
    EXPECT_EQ(player.WaitExit(10000), 0) << player.Stderr();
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
    ASSERT_TRUE(WaitUntil(90000, [&] { return (g = WindowGeometry(name)).W == qeltest::XvfbServer::kWidth; }))
        << g.W << " exit " << saver.WaitExit(0) << " " << saver.Stderr();
    ASSERT_TRUE(WaitUntil(15000, [&] { return Near(ScreenAt(g.W / 2, g.H / 2), {255, 0, 0}); })) << saver.Stderr();
    EXPECT_EQ(PointerShape(), "hidden");
    if (byKey) {
      PlayerProcess second({"/s"}, true, exe);
      EXPECT_EQ(second.WaitExit(90000), 1) << second.Stderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      Key(name, "a");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      MovePointer(200, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      MovePointer(300, 250);
    }
    EXPECT_EQ(saver.WaitExit(10000), 0) << saver.Stderr();
  }
  std::filesystem::remove(exe);
}
