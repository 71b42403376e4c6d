// Numbered messages from any thread to handler boxes on the UI thread, all carried through the
// application's event list under one event id.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "app/kvApplication.h"
#include "foundation/kvMonitors.h"

namespace qel {

class TAppPostman;
class TAppPostBox;

// Called on the UI thread; the handler may take the data over by moving it out.
using TPostHandler = TEventMethod<void(uint32_t code, Ref<TRefObject>& data)>;

class TMessageItem : public TRefObject {
  QEL_CLASS(TMessageItem, TRefObject)
  // A handler ran.
  std::atomic<bool> Handled{false};
  // The UI thread took the item.
  std::atomic<bool> Delivered{false};
  uint32_t Code = 0;
  Ref<TRefObject> Data;
  Ref<TAppPostBox> Box;
};

class TAppPostBox : public TPostBox {
  QEL_CLASS(TAppPostBox, TPostBox)
  TAppPostBox(TAppPostman* postman, TPostHandler handler);

  // Any thread. Synchronous: true once the handler has run; false when nothing was delivered or
  // the box was closed meanwhile (no handler ran). The data is released afterwards unless taken over.
  bool Send(uint32_t code, Ref<TRefObject> data);

  TPostHandler Handler;

  // UI thread: runs the handler for the message unless the box is closed. A Close on another
  // thread waits until a handler under way has returned, so that none runs once Close returned.
  bool RunHandler(uint32_t code, Ref<TRefObject>& data);

 protected:
  bool DoPost(uint32_t code, Ref<TRefObject>& data) override;
  bool DoSend(uint32_t code, Ref<TRefObject>& data) override;
  void DoClose() override;
  void Dispose() override;

 private:
  Ref<TAppPostman> postman_;
  // Inside the monitor: handlers under way and the thread running them (the UI thread; a handler
  // that closes its own box does not wait for itself).
  int32_t running_ = 0;
  std::thread::id runner_;
};

class TPostmanEventNotifier;

class TAppPostman : public TMonitor {
  QEL_CLASS(TAppPostman, TMonitor)
  Ref<TAppPostBox> CreateBox(TPostHandler handler);

  // Inside the monitor; false when no application runs or it has taken its quit message.
  bool PostItem(TMessageItem* item);
  void SendItem(TMessageItem* item);
  size_t PendingCount();

 protected:
  void Dispose() override;

 private:
  friend class TPostmanEventNotifier;
  bool EnsureRegistered(TApplication* app);
  void Deliver(TRefObject* sender, uint32_t id, TRefObject* data);

  TNotifyItem* notifiers_ = nullptr;
  std::vector<TMessageItem*> messages_;
  uint32_t eventId_ = 0;
  TApplication* registeredOn_ = nullptr;
  uint32_t registeredSerial_ = 0;
};

// Told before (kind 0, with the item) and after (kind 1) every delivery. UI thread only.
class TPostmanEventNotifier : public TCallbackNotifyItem {
  QEL_CLASS(TPostmanEventNotifier, TCallbackNotifyItem)
  explicit TPostmanEventNotifier(TAppPostman* owner);

 protected:
  void Dispose() override;

 private:
  Ref<TAppPostman> owner_;
};

// An active monitor with a box of its own: work on the worker thread, messages on the UI thread.
class TAppPostMonitor : public TActiveMonitor {
  QEL_CLASS(TAppPostMonitor, TActiveMonitor)
  explicit TAppPostMonitor(bool startNow = false);
  void Start();
  // Closes the box, then asks the worker to stop.
  void Terminate() override;
  TAppPostBox* Box() const { return box_.get(); }

 protected:
  virtual void HandleMessage(uint32_t code, Ref<TRefObject>& data) = 0;
  virtual void Execute() = 0;
  void Dispose() override;

 private:
  Ref<TAppPostBox> box_;
};

TAppPostman* GetPostman();

void PostmanInit();
void PostmanDone();

}  // namespace qel
