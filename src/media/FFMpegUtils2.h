// Decoded FFmpeg frames handed to what the player draws: the planes of a YUV image or an ordinary
// 24- or 32-bit bitmap. 8-bit 4:2:0 frames go to a device image as the decoder left them; the
// other formats video files use are copied by hand; every other one goes through a cached
// same-size libswscale conversion. Also: what the player asks about FFmpeg's
// pixel formats, and the text of FFmpeg's error codes.
//
// Threads: none inside; a convertor, a plane set and a target are used by one thread at a time.
// The copy counter is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "imaging/SysBitmap.h"
#include "render3d/kvVideoSource.h"

struct AVFrame;
struct SwsContext;

namespace qel {

// A frame as FFmpeg lays it out: eight plane pointers and eight line sizes (bytes row to row).
struct TFramePlanes {
  uint8_t* Data[8] = {};
  int32_t Linesize[8] = {};
};

// A same-size pixel-format conversion through libswscale; the context and the destination memory
// are kept between calls and rebuilt only when the source format, the size, the destination
// format or the flags change.
class TFFVideoFormatConvertor : public TRefObject {
  QEL_CLASS(TFFVideoFormatConvertor, TRefObject)
 public:
  TFFVideoFormatConvertor(int32_t dstFormat, int32_t flags);

  void SetFormat(int32_t dstFormat, int32_t flags);
  // Destination memory of the convertor's own for that size; false for a size below 1.
  bool PrepareBuffer(int32_t width, int32_t height);
  // The size for destination planes given with SetPlane (the own memory is let go).
  void SetSize(int32_t width, int32_t height);
  void SetPlane(int32_t index, uint8_t* data, int32_t linesize);
  // Converts the source planes (of the convertor's size) into the destination; false for an
  // unknown source format or when no context can be made.
  bool Scale(const TFramePlanes& frame, int32_t srcFormat);
  // The destination, to be read as a source frame.
  const TFramePlanes& GetPlanes();

  uint8_t* Buffer = nullptr;
  int32_t BufferSize = 0;
  int32_t Flags = 0;
  SwsContext* ScaleContext = nullptr;
  int32_t ContextSrcFormat = -1;  // -1: the context must be rebuilt
  int32_t ContextWidth = 0, ContextHeight = 0;
  TFramePlanes Dst;
  int32_t Width = 0, Height = 0;
  int32_t DstFormat = -1;
  // The YUV matrix (SWS_CS_ITU709 and the like) a conversion into RGB takes, from limited range
  // (full for the JPEG formats) into full range; -1 leaves libswscale's own choice.
  int32_t ColorSpace = -1;
  TFramePlanes PlaneCopy;

 protected:
  void Dispose() override;
};

// The planes a conversion writes: Count 3 - Y (full size), U and V ((w + 1) / 2 by (h + 1) / 2),
// 8 or 16 bits per sample as plane 0 says (16-bit planes hold 10-bit values scaled to 16 bits);
// Count 1 - the grey plane (Gray: 16-bit RGB 5-6-5 grey) or the RGBA plane (B, G, R, A bytes, or
// R, G, B, A where its pixel format is A8B8G8R8).
struct TYUVPlanes {
  Ref<TBitmap> Planes[3];
  int32_t Count = 0;
  int32_t Width = 0, Height = 0;
  bool Gray = false;
};

// The 5-6-5 grey of studio-range luma 16 + i * 219 / 255 for each 8-bit luma i.
const uint16_t* GrayLevels();

// The frame's planes, for the conversions below.
TFramePlanes FramePlanesOf(const AVFrame* frame);

// The convertor slots below belong to the caller, which frees them; a function creates the
// convertor there when it first needs one. Formats are FFmpeg pixel formats; -1 is none.

// The frame (of the planes' size) into the planes; false for a nil frame, format -1 or a failed
// conversion.
bool ConvertFfmpegFrame(TYUVPlanes& planes, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor);
bool ConvertFramePlanes(TYUVPlanes& planes, const TFramePlanes& frame, int32_t format,
                        Ref<TFFVideoFormatConvertor>& convertor);
// Locks the image's three planes, or its one grey or RGBA plane; on failure nothing stays locked.
bool LockYUVPlanes(TYUVImage& image, TYUVPlanes& planes);
// Hands back every plane locked; true only when all were there and all were taken.
bool UnlockYUVPlanes(TYUVImage& image, TYUVPlanes& planes);
// Frames FrameToYUVImagePlanes has copied into locked planes since the start: the rest went to
// their image without a copy of ours.
extern std::atomic<uint64_t> FramesCopiedToPlanes;
// The frame into the image's planes: handed over as it is (WritePlanes) where its layout is the
// planes' and the image takes it so, else through locked planes.
bool FrameToYUVImagePlanes(TYUVImage& image, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor);
// The frame into the image's RGBA plane; false, writing nothing, when the image has none.
bool FrameToYUVImageRGBA(TYUVImage& image, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor);
// The frame into a bitmap of its size with 3 (B, G, R) or 4 (B, G, R, A) bytes per pixel.
bool FrameToBitmap24(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor);
bool FrameToBitmap32(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& convertor);

// Whether the pixel format carries alpha, as the loaded library's description of the format
// says; false for an unknown format and while FFmpeg is not loaded.
bool HasAlphaFormat(int32_t format);
// Whether a frame source takes the RGBA path for the format: every format with alpha, so that
// the alpha is kept.
bool IsRGBAFormat(int32_t format);
// 1 for 16:9, 2 for 4:3, 0 for anything else.
int32_t ClassifyAspect(float ratio);
// The text of an FFmpeg error code, after name + ": " when a name is given.
UString FFErrorText(const UString& name, int32_t code);

}  // namespace qel
