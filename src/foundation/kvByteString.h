// The system's 8-bit string: an immutable, shared, reference-counted array of bytes holding UTF-8
// by convention (every byte value is allowed), the builder that produces it, and its conversions
// to and from numbers, UTF-16 text and GUIDs.
//
// Byte positions count from 0; text positions count UTF-16 units from 1. Every range (start,
// count) is clamped: start below 0 (below 1 for text) counts as the first position and count is
// cut to what is left, so no range reads out of bounds. Number readers answer their default on
// bad data instead of raising.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStringUtils.h"

namespace qel {

constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

// The storage of a byte string: the count, the length and the bytes in one allocation, so that
// a string is one pointer and costs one allocation. Plain data, so the builder can grow it with
// realloc; the count is touched only through std::atomic_ref.
struct TByteStringBlock {
  int32_t Refs;
  int32_t Length;
  int32_t Capacity;  // the bytes allocated, while a builder fills it
  uint8_t* Bytes() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Thread-safe to share: the bytes never change once a string holds them, and the count is atomic.
class TByteString {
 public:
  constexpr TByteString() noexcept = default;
  explicit TByteString(std::span<const uint8_t> bytes);
  explicit TByteString(std::string_view bytes);
  TByteString(const TByteString& other) noexcept;
  TByteString(TByteString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TByteString& operator=(const TByteString& other) noexcept;
  TByteString& operator=(TByteString&& other) noexcept;
  ~TByteString();

  // ---- conversions ----
  // The UTF-8 bytes of units [start, start + count) of a text.
  static TByteString FromUnicode(UStringView text, int32_t start = 1, int32_t count = MaxInt);
  // Decodes bytes [start, start + count); malformed UTF-8 raises the strict decoder's assertion
  // failures. Readers of foreign bytes decode with TryUtf8BufToUnicode over Span() instead.
  UString ToUnicode(int32_t start = 0, int32_t count = MaxInt) const;

  // ---- access ----
  int32_t Length() const noexcept { return block_ ? block_->Length : 0; }
  bool IsEmpty() const noexcept { return block_ == nullptr; }
  // No range check: the caller keeps 0 <= index < Length.
  uint8_t ByteAt(int32_t index) const noexcept { return block_->Bytes()[index]; }
  // Null for the empty string.
  const uint8_t* Data() const noexcept { return block_ ? block_->Bytes() : nullptr; }
  // The bytes in place, for comparing, hashing and passing as 8-bit keys without a copy.
  std::span<const uint8_t> Span() const noexcept { return {Data(), static_cast<size_t>(Length())}; }
  std::string_view View() const noexcept {
    return {reinterpret_cast<const char*>(Data()), static_cast<size_t>(Length())};
  }
  // count cut to the bytes left after start (negative start counts as 0), never below 0.
  int32_t ClampCount(int32_t start, int32_t count) const noexcept;

  // dest receives bytes [start, start + count). The whole string without unique shares this
  // string's array; anything else is a new array. dest may be this string.
  void Copy(TByteString& dest, int32_t start, int32_t count, bool unique) const;
  // Copies what fits of bytes [start, start + count) into buffer at bufferPos (both below 0
  // count as 0); answers the number of bytes copied.
  int32_t CopyToBuffer(int32_t start, int32_t count, std::span<uint8_t> buffer, int32_t bufferPos) const;
  // The first position from pos whose byte is (FindByteInSet) or is not (SkipByteSet) in the set;
  // Length when none.
  int32_t FindByteInSet(int32_t pos, const TCharSet& set) const noexcept;
  int32_t SkipByteSet(int32_t pos, const TCharSet& set) const noexcept;

  // ---- numbers ----
  // Clamps the range, skips spaces and backspaces (not tabs), then one "+" or "-"; start and count
  // move past what was skipped. True for "-".
  bool SkipSign(int32_t& start, int32_t& count) const noexcept;
  // Strict decimal: after SkipSign only digits, at least one, inside the type's range (a magnitude
  // above 2^63 - 1 fails for the 64-bit form, negative texts included). Otherwise def.
  int32_t ToIntDef(int32_t def, int32_t start = 0, int32_t count = MaxInt) const noexcept;
  int32_t ToInt(int32_t start = 0, int32_t count = MaxInt) const noexcept { return ToIntDef(0, start, count); }
  int64_t ToInt64Def(int64_t def, int32_t start = 0, int32_t count = MaxInt) const noexcept;
  // After SkipSign: digits with at most one "." among them, then optionally "E"/"e" and a strict
  // 32-bit exponent (leading blanks allowed) filling the rest. A range of only the point reads 0;
  // an empty range, anything else, an exponent letter at the end or the exponent 2147483647 give
  // def, and so does a text too long to give a number at all.
  double ToFloatDef(double def, int32_t start = 0, int32_t count = MaxInt) const noexcept;
  double ToFloat(int32_t start = 0, int32_t count = MaxInt) const noexcept { return ToFloatDef(0, start, count); }
  // True only for exactly the one byte "1"; a negative start gives false.
  bool ToBool(int32_t start = 0, int32_t count = MaxInt) const noexcept;
  // Hexadecimal digits of either case without prefix, wrapping in 32 bits; any other byte gives
  // def, an empty range 0.
  int32_t HexToIntDef(int32_t def, int32_t start = 0, int32_t count = MaxInt) const noexcept;
  int32_t HexToInt(int32_t start = 0, int32_t count = MaxInt) const noexcept { return HexToIntDef(0, start, count); }

  // ---- comparison and hashing ----
  // True when this string equals bytes [start, start + count) of other.
  bool SameAsRange(const TByteString& other, int32_t start = 0, int32_t count = MaxInt) const noexcept;
  // Three-way comparisons by code points (below 0, 0, above 0); the CI forms after simple case
  // folding. This whole string, or its byte range, against a range of other or of a text.
  int32_t CompareRangeCI(const TByteString& other, int32_t start = 0, int32_t count = MaxInt) const;
  int32_t CompareUnicode(UStringView text, int32_t start = 1, int32_t count = MaxInt) const;
  int32_t CompareUnicodeCI(UStringView text, int32_t start = 1, int32_t count = MaxInt) const;
  int32_t CompareUnicodeRange(int32_t bstart, int32_t bcount, UStringView text, int32_t start, int32_t count) const;
  int32_t CompareUnicodeRangeCI(int32_t bstart, int32_t bcount, UStringView text, int32_t start,
                                int32_t count) const;
  // HashUtf8 and HashUtf8CI of the range; HashCI of UTF-8 bytes equals UnicodeHashCI of the text.
  uint32_t Hash(int32_t start = 0, int32_t count = MaxInt) const;
  uint32_t HashCI(int32_t start = 0, int32_t count = MaxInt) const;

  // ---- lines (kvByteStringLists) ----
  // False with length 0 when start is at or past the end; else the length of the line from start
  // up to the first CR or LF or the end.
  bool FirstLine(int32_t start, int32_t& length) const;
  // Steps from the line [pos, pos + length) to the next one: CR LF and LF CR are one break, CR CR
  // two. False, with pos at the end and length 0, when the line ended at the end of the text; a
  // line that ends neither at a break nor at the end is an assertion failure.
  bool NextLine(int32_t& pos, int32_t& length) const;

  friend bool operator==(const TByteString& a, const TByteString& b) noexcept { return a.View() == b.View(); }

 private:
  friend class TByteStringBuilder;

  explicit TByteString(TByteStringBlock* adopted) noexcept : block_(adopted) {}
  // The clamped byte range [start, start + count).
  std::span<const uint8_t> Range(int32_t start, int32_t count) const noexcept;

  TByteStringBlock* block_ = nullptr;
};

using TByteStringArray = std::vector<TByteString>;

// The result of failed lookups.
inline const TByteString EmptyByteString;

// A growing buffer from which byte strings are made. A position of -1, or any position past
// Length, appends; every insert answers the position it used. Not to be shared between threads.
class TByteStringBuilder {
 public:
  TByteStringBuilder() noexcept = default;
  TByteStringBuilder(const TByteStringBuilder&) = delete;
  TByteStringBuilder& operator=(const TByteStringBuilder&) = delete;
  ~TByteStringBuilder();

  // Makes room for count bytes at pos, moving the later bytes up, and answers pos; the caller
  // then writes them through Bytes(). Capacity starts at max(count, 16) and doubles.
  int32_t Reserve(int32_t pos, int32_t count);
  int32_t AppendByte(uint8_t b);
  // Bytes [start, start + count) of data.
  int32_t InsertBytes(int32_t pos, std::span<const uint8_t> data, int32_t start, int32_t count);
  int32_t InsertByteString(int32_t pos, const TByteString& source, int32_t start = 0, int32_t count = MaxInt);
  // The UTF-8 bytes of units [start, start + count) of a text.
  int32_t InsertUnicode(int32_t pos, UStringView text, int32_t start = 1, int32_t count = MaxInt);
  int32_t InsertInt(int32_t pos, int32_t value);
  int32_t InsertInt64(int32_t pos, int64_t value);
  // Fixed notation rounded to `decimals` fraction digits, without trailing zeros, and without the
  // point when nothing follows it: 2.5 with 2 decimals is "2.5", 3 is "3".
  int32_t InsertFloat(int32_t pos, double value, int32_t decimals);
  int32_t InsertGuid(int32_t pos, const TGUID& guid);

  int32_t Length() const noexcept { return buffer_ ? length_ : 0; }
  // The bytes written so far, writable; null without a buffer.
  uint8_t* Bytes() noexcept { return buffer_ ? buffer_->Bytes() : nullptr; }
  // Moves the bytes into dest without copying them; the builder is left empty. A builder that
  // wrote nothing gives the empty string.
  void Extract(TByteString& dest);

 private:
  TByteStringBlock* buffer_ = nullptr;
  int32_t length_ = 0;
};

// Decimal text, "-" before a negative value.
TByteString IntToByteString(int32_t value);
// As TByteStringBuilder::InsertFloat.
TByteString FloatToByteString(double value, int32_t decimals);
// "{" 8-4-4-4-12 upper-case hexadecimal digits "}".
TByteString GuidToByteString(const TGUID& guid);

}  // namespace qel
