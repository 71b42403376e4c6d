// The same conversion through libswresample, to hold the built-in rate converter against.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <vector>

namespace qeltest {

// Interleaved 16-bit samples of one channel layout (mono or stereo) from inRate to outRate.
inline std::vector<int16_t> SwrResample(const std::vector<int16_t>& in, int channels, int inRate, int outRate) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  SwrContext* swr = nullptr;
  std::vector<int16_t> out;
  if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, outRate, &layout, AV_SAMPLE_FMT_S16, inRate, 0,
                          nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return out;
  }
  const int inFrames = static_cast<int>(in.size()) / channels;
  const int capacity = static_cast<int>(swr_get_out_samples(swr, inFrames)) + 64;
  out.resize(static_cast<size_t>(capacity) * channels);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
  int got = swr_convert(swr, &dst, capacity, &src, inFrames);
  int total = got > 0 ? got : 0;
  dst = reinterpret_cast<uint8_t*>(out.data() + static_cast<size_t>(total) * channels);
  got = swr_convert(swr, &dst, capacity - total, nullptr, 0);
  if (got > 0) total += got;
  out.resize(static_cast<size_t>(total) * channels);
  swr_free(&swr);
  av_channel_layout_uninit(&layout);
  return out;
}

}  // namespace qeltest
