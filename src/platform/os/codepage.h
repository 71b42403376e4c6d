// Code-page conversion for the text conversions of the foundation library, over iconv. Character
// sets are named as iconv knows them ("CP1252", "ISO-8859-2", "SHIFT_JIS"...).
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Bytes in the character set to UTF-16. Invalid bytes and a sequence cut off at the end become
// U+FFFD each. False (and nothing written) when the character set is unknown.
bool CharsetToUtf16(const char* charset, std::string_view bytes, std::u16string& out);

// UTF-16 to the character set. A character the set cannot hold (a lone surrogate half included)
// becomes "?". False (and nothing written) when the character set is unknown.
bool Utf16ToCharset(const char* charset, std::u16string_view text, std::string& out);

}  // namespace plat
