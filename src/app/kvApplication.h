// The application object: the UI thread's posted-event list and the owner of its message loop,
// and posted method calls that any code can have run on the UI thread later.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/kvEventList.h"

namespace qel {

using TNotifyMethod = TEventMethod<void(TRefObject* sender)>;
// Called as (object, value, owned) on the UI thread.
using TCallMethod = TEventMethod<void(void* object, int32_t value, TRefObject* owned)>;

// A posted call. For a cancellable call, releasing the caller's handle before the UI thread
// gets to it cancels the call.
class TCallHandle : public TRefObject {
  QEL_CLASS(TCallHandle, TRefObject)
  TCallMethod Method;
  void* Object = nullptr;
  int32_t Value = 0;
  Ref<TRefObject> Owned;
  bool Cancellable = false;
  std::atomic<bool> Ran{false};

 protected:
  void Dispose() override;
};

class TApplication : public TPostEventListEx {
  QEL_CLASS(TApplication, TPostEventListEx)
  // One application at a time: a second is an assertion failure.
  TApplication();

  // Any thread. The first call sets TerminateRequested and calls OnTerminate.
  virtual void Terminate();
  // UI thread: when the loop has ended, waits for the registered workers and drains the queue.
  virtual void Finalize() = 0;
  // True once the loop has taken its quit message.
  virtual bool Terminated() = 0;
  virtual UString GetTitle() = 0;
  virtual void SetTitle(const UString& title) = 0;
  virtual void Initialize() = 0;
  // UI thread: the message loop; ends when the quit message arrives, then dispatches id 0
  // synchronously and finalises.
  virtual void Run() = 0;
  virtual void ProcessAllMessages() = 0;
  // UI thread: returns when a message may be waiting, or after at most maxMs.
  virtual void WaitForMessage(uint32_t maxMs);
  // Any thread. Finalize waits for registered workers; the application does not own them.
  virtual void AddWorker(TRefObject* worker) = 0;
  virtual void RemoveWorker(TRefObject* worker) = 0;

  bool TerminateRequested() const { return terminateRequested_.load(); }
  uint32_t CallId() const { return callId_; }
  // Counts the applications made in the process: a later one may sit at a freed one's address.
  uint32_t Serial() const { return serial_; }

  // UI thread, set before the loop runs.
  TNotifyMethod OnTerminate;

 protected:
  void Dispose() override;

 private:
  void CallHandler(TRefObject* sender, uint32_t id, TRefObject* data);

  std::atomic<bool> terminateRequested_{false};
  uint32_t callId_ = 0;
  uint32_t serial_ = 0;
};

// The current application, nil when none.
TApplication* GetApplication();

// Any thread. Queues method(object, value, owned) for the UI thread; the call runs once. False
// when the queue refused it (owned is then released at once).
bool PostCall(TApplication& application, TCallMethod method, void* object, int32_t value,
              Ref<TRefObject> owned = nullptr);
// The same, with the caller keeping the call pending through the handle: releasing the handle
// before the UI thread gets to the call cancels it. Nil when the queue refused the call.
Ref<TCallHandle> PostCancellableCall(TApplication& application, TCallMethod method, void* object, int32_t value,
                                     Ref<TRefObject> owned = nullptr);

// Inside a catch handler on any thread whose exception has no caller to go to (a worker's loop):
// the exception goes to the application's HandleException on the UI thread, and to the log alone
// when there is no application to take it.
void HandleThreadException(UStringView where);

}  // namespace qel
