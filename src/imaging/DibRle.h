// The run-length encodings of DIB pictures (8 bits and 4 bits per index), shared by the DIB
// bitmaps, which clip what falls outside, and the BMP decoder, which refuses it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qel {

// How a run-length decode ended.
enum class TRleEnd {
  EndOfBitmap,  // the end-of-bitmap escape
  RowsPassed,   // the position went past the last row
  DataShort,    // the data ran out first
  Refused,      // put refused an index
};

// Decodes from row 0, column 0. put(x, y, index) receives every index in order, with y below
// rows and x unbounded (a run or delta may run past the row); answering false stops the decode.
// The data is never read past its end.
template <class Put>
TRleEnd DecodeDibRle(std::span<const uint8_t> data, bool nibbles, int64_t rows, Put put) {
  size_t p = 0;
  int64_t x = 0, y = 0;
  auto have = [&](size_t n) { return data.size() - p >= n; };
  // The i-th index of a run of the byte: runs of nibbles alternate high and low.
  auto index = [&](int64_t i, uint8_t byte) { return nibbles ? uint8_t((i & 1) ? byte & 15 : byte >> 4) : byte; };
  while (y < rows) {
    if (!have(2)) return TRleEnd::DataShort;
    const uint8_t n = data[p], v = data[p + 1];
    p += 2;
    if (n > 0) {
      for (int64_t i = 0; i < n; ++i, ++x)
        if (!put(x, y, index(i, v))) return TRleEnd::Refused;
      continue;
    }
    switch (v) {
      case 0:
        x = 0;
        ++y;
        break;
      case 1:
        return TRleEnd::EndOfBitmap;
      case 2:
        if (!have(2)) return TRleEnd::DataShort;
        x += data[p];
        y += data[p + 1];
        p += 2;
        break;
      default: {
        const size_t bytes = nibbles ? (v + 1u) / 2 : v;
        for (int64_t i = 0; i < v; ++i, ++x) {
          const size_t b = nibbles ? size_t(i / 2) : size_t(i);
          if (!have(b + 1)) return TRleEnd::DataShort;
          if (!put(x, y, index(i, data[p + b]))) return TRleEnd::Refused;
        }
        // Literal runs are padded to a 16-bit boundary.
        p += std::min(data.size() - p, (bytes + 1) & ~size_t(1));
        break;
      }
    }
  }
  return TRleEnd::RowsPassed;
}

}  // namespace qel
