// The mixer against a plain loop that sums eight enveloped tracks and clamps, and the built-in
// sample-rate converter against libswresample: compare the pairs of lines as ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "media/kvCompositeAudioSource.h"

#ifdef QEL_BENCH_HAVE_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

// The shared music is generated at this length and the last envelope point lies at the same time,
// so a change here needs kEnvelope looked at too. At 44,100 Hz it makes 2,646,000 frames, the
// count both mix rows report per iteration.
constexpr double kMixMs = 60000;
constexpr int kTracks = 8;
// 65,536 bytes are 16,384 stereo 16-bit frames, the same step as kBlockFrames in the plain loop,
// so both sides ask for output in equal pieces.
constexpr int32_t kChunkBytes = 65536;

// Stereo music-like content: two tones and a little noise, at the given rate.
std::vector<int16_t> Content(int32_t rate, double ms) {
  const size_t frames = static_cast<size_t>(rate * ms / 1000);
  std::vector<int16_t> s(frames * 2);
  uint32_t noise = 1;
  for (size_t i = 0; i < frames; ++i) {
    // The seed is fixed, so the content is the same in each run. The top 12 bits less 2048 give
    // noise from -2048 to 2047; with the tones a sample stays within 9000 + 5000 + 2048 = 16048,
    // which fits 16 bits.
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double v = 9000 * std::sin(2 * std::numbers::pi * 220 * t) + 5000 * std::sin(2 * std::numbers::pi * 1375 * t) +
                     static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
    s[2 * i] = static_cast<int16_t>(v);
    s[2 * i + 1] = static_cast<int16_t>(-v);
  }
  return s;
}

// Samples shared by every track, handed out from the source's position.
class TSharedPcmSource : public qel::TBlockAudioSource {
  QEL_CLASS(TSharedPcmSource, qel::TBlockAudioSource)

 public:
  // Only a reference to the samples is kept, so the vector must outlive the source. The length in
  // bytes, two per sample, gives the duration.
  TSharedPcmSource(const qel::TAudioFormat& format, const std::vector<int16_t>& samples, double startMs)
      : TBlockAudioSource(format, qel::BytesToMs(format, static_cast<int64_t>(samples.size()) * 2), startMs),
        Samples(samples) {}

 protected:
  // Hands out a pointer into the shared samples, with no copy, and returns the bytes available
  // there, at most one chunk. Position_ counts bytes and is not advanced here; 0 means the end.
  int32_t GetBlock(const uint8_t*& block) override {
    const int64_t total = static_cast<int64_t>(Samples.size()) * 2;
    if (Position_ >= total) return 0;
    block = reinterpret_cast<const uint8_t*>(Samples.data()) + Position_;
    return static_cast<int32_t>(std::min<int64_t>(kChunkBytes, total - Position_));
  }

 private:
  const std::vector<int16_t>& Samples;
};

// Each track: in over 2 s, full, down to half, half to its end; track t starts t × 250 ms late.
const qel::TEnvelopePair kEnvelope[] = {{0, 0}, {2000, 1}, {30000, 1}, {40000, 0.5f}, {60000, 0.5f}};

const std::vector<int16_t>& Music() {
  // Built at the first call and kept, so both mix rows read the same samples, and they fetch it
  // before their timed loops.
  static const std::vector<int16_t> music = Content(44100, kMixMs);
  return music;
}

void MixQel(benchmark::State& state) {
  const std::vector<int16_t>& music = Music();
  std::vector<uint8_t> out(kChunkBytes);
  for (auto _ : state) {
    // The mixer and its tracks are built anew in each iteration, so their setup is part of the
    // measured time.
    auto mixer = qel::MakeRef<qel::TCompositeAudioSource>(kMixMs, 0, 44100);
    mixer->CreateTrackSource = [&music](const qel::UString&, double startMs) -> qel::Ref<qel::TAudioSource> {
      return qel::MakeRef<TSharedPcmSource>(qel::kDeviceAudioFormat, music, startMs);
    };
    for (int t = 0; t < kTracks; ++t) mixer->AddTrack(u"t", t * 250.0, 0, kMixMs - t * 250.0)->AddEnvelope(kEnvelope);
    for (int64_t left = mixer->Size(); left > 0;) {
      const int32_t got = mixer->ReadData(std::span<uint8_t>(out.data(), static_cast<size_t>(std::min<int64_t>(left, kChunkBytes))));
      // A read that yields nothing must end the loop, as `left` would no longer shrink.
      if (got <= 0) break;
      left -= got;
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kMixMs * 44.1));
}

// The loop one would write by hand: per frame, each track's envelope gain, a 32-bit sum, a clamp.
void MixPlainLoop(benchmark::State& state) {
  const std::vector<int16_t>& music = Music();
  const size_t frames = static_cast<size_t>(kMixMs * 44.1);
  constexpr size_t kBlockFrames = 16384;
  std::vector<int32_t> acc(kBlockFrames * 2);
  std::vector<int16_t> out(kBlockFrames * 2);
  // Finds the first point later than `ms` and interpolates from the one before it: at 35,000 ms,
  // halfway from 1 at 30,000 to 0.5 at 40,000, the gain is 0.75. From the last point on, its
  // volume holds.
  auto gainAt = [](double ms) {
    const auto* e = kEnvelope;
    for (size_t i = 1; i < std::size(kEnvelope); ++i)
      if (ms < e[i].Time) return static_cast<float>(e[i - 1].Volume + (ms - e[i - 1].Time) * (e[i].Volume - e[i - 1].Volume) / (e[i].Time - e[i - 1].Time));
    return e[std::size(kEnvelope) - 1].Volume;
  };
  for (auto _ : state) {
    for (size_t f0 = 0; f0 < frames; f0 += kBlockFrames) {
      const size_t n = std::min(kBlockFrames, frames - f0);
      // Tracks are added into the block, so it has to start from silence.
      std::fill(acc.begin(), acc.end(), 0);
      for (int t = 0; t < kTracks; ++t) {
        // The track's delay in frames: track 1 starts at 250 × 44.1 = 11,025. Music and envelope
        // are both read from `f - start`, relative to the track's own start.
        const size_t start = static_cast<size_t>(t * 250 * 44.1);
        for (size_t i = 0; i < n; ++i) {
          const size_t f = f0 + i;
          if (f < start) continue;
          const float g = gainAt(static_cast<double>(f - start) / 44.1);
          acc[2 * i] += static_cast<int32_t>(music[2 * (f - start)] * g);
          acc[2 * i + 1] += static_cast<int32_t>(music[2 * (f - start) + 1] * g);
        }
      }
      // The clamp comes after all eight tracks are summed in 32 bits, where 8 × 16048 = 128,384
      // fits easily; a peak that another track cancels is thus not cut.
      for (size_t i = 0; i < 2 * n; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}

struct Rates {
  int32_t in, out;
};
// A row's argument is an index into this table: a rate raised by a fraction, one lowered, and an
// exact doubling.
constexpr Rates kRates[] = {{44100, 48000}, {48000, 44100}, {22050, 44100}};
constexpr double kResampleMs = 20000;

void ResampleQel(benchmark::State& state) {
  const Rates r = kRates[state.range(0)];
  const std::vector<int16_t> in = Content(r.in, kResampleMs);
  std::vector<uint8_t> out(kChunkBytes);
  qel::TAudioFormat format = qel::kDeviceAudioFormat;
  // The samples were generated at the input rate, so the format must say so too.
  format.SampleRate = r.in;
  for (auto _ : state) {
    // A resampler can be drained once, so each iteration makes its own over a source that starts
    // at 0.
    auto resampler = qel::MakeRef<qel::TAudioResampler>(qel::MakeRef<TSharedPcmSource>(format, in, 0), r.out);
    while (resampler->ReadData(out) > 0) benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size() / 2));
}

#ifdef QEL_BENCH_HAVE_SWRESAMPLE
void ResampleSwr(benchmark::State& state) {
  const Rates r = kRates[state.range(0)];
  const std::vector<int16_t> in = Content(r.in, kResampleMs);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const int chunkFrames = kChunkBytes / 4;
  // Room for the largest growth in kRates, the doubling: 16,384 frames in give 32,768 out, and the
  // 256 extra samples leave 128 frames to spare.
  std::vector<int16_t> out(static_cast<size_t>(chunkFrames) * 4 + 256);
  for (auto _ : state) {
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, r.out, &stereo, AV_SAMPLE_FMT_S16, r.in, 0, nullptr);
    swr_init(swr);
    const int outCapacity = static_cast<int>(out.size() / 2);
    for (size_t f = 0; f < in.size() / 2; f += static_cast<size_t>(chunkFrames)) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(chunkFrames), in.size() / 2 - f));
      const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data() + 2 * f);
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
      swr_convert(swr, &dst, outCapacity, &src, n);
      benchmark::DoNotOptimize(out.data());
    }
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    // Null input drains the samples the converter still holds back for its filter, so the whole
    // tail is converted as well.
    swr_convert(swr, &dst, outCapacity, nullptr, 0);
    swr_free(&swr);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size() / 2));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    // The argument is unused by the mix functions, but it gives the names their final "/0":
    // RatioReporter looks for "/Qel/" and pairs the rows by what follows.
    benchmark::RegisterBenchmark("Mix8Tracks60s/Qel", MixQel)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Mix8Tracks60s/PlainLoop", MixPlainLoop)->Arg(0)->Unit(benchmark::kMillisecond);
    for (int i = 0; i < static_cast<int>(std::size(kRates)); ++i) {
      benchmark::RegisterBenchmark("Resample/Qel", ResampleQel)->Arg(i)->Unit(benchmark::kMillisecond);
  #ifdef QEL_BENCH_HAVE_SWRESAMPLE
      benchmark::RegisterBenchmark("Resample/Swresample", ResampleSwr)->Arg(i)->Unit(benchmark::kMillisecond);
  #endif
    }
  });
}
