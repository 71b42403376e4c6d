/*
 * Brings a coded message with its data from any posting thread to a box's handler on the UI
 * thread. A box packs the code, the data and itself into an item, the postman passes the item to
 * the application, and Deliver hands it to RunHandler of that box. The postman's monitor guards
 * the list of posted items and the registration, the box's monitor its handler and running count;
 * handlers run outside both. PostmanInit must come before the first TAppPostMonitor is made.
 */
#include "app/kvAppPostman.h"

#include <algorithm>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvAppPostman";

static TAppPostman* g_postman = nullptr;

TAppPostman* GetPostman() { return g_postman; }

void PostmanInit() {
  if (!g_postman) g_postman = new TAppPostman;
}

// The global is emptied before the object is let go, so GetPostman answers nil while the postman
// ends.
void PostmanDone() { TRefObject::Free(std::exchange(g_postman, nullptr)); }

// ---- boxes ------------------------------------------------------------------------------------

TAppPostBox::TAppPostBox(TAppPostman* postman, TPostHandler handler)
    : Handler(handler), postman_(Ref<TAppPostman>::Share(postman)) {}

void TAppPostBox::Dispose() {
  postman_.reset();
  inherited::Dispose();
}

bool TAppPostBox::DoPost(uint32_t code, Ref<TRefObject>& data) {
  if (!Handler) return false;
  auto item = MakeRef<TMessageItem>();
  item->Code = code;
  item->Data = std::move(data);
  // The item holds the box, which therefore lives until the delivery even when its owner has let
  // it go.
  item->Box = Ref<TAppPostBox>::Share(this);
  if (postman_->PostItem(item.get())) return true;
  // Refused: the data goes back so that the box releases it.
  data = std::move(item->Data);
  return false;
}

bool TAppPostBox::DoSend(uint32_t code, Ref<TRefObject>& data) {
  auto item = MakeRef<TMessageItem>();
  item->Code = code;
  item->Data = std::move(data);
  item->Box = Ref<TAppPostBox>::Share(this);
  postman_->SendItem(item.get());
  // Still false when the application refused the item or RunHandler found the box closed. Unlike
  // in DoPost the data is not handed back: it goes with the item unless the handler moved it out.
  return item->Handled.load();
}

bool TAppPostBox::Send(uint32_t code, Ref<TRefObject> data) { return DoSend(code, data); }

void TAppPostBox::DoClose() {
  // Emptied before the wait, so a delivery that enters the monitor meanwhile finds no handler and
  // does not raise running_.
  Handler = {};
  // The handler is not called inside the monitor, so that posting threads are never held up by
  // it; Close waits here instead, with the monitor given up, until it has returned.
  while (running_ > 0 && runner_ != std::this_thread::get_id()) Wait();
}

bool TAppPostBox::RunHandler(uint32_t code, Ref<TRefObject>& data) {
  TPostHandler handler;
  {
    // Check, copy and count share one stay in the monitor, so Close either prevents the run or
    // sees running_ above 0. A handler that causes another delivery to its own box takes running_
    // to 2.
    TLockGuard inside(*this);
    if (Closed() || !Handler) return false;
    handler = Handler;
    ++running_;
    runner_ = std::this_thread::get_id();
  }
  // Lowered in a destructor, because a throwing handler would otherwise leave Close waiting for
  // ever.
  struct Done {
    TAppPostBox* box;
    ~Done() {
      // Entering wakes a Close waiting for the handler.
      TLockGuard inside(*box);
      --box->running_;
    }
  } done{this};
  handler(code, data);
  return true;
}

// ---- the post-man ---------------------------------------------------------------------------

Ref<TAppPostBox> TAppPostman::CreateBox(TPostHandler handler) {
  TLockGuard inside(*this);
  return MakeRef<TAppPostBox>(this, handler);
}

bool TAppPostman::EnsureRegistered(TApplication* app) {
  if (!app || app->Terminated()) return false;
  // A new application (tests make several) gets the handler again, also one made where the last
  // one was freed.
  if (registeredOn_ != app || registeredSerial_ != app->Serial()) {
    eventId_ = app->NewId();
    app->Register(eventId_, TEventProc::Method<&TAppPostman::Deliver>(this));
    registeredOn_ = app;
    registeredSerial_ = app->Serial();
  }
  return true;
}

bool TAppPostman::PostItem(TMessageItem* item) {
  TApplication* app;
  uint32_t id;
  {
    TLockGuard inside(*this);
    app = GetApplication();
    if (!EnsureRegistered(app)) return false;
    // Listed before Post, as the UI thread may deliver the item before Post returns: Deliver would
    // then find nothing to erase, and the pointer would stay behind. The list holds no references
    // of its own.
    messages_.push_back(item);
    id = eventId_;
  }
  TRefObject::AddRef(item);
  // A refused post gave the queue's reference back before it returned.
  if (app->Post(id, item)) return true;
  TLockGuard inside(*this);
  auto it = std::find(messages_.begin(), messages_.end(), item);
  if (it != messages_.end()) messages_.erase(it);
  return false;
}

void TAppPostman::SendItem(TMessageItem* item) {
  TApplication* app;
  uint32_t id;
  {
    TLockGuard inside(*this);
    app = GetApplication();
    // Handled stays false, which DoSend reports. Sent items are not listed, so PendingCount counts
    // posted ones.
    if (!EnsureRegistered(app)) return;
    id = eventId_;
  }
  // Outside the monitor, so that a waiting sender does not hold other posters back.
  app->Send(id, item);
}

size_t TAppPostman::PendingCount() {
  TLockGuard inside(*this);
  return messages_.size();
}

void TAppPostman::Deliver(TRefObject*, uint32_t id, TRefObject* data) {
  auto* item = As<TMessageItem>(data);
  if (!item) return;
  item->Delivered.store(true);
  NotifyItems(notifiers_, kNotifyBegin, int32_t(id), item);
  {
    TLockGuard inside(*this);
    auto it = std::find(messages_.begin(), messages_.end(), item);
    if (it != messages_.end()) messages_.erase(it);
  }
  // Gives the end notice also when the handler throws. Destructors are noexcept by default, so a
  // throwing notifier would end the process without noexcept(false).
  struct EndNotice {
    TAppPostman* self;
    uint32_t id;
    ~EndNotice() noexcept(false) { NotifyItems(self->notifiers_, kNotifyEnd, int32_t(id), nullptr); }
  } endNotice{this, id};
  if (item->Box && item->Box->RunHandler(item->Code, item->Data)) item->Handled.store(true);
}

void TAppPostman::Dispose() {
  while (TNotifyItem* n = notifiers_) RemoveNotifyItem(n, notifiers_);
  const bool clean = messages_.empty();
  messages_.clear();
  // The pointer is compared with the living application before Serial is read through it, since
  // registeredOn_ may be one already freed.
  if (registeredOn_ && registeredOn_ == GetApplication() && registeredSerial_ == registeredOn_->Serial())
    registeredOn_->Unregister(eventId_, TEventProc::Method<&TAppPostman::Deliver>(this));
  if (!clean) AssertFailed("Invalid Messages List at " + std::string(ClassName()) + ".Dispose", kUnitName, __LINE__);
  inherited::Dispose();
}

// ---- notifiers ---------------------------------------------------------------------------------

TPostmanEventNotifier::TPostmanEventNotifier(TAppPostman* owner) {
  QEL_ASSERT(owner, "");
  owner_ = Ref<TAppPostman>::Share(owner);
  AddNotifyItem(this, owner->notifiers_);
}

void TPostmanEventNotifier::Dispose() {
  if (owner_) {
    // Unlinked while owner_ still holds the postman, because the list head is a field of it.
    if (!RemoveNotifyItem(this, owner_->notifiers_)) AssertFailed("AppPostman: Notifier not found", kUnitName, __LINE__);
    owner_.reset();
  }
  inherited::Dispose();
}

// ---- active monitors with a box ---------------------------------------------------------------

TAppPostMonitor::TAppPostMonitor(bool startNow) {
  box_ = GetPostman()->CreateBox(TPostHandler::Method<&TAppPostMonitor::HandleMessage>(this));
  if (startNow) Start();
}

void TAppPostMonitor::Start() {
  Run([this] { Execute(); }, false);
}

void TAppPostMonitor::Terminate() {
  if (box_) box_->Close();
  inherited::Terminate();
}

void TAppPostMonitor::Dispose() {
  box_.reset();
  inherited::Dispose();
}

}  // namespace qel
