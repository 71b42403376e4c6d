// One run of the sound device's mixer (a 512-frame period of several playing buffers, each at its
// own volume), beside a plain loop that sums the same samples with the same gains and clamps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "UnitsMain.h"
#include "platform/sound/sound.h"

namespace {

using namespace plat::sound;

constexpr uint32_t kPeriodFrames = 512;
// 512 * 86 = 44,032 frames. Being whole periods, the ring ends exactly where a period does, so the
// plain loop can read a period straight through without a wrap test.
constexpr uint32_t kRingFrames = kPeriodFrames * 86;  // whole periods, about a second
// Volumes in hundredths of a decibel and the 16.16 gains they stand for.
constexpr int32_t kVolumes[] = {0, -300, -600, -1000, -150, -2000, -450, -800};
// Paired by index with kVolumes: 65536 * 10^(volume / 2000), so -600 gives about 0.5012 * 65536 =
// 32846.
constexpr int32_t kGains[] = {65536, 46396, 32846, 20724, 55142, 6554, 39037, 26090};

// Depends on voice and index alone, so both benchmarks sum identical input.
int16_t Sample(size_t voice, size_t i) { return int16_t((i * 2654435761u + voice * 40503u) >> 17); }

void MixQel(benchmark::State& state) {
  const size_t voices = size_t(state.range(0));
  VirtualSoundDevice device;
  std::vector<std::unique_ptr<SoundBuffer>> buffers(voices);
  for (size_t v = 0; v < voices; ++v) {
    BufferDesc desc;
    desc.Flags = kBufferCtrlVolume;
    // Four bytes a frame: two interleaved 16-bit samples.
    desc.BufferBytes = kRingFrames * 4;
    device.CreateSoundBuffer(desc, buffers[v]);
    LockedRegions r;
    buffers[v]->Lock(0, desc.BufferBytes, r);
    for (size_t i = 0; i < r.FirstBytes / 2; ++i) {
      const int16_t s = Sample(v, i);
      std::memcpy(r.First + i * 2, &s, 2);
    }
    buffers[v]->Unlock(r);
    buffers[v]->SetVolume(kVolumes[v % 8]);
    // Looping keeps every voice sounding however many iterations run; one pass of the ring lasts
    // only 86 periods.
    buffers[v]->Play(kPlayLooping);
  }
  std::vector<int16_t> out(kPeriodFrames * 2);
  for (auto _ : state) {
    device.Mix(out.data(), kPeriodFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPeriodFrames);
}

void MixPlainLoop(benchmark::State& state) {
  const size_t voices = size_t(state.range(0));
  std::vector<std::vector<int16_t>> rings(voices, std::vector<int16_t>(kRingFrames * 2));
  for (size_t v = 0; v < voices; ++v)
    for (size_t i = 0; i < rings[v].size(); ++i) rings[v][i] = Sample(v, i);
  std::vector<int16_t> out(kPeriodFrames * 2);
  size_t pos = 0;
  std::vector<const int16_t*> at(voices);
  for (auto _ : state) {
    for (size_t v = 0; v < voices; ++v) at[v] = rings[v].data() + pos;
    for (size_t i = 0; i < out.size(); ++i) {
      int32_t sum = 0;
      // kGains is indexed without wrapping, so at most eight voices may be asked for. The product
      // fits 32 bits even at full gain: -32768 * 65536 is exactly the lowest int32_t. A sample of
      // 1000 at gain 32846 adds 501.
      for (size_t v = 0; v < voices; ++v) sum += (int32_t(at[v][i]) * kGains[v]) >> 16;
      // Clamped once, after all voices are summed, so loud voices of opposite sign can still
      // cancel.
      out[i] = int16_t(std::clamp(sum, -32768, 32767));
    }
    // Counts samples, not frames: it steps by 1,024 and returns to 0 after 86 periods.
    pos = (pos + out.size()) % rings[0].size();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPeriodFrames);
}

}  // namespace

int main(int argc, char** argv) {
  for (int voices : {2, 8}) {
    benchmark::RegisterBenchmark("Mix/Qel", MixQel)->Arg(voices);
    benchmark::RegisterBenchmark("Mix/PlainLoop", MixPlainLoop)->Arg(voices);
  }
  return qel::bench::RunReporting(argc, argv);
}
