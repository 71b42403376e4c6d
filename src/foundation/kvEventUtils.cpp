#include "foundation/kvEventUtils.h"

#include <atomic>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvEventUtils";

// Shared by every chain, so that serials order items across chains too.
static std::atomic<int32_t> g_notifierCounter{0};

void TCallbackNotifyItem::Notify(int32_t kind, int32_t id, TRefObject* data) {
  if (Callback) Callback(kind, id, data);
}

void AddNotifyItem(TNotifyItem* item, TNotifyItem*& head) {
  QEL_ASSERT(item != nullptr, "");
  item->Next = head;
  head = item;
  item->Serial = g_notifierCounter.fetch_add(1) + 1;
}

bool RemoveNotifyItem(TNotifyItem* item, TNotifyItem*& head) {
  for (TNotifyItem** link = &head; *link; link = &(*link)->Next) {
    if (*link == item) {
      *link = item->Next;
      item->Next = nullptr;
      return true;
    }
  }
  return false;
}

// Each item is held from the walk down until its own call is over, so a notifier that removes
// and releases another one cannot leave a dangling pointer behind on this walk.
static void NotifyFromTail(TNotifyItem* item, int32_t kind, int32_t id, TRefObject* data) {
  Ref<TNotifyItem> hold = Ref<TNotifyItem>::Share(item);
  if (item->Next) NotifyFromTail(item->Next, kind, id, data);
  item->Notify(kind, id, data);
}

bool NotifyItems(TNotifyItem* head, int32_t kind, int32_t id, TRefObject* data) {
  if (!head || As<TSilentData>(data)) return false;
  NotifyFromTail(head, kind, id, data);
  return true;
}

}  // namespace qel
