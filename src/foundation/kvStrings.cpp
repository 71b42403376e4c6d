/*
 * Keeps a list of text items, each with an optional object, that can hold itself in sorted order
 * with or without regard to case. Entries live in items_, where a slot may be null: it stands for
 * an empty text and gets a real item when GetItem first touches it. Compare and CompareKey are the
 * ordering used for sorting and bisection, so they must agree with each other and with the flags.
 * Changes to text or flags therefore end in SortIfSorted, while AddObject inserts directly at the
 * place found. Copying between lists goes through CopyInto, which sorts once at the end.
 */
#include "foundation/kvStrings.h"

#include <algorithm>
#include <vector>

#include "foundation/kvCaseFolding.h"
#include "foundation/zuStringUtils.h"

namespace qel {

const TGUID IID_IStringList{0x6B1E4C52, 0x3A07, 0x4D9E, {0x8F, 0x21, 0x5C, 0x90, 0x7A, 0x3B, 0xE4, 0x16}};

void TStringItem::Assign(const TStringItem& source) {
  SetText(source.Text);
  SetObject(source.Object);
}

TStringList::TStringList() : items_(new TList()) {}

void TStringList::Dispose() {
  if (items_) {
    Clear();
    // The member is nulled before the release, so items_ no longer points at a list that may be
    // gone, and a repeated call skips this block.
    TRefObject::Release(std::exchange(items_, nullptr));
  }
  inherited::Dispose();
}

int32_t TStringList::QueryInterface(const TGUID& iid, void** out) {
  if (iid == IID_IStringList) {
    // The caller receives its own reference and has to release it.
    AddRef(this);
    *out = static_cast<IStringList*>(this);
    return S_OK;
  }
  return inherited::QueryInterface(iid, out);
}

void TStringList::SortIfSorted() {
  if (sorted_) Sort();
}

// Turning sorting off leaves the entries in their present order.
void TStringList::SetSorted(bool flag) {
  if (flag == sorted_) return;
  sorted_ = flag;
  SortIfSorted();
}

// Changing the case rule changes the order itself, so a sorted list must be sorted again or
// bisection would search by a rule the entries do not follow.
void TStringList::SetIgnoreCase(bool flag) {
  if (flag == ignoreCase_) return;
  ignoreCase_ = flag;
  SortIfSorted();
}

// ---- comparison and search ----------------------------------------------------------------------

bool TStringList::SameStrings(UStringView a, UStringView b) {
  return ignoreCase_ ? SameTextFolded(a, b) : a == b;
}

int TStringList::CompareStrings(UStringView a, UStringView b) {
  // The qualifier is needed because the member of the same name hides the free function. The
  // result is reduced to -1, 0 or 1.
  int r = qel::CompareStrings(a, b, ignoreCase_);
  return (r > 0) - (r < 0);
}

int TStringList::Compare(int32_t i, int32_t j) {
  if (i == j) return 0;
  TStringItem* a = ItemAt(i);
  TStringItem* b = ItemAt(j);
  if (a && b) return CompareStrings(a->Text, b->Text);
  // Null slots sort before real items, and two null slots are equal. CompareKey matches this by
  // placing a non-empty key after a null slot.
  return (a != nullptr) - (b != nullptr);
}

int TStringList::CompareKey(const void* key, int32_t j) {
  UStringView text = *static_cast<const UStringView*>(key);
  TStringItem* item = ItemAt(j);
  // An empty key also equals an item whose text is empty; slots and such items lie side by side
  // in a sorted list, so the bisection finds either, as the linear IndexOf does.
  if (!item) return text.empty() ? 0 : 1;
  return CompareStrings(text, item->Text);
}

void TStringList::Sort() { inherited::Sort(); }

void TStringList::SortRange(int32_t lo, int32_t hi) {
  inherited::SortRange(std::max(lo, 0), std::min(hi, GetCount() - 1));
}

// The key travels as an untyped pointer, and CompareKey casts it back to UStringView, so nothing
// else may be passed here.
bool TStringList::FindString(UStringView text, int32_t& index) { return Find(&text, index); }

bool TStringList::FindStringInRange(UStringView text, int32_t lo, int32_t hi, int32_t& index) {
  return FindInRange(&text, std::max(lo, 0), std::min(hi, GetCount() - 1), index);
}

int32_t TStringList::IndexOf(UStringView text) {
  int32_t index;
  if (sorted_) return FindString(text, index) ? index : -1;
  for (int32_t i = 0, n = GetCount(); i < n; ++i) {
    TStringItem* item = ItemAt(i);
    if (item ? SameStrings(item->Text, text) : text.empty()) return i;
  }
  return -1;
}

// ---- entries ------------------------------------------------------------------------------------

Ref<TStringItem> TStringList::NewItem() { return MakeRef<TStringItem>(); }

TStringItem* TStringList::GetItem(int32_t index) {
  // The unsigned comparison rejects negative indexes too: -1 becomes 4294967295, which is above
  // any count.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(GetCount())) return nullptr;
  TStringItem* item = ItemAt(index);
  if (!item) {
    // Even a plain GetString thus fills a null slot. Detach hands the new reference to the list.
    item = NewItem().Detach();
    items_->Put(index, item);
  }
  return item;
}

UString TStringList::GetString(int32_t index) {
  TStringItem* item = GetItem(index);
  return item ? item->Text : UString();
}

void TStringList::SetString(int32_t index, UStringView text) {
  TStringItem* item = GetItem(index);
  if (!item) return;
  item->SetText(text);
  // In a sorted list the item may move, so the index can refer to another entry afterwards.
  SortIfSorted();
}

TRefObject* TStringList::GetObject(int32_t index) {
  TStringItem* item = GetItem(index);
  return item ? item->Object : nullptr;
}

void TStringList::SetCount(int32_t n) {
  int32_t count = GetCount();
  // Growth, an unchanged count and a negative count go straight to the underlying list, as there
  // is nothing to cut off.
  if (n < 0 || n >= count) {
    items_->SetCount(n);
    return;
  }
  // The cut-off items leave the list before any of them is released.
  std::vector<TRefObject*> cut;
  cut.reserve(static_cast<size_t>(count - n));
  // Going from 5 entries to 3 collects slots 4 and 3.
  for (int32_t i = count - 1; i >= n; --i) cut.push_back(items_->Get(i));
  items_->SetCount(n);
  for (TRefObject* item : cut) Free(item);
}

bool TStringList::InsertItem(int32_t index, UStringView text, TRefObject* object) {
  Ref<TStringItem> item = NewItem();
  item->SetText(text);
  item->SetObject(object);
  // The local Ref still owns the item here, so a refused insertion releases it on return; only
  // success passes that reference to the list.
  if (!items_->Insert(index, item.get())) return false;
  item.Detach();
  return true;
}

int32_t TStringList::AddObject(UStringView text, TRefObject* object) {
  int32_t index = GetCount();
  // The result is ignored because index is wanted either way: the match, or the place where the
  // text belongs. Inserting there keeps the order without a new sort.
  if (sorted_) FindString(text, index);
  return InsertItem(index, text, object) ? index : -1;
}

// In a sorted list the index is only a starting place; the sort that follows may move the entry.
bool TStringList::Insert(int32_t index, UStringView text) {
  if (index < 0 || index > GetCount() || !InsertItem(index, text, nullptr)) return false;
  SortIfSorted();
  return true;
}

TRefObject* TStringList::Extract(int32_t index) {
  auto* item = static_cast<TStringItem*>(items_->Extract(index));
  if (!item) return nullptr;
  // Read before the release, which may destroy the item. A null result can mean a null slot or an
  // item without an object.
  TRefObject* object = item->Object;
  Release(item);
  return object;
}

void TStringList::Clear() { items_->Clear(); }

void TStringList::ClearObjects(bool freeObjects) {
  if (freeObjects) {
    for (int32_t i = 0; i < GetCount(); ++i) {
      TStringItem* item = ItemAt(i);
      if (!item || !item->Object) continue;
      TRefObject* object = item->Object;
      // The item forgets the object before it is released, so it is not left pointing at something
      // destroyed. The count is read anew on each pass in case a release changes the list.
      item->SetObject(nullptr);
      Release(object);
    }
  }
  Clear();
}

// ---- copying ------------------------------------------------------------------------------------

void TStringList::CopyEntry(TStringList* source, int32_t i, int32_t at) {
  if (TStringItem* from = source->ItemAt(i)) {
    GetItem(at)->Assign(*from);
  } else if (TRefObject* old = items_->Get(at)) {
    // A null source slot empties the target slot, which is cleared before the old item is released
    // so that the list does not hold a dying item.
    items_->Put(at, nullptr);
    Release(old);
  }
}

// Callbacks set text on the items directly, not through SetString, because sorting midway would
// shift the positions still to be filled. The GetCount test stops the loop if the list turns out
// shorter than requested.
void TStringList::CopyInto(int32_t start, int32_t n, const std::function<void(int32_t, int32_t)>& copyOne) {
  SetCount(start + n);
  for (int32_t i = 0; i < n && start + i < GetCount(); ++i) copyOne(i, start + i);
  SortIfSorted();
}

// Only entries are copied; this list keeps its own sorted and case flags and reorders the result
// to suit them.
void TStringList::Assign(TStringList* source) {
  if (!source || source == this) return;
  CopyInto(0, source->GetCount(), [&](int32_t i, int32_t at) { CopyEntry(source, i, at); });
}

void TStringList::AssignIntf(IStringList* source) {
  if (!source) return;
  CopyInto(0, source->GetCount(), [&](int32_t i, int32_t at) { GetItem(at)->SetText(source->GetString(i)); });
}

// Adding a list to itself works because both counts are taken before it grows: with 3 entries,
// slots 0 to 2 are copied to 3 to 5.
void TStringList::AddStrings(TStringList* source) {
  if (!source) return;
  CopyInto(GetCount(), source->GetCount(), [&](int32_t i, int32_t at) { CopyEntry(source, i, at); });
}

void TStringList::AddStringsIntf(IStringList* source) {
  if (!source) return;
  CopyInto(GetCount(), source->GetCount(),
           [&](int32_t i, int32_t at) { GetItem(at)->SetText(source->GetString(i)); });
}

// Here and in AddTargetString a null target is allowed and means there is nothing to do.
void ClearTargetStrings(TStringList* target) {
  if (target) target->Clear();
}

void AddTargetString(TStringList* target, UStringView text) {
  if (target) target->Add(text);
}

}  // namespace qel
