#include "media/GifVideoSource.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/LogCapture.h"
#include "common/ReviewFolder.h"
#include "common/ScopedHook.h"
#include "imaging/GifTestBytes.h"
#include "media/AudioTestSupport.h"
#include "media/FFMpegTestSupport.h"

namespace qel {
namespace {

using namespace giftest;

// Red, green, blue, and index 3 for transparency.
const std::vector<uint32_t> kColors = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kClear = 0;

struct Frame {
  FrameSpec Spec;
  int Disposal = 1;
  int Delay = 10;
};

// Loops: -1 for no loop block.
std::string Animation(int w, int h, const std::vector<Frame>& frames, int loops = -1) {
  std::string s = Header(w, h, kColors);
  if (loops >= 0) s += Netscape(loops);
  for (const Frame& f : frames) s += Control(f.Disposal, f.Delay, 3) + Image(f.Spec);
  return s + ";";
}

FrameSpec At(int left, int top, FrameSpec f) {
  f.Left = left;
  f.Top = top;
  return f;
}

Ref<TGifVideoSource> Open(std::string bytes, const UString& name = u"anim.gif") {
  Ref<TFrameSource> source = CreateGifFrameSource(StreamOf(std::move(bytes)), name, false, false);
  return Ref<TGifVideoSource>::Share(As<TGifVideoSource>(source.get()));
}

// Frame index of the constant-rate timeline, rendered; the picture as ARGB values row by row.
std::vector<uint32_t> Render(TGifVideoSource& source, int32_t index) {
  Ref<TSysBitmap> out = CreateSysBitmap(source.Params.Width, source.Params.Height, pfA8R8G8B8);
  source.SeekToFrame(index);
  std::vector<uint32_t> pixels;
  if (!source.RenderToBitmap(*out)) return pixels;
  for (int32_t y = 0; y < out->Height; ++y)
    for (int32_t x = 0; x < out->Width; ++x) {
      const TFColorA c = out->Row32(y)[x];
      pixels.push_back(c.A ? uint32_t(c.A) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B : 0);
    }
  return pixels;
}

uint32_t Colour(TGifVideoSource& source, int32_t index) {
  const std::vector<uint32_t> p = Render(source, index);
  return p.empty() ? 1 : p[0];
}

std::string FileBytesAt(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Delays of 10, 0 and 20 hundredths: red, green and blue over the whole screen.
std::string ThreeDelays(int loops) {
  return Animation(2, 2, {{Plain(2, 2, 0), 1, 10}, {Plain(2, 2, 1), 1, 0}, {Plain(2, 2, 2), 1, 20}}, loops);
}

TEST(GifVideoSource, DelaysLoopCountsAndTheTimeline) {
  struct Case {
    int Loops;
    int32_t FrameCount;
    // Frame indexes at 20 fps (50 ms each) and the colour each shows.
    std::vector<std::pair<int32_t, uint32_t>> Shown;
  };
  const Case cases[] = {
      // No loop block: one pass, then the last frame stays.
      {-1, 7, {{0, kRed}, {1, kRed}, {2, kGreen}, {3, kBlue}, {6, kBlue}, {7, kBlue}, {8, kBlue}, {100, kBlue}}},
      // Two passes: the timeline holds both, then the last frame stays.
      {2, 14, {{7, kBlue}, {8, kRed}, {9, kGreen}, {10, kBlue}, {13, kBlue}, {14, kBlue}, {15, kBlue}, {1000, kBlue}}},
      // For ever: 400 ms wraps to 50 ms.
      {0, 1000000, {{7, kBlue}, {8, kRed}, {9, kGreen}, {10, kBlue}, {7 * 1000 + 2, kGreen}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Loops);
    Ref<TGifVideoSource> source = Open(ThreeDelays(c.Loops));
    ASSERT_TRUE(source);
    std::vector<int32_t> durations;
    for (const auto& f : source->Frames) durations.push_back(f->DurationMs);
    EXPECT_EQ(durations, (std::vector<int32_t>{100, 50, 200}));
    EXPECT_EQ(source->Params.TotalTime, 350);
    EXPECT_EQ(source->Params.FrameRate, 20);
    EXPECT_EQ(source->Params.FrameCount, c.FrameCount);
    EXPECT_EQ(source->Params.CodecClass, u"GIF");
    EXPECT_EQ(source->Params.HasAlpha, 1);
    EXPECT_EQ(source->Params.FrameRateNum, 0);
    for (auto [index, colour] : c.Shown) EXPECT_EQ(Colour(*source, index), colour) << index;
  }
}

// A 4 x 4 screen: red everywhere (kept), then blue in the top-left 2 x 2 cleared to the
// background afterwards (reserved bits set in its packed byte), then a frame transparent
// everywhere: it shows the hole where the blue was and the red elsewhere.
TEST(GifVideoSource, ClearedRectangleStaysTransparentAndTheRestShowsThrough) {
  const std::string bytes =
      Animation(4, 4, {{Plain(4, 4, 0), 1, 10}, {Plain(2, 2, 2), 2 | 0x38, 10}, {Plain(4, 4, 3), 1, 10}});
  const std::vector<uint32_t> expected = {kClear, kClear, kRed, kRed, kClear, kClear, kRed, kRed,
                                          kRed,   kRed,   kRed, kRed, kRed,   kRed,   kRed, kRed};
  Ref<TGifVideoSource> played = Open(bytes);
  ASSERT_TRUE(played);
  EXPECT_EQ(played->Frames[1]->Disposal(), 2);
  EXPECT_EQ(Render(*played, 1)[0], kBlue);
  EXPECT_EQ(Render(*played, 2), expected) << "frame after frame";
  Ref<TGifVideoSource> jumped = Open(bytes);
  EXPECT_EQ(Render(*jumped, 2), expected) << "straight to the frame";
}

// A 30 x 1 screen; frame i adds a green pixel at column i, so frame n shows n + 1 of them.
std::string Counter(int frames, int emptyFrame = -1) {
  std::vector<Frame> list;
  for (int i = 0; i < frames; ++i) list.push_back({At(i, 0, i == emptyFrame ? Plain(0, 0) : Plain(1, 1, 1)), 1, 10});
  return Animation(frames, 1, list, 0);
}

int GreenCount(const std::vector<uint32_t>& pixels) { return int(std::count(pixels.begin(), pixels.end(), kGreen)); }

TEST(GifVideoSource, KeyPicturesEveryTenFramesAreComposedOnceOnTheWay) {
  qeltest::LogCapture log;
  Ref<TGifVideoSource> source = Open(Counter(30), u"COUNTER.GIF");
  ASSERT_TRUE(source) << "upper-case name";
  ASSERT_EQ(source->Frames.size(), 30u);
  EXPECT_EQ(GreenCount(Render(*source, 25)), 26);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(bool(source->Frames[i]->KeyBitmap), i % 10 == 0 && i <= 20) << i;
  EXPECT_EQ(GreenCount(Render(*source, 26)), 27) << "on from the last picture";
  EXPECT_EQ(GreenCount(Render(*source, 15)), 16) << "from the key picture of frame 10";
  EXPECT_EQ(GreenCount(Render(*source, 5)), 6);
  EXPECT_EQ(GreenCount(Render(*source, 29)), 30);
  EXPECT_EQ(log.Count(u"Twice Extracting KeyFrame#"), 0);
}

// A source opened and not played holds one screen picture, frame 0's; playing on draws each
// frame over one canvas in place, never over the key picture it started from.
TEST(GifVideoSource, AnOpenedSourceHoldsOnePictureAndPlaysOnInOneCanvas) {
  Ref<TGifVideoSource> source = Open(Counter(30));
  ASSERT_TRUE(source);
  constexpr int64_t kScreen = 30 * 1 * 4;
  EXPECT_EQ(source->ScreenPictureBytes(), kScreen);
  EXPECT_EQ(GreenCount(Render(*source, 0)), 1);
  EXPECT_EQ(source->ScreenPictureBytes(), kScreen);
  for (int32_t n = 1; n <= 9; ++n) {
    EXPECT_EQ(GreenCount(Render(*source, n)), n + 1) << n;
    EXPECT_EQ(source->ScreenPictureBytes(), 2 * kScreen) << n;
  }
  EXPECT_EQ(GreenCount(Render(*source, 0)), 1) << "frame 0's picture drawn over";
  EXPECT_EQ(source->ScreenPictureBytes(), kScreen);
  EXPECT_EQ(GreenCount(Render(*source, 4)), 5);
}

// A tiny file naming a large screen: the key pictures beyond frame 0's stay within the budget
// whatever order the frames are asked in, the budget says so once in the log, and every frame is
// still the right picture.
TEST(GifVideoSource, KeyPicturesOfALargeScreenStayWithinTheirByteBudget) {
  qeltest::LogCapture log;
  constexpr int kWidth = 128, kHeight = 128, kFrames = 120;
  std::vector<Frame> list;
  for (int i = 0; i < kFrames; ++i) list.push_back({At(i, 0, Plain(1, 1, 1)), 1, 10});
  Ref<TGifVideoSource> source = Open(Animation(kWidth, kHeight, list, 0));
  ASSERT_TRUE(source);
  constexpr int64_t kScreen = int64_t(kWidth) * kHeight * 4;
  source->KeyPictureBudget = 3 * kScreen + kScreen / 2;
  EXPECT_EQ(source->KeyPictureBytes(), kScreen);
  for (int32_t n : {119, 5, 64, 65, 66, 33, 101, 118, 119, 0, 77, 12}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(GreenCount(Render(*source, n)), n + 1);
    EXPECT_LE(source->KeyPictureBytes(), kScreen + source->KeyPictureBudget);
    int64_t counted = 0;
    for (const auto& f : source->Frames)
      if (f->KeyBitmap) counted += int64_t(f->KeyBitmap->Width) * f->KeyBitmap->Height * 4;
    EXPECT_EQ(counted, source->KeyPictureBytes());
  }
  EXPECT_TRUE(source->Frames[0]->KeyBitmap);
  EXPECT_EQ(log.Count(u"anim.gif: the key pictures of a 128 x 128 screen are held to "), 1);
  // A budget below one picture keeps frame 0's alone, and frames are composed from it.
  Ref<TGifVideoSource> bare = Open(Animation(kWidth, kHeight, list, 0));
  bare->KeyPictureBudget = kScreen - 1;
  EXPECT_EQ(GreenCount(Render(*bare, 95)), 96);
  EXPECT_EQ(GreenCount(Render(*bare, 96)), 97);
  EXPECT_EQ(GreenCount(Render(*bare, 30)), 31);
  EXPECT_EQ(bare->KeyPictureBytes(), kScreen);
}

// Frame 5 has no pixels: the scan passes over it, drawing it or anything built over it fails
// without raising on the caller's thread, and the last good picture stays.
TEST(GifVideoSource, FrameThatCannotBeReadAgainFailsTheRender) {
  Ref<TGifVideoSource> source = Open(Counter(12, 5));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Frames.size(), 12u);
  EXPECT_EQ(GreenCount(Render(*source, 4)), 5);
  EXPECT_TRUE(Render(*source, 10).empty());
  EXPECT_TRUE(Render(*source, 5).empty());
  EXPECT_EQ(source->CanvasIndex, 4);
}

// An animation as an encoder writes it (frames as changed sub-rectangles over transparency): every
// frame, asked for in any order, is the frame FFmpeg's own GIF decoder composes.
TEST(GifVideoSource, EncodedAnimationMatchesFFmpegsFramesInAnyOrder) {
  const std::string dir = qeltest::ReviewFolder("gif-source");
  qeltest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=10:d=2 -filter_complex "
               "'split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse' " + dir + "anim.gif");
  qeltest::Run("ffmpeg -nostdin -v error -y -i " + dir + "anim.gif -f rawvideo -pix_fmt bgra " + dir + "frames.bgra");
  const std::string theirs = FileBytesAt(dir + "frames.bgra");
  constexpr size_t kFrameBytes = 64 * 48 * 4;
  ASSERT_EQ(theirs.size(), 20 * kFrameBytes);
  Ref<TGifVideoSource> source = Open(FileBytesAt(dir + "anim.gif"));
  ASSERT_TRUE(source);
  ASSERT_EQ(source->Frames.size(), 20u);
  EXPECT_EQ(source->Params.FrameRate, 10);
  for (int32_t n : {0, 1, 2, 13, 14, 5, 19, 18, 10, 11, 3, 3, 20 + 7}) {
    SCOPED_TRACE(n);
    const std::vector<uint32_t> ours = Render(*source, n);
    ASSERT_EQ(ours.size(), 64u * 48u);
    size_t differ = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const auto* p = reinterpret_cast<const uint8_t*>(theirs.data()) + (size_t(n % 20) * kFrameBytes + i * 4);
      const uint32_t ref = p[3] ? uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0] : 0;
      differ += ours[i] != ref;
    }
    EXPECT_EQ(differ, 0u);
    if (n == 13) {
      std::string bgra;
      for (uint32_t v : ours) bgra += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
      std::ofstream(dir + "ours13.bgra", std::ios::binary) << bgra;
      qeltest::Run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s 64x48 -i " + dir + "ours13.bgra " + dir +
                   "ours13.png");
    }
  }
}

// The GIF reader's fixtures, damaged ones included: every frame asked for in a scattered order
// either draws or fails, and the source never raises.
TEST(GifVideoSource, EveryReaderFixtureDrawsOrFailsCleanly) {
  int opened = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QEL_TEST_DATA) + "/gif")) {
    if (entry.path().extension() != ".gif") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Ref<TGifVideoSource> source = Open(FileBytesAt(entry.path().string()));
    if (!source) continue;
    ++opened;
    for (int32_t n : {1, 25, 3, 0, 12, source->Params.FrameCount - 1, 7}) EXPECT_NO_THROW(Render(*source, n));
  }
  EXPECT_GT(opened, 20);
}

class CountingYUVImage : public qeltest::TTestYUVImage {
  QEL_CLASS(CountingYUVImage, qeltest::TTestYUVImage)
  using TTestYUVImage::TTestYUVImage;
  void FlushPlanes() override { ++Flushes; }
  int Flushes = 0;
};

TEST(GifVideoSource, FramesGoToTheRgbaPlaneAndAreFlushedLikeVideo) {
  Ref<TGifVideoSource> source = Open(ThreeDelays(0));
  ASSERT_TRUE(source);
  auto rgba = MakeRef<CountingYUVImage>(2, 2, 4);
  source->SeekToFrame(3);
  ASSERT_TRUE(source->RenderToYUV(*rgba));
  EXPECT_EQ(rgba->Flushes, 1);
  EXPECT_EQ(rgba->Planes[4]->Row32(1)[1], (TFColorA{0xFF, 0, 0, 0xFF}));
  // A red-first plane gets the same pixel with red and blue the other way round.
  auto redFirst = MakeRef<CountingYUVImage>(2, 2, 4);
  redFirst->Planes[4] = CreateSysBitmap(2, 2, pfA8B8G8R8);
  ASSERT_TRUE(source->RenderToYUV(*redFirst));
  EXPECT_EQ(redFirst->Planes[4]->Row32(1)[1], (TFColorA{0, 0, 0xFF, 0xFF}));
  auto planes = MakeRef<CountingYUVImage>(2, 2, 0);
  EXPECT_FALSE(source->RenderToYUV(*planes));
  EXPECT_EQ(planes->Flushes, 0);
  EXPECT_EQ(source->GetPixelFormatName(), u"PF_BGRA8");
  EXPECT_FALSE(source->IsHardwareDecoding());
}

// What the video source's factory was asked, standing in for it behind the GIF factory.
std::vector<UString> g_asked;
Ref<TFrameSource> RecordingFactory(Ref<TStream>, const UString& name, bool, bool) {
  g_asked.push_back(name);
  return nullptr;
}
bool RefusingFilter(const UString&) { return false; }

// The GIF unit's hooks in front of stand-ins installed before it, as the unit order has them.
struct GifInFrontOf {
  GifInFrontOf(TFrameSourceFactoryFunc factory, TFrameSourceFilterFunc filter) {
    GifVideoSourceDone();
    savedFactory = FrameSourceFactory;
    savedFilter = FrameSourceFilter;
    FrameSourceFactory = factory;
    FrameSourceFilter = filter;
    GifVideoSourceInit();
  }
  ~GifInFrontOf() {
    GifVideoSourceDone();
    FrameSourceFactory = savedFactory;
    FrameSourceFilter = savedFilter;
    GifVideoSourceInit();
  }
  TFrameSourceFactoryFunc savedFactory = nullptr;
  TFrameSourceFilterFunc savedFilter = nullptr;
};

TEST(FrameSourceFactory, GifNamesGoToTheGifSourceAndOthersToTheOneBefore) {
  GifInFrontOf hooks(RecordingFactory, nullptr);
  g_asked.clear();
  EXPECT_TRUE(As<TGifVideoSource>(CreateFrameSource(StreamOf(ThreeDelays(-1)), u"a/B.GIF", false, false).get()));
  EXPECT_FALSE(CreateFrameSource(StreamOf(ThreeDelays(-1)), u"clip.mp4", false, false));
  EXPECT_FALSE(CreateFrameSource(StreamOf(ThreeDelays(-1)), u"clip.gifx", false, false));
  EXPECT_EQ(g_asked, (std::vector<UString>{u"clip.mp4", u"clip.gifx"}));
  EXPECT_FALSE(CreateFrameSource(StreamOf("GIF89a but nothing else"), u"x.gif", false, false));
  EXPECT_FALSE(CreateFrameSource(StreamOf("\x89PNG\r\n\x1a\n0000000000000"), u"x.gif", false, false)) << "not a GIF";
  EXPECT_FALSE(CreateFrameSource(nullptr, u"x.gif", false, false));
  EXPECT_EQ(g_asked.size(), 2u);

  EXPECT_TRUE(FrameSourceFilter(u"x.Gif"));
  EXPECT_TRUE(FrameSourceFilter(u"x.mp4")) << "no filter before: every name";
  {
    GifInFrontOf refusing(RecordingFactory, RefusingFilter);
    EXPECT_TRUE(FrameSourceFilter(u"x.gif"));
    EXPECT_FALSE(FrameSourceFilter(u"x.mp4"));
    EXPECT_FALSE(CreateFrameSource(StreamOf(ThreeDelays(-1)), u"clip.mp4", false, false));
    EXPECT_EQ(g_asked.size(), 2u) << "refused before any factory";
  }
  qeltest::ScopedHook<TFrameSourceFactoryFunc> none(FrameSourceFactory, nullptr);
  EXPECT_FALSE(CreateFrameSource(StreamOf(ThreeDelays(-1)), u"a.gif", false, false));
}

}  // namespace
}  // namespace qel
