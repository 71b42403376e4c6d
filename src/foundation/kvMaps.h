// Two small hashed containers keyed by UTF-8 byte strings: an ordered list of identifiers with a
// lookup index, and a map from names to objects. Both hash with the case-insensitive name hash,
// so one index serves exact and case-insensitive lookups alike.
//
// Plain values without locks: a lookup may build the index (a write), so a container shared
// between threads needs every access serialised by its owner, reads included.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

// Identifiers by position. Empty identifiers may be stored (as placeholders) but are never found.
class TIDList {
 public:
  void Clear();
  int32_t Count() const { return Strings.empty() ? 0 : count_; }
  int32_t Capacity() const { return static_cast<int32_t>(Strings.size()); }

  // Appends and answers the new position; the lookup index catches up at the next IndexOf.
  int32_t Add(const TByteString& text);
  // position 0 .. Count (Count appends); false beyond, nothing changes.
  bool Insert(int32_t position, const TByteString& text);
  // Out-of-range positions are ignored.
  void Delete(int32_t position);
  // The position of the text, or -1 (always -1 for the empty text). When it is missing and
  // addWhenMissing is set, the text is appended and its new position answered. Identifiers that
  // differ only in case share a bucket; the chain is compared as asked.
  int32_t IndexOf(const TByteString& text, bool caseInsensitive, bool addWhenMissing);

  // Identifiers in order; the size is the capacity: 8 at first, doubled when full.
  TByteStringArray Strings;
  // Empty, or 2 x capacity: entries 0 .. capacity - 1 link each identifier to the next of its
  // bucket, entries capacity .. 2 x capacity - 1 are the bucket heads; all as position + 1, 0 ends.
  std::vector<int32_t> Index;
  // Identifiers 0 .. Hashed - 1 are linked into Index.
  int32_t Hashed = 0;

 private:
  void Grow();
  void DropIndex();
  void UpdateIndex();
  void Link(int32_t position);

  int32_t count_ = 0;
};

struct TObjMapItem {
  TByteString Key;
  TRefObject* Obj = nullptr;  // the map's reference; Clear and the map's end release it
  int32_t Next = 0;           // next entry of the same bucket, 0 ends
  int32_t Head = 0;           // element 0: the entry count; elements 1 .. : first entry of the bucket
};
using TObjMapItemArray = std::vector<TObjMapItem>;

// Entries are elements 1 .. Count of Items. The array starts at 33 elements (32 buckets, up to 32
// entries) and grows to 2 x length - 1 when full. Later entries head their bucket's chain, so a
// key added twice finds the newer entry.
struct TObjMap {
  TObjMap() = default;
  TObjMap(TObjMap&& other) noexcept : Items(std::move(other.Items)) { other.Items.clear(); }
  TObjMap& operator=(TObjMap&& other) noexcept;
  TObjMap(const TObjMap&) = delete;
  TObjMap& operator=(const TObjMap&) = delete;
  ~TObjMap() { Clear(); }

  int32_t Count() const { return Items.empty() ? 0 : Items[0].Head; }
  // The entry (1-based) of the key, 0 when absent.
  int32_t Find(const TByteString& key, bool caseInsensitive) const;
  // The object of a UTF-16 key, compared by code points; nil when absent.
  TRefObject* FindObject(UStringView key, bool caseInsensitive) const;
  // Appends an entry without looking for the key first; answers its index. The map keeps the
  // reference it is handed.
  int32_t Add(const TByteString& key, Ref<TRefObject> obj);
  // Replaces the object of an existing key and hands the previous one back to the caller;
  // otherwise adds the entry and answers nil.
  Ref<TRefObject> Put(const TByteString& key, Ref<TRefObject> obj, bool caseInsensitive);
  // Releases every entry's object and empties the map.
  void Clear();

  TObjMapItemArray Items;

 private:
  template <class Equal>
  int32_t Walk(uint32_t hash, Equal equal) const;
  void Grow();
  void Link(int32_t entry);
};

}  // namespace qel
