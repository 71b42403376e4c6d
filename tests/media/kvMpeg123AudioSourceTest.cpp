/*
 * Checks the MP3 source and its place in the chain of audio source factories, on tones that ffmpeg
 * encodes while the tests run. Tests on files open them by name through CreateSourceFromFile, so
 * choosing the factory is tested along with the decoding. One test puts a recorder behind the MP3
 * factory for its own duration, to see which files are passed on. The last test needs no MP3 data:
 * it drives the reader's seeking over plain streams.
 */
#include "media/kvMpeg123AudioSource.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/FileTestFolder.h"
#include "media/AudioTestSupport.h"

namespace qel {
namespace {

using qeltest::ReadSamples;

// What the factory before the MP3 factory was asked, and the stream position it was given.
struct NextFactoryCalls {
  // Static, so the calls outlive the test that made them; ScopedNextFactory clears the list before
  // each use.
  static inline std::vector<std::pair<UString, int64_t>> Calls;
  static Ref<TAudioSource> Record(TStream& stream, const UString& name, double) {
    Calls.emplace_back(name, stream.GetPosition());
    return nullptr;
  }
};

// Puts a recording factory behind the MP3 factory for one test, then the chain back as it was.
class ScopedNextFactory {
 public:
  ScopedNextFactory() {
    Mpeg123AudioSourceDone();
    // The chain without the MP3 factory: saved with it, the factory would come back as its own
    // next one.
    saved_ = AudioSourceFactory;
    // Must stand between Done and Init: Init keeps the factory it finds here as the one to ask
    // next.
    AudioSourceFactory = NextFactoryCalls::Record;
    Mpeg123AudioSourceInit();
    NextFactoryCalls::Calls.clear();
  }
  ~ScopedNextFactory() {
    // Takes the MP3 factory off first, so that Init puts it back on top of the saved chain and not
    // on the recorder.
    Mpeg123AudioSourceDone();
    AudioSourceFactory = saved_;
    Mpeg123AudioSourceInit();
  }

 private:
  TAudioSourceFactoryFunc saved_;
};

class Mp3Files : public qeltest::FileTestFolder {
 protected:
  // A 1 kHz tone of 2 s at 44,100 Hz.
  std::string MakeTone(const std::string& name, int channels) {
    // With -nostdin ffmpeg leaves the test run's input alone, and -y overwrites without asking.
    qeltest::Run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=1000:duration=2:sample_rate=44100 -ac " +
                 std::to_string(channels) + " -c:a libmp3lame -b:a 192k " + Native(name).string());
    return name;
  }
};

TEST_F(Mp3Files, ToneDecodesWithItsFrequencyAndLength) {
  // The upper-case extension checks that the name is matched without regard to case.
  MakeTone("Song.MP3", 2);
  Ref<TAudioSource> source = CreateSourceFromFile(At("Song.MP3"), 0);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->Is<TMpg123AudioSource>());
  EXPECT_EQ(source->Format().SampleRate, 44100);
  EXPECT_EQ(source->Format().Channels, 2);
  EXPECT_EQ(source->Format().ChannelMask, kChannelMaskStereo);
  EXPECT_EQ(source->Format().BitsPerSample, 16);
  // The encoder's delay and padding are not part of the sound.
  EXPECT_EQ(source->DurationMs(), 2000);
  const std::vector<int16_t> s = ReadSamples(*source);
  // 2 s at 44,100 Hz are 88,200 frames, each of two samples.
  EXPECT_EQ(s.size(), 2u * 88200);
  const std::vector<int16_t> left = qeltest::Channel(s, 2, 0);
  EXPECT_NEAR(qeltest::ToneFrequency(left, 44100), 1000, 1);
  // The level ffmpeg's own decoder finds in the file.
  qeltest::Run("ffmpeg -nostdin -y -i " + Native("Song.MP3").string() + " " + Native("tone.wav").string());
  const std::vector<int16_t> pcm = ReadSamples(*CreateSourceFromFile(At("tone.wav"), 0));
  const double pcmRms = qeltest::Rms(qeltest::Channel(pcm, 2, 0), 1000, 80000);
  EXPECT_NEAR(qeltest::Rms(left, 1000, 80000), pcmRms, pcmRms * 0.005);
  // SamplePos counts frames, not single samples: 88,200 here, although 176,400 samples were read.
  EXPECT_EQ(static_cast<TMpg123AudioSource*>(source.get())->Decoder()->SamplePos(), 88200);
}

TEST_F(Mp3Files, StartTimeSeeksToItsSample) {
  MakeTone("tone.mp3", 2);
  const std::vector<int16_t> whole = ReadSamples(*CreateSourceFromFile(At("tone.mp3"), 0));
  Ref<TAudioSource> source = CreateSourceFromFile(At("tone.mp3"), 1250);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Position(), MsToBytes(source->Format(), 1250));
  // 1,250 ms * 44.1 = 55,125 frames.
  EXPECT_EQ(static_cast<TMpg123AudioSource*>(source.get())->Decoder()->SamplePos(), 55125);
  const std::vector<int16_t> rest = ReadSamples(*source);
  ASSERT_EQ(rest.size(), whole.size() - 2 * 55125);
  // Two samples per frame, so the frame offset is doubled to index the interleaved samples.
  for (size_t i = 0; i < 2000; ++i) ASSERT_NEAR(rest[i], whole[2 * 55125 + i], 2) << i;
}

TEST_F(Mp3Files, MonoWidensToStereo) {
  MakeTone("mono.mp3", 1);
  Ref<TAudioSource> source = CreateSourceFromFile(At("mono.mp3"), 0);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Format().Channels, 1);
  EXPECT_EQ(source->Format().ChannelMask, kChannelMaskMono);
  // The source is moved away here, so its own format has to be checked before this.
  Ref<TAudioSource> stereo = ConvertSource(std::move(source), kDeviceAudioFormat);
  ASSERT_TRUE(stereo);
  const std::vector<int16_t> s = ReadSamples(*stereo);
  EXPECT_EQ(s.size(), 2u * 88200);
  EXPECT_EQ(qeltest::Channel(s, 2, 0), qeltest::Channel(s, 2, 1));
}

TEST_F(Mp3Files, OthersAndFailuresGoToTheNextFactory) {
  ScopedNextFactory next;
  MakeTone("tone.mp3", 2);
  const std::string whole = ReadAll("tone.mp3");
  // An audio frame at 192 kbit/s takes 144 * 192,000 / 44,100 = 626 bytes, so 300 bytes hold no
  // whole one.
  MakeFile("cut.mp3", whole.substr(0, 300));
  // The same valid MP3 data under another extension: the name alone sends it to the next factory.
  MakeFile("tone.mp2", whole);
  EXPECT_FALSE(CreateSourceFromFile(At("cut.mp3"), 0));
  EXPECT_FALSE(CreateSourceFromFile(At("tone.mp2"), 0));
  ASSERT_EQ(NextFactoryCalls::Calls.size(), 2u);
  EXPECT_EQ(NextFactoryCalls::Calls[0].first, At("cut.mp3"));
  // The next reader starts where the MP3 reader did.
  EXPECT_EQ(NextFactoryCalls::Calls[0].second, 0);
  EXPECT_EQ(NextFactoryCalls::Calls[1].first, At("tone.mp2"));
  EXPECT_TRUE(CreateSourceFromFile(At("tone.mp3"), 0));
  // Still two calls: the MP3 factory took the whole file itself.
  EXPECT_EQ(NextFactoryCalls::Calls.size(), 2u);
}

// A stream that claims 6 GB and reads zeros: offsets past 32 bits without the bytes.
class TLargeTestStream : public TStream {
  QEL_CLASS(TLargeTestStream, TStream)

 public:
  int64_t GetPosition() override { return pos_; }
  void SetPosition(int64_t p) override { pos_ = p; }
  int64_t GetSize() override { return 6'000'000'000; }
  void SetSize(int64_t) override {}
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    // The clamp gives 0 at or past the end and a short count just before it; the result never
    // exceeds count, so it fits 32 bits.
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(GetSize() - pos_, 0, count));
    std::fill_n(buffer.begin() + offset, n, 0);
    pos_ += n;
    return n;
  }
  int32_t WriteBytes(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }

 private:
  int64_t pos_ = 0;
};

TEST(MP3Reader, SeekOrigins) {
  auto bytes = MakeRef<TMemoryStream>();
  bytes->SetSize(1000);
  auto reader = MakeRef<TMP3Source>(bytes);
  // The cases share one reader, so their order matters: SEEK_CUR starts where the case before it
  // ended. From 100, -30 gives 70; 5,000 is held to the size, 1,000; from there -2,000 is held to
  // 0.
  struct Case {
    int64_t offset;
    int whence;
    int64_t result;
  } cases[] = {{-128, SEEK_END, 872}, {100, SEEK_SET, 100}, {-30, SEEK_CUR, 70},  {5000, SEEK_SET, 1000},
               {-2000, SEEK_CUR, 0},  {3, 3, -1},           {0, -1, -1}};
  for (const Case& c : cases) {
    const int64_t before = reader->GetPosition();
    EXPECT_EQ(reader->Seek(c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    // A refused origin returns -1 and must leave the position as it was.
    EXPECT_EQ(reader->GetPosition(), c.result < 0 ? before : c.result);
  }

  auto large = MakeRef<TMP3Source>(MakeRef<TLargeTestStream>());
  EXPECT_EQ(large->Seek(5'000'000'000, SEEK_SET), 5'000'000'000);
  EXPECT_EQ(large->Seek(-1, SEEK_END), 5'999'999'999);
  uint8_t b[16];
  // The seek before left the position one byte short of the end, so only 1 of the 16 bytes asked
  // for can be read.
  EXPECT_EQ(large->ReadAt(b, sizeof b), 1);
  EXPECT_EQ(large->GetPosition(), 6'000'000'000);
}

}  // namespace
}  // namespace qel
