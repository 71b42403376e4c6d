/*
 * Provides the player's threading pieces: a stepping thread with its own event list, the engine's
 * event channel to the UI thread, and a thread that disposes of objects which may be slow to end.
 * In TQelThread, a queued event and Terminate both set one wake signal, which cuts short the pause
 * between steps. TCustomQelEngine posts records through the application and sorts them to its
 * handlers in Dispatch. TKillThread takes entries from a queue under its monitor but waits for and
 * frees them outside it, so that adding stays quick.
 */
#include "media/kvQelThreads.h"

#include <exception>

#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"

namespace qel {

using InMonitor = TLockGuard<TMonitor>;

namespace {

// An event list that wakes its thread's nap whenever something is queued.
class TWakingEventList : public TThreadEventList {
  QEL_CLASS(TWakingEventList, TThreadEventList)

 public:
  explicit TWakingEventList(Ref<TEvent> signal) : Signal(std::move(signal)) {}

 protected:
  void Wake(bool isSend) override {
    inherited::Wake(isSend);
    // Signalled after the base has done its own waking. The list shares ownership of the signal
    // with the thread.
    Signal->SetEvent();
  }

 private:
  Ref<TEvent> Signal;
};

}  // namespace

TQelThread::TQelThread(UString name) : TThread(std::move(name)), WakeSignal(MakeRef<TEvent>()) {
  Events = MakeRef<TWakingEventList>(WakeSignal);
  Events->OnEvent = TThreadEventHandler::Method<&TQelThread::OnEvent>(this);
}

void TQelThread::Nap(uint32_t ms) {
  // Reset after the wait, not before: an event queued while the step ran ends this nap at once.
  WakeSignal->WaitFor(ms);
  WakeSignal->ResetEvent();
}

void TQelThread::OnEvent(TRefObject*, uint32_t id, TRefObject* arg, bool& handled) {
  // Set before the call, so an event counts as handled even when HandleEvent ignores its id.
  handled = true;
  HandleEvent(id, arg);
}

void TQelThread::HandleEvent(uint32_t, TRefObject*) {}

void TQelThread::Terminate() {
  // Events is nil once Dispose has finished, hence the test.
  if (Events) Events->ThreadEventClose();
  inherited::Terminate();
  // Must follow the base call: a nap that ends here goes back to the loop test, which has to find
  // the thread terminated already, or it would step and nap again.
  WakeSignal->SetEvent();
}

// An override has to call this, or IsStarted goes on answering true after the run.
void TQelThread::AfterRun() { Running.store(false, std::memory_order_release); }

bool TQelThread::StartThread() {
  const bool started = Start();
  Running.store(started);
  return started;
}

void TQelThread::StopAndWait() {
  Terminate();
  WaitFor();
  // Pairs with AfterRun's store, so that what the run wrote is seen as written before this
  // returns also by ThreadSanitizer, which does not follow the wait's owner-death mutex.
  (void)Running.load(std::memory_order_acquire);
}

void TQelThread::Execute() {
  try {
    BeforeRun();
    while (!Terminated()) Step();
  } catch (const std::exception& e) {
    GetLog()->WriteLine(u"Thread \"" + Name() + u"\" ended by an exception: " + Utf8ToU(e.what()));
  } catch (...) {
    GetLog()->WriteLine(u"Thread \"" + Name() + u"\" ended by an exception");
  }
  // Reached after an exception too, even one from BeforeRun, so AfterRun must cope with a start
  // that was only half done.
  AfterRun();
}

void TQelThread::Dispose() {
  // The base goes first, so that Events still exists while it runs.
  inherited::Dispose();
  Events.reset();
}

// ---- engine channel --------------------------------------------------------------------------

TCustomQelEngine::TCustomQelEngine(TApplication* application)
    : TQelThread(u"Engine"), Application(Ref<TApplication>::Share(application)) {
  if (Application) {
    EventId = Application->NewId();
    Application->Register(EventId, TEventProc::Method<&TCustomQelEngine::Dispatch>(this));
  }
}

void TCustomQelEngine::Dispose() {
  // Has to name the same id and method as the registration, and comes before Application is let
  // go.
  if (Application) Application->Unregister(EventId, TEventProc::Method<&TCustomQelEngine::Dispatch>(this));
  inherited::Dispose();
  Application.reset();
}

void TCustomQelEngine::PostEngineEvent(int32_t kind, std::vector<int32_t> params, Ref<TRefObject> obj) {
  if (!Application) return;
  Application->Post(EventId, new TQelEventData(kind, std::move(params), std::move(obj)));
}

void TCustomQelEngine::Dispatch(TRefObject*, uint32_t id, TRefObject* data) {
  auto* event = As<TQelEventData>(data);
  // Anything under another id, or with data that is not an engine event, is ignored.
  if (id != EventId || !event) return;
  switch (event->Kind) {
    case kEngineOpened:
      // The opened event goes to both handlers, OnOpened first; position events never reach
      // OnEvent.
      if (OnOpened) OnOpened(this);
      if (OnEvent) OnEvent(this, event);
      return;
    case kEnginePosition:
      // A position measured before the latest seek request would move the UI back.
      if (uint32_t(event->Param(0)) == RequestCounter.load() && OnPosition)
        OnPosition(this, event->Param(1), event->Param(2), event->Param(3) != 0);
      return;
    default:
      if (OnEvent) OnEvent(this, event);
  }
}

// ---- kill thread -------------------------------------------------------------------------------

TKillThread::TKillThread(uint32_t timeoutMs) : TimeoutMs(timeoutMs) { Run([this] { Worker(); }, false); }

// A nil object is dropped and not counted. Pending goes up in the same locked section as the push,
// so the count and the queue agree.
void TKillThread::Add(Ref<TRefObject> object, bool wait) {
  if (!object) return;
  InMonitor inside(*this);
  if (wait) ++Pending;
  Queue.push_back({std::move(object), wait});
}

void TKillThread::AddAndWait(Ref<TRefObject> object) { Add(std::move(object), true); }
void TKillThread::AddAndFree(Ref<TRefObject> object) { Add(std::move(object), false); }

int32_t TKillThread::WaitListCount() {
  InMonitor inside(*this);
  return WaitCount;
}

// Counts the AddAndWait entries the worker has not yet turned to; one whose wait has begun is no
// longer included.
int32_t TKillThread::PendingWaits() {
  InMonitor inside(*this);
  return Pending;
}

void TKillThread::StopAndWait() {
  Terminate();
  WaitFor();
}

// An object that is not an active monitor has nothing to wait for and is released at once. An
// exception out of the wait counts as finished. On a timeout the caller's reference is left
// untouched.
bool TKillThread::TryFree(Ref<TRefObject>& object, uint32_t timeoutMs) {
  bool finished = true;
  if (auto* monitor = As<TActiveMonitor>(object.get())) {
    try {
      finished = monitor->WaitForTimeout(timeoutMs);
    } catch (...) {
      finished = true;
    }
  }
  if (finished) object.reset();
  return finished;
}

void TKillThread::Worker() {
  for (;;) {
    Entry taken;
    {
      InMonitor inside(*this);
      while (!StopRequested() && Queue.empty()) Wait();
      // Looked at only after the wait, so a stop request does not discard the queue: the worker
      // leaves when the last entry has been dealt with.
      if (Queue.empty()) return;
      taken = std::move(Queue.front());
      Queue.erase(Queue.begin());
    }
    const size_t before = WaitList.size();
    // Runs once for each entry taken, without the monitor, since only the worker touches the list
    // while it runs. Monitors still starting or running stay; the rest are released.
    std::erase_if(WaitList, [](Entry& e) {
      auto* monitor = As<TActiveMonitor>(e.Object.get());
      if (monitor && (monitor->State() == TActiveMonitor::kWorkerStarting || monitor->State() == TActiveMonitor::kWorkerRunning))
        return false;
      e.Object.reset();
      return true;
    });
    if (WaitList.size() != before) DebugOut(u"WaitList.Count ", int32_t(WaitList.size()));
    if (taken.Wait) {
      {
        InMonitor inside(*this);
        --Pending;
      }
      // With a TimeoutMs of 500, a monitor that needs 800 ms holds the queue up for 500, then
      // moves to WaitList and is released by a later sweep.
      if (!TryFree(taken.Object, TimeoutMs)) WaitList.push_back({std::move(taken.Object), false});
    } else {
      taken.Object.reset();
    }
    InMonitor inside(*this);
    // Published once at the end of the turn, after both the sweep and a possible addition.
    WaitCount = int32_t(WaitList.size());
  }
}

void TKillThread::Dispose() {
  if (!WaitList.empty()) DebugOut(u"????????????? Kill Thread Free ", int32_t(WaitList.size()));
  // A monitor's worker holds a reference of its own: letting go of ours leaves the object to its
  // worker, which frees it when it ends.
  WaitList.clear();
  Queue.clear();
  inherited::Dispose();
}

}  // namespace qel
