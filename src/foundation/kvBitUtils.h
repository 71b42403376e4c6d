// Growable bit arrays with a fast search for the next set or clear bit, the table-driven
// population count and the rounding of a size up to a power of two.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"

namespace qel {

// Bit i is bit (i mod 8), from the least significant, of byte i div 8. Bits past Count in the
// last byte are always 0. No lock: the owner serialises access.
class TBitSet : public TRefObject {
  QEL_CLASS(TBitSet, TRefObject)
 public:
  // All bits clear.
  explicit TBitSet(int32_t count = 0);

  int32_t Count() const { return count_; }
  const std::vector<uint8_t>& Data() const { return data_; }

  void Clear();
  // Shrinking clears the dropped bits and keeps the bytes; growing adds clear bits.
  void SetCount(int32_t n);
  // False outside 0..Count-1.
  bool GetBit(int32_t i) const;
  // Ignored outside 0..Count-1.
  void SetBit(int32_t i, bool value);
  // The first index in [start, start + count), cut to the set, whose bit equals value; the end
  // of the cut range when there is none. A negative start shortens the range by as much.
  int32_t FindBit(bool value, int32_t start, int32_t count) const;
  // The highest index whose bit equals value; Count when there is none.
  int32_t FindLastBit(bool value) const;

 private:
  int32_t count_ = 0;
  std::vector<uint8_t> data_;
};

// The number of set bits of each byte value; filled by kvBitUtilsInit, read-only afterwards.
extern uint8_t PopCountTable[256];

int32_t CountBits(uint32_t value);
// The smallest power of two not below value; 0 for 0 and for values above 2^31.
uint32_t CeilPowerOfTwo(uint32_t value);

void kvBitUtilsInit();

}  // namespace qel
