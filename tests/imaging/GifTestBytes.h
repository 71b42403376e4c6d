// GIF bytes built piece by piece for the decoder and loader tests, the generated fixtures beside
// them, and what the tests read back from a bitmap.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/kvStream.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/kvBitmap.h"

namespace qel::giftest {

// ---- building GIF bytes ------------------------------------------------------------------------------

inline std::string Le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// Colours as 0xRRGGBB; the table is padded to a power of two of at least 2 entries.
inline std::string ColorTable(const std::vector<uint32_t>& colors, int& sizeBits) {
  sizeBits = 0;
  while ((2u << sizeBits) < colors.size()) ++sizeBits;
  std::string t;
  for (size_t i = 0; i < (2u << sizeBits); ++i) {
    const uint32_t c = i < colors.size() ? colors[i] : 0;
    t += {char(c >> 16), char(c >> 8), char(c)};
  }
  return t;
}

inline std::string Header(int w, int h, const std::vector<uint32_t>& colors, int background = 0,
                   const char* version = "89a") {
  std::string s = std::string("GIF") + version + Le16(w) + Le16(h);
  if (colors.empty()) return s + char(0) + char(background) + char(0);
  int bits;
  const std::string table = ColorTable(colors, bits);
  return s + char(0x80 | bits) + char(background) + char(0) + table;
}

inline std::string Netscape(int loops) {
  return std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16) + Le16(loops) + std::string(1, '\0');
}

inline std::string Control(int disposal, int delay, int transparent = -1) {
  const int flags = disposal << 2 | (transparent >= 0 ? 1 : 0);
  return std::string("\x21\xf9\x04", 3) + char(flags) + Le16(delay) + char(transparent >= 0 ? transparent : 0) +
         std::string(1, '\0');
}

inline std::string SubBlocks(const std::string& data, size_t blockSize = 255) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += blockSize) {
    const size_t n = std::min(blockSize, data.size() - i);
    out += char(n);
    out += data.substr(i, n);
  }
  return out + char(0);
}

// Codes packed from the low bit up, all of one width.
inline std::string Packed(const std::vector<int>& codes, int width) {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  for (int c : codes) {
    acc |= uint32_t(c) << n;
    for (n += width; n >= 8; n -= 8, acc >>= 8) out += char(acc & 0xFF);
  }
  if (n) out += char(acc & 0xFF);
  return out;
}

// An LZW stream that sends every index as its own code, with a clear code before the table would
// widen the codes; a reference that shares nothing with the decoder's table handling.
inline std::vector<int> LiteralCodes(int minCodeSize, const std::vector<uint8_t>& indexes) {
  const int clear = 1 << minCodeSize;
  std::vector<int> codes;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (i % size_t(clear - 2) == 0) codes.push_back(clear);
    codes.push_back(indexes[i]);
  }
  codes.push_back(clear + 1);
  return codes;
}

struct FrameSpec {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<uint8_t> Indexes;  // rows top-down, as they should come out
  int MinCodeSize = 2;
  bool Interlaced = false;
  std::vector<uint32_t> LocalColors;
  std::string Data;  // replaces the literal coding when set
};

inline std::string Image(const FrameSpec& f) {
  int flags = f.Interlaced ? 0x40 : 0, bits = 0;
  std::string table;
  if (!f.LocalColors.empty()) {
    table = ColorTable(f.LocalColors, bits);
    flags |= 0x80 | bits;
  }
  std::string data = f.Data;
  if (data.empty()) {
    std::vector<uint8_t> ordered;
    const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (int p = 0; p < (f.Interlaced ? 4 : 1); ++p)
      for (int y = f.Interlaced ? passes[p][0] : 0; y < f.Height; y += f.Interlaced ? passes[p][1] : 1)
        ordered.insert(ordered.end(), f.Indexes.begin() + y * f.Width, f.Indexes.begin() + (y + 1) * f.Width);
    data = SubBlocks(Packed(LiteralCodes(f.MinCodeSize, ordered), f.MinCodeSize + 1));
  }
  return "\x2c" + Le16(f.Left) + Le16(f.Top) + Le16(f.Width) + Le16(f.Height) + char(flags) + table +
         char(f.MinCodeSize) + data;
}

inline FrameSpec Plain(int w, int h, uint8_t fill = 0) {
  FrameSpec f;
  f.Width = w;
  f.Height = h;
  f.Indexes.assign(size_t(w * h), fill);
  return f;
}

inline const std::vector<uint32_t> kFour = {0x102030, 0x405060, 0x708090, 0xA0B0C0};

inline Ref<TStream> StreamOf(std::string bytes) { return MakeRef<TStringStream>(std::move(bytes)); }

// ---- reading back ---------------------------------------------------------------------------------------

inline std::vector<uint8_t> BitmapBytes(TBitmap& b) {
  std::vector<uint8_t> out(size_t(b.Width) * size_t(b.Height) * 4);
  for (int y = 0; y < b.Height; ++y) b.GetPixels(out, y * b.Width * 4, 0, y, b.Width);
  return out;
}

inline bool AllZero(TBitmap& b) {
  for (uint8_t v : BitmapBytes(b))
    if (v) return false;
  return true;
}

// ---- the generated set ------------------------------------------------------------------------------

inline std::string GifPath(const std::string& name) { return std::string(QEL_TEST_DATA) + "/gif/" + name; }

inline std::string FileBytes(const std::string& name) {
  std::ifstream f(GifPath(name), std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string Crc(const std::vector<uint8_t>& data) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08lx", crc32(0, data.data(), uInt(data.size())));
  return text;
}

}  // namespace qel::giftest
