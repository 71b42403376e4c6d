// Sound made and measured in the tests: PCM held in memory as a source, tones, reading a source
// to its end, zero crossings and levels, and running sox or ffmpeg to make files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopedHook.h"
#include "media/kvAudioSource.h"

namespace qeltest {

// 16-bit PCM held in memory, handed out in blocks of blockBytes from the source's position.
class TPcmTestSource : public qel::TBlockAudioSource {
  QEL_CLASS(TPcmTestSource, qel::TBlockAudioSource)

 public:
  TPcmTestSource(const qel::TAudioFormat& format, std::vector<int16_t> samples, double startMs,
                 int32_t blockBytes = 4096)
      : TBlockAudioSource(format, qel::BytesToMs(format, static_cast<int64_t>(samples.size()) * 2), startMs),
        Samples(std::move(samples)),
        BlockBytes(blockBytes) {}

  int32_t Blocks = 0;  // GetBlock calls that gave bytes

 protected:
  int32_t GetBlock(const uint8_t*& block) override {
    const int64_t total = static_cast<int64_t>(Samples.size()) * 2;
    if (Position_ < 0 || Position_ >= total) return 0;
    block = reinterpret_cast<const uint8_t*>(Samples.data()) + Position_;
    ++Blocks;
    return static_cast<int32_t>(std::min<int64_t>(BlockBytes, total - Position_));
  }

 private:
  std::vector<int16_t> Samples;
  int32_t BlockBytes;
};

inline qel::TAudioFormat Pcm16(int32_t rate, int32_t channels) {
  qel::TAudioFormat f;
  f.SampleRate = rate;
  f.BitsPerSample = 16;
  f.SampleKind = qel::kSampleSigned;
  qel::SetChannelPair(f, channels == 1 ? qel::kChannelMaskMono : qel::kChannelMaskStereo);
  return f;
}

// A sine tone, the same in every channel.
inline std::vector<int16_t> Tone(double hz, double amplitude, int32_t rate, int32_t channels, double ms) {
  const int64_t frames = static_cast<int64_t>(rate * ms / 1000);
  std::vector<int16_t> s;
  s.reserve(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    for (int32_t c = 0; c < channels; ++c) s.push_back(v);
  }
  return s;
}

inline std::vector<int16_t> Constant(int16_t value, int32_t rate, int32_t channels, double ms) {
  return std::vector<int16_t>(static_cast<size_t>(rate * ms / 1000) * channels, value);
}

// Every sample until the source ends, or maxBytes; chunk is the size of each read (even).
inline std::vector<int16_t> ReadSamples(qel::TAudioSource& source, int64_t maxBytes = INT64_MAX, size_t chunk = 10000) {
  std::vector<int16_t> out;
  std::vector<uint8_t> buffer(chunk);
  int64_t total = 0;
  while (total < maxBytes) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), maxBytes - total));
    const int32_t got = source.ReadData(std::span<uint8_t>(buffer.data(), want));
    if (got <= 0) break;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(got) / 2);
    std::memcpy(out.data() + at, buffer.data(), static_cast<size_t>(got / 2) * 2);
    total += got;
  }
  return out;
}

// One channel of interleaved samples.
inline std::vector<int16_t> Channel(const std::vector<int16_t>& s, int32_t channels, int32_t c) {
  std::vector<int16_t> out;
  for (size_t i = static_cast<size_t>(c); i < s.size(); i += static_cast<size_t>(channels)) out.push_back(s[i]);
  return out;
}

// Frequency from the count of upward zero crossings.
inline double ToneFrequency(const std::vector<int16_t>& mono, int32_t rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < mono.size(); ++i)
    if (mono[i - 1] < 0 && mono[i] >= 0) {
      if (!crossings) first = i;
      last = i;
      ++crossings;
    }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

// Where, in a mono recording of a tone, the first stretch of `frames` begins whose upward zero
// crossings come at an even pace, from `from` frames after the sound began; none when there is no
// such stretch. An output that a loaded machine starved lets frames pass unwritten, which shifts
// the tone's phase, and a measure across that shift counts a crossing too many or too few.
inline std::optional<size_t> EvenStretchOfTone(const std::vector<int16_t>& mono, size_t from, size_t frames) {
  size_t i = 0;
  while (i < mono.size() && mono[i] == 0) ++i;
  size_t runStart = 0, last = 0;
  int64_t pace = 0;
  for (i += from + 1; i < mono.size(); ++i) {
    if (!(mono[i - 1] < 0 && mono[i] >= 0)) continue;
    const int64_t step = last ? int64_t(i - last) : 0;
    if (!last || (pace && std::abs(step - pace) > 1)) {
      runStart = i;
      pace = 0;
    } else if (!pace) {
      pace = step;
    }
    last = i;
    if (i - runStart >= frames) return runStart;
  }
  return std::nullopt;
}

inline double Rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  if (to <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The largest step between neighbouring samples: a click stands out as a jump.
inline int32_t LargestStep(const std::vector<int16_t>& mono) {
  int32_t worst = 0;
  for (size_t i = 1; i < mono.size(); ++i) worst = std::max(worst, std::abs(mono[i] - mono[i - 1]));
  return worst;
}

// What sox's "stat" says of the first channel of a stretch of a 16-bit stereo WAV or raw file at
// 44,100 Hz: the RMS amplitude (1.0 full scale) and the rough frequency, Hz. Zeros when sox says
// nothing.
struct SoxStat {
  double Rms = 0;
  double Frequency = 0;
};

inline SoxStat MeasureWithSox(const std::string& file, double fromSeconds, double seconds, bool raw = false) {
  const std::string format = raw ? "-t raw -r 44100 -e signed -b 16 -c 2 " : "";
  const std::string command = "sox " + format + "'" + file + "' -n trim " + std::to_string(fromSeconds) + " " +
                              std::to_string(seconds) + " remix 1 stat 2>&1";
  SoxStat stat;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return stat;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    const double value = std::atof(text.c_str() + colon + 1);
    if (text.starts_with("RMS     amplitude")) stat.Rms = value;
    if (text.starts_with("Rough   frequency")) stat.Frequency = value;
  }
  pclose(pipe);
  return stat;
}

// The chain without FFmpeg, for tests that look at the exact samples of the WAV reader and the
// built-in converters: no source factory (MP3 included) and no converter hook, put back after.
struct BuiltInAudioChain {
  ScopedHook<qel::TAudioSourceFactoryFunc> Sources{qel::AudioSourceFactory, nullptr};
  ScopedHook<qel::TAudioConverterFactoryFunc> Converters{qel::AudioConverterFactory, nullptr};
};

// Runs a shell command line of the test's own making; asserts success.
inline void Run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

}  // namespace qeltest
