#include "foundation/kvUTF8.h"

#include <algorithm>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvUTF8";

namespace {

// ---- encoding -----------------------------------------------------------------------------------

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

// The one encoding loop: units of `range` into out[written, cap), stopping before a sequence that
// does not fit whole. Answers the units consumed.
size_t EncodeUnits(UStringView range, uint8_t* out, size_t cap, size_t& written) {
  size_t i = 0;
  while (i < range.size() && written < cap) {
    char32_t cp;
    size_t units = CodePointAt(range, i, cp);
    int size = EncodedSize(cp);
    if (written + size > cap) break;
    PutSequence(cp, size, out + written);
    written += size;
    i += units;
  }
  return i;
}

size_t EncodedLength(UStringView range) {
  size_t n = 0;
  for (size_t i = 0; i < range.size();) {
    char32_t cp;
    i += CodePointAt(range, i, cp);
    n += EncodedSize(cp);
  }
  return n;
}

// Sized once from the counted length; a mismatch means the bookkeeping is broken.
template <class Out>
Out EncodeExact(UStringView range, int line) {
  Out out(EncodedLength(range), 0);
  size_t written = 0;
  size_t consumed = EncodeUnits(range, reinterpret_cast<uint8_t*>(out.data()), out.size(), written);
  if (consumed != range.size() || written != out.size()) AssertFailed("", kUnitName, line);
  return out;
}

// ---- decoding -----------------------------------------------------------------------------------

enum class Seq { Ok, Invalid, Truncated };

// Reads the sequence at p[0, avail). A sequence that would run past the end is Truncated before
// its continuation bytes are looked at. Overlong forms are Invalid (they would let a character
// such as "/" hide in a multi-byte sequence); encoded surrogate halves and 4-byte values above
// U+10FFFF are read, the latter left to the caller to refuse.
inline Seq ReadSequence(const uint8_t* p, size_t avail, char32_t& cp, size_t& len) {
  uint8_t b = p[0];
  len = 1;
  if (b < 0x80) {
    cp = b;
    return Seq::Ok;
  }
  if (b < 0xC2 || b > 0xF7) return Seq::Invalid;
  len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (len > avail) return Seq::Truncated;
  cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return Seq::Invalid;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return Seq::Invalid;
  return Seq::Ok;
}

// The one decoding loop. Strict: false at the first bad sequence or value above U+10FFFF.
// Replacing: U+FFFD for each bad byte, then on with the next byte.
bool DecodeBytes(const uint8_t* p, size_t n, UString& out, bool replace) {
  size_t i = 0;
  while (i < n) {
    char32_t cp = 0;
    size_t len;
    Seq s = ReadSequence(p + i, n - i, cp, len);
    if (s != Seq::Ok || cp > 0x10FFFF) {
      if (!replace) return false;
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    char16_t first, second;
    bool pair = CodePointToUtf16(cp, first, second);
    out.push_back(first);
    if (pair) out.push_back(second);
    i += len;
  }
  return true;
}

// Classifies and decodes bytes [start, start + count) of data. The text is empty unless cls is
// Ascii or Multi and inRange (no 4-byte value above U+10FFFF) holds.
UString DecodeRange(std::span<const uint8_t> data, int64_t start, int64_t count, int& cls, bool& inRange) {
  ClampedRange r = ClampRange0(data.size(), start, count);
  int pos = static_cast<int>(r.Offset);
  int units = 0;
  cls = ClassifyUtf8(data, pos, units, static_cast<int>(r.Offset + r.Count));
  inRange = true;
  UString out;
  const uint8_t* p = data.data() + r.Offset;
  if (cls == Utf8Ascii) {
    out.assign(p, p + r.Count);
  } else if (cls == Utf8Multi) {
    out.reserve(units);
    if (!DecodeBytes(p, r.Count, out, false)) {
      inRange = false;
      out.clear();
    }
  }
  return out;
}

}  // namespace

// ---- UTF-16 to UTF-8 ----------------------------------------------------------------------------

size_t Utf8Length(UStringView text, int64_t start, int64_t count) {
  return EncodedLength(TextRange1(text, start, count));
}

int Utf8EncodeBuffer(UStringView text, int64_t start, int64_t count, std::span<uint8_t> buffer,
                     int& bufferPos, int limit) {
  if (start < 1 || bufferPos < 0) return 0;
  size_t cap = std::min<size_t>(std::max(limit, 0), buffer.size());
  size_t written = bufferPos;
  size_t consumed = EncodeUnits(TextRange1(text, start, count), buffer.data(), cap, written);
  bufferPos = static_cast<int>(written);
  return static_cast<int>(consumed);
}

std::string UnicodeToUtf8(UStringView text) { return EncodeExact<std::string>(text, 146); }

std::string UnicodeToUtf8Range(UStringView text, int64_t start, int64_t count) {
  return EncodeExact<std::string>(TextRange1(text, start, count), 172);
}

TBytes UnicodeToUtf8Bytes(UStringView text, int64_t start, int64_t count) {
  return EncodeExact<TBytes>(TextRange1(text, start, count), 227);
}

std::string UToUtf8(UStringView text) { return UnicodeToUtf8(text); }

// ---- UTF-8 to UTF-16 ----------------------------------------------------------------------------

int ClassifyUtf8(std::span<const uint8_t> data, int& pos, int& units, int end) {
  units = 0;
  pos = std::max(pos, 0);
  size_t stop = std::min<size_t>(std::max(end, 0), data.size());
  size_t i = static_cast<size_t>(pos);
  if (i >= stop) return Utf8Empty;
  bool multi = false;
  while (i < stop) {
    char32_t cp;
    size_t len;
    Seq s = ReadSequence(data.data() + i, stop - i, cp, len);
    if (s != Seq::Ok) {
      pos = static_cast<int>(i);
      return s == Seq::Invalid ? Utf8Invalid : Utf8Truncated;
    }
    units += len == 4 ? 2 : 1;
    multi |= len > 1;
    i += len;
  }
  pos = static_cast<int>(i);
  return multi ? Utf8Multi : Utf8Ascii;
}

UString Utf8BytesToUnicode(std::span<const uint8_t> data, int64_t start, int64_t count) {
  int cls;
  bool inRange;
  UString out = DecodeRange(data, start, count, cls, inRange);
  if (cls == Utf8Invalid) AssertFailed("Invalid UTF8 Char", kUnitName, 378);
  if (cls == Utf8Truncated) AssertFailed("Not Enought UTF8 Data", kUnitName, 379);
  if (!inRange) AssertFailed("Invalud Unicode Range", kUnitName, 82);
  return out;
}

UString Utf8ToUnicodeRange(std::string_view s, int64_t start, int64_t count) {
  return Utf8BytesToUnicode(AsBytes(s), std::max<int64_t>(start, 1) - 1, count);
}

UString Utf8ToUnicode(std::string_view s) { return Utf8BytesToUnicode(AsBytes(s), 0, s.size()); }

bool TryUtf8BufToUnicode(std::span<const uint8_t> data, int64_t pos, int64_t count, UString& text) {
  int cls;
  bool inRange;
  text = DecodeRange(data, pos, count, cls, inRange);
  if (cls <= Utf8Multi && inRange) return true;
  text.clear();
  return false;
}

UString Utf8ToU(std::string_view utf8) {
  UString out;
  out.reserve(utf8.size());
  DecodeBytes(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), out, true);
  return out;
}

bool CodePointToUtf16(char32_t cp, char16_t& first, char16_t& second) {
  if (cp < 0x10000) {
    first = static_cast<char16_t>(cp);
    return false;
  }
  if (cp > 0x10FFFF) AssertFailed("Invalud Unicode Range", kUnitName, 82);
  first = HighSurrogateOf(cp);
  second = LowSurrogateOf(cp);
  return true;
}

}  // namespace qel
