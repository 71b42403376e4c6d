// The system's list of texts with attached objects: sortable, exact or case-folded comparison,
// entries made on first use.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvLists.h"
#include "foundation/kvSort.h"

namespace qel {

// One entry: a text and an object the entry refers to but does not own.
class TStringItem : public TRefObject {
  QEL_CLASS(TStringItem, TRefObject)

  virtual void SetText(UStringView text) { Text = text; }
  virtual void SetObject(TRefObject* object) { Object = object; }
  // Text and Object of the other item; the object is shared, not copied.
  virtual void Assign(const TStringItem& source);

  UString Text;
  TRefObject* Object = nullptr;
};

extern const TGUID IID_IStringList;

// Lets lists copy texts into one another without knowing each other's class.
class IStringList {
 public:
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t n) = 0;
  virtual void Clear() = 0;
  virtual int32_t Add(UStringView text) = 0;
  virtual bool Insert(int32_t index, UStringView text) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void Assign(IStringList* source) = 0;
  virtual UString GetString(int32_t index) = 0;
  virtual void SetString(int32_t index, UStringView text) = 0;

 protected:
  ~IStringList() = default;
};

// Positions count from 0. A position may be an empty slot (no item yet): reading it through
// GetItem, GetString or GetObject makes its item. Empty slots sort before every item. A sorted
// list sorts itself again after every change that could break the order. No lock: the owner
// guards a list that several threads share.
class TStringList : public TSorter, public IStringList {
  QEL_CLASS(TStringList, TSorter)

  TStringList();

  bool Sorted() const { return sorted_; }
  bool IgnoreCase() const { return ignoreCase_; }
  // Switching sorting on sorts at once.
  void SetSorted(bool flag);
  // A sorted list is sorted again under the new comparison.
  void SetIgnoreCase(bool flag);
  TList* Items() const { return items_; }

  int32_t QueryInterface(const TGUID& iid, void** out) override;

  // ---- sorter ----
  int32_t GetCount() override { return items_->Count(); }
  int Compare(int32_t i, int32_t j) override;
  // The key is a UStringView*.
  int CompareKey(const void* key, int32_t j) override;
  void Exchange(int32_t i, int32_t j) override { items_->Exchange(i, j); }
  void Sort() override;
  // The range is clamped to the list first.
  void SortRange(int32_t lo, int32_t hi) override;

  // ---- entries ----
  virtual Ref<TStringItem> NewItem();
  // With IgnoreCase equal under case folding, otherwise exactly equal.
  virtual bool SameStrings(UStringView a, UStringView b);
  // -1, 0 or 1: by case folding with IgnoreCase, otherwise by UTF-16 code units with a proper
  // prefix first.
  virtual int CompareStrings(UStringView a, UStringView b);
  // Shrinking releases the cut-off items (not their objects), last first; growing adds empty
  // slots. A negative count is ignored.
  void SetCount(int32_t n) override;
  // Nil out of range; an empty slot in range gets its item first.
  virtual TStringItem* GetItem(int32_t index);
  // Empty out of range.
  UString GetString(int32_t index) override;
  // Out of range does nothing.
  void SetString(int32_t index, UStringView text) override;
  TRefObject* GetObject(int32_t index);
  // Releases every item; attached objects are left alone.
  void Clear() override;
  // With freeObjects the attached objects are released first (each item lets go of it before).
  virtual void ClearObjects(bool freeObjects);
  // Texts and objects position by position; objects are shared.
  virtual void Assign(TStringList* source);
  void Assign(IStringList* source) override { AssignIntf(source); }
  // Texts only; the objects of this list's items stay as they are.
  virtual void AssignIntf(IStringList* source);
  virtual void AddStrings(TStringList* source);
  virtual void AddStringsIntf(IStringList* source);
  int32_t Add(UStringView text) override { return AddObject(text, nullptr); }
  // A sorted list inserts at the bisection position, otherwise appends; duplicates are kept.
  // Answers the position, or -1 when the list cannot grow.
  virtual int32_t AddObject(UStringView text, TRefObject* object);
  // Index 0..Count; false outside that range.
  bool Insert(int32_t index, UStringView text) override;
  void Delete(int32_t index) override { Extract(index); }
  // Removes the position and releases its item; answers the item's object (neither released
  // nor freed), nil for an empty slot or an index out of range.
  virtual TRefObject* Extract(int32_t index);
  // Bisection when sorted, else the first same text (an empty slot counts as an empty text);
  // -1 when none.
  virtual int32_t IndexOf(UStringView text);
  // Bisection (meaningful when sorted): true when found; index is the position found or the
  // insertion position.
  virtual bool FindString(UStringView text, int32_t& index);
  virtual bool FindStringInRange(UStringView text, int32_t lo, int32_t hi, int32_t& index);

 protected:
  void Dispose() override;

 private:
  TStringItem* ItemAt(int32_t index) const { return static_cast<TStringItem*>(items_->Get(index)); }
  // Gives the slot an item holding the text and object; false when the list cannot grow.
  bool InsertItem(int32_t index, UStringView text, TRefObject* object);
  // Copies source position i into position at; an empty source slot empties the position.
  void CopyEntry(TStringList* source, int32_t i, int32_t at);
  void SortIfSorted();
  // Sets the count to start + n, copies source position i into position start + i for each i
  // (stopping where the list could not grow), then sorts once when sorted.
  void CopyInto(int32_t start, int32_t n, const std::function<void(int32_t i, int32_t at)>& copyOne);

  TList* items_ = nullptr;
  bool sorted_ = false;
  bool ignoreCase_ = false;
};

// For the metadata readers, which fill a list handed to them; a nil target is ignored.
void ClearTargetStrings(TStringList* target);
void AddTargetString(TStringList* target, UStringView text);

}  // namespace qel
