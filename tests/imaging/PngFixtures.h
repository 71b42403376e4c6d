// The PNG tests' access to the generated set in tests/data/png (see make.py there) and a small
// writer for the odd files that are cheaper to make in the test.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "foundation/kvStream.h"

namespace qel::pngtest {

inline std::string PngPath(const std::string& name) { return std::string(QEL_TEST_DATA) + "/png/" + name; }

inline std::string FileBytes(const std::string& name) {
  std::ifstream f(PngPath(name), std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline Ref<TStream> StreamOf(std::string bytes) { return MakeRef<TStringStream>(std::move(bytes)); }

inline uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
  return static_cast<uint32_t>(crc32(crc, data.data(), static_cast<uInt>(data.size())));
}

inline std::string CrcText(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", crc);
  return text;
}

inline std::string Crc(std::span<const uint8_t> data) { return CrcText(Crc32(0, data)); }

inline std::string CrcOrDash(std::span<const uint8_t> data) { return data.empty() ? "-" : Crc(data); }

inline std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Length, name, data and the right CRC.
inline std::string Chunk(std::string_view name, std::string_view data) {
  const std::string body = std::string(name) + std::string(data);
  return Be32(static_cast<uint32_t>(data.size())) + body + Be32(Crc32(0, Bytes(body)));
}

inline std::string Deflated(std::string_view raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// A whole file: the header, the chunks given, one IDAT of the scanlines (filter bytes included)
// and the end.
inline std::string MakePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                           std::string_view chunks, std::string_view scanlines) {
  const std::string ihdr = Be32(width) + Be32(height) + std::string{char(depth), char(colorType), 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr) + std::string(chunks) + Chunk("IDAT", Deflated(scanlines)) +
         Chunk("IEND", "");
}

}  // namespace qel::pngtest
