// Feeds arbitrary bytes to the PNG reader and the colour-profile reader, touches every row of
// whatever image came out, then opens the same bytes through the PNG loader and hands level 0
// over into a bitmap.
#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "FuzzUnits.h"
#include "imaging/SysPng.h"
#include "imaging/SysPngLoader.h"

namespace {

// Headers asking for more than this many pixels are skipped: the reader accepts up to its cap,
// and zero-filling hundreds of megabytes per input would only slow the search down.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 22;

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

bool HugeHeader(const uint8_t* data, size_t size) {
  return size >= 24 && uint64_t{Be32(data + 16)} * Be32(data + 20) > kFuzzMaxPixels;
}

// The same bytes with every whole chunk's CRC made right, so that mutated data reaches the
// decoders instead of stopping at the checksum.
std::string WithRightCrcs(std::string bytes) {
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint64_t length = Be32(p + at);
    if (at + 12 + length > bytes.size()) break;
    const auto crc = static_cast<uint32_t>(crc32(0, p + at + 4, static_cast<uInt>(length + 4)));
    for (int i = 0; i < 4; ++i) p[at + 8 + length + size_t(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return bytes;
}

void Check(const std::string& bytes) {
  using namespace qel;
  {
    Ref<TStream> s = MakeRef<TStringStream>(bytes);
    ReadPngIccProfile(*s);
  }
  Ref<TStream> s = MakeRef<TStringStream>(bytes);
  TPNGObject png;
  try {
    png.LoadPngFromStream(*s);
  } catch (const Exception&) {
    return;
  }
  const TChunkIHDR& header = png.GetPngHeader();
  const TPngPixelInfo info = png.GetPixelInfo();
  png.GetTransparencyMode();
  const size_t rowBytes = static_cast<size_t>(header.BytesPerRow);
  unsigned sum = info.BytesPerRow;
  for (uint32_t y = 0; y < png.PngHeight(); ++y) {
    if (const uint8_t* row = png.PngScanLine(y))
      for (size_t i = 0; i < rowBytes; ++i) sum += row[i];
    if (const uint8_t* alpha = png.PngAlphaScanLine(y))
      for (uint32_t x = 0; x < png.PngWidth(); ++x) sum += alpha[x];
  }
  // Keeps the reads from being optimised away.
  if (sum == 0xFFFFFFFFu) __builtin_trap();

  s->SetPosition(0);
  Ref<TBitmapStore> store = LoadPngStore(s.get(), u"fuzz.png", {});
  // The reader took it, so the loader must, unless the picture is empty.
  if (!store) {
    if (png.PngWidth() != 0 && png.PngHeight() != 0) __builtin_trap();
    return;
  }
  const TBitmap* bitmap = store->GetBitmap(0, nullptr, nullptr);
  if (!bitmap || bitmap->Width != store->Params.Size.X || bitmap->Height != store->Params.Size.Y) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (HugeHeader(data, size)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  const std::string fixed = WithRightCrcs(bytes);
  if (fixed != bytes) Check(fixed);
  return 0;
}
