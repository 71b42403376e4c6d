// Character-set scans, trimming and integer parsing of UTF-16 text. Positions count from 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/UString.h"

namespace qel {

// 256 bits: bit c says whether character code c is a member. Codes of 256 and above never are.
struct TCharSet {
  uint8_t Bits[32] = {};

  constexpr TCharSet() = default;
  constexpr explicit TCharSet(std::string_view members) {
    for (char c : members) Add(static_cast<uint8_t>(c));
  }
  constexpr TCharSet& Add(uint8_t c) {
    Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] | (1u << (c & 7)));
    return *this;
  }
  constexpr TCharSet& AddRange(uint8_t first, uint8_t last) {
    for (unsigned c = first; c <= last; ++c) Add(static_cast<uint8_t>(c));
    return *this;
  }
  constexpr bool Has(char32_t c) const { return c < 256 && ((Bits[c >> 3] >> (c & 7)) & 1); }
};

// The first position from start (below 1 counts as 1) whose character is in / not in the set;
// length + 1 when none.
int FindCharInSet(UStringView text, const TCharSet& set, int64_t start);
int FindCharNotInSet(UStringView text, const TCharSet& set, int64_t start);
// The same within [start, min(stop, length)]. Forwards: min(stop, length) + 1 when none.
// Backwards: the last such position, start - 1 when none.
int FindCharInSetEx(UStringView text, const TCharSet& set, int64_t start, int64_t stop, bool backwards);
int FindCharNotInSetEx(UStringView text, const TCharSet& set, int64_t start, int64_t stop, bool backwards);

// Without leading and trailing U+0020 (that character only).
UString TrimSpaces(UStringView text);
// Without trailing characters of code 32 or less.
UString TrimRightBlanks(UStringView text);

// Leading spaces and tabs, an optional sign, an optional radix prefix ("$", "x", "X", "0x", "0X"
// hexadecimal; "&" octal; "%" binary), then digits to the end of the text, within 32 bits signed.
// Anything else, or a text of 256 characters or more, gives def.
int32_t StrToIntDef(UStringView text, int32_t def);
// An optional sign and decimal digits, nothing else, within 32 bits signed; false otherwise with
// value unchanged.
bool TryStrToDecimal32(UStringView text, int32_t& value);

}  // namespace qel
