/*
 * Keeps each table's subscriptions in one growing vector and links them by index, because growing
 * moves the entries. A live entry sits in two doubly linked lists: the chain of its id's bucket,
 * and its handler's list, which runs across tables. Subscribing puts it at the head of both and
 * Remove unhooks it from both, so either side can go first. Lookup caches the newest entry of the
 * last id looked up; Fire starts there and keeps the next entry to call in fireNext_, where Remove
 * can move it on. Bucket heads, scanCursor_ and fireNext_ hold index plus one, 0 for none.
 */
#include "app/kvEvents.h"

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvEvents";

// Each Remove moves FirstTable and FirstIndex on to the next older subscription, in whichever
// table that lies, until none is left.
void TEventHandler::Dispose() {
  while (FirstTable) FirstTable->Remove(FirstIndex, true);
  inherited::Dispose();
}

TEvents::TEvents(TRefObject* owner, int32_t bucketCount)
    : owner_(owner), bucketHeads_(size_t(bucketCount), 0), bucketCount_(bucketCount) {}

void TEvents::Dispose() {
  for (int32_t b = 0; b < bucketCount_; ++b)
    while (bucketHeads_[b] != 0) Remove(bucketHeads_[b] - 1, false);
  inherited::Dispose();
}

int32_t TEvents::TakeEntry() {
  // An index out of range ends the free list. The first call grows 0 to 4 entries linked 0, 1, 2,
  // 3, 4; index 4 lies outside, so the fifth call grows the vector to 8 and goes on with entry 4.
  if (!InRange(freeHead_)) {
    const int32_t old = int32_t(entries_.size());
    const int32_t grown = old == 0 ? 4 : old * 2;
    entries_.resize(size_t(grown));
    for (int32_t i = old; i < grown; ++i) {
      entries_[i].Id = kFreeId;
      entries_[i].Prev = i + 1;
    }
    freeHead_ = old;
  }
  const int32_t e = freeHead_;
  freeHead_ = entries_[e].Prev;
  return e;
}

// Walks from newer to older. The ids must be compared because a bucket mixes them: with 16
// buckets, 3 and 19 share bucket 3.
int32_t TEvents::NextMatch(int32_t start, int32_t id, bool skipStart) const {
  int32_t i = skipStart ? entries_[start].Prev : start;
  while (InRange(i)) {
    if (entries_[i].Id == id) return i;
    i = entries_[i].Prev;
  }
  return -1;
}

bool TEvents::Lookup(int32_t id) {
  // A cursor of 0 forces a new search, which is how subscribing and removing invalidate the cache.
  if (scanId_ == id && scanCursor_ >= 1 && scanCursor_ <= int32_t(entries_.size())) return true;
  scanId_ = id;
  const int32_t head = bucketHeads_[uint32_t(id) % uint32_t(bucketCount_)] - 1;
  scanCursor_ = 1 + (head >= 0 ? NextMatch(head, id, false) : -1);
  return scanCursor_ >= 1 && scanCursor_ <= int32_t(entries_.size());
}

void TEvents::SubscribeParam(int32_t id, int32_t param, TEventHandler* handler) {
  QEL_ASSERT(handler, "");
  // Comes before any reference into entries_, since it may reallocate the vector.
  const int32_t e = TakeEntry();
  const int32_t b = int32_t(uint32_t(id) % uint32_t(bucketCount_));
  TEventEntry& entry = entries_[e];
  entry.Id = id;
  entry.Param = param;
  entry.Handler = handler;
  entry.Prev = bucketHeads_[b] - 1;
  entry.Next = -1;
  if (entry.Prev >= 0) entries_[entry.Prev].Next = e;
  bucketHeads_[b] = e + 1;
  entry.NextLinkTable = handler->FirstTable;
  entry.NextLinkIndex = handler->FirstIndex;
  entry.PrevLinkTable = nullptr;
  entry.PrevLinkIndex = 0;
  if (entry.NextLinkTable) {
    TEventEntry& next = entry.NextLinkTable->entries_[entry.NextLinkIndex];
    next.PrevLinkTable = this;
    next.PrevLinkIndex = e;
  }
  handler->FirstTable = this;
  handler->FirstIndex = e;
  // The cached cursor would start behind the new entry, which is now the newest of its id.
  if (id == scanId_) scanCursor_ = 0;
  SubscribersChanged();
}

void TEvents::SubscribeMany(std::span<const int32_t> ids, TEventHandler* handler) {
  for (int32_t id : ids) SubscribeParam(id, id, handler);
}

void TEvents::Remove(int32_t i, bool notify) {
  TEventEntry& entry = entries_[i];
  if (scanCursor_ == i + 1) scanCursor_ = 0;
  // The running firing would call this one next: it goes on with the following subscription.
  if (fireNext_ == i + 1) fireNext_ = 1 + NextMatch(i, entry.Id, true);
  if (entry.Next >= 0) {
    entries_[entry.Next].Prev = entry.Prev;
  } else {
    const int32_t b = int32_t(uint32_t(entry.Id) % uint32_t(bucketCount_));
    QEL_ASSERT(bucketHeads_[b] == i + 1, "");
    bucketHeads_[b] = entry.Prev + 1;
  }
  if (entry.Prev >= 0) entries_[entry.Prev].Next = entry.Next;
  TEventHandler* handler = entry.Handler;
  if (entry.PrevLinkTable) {
    TEventEntry& prev = entry.PrevLinkTable->entries_[entry.PrevLinkIndex];
    prev.NextLinkTable = entry.NextLinkTable;
    prev.NextLinkIndex = entry.NextLinkIndex;
  } else {
    QEL_ASSERT(handler->FirstTable == this, "");
    QEL_ASSERT(handler->FirstIndex == i, "");
    handler->FirstTable = entry.NextLinkTable;
    handler->FirstIndex = entry.NextLinkIndex;
  }
  if (entry.NextLinkTable) {
    TEventEntry& next = entry.NextLinkTable->entries_[entry.NextLinkIndex];
    next.PrevLinkTable = entry.PrevLinkTable;
    next.PrevLinkIndex = entry.PrevLinkIndex;
  }
  // Only now may the entry be wiped: the steps above, NextMatch included, still read its links and
  // id.
  entry = TEventEntry{};
  entry.Id = kFreeId;
  entry.Prev = freeHead_;
  freeHead_ = i;
  // Comes last, so that an override finds both lists whole.
  if (notify) SubscribersChanged();
}

bool TEvents::Unsubscribe(int32_t id, TEventHandler* handler) {
  if (!Lookup(id)) return false;
  for (int32_t i = scanCursor_ - 1; i >= 0; i = NextMatch(i, id, true)) {
    if (entries_[i].Handler == handler) {
      Remove(i, true);
      return true;
    }
  }
  return false;
}

bool TEvents::UnsubscribeHandler(TEventHandler* handler) {
  bool removed = false;
  TEvents* table = handler->FirstTable;
  int32_t index = handler->FirstIndex;
  while (table) {
    const TEventEntry& entry = table->entries_[index];
    // Copied before Remove wipes the entry and its links.
    TEvents* nextTable = entry.NextLinkTable;
    const int32_t nextIndex = entry.NextLinkIndex;
    if (table == this) {
      Remove(index, false);
      removed = true;
    }
    table = nextTable;
    index = nextIndex;
  }
  if (removed) SubscribersChanged();
  return removed;
}

bool TEvents::Fire(int32_t id, TRefObject* data) {
  QEL_ASSERT(owner_, "");
  if (!Lookup(id)) return false;
  const int32_t n = int32_t(entries_.size());
  int32_t c = scanCursor_ - 1;
  const int32_t outer = fireNext_ - 1;
  const int32_t outerId = outer >= 0 && outer < n ? entries_[outer].Id : 0;
  // A handler may release the table's owner, and with it the table.
  Ref<TEvents> hold = Ref<TEvents>::Share(this);
  // Nested firings share fireNext_, so the outer one's value is put back at the end, also when a
  // handler throws. Declared after hold, this runs while the table is still held.
  struct Restore {
    TEvents* t;
    int32_t outer, outerId, n;
    ~Restore() {
      t->fireNext_ = outer >= 0 && outer < n && t->entries_[outer].Id == outerId ? outer + 1 : 0;
    }
  } restore{this, outer, outerId, n};
  do {
    // Found before the call, as the handler may remove its own entry. With A, B and C subscribed
    // in that order, C is called first while fireNext_ points to B; if C's handler removes B,
    // Remove moves it on to A.
    fireNext_ = 1 + NextMatch(c, id, true);
    if (entries_[c].Id == id) entries_[c].Handler->HandleEvent(owner_, entries_[c].Param, data);
    c = fireNext_ - 1;
  } while (c >= 0 && c < n);
  return true;
}

}  // namespace qel
