// Locks, events and counters, and the run-time wrappers the monitors sit on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/SysObj.h"
#include "foundation/zuExceptions.h"
#include "platform/os/os.h"

namespace qel {

constexpr uint32_t INFINITE = plat::kInfinite;

// Cheap re-entrant lock for short sections inside the process.
class TCriticalSection : public TRefObject {
  QEL_CLASS(TCriticalSection, TRefObject)
  void Enter() { section_.lock(); }
  void Leave() { section_.unlock(); }
  bool TryEnter() { return section_.try_lock(); }

 private:
  std::recursive_mutex section_;
};

// Mutex lock that a thread may leave held when it ends without leaving the others waiting.
class TSafeCriticalSection : public TRefObject {
  QEL_CLASS(TSafeCriticalSection, TRefObject)
  void Enter();
  void Leave() { handle_.Release(); }
  bool Abandoned() const { return abandoned_; }

 private:
  plat::RobustMutex handle_;
  bool abandoned_ = false;
};

class TMutex : public TRefObject {
  QEL_CLASS(TMutex, TRefObject)
  // True only while no owner ever died holding it; once abandoned, always false at once.
  bool WaitFor(uint32_t ms, bool& abandoned);
  bool WaitFor(uint32_t ms) {
    bool abandoned;
    return WaitFor(ms, abandoned);
  }
  bool Lock() { return WaitFor(INFINITE); }
  bool Release() { return handle_.Release(); }
  bool Abandoned() const { return abandoned_; }

 private:
  plat::RobustMutex handle_;
  bool abandoned_ = false;
};

// Manual-reset event, created not signalled.
class TEvent : public TRefObject {
  QEL_CLASS(TEvent, TRefObject)
  TEvent() : handle_(true, false) {}
  bool SetEvent() {
    handle_.Set();
    return true;
  }
  bool ResetEvent() {
    handle_.Reset();
    return true;
  }
  bool WaitFor(uint32_t ms) { return handle_.Wait(ms); }

 private:
  plat::Event handle_;
};

class TInterlockedCounter : public TRefObject {
  QEL_CLASS(TInterlockedCounter, TRefObject)
  explicit TInterlockedCounter(int32_t initial = 0) : value_(initial) {}
  int32_t Increment() { return value_.fetch_add(1) + 1; }
  int32_t Value() const { return value_.load(); }

 private:
  std::atomic<int32_t> value_;
};

// Holds a lock (anything with Enter and Leave) for the enclosing scope.
template <class Lock>
class TLockGuard {
 public:
  explicit TLockGuard(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~TLockGuard() { lock_.Leave(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  Lock& lock_;
};

bool IsMainThread();
void zuThreads2Init();

// ---- threads ----------------------------------------------------------------------------------

QEL_EXCEPTION_CLASS(EThreadError, TCommonException);
QEL_EXCEPTION_CLASS(EMutexTakeOwnershipError, EThreadError);

// Problems of the thread machinery that no user sees (a thread abandoned because it would not
// stop). They go to standard error until the log takes the hook over; nullptr restores that.
using ThreadLogHook = void (*)(const UString& line);
void SetThreadLogHook(ThreadLogHook hook);
void ThreadLog(const UString& line);

struct TThreadRun;

// A thread of the system's own. Subclasses override Execute and poll Terminated; the owner
// starts it with Start and stops it by releasing it. Whether the thread runs is kept in a mutex
// the thread takes first and never gives back, so that it shows as abandoned once the thread
// has ended, however it ended.
// Start, IsRunning, WaitFor, Kill and the release are for the owner's thread only.
class TThread : public TRefObject {
  QEL_CLASS(TThread, TRefObject)
  explicit TThread(UString name = {});

  // False while a run is going on, or while a run this object abandoned still goes on.
  bool Start();
  bool IsRunning();
  // True when the thread has ended or never ran; each of its two waits may last `ms`.
  bool WaitForMs(uint32_t ms);
  bool WaitFor() { return WaitForMs(INFINITE); }
  // Asks the current run to stop; the request lives in the run, which the thread shares.
  virtual void Terminate();
  // A thread cannot be ended by force here: a running one is logged and abandoned. The object
  // forgets it; the thread goes on alone and cleans up after itself when Execute returns.
  void Kill();

  int GetPriority() const;
  void SetPriority(int priority);

  // On the object's own thread this reads only the run it shares, never the object: an
  // abandoned thread may poll it after the object has gone.
  bool Terminated() const;
  const UString& Name() const { return name_; }
  // The current or last thread; nullptr before the first start or once abandoned.
  plat::ThreadHandle* ThreadHandle() const { return threadHandle_; }

 protected:
  // Runs on the new thread.
  virtual void Execute() = 0;
  void Dispose() override;

 private:
  friend uint32_t TThreadProc(void* arg);
  void AbandonRun(bool report);

  Ref<TMutex> runningMutex_;
  plat::ThreadHandle* threadHandle_ = nullptr;
  Ref<TEvent> startedEvent_;
  UString name_;
  // What the running thread shares with this object; the thread holds it too.
  std::shared_ptr<TThreadRun> run_;
  std::weak_ptr<TThreadRun> abandonedRun_;
};

// ---- run-time wrappers used by the monitors -------------------------------------------------

using TRtlCriticalSection = std::recursive_mutex;
inline void CsEnter(TRtlCriticalSection& cs) { cs.lock(); }
inline void CsLeave(TRtlCriticalSection& cs) { cs.unlock(); }

// Auto-reset event, not signalled when created.
using PRtlEvent = plat::Event*;
inline PRtlEvent RtlEventCreate() { return new plat::Event(false, false); }
inline void RtlEventFree(PRtlEvent& e) {
  delete e;
  e = nullptr;
}
inline void RtlEventSet(PRtlEvent e) { e->Set(); }
inline void RtlEventReset(PRtlEvent e) { e->Reset(); }
// Values above 2147483646 wait without limit.
inline void RtlEventWait(PRtlEvent e, uint32_t ms) { e->Wait(ms > 2147483646u ? INFINITE : ms); }

}  // namespace qel
