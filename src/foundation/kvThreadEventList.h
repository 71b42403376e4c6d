// A queue of numbered events from any thread to one consuming thread, which is also an event
// list: handlers can be registered for ids, and the owner's OnEvent gets the first look.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/kvEventList.h"
#include "foundation/kvLists.h"
#include "foundation/zuThreads2.h"

namespace qel {

// One queued event; it owns its argument and its done event.
class TThreadMessageItem : public TRefObject {
  QEL_CLASS(TThreadMessageItem, TRefObject)
  TThreadMessageItem(uint32_t id, TRefObject* arg) : Id(id), Arg(arg) {}

  // Only for a sent event.
  TEvent* DoneEvent = nullptr;
  uint32_t Id;
  TRefObject* Arg;
  // Set by the consumer before it signals DoneEvent; a closed queue signals without it.
  std::atomic<bool> Processed{false};

 protected:
  void Dispose() override;
};

// Called as (the list, id, argument, handled); setting handled keeps the event from the
// registered handlers.
using TThreadEventHandler = TEventMethod<void(TRefObject* sender, uint32_t id, TRefObject* arg, bool& handled)>;

// Producers on any thread, one consumer thread that calls ThreadEventProcessAll when it is
// ready; events are processed strictly in the order they were queued. The queue has no bound.
class TThreadEventList : public TPostEventList {
  QEL_CLASS(TThreadEventList, TPostEventList)
  TThreadEventList();

  bool Post(uint32_t id, TRefObject* arg) override { return ThreadEventPost(id, arg); }
  bool Send(uint32_t id, TRefObject* arg) override { return ThreadEventSend(id, arg); }
  // OnEvent first (its exception is dropped and the event then counts as not handled), then the
  // handlers registered for the id.
  void Call(TRefObject* sender, uint32_t id, TRefObject* arg) override;

  // Any thread. The queue takes over the argument; a closed queue frees it at once and answers
  // false.
  bool ThreadEventPost(uint32_t id, TRefObject* arg);
  // Any thread but the consumer's. The argument stays the caller's. Blocks until the consumer
  // has processed the event (true) or the queue was closed before it was (false).
  bool ThreadEventSend(uint32_t id, TRefObject* arg);
  // Takes the oldest queued event; the caller gets the queue's reference to it.
  bool ThreadEventPop(TThreadMessageItem*& item);
  // Consumer thread. Processes queued events until the queue is empty or closed. A handler's
  // exception propagates after its event has been completed; later events stay queued.
  void ThreadEventProcessAll();
  // Discards every queued event and wakes their senders; afterwards posts free their
  // arguments and sends return false at once.
  void ThreadEventClose();
  bool ThreadEventIsClosed();
  void ThreadEventOpen();

  // The owner's handler; set by the owner before events flow.
  TThreadEventHandler OnEvent;

 protected:
  void Dispose() override;
  // Runs under the queue lock after every queued event (isSend false for a post), for a
  // subclass that has to wake its consumer.
  virtual void Wake(bool isSend);

 private:
  bool Enqueue(TThreadMessageItem* item, bool isSend);
  TThreadMessageItem* TakeFirst();

  // Nil once the queue is closed. Entries before head_ are already taken and nil.
  TList* queue_ = nullptr;
  int32_t head_ = 0;
  Ref<TSafeCriticalSection> queueLock_;
};

}  // namespace qel
