// Method pointers for event handlers, and the notify chains that are told about each dispatched
// event: singly linked lists of notifiers, newest at the head.
#pragma once

#include <cstdint>
#include <utility>

#include "foundation/SysObj.h"

namespace qel {

// A bound method: code and the object it runs on. Two methods are equal when both parts are,
// which is what unregistering a handler compares.
template <class Sig>
struct TEventMethod;

template <class R, class... A>
struct TEventMethod<R(A...)> {
  using CodePtr = R (*)(void* self, A... args);
  CodePtr Code = nullptr;
  void* Data = nullptr;

  // Method M of obj.
  template <auto M, class C>
  static TEventMethod Method(C* obj) {
    return {[](void* self, A... args) -> R { return (static_cast<C*>(self)->*M)(std::forward<A>(args)...); },
            obj};
  }
  // Any callable that outlives the binding (a lambda held by the caller).
  template <class F>
  static TEventMethod Callable(F* fn) {
    return {[](void* self, A... args) -> R { return (*static_cast<F*>(self))(std::forward<A>(args)...); }, fn};
  }

  explicit operator bool() const { return Code != nullptr; }
  R operator()(A... args) const { return Code(Data, std::forward<A>(args)...); }
  bool operator==(const TEventMethod&) const = default;
};

// Kind 0 announces a dispatch about to run, kind 1 reports a finished one.
constexpr int32_t kNotifyBegin = 0;
constexpr int32_t kNotifyEnd = 1;

class TNotifyItem : public TRefObject {
  QEL_CLASS(TNotifyItem, TRefObject)
  virtual void Notify(int32_t kind, int32_t id, TRefObject* data) = 0;

  TNotifyItem* Next = nullptr;
  // Stamp of the process-wide counter when the item joined a chain; newer items have higher ones.
  int32_t Serial = 0;
};

using TNotifyCallback = TEventMethod<void(int32_t kind, int32_t id, TRefObject* data)>;

class TCallbackNotifyItem : public TNotifyItem {
  QEL_CLASS(TCallbackNotifyItem, TNotifyItem)
  explicit TCallbackNotifyItem(TNotifyCallback callback = {}) : Callback(callback) {}
  void Notify(int32_t kind, int32_t id, TRefObject* data) override;

  TNotifyCallback Callback;
};

// Data of this class keeps an event away from the notifiers.
class TSilentData : public TRefObject {
  QEL_CLASS(TSilentData, TRefObject)
};

// The chain does not own its items: an item leaves it when it is disposed.
void AddNotifyItem(TNotifyItem* item, TNotifyItem*& head);
// False when the item is not on the chain.
bool RemoveNotifyItem(TNotifyItem* item, TNotifyItem*& head);
// Tells every item from head to the tail, oldest first; false (nobody told) when the chain is
// empty or the data is silent. An exception of a notifier stops the telling and propagates.
bool NotifyItems(TNotifyItem* head, int32_t kind, int32_t id, TRefObject* data);

}  // namespace qel
