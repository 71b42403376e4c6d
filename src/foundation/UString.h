// The system's text type and the conversions it needs at the platform boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// Text is UTF-16 throughout; UTF-8 only where it meets files, the environment and libraries.
using UString = std::u16string;
using UStringView = std::u16string_view;

// ---- surrogates -------------------------------------------------------------------------------
constexpr bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr char32_t CombineSurrogates(char32_t high, char32_t low) {
  return (((high & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
}
// The halves of a code point from U+10000 to U+10FFFF.
constexpr char16_t HighSurrogateOf(char32_t cp) { return static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10)); }
constexpr char16_t LowSurrogateOf(char32_t cp) { return static_cast<char16_t>(0xDC00 | (cp & 0x3FF)); }
// The code point at text[i]: a surrogate pair when both halves lie in the view, else the unit
// alone. Answers the units it takes (1 or 2).
inline size_t CodePointAt(UStringView text, size_t i, char32_t& cp) {
  cp = text[i];
  if (IsHighSurrogate(cp) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    cp = CombineSurrogates(cp, text[i + 1]);
    return 2;
  }
  return 1;
}

// UTF-8 for the platform boundary; the code is kvUTF8's. Encoding writes a supplementary character
// as one 4-byte sequence and a lone surrogate half as its own 3-byte sequence; decoding accepts
// that and pairs of 3-byte surrogate halves. Invalid bytes become U+FFFD, so callers never see an
// exception.
UString Utf8ToU(std::string_view utf8);
std::string UToUtf8(UStringView text);

// ASCII-only helper for building messages from names and literals.
UString AsciiToU(std::string_view ascii);

// ---- positions ----------------------------------------------------------------------------------
// Text positions count UTF-16 units from 1, byte positions count from 0, and range operations clamp
// instead of failing. Every such clamp goes through these two, which answer a 0-based offset and
// a count that lie inside the data.
struct ClampedRange {
  size_t Offset = 0;
  size_t Count = 0;
};
// 1-based: start below 1 counts as 1, count is cut to the units left (0 when negative).
ClampedRange ClampRange1(size_t length, int64_t start, int64_t count);
// 0-based: start below 0 counts as 0, count is cut to the items left (0 when negative).
ClampedRange ClampRange0(size_t length, int64_t start, int64_t count);

// The clamped units [start, start + count) of a text, 1-based.
inline UStringView TextRange1(UStringView text, int64_t start, int64_t count) {
  ClampedRange r = ClampRange1(text.size(), start, count);
  return text.substr(r.Offset, r.Count);
}

}  // namespace qel
