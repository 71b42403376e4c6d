// The About box on a private X server: what it shows, that Enter and Esc close it with nothing
// started, and that its site button hands the maker's address to the launcher.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "controls/ControlsX11Support.h"
#include "player/kvQelMainForm.h"
#include "player/kvRunCommands.h"

using namespace qel;

namespace {

class AboutBoxX11 : public qeltest::DialogFixtureX11 {
 protected:
  void SetUp() override {
    qeltest::DialogFixtureX11::SetUp();
    oldStarter_ = SetProgramStarter([this](const std::vector<UString>& argv) {
      std::vector<std::string> a;
      for (const UString& s : argv) a.push_back(UToUtf8(s));
      started.push_back(a);
      return true;
    });
  }
  void TearDown() override {
    SetProgramStarter(std::move(oldStarter_));
    qeltest::DialogFixtureX11::TearDown();
  }
  // The box's window, once it is up and holds the keyboard; empty when it never was.
  static std::string BoxWindow(const std::string& caption) {
    for (int i = 0; i < 200; ++i) {
      const std::string id = Shell("xdotool search --name '^" + caption + "$' 2>/dev/null | head -1");
      if (!id.empty() && Shell("xdotool getwindowfocus 2>/dev/null") == id) return id;
      plat::SleepMs(50);
    }
    return {};
  }
  static std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  }

  std::vector<std::vector<std::string>> started;
  TProgramStarter oldStarter_;
};

TEST_F(AboutBoxX11, ShowsTheProductAndClosesOnItsKeysOrOpensTheMakersSite) {
  const std::string caption = "Lumetrix Player 11.0";
  struct Case {
    const char* Keys;
    bool SiteOpened;
  } cases[] = {{"Return", false}, {"Escape", false}, {"Tab Return", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    started.clear();
    std::atomic<bool> seen{false};
    std::atomic<bool> closed{false}, forced{false};
    qeltest::TPostedStep step([&] { seen = !BoxWindow(caption).empty(); });
    step.Post(**app_);
    // The keys come from another thread while the box's loop runs; a box the keys leave open is
    // closed with its default button after a while, so that a fault fails the test, not hangs it.
    std::thread keys([&] {
      for (int i = 0; i < 200 && !seen && !closed; ++i) plat::SleepMs(50);
      qeltest::XdoNow(std::string("key ") + c.Keys);
      for (int i = 0; i < 200 && !closed; ++i) plat::SleepMs(50);
      if (!closed) {
        forced = true;
        // Not chained to the window: the key that closes it would not be let go.
        qeltest::XdoNow("search --name '^" + caption + "$' windowfocus --sync");
        qeltest::XdoNow("key Return");
      }
    });
    AboutBox(nullptr);
    closed = true;
    keys.join();
    EXPECT_TRUE(seen) << "the box \"" << caption << "\" holding the keyboard";
    EXPECT_FALSE(forced) << "the keys did not close the box";
    if (c.SiteOpened) {
      EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", "https://www.lumetrix.example/"}}));
    } else {
      EXPECT_TRUE(started.empty());
    }
  }
}

}  // namespace
