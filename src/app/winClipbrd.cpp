#include "app/winClipbrd.h"

#include <bit>
#include <climits>
#include <cstring>
#include <string_view>

#include "foundation/kvCaseFolding.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvPngSaver.h"
#include "platform/win/win.h"

namespace qel {

static_assert(std::endian::native == std::endian::little, "clipboard blocks are little-endian");

namespace {

constexpr int64_t kInfoHeaderSize = 40;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

int64_t RowStride(int64_t bitCount, int64_t width) { return (bitCount * width + 31) / 32 * 4; }

// The header's promises that a block must keep before anything is made from it.
bool HeaderIsSound(const plat::BitmapInfoHeader& h) {
  if (h.Size != kInfoHeaderSize || h.Width < 1 || h.Height == 0 || h.Height == INT_MIN) return false;
  switch (h.Compression) {
    case kRgb: return h.BitCount == 1 || h.BitCount == 4 || h.BitCount == 8 || h.BitCount == 16 ||
                      h.BitCount == 24 || h.BitCount == 32;
    // Run-length pictures are stored bottom-up only.
    case kRle8: return h.BitCount == 8 && h.Height > 0;
    case kRle4: return h.BitCount == 4 && h.Height > 0;
    case kBitFields: return h.BitCount == 16 || h.BitCount == 32;
    default: return false;
  }
}

// The layouts a DIB bitmap shows as they are; palettes would read as grey levels and other bit
// fields with the wrong channels.
bool WrapsAsItIs(const TFastDIB& dib) {
  switch (dib.BitCount()) {
    case 16: return dib.RedBits == 5 && dib.BlueBits == 5 && (dib.GreenBits == 5 || dib.GreenBits == 6);
    case 24: return true;
    case 32: return dib.RedBits == 8 && dib.GreenBits == 8 && dib.BlueBits == 8;
    default: return false;
  }
}

// The fourth byte of 32-bit DIB pixels is unused by the format; most programs leave it 0, which
// as alpha would make the picture invisible. Only a picture that sets some of it keeps it.
void OpaqueIfNoAlpha(TFastDIB& dib) {
  if (dib.BitCount() != 32) return;
  for (int32_t k = 0; k < dib.AbsHeight; ++k)
    for (int32_t x = 0; x < dib.Width(); ++x)
      if (dib.Pixels32(k)[x].A != 0) return;
  for (int32_t k = 0; k < dib.AbsHeight; ++k)
    for (int32_t x = 0; x < dib.Width(); ++x) dib.Pixels32(k)[x].A = 255;
}

constexpr std::string_view kPngType = "image/png";
constexpr std::string_view kBmpType = "image/bmp";
constexpr size_t kBmpFileHeaderSize = 14;

void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The picture as other programs prefer it: straight-alpha RGBA when it has 32 bits, else RGB.
std::vector<uint8_t> ClipboardPng(TDibBitmap& bitmap) {
  const int channels = bitmap.Source->BitCount() == 32 ? 4 : 3;
  // Palettes, 16-bit layouts and the rest come out in the working 32-bit format.
  Ref<TBitmap> argb = TBitmap::CreateCopy(&bitmap, pfA8R8G8B8, nullptr, {});
  std::string pixels;
  pixels.reserve(size_t(argb->Width) * size_t(argb->Height) * size_t(channels));
  std::vector<TFColorA> row(static_cast<size_t>(argb->Width));
  for (int32_t y = 0; y < argb->Height; ++y) {
    argb->GetPixels32(row, 0, 0, y, argb->Width);
    for (const TFColorA& p : row) {
      pixels += {char(p.R), char(p.G), char(p.B)};
      if (channels == 4) pixels.push_back(char(p.A));
    }
  }
  const std::string png = EncodePng(argb->Width, argb->Height, channels, pixels);
  return {png.begin(), png.end()};
}

}  // namespace

std::vector<uint8_t> BmpFileFromClipboardDib(std::span<const uint8_t> block) {
  std::vector<uint8_t> file(kBmpFileHeaderSize);
  file[0] = 'B';
  file[1] = 'M';
  PutLe32(file, 2, uint32_t(kBmpFileHeaderSize + block.size()));
  plat::BitmapInfoHeader h{};
  if (block.size() >= sizeof h) std::memcpy(&h, block.data(), sizeof h);
  PutLe32(file, 10, uint32_t(kBmpFileHeaderSize + ClipboardDibHeaderSize(h.BitCount, h.Compression, h.ClrUsed)));
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

int64_t ClipboardDibHeaderSize(int32_t bitCount, uint32_t compression, uint32_t colorsUsed) {
  if (bitCount <= 8) {
    const int64_t full = int64_t{1} << std::max(bitCount, 0);
    const int64_t colors = colorsUsed >= 1 && colorsUsed <= full ? colorsUsed : full;
    return kInfoHeaderSize + 4 * colors;
  }
  if ((bitCount == 16 || bitCount == 32) && compression == kBitFields) return kInfoHeaderSize + 12;
  return kInfoHeaderSize;
}

std::vector<uint8_t> EncodeClipboardDib(const TFastDIB& dib) {
  const plat::BitmapInfoHeader& h = dib.Info.Header;
  if (!dib.Bits) return {};
  const int64_t headerSize = ClipboardDibHeaderSize(h.BitCount, h.Compression, h.ClrUsed);
  std::vector<uint8_t> block(size_t(headerSize + h.SizeImage));
  std::memcpy(block.data(), &h, kInfoHeaderSize);
  std::memcpy(block.data() + kInfoHeaderSize, dib.Info.Colors, size_t(headerSize - kInfoHeaderSize));
  std::memcpy(block.data() + headerSize, dib.Bits, h.SizeImage);
  return block;
}

bool DecodeClipboardDib(std::span<const uint8_t> block, TFastDIB& dib) {
  if (block.size() < size_t(kInfoHeaderSize)) return false;
  plat::BitmapInfo info{};
  std::memcpy(&info.Header, block.data(), kInfoHeaderSize);
  const plat::BitmapInfoHeader& h = info.Header;
  if (!HeaderIsSound(h)) return false;
  const int64_t headerSize = ClipboardDibHeaderSize(h.BitCount, h.Compression, h.ClrUsed);
  if (int64_t(block.size()) < headerSize) return false;
  std::memcpy(info.Colors, block.data() + kInfoHeaderSize, size_t(headerSize - kInfoHeaderSize));
  const std::span<const uint8_t> pixels = block.subspan(size_t(headerSize));
  // A size the header gives must be there; the rest of the block beyond it is not pixel data.
  if (h.SizeImage > pixels.size()) return false;
  const int64_t rows = std::abs(int64_t(h.Height));
  const int64_t needed = RowStride(h.BitCount, h.Width) * rows;
  const bool rle = h.Compression == kRle8 || h.Compression == kRle4;
  if (!rle && (int64_t(pixels.size()) < needed || (h.SizeImage != 0 && h.SizeImage < needed))) return false;
  try {
    dib.SetFormat(info);
  } catch (const EDibError&) {
    return false;
  }
  if (!dib.Bits) return false;
  if (h.Compression == kRle8)
    dib.DecodeRle8(pixels.first(h.SizeImage ? h.SizeImage : pixels.size()));
  else if (h.Compression == kRle4)
    dib.DecodeRle4(pixels.first(h.SizeImage ? h.SizeImage : pixels.size()));
  else
    std::memcpy(dib.Bits, pixels.data(), size_t(needed));
  return true;
}

Ref<TImage> ClipboardDibToImage(std::span<const uint8_t> block) {
  auto dib = MakeRef<TFastDIB>();
  if (!DecodeClipboardDib(block, *dib) || dib->Width() < 1 || dib->AbsHeight < 1) return nullptr;
  Ref<TDibBitmap> bitmap;
  if (WrapsAsItIs(*dib)) {
    OpaqueIfNoAlpha(*dib);
    bitmap = WrapFastDIB(std::move(dib));
  } else {
    bitmap = CreateDibBitmap(dib->Width(), dib->AbsHeight, 24);
    dib->Draw(bitmap->Source->DC, 0, 0, dib->Width(), dib->AbsHeight, 0, 0);
  }
  return ImageFromBitmap(std::move(bitmap), {});
}

// ---- TClipboard -------------------------------------------------------------------------------

TClipboard::TClipboard() {
  Notifier = MakeRef<TClipbrdNotifier>(TNotifyMethod::Method<&TClipboard::OnNotify>(this));
  StartSequence();
}

void TClipboard::Dispose() {
  Notifier.reset();
  inherited::Dispose();
}

void TClipboard::OnNotify(TRefObject*) { CheckChanged(); }

bool TClipboard::Open() {
  Busy = false;
  if (OpenCount == 0) {
    if (!plat::ClipboardAvailable()) return false;
  }
  ++OpenCount;
  return true;
}

void TClipboard::Close() {
  if (OpenCount != 0) --OpenCount;
}

void TClipboard::Clear() {
  if (!Open()) return;
  plat::SetClipboardText({});
  Close();
}

void TClipboard::GetText(UString& text) {
  text.clear();
  if (!Open()) return;
  plat::GetClipboardText(text);
  Close();
}

void TClipboard::PutText(const UString& text) {
  if (!Open()) return;
  // The window system replaces what the clipboard held; no emptying first.
  plat::SetClipboardText(text);
  Close();
}

bool TClipboard::TextStartsWith(const UString& text, bool ignoreCase) {
  if (!Open()) return false;
  UString held;
  const bool has = plat::GetClipboardText(held);
  Close();
  if (!has) return false;
  if (held.size() < text.size()) return false;
  const UStringView start = UStringView(held).substr(0, text.size());
  return ignoreCase ? SameTextFolded(start, text) : start == UStringView(text);
}

void TClipboard::PutImage(TImage* image) {
  if (!image) return;
  auto* bitmap = As<TDibBitmap>(image->GetBitmap());
  if (!bitmap || !bitmap->Source || bitmap->Width < 1 || bitmap->Height < 1) return;
  std::vector<uint8_t> block = EncodeClipboardDib(*bitmap->Source);
  if (block.empty() || !Open()) return;
  std::vector<plat::ClipboardFormat> formats;
  formats.push_back({std::string(kPngType), ClipboardPng(*bitmap)});
  formats.push_back({std::string(kBmpType), BmpFileFromClipboardDib(block)});
  // The window system replaces what the clipboard held only when it takes the picture, so a
  // picture it cannot take leaves the text there.
  plat::SetClipboardFormats(std::move(formats));
  Close();
}

Ref<TImage> TClipboard::GetImage() {
  if (!Open()) return nullptr;
  static constexpr std::string_view kTypes[] = {kPngType, kBmpType};
  std::string type;
  std::vector<uint8_t> bytes;
  const bool has = plat::GetClipboardFormat(kTypes, type, bytes);
  Close();
  if (!has) return nullptr;
  if (type == kBmpType) {
    // The clipboard's own picture layout first; headers it does not take (V4, V5) go to the
    // BMP reader.
    const std::span<const uint8_t> file(bytes);
    if (file.size() > kBmpFileHeaderSize && file[0] == 'B' && file[1] == 'M')
      if (Ref<TImage> image = ClipboardDibToImage(file.subspan(kBmpFileHeaderSize))) return image;
  }
  return LoadImageFromString(std::string(bytes.begin(), bytes.end()), type == kPngType ? u"clipboard.png" : u"clipboard.bmp");
}

int32_t TClipboard::GetSequenceNumber() { return int32_t(plat::ClipboardSequenceNumber()); }

// ---- unit -------------------------------------------------------------------------------------

void ClipboardInit() { SetClipbrd(MakeRef<TClipboard>()); }

void ClipboardDone() { SetClipbrd(nullptr); }

}  // namespace qel
