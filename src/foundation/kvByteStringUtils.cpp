/*
 * Decodes UTF-8 in place and builds name comparison and hashing on that decoder. Utf8Source and
 * Utf16Source offer the same More/Next pair, so one comparison loop and one hash loop serve both
 * encodings, with folding chosen at compile time. Folding of code points from 0x80 up reads
 * CaseFoldPages, so CaseFoldingInit has to run before names beyond ASCII are matched or hashed
 * without case. Hashes are fed by code point, except in HashBytesContinue, which takes bytes as
 * they stand.
 */
#include "foundation/kvByteStringUtils.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/kvCaseFolding.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvByteStringUtils";

namespace {

constexpr bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The bytes of [pos, end) as a buffer that ends there, so that no sequence is read across the end,
// and pos inside it.
struct Utf8Source {
  // The end is clamped first because pos is then clamped to it. With 10 bytes, pos 12 and end 20
  // both become 10, and More is false at once.
  Utf8Source(std::span<const uint8_t> data, int32_t pos, int32_t end) {
    size_t stop = std::clamp<int64_t>(end, 0, data.size());
    Bytes = data.first(stop);
    Pos = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, stop));
  }
  bool More() const { return static_cast<size_t>(Pos) < Bytes.size(); }
  // Consumes at least one byte whenever More is true, also on undecodable input, which is what
  // ends the loops over a source.
  char32_t Next() { return DecodeUtf8Char(Bytes, Pos); }

  std::span<const uint8_t> Bytes;
  int32_t Pos;
};

struct Utf16Source {
  Utf16Source(UStringView text, int64_t start, int64_t count) : Text(TextRange1(text, start, count)) {}
  bool More() const { return Pos < Text.size(); }
  char32_t Next() {
    char32_t cp;
    Pos += CodePointAt(Text, Pos, cp);
    return cp;
  }

  UStringView Text;
  size_t Pos = 0;
};

// ASCII letters take the short way; the folding table gives the same for them.
inline char32_t FoldForCompare(char32_t cp) {
  // The subtraction is unsigned: values below 'A' wrap to huge numbers and fail the test, so one
  // comparison checks both bounds.
  if (cp < 0x80) return cp - 'A' < 26u ? cp + 32 : cp;
  return FoldCodePoint(cp);
}

template <bool Folded, class A, class B>
int32_t CompareSources(A a, B b) {
  while (a.More() && b.More()) {
    char32_t x = a.Next(), y = b.Next();
    if (Folded) {
      x = FoldForCompare(x);
      y = FoldForCompare(y);
    }
    // Code points fit in 21 bits, so the difference cannot overflow. The invalid value passes
    // through folding unchanged and casts to -1: against 'a' (97) it gives -98.
    if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
  }
  return a.More() ? 1 : b.More() ? -1 : 0;
}

// Needs u below 0x10000, so that the top four bits fit beside 0xE0. Surrogate halves are taken
// like any other unit.
inline uint32_t HashThreeBytes(uint32_t h, char32_t u) {
  h = HashStep(h, static_cast<uint8_t>(0xE0 | (u >> 12)));
  h = HashStep(h, static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F)));
  return HashStep(h, static_cast<uint8_t>(0x80 | (u & 0x3F)));
}

template <bool Folded, class Source>
uint32_t HashSource(Source s) {
  uint32_t h = 0;
  while (s.More()) {
    char32_t cp = s.Next();
    h = HashCodePoint(h, Folded ? FoldForCompare(cp) : cp);
  }
  return h;
}

}  // namespace

char32_t DecodeUtf8Char(std::span<const uint8_t> data, int32_t& pos) {
  const size_t n = data.size();
  pos = std::max(pos, 0);
  size_t i = pos;
  if (i >= n) return kInvalidCodePoint;
  uint8_t lead = data[i];
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // A byte from 0x80 to 0xBF cannot start a sequence, nor can 0xFE and 0xFF. The continuation
  // bytes behind it are skipped too, so one damaged run yields one invalid value.
  if (lead < 0xC0 || lead >= 0xFE) {
    for (++i; i < n && IsContinuation(data[i]);) ++i;
    pos = static_cast<int32_t>(i);
    return kInvalidCodePoint;
  }
  size_t len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
  if (len > n - i) {
    pos = static_cast<int32_t>(n);
    return kInvalidCodePoint;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
  uint32_t cp = lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if (!IsContinuation(data[i + k])) {
      pos = static_cast<int32_t>(i + k);
      return kInvalidCodePoint;
    }
    cp = (cp << 6) | (data[i + k] & 0x3F);
  }
  i += len;
  pos = static_cast<int32_t>(i);
  // Smallest value that needs each length, indexed by len. C0 80 decodes to 0, below 0x80, and is
  // refused. The len > 4 test must come first, as it keeps the index inside the array.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (len > 4 || cp < kSmallest[len] || cp > kMaxCodePoint) return kInvalidCodePoint;
  // The system's older writers put a supplementary character as two 3-byte surrogate halves.
  if (IsHighSurrogate(cp) && n - i >= 3 && (data[i] & 0xF0) == 0xE0 && IsContinuation(data[i + 1]) &&
      IsContinuation(data[i + 2])) {
    // ED A0 BD ED B8 80 holds the halves D83D and DE00 and becomes U+1F600. If the second value is
    // not a low half, pos stays behind the first three bytes and the next call decodes the rest.
    char32_t low = ((data[i] & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F);
    if (IsLowSurrogate(low)) {
      pos = static_cast<int32_t>(i + 3);
      return CombineSurrogates(cp, low);
    }
  }
  return cp;
}

int32_t CompareUtf8RangesCI(std::span<const uint8_t> a, std::span<const uint8_t> b, int32_t aPos, int32_t aEnd,
                            int32_t bPos, int32_t bEnd) {
  return CompareSources<true>(Utf8Source(a, aPos, aEnd), Utf8Source(b, bPos, bEnd));
}

int32_t CompareUtf8WithUnicode(std::span<const uint8_t> data, int32_t pos, int32_t end, UStringView text,
                               int64_t start, int64_t count) {
  return CompareSources<false>(Utf8Source(data, pos, end), Utf16Source(text, start, count));
}

int32_t CompareUtf8WithUnicodeCI(std::span<const uint8_t> data, int32_t pos, int32_t end, UStringView text,
                                 int64_t start, int64_t count) {
  return CompareSources<true>(Utf8Source(data, pos, end), Utf16Source(text, start, count));
}

uint32_t HashCodePoint(uint32_t h, char32_t cp) {
  if (cp < 0x80) return HashStep(h, static_cast<uint8_t>(cp));
  if (cp < 0x800) {
    h = HashStep(h, static_cast<uint8_t>(0xC0 | (cp >> 6)));
    return HashStep(h, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
  if (cp < 0x10000) return HashThreeBytes(h, cp);
  // Drops kInvalidCodePoint before the surrogate split, which is meant only for 0x10000 to
  // kMaxCodePoint.
  if (cp > kMaxCodePoint) return h;
  return HashThreeBytes(HashThreeBytes(h, HighSurrogateOf(cp)), LowSurrogateOf(cp));
}

// No decoding takes place, so a 4-byte sequence adds four steps here but six through
// HashCodePoint. For ASCII, such as the digits from IntToDecimalBuffer, both ways agree.
uint32_t HashBytesContinue(uint32_t h, std::span<const uint8_t> data, int32_t start, int32_t end) {
  Utf8Source s(data, start, end);
  for (size_t i = s.Pos; i < s.Bytes.size(); ++i) h = HashStep(h, s.Bytes[i]);
  return h;
}

uint32_t HashUtf8(std::span<const uint8_t> data, int32_t start, int32_t end) {
  return HashSource<false>(Utf8Source(data, start, end));
}

uint32_t HashUtf8CI(std::span<const uint8_t> data, int32_t start, int32_t end) {
  return HashSource<true>(Utf8Source(data, start, end));
}

uint32_t UnicodeHashCI(UStringView text, int64_t start, int64_t count) {
  return HashSource<true>(Utf16Source(text, start, count));
}

int32_t IntToDecimalBuffer(int32_t value, std::span<uint8_t> buffer, int32_t pos, int32_t limit) {
  char digits[11];  // "-2147483648"
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  if (res.ec != std::errc()) AssertFailed("", kUnitName, 76);
  int32_t n = static_cast<int32_t>(res.ptr - digits);
  pos = std::max(pos, 0);
  // Summed in 64 bits so that a pos near the int32 maximum cannot wrap. Value -45 at pos 8 with
  // limit 10 needs 3 bytes, 11 exceeds 10, and the answer is -3. Since n is at least 1, the sign
  // alone tells success from refusal.
  if (int64_t{pos} + n > std::min<int64_t>(limit, buffer.size())) return -n;
  std::memcpy(buffer.data() + pos, digits, n);
  return n;
}

}  // namespace qel
