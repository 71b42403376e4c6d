// The thread base of the player's working threads: a thread with an event list of its own that
// runs a step over and over until it is told to stop.
#pragma once

#include <atomic>
#include <cstdint>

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

  Ref<TThreadEventList> Events;

 private:
  // The result of the last StartThread, cleared by AfterRun.
  std::atomic<bool> Running{false};

  void OnEvent(TRefObject* sender, uint32_t id, TRefObject* arg, bool& handled);
};

}  // namespace qel
