/*
 * Converts text between UTF-16 and UTF-8. Encoding walks the units with CodePointAt, and the
 * measuring and writing passes share EncodedSize, so a buffer sized by the first is filled exactly
 * by the second. Decoding takes one sequence at a time from ReadUtf8Sequence, and DecodeUtf8
 * decides whether a bad one ends the work or becomes U+FFFD.
 */
#include "platform/os/utf8.h"

namespace plat {

namespace {

inline int EncodedSize(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

inline void PutSequence(char32_t cp, int size, uint8_t* out) {
  switch (size) {
    case 1:
      out[0] = static_cast<uint8_t>(cp);
      break;
    case 2:
      out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      break;
    case 3:
      out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      break;
    default:
      out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

size_t EncodeUtf8(std::u16string_view range, uint8_t* out, size_t cap, size_t& written) {
  size_t i = 0;
  while (i < range.size() && written < cap) {
    char32_t cp;
    size_t units = CodePointAt(range, i, cp);
    int size = EncodedSize(cp);
    // i still stands at the first unit of the sequence that did not fit, so a caller can resume
    // there with more room.
    if (written + size > cap) break;
    PutSequence(cp, size, out + written);
    written += size;
    i += units;
  }
  return i;
}

size_t Utf8EncodedLength(std::u16string_view range) {
  size_t n = 0;
  for (size_t i = 0; i < range.size();) {
    char32_t cp;
    i += CodePointAt(range, i, cp);
    n += EncodedSize(cp);
  }
  return n;
}

Utf8Seq ReadUtf8Sequence(const uint8_t* p, size_t avail, char32_t& cp, size_t& len) {
  uint8_t b = p[0];
  len = 1;
  if (b < 0x80) {
    cp = b;
    return Utf8Seq::Ok;
  }
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms.
  if (b < 0xC2 || b > 0xF7) return Utf8Seq::Invalid;
  len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (len > avail) return Utf8Seq::Truncated;
  // The mask keeps the lead byte's payload bits: E2 82 AC has len 3 and mask 0x0F, giving 0x2,
  // then 0x82, then 0x20AC.
  cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return Utf8Seq::Invalid;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return Utf8Seq::Invalid;
  return Utf8Seq::Ok;
}

bool DecodeUtf8(const uint8_t* p, size_t n, std::u16string& out, bool replace) {
  size_t i = 0;
  while (i < n) {
    char32_t cp = 0;
    size_t len;
    Utf8Seq s = ReadUtf8Sequence(p + i, n - i, cp, len);
    if (s != Utf8Seq::Ok || cp > 0x10FFFF) {
      if (!replace) return false;
      out.push_back(u'\uFFFD');
      // Skipping one byte rather than len keeps what follows a broken lead: E2 41 gives U+FFFD,
      // then "A".
      ++i;
      continue;
    }
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 becomes D83D DE00; subtracting 0x10000 leaves the low ten bits unchanged.
      out.push_back(static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    }
    i += len;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // No input byte yields more than one unit, so this is enough.
  out.reserve(utf8.size());
  DecodeUtf8(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), out, true);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out(Utf8EncodedLength(text), 0);
  size_t written = 0;
  EncodeUtf8(text, reinterpret_cast<uint8_t*>(out.data()), out.size(), written);
  return out;
}

}  // namespace plat
