// Code points, comparisons and the name hash over UTF-8 bytes, worked on in place: no temporary
// wide string and no folded copy of a name is ever built.
//
// Byte ranges are given as a buffer and [pos, end) inside it; pos below 0 counts as 0 and end is
// cut to the buffer. Text ranges are 1-based (start, count), clamped. Undecodable bytes yield
// kInvalidCodePoint, which compares below every valid code point and adds nothing to a hash.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

#include "foundation/UString.h"

namespace qel {

constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// The code point at data[pos]; pos moves past what was consumed. Invalid at or past the end, for
// a stray continuation byte (skipped with the continuation bytes after it), for a sequence cut
// off by the end (pos moves to the end), for a lead byte not followed by continuation bytes (pos
// stops at the offending byte), and for overlong forms, 5- and 6-byte sequences and values above
// U+10FFFF, which would let one character pass for another. A high surrogate followed by a
// 3-byte low surrogate is joined into one code point, so both UTF-8 forms of a supplementary
// character decode alike.
char32_t DecodeUtf8Char(std::span<const uint8_t> data, int32_t& pos);

// Three-way comparisons by code points: the difference at the first code point that differs
// (first minus second, the invalid value read as -1); otherwise 1, -1 or 0 as the first, the
// second or neither has code points left. The CI forms compare after simple case folding.
int32_t CompareUtf8RangesCI(std::span<const uint8_t> a, std::span<const uint8_t> b, int32_t aPos, int32_t aEnd,
                            int32_t bPos, int32_t bEnd);
int32_t CompareUtf8WithUnicode(std::span<const uint8_t> data, int32_t pos, int32_t end, UStringView text,
                               int64_t start, int64_t count);
int32_t CompareUtf8WithUnicodeCI(std::span<const uint8_t> data, int32_t pos, int32_t end, UStringView text,
                                 int64_t start, int64_t count);

// The name hash (unsigned, modulo 2^32). It is defined on the bytes the system's UTF-16 encoder
// writes per unit (a supplementary character as its two 3-byte surrogate halves), so a name
// hashes alike held as UTF-8 in either form or as UTF-16, and it can be continued over more
// bytes: the hash of a name continued over a number's digits is the hash of the joined text.
constexpr uint32_t HashStep(uint32_t h, uint8_t b) {
  uint32_t t = h + b;
  return t - std::rotl(t, 13);
}
uint32_t HashCodePoint(uint32_t h, char32_t cp);
// HashStep over the raw bytes [start, end).
uint32_t HashBytesContinue(uint32_t h, std::span<const uint8_t> data, int32_t start, int32_t end);
uint32_t HashUtf8(std::span<const uint8_t> data, int32_t start, int32_t end);
uint32_t HashUtf8CI(std::span<const uint8_t> data, int32_t start, int32_t end);
// Equals HashUtf8CI of the text's UTF-8 bytes.
uint32_t UnicodeHashCI(UStringView text, int64_t start, int64_t count);

// Writes the decimal text of value ("-" first when negative) at buffer[pos] (pos below 0 counts
// as 0) and answers its length n; answers -n and writes nothing when pos + n passes
// min(limit, buffer size). Used to continue a name hash over a number's digits.
int32_t IntToDecimalBuffer(int32_t value, std::span<uint8_t> buffer, int32_t pos, int32_t limit);

}  // namespace qel
