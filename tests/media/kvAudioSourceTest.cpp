/*
 * Checks audio sources from the format arithmetic up: milliseconds to bytes, reading in blocks,
 * WAV headers and their data, then conversion to another format. The WAV tests create files in the
 * fixture's folder, with sox, ffmpeg or bytes edited by hand, and open them again by name, so they
 * need those tools installed. Ramps, whose sample values equal their indices, let one comparison
 * show where a read began. Tones are measured for pitch and level instead, and some are set beside
 * what libswresample makes of the same input.
 */
#include "media/kvAudioSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numbers>

#include "foundation/FileTestFolder.h"
#include "foundation/zuFileStream.h"
#include "media/AudioTestSupport.h"
#include "media/SwrReference.h"
#include "qelmix/QelMixTool.h"

namespace qel {
namespace {

using qeltest::Pcm16;
using qeltest::ReadSamples;
using qeltest::TPcmTestSource;

TEST(AudioFormat, MillisecondsAndBytes) {
  struct Case {
    TAudioFormat format;
    double ms;
    int64_t bytes;
  };
  TAudioFormat pcm24 = Pcm16(48000, 2);
  pcm24.BitsPerSample = 24;
  // Expected bytes are whole frames times the frame size: 10 ms at 44100 Hz is 441 frames of 4
  // bytes, so 1764. One millisecond of 24-bit stereo at 48000 Hz is 48 frames of 6 bytes, so 288.
  const Case cases[] = {
      {kDeviceAudioFormat, 1000, 176400},
      {kDeviceAudioFormat, 10, 1764},
      {Pcm16(22050, 1), 1000, 44100},
      {pcm24, 1, 288},
      // Half frames round to the even neighbour: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
      {Pcm16(1000, 1), 0.5, 0},
      {Pcm16(1000, 1), 1.5, 4},
      {Pcm16(1000, 1), 2.5, 4},
      {Pcm16(1000, 1), -1.5, -4},
  };
  for (const Case& c : cases) EXPECT_EQ(MsToBytes(c.format, c.ms), c.bytes) << c.ms;

  // A partial frame is dropped before converting back.
  EXPECT_NEAR(BytesToMs(kDeviceAudioFormat, 176399), 44099 * 1000.0 / 44100, 1e-9);
  EXPECT_DOUBLE_EQ(BytesToMs(kDeviceAudioFormat, 176400), 1000);
  EXPECT_EQ(BytesPerFrame(pcm24), 6);

  // Channels are not compared; everything else is.
  TAudioFormat other = kDeviceAudioFormat;
  other.Channels = 7;
  EXPECT_TRUE(SameAudioFormat(other, kDeviceAudioFormat));
  // The channel count still differs here, as it did when the formats compared equal, so the mask
  // alone makes them unequal.
  other.ChannelMask = kChannelMaskMono;
  EXPECT_FALSE(SameAudioFormat(other, kDeviceAudioFormat));
}

// The ratio is reduced in place through both arguments. A negative sign ends up on the first term:
// 6 and -4 share the divisor 2 and become -3 and 2, so the second term stays positive.
TEST(AudioFormat, ReduceRatio) {
  struct Case {
    int64_t a, b, ra, rb;
  } cases[] = {{44100, 48000, 147, 160}, {6, -4, -3, 2}, {7, 1, 7, 1}, {22050, 44100, 1, 2}, {9, 9, 1, 1}};
  for (const Case& c : cases) {
    // Copies are reduced so that the failure messages can still show the original pair.
    int64_t a = c.a, b = c.b;
    ReduceRatio(a, b);
    EXPECT_EQ(a, c.ra) << c.a << "/" << c.b;
    EXPECT_EQ(b, c.rb) << c.a << "/" << c.b;
  }
}

TEST(BlockAudioSource, ReadSpansBlocksWithoutMovingPosition) {
  std::vector<int16_t> samples(20000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  std::vector<uint8_t> buffer(10000);
  // With blocks of 4096 bytes, a read of 10000 takes 4096, 4096 and 1808, which is why three
  // blocks are counted below.
  auto source = MakeRef<TPcmTestSource>(Pcm16(8000, 1), samples, 0, 4096);
  EXPECT_EQ(source->Read(buffer), 10000);
  EXPECT_EQ(source->Blocks, 3);
  EXPECT_EQ(source->Position(), 0);
  // The last sample of the buffer lies in the third block, so a block copied to the wrong place
  // would show here.
  EXPECT_EQ(reinterpret_cast<const int16_t*>(buffer.data())[4999], 4999);

  // ReadData advances by what came, and the next read goes on from there.
  auto counted = MakeRef<TPcmTestSource>(Pcm16(8000, 1), samples, 0, 4096);
  EXPECT_EQ(counted->ReadData(buffer), 10000);
  EXPECT_EQ(counted->Position(), 10000);
  // The ramp holds 40000 bytes. After 10000 of them 15000 samples are left, and the first has the
  // value 5000.
  const std::vector<int16_t> rest = ReadSamples(*counted);
  ASSERT_EQ(rest.size(), 15000u);
  EXPECT_EQ(rest[0], 5000);
  EXPECT_EQ(counted->Position(), 40000);
}

// ---- WAV files ----

class WavFiles : public qeltest::FileTestFolder {
 protected:
  // A native path for the shell commands and their output; Open goes through At instead.
  std::string Path(const std::string& name) const { return Native(name).string(); }
  Ref<TAudioSource> Open(const std::string& name, double startMs = 0) {
    return CreateSourceFromFile(At(name), startMs);
  }
  std::string Bytes(const std::string& name) const { return ReadAll(name); }
  void Write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the bytes as given; text mode could translate line ends inside the samples
    // on some platforms.
    std::ofstream(Native(name), std::ios::binary) << bytes;
  }
  // No test uses this member by name. It is held for its lifetime, which covers the body of each
  // test in the fixture.
  qeltest::BuiltInAudioChain chain_;
};

TEST_F(WavFiles, FormatsMadeBySoxAndFfmpeg) {
  struct Case {
    std::string command;  // %s is the output file
    int32_t rate, bits, channels;
    uint8_t kind;
    uint32_t mask;
    double ms;
  } cases[] = {
      {"sox -n -r 8000 -b 8 -c 1 -e unsigned-integer %s synth 0.5 sine 440", 8000, 8, 1, 0, kChannelMaskMono, 500},
      {"sox -D -n -r 44100 -b 16 -c 2 %s synth 1 sine 1000", 44100, 16, 2, kSampleSigned, kChannelMaskStereo, 1000},
      {"sox -n -r 22050 -b 16 -c 1 %s synth 0.25 sine 500", 22050, 16, 1, kSampleSigned, kChannelMaskMono, 250},
      // Tag metadata puts a LIST chunk between "fmt " and "data".
      {"ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.5 -ar 22050 -ac 1 -metadata title=Lumetrix %s",
       22050, 16, 1, kSampleSigned, kChannelMaskMono, 500},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number in the name is the index of the case. The checks after the loop open f1.wav and
    // f3.wav, so reordering the cases means changing those names too.
    const std::string name = "f" + std::to_string(n++) + ".wav";
    std::string command = c.command;
    command.replace(command.find("%s"), 2, Path(name));
    qeltest::Run(command);
    Ref<TAudioSource> source = Open(name);
    ASSERT_TRUE(source) << command;
    const TAudioFormat& f = source->Format();
    EXPECT_EQ(f.SampleRate, c.rate) << command;
    EXPECT_EQ(f.BitsPerSample, c.bits) << command;
    EXPECT_EQ(f.Channels, c.channels) << command;
    EXPECT_EQ(f.SampleKind, c.kind) << command;
    EXPECT_EQ(f.ChannelMask, c.mask) << command;
    EXPECT_NEAR(source->DurationMs(), c.ms, 1) << command;
  }
  const std::string tagged = Bytes("f3.wav");
  // If no LIST chunk was written, find gives npos, which is less than nothing, so the check also
  // fails when the file does not have the layout it is meant to cover.
  EXPECT_LT(tagged.find("LIST"), tagged.find("data"));

  // The 16-bit stereo tone comes out as its samples.
  Ref<TAudioSource> tone = Open("f1.wav");
  std::vector<int16_t> s = ReadSamples(*tone);
  // One second of 44100 frames with two samples each.
  ASSERT_EQ(s.size(), 88200u);
  EXPECT_NEAR(qeltest::ToneFrequency(qeltest::Channel(s, 2, 0), 44100), 1000, 2);
  // The -D in this case's command turns off sox's dither, whose noise could make the two channels
  // differ.
  EXPECT_EQ(qeltest::Channel(s, 2, 0), qeltest::Channel(s, 2, 1));
}

TEST_F(WavFiles, Refused) {
  qeltest::Run("sox -n -r 8000 -b 16 -c 3 " + Path("three.wav") + " synth 0.1 sine 440");
  EXPECT_FALSE(Open("three.wav"));

  qeltest::Run("sox -n -r 8000 -b 16 -c 1 " + Path("whole.wav") + " synth 0.5 sine 440");
  const std::string whole = Bytes("whole.wav");
  // Data that runs past the end of the file: nothing taken, the stream where it was.
  auto cut = MakeRef<TMemoryStream>();
  // The header is copied unchanged and still announces the full data size, while the last 100
  // bytes are left out.
  cut->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(whole.data()), whole.size() - 100),
             static_cast<int32_t>(whole.size() - 100));
  // Writing left the stream at its end; the header is read from the current position.
  cut->SetPosition(0);
  TWavInfo info;
  EXPECT_EQ(ReadWavHeader(*cut, info), 0);
  EXPECT_EQ(cut->GetPosition(), 0);
  EXPECT_FALSE(CreateSourceFromStream(*cut, u"cut.wav", 0));

  // A chunk whose size would lead the walk backwards, and a header of 36 bytes.
  std::string looping = whole.substr(0, 36) + "junk" + std::string("\xF8\xFF\xFF\xFF", 4) + whole.substr(36);
  Write("loop.wav", looping);
  EXPECT_FALSE(Open("loop.wav"));
  Write("short.wav", whole.substr(0, 36));
  EXPECT_FALSE(Open("short.wav"));
}

TEST_F(WavFiles, DataEndsAtTheEndOfTheDataChunk) {
  qeltest::Run("sox -n -r 8000 -b 16 -c 1 " + Path("tone.wav") + " synth 0.5 sine 440");
  std::string bytes = Bytes("tone.wav");
  // The files sox writes here have a 44-byte header, and all that follows is samples.
  const size_t pcmBytes = bytes.size() - 44;
  // A trailing tag chunk of loud bytes, as tag editors append them.
  bytes += "LIST" + std::string("\x40\x00\x00\x00", 4) + std::string(64, '\x7F');
  Write("tagged.wav", bytes);
  Ref<TAudioSource> source = Open("tagged.wav");
  ASSERT_TRUE(source);
  std::vector<int16_t> s = ReadSamples(*source);
  EXPECT_EQ(s.size() * 2, pcmBytes);
  // Two filler bytes read as one sample would give 0x7F7F, so this value at the end would mean the
  // tag had been played.
  EXPECT_NE(s.back(), 0x7F7F);
  EXPECT_EQ(source->Position(), source->Size());
}

// The start time becomes the position without being clamped, while the data read is. Starting at
// 250 ms skips 2000 of the 8000 samples. Starting at -100 ms reports position -1600 but still
// yields the whole ramp from 0, and 2000 ms lies past the end and yields nothing.
TEST_F(WavFiles, StartTimeSkipsIntoTheData) {
  std::vector<int16_t> ramp(8000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  Write("ramp.wav", qelmix::WavBytes(Pcm16(8000, 1),
                                     std::string_view(reinterpret_cast<const char*>(ramp.data()), ramp.size() * 2)));
  struct Case {
    double startMs;
    size_t samples;
    int16_t first;
  } cases[] = {{250, 6000, 2000}, {0, 8000, 0}, {-100, 8000, 0}, {2000, 0, 0}};
  for (const Case& c : cases) {
    Ref<TAudioSource> source = Open("ramp.wav", c.startMs);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Position(), MsToBytes(source->Format(), c.startMs)) << c.startMs;
    std::vector<int16_t> s = ReadSamples(*source);
    ASSERT_EQ(s.size(), c.samples) << c.startMs;
    if (!s.empty()) {
      EXPECT_EQ(s[0], c.first) << c.startMs;
    }
  }
}

// ---- conversion ----

TEST(ConvertSource, SameFormatPassesThroughAndUnknownIsRefused) {
  qeltest::BuiltInAudioChain chain;
  auto device = MakeRef<TPcmTestSource>(kDeviceAudioFormat, std::vector<int16_t>(100), 0);
  // Taken before the move, which empties the Ref; comparing pointers shows that the same object
  // comes back, not a wrapper around it.
  TAudioSource* raw = device.get();
  EXPECT_EQ(ConvertSource(std::move(device), kDeviceAudioFormat).get(), raw);

  TAudioFormat eight = Pcm16(8000, 1);
  eight.BitsPerSample = 8;
  eight.SampleKind = 0;
  EXPECT_FALSE(ConvertSource(MakeRef<TPcmTestSource>(eight, std::vector<int16_t>(100), 0), kDeviceAudioFormat));
  EXPECT_FALSE(ConvertSource(nullptr, kDeviceAudioFormat));
}

TEST(ConvertSource, ResamplerBlocksHoldWholePeriodsOfBothRates) {
  auto r = MakeRef<TAudioResampler>(MakeRef<TPcmTestSource>(Pcm16(44100, 2), std::vector<int16_t>(10), 0), 48000);
  // 44100 to 48000 reduces to 147 to 160, and a block holds seven such periods: 7 * 147 = 1029
  // frames in, 7 * 160 = 1120 out. Each block thus ends on a whole frame of both rates and no
  // fraction carries over.
  EXPECT_EQ(r->InputFramesPerBlock(), 1029);
  EXPECT_EQ(r->OutputFramesPerBlock(), 1120);
}

// A tone through the built-in converters keeps its pitch and level, as libswresample's does.
TEST(ConvertSource, ToneKeepsFrequencyAndLevelBesideSwresample) {
  qeltest::BuiltInAudioChain chain;
  struct Case {
    int32_t inRate, channels;
    double hz;
  } cases[] = {{22050, 1, 1000}, {48000, 2, 440}, {44100, 2, 3000}, {32000, 1, 250}, {11025, 1, 400}};
  for (const Case& c : cases) {
    const std::vector<int16_t> tone = qeltest::Tone(c.hz, 12000, c.inRate, c.channels, 1000);
    Ref<TAudioSource> converted =
        ConvertSource(MakeRef<TPcmTestSource>(Pcm16(c.inRate, c.channels), tone, 0), kDeviceAudioFormat);
    ASSERT_TRUE(converted) << c.inRate;
    EXPECT_EQ(converted->Format().SampleRate, 44100);
    EXPECT_EQ(converted->Format().Channels, 2);
    const std::vector<int16_t> ours = ReadSamples(*converted);
    const std::vector<int16_t> left = qeltest::Channel(ours, 2, 0);
    EXPECT_EQ(left, qeltest::Channel(ours, 2, 1)) << "both channels equal";

    // The reference changes only the rate and keeps the channel count of the input, so its first
    // channel is picked with c.channels and not 2.
    const std::vector<int16_t> theirs = qeltest::Channel(qeltest::SwrResample(tone, c.channels, c.inRate, 44100),
                                                         c.channels, 0);
    ASSERT_FALSE(theirs.empty());
    // The two resamplers may treat the end of the input differently, so the lengths may be 64
    // frames apart.
    EXPECT_NEAR(static_cast<double>(left.size()), static_cast<double>(theirs.size()), 64) << c.inRate;
    EXPECT_NEAR(qeltest::ToneFrequency(left, 44100), c.hz, c.hz * 0.002) << c.inRate;
    EXPECT_NEAR(qeltest::ToneFrequency(left, 44100), qeltest::ToneFrequency(theirs, 44100), c.hz * 0.002);
    // Away from the ends, where the reference's filter fades in and out.
    const double ourRms = qeltest::Rms(left, 2000, 40000), theirRms = qeltest::Rms(theirs, 2000, 40000);
    // A sine's RMS is its amplitude divided by the square root of two, about 8485 for 12000.
    EXPECT_NEAR(ourRms, 12000 / std::numbers::sqrt2, 12000 * 0.02) << c.inRate;
    EXPECT_NEAR(ourRms, theirRms, theirRms * 0.02) << c.inRate;
  }
}

// Every output sample lies where the true ratio puts it, block boundaries included: at most the
// small error of a straight line between two samples, never a step of a whole input frame.
TEST(ConvertSource, RateConverterIsContinuousAcrossBlocks) {
  const double hz = 1000, amplitude = 20000;
  const std::vector<int16_t> tone = qeltest::Tone(hz, amplitude, 44100, 2, 500);
  // Source blocks of 3000 bytes do not divide the resampler's input block of 1029 * 4 = 4116
  // bytes, so the two kinds of block edge fall at different places.
  auto r = MakeRef<TAudioResampler>(MakeRef<TPcmTestSource>(Pcm16(44100, 2), tone, 0, 3000), 48000);
  const std::vector<int16_t> left = qeltest::Channel(ReadSamples(*r, INT64_MAX, 776), 2, 0);
  // Half a second at 48000 Hz is 24000 frames; a few may be missing at the end.
  ASSERT_GE(left.size(), 23990u);
  double worst = 0;
  for (size_t i = 0; i + 2 < 24000 && i < left.size(); ++i)
    worst = std::max(worst, std::abs(left[i] - amplitude * std::sin(2 * std::numbers::pi * hz * i / 48000)));
  // A straight line between samples of this tone errs by at most about 51, from 20000 * (2 * pi *
  // 1000 / 44100)^2 / 8. A slip of one input frame would show as up to about 2850, so 80 separates
  // the two clearly.
  EXPECT_LT(worst, 80);
}

}  // namespace
}  // namespace qel
