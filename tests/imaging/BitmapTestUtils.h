// Helpers the bitmap tests share: assertion texts, random bitmaps, whole-bitmap pixel bytes and a
// progress method that records what it is told.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "imaging/PixelReference.h"
#include "imaging/SysBitmap.h"

namespace qel {

// The message of the assertion failure the call raises, or "no assertion".
inline std::string AssertionText(auto&& call) {
  try {
    call();
  } catch (const EAssertionFailed& e) {
    return UToUtf8(e.Message());
  }
  return "no assertion";
}

inline Ref<TSysBitmap> RandomBitmap(int32_t w, int32_t h, TPixelFormat* format, uint32_t seed) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, format);
  const size_t rowBytes = size_t(w) * size_t(format->BytesPerPixel);
  const std::vector<uint8_t> bytes = pixref::RandomBytes(rowBytes * size_t(h), seed);
  for (int32_t y = 0; y < h; ++y) std::memcpy(b->Row8(y), &bytes[size_t(y) * rowBytes], rowBytes);
  return b;
}

// Every row's bytes, top to bottom.
inline std::vector<uint8_t> Pixels(const TSysBitmap* b) {
  std::vector<uint8_t> all;
  for (int32_t y = 0; y < b->Height; ++y)
    all.insert(all.end(), b->Row8(y), b->Row8(y) + size_t(b->Width) * size_t(b->BytesPerPixel()));
  return all;
}

// The pixel as ARGB.
inline uint32_t PixelAt(const TBitmap& b, int x, int y) {
  TFColorA c[1];
  b.GetPixels32(c, 0, x, y, 1);
  return uint32_t(c[0].A) << 24 | uint32_t(c[0].R) << 16 | uint32_t(c[0].G) << 8 | c[0].B;
}

// Records each fraction and gives the same answer every time.
struct TProgressRecorder {
  explicit TProgressRecorder(bool answer) : Answer(answer) {}
  bool operator()(float fraction) {
    Seen.push_back(fraction);
    return Answer;
  }
  TProgressMethod Method() { return TProgressMethod::Callable(this); }
  bool Answer;
  std::vector<float> Seen;
};

}  // namespace qel
