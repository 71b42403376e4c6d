// Event lists: numeric event ids mapped to chains of handler methods, and the posted-event list
// that hands events to its owner thread from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/zuThreads2.h"

namespace qel {

// Called as (sender, id, data); the sender is as a rule the list itself.
using TEventProc = TEventMethod<void(TRefObject* sender, uint32_t id, TRefObject* data)>;

class TCustomEventList : public TRefObject {
  QEL_CLASS(TCustomEventList, TRefObject)
  virtual uint32_t NewId() = 0;
  virtual void Register(uint32_t id, TEventProc handler) = 0;
  virtual void Unregister(uint32_t id, TEventProc handler) = 0;
  virtual void Call(TRefObject* sender, uint32_t id, TRefObject* data) = 0;
};

// One registration; its bucket chain owns one reference to it.
class TEventListItem : public TRefObject {
  QEL_CLASS(TEventListItem, TRefObject)
  TEventListItem* Next = nullptr;
  uint32_t Id = 0;
  TEventProc Handler;
};

// Thread-safe: any thread may register, unregister and dispatch. Handlers run outside the lock,
// so they may register, unregister and dispatch on the same list.
class TEventList : public TCustomEventList {
  QEL_CLASS(TEventList, TCustomEventList)
  static constexpr int32_t kMaxBuckets = 4096;

  // The bucket count is clamped to 1..4096; ids are handed out from firstId on.
  TEventList(int32_t bucketCount, uint32_t firstId);

  // A released id is reused first (the last released first), else the next never-used one.
  uint32_t NewId() override;
  // Does not unregister the id's handlers.
  virtual void ReleaseId(uint32_t id);
  // The same handler registered twice for an id is called twice.
  void Register(uint32_t id, TEventProc handler) override;
  uint32_t RegisterNew(TEventProc handler);
  // Removes the newest registration of exactly this handler for the id, if any.
  void Unregister(uint32_t id, TEventProc handler) override;
  // Calls the handlers registered for the id, oldest registration first. The set is fixed when
  // the call starts, except that a handler unregistered meanwhile is skipped. A handler's
  // exception propagates and the newer handlers are not called.
  void Call(TRefObject* sender, uint32_t id, TRefObject* data) override;
  virtual void Clear();

  int32_t BucketCount() const { return bucketCount_; }

 protected:
  void Dispose() override;
  // Entered with the lock held; leaves it exactly once, before any handler runs.
  virtual void DispatchChain(TEventListItem* item, TRefObject* sender, uint32_t id, TRefObject* data);
  // Both with the lock held.
  virtual TEventListItem* GetBucket(uint32_t id);
  virtual void SetBucket(uint32_t id, TEventListItem* item);

 private:
  uint32_t BucketIndex(uint32_t id) const { return id % static_cast<uint32_t>(bucketCount_); }

  // Only as long as the highest bucket index in use.
  std::vector<TEventListItem*> buckets_;
  Ref<TCriticalSection> lock_;
  int32_t bucketCount_;
  Ref<TInterlockedCounter> idCounter_;
  std::vector<uint32_t> freeIds_;
  // Read without the lock to spare NewId the lock while no id was ever released.
  std::atomic<int32_t> freeIdCount_{0};
};

class TPostEventList : public TEventList {
  QEL_CLASS(TPostEventList, TEventList)
  using TEventList::TEventList;
  // Any thread. The list takes over data (an object reference or nil) and releases it once.
  // Answers whether the event will be dispatched; a refused one has released its data already.
  virtual bool Post(uint32_t id, TRefObject* data) = 0;
  // Any thread; data stays the caller's. Answers true once the handlers have run, false when
  // the event was discarded without being processed.
  virtual bool Send(uint32_t id, TRefObject* data) = 0;
};

// One queued event. A sent item is marked by its DoneEvent from the moment it is queued.
class TEventItem : public TRefObject {
  QEL_CLASS(TEventItem, TRefObject)
  int32_t Seq = 0;
  int32_t Id = 0;
  // Owned for a posted event, the sender's for a sent one.
  TRefObject* Data = nullptr;
  TEvent* DoneEvent = nullptr;
  TEventItem* Next = nullptr;

 protected:
  void Dispose() override;
};

class TPostEventListEx;

// A notifier on the chain of a posted-event list; leaves that chain when disposed.
class TEventNotifier : public TCallbackNotifyItem {
  QEL_CLASS(TEventNotifier, TCallbackNotifyItem)
  using TCallbackNotifyItem::TCallbackNotifyItem;
  TPostEventListEx* Owner = nullptr;

 protected:
  void Dispose() override;
};

// Posted events queued for the owner thread, which is woken once per queued event and then
// dispatches exactly that event. How the owner thread is woken belongs to the subclass (`Wake`).
class TPostEventListEx : public TPostEventList {
  QEL_CLASS(TPostEventListEx, TPostEventList)
  TPostEventListEx(int32_t bucketCount, uint32_t firstId);

  // A refused wake-up drops the event and releases its data.
  bool Post(uint32_t id, TRefObject* data) override;
  // On the owner thread the handlers run at once and their exceptions reach the caller. From
  // another thread the event goes ahead of every queued one and the caller waits until the
  // owner thread has dispatched it; one such sender waits at a time, the others queue behind it.
  bool Send(uint32_t id, TRefObject* data) override;

  // Owner thread only. Dispatches the queued event with that sequence number; false when no
  // such event is queued. Handler and notifier exceptions go to HandleException and no further.
  bool ProcessPostedEvent(int32_t seq);
  // Owner thread only. Dispatches queued events from the head until the queue is empty.
  void ProcessAllPostedEvents();

  // Owner thread only. The chain does not own the notifier.
  void AddNotifier(TEventNotifier* notifier);

  virtual bool IsOwnerThread();
  // Owner thread, inside a catch handler: an exception a posted event's handler or a notifier
  // let out. The list logs it with where it came from; the application also shows it.
  virtual void HandleException(UStringView where);
  // Any thread. Asks the owner thread to call ProcessPostedEvent(seq) later; answers whether
  // it will. This is the seam to the owner thread's message loop.
  virtual bool Wake(int32_t seq) = 0;

 protected:
  void Dispose() override;

  // The sequence number of the next queued event; after 2147483647 comes 0.
  int32_t nextSeq_ = 0;

 private:
  friend class TEventNotifier;

  // A new item in the queue (at the head for a sent event), with one reference for the caller
  // besides the queue's.
  Ref<TEventItem> Enqueue(uint32_t id, TRefObject* data, TEvent* doneEvent);
  // Takes the item back unless the owner thread has already taken it; true when it did.
  bool Withdraw(TEventItem* item);
  TEventItem* TakeItem(int32_t seq);
  TEventItem* TakeHead();
  void DispatchItem(TEventItem* item);
  // HandleException inside a catch handler, which nothing leaves.
  void ReportException(UStringView where);
  void Unlink(TEventItem* item, TEventItem* prev);

  Ref<TCriticalSection> queueLock_;
  Ref<TSafeCriticalSection> sendLock_;
  Ref<TEvent> doneEvent_;
  TEventItem* head_ = nullptr;
  TEventItem* tail_ = nullptr;
  // Owner thread only, like the three dispatch fields after it.
  TNotifyItem* notifiers_ = nullptr;
  int32_t notifyDepth_ = 0;
  int32_t notifyId_ = 0;
  // Serial of the newest notifier told that the running dispatch began, or -1.
  int32_t notifyLevel_ = -1;
};

}  // namespace qel
