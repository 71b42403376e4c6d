/*
 * Converts between UTF-16 and UTF-8 on top of the platform's sequence reader and encoder. Encoding
 * into new strings or byte arrays measures first and then fills exactly that size, while
 * Utf8EncodeBuffer fills a caller's buffer piece by piece. Decoding by range classifies the bytes
 * before it builds any text; the strict functions turn a bad class into an assertion failure, and
 * TryUtf8BufToUnicode turns it into false.
 */
#include "foundation/kvUTF8.h"

#include <algorithm>

#include "foundation/zuExceptions.h"
#include "platform/os/utf8.h"

namespace qel {

static constexpr const char* kUnitName = "kvUTF8";

namespace {

// Sized once from the counted length; a mismatch means the bookkeeping is broken.
template <class Out>
Out EncodeExact(UStringView range, int line) {
  // Parentheses matter: they ask for that many zero bytes, where braces would mean a list of two
  // elements. One ASCII unit and a surrogate pair give 1 + 4 = 5 bytes.
  Out out(plat::Utf8EncodedLength(range), 0);
  size_t written = 0;
  size_t consumed = plat::EncodeUtf8(range, reinterpret_cast<uint8_t*>(out.data()), out.size(), written);
  if (consumed != range.size() || written != out.size()) AssertFailed("", kUnitName, line);
  return out;
}

// Classifies and decodes bytes [start, start + count) of data. The text is empty unless cls is
// Ascii or Multi and inRange (no 4-byte value above U+10FFFF) holds.
UString DecodeRange(std::span<const uint8_t> data, int64_t start, int64_t count, int& cls, bool& inRange) {
  ClampedRange r = ClampRange0(data.size(), start, count);
  int pos = static_cast<int>(r.Offset);
  int units = 0;
  // Scans the whole span up to an absolute end, so pos is an offset into data, not into the range.
  cls = ClassifyUtf8(data, pos, units, static_cast<int>(r.Offset + r.Count));
  inRange = true;
  UString out;
  const uint8_t* p = data.data() + r.Offset;
  if (cls == Utf8Ascii) {
    // ASCII bytes widen one to one, so no decoder is needed.
    out.assign(p, p + r.Count);
  } else if (cls == Utf8Multi) {
    // The scan has already counted the UTF-16 units, which spares the text from growing while it
    // is decoded.
    out.reserve(units);
    if (!plat::DecodeUtf8(p, r.Count, out, false)) {
      inRange = false;
      out.clear();
    }
  }
  return out;
}

}  // namespace

// ---- UTF-16 to UTF-8 ----------------------------------------------------------------------------

size_t Utf8Length(UStringView text, int64_t start, int64_t count) {
  return plat::Utf8EncodedLength(TextRange1(text, start, count));
}

int Utf8EncodeBuffer(UStringView text, int64_t start, int64_t count, std::span<uint8_t> buffer,
                     int& bufferPos, int limit) {
  if (start < 1 || bufferPos < 0) return 0;
  size_t cap = std::min<size_t>(std::max(limit, 0), buffer.size());
  // Serves as both input and output: the encoder starts writing at this offset and leaves the new
  // end in it. With limit 4 and two 3-byte characters, a call from position 0 writes 3 bytes and
  // answers 1, and the caller goes on from the next unit.
  size_t written = bufferPos;
  size_t consumed = plat::EncodeUtf8(TextRange1(text, start, count), buffer.data(), cap, written);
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
    plat::Utf8Seq s = plat::ReadUtf8Sequence(data.data() + i, stop - i, cp, len);
    if (s != plat::Utf8Seq::Ok) {
      // Points at the first byte of the bad or cut-off sequence; units then covers only what came
      // before it.
      pos = static_cast<int>(i);
      return s == plat::Utf8Seq::Invalid ? Utf8Invalid : Utf8Truncated;
    }
    // A 4-byte sequence becomes a surrogate pair. One ASCII byte followed by such a sequence ends
    // with pos 5 and units 3.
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
  // At most one of these three checks can apply, since inRange turns false only for the class
  // Utf8Multi.
  if (cls == Utf8Invalid) AssertFailed("Invalid UTF8 Char", kUnitName, 378);
  if (cls == Utf8Truncated) AssertFailed("Not Enought UTF8 Data", kUnitName, 379);
  if (!inRange) AssertFailed("Invalud Unicode Range", kUnitName, 82);
  return out;
}

UString Utf8ToUnicodeRange(std::string_view s, int64_t start, int64_t count) {
  // Changes the 1-based start to 0-based. A start below 1 counts as 1 without shortening count:
  // start -2 with count 3 covers offsets 0 to 2.
  return Utf8BytesToUnicode(AsBytes(s), std::max<int64_t>(start, 1) - 1, count);
}

UString Utf8ToUnicode(std::string_view s) { return Utf8BytesToUnicode(AsBytes(s), 0, s.size()); }

bool TryUtf8BufToUnicode(std::span<const uint8_t> data, int64_t pos, int64_t count, UString& text) {
  int cls;
  bool inRange;
  text = DecodeRange(data, pos, count, cls, inRange);
  // Relies on the order of Utf8Class, where both error classes come after Utf8Multi. An empty
  // range therefore succeeds with an empty text.
  if (cls <= Utf8Multi && inRange) return true;
  text.clear();
  return false;
}

UString Utf8ToU(std::string_view utf8) { return plat::Utf8ToUtf16(utf8); }

bool CodePointToUtf16(char32_t cp, char16_t& first, char16_t& second) {
  if (cp < 0x10000) {
    // Only first is written here; second keeps whatever the caller had in it.
    first = static_cast<char16_t>(cp);
    return false;
  }
  if (cp > 0x10FFFF) AssertFailed("Invalud Unicode Range", kUnitName, 82);
  // For example, U+1F600 splits into 0xD83D and 0xDE00.
  first = HighSurrogateOf(cp);
  second = LowSurrogateOf(cp);
  return true;
}

}  // namespace qel
