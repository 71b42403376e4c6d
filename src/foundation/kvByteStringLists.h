// Lists over byte strings: a text split at a separator byte with typed access to its items, a
// plain list of byte strings, and a parser of "key = value; key = value" texts against a fixed
// list of keys. Line iteration over a byte string (TByteString::FirstLine, NextLine) lives here
// too.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

// A byte string split at a separator byte. The text is shared, never copied; the items are not
// trimmed, so a leading space is skipped by the number readers and a trailing one makes a number
// invalid. Up to five separators within the first 63 bytes are held in Separators itself and
// allocate nothing.
struct TCommaList {
  TByteString Text;
  // Packed form (<= 0): up to five positions, each at most 62, as position + 1 in consecutive
  // 6-bit fields from bit 0, with the sign bit set once one is stored; the count is the number of
  // non-zero fields. Array form (> 0): the number of positions, which are held in Positions.
  int32_t Separators = 0;
  std::vector<int32_t> Positions;  // its size is the capacity

  // Records every position of the separator byte, in ascending order.
  void Split(const TByteString& text, uint8_t separator);
  void SplitUnicode(UStringView text, uint8_t separator);

  // 0 for an empty text, else the separators + 1: "a,,b" has 3 items, "a," 2 (the last empty).
  int32_t Count() const;
  // The i-th separator's position; -1 out of range.
  int32_t SeparatorAt(int32_t i) const;
  // The item's byte range; true when it is not empty. A missing item gives length 0 and start 0
  // (negative index) or the text's length (index too large).
  bool GetItemRange(int32_t index, int32_t& start, int32_t& length) const;
  // The empty text for an empty or missing item, and for one that is not valid UTF-8.
  UString GetUnicode(int32_t index) const;
  // Shares Text when the list has one item; the empty string for an empty or missing item.
  TByteString GetItem(int32_t index) const;
  int32_t GetIntDef(int32_t index, int32_t def) const;
  double GetFloatDef(int32_t index, double def) const;

 private:
  int32_t SeparatorCount() const;
  void AddSeparator(int32_t pos);
};

// Capacity 16 at the first add, then doubled. No lock: the owner guards it.
class TByteStringList {
 public:
  int32_t Count() const { return Items.empty() ? 0 : count_; }
  // Appends an empty string; answers its index.
  int32_t AddSlot();
  int32_t Add(const TByteString& s);
  // The empty string outside 0 .. Count - 1.
  const TByteString& operator[](int32_t index) const;
  // count empty strings, whatever the list held before.
  void Reset(int32_t count);

  TByteStringArray Items;  // its size is the capacity

 private:
  int32_t count_ = 0;
};

// Reads texts made of key, separator, value, pair separator, key, ... where the keys come from a
// declared list, in declaration order (a key may be skipped, or repeated in a row), and match
// case-insensitively. Each key's value lands in the values list at the key's slot.
class TPListParser {
 public:
  // Appends a key. Slots rise strictly from key to key (an assertion failure otherwise); a key
  // whose slot is its index costs no storage.
  void AddKey(UStringView key, int32_t slot);
  // Fills values (sized to the slots, every entry emptied first) and answers the number of pairs
  // read, or not(position) = -(position + 1) of the first byte of the key of a bad pair: one
  // without the key/value separator, or with a key that is not declared or out of order. Values
  // read before a bad pair stay. Blanks (bytes up to 32) around keys and values are dropped; an
  // empty value leaves its slot empty.
  int32_t Parse(TByteStringList& values, const TByteString& text, uint8_t keyValueSeparator,
                uint8_t pairSeparator) const;

  TByteStringList Keys;
  std::vector<int32_t> Slots;  // empty while every key's slot is its index

 private:
  int32_t SlotOf(int32_t key) const;
};

}  // namespace qel
