// Per-object multicast event tables of the user-interface layer. UI thread only, no locks: in
// exchange every handler knows all of its subscriptions, in every table, so that disposing a
// handler unsubscribes it everywhere.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"

namespace qel {

class TEvents;

class TEventHandler : public TRefObject {
  QEL_CLASS(TEventHandler, TRefObject)
  // Param is the subscription's value (the event id unless subscribed with another).
  virtual void HandleEvent(TRefObject* /*sender*/, int32_t /*param*/, TRefObject* /*data*/) {}

  bool HasSubscriptions() const { return FirstTable != nullptr; }

 protected:
  void Dispose() override;

 private:
  friend class TEvents;
  // The newest subscription.
  TEvents* FirstTable = nullptr;
  int32_t FirstIndex = 0;
};

struct TEventEntry {
  int32_t Id = 0;
  int32_t Param = 0;
  TEventHandler* Handler = nullptr;
  // Older and newer entry of the bucket; for a free entry Prev links the free list.
  int32_t Prev = -1;
  int32_t Next = -1;
  TEvents* NextLinkTable = nullptr;
  int32_t NextLinkIndex = 0;
  TEvents* PrevLinkTable = nullptr;
  int32_t PrevLinkIndex = 0;
};

class TEvents : public TRefObject {
  QEL_CLASS(TEvents, TRefObject)
  static constexpr int32_t kFreeId = -2147483647;

  // owner is the sender every handler gets (not owned); bucketCount is at least 1.
  TEvents(TRefObject* owner, int32_t bucketCount = 16);

  void SubscribeParam(int32_t id, int32_t param, TEventHandler* handler);
  void Subscribe(int32_t id, TEventHandler* handler) { SubscribeParam(id, id, handler); }
  void SubscribeMany(std::span<const int32_t> ids, TEventHandler* handler);
  // Removes the newest subscription of the handler to the id.
  bool Unsubscribe(int32_t id, TEventHandler* handler);
  // Removes every subscription of the handler to this table.
  bool UnsubscribeHandler(TEventHandler* handler);
  // Calls every subscription of the id, newest first; false when there is none. During a firing
  // handlers may unsubscribe anyone (a removed, uncalled one is skipped), subscribe (not called by
  // this firing), fire again (nested firings keep their place) and release the table.
  bool Fire(int32_t id, TRefObject* data = nullptr);

  TRefObject* Owner() const { return owner_; }
  size_t EntryCapacity() const { return entries_.size(); }

 protected:
  void Dispose() override;
  // Called after the subscriptions changed.
  virtual void SubscribersChanged() {}

 private:
  friend class TEventHandler;

  int32_t TakeEntry();
  int32_t NextMatch(int32_t start, int32_t id, bool skipStart) const;
  bool Lookup(int32_t id);
  void Remove(int32_t i, bool notify);
  bool InRange(int32_t i) const { return i >= 0 && i < int32_t(entries_.size()); }

  TRefObject* owner_;
  std::vector<TEventEntry> entries_;
  int32_t freeHead_ = 0;
  std::vector<int32_t> bucketHeads_;
  int32_t bucketCount_;
  int32_t fireNext_ = 0;
  int32_t scanId_ = 0;
  int32_t scanCursor_ = 0;
};

}  // namespace qel
