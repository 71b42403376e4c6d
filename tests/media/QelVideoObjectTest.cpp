#include "media/QelVideoObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/BoundedJoin.h"
#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "foundation/ThreadTestSupport.h"
#include "media/VideoTestFakes.h"
#include "imaging/kvColorProfile.h"
#include "package/kvImageCache.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/kvQelSource.h"
#include "slides/kvSlideProducer.h"

namespace qel {
namespace {

using qeltest::TFrameNumberImage;
using qeltest::TNumberSource;

// The show's files: any name opens (as a few bytes) but one holding "missing".
class TTestFiles : public TFileSource {
  QEL_CLASS(TTestFiles, TFileSource)
  Ref<TStream> OpenStream(const UString& name) override {
    if (name.find(u"missing") != UString::npos) return nullptr;
    return MakeRef<TStringStream>("clip");
  }
};

// Sources by name: "text" is no video; "rNNN" turns the clip, "tff" and "bff" make it
// interlaced, "alpha" gives it transparency; "short" has 50 frames, anything else 250, all at 25 frames a second, 64 x 48.
Ref<TFrameSource> NumberSources(Ref<TStream>, const UString& name, bool, bool) {
  const std::string n = UToUtf8(name);
  if (n.find("text") != std::string::npos) return nullptr;
  auto source = MakeRef<TNumberSource>(25, n.find("short") != std::string::npos ? 50 : 250, 64, 48);
  for (int r : {90, 180, 270})
    if (n.find("r" + std::to_string(r)) != std::string::npos) source->Params.Rotation = r;
  source->Params.Interlaced = n.find("ff") != std::string::npos;
  source->Params.TopFieldFirst = n.find("tff") != std::string::npos;
  source->Params.HasAlpha = n.find("alpha") != std::string::npos;
  return source;
}

// The layout the pool's images were last asked for: -1 none yet, 0 planes, 1 one RGB plane.
std::atomic<int> g_imageLayout{-1};

Ref<TYUVImage> NumberImages(T3DDrawer&, int32_t w, int32_t h, bool rgba) {
  g_imageLayout = rgba ? 1 : 0;
  return MakeRef<TFrameNumberImage>(w, h);
}

// Remembers what the object asks to be drawn.
class TRecordingDrawer : public T3DDrawer {
  QEL_CLASS(TRecordingDrawer, T3DDrawer)
  TRecordingDrawer() : T3DDrawer(nullptr) {}
  void DrawVideoFrame(TRefObject* frame, const T3DPoint& o, const TFloatPoint& p, const T3DVector& u,
                      const T3DVector& v, const TVideoDrawParams& params) override {
    Frames.push_back(As<TFrameNumberImage>(frame) ? As<TFrameNumberImage>(frame)->Painted.load() : -1);
    At = o, Origin = p, U = u, V = v, Params = params;
    Calls += "frame ";
  }
  void DrawBorder(const T3DPoint&, const T3DVector&, const T3DVector&, const TFloatPoint&, const TFloatPoint& thickness,
                  const TFloatPoint&, uint32_t colour, float, bool) override {
    BorderThickness = thickness, BorderColour = colour;
    Calls += "border ";
  }
  // Where the last frame's pixel (x, y) was drawn.
  T3DPoint Drawn(float x, float y) const {
    const float a = x - Origin.X, b = y - Origin.Y;
    return {At.X + a * U.X + b * V.X, At.Y + a * U.Y + b * V.Y, At.Z + a * U.Z + b * V.Z};
  }
  void DrawBitmap(TImage* image, const T3DPoint&, const TFloatPoint&, const T3DVector&, const T3DVector&,
                  const TBitmapDrawParams& params) override {
    Bitmaps.push_back(image);
    BitmapParams = params;
    Calls += "bitmap ";
  }
  void PrepareVideoDraw(TRefObject* frame, const TVideoDrawParams& params) override {
    Prepared.push_back(As<TFrameNumberImage>(frame));
    PreparedParams = params;
    Calls += "prepare ";
  }
  std::vector<int32_t> Frames;
  // The images whose draw was prepared, nil for one of another kind.
  std::vector<TFrameNumberImage*> Prepared;
  TVideoDrawParams PreparedParams;
  std::string Calls;
  TFloatPoint BorderThickness{};
  uint32_t BorderColour = 0;
  TBitmapDrawParams BitmapParams;
  std::vector<TImage*> Bitmaps;
  T3DPoint At{};
  TFloatPoint Origin{};
  T3DVector U{}, V{};
  TVideoDrawParams Params;
};

// Slide "S" of a show of four slides starting at 0, 3000, 6000 and 9000 ms, loaded as the
// 0-based slide index given, with a "Tracks" section of clips.
class VideoObjectThreaded : public testing::Test {
 protected:
  TQelSlide* Build(const std::string& objects, int32_t index = 0, const std::string& tracks = "") {
    slide.reset();
    doc = qeltest::ParseIni("[Main]\n[Times]\nopt_slidescount=4\nopt_synchpos1=3000\nopt_synchpos2=6000\n"
                            "opt_synchpos3=9000\nopt_synchpos4=12000\n[Tracks]\n" + tracks +
                            "[S]\nobject Container: Root\n" + objects + "end\n");
    slide = MakeRef<TQelSlide>(host.get(), index + 1, nullptr);
    slide->SetSize(1920, 1080);
    slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
                TIniList::FindSection(doc.get(), u"Times"), index, 0, 0, false);
    slide->UpdateAll(slide->BeginTime, true);
    return slide.get();
  }
  TQelVideo* Video(int32_t i = 0) { return As<TQelVideo>(slide->GetChild(i)); }
  // The loader's producer over a two-slide show of the clip and the slide sections given.
  Ref<TSlideProducer> Producer(const std::string& clip, const std::string& slides) {
    doc = qeltest::ParseIni("[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=6000\n[Tracks]\n" + clip +
                            slides);
    auto producer = MakeRef<TSlideProducer>(MakeRef<TQelSource>(accessor.get(), doc.get()), nullptr, nullptr);
    producer->CurrentTiming = MakeRef<TTiming>();
    return producer;
  }
  static std::string Block(const std::string& keys, const std::string& name = "v") {
    return "  object " + name + ": Video\n" + keys + "  end\n";
  }
  // Polls the readiness at slide time t until it is 2.
  bool BecomesReady(double t) {
    return test::BecomesTrueWithin(5000, [&] { return slide->GetReadiness(drawer.get(), t) == 2; });
  }
  // One display frame at slide time t; the frame number drawn, -1 for none.
  int32_t DrawAt(double t) {
    slide->UpdateAll(slide->BeginTime + t, true);
    const size_t before = drawer->Frames.size();
    Video()->Draw(drawer.get());
    Video()->DrawDone();
    return drawer->Frames.size() > before ? drawer->Frames.back() : -1;
  }

  qeltest::ScopedHook<TFrameSourceFactoryFunc> factory{FrameSourceFactory, &NumberSources};
  qeltest::ScopedHook<TFrameSourceFilterFunc> filter{FrameSourceFilter, nullptr};
  qeltest::ScopedHook<TVideoImageMaker> images{VideoImageMaker, &NumberImages};
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(MakeRef<TTestFiles>().get());
  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      accessor.get(), u"", [] { return TPoint{1920, 1080}; },
      [this](UStringView name) { return TIniList::FindSection(doc.get(), name); }, nullptr);
  Ref<TRecordingDrawer> drawer = MakeRef<TRecordingDrawer>();
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
};

TEST_F(VideoObjectThreaded, SlideTimeMapsToVideoTime) {
  const struct {
    std::string keys;
    double t, video;
  } cases[] = {
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\n", 0, 2000},     // before the start
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\n", 1000, 2000},  // at it
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\n", 2500, 3500},
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\n", 4000, 5000},  // at the end
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\n", 9000, 5000},  // after it
      // Twice the speed: two video ms per slide ms, over half the time.
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\nFPSMultiplier=2\n", 1750, 3500},
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\nFPSMultiplier=2\n", 2500, 5000},
      {"StartQELTime=1000\nStartVideoTime=2000\nDuration=3000\nFPSMultiplier=2\n", 2600, 5000},
      // A speed of no use plays at 1.
      {"StartQELTime=0\nDuration=3000\nFPSMultiplier=0\n", 1000, 1000},
      {"StartQELTime=0\nDuration=3000\nFPSMultiplier=-1\n", 1000, 1000},
      // The first key frame delays an object's own video.
      {"StartQELTime=0\nDuration=3000\n  object k: KeyPoint\n    Time=500\n  end\n", 400, 0},
      {"StartQELTime=0\nDuration=3000\n  object k: KeyPoint\n    Time=500\n  end\n", 900, 400},
      // The file's own length bounds the duration and the start.
      {"Duration=60000\n", 20000, 10000},
      {"StartVideoTime=20000\nDuration=1000\n", 500, 500},
  };
  for (const auto& c : cases) {
    Build(Block("FileName=clip.mp4\n" + c.keys));
    ASSERT_TRUE(Video()) << c.keys;
    EXPECT_DOUBLE_EQ(Video()->VideoTimeAt(c.t), c.video) << c.keys << " at " << c.t;
  }
}

// A clip of "Tracks" that starts on the slide of index 1 (show time 3000) runs on over the next:
// at a slide time of the later slide it shows the video time reached by then.
TEST_F(VideoObjectThreaded, AClipRunsOnAcrossSlides) {
  const std::string tracks =
      "object c: VideoClip\n  ClipGUID=c\n  FileName=clip.mp4\n  StartSlideIdx=1\n  StartQELTime=500\n"
      "  Duration=8000\nend\n";
  const std::string objects = Block("ClipGUID=c\nGUID=a\n", "a") + Block("ClipGUID=c\nGUID=b\n", "b");
  Build(objects, 1, tracks);
  EXPECT_DOUBLE_EQ(Video()->VideoTimeAt(0), 0);
  EXPECT_DOUBLE_EQ(Video()->VideoTimeAt(2500), 2000);
  // Both objects share one wrapper, one extractor and one clip.
  ASSERT_TRUE(Video(0)->Clip);
  EXPECT_EQ(Video(0)->Wrapper, Video(1)->Wrapper);
  EXPECT_EQ(Video(0)->Clip, Video(1)->Clip);
  EXPECT_EQ(Video(0)->Wrapper->ClipName, u"c");
  Build(objects, 2, tracks);
  EXPECT_DOUBLE_EQ(Video()->VideoTimeAt(0), 2500);
  EXPECT_DOUBLE_EQ(Video()->VideoTimeAt(1000), 3500);
  EXPECT_DOUBLE_EQ(Video()->VideoTimeAt(9000), 8000);
  // The last object to go takes the wrapper out of the host.
  const UString key = Video()->Wrapper->Name;
  EXPECT_TRUE(host->FindExtractor(key));
  slide.reset();
  EXPECT_FALSE(host->FindExtractor(key));
  // A clip the tracks do not define is ignored: the object's own keys hold.
  Build(Block("ClipGUID=none\nFileName=clip.mp4\nStartQELTime=100\nDuration=500\n"), 2, tracks);
  EXPECT_FALSE(Video()->Clip);
  EXPECT_TRUE(Video()->ClipGUID.empty());
  EXPECT_DOUBLE_EQ(Video()->VideoTimeAt(300), 200);
}

// Slides as the producer makes them, numbered by pass (the two slides of the first pass are
// both number 0): each slide's objects showing one clip share a wrapper, a clip and a decoder of
// that slide's own, so building the next slide reloads nothing the shown one draws and moves
// none of its decoder's requests.
TEST_F(VideoObjectThreaded, EachProducedSlideHasItsOwnClipAndDecoder) {
  const std::string clip = "object c: VideoClip\n  ClipGUID=c\n  FileName=clip.mp4\n  Duration=6000\nend\n";
  auto producer = Producer(clip, "[Slide1]\nobject Container: Root\n" + Block("ClipGUID=c\nGUID=a\n", "a") +
                                     Block("ClipGUID=c\nGUID=b\n", "b") + "end\n[Slide2]\nobject Container: Root\n" +
                                     Block("ClipGUID=c\nGUID=a\n", "a") + "end\n");
  Ref<TDrawContainer> first = producer->ProduceSlide(0);
  ASSERT_TRUE(first->Slide);
  TQelSlide& shown = *first->Slide;
  auto* a = As<TQelVideo>(shown.GetChild(0));
  auto* b = As<TQelVideo>(shown.GetChild(1));
  ASSERT_TRUE(a && b && a->Clip && a->Wrapper->Extractor);
  EXPECT_EQ(a->Wrapper, b->Wrapper);
  EXPECT_EQ(a->Clip, b->Clip);
  // The shown slide asks for its frame at 1 s and gets it.
  shown.UpdateAll(shown.BeginTime + 1000, true);
  ASSERT_TRUE(test::BecomesTrueWithin(5000, [&] { return shown.GetReadiness(drawer.get(), 1000) == 2; }));
  const double startBefore = a->Clip->StartVideoTime;
  // The loader builds the next slide, of the same number, and asks for its first frame.
  Ref<TDrawContainer> second = producer->ProduceSlide(1);
  ASSERT_TRUE(second->Slide);
  EXPECT_EQ(second->Slide->SlideNumber, shown.SlideNumber);
  auto* next = As<TQelVideo>(second->Slide->GetChild(0));
  ASSERT_TRUE(next && next->Clip);
  EXPECT_NE(next->Wrapper, a->Wrapper);
  EXPECT_NE(next->Clip, a->Clip);
  EXPECT_NE(next->Wrapper->Extractor, a->Wrapper->Extractor);
  EXPECT_EQ(a->Wrapper->Clips, std::vector<TVideoClip2*>{a->Clip.get()});
  second->Slide->UpdateAll(second->Slide->BeginTime, true);
  second->Slide->GetReadiness(drawer.get(), 0);
  EXPECT_NE(a->Wrapper->Extractor->RequestedFrame(), next->Wrapper->Extractor->FrameAt(next->VideoTimeNow()));
  EXPECT_EQ(a->Clip->StartVideoTime, startBefore);
  // The shown slide still draws its own frame.
  shown.UpdateAll(shown.BeginTime + 1000, true);
  const size_t drawn = drawer->Frames.size();
  a->Draw(drawer.get());
  a->DrawDone();
  ASSERT_GT(drawer->Frames.size(), drawn);
  EXPECT_EQ(drawer->Frames.back(), 25);
}

// The UI thread draws the shown slide while the loader's thread builds the next slides, readies
// them and lets them go: the shown clip is never written meanwhile (ThreadSanitizer sees it) and
// every frame drawn is the one of the shown slide's time.
TEST_F(VideoObjectThreaded, TheShownSlideDrawsItsOwnFramesWhileTheLoaderBuildsTheNext) {
  const std::string clip = "object c: VideoClip\n  ClipGUID=c\n  FileName=clip.mp4\n  Duration=9000\nend\n";
  auto producer = Producer(clip, "[Slide1]\nobject Container: Root\n" + Block("ClipGUID=c\nGUID=a\n", "a") +
                                     "end\n[Slide2]\nobject Container: Root\n" + Block("ClipGUID=c\nGUID=a\n", "a") +
                                     "end\n");
  Ref<TDrawContainer> first = producer->ProduceSlide(0);
  ASSERT_TRUE(first->Slide);
  TQelSlide& shown = *first->Slide;
  auto* a = As<TQelVideo>(shown.GetChild(0));
  ASSERT_TRUE(a);
  std::atomic<bool> done{false};
  TestThreads loader;
  loader.Start([&] {
    auto own = MakeRef<TRecordingDrawer>();
    for (int i = 0; i < 20; ++i) {
      Ref<TDrawContainer> next = producer->ProduceSlide(1 + 2 * (i % 2));
      if (!next->Slide) continue;
      next->Slide->UpdateAll(next->Slide->BeginTime, true);
      next->Slide->GetReadiness(own.get(), 0);
    }
    done = true;
  });
  int draws = 0;
  while (!done || draws == 0) {
    const double t = 1000 + 40 * (draws % 20);
    shown.UpdateAll(shown.BeginTime + t, true);
    if (!test::BecomesTrueWithin(5000, [&] { return shown.GetReadiness(drawer.get(), t) == 2; })) break;
    const size_t before = drawer->Frames.size();
    a->Draw(drawer.get());
    a->DrawDone();
    ASSERT_GT(drawer->Frames.size(), before);
    EXPECT_EQ(drawer->Frames.back(), 25 + draws % 20) << draws;
    ++draws;
  }
  EXPECT_TRUE(loader.WaitAll(60000));
}

TEST_F(VideoObjectThreaded, APlacardStandsInForAVideoThatCannotPlay) {
  const struct {
    const char* file;
    bool loadError;
  } cases[] = {{"folder/missing.mp4", false}, {"folder/text.txt", true}};
  for (const auto& c : cases) {
    Build(Block(std::string("FileName=") + c.file + "\nDuration=1000\n"));
    TQelVideo* v = Video();
    ASSERT_TRUE(v->ErrorImage) << c.file;
    EXPECT_EQ(v->Wrapper->Kind, c.loadError ? vk_NotAVideo : vk_NotFound);
    const TPoint size = v->ErrorImage->Params.Size;
    EXPECT_EQ(v->Size.X, size.X);
    EXPECT_EQ(v->Size.Y, size.Y);
    const Ref<TImage> expected = CreatePlaceholderImage(Utf8ToU(c.file), c.loadError, true);
    EXPECT_EQ(size.X, expected->Params.Size.X);
    drawer->Bitmaps.clear();
    EXPECT_EQ(DrawAt(500), -1);
    ASSERT_EQ(drawer->Bitmaps.size(), 1u);
    EXPECT_EQ(drawer->Bitmaps[0], v->ErrorImage.get());
    // It has no length to wait for.
    EXPECT_EQ(v->GetReadiness(drawer.get(), 500), 2);
  }
  // A video of no duration draws nothing and never holds the slide up, nor does one under 10 ms.
  Build(Block("FileName=clip.mp4\nDuration=5\n"));
  EXPECT_EQ(slide->GetReadiness(drawer.get(), 0), 2);
  Build(Block("FileName=clip.mp4\nDuration=0\n"));
  drawer->Bitmaps.clear();
  EXPECT_EQ(DrawAt(0), -1);
  EXPECT_TRUE(drawer->Bitmaps.empty());
  EXPECT_EQ(slide->GetReadiness(drawer.get(), 0), 2);
}

TEST_F(VideoObjectThreaded, ReadyOnceTheWantedFrameAndTheNextAreDecodedAndThenDrawnForTheTime) {
  Build(Block("FileName=short.mp4\nDuration=2000\n"));
  EXPECT_EQ(slide->GetReadiness(drawer.get(), 1000), 0);
  ASSERT_TRUE(BecomesReady(1000));
  EXPECT_EQ(DrawAt(1000), 25);
  // The last frame has no next one: it alone makes the object ready.
  ASSERT_TRUE(BecomesReady(1960));
  EXPECT_EQ(DrawAt(1960), 49);
  ASSERT_TRUE(BecomesReady(2900));
  EXPECT_EQ(DrawAt(2900), 49);
  // A clip's object outside its slide's time is ready at once.
  Build(Block("ClipGUID=c\n"), 0, "object c: VideoClip\n  ClipGUID=c\n  FileName=clip.mp4\n  Duration=5000\nend\n");
  EXPECT_EQ(slide->GetReadiness(drawer.get(), -1), 2);
  EXPECT_EQ(slide->GetReadiness(drawer.get(), 3001), 2);
}

// A jump in the show, forward or back, draws the frame of the new time at once, never one the
// decoder had prepared around the old time.
TEST_F(VideoObjectThreaded, AfterAJumpTheFrameOfTheNewTimeIsDrawnNeverOneOfTheOldTime) {
  Build(Block("FileName=clip.mp4\nDuration=3000\n"));
  ASSERT_TRUE(BecomesReady(1000));
  ASSERT_EQ(DrawAt(1000), 25);
  const struct {
    double t;
    int32_t frame;
  } jumps[] = {{2800, 70}, {200, 5}, {1520, 38}, {600, 15}};
  for (const auto& j : jumps) EXPECT_EQ(DrawAt(j.t), j.frame) << j.t;
}

TEST_F(VideoObjectThreaded, FieldModesFollowTheTypeAndTheClip) {
  const struct {
    const char* file;
    const char* type;
    int first, second;
  } cases[] = {
      {"clip.mp4", "Auto", 0, 0},     {"tff.mpg", "Auto", 1, 2},     {"bff.mpg", "Auto", 2, 1},
      {"tff.mpg", "Wave", 0, 0},      {"clip.mp4", "BobEven", 1, 2}, {"clip.mp4", "bobodd", 2, 1},
      {"tff.mpg", "nonsense", 1, 2},
  };
  for (const auto& c : cases) {
    Build(Block(std::string("FileName=") + c.file + "\nDeinterlaceType=" + c.type + "\nDuration=5000\n"));
    EXPECT_EQ(Video()->FieldMode(true), c.first) << c.file << " " << c.type;
    EXPECT_EQ(Video()->FieldMode(false), c.second) << c.file << " " << c.type;
  }
  // Drawn in the second half of frame 10 (400 ms), the field of the second half.
  Build(Block("FileName=tff.mpg\nDuration=5000\n"));
  ASSERT_TRUE(BecomesReady(410));
  EXPECT_EQ(DrawAt(410), 10);
  EXPECT_EQ(drawer->Params.Deinterlace, 2);
  ASSERT_TRUE(BecomesReady(390));
  EXPECT_EQ(DrawAt(390), 10);
  EXPECT_EQ(drawer->Params.Deinterlace, 1);
}

// A 64 x 48 clip turned by its rotation (clockwise): a quarter turn shows it H x H / W wide and
// turns the crop margins with it, and the frame's corners land on the corners the turn takes
// them to, the frame filling the object.
TEST_F(VideoObjectThreaded, AutoRotationLaysTheClipOutTurned) {
  const struct {
    const char* file;
    float width, height;
    TFloatRect crop;
    int topLeft, bottomRight;  // object corners: 0 top left, 1 top right, 2 bottom right, 3 bottom left
  } cases[] = {
      {"r0.mp4", 64, 48, {10, 20, 30, 40}, 0, 2},
      {"r90.mp4", 36, 48, {20, 30, 40, 10}, 1, 3},
      {"r180.mp4", 64, 48, {30, 40, 10, 20}, 2, 0},
      {"r270.mp4", 36, 48, {40, 10, 20, 30}, 3, 1},
  };
  for (const auto& c : cases) {
    Build(Block(std::string("FileName=") + c.file + "\nAutoRotate=1\nCropRect=10,20,30,40\nDuration=5000\n" +
                "  object k: KeyPoint\n    Time=0\n    Angle=30\n    CenterPos=20,-10\n  end\n"));
    TQelVideo* v = Video();
    const TFloatRect& crop = v->BorderParams.CropRect;
    EXPECT_EQ(crop.Left, c.crop.Left) << c.file;
    EXPECT_EQ(crop.Top, c.crop.Top) << c.file;
    EXPECT_EQ(crop.Right, c.crop.Right) << c.file;
    EXPECT_EQ(crop.Bottom, c.crop.Bottom) << c.file;
    EXPECT_FLOAT_EQ(v->Size.X, c.width) << c.file;
    EXPECT_FLOAT_EQ(v->Size.Y, c.height) << c.file;
    ASSERT_TRUE(BecomesReady(0));
    ASSERT_EQ(DrawAt(0), 0);
    const TFloatPoint a = v->AnchorOffset, s = v->Size;
    const T3DPoint corners[4] = {v->Transform.Point({a.X, a.Y, 0}), v->Transform.Point({a.X + s.X, a.Y, 0}),
                                 v->Transform.Point({a.X + s.X, a.Y + s.Y, 0}), v->Transform.Point({a.X, a.Y + s.Y, 0})};
    auto near = [](const T3DPoint& p, const T3DPoint& q) {
      return std::fabs(p.X - q.X) < 1e-2 && std::fabs(p.Y - q.Y) < 1e-2 && std::fabs(p.Z - q.Z) < 1e-2;
    };
    EXPECT_TRUE(near(drawer->Drawn(0, 0), corners[c.topLeft])) << c.file;
    EXPECT_TRUE(near(drawer->Drawn(64, 48), corners[c.bottomRight])) << c.file;
  }
  // Without AutoRotate the clip is laid out as stored.
  Build(Block("FileName=r90.mp4\nCropRect=10,20,30,40\nDuration=5000\n"));
  EXPECT_FLOAT_EQ(Video()->Size.X, 64);
  EXPECT_EQ(Video()->BorderParams.CropRect.Left, 10);
}

// A still picture (a print) waits for the frame of its time where a display frame takes the
// nearest one decoded and catches up later.
TEST_F(VideoObjectThreaded, AStillPictureShowsTheFrameOfItsTime) {
  Build(Block("FileName=clip.mp4\nDuration=9000\n"));
  ASSERT_TRUE(BecomesReady(0));
  ASSERT_EQ(DrawAt(0), 0);
  drawer->StillCapture = 1;
  EXPECT_EQ(DrawAt(2000), 50);
  EXPECT_EQ(DrawAt(1000), 25);
}

// The chroma key reaches the drawing as the key colour's two chroma components and its delta.
TEST_F(VideoObjectThreaded, TheChromaKeyGoesToTheDrawing) {
  const struct {
    const char* keys;
    uint8_t enabled;
    float cb, cr, delta;
  } cases[] = {{"ChromaEnable=1\nChromakey=0.1,0.25,0.75\nChromaDelta=0.125\n", 1, 0.25f, 0.75f, 0.125f},
               {"Chromakey=0.1,0.25,0.75\nChromaDelta=0.125\n", 0, 0.25f, 0.75f, 0.125f},
               {"", 0, 0, 0, 0}};
  for (const auto& c : cases) {
    Build(Block(std::string("FileName=clip.mp4\nDuration=5000\n") + c.keys));
    ASSERT_TRUE(BecomesReady(0));
    ASSERT_EQ(DrawAt(0), 0);
    EXPECT_EQ(drawer->Params.ChromaKey, c.enabled) << c.keys;
    EXPECT_EQ(drawer->Params.KeyColor.X, c.cb) << c.keys;
    EXPECT_EQ(drawer->Params.KeyColor.Y, c.cr) << c.keys;
    EXPECT_EQ(drawer->Params.KeyTolerance, c.delta) << c.keys;
  }
}

// A clip's draw is prepared once, on one of its images as they are made before its slide shows
// (the readiness asks on the drawing thread), with the params its frames are then drawn with: a
// software GPU builds the code of that draw there, and not in the clip's first frame.
TEST_F(VideoObjectThreaded, AClipsDrawIsPreparedWithItsImagesAsItsFramesAreDrawn) {
  const char* cases[] = {"FileName=clip.mp4\n", "FileName=clip.mp4\nChromaEnable=1\nChromakey=0.1,0.25,0.75\n",
                         "FileName=tff.mpg\n"};
  for (const char* keys : cases) {
    Build(Block(std::string(keys) + "Duration=5000\n"));
    drawer->Prepared.clear();
    drawer->Calls.clear();
    EXPECT_EQ(Video()->GetReadiness(drawer.get(), 0), 0) << keys;
    ASSERT_EQ(drawer->Prepared.size(), 1u) << keys;
    EXPECT_NE(drawer->Prepared[0], nullptr) << keys;
    ASSERT_TRUE(BecomesReady(0));
    ASSERT_EQ(DrawAt(0), 0);
    DrawAt(40);
    EXPECT_EQ(drawer->Calls, "prepare frame frame ") << keys;
    const TVideoDrawParams &p = drawer->PreparedParams, &d = drawer->Params;
    EXPECT_EQ(p.Opacity, d.Opacity) << keys;
    EXPECT_EQ(p.Antialiased, d.Antialiased) << keys;
    EXPECT_EQ(p.ChromaKey, d.ChromaKey) << keys;
    EXPECT_EQ(p.KeyColor.X, d.KeyColor.X) << keys;
    EXPECT_EQ(p.KeyColor.Y, d.KeyColor.Y) << keys;
    EXPECT_EQ(p.Mask.Texture1, d.Mask.Texture1) << keys;
    EXPECT_EQ(p.Crop.Left, d.Crop.Left) << keys;
    EXPECT_EQ(p.Crop.Right, d.Crop.Right) << keys;
    EXPECT_EQ(p.Crop.Bottom, d.Crop.Bottom) << keys;
  }
  // Interlaced, the first field's shader.
  EXPECT_EQ(drawer->PreparedParams.Deinterlace, 1);
  // The engine's walk of a slide that joins its slides reaches the clip, once.
  Build(Block("FileName=clip.mp4\nDuration=5000\n"));
  drawer->Prepared.clear();
  slide->PrepareDrawing(drawer.get());
  slide->PrepareDrawing(drawer.get());
  Video()->GetReadiness(drawer.get(), 0);
  EXPECT_EQ(drawer->Prepared.size(), 1u);
}

// A 64 x 48 clip with a border of 10 % of its height (4.8), turned by its rotation: the border
// is drawn first, around the whole object, and the frame fills the rectangle inside it, turned,
// with its own proportions. The border turns with the picture, so it is as wide on every side.
TEST_F(VideoObjectThreaded, TheFrameFillsTheBorderTurnedWithTheClip) {
  const struct {
    const char* file;
    float width, height, border;
    int topLeft, bottomRight;  // inner corners: 0 top left, 1 top right, 2 bottom right, 3 bottom left
  } cases[] = {
      {"r0.mp4", 73.6f, 57.6f, 4.8f, 0, 2},
      {"r90.mp4", 57.6f * 57.6f / 73.6f, 57.6f, 4.8f * 57.6f / 73.6f, 1, 3},
      {"r180.mp4", 73.6f, 57.6f, 4.8f, 2, 0},
      {"r270.mp4", 57.6f * 57.6f / 73.6f, 57.6f, 4.8f * 57.6f / 73.6f, 3, 1},
  };
  for (const auto& c : cases) {
    Build(Block(std::string("FileName=") + c.file + "\nAutoRotate=1\nEnableBorder=1\nBorderWidth=10\n" +
                "BorderColor=#FF8000\nDuration=5000\n" +
                "  object k: KeyPoint\n    Time=0\n    Angle=30\n    CenterPos=20,-10\n  end\n"));
    TQelVideo* v = Video();
    EXPECT_NEAR(v->Size.X, c.width, 1e-3) << c.file;
    EXPECT_NEAR(v->Size.Y, c.height, 1e-3) << c.file;
    ASSERT_TRUE(BecomesReady(0));
    drawer->Calls.clear();
    ASSERT_EQ(DrawAt(0), 0);
    EXPECT_EQ(drawer->Calls, "border frame ") << c.file;
    EXPECT_NEAR(drawer->BorderThickness.X, c.border, 1e-3) << c.file;
    EXPECT_NEAR(drawer->BorderThickness.Y, c.border, 1e-3) << c.file;
    EXPECT_EQ(drawer->BorderColour & 0xFFFFFF, 0xFF8000u) << c.file;
    const TFloatPoint a{v->AnchorOffset.X + c.border, v->AnchorOffset.Y + c.border};
    const TFloatPoint s{v->Size.X - 2 * c.border, v->Size.Y - 2 * c.border};
    const T3DPoint inner[4] = {v->Transform.Point({a.X, a.Y, 0}), v->Transform.Point({a.X + s.X, a.Y, 0}),
                               v->Transform.Point({a.X + s.X, a.Y + s.Y, 0}), v->Transform.Point({a.X, a.Y + s.Y, 0})};
    auto near = [](const T3DPoint& p, const T3DPoint& q) {
      return std::fabs(p.X - q.X) < 1e-2 && std::fabs(p.Y - q.Y) < 1e-2 && std::fabs(p.Z - q.Z) < 1e-2;
    };
    EXPECT_TRUE(near(drawer->Drawn(0, 0), inner[c.topLeft])) << c.file;
    EXPECT_TRUE(near(drawer->Drawn(64, 48), inner[c.bottomRight])) << c.file;
    // The frame's own proportions: one frame pixel is as long along x as along y.
    auto length = [](const T3DVector& w) { return std::sqrt(w.X * w.X + w.Y * w.Y + w.Z * w.Z); };
    EXPECT_NEAR(length(drawer->U), length(drawer->V), 1e-4) << c.file;
  }
}

// A video casts the shadow of its rectangle, drawn before the border and the frame: the border's
// rim at the border colour's alpha, the inside in full, in the shadow colour at the shadow's
// opacity. A shadow of unchanged parameters is not made again; no shadow without the switch.
TEST_F(VideoObjectThreaded, AVideoCastsTheShadowOfItsRectangle) {
  const std::string keys = "FileName=clip.mp4\nDuration=5000\nShadowEnable=1\nShadowColor=#0000FF\nShadowOpacity=50\n";
  Build(Block(keys + "EnableBorder=1\nBorderWidth=10\nBorderColor=255,255,255,128\n"));
  TQelVideo* v = Video();
  ASSERT_TRUE(BecomesReady(0));
  drawer->Calls.clear();
  ASSERT_EQ(DrawAt(0), 0);
  ASSERT_EQ(drawer->Calls, "bitmap border frame ");
  ASSERT_TRUE(v->Shadow && v->Shadow->Image);
  EXPECT_EQ(drawer->Bitmaps.back(), v->Shadow->Image.get());
  EXPECT_TRUE(drawer->BitmapParams.UseColor);
  EXPECT_EQ(drawer->BitmapParams.Color, (TFColor{255, 0, 0}));  // blue
  EXPECT_FLOAT_EQ(drawer->BitmapParams.Opacity, 50);
  const TShadowParams& p = v->ShadowParams;
  EXPECT_FLOAT_EQ(p.Right + 2 * p.MarginX, v->Size.X);
  EXPECT_FLOAT_EQ(p.MarginX, 4.8f);
  EXPECT_EQ(p.FillAlpha, 0x80);
  EXPECT_EQ(p.GradientFrom, 255);
  EXPECT_EQ(p.GradientTo, 255);
  const TShadow* made = v->Shadow.get();
  ASSERT_EQ(DrawAt(40), 1);
  EXPECT_EQ(v->Shadow.get(), made);

  Build(Block(keys + "ShadowEnable=0\n"));
  ASSERT_TRUE(BecomesReady(0));
  drawer->Calls.clear();
  ASSERT_EQ(DrawAt(0), 0);
  EXPECT_EQ(drawer->Calls, "frame ");
  EXPECT_FALSE(Video()->Shadow);
}

// The colour table of the video's pictures: the host's profile's lattice, the identity while
// colour management is off; a clip with transparency has a slot of its own.
TEST_F(VideoObjectThreaded, TheColourLookupIsTheLatticeOfTheHostsProfile) {
  qeltest::ScopedHook<std::atomic<bool>> managedOn(ColorManagementDisabled, false);
  Build(Block("FileName=clip.mp4\nDuration=5000\n"));
  Ref<TSysBitmap> identity = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  FillLattice32(*identity);
  auto sameRows = [](TSysBitmap* a, TSysBitmap* b) {
    for (int32_t y = 0; y < 1024; ++y)
      if (std::memcmp(a->Row32(y), b->Row32(y), 32 * 4) != 0) return false;
    return true;
  };
  host->OutputProfile = Ref<TColorProfile>::Share(AdobeRGBProfile());
  TSysBitmap* managed = Video()->GetColorLookup();
  ASSERT_TRUE(managed);
  EXPECT_FALSE(sameRows(managed, identity.get()));
  Ref<TSysBitmap> adobe = GetOutputColorLattice(false, AdobeRGBProfile());
  EXPECT_TRUE(sameRows(managed, adobe.get()));
  {
    qeltest::ScopedHook<std::atomic<bool>> off(ColorManagementDisabled, true);
    Build(Block("FileName=clip.mp4\nDuration=5000\n"));
    EXPECT_TRUE(sameRows(Video()->GetColorLookup(), identity.get()));
  }
  Build(Block("FileName=alpha.mov\nDuration=5000\n"));
  EXPECT_EQ(Video()->GetColorLookup(), GetOutputColorLattice(true, AdobeRGBProfile()).get());
  host->OutputProfile.reset();
}

// Where the drawer turns video into RGB on the CPU (a software GPU), a clip's images are of one
// RGB plane, unless its drawing reads the YUV planes: a chroma key, or fields of an interlaced
// clip. A clip with transparency has one everywhere.
TEST_F(VideoObjectThreaded, ASoftwareGpuGetsRgbImagesUnlessTheDrawingReadsThePlanes) {
  const struct {
    const char* keys;
    int8_t cpu;
    int layout;
  } cases[] = {{"FileName=clip.mp4\n", 1, 1},
               {"FileName=clip.mp4\n", 0, 0},
               {"FileName=clip.mp4\nChromaEnable=1\n", 1, 0},
               {"FileName=tff.mpg\n", 1, 0},
               {"FileName=tff.mpg\nDeinterlaceType=Wave\n", 1, 1},
               {"FileName=alpha.mov\n", 0, 1}};
  for (const auto& c : cases) {
    drawer->VideoOnCpu = c.cpu;
    g_imageLayout = -1;
    Build(Block(std::string(c.keys) + "Duration=5000\n"));
    Video()->GetReadiness(drawer.get(), 0);
    EXPECT_EQ(g_imageLayout.load(), c.layout) << c.keys << " on the CPU: " << int(c.cpu);
  }
}

// The text macros' look-ups of numbered media find a numbered video with its file and frame size.
TEST_F(VideoObjectThreaded, NumberedVideosAreMainPictures) {
  Build(Block("FileName=clip.mp4\nDuration=500\n", "plain") +
        Block("FileName=folder/short.mp4\nImageIndex=3\nDuration=500\n", "numbered"));
  UString name;
  TPoint size{0, 0};
  EXPECT_EQ(FindMainImage(slide.get(), 3, name, size), Video(1));
  EXPECT_EQ(name, u"folder/short.mp4");
  EXPECT_EQ(size.X * 10000 + size.Y, 64 * 10000 + 48);
  EXPECT_EQ(FindMainImage(slide.get(), 4, name, size), nullptr);
  name.clear();
  EXPECT_EQ(FindFirstMainImage(slide.get(), name, size), Video(1));
  EXPECT_EQ(name, u"folder/short.mp4");
}

}  // namespace
}  // namespace qel
