// The gate to FFmpeg and its video decoder over one of the program's own streams. FFmpeg reads
// the container through the stream, never through a path, and a container may not open any
// further file or address of its own (playlists, concatenation lists, references).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"
#include "imaging/kvBitmap.h"

namespace qel {

// The folder the FFmpeg libraries are loaded from (path macros allowed); empty: the system's own
// libraries. Changed only while nothing decodes.
extern UString FFMpegFolder;

// A decoded frame above this many pixels is refused by the decoder before it takes memory for it.
constexpr int64_t kFFMpegMaxFramePixels = int64_t{1} << 27;

// Loads FFmpeg once and answers whether it is available; a new attempt is made only after
// FFMpegFolder has changed. Thread-safe.
bool InitFFMpeg();

// What the current frame is.
struct TFrameInfo {
  int32_t PixelFormat = -1;  // FFmpeg's pixel format number
  int32_t Width = -1;
  int32_t Height = -1;
};

// Decodes the first video stream of a container. One thread at a time.
class TFFMpegVideo : public TRefObject {
  QEL_CLASS(TFFMpegVideo, TRefObject)
 public:
  TFFMpegVideo();

  // Closes what was open, then opens the container on the stream (read from its current
  // position on; the name only hints at the format) and finds its first video stream and
  // decoder. False when FFmpeg is not available, the container is not recognised or has no
  // video stream that can be decoded. The stream must outlive the open container.
  bool Open(TStream* stream, const UString& nameHint);
  // Reads and decodes until a frame at or after the time (microseconds) is ready; false at the
  // end of the data or on a decoding error.
  bool DecodeFrame(int64_t time);
  // Converts the current frame into the bitmap, which must have its size; false when the sizes
  // differ or no frame is ready.
  bool CopyFrameToBitmap(TBitmap* bitmap);
  // Frees the frames and the decoder and closes the container.
  void Close();

  // Whether the decoder may use a shared hardware decoding device. There is none here: every
  // frame is decoded in software, whatever it says.
  uint8_t AllowHardware = 1;
  TFrameInfo FrameInfo;

 protected:
  void Dispose() override;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace qel
