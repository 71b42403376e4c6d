// The JPEG decoder over libjpeg: a loader keeps one whole file in memory, reads its header once
// and decodes it on demand at 1/1, 1/2, 1/4 or 1/8 size into a DIB (24 bits, blue, green, red;
// 8 bits of full grey levels for greyscale output). libjpeg's fatal errors end the call with an
// assertion failure "JPEG error #<code>"; the loader stays usable. Also reads the embedded ICC
// profile of a JPEG stream.
//
// A loader is used by one thread at a time; libjpeg's state lives only inside each call.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvStream.h"
#include "imaging/FastDIB.h"

namespace qel {

// A picture of more pixels than this is refused before libjpeg allocates anything for it: a
// header of a few bytes must not be able to ask for gigabytes of coefficients and rows.
constexpr int64_t kJpegMaxPixels = int64_t{1} << 27;
// A file with more scans than this is damaged or hostile: each scan walks the whole picture, so
// thousands of tiny scans would keep a loader busy for minutes.
constexpr int32_t kJpegMaxScans = 500;
// ExtractJpegIccProfile gives up on larger streams.
constexpr int64_t kJpegMaxProfileStreamSize = 104'857'600;

// The file's bytes, read by libjpeg through a source manager of ours.
class TJStream {
 public:
  // n <= 0 empties the data; otherwise the data grows (never shrinks) to hold n bytes.
  void SetSize(int32_t n);
  // Clamped to 0..Size.
  void Seek(int32_t pos);
  // Up to count bytes from Position on; answers the bytes copied.
  int32_t Read(void* buffer, int32_t count);

  int32_t Size = 0;
  int32_t Position = 0;
  std::vector<uint8_t> Data;  // its length is the capacity
};

class TJPEGData : public TRefObject {
  QEL_CLASS(TJPEGData, TRefObject)

  TJStream Stream;
  int32_t Height = 0;
  int32_t Width = 0;  // 0 until a header was read
  bool Grayscale = false;
  // libjpeg cannot turn the file's colour space into blue, green, red (an unknown one, as for a
  // two-component file); such files show as a black placeholder.
  bool UnsupportedColorSpace = false;

  // A colour level's bitmap of the size libjpeg makes at 1/2^scale (rounded up), not yet filled.
  Ref<TDibBitmap> NewLevelBitmap(int32_t scale) const;
};

class TJpegLoader;
// stage: 0 starting, 1 running, 2 ending; the rectangle holds the rows decoded since the last
// report; the message is always empty.
using TJpegProgressEvent = TEventMethod<void(TJpegLoader* sender, uint8_t stage, uint8_t percent, bool redraw,
                                             const TRect& rect, const UString& message)>;

class TJpegLoader : public TRefObject {
  QEL_CLASS(TJpegLoader, TRefObject)

  TJpegLoader();

  // Replaces the held data by an empty TJPEGData.
  void NewJpegData();
  // (Width, Height) of the header; (0, 0) without one.
  TPoint GetSize() const;

  Ref<TJPEGData> JpegData;
  // The colour map of quantised 8-bit output. Output is never quantised (greyscale files keep
  // all 256 levels), so PaletteCount stays 0 and an 8-bit pixel is its grey level.
  std::array<std::array<uint8_t, 3>, 256> Palette{};
  int32_t PaletteCount = 0;
  TJpegProgressEvent OnProgress;
  uint8_t Scale = 0;  // output is the full size divided by 2^Scale
  bool Smoothing = true;  // libjpeg's block smoothing of progressive scans
  bool BestQuality = false;  // off: the fast integer DCT
  bool Progressive = false;  // from the header: several scans
};

// Copies up to maxCount bytes from the stream's position into new data and reads the header.
// The stream is left after the bytes read. With no byte read the size stays 0 x 0; a header
// libjpeg rejects is the assertion failure "JPEG error #<code>".
void ReadJpegHeader(TJpegLoader* loader, TStream& stream, int32_t maxCount);

// The held file at the given scale (0..3, this call only) as a new owning TDibBitmap of the
// output size: 24 bits in blue, green, red order, or 8 bits of grey levels for greyscale files.
// The progress event sees stage 0 first and stage 2 last, also when the decode fails. A picture
// over kJpegMaxPixels or of an unsupported colour space, and libjpeg's fatal errors, are
// assertion failures; a file that ends early decodes, the missing part as libjpeg fills it.
Ref<TDibBitmap> DecodeJpeg(TJpegLoader* loader, int32_t scale);
// The same level as DecodeJpeg's, greyscale already as colour (24-bit), decoded on a thread of its
// own while the calling thread hands the sink the rows made; nil, with nothing told to the sink,
// for a picture DecodeJpeg refuses or when greyscale cannot come out as colour. The sink's false
// stops the decode within a band of rows and raises ELevelStopped; every failure reaches the
// caller after the decode's thread has ended.
class TLevelRowsSink;
Ref<TDibBitmap> DecodeJpegInBands(TJpegLoader* loader, int32_t scale, TLevelRowsSink& sink);

// The ICC profile of the JPEG at the stream's position: the data of every APP2 segment that
// says "ICC_PROFILE", joined in the order of their sequence numbers. Empty when there is none,
// when the chunks do not make one whole profile, or when the stream is over
// kJpegMaxProfileStreamSize bytes. A damaged marker structure is logged, never raised.
std::vector<uint8_t> ExtractJpegIccProfile(TStream& stream);

}  // namespace qel
