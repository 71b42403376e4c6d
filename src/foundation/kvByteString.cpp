/*
 * Implements a shared byte string and the builder that fills one. A string points to a counted
 * heap block, with the bytes behind its header, and copying a string only raises the count. The
 * builder owns a block alone, grows it with realloc and finally hands it to a string through
 * Extract without copying the bytes. Byte ranges count from 0 and are clamped, while ranges of
 * UTF-16 text count from 1. Number parsing works directly on the bytes; comparison, hashing and
 * Unicode conversion clamp where needed and leave the rest to the UTF-8 functions.
 */
#include "foundation/kvByteString.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvByteStringUtils.h"
#include "foundation/kvUTF8.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvByteString";

namespace {

constexpr int32_t kFirstCapacity = 16;

// A null block allocates a new one. The block may move, so only a block with a single owner may be
// passed and the old pointer must not be used afterwards. When memory runs out the old block is
// still intact, and the caller keeps it because the exception comes before its pointer is
// replaced.
TByteStringBlock* ResizeBlock(TByteStringBlock* block, int32_t capacity) {
  void* p = std::realloc(block, sizeof(TByteStringBlock) + static_cast<size_t>(capacity));
  if (!p) throw std::bad_alloc();
  auto* b = static_cast<TByteStringBlock*>(p);
  b->Capacity = capacity;
  return b;
}

// The caller receives the one reference counted here. The bytes are left uninitialised.
TByteStringBlock* NewBlock(int32_t capacity) {
  TByteStringBlock* b = ResizeBlock(nullptr, capacity);
  b->Refs = 1;
  b->Length = 0;
  return b;
}

void AddRef(TByteStringBlock* b) {
  // Relaxed order is enough, since whoever adds a reference already holds one that keeps the block
  // alive.
  if (b) std::atomic_ref<int32_t>(b->Refs).fetch_add(1, std::memory_order_relaxed);
}

void Release(TByteStringBlock* b) {
  // The thread that drops the last reference must see everything the others did with the block
  // before it frees it, hence acquire and release order.
  if (b && std::atomic_ref<int32_t>(b->Refs).fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(b);
}

// Takes 64 bits so that a sum or size can be checked before it is narrowed to the 32-bit lengths
// of the blocks.
void CheckLength(int64_t length) {
  if (length > MaxInt) AssertFailed("Byte string too long", kUnitName, __LINE__);
}

std::span<const uint8_t> SubSpan(std::span<const uint8_t> data, int64_t start, int64_t count) {
  ClampedRange r = ClampRange0(data.size(), start, count);
  return data.subspan(r.Offset, r.Count);
}

// Only digits, at least one, with a value of at most limit.
bool ParseDecimal(std::span<const uint8_t> digits, uint64_t limit, uint64_t& value) {
  value = 0;
  if (digits.empty()) return false;
  for (uint8_t b : digits) {
    // A byte below "0" wraps to a huge unsigned number, so the single test d > 9 rejects it too.
    unsigned d = b - '0';
    // Tests value * 10 + d against the limit without computing it. With limit 2147483647 and value
    // 214748364, a 7 passes, because 2147483640 / 10 is 214748364, but an 8 fails, because
    // 2147483639 / 10 is 214748363.
    if (d > 9 || value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

// base^n by repeated squaring.
double IntPower(double base, uint64_t n) {
  // For n = 5 the set bits are 1 and 4, so the result is base times base^4, in three rounds.
  double result = 1;
  for (; n; n >>= 1, base *= base)
    if (n & 1) result *= base;
  return result;
}

}  // namespace

// ---- TByteString --------------------------------------------------------------------------------

TByteString::TByteString(std::span<const uint8_t> bytes) {
  // An empty string has no block at all, which is why AddRef and Release accept null.
  if (bytes.empty()) return;
  CheckLength(bytes.size());
  block_ = NewBlock(static_cast<int32_t>(bytes.size()));
  std::memcpy(block_->Bytes(), bytes.data(), bytes.size());
  block_->Length = block_->Capacity;
}

TByteString::TByteString(std::string_view bytes) : TByteString(AsBytes(bytes)) {}

TByteString::TByteString(const TByteString& other) noexcept : block_(other.block_) { AddRef(block_); }

TByteString& TByteString::operator=(const TByteString& other) noexcept {
  // Adding before releasing keeps the count above zero when both sides share the block,
  // self-assignment included.
  AddRef(other.block_);
  Release(block_);
  block_ = other.block_;
  return *this;
}

TByteString& TByteString::operator=(TByteString&& other) noexcept {
  // Without this test a self-move would release the block and then go on using it.
  if (this != &other) {
    Release(block_);
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

TByteString::~TByteString() { Release(block_); }

// The view points into the block and is valid only while some string still holds that block.
std::span<const uint8_t> TByteString::Range(int32_t start, int32_t count) const noexcept {
  return SubSpan(Span(), start, count);
}

TByteString TByteString::FromUnicode(UStringView text, int32_t start, int32_t count) {
  TByteStringBuilder b;
  b.InsertUnicode(0, text, start, count);
  TByteString result;
  b.Extract(result);
  return result;
}

UString TByteString::ToUnicode(int32_t start, int32_t count) const {
  return Utf8BytesToUnicode(Span(), start, count);
}

int32_t TByteString::ClampCount(int32_t start, int32_t count) const noexcept {
  return static_cast<int32_t>(Range(start, count).size());
}

void TByteString::Copy(TByteString& dest, int32_t start, int32_t count, bool unique) const {
  std::span<const uint8_t> r = Range(start, count);
  // Only a range covering the whole string can share the block. The caller sets unique to force a
  // block of its own. In the other branch the new string is complete before dest lets go of its
  // old block, so dest may be this string.
  if (!unique && r.size() == static_cast<size_t>(Length()))
    dest = *this;
  else
    dest = TByteString(r);
}

int32_t TByteString::CopyToBuffer(int32_t start, int32_t count, std::span<uint8_t> buffer,
                                  int32_t bufferPos) const {
  std::span<const uint8_t> r = Range(start, count);
  // A negative position writes from the start of the buffer. What does not fit is cut, and the
  // answer is the number of bytes really copied.
  size_t at = std::max(bufferPos, 0);
  if (at >= buffer.size()) return 0;
  size_t n = std::min(r.size(), buffer.size() - at);
  if (n) std::memcpy(buffer.data() + at, r.data(), n);
  return static_cast<int32_t>(n);
}

int32_t TByteString::FindByteInSet(int32_t pos, const TCharSet& set) const noexcept {
  // Returning the length when nothing is found lets callers use the answer directly as the end of
  // a token.
  int32_t n = Length();
  for (int32_t i = std::max(pos, 0); i < n; ++i)
    if (set.Has(ByteAt(i))) return i;
  return n;
}

int32_t TByteString::SkipByteSet(int32_t pos, const TCharSet& set) const noexcept {
  int32_t n = Length();
  for (int32_t i = std::max(pos, 0); i < n; ++i)
    if (!set.Has(ByteAt(i))) return i;
  return n;
}

// ---- numbers ------------------------------------------------------------------------------------

bool TByteString::SkipSign(int32_t& start, int32_t& count) const noexcept {
  // Both arguments are replaced by the clamped range behind the sign: "  -12" with start 0 and
  // count 5 becomes start 3 and count 2, and the answer is true. Only one sign is taken, so for
  // "--5" the second one stays and the digit parser refuses it.
  ClampedRange r = ClampRange0(Length(), start, count);
  size_t i = r.Offset, end = r.Offset + r.Count;
  while (i < end && (ByteAt(i) == ' ' || ByteAt(i) == 8)) ++i;
  bool negative = false;
  if (i < end && (ByteAt(i) == '+' || ByteAt(i) == '-')) negative = ByteAt(i++) == '-';
  start = static_cast<int32_t>(i);
  count = static_cast<int32_t>(end - i);
  return negative;
}

int32_t TByteString::ToIntDef(int32_t def, int32_t start, int32_t count) const noexcept {
  bool negative = SkipSign(start, count);
  uint64_t v;
  // The negative side reaches one further, so "-2147483648" is accepted while "2147483648" gives
  // def. The sign is applied in 64 bits, where that magnitude can be negated.
  if (!ParseDecimal(Range(start, count), negative ? 2147483648u : 2147483647u, v)) return def;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
}

int64_t TByteString::ToInt64Def(int64_t def, int32_t start, int32_t count) const noexcept {
  bool negative = SkipSign(start, count);
  uint64_t v;
  if (!ParseDecimal(Range(start, count), std::numeric_limits<int64_t>::max(), v)) return def;
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

double TByteString::ToFloatDef(double def, int32_t start, int32_t count) const noexcept {
  // The digits are gathered as one whole number and the power of ten is applied once at the end.
  // "-12.5e3" gives digits 125 and scale -1 + 3 = 2, so 125 * 100 = 12500, then the sign.
  bool negative = SkipSign(start, count);
  std::span<const uint8_t> r = Range(start, count);
  if (r.empty()) return def;
  double digits = 0;
  int64_t scale = 0;  // the exponent less the digits after the point
  bool point = false;
  for (size_t i = 0; i < r.size(); ++i) {
    uint8_t b = r[i];
    if (unsigned d = b - '0'; d <= 9) {
      digits = digits * 10 + d;
      // The flag counts as 1 once the point has been seen, so each later digit lowers the scale by
      // one.
      scale -= point;
    } else if (b == '.' && !point) {
      point = true;
    } else if ((b == 'E' || b == 'e') && i + 1 < r.size()) {
      // The exponent is read by ToIntDef from here to the end of the range, with its own sign.
      // MaxInt serves as the failure mark, so an exponent of exactly that value is refused as
      // well.
      int32_t at = start + static_cast<int32_t>(i) + 1;
      int32_t exponent = ToIntDef(MaxInt, at, count - (at - start));
      if (exponent == MaxInt) return def;
      scale += exponent;
      break;
    } else {
      return def;
    }
  }
  // Dividing by an exact power of ten rounds once, where multiplying by its inverse would round
  // twice and read "0.3" as 0.30000000000000004.
  double value = scale < 0 ? digits / IntPower(10, -static_cast<uint64_t>(scale))
                           : digits * IntPower(10, static_cast<uint64_t>(scale));
  // Hundreds of digits overflow to infinity; with a large negative exponent that gives no number.
  if (std::isnan(value)) return def;
  return negative ? -value : value;
}

bool TByteString::ToBool(int32_t start, int32_t count) const noexcept {
  // Other readers clamp a negative start to 0; here it makes the answer false.
  if (start < 0) return false;
  std::span<const uint8_t> r = Range(start, count);
  return r.size() == 1 && r[0] == '1';
}

int32_t TByteString::HexToIntDef(int32_t def, int32_t start, int32_t count) const noexcept {
  uint32_t v = 0;
  // Setting bit 0x20 folds upper-case letters to lower case. The digits fill 32 bits without a
  // sign, so "FFFFFFFF" reads as -1. An empty range gives 0, not def.
  for (uint8_t b : Range(start, count)) {
    unsigned d;
    if (unsigned(b - '0') <= 9)
      d = b - '0';
    else if (unsigned((b | 0x20) - 'a') <= 5)
      d = (b | 0x20) - 'a' + 10;
    else
      return def;
    v = v * 16 + d;
  }
  return static_cast<int32_t>(v);
}

// ---- comparison and hashing ---------------------------------------------------------------------

bool TByteString::SameAsRange(const TByteString& other, int32_t start, int32_t count) const noexcept {
  std::span<const uint8_t> r = other.Range(start, count);
  if (r.size() != static_cast<size_t>(Length())) return false;
  // With equal sizes, sharing a block means that the range is the whole of that string, so the
  // bytes need no comparison.
  return block_ == other.block_ || std::ranges::equal(Span(), r);
}

int32_t TByteString::CompareRangeCI(const TByteString& other, int32_t start, int32_t count) const {
  // The comparison takes begin and end offsets instead of a count, so the clamped range is
  // converted; the Unicode range comparisons and the hashes do the same.
  ClampedRange r = ClampRange0(other.Length(), start, count);
  return CompareUtf8RangesCI(Span(), other.Span(), 0, Length(), static_cast<int32_t>(r.Offset),
                             static_cast<int32_t>(r.Offset + r.Count));
}

int32_t TByteString::CompareUnicode(UStringView text, int32_t start, int32_t count) const {
  return CompareUtf8WithUnicode(Span(), 0, Length(), text, start, count);
}

int32_t TByteString::CompareUnicodeCI(UStringView text, int32_t start, int32_t count) const {
  return CompareUtf8WithUnicodeCI(Span(), 0, Length(), text, start, count);
}

int32_t TByteString::CompareUnicodeRange(int32_t bstart, int32_t bcount, UStringView text, int32_t start,
                                         int32_t count) const {
  ClampedRange r = ClampRange0(Length(), bstart, bcount);
  return CompareUtf8WithUnicode(Span(), static_cast<int32_t>(r.Offset), static_cast<int32_t>(r.Offset + r.Count),
                                text, start, count);
}

int32_t TByteString::CompareUnicodeRangeCI(int32_t bstart, int32_t bcount, UStringView text, int32_t start,
                                           int32_t count) const {
  ClampedRange r = ClampRange0(Length(), bstart, bcount);
  return CompareUtf8WithUnicodeCI(Span(), static_cast<int32_t>(r.Offset),
                                  static_cast<int32_t>(r.Offset + r.Count), text, start, count);
}

uint32_t TByteString::Hash(int32_t start, int32_t count) const {
  ClampedRange r = ClampRange0(Length(), start, count);
  return HashUtf8(Span(), static_cast<int32_t>(r.Offset), static_cast<int32_t>(r.Offset + r.Count));
}

uint32_t TByteString::HashCI(int32_t start, int32_t count) const {
  ClampedRange r = ClampRange0(Length(), start, count);
  return HashUtf8CI(Span(), static_cast<int32_t>(r.Offset), static_cast<int32_t>(r.Offset + r.Count));
}

// ---- TByteStringBuilder -------------------------------------------------------------------------

TByteStringBuilder::~TByteStringBuilder() { std::free(buffer_); }

// Opens a gap of count bytes at pos and returns where it begins. The gap holds arbitrary bytes,
// and length_ already includes it, so the caller must fill all of it.
int32_t TByteStringBuilder::Reserve(int32_t pos, int32_t count) {
  // The first call has nothing to insert before, so pos is ignored. A block is made even for a
  // count of 0, because InsertUnicode uses buffer_ afterwards in any case.
  if (!buffer_) {
    buffer_ = NewBlock(std::max(count, kFirstCapacity));
    length_ = std::max(count, 0);
    return 0;
  }
  // As an unsigned number a negative pos is huge and is cut to the length, so -1 means append.
  pos = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(pos), length_));
  if (count <= 0) return pos;
  CheckLength(int64_t{length_} + count);
  int32_t length = length_ + count;
  if (length > buffer_->Capacity) {
    // Doubling keeps the cost of many small inserts low: 16 grows to 64 when 50 bytes are needed.
    // It runs in 64 bits because the last doubling can pass MaxInt, to which the result is then
    // cut.
    int64_t capacity = buffer_->Capacity;
    while (capacity < length) capacity *= 2;
    buffer_ = ResizeBlock(buffer_, static_cast<int32_t>(std::min<int64_t>(capacity, MaxInt)));
  }
  uint8_t* bytes = buffer_->Bytes();
  // The tail moves onto itself when it is longer than the gap, which memmove allows and memcpy
  // does not.
  std::memmove(bytes + pos + count, bytes + pos, length_ - pos);
  length_ = length;
  return pos;
}

int32_t TByteStringBuilder::AppendByte(uint8_t b) {
  // Skips Reserve while there is room. A missing or full buffer takes the long way.
  int32_t at = buffer_ && length_ < buffer_->Capacity ? length_++ : Reserve(-1, 1);
  buffer_->Bytes()[at] = b;
  return at;
}

int32_t TByteStringBuilder::InsertBytes(int32_t pos, std::span<const uint8_t> data, int32_t start, int32_t count) {
  data = SubSpan(data, start, count);
  // Bytes taken from this builder itself would move while room is made for them.
  if (buffer_ && data.data() >= buffer_->Bytes() && data.data() < buffer_->Bytes() + buffer_->Capacity) {
    // The second call gets bytes outside the buffer, so it cannot come back here.
    std::vector<uint8_t> copy(data.begin(), data.end());
    return InsertBytes(pos, copy, 0, MaxInt);
  }
  CheckLength(data.size());
  int32_t at = Reserve(pos, static_cast<int32_t>(data.size()));
  if (!data.empty()) std::memcpy(buffer_->Bytes() + at, data.data(), data.size());
  return at;
}

int32_t TByteStringBuilder::InsertByteString(int32_t pos, const TByteString& source, int32_t start,
                                             int32_t count) {
  return InsertBytes(pos, source.Span(), start, count);
}

int32_t TByteStringBuilder::InsertUnicode(int32_t pos, UStringView text, int32_t start, int32_t count) {
  ClampedRange r = ClampRange1(text.size(), start, count);
  // The exact encoded size is measured first, so that the gap fits and the text is encoded
  // straight into it.
  size_t size = Utf8Length(text, start, count);
  CheckLength(size);
  int32_t n = static_cast<int32_t>(size);
  int32_t at = Reserve(pos, n);
  int written = at;
  int consumed = Utf8EncodeBuffer(text, r.Offset + 1, r.Count, {buffer_->Bytes(), size_t(buffer_->Capacity)},
                                  written, at + n);
  // Measuring and encoding must agree. Otherwise the gap would keep arbitrary bytes or part of the
  // text would be lost.
  if (static_cast<size_t>(consumed) != r.Count || written != at + n) AssertFailed("", kUnitName, 809);
  return at;
}

int32_t TByteStringBuilder::InsertInt(int32_t pos, int32_t value) { return InsertInt64(pos, value); }

int32_t TByteStringBuilder::InsertInt64(int32_t pos, int64_t value) {
  char digits[20];  // "-9223372036854775808"
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  if (res.ec != std::errc()) AssertFailed("", kUnitName, 849);
  return InsertBytes(pos, AsBytes(std::string_view(digits, res.ptr - digits)), 0, MaxInt);
}

int32_t TByteStringBuilder::InsertFloat(int32_t pos, double value, int32_t decimals) {
  return InsertUnicode(pos, FloatToTextTrim(value, decimals));
}

int32_t TByteStringBuilder::InsertGuid(int32_t pos, const TGUID& guid) {
  return InsertUnicode(pos, GUIDToText(guid));
}

void TByteStringBuilder::Extract(TByteString& dest) {
  TByteStringBlock* block = buffer_;
  int32_t length = Length();
  // The builder gives up the block before anything else, so it ends empty and can be used again.
  buffer_ = nullptr;
  length_ = 0;
  // No empty block is handed on; dest gets the form without a block.
  if (length == 0) {
    std::free(block);
    dest = TByteString();
    return;
  }
  // Shrinking gives the spare capacity back; should it fail, the larger block serves as well.
  if (block->Capacity != length)
    if (void* p = std::realloc(block, sizeof(TByteStringBlock) + length)) block = static_cast<TByteStringBlock*>(p);
  // While building, only length_ is kept up to date; the block's own Length has been 0 since
  // NewBlock and becomes valid here. Refs is still 1 and now stands for dest.
  block->Capacity = block->Length = length;
  dest = TByteString(block);
}

// ---- conversions --------------------------------------------------------------------------------

TByteString IntToByteString(int32_t value) {
  TByteStringBuilder b;
  // The digits go in as ASCII bytes, without the detour over UTF-16 that the float and GUID
  // conversions take.
  b.InsertInt(0, value);
  TByteString result;
  b.Extract(result);
  return result;
}

TByteString FloatToByteString(double value, int32_t decimals) {
  return TByteString::FromUnicode(FloatToTextTrim(value, decimals));
}

TByteString GuidToByteString(const TGUID& guid) { return TByteString::FromUnicode(GUIDToText(guid)); }

}  // namespace qel
