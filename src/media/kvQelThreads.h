// The thread base of the player's working threads: a thread with an event list of its own that
// runs a step over and over until it is told to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "app/kvApplication.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvThreadEventList.h"
#include "foundation/zuThreads2.h"

namespace qel {

// Created stopped; StartThread runs it, StopAndWait ends it, the last release stops it with the
// 3 s limit of TThread. The owner's thread calls StartThread, Terminate and StopAndWait; any
// thread may post to Events.
class TQelThread : public TThread {
  QEL_CLASS(TQelThread, TThread)

 public:
  explicit TQelThread(UString name = {});

  // Closes Events first, so that waiting senders are released and later posts refused.
  void Terminate() override;
  // On the thread that processes Events (the thread's own, once it runs).
  virtual void HandleEvent(uint32_t id, TRefObject* arg);
  virtual void BeforeRun() {}
  virtual void AfterRun();
  virtual void Step() {}
  virtual bool StartThread();
  // Terminate, then waits without limit (at once when the thread never ran).
  virtual void StopAndWait();

  TThreadEventList* EventList() const { return Events.get(); }
  bool IsStarted() const { return Running.load(); }

 protected:
  // BeforeRun, Step until terminated, AfterRun; an exception ends the loop and is logged.
  void Execute() override;
  void Dispose() override;
  // The thread's pause between steps: up to ms, ended at once by an event queued for the thread
  // or by Terminate, so that a thread with nothing to do may pause long and still answer at once.
  void Nap(uint32_t ms);

  Ref<TThreadEventList> Events;

 private:
  // The result of the last StartThread, cleared by AfterRun.
  std::atomic<bool> Running{false};
  // Set by every event queued to Events and by Terminate; Nap waits on it.
  Ref<TEvent> WakeSignal;

  void OnEvent(TRefObject* sender, uint32_t id, TRefObject* arg, bool& handled);
};

// Engine events, to the UI (first frame, position, action, captured image, window request) and
// to the engine (capture, close dialog, help).
enum : int32_t {
  kEngineOpened = 1,
  kEnginePosition = 2,
  kEngineAction = 12,
  kEngineCapture = 13,
  kEngineImage = 14,
  kEngineCloseDialog = 15,
  kEngineHelp = 16,
  kEngineWindow = 17,
};

// One engine event; travels by reference from the poster to the handler.
class TQelEventData : public TRefObject {
  QEL_CLASS(TQelEventData, TRefObject)

 public:
  TQelEventData(int32_t kind, std::vector<int32_t> params, Ref<TRefObject> obj)
      : Kind(kind), Params(std::move(params)), Obj(std::move(obj)) {}

  int32_t Param(size_t i) const { return i < Params.size() ? Params[i] : 0; }

  int32_t Kind;
  std::vector<int32_t> Params;
  // The record's own reference: freed with it.
  Ref<TRefObject> Obj;
};

// The text an action event carries.
class TStrValue : public TRefObject {
  QEL_CLASS(TStrValue, TRefObject)

 public:
  explicit TStrValue(UString value) : Value(std::move(value)) {}
  UString Value;
};

class TCustomQelEngine;
using TEngineOpenedProc = TEventMethod<void(TCustomQelEngine* engine)>;
using TEnginePositionProc = TEventMethod<void(TCustomQelEngine* engine, int32_t position, int32_t duration, bool ended)>;
using TEngineEventProc = TEventMethod<void(TCustomQelEngine* engine, TQelEventData* data)>;

// The engine's channel to the UI thread: its events go through the application's posted-event
// list under an id of its own. Its thread is never started; Events is processed by the frame
// step on the UI thread.
class TCustomQelEngine : public TQelThread {
  QEL_CLASS(TCustomQelEngine, TQelThread)

 public:
  // Without an application events are dropped (headless uses that have none).
  explicit TCustomQelEngine(TApplication* application);

  // Any thread.
  void PostEngineEvent(int32_t kind, std::vector<int32_t> params = {}, Ref<TRefObject> obj = nullptr);
  // UI thread: counts seek requests; position events of earlier requests are dropped.
  uint32_t NextRequestId() { return RequestCounter.fetch_add(1) + 1; }
  uint32_t LatestRequestId() const { return RequestCounter.load(); }

  // UI thread, set before events flow.
  TEngineOpenedProc OnOpened;
  TEnginePositionProc OnPosition;
  TEngineEventProc OnEvent;

 protected:
  void Dispose() override;

 private:
  void Dispatch(TRefObject* sender, uint32_t id, TRefObject* data);

  Ref<TApplication> Application;
  uint32_t EventId = 0;
  std::atomic<uint32_t> RequestCounter{0};
};

// Stops and frees threads and background objects away from the UI thread: an active monitor
// queued with AddAndWait is given TimeoutMs to end, and then waits in the wait list, swept on
// every later turn, instead of holding up the queue. Those still running when the kill thread
// goes are left to their workers, which hold them and free them as they end.
class TKillThread : public TActiveMonitor {
  QEL_CLASS(TKillThread, TActiveMonitor)

 public:
  explicit TKillThread(uint32_t timeoutMs);

  // Any thread; the kill thread takes the reference over.
  void AddAndWait(Ref<TRefObject> object);
  void AddAndFree(Ref<TRefObject> object);
  // Asks the worker to stop once the queue is empty and waits for it.
  void StopAndWait();

  int32_t WaitListCount();
  int32_t PendingWaits();

 protected:
  void Dispose() override;

 private:
  struct Entry {
    Ref<TRefObject> Object;
    bool Wait = false;
  };
  void Worker();
  void Add(Ref<TRefObject> object, bool wait);
  // True when the object is gone; a monitor whose worker runs on stays the caller's.
  bool TryFree(Ref<TRefObject>& object, uint32_t timeoutMs);

  std::vector<Entry> Queue;
  std::vector<Entry> WaitList;  // the worker's only
  uint32_t TimeoutMs;
  int32_t Pending = 0;
  int32_t WaitCount = 0;  // mirrors WaitList's size for other threads, under the monitor
  bool Stopping = false;
};

}  // namespace qel
