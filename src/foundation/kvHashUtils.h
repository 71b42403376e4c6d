// The 28-bit string hash shared by the hash lists, and a compact map from 8-bit keys to numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UString.h"

namespace qel {

// The ELF (PJW) hash over the bytes; always below 2^28.
int32_t HashAnsiString(std::string_view key);
// The same over the low 8 bits of each UTF-16 code unit, so texts that differ only in the high
// bytes of their characters collide.
int32_t HashUnicodeString(UStringView key);

struct TIntHashItem {
  std::string Key;
  int32_t Hash = 0;
  int32_t Value = 0;
  // Index of the next entry in the same bucket, -1 at the end of the chain.
  int32_t Next = 0;
  // 1 + index of the first entry of the bucket whose number is this entry's own position;
  // 0 for an empty bucket.
  int32_t BucketHead = 0;
};

// Entries and bucket heads share one array whose length is both the capacity and the number of
// buckets (a power of two). Entries are only added or replaced, never removed one by one; they
// keep the order in which they were added. No lock: the owner guards it.
struct TIntHashList {
  std::vector<TIntHashItem> Items;
  int32_t Capacity = 0;
  int32_t Count = 0;
  int32_t FreeHead = 0;

  void Init();
  void Clear();
  // Replaces the value of an existing key, otherwise adds it.
  void SetValue(std::string_view key, int32_t value);
  int32_t GetValue(std::string_view key, int32_t defaultValue) const;
  // -1 when absent.
  int32_t IndexOf(std::string_view key) const;
  // Appends an entry (16 entries at first, then doubling) at the front of its bucket; answers
  // its index. The hash must be the key's HashAnsiString for IndexOf to find it.
  int32_t Add(std::string_view key, int32_t hash, int32_t value);
  // Re-buckets every entry for a new capacity: a power of two that holds the entries.
  void Rehash(int32_t capacity);
};

}  // namespace qel
