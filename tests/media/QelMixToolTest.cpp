#include "qelmix/QelMixTool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/FileTestFolder.h"
#include "media/AudioTestSupport.h"

namespace qel {
namespace {

class QelMix : public qeltest::FileTestFolder {
 protected:
  int Mix(const std::string& input, const std::string& output) {
    std::ostringstream out, err;
    return qelmix::QelMixMain({input, Native(output).string()}, out, err);
  }
};

TEST_F(QelMix, WritesDeviceFormatWavOfAFileOrADescription) {
  qeltest::Run("sox -D -n -r 22050 -b 16 -c 1 " + Native("tone.wav").string() + " synth 1 sine 440");
  ASSERT_EQ(Mix(Native("tone.wav").string(), "file.wav"), 0);
  Ref<TAudioSource> file = CreateSourceFromFile(At("file.wav"), 0);
  ASSERT_TRUE(file);
  EXPECT_TRUE(SameAudioFormat(file->Format(), kDeviceAudioFormat));
  EXPECT_EQ(file->DurationMs(), 1000);

  auto params = MakeRef<TCompositeParams>();
  params->Duration = 1500;
  params->AddItem(At("tone.wav"), 0)->Duration = 1000;
  params->AddItem(At("tone.wav"), 1000)->Duration = 500;
  MakeFile("mix.txt", UToUtf8(params->SaveToText()) + "\n");
  ASSERT_EQ(Mix(Native("mix.txt").string(), "mix.wav"), 0);
  ASSERT_EQ(Mix(UToUtf8(params->SaveToText()), "direct.wav"), 0);
  EXPECT_EQ(ReadAll("mix.wav"), ReadAll("direct.wav"));
  Ref<TAudioSource> mix = CreateSourceFromFile(At("mix.wav"), 0);
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->DurationMs(), 1500);
  const std::vector<int16_t> left = qeltest::Channel(qeltest::ReadSamples(*mix), 2, 0);
  EXPECT_NEAR(qeltest::ToneFrequency(left, 44100), 440, 1);

  EXPECT_EQ(Mix(Native("nothing.wav").string(), "out.wav"), 1);
  std::ostringstream out, err;
  EXPECT_EQ(qelmix::QelMixMain({"one"}, out, err), 2);
}

}  // namespace
}  // namespace qel
