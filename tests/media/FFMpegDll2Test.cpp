#include "media/FFMpegDll2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/ScopedHook.h"
#include "foundation/zuLog.h"
#include "media/FFMpegTestSupport.h"
#include "media/zuFFLoad.h"

namespace qel {
namespace {

using qeltest::ClipBytes;
using qeltest::ClipStream;

using LogLines = qeltest::LogCapture;

double MeanLuma(const AVFrame* f) {
  double sum = 0;
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) sum += f->data[0][ptrdiff_t(y) * f->linesize[0] + x];
  return sum / (double(f->width) * f->height);
}

// The counter clip's frame number: frame n is a flat grey of 16 + 4n.
int FrameNumber(const AVFrame* f) { return int(std::lround((MeanLuma(f) - 16) / 4)); }

// Decodes to the end; the frames that came out.
int DecodeAll(TFFMpegVideo& video) {
  int frames = 0;
  while (video.DecodeFrame(0))
    if (video.CurrentFrame) ++frames;
  return frames;
}

class FFMpegVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitFFMpeg());
    ASSERT_FALSE(qeltest::ClipFolder().empty());
  }
};

// Each codec: the stream's description, every frame decoded (those the decoder holds at the
// end included), then the end.
TEST_F(FFMpegVideo, EveryCodecDecodesEveryFrame) {
  const struct {
    const char* File;
    const char16_t* Codec;
  } cases[] = {{"h264.mp4", u"H.264"}, {"mpeg2.mpg", u"MPEG2"}, {"vp9.webm", u"VP9"}, {"hevc.mp4", u"HEVC"}, {"av1.mkv", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Ref<TStream> s = ClipStream(c.File);
    Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
    ASSERT_TRUE(video->Open(s.get(), Utf8ToU(c.File)));
    EXPECT_EQ(video->VideoStreamCount, 1);
    EXPECT_EQ(video->StreamCount, 2);
    const TVideoStreamInfo& info = video->StreamInfo;
    if (c.Codec) {
      EXPECT_EQ(info.CodecName, c.Codec);
    }
    EXPECT_FALSE(info.CodecName.empty());
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.Height, 48);
    EXPECT_EQ(info.FrameRate, (TRational{25, 1}));
    EXPECT_FLOAT_EQ(info.DisplayAspect, 64.0f / 48.0f);
    EXPECT_EQ(info.PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_FALSE(info.HasAlpha);
    // MPEG program streams give no duration of their own: the count comes from an estimate.
    EXPECT_NEAR(double(video->FrameCount), 25, std::string(c.File) == "mpeg2.mpg" ? 6 : 1);
    ASSERT_TRUE(video->DecodeFrame(0));
    ASSERT_TRUE(video->CurrentFrame);
    EXPECT_EQ(video->FrameInfo.Width, 64);
    EXPECT_EQ(video->FrameInfo.PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_TRUE(video->FrameInfo.KeyFrame);
    EXPECT_NEAR(double(video->FrameInfo.Time), 0, 1);
    EXPECT_EQ(DecodeAll(*video) + 1, 25);
    EXPECT_TRUE(video->EndOfVideo);
    EXPECT_TRUE(video->IsEOF());
    EXPECT_FALSE(video->DecodeFrame(0));
  }
}

// Seeks land on the frame of the time asked (numbers read from the luma), in any order.
void CheckExactSeeks(int threads) {
  Ref<TStream> s = ClipStream("counter.mp4");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->ThreadsWanted = threads;
  ASSERT_TRUE(video->Open(s.get(), u"counter.mp4"));
  EXPECT_EQ(video->FrameCount, 50);
  for (int frame : {0, 10, 37, 49, 3, 24, 0, 25}) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(video->Seek(int64_t(frame) * 40000));
    ASSERT_TRUE(video->CurrentFrame);
    EXPECT_EQ(FrameNumber(video->CurrentFrame), frame);
    EXPECT_EQ(video->FrameInfo.Time, int64_t(frame) * 40000);
    if (frame < 49) {
      ASSERT_TRUE(video->DecodeFrame(0));
      EXPECT_EQ(FrameNumber(video->CurrentFrame), frame + 1);
    }
  }
  EXPECT_EQ(video->ThreadCount, threads);
}

TEST_F(FFMpegVideo, SeeksAreExact) { CheckExactSeeks(1); }

// The decoder's own threads hand their frames over in order.
class FFMpegVideoThreaded : public FFMpegVideo {};
TEST_F(FFMpegVideoThreaded, SeeksAreExactWithDecoderThreads) {
  CheckExactSeeks(4);
  // At most 8 threads, whatever is asked.
  Ref<TStream> s = ClipStream("hevc.mp4");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->ThreadsWanted = 12;
  ASSERT_TRUE(video->Open(s.get(), u"hevc.mp4"));
  EXPECT_EQ(DecodeAll(*video), 25);
  EXPECT_EQ(video->ThreadCount, 8);
}

// Any 64-bit start a file names: a stream's times and the seeks into it count from that start,
// and they saturate instead of wrapping (UBSan stops the run on a wrap).
void SetStartTimes(TFFAVStream& stream, int64_t start) {
  for (unsigned i = 0; i < stream.FormatContext->nb_streams; ++i) stream.FormatContext->streams[i]->start_time = start;
}
constexpr int64_t kEarliest = INT64_MIN + 1;
constexpr int64_t kLatest = INT64_MAX;

TEST_F(FFMpegVideo, HostileStartTimesAndSeeksSaturate) {
  for (int64_t start : {kLatest, kEarliest}) {
    SCOPED_TRACE(start);
    Ref<TStream> s = ClipStream("counter.mp4");
    Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
    ASSERT_TRUE(video->Open(s.get(), u"counter.mp4"));
    SetStartTimes(*video->AVStream, start);
    int frames = 0;
    while (video->DecodeFrame(kEarliest)) {
      ++frames;
      EXPECT_NE(video->FrameInfo.Time, kNoTime);
    }
    EXPECT_EQ(frames, 50);
    for (int64_t t : {kLatest, kLatest - 1, int64_t(1000000), kEarliest}) video->Seek(t);
  }
  Ref<TStream> s = ClipStream("mono.flac");
  Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(s.get(), u"mono.flac", true));
  SetStartTimes(*audio->AVStream, kEarliest);
  ASSERT_TRUE(audio->DecodeBlock());
  ASSERT_TRUE(audio->DecodeBlock());
  EXPECT_EQ(audio->BlockTime, kLatest);
  audio->Seek(kLatest);
}

// Frames before the minimum time are decoded and passed over: true without a current frame.
TEST_F(FFMpegVideo, DecodesToAMinimumTime) {
  Ref<TStream> s = ClipStream("counter.mp4");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  ASSERT_TRUE(video->Open(s.get(), u"counter.mp4"));
  int skipped = 0;
  for (;;) {
    ASSERT_TRUE(video->DecodeFrame(200000));
    if (video->CurrentFrame) break;
    ++skipped;
  }
  EXPECT_EQ(skipped, 5);
  EXPECT_EQ(FrameNumber(video->CurrentFrame), 5);
}

// The display matrix of the track header turns into the rotation a viewer applies.
TEST_F(FFMpegVideo, RotationFromTheDisplayMatrix) {
  const std::string upright = ClipBytes("upright.mp4");
  const size_t tkhd = upright.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  auto be32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
  };
  const struct {
    uint32_t B, C;  // the matrix's second and fourth entries, 16.16
    int32_t Rotation;
  } cases[] = {{0x00010000, 0xFFFF0000, 90}, {0xFFFF0000, 0x00010000, 270}, {0, 0, 0}};
  for (const auto& c : cases) {
    std::string bytes = upright;
    if (c.B) {
      be32(bytes, tkhd + 44, 0);
      be32(bytes, tkhd + 48, c.B);
      be32(bytes, tkhd + 56, c.C);
      be32(bytes, tkhd + 60, 0);
    }
    Ref<TStream> s = MakeRef<TStringStream>(bytes);
    Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
    ASSERT_TRUE(video->Open(s.get(), u"r.mp4"));
    EXPECT_EQ(video->StreamInfo.Rotation, c.Rotation);
  }
}

// A field-rate interlaced stream counts frames at half the rate from its first frame on.
TEST_F(FFMpegVideo, InterlacedFieldRateIsHalved) {
  Ref<TStream> s = ClipStream("interlaced.mpg");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  ASSERT_TRUE(video->Open(s.get(), u"interlaced.mpg"));
  EXPECT_EQ(video->StreamInfo.FrameRate, (TRational{50, 1}));
  const int64_t frames = video->FrameCount;
  ASSERT_TRUE(video->DecodeFrame(0));
  EXPECT_TRUE(video->FrameInfo.Interlaced);
  EXPECT_TRUE(video->FrameInfo.TopFieldFirst);
  EXPECT_EQ(video->StreamInfo.FrameRate, (TRational{25, 1}));
  EXPECT_EQ(video->FrameCount, frames / 2);
  ASSERT_TRUE(video->DecodeFrame(0));
  EXPECT_EQ(video->StreamInfo.FrameRate, (TRational{25, 1}));
}

// A cover picture is no video; the container's tags come as they are, numbers only when plain.
TEST_F(FFMpegVideo, CoverPictureAndTags) {
  LogLines log;
  Ref<TStream> s = ClipStream("cover.mp3");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  ASSERT_TRUE(video->Open(s.get(), u"cover.mp3"));
  EXPECT_EQ(video->VideoStreamCount, 0);
  EXPECT_FALSE(video->DecodeFrame(0));
  EXPECT_TRUE(log.Has(u"ffmpeg: no video stream."));
  const TFileStreamInfo info = video->AVStream->GetStreamInfo();
  EXPECT_EQ(info.Title, u"Sine");
  EXPECT_EQ(info.Album, u"Tests");
  EXPECT_EQ(info.Track, 0);  // "3/12"
  EXPECT_NEAR(double(info.Duration), 1e6, 60000);
  Ref<TStream> plain = ClipStream("plain.mp3");
  ASSERT_TRUE(video->Open(plain.get(), u"plain.mp3"));
  EXPECT_EQ(video->AVStream->GetStreamInfo().Track, 7);
  EXPECT_EQ(video->AVStream->GetStreamInfo().Genre, u"Tone");
}

// A raw stream has no duration; a video that is not the container's first stream is drained at
// the end like any other.
TEST_F(FFMpegVideo, NoDurationAndDrainingOfASecondStream) {
  Ref<TStream> raw = ClipStream("raw.h264");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  ASSERT_TRUE(video->Open(raw.get(), u"raw.h264"));
  EXPECT_EQ(video->Duration, -1);
  EXPECT_EQ(video->AVStream->GetStreamInfo().Duration, -1);
  EXPECT_EQ(DecodeAll(*video), 25);
  Ref<TStream> second = ClipStream("audiofirst.mp4");
  ASSERT_TRUE(video->Open(second.get(), u"audiofirst.mp4"));
  EXPECT_EQ(video->FirstVideoStream, 1);
  EXPECT_EQ(DecodeAll(*video), 25);
  EXPECT_TRUE(video->EndOfVideo);
}

// MPEG audio refuses a backward seek before its start: an audio stream tries again with any
// position, a video stream reports the failure.
TEST_F(FFMpegVideo, AudioSeekRetriesWithAnyPosition) {
  for (uint8_t kind : {uint8_t(2), uint8_t(1)}) {
    LogLines log;
    Ref<TStream> s = ClipStream("plain.mp3");
    Ref<TFFAVStream> stream = MakeRef<TFFAVStream>();
    ASSERT_TRUE(stream->Open(s.get(), u"plain.mp3"));
    stream->Kind = kind;
    EXPECT_EQ(stream->Seek(nullptr, -1, -1000000, 0), kind == 2);
    EXPECT_EQ(log.Has(u"ffmpeg: Could not seek to position"), kind != 2);
  }
}

// A stream that gives its bytes up to the limit and throws when asked for any beyond it.
class ThrowingStream : public TStringStream {
 public:
  ThrowingStream(std::string s, int64_t limit) : TStringStream(std::move(s)), limit_(limit) {}
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    const int64_t left = limit_ - GetPosition();
    if (count > 0 && left <= 0) throw EStreamReadError(u"gone");
    return TStringStream::ReadBytes(buffer, offset, int32_t(std::min<int64_t>(count, left)));
  }

 private:
  int64_t limit_;
};

// Bytes of no format fail with FFmpeg's reason; damaged and cut clips (their index up front, as
// the clips are made) open, decode what is there and end; a stream that throws half way ends
// decoding without the exception crossing FFmpeg.
TEST_F(FFMpegVideo, DamagedInput) {
  std::mt19937 random(7);
  std::string noise(4000, '\0');
  for (char& b : noise) b = char(random());
  Ref<TStream> s = MakeRef<TStringStream>(noise);
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  EXPECT_FALSE(video->Open(s.get(), u"noise.mp4"));
  EXPECT_EQ(video->AVStream->ErrorText, u"noise.mp4: Invalid data found when processing input");
  EXPECT_FALSE(video->DecodeFrame(0));

  for (const char* file : {"h264.mp4", "mpeg2.mpg", "hevc.mp4"}) {
    SCOPED_TRACE(file);
    const std::string whole = ClipBytes(file);
    std::string flipped = whole;
    for (size_t i = whole.size() / 3; i < whole.size() * 2 / 3; i += 97) flipped[i] = char(~flipped[i]);
    for (const std::string& bytes : {flipped, whole.substr(0, whole.size() * 3 / 4)}) {
      Ref<TStream> d = MakeRef<TStringStream>(bytes);
      ASSERT_TRUE(video->Open(d.get(), Utf8ToU(file)));
      const int frames = DecodeAll(*video);
      EXPECT_GE(frames, 8);
      EXPECT_LE(frames, 25);
      EXPECT_TRUE(video->IsEOF());
    }
  }
  // The MPEG-2 clip with every fourth packet-sized stretch spoilt still gives most of its frames:
  // one bad packet does not end the clip.
  std::string spoilt = ClipBytes("mpeg2.mpg");
  for (size_t i = 4096; i + 16 < spoilt.size(); i += 8192) std::memset(&spoilt[i], 0xFF, 16);
  Ref<TStream> d = MakeRef<TStringStream>(spoilt);
  ASSERT_TRUE(video->Open(d.get(), u"mpeg2.mpg"));
  EXPECT_GE(DecodeAll(*video), 15);

  const std::string clip = ClipBytes("h264.mp4");
  Ref<TStream> throwing = MakeRef<ThrowingStream>(clip, int64_t(clip.size() / 2));
  ASSERT_TRUE(video->Open(throwing.get(), u"h264.mp4"));
  const int before = DecodeAll(*video);
  EXPECT_GE(before, 5);
  EXPECT_LT(before, 25);
  EXPECT_TRUE(video->IsEOF());
  Ref<TStream> early = MakeRef<ThrowingStream>(clip, 0);
  EXPECT_FALSE(video->Open(early.get(), u"h264.mp4"));
}

// There is no hardware decoding device here: asking for one decodes in software.
TEST_F(FFMpegVideo, HardwarePathsAnswerNotAvailable) {
  EXPECT_FALSE(HWDeviceOK);
  EXPECT_EQ(HWDevice, nullptr);
  EXPECT_EQ(HWPixelFormatOf(AV_HWDEVICE_TYPE_DXVA2), AV_PIX_FMT_DXVA2_VLD);
  EXPECT_EQ(HWPixelFormatOf(AV_HWDEVICE_TYPE_CUDA), AV_PIX_FMT_CUDA);
  EXPECT_EQ(HWPixelFormatOf(AV_HWDEVICE_TYPE_D3D11VA), AV_PIX_FMT_D3D11);
  EXPECT_EQ(HWPixelFormatOf(AV_HWDEVICE_TYPE_VAAPI), -1);
  {
    LogLines log;
    qeltest::ScopedHook<int32_t> format(HWPixelFormat, AV_PIX_FMT_DXVA2_VLD);
    const int32_t offered[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_DXVA2_VLD, -1};
    EXPECT_EQ(HWGetFormat(nullptr, offered), AV_PIX_FMT_DXVA2_VLD);
    const int32_t software[] = {AV_PIX_FMT_YUV420P, -1};
    EXPECT_EQ(HWGetFormat(nullptr, software), -1);
    EXPECT_TRUE(log.Has(u"ffmpeg: Failed to get HW surface format."));
  }
  const int32_t live = LiveDecoders;
  Ref<TStream> s = ClipStream("h264.mp4");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  EXPECT_EQ(LiveDecoders, live + 1);
  video->HWWanted = true;
  ASSERT_TRUE(video->Open(s.get(), u"h264.mp4"));
  EXPECT_EQ(DecodeAll(*video), 25);
  EXPECT_TRUE(video->HWInUse);
  video.reset();
  EXPECT_EQ(LiveDecoders, live);

  // Which streams would want the device: big H.264, VP9 and HEVC only.
  const struct {
    int32_t Codec, Width, Height;
    TRational Rate;
    bool Needs;
  } cases[] = {{AV_CODEC_ID_H264, 1920, 1080, {30, 1}, true},  {AV_CODEC_ID_H264, 1280, 720, {30, 1}, false},
               {AV_CODEC_ID_HEVC, 1920, 1080, {0, 0}, true},   {AV_CODEC_ID_VP8, 3840, 2160, {60, 1}, false},
               {AV_CODEC_ID_VP9, 1280, 720, {60, 1}, true}};
  Ref<TFFMpegVideo> idle = MakeRef<TFFMpegVideo>();
  for (const auto& c : cases) {
    idle->StreamInfo.CodecId = c.Codec;
    idle->StreamInfo.Width = c.Width;
    idle->StreamInfo.Height = c.Height;
    idle->StreamInfo.FrameRate = c.Rate;
    EXPECT_EQ(idle->NeedsHWDecoding(), c.Needs) << c.Codec << " " << c.Width;
  }
  idle->StreamInfo.CodecId = AV_CODEC_ID_AV1;
  EXPECT_TRUE(idle->IsMultithreadCodec());
}

// ---- audio ----------------------------------------------------------------------------------------

// Zero crossings of the first channel of 16-bit interleaved blocks: a 440 Hz tone has 880 a
// second, a gap or a doubled stretch shows (steps near zero of noise do not count).
struct AudioRun {
  int64_t Frames = 0;
  int Crossings = 0;
  int Blocks = 0;
};

AudioRun DecodeAllAudio(TFFMpegAudio& audio) {
  AudioRun run;
  int16_t last = 0;
  while (audio.DecodeBlock()) {
    ++run.Blocks;
    const int channels = audio.BlockFormat.Channels;
    const auto* samples = reinterpret_cast<const int16_t*>(audio.BlockData);
    const int32_t frames = audio.BlockSize / 2 / channels;
    for (int32_t i = 0; i < frames; ++i) {
      const int16_t v = samples[i * channels];
      if ((last < 0) != (v < 0) && std::abs(v - last) > 50) ++run.Crossings;
      last = v;
    }
    run.Frames += frames;
  }
  return run;
}

class FFMpegAudio : public FFMpegVideo {};

// Every codec in the stream's own rate, 16-bit interleaved, 1 channel for mono and 2 for the
// rest (5.1 mixed down), with nothing lost or doubled.
TEST_F(FFMpegAudio, EveryCodecInTheSourceRate) {
  const struct {
    const char* File;
    const char16_t* Codec;
    int32_t Rate, Channels;
  } cases[] = {{"aac.m4a", u"AAC", 48000, 2},     {"vorbis.ogg", u"VORBIS", 44100, 2}, {"opus.opus", nullptr, 48000, 2},
               {"mono.flac", u"FLAC", 22050, 1},  {"mp2.mp2", u"MP2", 32000, 2},       {"float.wav", u"PCM_F32LE", 44100, 2},
               {"surround.flac", u"FLAC", 48000, 2}, {"cover.mp3", u"MP3FLOAT", 44100, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Ref<TStream> s = ClipStream(c.File);
    Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(audio->Open(s.get(), Utf8ToU(c.File), true));
    if (c.Codec) {
      EXPECT_EQ(audio->StreamInfo.CodecName, c.Codec);
    }
    EXPECT_EQ(audio->BlockFormat.SampleRate, c.Rate);
    EXPECT_EQ(audio->BlockFormat.Channels, c.Channels);
    EXPECT_EQ(audio->BlockFormat.SampleFormat, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(audio->BlockFormat.BytesPerSecond, c.Rate * c.Channels * 2);
    EXPECT_NEAR(double(audio->Duration), 1e6, 80000);
    const AudioRun run = DecodeAllAudio(*audio);
    EXPECT_NEAR(double(run.Frames), c.Rate, c.Rate * 0.06);
    // Encoders pad the second of tone with silence; the tone itself runs on without a gap.
    EXPECT_NEAR(run.Crossings, 880, 8);
    EXPECT_TRUE(audio->AVStream->EndOfStream);
  }
}

// The output format given: a stream already in it is copied without a resampler; an 8 kHz mono
// stream resampled to 44.1 kHz stereo keeps every sample.
TEST_F(FFMpegAudio, SameFormatCopiedOtherResampled) {
  Ref<TStream> s = ClipStream("s16.wav");
  Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(s.get(), u"s16.wav", false));
  AudioRun run = DecodeAllAudio(*audio);
  EXPECT_EQ(audio->Swr, nullptr);
  EXPECT_EQ(run.Frames, 44100);
  EXPECT_NEAR(run.Crossings, 880, 2);

  Ref<TStream> low = ClipStream("low.wav");
  ASSERT_TRUE(audio->Open(low.get(), u"low.wav", false));
  EXPECT_EQ(audio->StreamInfo.SampleRate, 8000);
  EXPECT_EQ(audio->BlockFormat.Channels, 2);
  run = DecodeAllAudio(*audio);
  EXPECT_NE(audio->Swr, nullptr);
  EXPECT_NEAR(double(run.Frames), 44100, 4);
  EXPECT_NEAR(run.Crossings, 880, 2);
}

// After a seek the current block is the first at or after the time.
TEST_F(FFMpegAudio, SeeksToTheBlockOfTheTime) {
  for (const char* file : {"s16.wav", "aac.m4a", "mp2.mp2", "vorbis.ogg"}) {
    SCOPED_TRACE(file);
    Ref<TStream> s = ClipStream(file);
    Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(audio->Open(s.get(), Utf8ToU(file), true));
    ASSERT_TRUE(audio->Seek(500000));
    ASSERT_TRUE(audio->BlockValid);
    EXPECT_GE(audio->BlockTime, 500000);
    EXPECT_LT(audio->BlockTime, 500000 + 100000);
    ASSERT_TRUE(audio->Seek(0));
    EXPECT_LE(audio->BlockTime, 30000);
    EXPECT_GT(audio->BlockSize, 0);
  }
}

// Every Matroska block of pairs.mka holds two MP2 frames of 1,152 samples: each packet gives one
// block of both frames' samples, in order, and the tone runs on without a gap.
TEST_F(FFMpegAudio, APacketOfTwoFramesGivesOneBlockOfBoth) {
  Ref<TStream> s = ClipStream("pairs.mka");
  Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(s.get(), u"pairs.mka", true));
  ASSERT_EQ(audio->BlockFormat.SampleRate, 32000);
  ASSERT_EQ(audio->BlockFormat.Channels, 2);
  int blocks = 0, crossings = 0;
  int16_t last = 0;
  while (audio->DecodeBlock()) {
    ++blocks;
    EXPECT_EQ(audio->BlockSize, 2 * 1152 * 2 * 2) << blocks;
    EXPECT_EQ(audio->BlockDuration, 72000) << blocks;
    const auto* samples = reinterpret_cast<const int16_t*>(audio->BlockData);
    for (int32_t i = 0; i < audio->BlockSize / 4; ++i) {
      if ((last < 0) != (samples[2 * i] < 0) && std::abs(samples[2 * i] - last) > 50) ++crossings;
      last = samples[2 * i];
    }
  }
  EXPECT_EQ(blocks, 14);
  // 28 frames of 36 ms: 1.008 s of a 440 Hz tone, its encoder's lead-in of silence aside.
  EXPECT_NEAR(crossings, 880, 8);
}

// The first seek of an MP2 stream decodes one block before it seeks, which opens the decoder;
// that of another codec does not: a seek to 0 then decodes only the block it lands on.
TEST_F(FFMpegAudio, TheFirstSeekOfMP2DecodesABlockFirst) {
  const struct {
    const char* File;
    int64_t Blocks;
  } cases[] = {{"mp2.mp2", 2}, {"aac.m4a", 1}, {"plain.mp3", 1}, {"vorbis.ogg", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Ref<TStream> s = ClipStream(c.File);
    Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(audio->Open(s.get(), Utf8ToU(c.File), true));
    ASSERT_EQ(audio->CodecContext, nullptr);
    ASSERT_TRUE(audio->Seek(0));
    EXPECT_EQ(audio->BlocksDecoded, c.Blocks);
    EXPECT_NE(audio->CodecContext, nullptr);
    EXPECT_LE(audio->BlockTime, 30000);
  }
}

// A stream that, once Locked, only goes forward: a seek back throws, as an unseekable source
// does. The container is opened before, as its reader wants to look at the stream's end.
class ForwardOnlyStream : public TStringStream {
 public:
  using TStringStream::TStringStream;
  void SetPosition(int64_t position) override {
    if (Locked && position < GetPosition()) throw EStreamReadError(u"cannot seek back");
    TStringStream::SetPosition(position);
  }
  bool Locked = false;
};

// Seek(0) on a stream that cannot seek back, with nothing decoded, is the start itself: the
// whole second of tone follows. Once blocks were decoded it fails.
TEST_F(FFMpegAudio, SeekToTheStartOfAStreamThatCannotSeek) {
  for (const int decoded : {0, 40}) {
    SCOPED_TRACE(decoded);
    LogLines log;
    Ref<ForwardOnlyStream> s = MakeRef<ForwardOnlyStream>(ClipBytes("s16.wav"));
    Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(audio->Open(s.get(), u"s16.wav", true));
    s->Locked = true;
    for (int i = 0; i < decoded; ++i) ASSERT_TRUE(audio->DecodeBlock());
    ASSERT_EQ(audio->Seek(0), decoded == 0);
    if (decoded == 0) {
      ASSERT_TRUE(audio->BlockValid);
      EXPECT_EQ(audio->BlockTime, 0);
      const int64_t first = audio->BlockSize / 4;
      EXPECT_EQ(first + DecodeAllAudio(*audio).Frames, 44100);
    } else {
      EXPECT_TRUE(log.Has(u"ffmpeg: Could not seek to position"));
    }
  }
}

// The resampler takes a frame's layout as it is when it is valid and ordered, else the default
// layout of its channel count.
TEST(FFMpegAudioLayout, InputLayoutOfAFrame) {
  ASSERT_TRUE(InitFFMpeg());
  const struct {
    AVChannelOrder Order;
    int Channels;
    uint64_t Mask;
    uint64_t Want;
  } cases[] = {{AV_CHANNEL_ORDER_NATIVE, 2, AV_CH_LAYOUT_STEREO, AV_CH_LAYOUT_STEREO},
               {AV_CHANNEL_ORDER_NATIVE, 2, AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY, AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY},
               {AV_CHANNEL_ORDER_UNSPEC, 2, 0, AV_CH_LAYOUT_STEREO},
               {AV_CHANNEL_ORDER_NATIVE, 2, AV_CH_LAYOUT_5POINT1, AV_CH_LAYOUT_STEREO},
               {AV_CHANNEL_ORDER_UNSPEC, 6, 0, AV_CH_LAYOUT_5POINT1_BACK},
               {AV_CHANNEL_ORDER_UNSPEC, 1, 0, AV_CH_LAYOUT_MONO}};
  for (const auto& c : cases) {
    qeltest::TestFrame f(AV_SAMPLE_FMT_NONE, 0, 0);
    f.Frame->ch_layout.order = c.Order;
    f.Frame->ch_layout.nb_channels = c.Channels;
    f.Frame->ch_layout.u.mask = c.Mask;
    const TInputLayout l = FrameInputLayout(f.Frame);
    EXPECT_EQ(l.Channels, c.Channels);
    EXPECT_EQ(l.Mask, c.Want) << c.Channels << " " << c.Mask;
  }
}

}  // namespace
}  // namespace qel
