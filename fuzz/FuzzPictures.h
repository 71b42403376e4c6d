// Reading every pixel of what a picture reader made, so that the fuzzers see a bitmap that claims
// more than it holds.
#pragma once

#include <vector>

#include "imaging/kvBitmap.h"

namespace qel::fuzz {

inline unsigned TouchPixels(TBitmap* bitmap) {
  unsigned sum = 0;
  if (!bitmap) return sum;
  auto straight = TBitmap::CreateCopy(bitmap, pfA8R8G8B8, nullptr, {});
  std::vector<TFColorA> row(static_cast<size_t>(bitmap->Width));
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    straight->GetPixels32(row, 0, 0, y, bitmap->Width);
    for (const TFColorA& c : row) sum += c.A + c.R + c.G;
  }
  return sum;
}

}  // namespace qel::fuzz
