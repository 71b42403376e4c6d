// Shows written to hurt, played through the review tool as the player plays them: each one plays
// to its frame, and what it asked beyond reason is named by one line of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/AppTestSupport.h"
#include "common/LogCapture.h"
#include "common/ReviewFolder.h"
#include "imaging/GifTestBytes.h"
#include "imaging/kvImageLoaders.h"
#include "qelshot/QelShotTool.h"
#include "slides/kvQelText.h"

namespace {

using namespace qel;

const std::string kShows = std::string(QEL_TEST_DATA) + "/shows/";

class HostileShowShotThreaded : public ::testing::Test {
 protected:
  // Runs the tool on the project text at 1000 ms, drawing frames of the size; its exit code, the
  // frame written.
  int Shoot(const std::string& name, const std::string& project, const std::string& size = "480x270") {
    const std::string dir = qeltest::ReviewFolder("qelshot-hostile-" + name);
    std::ofstream(dir + "Project.qel") << project;
    frame = dir + "frames/frame-1000.png";
    std::filesystem::remove(frame);
    std::ostringstream o, e;
    const int rc = qelshot::QelShotMain({"--size", size, "--at", "1000", dir, dir + "frames"}, o, e);
    err = e.str();
    return rc;
  }

  // The share of the frame written whose pixels' red and green pass the level.
  double LitShare(int level) const {
    Ref<TImage> shot = LoadImageFromFile(Utf8ToU(frame));
    TBitmap* bitmap = shot ? shot->Store->GetBitmap(0, pfA8R8G8B8, nullptr) : nullptr;
    if (!bitmap) return 0;
    int lit = 0;
    std::vector<TFColorA> row(size_t(bitmap->Width));
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      bitmap->GetPixels32(row, 0, 0, y, bitmap->Width);
      lit += int(std::count_if(row.begin(), row.end(), [&](const TFColorA& c) { return c.R > level && c.G > level; }));
    }
    return double(lit) / (double(bitmap->Width) * bitmap->Height);
  }

  // The sessions take the running application.
  apptest::AppHolder app;
  std::string frame, err;
};

// A tiled background whose tile is not positive, or so small that it would be drawn thousands of
// times a frame, is left out with one line for the whole show, however many passes of the slide
// are built; a tile smaller than a pixel in a small frame is drawn, its picture reduced no further
// than one pixel.
TEST_F(HostileShowShotThreaded, BackgroundTilesThatCannotBeDrawnAreLeftOutWithOneLine) {
  const std::string quadrants = kShows + "shot-picture/quadrants.png";
  const struct {
    const char* Name;
    const char* Frame;
    const char* Size;
    std::string Picture;
    bool Refused;
  } cases[] = {
      {"zero", "480x270", "0", quadrants, true},
      {"negative", "480x270", "-50", quadrants, true},
      {"tiny", "480x270", "0.01", quadrants, true},
      {"missing", "480x270", "0.01", "not-there.png", true},
      {"one-percent", "480x270", "1", quadrants, false},
      {"below-a-pixel", "32x18", "1", quadrants, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    qeltest::LogCapture log;
    std::ostringstream project;
    project << "[Main]\nopt_repeat=repeat\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=1\n"
               "opt_synchpos1=300\n[Slide1]\nbstyle=2\nbsize="
            << c.Size << "\nbfn=" << c.Picture << "\n";
    EXPECT_EQ(Shoot(c.Name, project.str(), c.Frame), 0) << err;
    EXPECT_TRUE(std::filesystem::exists(frame));
    EXPECT_EQ(log.Count(u"Slide 1: background picture \"" + Utf8ToU(c.Picture) + u"\" at size " + Utf8ToU(c.Size) +
                        u" % not drawn: its tiles would repeat more than 128 times across the slide"),
              c.Refused ? 1 : 0);
    // Nor a line for any later pass of the slide.
    std::lock_guard hold(log.Lock);
    EXPECT_EQ(std::count_if(log.Lines.begin(), log.Lines.end(),
                            [](const UString& line) { return line.find(u"background picture") != UString::npos; }),
              c.Refused ? 1 : 0);
  }
}

// A design without height: the show plays at the 1920 x 1080 design, its red slide filling the
// 16:9 frame, and the refusal is one line.
TEST_F(HostileShowShotThreaded, ADesignSizeWithASideOfZeroPlaysAtTheDefaultDesign) {
  qeltest::LogCapture log;
  ASSERT_EQ(Shoot("design-height-0",
                  "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=0\n[Times]\nopt_slidescount=1\n"
                  "opt_synchpos1=3000\n[Slide1]\nbstyle=1\nbcolor=255\n"),
            0)
      << err;
  Ref<TImage> shot = LoadImageFromFile(Utf8ToU(frame));
  ASSERT_TRUE(shot);
  TBitmap* bitmap = shot->Store->GetBitmap(0, pfA8R8G8B8, nullptr);
  ASSERT_TRUE(bitmap && bitmap->Width == 480 && bitmap->Height == 270);
  for (auto [x, y] : {std::pair{2, 2}, {240, 135}, {477, 267}}) {
    std::vector<TFColorA> pixel(1);
    bitmap->GetPixels32(pixel, 0, x, y, 1);
    EXPECT_TRUE(pixel[0].R == 255 && pixel[0].G == 0 && pixel[0].B == 0) << x << "," << y;
  }
  EXPECT_EQ(log.Count(u"Design size "), 1);
  EXPECT_TRUE(log.Has(u"Design size 640 x 0 refused: each side must be 1 to 16384; 1920 x 1080 is used"));
}

// A 9 KB GIF naming a 2048 x 2048 screen, 400 frames of one pixel, as the video of the one slide
// of a show that stops at its end: the show plays, and the cache opens the file once, for the one
// slide the show has, not for passes it will never play (each would hold screen-sized pictures
// and frames: 0.4 GB apiece at 4096 x 4096).
TEST_F(HostileShowShotThreaded, ALargeGifScreenInAShowThatStopsIsOpenedOnce) {
  using namespace giftest;
  const std::string dir = qeltest::ReviewFolder("qelshot-hostile-gif-screen");
  std::string gif = Header(2048, 2048, {0x000000, 0xFF0000}) + Netscape(0);
  for (int i = 0; i < 400; ++i) {
    FrameSpec pixel = Plain(1, 1, 1);
    pixel.Left = pixel.Top = i;
    gif += Control(1, 10) + Image(pixel);
  }
  std::ofstream(dir + "big.gif", std::ios::binary) << gif + ";";
  qeltest::LogCapture log;
  ASSERT_EQ(Shoot("gif-screen",
                  "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=1\n"
                  "opt_synchpos1=4000\n[Slide1]\nobject Container: Root\n  object g: Video\n    FileName=big.gif\n"
                  "    Duration=60000\n  end\nend\n"),
            0)
      << err;
  EXPECT_LT(gif.size(), 10000u);
  EXPECT_TRUE(std::filesystem::exists(frame));
  EXPECT_EQ(log.Count(u"TExtractorWrapper.Create"), 1);
}

// A text picture named by hand with a scale that asks for some 12 megapixels (within the limit of
// any text picture) is drawn on no more than its slide needs, said once, and the text is still on
// the frame.
TEST_F(HostileShowShotThreaded, AHandWrittenTextNameIsDrawnNoLargerThanItsSlideNeeds) {
  qeltest::LogCapture log;
  ASSERT_EQ(Shoot("text-name",
                  "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=1\n"
                  "opt_synchpos1=4000\n[Slide1]\nbstyle=1\nbcolor=0\nobject Container: Root\n  object t: Image\n"
                  "    ImageName=Text: DejaVu Sans:25:0:0::1:1:0:0:\"<WM>\"\nend\n"),
            0)
      << err;
  EXPECT_EQ(log.Count(u"Text picture drawn at "), 1);
  std::unique_lock hold(log.Lock);
  EXPECT_EQ(std::count_if(log.Lines.begin(), log.Lines.end(),
                          [](const UString& line) { return line.ends_with(u"megapixels, what its slide needs"); }),
            1);
  hold.unlock();
  EXPECT_GT(LitShare(200), 0.05);
}

// A text of more letters than are animated one by one, asked to animate them: drawn whole, with
// one line for it, and on the frame (its letters, a few pixels high, grey with the smoothing).
TEST_F(HostileShowShotThreaded, ATextOfTooManyLettersToAnimateIsDrawnWhole) {
  const std::string line(65, 'H');
  std::string text = line;
  for (int i = 1; i < 64; ++i) text += "\\n" + line;
  ASSERT_GT(64 * 65, kMaxAnimatedLetters);
  qeltest::LogCapture log;
  ASSERT_EQ(Shoot("letters",
                  "[Main]\nopt_repeat=stop\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=1\n"
                  "opt_synchpos1=4000\n[Slide1]\nbstyle=1\nbcolor=0\nobject Container: Root\n  object t: Text\n"
                  "    Text=" + text + "\n    TextColor=#FFFFFF\n    ShadowEnable=0\n    TextTransform=1\n"
                  "    TextBaseTime=4000\n    object k0: KeyPoint\n      Time=0\n      ScaleX=90\n      ScaleY=90\n"
                  "    end\n  end\nend\n"),
            0)
      << err;
  EXPECT_EQ(log.Count(u"Text \"t\" of 4160 characters is drawn whole"), 1);
  EXPECT_GT(LitShare(100), 0.02);
}

}  // namespace
