// The process's one UTF-8 codec, at the bottom so that the stand-ins and the system's own text code
// encode and decode alike. A character outside the Basic Multilingual Plane, held as a surrogate
// pair, is written as one 4-byte sequence; every other unit, a lone surrogate half included, on
// its own in 1 to 3 bytes, so that any UTF-16 text survives the round trip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The code point at text[i]: a surrogate pair when both halves lie in the view, else the unit
// alone. Answers the units it takes (1 or 2). The system's text type has its own, as the platform
// stands below it.
inline size_t CodePointAt(std::u16string_view text, size_t i, char32_t& cp) {
  cp = text[i];
  if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    cp = (((cp & 0x3FF) << 10) | (text[i + 1] & 0x3FF)) + 0x10000;
    return 2;
  }
  return 1;
}

// Bytes the encoder writes for the text.
size_t Utf8EncodedLength(std::u16string_view text);
// Encodes units of text into out[written, cap), stopping before a sequence that does not fit
// whole. Advances written and answers the units consumed.
size_t EncodeUtf8(std::u16string_view text, uint8_t* out, size_t cap, size_t& written);

enum class Utf8Seq { Ok, Invalid, Truncated };
// Reads the sequence at p[0, avail). A sequence that would run past the end is Truncated before
// its continuation bytes are looked at. Overlong forms are Invalid (they would let a character
// such as "/" hide in a multi-byte sequence); encoded surrogate halves and 4-byte values above
// U+10FFFF are read, the latter left to the caller to refuse.
Utf8Seq ReadUtf8Sequence(const uint8_t* p, size_t avail, char32_t& cp, size_t& len);
// Decodes p[0, n) onto the end of out. Strict: false at the first bad sequence or value above
// U+10FFFF. Replacing: U+FFFD for each bad byte, then on with the next byte.
bool DecodeUtf8(const uint8_t* p, size_t n, std::u16string& out, bool replace);

// Whole texts: invalid bytes become U+FFFD, so callers never see a failure.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace plat
