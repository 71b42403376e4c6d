/*
 * Runs the mixing command's main function inside the test process and judges it by its exit code
 * and by the WAV it writes. Inputs are tones made with the external sox program, which must be
 * installed, plus descriptions and Project.qel shows written into the fixture's folder. Results
 * are read back through CreateSourceFromFile or measured with sox over chosen stretches. Tones of
 * different pitch tell which sound plays when, and half-scale levels tell whether one or two sound
 * together.
 */
#include "qelmix/QelMixTool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/FileTestFolder.h"
#include "media/AudioTestSupport.h"
#include "media/MusicTestSupport.h"

namespace qel {
namespace {

class QelMix : public qeltest::FileTestFolder {
 protected:
  // The tool's messages go to local streams and are dropped. Only the output name is resolved
  // against the test folder, because an input can also be description text and must reach the tool
  // unchanged.
  int Mix(const std::string& input, const std::string& output) {
    std::ostringstream out, err;
    return qelmix::QelMixMain({input, Native(output).string()}, out, err);
  }
};

TEST_F(QelMix, WritesDeviceFormatWavOfAFileOrADescription) {
  // A mono 22050 Hz source makes the tool both resample and widen to stereo to reach the device
  // format; -D keeps sox from adding dither noise.
  qeltest::Run("sox -D -n -r 22050 -b 16 -c 1 " + Native("tone.wav").string() + " synth 1 sine 440");
  ASSERT_EQ(Mix(Native("tone.wav").string(), "file.wav"), 0);
  Ref<TAudioSource> file = CreateSourceFromFile(At("file.wav"), 0);
  ASSERT_TRUE(file);
  EXPECT_TRUE(SameAudioFormat(file->Format(), kDeviceAudioFormat));
  EXPECT_EQ(file->DurationMs(), 1000);

  auto params = MakeRef<TCompositeParams>();
  params->Duration = 1500;
  // The two items meet at 1000 ms, and 1000 + 500 fills the 1500 ms of the mix.
  params->AddItem(At("tone.wav"), 0)->Duration = 1000;
  params->AddItem(At("tone.wav"), 1000)->Duration = 500;
  // The file ends with a newline that the text passed directly lacks; both must still give
  // byte-identical WAVs.
  MakeFile("mix.txt", UToUtf8(params->SaveToText()) + "\n");
  ASSERT_EQ(Mix(Native("mix.txt").string(), "mix.wav"), 0);
  ASSERT_EQ(Mix(UToUtf8(params->SaveToText()), "direct.wav"), 0);
  EXPECT_EQ(ReadAll("mix.wav"), ReadAll("direct.wav"));
  Ref<TAudioSource> mix = CreateSourceFromFile(At("mix.wav"), 0);
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->DurationMs(), 1500);
  const std::vector<int16_t> left = qeltest::Channel(qeltest::ReadSamples(*mix), 2, 0);
  // Inside the first item, past the resampler's faint ringing before its tone.
  EXPECT_NEAR(qeltest::ToneFrequency(std::vector<int16_t>(left.begin() + 200, left.begin() + 40000), 44100), 440, 1);

  EXPECT_EQ(Mix(Native("nothing.wav").string(), "out.wav"), 1);
  // A show without slides fails with 1, like a missing input, while a wrong number of arguments
  // gives 2.
  MakeFile("empty/Project.qel", "[Main]\n[Times]\nopt_slidescount=0\n");
  EXPECT_EQ(Mix(Native("empty").string(), "out.wav"), 1);
  std::ostringstream out, err;
  EXPECT_EQ(qelmix::QelMixMain({"one"}, out, err), 2);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A show of three 3 s slides: a track of a 440 Hz and a 660 Hz item of 6 s cross-faded over 2 s,
// and on slide 2 a comment of 1 kHz that begins 0.5 s into the slide and lasts 2 s.
TEST_F(QelMix, WritesAShowsMusicAsThePlayerSchedulesIt) {
  // The folder must exist before sox runs, as sox does not create it.
  std::filesystem::create_directories(Native("show"));
  for (auto [name, hz] : {std::pair{"a.wav", 440}, {"b.wav", 660}, {"c.wav", 1000}})
    qeltest::Run("sox -D -n -r 22050 -b 16 -c 1 " + Native(std::string("show/") + name).string() + " synth 6 sine " +
                 std::to_string(hz) + " vol 0.5");
  const std::string folder = Native("show").string() + "/";
  // On the show's clock a plays from 0 to 6000 and b from 4000, the two cross-fading until 6000.
  // The comment starts at 3000 + 500 = 3500. b could run to 10000, but the last slide ends at 9000
  // and so does the written file.
  MakeFile("show/Project.qel",
           "[Main]\n" +
               qeltest::Block("Music", "TMusic",
                              qeltest::Track(qeltest::Item("FileName=" + folder + "a.wav\nDuration=6000") +
                                             qeltest::Item("FileName=" + folder + "b.wav\nDuration=6000\nCross=2000"))) +
               "[Times]\nopt_slidescount=3\nopt_synchpos1=3000\nopt_synchpos2=6000\nopt_synchpos3=9000\n"
               "[Slide1]\n[Slide2]\n" +
               qeltest::Block("Music", "TMusic",
                              qeltest::Block("C", "TSoundComment", "FileName=" + folder + "c.wav\nDuration=2000\nPause=500")) +
               "[Slide3]\n");
  for (const std::string& input : {Native("show").string(), Native("show/Project.qel").string()}) {
    SCOPED_TRACE(input);
    ASSERT_EQ(Mix(input, "show.wav"), 0);
    Ref<TAudioSource> written = CreateSourceFromFile(At("show.wav"), 0);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->DurationMs(), 9000) << "one pass of the show";
    const std::string out = Native("show.wav").string();
    struct Stretch {
      double From, Seconds, Rms, Hz;
    };
    // A sine at half scale has an RMS of 0.354; two of them (music and comment) 0.5.
    for (const Stretch& s : {Stretch{0, 3, 0.354, 440}, Stretch{3.6, 0.3, 0.5, 0}, Stretch{6.5, 2.5, 0.354, 660}}) {
      SCOPED_TRACE(s.From);
      // The stretches avoid the cross-fade: 0 to 3 s has a alone, 3.6 to 3.9 s has a with the
      // comment, 6.5 to 9 s has b alone.
      const qeltest::SoxStat stat = qeltest::MeasureWithSox(out, s.From, s.Seconds);
      EXPECT_NEAR(stat.Rms, s.Rms, 0.01);
      // An Hz of 0 marks the stretch with two tones, where one frequency has no meaning.
      if (s.Hz) {
        EXPECT_NEAR(stat.Frequency, s.Hz, s.Hz * 0.05);
      }
    }
  }
}

// A show naming its sounds relative to its folder, mixed from another working folder: the
// music is found beside the show, not looked for in the working folder.
TEST_F(QelMix, FindsAShowsSoundsBesideItFromAnotherWorkingFolder) {
  std::filesystem::create_directories(Native("show"));
  std::filesystem::create_directories(Native("elsewhere"));
  qeltest::Run("sox -D -n -r 22050 -b 16 -c 1 " + Native("show/a.wav").string() + " synth 3 sine 440 vol 0.5");
  MakeFile("show/Project.qel", "[Main]\n" +
                                   qeltest::Block("Music", "TMusic",
                                                  qeltest::Track(qeltest::Item("FileName=a.wav\nDuration=3000"))) +
                                   "[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[Slide1]\n");
  // The working folder belongs to the whole process, so the destructor puts it back even when an
  // ASSERT leaves the test early. The member was is initialised before the constructor body runs
  // and thus holds the old folder.
  struct InFolder {
    std::filesystem::path was = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~InFolder() { std::filesystem::current_path(was); }
  } cwd(Native("elsewhere"));
  // The second input is relative to the folder just entered, so sounds must also be found beside a
  // show whose own path is not absolute.
  for (const std::string& input : {Native("show").string(), std::string("../show/Project.qel")}) {
    SCOPED_TRACE(input);
    ASSERT_EQ(Mix(input, "show.wav"), 0);
    const qeltest::SoxStat stat = qeltest::MeasureWithSox(Native("show.wav").string(), 0.5, 2);
    // Level and pitch show that a.wav really was mixed in, which the exit code alone would not.
    // The measured 0.5 to 2.5 s lies inside its 3 s.
    EXPECT_NEAR(stat.Rms, 0.354, 0.01);
    EXPECT_NEAR(stat.Frequency, 440, 22);
  }
}

}  // namespace
}  // namespace qel
