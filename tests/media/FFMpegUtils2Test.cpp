#include "media/FFMpegUtils2.h"

#include <gtest/gtest.h>

#include "media/FFMpegDll2.h"
#include "media/FFMpegTestSupport.h"
#include "media/zuFFLoad.h"

namespace qel {
namespace {

using qeltest::TestFrame;
using qeltest::TTestYUVImage;

// The answer comes from the loaded library's description of each format, whose numbering moves
// between FFmpeg versions: the formats are named here through the headers the library matches.
TEST(FFMpegPixelFormats, AlphaComesFromTheFormatDescription) {
  ASSERT_TRUE(InitFFMpeg());
  const struct {
    int32_t Format;
    bool Alpha;
  } cases[] = {
      {AV_PIX_FMT_RGBA, true},       {AV_PIX_FMT_ARGB, true},       {AV_PIX_FMT_BGRA, true},
      {AV_PIX_FMT_YUVA420P, true},   {AV_PIX_FMT_GBRAP, true},      {AV_PIX_FMT_YA8, true},
      {AV_PIX_FMT_RGBA64LE, true},   {AV_PIX_FMT_YUVA444P16LE, true}, {AV_PIX_FMT_YUV420P, false},
      {AV_PIX_FMT_RGB24, false},     {AV_PIX_FMT_NV12, false},      {AV_PIX_FMT_GRAY8, false},
      {AV_PIX_FMT_RGB0, false},      {AV_PIX_FMT_P010LE, false},    {AV_PIX_FMT_NONE, false},
      {100000, false}, {-7, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasAlphaFormat(c.Format), c.Alpha) << c.Format;
}

TEST(FFMpegPixelFormats, FrameOfAnotherSizeIsNotCopied) {
  ASSERT_TRUE(InitFFMpeg());
  AVFrame* frame = FF.av_frame_alloc();
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = 4;
  frame->height = 2;
  Ref<TSysBitmap> bitmap = CreateSysBitmap(3, 2, pfA8R8G8B8);
  Ref<TFFVideoFormatConvertor> convertor;
  EXPECT_FALSE(FrameToBitmap32(bitmap.get(), frame, frame->format, convertor));
  EXPECT_FALSE(FrameToBitmap32(nullptr, frame, frame->format, convertor));
  EXPECT_FALSE(FrameToBitmap32(bitmap.get(), nullptr, frame->format, convertor));
  FF.av_frame_free(&frame);
}

// Every hand-copied layout into 8- and 16-bit planes of an odd-sized picture (7 x 3): the top
// sample value lands scaled for the plane's depth, and the chroma planes keep their last column
// and row.
TEST(FFMpegFrameConversion, PlanesOfEveryCopiedLayout) {
  ASSERT_TRUE(InitFFMpeg());
  const struct {
    int32_t Format;
    int32_t Bits;
    uint16_t Luma, Chroma;        // what the frame holds: Y everywhere, U and V at the last chroma sample
    uint16_t WantLuma, WantChroma;  // what the planes get
  } cases[] = {
      {AV_PIX_FMT_YUV420P, 8, 200, 90, 200, 90},
      {AV_PIX_FMT_YUVJ420P, 8, 201, 91, 201, 91},
      {AV_PIX_FMT_NV12, 8, 202, 92, 202, 92},
      {AV_PIX_FMT_YUV420P10LE, 8, 1023, 400, 255, 100},
      {AV_PIX_FMT_YUV420P10LE, 16, 1023, 400, 65472, 25600},
      {AV_PIX_FMT_P010LE, 8, 0xFFC0, 0x6400, 0xFF, 0x64},
      {AV_PIX_FMT_P010LE, 16, 0xFFC0, 0x6400, 0xFFC0, 0x6400},
      {AV_PIX_FMT_YUV420P, 16, 200, 90, 200 << 8, 90 << 8},  // through libswscale, at 10 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Format << " into " << c.Bits << " bits");
    TestFrame f(c.Format, 7, 3);
    const bool wide = c.Format == AV_PIX_FMT_YUV420P10LE || c.Format == AV_PIX_FMT_P010LE;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) wide ? f.Set16(0, x, y, c.Luma) : void(f.Row(0, y)[x] = uint8_t(c.Luma));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        if (c.Format == AV_PIX_FMT_NV12) {
          f.Row(1, y)[2 * x] = uint8_t(c.Chroma);
          f.Row(1, y)[2 * x + 1] = uint8_t(c.Chroma + 1);
        } else if (c.Format == AV_PIX_FMT_P010LE) {
          f.Set16(1, 2 * x, y, c.Chroma);
          f.Set16(1, 2 * x + 1, y, c.Chroma);
        } else {
          for (int p = 1; p <= 2; ++p) wide ? f.Set16(p, x, y, c.Chroma) : void(f.Row(p, y)[x] = uint8_t(c.Chroma));
        }
      }
    Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(7, 3, 0, c.Bits);
    Ref<TFFVideoFormatConvertor> convertor;
    ASSERT_TRUE(FrameToYUVImagePlanes(*image, f.Frame, c.Format, convertor));
    EXPECT_EQ(image->Unlocks, 3);
    auto sample = [&](int plane, int x, int y) -> int {
      TSysBitmap& b = *image->Planes[plane];
      return c.Bits == 16 ? b.Row16(y)[x] : b.Row8(y)[x];
    };
    // libswscale rounds when it widens 8 bits to 10.
    const int tolerance = c.Bits == 16 && !wide ? 1 << 7 : 0;
    EXPECT_NEAR(sample(0, 6, 2), c.WantLuma, tolerance);
    EXPECT_NEAR(sample(1, 3, 1), c.WantChroma, tolerance);
    EXPECT_NEAR(sample(2, 3, 1), c.WantChroma + (c.Format == AV_PIX_FMT_NV12 ? 1 : 0), tolerance);
  }
}

// Formats without a copier of their own reach 8-bit planes through libswscale: 4:2:2 becomes
// 4:2:0 with the colours kept.
TEST(FFMpegFrameConversion, OtherLayoutsGoThroughSwscale) {
  ASSERT_TRUE(InitFFMpeg());
  TestFrame f(AV_PIX_FMT_YUV422P, 8, 4);
  for (int y = 0; y < 4; ++y) {
    std::memset(f.Row(0, y), 100, 8);
    std::memset(f.Row(1, y), 50, 4);
    std::memset(f.Row(2, y), 200, 4);
  }
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(8, 4, 0);
  Ref<TFFVideoFormatConvertor> convertor;
  ASSERT_TRUE(FrameToYUVImagePlanes(*image, f.Frame, AV_PIX_FMT_YUV422P, convertor));
  ASSERT_TRUE(convertor);
  EXPECT_EQ(convertor->DstFormat, AV_PIX_FMT_YUV420P);
  for (auto [plane, want] : {std::pair{0, 100}, {1, 50}, {2, 200}})
    for (int y = 0; y < image->Planes[plane]->Height; ++y)
      for (int x = 0; x < image->Planes[plane]->Width; ++x) EXPECT_NEAR(image->Planes[plane]->Row8(y)[x], want, 1);
  // The context is kept for the next frame of the same format and size.
  SwsContext* context = convertor->ScaleContext;
  ASSERT_TRUE(FrameToYUVImagePlanes(*image, f.Frame, AV_PIX_FMT_YUV422P, convertor));
  EXPECT_EQ(convertor->ScaleContext, context);
}

// The grey layout: each luma as its studio-range 5-6-5 grey, whatever the source's depth.
TEST(FFMpegFrameConversion, GreyLayoutTakesTheLumaLevels) {
  ASSERT_TRUE(InitFFMpeg());
  EXPECT_EQ(GrayLevels()[0], 0x1082);
  EXPECT_EQ(GrayLevels()[128], 0x7BEF);
  EXPECT_EQ(GrayLevels()[255], 0xEF5D);
  for (int32_t format : {int32_t(AV_PIX_FMT_YUV420P), int32_t(AV_PIX_FMT_YUV420P10LE), int32_t(AV_PIX_FMT_YUV444P)}) {
    SCOPED_TRACE(format);
    TestFrame f(format, 3, 2);
    for (int x = 0; x < 3; ++x) {
      if (format == AV_PIX_FMT_YUV420P10LE) f.Set16(0, x, 1, uint16_t(1020));
      else f.Row(0, 1)[x] = 255;
    }
    Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(3, 2, 3);
    Ref<TFFVideoFormatConvertor> convertor;
    ASSERT_TRUE(FrameToYUVImagePlanes(*image, f.Frame, format, convertor));
    EXPECT_EQ(image->Planes[3]->Row16(0)[0], 0x1082);
    EXPECT_EQ(image->Planes[3]->Row16(1)[2], 0xEF5D);
  }
}

// The RGBA plane holds B, G, R, A bytes whatever order the frame has, or R, G, B, A where its
// pixel format is red first; formats with alpha that go through libswscale keep it.
TEST(FFMpegFrameConversion, RgbaPlaneFromEveryByteOrder) {
  ASSERT_TRUE(InitFFMpeg());
  // Red 10, green 20, blue 30, alpha 40 in each order.
  const struct {
    int32_t Format;
    uint8_t Bytes[4];
  } packed[] = {{AV_PIX_FMT_ARGB, {40, 10, 20, 30}},
                {AV_PIX_FMT_RGBA, {10, 20, 30, 40}},
                {AV_PIX_FMT_BGRA, {30, 20, 10, 40}},
                {AV_PIX_FMT_ABGR, {40, 30, 20, 10}}};
  for (const bool redFirst : {false, true})
    for (const auto& c : packed) {
      SCOPED_TRACE(testing::Message() << c.Format << (redFirst ? " red first" : " blue first"));
      TestFrame f(c.Format, 3, 2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) std::memcpy(f.Row(0, y) + 4 * x, c.Bytes, 4);
      Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(3, 2, 4);
      if (redFirst) image->Planes[4] = CreateSysBitmap(3, 2, pfA8B8G8R8);
      Ref<TFFVideoFormatConvertor> convertor;
      ASSERT_TRUE(FrameToYUVImageRGBA(*image, f.Frame, c.Format, convertor));
      const uint8_t* p = image->Planes[4]->Row8(1) + 8;
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                redFirst ? (std::vector<int>{10, 20, 30, 40}) : (std::vector<int>{30, 20, 10, 40}));
      EXPECT_TRUE(IsRGBAFormat(c.Format));
    }
  // A frame turned into RGB by libswscale, in either order: a strong red (Y 81, U 90, V 240).
  for (const bool redFirst : {false, true}) {
    SCOPED_TRACE(redFirst ? "red first" : "blue first");
    TestFrame f(AV_PIX_FMT_YUV420P, 4, 2);
    for (int y = 0; y < 2; ++y) {
      std::memset(f.Row(0, y), 81, 4);
      if (y == 0) std::memset(f.Row(1, 0), 90, 2), std::memset(f.Row(2, 0), 240, 2);
    }
    Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(4, 2, 4);
    if (redFirst) image->Planes[4] = CreateSysBitmap(4, 2, pfA8B8G8R8);
    Ref<TFFVideoFormatConvertor> convertor;
    ASSERT_TRUE(FrameToYUVImageRGBA(*image, f.Frame, AV_PIX_FMT_YUV420P, convertor));
    const uint8_t* p = image->Planes[4]->Row8(1) + 4;
    const int red = p[redFirst ? 0 : 2], blue = p[redFirst ? 2 : 0];
    EXPECT_GT(red, 200);
    EXPECT_LT(blue, 40);
  }
  // YUVA 4:2:0 and 10-bit YUVA 4:4:4: the alpha plane arrives in the A bytes.
  for (int32_t format : {int32_t(AV_PIX_FMT_YUVA420P), int32_t(AV_PIX_FMT_YUVA444P10LE)}) {
    SCOPED_TRACE(format);
    TestFrame f(format, 4, 2);
    const bool wide = format == AV_PIX_FMT_YUVA444P10LE;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) wide ? f.Set16(3, x, y, 256) : void(f.Row(3, y)[x] = 64);
    EXPECT_TRUE(IsRGBAFormat(format));
    Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(4, 2, 4);
    Ref<TFFVideoFormatConvertor> convertor;
    ASSERT_TRUE(FrameToYUVImageRGBA(*image, f.Frame, format, convertor));
    EXPECT_NEAR(image->Planes[4]->Row8(1)[3 * 4 + 3], 64, 1);
  }
  // An image without an RGBA plane is refused without anything written.
  TestFrame f(AV_PIX_FMT_BGRA, 3, 2);
  Ref<TTestYUVImage> planar = MakeRef<TTestYUVImage>(3, 2, 0);
  Ref<TFFVideoFormatConvertor> convertor;
  EXPECT_FALSE(FrameToYUVImageRGBA(*planar, f.Frame, AV_PIX_FMT_BGRA, convertor));
  EXPECT_EQ(planar->Unlocks, 0);
}

// A frame that says it has another size than the target is not read past its end.
TEST(FFMpegFrameConversion, FrameOfAnotherSizeIsRefused) {
  ASSERT_TRUE(InitFFMpeg());
  TestFrame f(AV_PIX_FMT_YUV420P, 4, 4);
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(8, 8, 0);
  Ref<TFFVideoFormatConvertor> convertor;
  EXPECT_FALSE(FrameToYUVImagePlanes(*image, f.Frame, AV_PIX_FMT_YUV420P, convertor));
  EXPECT_FALSE(FrameToYUVImagePlanes(*image, f.Frame, -1, convertor));
}

TEST(FFMpegFrameConversion, AspectClasses) {
  const std::pair<float, int32_t> cases[] = {{0.0f, 0}, {1.7778f, 1}, {16.0f / 9.0f, 1}, {1.3333f, 2}, {1.85f, 0}, {1.0f, 0}};
  for (auto [ratio, want] : cases) EXPECT_EQ(ClassifyAspect(ratio), want) << ratio;
}

TEST(FFMpegErrorText, NamedCodesAndTheRest) {
  const struct {
    const char16_t* Name;
    int32_t Code;
    const char16_t* Want;
  } cases[] = {
      {u"a.mp4", AVERROR_EOF, u"a.mp4: End of file"},
      {u"", 7, u"Error number 7 occurred"},
      {u"", AVERROR_INVALIDDATA, u"Invalid data found when processing input"},
      {u"b", -10060, u"b: Connection timed out"},
      {u"", AVERROR(EIO), u"I/O error"},
      {u"", -11, u"Resource temporarily unavailable / Try again"},
      // Listed twice: the first entry wins.
      {u"", -101, u"Unknown error"},
      {u"", -44, u"Unknown error"},
      {u"", -133, u"Owner died"},
  };
  for (const auto& c : cases) EXPECT_EQ(FFErrorText(c.Name, c.Code), c.Want) << c.Code;
}

}  // namespace
}  // namespace qel
