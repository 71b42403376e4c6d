// PNG files of pictures to look at, for the review tools and the tests' picture dumps.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "imaging/kvPngSaver.h"

namespace qelfx {

// The PNG file of width x height pixels of `channels` bytes each (3: RGB, 4: RGBA), packed row
// after row in `pixels`.
using qel::EncodePng;

// Writes the file; false when it cannot be written.
inline bool WritePngFile(const std::string& path, int32_t width, int32_t height, int channels,
                         const std::string& pixels) {
  const std::string png = EncodePng(width, height, channels, pixels);
  std::ofstream out(path, std::ios::binary);
  out.write(png.data(), std::streamsize(png.size()));
  return bool(out);
}

}  // namespace qelfx
