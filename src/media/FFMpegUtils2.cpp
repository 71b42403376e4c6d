#include "media/FFMpegUtils2.h"

#include <cstring>
#include <vector>

#include "media/zuFFLoad.h"

namespace qel {

bool PixelFormatHasAlpha(int32_t format) {
  if (!FF.av_pix_fmt_desc_get) return false;
  const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(AVPixelFormat(format));
  return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

bool FrameToBitmap(TSysBitmap* bitmap, const AVFrame* frame) {
  if (!bitmap || !frame || !FF.sws_getContext || frame->format < 0) return false;
  const int w = frame->width, h = frame->height;
  if (bitmap->Width != w || bitmap->Height != h || w <= 0 || h <= 0) return false;
  const int bytes = bitmap->BytesPerPixel();
  // B, G, R (and A) bytes in memory: the layouts of "R8G8B8" and "A8R8G8B8".
  AVPixelFormat target;
  if (bytes == 3) target = AV_PIX_FMT_BGR24;
  else if (bytes == 4) target = AV_PIX_FMT_BGRA;
  else return false;
  SwsContext* context = FF.sws_getContext(w, h, AVPixelFormat(frame->format), w, h, target, SWS_BICUBIC,
                                          nullptr, nullptr, nullptr);
  if (!context) return false;
  // The bitmap's rows need not lie in one block, so the picture goes through a buffer of its own.
  const size_t stride = (size_t(w) * size_t(bytes) + 63) & ~size_t(63);
  std::vector<uint8_t> buffer(stride * size_t(h));
  uint8_t* planes[4] = {buffer.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(stride), 0, 0, 0};
  const int rows = FF.sws_scale(context, frame->data, frame->linesize, 0, h, planes, strides);
  FF.sws_freeContext(context);
  if (rows != h) return false;
  for (int y = 0; y < h; ++y) std::memcpy(bitmap->Row8(y), &buffer[size_t(y) * stride], size_t(w) * size_t(bytes));
  return true;
}

}  // namespace qel
