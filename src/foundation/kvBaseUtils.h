// Small helpers used everywhere: number text, GUIDs, clamping, 64-bit multiply-divide, little-
// and big-endian fields in byte buffers, integer ranges. Text positions count from 1.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/zuExceptions.h"

namespace qel {

// The run time's integer division error.
class EDivByZero : public Exception {
 public:
  EDivByZero() : Exception(UString(u"Division by zero")) {}
  const char* ClassName() const noexcept override { return "EDivByZero"; }
};

// ---- number text --------------------------------------------------------------------------------

// Upper-case hexadecimal digits, at least `digits` of them (left-padded with "0").
UString IntToHexStr(uint64_t value, int digits);
UString IntToText(int32_t value);
// Left-padded with padChar to width characters, never cut.
UString IntToTextPadded(int32_t value, int width, char16_t padChar);
// Fixed notation with `decimals` fraction digits (0 to 18, as the run time allows), rounded to
// nearest; with decimals >= 1 trailing zeros go, and the point too when it becomes last.
UString FloatToTextTrim(double value, int decimals);
// count units of a UTF-16 buffer from start (0-based, clamped to the buffer).
UString SetStringFromUnits(std::span<const char16_t> units, int64_t start, int64_t count);

// ---- memory and GUIDs ---------------------------------------------------------------------------

inline bool SameMemory(const void* a, const void* b, size_t count) {
  return count == 0 || std::memcmp(a, b, count) == 0;
}
inline bool SameGUID(const TGUID& a, const TGUID& b) { return SameMemory(&a, &b, sizeof(TGUID)); }

// A new random GUID (version 4); if the system's random source fails, 16 pseudo-random bytes.
void NewGUID(TGUID& guid);
// "{" 8-4-4-4-12 upper-case hexadecimal digits "}", 38 characters.
UString GUIDToText(const TGUID& guid);
// False as soon as the text is not a GUID text (either case); the GUID is then not to be used.
bool TryTextToGUID(UStringView text, TGUID& guid);

// Exactly count hexadecimal characters from pos (1-based) into the value; false at the first
// other character, a position outside the text included.
bool HexFieldToInt(UStringView text, int64_t pos, int count, uint32_t& value);
bool HexFieldToWord(UStringView text, int64_t pos, int count, uint16_t& value);
bool HexFieldToByte(UStringView text, int64_t pos, int count, uint8_t& value);

// ---- integers and ranges ------------------------------------------------------------------------

// lo when value < lo, else hi when value > hi, else value (so lo wins when lo > hi).
// The one clamp: lo below lo, hi above hi, else the value itself (a NaN stays a NaN).
template <class T>
constexpr T ClampValue(T value, T lo, T hi) {
  return value < lo ? lo : value > hi ? hi : value;
}
inline int32_t ClampInt(int32_t value, int32_t lo, int32_t hi) { return ClampValue(value, lo, hi); }

// a × b in 64 bits (wrapping), divided by c with truncation toward zero. A zero c raises
// EDivByZero; dividing the most negative value by -1 wraps to itself.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);

// Fields in byte buffers, without range check; the system runs on little-endian processors only.
static_assert(std::endian::native == std::endian::little);

template <class T>
inline T ReadField(const void* buffer, size_t index) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(buffer) + index, sizeof(T));
  return v;
}
template <class T>
inline void WriteField(void* buffer, size_t index, T value) {
  std::memcpy(static_cast<uint8_t*>(buffer) + index, &value, sizeof(T));
}

inline uint32_t ReadUInt32LE(const void* buffer, size_t index) { return ReadField<uint32_t>(buffer, index); }
inline uint64_t ReadUInt64LE(const void* buffer, size_t index) { return ReadField<uint64_t>(buffer, index); }
inline float ReadSingleLE(const void* buffer, size_t index) { return ReadField<float>(buffer, index); }
inline uint32_t ReadUInt32BE(const void* buffer, size_t index) {
  return __builtin_bswap32(ReadField<uint32_t>(buffer, index));
}
inline void WriteInt32LE(void* buffer, size_t index, int32_t value) { WriteField(buffer, index, value); }
inline void WriteSingleLE(void* buffer, size_t index, float value) { WriteField(buffer, index, value); }

// Start and Length; empty when Length <= 0. Arithmetic wraps in 32 bits.
struct TIntRange {
  int32_t Start = 0;
  int32_t Length = 0;

  void Init(int32_t start, int32_t length) {
    Start = start;
    Length = length;
  }
  void SetBounds(int32_t first, int32_t last);
  int32_t Last() const;
  bool IsEmpty() const { return Length <= 0; }
  // The larger start and the smaller last; may leave the range empty.
  void Intersect(const TIntRange& other);
  // A non-empty range grows to contain the value; an empty one becomes the single value.
  void Include(int32_t value);
};

}  // namespace qel
