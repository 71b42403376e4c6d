#include "foundation/kvThreadEventList.h"

#include <utility>

namespace qel {

// Taken entries are compacted away once they are this many and at least half the list, so a
// long queue is not shifted on every pop.
static constexpr int32_t kCompactAfter = 1024;

void TThreadMessageItem::Dispose() {
  TRefObject::Free(std::exchange(Arg, nullptr));
  TRefObject::Free(std::exchange(DoneEvent, nullptr));
  inherited::Dispose();
}

TThreadEventList::TThreadEventList() : TPostEventList(1024, 1), queueLock_(MakeRef<TSafeCriticalSection>()) {
  ThreadEventOpen();
}

void TThreadEventList::Dispose() {
  if (queueLock_) ThreadEventClose();
  queueLock_.reset();
  inherited::Dispose();
}

void TThreadEventList::Wake(bool) {}

void TThreadEventList::ThreadEventOpen() {
  TLockGuard guard(*queueLock_);
  if (!queue_) {
    queue_ = new TList;
    head_ = 0;
  }
}

bool TThreadEventList::ThreadEventIsClosed() {
  TLockGuard guard(*queueLock_);
  return queue_ == nullptr;
}

bool TThreadEventList::Enqueue(TThreadMessageItem* item, bool isSend) {
  TLockGuard guard(*queueLock_);
  // A queue at the list's count limit loses the event like a closed one.
  if (!queue_ || queue_->Add(item) < 0) return false;
  Wake(isSend);
  return true;
}

bool TThreadEventList::ThreadEventPost(uint32_t id, TRefObject* arg) {
  auto* item = new TThreadMessageItem(id, arg);
  if (Enqueue(item, false)) return true;
  TRefObject::Release(item);
  return false;
}

bool TThreadEventList::ThreadEventSend(uint32_t id, TRefObject* arg) {
  auto item = MakeRef<TThreadMessageItem>(id, arg);
  item->DoneEvent = new TEvent;
  TRefObject::AddRef(item.get());  // the queue's
  bool queued = Enqueue(item.get(), true);
  if (queued) item->DoneEvent->WaitFor(INFINITE);
  // The argument stays the caller's: the item must not free it.
  item->Arg = nullptr;
  if (!queued) TRefObject::Release(item.get());
  return item->Processed.load();
}

TThreadMessageItem* TThreadEventList::TakeFirst() {
  if (!queue_ || head_ >= queue_->Count()) return nullptr;
  auto* item = static_cast<TThreadMessageItem*>(queue_->Get(head_));
  queue_->Put(head_++, nullptr);
  int32_t count = queue_->Count();
  if (head_ == count) {
    queue_->SetCount(0);
    head_ = 0;
  } else if (head_ >= kCompactAfter && head_ * 2 >= count) {
    for (int32_t i = head_; i < count; ++i) queue_->Put(i - head_, queue_->Get(i));
    queue_->SetCount(count - head_);
    head_ = 0;
  }
  return item;
}

bool TThreadEventList::ThreadEventPop(TThreadMessageItem*& item) {
  TLockGuard guard(*queueLock_);
  item = TakeFirst();
  return item != nullptr;
}

void TThreadEventList::ThreadEventProcessAll() {
  TThreadMessageItem* item;
  while (ThreadEventPop(item)) {
    Ref<TThreadMessageItem> queued = Ref<TThreadMessageItem>::Adopt(item);
    struct Complete {
      TThreadMessageItem* item;
      ~Complete() {
        item->Processed = true;
        if (item->DoneEvent) item->DoneEvent->SetEvent();
      }
    } complete{item};
    Call(this, item->Id, item->Arg);
  }
}

void TThreadEventList::ThreadEventClose() {
  TList* closed;
  {
    TLockGuard guard(*queueLock_);
    closed = std::exchange(queue_, nullptr);
    if (!closed) return;
    for (int32_t i = head_; i < closed->Count(); ++i) {
      auto* item = static_cast<TThreadMessageItem*>(closed->Get(i));
      if (item->DoneEvent) item->DoneEvent->SetEvent();
    }
    head_ = 0;
  }
  // Outside the lock: a posted argument's release may post again, or take other locks.
  closed->Clear();
  TRefObject::Release(closed);
}

void TThreadEventList::Call(TRefObject* sender, uint32_t id, TRefObject* arg) {
  bool handled = false;
  if (OnEvent) {
    try {
      OnEvent(this, id, arg, handled);
    } catch (...) {
      handled = false;
    }
  }
  if (!handled) TEventList::Call(sender, id, arg);
}

}  // namespace qel
