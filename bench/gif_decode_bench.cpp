// Decoding a 100-frame 320 x 240 animation into 32-bit frames, by our reader and by giflib doing
// the same job (records, LZW, each frame's indexes through its palette into ARGB, transparency
// from the graphic control block): compare the pair of lines as a ratio. giflib also writes the
// animation, so neither side decodes its own encoder's output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "foundation/kvStream.h"
#include "imaging/kvReadGIF.h"

#ifdef QEL_BENCH_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 100;

#ifdef QEL_BENCH_HAVE_GIFLIB

// One buffer type serves both directions: the encoder appends to Bytes, while the decoder moves
// Read forward through it. giflib carries the pointer in UserData, so the buffer must outlive the
// open file.
struct Buffer {
  std::string Bytes;
  size_t Read = 0;
};

// giflib takes a count other than the one it asked for as a failed write, so the whole length is
// reported back.
int WriteToBuffer(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<Buffer*>(gif->UserData)->Bytes.append(reinterpret_cast<const char*>(data), size_t(length));
  return length;
}

// Near the end of Bytes it hands over what is left, and then 0. giflib treats such a short count
// as a read error, which ends the decoding.
int ReadFromBuffer(GifFileType* gif, GifByteType* data, int length) {
  Buffer& b = *static_cast<Buffer*>(gif->UserData);
  const size_t n = std::min(size_t(length), b.Bytes.size() - b.Read);
  std::memcpy(data, b.Bytes.data() + b.Read, n);
  b.Read += n;
  return int(n);
}

// A drifting pattern of bands and a moving block, with index 0 transparent: compressible as
// real animations are, not so much that the LZW tables stay small.
const std::string& Animation() {
  // Built on first use and then shared, so both decoders read identical bytes and encoding stays
  // out of the timed loops.
  static const std::string bytes = [] {
    Buffer out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToBuffer, &error);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    // True selects GIF89a, the version that defines the extension blocks written below.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
    // Sub-block id 1, then the repeat count as a little-endian 16-bit number; 0 repeats forever.
    const GifByteType loop[3] = {1, 0, 0};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
    std::vector<GifPixelType> row(kWidth);
    for (int f = 0; f < kFrames; ++f) {
      // Flags with the transparency bit set, a delay of 4 hundredths of a second (low byte first),
      // and transparent index 0.
      const GifByteType control[4] = {1, 4, 0, 0};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
      EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const bool block = x > f * 2 && x < f * 2 + 60 && y > 80 && y < 160;
          // The mask keeps the bands inside the 256-entry palette: at f=0, x=10, y=6 the sum is 22
          // + 14 + 0 = 36. In frame 0 the transparent block covers x 1 to 59 and y 81 to 159, and
          // it moves two pixels right per frame.
          row[size_t(x)] = GifPixelType(block ? 0 : ((x + f * 3) / 5 * 11 + (y / 3) * 7 + ((x * y) >> 6)) & 0xFF);
        }
        EGifPutLine(gif, row.data(), kWidth);
      }
    }
    // Closing writes the GIF trailer, so the bytes are taken only afterwards. The screen
    // descriptor holds its own copy of the map, which is why this one is freed separately.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out.Bytes;
  }();
  return bytes;
}

void BM_Giflib_Gif100Frames(benchmark::State& state) {
  const std::string& bytes = Animation();
  for (auto _ : state) {
    // A fresh copy puts Read back at 0 for each pass; the copying counts towards the measured
    // time.
    Buffer in{bytes};
    int error = 0, frames = 0, transparent = -1;
    GifFileType* gif = DGifOpen(&in, ReadFromBuffer, &error);
    std::vector<GifPixelType> indexes;
    GifRecordType record;
    do {
      if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
      if (record == EXTENSION_RECORD_TYPE) {
        int code;
        GifByteType* block;
        DGifGetExtension(gif, &code, &block);
        // giflib puts the block's length in block[0], so the data starts at block[1]. The blocks
        // written above arrive as 4, 1, 4, 0, 0, giving transparent index 0.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparent = (block[1] & 1) ? block[4] : -1;
        while (block) DGifGetExtensionNext(gif, &block);
      } else if (record == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        const GifImageDesc& d = gif->Image;
        // A frame's own palette takes precedence over the global one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        uint32_t argb[256] = {};
        for (int i = 0; map && i < map->ColorCount; ++i) {
          const GifColorType& c = map->Colors[i];
          // Index 1 holds red 1, green 254, blue 7 and becomes 0xFF01FE07. The transparent entry
          // keeps its colour but gets alpha 0.
          argb[i] = (i == transparent ? 0u : 0xFF000000u) | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
        }
        indexes.resize(size_t(d.Width));
        std::vector<uint32_t> frame(size_t(d.Width) * size_t(d.Height));
        for (int y = 0; y < d.Height; ++y) {
          DGifGetLine(gif, indexes.data(), d.Width);
          uint32_t* out = frame.data() + size_t(y) * size_t(d.Width);
          for (int x = 0; x < d.Width; ++x) out[x] = argb[indexes[size_t(x)]];
        }
        benchmark::DoNotOptimize(frame.data());
        ++frames;
        // A graphic control block applies only to the image that follows it.
        transparent = -1;
      }
    } while (record != TERMINATE_RECORD_TYPE);
    DGifCloseFile(gif, &error);
    // An error that leaves the record loop early shows up here as a short frame count.
    if (frames != kFrames) state.SkipWithError("giflib did not read every frame");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Giflib_Gif100Frames)->Name("Gif100Frames/Giflib/0")->Unit(benchmark::kMillisecond);

void BM_Qel_Gif100Frames(benchmark::State& state) {
  qel::InitAllUnits();
  const qel::Ref<qel::TStream> stream = qel::MakeRef<qel::TStringStream>(Animation());
  for (auto _ : state) {
    qel::Ref<qel::TGifReader> reader = qel::MakeRef<qel::TGifReader>();
    qel::Ref<qel::TBitmap> frame;
    reader->ReadFirstFrame(*stream, frame);
    // The first frame comes from a call of its own, so it is counted here and the loop adds the
    // other 99.
    int frames = frame ? 1 : 0;
    while (reader->ReadFrame(*stream, frame)) {
      benchmark::DoNotOptimize(frame.get());
      ++frames;
    }
    if (frames != kFrames) state.SkipWithError("not every frame was read");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Qel_Gif100Frames)->Name("Gif100Frames/Qel/0")->Unit(benchmark::kMillisecond);

#endif

}  // namespace

int main(int argc, char** argv) { return qel::bench::RunReporting(argc, argv); }
