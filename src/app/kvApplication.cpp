/*
 * Holds the process's current application and turns method calls from any thread into events that
 * run on its UI thread. PostCall and PostCancellableCall pack a call into a handle through
 * QueueCall, and CallHandler unpacks and runs it when the event arrives. HandleThreadException
 * takes the same way to carry an exception over from a worker.
 */
#include "app/kvApplication.h"

#include <algorithm>
#include <exception>

#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"

namespace qel {

static constexpr const char* kUnitName = "kvApplication";

static std::atomic<TApplication*> g_application{nullptr};
static std::atomic<uint32_t> g_applicationSerial{0};

TApplication* GetApplication() { return g_application.load(); }

void TCallHandle::Dispose() {
  Method = {};
  Object = nullptr;
  Value = 0;
  Owned.reset();
  inherited::Dispose();
}

TApplication::TApplication() : TPostEventListEx(1024, 1) {
  QEL_ASSERT(!g_application.load(), "");
  callId_ = RegisterNew(TEventProc::Method<&TApplication::CallHandler>(this));
  serial_ = ++g_applicationSerial;
  // Published last, so a thread that finds the application here also finds callId_ and serial_
  // set.
  g_application.store(this);
}

void TApplication::Dispose() {
  if (callId_) Unregister(callId_, TEventProc::Method<&TApplication::CallHandler>(this));
  TApplication* self = this;
  // Clears the global just when it points to this object; disposing any other leaves the current
  // application in place.
  g_application.compare_exchange_strong(self, nullptr);
  inherited::Dispose();
}

// The plain version cannot tell whether a message came: it sleeps 1 ms for a maxMs of 50 and 0 ms
// for 0, and the caller has to look again.
void TApplication::WaitForMessage(uint32_t maxMs) { SleepMs(std::min<uint32_t>(maxMs, 1)); }

void TApplication::Terminate() {
  // The exchange lets one caller through when several threads terminate at once, so OnTerminate is
  // called once.
  if (terminateRequested_.exchange(true)) return;
  if (OnTerminate) OnTerminate(this);
}

void TApplication::CallHandler(TRefObject* sender, uint32_t id, TRefObject* data) {
  QEL_ASSERT(sender == this && id == callId_, "");
  auto* handle = As<TCallHandle>(data);
  // A pending call counts 2 references, the queue's and the caller's. A call from PostCall is also
  // down to 1, which is why Cancellable is tested first.
  QEL_ASSERT(handle, "");
  // Only the queue's reference left: the caller let the handle go, which cancels the call.
  if (handle->Cancellable && handle->RefCount() <= 1) return;
  // Set before the method runs, so it is true during the call and also after one that throws.
  handle->Ran.store(true);
  if (handle->Method) handle->Method(handle->Object, handle->Value, handle->Owned.get());
}

namespace {

// The handle with the caller's reference, or nil when the queue refused it.
Ref<TCallHandle> QueueCall(TApplication& application, TCallMethod method, void* object, int32_t value,
                           Ref<TRefObject> owned, bool cancellable) {
  auto* handle = new TCallHandle;
  handle->Method = method;
  handle->Object = object;
  handle->Value = value;
  handle->Owned = std::move(owned);
  handle->Cancellable = cancellable;
  // Taken before Post: the UI thread may get to the call at once, and with the queue's reference
  // alone a cancellable call would count as cancelled.
  Ref<TCallHandle> result = Ref<TCallHandle>::Share(handle);
  // The queue takes the first reference; a refusal gives it back before Post returns.
  if (!application.Post(application.CallId(), handle)) return nullptr;
  return result;
}

// An exception of another thread on its way to the application's handler.
class TPendingException : public TRefObject {
  QEL_CLASS(TPendingException, TRefObject)
  TPendingException(std::exception_ptr error, UStringView where) : Error(std::move(error)), Where(where) {}

  void Raise(void*, int32_t, TRefObject*) {
    try {
      // Thrown again to make it the current exception, which LogCurrentException works from.
      std::rethrow_exception(Error);
    } catch (...) {
      if (TApplication* application = GetApplication())
        application->HandleException(Where);
      else
        LogCurrentException(Where);
    }
  }

  std::exception_ptr Error;
  UString Where;
};

}  // namespace

void HandleThreadException(UStringView where) {
  TApplication* application = GetApplication();
  if (application && application->IsOwnerThread()) {
    application->HandleException(where);
    return;
  }
  auto pending = MakeRef<TPendingException>(std::current_exception(), where);
  // Taken before pending is moved into the call. The method holds a bare pointer; the handle's
  // Owned keeps the object alive until Raise has returned.
  TPendingException* raise = pending.get();
  // Without an application to take it, the log is where it ends.
  if (!application ||
      !PostCall(*application, TCallMethod::Method<&TPendingException::Raise>(raise), nullptr, 0, std::move(pending)))
    LogCurrentException(where);
}

bool PostCall(TApplication& application, TCallMethod method, void* object, int32_t value, Ref<TRefObject> owned) {
  return QueueCall(application, method, object, value, std::move(owned), false) != nullptr;
}

Ref<TCallHandle> PostCancellableCall(TApplication& application, TCallMethod method, void* object, int32_t value,
                                     Ref<TRefObject> owned) {
  return QueueCall(application, method, object, value, std::move(owned), true);
}

}  // namespace qel
