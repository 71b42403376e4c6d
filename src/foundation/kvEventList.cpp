#include "foundation/kvEventList.h"

#include <algorithm>
#include <utility>

#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"

namespace qel {

static constexpr const char* kUnitName = "kvEventList";

// ---- TEventList -------------------------------------------------------------------------------

TEventList::TEventList(int32_t bucketCount, uint32_t firstId)
    : lock_(MakeRef<TCriticalSection>()),
      bucketCount_(std::clamp(bucketCount, 1, kMaxBuckets)),
      idCounter_(MakeRef<TInterlockedCounter>(static_cast<int32_t>(firstId))) {}

void TEventList::Dispose() {
  if (lock_) Clear();
  idCounter_.reset();
  lock_.reset();
  inherited::Dispose();
}

uint32_t TEventList::NewId() {
  if (freeIdCount_.load() != 0) {
    lock_->Enter();
    int32_t count = freeIdCount_.load();
    if (count != 0) {
      uint32_t id = freeIds_[count - 1];
      freeIdCount_.store(count - 1);
      lock_->Leave();
      return id;
    }
    lock_->Leave();
  }
  return static_cast<uint32_t>(idCounter_->Increment()) - 1u;
}

void TEventList::ReleaseId(uint32_t id) {
  TLockGuard guard(*lock_);
  int32_t count = freeIdCount_.load();
  if (static_cast<size_t>(count) == freeIds_.size()) freeIds_.resize(freeIds_.empty() ? 8 : freeIds_.size() * 2);
  freeIds_[count] = id;
  freeIdCount_.store(count + 1);
}

void TEventList::Register(uint32_t id, TEventProc handler) {
  auto* item = new TEventListItem;
  item->Id = id;
  item->Handler = handler;
  TLockGuard guard(*lock_);
  item->Next = GetBucket(id);
  SetBucket(id, item);
}

uint32_t TEventList::RegisterNew(TEventProc handler) {
  uint32_t id = NewId();
  Register(id, handler);
  return id;
}

void TEventList::Unregister(uint32_t id, TEventProc handler) {
  TLockGuard guard(*lock_);
  TEventListItem* prev = nullptr;
  TEventListItem* item = GetBucket(id);
  while (item && !(item->Id == id && item->Handler == handler)) {
    prev = item;
    item = item->Next;
  }
  if (item) {
    if (prev) {
      prev->Next = item->Next;
    } else if (!item->Next && BucketIndex(id) + 1 == buckets_.size()) {
      buckets_.pop_back();
    } else {
      SetBucket(id, item->Next);
    }
    // A dispatch that holds the item sees the count fall to its own reference and skips it.
    TRefObject::Release(item);
  }
}

void TEventList::Call(TRefObject* sender, uint32_t id, TRefObject* data) {
  lock_->Enter();
  DispatchChain(GetBucket(id), sender, id, data);
}

// The recursion holds every matching item by a reference of its own, so the chain is never
// copied; the deepest (oldest) match leaves the lock, and the handlers then run on the way back.
void TEventList::DispatchChain(TEventListItem* item, TRefObject* sender, uint32_t id, TRefObject* data) {
  while (item && item->Id != id) item = item->Next;
  if (!item) {
    lock_->Leave();
    return;
  }
  Ref<TEventListItem> hold = Ref<TEventListItem>::Share(item);
  if (item->Next)
    DispatchChain(item->Next, sender, id, data);
  else
    lock_->Leave();
  if (item->RefCount() > 1) item->Handler(sender, id, data);
}

TEventListItem* TEventList::GetBucket(uint32_t id) {
  uint32_t index = BucketIndex(id);
  return index < buckets_.size() ? buckets_[index] : nullptr;
}

void TEventList::SetBucket(uint32_t id, TEventListItem* item) {
  uint32_t index = BucketIndex(id);
  if (buckets_.size() <= index) buckets_.resize(index + 1, nullptr);
  buckets_[index] = item;
}

void TEventList::Clear() {
  TLockGuard guard(*lock_);
  for (TEventListItem* head : buckets_) {
    while (head) TRefObject::Release(std::exchange(head, head->Next));
  }
  buckets_.clear();
}

// ---- queued items and notifiers ---------------------------------------------------------------

void TEventItem::Dispose() {
  if (!DoneEvent) TRefObject::Free(std::exchange(Data, nullptr));
  inherited::Dispose();
}

void TEventNotifier::Dispose() {
  if (Owner && !RemoveNotifyItem(this, Owner->notifiers_))
    AssertFailed("AppPostman: Notifier not found", kUnitName, __LINE__);
  Callback = {};
  Owner = nullptr;
  inherited::Dispose();
}

// ---- TPostEventListEx -------------------------------------------------------------------------

TPostEventListEx::TPostEventListEx(int32_t bucketCount, uint32_t firstId)
    : TPostEventList(bucketCount, firstId),
      queueLock_(MakeRef<TCriticalSection>()),
      sendLock_(MakeRef<TSafeCriticalSection>()),
      doneEvent_(MakeRef<TEvent>()) {}

void TPostEventListEx::Dispose() {
  if (sendLock_) {
    // A sender still waiting owns the done event until it is woken.
    sendLock_->Enter();
    doneEvent_.reset();
    sendLock_->Leave();
    sendLock_.reset();
  }
  queueLock_.reset();
  while (TNotifyItem* n = notifiers_) {
    QEL_ASSERT(RemoveNotifyItem(n, notifiers_), "");
    static_cast<TEventNotifier*>(n)->Owner = nullptr;
  }
  // Events never dispatched go with the list; posted data is released with its item.
  while (TEventItem* item = head_) {
    head_ = item->Next;
    TRefObject::Release(item);
  }
  tail_ = nullptr;
  inherited::Dispose();
}

bool TPostEventListEx::IsOwnerThread() { return IsMainThread(); }

void TPostEventListEx::HandleException(UStringView where) { LogCurrentException(where); }

void TPostEventListEx::ReportException(UStringView where) {
  // The dispatch must still release its data and wake its sender, whatever the handler does.
  try {
    HandleException(where);
  } catch (...) {
  }
}

void TPostEventListEx::AddNotifier(TEventNotifier* notifier) {
  QEL_ASSERT(notifier && !notifier->Owner, "");
  AddNotifyItem(notifier, notifiers_);
  notifier->Owner = this;
}

Ref<TEventItem> TPostEventListEx::Enqueue(uint32_t id, TRefObject* data, TEvent* doneEvent) {
  auto* item = new TEventItem;
  item->Id = static_cast<int32_t>(id);
  item->Data = data;
  item->DoneEvent = doneEvent;
  TRefObject::AddRef(item);
  TLockGuard guard(*queueLock_);
  item->Seq = nextSeq_;
  nextSeq_ = nextSeq_ == INT32_MAX ? 0 : nextSeq_ + 1;
  if (doneEvent) {
    item->Next = head_;
    head_ = item;
    if (!tail_) tail_ = item;
  } else {
    if (tail_)
      tail_->Next = item;
    else
      head_ = item;
    tail_ = item;
  }
  return Ref<TEventItem>::Adopt(item);
}

void TPostEventListEx::Unlink(TEventItem* item, TEventItem* prev) {
  (prev ? prev->Next : head_) = item->Next;
  if (tail_ == item) tail_ = prev;
  item->Next = nullptr;
}

bool TPostEventListEx::Withdraw(TEventItem* item) {
  TEventItem* p = nullptr;
  {
    TLockGuard guard(*queueLock_);
    TEventItem* prev = nullptr;
    for (p = head_; p && p != item; p = p->Next) prev = p;
    if (p) Unlink(item, prev);
  }
  // The queue's reference; a posted item releases its data with it.
  if (p) TRefObject::Release(item);
  return p != nullptr;
}

TEventItem* TPostEventListEx::TakeItem(int32_t seq) {
  TLockGuard guard(*queueLock_);
  TEventItem* prev = nullptr;
  TEventItem* item = head_;
  for (; item && item->Seq != seq; item = item->Next) prev = item;
  if (item) Unlink(item, prev);
  return item;
}

TEventItem* TPostEventListEx::TakeHead() {
  TLockGuard guard(*queueLock_);
  TEventItem* item = head_;
  if (item) Unlink(item, nullptr);
  return item;
}

bool TPostEventListEx::Post(uint32_t id, TRefObject* data) {
  // Our own reference keeps the item identifiable until the wake-up has been answered.
  Ref<TEventItem> item = Enqueue(id, data, nullptr);
  bool accepted = false;
  try {
    accepted = Wake(item->Seq);
  } catch (...) {
    Withdraw(item.get());
    throw;
  }
  // Not finding the item means the owner thread has already taken it to dispatch.
  return accepted || !Withdraw(item.get());
}

bool TPostEventListEx::Send(uint32_t id, TRefObject* data) {
  if (IsOwnerThread()) {
    Call(this, id, data);
    return true;
  }
  TLockGuard guard(*sendLock_);
  doneEvent_->ResetEvent();
  // The item carries the done event before it is queued, so that a dispatch by
  // ProcessAllPostedEvents before the wake-up still treats it as sent.
  Ref<TEventItem> item = Enqueue(id, data, doneEvent_.get());
  bool accepted = false;
  try {
    accepted = Wake(item->Seq);
  } catch (...) {
    if (!Withdraw(item.get())) doneEvent_->WaitFor(INFINITE);
    throw;
  }
  // A refused wake-up leaves the handlers unrun unless the owner thread took the item anyway.
  if (!accepted && Withdraw(item.get())) return false;
  doneEvent_->WaitFor(INFINITE);
  return true;
}

bool TPostEventListEx::ProcessPostedEvent(int32_t seq) {
  TEventItem* item = TakeItem(seq);
  if (!item) return false;
  DispatchItem(item);
  return true;
}

void TPostEventListEx::ProcessAllPostedEvents() {
  // Taking the head itself, not looking it up again by number, keeps a concurrent withdrawal
  // from turning into a missing item.
  while (TEventItem* item = TakeHead()) DispatchItem(item);
}

void TPostEventListEx::DispatchItem(TEventItem* item) {
  const int32_t savedDepth = notifyDepth_, savedId = notifyId_, savedLevel = notifyLevel_;
  if (!notifiers_) {
    notifyLevel_ = -1;
  } else {
    notifyLevel_ = notifiers_->Serial;
    try {
      if (!NotifyItems(notifiers_, kNotifyBegin, item->Id, item->Data)) notifyLevel_ = -1;
    } catch (...) {
      notifyLevel_ = -1;
      ReportException(u"Posted-event notifier");
    }
  }
  notifyId_ = item->Id;
  ++notifyDepth_;
  try {
    Call(this, static_cast<uint32_t>(item->Id), item->Data);
  } catch (...) {
    ReportException(u"Posted-event handler");
  }

  QEL_ASSERT(notifyDepth_ > 0, "");
  if (notifyLevel_ >= 0) {
    // Notifiers added during the dispatch never heard it begin.
    TNotifyItem* n = notifiers_;
    while (n && n->Serial > notifyLevel_) n = n->Next;
    try {
      if (n) NotifyItems(n, kNotifyEnd, notifyId_, nullptr);
    } catch (...) {
      ReportException(u"Posted-event notifier");
    }
  }
  notifyDepth_ = savedDepth;
  notifyId_ = savedId;
  notifyLevel_ = savedLevel;

  if (item->DoneEvent) {
    item->Data = nullptr;
    item->DoneEvent->SetEvent();
  } else {
    // Released here, on the owner thread, even while the poster still holds the item.
    TRefObject::Free(std::exchange(item->Data, nullptr));
  }
  TRefObject::Release(item);
}

}  // namespace qel
