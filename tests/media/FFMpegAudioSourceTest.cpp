#include "media/FFMpegAudioSource.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/FileTestFolder.h"
#include "media/AudioTestSupport.h"
#include "media/FFMpegTestSupport.h"
#include "media/MusicTestSupport.h"
#include "qelmix/QelMixTool.h"

namespace qel {
namespace {

TEST(FFMpegAudioFormats, SampleFormatsAndLayoutsMapBothWays) {
  struct Case {
    int32_t Format, Bits;
    uint8_t Kind;
  };
  for (const Case& c : {Case{AV_SAMPLE_FMT_U8, 8, 0}, Case{AV_SAMPLE_FMT_S16, 16, 1}, Case{AV_SAMPLE_FMT_FLT, 32, 3},
                        Case{AV_SAMPLE_FMT_DBL, 64, 3}, Case{AV_SAMPLE_FMT_S16P, 16, 5}, Case{AV_SAMPLE_FMT_FLTP, 32, 7},
                        Case{AV_SAMPLE_FMT_S64, 64, 1}, Case{AV_SAMPLE_FMT_S64P, 64, 5}}) {
    EXPECT_EQ(SampleBitsKind(c.Format).Bits, c.Bits) << c.Format;
    EXPECT_EQ(SampleBitsKind(c.Format).Kind, c.Kind) << c.Format;
    EXPECT_EQ(FFSampleFormat(c.Bits, c.Kind), c.Format) << c.Format;
  }
  EXPECT_EQ(SampleBitsKind(12).Bits, 0);
  EXPECT_EQ(SampleBitsKind(-1).Bits, 0);
  EXPECT_EQ(FFSampleFormat(24, 1), -1);

  EXPECT_EQ(FFChannelLayout(kChannelMaskStereo), AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(FFChannelLayout(kChannelMaskMono), AV_CH_LAYOUT_MONO);
  EXPECT_EQ(FFChannelLayout(1u << 18 | 1u << 19 | 1u << 24), AV_CH_STEREO_LEFT | AV_CH_STEREO_RIGHT | AV_CH_LOW_FREQUENCY_2);
  int32_t channels = 0;
  EXPECT_EQ(ChannelMaskOfLayout(AV_CH_LAYOUT_5POINT1 | AV_CH_WIDE_LEFT, &channels), 0xFu | 0x600u | 0x100000u);
  EXPECT_EQ(channels, 7);
}

// Sources of the test clips through the whole factory chain, as a show's track opens them.
Ref<TAudioSource> ClipSource(const std::string& name, double startMs = 0) {
  return CreateSourceFromStream(qeltest::ClipStream(name), Utf8ToU(name), startMs);
}

TEST(FFMpegAudioSource, CodecsDecodingToPlanarSamplesPlayAtTheirOwnRate) {
  ASSERT_TRUE(InitFFMpeg());
  struct Case {
    const char* Name;
    int32_t Rate, Channels;
  };
  // AAC, Vorbis and MP3 decode to planar float or 16-bit; the source hands out interleaved 16-bit.
  for (const Case& c : {Case{"aac.m4a", 48000, 2}, Case{"vorbis.ogg", 44100, 2}, Case{"opus.opus", 48000, 2},
                        Case{"mono.flac", 22050, 1}, Case{"plain.mp3", 44100, 1}, Case{"float.wav", 44100, 2}}) {
    SCOPED_TRACE(c.Name);
    // Straight to this factory: MP3 names go to the MP3 reader first.
    Ref<TAudioSource> source = CreateFFMpegSource(*qeltest::ClipStream(c.Name), Utf8ToU(c.Name), 0);
    ASSERT_TRUE(source);
    ASSERT_TRUE(dynamic_cast<TFFMpegAudioSource*>(source.get()));
    EXPECT_EQ(source->Format().SampleRate, c.Rate);
    EXPECT_EQ(source->Format().BitsPerSample, 16);
    EXPECT_EQ(source->Format().SampleKind, kSampleSigned);
    EXPECT_EQ(source->Format().Channels, c.Channels);
    EXPECT_NEAR(source->DurationMs(), 1000, 60);
    const std::vector<int16_t> samples = qeltest::ReadSamples(*source);
    const std::vector<int16_t> first = qeltest::Channel(samples, c.Channels, 0);
    EXPECT_NEAR(double(first.size()), c.Rate, c.Rate * 0.05);
    EXPECT_NEAR(qeltest::ToneFrequency(first, c.Rate), 440, 2);
    EXPECT_GT(qeltest::Rms(first), 1000);
  }
}

TEST(FFMpegAudioSource, StartsInsideTheSoundOnlyAndLeavesOtherStreamsToTheNextReader) {
  ASSERT_TRUE(InitFFMpeg());
  Ref<TAudioSource> half = ClipSource("aac.m4a", 500);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->PositionMs(), 500);
  const std::vector<int16_t> rest = qeltest::ReadSamples(*half);
  EXPECT_NEAR(double(rest.size()) / 2, 24000, 2400);
  EXPECT_FALSE(CreateFFMpegSource(*qeltest::ClipStream("aac.m4a"), u"aac.m4a", 1000));
  EXPECT_FALSE(CreateFFMpegSource(*qeltest::ClipStream("aac.m4a"), u"aac.m4a", 5000));

  // Not a sound: nothing is made and the stream is where it was.
  auto text = MakeRef<TStringStream>(std::string(4000, 'x'));
  text->SetPosition(10);
  EXPECT_FALSE(CreateFFMpegSource(*text, u"notes.txt", 0));
  EXPECT_EQ(text->GetPosition(), 10);
  EXPECT_FALSE(CreateFFMpegSource(*qeltest::ClipStream("upright.mp4"), u"upright.mp4", 0)) << "no audio stream";
}

// The output format from 48 kHz: 160 input frames for every 147 output frames, seven of those
// periods a block.
TEST(FFMpegAudioConverter, ConvertsFrom48kHzInWholeBlocksOfTheRatesRatio) {
  ASSERT_TRUE(InitFFMpeg());
  Ref<TAudioSource> converted = ConvertSource(ClipSource("aac.m4a"), kDeviceAudioFormat);
  auto* converter = dynamic_cast<TFFMpegAudioConverter*>(converted.get());
  ASSERT_TRUE(converter);
  EXPECT_EQ(converter->Num, 160);
  EXPECT_EQ(converter->Den, 147);
  EXPECT_EQ(converter->InBytes, 4480);
  EXPECT_EQ(converter->OutBytes, 4116);
  EXPECT_TRUE(SameAudioFormat(converted->Format(), kDeviceAudioFormat));
  const std::vector<int16_t> samples = qeltest::ReadSamples(*converted, INT64_MAX, 4116);
  const std::vector<int16_t> left = qeltest::Channel(samples, 2, 0);
  EXPECT_NEAR(double(left.size()), 44100, 44100 * 0.05);
  EXPECT_NEAR(qeltest::ToneFrequency(left, 44100), 440, 1);
  // No clicks at block joins: a 440 Hz sine at this level moves at most ~1,000 a sample.
  EXPECT_LT(qeltest::LargestStep(std::vector<int16_t>(left.begin() + 2000, left.end() - 2000)), 1500);

  // A mono 48 kHz sound: converted at its own channel count, then doubled.
  auto mono = MakeRef<qeltest::TPcmTestSource>(qeltest::Pcm16(48000, 1), qeltest::Tone(1000, 8000, 48000, 1, 500), 0);
  Ref<TAudioSource> stereo = ConvertSource(mono, kDeviceAudioFormat);
  ASSERT_TRUE(stereo);
  const std::vector<int16_t> out = qeltest::ReadSamples(*stereo);
  const std::vector<int16_t> left2 = qeltest::Channel(out, 2, 0);
  EXPECT_EQ(left2, qeltest::Channel(out, 2, 1));
  EXPECT_EQ(left2.size(), 22050u);
  // The filter rings faintly around zero before the tone begins.
  EXPECT_NEAR(qeltest::ToneFrequency(std::vector<int16_t>(left2.begin() + 200, left2.end()), 44100), 1000, 2);
}

TEST(FFMpegAudioConverter, LastShortBlockIsPaddedAndShortenedToWholeFrames) {
  ASSERT_TRUE(InitFFMpeg());
  // Two whole blocks and ten frames more.
  auto inner = MakeRef<qeltest::TPcmTestSource>(qeltest::Pcm16(48000, 2),
                                                std::vector<int16_t>(size_t(2 * 1120 + 10) * 2, 3000), 0);
  auto converter = MakeRef<TFFMpegAudioConverter>(inner, kDeviceAudioFormat);
  std::vector<uint8_t> buffer(100000);
  EXPECT_EQ(converter->ReadData(std::span<uint8_t>(buffer.data(), 4116)), 4116);
  EXPECT_EQ(converter->ReadData(std::span<uint8_t>(buffer.data(), 4116)), 4116);
  // 40 input bytes stand for 36.75 output bytes: ten whole output frames.
  EXPECT_EQ(converter->ReadData(buffer), 40);
  EXPECT_EQ(converter->ReadData(buffer), 0);
}

// The converter's reads run on a channel's output thread: a resampler that gives fewer frames
// than asked, or fails, shortens or ends the sound and raises nothing there.
TEST(FFMpegAudioConverter, ConversionCountOtherThanAskedIsHandedOutOrEndsTheSound) {
  ASSERT_TRUE(InitFFMpeg());
  auto inner = MakeRef<qeltest::TPcmTestSource>(qeltest::Pcm16(48000, 2), qeltest::Tone(440, 8000, 48000, 2, 500), 0);
  auto converter = MakeRef<TFFMpegAudioConverter>(inner, kDeviceAudioFormat);
  static int answer;
  struct SwrGuard {
    SwrGuard() : saved(FF.swr_convert) {
      FF.swr_convert = [](SwrContext*, uint8_t**, int, const uint8_t**, int) { return answer; };
    }
    ~SwrGuard() { FF.swr_convert = saved; }
    decltype(FF.swr_convert) saved;
  } guard;
  std::vector<uint8_t> buffer(4116);
  answer = 100;
  EXPECT_EQ(converter->ReadData(buffer), 4116) << "short blocks joined into the read";
  answer = -22;
  EXPECT_EQ(converter->ReadData(buffer), 11 * 400 - 4116)
      << "what was converted before";
  EXPECT_EQ(converter->ReadData(buffer), 0);
}

TEST(FFMpegAudioConverter, FactoryDeclinesWithoutKeepingTheSource) {
  ASSERT_TRUE(InitFFMpeg());
  auto inner = MakeRef<qeltest::TPcmTestSource>(qeltest::Pcm16(48000, 2), qeltest::Tone(440, 8000, 48000, 2, 100), 0);
  TAudioFormat planar = kDeviceAudioFormat;
  planar.SampleKind |= kSamplePlanar;
  EXPECT_FALSE(FFMpegConverterFactory(*inner, planar));
  TAudioFormat odd = kDeviceAudioFormat;
  odd.BitsPerSample = 24;  // no FFmpeg sample format
  EXPECT_FALSE(FFMpegConverterFactory(*inner, odd));
  EXPECT_EQ(inner->RefCount(), 1);
  EXPECT_GT(qeltest::ReadSamples(*inner).size(), 0u);
}

// A show whose track plays a file of each codec, all recorded at 48 kHz: qelmix writes the music
// as the player schedules it, and each stretch sounds the file's own tone.
class FFMpegShowMusic : public qeltest::FileTestFolder {};

TEST_F(FFMpegShowMusic, TracksOfEveryCodecPlayThroughTheShowsMusic) {
  ASSERT_TRUE(InitFFMpeg());
  struct Track {
    const char* Name;
    const char* Codec;
    int Hz;
  };
  const Track tracks[] = {{"a.m4a", "aac", 440}, {"b.ogg", "libvorbis", 550}, {"c.opus", "libopus", 660},
                          {"d.flac", "flac", 880}};
  std::filesystem::create_directories(Native("show"));
  std::string items;
  for (const Track& t : tracks) {
    qeltest::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=" + std::to_string(t.Hz) +
                 ":r=48000:d=2 -af 'pan=stereo|c0=c0|c1=c0,volume=4' -c:a " + t.Codec + " '" + Native(std::string("show/") + t.Name).string() + "'");
    items += qeltest::Item("FileName=" + Native("show").string() + "/" + t.Name + "\nDuration=2000");
  }
  MakeFile("show/Project.qel", "[Main]\n" + qeltest::Block("Music", "TMusic", qeltest::Track(items)) +
                                   "[Times]\nopt_slidescount=1\nopt_synchpos1=8000\n[Slide1]\n");
  std::ostringstream out, err;
  ASSERT_EQ(qelmix::QelMixMain({Native("show").string(), Native("show.wav").string()}, out, err), 0) << err.str();
  for (size_t i = 0; i < std::size(tracks); ++i) {
    SCOPED_TRACE(tracks[i].Name);
    // The middle of each file's two seconds: its tone at half scale (lavfi's sine is at 1/8 scale; RMS 0.354).
    const qeltest::SoxStat stat = qeltest::MeasureWithSox(Native("show.wav").string(), 2.0 * i + 0.3, 1.4);
    EXPECT_NEAR(stat.Rms, 0.354, 0.02);
    EXPECT_NEAR(stat.Frequency, tracks[i].Hz, tracks[i].Hz * 0.03);
  }
}

}  // namespace
}  // namespace qel
