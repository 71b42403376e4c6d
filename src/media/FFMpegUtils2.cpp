/*
 * Converts decoded FFmpeg frames into the program's own pictures: the planes of a TYUVImage, or
 * 24-bit and 32-bit bitmaps. An entry function checks the frame's size, gathers its plane pointers
 * and picks by pixel format between a plain row loop and the convertor, which wraps a libswscale
 * context and changes the format but never the size. The convertor is the caller's reference,
 * filled on first need, so its context and buffer can serve later frames. Images are locked,
 * converted and unlocked in that order, and the unlock also follows a failed conversion. Aspect
 * ratios and error codes are translated here as well.
 */
#include "media/FFMpegUtils2.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/zuExceptions.h"
#include "imaging/kvFloatColorUtils.h"
#include "media/zuFFLoad.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "FFMpegUtils2";
// Source and target have the same size in each conversion here, so the filter matters only where
// chroma has to be resampled, for example from 4:4:4 to 4:2:0.
constexpr int32_t kBicubic = SWS_BICUBIC;

// A frame that says its size must have the target's: the conversions read the target's size of
// it (a stream may change its picture size midway).
bool FrameFits(const AVFrame* frame, int32_t width, int32_t height) {
  // A width of 0 or less means the frame states no size and passes unchecked; the caller's size is
  // then used to read it. Otherwise both sides must match exactly, since a smaller frame would be
  // read past its end.
  return frame && (frame->width <= 0 || (frame->width == width && frame->height == height));
}

// ---- plane copies ---------------------------------------------------------------------------------

TSysBitmap* PlaneBitmap(const TYUVPlanes& planes, int i) { return As<TSysBitmap>(planes.Planes[i].get()); }

// Plane 0 speaks for the three planes, which are taken to share one depth. The result is 8 or 16
// for planes of one or two bytes a sample, and 0 when plane 0 is missing.
int32_t PlaneBits(const TYUVPlanes& planes) {
  const TBitmap* p = planes.Planes[0].get();
  return p ? p->BytesPerPixel() * 8 : 0;
}

// Calls fn(destination row, source row, samples) for the rows and samples that both the plane
// and the source have.
template <class Fn>
void EachRow(TSysBitmap& plane, int32_t samples, int32_t rows, const uint8_t* src, int32_t srcPitch, Fn fn) {
  // Only the target is clipped here. That the source really has this many samples and rows rests
  // on the size check made before the conversion.
  samples = std::min(samples, plane.Width);
  rows = std::min(rows, plane.Height);
  for (int32_t y = 0; y < rows; ++y) fn(plane.Row8(y), src + ptrdiff_t(y) * srcPitch, samples);
}

// The row is a byte pointer, so the sample goes through memcpy, which needs no alignment and
// breaks no aliasing rule; Store16 does the same for writing.
uint16_t Sample16(const uint8_t* row, int32_t i) {
  uint16_t v;
  std::memcpy(&v, row + size_t(i) * 2, 2);
  return v;
}
void Store16(uint8_t* row, int32_t i, uint16_t v) { std::memcpy(row + size_t(i) * 2, &v, 2); }

// Chroma planes keep the last column and row of an odd-sized picture.
int32_t ChromaSize(int32_t n) { return (n + 1) / 2; }

// Every 8-bit luma of plane 0 (read through luma) as its grey level.
template <class Luma>
bool LumaToGray(const TYUVPlanes& planes, const TFramePlanes& f, Luma luma) {
  // The grey plane takes two bytes a pixel because the table's levels are packed 16-bit values.
  // The luma function must return 0..255, the table's index range, and has to narrow deeper
  // samples itself.
  TSysBitmap* grey = PlaneBitmap(planes, 0);
  if (!grey || grey->BytesPerPixel() != 2) return false;
  const uint16_t* levels = GrayLevels();
  EachRow(*grey, planes.Width, planes.Height, f.Data[0], f.Linesize[0], [&](uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t x = 0; x < n; ++x) Store16(d, x, levels[luma(s, x)]);
  });
  return true;
}

// The three planes are used without a null test: ConvertFramePlanes has checked them before it
// calls this or the other copy functions.
bool CopyYUV420P(const TYUVPlanes& planes, const TFramePlanes& f) {
  const int32_t w = planes.Width, h = planes.Height;
  auto copy = [](uint8_t* d, const uint8_t* s, int32_t n) { std::memcpy(d, s, size_t(n)); };
  EachRow(*PlaneBitmap(planes, 0), w, h, f.Data[0], f.Linesize[0], copy);
  // A 5 x 5 picture has 3 x 3 chroma samples: rounding down to 2 would leave the last column and
  // row of the planes unwritten.
  for (int i = 1; i <= 2; ++i) EachRow(*PlaneBitmap(planes, i), ChromaSize(w), ChromaSize(h), f.Data[i], f.Linesize[i], copy);
  return true;
}

bool CopyNV12(const TYUVPlanes& planes, const TFramePlanes& f) {
  const int32_t w = planes.Width, h = planes.Height;
  EachRow(*PlaneBitmap(planes, 0), w, h, f.Data[0], f.Linesize[0],
          [](uint8_t* d, const uint8_t* s, int32_t n) { std::memcpy(d, s, size_t(n)); });
  for (int i = 1; i <= 2; ++i)
    EachRow(*PlaneBitmap(planes, i), ChromaSize(w), ChromaSize(h), f.Data[1], f.Linesize[1],
            [i](uint8_t* d, const uint8_t* s, int32_t n) {
              // Plane 1 of NV12 alternates U and V, so i picks the starting byte: i = 1 reads
              // bytes 0, 2, 4 (U) and i = 2 reads bytes 1, 3, 5 (V).
              for (int32_t x = 0; x < n; ++x) d[x] = s[2 * x + i - 1];
            });
  return true;
}

// 16-bit samples (10 significant bits, low-aligned) into 8-bit (>> 2) or 16-bit (<< 6) planes.
bool CopyYUV420P10(const TYUVPlanes& planes, const TFramePlanes& f, bool wide) {
  const int32_t w = planes.Width, h = planes.Height;
  // The largest 10-bit sample, 1023, becomes 1023 >> 2 = 255 or 1023 << 6 = 65472. The limit of
  // 255 catches samples with bits set above the tenth: 1100 >> 2 is 275 and would wrap to 19 in a
  // byte.
  auto copy = [wide](uint8_t* d, const uint8_t* s, int32_t n) {
    if (wide)
      for (int32_t x = 0; x < n; ++x) Store16(d, x, uint16_t(Sample16(s, x) << 6));
    else
      for (int32_t x = 0; x < n; ++x) d[x] = uint8_t(std::min<uint16_t>(Sample16(s, x) >> 2, 255));
  };
  EachRow(*PlaneBitmap(planes, 0), w, h, f.Data[0], f.Linesize[0], copy);
  for (int i = 1; i <= 2; ++i) EachRow(*PlaneBitmap(planes, i), ChromaSize(w), ChromaSize(h), f.Data[i], f.Linesize[i], copy);
  return true;
}

// 16-bit samples (10 significant bits, high-aligned); plane 1 holds (U, V) pairs.
bool CopyP010(const TYUVPlanes& planes, const TFramePlanes& f, bool wide) {
  const int32_t w = planes.Width, h = planes.Height;
  // The samples already sit in the upper bits, so a 16-bit plane takes them unchanged and an 8-bit
  // plane takes the high byte. A mid-level 512 is stored as 32768, the same value CopyYUV420P10
  // reaches by its shift, so both sources fill the planes alike.
  auto put = [wide](uint8_t* d, int32_t x, uint16_t v) {
    if (wide) Store16(d, x, v);
    else d[x] = uint8_t(v >> 8);
  };
  EachRow(*PlaneBitmap(planes, 0), w, h, f.Data[0], f.Linesize[0], [&](uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t x = 0; x < n; ++x) put(d, x, Sample16(s, x));
  });
  for (int i = 1; i <= 2; ++i)
    EachRow(*PlaneBitmap(planes, i), ChromaSize(w), ChromaSize(h), f.Data[1], f.Linesize[1],
            [&](uint8_t* d, const uint8_t* s, int32_t n) {
              for (int32_t x = 0; x < n; ++x) put(d, x, Sample16(s, 2 * x + i - 1));
            });
  return true;
}

// The planes of the grey layout: luma only, at 8 bits.
bool ConvertToGray(TYUVPlanes& planes, const TFramePlanes& frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor) {
  // The listed formats keep luma alone in plane 0, so it can be read where it lies and the chroma
  // is never touched.
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12:
      return LumaToGray(planes, frame, [](const uint8_t* s, int32_t x) { return s[x]; });
    case AV_PIX_FMT_YUV420P10LE:
      // Without the limit a sample above 1023 would index past the 256 grey levels.
      return LumaToGray(planes, frame, [](const uint8_t* s, int32_t x) { return std::min(Sample16(s, x) >> 2, 255); });
    case AV_PIX_FMT_P010LE:
      return LumaToGray(planes, frame, [](const uint8_t* s, int32_t x) { return Sample16(s, x) >> 8; });
    default:
      break;
  }
  // A convertor made with format -1 has no target yet; the SetFormat call that follows gives it
  // one. The frame then passes through a full 4:2:0 picture in the convertor's buffer, of which
  // only plane 0 is read.
  if (!convertor) convertor = MakeRef<TFFVideoFormatConvertor>(-1, kBicubic);
  convertor->SetFormat(AV_PIX_FMT_YUV420P, kBicubic);
  if (!convertor->PrepareBuffer(planes.Width, planes.Height) || !convertor->Scale(frame, format)) return false;
  return LumaToGray(planes, convertor->GetPlanes(), [](const uint8_t* s, int32_t x) { return s[x]; });
}

// ---- packed pixels --------------------------------------------------------------------------------

// Rows of w pixels of bytes bytes each from the frame's plane 0 into the bitmap, through fn.
template <class Fn>
void EachPixelRow(TSysBitmap& bitmap, int32_t w, int32_t h, const TFramePlanes& f, Fn fn) {
  // The offset is computed in ptrdiff_t, so large frames don't overflow 32 bits and a negative
  // line size, used for pictures stored bottom up, steps backwards correctly. Nothing is clipped:
  // w and h must fit both the bitmap and the frame.
  for (int32_t y = 0; y < h; ++y) fn(bitmap.Row8(y), f.Data[0] + ptrdiff_t(y) * f.Linesize[0], w);
}

// Pixels of 4 bytes whose byte i comes from the source pixel's byte order[i].
void ShuffleRows(TSysBitmap& bitmap, int32_t w, int32_t h, const TFramePlanes& f, std::array<uint8_t, 4> order) {
  // With order {3, 2, 1, 0} an ARGB pixel A R G B is written as B G R A. Source and target must be
  // different memory, as the bytes of a pixel are read while it is being written.
  EachPixelRow(bitmap, w, h, f, [order](uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t x = 0; x < n; ++x, d += 4, s += 4)
      for (int i = 0; i < 4; ++i) d[i] = s[order[size_t(i)]];
  });
}

void CopyRows(TSysBitmap& bitmap, int32_t w, int32_t h, int32_t bytes, const TFramePlanes& f) {
  EachPixelRow(bitmap, w, h, f, [bytes](uint8_t* d, const uint8_t* s, int32_t n) { std::memcpy(d, s, size_t(n) * size_t(bytes)); });
}

// Through the convertor into the bitmap, straight into its rows when they lie in one block.
bool ScaleIntoBitmap(TSysBitmap& bitmap, const TFramePlanes& frame, int32_t format, int32_t dstFormat, int32_t bytes,
                     Ref<TFFVideoFormatConvertor>& convertor) {
  if (!convertor) convertor = MakeRef<TFFVideoFormatConvertor>(dstFormat, kBicubic);
  // The convertor may come from an earlier call with another target, so the format is set each
  // time; when nothing has changed this costs nothing and keeps the context.
  convertor->SetFormat(dstFormat, kBicubic);
  const int32_t w = bitmap.Width, h = bitmap.Height;
  // A positive pitch lets libswscale write from row 0 onwards into the bitmap itself. Any other
  // bitmap is filled row by row from the convertor's buffer.
  if (bitmap.Pitch > 0 && h > 0) {
    // SetSize goes first because it clears the target planes when it drops the convertor's own
    // buffer, which would undo an earlier SetPlane. The plane is set for each call, as the bitmap
    // can differ from the last one.
    convertor->SetSize(w, h);
    convertor->SetPlane(0, bitmap.Row8(0), bitmap.Pitch);
    return convertor->Scale(frame, format);
  }
  if (!convertor->PrepareBuffer(w, h) || !convertor->Scale(frame, format)) return false;
  CopyRows(bitmap, w, h, bytes, convertor->GetPlanes());
  return true;
}

bool FrameToBitmap(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor,
                   int32_t bytes) {
  // The bitmap must already have the frame's size and the asked pixel size; nothing is resized or
  // reallocated here.
  if (!bitmap || bitmap->BytesPerPixel() != bytes || format < 0 || !FrameFits(frame, bitmap->Width, bitmap->Height))
    return false;
  const int32_t w = bitmap->Width, h = bitmap->Height;
  const TFramePlanes f = FramePlanesOf(frame);
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_P010LE: {
      // These five formats go through temporary 8-bit planes and the program's own YUV converter.
      // With planes of that depth ConvertFramePlanes serves them by copying, so the libswscale
      // convertor is neither made nor changed.
      QEL_ASSERT(w >= 1 && h >= 1, std::string_view());
      TYUVPlanes planes;
      planes.Count = 3;
      planes.Width = w;
      planes.Height = h;
      planes.Planes[0] = CreateSysBitmap(w, h, pfY8);
      planes.Planes[1] = CreateSysBitmap(ChromaSize(w), ChromaSize(h), pfY8);
      planes.Planes[2] = CreateSysBitmap(ChromaSize(w), ChromaSize(h), pfY8);
      if (!ConvertFramePlanes(planes, f, format, convertor)) return false;
      TSysBitmap* yp = PlaneBitmap(planes, 0);
      TSysBitmap* up = PlaneBitmap(planes, 1);
      TSysBitmap* vp = PlaneBitmap(planes, 2);
      const TYUVPixelConverter* yuv = GetYuvConverter(0);
      // Each row is first filled with Y, U, V triples in the place of the pixel's colour bytes and
      // then decoded in place, so no extra row buffer is needed.
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = bitmap->Row8(y);
        const uint8_t* ys = yp->Row8(y);
        // One chroma sample covers a 2 x 2 block of pixels without interpolation: rows 0 and 1 use
        // chroma row 0. For a height of 5, row 4 uses chroma row 2, the last one that ChromaSize
        // provides.
        const uint8_t* us = up->Row8(y / 2);
        const uint8_t* vs = vp->Row8(y / 2);
        for (int32_t x = 0; x < w; ++x, d += bytes) {
          d[0] = ys[x];
          d[1] = us[x / 2];
          d[2] = vs[x / 2];
          if (bytes == 4) d[3] = 255;
        }
        // The row pointer is fetched again because d has been moved to the end of the row by the
        // loop.
        if (bytes == 4) yuv->DecodeRow32(bitmap->Row8(y), 0, w);
        else yuv->DecodeRow24(bitmap->Row8(y), 0, w);
      }
      return true;
    }
    default:
      return ScaleIntoBitmap(*bitmap, f, format, bytes == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, bytes, convertor);
  }
}

}  // namespace

// ---- the convertor --------------------------------------------------------------------------------

TFFVideoFormatConvertor::TFFVideoFormatConvertor(int32_t dstFormat, int32_t flags) : Flags(flags) {
  // The format may be -1 for a convertor whose target is chosen later; PrepareBuffer refuses to
  // work until SetFormat has named one.
  SetFormat(dstFormat, flags);
}

// A change of format or flags makes the size and context stale but keeps the buffer's memory for
// reuse. After a change PrepareBuffer, or SetSize with SetPlane, must run before Scale, which
// refuses a size of 0.
void TFFVideoFormatConvertor::SetFormat(int32_t dstFormat, int32_t flags) {
  if (dstFormat == DstFormat && flags == Flags) return;
  DstFormat = dstFormat;
  Flags = flags;
  ContextSrcFormat = -1;
  Width = Height = 0;
}

// Gives the convertor a target picture in memory of its own, in contrast to SetSize and SetPlane,
// where the caller supplies it. False means there is no picture to scale into.
bool TFFVideoFormatConvertor::PrepareBuffer(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || DstFormat < 0) return false;
  // The size alone isn't enough to return early: SetSize may have set the same size for planes
  // that belong to the caller, and then there is no buffer.
  if (width == Width && height == Height && Buffer) return true;
  // Rows aligned for libswscale's vector code.
  constexpr int kAlign = 32;
  const int size = FF.av_image_get_buffer_size(AVPixelFormat(DstFormat), width, height, kAlign);
  if (size <= 0) return false;
  // The buffer only grows, so changing between picture sizes doesn't allocate each time. After a
  // failed allocation BufferSize is 0, in step with the null pointer.
  if (!Buffer || BufferSize < size) {
    FF.av_free(Buffer);
    Buffer = static_cast<uint8_t*>(FF.av_malloc(size_t(size)));
    BufferSize = Buffer ? size : 0;
    if (!Buffer) return false;
  }
  Dst = {};
  // Points the target planes into the buffer with the same alignment the size was computed with; a
  // different one would let the last rows run past the end.
  if (FF.av_image_fill_arrays(Dst.Data, Dst.Linesize, Buffer, AVPixelFormat(DstFormat), width, height, kAlign) < 0) return false;
  Width = width;
  Height = height;
  ContextSrcFormat = -1;
  return true;
}

// Switches the convertor to planes owned by the caller, to be given by SetPlane, and frees its own
// buffer. If it had none and the size is unchanged, the scaling context stays valid, which spares
// its rebuilding for successive frames.
void TFFVideoFormatConvertor::SetSize(int32_t width, int32_t height) {
  if (Buffer) {
    FF.av_free(Buffer);
    Buffer = nullptr;
    BufferSize = 0;
    Dst = {};
  } else if (width == Width && height == Height) {
    return;
  }
  Width = width;
  Height = height;
  ContextSrcFormat = -1;
}

// The memory is only borrowed: it must stay valid through Scale and is never freed by the
// convertor.
void TFFVideoFormatConvertor::SetPlane(int32_t index, uint8_t* data, int32_t linesize) {
  Dst.Data[index] = data;
  Dst.Linesize[index] = linesize;
}

// Converts the whole frame into the current target planes. Both sides are Width by Height, so the
// caller must have made sure that the source is that large.
bool TFFVideoFormatConvertor::Scale(const TFramePlanes& frame, int32_t srcFormat) {
  if (srcFormat < 0 || Width <= 0 || Height <= 0) return false;
  // The context's own size is remembered apart from Width and Height, so a change made by SetSize
  // or PrepareBuffer shows up here. SetFormat has no comparison of its own in this test and relies
  // on setting ContextSrcFormat to -1.
  if (srcFormat != ContextSrcFormat || Width != ContextWidth || Height != ContextHeight) {
    ScaleContext = FF.sws_getCachedContext(ScaleContext, Width, Height, AVPixelFormat(srcFormat), Width, Height,
                                           AVPixelFormat(DstFormat), Flags, nullptr, nullptr, nullptr);
    // The colour matrix is applied only when the context is requested anew, so ColorSpace has to
    // be set before the Scale call that does so. A negative value leaves libswscale's defaults.
    if (ScaleContext && ColorSpace >= 0) {
      // The YUVJ formats carry full-range samples, 0..255, while other sources are taken as
      // limited range. The target is given as full range, and 1 << 16 is a factor of 1.0 for
      // contrast and saturation in 16.16 fixed point.
      const bool full = srcFormat == AV_PIX_FMT_YUVJ420P || srcFormat == AV_PIX_FMT_YUVJ422P ||
                        srcFormat == AV_PIX_FMT_YUVJ444P;
      const int* matrix = FF.sws_getCoefficients(ColorSpace);
      FF.sws_setColorspaceDetails(ScaleContext, matrix, full ? 1 : 0, matrix, 1, 0, 1 << 16, 1 << 16);
    }
    // After a failure -1 makes the next call try again instead of trusting a context that isn't
    // there.
    ContextSrcFormat = ScaleContext ? srcFormat : -1;
    ContextWidth = Width;
    ContextHeight = Height;
  }
  if (!ScaleContext) return false;
  // libswscale returns the number of rows it wrote; fewer than the full height counts as failure.
  return FF.sws_scale(ScaleContext, frame.Data, frame.Linesize, 0, Height, Dst.Data, Dst.Linesize) == Height;
}

// Returns a snapshot of the target's pointers and line sizes, not of its pixels. The next
// GetPlanes overwrites it, and the pointers hold only as long as the buffer or the caller's planes
// behind them.
const TFramePlanes& TFFVideoFormatConvertor::GetPlanes() {
  PlaneCopy = Dst;
  return PlaneCopy;
}

void TFFVideoFormatConvertor::Dispose() {
  // A size of 0 frees the buffer if there is one. Together with the test on the context, this
  // means a convertor that was never used calls no FFmpeg function while it is being destroyed.
  SetSize(0, 0);
  if (ScaleContext) FF.sws_freeContext(ScaleContext);
  ScaleContext = nullptr;
  inherited::Dispose();
}

// ---- conversions ----------------------------------------------------------------------------------

const uint16_t* GrayLevels() {
  // Built once at the first call; C++ makes that initialisation thread-safe, and the table is only
  // read afterwards.
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      // Squeezes 0..255 into a range that starts at 16, then packs the level as 5-6-5 bits. Luma
      // 100 gives 101.88, cut to 101; its parts are 12, 25 and 12, so the entry is 24576 + 800 +
      // 12 = 25388.
      const int a = int(std::trunc(i * 0.8588235294117647 + 16));
      t[size_t(i)] = uint16_t(((a >> 3) << 11) | ((a >> 2) << 5) | (a >> 3));
    }
    return t;
  }();
  return table.data();
}

// Copies pointers and line sizes only, so the frame must outlive the result. A null frame gives an
// empty description.
TFramePlanes FramePlanesOf(const AVFrame* frame) {
  TFramePlanes f;
  if (!frame) return f;
  for (int i = 0; i < 8; ++i) {
    f.Data[i] = frame->data[i];
    f.Linesize[i] = frame->linesize[i];
  }
  return f;
}

// The size check lives here because TFramePlanes carries no size; direct callers of
// ConvertFramePlanes must have made it themselves.
bool ConvertFfmpegFrame(TYUVPlanes& planes, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor) {
  if (!FrameFits(frame, planes.Width, planes.Height)) return false;
  return ConvertFramePlanes(planes, FramePlanesOf(frame), format, convertor);
}

bool ConvertFramePlanes(TYUVPlanes& planes, const TFramePlanes& frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor) {
  if (format < 0 || planes.Width <= 0 || planes.Height <= 0) return false;
  // The grey layout is one plane and is handled apart. A single plane that isn't grey, the RGBA
  // layout, fails the count test below and is served by FrameToYUVImageRGBA.
  if (planes.Count == 1 && planes.Gray) return ConvertToGray(planes, frame, format, convertor);
  if (planes.Count != 3 || !PlaneBitmap(planes, 0) || !PlaneBitmap(planes, 1) || !PlaneBitmap(planes, 2)) return false;
  const int32_t bits = PlaneBits(planes);
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      // An 8-bit source with 16-bit planes leaves the switch and goes through the convertor, which
      // delivers 10-bit samples for it.
      if (bits == 8) return CopyYUV420P(planes, frame);
      break;
    case AV_PIX_FMT_NV12:
      if (bits == 8) return CopyNV12(planes, frame);
      break;
    case AV_PIX_FMT_YUV420P10LE:
      QEL_ASSERT(bits == 8 || bits == 16, std::string_view());
      return CopyYUV420P10(planes, frame, bits == 16);
    case AV_PIX_FMT_P010LE:
      QEL_ASSERT(bits == 8 || bits == 16, std::string_view());
      return CopyP010(planes, frame, bits == 16);
    default:
      break;
  }
  QEL_ASSERT(bits == 8 || bits == 16, "'not supported bpp for ffmpeg conversion");
  if (!convertor) convertor = MakeRef<TFFVideoFormatConvertor>(-1, kBicubic);
  // The intermediate format follows the planes' depth, so that one of the existing copy functions
  // can finish the work: 8-bit samples are copied as they are, 10-bit ones are shifted up by 6
  // into 16-bit planes.
  convertor->SetFormat(bits == 8 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV420P10LE, kBicubic);
  if (!convertor->PrepareBuffer(planes.Width, planes.Height) || !convertor->Scale(frame, format)) return false;
  return bits == 8 ? CopyYUV420P(planes, convertor->GetPlanes()) : CopyYUV420P10(planes, convertor->GetPlanes(), true);
}

// Locks the planes that the image's mode calls for: 0 to 2 for YUV, 3 for grey, 4 for RGBA. When
// both mode flags are set, RGBA wins. Success obliges the caller to call UnlockYUVPlanes.
bool LockYUVPlanes(TYUVImage& image, TYUVPlanes& planes) {
  planes = {};
  if (!image.GrayMode && !image.RGBAMode) {
    planes.Count = 3;
    for (int i = 0; i < 3; ++i) planes.Planes[i] = image.LockPlane(i);
  } else {
    planes.Count = 1;
    planes.Gray = !image.RGBAMode;
    planes.Planes[0] = image.LockPlane(planes.Gray ? 3 : 4);
  }
  for (int i = 0; i < planes.Count; ++i)
    if (!planes.Planes[i]) {
      // One failed lock gives up the whole set, and the planes locked so far are released;
      // UnlockYUVPlanes passes over the empty ones.
      UnlockYUVPlanes(image, planes);
      return false;
    }
  planes.Width = image.Width;
  planes.Height = image.Height;
  return true;
}

bool UnlockYUVPlanes(TYUVImage& image, TYUVPlanes& planes) {
  bool ok = planes.Count > 0;
  for (int i = 0; i < planes.Count; ++i) {
    if (!planes.Planes[i]) {
      ok = false;
      continue;
    }
    // Must mirror the choice made in LockYUVPlanes, since only the count and the grey flag are
    // kept, not the plane numbers.
    const int32_t index = planes.Count == 3 ? i : (planes.Gray ? 3 : 4);
    // The call stands before "&& ok" so that a plane is unlocked even when an earlier one has
    // failed.
    ok = image.UnlockPlane(index, planes.Planes[i]) && ok;
  }
  return ok;
}

// Counts frames converted through locked planes in FrameToYUVImagePlanes; frames handed over by
// WriteDecodedPlanes or written as RGBA aren't included.
std::atomic<uint64_t> FramesCopiedToPlanes{0};

namespace {
// The decoder's planes as they are, where they already have the layout of the image's planes:
// 8-bit 4:2:0 of the image's own size, rows top down.
bool WriteDecodedPlanes(TYUVImage& image, const AVFrame* frame, int32_t format) {
  if (image.RGBAMode || image.GrayMode || (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P)) return false;
  // Stricter than FrameFits: a frame that states no size is refused too and takes the locking
  // route.
  if (frame->width != image.Width || frame->height != image.Height) return false;
  TPlaneRows rows[3];
  for (int i = 0; i < 3; ++i) {
    // A line size of 0 or less means missing or bottom-up rows, which this direct route doesn't
    // take.
    if (!frame->data[i] || frame->linesize[i] <= 0) return false;
    rows[i] = {frame->data[i], frame->linesize[i]};
  }
  return image.WritePlanes(rows);
}
}  // namespace

bool FrameToYUVImagePlanes(TYUVImage& image, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor) {
  // A frame of another size is refused before anything is locked: unlocking uploads the planes,
  // and they would reach the device as the lock left them.
  if (!frame || format < 0 || !FrameFits(frame, image.Width, image.Height)) return false;
  // False isn't final here: the frame may have the wrong layout or WritePlanes may have declined,
  // and the conversion through locked planes follows.
  if (WriteDecodedPlanes(image, frame, format)) return true;
  TYUVPlanes planes;
  if (!LockYUVPlanes(image, planes)) return false;
  bool ok = ConvertFfmpegFrame(planes, frame, format, convertor);
  // A relaxed increment is enough for a plain tally that orders no other data.
  if (ok) FramesCopiedToPlanes.fetch_add(1, std::memory_order_relaxed);
  // The unlock stands first so that it runs after a failed conversion as well; otherwise the
  // planes would stay locked.
  ok = UnlockYUVPlanes(image, planes) && ok;
  return ok;
}

// Fills the single colour plane of an image in RGBA mode. Frames already holding four-byte colour
// are copied or reordered, and other formats are converted by libswscale.
bool FrameToYUVImageRGBA(TYUVImage& image, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor) {
  if (!frame || format < 0 || !image.RGBAMode) return false;
  TYUVPlanes planes;
  if (!FrameFits(frame, image.Width, image.Height) || !LockYUVPlanes(image, planes)) return false;
  TSysBitmap* rgba = PlaneBitmap(planes, 0);
  bool ok = planes.Count == 1 && !planes.Gray && rgba && rgba->BytesPerPixel() == 4;
  if (ok) {
    // The smaller of both sizes keeps the row loops inside the plane's bitmap.
    const int32_t w = std::min(planes.Width, rgba->Width), h = std::min(planes.Height, rgba->Height);
    const TFramePlanes f = FramePlanesOf(frame);
    // The plane's own order, as its pixel format says: blue first, or red first for a device
    // that keeps colour so.
    const bool redFirst = rgba->PixelFormat == pfA8B8G8R8;
    const int32_t planeFormat = redFirst ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
    switch (format) {
      case AV_PIX_FMT_ARGB:
        // The source order is A R G B. A red-first plane takes bytes 1, 2, 3, 0, giving R G B A; a
        // blue-first one takes 3, 2, 1, 0, giving B G R A.
        ShuffleRows(*rgba, w, h, f, redFirst ? std::array<uint8_t, 4>{1, 2, 3, 0} : std::array<uint8_t, 4>{3, 2, 1, 0});
        break;
      case AV_PIX_FMT_RGBA:
      case AV_PIX_FMT_BGRA:
        // Between RGBA and BGRA only the first and third bytes change places, so the one order {2,
        // 1, 0, 3} serves both directions.
        if (format == planeFormat)
          CopyRows(*rgba, w, h, 4, f);
        else
          ShuffleRows(*rgba, w, h, f, {2, 1, 0, 3});
        break;
      default: {
        if (!convertor) convertor = MakeRef<TFFVideoFormatConvertor>(planeFormat, kBicubic);
        convertor->SetFormat(planeFormat, kBicubic);
        // The matrix the video shaders convert by, so that a frame looks the same either way.
        convertor->ColorSpace = SWS_CS_ITU709;
        // Straight into the plane where its rows lie in one block: no copy of the frame between.
        bool oneBlock = rgba->Pitch > 0 && rgba->Pitch % 16 == 0 && reinterpret_cast<uintptr_t>(rgba->Row8(0)) % 16 == 0 &&
                        w == planes.Width && h == planes.Height;
        // Compares neighbouring rows because the pitch alone doesn't prove that they lie one after
        // the other. A single gap sends the frame through the convertor's buffer.
        for (int32_t y = 1; oneBlock && y < h; ++y) oneBlock = rgba->Row8(y) - rgba->Row8(y - 1) == rgba->Pitch;
        if (oneBlock) {
          // This replaces the buffer with the image's locked memory, so Scale must finish before
          // the unlock below.
          convertor->SetSize(w, h);
          convertor->SetPlane(0, rgba->Row8(0), rgba->Pitch);
          ok = convertor->Scale(f, format);
          break;
        }
        // The buffer takes the full picture, while only the w by h part that fits the bitmap is
        // copied out.
        ok = convertor->PrepareBuffer(planes.Width, planes.Height) && convertor->Scale(f, format);
        if (ok) CopyRows(*rgba, w, h, 4, convertor->GetPlanes());
        break;
      }
    }
  }
  ok = UnlockYUVPlanes(image, planes) && ok;
  return ok;
}

bool FrameToBitmap24(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor) {
  return FrameToBitmap(bitmap, frame, format, convertor, 3);
}

bool FrameToBitmap32(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor) {
  return FrameToBitmap(bitmap, frame, format, convertor, 4);
}

bool HasAlphaFormat(int32_t format) {
  // The function pointer is null until FFmpeg has been loaded; the answer is then false, as it is
  // for an unknown format.
  if (!FF.av_pix_fmt_desc_get || format < 0) return false;
  const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(AVPixelFormat(format));
  return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// The answer rests on alpha alone: RGB24 gives false, while YUVA420P, which isn't RGB, gives true.
bool IsRGBAFormat(int32_t format) { return HasAlphaFormat(format); }

// Returns 1 for 16:9, 2 for 4:3 and 0 for others. The tolerance lets in near misses: 1366 / 768 is
// 1.7786, about 0.0009 from 16:9, and counts as 1, while 1.25 gives 0.
int32_t ClassifyAspect(float ratio) {
  if (ratio == 0) return 0;
  if (std::fabs(ratio - 16.0f / 9.0f) < 0.001f) return 1;
  if (std::fabs(ratio - 4.0f / 3.0f) < 0.001f) return 2;
  return 0;
}

namespace {
struct TErrorEntry {
  int32_t Code;
  const char16_t* Text;
};
// Winsock codes, FFmpeg's own codes, then C run-time error numbers; the first entry of a code wins.
constexpr TErrorEntry kErrorTexts[] = {
    {-10004, u"Interrupted function call"}, {-10009, u"Bad file number"}, {-10013, u"Permission denied"},
    {-10014, u"Bad address"}, {-10022, u"Invalid argument / Invalid data found when processing input"},
    {-10024, u"Too many open files"}, {-10063, u"File name too long"}, {-10066, u"Directory not empty"},
    {-10062, u"Too many symbolic links encountered"}, {-10071, u"Too many levels of remote in path"},
    {-10068, u"Too many users"}, {-10038, u"Socket operation on non-socket"}, {-10039, u"Destination address required"},
    {-10040, u"Message too long"}, {-10041, u"Protocol wrong type for socket"}, {-10042, u"Protocol not available"},
    {-10043, u"Protocol not supported"}, {-10044, u"Socket type not supported"},
    {-10045, u"Operation not supported on transport endpoint"}, {-10046, u"Protocol family not supported"},
    {-10047, u"Address family not supported by protocol"}, {-10048, u"Address already in use"},
    {-10049, u"Cannot assign requested address"}, {-10050, u"Network is down"}, {-10051, u"Network is unreachable"},
    {-10052, u"Network dropped connection because of reset"}, {-10053, u"Software caused connection abort"},
    {-10054, u"Connection reset by peer"}, {-10055, u"No buffer space available"},
    {-10056, u"Transport endpoint is already connected"}, {-10057, u"Transport endpoint is not connected"},
    {-10058, u"Cannot send after transport endpoint shutdown"}, {-10059, u"Too many references: cannot splice"},
    {-10060, u"Connection timed out"}, {-10061, u"Connection refused"}, {-10064, u"Host is down"},
    {-10065, u"No route to host"}, {-10037, u"Operation already in progress"}, {-10036, u"Operation now in progress"},
    {-10070, u"Stale NFS file handle"}, {-10069, u"Quota exceeded"}, {-10035, u"WSAEWOULDBLOCK"},
    {-10067, u"WSAEPROCLIM"}, {-10101, u"WSAEDISCON"}, {-10091, u"WSASYSNOTREADY"}, {-10092, u"WSAVERNOTSUPPORTED"},
    {-10093, u"WSANOTINITIALISED"}, {-11001, u"WSAHOST_NOT_FOUND"}, {-11002, u"WSATRY_AGAIN"},
    {-11003, u"WSANO_RECOVERY"}, {-11004, u"WSANO_DATA"}, {-10102, u"WSAENOMORE"}, {-10103, u"WSAECANCELLED"},
    {-10104, u"WSAEINVALIDPROCTABLE"}, {-10105, u"WSAEINVALIDPROVIDER"}, {-10106, u"WSAEPROVIDERFAILEDINIT"},
    {-10107, u"WSASYSCALLFAILURE"}, {-10108, u"WSASERVICE_NOT_FOUND"}, {-10109, u"WSATYPE_NOT_FOUND"},
    {-10110, u"WSA_E_NO_MORE"}, {-10111, u"WSA_E_CANCELLED"}, {-10112, u"WSAEREFUSED"},
    {AVERROR_BSF_NOT_FOUND, u"Bitstream filter not found"}, {AVERROR_BUG, u"Internal bug, should not have happened"},
    {AVERROR_BUG2, u"Internal bug, should not have happened"}, {AVERROR_BUFFER_TOO_SMALL, u"Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, u"Decoder not found"}, {AVERROR_DEMUXER_NOT_FOUND, u"Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, u"Encoder not found"}, {AVERROR_EOF, u"End of file"},
    {AVERROR_EXIT, u"Immediate exit requested"}, {AVERROR_EXTERNAL, u"Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, u"Filter not found"}, {AVERROR_INVALIDDATA, u"Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, u"Muxer not found"}, {AVERROR_OPTION_NOT_FOUND, u"Option not found"},
    {AVERROR_PATCHWELCOME, u"Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, u"Protocol not found"}, {AVERROR_STREAM_NOT_FOUND, u"Stream not found"},
    {AVERROR_UNKNOWN, u"Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, u"Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
    {AVERROR_INPUT_CHANGED, u"Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)"},
    {AVERROR_OUTPUT_CHANGED, u"Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)"},
    {AVERROR_HTTP_BAD_REQUEST, u"HTTP or RTSP error: bad request(400)"},
    {AVERROR_HTTP_UNAUTHORIZED, u"HTTP or RTSP error: unauthorized(401)"},
    {AVERROR_HTTP_FORBIDDEN, u"HTTP or RTSP error: forbidden(403)"},
    {AVERROR_HTTP_NOT_FOUND, u"HTTP or RTSP error: not found(404)"},
    {AVERROR_HTTP_OTHER_4XX, u"HTTP or RTSP error: other error(4xx)"},
    {AVERROR_HTTP_SERVER_ERROR, u"HTTP or RTSP error: server error(5xx)"},
    {-2, u"No such file or directory"}, {-3, u"No such process"}, {-4, u"Interrupted function call"}, {-5, u"I/O error"},
    {-6, u"No such device or address"}, {-7, u"Argument list too long"}, {-8, u"Exec format error"},
    {-9, u"Bad file number"}, {-10, u"No child processes"}, {-11, u"Resource temporarily unavailable / Try again"},
    {-12, u"Not enough space / Out of memory"}, {-13, u"Permission denied"}, {-14, u"Bad address"},
    {-15, u"Unknown error"}, {-16, u"Device or resource busy"}, {-17, u"File exists"}, {-18, u"Cross-device link"},
    {-19, u"No such device"}, {-20, u"Not a directory"}, {-21, u"Is a directory"},
    {-22, u"Invalid argument / Invalid data found when processing input"},
    {-23, u"Too many open files in system / File table overflow"}, {-24, u"Too many open files"},
    {-25, u"Inappropriate I/O control operation / Not a typewriter"}, {-26, u"Unknown error"}, {-27, u"File too large"},
    {-28, u"No space left on device"}, {-29, u"Illegal seek"}, {-30, u"Read-only file system"}, {-31, u"Too many links"},
    {-32, u"Broken pipe"}, {-33, u"Math argument out of domain of func"}, {-34, u"Math result not representable"},
    {-36, u"Resource deadlock avoided"}, {-38, u"File name too long"}, {-39, u"No locks available"},
    {-40, u"Function not implemented"}, {-41, u"Directory not empty"}, {-114, u"Too many symbolic links encountered"},
    {-91, u"Unknown error"}, {-90, u"Unknown error"}, {-99, u"Unknown error"}, {-96, u"Unknown error"},
    {-101, u"Unknown error"}, {-98, u"Unknown error"}, {-71, u"Unknown error"}, {-97, u"Unknown error"},
    {-134, u"Protocol error"}, {-95, u"Unknown error"}, {-94, u"Unknown error"},
    {-132, u"Value too large for defined data type"}, {-42, u"Illegal byte sequence"}, {-68, u"Unknown error"},
    {-128, u"Socket operation on non-socket"}, {-109, u"Destination address required"}, {-115, u"Message too long"},
    {-136, u"Protocol wrong type for socket"}, {-123, u"Protocol not available"}, {-135, u"Protocol not supported"},
    {-44, u"Unknown error"}, {-130, u"Operation not supported on transport endpoint"}, {-46, u"Unknown error"},
    {-102, u"Address family not supported by protocol"}, {-100, u"Address already in use"},
    {-101, u"Cannot assign requested address"}, {-116, u"Network is down"}, {-118, u"Network is unreachable"},
    {-117, u"Network dropped connection because of reset"}, {-106, u"Software caused connection abort"},
    {-108, u"Connection reset by peer"}, {-119, u"No buffer space available"},
    {-113, u"Transport endpoint is already connected"}, {-126, u"Transport endpoint is not connected"},
    {-58, u"Unknown error"}, {-59, u"Unknown error"}, {-138, u"Connection timed out"}, {-107, u"Connection refused"},
    {-64, u"Unknown error"}, {-110, u"No route to host"}, {-103, u"Operation already in progress"},
    {-112, u"Operation now in progress"}, {-70, u"Unknown error"}, {-105, u"Operation Canceled"},
    {-133, u"Owner died"}, {-44, u"State not recoverable"},
};
// Ties the table to its number of entries; adding or removing one needs the number changed with
// it.
static_assert(std::size(kErrorTexts) == 174);
}  // namespace

// Builds a message for a negative error code. With the name "clip", -2 gives "clip: No such file
// or directory"; a code without an entry, such as -9999, gives "clip: Error number -9999
// occurred". An empty name leaves out the prefix.
UString FFErrorText(const UString& name, int32_t code) {
  UString text;
  for (const TErrorEntry& e : kErrorTexts)
    if (e.Code == code) {
      text = e.Text;
      // Stopping at the first match is what gives the earlier entry precedence when a code is
      // listed twice, so the order of the table matters.
      break;
    }
  if (text.empty()) text = u"Error number " + AsciiToU(std::to_string(code)) + u" occurred";
  return name.empty() ? text : name + u": " + text;
}

}  // namespace qel
