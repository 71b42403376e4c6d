// Video frames drawn on the GPU the ways the player draws them: through the video shader with
// two colour tables, one, or none where the grade changes nothing; and turned into RGB on the CPU
// by libswscale, as on a software GPU. Pictures are left under qel-render3d to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "common/ScopedHook.h"
#include "imaging/kvColorProfile.h"
#include "media/FFMpegTestSupport.h"
#include "media/FFMpegUtils2.h"
#include "media/FFMpegVideoSource2.h"
#include "render3d/DrawerTestSupport.h"
#include "render3d/YUVImage.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/kvQelObjectFilters.h"

namespace qel {
namespace {

constexpr int kW = 48, kH = 32, kLeft = 8, kTop = 16;

class TFrameItem : public TDrawItem {
  QEL_CLASS(TFrameItem, TDrawItem)
  void Draw(T3DDrawer* d) override {
    d->Screen->Clear(0xFF000000, false);
    d->DrawVideoFrame(Frame, Origin, {0, 0}, U, V, Params);
  }
  TYUVImage* Frame = nullptr;
  TVideoDrawParams Params;
  T3DPoint Origin{float(kLeft), float(kTop), 0};
  T3DVector U{1, 0, 0}, V{0, 1, 0};
};

int Channel(uint32_t p, int shift) { return int(p >> shift & 255); }

// The largest difference of a colour channel over the frame's pixels (w by h at the frame's
// place), leaving out the corner from (skipRight, skipBelow) on.
int LargestDifference(const TDirectBitmap& a, const TDirectBitmap& b, int w = kW, int h = kH, int skipRight = kW,
                      int skipBelow = kH) {
  int most = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x >= skipRight && y >= skipBelow) continue;
      for (int s : {0, 8, 16})
        most = std::max(most, std::abs(Channel(qeltest::PixelOf(a, kLeft + x, kTop + y), s) -
                                       Channel(qeltest::PixelOf(b, kLeft + x, kTop + y), s)));
    }
  return most;
}

class VideoDraw : public qeltest::DrawerSuite {
 protected:
  void SetUp() override {
    DrawerSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(InitFFMpeg());
    frame = std::make_unique<qeltest::TestFrame>(AV_PIX_FMT_YUV420P, kW, kH);
    // A smooth 4:2:0 picture with saturated corners: luma left to right, Cb left to right, Cr top
    // to bottom.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) frame->Row(0, y)[x] = uint8_t(40 + x * 4);
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < kW / 2; ++x) {
        frame->Row(1, y)[x] = uint8_t(60 + x * 6);
        frame->Row(2, y)[x] = uint8_t(70 + y * 8);
      }
  }
  void TearDown() override {
    item.reset();
    frame.reset();
    DrawerSuite::TearDown();
  }

  // The frame as the planes the video shader converts, or as one plane of RGB.
  Ref<T3DYUV> Image(bool rgb) {
    Ref<T3DYUV> image = drawer->CreateYUVTexture(kW, kH, rgb);
    Write(*image, *frame);
    return image;
  }
  // A frame written into the image as the frame source writes it.
  void Write(T3DYUV& image, const qeltest::TestFrame& f) {
    Ref<TFFVideoFormatConvertor> convertor;
    const bool filled = image.RGBAMode ? FrameToYUVImageRGBA(image, f.Frame, AV_PIX_FMT_YUV420P, convertor)
                                       : FrameToYUVImagePlanes(image, f.Frame, AV_PIX_FMT_YUV420P, convertor);
    EXPECT_TRUE(filled);
    image.FlushPlanes();
  }
  Ref<TDirectBitmap> Draw(TYUVImage* image, const TDrawMaskInfo& mask, const std::string& png) {
    item->Frame = image;
    item->Params.Crop = {0, 0, float(kW), float(kH)};
    item->Params.Mask = mask;
    EXPECT_TRUE(drawer->DrawWithView(item.get(), view));
    auto b = MakeRef<TDirectBitmap>(size_, size_, pfA8R8G8B8);
    EXPECT_TRUE(drawer->ReadBack(b.get()));
    if (!png.empty()) qeltest::WritePng(*b, png);
    return b;
  }
  Ref<TColorGradeWrapper> Table(TSysBitmap* lattice) {
    auto table = MakeRef<TColorGradeWrapper>(nullptr);
    table->Update(screen.get(), fk_Color, lattice);
    return table;
  }

  // Made once FFmpeg is loaded.
  std::unique_ptr<qeltest::TestFrame> frame;
  Ref<TFrameItem> item = MakeRef<TFrameItem>();
};

// A grade that changes nothing is drawn without colour tables, and looks as it did through two;
// a profile's table changes the colours as the colour transform does.
TEST_F(VideoDraw, AnIdentityGradeDrawsNoTableAndAProfileTableConvertsTheColours) {
  qeltest::ScopedHook<std::atomic<bool>> managed(ColorManagementDisabled, false);
  Ref<T3DYUV> planes = Image(false);
  Ref<TSysBitmap> identity = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  FillLattice32(*identity);
  ASSERT_TRUE(IsIdentityLattice(*identity));
  Ref<TColorGradeWrapper> a = Table(identity.get()), b = Table(identity.get());
  const auto twoTables = Draw(planes.get(), {0.5f, a->Texture.get(), b->Texture.get(), 1}, "video_two_tables");
  const auto noTable = Draw(planes.get(), {}, "video_no_table");
  EXPECT_LE(LargestDifference(*twoTables, *noTable), 1);

  Ref<TSysBitmap> adobe = GetOutputColorLattice(false, AdobeRGBProfile());
  ASSERT_FALSE(IsIdentityLattice(*adobe));
  Ref<TColorGradeWrapper> c = Table(adobe.get());
  const auto managedPicture = Draw(planes.get(), {0, c->Texture.get(), c->Texture.get(), 1}, "video_adobe_table");
  // The same table twice, or mixed with itself, is one table.
  EXPECT_EQ(LargestDifference(*managedPicture, *Draw(planes.get(), {0.3f, c->Texture.get(), nullptr, 1}, "")), 0);
  Ref<TColorTransform> transform = CreateColorTransform(nullptr, AdobeRGBProfile());
  ASSERT_TRUE(transform);
  for (auto [x, y] : {std::pair{kLeft + 2, kTop + 2}, {kLeft + kW - 3, kTop + kH - 3}, {kLeft + 24, kTop + 16}}) {
    auto one = MakeRef<TDirectBitmap>(1, 1, pfA8R8G8B8);
    one->ColorARows[0][0] = noTable->ColorARows[size_t(y)][size_t(x)];
    transform->Apply(one.get());
    const uint32_t want = qeltest::PixelOf(*one, 0, 0), got = qeltest::PixelOf(*managedPicture, x, y);
    for (int s : {0, 8, 16}) EXPECT_NEAR(Channel(got, s), Channel(want, s), 3) << x << "," << y << " shift " << s;
  }
  EXPECT_GT(LargestDifference(*managedPicture, *noTable), 10);
}

// The frame turned into RGB on the CPU, as a software GPU's frames are, looks as the video
// shader's conversion of the planes does.
TEST_F(VideoDraw, TheCpuConversionMatchesTheShaders) {
  Ref<T3DYUV> planes = Image(false), rgb = Image(true);
  ASSERT_TRUE(rgb->RGBAMode);
  const auto shader = Draw(planes.get(), {}, "video_shader_conversion");
  const auto cpu = Draw(rgb.get(), {}, "video_cpu_conversion");
  // libswscale takes each chroma sample for its 2 x 2 pixels where the shader blends neighbours.
  EXPECT_LE(LargestDifference(*shader, *cpu), 6);
}

// The largest difference of a colour channel over the whole target.
int LargestDifferenceAnywhere(const TDirectBitmap& a, const TDirectBitmap& b) {
  int most = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x)
      for (int s : {0, 8, 16})
        most = std::max(most, std::abs(Channel(qeltest::PixelOf(a, x, y), s) - Channel(qeltest::PixelOf(b, x, y), s)));
  return most;
}

// The pixels of the target that are not black.
int Lit(const TDirectBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) n += (qeltest::PixelOf(b, x, y) & 0xFFFFFF) != 0;
  return n;
}

// A frame partly off the view is uploaded only where it is seen, and drawn exactly as a frame
// uploaded whole: the texels that filtering reads at the view's edges are there, and where
// more of the frame comes into view the rest goes up before it is drawn. The frame held
// before is another picture altogether, so any texel left of it shows.
TEST_F(VideoDraw, AFramePartlyOffTheViewIsUploadedWhereSeenAndDrawnExactly) {
  qeltest::TestFrame next(AV_PIX_FMT_YUV420P, kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) next.Row(0, y)[x] = uint8_t(230 - x * 3 - y * 2);
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      next.Row(1, y)[x] = uint8_t(200 - y * 5);
      next.Row(2, y)[x] = uint8_t(50 + x * 7);
    }
  const TViewSettings whole = view;
  TViewSettings letterbox = view;
  letterbox.DrawRect = {6, 10, 58, 49};
  const struct {
    const char* Name;
    T3DPoint Origin;
    float Scale;
    uint8_t Antialiased;
    const TViewSettings& View;
    bool Seen;
  } cases[] = {
      {"off_left", {-21.3f, 5.6f, 0}, 1.37f, 0, whole, true},
      {"off_right_bottom", {29.4f, 41.7f, 0}, 1.21f, 0, whole, true},
      {"off_top_antialiased", {3.3f, -30.2f, 0}, 1.5f, 1, whole, true},
      {"off_left_letterboxed", {-15.2f, 2.5f, 0}, 0.83f, 0, letterbox, true},
      {"off_the_view", {70, 2, 0}, 1, 0, whole, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<T3DYUV> moving = Image(true), reference = drawer->CreateYUVTexture(kW, kH, true);
    Write(*reference, next);
    auto drawAt = [&](T3DYUV* image, const T3DPoint& origin, float scale, const std::string& png) {
      item->Origin = origin;
      item->U = {scale, 0, 0};
      item->V = {0, scale, 0};
      item->Params.Antialiased = c.Antialiased;
      return Draw(image, {}, png);
    };
    view = c.View;
    drawAt(moving.get(), c.Origin, c.Scale, "");
    // The next frame goes up where the last draw saw the frame only.
    Write(*moving, next);
    if (c.Seen) {
      EXPECT_GT(moving->UploadedRect.Right - moving->UploadedRect.Left, 0);
      EXPECT_LT(int64_t(moving->UploadedRect.Right - moving->UploadedRect.Left) *
                    (moving->UploadedRect.Bottom - moving->UploadedRect.Top),
                int64_t(moving->PaddedWidth) * moving->PaddedHeight);
    } else {
      EXPECT_TRUE(RectIsEmpty(moving->UploadedRect));
    }
    const std::string png = std::string("video_part_") + c.Name;
    const auto part = drawAt(moving.get(), c.Origin, c.Scale, png);
    EXPECT_EQ(LargestDifferenceAnywhere(*part, *drawAt(reference.get(), c.Origin, c.Scale, "")), 0);
    EXPECT_EQ(Lit(*part) > 200, c.Seen) << Lit(*part);
    // Back in the middle of the whole view, the rest of the frame is drawn too.
    view = whole;
    const auto inView = drawAt(moving.get(), {8.5f, 12.5f, 0}, 1.1f, png + "_back");
    EXPECT_EQ(LargestDifferenceAnywhere(*inView, *drawAt(reference.get(), {8.5f, 12.5f, 0}, 1.1f, "")), 0);
  }
  view = whole;
}

// The drawer takes the CPU's way on Mesa's software renderers, by the adapter's name.
// Preparing a frame's draw (the video object does it as it makes a clip's images) draws it, but
// nothing of it shows: the screen's picture and view are as before, and an RGB frame still goes up
// whole, as before any draw.
TEST_F(VideoDraw, PreparingAFramesDrawLeavesTheScreenAsItWas) {
  for (bool rgb : {true, false}) {
    Ref<T3DYUV> image = Image(rgb);
    Ref<TDirectBitmap> before = Draw(image.get(), {}, "");
    TViewSettings shown;
    screen->GetViewSettings(shown);
    const int32_t prepared = drawer->VideoDrawsPrepared;
    TVideoDrawParams params;
    params.Crop = {0, 0, float(kW), float(kH)};
    drawer->PrepareVideoDraw(image.get(), params);
    EXPECT_EQ(drawer->VideoDrawsPrepared.load(), prepared + 1);
    TViewSettings after;
    screen->GetViewSettings(after);
    EXPECT_TRUE(after.Viewport == shown.Viewport) << rgb;
    auto b = MakeRef<TDirectBitmap>(size_, size_, pfA8R8G8B8);
    ASSERT_TRUE(drawer->ReadBack(b.get()));
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x)
        ASSERT_EQ(qeltest::PixelOf(*b, x, y), qeltest::PixelOf(*before, x, y)) << rgb << " at " << x << ", " << y;
    if (rgb) EXPECT_TRUE(image->WantedRect == (TRect{0, 0, kW, kH}));
  }
}

TEST_F(VideoDraw, SoftwareRenderersConvertOnTheCpu) {
  const struct {
    const char16_t* Adapter;
    bool Software;
  } cases[] = {{u"llvmpipe (LLVM 15.0.6, 256 bits)", true}, {u"softpipe", true}, {u"Mesa swrast", true},
               {u"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false}, {u"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
               {u"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSoftwareRenderer(c.Adapter), c.Software) << UToUtf8(c.Adapter);
  UString adapter;
  Get3DEngine()->GetAdapterDescription(adapter, u"vendor", 0);
  EXPECT_EQ(drawer->VideoOnCpu.load(), IsSoftwareRenderer(adapter) ? 1 : 0) << UToUtf8(adapter);
  // The drawer asks its screen's own device, which names the same GPU.
  ASSERT_TRUE(screen->Renderer);
  EXPECT_EQ(UToUtf8(screen->Renderer->AdapterName()), UToUtf8(adapter));
}

// Decoded frames of clips as the player opens them, into the drawer's plane images.
class DecodedFrames : public qeltest::DrawerSuite {
 protected:
  DecodedFrames() : DrawerSuite(96) {}
  void SetUp() override {
    DrawerSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(InitFFMpeg());
  }
  void TearDown() override {
    item.reset();
    DrawerSuite::TearDown();
  }
  // The image drawn 1:1 with a few texels beyond its right and bottom edges, where the edge
  // padding shows.
  Ref<TDirectBitmap> Draw(T3DYUV* image) {
    item->Frame = image;
    item->Params.Crop = {0, 0, float(image->Width + kBeyond), float(image->Height + kBeyond)};
    EXPECT_TRUE(drawer->DrawWithView(item.get(), view));
    auto b = MakeRef<TDirectBitmap>(size_, size_, pfA8R8G8B8);
    EXPECT_TRUE(drawer->ReadBack(b.get()));
    return b;
  }
  // The source's frame as it was written before frames went to the device as they are: through
  // locked planes.
  Ref<T3DYUV> CopiedFrame(TVideoSource2& source, int32_t w, int32_t h) {
    Ref<T3DYUV> image = drawer->CreateYUVTexture(w, h, false);
    TYUVPlanes planes;
    Ref<TFFVideoFormatConvertor> convertor;
    EXPECT_TRUE(LockYUVPlanes(*image, planes));
    EXPECT_TRUE(ConvertFfmpegFrame(planes, source.Video->CurrentFrame, source.Video->FrameInfo.PixelFormat, convertor));
    EXPECT_TRUE(UnlockYUVPlanes(*image, planes));
    image->FlushPlanes();
    return image;
  }
  // Renders the source's current frame into the image with no copy of ours, on a thread of its
  // own as the frame source's thread does, and checks that it draws as the frame copied through
  // locked planes does, the padding included.
  void ExpectSameAsCopied(TVideoSource2& source, T3DYUV& image) {
    const uint64_t copies = FramesCopiedToPlanes.load();
    bool rendered = false;
    std::thread([&] { rendered = source.RenderToYUV(image); }).join();
    ASSERT_TRUE(rendered);
    EXPECT_EQ(FramesCopiedToPlanes.load(), copies) << "the frame was copied into locked planes";
    const int w = image.Width, h = image.Height;
    const auto direct = Draw(&image);
    const auto copied = Draw(CopiedFrame(source, w, h).get());
    // The padding's corner is left as it is, and the pixels at the frame's own corner blend the
    // chroma corner in.
    EXPECT_EQ(LargestDifference(*direct, *copied, w + kBeyond, h + kBeyond, w - 2, h - 2), 0);
    // Not two empty pictures alike: the test pattern has colours.
    int low = 255, high = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int g = Channel(qeltest::PixelOf(*direct, kLeft + x, kTop + y), 8);
        low = std::min(low, g);
        high = std::max(high, g);
      }
    EXPECT_GT(high - low, 100);
  }

  static constexpr int kBeyond = 4;
  Ref<TFrameItem> item = MakeRef<TFrameItem>();
};

// The decoder's planes go to the device's plane textures as the decoder left them (no frame is
// copied into planes of ours) and look as the copied frames did, at sizes whose rows the decoder
// pads: a width of no multiple of 16 (chroma 35 x 23), an odd size (chroma 23 x 14), across a
// run of frames decoded forward and after a seek.
TEST_F(DecodedFrames, ReachTheDeviceWithoutACopyAndLookAsCopiedOnes) {
  const struct {
    const char* Clip;
    int32_t W, H;
  } cases[] = {{"narrow.mp4", 70, 46}, {"odd.mkv", 45, 27}, {"h264.mp4", 64, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Clip);
    Ref<TFrameSource> source = CreateFrameSource(qeltest::ClipStream(c.Clip), Utf8ToU(c.Clip), false, true);
    auto* video = As<TVideoSource2>(source.get());
    ASSERT_TRUE(video);
    ASSERT_EQ(video->Params.Width, c.W);
    ASSERT_EQ(video->Params.Height, c.H);
    ASSERT_EQ(video->Video->FrameInfo.PixelFormat, AV_PIX_FMT_YUV420P);
    Ref<T3DYUV> image = drawer->CreateYUVTexture(c.W, c.H, false);
    for (int32_t n : {0, 1, 2, 7, 3}) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(source->SeekToFrame(n));
      ExpectSameAsCopied(*video, *image);
    }
  }
}

// A stream whose pictures change size midway: a frame of the new size is refused by the image of
// the old one, nothing written, and goes whole to an image of its own size.
TEST_F(DecodedFrames, AFrameOfAnotherSizeGoesOnlyToAnImageOfItsSize) {
  Ref<TFrameSource> source = CreateFrameSource(qeltest::ClipStream("resized.h264"), u"resized.h264", false, true);
  auto* video = As<TVideoSource2>(source.get());
  ASSERT_TRUE(video);
  ASSERT_EQ(video->Video->FrameInfo.Width, 64);
  Ref<T3DYUV> before = drawer->CreateYUVTexture(64, 48, false), after = drawer->CreateYUVTexture(48, 32, false);
  ExpectSameAsCopied(*video, *before);
  const auto shown = Draw(before.get());
  int32_t n = 0;
  while (video->Video->FrameInfo.Width == 64 && source->SeekToFrame(n + 1)) ++n;
  ASSERT_EQ(video->Video->FrameInfo.Width, 48) << "frame " << n;
  const uint64_t copies = FramesCopiedToPlanes.load();
  EXPECT_FALSE(source->RenderToYUV(*before));
  EXPECT_EQ(FramesCopiedToPlanes.load(), copies);
  EXPECT_EQ(LargestDifference(*shown, *Draw(before.get()), 64, 48), 0) << "the old image was written";
  ExpectSameAsCopied(*video, *after);
}

}  // namespace
}  // namespace qel
