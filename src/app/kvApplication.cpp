#include "app/kvApplication.h"

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvApplication";

static std::atomic<TApplication*> g_application{nullptr};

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
  g_application.store(this);
}

void TApplication::Dispose() {
  if (callId_) Unregister(callId_, TEventProc::Method<&TApplication::CallHandler>(this));
  TApplication* self = this;
  g_application.compare_exchange_strong(self, nullptr);
  inherited::Dispose();
}

void TApplication::Terminate() {
  if (terminateRequested_.exchange(true)) return;
  if (OnTerminate) OnTerminate(this);
}

void TApplication::CallHandler(TRefObject* sender, uint32_t id, TRefObject* data) {
  QEL_ASSERT(sender == this && id == callId_, "");
  auto* handle = As<TCallHandle>(data);
  QEL_ASSERT(handle, "");
  // Only the queue's reference left: the caller let the handle go, which cancels the call.
  if (handle->Cancellable && handle->RefCount() <= 1) return;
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
  Ref<TCallHandle> result = Ref<TCallHandle>::Share(handle);
  // The queue takes the first reference. A refusal gives it back before Post returns; a
  // dispatch marks the handle as run before it lets go, so the two are told apart.
  application.Post(application.CallId(), handle);
  if (result->RefCount() == 1 && !result->Ran.load()) return nullptr;
  return result;
}

}  // namespace

bool PostCall(TApplication& application, TCallMethod method, void* object, int32_t value, Ref<TRefObject> owned) {
  return QueueCall(application, method, object, value, std::move(owned), false) != nullptr;
}

Ref<TCallHandle> PostCancellableCall(TApplication& application, TCallMethod method, void* object, int32_t value,
                                     Ref<TRefObject> owned) {
  return QueueCall(application, method, object, value, std::move(owned), true);
}

}  // namespace qel
