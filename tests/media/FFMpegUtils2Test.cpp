#include "media/FFMpegUtils2.h"

#include <gtest/gtest.h>

#include "media/FFMpegDll2.h"
#include "media/zuFFLoad.h"

namespace qel {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(PixelFormatHasAlpha(c.Format), c.Alpha) << c.Format;
}

TEST(FFMpegPixelFormats, FrameOfAnotherSizeIsNotCopied) {
  ASSERT_TRUE(InitFFMpeg());
  AVFrame* frame = FF.av_frame_alloc();
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = 4;
  frame->height = 2;
  Ref<TSysBitmap> bitmap = CreateSysBitmap(3, 2, pfA8R8G8B8);
  EXPECT_FALSE(FrameToBitmap(bitmap.get(), frame));
  EXPECT_FALSE(FrameToBitmap(nullptr, frame));
  EXPECT_FALSE(FrameToBitmap(bitmap.get(), nullptr));
  FF.av_frame_free(&frame);
}

}  // namespace
}  // namespace qel
