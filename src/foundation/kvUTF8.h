// Conversion between the system's UTF-16 text and UTF-8: into 8-bit strings, byte arrays and
// caller buffers, and back with strict validation.
//
// Encoding: a character outside the Basic Multilingual Plane, held as a surrogate pair, is written
// as one standard 4-byte sequence; every other unit, a lone surrogate half included, is written on
// its own in 1 to 3 bytes, so that any UTF-16 text survives the round trip. Decoding accepts
// standard sequences, 3-byte surrogate halves (a pair of them decodes back to the pair) and
// nothing else: overlong forms and stray bytes are invalid.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UString.h"

namespace qel {

// The dynamic byte array that byte strings wrap.
using TBytes = std::vector<uint8_t>;

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ---- UTF-16 to UTF-8 ----------------------------------------------------------------------------

// Bytes the encoder writes for units [start, start + count) (1-based, clamped). A surrogate pair
// counts 4 only when both halves lie inside the range.
size_t Utf8Length(UStringView text, int64_t start, int64_t count);

// Encodes units from start (1-based) into buffer at bufferPos while the output stays below
// min(limit, buffer size); a sequence that would not fit whole stops the loop before it.
// Advances bufferPos and answers the units consumed; start below 1 or a negative bufferPos
// consumes nothing. Callers that write in pieces loop on it.
int Utf8EncodeBuffer(UStringView text, int64_t start, int64_t count, std::span<uint8_t> buffer,
                     int& bufferPos, int limit);

std::string UnicodeToUtf8(UStringView text);
std::string UnicodeToUtf8Range(UStringView text, int64_t start, int64_t count);
// Exactly Utf8Length bytes.
TBytes UnicodeToUtf8Bytes(UStringView text, int64_t start, int64_t count);

// ---- UTF-8 to UTF-16 ----------------------------------------------------------------------------

enum Utf8Class : int {
  Utf8Empty = 0,      // nothing scanned
  Utf8Ascii = 1,      // every byte below 0x80
  Utf8Multi = 2,      // valid, with at least one multi-byte sequence
  Utf8Invalid = 3,    // an invalid byte
  Utf8Truncated = 4,  // a sequence cut off by the end of the range
};

// Scans bytes [pos, min(end, data size)) (pos below 0 counts as 0). units receives the UTF-16 units
// of the valid part, pos the end of the last complete sequence.
int ClassifyUtf8(std::span<const uint8_t> data, int& pos, int& units, int end);

// Strict decoders: malformed input raises the assertion failure "Invalid UTF8 Char" or "Not
// Enought UTF8 Data", a 4-byte value above U+10FFFF "Invalud Unicode Range", and nothing partial
// is produced. Readers of foreign data use TryUtf8BufToUnicode or Utf8ToU instead.
UString Utf8ToUnicode(std::string_view s);
// Bytes [start, start + count), start counted from 1.
UString Utf8ToUnicodeRange(std::string_view s, int64_t start, int64_t count);
// Bytes [start, start + count) of a raw buffer, start counted from 0.
UString Utf8BytesToUnicode(std::span<const uint8_t> data, int64_t start, int64_t count);

// Never raises: false and the empty text for anything the strict decoders refuse.
bool TryUtf8BufToUnicode(std::span<const uint8_t> data, int64_t pos, int64_t count, UString& text);

// Below 0x10000 one unit (false); up to 0x10FFFF a surrogate pair (true); above that the
// assertion failure "Invalud Unicode Range".
bool CodePointToUtf16(char32_t cp, char16_t& first, char16_t& second);

}  // namespace qel
