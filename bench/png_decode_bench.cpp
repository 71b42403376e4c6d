// Opening large PNG pictures into 8-bit bitmaps, by our loader (the store made by the registry's
// PNG loader and its level 0, as a show opens a picture) and by libpng and libspng doing the same
// job from memory: RGB into 3-byte pixels, RGBA, palettes (expanded with their tRNS alpha) and
// Adam7 into 4-byte ones, CRCs checked. Compare the lines of one picture as ratios. libpng writes
// the pictures with its default filter choice, so every decoder reads an ordinary encoder's output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "foundation/kvStream.h"
#include "imaging/SysPngLoader.h"

#ifdef QEL_BENCH_HAVE_LIBPNG
#include <png.h>
#endif
#ifdef QEL_BENCH_HAVE_SPNG
#include <spng.h>
#endif

namespace {

#ifdef QEL_BENCH_HAVE_LIBPNG

constexpr uint32_t kWidth = 2048, kHeight = 1536;

enum class Kind { Rgb, Rgba, Palette, Interlaced };

struct Buffer {
  std::string Bytes;
  size_t Read = 0;
};

void WriteToBuffer(png_structp png, png_bytep data, png_size_t length) {
  static_cast<Buffer*>(png_get_io_ptr(png))->Bytes.append(reinterpret_cast<const char*>(data), length);
}

void ReadFromBuffer(png_structp png, png_bytep data, png_size_t length) {
  Buffer& b = *static_cast<Buffer*>(png_get_io_ptr(png));
  if (length > b.Bytes.size() - b.Read) png_error(png, "read past the end");
  std::memcpy(data, b.Bytes.data() + b.Read, length);
  b.Read += length;
}

// Smooth gradients and shapes with a little noise: compresses as photographs and renderings do,
// neither as well as flat colour nor as badly as pure noise.
uint8_t Sample(uint32_t x, uint32_t y, int channel, std::minstd_rand& noise) {
  const double v = 127.5 + 60 * std::sin((x + 40.0 * channel) / 97.0) * std::cos(y / 71.0) +
                   50 * std::sin((x + y) / (53.0 + 9 * channel));
  return uint8_t(std::clamp(v + int(noise() % 9) - 4, 0.0, 255.0));
}

std::string Encode(Kind kind) {
  Buffer out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, WriteToBuffer, nullptr);
  const int colorType = kind == Kind::Rgb ? PNG_COLOR_TYPE_RGB
                        : kind == Kind::Palette ? PNG_COLOR_TYPE_PALETTE
                                                : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, kWidth, kHeight, 8, colorType,
               kind == Kind::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (kind == Kind::Palette) {
    png_color palette[256];
    png_byte alpha[256];
    for (int i = 0; i < 256; ++i) {
      palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
      alpha[i] = png_byte(i < 16 ? i * 16 : 255);
    }
    png_set_PLTE(png, info, palette, 256);
    png_set_tRNS(png, info, alpha, 256, nullptr);
  }
  png_write_info(png, info);
  const int channels = kind == Kind::Rgb ? 3 : kind == Kind::Palette ? 1 : 4;
  std::vector<png_byte> rows(size_t(kWidth) * channels * kHeight);
  std::minstd_rand noise(7);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < channels; ++c)
        rows[(size_t(y) * kWidth + x) * channels + c] =
            kind == Kind::Palette ? png_byte((Sample(x, y, 0, noise) / 4 + Sample(x, y, 1, noise) / 2) & 0xFF)
                                  : Sample(x, y, c, noise);
  std::vector<png_bytep> pointers(kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) pointers[y] = rows.data() + size_t(y) * kWidth * channels;
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.Bytes;
}

const std::string& Picture(Kind kind) {
  static const std::string pictures[] = {Encode(Kind::Rgb), Encode(Kind::Rgba), Encode(Kind::Palette),
                                         Encode(Kind::Interlaced)};
  return pictures[int(kind)];
}

// Each picture gets memory of its own, as each opened picture does in the player.
std::unique_ptr<uint8_t[]> NewPixels(size_t size) { return std::make_unique_for_overwrite<uint8_t[]>(size); }

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight); }

void BM_Qel(benchmark::State& state, Kind kind) {
  qel::InitAllUnits();
  const qel::Ref<qel::TStream> stream = qel::MakeRef<qel::TStringStream>(Picture(kind));
  for (auto _ : state) {
    stream->SetPosition(0);
    qel::Ref<qel::TBitmapStore> store = qel::LoadPngStore(stream.get(), u"bench.png", {});
    qel::TBitmap* bitmap = store ? store->GetBitmap(0, nullptr, nullptr) : nullptr;
    if (!bitmap || bitmap->Width != int32_t(kWidth)) state.SkipWithError("the picture did not open");
    benchmark::DoNotOptimize(bitmap);
  }
  SetBytes(state);
}

void BM_Libpng(benchmark::State& state, Kind kind) {
  const std::string& bytes = Picture(kind);
  std::vector<png_bytep> rows(kHeight);
  for (auto _ : state) {
    Buffer in{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("libpng failed");
      break;
    }
    png_set_read_fn(png, &in, ReadFromBuffer);
    png_read_info(png, info);
    png_set_bgr(png);
    png_set_expand(png);  // palette to colour, tRNS to alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const auto image = NewPixels(rowBytes * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) rows[y] = image.get() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(image.get());
  }
  SetBytes(state);
}

#ifdef QEL_BENCH_HAVE_SPNG
void BM_Spng(benchmark::State& state, Kind kind) {
  const std::string& bytes = Picture(kind);
  const int format = kind == Kind::Rgb ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    size_t size = 0;
    spng_decoded_image_size(ctx, format, &size);
    const auto image = NewPixels(size);
    if (spng_decode_image(ctx, image.get(), size, format, SPNG_DECODE_TRNS) != 0)
      state.SkipWithError("libspng failed");
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(image.get());
  }
  SetBytes(state);
}
#endif

#ifdef QEL_BENCH_HAVE_SPNG
#define QEL_SPNG_BENCH(K) BENCHMARK_CAPTURE(BM_Spng, K, Kind::K)->Name("Decode" #K "/Spng/0")->Unit(benchmark::kMillisecond);
#else
#define QEL_SPNG_BENCH(K)
#endif

// The lines of one picture side by side.
#define QEL_PNG_BENCH(K)                                                        \
  BENCHMARK_CAPTURE(BM_Qel, K, Kind::K)->Name("Decode" #K "/Qel/0")->Unit(benchmark::kMillisecond);     \
  BENCHMARK_CAPTURE(BM_Libpng, K, Kind::K)->Name("Decode" #K "/Libpng/0")->Unit(benchmark::kMillisecond);     \
  QEL_SPNG_BENCH(K)

QEL_PNG_BENCH(Rgb)
QEL_PNG_BENCH(Rgba)
QEL_PNG_BENCH(Palette)
QEL_PNG_BENCH(Interlaced)

#endif

}  // namespace

int main(int argc, char** argv) { return qel::bench::RunReporting(argc, argv); }
