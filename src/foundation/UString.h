// The system's text type and the conversions it needs at the platform boundary.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// Text is UTF-16 throughout; UTF-8 only where it meets files, the environment and libraries.
using UString = std::u16string;
using UStringView = std::u16string_view;

// Standard UTF-8 in both directions. Decoding also accepts a surrogate half written as its own
// 3-byte sequence; invalid bytes become U+FFFD so that callers never see an exception.
UString Utf8ToU(std::string_view utf8);
std::string UToUtf8(UStringView text);

// ASCII-only helper for building messages from names and literals.
UString AsciiToU(std::string_view ascii);

}  // namespace qel
