// GIF87a and GIF89a files read frame by frame into 32-bit bitmaps of each frame's own size,
// together with what callers need to compose an animation themselves: the logical screen, each
// frame's descriptor and graphic control data, whether there is more than one frame, and the
// loop count. Offsets and disposal are the callers' business.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvStream.h"
#include "imaging/kvBitmap.h"

namespace qel {

// ---- limits ------------------------------------------------------------------------------------

// A frame of more pixels is refused before any memory is taken for it: a descriptor of nine
// bytes must not be able to ask for gigabytes.
constexpr int64_t kGifMaxFramePixels = int64_t{1} << 27;
// How far a frame may reach past the logical screen's right or bottom edge: the screen's own
// size on that axis, and never less than this. Encoders that declare a screen slightly too
// small are common; a frame thousands of pixels away from the screen is not a picture. A screen
// side of 0 declares nothing, so only the pixel cap bounds frames on that axis.
constexpr int32_t kGifMinFrameOverhang = 1024;
// LZW codes are at most 12 bits wide.
constexpr int32_t kGifMaxCode = 4095;
// A minimum code size above this makes the clear code itself too large for the code table.
constexpr int32_t kGifMaxMinCodeSize = 11;
// Decoded strings are at most one table entry long, so this stack never fills on sound data;
// a chain that would fill it fails the frame.
constexpr int32_t kGifLzwStackSize = 8192;
// Image data is walked and read in blocks of this size.
constexpr int32_t kGifBlockBufferSize = 4096;

// ---- warnings ----------------------------------------------------------------------------------

// Decoder warnings ("GIF Warning: DecodeCircular! ", "GIFWarning: DecodeTooFewBits! ",
// "GIFWarning: OutOfData! ") are lines of the global log, unless a hook is installed to take them
// instead; nullptr restores the log.
// Thread-safe: decoders on any thread call GifWarning.
using TGifWarningProc = void (*)(const UString& text);
void SetGifWarningHook(TGifWarningProc hook);
void GifWarning(const UString& text);

// ---- the reader base ---------------------------------------------------------------------------

class TCustomImageReader;

constexpr uint8_t kReadStarting = 0;
constexpr uint8_t kReadRunning = 1;
constexpr uint8_t kReadEnding = 2;

// Told the stage, the percent done and the rectangle ready so far; clearing continueReading
// asks the reader to stop. redrawNow is always false and message always empty here.
using TImageReaderProgress = TEventMethod<void(TCustomImageReader* reader, uint8_t stage, uint8_t percent,
                                               bool redrawNow, const TRect& rect, const UString& message,
                                               bool& continueReading)>;

class TCustomImageReader : public TRefObject {
  QEL_CLASS(TCustomImageReader, TRefObject)

 public:
  // Calls OnProgress when one is set; answers whether to go on (true without one).
  virtual bool ReportProgress(uint8_t stage, uint8_t percent, const TRect& rect);
  // The first frame of the picture from the start of the stream; nil when there is none.
  virtual void ReadFirstFrame(TStream& stream, Ref<TBitmap>& bitmap) = 0;
  // Whether the bytes at the stream's position begin such a picture; the position is kept.
  virtual bool CheckFormat(TStream& stream) = 0;

  TImageReaderProgress OnProgress;
};

// ---- palettes ----------------------------------------------------------------------------------

// ARGB entries. Colors.size() is the capacity; a palette read from a file is followed by zeros
// (transparent black) up to 256 entries, so that every index byte finds an entry.
class TImagePalette : public TRefObject {
  QEL_CLASS(TImagePalette, TRefObject)

 public:
  virtual void Clear();
  // Capacity 16 at first, then doubled.
  virtual void Add(uint32_t color);
  // Below 0 counts as 0; grows the array when needed.
  void SetCount(int32_t count);

  std::vector<uint32_t> Colors;
  int32_t Count = 0;
};

// ---- the file's records, as stored -------------------------------------------------------------

struct TGifHeader {
  std::array<char, 3> Signature{};  // "GIF"
  std::array<char, 3> Version{};    // "87a" or "89a"
  uint16_t ScreenWidth = 0;
  uint16_t ScreenHeight = 0;
  uint8_t Flags = 0;  // global table 0x80, colour resolution 0x70, global table size 0x07
  uint8_t BackgroundIndex = 0;
  uint8_t PixelAspect = 0;
};
constexpr int32_t kGifHeaderSize = 13;

struct TGifImageDescriptor {
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t Flags = 0;  // local table 0x80, interlaced 0x40, local table size 0x07
};
constexpr int32_t kGifDescriptorSize = 9;

struct TGifGraphicControl {
  uint8_t BlockSize = 0;
  uint8_t Flags = 0;  // disposal method in bits 2-4, transparent colour present in bit 0
  uint16_t Delay = 0;  // hundredths of a second
  uint8_t TransparentIndex = 0;
  uint8_t Terminator = 0;
};
constexpr int32_t kGifGraphicControlSize = 6;

constexpr uint8_t kGifColorTable = 0x80;
constexpr uint8_t kGifInterlaced = 0x40;
constexpr uint8_t kGifHasTransparency = 0x01;

// ---- the reader --------------------------------------------------------------------------------

// One thread at a time uses a reader, and one stream between two ReadFirstFrame calls: the block
// buffer is keyed by stream and position. The stream must be seekable.
//
// A frame that fails leaves FrameError saying why: data that cannot be decoded gives a bitmap
// left fully transparent and the answer false; a frame refused for its size (or one of no
// pixels) gives no bitmap at all. A minimum code size above 11 raises the assertion "ClearCode
// too large" (the frame's blank bitmap has been handed out by then). Either way the stream is
// moved past the frame's data when its sub-blocks can be walked, so the next frame can still be
// read.
class TGifReader : public TCustomImageReader {
  QEL_CLASS(TGifReader, TCustomImageReader)

 public:
  TGifReader();
  // Reads from position 0 up to and including the first frame. Stops after the first frame when
  // an extension has already marked the file animated; otherwise on the trailer, or on a second
  // image separator (which marks it animated), leaving the stream right after the first frame's
  // data, so that ReadFrame meets the second frame's graphic control block itself. The graphic
  // control data is then the first frame's.
  void ReadFirstFrame(TStream& stream, Ref<TBitmap>& bitmap) override;
  bool CheckFormat(TStream& stream) override;
  // The next frame after the stream's position. The bitmap is nil when the trailer or the end of
  // the data comes first; false when the frame failed.
  bool ReadFrame(TStream& stream, Ref<TBitmap>& bitmap);
  // Passes over the next frame, reading its extensions and descriptor but not decoding it;
  // false at the trailer or when the data ends before the frame's terminator.
  bool SkipFrame(TStream& stream);

  // Pixels through CurrentPalette into the frame's bitmap, de-interlacing an interlaced frame.
  // An index past the colour table, and any index of a frame without one, is transparent black.
  virtual void StoreFrameRows(TDirectBitmap& bitmap);

  uint8_t Animated = 0;
  int32_t LoopCount = 1;
  uint8_t HasNetscapeExt = 0;
  TGifHeader Header;
  TGifImageDescriptor Descriptor;
  // A frame without its own block keeps the last one read (transparency does not: see
  // HasGraphicControl).
  TGifGraphicControl GraphicControl;
  uint8_t Transparent = 0;
  uint8_t HasGraphicControl = 0;  // reset before each frame
  // Palette indexes of the current frame in decoding order, (FrameHeight + 1) × FrameWidth.
  std::vector<uint8_t> Pixels;
  Ref<TImagePalette> LocalPalette;
  Ref<TImagePalette> GlobalPalette;
  TImagePalette* CurrentPalette = nullptr;  // one of the two above
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  uint8_t Interlaced = 0;
  uint8_t GlobalColorBits = 0;
  uint8_t TransparentIndex = 0;
  uint8_t ColorResolution = 0;
  uint32_t SavedColor = 0;  // the palette entry the current frame made transparent
  // Why the last frame read failed; empty when it succeeded.
  UString FrameError;

 protected:
  void Dispose() override;

 private:
  class TInput;
  friend class TInput;

  uint8_t ReadBlock(TInput& in);
  // Blocks up to and including the next image separator; false at the trailer or the data's end.
  bool NextImage(TInput& in);
  bool ReadDescriptor(TInput& in);
  void ReadApplicationExtension(TInput& in);
  bool ReadFrameBody(TInput& in, Ref<TBitmap>& bitmap);
  bool PrepareFrame();
  bool CheckFrameSize();
  bool ReadImageData(TInput& in);
  void ReadPalette(TInput& in, TImagePalette& palette, int32_t entries);
  void RestoreSavedColor();
  void FailFrame(UString reason);
  uint8_t StreamPercent(TInput& in);

  // The palette whose entry SavedColor came from, while one is changed.
  TImagePalette* SavedPalette = nullptr;
  // Whether the last ReadBlock answered ";" because the data ended rather than a trailer byte.
  bool DataEnded = false;

  std::array<uint8_t, kGifBlockBufferSize> BlockBuffer{};
  int64_t BlockPosition = 0;
  int64_t BlockFill = 0;
  // Whose bytes BlockBuffer holds (never dereferenced), and that stream's size then.
  TStream* BlockStream = nullptr;
  int64_t BlockStreamSize = 0;
};

}  // namespace qel
