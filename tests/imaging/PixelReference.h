// An independent model of the pixel formats for the converter tests: it reads a format name
// plainly, unpacks a pixel into named channel values, and packs the destination from them, as
// the format definitions say. It shares no code with the registry.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qel::pixref {

struct Channel {
  char Letter;  // upper case
  int Bits;
  bool Premultiplied;
};

// Written order: most significant channel first.
inline std::vector<Channel> ParseName(const std::string& name) {
  std::vector<Channel> out;
  size_t i = 0;
  while (i < name.size()) {
    char letter = name[i++];
    bool premul = letter >= 'a' && letter <= 'z';
    if (premul) letter = char(letter - 'a' + 'A');
    int bits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') bits = bits * 10 + (name[i++] - '0');
    out.push_back({letter, bits, premul});
  }
  return out;
}

inline int TotalBits(const std::vector<Channel>& f) {
  int bits = 0;
  for (const Channel& c : f) bits += c.Bits;
  return bits;
}
inline int PixelBytes(const std::string& name) { return (TotalBits(ParseName(name)) + 7) / 8; }

// Changing a channel's width: narrowing keeps the high bits; widening writes the value's bits
// again and again below themselves, as a string of binary digits cut to the new width.
inline uint64_t Rescale(uint64_t v, int from, int to) {
  if (to <= from) return v >> (from - to);
  std::string bits, one;
  for (int b = from - 1; b >= 0; --b) one += (v >> b & 1) ? '1' : '0';
  while (int(bits.size()) < to) bits += one;
  uint64_t r = 0;
  for (int b = 0; b < to; ++b) r = r * 2 + (bits[size_t(b)] == '1');
  return r;
}

struct Value {
  uint64_t V;
  int Bits;
};

// Channel letter (A and Y both as 'A') to value; the less significant channel of a repeated
// letter is read first, so the more significant one is kept.
inline std::map<char, Value> Unpack(const std::string& name, const uint8_t* p) {
  auto f = ParseName(name);
  uint64_t word = 0;
  for (int b = PixelBytes(name) - 1; b >= 0; --b) word = word << 8 | p[b];
  std::map<char, Value> values;
  int shift = 0;
  for (auto it = f.rbegin(); it != f.rend(); ++it) {
    uint64_t v = (word >> shift) & ((uint64_t(1) << it->Bits) - 1);
    shift += it->Bits;
    char key = it->Letter == 'Y' ? 'A' : it->Letter;
    if (key != 'X') values[key] = {v, it->Bits};
  }
  return values;
}

inline void Pack(const std::string& name, const std::map<char, Value>& values, uint8_t* out) {
  auto f = ParseName(name);
  uint64_t word = 0;
  int shift = 0;
  for (auto it = f.rbegin(); it != f.rend(); ++it) {
    char key = it->Letter == 'Y' ? 'A' : it->Letter;
    uint64_t v = 0;
    auto found = values.find(key);
    if (key == 'X')
      v = 0;
    else if (found != values.end())
      v = Rescale(found->second.V, found->second.Bits, it->Bits);
    else if (key == 'A')
      v = (uint64_t(1) << it->Bits) - 1;
    word |= (v & ((uint64_t(1) << it->Bits) - 1)) << shift;
    shift += it->Bits;
  }
  for (int b = 0; b < PixelBytes(name); ++b) out[b] = uint8_t(word >> (8 * b));
}

inline bool IsPremultiplied(const std::string& name) {
  for (const Channel& c : ParseName(name))
    if (c.Premultiplied) return true;
  return false;
}
inline bool Has(const std::string& name, char letter) {
  for (const Channel& c : ParseName(name))
    if (c.Letter == letter) return true;
  return false;
}
inline bool HasColour(const std::string& n) { return Has(n, 'R') || Has(n, 'G') || Has(n, 'B'); }

// One pixel from source to dest under the system's rules:
// - 8-bit grey or alpha into the registered 24-bit and 16-bit colour formats is grey;
// - between a straight and a premultiplied colour format with alpha, colours are multiplied by
//   alpha with (c * a) shr 8 (alpha 255 unchanged), or divided back with (c * (65280 div a)) shr 8 saturating at 255
//   (alpha 0 and 255 unchanged);
// - otherwise each channel moves by its letter, missing alpha is opaque, missing colour black.
inline void ConvertPixel(const std::string& dest, const std::string& source, const uint8_t* in, uint8_t* out) {
  auto values = Unpack(source, in);
  static const char* greyTargets[] = {"B8G8R8", "R8G8B8", "R5G6B5", "X1R5G5B5", "B5G6R5", "B5G5R5X1"};
  if (source == "A8" || source == "Y8") {
    for (const char* t : greyTargets)
      if (dest == t) {
        uint64_t g = values['A'].V;
        values = {{'R', {g, 8}}, {'G', {g, 8}}, {'B', {g, 8}}};
        break;
      }
  }
  if (Has(dest, 'A') && Has(source, 'A') && HasColour(dest) && HasColour(source) &&
      IsPremultiplied(dest) != IsPremultiplied(source)) {
    uint64_t a = values['A'].V;
    for (char c : {'R', 'G', 'B'}) {
      uint64_t& v = values[c].V;
      if (IsPremultiplied(dest)) {
        if (a != 255) v = v * a >> 8;
      }
      else if (a != 0 && a != 255)
        v = std::min<uint64_t>(255, v * (65280 / a) >> 8);
    }
  }
  Pack(dest, values, out);
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(gen());
  return v;
}

}  // namespace qel::pixref
