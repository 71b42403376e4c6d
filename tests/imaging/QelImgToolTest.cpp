#include "qelimg/QelImgTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "imaging/BmpTestBytes.h"
#include "imaging/JpegTestFiles.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Code;
  std::string Out, Err;
};

TRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = qelimg::QelImgMain(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(QelImgTool, InfoWritesAndRefusals) {
  const std::string bmp = std::string(QEL_TEST_DATA) + "/bmp/rgb16_565.bmp";
  TRun info = RunTool({"--info", bmp});
  EXPECT_EQ(info.Code, 0);
  EXPECT_EQ(info.Out, "width 5\nheight 3\nformat R5G6B5\nframes 1\n");

  const fs::path folder = fs::temp_directory_path() / ("qelimg-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  const std::string pam = (folder / "out.pam").string();
  EXPECT_EQ(RunTool({bmp, pam}).Code, 0);
  bmptest::TPam written;
  EXPECT_TRUE(bmptest::ParsePam(bmptest::FileBytes(pam), written));
  EXPECT_EQ(written.Width, 5);

  // A file no loader takes: non-zero and one line naming it.
  const std::string text = (folder / "notes.bmp").string();
  std::ofstream(text) << "not a picture";
  TRun refused = RunTool({text, pam});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Err, "qelimg: " + text + ": no image loader accepts this file\n");
  EXPECT_NE(RunTool({"--info", (folder / "missing.bmp").string()}).Code, 0);
  EXPECT_EQ(RunTool({}).Code, 2);

  // A JPEG whose header is sound but whose level 0 fails in libjpeg's error exit: one line, 1.
  const std::string broken = (folder / "broken.jpg").string();
  const std::string bytes = test::WithBrokenSecondScan(test::JpegFixture("p420.jpg"));
  std::ofstream(broken, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  TRun failed = RunTool({broken, pam});
  EXPECT_EQ(failed.Code, 1);
  EXPECT_EQ(failed.Err.rfind("qelimg: " + broken + ": ", 0), 0u) << failed.Err;
  EXPECT_EQ(std::count(failed.Err.begin(), failed.Err.end(), '\n'), 1) << failed.Err;
  fs::remove_all(folder);
}

// A show's name suffix reaches the loaders: the frames atlas of an animated GIF is wider than
// its first frame.
TEST(QelImgTool, NameSuffixesReachTheLoaders) {
  const std::string gif = std::string(QEL_TEST_DATA) + "/gif/p_anim.gif";
  TRun frame = RunTool({"--info", gif});
  TRun atlas = RunTool({"--info", gif + "|framesatlas"});
  ASSERT_EQ(frame.Code, 0);
  ASSERT_EQ(atlas.Code, 0) << atlas.Err;
  auto widthOf = [](const std::string& info) { return std::stoi(info.substr(6, info.find('\n') - 6)); };
  EXPECT_GT(widthOf(atlas.Out), widthOf(frame.Out));
}

}  // namespace
}  // namespace qel
