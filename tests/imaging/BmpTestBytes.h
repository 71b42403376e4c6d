// Helpers the BMP, icon and packed-graphics tests share: BMP files and icon DIBs built field by
// field, raw deflate, and PAM files (the form the corpus references are kept in).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/kvStream.h"
#include "imaging/DeflateTestBytes.h"
#include "imaging/kvBitmap.h"

namespace qel::bmptest {

inline void Put16(std::string& s, uint32_t v) { s += {char(v & 255), char(v >> 8 & 255)}; }
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// The fields of a picture; what is not set is a plain 2 x 2, 24-bit, bottom-up one.
struct TBmpSpec {
  int32_t Width = 2, Height = 2;
  uint16_t Planes = 1, Bits = 24;
  uint32_t Compression = 0, ClrUsed = 0, HeaderSize = 40;
  std::vector<uint32_t> ColorInfo{};  // palette entries or bit-field masks, after the header
  std::string Pixels{};  // rows or run-length codes; empty: zero rows of the right size
  int64_t FileSizeExtra = 0;  // added to the file size field
};

inline int64_t Pitch(int64_t bits, int64_t width) { return ((bits * width + 31) / 32) * 4; }

inline std::string InfoHeaderBytes(const TBmpSpec& s) {
  std::string h;
  Put32(h, s.HeaderSize);
  Put32(h, uint32_t(s.Width));
  Put32(h, uint32_t(s.Height));
  Put16(h, s.Planes);
  Put16(h, s.Bits);
  Put32(h, s.Compression);
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, s.ClrUsed);
  Put32(h, 0);
  h.resize(std::max<size_t>(h.size(), s.HeaderSize), '\0');
  for (uint32_t c : s.ColorInfo) Put32(h, c);
  return h;
}

inline std::string PixelBytes(const TBmpSpec& s) {
  if (!s.Pixels.empty()) return s.Pixels;
  return std::string(size_t(Pitch(s.Bits, s.Width) * std::abs(int64_t(s.Height))), '\0');
}

inline std::string BmpBytes(const TBmpSpec& s) {
  const std::string info = InfoHeaderBytes(s), pixels = PixelBytes(s);
  std::string f = "BM";
  Put32(f, uint32_t(14 + info.size() + pixels.size() + s.FileSizeExtra));
  Put32(f, 0);
  Put32(f, uint32_t(14 + info.size()));
  return f + info + pixels;
}

// An icon entry: the header's height counts the mask rows too; mask rows follow the colour rows.
inline std::string DibBytes(TBmpSpec s, const std::string& mask) {
  s.Height *= 2;
  return InfoHeaderBytes(s) + s.Pixels + mask;
}

inline Ref<TStringStream> StreamOf(std::string bytes) { return MakeRef<TStringStream>(std::move(bytes)); }

struct TPam {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
};

// A P7 file of depth 4 and maxval 255 as the generators and qelimg write it.
inline bool ParsePam(const std::string& bytes, TPam& pam) {
  const size_t end = bytes.find("ENDHDR\n");
  if (bytes.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
  const std::string head = bytes.substr(0, end);
  auto field = [&](const char* name) {
    const size_t at = head.find(std::string("\n") + name + " ");
    return at == std::string::npos ? -1 : std::atoi(head.c_str() + at + std::strlen(name) + 2);
  };
  pam.Width = field("WIDTH");
  pam.Height = field("HEIGHT");
  if (field("DEPTH") != 4 || field("MAXVAL") != 255 || pam.Width < 1 || pam.Height < 1) return false;
  pam.Rgba.assign(bytes.begin() + std::ptrdiff_t(end + 7), bytes.end());
  return pam.Rgba.size() == size_t(pam.Width) * size_t(pam.Height) * 4;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A bitmap's pixels as straight RGBA, rows top down.
inline std::vector<uint8_t> RgbaOf(TBitmap* bitmap) {
  std::vector<uint8_t> out;
  std::vector<TFColorA> row(static_cast<size_t>(bitmap->Width));
  auto straight = TBitmap::CreateCopy(bitmap, pfA8R8G8B8, &TDirectBitmap::StaticClassInfo(), {});
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    straight->GetPixels32(row, 0, 0, y, bitmap->Width);
    for (const TFColorA& c : row) out.insert(out.end(), {c.R, c.G, c.B, c.A});
  }
  return out;
}

}  // namespace qel::bmptest
