/*
 * Stores bits in a byte vector and searches them a byte at a time where it can. SetCount keeps the
 * bits beyond the count clear, which is what lets a later growth expose them as clear bits.
 * CountBits works from PopCountTable, so kvBitUtilsInit must run before it; until then the table
 * is all zero and each count comes out as 0.
 */
#include "foundation/kvBitUtils.h"

#include <algorithm>
#include <limits>

#include "foundation/zuExceptions.h"

namespace qel {

uint8_t PopCountTable[256];

namespace {

// Dividing before adding avoids the overflow that bits + 7 would have near the 32-bit limit; 9
// bits give 8 / 8 + 1 = 2 bytes.
size_t ByteCount(int32_t bits) { return bits > 0 ? static_cast<size_t>((bits - 1) / 8 + 1) : 0; }

}  // namespace

TBitSet::TBitSet(int32_t count) {
  if (count > 0) SetCount(count);
}

void TBitSet::Clear() {
  count_ = 0;
  data_.clear();
  data_.shrink_to_fit();
}

void TBitSet::SetCount(int32_t n) {
  if (n == count_) return;
  if (n <= 0) {
    Clear();
    return;
  }
  if (n < count_) {
    // A later growth must find the dropped bits clear.
    int32_t i = n;
    // Going from 20 to 10 bits, this clears bits 10 to 15 one by one, and the fill then zeroes
    // byte 2 whole.
    for (; i < count_ && (i & 7) != 0; ++i) data_[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
    std::fill(data_.begin() + static_cast<ptrdiff_t>((i + 7) >> 3),
              data_.begin() + static_cast<ptrdiff_t>(ByteCount(count_)), uint8_t(0));
  } else {
    data_.resize(ByteCount(n), 0);
  }
  count_ = n;
}

bool TBitSet::GetBit(int32_t i) const {
  if (i < 0 || i >= count_) return false;
  return (data_[i >> 3] >> (i & 7)) & 1;
}

void TBitSet::SetBit(int32_t i, bool value) {
  if (i < 0 || i >= count_) return;
  uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
  if (value)
    data_[i >> 3] |= mask;
  else
    data_[i >> 3] &= static_cast<uint8_t>(~mask);
}

int32_t TBitSet::FindBit(bool value, int32_t start, int32_t count) const {
  int64_t b = start;
  int64_t n = count;
  if (b < 0) {
    n += b;
    b = 0;
  }
  // Extreme arguments must not push the answer out of 32 bits.
  int64_t e = std::clamp<int64_t>(b + n, std::numeric_limits<int32_t>::min(), count_);
  auto bitAt = [this](int64_t i) { return ((data_[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1) != 0; };

  // Single steps up to a byte boundary, so that the next loop can compare whole bytes.
  for (; b < e && (b & 7) != 0; ++b)
    if (bitAt(b) == value) return static_cast<int32_t>(b);
  const uint8_t noMatch = value ? 0x00 : 0xFF;
  while (b + 7 < e && data_[static_cast<size_t>(b >> 3)] == noMatch) b += 8;
  // What is left lies inside one byte: it holds a match, or fewer than 8 bits remain.
  for (int64_t first = b; b < e; ++b) {
    // Reaching another byte here would mean that a byte known to hold a match had none.
    if (b != first && (b & 7) == 0) AssertFailed("", "kvBitUtils", 324);
    if (bitAt(b) == value) return static_cast<int32_t>(b);
  }
  return static_cast<int32_t>(e);
}

int32_t TBitSet::FindLastBit(bool value) const {
  const uint8_t noMatch = value ? 0x00 : 0xFF;
  // The top byte may be partly used, so its bits are tested singly; with 20 bits, whole bytes can
  // be skipped from bit 15 down.
  int32_t i = count_ - 1;
  while (i >= 0) {
    // A whole byte in range that cannot match is skipped at once.
    if ((i & 7) == 7 && data_[i >> 3] == noMatch) {
      i -= 8;
      continue;
    }
    if (GetBit(i) == value) return i;
    --i;
  }
  return count_;
}

int32_t CountBits(uint32_t value) {
  return PopCountTable[value & 0xFF] + PopCountTable[(value >> 8) & 0xFF] +
         PopCountTable[(value >> 16) & 0xFF] + PopCountTable[value >> 24];
}

uint32_t CeilPowerOfTwo(uint32_t value) {
  uint32_t smeared = value;
  // Copies the highest set bit into every place below it: 20 becomes 31, whose top bit is 16, and
  // since 16 is less than 20 the answer is 32. An exact power such as 16 is returned as it is.
  smeared |= smeared >> 1;
  smeared |= smeared >> 2;
  smeared |= smeared >> 4;
  smeared |= smeared >> 8;
  smeared |= smeared >> 16;
  uint32_t highest = smeared & ~(smeared >> 1);
  // Above 2^31 the doubling leaves 32 bits and gives 0.
  return highest < value ? highest << 1 : highest;
}

void kvBitUtilsInit() {
  for (uint32_t b = 0; b < 256; ++b) {
    // Adds neighbouring bits into pairs, then pairs into fours, then both halves: 0xFF goes
    // through 0xAA and 0x44 to 8.
    uint32_t v = b - ((b >> 1) & 0x55);
    v = (v & 0x33) + ((v >> 2) & 0x33);
    PopCountTable[b] = static_cast<uint8_t>((v + (v >> 4)) & 0x0F);
  }
}

}  // namespace qel
