// Shows written to hurt, played through the review tool as the player plays them: each one plays
// to its frame, and what it asked beyond reason is named by one line of the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/AppTestSupport.h"
#include "common/LogCapture.h"
#include "common/ReviewFolder.h"
#include "qelshot/QelShotTool.h"

namespace {

using namespace qel;

const std::string kShows = std::string(QEL_TEST_DATA) + "/shows/";

class HostileShowShotThreaded : public ::testing::Test {
 protected:
  // Runs the tool on the project text at 1000 ms; its exit code, the frame written.
  int Shoot(const std::string& name, const std::string& project) {
    const std::string dir = qeltest::ReviewFolder("qelshot-hostile-" + name);
    std::ofstream(dir + "Project.qel") << project;
    frame = dir + "frames/frame-1000.png";
    std::filesystem::remove(frame);
    std::ostringstream o, e;
    const int rc = qelshot::QelShotMain({"--at", "1000", dir, dir + "frames"}, o, e);
    err = e.str();
    return rc;
  }

  // The sessions take the running application.
  apptest::AppHolder app;
  std::string frame, err;
};

// A tiled background whose tile is not positive, or so small that it would be drawn thousands of
// times a frame, is left out with one line for the whole show, however many passes of the slide
// are built; a tile smaller than a pixel of the picture on a tiny design is drawn, its picture
// reduced no further than one pixel.
TEST_F(HostileShowShotThreaded, BackgroundTilesThatCannotBeDrawnAreLeftOutWithOneLine) {
  const std::string quadrants = kShows + "shot-picture/quadrants.png";
  const struct {
    const char* Name;
    int Width, Height;
    const char* Size;
    std::string Picture;
    bool Refused;
  } cases[] = {
      {"zero", 640, 360, "0", quadrants, true},
      {"negative", 640, 360, "-50", quadrants, true},
      {"tiny", 640, 360, "0.01", quadrants, true},
      {"missing", 640, 360, "0.01", "not-there.png", true},
      {"one-percent", 640, 360, "1", quadrants, false},
      {"below-a-pixel", 16, 16, "1", quadrants, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    qeltest::LogCapture log;
    std::ostringstream project;
    project << "[Main]\nopt_repeat=repeat\nopt_scr_width=" << c.Width << "\nopt_scr_height=" << c.Height
            << "\n[Times]\nopt_slidescount=1\nopt_synchpos1=300\n[Slide1]\nbstyle=2\nbsize=" << c.Size
            << "\nbfn=" << c.Picture << "\n";
    EXPECT_EQ(Shoot(c.Name, project.str()), 0) << err;
    EXPECT_TRUE(std::filesystem::exists(frame));
    EXPECT_EQ(log.Count(u"Slide 1: background picture \"" + Utf8ToU(c.Picture) + u"\" at size " + Utf8ToU(c.Size) +
                        u" % not drawn: its tiles would repeat more than 128 times across the slide"),
              c.Refused ? 1 : 0);
  }
}

}  // namespace
