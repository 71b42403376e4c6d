/*
 * Builds the whole PNG in memory: rows are gathered, deflated in one go, then framed as IHDR, IDAT
 * and IEND chunks.
 */
#include "imaging/kvPngSaver.h"

#include <zlib.h>

namespace qel {

std::string EncodePng(int32_t width, int32_t height, int channels, const std::string& pixels) {
  const size_t rowBytes = size_t(width) * size_t(channels);
  std::string raw;
  raw.reserve((rowBytes + 1) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    // Each row starts with its filter type, 0 for none: a 2 x 2 RGB picture gives 2 * (1 + 6) = 14
    // bytes.
    raw.push_back('\0');
    raw.append(pixels, size_t(y) * rowBytes, rowBytes);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  // compress2 has replaced the worst-case bound in size with the length written.
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  auto be32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((v >> shift) & 0xFF));
  };
  auto chunk = [&](const char* type, const std::string& data) {
    be32(png, uint32_t(data.size()));
    // The CRC covers type and data but not the length, so the two are joined first.
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, uint32_t(width));
  be32(ihdr, uint32_t(height));
  ihdr += {'\x08', char(channels == 4 ? 6 : 2), '\0', '\0', '\0'};
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return png;
}

}  // namespace qel
