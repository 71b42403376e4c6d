// Feeds arbitrary bytes to the PNG reader and the colour-profile reader, touches every row of
// whatever image came out, then opens the same bytes through the PNG loader and hands level 0
// over into a bitmap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzUnits.h"
#include "imaging/SysPng.h"
#include "imaging/SysPngLoader.h"

namespace {

// Headers asking for more than this many pixels are skipped: the reader accepts up to its cap,
// and zero-filling hundreds of megabytes per input would only slow the search down.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 22;

bool HugeHeader(const uint8_t* data, size_t size) {
  if (size < 24) return false;
  auto be32 = [&](size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
  };
  return uint64_t{be32(16)} * be32(20) > kFuzzMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    Ref<TStream> s = MakeRef<TStringStream>(bytes);
    ReadPngIccProfile(*s);
  }
  if (HugeHeader(data, size)) return 0;
  Ref<TStream> s = MakeRef<TStringStream>(bytes);
  TPNGObject png;
  try {
    png.LoadPngFromStream(*s);
  } catch (const Exception&) {
    return 0;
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
  Ref<TBitmapStore> store = LoadPngStore(s.get(), u"fuzz.png", false, {});
  // The reader took it, so the loader must, unless the picture is empty.
  if (!store) {
    if (png.PngWidth() != 0 && png.PngHeight() != 0) __builtin_trap();
    return 0;
  }
  const TBitmap* bitmap = store->GetBitmap(0, nullptr, nullptr);
  if (!bitmap || bitmap->Width != store->Params.Size.X || bitmap->Height != store->Params.Size.Y) __builtin_trap();
  return 0;
}
