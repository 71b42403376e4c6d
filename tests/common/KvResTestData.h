// Bytes of the program's resource containers (".kvres") and of icon groups, built in tests, and
// the marker colour of the one-pixel icons in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"

namespace qeltest {

inline void Put16(std::string& s, uint32_t v) { s += {char(v & 255), char(v >> 8 & 255)}; }
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

struct TBlob {
  std::string Section, Key, Data;
};

// "KVRES0", the blobs, the ini index (offsets of the blobs' length fields) and its length.
inline std::string KvResBytes(const std::vector<TBlob>& blobs, const std::string& extraIndex = "") {
  std::string out = "KVRES0", index;
  std::string section;
  for (const TBlob& b : blobs) {
    if (b.Section != section) index += "[" + (section = b.Section) + "]\r\n";
    index += b.Key + "=" + std::to_string(out.size()) + "\r\n";
    Put32(out, uint32_t(b.Data.size()));
    out += b.Data;
  }
  index += extraIndex;
  out += index;
  Put32(out, uint32_t(index.size()));
  return out;
}

struct TGroupEntry {
  uint8_t Width, Height;
  uint16_t Bits, Id;
};

// An icon group: the header (reserved, type, count) and a 14-byte entry per icon.
inline std::string GroupBytes(const std::vector<TGroupEntry>& entries, uint16_t type = 1) {
  std::string out;
  Put16(out, 0);
  Put16(out, type);
  Put16(out, uint32_t(entries.size()));
  for (const TGroupEntry& e : entries) {
    out += {char(e.Width), char(e.Height), 0, 0};
    Put16(out, 1);
    Put16(out, e.Bits);
    Put32(out, 0);
    Put16(out, e.Id);
  }
  return out;
}

// A 1 x 1, 32-bit icon DIB of one blue (the header height counts the mask row too).
inline std::string OnePixelDib(uint8_t blue) {
  std::string h;
  for (uint32_t v : {40u, 1u, 2u}) Put32(h, v);
  Put16(h, 1);
  Put16(h, 32);
  h += std::string(24, '\0');
  return h + std::string{char(blue), 0, 0, char(255)} + std::string(4, '\0');
}

// The blue of an image's top-left pixel: which OnePixelDib it came from.
inline uint8_t BlueOf(qel::TImage* image) {
  std::vector<qel::TFColorA> pixel(1);
  qel::Ref<qel::TBitmap> copy = qel::TBitmap::CreateCopy(image->GetBitmap(), qel::pfA8R8G8B8, nullptr, {});
  copy->GetPixels32(pixel, 0, 0, 0, 1);
  return pixel[0].B;
}

}  // namespace qeltest
