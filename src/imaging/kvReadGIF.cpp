#include "imaging/kvReadGIF.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "foundation/zuLog.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "kvReadGIF";

static_assert(std::endian::native == std::endian::little, "palette entries are stored as B, G, R, A bytes");

namespace {

std::atomic<TGifWarningProc> g_warningHook{nullptr};

bool IsGifSignature(const uint8_t* bytes) {
  return std::memcmp(bytes, "GIF", 3) == 0 &&
         (std::memcmp(bytes + 3, "87a", 3) == 0 || std::memcmp(bytes + 3, "89a", 3) == 0);
}

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

std::string SizeText(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

void SetGifWarningHook(TGifWarningProc hook) { g_warningHook.store(hook); }

void GifWarning(const UString& text) {
  if (TGifWarningProc hook = g_warningHook.load()) hook(text);
  else if (TLog* log = GetLog()) log->WriteLine(text);
}

// ---- reader base and palette ---------------------------------------------------------------------

bool TCustomImageReader::ReportProgress(uint8_t stage, uint8_t percent, const TRect& rect) {
  bool continueReading = true;
  if (OnProgress) OnProgress(this, stage, percent, false, rect, UString(), continueReading);
  return continueReading;
}

void TImagePalette::Clear() {
  Colors.clear();
  Count = 0;
}

void TImagePalette::Add(uint32_t color) {
  if (Count >= int32_t(Colors.size())) {
    const size_t capacity = Colors.empty() ? 16 : Colors.size() * 2;
    if (capacity <= size_t(Count)) AssertFailed("", kUnitName, __LINE__);
    Colors.resize(capacity, 0);
  }
  Colors[size_t(Count++)] = color;
}

void TImagePalette::SetCount(int32_t count) {
  count = std::max(count, 0);
  if (size_t(count) > Colors.size()) Colors.resize(size_t(count), 0);
  Count = count;
}

// ---- buffered input --------------------------------------------------------------------------------

// Reads the stream through the reader's block buffer, so that a byte or a sub-block costs no call
// on the stream. The stream is left at the cursor's position when the cursor goes, also when an
// exception leaves the reader; it never passes bytes that were not there.
class TGifReader::TInput {
 public:
  TInput(TGifReader& reader, TStream& stream) : r_(reader), s_(stream), pos_(stream.GetPosition()) {
    const int64_t size = stream.GetSize();
    if (r_.BlockStream != &stream || r_.BlockStreamSize != size) {
      r_.BlockStream = &stream;
      r_.BlockStreamSize = size;
      r_.BlockFill = 0;
    }
  }
  ~TInput() {
    try {
      s_.SetPosition(pos_);
    } catch (...) {
      // The stream cannot move back; the reader's next call starts from wherever it is.
    }
  }
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  // The next byte, or -1 at the end of the data.
  int Byte() {
    int64_t at = pos_ - r_.BlockPosition;
    if (at < 0 || at >= r_.BlockFill) {
      if (!Fill()) return -1;
      at = 0;
    }
    ++pos_;
    return r_.BlockBuffer[size_t(at)];
  }

  // Up to count bytes; answers how many came.
  int32_t Read(uint8_t* dest, int32_t count) {
    int32_t done = 0;
    while (done < count) {
      int64_t at = pos_ - r_.BlockPosition;
      if (at < 0 || at >= r_.BlockFill) {
        if (!Fill()) break;
        at = 0;
      }
      const int32_t n = int32_t(std::min<int64_t>(count - done, r_.BlockFill - at));
      std::memcpy(dest + done, r_.BlockBuffer.data() + at, size_t(n));
      done += n;
      pos_ += n;
    }
    return done;
  }

  // Passes count bytes; false when the data ends first.
  bool Skip(int64_t count) {
    while (count > 0) {
      int64_t at = pos_ - r_.BlockPosition;
      if (at < 0 || at >= r_.BlockFill) {
        if (!Fill()) return false;
        at = 0;
      }
      const int64_t n = std::min(count, r_.BlockFill - at);
      pos_ += n;
      count -= n;
    }
    return true;
  }

  // Data sub-blocks up to and including the terminating length 0; false when the data ends first.
  bool SkipSubBlocks() {
    for (;;) {
      const int length = Byte();
      if (length < 0) return false;
      if (length == 0) return true;
      if (!Skip(length)) return false;
    }
  }

  void Back() { --pos_; }
  // Back to a position already passed.
  void Rewind(int64_t pos) { pos_ = pos; }
  int64_t Position() const { return pos_; }
  int64_t StreamSize() const { return r_.BlockStreamSize; }

 private:
  bool Fill() {
    s_.SetPosition(pos_);
    r_.BlockPosition = pos_;
    r_.BlockFill = std::max(s_.Read(r_.BlockBuffer, kGifBlockBufferSize), 0);
    return r_.BlockFill > 0;
  }

  TGifReader& r_;
  TStream& s_;
  int64_t pos_;
};

// ---- the reader --------------------------------------------------------------------------------------

TGifReader::TGifReader() {
  LocalPalette = MakeRef<TImagePalette>();
  GlobalPalette = MakeRef<TImagePalette>();
  CurrentPalette = GlobalPalette.get();
}

void TGifReader::Dispose() {
  CurrentPalette = nullptr;
  SavedPalette = nullptr;
  LocalPalette.reset();
  GlobalPalette.reset();
  Pixels = {};
  inherited::Dispose();
}

bool TGifReader::CheckFormat(TStream& stream) {
  const int64_t start = stream.GetPosition();
  std::array<uint8_t, kGifHeaderSize> bytes{};
  const int32_t n = stream.Read(bytes, kGifHeaderSize);
  stream.SetPosition(start);
  return n == kGifHeaderSize && IsGifSignature(bytes.data());
}

uint8_t TGifReader::StreamPercent(TInput& in) {
  const int64_t size = in.StreamSize();
  if (size <= 0) return 0;
  return uint8_t(std::clamp<int64_t>(in.Position() * 100 / size, 0, 100));
}

void TGifReader::FailFrame(UString reason) { FrameError = std::move(reason); }

uint8_t TGifReader::ReadBlock(TInput& in) {
  DataEnded = false;
  int introducer;
  do {
    introducer = in.Byte();
    if (introducer < 0) {
      DataEnded = true;
      return ';';
    }
  } while (introducer == 0);
  if (introducer != '!') return uint8_t(introducer);

  switch (in.Byte()) {
    case 0x01: {  // plain text: a header block, then sub-blocks
      const int size = in.Byte();
      if (size > 0 && in.Skip(size)) in.SkipSubBlocks();
      break;
    }
    case 0xF9: {
      uint8_t g[kGifGraphicControlSize];
      if (in.Read(g, kGifGraphicControlSize) == kGifGraphicControlSize) {
        GraphicControl = {g[0], g[1], Word(g + 2), g[4], g[5]};
        HasGraphicControl = 1;
      }
      break;
    }
    case 0xFE:  // comment
      in.SkipSubBlocks();
      break;
    case 0xFF:
      ReadApplicationExtension(in);
      break;
    default:
      // Label 0 and unknown labels: what follows is met as introducers, one byte at a time.
      break;
  }
  return '!';
}

bool TGifReader::NextImage(TInput& in) {
  for (;;) {
    const uint8_t c = ReadBlock(in);
    if (c == ',') return true;
    if (c == ';') return false;
  }
}

bool TGifReader::ReadDescriptor(TInput& in) {
  uint8_t d[kGifDescriptorSize];
  if (in.Read(d, kGifDescriptorSize) != kGifDescriptorSize) return false;
  Descriptor = {Word(d), Word(d + 2), Word(d + 4), Word(d + 6), d[8]};
  return true;
}

void TGifReader::ReadApplicationExtension(TInput& in) {
  // Only the sub-block right after the "NETSCAPE2.0" identifier carries the loop count.
  bool afterNetscape = false;
  for (;;) {
    const int length = in.Byte();
    uint8_t block[255];
    if (length <= 0 || in.Read(block, length) != length) return;
    if (afterNetscape && length == 3 && block[0] == 1) {
      Animated = 1;
      const uint16_t loops = Word(block + 1);
      LoopCount = loops == 65535 ? 0 : loops;
    }
    afterNetscape = length == 11 && std::memcmp(block, "NETSCAPE2.0", 11) == 0;
    if (afterNetscape) HasNetscapeExt = 1;
  }
}

void TGifReader::ReadPalette(TInput& in, TImagePalette& palette, int32_t entries) {
  palette.Clear();
  uint8_t rgb[3 * 256];
  const int32_t got = in.Read(rgb, 3 * entries) / 3;
  for (int32_t i = 0; i < got; ++i)
    palette.Add(0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2]);
  if (palette.Colors.size() < 256) palette.Colors.resize(256, 0);
}

void TGifReader::RestoreSavedColor() {
  if (!SavedPalette) return;
  if (TransparentIndex < SavedPalette->Count) SavedPalette->Colors[TransparentIndex] = SavedColor;
  SavedPalette = nullptr;
}

bool TGifReader::CheckFrameSize() {
  const int64_t w = Descriptor.Width, h = Descriptor.Height;
  const std::string where = "GIF frame of " + SizeText(w, h) + " at " + std::to_string(Descriptor.Left) + ", " +
                            std::to_string(Descriptor.Top);
  if (w == 0 || h == 0) {
    FailFrame(Utf8ToU(where + " has no pixels"));
    return false;
  }
  if (w * h > kGifMaxFramePixels) {
    FailFrame(Utf8ToU(where + " is above the limit of " + std::to_string(kGifMaxFramePixels) + " pixels"));
    return false;
  }
  auto reach = [](int64_t side) {
    return side == 0 ? INT64_MAX : side + std::max<int64_t>(side, kGifMinFrameOverhang);
  };
  if (Descriptor.Left + w > reach(Header.ScreenWidth) || Descriptor.Top + h > reach(Header.ScreenHeight)) {
    FailFrame(Utf8ToU(where + " lies far outside the logical screen of " +
                   SizeText(Header.ScreenWidth, Header.ScreenHeight)));
    return false;
  }
  return true;
}

bool TGifReader::PrepareFrame() {
  const uint8_t signature[6] = {uint8_t(Header.Signature[0]), uint8_t(Header.Signature[1]),
                                uint8_t(Header.Signature[2]), uint8_t(Header.Version[0]),
                                uint8_t(Header.Version[1]),   uint8_t(Header.Version[2])};
  QEL_ASSERT(IsGifSignature(signature), "Unknown/Unsupported GIF image type");
  // The colour resolution field is bits 4 to 6, holding the bits per primary minus one.
  ColorResolution = uint8_t(((Header.Flags & 0x70) >> 4) + 1);
  GlobalColorBits = uint8_t((Header.Flags & 7) + 1);
  TransparentIndex = Header.BackgroundIndex;
  FrameWidth = Descriptor.Width;
  FrameHeight = Descriptor.Height;
  Interlaced = (Descriptor.Flags & kGifInterlaced) ? 1 : 0;
  // Only a graphic control block makes a colour transparent: the background index names the
  // colour a viewer may clear the screen with, and opaque pictures use it for their own pixels.
  Transparent = 0;
  if (HasGraphicControl) {
    Transparent = GraphicControl.Flags & kGifHasTransparency;
    if (Transparent) TransparentIndex = GraphicControl.TransparentIndex;
  }
  if (!CheckFrameSize()) return false;
  Pixels.assign(size_t(FrameHeight + 1) * size_t(FrameWidth), 0);
  if (Transparent && TransparentIndex < CurrentPalette->Count) {
    uint32_t& entry = CurrentPalette->Colors[TransparentIndex];
    SavedColor = entry;
    SavedPalette = CurrentPalette;
    entry &= 0x00FFFFFFu;
  }
  return true;
}

bool TGifReader::ReadFrameBody(TInput& in, Ref<TBitmap>& bitmap) {
  if (!ReadDescriptor(in)) {
    FailFrame(u"GIF data ends inside an image descriptor");
    return false;
  }
  if (Descriptor.Flags & kGifColorTable) {
    ReadPalette(in, *LocalPalette, 2 << (Descriptor.Flags & 7));
    CurrentPalette = LocalPalette.get();
  } else {
    CurrentPalette = GlobalPalette.get();
  }
  if (!PrepareFrame()) {
    // The refused frame's data is passed over so that the frames after it can still be read.
    if (in.Byte() >= 0) in.SkipSubBlocks();
    return false;
  }
  Ref<TDirectBitmap> frame = MakeRef<TDirectBitmap>(FrameWidth, FrameHeight, pfA8R8G8B8);
  bitmap = frame;
  if (!ReadImageData(in)) return false;
  StoreFrameRows(*frame);
  return true;
}

bool TGifReader::ReadImageData(TInput& in) {
  const int minCodeSize = in.Byte();
  if (minCodeSize < 0) {
    FailFrame(u"GIF data ends before the frame's image data");
    return false;
  }

  // The bit reader: codes are packed from the low bit up across the data sub-blocks.
  uint64_t bits = 0;
  int bitCount = 0;
  int blockLeft = 0;  // bytes of the current sub-block not yet taken
  bool dataDone = false;  // the terminating length 0 has been read
  auto finishData = [&] {
    if (!dataDone && in.Skip(blockLeft)) in.SkipSubBlocks();
  };

  if (minCodeSize > kGifMaxMinCodeSize) {
    finishData();
    FailFrame(Utf8ToU("GIF minimum code size " + std::to_string(minCodeSize) + " is too large"));
    AssertFailed("ClearCode too large", kUnitName, __LINE__);
  }

  auto getCode = [&](int size) -> int {
    while (bitCount < size) {
      if (blockLeft == 0) {
        if (dataDone) {
          if (bitCount == 0) GifWarning(u"GIFWarning: DecodeTooFewBits! ");
          return -1;
        }
        const int length = in.Byte();
        if (length < 0) return -1;
        if (length == 0) {
          dataDone = true;
          continue;
        }
        blockLeft = length;
      }
      const int b = in.Byte();
      if (b < 0) {
        GifWarning(u"GIFWarning: OutOfData! ");
        blockLeft = 0;
        continue;
      }
      --blockLeft;
      bits |= uint64_t(b) << bitCount;
      bitCount += 8;
    }
    const int code = int(bits & ((uint64_t{1} << size) - 1));
    bits >>= size;
    bitCount -= size;
    return code;
  };

  // Suffixes keep the low byte of a value only: that byte is all a pixel stores.
  uint16_t prefix[kGifMaxCode + 1];
  uint8_t suffix[kGifMaxCode + 1];
  uint8_t stack[kGifLzwStackSize];

  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  int codeSize = 0, limit = 0, nextFree = 0;
  int oldCode = -1;  // none since the last clear code
  uint8_t firstValue = 0;  // first value of the string decoded last
  auto resetTable = [&] {
    for (int i = 0; i <= kGifMaxCode; ++i) {
      prefix[i] = 0;
      suffix[i] = i < clearCode ? uint8_t(i) : 0;
    }
    codeSize = minCodeSize + 1;
    limit = 2 * clearCode;
    nextFree = clearCode + 2;
    oldCode = -1;
  };
  auto fail = [&](const std::string& reason) {
    finishData();
    FailFrame(Utf8ToU(reason));
    return false;
  };

  uint8_t* out = Pixels.data();
  size_t remaining = size_t(FrameWidth) * size_t(FrameHeight);
  resetTable();  // the data begins as if with a clear code
  while (remaining > 0) {
    int code = getCode(codeSize);
    if (code < 0) {
      ReportProgress(kReadRunning, StreamPercent(in), {0, 0, FrameWidth, FrameHeight});
      FailFrame(u"GIF data ends before the frame is complete");
      return false;
    }
    if (code == clearCode) {
      resetTable();
      continue;
    }
    if (code == endCode) return fail("GIF end code comes before the frame is complete");
    if (oldCode < 0) {
      // After a clear code only a colour can follow: nothing else has an entry yet.
      if (code > endCode)
        return fail("GIF code " + std::to_string(code) + " follows a clear code but has no entry");
      firstValue = uint8_t(code);
      *out++ = firstValue;
      --remaining;
      oldCode = code;
      continue;
    }
    // Codes not yet defined would read stale table entries and could chain in a circle.
    if (code > nextFree)
      return fail("GIF code " + std::to_string(code) + " is above the next free code " + std::to_string(nextFree));
    QEL_ASSERT(code <= kGifMaxCode, "Code too large");

    const int incoming = code;
    int sp = 0;
    if (code == nextFree) {
      stack[sp++] = firstValue;
      code = oldCode;
    }
    while (code >= clearCode) {
      if (sp + 1 >= kGifLzwStackSize) return fail("GIF code chain is longer than the decoder's stack");
      stack[sp++] = suffix[code];
      if (prefix[code] == code) {
        GifWarning(u"GIF Warning: DecodeCircular! ");
        return fail("GIF code chain is circular");
      }
      code = prefix[code];
    }
    firstValue = suffix[code];
    stack[sp++] = firstValue;

    if (nextFree <= kGifMaxCode) {
      prefix[nextFree] = uint16_t(oldCode);
      suffix[nextFree] = firstValue;
      if (++nextFree >= limit && limit <= kGifMaxCode) {
        limit *= 2;
        ++codeSize;
      }
    }
    oldCode = incoming;

    const size_t n = std::min(size_t(sp), remaining);
    for (size_t k = 0; k < n; ++k) out[k] = stack[size_t(sp) - 1 - k];
    out += n;
    remaining -= n;
  }
  // The end code is not waited for; the rest of the data is passed over so that a trailing
  // sub-block is never mistaken for the next block's introducer.
  finishData();
  return true;
}

void TGifReader::StoreFrameRows(TDirectBitmap& bitmap) {
  QEL_ASSERT(bitmap.PixelFormat == pfA8R8G8B8 && bitmap.Width == FrameWidth && bitmap.Height == FrameHeight,
             "");
  std::array<TFColorA, 256> colors{};
  if (CurrentPalette) {
    const size_t n = std::min<size_t>(CurrentPalette->Colors.size(), colors.size());
    for (size_t i = 0; i < n; ++i) colors[i] = std::bit_cast<TFColorA>(CurrentPalette->Colors[i]);
  }
  const uint8_t* source = Pixels.data();
  auto storeRow = [&](int32_t y) {
    TFColorA* row = bitmap.ColorARows[size_t(y)].data();
    for (int32_t x = 0; x < FrameWidth; ++x) row[x] = colors[source[x]];
    source += FrameWidth;
  };
  if (!Interlaced) {
    for (int32_t y = 0; y < FrameHeight; ++y) storeRow(y);
    return;
  }
  static constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kPassStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t y = kPassStart[pass]; y < FrameHeight; y += kPassStep[pass]) storeRow(y);
}

bool TGifReader::ReadFrame(TStream& stream, Ref<TBitmap>& bitmap) {
  bitmap = nullptr;
  FrameError.clear();
  TInput in(*this, stream);
  Pixels.clear();
  RestoreSavedColor();
  HasGraphicControl = 0;
  if (!NextImage(in)) return false;
  return ReadFrameBody(in, bitmap);
}

bool TGifReader::SkipFrame(TStream& stream) {
  FrameError.clear();
  TInput in(*this, stream);
  HasGraphicControl = 0;
  if (!NextImage(in)) return false;
  if (!ReadDescriptor(in)) return false;
  if ((Descriptor.Flags & kGifColorTable) && !in.Skip(3 * (2 << (Descriptor.Flags & 7)))) return false;
  return in.Byte() >= 0 && in.SkipSubBlocks();
}

void TGifReader::ReadFirstFrame(TStream& stream, Ref<TBitmap>& bitmap) {
  bitmap = nullptr;
  FrameError.clear();
  Animated = 0;
  LoopCount = 1;
  HasNetscapeExt = 0;
  HasGraphicControl = 0;
  GraphicControl = {};
  SavedPalette = nullptr;
  LocalPalette->Clear();
  GlobalPalette->Clear();
  CurrentPalette = GlobalPalette.get();
  Pixels.clear();
  BlockStream = nullptr;

  if (!ReportProgress(kReadStarting, 0, {0, 0, 0, 0})) return;
  stream.SetPosition(0);
  TInput in(*this, stream);
  uint8_t h[kGifHeaderSize];
  if (in.Read(h, kGifHeaderSize) != kGifHeaderSize) {
    FailFrame(u"GIF data ends inside the header");
    return;
  }
  Header = {{char(h[0]), char(h[1]), char(h[2])}, {char(h[3]), char(h[4]), char(h[5])}, Word(h + 6), Word(h + 8),
            h[10], h[11], h[12]};
  if (!ReportProgress(kReadRunning, StreamPercent(in), {0, 0, 0, 0})) return;
  GlobalColorBits = uint8_t((Header.Flags & 7) + 1);
  if (Header.Flags & kGifColorTable) ReadPalette(in, *GlobalPalette, 1 << GlobalColorBits);

  bool frameMet = false;
  // Where the first frame's data ends, and its graphic control data: the blocks met while looking
  // for a second frame belong to that frame, which ReadFrame reads again from here.
  int64_t afterFirst = 0;
  TGifGraphicControl firstControl;
  uint8_t firstHasControl = 0;
  for (;;) {
    const uint8_t c = ReadBlock(in);
    if (c == ';') {
      if (!DataEnded) in.Back();
      break;
    }
    if (c != ',') continue;
    if (frameMet) {
      Animated = 1;
      in.Rewind(afterFirst);
      GraphicControl = firstControl;
      HasGraphicControl = firstHasControl;
      break;
    }
    frameMet = true;
    if (!ReadFrameBody(in, bitmap) || Animated) break;
    afterFirst = in.Position();
    firstControl = GraphicControl;
    firstHasControl = HasGraphicControl;
  }
  ReportProgress(kReadEnding, 100, {0, 0, FrameWidth, FrameHeight});
}

}  // namespace qel
