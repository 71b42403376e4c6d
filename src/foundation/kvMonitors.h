// Monitors, the active monitors that own one worker thread, and post boxes: the pattern behind
// every hand-over between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/zuThreads2.h"

namespace qel {

// A re-entrant lock with an activity event: every entry signals it, and a thread inside the
// monitor can wait, with the lock given up, until some other thread next enters.
// Any thread may enter; Leave, Wait, Sleep and Depth belong to the thread inside.
class TMonitor : public TRefObject {
  QEL_CLASS(TMonitor, TRefObject)
  TMonitor();
  // Also frees the event when Dispose never ran: a derived constructor that throws leaves the
  // object half made, with no one to dispose it.
  ~TMonitor() override;

  virtual void Enter();
  void Leave();
  void Wait();
  // Gives the monitor up completely for the time and takes it back.
  void Sleep(uint32_t ms);
  int32_t Depth() const { return depth_; }

 protected:
  void Dispose() override;
  // Wait, but for at most `ms`; values above 2147483646 wait without limit.
  void WaitUpTo(uint32_t ms);

 private:
  // Leaves the platform lock however deep the entry is; answers the depth to restore.
  int32_t GiveUp();
  void TakeBack(int32_t depth);

  PRtlEvent event_ = nullptr;
  TRtlCriticalSection lock_;
  TRtlCriticalSection waiterGate_;
  int32_t depth_ = 0;
};

using TThreadMethod = std::function<void()>;

class TActiveThread;

// A monitor that runs one method on a worker thread of its own, once in its life, optionally
// inside the monitor. The worker holds a reference on the monitor while it runs.
class TActiveMonitor : public TMonitor {
  QEL_CLASS(TActiveMonitor, TMonitor)
  enum : uint8_t { kNoWorker = 0, kWorkerStarting = 1, kWorkerRunning = 2, kWorkerFinished = 3 };

  // Also waits until a worker that is to run inside the monitor has taken it.
  void Enter() override;
  // False when a worker already exists or cannot start.
  bool Run(TThreadMethod method, bool runLocked);
  // Returns once the worker has finished, or at once when none runs.
  void WaitFor();
  // 0xFFFFFFFF waits without limit. True when no worker is running any more.
  bool WaitForTimeout(uint32_t ms);
  virtual void Terminate();

  uint8_t State() const { return state_.load(); }
  // Polled by the worker method.
  bool StopRequested() const { return stopRequested_.load(); }
  TActiveThread* Thread() const { return thread_; }

 protected:
  void Dispose() override;

 private:
  friend class TActiveThread;
  TActiveThread* thread_ = nullptr;
  std::atomic<uint8_t> state_{kNoWorker};
  std::atomic<bool> stopRequested_{false};
};

// The worker of an active monitor.
class TActiveThread : public TThread {
  QEL_CLASS(TActiveThread, TThread)
  TActiveThread(UString name, TThreadMethod method);

  // Binds the thread to the monitor and starts it; false when there is no method or no thread.
  static bool Attach(TActiveThread* thread, TActiveMonitor* monitor);
  // Nil once the worker has detached from its monitor.
  TActiveMonitor* Monitor() const { return monitor_; }

 protected:
  void Execute() override;

 private:
  TActiveMonitor* monitor_ = nullptr;
  TThreadMethod method_;
};

// A message box guarded by its monitor, closed once, with the posting itself left to
// subclasses. The box owns every message it accepts.
class TPostBox : public TMonitor {
  QEL_CLASS(TPostBox, TMonitor)
  // A message the box does not accept (closed box or refusal) is released at once.
  bool Post(uint32_t id, Ref<TRefObject> message);
  void Close();
  bool Closed() const { return closed_.load(); }

 protected:
  // Called inside the monitor. To accept, take the message out of `message` and answer true;
  // whatever is left there afterwards is released, also when this raises.
  virtual bool DoPost(uint32_t id, Ref<TRefObject>& message) = 0;
  // Called inside the monitor, once.
  virtual void DoClose() {}
  // The synchronous counterpart of DoPost.
  virtual bool DoSend(uint32_t id, Ref<TRefObject>& message) = 0;

 private:
  std::atomic<bool> closed_{false};
};

// Workers started by TActiveMonitor::Run whose monitor has not been disposed yet.
int32_t ActiveMonitorCount();
// Polls every 10 ms until no such worker is left or the time has run out; answers the count.
int32_t WaitForActiveWorkers(uint32_t ms);

// Waits, for at most `ms`, until every worker asked to stop has ended and let go of its monitor;
// answers how many are left. The process end calls it before any unit ends: a worker whose owner
// let it go (a slide loader handed to the kill thread) still builds with what the units hold.
int32_t WaitForStoppedWorkers(uint32_t ms);
// How long the process's end gives them.
constexpr uint32_t kWorkersEndMs = 10000;

// End step: lets the workers finish for up to 10,000 ms, then lets the process end regardless.
void kvMonitorsDone();

}  // namespace qel
