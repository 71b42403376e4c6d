/*
 * Turns numbers and GUIDs into text and back, and does overflow-aware arithmetic on integers and
 * ranges. Both hexadecimal writers share AppendHex, and the three HexFieldTo functions share one
 * template, which TryTextToGUID uses for each part of a GUID. Range bounds are computed in 64 bits
 * and then cut to 32, so extreme values wrap instead of overflowing. Apart from the per-thread
 * random generators in NewGUID, no state is kept.
 */
#include "foundation/kvBaseUtils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>
#include <thread>

namespace qel {

static constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Fills from the last digit backwards, four bits at a time. Digits that do not fit are dropped, so
// the caller must ask for enough of them.
static void AppendHex(UString& out, uint64_t value, int digits) {
  size_t at = out.size();
  out.append(digits, u'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[at + i] = kHexDigits[value & 15];
}

UString IntToHexStr(uint64_t value, int digits) {
  // Bits in use, rounded up to whole digits: 0x1F uses 5 bits, and (5 + 3) / 4 gives 2 digits.
  // Zero uses no bits but still needs one digit.
  int needed = value ? (64 - std::countl_zero(value) + 3) / 4 : 1;
  UString out;
  AppendHex(out, value, std::max(digits, needed));
  return out;
}

UString IntToText(int32_t value) {
  char buf[16];
  char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return AsciiToU(std::string_view(buf, end - buf));
}

UString IntToTextPadded(int32_t value, int width, char16_t padChar) {
  UString digits = IntToText(value);
  if (width > static_cast<int>(digits.size())) digits.insert(0, width - digits.size(), padChar);
  return digits;
}

UString FloatToTextTrim(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 18);
  char buf[400];  // the largest double has 309 integer digits
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string_view text(buf, res.ec == std::errc() ? res.ptr - buf : 0);
  // A value that rounds to zero reads "0", not "-0".
  if (!text.empty() && text[0] == '-' && text.find_first_not_of("-0.") == std::string_view::npos)
    text.remove_prefix(1);
  if (decimals >= 1) {
    // With 2 decimals, 1.5 arrives as "1.50" and is cut behind the 5, while 100 arrives as
    // "100.00", where the last character other than "0" is the point, so "100" remains.
    size_t n = text.find_last_not_of('0');
    if (n != std::string_view::npos && n + 1 < text.size()) {
      if (text[n] == '.') {
        text = text.substr(0, n);
      } else {
        // Zeros are cut only behind a decimal point, so those of a whole number stay.
        size_t mark = text.find_last_of(".Ee", n);
        if (mark != std::string_view::npos && text[mark] == '.') text = text.substr(0, n + 1);
      }
    }
  }
  return AsciiToU(text);
}

UString SetStringFromUnits(std::span<const char16_t> units, int64_t start, int64_t count) {
  ClampedRange r = ClampRange0(units.size(), start, count);
  return UString(units.data() + r.Offset, r.Count);
}

// ---- GUIDs --------------------------------------------------------------------------------------

void NewGUID(TGUID& guid) {
  uint8_t bytes[16];
  try {
    // Opening or reading the device may throw, which leads to the handler below. A failed
    // construction is tried again on the thread's next call.
    thread_local std::random_device device;
    for (int i = 0; i < 16; i += 4) {
      uint32_t r = device();
      std::memcpy(bytes + i, &r, 4);
    }
    // On a little-endian machine byte 7 is the high byte of D3, and byte 8 is the first of D4.
    bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4 (high bits of D3)
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } catch (const std::exception&) {
    // The thread id is mixed into the seed so that threads starting at the same clock tick tend to
    // get different sequences.
    thread_local std::mt19937 fallback(static_cast<uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^
        std::hash<std::thread::id>()(std::this_thread::get_id())));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(fallback() & 0xFF);
  }
  std::memcpy(&guid, bytes, sizeof guid);
}

UString GUIDToText(const TGUID& guid) {
  UString out;
  out.reserve(38);
  out += u'{';
  AppendHex(out, guid.D1, 8);
  out += u'-';
  AppendHex(out, guid.D2, 4);
  out += u'-';
  AppendHex(out, guid.D3, 4);
  out += u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) out += u'-';
    AppendHex(out, guid.D4[i], 2);
  }
  out += u'}';
  return out;
}

bool TryTextToGUID(UStringView text, TGUID& guid) {
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
  // These are 1-based positions, as are the field positions below. The D4 bytes start at 21 and
  // 23, then, past the last dash, at 26 up to 36.
  for (int dash : {10, 15, 20, 25})
    if (text[dash - 1] != u'-') return false;
  if (!HexFieldToInt(text, 2, 8, guid.D1) || !HexFieldToWord(text, 11, 4, guid.D2) ||
      !HexFieldToWord(text, 16, 4, guid.D3))
    return false;
  for (int i = 0; i < 8; ++i)
    if (!HexFieldToByte(text, i < 2 ? 21 + 2 * i : 22 + 2 * i, 2, guid.D4[i])) return false;
  return true;
}

template <class T>
static bool HexField(UStringView text, int64_t pos, int count, T& value) {
  // The value is built up in place, so after a failure it holds the digits read so far.
  value = 0;
  for (int k = 0; k < count; ++k) {
    int64_t at = pos - 1 + k;
    if (at < 0 || at >= static_cast<int64_t>(text.size())) return false;
    char16_t c = text[at];
    int digit = c >= u'0' && c <= u'9' ? c - u'0'
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                         : -1;
    if (digit < 0) return false;
    value = static_cast<T>((value << 4) | digit);
  }
  return true;
}

bool HexFieldToInt(UStringView text, int64_t pos, int count, uint32_t& value) {
  return HexField(text, pos, count, value);
}
bool HexFieldToWord(UStringView text, int64_t pos, int count, uint16_t& value) {
  return HexField(text, pos, count, value);
}
bool HexFieldToByte(UStringView text, int64_t pos, int count, uint8_t& value) {
  return HexField(text, pos, count, value);
}

// ---- integers and ranges ------------------------------------------------------------------------

int64_t MulDiv64(int64_t a, int64_t b, int64_t c) {
  if (c == 0) throw EDivByZero();
  // Unsigned multiplication wraps by definition, where a signed overflow would be undefined.
  uint64_t product = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
  // The most negative value divided by -1 has no 64-bit result and can trap, so this case negates
  // in unsigned arithmetic instead.
  if (c == -1) return static_cast<int64_t>(0 - product);
  return static_cast<int64_t>(product) / c;
}

void TIntRange::SetBounds(int32_t first, int32_t last) {
  Start = first;
  // Both ends belong to the range: 3 to 7 gives Length 5. A last just below first gives 0, which
  // is empty.
  Length = static_cast<int32_t>(static_cast<int64_t>(last) - first + 1);
}

int32_t TIntRange::Last() const { return static_cast<int32_t>(static_cast<int64_t>(Start) + Length - 1); }

void TIntRange::Intersect(const TIntRange& other) {
  // Must be taken before Start changes, because Last() is derived from Start. For 3 to 7 and 5 to
  // 10 this gives 7, then Start 5 and Length 3.
  int32_t last = std::min(Last(), other.Last());
  Start = std::max(Start, other.Start);
  Length = static_cast<int32_t>(static_cast<int64_t>(last) - Start + 1);
}

void TIntRange::Include(int32_t value) {
  if (IsEmpty()) {
    Init(value, 1);
  } else {
    SetBounds(std::min(Start, value), std::max(Last(), value));
  }
}

}  // namespace qel
