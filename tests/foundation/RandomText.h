// Deterministic random UTF-16 texts for the conversion and comparison tests: ASCII, letters of
// both cases from Latin, Greek, Cyrillic and Armenian, combining marks, characters outside the
// Basic Multilingual Plane (as surrogate pairs, some with case) and lone surrogate halves.
#pragma once

#include <random>

#include "foundation/UString.h"

using qel::UString;

namespace qeltest {

inline void AppendCodePoint(UString& s, char32_t cp) {
  if (cp < 0x10000) {
    s.push_back(static_cast<char16_t>(cp));
  } else {
    s.push_back(qel::HighSurrogateOf(cp));
    s.push_back(qel::LowSurrogateOf(cp));
  }
}

inline char32_t RandomCodePoint(std::mt19937& rng) {
  struct Block {
    char32_t First, Last;
  };
  static constexpr Block kBlocks[] = {
      {0x20, 0x7E},      {0xC0, 0x24F},     {0x370, 0x3FF},     {0x400, 0x52F},   {0x531, 0x586},
      {0x1E00, 0x1FFF},  {0x2160, 0x2184},  {0x24B6, 0x24E9},   {0xFF21, 0xFF5A}, {0x300, 0x36F},
      {0x10400, 0x1044F}, {0x1F600, 0x1F64F}, {0xD800, 0xDBFF},  {0xDC00, 0xDFFF}, {0x4E00, 0x4E20},
      {0x10000, 0x10FFFF},
  };
  const Block& b = kBlocks[rng() % std::size(kBlocks)];
  return b.First + rng() % (b.Last - b.First + 1);
}

inline UString RandomText(std::mt19937& rng, size_t maxLength) {
  UString s;
  size_t n = rng() % (maxLength + 1);
  while (s.size() < n) AppendCodePoint(s, RandomCodePoint(rng));
  return s;
}

}  // namespace qeltest
