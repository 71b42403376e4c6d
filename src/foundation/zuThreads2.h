// Locks, events and counters, and the run-time wrappers the monitors sit on.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/SysObj.h"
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
